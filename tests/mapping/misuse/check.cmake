# Compiles one misuse source with -fsyntax-only and passes when the compiler
# fails and its first error is the message that the source's first line
# names ("// vesk::mapping: ..."). A source whose second line is
# "// only this error" passes only when that error is the only one.
#
#   cmake -Dcompiler=c++ -Dsource=x.cpp -Dinclude_dirs=a|b -P check.cmake
file(READ "${source}" head LIMIT 400)
string(REGEX MATCH "^// ([^\n]*)" line "${head}")
set(expected "${CMAKE_MATCH_1}")
string(FIND "${head}" "\n// only this error\n" only)

string(REPLACE "|" ";" dirs "${include_dirs}")
set(args -std=c++17 -fsyntax-only)
foreach(d ${dirs})
  list(APPEND args "-I${d}")
endforeach()

execute_process(COMMAND "${compiler}" ${args} "${source}"
                RESULT_VARIABLE result
                OUTPUT_VARIABLE out
                ERROR_VARIABLE err)

if(result EQUAL 0)
  message(FATAL_ERROR "${source} compiled; expected: ${expected}")
endif()

string(FIND "${err}" "error:" at)
if(at EQUAL -1)
  message(FATAL_ERROR "no error reported; expected: ${expected}\n${err}")
endif()
string(SUBSTRING "${err}" ${at} -1 rest)
string(FIND "${rest}" "\n" end)
string(SUBSTRING "${rest}" 0 ${end} first_error)

string(FIND "${first_error}" "${expected}" found)
if(found EQUAL -1)
  message(FATAL_ERROR
    "the first error is not the message\nexpected: ${expected}\n"
    "first error: ${first_error}\n\n${err}")
endif()

if(NOT only EQUAL -1)
  string(REGEX MATCHALL "error:" errors "${err}")
  list(LENGTH errors n)
  if(NOT n EQUAL 1)
    message(FATAL_ERROR
      "${n} errors, where the message should be the only one\n\n${err}")
  endif()
endif()
