# Precompiled headers: third-party headers that many translation units
# parse again and again (GoogleTest, nlohmann::json with our JSON layer),
# compiled once per build and reused by the targets that ask for them and
# whose flags match (CMake's REUSE_FROM; the top CMakeLists.txt says which). A target that cannot use one (different
# flags) parses the headers as usual; -Winvalid-pch says so.
#
#   ostravane_pch(<carrier> HEADERS <header>... [INCLUDES <dir>...]
#                 [DEPS <imported target>...] [DEFINITIONS <def>...] [TEST])
#     an object library that only precompiles the headers, with the include
#     paths, packages and definitions its users have (our own libraries are
#     named by their include folders: they reuse the carrier themselves);
#     TEST gives it the test suites' flags.
#   ostravane_use_pch(<target> <carrier>)
#
# OSTRAVANE_PCH=OFF turns them off (to check that every file includes what it uses).

option(OSTRAVANE_PCH "Reuse precompiled third-party headers" ON)

# Test suites get line tables only: enough for the sanitizers' reports and
# a tenth cheaper to compile. -DOSTRAVANE_TEST_DEBUG_INFO=-g for a debugger.
set(OSTRAVANE_TEST_DEBUG_INFO "-g1" CACHE STRING
    "Debug-information flag of the test suites in debug builds")

function(ostravane_test_flags target)
  if(OSTRAVANE_TEST_DEBUG_INFO)
    target_compile_options(${target} PRIVATE $<$<CONFIG:Debug>:${OSTRAVANE_TEST_DEBUG_INFO}>)
  endif()
endfunction()

set(_ostravane_pch_source "${CMAKE_CURRENT_LIST_DIR}/pch_carrier.cpp")

function(ostravane_pch carrier)
  if(NOT OSTRAVANE_PCH)
    return()
  endif()
  cmake_parse_arguments(PARSE_ARGV 1 arg "TEST" "" "HEADERS;INCLUDES;DEPS;DEFINITIONS")
  add_library(${carrier} OBJECT ${_ostravane_pch_source})
  target_include_directories(${carrier} PRIVATE ${arg_INCLUDES})
  target_link_libraries(${carrier} PRIVATE ${arg_DEPS})
  target_compile_definitions(${carrier} PRIVATE ${arg_DEFINITIONS})
  ostravane_warnings(${carrier})
  if(arg_TEST)
    ostravane_test_flags(${carrier})
  endif()
  target_precompile_headers(${carrier} PRIVATE ${arg_HEADERS})
endfunction()

function(ostravane_use_pch target carrier)
  if(OSTRAVANE_PCH AND TARGET ${carrier})
    target_precompile_headers(${target} REUSE_FROM ${carrier})
  endif()
endfunction()
