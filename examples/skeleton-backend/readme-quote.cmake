# Checks that every part of source between a "// readme: begin" and a
# "// readme: end" line appears in readme word for word, as the body of a
# ```cpp block.
#
#   cmake -Dreadme=README.md -Dsource=skeleton.hpp -P readme-quote.cmake
cmake_minimum_required(VERSION 3.25)

file(READ "${readme}" text)
file(READ "${source}" code)

set(parts 0)
while(TRUE)
  string(FIND "${code}" "// readme: begin\n" b)
  if(b EQUAL -1)
    break()
  endif()
  math(EXPR b "${b} + 17")
  string(SUBSTRING "${code}" ${b} -1 code)

  string(FIND "${code}" "// readme: end\n" e)
  if(e EQUAL -1)
    message(FATAL_ERROR "${source}: a \"// readme: begin\" has no end")
  endif()
  string(SUBSTRING "${code}" 0 ${e} part)
  string(SUBSTRING "${code}" ${e} -1 code)

  string(FIND "${text}" "```cpp\n${part}```\n" at)
  if(at EQUAL -1)
    message(FATAL_ERROR
            "${readme} does not quote this part of ${source} as is:\n${part}")
  endif()
  math(EXPR parts "${parts} + 1")
endwhile()

if(parts EQUAL 0)
  message(FATAL_ERROR "${source} marks no part for ${readme}")
endif()
message(STATUS "${readme} quotes the ${parts} part(s) of ${source}")
