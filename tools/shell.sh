#!/usr/bin/env bash
# The Java shell program against the reference application server: the library libdeskbridge.so
# is laid out in a client installation in a temporary folder (with Vkt2Clnt.ini), a JVM
# (-Xcheck:jni) loads it from there and runs the kernel through two start-stop rounds (modules,
# objects, a document, a reference, events, a budget change, message pumping), printing each step
# and what the shell received; the kernel runs offscreen. Exits with the shell program's code: 0
# when every step did what it should. Leaves nothing running.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BUILD:-$ROOT/build}
cmake --build "$BUILD" --target deskbridge_library ks_shell appserver >/dev/null

WORK=$(mktemp -d "${TMPDIR:-/tmp}/ks-shell.XXXXXX")
server_pid=
cleanup() {
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  rm -rf "$WORK"
}
trap cleanup EXIT

# The installation, laid out as it would ship: the library and the client INI file.
INSTALL=$WORK/client HOMEDIR=$WORK/home
mkdir -p "$INSTALL" "$HOMEDIR/runtime"
chmod 700 "$HOMEDIR/runtime"
cp "$BUILD/deskbridge/library/libdeskbridge.so" "$INSTALL/"
printf '[COMMON]\r\nServerMode=HTTP\r\n' > "$INSTALL/Vkt2Clnt.ini"

source "$ROOT/tools/appserver/appserver.bash"
appserver_start "$WORK/server.out" || exit 1
echo "reference server on $url"

# The kernel runs offscreen: error boxes then go to the console with their default answer, so
# the run needs nobody at the screen (the reference server's data store names a class that is
# missing on purpose, which the kernel reports while it starts).
unset DISPLAY WAYLAND_DISPLAY
export QT_QPA_PLATFORM=offscreen

cd "$INSTALL"
set +e
XDG_DATA_HOME=$HOMEDIR/data XDG_CONFIG_HOME=$HOMEDIR/config XDG_RUNTIME_DIR=$HOMEDIR/runtime \
  java -Xcheck:jni -cp "$BUILD/shell/ks-shell.jar" com.zevcom.client.swt.rcp.DeskShell \
  --library "$INSTALL/libdeskbridge.so" --url "$url"
rc=$?
set -e
echo "== boot log of the client ($HOMEDIR/data/VKT2/ClientLog/VktBoot.log)"
cat "$HOMEDIR/data/VKT2/ClientLog/VktBoot.log" 2>/dev/null | tr -d '\r' || true
exit $rc
