# Warnings for the project's own targets (third-party sources get none).
# A dropped Result (or any other [[nodiscard]] value) stops the build.
function(ostravane_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic
    -Wno-missing-field-initializers -Werror=unused-result)
endfunction()
