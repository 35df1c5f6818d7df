# Runs spans and checks its output: one span per line, ten of them (two
# transactions of BEGIN ... COMMIT and ... ROLLBACK), the rows of the SELECT,
# the UPDATE and the DELETE, and the failed INSERT's error status.
#
#   cmake -Dprogram=<spans> -Dsystem=<sqlite|postgresql> [-Dconninfo=<...>]
#         -P check-spans.cmake
#
# Without a reachable server the PostgreSQL run prints "spans: skipped"
# (the test's skip expression), or fails when CI=true.
cmake_minimum_required(VERSION 3.25)

if(system STREQUAL "postgresql")
  if(NOT conninfo)
    set(conninfo "$ENV{VESK_PGSQL_CONNINFO}")
  endif()
  set(args --pgsql "${conninfo}")
else()
  set(args "")
endif()

execute_process(COMMAND ${program} ${args}
                OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc
                TIMEOUT 60)

if(NOT rc EQUAL 0)
  if(system STREQUAL "postgresql" AND NOT "$ENV{CI}" STREQUAL "true" AND
     (NOT conninfo OR err MATCHES "connect|server"))
    message("spans: skipped: no PostgreSQL server (${err})")
    return()
  endif()
  message(FATAL_ERROR "spans failed (${rc}):\n${err}\n${out}")
endif()

set(span "^{\"name\":\"([A-Z]+)\",\"kind\":\"client\",\"start_time_unix_nano\":[0-9]+,\"end_time_unix_nano\":[0-9]+,\"duration_ns\":[0-9]+,\"attributes\":{\"db.system\":\"${system}\",\"db.statement\":\"([^\"\\\\]|\\\\.)*\",\"db.operation\":\"([A-Z]+)\",\"db.rows_(returned|affected)\":([0-9]+)},\"status\":{\"code\":\"(OK\"|ERROR\",\"message\":\"([^\"\\\\]|\\\\.)*\")}}$")

string(REGEX REPLACE "\n$" "" out "${out}")
string(REPLACE "\n" ";" lines "${out}")
list(LENGTH lines count)
if(NOT count EQUAL 10)
  message(FATAL_ERROR "spans: ${count} lines, 10 expected:\n${out}")
endif()

set(found "")
foreach(line IN LISTS lines)
  if(NOT line MATCHES "${span}")
    message(FATAL_ERROR "spans: not a span:\n${line}")
  endif()
  if(line MATCHES "\"db.operation\":\"SELECT\",\"db.rows_returned\":2}")
    list(APPEND found select)
  elseif(line MATCHES "\"db.operation\":\"UPDATE\",\"db.rows_affected\":1}")
    list(APPEND found update)
  elseif(line MATCHES "\"db.operation\":\"DELETE\",\"db.rows_affected\":1}")
    list(APPEND found delete)
  elseif(line MATCHES "^{\"name\":\"INSERT\".*\"code\":\"ERROR\",\"message\":\"[^\"]")
    list(APPEND found failed_insert)
  endif()
endforeach()

foreach(what select update delete failed_insert)
  if(NOT what IN_LIST found)
    message(FATAL_ERROR "spans: no ${what} span:\n${out}")
  endif()
endforeach()

if(NOT err MATCHES "spans: 10 statements")
  message(FATAL_ERROR "spans: the statistics did not count 10 statements:\n${err}")
endif()
