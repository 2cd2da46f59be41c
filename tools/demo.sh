#!/usr/bin/env bash
# The demo of the updater's main job: the reference application server publishes a client image
# on loopback, a client installation in a temporary folder is brought in step with it by
# "updater /UPDATEMODE /ROOTPROCESS:<pid>", and the client program is started again. The image is
# signed by the publisher's tool (ksclient-sign) and the client trusts its public key, so the run
# checks every file against the signed release manifest. Shows what changed, the boot log and how
# the client was started. Leaves nothing running or behind.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BUILD:-$ROOT/build}
cmake --build "$BUILD" --target updater ClientHost appserver ksclient-sign >/dev/null
SIGN=$BUILD/tools/ksclient-sign/ksclient-sign

source "$ROOT/tools/appserver/appserver.bash"

WORK=$(mktemp -d "${TMPDIR:-/tmp}/ks-demo.XXXXXX")
server_pid=
cleanup() {
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  rm -rf "$WORK"
}
trap cleanup EXIT

IMAGE=$WORK/image INSTALL=$WORK/client HOMEDIR=$WORK/home
mkdir -p "$IMAGE/MODULES" "$INSTALL" "$HOMEDIR/runtime"
chmod 700 "$HOMEDIR/runtime"

# The image the server publishes: the current client and its modules.
# The client program without its debugging information, as it would ship.
strip -o "$IMAGE/ClientHost" "$BUILD/tools/clienthost/ClientHost" 2>/dev/null || cp "$BUILD/tools/clienthost/ClientHost" "$IMAGE/ClientHost"
printf 'core module, version 2\n' > "$IMAGE/core.bpl"
printf 'reports module, new in version 2\n' > "$IMAGE/Отчеты.bpl"
printf 'forms module\n' > "$IMAGE/MODULES/forms.bpl"
printf 'unchanged module\n' > "$IMAGE/common.bpl"
head -c 3000000 /dev/zero | tr '\0' 'x' > "$IMAGE/dictionary.dat"

# The installation: the updater, an older client, an older module, one the server no longer has.
cp "$BUILD/updater/updater" "$INSTALL/updater"
{ cat "$IMAGE/ClientHost"; printf 'older build'; } > "$INSTALL/ClientHost"
chmod 755 "$INSTALL/ClientHost"
printf 'core module, version 1\n' > "$INSTALL/core.bpl"
printf 'unchanged module\n' > "$INSTALL/common.bpl"
printf 'module dropped in version 2\n' > "$INSTALL/legacy.bpl"

# The publisher's key pair and the signed image: the release manifest and its signature travel as
# two more files of the image.
mkdir -p "$WORK/keys"
echo "== ksclient-sign: the publisher signs the image"
"$SIGN" keygen "$WORK/keys/publisher.key" "$WORK/keys/publisher.pub" | sed 's/^/  /'
"$SIGN" sign --key "$WORK/keys/publisher.key" --release 2 --expires "$(date -u -d '+90 days' +%Y-%m-%d)" "$IMAGE" | sed 's/^/  /'
"$SIGN" verify --key "$WORK/keys/publisher.pub" "$IMAGE" | sed 's/^/  /'
sed 's/^/  /' "$IMAGE/ksclient.manifest"

appserver_start "$WORK/server.out" --publish "$IMAGE" --request-log "$WORK/requests.log" || exit 1
PORT=$port
# The client trusts the publisher's public key (kept outside the installation).
printf '[SERVER]\r\nServerMode=HTTP\r\nUpdateTrustedKeys=%s\r\n[HTTP]\r\nURL=http://127.0.0.1:%s/\r\n' "$WORK/keys/publisher.pub" "$PORT" > "$INSTALL/Vkt2Clnt.ini"

listing() { (cd "$INSTALL" && find . -type f ! -name ClientHost.log | sort | while read -r f; do
  printf '  %-22s %9s bytes  %s\n' "${f#./}" "$(stat -c %s "$f")" "$(md5sum < "$f" | cut -c1-12)"; done); }

echo "== reference server on 127.0.0.1:$PORT publishes $IMAGE"
echo "== installation before the update ($INSTALL)"
listing > "$WORK/before.txt"; cat "$WORK/before.txt"

# The client that started the updater is still closing: the updater waits for it first.
sleep 1 & CLIENT_PID=$!
echo "== updater /UPDATEMODE /ROOTPROCESS:$CLIENT_PID"
set +e
env -u http_proxy -u https_proxy -u all_proxy -u HTTP_PROXY -u HTTPS_PROXY -u ALL_PROXY \
  HOME="$HOMEDIR" XDG_DATA_HOME="$HOMEDIR/data" XDG_CONFIG_HOME="$HOMEDIR/config" XDG_RUNTIME_DIR="$HOMEDIR/runtime" \
  "$INSTALL/updater" /UPDATEMODE "/ROOTPROCESS:$CLIENT_PID"
CODE=$?
set -e
wait "$CLIENT_PID" 2>/dev/null || true
echo "== updater exit code: $CODE"

echo "== installation after the update"
listing > "$WORK/after.txt"; cat "$WORK/after.txt"
echo "== what changed"
diff "$WORK/before.txt" "$WORK/after.txt" | sed -n 's/^</  was:/p; s/^>/  now:/p' || true

echo "== boot log ($HOMEDIR/data/ClientUpdater/ClientLog/VktBoot.log)"
sed 's/\r$//; s/^/  /' "$HOMEDIR/data/ClientUpdater/ClientLog/VktBoot.log"

echo "== requests the server received (get_file: one request per chunk of at most 100000 bytes)"
sed -E 's/^<CLIENTUPDATE action="([a-z_]+)"( file_name="([^"]*)")?.*/\1 \3/' "$WORK/requests.log" | uniq -c | sed 's/^ */  /' 

# The client is started detached once the update is done: wait for its record.
for _ in $(seq 100); do
  grep -q AFTERUPDATE "$INSTALL/ClientHost.log" 2>/dev/null && break
  sleep 0.1
done
echo "== client program started again (ClientHost.log)"
if [ -f "$INSTALL/ClientHost.log" ]; then sed 's/^/  /' "$INSTALL/ClientHost.log"; else echo "  (not started)"; fi
exit "$CODE"
