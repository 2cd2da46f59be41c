#!/usr/bin/env bash
# Round trips per second of a small task and throughput of 100 000-byte answers ("job_process"
# with a TEST chunk task) over IIOP through srvlink.so, beside the HTTP connection (pooled back end)
# on the same reference server, in the same run. Needs BUILD (the build folder).
set -euo pipefail
: "${BUILD:?set BUILD to the build folder}"
SMALL=${SMALL:-3000}
REQUESTS=${REQUESTS:-300}
CHUNK=${CHUNK:-100000}
source "$(dirname "$0")/appserver.bash"

bench_start_server --corba-port 0
[ -n "$corba" ] || { echo "appserver did not open its CORBA port" >&2; exit 1; }

small='<TEST action="text" text="ok"/>'
chunk="<TEST action=\"chunk\" size=\"$CHUNK\"/>"
declare -A rps mbs
for mode in HTTP CORBA; do
  if [ "$mode" = HTTP ]; then address="http://127.0.0.1:$port/"; else address="127.0.0.1:$corba"; fi
  read -r n _ secs < <("$BUILD/bench/corba_bench" "$mode" "$address" "$SMALL" "$small")
  rps[$mode]=$(awk "BEGIN {print $n / $secs}")
  read -r n bytes secs < <("$BUILD/bench/corba_bench" "$mode" "$address" "$REQUESTS" "$chunk")
  mbs[$mode]=$(awk "BEGIN {print $bytes / $secs / 1000000}")
  printf '%-26s %10.1f small round trips/s  %8.1f MB/s of %d-byte chunks\n' "$mode connection" "${rps[$mode]}" "${mbs[$mode]}" "$CHUNK"
done
printf 'ratio CORBA/HTTP: round trips %.2f, throughput %.2f\n' \
  "$(awk "BEGIN {print ${rps[CORBA]} / ${rps[HTTP]}}")" "$(awk "BEGIN {print ${mbs[CORBA]} / ${mbs[HTTP]}}")"
