# Fails when the shared library exports a symbol outside its class interface:
# everything it defines dynamically must belong to namespace vesk, apart from
# the two share-tagged allocation operators and one unique symbol of the
# standard library that must stay global.
execute_process(COMMAND nm -DC --defined-only ${library}
                OUTPUT_VARIABLE symbols RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "nm failed on ${library}")
endif()

string(REPLACE "\n" ";" lines "${symbols}")
set(stray "")
foreach(line ${lines})
  if(line MATCHES "^[0-9a-f]+ [A-Za-z] (.*)$")
    set(name "${CMAKE_MATCH_1}")
    if(NOT name MATCHES "^(vesk::|typeinfo for vesk::|typeinfo name for vesk::|vtable for vesk::|VTT for vesk::|guard variable for vesk::|operator new\\(unsigned long, vesk::details::share\\)|operator delete\\(void\\*, vesk::details::share\\)|std::_Sp_make_shared_tag::_S_ti\\(\\)::__tag)")
      string(APPEND stray "  ${name}\n")
    endif()
  endif()
endforeach()

if(stray)
  message(FATAL_ERROR "symbols exported outside the class interface:\n${stray}")
endif()
