#!/usr/bin/env bash
# Every option that PROGRAM --help lists has an entry in the OPTIONS section of its manual
# page, and every option that section describes is one the program lists: a new option
# cannot go undocumented, nor a removed one stay in the manual.
#   check-manual.sh PROGRAM MANUAL_PAGE (the roff source)
set -euo pipefail
program=$1 page=$2
name=$(basename "$program")

# "  --mask MASK   ..." or "  -m, --mask MASK   ...": the long names of the help's option lines.
listed=$(env -u DISPLAY -u WAYLAND_DISPLAY "$program" --help |
  sed -n 's/^  \(-[A-Za-z0-9], \)\{0,1\}\(--[a-z0-9][-a-z0-9]*\).*/\2/p' | sort -u)
[ -n "$listed" ] || { echo "FAIL: $name --help lists no option" >&2; exit 1; }

# The tag line after each .TP of OPTIONS, roff's "\-" read as "-".
described=$(awk '/^\.SH /{in_options = ($2 == "OPTIONS")} in_options && tag {print; tag = 0; next}
                 /^\.TP/{tag = 1}' "$page" | sed 's/\\-/-/g' | grep -o -- '--[a-z0-9][-a-z0-9]*' | sort -u || true)

failures=0
for o in $(comm -23 <(printf '%s\n' "$listed") <(printf '%s\n' "$described")); do
  echo "FAIL: $name --help lists $o, but $name(1) does not describe it under OPTIONS" >&2
  failures=$((failures + 1))
done
for o in $(comm -13 <(printf '%s\n' "$listed") <(printf '%s\n' "$described")); do
  echo "FAIL: $name(1) describes $o under OPTIONS, but $name --help does not list it" >&2
  failures=$((failures + 1))
done
[ "$failures" = 0 ] || exit 1
echo "$name(1) describes the $(printf '%s\n' "$listed" | wc -l) options of $name --help"
