# Sourced by the benchmarks: records one figure for the report that ./run bench prints at the end.
#   bench_result WORKLOAD REFERENCE RATIO GOAL [NOTE]
# RATIO is the project's figure over the reference's from the same run (for throughput: the
# project's rate over the reference's). GOAL is "<=1.15" or ">=0.8". A reference that did not do
# the same work is no figure: bench_fail stops the benchmark with the reason instead.
# Without BENCH_RESULTS (a benchmark run on its own) the figure is only printed.
bench_result() {
  local workload=$1 reference=$2 ratio=$3 goal=$4 note=${5:-}
  printf '  -> %s: %s vs %s, goal %s\n' "$workload" "$ratio" "$reference" "$goal"
  [ -n "${BENCH_RESULTS:-}" ] || return 0
  python3 - "$BENCH_RESULTS" "$workload" "$reference" "$ratio" "$goal" "$note" <<'PY'
import json, sys
path, workload, reference, ratio, goal, note = sys.argv[1:]
with open(path, "a") as f:
    f.write(json.dumps({"workload": workload, "reference": reference, "ratio": float(ratio), "goal": goal, "note": note}, ensure_ascii=False) + "\n")
PY
}

bench_fail() {
  echo "bench: $*" >&2
  if [ -n "${BENCH_RESULTS:-}" ]; then
    python3 - "$BENCH_RESULTS" "$*" <<'PY'
import json, sys
with open(sys.argv[1], "a") as f:
    f.write(json.dumps({"error": sys.argv[2]}, ensure_ascii=False) + "\n")
PY
  fi
  exit 1
}
