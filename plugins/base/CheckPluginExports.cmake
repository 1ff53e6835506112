# cmake -DNM=<nm> -DOBJECT=<plug-in object> -P CheckPluginExports.cmake
# Fails unless the object's dynamic symbol table defines exactly the four entry points, so
# that no plug-in can leak another symbol into the process that loads it.
execute_process(COMMAND ${NM} -D --defined-only ${OBJECT}
  OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${NM} could not read ${OBJECT}")
endif()
string(REPLACE "\n" ";" lines "${out}")
set(found)
foreach(line ${lines})
  # "<address> <type> <name>"; the linker's own markers carry no code or data of ours.
  if(line MATCHES "^[0-9a-fA-F]+ [A-Za-z] ([^ ]+)$")
    set(name ${CMAKE_MATCH_1})
    if(NOT name MATCHES "^(_init|_fini|__bss_start|_edata|_end)$")
      list(APPEND found ${name})
    endif()
  endif()
endforeach()
list(SORT found)
set(expected DllCanUnloadNow DllGetClassObject DllRegisterServer DllUnregisterServer)
if(NOT found STREQUAL expected)
  list(REMOVE_ITEM found ${expected})
  message(FATAL_ERROR "${OBJECT} exports more than its four entry points: ${found}")
endif()
