#!/usr/bin/env bash
# Formats the project's C++ sources with .clang-format.
#   scripts/format.sh            rewrites every tracked .cpp/.hpp in place
#   scripts/format.sh --check    changes nothing; lists the files that would change
#                                and exits 1 when there are any
#   scripts/format.sh FILE...    only these files
set -euo pipefail
cd "$(dirname "$0")/.."

if ! command -v clang-format >/dev/null; then
  SUDO=""
  if [[ $(id -u) -ne 0 ]]; then SUDO="sudo"; fi
  $SUDO apt-get install -y -q --no-install-recommends clang-format
fi

check=0
if [[ "${1:-}" == "--check" ]]; then
  check=1
  shift
fi
if (($# > 0)); then
  files=("$@")
else
  mapfile -t files < <(git ls-files '*.cpp' '*.hpp' '*.h')
fi

if ((check)); then
  # One clang-format per file, as many at once as there are CPUs; each
  # prints the file's name when its formatted text differs.
  offending=$(printf '%s\0' "${files[@]}" | xargs -0 -r -n 8 -P "$(nproc)" sh -c '
    for f in "$@"; do clang-format --style=file "$f" | cmp -s - "$f" || echo "$f"; done' sh)
  if [[ -n "$offending" ]]; then
    echo "$offending"
    exit 1
  fi
  exit 0
fi
clang-format --style=file -i "${files[@]}"
