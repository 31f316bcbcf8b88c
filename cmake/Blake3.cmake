# BLAKE3 is built from the official C implementation that Debian ships as
# source inside librust-blake3-dev.  It is compiled here into a static
# library: the x86-64 Unix assembly kernels with runtime dispatch on x86-64,
# the portable C code elsewhere.
file(GLOB _blake3_candidates LIST_DIRECTORIES true
     "/usr/share/cargo/registry/blake3-*/c")
set(BLAKE3_SOURCE_DIR "" CACHE PATH "Folder holding blake3.c")
if(NOT BLAKE3_SOURCE_DIR)
  foreach(_dir IN LISTS _blake3_candidates)
    if(EXISTS "${_dir}/blake3.c")
      set(BLAKE3_SOURCE_DIR "${_dir}")
    endif()
  endforeach()
endif()
if(NOT BLAKE3_SOURCE_DIR OR NOT EXISTS "${BLAKE3_SOURCE_DIR}/blake3.c")
  message(FATAL_ERROR
    "BLAKE3 C sources not found; install librust-blake3-dev (scripts/setup.sh)")
endif()
message(STATUS "BLAKE3 sources: ${BLAKE3_SOURCE_DIR}")

set(_b3 "${BLAKE3_SOURCE_DIR}")
add_library(blake3 STATIC
  ${_b3}/blake3.c ${_b3}/blake3_dispatch.c ${_b3}/blake3_portable.c)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  target_sources(blake3 PRIVATE
    ${_b3}/blake3_sse2_x86-64_unix.S
    ${_b3}/blake3_sse41_x86-64_unix.S
    ${_b3}/blake3_avx2_x86-64_unix.S
    ${_b3}/blake3_avx512_x86-64_unix.S)
else()
  target_compile_definitions(blake3 PRIVATE
    BLAKE3_NO_SSE2 BLAKE3_NO_SSE41 BLAKE3_NO_AVX2 BLAKE3_NO_AVX512)
endif()
target_include_directories(blake3 SYSTEM PUBLIC ${_b3})
set_target_properties(blake3 PROPERTIES POSITION_INDEPENDENT_CODE ON
  C_STANDARD 99)
# Hashing is hot: keep it optimised even in debug builds.
target_compile_options(blake3 PRIVATE -O3)
