# Sourced by the demo and the benchmarks: the reference server in the background and the ports it
# prints ("listening on port N", "corba port N" with --corba-port). $BUILD is the build folder.
#   appserver_start OUTFILE [appserver switches...]
# sets server_pid, port, url and corba (empty without --corba-port); returns 1, with the server's
# output on standard error, when the server ended or printed no port within 20 s.
appserver_start() {
  local out=$1 _
  shift
  "$BUILD/tools/appserver/appserver" "$@" >"$out" 2>&1 &
  server_pid=$!
  port=
  for _ in $(seq 400); do
    port=$(sed -n 's/^listening on port \([0-9]*\)$/\1/p' "$out")
    [ -n "$port" ] && break
    kill -0 "$server_pid" 2>/dev/null || break
    sleep 0.05
  done
  corba=$(sed -n 's/^corba port \([0-9]*\)$/\1/p' "$out")
  url="http://127.0.0.1:$port/"
  [ -n "$port" ] || { echo "the reference server did not start" >&2; cat "$out" >&2; return 1; }
}
