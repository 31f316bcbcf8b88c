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
  changed=0
  for f in "${files[@]}"; do
    if ! clang-format --style=file "$f" | cmp -s - "$f"; then
      echo "$f"
      changed=1
    fi
  done
  exit "$changed"
fi
clang-format --style=file -i "${files[@]}"
