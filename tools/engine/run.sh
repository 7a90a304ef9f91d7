#!/usr/bin/env bash
# The engine's own test outside R (tools/engine/engine_test.cpp and
# guards_test.cpp): built with g++ -std=c++17 -pthread against
# src/core/parallel.cpp and a host stub (host.cpp), run plainly and under ThreadSanitizer, and the misuse checks of
# misuse/: each file there but control.cpp must fail to compile, with the
# compiler error its "// expect:" line names, and control.cpp must compile.
# Takes about ten seconds; needs only g++ (with its libtsan for "tsan").
#
# Usage: tools/engine/run.sh [plain] [tsan] [misuse]   (default: all three)
# Environment: CXX (default g++), ENGINE_TEST_KEEP (a directory to build in,
# kept; default a temporary one, removed).
set -uo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"
here=$PWD
src=$(cd ../../src && pwd)
CXX=${CXX:-g++}
modes=("$@")
[ ${#modes[@]} -eq 0 ] && modes=(plain misuse tsan)
work=${ENGINE_TEST_KEEP:-$(mktemp -d)}
mkdir -p "$work"
[ -z "${ENGINE_TEST_KEEP:-}" ] && trap 'rm -rf "$work"' EXIT
flags=(-std=c++17 -pthread -Wall -Wextra -Werror -I"$src" -I"$here")
status=0

build_and_run() {  # name, extra flags...
  local name=$1
  shift
  local binary="$work/engine-$name"
  if ! "$CXX" "${flags[@]}" "$@" -o "$binary" "$here/engine_test.cpp" "$here/guards_test.cpp" \
      "$here/host.cpp" "$src/core/parallel.cpp" -ldl > "$work/$name-build.log" 2>&1; then
    cat "$work/$name-build.log"
    echo "engine test ($name): build failed"
    status=1
    return
  fi
  local run=("$binary")
  # ThreadSanitizer maps its shadow memory at fixed addresses, which a
  # randomized address space may already use.
  if [ "$name" = tsan ] && command -v setarch > /dev/null; then
    run=(setarch "$(uname -m)" -R "$binary")
  fi
  echo "engine test ($name):"
  TSAN_OPTIONS="halt_on_error=1 exitcode=66 ${TSAN_OPTIONS:-}" timeout 300 "${run[@]}" \
    > "$work/$name.log" 2>&1
  local code=$?
  sed 's/^/  /' "$work/$name.log"
  if [ $code -ne 0 ]; then
    echo "engine test ($name): FAILED (exit $code)"
    status=1
  fi
  # The system refusing threads: each takes its stack of address space.
  if [ "$name" = plain ]; then
    echo "engine test (threads refused):"
    (ulimit -v 262144 && "$binary" refused-threads 400) > "$work/refused.log" 2>&1
    code=$?
    sed 's/^/  /' "$work/refused.log"
    if [ $code -ne 0 ]; then
      echo "engine test (threads refused): FAILED (exit $code)"
      status=1
    fi
  fi
}

misuse() {
  local failed=0
  if ! "$CXX" "${flags[@]}" -fsyntax-only "$here/misuse/control.cpp" > "$work/control.log" 2>&1; then
    cat "$work/control.log"
    echo "  FAILED misuse/control.cpp does not compile"
    failed=1
  fi
  for file in "$here"/misuse/*.cpp; do
    [ "$(basename "$file")" = control.cpp ] && continue
    local expect
    expect=$(sed -n 's|^// expect: ||p' "$file")
    local log="$work/$(basename "$file").log"
    if "$CXX" "${flags[@]}" -fsyntax-only "$file" > "$log" 2>&1; then
      echo "  FAILED misuse/$(basename "$file") compiles"
      failed=1
    elif ! grep -Eq "$expect" "$log"; then
      echo "  FAILED misuse/$(basename "$file") fails to compile, but not with \"$expect\":"
      head -5 "$log" | sed 's/^/    /'
      failed=1
    else
      echo "  ok     misuse/$(basename "$file") does not compile ($expect)"
    fi
  done
  [ $failed -ne 0 ] && status=1
}

for mode in "${modes[@]}"; do
  case $mode in
    plain) build_and_run plain -O2 ;;
    tsan) build_and_run tsan -O1 -g -fsanitize=thread ;;
    misuse) echo "engine misuse checks:"; misuse ;;
    *) echo "unknown mode $mode (plain, tsan, misuse)"; exit 2 ;;
  esac
done
exit $status
