#!/usr/bin/env bash
# Runs the testthat suite, one test file per process and in parallel, under
# valgrind memcheck and against a build with AddressSanitizer and
# UndefinedBehaviorSanitizer, plus the repeated-stop loop of
# tools/abort-loop.R under both. Prints one line per run and a summary, and
# exits non-zero on any memory error, definitely-lost block, sanitizer
# report or crash. Failing expectations are reported but are `make test`'s
# business, not this check's.
#
# Usage: tools/check-memory.sh [valgrind] [asan] [abort] [tsan]
#   (default: the first three)
#   valgrind  every test file and a few stops of every kind under memcheck
#   asan      every test file and 100 stops of every kind, sanitized build
#   abort     1000 stops of every kind on the plain build, resident memory
#             before and after (tools/abort-loop.R)
#   tsan      the thread, exactness and cross-validation tests against a
#             ThreadSanitizer build (R runs with address randomisation off,
#             which the sanitizer needs); any data race report fails
# Environment:
#   MEMCHECK_TESTS  test files to run (names like "kernels contracts"); default all
#   MEMCHECK_JOBS   parallel processes (default: number of cores)
#   MEMCHECK_KEEP   directory to keep the logs in (default: a temporary one, removed)
#   R               the R front end (default: R)
set -uo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
root=$PWD
R=${R:-R}
modes=("$@")
[ ${#modes[@]} -eq 0 ] && modes=(valgrind asan abort)
jobs=${MEMCHECK_JOBS:-$(nproc)}
# The test files run from copies without the package's DESCRIPTION: give
# them its testthat edition, as `make test` has it.
edition=$(sed -n 's/^Config\/testthat\/edition: *//p' DESCRIPTION)
export TESTTHAT_EDITION=${edition:-3}

work=$(mktemp -d)
logs=${MEMCHECK_KEEP:-$work/logs}
mkdir -p "$logs"
cleanup() { rm -rf "$work"; }
trap cleanup EXIT

need() {
  if ! command -v "$1" > /dev/null 2>&1; then
    echo "$1 is missing; installing $2 with apt-get"
    (apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$2") > "$work/apt.log" 2>&1 ||
      { cat "$work/apt.log"; echo "check-memory: could not install $2"; exit 2; }
  fi
}

# A scratch copy of the tree, so that no object file is left in src/ or
# reused from it.
copy_tree() {
  mkdir -p "$1"
  tar --exclude=./.git --exclude=./.lib --exclude=./out --exclude='*.o' --exclude='*.so' \
    -cf - . | tar -xf - -C "$1"
}

# install <lib> [Makevars]: builds and installs varkelt into <lib>, with its
# debug information (VARKELT_DEBUG=1: src/Makevars strips it otherwise), which
# the sanitizers' and valgrind's reports need.
install_into() {
  local lib=$1 makevars=${2:-}
  local src=$work/src-$(basename "$lib")
  copy_tree "$src"
  mkdir -p "$lib"
  if ! VARKELT_DEBUG=1 MAKEFLAGS="-j$jobs" R_MAKEVARS_USER=${makevars:-/dev/null} "$R" CMD INSTALL --no-test-load --no-multiarch \
      -l "$lib" "$src" > "$logs/install-$(basename "$lib").log" 2>&1; then
    cat "$logs/install-$(basename "$lib").log"
    echo "check-memory: build failed"
    exit 2
  fi
}

# One directory per test file holding the helpers and that file.
test_dirs() {
  local selected=${MEMCHECK_TESTS:-}
  for f in tests/testthat/test-*.R; do
    local name
    name=$(basename "$f" .R)
    name=${name#test-}
    if [ -n "$selected" ] && ! [[ " $selected " == *" $name "* ]]; then continue; fi
    local d=$work/tests/$name
    mkdir -p "$d"
    for h in tests/testthat/helper-*.R "$f"; do ln -sf "$root/$h" "$d/"; done
    [ -d tests/testthat/_snaps ] && ln -sfn "$root/tests/testthat/_snaps" "$d/_snaps"
    echo "$name"
  done
}

status=0
summary=()

plain_library() {
  if [ ! -d "$work/lib-plain/varkelt" ]; then
    echo "check-memory: building the plain library"
    install_into "$work/lib-plain"
  fi
}

# ---- repeated stops, resident memory ---------------------------------------------
run_abort() {
  plain_library
  echo "check-memory: 1000 stops of every kind in one session"
  if Rscript tools/abort-loop.R "$work/lib-plain" 1000 | tee "$logs/abort-loop.log"; then
    summary+=("abort loop: resident memory steady over 1000 stops of every kind")
  else
    status=1
    summary+=("abort loop: FAILED")
  fi
}

# ---- valgrind -----------------------------------------------------------------
run_valgrind() {
  need valgrind valgrind
  local lib=$work/lib-plain
  plain_library
  local vg="valgrind --tool=memcheck --error-exitcode=42 --leak-check=full"
  vg="$vg --errors-for-leak-kinds=definite --show-leak-kinds=definite"
  vg="$vg --suppressions=$root/tools/valgrind.supp --num-callers=30"
  export VK_LIB=$lib VK_VG=$vg VK_LOGS=$logs VK_ROOT=$root VK_WORK=$work VK_R=$R
  echo "check-memory: valgrind over the test files ($jobs at a time)"
  local start=$SECONDS
  { test_dirs | sed 's/^/test /'; echo "abort abort-loop"; } |
    xargs -P "$jobs" -L 1 bash -c '
      kind=$0; name=$1; log=$VK_LOGS/valgrind-$name.log
      t0=$SECONDS
      if [ "$kind" = test ]; then
        $VK_R -d "$VK_VG --log-file=$log.vg" --vanilla --no-echo -f "$VK_ROOT/tools/run-tests.R" \
          --args "$VK_LIB" "$VK_WORK/tests/$name" > "$log" 2>&1 < /dev/null
      else
        # A few stops of every kind; resident memory means nothing under valgrind.
        $VK_R -d "$VK_VG --log-file=$log.vg" --vanilla --no-echo -f "$VK_ROOT/tools/abort-loop.R" \
          --args "$VK_LIB" 3 Inf > "$log" 2>&1 < /dev/null
      fi
      rc=$?
      sum() { tr -d , | awk "{ s += \$1 } END { print s + 0 }"; }
      errors=$(grep -h "ERROR SUMMARY" "$log".vg* | sed -E "s/.*ERROR SUMMARY: ([0-9,]+) errors.*/\1/" | sum)
      lost=$(grep -h "definitely lost:" "$log".vg* | sed -E "s/.*definitely lost: ([0-9,]+) bytes.*/\1/" | sum)
      # A run that never reached its summary (a crash) has no counts.
      grep -q "ERROR SUMMARY" "$log".vg* || errors="?"
      tests=$(grep -E "^[0-9]+ passed, [0-9]+ failed" "$log" | tail -n 1)
      printf "valgrind %-16s rc %3s  errors %s  definitely lost %s bytes  %s  (%ds)\n" \
        "$name" "$rc" "${errors:-?}" "${lost:-?}" "${tests:-no count}" $((SECONDS - t0))
    ' | tee "$work/valgrind.txt"
  echo "check-memory: valgrind took $((SECONDS - start)) s"
  # rc 0: clean; 1: failing expectations (reported only); anything else is
  # a memory error (42), a crash or an abort.
  if awk '{ if ($4 != 0 && $4 != 1) bad = 1; if ($6 != 0 || $9 != 0) bad = 1 } END { exit !bad }' \
      "$work/valgrind.txt"; then
    status=1
    for f in "$logs"/valgrind-*.log.vg*; do
      if grep -q -E "ERROR SUMMARY: [1-9]|definitely lost: [1-9]" "$f"; then
        echo "---- $f"
        grep -E -A25 "Invalid|uninitialised|definitely lost in|Mismatched|overlap" "$f" | head -120
      fi
    done
    summary+=("valgrind: FAILED")
  else
    summary+=("valgrind: no errors, nothing definitely lost")
  fi
}

# sanitized_makevars <name> <flags> <link flags>: the runtime library gcc has
# for a sanitizer (in $runtime) and a Makevars that builds with it.
sanitized_makevars() {
  runtime=$(gcc -print-file-name="lib$1.so")
  if [ ! -e "$runtime" ]; then
    echo "check-memory: gcc has no lib$1.so"
    exit 2
  fi
  printf 'CFLAGS = %s\nCXXFLAGS = %s\nCXX11FLAGS = %s\nCXX14FLAGS = %s\nCXX17FLAGS = %s\nLDFLAGS += %s\n' \
    "$2" "$2" "$2" "$2" "$2" "$3" > "$work/Makevars.$1"
}

# ---- AddressSanitizer + UndefinedBehaviorSanitizer ---------------------------
run_asan() {
  local runtime
  sanitized_makevars asan "-fsanitize=address,undefined -fno-omit-frame-pointer -g -O1" \
    "-fsanitize=address,undefined"
  local libasan=$runtime lib=$work/lib-asan
  echo "check-memory: building the library with AddressSanitizer and UndefinedBehaviorSanitizer"
  install_into "$lib" "$work/Makevars.asan"
  # R itself is not instrumented: its own allocations would all look leaked.
  export LD_PRELOAD_ASAN=$libasan VK_LIB=$lib VK_LOGS=$logs VK_ROOT=$root VK_WORK=$work
  export ASAN_OPTIONS=detect_leaks=0:halt_on_error=1:abort_on_error=1:detect_stack_use_after_return=0
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=0
  echo "check-memory: sanitized runs of the test files ($jobs at a time)"
  local start=$SECONDS
  { test_dirs | sed 's/^/test /'; echo "abort abort-loop"; } |
    xargs -P "$jobs" -L 1 bash -c '
      kind=$0; name=$1; log=$VK_LOGS/asan-$name.log
      t0=$SECONDS
      if [ "$kind" = test ]; then
        LD_PRELOAD=$LD_PRELOAD_ASAN Rscript "$VK_ROOT/tools/run-tests.R" "$VK_LIB" \
          "$VK_WORK/tests/$name" > "$log" 2>&1 < /dev/null
      else
        LD_PRELOAD=$LD_PRELOAD_ASAN Rscript "$VK_ROOT/tools/abort-loop.R" "$VK_LIB" 100 Inf \
          > "$log" 2>&1 < /dev/null
      fi
      rc=$?
      reports=$(grep -c -E "ERROR: AddressSanitizer|runtime error:" "$log")
      tests=$(grep -E "^[0-9]+ passed, [0-9]+ failed" "$log" | tail -n 1)
      printf "asan     %-16s rc %3s  sanitizer reports %s  %s  (%ds)\n" \
        "$name" "$rc" "$reports" "${tests:-no count}" $((SECONDS - t0))
    ' | tee "$work/asan.txt"
  echo "check-memory: sanitized runs took $((SECONDS - start)) s"
  if awk '{ if ($4 != 0 && $4 != 1) bad = 1; if ($7 != 0) bad = 1 } END { exit !bad }' "$work/asan.txt"; then
    status=1
    for f in "$logs"/asan-*.log; do
      if grep -q -E "ERROR: AddressSanitizer|runtime error:" "$f"; then
        echo "---- $f"
        grep -E -A20 "ERROR: AddressSanitizer|runtime error:" "$f" | head -80
      fi
    done
    summary+=("asan+ubsan: FAILED")
  else
    summary+=("asan+ubsan: no sanitizer report")
  fi
}

# ---- ThreadSanitizer ---------------------------------------------------------------
run_tsan() {
  local runtime
  sanitized_makevars tsan "-fsanitize=thread -g -O1" "-fsanitize=thread"
  local libtsan=$runtime lib=$work/lib-tsan
  echo "check-memory: building the library with ThreadSanitizer"
  install_into "$lib" "$work/Makevars.tsan"
  local home exe
  home=$("$R" RHOME)
  exe=$home/bin/exec/R
  local start=$SECONDS
  # The routine-level cross-validation tests are the crossval-grids,
  # -evaluators, -drivers and -selection files.
  local files=${MEMCHECK_TESTS:-"threads exactness crossval-grids crossval-evaluators crossval-drivers crossval-selection"}
  for name in $(MEMCHECK_TESTS=$files test_dirs); do
    local log=$logs/tsan-$name.log t0=$SECONDS
    R_HOME=$home TSAN_OPTIONS="report_signal_unsafe=0 halt_on_error=0" LD_PRELOAD=$libtsan \
      setarch -R "$exe" --vanilla -s -f "$root/tools/run-tests.R" --args "$lib" "$work/tests/$name" \
      > "$log" 2>&1 < /dev/null
    local rc=$? races tests
    races=$(grep -c "WARNING: ThreadSanitizer" "$log")
    tests=$(grep -E "^[0-9]+ passed, [0-9]+ failed" "$log" | tail -n 1)
    printf "tsan     %-16s rc %3s  race reports %s  %s  (%ds)\n" "$name" "$rc" "$races" \
      "${tests:-no count}" $((SECONDS - t0)) | tee -a "$work/tsan.txt"
  done
  echo "check-memory: ThreadSanitizer runs took $((SECONDS - start)) s"
  if awk '{ if ($4 != 0 && $4 != 1) bad = 1; if ($7 != 0) bad = 1 } END { exit !bad }' "$work/tsan.txt"; then
    status=1
    for f in "$logs"/tsan-*.log; do
      grep -q "WARNING: ThreadSanitizer" "$f" && { echo "---- $f"; grep -A30 "WARNING: ThreadSanitizer" "$f" | head -80; }
    done
    summary+=("tsan: FAILED")
  else
    summary+=("tsan: no data race report")
  fi
}

for mode in "${modes[@]}"; do
  case $mode in
    valgrind) run_valgrind ;;
    asan) run_asan ;;
    abort) run_abort ;;
    tsan) run_tsan ;;
    *) echo "check-memory: unknown check '$mode' (valgrind, asan, abort, tsan)"; exit 2 ;;
  esac
done
for line in "${summary[@]}"; do echo "check-memory: $line"; done
[ -n "${MEMCHECK_KEEP:-}" ] && echo "check-memory: logs kept in $logs"
exit $status
