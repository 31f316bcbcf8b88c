#!/usr/bin/env bash
# Lints and formats the project's QML with Qt's own tools (qmllint and
# qmlformat of qt6-declarative-dev-tools, installed by scripts/setup.sh).
#   scripts/qml.sh            rewrites every formatted .qml in place (qmlformat)
#   scripts/qml.sh --check    changes nothing: lints every tracked .qml, lists the
#                             files qmlformat would change; exits 1 on either
#   scripts/qml.sh FILE...    only these files
#
# Imports: the design's, the kit's and the panel's modules are declared with
# qt_add_qml_module, whose build writes each a qmldir and a qmltypes (its C++
# types: OV, Motion, the panel's models). The check imports each module from
# the most recent build tree that holds it; a module not built yet gets a
# qmldir of its files only, written into a temporary folder over its source
# folder (the table below).
#
# What fails: a file that does not parse, and the checks that read no more
# than the files and Qt's own types (deprecated, inheritance cycles, `with`,
# unknown properties and signal handlers, required properties). With every
# module built, also unresolved imports and types, broken aliases and unused
# imports. Left out: the type check (qmllint cannot see into the QVariantMap
# values Motion gives, nor a Loader's item) and unqualified names (a
# delegate's access to the ids around it); an id inside a deferred property
# (contentItem, background) is shown as information.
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
  "Ostravane.Settings app/settings/qml"
  "Ostravane.Clipboard app/clipboard/qml"
  "Ostravane.Ask app/ask/qml"
  "Ostravane.Updates app/updates/qml"
  "Ostravane.Launcher app/launcher_view/qml"
  "Ostravane.Files app/files/qml"
  "Ostravane.Onboarding app/onboarding/qml"
  "Ostravane.Preview app/preview/qml"
  "Ostravane.AIApps app/ai_apps/qml"
  "Ostravane.QuickLookPreview preview-extension/qml"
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
built=1
for m in "${modules[@]}"; do
  read -r name folder <<<"$m"
  path=${name//.//}
  # The newest qmldir with its type descriptions, from any build tree.
  qmldir=""
  if [[ -d build ]]; then
    qmldir=$(find build/ -path "*/$path/qmldir" -printf '%T@ %p\n' 2>/dev/null | sort -rn |
      while read -r _ f; do
        if grep -q '^typeinfo ' "$f"; then echo "$f"; fi
      done)
    qmldir=${qmldir%%$'\n'*}
  fi
  if [[ -n "$qmldir" ]]; then
    imports+=(-I "${qmldir%/"$path"/qmldir}")
    continue
  fi
  built=0
  dir="$work/imports/$path"
  mkdir -p "$dir"
  echo "module $name" >"$dir/qmldir"
  for q in "$folder"/*.qml; do
    type=$(basename "$q" .qml)
    ln -s "$PWD/$q" "$dir/$type.qml"
    echo "$type 1.0 $type.qml" >>"$dir/qmldir"
  done
done
checks=(--type disable --unqualified disable --deferred-property-id info)
if ((built)); then
  checks+=(--import warning --alias warning --unused-imports warning)
else
  echo "qml: a module is not built yet; imports, aliases and unused imports go unchecked" >&2
  checks+=(--import disable --alias disable --unused-imports disable)
fi

status=0
if ! "$qt_bin/qmllint" "${imports[@]}" "${checks[@]}" "${files[@]}"; then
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
