#!/usr/bin/env bash
# Runs every libFuzzer harness of fuzz/ (one per KS_FUZZ_TARGET in fuzz/*Fuzz.cpp) for SECONDS
# each in a build folder configured with KS_FUZZ (clang), and prints executions, speed and coverage
# per harness; a finding is saved as <build>/findings/<harness>-... and makes the run fail.
# ./run fuzz installs the packages, configures build-fuzz and calls this.
# Usage: tools/fuzz.sh BUILD_DIR [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:?usage: tools/fuzz.sh BUILD_DIR [SECONDS]}
secs=${2:-60}
names=$(sed -n 's/^KS_FUZZ_TARGET(\([a-z_]*\)).*/\1/p' fuzz/*Fuzz.cpp | sort)
targets=()
for n in $names; do targets+=("fuzz_$n"); done
# One job: the harnesses are many and the machine is shared.
cmake --build "$build" -j "${FUZZ_JOBS:-1}" --target "${targets[@]}"
# A smaller quarantine keeps the sanitizer's own memory from passing for the parser's.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:quarantine_size_mb=32 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# Harnesses that write files (journal, caches, stores) do it in memory where there is a tmpfs: a
# busy disk must not pass for a slow parser.
if [ -d /dev/shm ] && [ -w /dev/shm ]; then export TMPDIR=/dev/shm; fi
export QT_QPA_PLATFORM=offscreen
findings=0
mkdir -p "$build/findings"
printf '%-22s %10s %8s %8s %8s %8s  %s\n' harness executions exec/s cov ft slowest finding
for n in $names; do
  work=$build/fuzz-run/$n
  mkdir -p "$work/corpus"
  cp -n fuzz/corpus/"$n"/* "$work/corpus/" 2>/dev/null || true
  [ -d fuzz/regressions/"$n" ] && cp -n fuzz/regressions/"$n"/* "$work/corpus/" 2>/dev/null
  # A hang is an input under 64 KiB that takes over 5 s; an allocation above 256 MB is a
  # finding too. The process as a whole (Qt, the sanitizers, the corpus) may use 512 MB. The
  # bound is wall time: at 1 s a busy machine that leaves the fuzzer unscheduled for a second
  # passed for a hang (a mkdir of the harness's own folder, seen under load); the slowest input
  # of each run is printed, so a slow parser shows without being cut.
  set +e
  "$build/fuzz/fuzz_$n" "$work/corpus" -dict=fuzz/protocol.dict -max_total_time="$secs" \
    -max_len=65536 -timeout=5 -rss_limit_mb=512 -malloc_limit_mb=256 -print_final_stats=1 \
    -artifact_prefix="$build/findings/$n-" >"$work/log" 2>&1
  rc=$?
  set -e
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/log" | tail -1)
  speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$work/log" | tail -1)
  cov=$(grep -o 'cov: [0-9]*' "$work/log" | tail -1 | cut -d' ' -f2)
  ft=$(grep -o 'ft: [0-9]*' "$work/log" | tail -1 | cut -d' ' -f2)
  slowest=$(sed -n 's/^stat::slowest_unit_time_sec: *//p' "$work/log" | tail -1)
  finding=-
  if [ $rc -ne 0 ]; then
    findings=$((findings + 1))
    finding=$(sed -n 's/.*Test unit written to //p' "$work/log" | tail -1)
    [ -n "$finding" ] || finding="exit $rc, see $work/log"
  fi
  printf '%-22s %10s %8s %8s %8s %7ss  %s\n' "$n" "${execs:-?}" "${speed:-?}" "${cov:-?}" "${ft:-?}" "${slowest:-?}" "$finding"
done
[ $findings -eq 0 ] || { echo "fuzz: $findings harness(es) with a finding" >&2; exit 1; }
