#!/usr/bin/env bash
# The installed tree: `cmake --install` of a build into a prefix of its own,
# then each installed program's libraries as the dynamic loader finds them.
# The core's shared library must be found in the prefix itself, and nothing
# may be missing. The preview program loads the library only when it needs
# it: its run path must name the prefix's library folder.
#   install_test.sh BUILD_DIR
set -euo pipefail
build="${1:?usage: install_test.sh BUILD_DIR}"
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
lib=$(find "$prefix" -name 'libostravane_core.so' -print -quit)
[[ -n "$lib" ]] || { echo "install: libostravane_core.so is not installed"; exit 1; }
status=0
for program in ostravane-desktop ostravane-preview ostravane-file-action; do
  path="$prefix/bin/$program"
  [[ -x "$path" ]] || { echo "install: $program is not installed"; status=1; continue; }
  if ldd "$path" | grep -q 'not found'; then
    echo "install: $program misses libraries:"; ldd "$path" | grep 'not found'; status=1
  fi
  if ldd "$path" | grep -q 'libostravane_core.so'; then
    found=$(ldd "$path" | sed -n 's/.*libostravane_core.so => \([^ ]*\).*/\1/p')
    [[ "$(realpath "$found")" == "$(realpath "$lib")" ]] ||
      { echo "install: $program finds the core library at $found, not in the prefix"; status=1; }
  fi
done
runpath=$(readelf -d "$prefix/bin/ostravane-preview" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')
[[ "$runpath" == *'$ORIGIN/../'* ]] ||
  { echo "install: ostravane-preview's run path is '$runpath'"; status=1; }
exit $status
