# OSTRAVANE_SANITIZE=address,undefined builds everything (including the
# vendored C sources) with AddressSanitizer and UndefinedBehaviorSanitizer;
# OSTRAVANE_SANITIZE=thread with ThreadSanitizer.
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
