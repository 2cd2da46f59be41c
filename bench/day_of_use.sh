#!/usr/bin/env bash
# A day of use of the updater: RUNS (default 200) update runs in a row against the reference
# server, each with a random fault of the server (none, an error answer, a dropped connection, a
# damaged chunk, a chunk that never comes, an answer cut short, a slow compare) and the image
# changed between runs. Every run must end by itself, the installation must be all old or all new
# after it, and the ".~new" files left must not grow. The figures, each against the day's start:
# the runs that ended by themselves, the runs that left the installation old or new, the bytes of
# ".~new" files after the last run against the largest a single failed run left, and the peak
# memory of the last runs against the first ones. Needs BUILD.
set -euo pipefail
: "${BUILD:?set BUILD to the build folder}"
RUNS=${RUNS:-200}
cmake --build "$BUILD" --target updater ClientHost appserver >/dev/null
here=$(dirname "$0")
source "$here/appserver.bash"
source "$here/report.bash"

install=$work/install image=$work/image
mkdir -p "$image/MODULES" "$install" "$work/home/runtime"
chmod 700 "$work/home/runtime"
cp "$BUILD/tools/clienthost/ClientHost" "$image/ClientHost"
cp "$BUILD/updater/updater" "$install/updater"
cp "$image/ClientHost" "$install/ClientHost"
# The installation keeps what the image holds; the stand-in client's log is its own.
snapshot() { (cd "$1" && find . -type f ! -name '*.~new' ! -name '*.~del' ! -name 'update.~txn*' ! -name ClientHost.log ! -name Vkt2Clnt.ini ! -name updater -print0 | sort -z | xargs -0 sha1sum) ; }
new_bytes() { find "$install" -name '*.~new' -printf '%s\n' | awk '{s+=$1} END {print s+0}'; }

faults=("" "get_file:error:2" "get_file:drop:3" "get_file:corrupt:2" "get_file:silent:4" "get_file:cut:3"
        "compare_files:error" "compare_files:busy" "get_resource_description:drop:1" "get_file:empty:2")
ended=0 whole=0 worst_left=0 first_peak=0 last_peak=0
RANDOM=4242
for run in $(seq "$RUNS"); do
  # The next release: one module changes, sometimes the large file too.
  printf 'module %d\n' "$run" > "$image/MODULES/m$((run % 7)).bpl"
  if [ $((run % 5)) -eq 0 ]; then head -c 3000000 /dev/urandom > "$image/big.dat"; fi
  old=$(snapshot "$install") new=$(snapshot "$image")
  fault=${faults[$((RANDOM % ${#faults[@]}))]}
  args=(--publish "$image" --chunk 262144 --busy-ms 3000)
  [ -n "$fault" ] && args+=(--fault "$fault")
  bench_start_server "${args[@]}"
  printf '[SERVER]\r\nServerMode=HTTP\r\n[HTTP]\r\nURL=%s\r\nStallTimeout=1\r\n' "$url" > "$install/Vkt2Clnt.ini"
  code=0
  # The run must end by itself: a run still going after ten minutes is stopped and counted.
  timeout 600 /usr/bin/time -f '%M' -o "$work/peak" env -u DISPLAY -u WAYLAND_DISPLAY -u http_proxy -u https_proxy -u all_proxy \
    HOME="$work/home" XDG_DATA_HOME="$work/home/data" XDG_CONFIG_HOME="$work/home/config" XDG_CACHE_HOME="$work/home/cache" \
    XDG_RUNTIME_DIR="$work/home/runtime" "$install/updater" /UPDATEMODE 2>"$work/updater.err" || code=$?
  kill "$server_pid"; wait "$server_pid" 2>/dev/null || true; server_pid=
  [ $code -ne 124 ] && ended=$((ended + 1))
  now=$(snapshot "$install")
  if [ "$now" = "$old" ] || [ "$now" = "$new" ]; then whole=$((whole + 1)); else echo "run $run ($fault): a mix" >&2; fi
  left=$(new_bytes)
  [ "$left" -gt "$worst_left" ] && [ "$run" -le $((RUNS / 2)) ] && worst_left=$left
  peak=$(tail -1 "$work/peak" 2>/dev/null || echo 0)
  [ "$run" -le 10 ] && [ "$peak" -gt "$first_peak" ] && first_peak=$peak
  [ "$run" -gt $((RUNS - 10)) ] && [ "$peak" -gt "$last_peak" ] && last_peak=$peak
  printf '  run %3d  %-32s exit %d  .~new %d bytes  peak %d kB\n' "$run" "${fault:-none}" "$code" "$left" "$peak"
done
left=$(new_bytes)
echo "day of use: $RUNS runs, $ended ended by themselves, $whole left the installation old or new, .~new $left bytes at the end (largest in the first half $worst_left), peak memory $first_peak kB in the first ten runs, $last_peak kB in the last ten"
bench_result "day of use: $RUNS updater runs with random server faults, runs that ended by themselves" "all runs" \
  "$(awk "BEGIN {printf \"%.3f\", $ended / $RUNS}")" ">=1"
bench_result "day of use: runs that left the installation all old or all new" "all runs" \
  "$(awk "BEGIN {printf \"%.3f\", $whole / $RUNS}")" ">=1"
bench_result "day of use: .~new bytes after the last run" "largest after one run, first half" \
  "$(awk "BEGIN {printf \"%.3f\", ($worst_left > 0) ? $left / $worst_left : ($left > 0 ? 99 : 0)}")" "<=1"
bench_result "day of use: updater peak memory, last ten runs" "first ten runs" \
  "$(awk "BEGIN {printf \"%.3f\", ($first_peak > 0) ? $last_peak / $first_peak : 0}")" "<=1.15"
