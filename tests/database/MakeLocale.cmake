# cmake -DLOCALEDEF=... -DLOCALE=de_DE -DOUT=<folder> -P MakeLocale.cmake
# Makes the UTF-8 locale LOCALE into OUT/LOCALE.UTF-8. localedef answers 1 for warnings
# about its sources; only a missing result counts as failure.
execute_process(COMMAND ${LOCALEDEF} -i ${LOCALE} -f UTF-8 ${OUT}/${LOCALE}.UTF-8
                RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
if(NOT EXISTS ${OUT}/${LOCALE}.UTF-8/LC_TIME)
  message(FATAL_ERROR "localedef could not make ${LOCALE}.UTF-8 (${rc}): ${err}\n"
                      "The locales package holds the sources it needs (make deps).")
endif()
