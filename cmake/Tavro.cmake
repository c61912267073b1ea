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

# A test folder mirrors its room: a room's sub-rooms are folders of the test
# folder too. A test's file named without its folder ("NetworkJobsTest.cpp")
# is the calling folder's own file or, failing that, the one file of that
# name in one of its sub-room folders.
function(_tavro_test_sources out)
  set(found "")
  foreach(file ${ARGN})
    if(IS_ABSOLUTE "${file}" OR EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/${file}" OR file MATCHES "^\\$<")
      list(APPEND found "${file}")
    else()
      file(GLOB candidates "${CMAKE_CURRENT_SOURCE_DIR}/*/${file}")
      list(LENGTH candidates count)
      if(NOT count EQUAL 1)
        message(FATAL_ERROR "Test source ${file}: ${count} files of that name in ${CMAKE_CURRENT_SOURCE_DIR} "
                            "and its sub-room folders (${candidates})")
      endif()
      list(APPEND found ${candidates})
    endif()
  endforeach()
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

# tavro_test(<name> SOURCES <files...> [LIBS <targets...>] [LABELS <labels...>]
#            [ENV <variables...>] [SHARDS <count>] [OWN_FOLDER])
# One test program, run whole by one CTest entry of its name (a Wine start
# per test case would cost about a second each), or with SHARDS by that many
# entries "<name>/<k>", each running every count-th test case through
# GoogleTest's sharding, which CTest runs side by side.
# Each entry starts in a current folder of its own ("runs/<entry>"): what a
# program writes into its current folder is no other program's. With
# OWN_FOLDER the program itself is built into a folder of its own
# ("<name>/<name>.exe"), for programs whose code under test writes beside its
# program file (the launcher's "data" folder, preload folders): the programs
# of a folder otherwise share it, side by side.
function(tavro_test name)
  cmake_parse_arguments(T "OWN_FOLDER" "SHARDS" "SOURCES;LIBS;LABELS;ENV" ${ARGN})
  _tavro_test_sources(T_SOURCES ${T_SOURCES})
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
  if(T_OWN_FOLDER)
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/${name})
  endif()
  if(NOT T_SHARDS OR T_SHARDS LESS 2)
    add_test(NAME ${name} COMMAND ${name})
    set(entries ${name})
    if(T_ENV)
      set_tests_properties(${name} PROPERTIES ENVIRONMENT "${T_ENV}")
    endif()
  else()
    set(entries)
    math(EXPR last "${T_SHARDS} - 1")
    foreach(index RANGE ${last})
      math(EXPR number "${index} + 1")
      add_test(NAME ${name}/${number} COMMAND ${name})
      set(environment ${T_ENV} GTEST_TOTAL_SHARDS=${T_SHARDS} GTEST_SHARD_INDEX=${index})
      set_tests_properties(${name}/${number} PROPERTIES ENVIRONMENT "${environment}")
      list(APPEND entries ${name}/${number})
    endforeach()
  endif()
  set_property(GLOBAL PROPERTY TAVRO_TEST_ENTRIES_${name} ${entries})
  # The limit catches a program that hangs; a busy machine (six programs a
  # core) takes several times a quiet one's minute or two.
  set_tests_properties(${entries} PROPERTIES TIMEOUT 900)
  foreach(entry ${entries})
    string(REPLACE "/" "-" run ${entry})
    file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/runs/${run})
    set_tests_properties(${entry} PROPERTIES WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/runs/${run})
  endforeach()
  if(T_LABELS)
    set_tests_properties(${entries} PROPERTIES LABELS "${T_LABELS}")
  endif()
endfunction()

# tavro_test_entries(<out> <programs...>)
# The CTest entries of the test programs: each program's one entry of its
# name, or its shards.
function(tavro_test_entries out)
  set(entries)
  foreach(name ${ARGN})
    get_property(own GLOBAL PROPERTY TAVRO_TEST_ENTRIES_${name})
    if(own)
      list(APPEND entries ${own})
    else()
      list(APPEND entries ${name})
    endif()
  endforeach()
  set(${out} ${entries} PARENT_SCOPE)
endfunction()

# tavro_test_properties(<program> <property> <value>...)
# Sets properties of every CTest entry of a test program.
function(tavro_test_properties name)
  tavro_test_entries(entries ${name})
  set_tests_properties(${entries} PROPERTIES ${ARGN})
endfunction()

# tavro_test_folder(<prefix> LIBS <targets...> [OWN_FOLDERS])
# Every "*Test.cpp" in the calling folder and its sub-room folders (those
# without a build file of their own) becomes its own test program
# "<prefix>_<Name>Test", linked with the given libraries; with OWN_FOLDERS
# each in a folder of its own (tavro_test's OWN_FOLDER). Tests that need more
# (helper programs, fixtures, environment) call tavro_test themselves and are
# listed in TAVRO_TEST_EXCLUDE before this call.
function(tavro_test_folder prefix)
  cmake_parse_arguments(T "OWN_FOLDERS" "" "LIBS" ${ARGN})
  set(own)
  if(T_OWN_FOLDERS)
    set(own OWN_FOLDER)
  endif()
  file(GLOB files CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*Test.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*/*Test.cpp)
  foreach(file ${files})
    get_filename_component(folder ${file} DIRECTORY)
    if(NOT folder STREQUAL CMAKE_CURRENT_SOURCE_DIR AND EXISTS ${folder}/CMakeLists.txt)
      continue()
    endif()
    get_filename_component(stem ${file} NAME_WE)
    if(NOT "${stem}" IN_LIST TAVRO_TEST_EXCLUDE)
      tavro_test(${prefix}_${stem} SOURCES ${file} LIBS ${T_LIBS} ${own})
    endif()
  endforeach()
endfunction()

# tavro_foreground_lock([WINDOWLESS <tests...>])
# At the end of the calling folder, every test added in it, wherever it was
# added, takes the foreground (tavro_foreground_tests), but the tests named
# here and by tavro_windowless_tests: programs that show no window, nor start
# one that does, and take no foreground.
function(tavro_foreground_lock)
  cmake_parse_arguments(L "" "" "WINDOWLESS" ${ARGN})
  tavro_windowless_tests(${L_WINDOWLESS})
  cmake_language(DEFER CALL _tavro_apply_foreground_lock)
endfunction()

# tavro_windowless_tests(<tests...>)
function(tavro_windowless_tests)
  tavro_test_entries(entries ${ARGN})
  set_property(DIRECTORY APPEND PROPERTY TAVRO_WINDOWLESS_TESTS ${entries})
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
  set_property(GLOBAL APPEND PROPERTY TAVRO_FOREGROUND_TESTS ${tests})
endfunction()

# tavro_foreground_tests(<test programs...>)
# Programs that show windows and take the foreground and the keyboard focus,
# which their checks read back: one of them at a time on a desktop.
function(tavro_foreground_tests)
  tavro_test_entries(entries ${ARGN})
  set_property(GLOBAL APPEND PROPERTY TAVRO_FOREGROUND_TESTS ${entries})
endfunction()

# tavro_place_foreground_tests()
# After every test folder: the tests that take the foreground each take one
# of the "desktops" of CTest's resource list when TAVRO_DESKTOPS is
# set at the run (scripts/test gives each desktop an X display and a Wine
# prefix of its own, which scripts/wine-run picks by the desktop's id), and
# otherwise the lock "desktop_foreground", one at a time on the one desktop.
# The choice is made when CTest reads the test list, by a file it includes
# after every test is added (a test folder's own include comes before its
# tests), hence the generated folder.
function(tavro_place_foreground_tests)
  get_property(tests GLOBAL PROPERTY TAVRO_FOREGROUND_TESTS)
  set(names)
  foreach(test ${tests})
    string(APPEND names " [=[${test}]=]")
  endforeach()
  set(folder ${CMAKE_CURRENT_BINARY_DIR}/foreground)
  file(CONFIGURE OUTPUT ${folder}/Foreground.cmake @ONLY CONTENT
"if(DEFINED ENV{TAVRO_DESKTOPS})
  set_tests_properties(${names} PROPERTIES RESOURCE_GROUPS desktops:1)
else()
  set_tests_properties(${names} PROPERTIES RESOURCE_LOCK desktop_foreground)
endif()
")
  file(CONFIGURE OUTPUT ${folder}/CMakeLists.txt @ONLY CONTENT
"set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${folder}/Foreground.cmake)
")
  add_subdirectory(${folder} ${folder}-tests)
endfunction()
