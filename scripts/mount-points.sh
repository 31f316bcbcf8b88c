# Sourced by scripts that clean up after the application: reads
# /proc/self/mountinfo with its octal escapes (\040 for a space, \134 for a
# backslash, ...) decoded.

# Prints, NUL-terminated, the mount points at or under $1 (a folder) whose
# file system type is $2 (any type when empty), from the mountinfo file $3
# (this process's when not given).
mount_points_under() {
  local root=${1%/}
  # Through the environment: awk would read escapes in a -v value.
  MOUNT_ROOT="$root/" MOUNT_TYPE="$2" LC_ALL=C awk '
    BEGIN { root = ENVIRON["MOUNT_ROOT"]; type = ENVIRON["MOUNT_TYPE"] }
    function decode(s,   out, i, c) {
      out = ""
      for (i = 1; i <= length(s); i++) {
        c = substr(s, i, 1)
        if (c == "\\" && substr(s, i + 1, 3) ~ /^[0-7][0-7][0-7]$/) {
          out = out sprintf("%c", substr(s, i + 1, 1) * 64 + substr(s, i + 2, 1) * 8 + substr(s, i + 3, 1))
          i += 3
        } else {
          out = out c
        }
      }
      return out
    }
    {
      for (i = 7; i <= NF; i++) if ($i == "-") break
      if (type != "" && $(i + 1) != type) next
      p = decode($5)
      if (index(p "/", root) == 1) printf "%s%c", p, 0
    }' "${3:-/proc/self/mountinfo}"
}
