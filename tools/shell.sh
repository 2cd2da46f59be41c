#!/usr/bin/env bash
# The Java shell program against the reference application server: the library libdeskbridge.so
# is laid out in a client installation in a temporary folder (with Vkt2Clnt.ini), a JVM
# (-Xcheck:jni) loads it from there and runs the kernel through two start-stop rounds (modules,
# objects, a document, a reference, events, a budget change, message pumping, and a document
# whose loading the server makes a job of several seconds), printing each step and what the
# shell received. With Xvfb installed the run has an X server of its own: the shell opens its SWT
# window, the kernel's forms live in its SWT.EMBEDDED composite, the user resizes the window, a
# screenshot is saved under build/screens/, and a stand-in for the user at the screen answers the
# kernel's boxes with Enter; without Xvfb the kernel runs offscreen. Exits with the shell
# program's code: 0 when every step did what it should and the JVM's exit printed no complaint of
# Qt. Leaves nothing running.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BUILD:-$ROOT/build}
SWT_JAR=${SWT_JAR:-/usr/share/java/swt4.jar}
cmake --build "$BUILD" --target deskbridge_library ks_shell appserver >/dev/null

WORK=$(mktemp -d "${TMPDIR:-/tmp}/ks-shell.XXXXXX")
server_pid= xvfb_pid= user_pid=
cleanup() {
  local pid
  for pid in "$user_pid" "$server_pid" "$xvfb_pid"; do
    if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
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

source "$ROOT/tools/appserver/appserver.bash"
# Loading a payment order is a server job of twelve status polls: the kernel waits for it at
# least 3.6 s (its pauses between polls), the shell's timers firing meanwhile.
appserver_start "$WORK/server.out" --job DOCUMENT:load:12 || exit 1
echo "reference server on $url"

# The user at the screen, as far as this run needs one: the reference server's data store names a
# class that is missing on purpose, which the kernel reports in a box while it starts. Each box
# (a dialog window of the library) is answered with Enter through the X server's test extension.
answer_boxes() {
  local w
  while :; do
    for w in $(xdotool search --onlyvisible --class deskbridge 2>/dev/null); do
      xprop -id "$w" _NET_WM_WINDOW_TYPE 2>/dev/null | grep -q _NET_WM_WINDOW_TYPE_DIALOG || continue
      echo "     (the user presses Enter on the kernel's box, window $(printf '0x%x' "$w"))"
      timeout 5 xdotool windowfocus --sync "$w" key Return 2>/dev/null || true
    done
    sleep 0.2
  done
}

unset WAYLAND_DISPLAY
window=(--long-job PAYORDER)
if command -v Xvfb >/dev/null && command -v xdotool >/dev/null; then
  # A private X server: the shell's window and the kernel's forms on a real display, whatever the
  # desktop this runs on.
  exec {displayfd}<> <(:)
  Xvfb -displayfd "$displayfd" -screen 0 1024x768x24 -nolisten tcp >"$WORK/xvfb.log" 2>&1 &
  xvfb_pid=$!
  read -r -t 20 -u "$displayfd" display || { echo "Xvfb gave no display" >&2; cat "$WORK/xvfb.log" >&2; exit 1; }
  exec {displayfd}<&-
  export DISPLAY=:$display QT_QPA_PLATFORM=xcb GDK_BACKEND=x11 NO_AT_BRIDGE=1
  echo "X server $DISPLAY (Xvfb)"
  window+=(--window swt --screens "$BUILD/screens")
  answer_boxes &
  user_pid=$!
else
  # Offscreen: error boxes go to the console with their default answer, so nobody is needed.
  unset DISPLAY
  export QT_QPA_PLATFORM=offscreen
  echo "no Xvfb: the kernel runs offscreen"
fi

cd "$INSTALL"
# Runs the shell program with its output kept in $WORK/$1.out; its exit code in rc, also failed
# when Qt complained as the JVM ended: Qt objects destroyed on a thread not their own (the JVM
# ends the process from a thread of its own).
shell_run() {
  local out=$WORK/$1.out
  shift
  set +e
  XDG_DATA_HOME=$HOMEDIR/data XDG_CONFIG_HOME=$HOMEDIR/config XDG_RUNTIME_DIR=$HOMEDIR/runtime \
    java -Xcheck:jni -cp "$BUILD/shell/ks-shell.jar:$SWT_JAR" com.zevcom.client.swt.rcp.DeskShell \
    --library "$INSTALL/libdeskbridge.so" --url "$url" "$@" 2>&1 | tee "$out"
  rc=${PIPESTATUS[0]}
  set -e
  if grep -q -e 'from another thread' -e 'QObject::' "$out"; then
    echo "FAILED: Qt complained (above) while the JVM ended" >&2
    [ "$rc" -ne 0 ] || rc=1
  fi
}
shell_run shell "${window[@]}"
status=$rc
if [ $status -eq 0 ]; then
  echo "== the shell once more, ending the JVM with the kernel running"
  shell_run running "${window[@]}" --exit running
  status=$rc
fi
echo "== boot log of the client ($HOMEDIR/data/VKT2/ClientLog/VktBoot.log)"
cat "$HOMEDIR/data/VKT2/ClientLog/VktBoot.log" 2>/dev/null | tr -d '\r' || true
exit $status
