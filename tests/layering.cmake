# Checks the include lines of the tree against its layering:
# - a file of the core (vesk/) includes, of the project's headers, only the
#   core's own: never a backend's header (vesk/<backend>/...);
# - the core outside the mapping layer (vesk/mapping.hpp, vesk/mapping-*.hpp
#   and vesk/mapping/) never includes the layer; the layer includes no
#   backend's header: a backend reaches it through its traits header
#   (vesk/<backend>/mapping.hpp), the one file of a backend's library
#   that includes the layer (its tests may use the layer);
# - vesk/details/ includes only vesk/details/, but for the one edge from
#   shared-ptr.hpp and shared-ptr.cpp to vesk/exceptions.hpp (the counter
#   lookup throws vesk::not_shared, an exception defined there);
# - no backend (backends/<name>/, and the skeleton in
#   examples/skeleton-backend/) includes another backend's header;
# - the conformance suite (tests/conformance/) includes no backend's header:
#   what it needs of a backend comes through its adapter.
# A backend is a directory backends/<name>/, whose headers are
# vesk/<name>/... Quoted includes are resolved from the including file's
# directory.
#
#   cmake -Dsource=<tree> [-Dself_test=<scratch dir>] -P layering.cmake
#
# With self_test, first builds a tree in the scratch directory that breaks
# each rule once (and keeps the allowed edge) and checks that exactly those
# breaks are found, so that a pattern that stopped matching cannot pass.
cmake_minimum_required(VERSION 3.25)

# The project's name of what an include line names: "vesk/..." for the
# core's and the backends' headers, otherwise the path from root (quoted
# includes found beside the file), otherwise the text itself.
function(layering_target root file delimiter text out)
  set(result "${text}")
  if(delimiter STREQUAL "\"")
    get_filename_component(dir "${root}/${file}" DIRECTORY)
    get_filename_component(path "${dir}/${text}" ABSOLUTE)
    if(EXISTS "${path}")
      file(RELATIVE_PATH result "${root}" "${path}")
      if(result MATCHES "^backends/([^/]+)/(vesk/.*)$")
        set(result "${CMAKE_MATCH_2}")
      endif()
    endif()
  endif()
  set(${out} "${result}" PARENT_SCOPE)
endfunction()

# Sets out to the breaks found under root, one "file:line: message" each.
function(layering_breaks root out)
  set(breaks)

  file(GLOB backend_dirs LIST_DIRECTORIES true "${root}/backends/*")
  set(backends)
  foreach(d ${backend_dirs})
    if(IS_DIRECTORY "${d}")
      get_filename_component(n "${d}" NAME)
      list(APPEND backends "${n}")
    endif()
  endforeach()

  file(GLOB_RECURSE files RELATIVE "${root}"
       "${root}/vesk/*.hpp" "${root}/vesk/*.cpp"
       "${root}/backends/*.hpp" "${root}/backends/*.cpp"
       "${root}/examples/skeleton-backend/*.hpp"
       "${root}/examples/skeleton-backend/*.cpp"
       "${root}/tests/conformance/*.hpp" "${root}/tests/conformance/*.cpp")

  foreach(f ${files})
    file(STRINGS "${root}/${f}" lines)
    set(n 0)
    foreach(line IN LISTS lines)
      math(EXPR n "${n} + 1")
      if(NOT line MATCHES "^[ \t]*#[ \t]*include[ \t]*([<\"])([^>\"]+)[>\"]")
        continue()
      endif()
      layering_target("${root}" "${f}" "${CMAKE_MATCH_1}" "${CMAKE_MATCH_2}"
                      target)

      set(backend "")
      if(target MATCHES "^vesk/([^/]+)/")
        if(CMAKE_MATCH_1 IN_LIST backends)
          set(backend "${CMAKE_MATCH_1}")
        endif()
      elseif(target MATCHES "^backends/([^/]+)/")
        set(backend "${CMAKE_MATCH_1}")
      endif()

      set(layer_file FALSE)
      if(f MATCHES "^vesk/mapping(\\.hpp$|-|/)")
        set(layer_file TRUE)
      endif()
      set(layer_target FALSE)
      if(target MATCHES "^vesk/mapping(\\.hpp$|-|/)")
        set(layer_target TRUE)
      endif()

      set(why "")
      if(layer_file AND backend)
        set(why "the mapping layer includes no backend's header")
      elseif(layer_target AND f MATCHES "^vesk/" AND NOT layer_file)
        set(why "the core includes no header of the mapping layer")
      elseif(layer_target AND f MATCHES "^backends/([^/]+)/vesk/" AND
             NOT f MATCHES "^backends/([^/]+)/vesk/([^/]+)/mapping\\.hpp$")
        set(why "a backend includes the mapping layer only in its traits")
      elseif(f MATCHES "^vesk/details/")
        if(target MATCHES "^(vesk|backends)/" AND
           NOT target MATCHES "^vesk/details/" AND
           NOT (f MATCHES "^vesk/details/shared-ptr\\.(hpp|cpp)$" AND
                target STREQUAL "vesk/exceptions.hpp"))
          set(why "vesk/details/ includes only vesk/details/")
        endif()
      elseif(f MATCHES "^vesk/")
        if(backend OR (target MATCHES "^(vesk|backends)/" AND
                       NOT EXISTS "${root}/${target}"))
          set(why "the core includes only its own headers")
        endif()
      elseif(f MATCHES "^backends/([^/]+)/")
        if(backend AND NOT backend STREQUAL CMAKE_MATCH_1)
          set(why "a backend includes no other backend")
        endif()
      elseif(backend)
        set(why "includes a backend's header")
      endif()

      if(why)
        list(APPEND breaks "${f}:${n}: ${target}: ${why}")
      endif()
    endforeach()
  endforeach()

  set(${out} "${breaks}" PARENT_SCOPE)
endfunction()

if(self_test)
  set(t "${self_test}/layering-tree")
  file(REMOVE_RECURSE "${t}")
  file(WRITE "${t}/vesk/exceptions.hpp" "")
  file(WRITE "${t}/vesk/core.hpp"
       "#include <string>\n#include <vesk/exceptions.hpp>\n"
       "#include <vesk/sqlite/db.hpp>\n")
  file(WRITE "${t}/vesk/details/shared-ptr.hpp"
       "#include <vesk/details/export.hpp>\n#include <vesk/exceptions.hpp>\n")
  file(WRITE "${t}/vesk/details/buffer.hpp"
       "  #  include <vesk/core.hpp>\n")
  file(WRITE "${t}/vesk/mapping.hpp" "#include <vesk/mapping/texts.hpp>\n")
  file(WRITE "${t}/vesk/mapping-schema.hpp"
       "#include <vesk/mapping/schema.hpp>\n")
  file(WRITE "${t}/vesk/mapping/schema.hpp" "")
  file(WRITE "${t}/vesk/mapping/texts.hpp"
       "#include <vesk/core.hpp>\n#include <vesk/mapping/schema.hpp>\n"
       "#include <vesk/sqlite/mapping.hpp>\n")
  file(WRITE "${t}/vesk/session.hpp"
       "#include <vesk/mapping.hpp>\n#include <vesk/mapping/texts.hpp>\n")
  file(WRITE "${t}/backends/sqlite/vesk/sqlite/mapping.hpp"
       "#include <vesk/mapping.hpp>\n")
  file(WRITE "${t}/backends/sqlite/vesk/sqlite/query.cpp"
       "#include <vesk/mapping/texts.hpp>\n")
  file(WRITE "${t}/backends/sqlite/vesk/sqlite/db.hpp"
       "#include <vesk/core.hpp>\n#include <vesk/sqlite/other.hpp>\n")
  file(WRITE "${t}/backends/pgsql/vesk/pgsql/db.cpp"
       "#include <vesk/pgsql/db.hpp>\n#include <vesk/sqlite/db.hpp>\n"
       "#include \"../../../sqlite/vesk/sqlite/db.hpp\"\n")
  file(WRITE "${t}/examples/skeleton-backend/skeleton.hpp"
       "#include <vesk/vesk.hpp>\n#include <vesk/pgsql/db.hpp>\n")
  file(WRITE "${t}/tests/conformance/fixture.hpp"
       "#include \"conformance/backend.hpp\"\n#include <vesk/sqlite/db.hpp>\n")

  layering_breaks("${t}" found)
  set(expected
    "backends/pgsql/vesk/pgsql/db.cpp:2: vesk/sqlite/db.hpp: a backend includes no other backend"
    "backends/pgsql/vesk/pgsql/db.cpp:3: vesk/sqlite/db.hpp: a backend includes no other backend"
    "backends/sqlite/vesk/sqlite/query.cpp:1: vesk/mapping/texts.hpp: a backend includes the mapping layer only in its traits"
    "examples/skeleton-backend/skeleton.hpp:2: vesk/pgsql/db.hpp: includes a backend's header"
    "tests/conformance/fixture.hpp:2: vesk/sqlite/db.hpp: includes a backend's header"
    "vesk/core.hpp:3: vesk/sqlite/db.hpp: the core includes only its own headers"
    "vesk/details/buffer.hpp:1: vesk/core.hpp: vesk/details/ includes only vesk/details/"
    "vesk/mapping/texts.hpp:3: vesk/sqlite/mapping.hpp: the mapping layer includes no backend's header"
    "vesk/session.hpp:1: vesk/mapping.hpp: the core includes no header of the mapping layer"
    "vesk/session.hpp:2: vesk/mapping/texts.hpp: the core includes no header of the mapping layer")
  list(SORT found)
  if(NOT found STREQUAL expected)
    list(JOIN found "\n  " f)
    list(JOIN expected "\n  " e)
    message(FATAL_ERROR "layering self-test: found\n  ${f}\nexpected\n  ${e}")
  endif()
  file(REMOVE_RECURSE "${t}")
endif()

layering_breaks("${source}" breaks)
if(breaks)
  list(JOIN breaks "\n" b)
  message(FATAL_ERROR "include lines that break the layering:\n${b}")
endif()
message(STATUS "layering: no break in ${source}")
