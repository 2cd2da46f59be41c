#!/usr/bin/env bash
# Small tasks per second through the whole client stack (task object, job, HTTP connection,
# reference server, classification) on each back end, beside curl sending the same prepared
# requests (raw framing, the same headers and body) over one keep-alive connection, in the same
# run. Also the connection alone and the client's own work per task, to show where the time goes.
set -euo pipefail
: "${BUILD:?set BUILD to the build folder}"
REQUESTS=${REQUESTS:-2000}
source "$(dirname "$0")/appserver.bash"
source "$(dirname "$0")/report.bash"

bench_start_server

for lib in INDY WINHTTP; do
  read -r session full conn local < <("$BUILD/bench/task_bench" "$lib" "$url" "$REQUESTS" "$work/body" 2>/dev/null)
  eval "full_$lib=$full conn_$lib=$conn local_$lib=$local session_$lib=$session"
done

# curl: the body the stack sends, with its headers, over one connection.
{
  echo 'silent'
  echo 'header = "Content-Type: application/octet-stream"'
  echo 'header = "method: job_process"'
  echo "header = \"sessionid: $session_INDY\""
  echo "data-binary = \"@$work/body\""
  for _ in $(seq "$REQUESTS"); do echo "url = \"$url\""; echo 'output = "/dev/null"'; done
} >"$work/curl.cfg"
# The same answer the stack received, not an error.
curl -s -H 'Content-Type: application/octet-stream' -H 'method: job_process' -H "sessionid: $session_INDY" \
  --data-binary "@$work/body" "$url" > "$work/answer"
grep -q -e '^error:' -e '^exception:' "$work/answer" && bench_fail "curl's answer is an error: $(head -c 200 "$work/answer")"
start=$(date +%s.%N)
curl -K "$work/curl.cfg" --no-progress-meter
end=$(date +%s.%N)
curl_rate=$(awk "BEGIN {print $REQUESTS / ($end - $start)}")

printf '%-30s %10.0f tasks/s\n' "curl (keep-alive, same bodies)" "$curl_rate"
for lib in INDY WINHTTP; do
  full=$(eval echo "\$full_$lib"); conn=$(eval echo "\$conn_$lib"); local=$(eval echo "\$local_$lib")
  printf '%-30s %10.0f tasks/s  ratio to curl %.2f  (connection alone %6.0f/s, client work %5.1f us/task)\n' \
    "$lib whole stack" "$(awk "BEGIN {print $REQUESTS / $full}")" "$(awk "BEGIN {print ($REQUESTS / $full) / $curl_rate}")" \
    "$(awk "BEGIN {print $REQUESTS / $conn}")" "$(awk "BEGIN {print $local * 1000000 / $REQUESTS}")"
  bench_result "small tasks, $lib whole stack" "curl keep-alive" "$(awk "BEGIN {printf \"%.2f\", ($REQUESTS / $full) / $curl_rate}")" ">=0.8"
done
