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

source "$(dirname "${BASH_SOURCE[0]}")/../tools/appserver/appserver.bash"
bench_start_server() {
  appserver_start "$work/server.out" "$@" || exit 1
}
