#!/usr/bin/env bash
# Writes the declarations made from the C interface's lists
# (core/cabi/include/ostravane_ffi.h) into the checked-in files that the
# headers include (scripts/generate_declarations.py says which).
#   scripts/generate.sh            rewrites them in place
#   scripts/generate.sh --check    changes nothing; lists the files that differ
#                                  from what the lists make and exits 1 when any do
set -euo pipefail
cd "$(dirname "$0")/.."

if ! command -v clang-format >/dev/null; then
  SUDO=""
  if [[ $(id -u) -ne 0 ]]; then SUDO="sudo"; fi
  $SUDO apt-get install -y -q --no-install-recommends clang-format
fi

if [[ "${1:-}" != "--check" ]]; then
  python3 scripts/generate_declarations.py . >/dev/null
  exit 0
fi

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
# The generator prints the files it wrote; a list it cannot read fails here.
python3 scripts/generate_declarations.py "$out" >"$out/.files"
mapfile -t files <"$out/.files"
offending=()
for f in "${files[@]}"; do
  cmp -s "$out/$f" "$f" || offending+=("$f")
done
if ((${#offending[@]} > 0)); then
  printf '%s\n' "${offending[@]}"
  echo "generate: these differ from the lists; run scripts/generate.sh" >&2
  exit 1
fi
