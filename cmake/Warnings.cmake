# Warnings for the project's own targets (third-party sources get none).
function(ostravane_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic
    -Wno-missing-field-initializers)
endfunction()
