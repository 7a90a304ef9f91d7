#!/usr/bin/env bash
# Builds the fuzz harness with clang (libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) straight from the library's sources and runs
# it for a bounded time. Installs clang from Debian's packages if missing.
#
# Environment: FUZZ_SECONDS (default 60), FUZZ_JOBS (parallel fuzzing
# processes, default 1), FUZZ_DIR (build, corpus and findings; default out/fuzz).
# Exits non-zero when the fuzzer found a crash, a sanitizer report or a
# broken contract; the input that triggered it is kept under FUZZ_DIR/findings.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../.."
seconds=${FUZZ_SECONDS:-60}
jobs=${FUZZ_JOBS:-1}
dir=${FUZZ_DIR:-out/fuzz}
mkdir -p "$dir/corpus" "$dir/findings"

if ! command -v clang++ > /dev/null 2>&1 ||
   ! ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a > /dev/null 2>&1; then
  echo "fuzz: installing clang and its runtime libraries with apt-get"
  apt-get update -qq > /dev/null
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
    clang libclang-rt-dev > /dev/null
fi
if ! ls /usr/lib/*/libblas.so /usr/lib/*/liblapack.so > /dev/null 2>&1; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
    libblas-dev liblapack-dev > /dev/null
fi

# The host's interrupt and the progress reporter come from the stub host,
# not from R.
sources=$(ls src/core/*.cpp src/kernels/*.cpp src/linear/*.cpp src/logistic/*.cpp src/poisson/*.cpp src/paths/*.cpp src/crossval/*.cpp |
  grep -v -e '^src/core/interrupt.cpp$' -e '^src/core/progress.cpp$')
echo "fuzz: building $dir/fuzz_varkelt"
clang++ -std=c++17 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -fno-omit-frame-pointer -Isrc -Isrc/include -Itools/fuzz $(R CMD config --cppflags) \
  $sources tools/fuzz/host.cpp tools/fuzz/fuzz_varkelt.cpp -llapack -lblas -pthread \
  -o "$dir/fuzz_varkelt"

before=$(ls "$dir/findings" | wc -l)
echo "fuzz: running for $seconds s ($jobs job(s)); corpus in $dir/corpus"
set +e
start=$SECONDS
ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 \
  "$dir/fuzz_varkelt" -max_total_time="$seconds" -max_len=512 -len_control=0 -timeout=20 -rss_limit_mb=4096 \
  -print_final_stats=1 -artifact_prefix="$dir/findings/" \
  $( [ "$jobs" -gt 1 ] && echo "-fork=$jobs -ignore_crashes=1" ) \
  "$dir/corpus" > "$dir/fuzz.log" 2>&1
rc=$?
elapsed=$((SECONDS - start))
set -e
after=$(ls "$dir/findings" | wc -l)
runs=$(grep -E "stat::number_of_executed_units" "$dir/fuzz.log" | awk '{ s += $2 } END { print s + 0 }' || true)
if [ "$runs" = 0 ]; then
  # Fork mode (FUZZ_JOBS > 1) prints only running totals.
  runs=$(grep -oE "^#[0-9]+" "$dir/fuzz.log" | tail -n 1 | tr -d '#' || true)
fi
echo "fuzz: $runs executions in $elapsed s (limit $seconds s), corpus of $(ls "$dir/corpus" | wc -l) inputs," \
  "$((after - before)) new finding(s), exit code $rc"
if [ "$rc" -ne 0 ] || [ "$after" -gt "$before" ]; then
  grep -E -B2 -A25 "ERROR: |runtime error|fuzz: |xerbla_|rexit_:" "$dir/fuzz.log" | head -60
  echo "fuzz: findings kept in $dir/findings (reproduce: $dir/fuzz_varkelt FILE)"
  exit 1
fi
