#!/usr/bin/env bash
# The Java shell program against the reference application server: the library libdeskbridge.so
# is laid out in a client installation in a temporary folder (with Vkt2Clnt.ini), a JVM
# (-Xcheck:jni) loads it from there and runs the kernel through two start-stop rounds (modules,
# objects, a document, a reference, events, a budget change, message pumping), printing each step
# and what the shell received. Under Xvfb (when installed and no desktop is there) the kernel's
# forms are embedded in a real window of the shell; otherwise the kernel runs offscreen. Exits
# with the shell program's code: 0 when every step did what it should. Leaves nothing running.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BUILD:-$ROOT/build}
cmake --build "$BUILD" --target deskbridge_library ks_shell appserver >/dev/null

WORK=$(mktemp -d "${TMPDIR:-/tmp}/ks-shell.XXXXXX")
SERVER_PID= XVFB_PID=
cleanup() {
  for pid in $SERVER_PID $XVFB_PID; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$WORK"
}
trap cleanup EXIT

# The installation, laid out as it would ship: the library and the client INI file.
INSTALL=$WORK/client HOMEDIR=$WORK/home
mkdir -p "$INSTALL" "$HOMEDIR/runtime"
chmod 700 "$HOMEDIR/runtime"
cp "$BUILD/deskbridge/library/libdeskbridge.so" "$INSTALL/"
printf '[COMMON]\r\nServerMode=HTTP\r\n' > "$INSTALL/Vkt2Clnt.ini"

"$BUILD/tools/appserver/appserver" > "$WORK/server.out" 2>&1 &
SERVER_PID=$!
for _ in $(seq 200); do
  grep -q "listening on port" "$WORK/server.out" 2>/dev/null && break
  sleep 0.05
done
PORT=$(awk '/listening on port/ {print $4}' "$WORK/server.out")
[ -n "$PORT" ] || { echo "shell: the reference server did not start" >&2; cat "$WORK/server.out" >&2; exit 1; }
echo "reference server on http://127.0.0.1:$PORT/"

WINDOW=()
JAVA_OPTS=(-Xcheck:jni)
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && command -v Xvfb >/dev/null; then
  exec 3> "$WORK/display"
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp > "$WORK/xvfb.out" 2>&1 &
  XVFB_PID=$!
  for _ in $(seq 200); do
    [ -s "$WORK/display" ] && break
    sleep 0.05
  done
  exec 3>&-
  [ -s "$WORK/display" ] || { echo "shell: Xvfb did not start" >&2; cat "$WORK/xvfb.out" >&2; exit 1; }
  export DISPLAY=":$(head -1 "$WORK/display")"
  echo "Xvfb on $DISPLAY: the kernel's forms go into a real window of the shell"
fi
if [ -n "${DISPLAY:-}" ]; then
  unset QT_QPA_PLATFORM
  WINDOW=(--window awt)
  JAVA_OPTS+=(--add-opens java.desktop/java.awt=ALL-UNNAMED --add-opens java.desktop/sun.awt.X11=ALL-UNNAMED)
else
  export QT_QPA_PLATFORM=offscreen
  echo "no display: the kernel runs offscreen (a stand-in window handle)"
fi

cd "$INSTALL"
set +e
XDG_DATA_HOME=$HOMEDIR/data XDG_CONFIG_HOME=$HOMEDIR/config XDG_RUNTIME_DIR=$HOMEDIR/runtime \
  java "${JAVA_OPTS[@]}" -cp "$BUILD/shell/ks-shell.jar" com.zevcom.client.swt.rcp.DeskShell \
  --library "$INSTALL/libdeskbridge.so" --url "http://127.0.0.1:$PORT/" "${WINDOW[@]}"
rc=$?
set -e
echo "== boot log of the client ($HOMEDIR/data/VKT2/ClientLog/VktBoot.log)"
cat "$HOMEDIR/data/VKT2/ClientLog/VktBoot.log" 2>/dev/null | tr -d '\r' || true
exit $rc
