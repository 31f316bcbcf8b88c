# OSTRAVANE_SANITIZE=address,undefined builds everything (including the
# vendored C sources) with AddressSanitizer and UndefinedBehaviorSanitizer;
# OSTRAVANE_SANITIZE=thread with ThreadSanitizer.
#
# Four of UndefinedBehaviorSanitizer's checks are left out by default: null,
# alignment, vptr and pointer-overflow instrument nearly every member access,
# reference binding and pointer step, and made a translation unit built on
# Asio or the engine's headers take 1.7-1.9 times as long to compile as the
# rest of the checks together. AddressSanitizer already stops at a null
# dereference and at a use of a destroyed object (the vptr check's usual
# finding); x86 tolerates misaligned access. -DOSTRAVANE_UBSAN_SKIP= builds
# with every check.
set(OSTRAVANE_UBSAN_SKIP "null,alignment,vptr,pointer-overflow" CACHE STRING
    "UndefinedBehaviorSanitizer checks left out of sanitizer builds")
if(OSTRAVANE_SANITIZE)
  string(REPLACE "," ";" _san_list "${OSTRAVANE_SANITIZE}")
  foreach(_san IN LISTS _san_list)
    if(NOT _san MATCHES "^(address|undefined|thread)$")
      message(FATAL_ERROR "unknown sanitizer '${_san}'")
    endif()
  endforeach()
  if("thread" IN_LIST _san_list AND "address" IN_LIST _san_list)
    message(FATAL_ERROR "thread and address sanitizers cannot be combined")
  endif()
  set(_san_flags "-fsanitize=${OSTRAVANE_SANITIZE}" -fno-omit-frame-pointer)
  if("undefined" IN_LIST _san_list)
    list(APPEND _san_flags -fno-sanitize-recover=undefined)
    if(OSTRAVANE_UBSAN_SKIP)
      list(APPEND _san_flags "-fno-sanitize=${OSTRAVANE_UBSAN_SKIP}")
    endif()
  endif()
  add_compile_options(${_san_flags})
  add_link_options("-fsanitize=${OSTRAVANE_SANITIZE}")
endif()
# ThreadSanitizer cannot see standalone atomic fences, which Asio's reference
# counts use after a release decrement. Under it, Asio falls back to counters
# whose decrement is itself an acquire-release operation.
if(OSTRAVANE_SANITIZE MATCHES "thread")
  add_compile_definitions(BOOST_ASIO_DISABLE_STD_ATOMIC)
endif()
# Executables of an AddressSanitizer build link without PIE: a position-
# independent test binary of several hundred megabytes spent seconds in the
# dynamic loader's relocations at every start (each test runs as its own
# process), about seven times as long as the same binary without PIE.
# ThreadSanitizer needs PIE.
if(OSTRAVANE_SANITIZE AND NOT OSTRAVANE_SANITIZE MATCHES "thread")
  add_link_options("$<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:-no-pie>")
endif()
