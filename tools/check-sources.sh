#!/usr/bin/env bash
# Checks that src/Makevars lists every .cpp under src/ exactly once and nothing
# that is not there. The list is written out (no $(wildcard), which is GNU
# make only), so a new source file would otherwise be left out of the build.
# Usage: tools/check-sources.sh [package root]; exits 1 and names the files on
# a mismatch.
set -euo pipefail
cd "${1:-$(dirname "${BASH_SOURCE[0]}")/..}/src"

# make itself reads the list, so continuation lines and spacing are its own.
listed=$(printf 'print-sources:\n\t@echo $(SOURCES)\n' |
  ${MAKE:-make} -s --no-print-directory -f Makevars -f - print-sources | tr ' ' '\n' | sed '/^$/d' | sort)
present=$(find . -name '*.cpp' | sed 's|^\./||' | sort)

status=0
missing=$(comm -13 <(echo "$listed" | sort -u) <(echo "$present"))
stale=$(comm -23 <(echo "$listed" | sort -u) <(echo "$present"))
twice=$(echo "$listed" | uniq -d)
if [ -n "$missing" ]; then
  echo "src/Makevars: SOURCES does not list these sources (add them):"; echo "$missing" | sed 's/^/  /'
  status=1
fi
if [ -n "$stale" ]; then
  echo "src/Makevars: SOURCES lists files that do not exist:"; echo "$stale" | sed 's/^/  /'
  status=1
fi
if [ -n "$twice" ]; then
  echo "src/Makevars: SOURCES lists these more than once:"; echo "$twice" | sed 's/^/  /'
  status=1
fi
if [ "$status" -eq 0 ]; then
  echo "src/Makevars lists all $(echo "$present" | wc -l) sources under src/"
fi
exit "$status"
