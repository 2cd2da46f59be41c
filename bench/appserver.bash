# Sourced by the benchmarks: a temporary folder and the reference server on loopback for one run.
#   bench_start_server [appserver switches...]   starts it; sets work, server_pid, port, url
#                                                 (and corba with --corba-port)
# The server is stopped and the folder removed when the script ends.
work=$(mktemp -d)
server_pid=
bench_cleanup() {
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap bench_cleanup EXIT

bench_start_server() {
  "$BUILD/tools/appserver/appserver" "$@" >"$work/server.out" 2>&1 &
  server_pid=$!
  for _ in $(seq 200); do
    grep -q "listening on port" "$work/server.out" 2>/dev/null && break
    sleep 0.05
  done
  port=$(awk '/listening on port/ {print $4}' "$work/server.out")
  corba=$(awk '/corba port/ {print $3}' "$work/server.out")
  [ -n "$port" ] || { echo "appserver did not start" >&2; cat "$work/server.out" >&2; exit 1; }
  url="http://127.0.0.1:$port/"
}
