# The setters through which a test stands in for the clock, the registry, the launcher and
# the like (their names end in ForTest) are built with ORDL_TEST_HOOKS only: on where the
# test suites are built, and for the benchmarks; the program as it ships has none of them.
if(ORDL_TESTS OR ORDL_BENCH)
  set(ordl_test_hooks_default ON)
else()
  set(ordl_test_hooks_default OFF)
endif()
option(ORDL_TEST_HOOKS "Build the setters the tests and benchmarks stand in through"
       ${ordl_test_hooks_default})
if(ORDL_TEST_HOOKS)
  add_compile_definitions(ORDL_TEST_HOOKS)
endif()

# ordl_add_test(NAME <name> SOURCES <files...> LIBS <targets...>)
# One GoogleTest executable per test area; ctest runs each as one test with a
# private registry folder so that no test touches the user's settings.
function(ordl_add_test)
  cmake_parse_arguments(T "" "NAME" "SOURCES;LIBS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  set_target_properties(${T_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  add_test(NAME ${T_NAME} COMMAND ${T_NAME})
  set(regdir ${CMAKE_BINARY_DIR}/test-registry/${T_NAME})
  set_tests_properties(${T_NAME} PROPERTIES
    ENVIRONMENT "ORDL_REGISTRY_DIR=${regdir};QT_QPA_PLATFORM=offscreen;ORDL_FIXTURES=${CMAKE_SOURCE_DIR}/tests/fixtures;ORDL_SOURCE_DIR=${CMAKE_SOURCE_DIR}"
    TIMEOUT 600)
endfunction()

# ordl_add_scaled_test(NAME <name> TEST <test executable> SCALE <factor> FILTER <gtest filter>)
# Runs the filtered cases of a test executable again on a 1400 x 1000 screen at a scale
# factor (QT_SCALE_FACTOR), with a registry folder of its own.
function(ordl_add_scaled_test)
  cmake_parse_arguments(T "" "NAME;TEST;SCALE;FILTER" "" ${ARGN})
  add_test(NAME ${T_NAME} COMMAND ${T_TEST} --gtest_filter=${T_FILTER})
  set(regdir ${CMAKE_BINARY_DIR}/test-registry/${T_NAME})
  set(screen ${CMAKE_SOURCE_DIR}/tests/fixtures/screen-1400x1000.json)
  set_tests_properties(${T_NAME} PROPERTIES
    ENVIRONMENT "ORDL_REGISTRY_DIR=${regdir};QT_QPA_PLATFORM=offscreen:configfile=${screen};QT_SCALE_FACTOR=${T_SCALE};ORDL_FIXTURES=${CMAKE_SOURCE_DIR}/tests/fixtures;ORDL_SOURCE_DIR=${CMAKE_SOURCE_DIR}"
    TIMEOUT 600)
endfunction()

# ordl_add_fuzzer(NAME <name> SOURCES <files...> LIBS <targets...>)
function(ordl_add_fuzzer)
  cmake_parse_arguments(F "" "NAME" "SOURCES;LIBS" ${ARGN})
  add_executable(${F_NAME} ${F_SOURCES})
  target_compile_options(${F_NAME} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(${F_NAME} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(${F_NAME} PRIVATE ${F_LIBS})
  set_target_properties(${F_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
endfunction()

# Test sources that start the one Qt application of a test binary: a
# QGuiApplication (fonts, images, painters) or a QApplication (widgets).
set(ORDL_GUI_TEST_ENV ${CMAKE_SOURCE_DIR}/tests/support/GuiEnvironment.cpp)
set(ORDL_WIDGET_TEST_ENV ${CMAKE_SOURCE_DIR}/tests/support/WidgetEnvironment.cpp)

# ordl_check_includes(TARGET <target> FOLDER <folder> [MAY <folders...>])
# Building <target> first checks the sources directly in <folder>: of the layered trees
# (designer/, exchange/) they include only their own folder and the folders MAY names. An
# include against that direction fails the build, naming the file and the include
# (cmake/CheckIncludes.cmake).
set(ORDL_CHECK_INCLUDES ${CMAKE_CURRENT_LIST_DIR}/CheckIncludes.cmake)
function(ordl_check_includes)
  cmake_parse_arguments(C "" "TARGET;FOLDER" "MAY" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${C_FOLDER}/*.cpp
       ${CMAKE_SOURCE_DIR}/${C_FOLDER}/*.h)
  string(REPLACE "/" "_" name ${C_FOLDER})
  set(stamp ${CMAKE_BINARY_DIR}/include-checks/${name}.checked)
  string(REPLACE ";" "," may "${C_MAY}")
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -DROOT=${CMAKE_SOURCE_DIR} -DFOLDER=${C_FOLDER} -DMAY=${may}
            -DSTAMP=${stamp} -P ${ORDL_CHECK_INCLUDES}
    DEPENDS ${sources} ${ORDL_CHECK_INCLUDES}
    COMMENT "Checking the includes of ${C_FOLDER}/"
    VERBATIM)
  add_custom_target(check_includes_${name} DEPENDS ${stamp})
  add_dependencies(${C_TARGET} check_includes_${name})
endfunction()

# ordl_library_soname(<variable> <library file>): the run-time name (SONAME) of a shared
# library, for a library the program opens when it first needs it instead of at its start.
function(ordl_library_soname out library)
  get_filename_component(real "${library}" REALPATH)
  execute_process(COMMAND readelf -d "${real}" OUTPUT_VARIABLE dynamic ERROR_QUIET)
  string(REGEX MATCH "Library soname: \\[([^]]+)\\]" found "${dynamic}")
  if(found)
    set(${out} "${CMAKE_MATCH_1}" PARENT_SCOPE)
  else()
    get_filename_component(name "${real}" NAME)
    set(${out} "${name}" PARENT_SCOPE)
  endif()
endfunction()
