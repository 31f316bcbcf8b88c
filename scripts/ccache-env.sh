# Sourced by the build scripts: the compiler cache, when ccache is installed.
# Its folder lives outside the work tree, so a fresh clone in another folder
# (CI's) finds what an earlier clone compiled: paths under the tree are
# hashed relative to it (CCACHE_BASEDIR), the working directory is not hashed
# (CCACHE_NOHASHDIR), and the build maps the tree's path out of what it
# writes into objects (-ffile-prefix-map in CMakeLists.txt).
if command -v ccache >/dev/null 2>&1; then
  export CCACHE_DIR="${CCACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/ostravane-ccache}"
  # Always this tree (the scripts run from its top): a base folder left in
  # the environment by another tree would make every path absolute again.
  export CCACHE_BASEDIR="$(pwd -P)"
  export CCACHE_NOHASHDIR=1
  export CCACHE_SLOPPINESS="pch_defines,time_macros,include_file_mtime,include_file_ctime"
  export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-12G}"
  export CCACHE_COMPRESS=1
  ccache_launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
else
  ccache_launcher=()
fi
