#!/usr/bin/env bash
# Throughput of "job_process" answers carrying 100 000-byte base64 chunks from the reference server:
# each HTTP back end through the server connection, next to curl sending the same form requests
# over one keep-alive connection, in the same run. Needs BUILD (the build folder).
set -euo pipefail
: "${BUILD:?set BUILD to the build folder}"
REQUESTS=${REQUESTS:-300}
CHUNK=${CHUNK:-100000}
source "$(dirname "$0")/appserver.bash"
source "$(dirname "$0")/report.bash"

bench_start_server

# The same form body the connection sends (the task percent-encoded by the client's rule).
printf 'method=job%%5Fprocess&sessionid=0&task=%%3CTEST%%20action%%3D%%22chunk%%22%%20size%%3D%%22%s%%22%%2F%%3E' "$CHUNK" >"$work/body"
{
  echo 'silent'
  echo 'output = "/dev/null"'
  echo 'header = "Content-Type: application/x-www-form-urlencoded;charset=utf-8"'
  echo "data-binary = \"@$work/body\""
  for _ in $(seq "$REQUESTS"); do echo "url = \"$url\""; echo 'output = "/dev/null"'; done
} >"$work/curl.cfg"

curl -s -o /dev/null -H 'Content-Type: application/x-www-form-urlencoded;charset=utf-8' --data-binary "@$work/body" "$url" # warm-up
start=$(date +%s.%N)
curl -K "$work/curl.cfg" --no-progress-meter
end=$(date +%s.%N)
curl_s=$(awk "BEGIN {print $end - $start}")
curl -s -H 'Content-Type: application/x-www-form-urlencoded;charset=utf-8' --data-binary "@$work/body" "$url" > "$work/answer"
answer_bytes=$(wc -c < "$work/answer")
# curl received the chunk itself, not an error answer.
head -c 40 "$work/answer" | grep -q "^<CHUNK size=\"$CHUNK\"" || bench_fail "curl's answer is no chunk: $(head -c 200 "$work/answer")"
curl_mbs=$(awk "BEGIN {print $answer_bytes * $REQUESTS / $curl_s / 1000000}")
printf '%-22s %8d requests  %8.1f MB/s  %8.1f req/s\n' "curl (keep-alive)" "$REQUESTS" "$curl_mbs" "$(awk "BEGIN {print $REQUESTS / $curl_s}")"

for lib in INDY WINHTTP; do
  read -r n bytes secs < <("$BUILD/bench/http_bench" "$lib" "$url" "$REQUESTS" "$CHUNK")
  [ "$bytes" -eq $((answer_bytes * n)) ] || bench_fail "$lib received $bytes bytes, curl $answer_bytes per answer"
  mbs=$(awk "BEGIN {print $bytes / $secs / 1000000}")
  ratio=$(awk "BEGIN {print $mbs / $curl_mbs}")
  printf '%-22s %8d requests  %8.1f MB/s  %8.1f req/s  ratio to curl %.2f\n' "$lib back end" "$n" "$mbs" "$(awk "BEGIN {print $n / $secs}")" "$ratio"
  bench_result "chunked answers, $lib back end" "curl keep-alive" "$(awk "BEGIN {printf \"%.2f\", $ratio}")" ">=0.8"
done
