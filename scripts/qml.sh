#!/usr/bin/env bash
# Lints and formats the project's QML with Qt's own tools (qmllint and
# qmlformat of qt6-declarative-dev-tools, installed by scripts/setup.sh).
#   scripts/qml.sh            rewrites every formatted .qml in place (qmlformat)
#   scripts/qml.sh --check    changes nothing: lints every tracked .qml, lists the
#                             files qmlformat would change; exits 1 on either
#   scripts/qml.sh FILE...    only these files
#
# Imports: the design's and the kit's modules register their files from C++
# (qmlRegisterType over qrc), so there is no qmldir to import them by (nor
# the panel's before a build). The check writes one per
# module into a temporary folder, over the module's source folder (the table
# below), and adds every folder of the build trees that holds a qmldir, so a
# module declared with qt_add_qml_module is found as built.
#
# What fails: a file that does not parse, and the checks that need no type of
# ours (deprecated, inheritance cycles, `with`). Unresolved imports, types,
# properties and unqualified names are left out while our modules' C++ types
# (OV, Motion, the panel's models) have no qmltypes, since every use of them
# reads as unknown; an id inside a deferred property (contentItem,
# background) is shown as information.
set -euo pipefail
cd "$(dirname "$0")/.."

qt_bin=/usr/lib/qt6/bin
if [[ ! -x "$qt_bin/qmllint" || ! -x "$qt_bin/qmlformat" ]]; then
  SUDO=""
  if [[ $(id -u) -ne 0 ]]; then SUDO="sudo"; fi
  $SUDO apt-get install -y -q --no-install-recommends qt6-declarative-dev-tools
fi

# module name -> the folder of its .qml files
modules=(
  "Ostravane.Design app/qml/qml"
  "Ostravane.Kit client-kit/quick/qml"
  "Ostravane.Panel app/panel/qml"
)
# Folders whose files are not yet in qmlformat's layout: linted, not
# format-checked. Format one with `scripts/qml.sh FOLDER/*.qml`, then take it
# off this list.
unformatted=()

check=0
if [[ "${1:-}" == "--check" ]]; then
  check=1
  shift
fi
if (($# > 0)); then
  files=("$@")
else
  mapfile -t files < <(git ls-files '*.qml')
fi

formatted=()
for f in "${files[@]}"; do
  skip=0
  for d in "${unformatted[@]}"; do [[ "$f" == "$d"/* ]] && skip=1; done
  ((skip)) || formatted+=("$f")
done

if ((!check)); then
  # Through a temporary file: qmlformat -i leaves a FILE~ beside each file.
  for f in "${formatted[@]}"; do
    "$qt_bin/qmlformat" "$f" >"$f.qmlformat"
    if cmp -s "$f.qmlformat" "$f"; then rm "$f.qmlformat"; else mv "$f.qmlformat" "$f"; fi
  done
  exit 0
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
imports=(-I "$work/imports")
for m in "${modules[@]}"; do
  read -r name folder <<<"$m"
  dir="$work/imports/${name//.//}"
  mkdir -p "$dir"
  echo "module $name" >"$dir/qmldir"
  for q in "$folder"/*.qml; do
    type=$(basename "$q" .qml)
    ln -s "$PWD/$q" "$dir/$type.qml"
    echo "$type 1.0 $type.qml" >>"$dir/qmldir"
  done
done
if [[ -d build ]]; then
  while IFS= read -r qmldir; do
    imports+=(-I "$(dirname "$(dirname "$qmldir")")")
  done < <(find build -name qmldir -path '*/Ostravane/*' 2>/dev/null | sort -u)
fi

status=0
if ! "$qt_bin/qmllint" "${imports[@]}" \
  --import disable --type disable --property disable --unqualified disable \
  --alias disable --signal disable --required disable \
  --deferred-property-id info --unused-imports disable \
  "${files[@]}"; then
  echo "qml: qmllint found the problems above" >&2
  status=1
fi

offending=()
for f in "${formatted[@]}"; do
  if ! "$qt_bin/qmlformat" "$f" >"$work/out.qml" || ! cmp -s "$work/out.qml" "$f"; then
    offending+=("$f")
  fi
done
if ((${#offending[@]} > 0)); then
  printf '%s\n' "${offending[@]}"
  echo "qml: qmlformat would change these; run scripts/qml.sh" >&2
  status=1
fi
exit $status
