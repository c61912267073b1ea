# Helpers shared by the build files of the sources, tests and benchmarks.

set(TAVRO_ROOT ${CMAKE_CURRENT_LIST_DIR}/..)

# Stack reserve of a program's UI (main) thread, where every script runs.
# Scripts that recurse through native calls stop with a script error at the
# host's depth limit (LuaScriptManager::_MAX_NATIVE_DEPTH) and at the engine's
# C-call limit (LUAI_MAXCCALLS), both far inside this reserve. The launcher
# executable links with it (tavro_ui_stack); the loading-screen library runs
# on the launcher's UI thread and so is covered by it. Test programs run
# their scripts on the main thread and link with it as well.
set(TAVRO_UI_STACK_RESERVE 8388608)

# tavro_ui_stack(<executable target>)
function(tavro_ui_stack target)
  target_link_options(${target} PRIVATE -Wl,--stack,${TAVRO_UI_STACK_RESERVE})
  target_compile_definitions(${target} PRIVATE TAVRO_UI_STACK_RESERVE=${TAVRO_UI_STACK_RESERVE})
endfunction()

# tavro_split_debug(<target>)
# The target's debug information goes to a file of its own beside it
# (<file>.debug, named in the binary's .gnu_debuglink for the debuggers):
# the binary keeps only what runs. Under Wine the loader reads every section
# of a PE image, debug sections too, at each start, and the launcher's
# installation check reads its whole file: about two thirds of the launcher
# program were debug information.
function(tavro_split_debug target)
  if(NOT CMAKE_OBJCOPY)
    return()
  endif()
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE:${target}> $<TARGET_FILE:${target}>.debug
    COMMAND ${CMAKE_OBJCOPY} --strip-debug --add-gnu-debuglink=$<TARGET_FILE:${target}>.debug
            $<TARGET_FILE:${target}>
    VERBATIM)
endfunction()

# The test programs' own sources compile at -Og (but in a Debug build): the
# code under test keeps the build's optimisation in its libraries, the tests'
# own loops are short beside it, and GoogleTest's macros expand to so much
# code that -O2 adds about half again to their compile time. A precompiled header of
# GoogleTest was measured and left out: reading the 100 MB header costs the
# compiler about as much system time as it saves in parsing.
set(TAVRO_TEST_OPTIMIZATION -Og CACHE STRING "Optimisation of the test programs' own sources")

# tavro_test_options(<target>)
function(tavro_test_options target)
  target_compile_options(${target} PRIVATE $<$<NOT:$<CONFIG:Debug>>:${TAVRO_TEST_OPTIMIZATION}>)
endfunction()

# tavro_test(<name> SOURCES <files...> [LIBS <targets...>] [LABELS <labels...>])
# One test program, run whole by one CTest entry (a Wine start per test case
# would cost about a second each).
function(tavro_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS;ENV" ${ARGN})
  if(NOT TARGET TavroTestMain)
    # The shared entry point, compiled once for all test programs.
    add_library(TavroTestMain OBJECT ${TAVRO_ROOT}/tests/TestMain.cpp)
    target_link_libraries(TavroTestMain PUBLIC TavroMainThread dep_gmock dep_gtest)
    target_include_directories(TavroTestMain PUBLIC ${TAVRO_ROOT}/tests ${TAVRO_ROOT}/Source)
    tavro_test_options(TavroTestMain)
  endif()
  add_executable(${name} ${T_SOURCES})
  tavro_test_options(${name})
  target_link_libraries(${name} PRIVATE ${T_LIBS} TavroTestMain TavroMainThread dep_gmock dep_gtest)
  target_include_directories(${name} PRIVATE ${TAVRO_ROOT}/tests)
  tavro_ui_stack(${name})
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES TIMEOUT 300)
  if(T_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}")
  endif()
  if(T_ENV)
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${T_ENV}")
  endif()
endfunction()

# tavro_test_folder(<prefix> LIBS <targets...>)
# Every "*Test.cpp" in the calling folder becomes its own test program
# "<prefix>_<Name>Test", linked with the given libraries. Tests that need more
# (helper programs, fixtures, environment) call tavro_test themselves and are
# listed in TAVRO_TEST_EXCLUDE before this call.
function(tavro_test_folder prefix)
  cmake_parse_arguments(T "" "" "LIBS" ${ARGN})
  file(GLOB files CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*Test.cpp)
  foreach(file ${files})
    get_filename_component(stem ${file} NAME_WE)
    if(NOT "${stem}" IN_LIST TAVRO_TEST_EXCLUDE)
      tavro_test(${prefix}_${stem} SOURCES ${file} LIBS ${T_LIBS})
    endif()
  endforeach()
endfunction()

# tavro_foreground_lock([WINDOWLESS <tests...>])
# At the end of the calling folder, every test added in it, wherever it was
# added, takes the lock "desktop_foreground" (one program at a time that
# shows windows and takes the foreground and the keyboard focus), but the
# tests named here and by tavro_windowless_tests: programs that show no
# window, nor start one that does, and take no foreground.
function(tavro_foreground_lock)
  cmake_parse_arguments(L "" "" "WINDOWLESS" ${ARGN})
  tavro_windowless_tests(${L_WINDOWLESS})
  cmake_language(DEFER CALL _tavro_apply_foreground_lock)
endfunction()

# tavro_windowless_tests(<tests...>)
function(tavro_windowless_tests)
  set_property(DIRECTORY APPEND PROPERTY TAVRO_WINDOWLESS_TESTS ${ARGN})
endfunction()

function(_tavro_apply_foreground_lock)
  get_property(tests DIRECTORY PROPERTY TESTS)
  get_property(windowless DIRECTORY PROPERTY TAVRO_WINDOWLESS_TESTS)
  foreach(test ${windowless})
    if(NOT test IN_LIST tests)
      message(FATAL_ERROR "No test ${test} in ${CMAKE_CURRENT_SOURCE_DIR} to leave unlocked")
    endif()
  endforeach()
  list(REMOVE_ITEM tests ${windowless})
  if(tests)
    set_tests_properties(${tests} PROPERTIES RESOURCE_LOCK desktop_foreground)
  endif()
endfunction()
