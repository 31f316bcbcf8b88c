#!/usr/bin/env bash
# Installs what is missing, builds the desktop application and starts it.
# The application hosts the spaces itself: while it runs, each space is a
# folder under ~/Ostravane (FUSE mounts, gone at Quit and after a sign-out).
#   scripts/run.sh                 against the service double's demo on this
#                                  machine, unless a server is configured
#   scripts/run.sh --server URL    against that server
#
# With no server configured (no "serverURL" in the person's shared defaults
# and no --server), this is a development default, not a feature of the
# product: the service double runs in its demo mode on 127.0.0.1, the
# application gets a fresh development profile (its XDG folders under
# build/dev-profile, its secrets in files there, never the person's
# keyring), the double's sample account is signed in there
# (testing/dev_sign_in, through OstravaneSession), and the double stops
# when the application ends. With a server,
# the application runs in the person's own profile.
set -euo pipefail
cd "$(dirname "$0")/.."

server=""
while (($# > 0)); do
  case "$1" in
    --server) server="${2:?--server needs a URL}"; shift 2 ;;
    *) echo "usage: scripts/run.sh [--server URL]" >&2; exit 2 ;;
  esac
done

if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  echo "run: no display to show the application on (neither DISPLAY nor WAYLAND_DISPLAY is set)" >&2
  exit 1
fi

# The application's shared defaults (its app group's suite).
suite="group.ostravane"
person_defaults="${XDG_CONFIG_HOME:-$HOME/.config}/$suite.ini"
configured=""
if [[ -f "$person_defaults" ]]; then
  configured=$(sed -n 's/^serverURL=//p' "$person_defaults" | head -n 1 | tr -d '"')
fi

bash scripts/setup.sh
source scripts/ccache-env.sh
source scripts/mount-points.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DOSTRAVANE_BUILD_TESTS=OFF \
  "${ccache_launcher[@]}" >/dev/null
cmake --build build/release -j "${OSTRAVANE_JOBS:-$(nproc)}" \
  --target ostravane-desktop ostravane_service_double_server ostravane_dev_sign_in
app=build/release/app/main/ostravane-desktop
double=build/release/testing/service_double/ostravane_service_double
sign_in=build/release/testing/dev_sign_in/ostravane_dev_sign_in
mount_root="$HOME/Ostravane"

# Folders of ours under the mount root whose program was killed (they
# answer "Transport endpoint is not connected") are unmounted; a live mount
# is left to its program. The application clears its own profile's as well;
# this also covers a development profile that was wiped since.
clear_dead_mounts() {
  local point
  while IFS= read -r -d '' point; do
    # A live mount answers at once; a hung one is given two seconds.
    if ! timeout 2 stat "$point" >/dev/null 2>&1; then
      fusermount3 -u -z "$point" 2>/dev/null || umount -l "$point" 2>/dev/null || true
      rmdir "$point" 2>/dev/null || true
    fi
  done < <(mount_points_under "$mount_root" fuse.ostravane)
}
clear_dead_mounts

if [[ -n "$server" || -n "$configured" ]]; then
  if [[ -n "$server" ]]; then
    if [[ ! "$server" =~ ^https?://[^[:space:]\"\\]+$ ]]; then
      echo "run: $server is not an http or https URL" >&2
      exit 2
    fi
    # Stored where the application's own setting goes (the application
    # checks it when it reads it); quoted, so that a comma in it stays text.
    mkdir -p "$(dirname "$person_defaults")"
    tmp="$person_defaults.tmp.$$"
    if [[ -f "$person_defaults" ]]; then
      awk -v line="serverURL=\"$server\"" '
        /^\[/ { if (general && !done) { print line; done = 1 } general = ($0 == "[General]") }
        general && /^serverURL=/ { if (!done) print line; done = 1; next }
        { print }
        END { if (!done) { if (!general) print "[General]"; print line } }' "$person_defaults" > "$tmp"
    else
      printf '[General]\nserverURL="%s"\n' "$server" > "$tmp"
    fi
    mv "$tmp" "$person_defaults"
    echo "run: the server is $server (stored in $person_defaults)"
  else
    echo "run: the server is $configured (from $person_defaults)"
  fi
  echo "run: the spaces show as folders under $mount_root while the application runs"
  exec "$app"
fi

# The development default: a fresh profile, the double's demo, and its
# sample account signed in.
profile="$PWD/build/dev-profile"
rm -rf "$profile"
mkdir -p "$profile"/{config,data,cache,state,runtime}
chmod 700 "$profile"/runtime
export XDG_CONFIG_HOME="$profile/config" XDG_DATA_HOME="$profile/data"
export XDG_CACHE_HOME="$profile/cache" XDG_STATE_HOME="$profile/state"
export XDG_RUNTIME_DIR="$profile/runtime"
export OSTRAVANE_SECRET_STORE=file

exec {out}< <(exec "$double" --demo --port 0 2>"$profile/double.log")
double_pid=$!
trap 'kill "$double_pid" 2>/dev/null || true; wait "$double_pid" 2>/dev/null || true' EXIT
if ! read -r -t 30 -u "$out" url; then
  echo "run: the service double did not start (see $profile/double.log)" >&2
  exit 1
fi
read -r -t 5 -u "$out" account || account=""
printf '[General]\nserverURL="%s"\n' "$url" > "$XDG_CONFIG_HOME/$suite.ini"
echo "run: the service double's demo at $url (a development default, not the product's server)"
[[ -n "$account" ]] && echo "run: $account"
echo "run: profile $profile"
if ! signed_in=$("$sign_in" 2>"$profile/sign-in.log"); then
  echo "run: the sample account could not sign in (see $profile/sign-in.log)" >&2
  exit 1
fi
echo "run: $signed_in"
echo "run: the spaces show as folders under $mount_root while the application runs"

"$app" && status=0 || status=$?
exit "$status"
