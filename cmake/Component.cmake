# One call per component and one per test suite, so that every component is
# built the same way.
#
#   ostravane_component(<name>
#     SOURCES <file>...            src/*.cpp of the component
#     [DEPS <target>...]           used by the public headers (linked PUBLIC)
#     [PRIVATE_DEPS <target>...]   used by the sources only
#     [DEFINITIONS <def>...]       compile definitions the headers need (PUBLIC)
#     [PRIVATE_DEFINITIONS <def>...]
#     [PCH <carrier>])             precompiled headers to reuse (cmake/Pch.cmake)
#
# makes the library ostravane_<name> (alias ostravane::<name>) with the
# folder's include/ as its only public headers and the project's warnings.
#
#   ostravane_tests(<name>
#     [OF <component>]             a second suite of a component (default: <name>)
#     SOURCES <file>...            tests/*_test.cpp
#     [DEPS <target>...]           beside ostravane::<component> and GoogleTest
#     [INTERNAL]                   the tests also see the component's src/
#     [UNITY]                      compiled in unity batches, as components are
#     [LABELS <label>...]          CTest labels of its cases (ctest -L <label>)
#     [ONE_PROCESS]                all cases in one process (one ctest test),
#                                  for suites that start a server once (Xvfb)
#     [PCH <carrier>])
#
# makes ostravane_<name>_tests, linked with gtest_main, its cases found by
# ctest when it runs, with the test suites' debug information (nothing when
# OSTRAVANE_BUILD_TESTS is off, or when OSTRAVANE_TEST_SUITES names other
# suites).

# Unity builds: a component's sources (and a test suite's that says UNITY)
# are compiled in batches, each batch one translation unit, so that the headers every file of a component parses
# (Asio, the engine's, nlohmann::json) and the templates they instantiate
# are parsed and compiled once a batch instead of once a file. Anonymous
# namespaces of one batch share a scope, so their names must not collide;
# a file that cannot share one says so with
# set_source_files_properties(<file> PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON).
#
# Optimised builds compile each file alone: in a batch, GCC's limit on how
# much inlining may grow one translation unit left small functions out of
# line (string copies, a row's move), and the core's row reads ran 6% more
# instructions than the same sources compiled one by one. Batches are for
# the debug and sanitizer trees, whose compile time they cut.
if(CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo|MinSizeRel)$")
  set(_ostravane_unity_default OFF)
else()
  set(_ostravane_unity_default ON)
endif()
option(OSTRAVANE_UNITY "Compile each target's sources in batches" ${_ostravane_unity_default})
set(OSTRAVANE_UNITY_BATCH 6 CACHE STRING "Sources per unity batch")

function(ostravane_unity target)
  if(OSTRAVANE_UNITY)
    set_target_properties(${target} PROPERTIES
      UNITY_BUILD ON UNITY_BUILD_MODE BATCH UNITY_BUILD_BATCH_SIZE ${OSTRAVANE_UNITY_BATCH})
    # Types of one file's anonymous namespace, used in another's templates
    # of the same batch, are not an error there.
    target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-Wno-subobject-linkage>)
  endif()
endfunction()

function(ostravane_component name)
  cmake_parse_arguments(PARSE_ARGV 1 arg ""
    "PCH" "SOURCES;DEPS;PRIVATE_DEPS;DEFINITIONS;PRIVATE_DEFINITIONS")
  if(arg_UNPARSED_ARGUMENTS OR NOT arg_SOURCES)
    message(FATAL_ERROR "ostravane_component(${name}): bad arguments ${arg_UNPARSED_ARGUMENTS}")
  endif()
  set(target ostravane_${name})
  add_library(${target} ${arg_SOURCES})
  add_library(ostravane::${name} ALIAS ${target})
  # Every component also goes into the C interface's shared library
  # (core/cabi), so its objects are position-independent. Executables keep
  # their own link mode (cmake/Sanitizers.cmake).
  set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  target_include_directories(${target} PUBLIC include)
  target_link_libraries(${target} PUBLIC ${arg_DEPS} PRIVATE ${arg_PRIVATE_DEPS})
  target_compile_definitions(${target}
    PUBLIC ${arg_DEFINITIONS} PRIVATE ${arg_PRIVATE_DEFINITIONS})
  ostravane_warnings(${target})
  ostravane_unity(${target})
  if(arg_PCH)
    ostravane_use_pch(${target} ${arg_PCH})
  endif()
endfunction()

function(ostravane_tests name)
  if(NOT OSTRAVANE_BUILD_TESTS OR (OSTRAVANE_TEST_SUITES AND NOT name IN_LIST OSTRAVANE_TEST_SUITES))
    return()
  endif()
  cmake_parse_arguments(PARSE_ARGV 1 arg "INTERNAL;UNITY;ONE_PROCESS" "OF;PCH" "SOURCES;DEPS;LABELS")
  if(arg_UNPARSED_ARGUMENTS OR NOT arg_SOURCES)
    message(FATAL_ERROR "ostravane_tests(${name}): bad arguments ${arg_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT arg_OF)
    set(arg_OF ${name})
  endif()
  set(target ostravane_${name}_tests)
  add_executable(${target} ${arg_SOURCES})
  target_link_libraries(${target} PRIVATE ostravane::${arg_OF} ${arg_DEPS} GTest::gtest_main)
  if(arg_INTERNAL)
    target_include_directories(${target} PRIVATE src)
  endif()
  ostravane_warnings(${target})
  if(arg_UNITY)
    ostravane_unity(${target})
  endif()
  ostravane_test_flags(${target})
  if(arg_PCH)
    ostravane_use_pch(${target} ${arg_PCH})
  endif()
  # Listing a sanitizer build's tests can take longer than the default 5 s
  # on a loaded machine; a timed-out listing fails the whole suite.
  if(arg_ONE_PROCESS)
    add_test(NAME ${target} COMMAND ${target})
    if(arg_LABELS)
      set_tests_properties(${target} PROPERTIES LABELS "${arg_LABELS}")
    endif()
  elseif(arg_LABELS)
    gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
      PROPERTIES LABELS "${arg_LABELS}")
  else()
    gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60)
  endif()
endfunction()
