# Helpers shared by every folder's CMakeLists.

# quillomer_discover_tests(<target> [PROPERTIES ...])
# Registers each case of a GoogleTest program with ctest, run in the folder
# the program is built in; the arguments after the target go to
# gtest_discover_tests. The cases are listed when ctest starts: a sanitizer
# build's program on a busy machine (one niced beside eight busy loops a
# core, say) takes far more than the 5 s CMake allows for that, or two
# minutes, and a listing that times out ends ctest before any case runs.
# The program sets the tests' environment for itself as it loads
# (testing/TestEnvironment.cpp), so that it is the same under scripts/test,
# under ctest in the build folder and when a person runs the program by hand.
# Every case gets QUILLOMER_HANG_TIMEOUT as its limit (below).
function(quillomer_discover_tests target)
  target_link_libraries(${target} PRIVATE quillomer_test_environment)
  cmake_parse_arguments(ARG "" "" "PROPERTIES" ${ARGN})
  gtest_discover_tests(${target}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 600
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    ${ARG_UNPARSED_ARGUMENTS}
    PROPERTIES TIMEOUT ${QUILLOMER_HANG_TIMEOUT} ${ARG_PROPERTIES})
endfunction()

# quillomer_add_test(<name> SOURCES ... [LIBS ...] [DISPLAY_INPUT])
# Builds a GoogleTest executable and registers each of its cases with ctest.
# Its main (testing/TestMain.cpp) fails a case that ends the process midway.
# Cases are listed when ctest runs, not at build time, so suites that need a
# display (...GLTest) or sound (...ALTest) build on any machine. Sound goes to
# OpenAL Soft's null output, whoever runs the tests (testing/TestEnvironment.cpp).
# DISPLAY_INPUT: the tests type keys or need the keyboard focus or the whole
# screen. Without a window manager (Xvfb) a window that is shown can take the
# focus, and keys go to the window under the pointer, so each case runs on an
# X server of its own (scripts/with-xvfb) where no other test's window can
# be. They carry the label display_input (ctest -L display_input).
# Every case's limit in ctest stands only for a hang: the tests' waits give
# up only once what they wait for has stood still (an engine that neither
# logs nor runs, a sound that does not move, a loop that draws on past its
# script, a music player's tracks that go on starting), so a busy machine
# stretches a case with no bound the tests set. The slowest seen, the
# player's list of thousands, took 26 minutes at nice 10 beside four busy
# loops a core: an hour stands for a hang.
set(QUILLOMER_HANG_TIMEOUT 3600)
# NO_LEAK_SUPPRESSIONS: a sanitizer build checks the program's leaks without
# the system libraries' suppressions (scripts/lsan-suppressions.txt), which
# match a leak by the library that allocated it, whoever let it go: for a
# program that starts neither SDL's video nor GTK (whose libraries leak), so
# that a block of ours that a system library allocated (a D-Bus message) is
# not taken for the library's own leak.
function(quillomer_add_test name)
  if(NOT QUILLOMER_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "DISPLAY_INPUT;NO_LEAK_SUPPRESSIONS" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest quillomer_test_main GTest::gmock)
  set(properties "")
  if(ARG_DISPLAY_INPUT)
    # The listing of the cases runs through the wrapper too.
    set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR ${PROJECT_SOURCE_DIR}/scripts/with-xvfb)
    list(APPEND properties LABELS display_input)
  endif()
  if(properties)
    set(properties PROPERTIES ${properties})
  endif()
  quillomer_discover_tests(${name} ${properties})
  if(ARG_NO_LEAK_SUPPRESSIONS)
    # Added to the cases' environment changes once ctest has listed them
    # (ctest's set_tests_properties appends to that list): the listing passes
    # a list on as separate arguments. The variable is read after the
    # program's own defaults (testing/TestEnvironment.cpp): its empty
    # suppressions option counts, and names no file.
    set(script "${CMAKE_CURRENT_BINARY_DIR}/${name}_no_leak_suppressions.cmake")
    quillomer_write_if_changed("${script}" "set_tests_properties(\${${name}_TESTS} PROPERTIES ENVIRONMENT_MODIFICATION \"LSAN_OPTIONS=string_append::suppressions=\")\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${script}")
  endif()
endfunction()

# quillomer_add_benchmark(<name> SOURCES ... [LIBS ...])
# Google Benchmark executables are built, never run by ctest: speed is
# measured on purpose, not as a side effect of the test run.
function(quillomer_add_benchmark name)
  if(NOT QUILLOMER_BENCHMARKS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark benchmark::benchmark_main)
endfunction()

# quillomer_program(<target> "<output name>")
# The two programs land in build/bin under the names users see.
function(quillomer_program target output_name)
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME "${output_name}"
    RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin)
endfunction()

# quillomer_write_if_changed(<file> <content>)
# Writes a file at configure time only when its content changes, so that a
# new configure of an unchanged tree leaves its time alone and nothing built
# from it is made again.
function(quillomer_write_if_changed file content)
  if(EXISTS "${file}")
    file(READ "${file}" old)
    if(old STREQUAL content)
      return()
    endif()
  endif()
  file(WRITE "${file}.new" "${content}")
  file(RENAME "${file}.new" "${file}")
endfunction()

include(QuillomerResources)

# Compile options that make __FILE__ name a source relative to the repository
# ("engine/src/..."), for error lines. The compiler is given the absolute
# path, or, when ccache rewrites it (CCACHE_BASEDIR), the path relative to the
# build folder where Ninja runs it: both forms are mapped.
file(RELATIVE_PATH QUILLOMER_SOURCE_FROM_BUILD ${CMAKE_BINARY_DIR} ${PROJECT_SOURCE_DIR})
string(REGEX REPLACE "/$" "" QUILLOMER_SOURCE_FROM_BUILD "${QUILLOMER_SOURCE_FROM_BUILD}")
# ccache leaves the maps out of its key, so objects made before both were
# given would be taken from its cache: the definition (which nothing reads)
# keys them apart.
set(QUILLOMER_SOURCE_PATH_OPTIONS -fmacro-prefix-map=${PROJECT_SOURCE_DIR}/= -DQUILLOMER_SOURCE_PATHS_MAPPED=2)
if(QUILLOMER_SOURCE_FROM_BUILD)
  list(APPEND QUILLOMER_SOURCE_PATH_OPTIONS -fmacro-prefix-map=${QUILLOMER_SOURCE_FROM_BUILD}/=)
endif()
