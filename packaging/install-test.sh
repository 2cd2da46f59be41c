#!/usr/bin/env bash
# The installed client works from its installed files alone. Lays the client and the reference
# server out in a temporary root, from a build tree (cmake --install, stripped as the packages
# are) or from the .deb files, checks the layout, then updates the installation end to end
# against the installed reference server: over CORBA (srvlink.so of the installation folder),
# then over HTTP, then over HTTP from an image signed by the installed ksclient-sign with the
# client trusting its key (and refusing a file added after signing), and checks that the client
# program was started again. Nothing of the build
# tree is on any path the programs see.
#   packaging/install-test.sh --install BUILD_DIR
#   packaging/install-test.sh --debs CLIENT.deb SERVER.deb
set -euo pipefail

fail() { echo "install-test: $*" >&2; exit 1; }

mode=${1:-}
shift || true
WORK=$(mktemp -d "${TMPDIR:-/tmp}/ks-install-test.XXXXXX")
SERVER_PID= FAULTY_PID= SHARED_GROUP=
SHARED_USERS=() SHARED_PIDS=()
cleanup() {
  if [ -n "$SERVER_PID" ]; then kill "$SERVER_PID" 2>/dev/null || true; wait "$SERVER_PID" 2>/dev/null || true; fi
  if [ -n "$FAULTY_PID" ]; then kill "$FAULTY_PID" 2>/dev/null || true; wait "$FAULTY_PID" 2>/dev/null || true; fi
  local u p
  for p in "${SHARED_PIDS[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  for u in "${SHARED_USERS[@]}"; do
    userdel "$u" 2>/dev/null || true
  done
  if [ -n "$SHARED_GROUP" ]; then groupdel "$SHARED_GROUP" 2>/dev/null || true; fi
  rm -rf "$WORK"
}
trap cleanup EXIT
ROOT=$WORK/root
mkdir -p "$ROOT"

build_paths=()
case $mode in
  --install)
    BUILD=$(cd "${1:?build folder}" && pwd)
    for component in client server; do
      cmake --install "$BUILD" --prefix "$ROOT" --component "$component" --strip >/dev/null
    done
    build_paths=("$BUILD" "$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$BUILD/CMakeCache.txt")")
    ;;
  --debs)
    [ $# -gt 0 ] || fail "no packages given"
    for deb in "$@"; do dpkg-deb -x "$deb" "$ROOT"; done
    ;;
  *)
    fail "usage: install-test.sh --install BUILD_DIR | --debs DEB..."
    ;;
esac

CLIENT=$ROOT/opt/ksclient
echo "== layout"
for f in "$CLIENT/updater" "$ROOT/usr/bin/appserver" "$ROOT/usr/bin/ClientHost" "$ROOT/usr/bin/ksclient-sign"; do
  [ -x "$f" ] || fail "missing program $f"
done
for f in "$CLIENT/srvlink.so" "$CLIENT/libdeskbridge.so" "$CLIENT/ks-shell.jar" "$ROOT/etc/ksclient/Vkt2Clnt.ini" "$ROOT/usr/share/applications/ksclient-updater.desktop" \
         "$ROOT/usr/share/man/man1/updater.1.gz" "$ROOT/usr/share/man/ru/man1/updater.1.gz" \
         "$ROOT/usr/share/man/man1/appserver.1.gz" "$ROOT/usr/share/man/man1/ksclient-sign.1.gz" \
         "$ROOT/usr/share/doc/ksclient/copyright"; do
  [ -f "$f" ] || fail "missing file $f"
done
[ "$(readlink "$CLIENT/Vkt2Clnt.ini")" = /etc/ksclient/Vkt2Clnt.ini ] || fail "Vkt2Clnt.ini of the client folder does not lead to /etc/ksclient"
grep -q '^Exec=/opt/ksclient/updater$' "$ROOT/usr/share/applications/ksclient-updater.desktop" || fail "the desktop entry does not start the updater"
grep -q '^Name=Обновление клиентской части$' "$ROOT/usr/share/applications/ksclient-updater.desktop" || fail "the desktop entry's name"

echo "== no build path in the installed programs"
for f in "$CLIENT/updater" "$CLIENT/srvlink.so" "$CLIENT/libdeskbridge.so" "$ROOT/usr/bin/appserver" "$ROOT/usr/bin/ClientHost" "$ROOT/usr/bin/ksclient-sign"; do
  if readelf -d "$f" | grep -Eq 'RPATH|RUNPATH'; then fail "$f carries a library search path"; fi
  for p in "${build_paths[@]}"; do
    if grep -aqF "$p" "$f"; then fail "$f holds the build path $p"; fi
  done
done

echo "== --help and --version"
help=$("$CLIENT/updater" --help) || fail "updater --help failed"
for word in Использование /UPDATEMODE /ROOTPROCESS /INI "Коды завершения" "$CLIENT/Vkt2Clnt.ini"; do
  grep -qF -- "$word" <<<"$help" || fail "updater --help does not mention $word"
done
[ "$("$CLIENT/updater" '/?')" = "$help" ] || fail "updater /? differs from --help"
"$CLIENT/updater" --version | grep -Eq '^updater [0-9]+\.[0-9]+\.[0-9]+\.[0-9]+$' || fail "updater --version"
"$ROOT/usr/bin/appserver" --help | grep -q -- '--publish DIR' || fail "appserver --help"

echo "== the update from the installed files"
# The image the server publishes: the whole client, with the stand-in client program and modules.
IMAGE=$WORK/image HOMEDIR=$WORK/home
mkdir -p "$IMAGE/MODULES" "$HOMEDIR/runtime"
chmod 700 "$HOMEDIR/runtime"
cp "$CLIENT/updater" "$CLIENT/srvlink.so" "$ROOT/usr/bin/ClientHost" "$IMAGE/"
printf 'core module, version 2\n' > "$IMAGE/core.bpl"
printf 'forms module\n' > "$IMAGE/MODULES/forms.bpl"
head -c 1500000 /dev/urandom > "$IMAGE/dictionary.dat"

"$ROOT/usr/bin/appserver" --corba-port 0 --publish "$IMAGE" > "$WORK/server.out" 2>&1 &
SERVER_PID=$!
for _ in $(seq 300); do
  PORT=$(sed -n 's/^listening on port \([0-9]*\)$/\1/p' "$WORK/server.out")
  CORBA_PORT=$(sed -n 's/^corba port \([0-9]*\)$/\1/p' "$WORK/server.out")
  [ -n "$PORT" ] && [ -n "$CORBA_PORT" ] && break
  kill -0 "$SERVER_PID" 2>/dev/null || { cat "$WORK/server.out" >&2; fail "the reference server ended"; }
  sleep 0.1
done
[ -n "${PORT:-}" ] || fail "the reference server did not start"

# The administrator's settings, where the package keeps them; the client folder's link is
# pointed at them inside this temporary root.
configure() { # $1 ServerMode
  sed -e "s|^ServerMode=.*|ServerMode=$1|" -e "s|^URL=.*|URL=http://127.0.0.1:$PORT/|" \
      -e "s|^Server=.*|Server=127.0.0.1:$CORBA_PORT|" "$ROOT/etc/ksclient/Vkt2Clnt.ini" > "$WORK/Vkt2Clnt.ini"
  cp "$WORK/Vkt2Clnt.ini" "$ROOT/etc/ksclient/Vkt2Clnt.ini"
  ln -sfn "$ROOT/etc/ksclient/Vkt2Clnt.ini" "$CLIENT/Vkt2Clnt.ini"
}
run_updater() { # the installed program, in a clean environment without a display
  env -i PATH=/usr/bin:/bin HOME="$HOMEDIR" XDG_DATA_HOME="$HOMEDIR/data" XDG_CONFIG_HOME="$HOMEDIR/config" \
    XDG_RUNTIME_DIR="$HOMEDIR/runtime" KS_SYSTEM_REGISTRY_DIR="$ROOT/etc/ksclient" \
    "$CLIENT/updater" /UPDATEMODE "$@" 2>>"$WORK/updater.err"
}
wait_for_client() { # $1 number of ClientHost starts with /AFTERUPDATE
  for _ in $(seq 300); do
    [ "$(grep -c AFTERUPDATE "$CLIENT/ClientHost.log" 2>/dev/null)" = "$1" ] && return 0
    sleep 0.1
  done
  fail "the client program was not started again ($1)"
}
# Every file of the image is in the installation, byte for byte; but the signed release manifest
# and its signature, which no resource mask takes: they stay on the server.
same_as_image() {
  (cd "$IMAGE" && find . -type f ! -name 'ksclient.manifest' ! -name 'ksclient.manifest.sig') | while read -r f; do
    cmp -s "$IMAGE/$f" "$CLIENT/$f" || { echo "install-test: $f differs from the image" >&2; return 1; }
  done
}

configure CORBA
code=0; run_updater || code=$?
[ $code -eq 0 ] || { cat "$WORK/updater.err" >&2; fail "updater over CORBA ended with $code"; }
wait_for_client 1
same_as_image || fail "the CORBA update did not bring the image over"

printf 'core module, version 3\n' > "$IMAGE/core.bpl"
configure HTTP
code=0; run_updater || code=$?
[ $code -eq 0 ] || { cat "$WORK/updater.err" >&2; fail "updater over HTTP ended with $code"; }
wait_for_client 2
same_as_image || fail "the HTTP update did not bring the change over"
grep -q 'Копируется файл: core.bpl' "$WORK/updater.err" || fail "no line for the copied file on standard error"

# The installation is shared, as the package lays it out: a set-group-ID folder of group ksclient,
# mode 2775, the installed files root's, and two members of the group who update it in turn and
# at once. What one member's run leaves (folders, a download cut short) serves the other's, and a
# run on the installation that another member's run holds ends at once with exit code 3.
shared_installation() {
  local group=ksct$$ a=ksca$$ b=kscb$$ u tries
  for tries in 1 2 3 4 5; do groupadd "$group" 2>/dev/null && break; sleep 1; done
  getent group "$group" >/dev/null || fail "groupadd $group"
  SHARED_GROUP=$group
  for u in $a $b; do
    for tries in 1 2 3 4 5; do useradd -M -U -G "$group" -s /usr/sbin/nologin "$u" 2>/dev/null && break; sleep 1; done
    id "$u" >/dev/null 2>&1 || fail "useradd $u"
    SHARED_USERS+=("$u")
    mkdir -p "$WORK/home-$u/runtime"
    chown -R "$u:$u" "$WORK/home-$u"
    chmod 700 "$WORK/home-$u/runtime"
  done
  chmod 755 "$WORK" "$ROOT"
  local shared=$ROOT/opt/ksclient-shared
  mkdir -p "$shared"
  cp -p "$CLIENT/updater" "$CLIENT/srvlink.so" "$shared/"
  ln -s "$ROOT/etc/ksclient/Vkt2Clnt.ini" "$shared/Vkt2Clnt.ini"
  chown root:"$group" "$shared"
  chmod 2775 "$shared"
  as_member() { # $1 user, $2 URL, rest: switches; the exit code is the updater's
    local who=$1 url=$2; shift 2
    sed -e "s|^URL=.*|URL=$url|" "$ROOT/etc/ksclient/Vkt2Clnt.ini" > "$WORK/Vkt2Clnt.shared.ini"
    chmod 644 "$WORK/Vkt2Clnt.shared.ini"
    setpriv --reuid="$who" --regid="$who" --init-groups \
      env -i PATH=/usr/bin:/bin HOME="$WORK/home-$who" XDG_DATA_HOME="$WORK/home-$who/data" \
      XDG_CONFIG_HOME="$WORK/home-$who/config" XDG_RUNTIME_DIR="$WORK/home-$who/runtime" \
      KS_SYSTEM_REGISTRY_DIR="$ROOT/etc/ksclient" \
      "$shared/updater" /UPDATEMODE "/INI:$WORK/Vkt2Clnt.shared.ini" "$@" 2>>"$WORK/shared-$who.err"
  }
  same_as_shared() {
    (cd "$IMAGE" && find . -type f) | while read -r f; do
      cmp -s "$IMAGE/$f" "$shared/$f" || { echo "install-test: $f of the shared installation differs from the image" >&2; return 1; }
    done
  }
  local url=http://127.0.0.1:$PORT/ code
  # The first member brings the image over (the folder MODULES is made by this run).
  code=0; as_member "$a" "$url" || code=$?
  [ $code -eq 0 ] || { cat "$WORK/shared-$a.err" >&2; fail "the first member's update ended with $code"; }
  same_as_shared || fail "the first member's update did not bring the image over"
  [ "$(stat -c %G "$shared/MODULES")" = "$group" ] && [ -n "$(find "$shared/MODULES" -maxdepth 0 -perm -2070)" ] \
    || fail "the folder made by the first member is not the group's ($(stat -c '%A %U:%G' "$shared/MODULES"))"
  # A run of the first member fails part-way through the downloads and leaves its companions.
  printf 'forms module, version 2\n' > "$IMAGE/MODULES/forms.bpl"
  head -c 1500000 /dev/urandom > "$IMAGE/dictionary.dat"
  "$ROOT/usr/bin/appserver" --publish "$IMAGE" --chunk 65536 --fault get_file:error:6 > "$WORK/faulty.out" 2>&1 &
  FAULTY_PID=$!
  local faulty_port=
  for _ in $(seq 300); do
    faulty_port=$(sed -n 's/^listening on port \([0-9]*\)$/\1/p' "$WORK/faulty.out")
    [ -n "$faulty_port" ] && break
    sleep 0.1
  done
  [ -n "$faulty_port" ] || fail "the faulty reference server did not start"
  code=0; as_member "$a" "http://127.0.0.1:$faulty_port/" || code=$?
  kill "$FAULTY_PID"; wait "$FAULTY_PID" 2>/dev/null || true; FAULTY_PID=
  [ $code -eq 2 ] || { cat "$WORK/shared-$a.err" >&2; fail "the faulty update ended with $code, not 2"; }
  [ -n "$(find "$shared" -name '*.~new' -user "$a")" ] || fail "the failed run left no companion of its own"
  # The other member's run completes over them.
  code=0; as_member "$b" "$url" || code=$?
  [ $code -eq 0 ] || { cat "$WORK/shared-$b.err" >&2; fail "the second member's update after the failed one ended with $code"; }
  same_as_shared || fail "the second member's update did not bring the image over"
  [ -z "$(find "$shared" -name '*.~new' -o -name '*.~del')" ] || fail "companions or backups left: $(find "$shared" -name '*.~*')"
  # While the second member's run holds the installation (it waits for its client to end), the
  # first member's run ends at once with exit code 3 and changes nothing.
  printf 'core module, shared\n' > "$IMAGE/core.bpl"
  stopping() { cat "$WORK"/home-"$b"/data/*/ClientLog/VktBoot.log 2>/dev/null | grep -c 'Controller stopping' || true; }
  local before
  before=$(stopping)
  setpriv --reuid="$b" --regid="$b" --init-groups sleep 300 &
  local client=$!
  SHARED_PIDS+=("$client")
  as_member "$b" "$url" "/ROOTPROCESS:$client" &
  local holder=$!
  SHARED_PIDS+=("$holder")
  for _ in $(seq 300); do
    [ "$(stopping)" -gt "$before" ] && break
    sleep 0.1
  done
  [ "$(stopping)" -gt "$before" ] || fail "the holding run did not begin to wait for its client"
  code=0; as_member "$a" "$url" || code=$?
  [ $code -eq 3 ] || { fail "a run while another member's run holds the installation ended with $code, not 3"; }
  cmp -s "$IMAGE/core.bpl" "$shared/core.bpl" && fail "the run that found the installation held changed it"
  kill "$client"; wait "$client" 2>/dev/null || true
  code=0; wait "$holder" || code=$?
  [ $code -eq 0 ] || { cat "$WORK/shared-$b.err" >&2; fail "the holding run ended with $code"; }
  same_as_shared || fail "the holding run did not bring the change over"
  echo "install-test: two members of the group updated the shared installation in turn and at once"
}
echo "== a shared installation, two members of its group"
if [ "$(id -u)" -ne 0 ]; then
  echo "install-test: skipped: making a group and two users needs root"
elif ! command -v useradd >/dev/null || ! command -v setpriv >/dev/null; then
  echo "install-test: skipped: useradd or setpriv is missing"
else
  shared_installation
fi

# The publisher signs the image with the installed tool; the client trusts the public key.
SIGN=$ROOT/usr/bin/ksclient-sign
"$SIGN" keygen "$WORK/publisher.key" "$ROOT/etc/ksclient/publisher.pub" >/dev/null || fail "ksclient-sign keygen"
[ "$(stat -c %a "$WORK/publisher.key")" = 600 ] || fail "the private key is not of mode 0600"
printf 'core module, version 4\n' > "$IMAGE/core.bpl"
"$SIGN" sign --key "$WORK/publisher.key" --release 1 --scope ClientHost --scope "*.so" --scope "*.bpl" --scope "*.dat" --scope "MODULES\\*.*" "$IMAGE" >/dev/null || fail "ksclient-sign sign"
"$SIGN" verify --key "$ROOT/etc/ksclient/publisher.pub" "$IMAGE" >/dev/null || fail "ksclient-sign verify"
sed -i "/^ServerMode=/a UpdateTrustedKeys=$ROOT/etc/ksclient/publisher.pub" "$ROOT/etc/ksclient/Vkt2Clnt.ini"
code=0; run_updater || code=$?
[ $code -eq 0 ] || { cat "$WORK/updater.err" >&2; fail "the signed update ended with $code"; }
wait_for_client 3
same_as_image || fail "the signed update did not bring the change over"
printf 'planted\n' > "$IMAGE/planted.bpl"
code=0; run_updater || code=$?
[ $code -eq 2 ] || fail "a file added after signing was not refused ($code)"
grep -q 'Файл planted.bpl не указан в подписанном манифесте выпуска' "$WORK/updater.err" || fail "no line for the refused file"
wait_for_client 4
[ ! -e "$CLIENT/planted.bpl" ] || fail "the refused file was installed"

echo "== sizes"
du -sh --apparent-size "$CLIENT" | sed 's/^/  installed client folder /'
echo "install-test: the installed client updated itself over CORBA and HTTP, and from a signed image"
