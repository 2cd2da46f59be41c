#!/usr/bin/env bash
# The price of a signed release: the update of an image of one large file and a thousand small
# ones from the reference server, and from a shared folder, each with the check of the signed
# release manifest (UpdateTrustedKeys) beside the same update without it, in the same run, taking
# turns, best of RUNS; for the share also beside cp -r and sha256sum of every copied file. Both
# results are checked first: the installation must equal the image.
# LARGE_MB (default 100) sizes the large file, SMALL (1000) counts the small ones. Needs BUILD.
set -euo pipefail
: "${BUILD:?set BUILD to the build folder}"
LARGE_MB=${LARGE_MB:-100}
SMALL=${SMALL:-1000}
RUNS=${RUNS:-3}
cmake --build "$BUILD" --target updater ClientHost appserver ksclient-sign >/dev/null
here=$(dirname "$0")
source "$here/appserver.bash"
source "$here/report.bash"
SIGN=$BUILD/tools/ksclient-sign/ksclient-sign

mkdir -p "$work/image/MODULES" "$work/home/runtime" "$work/keys"
chmod 700 "$work/home/runtime"
strip -o "$work/image/ClientHost" "$BUILD/tools/clienthost/ClientHost" 2>/dev/null || cp "$BUILD/tools/clienthost/ClientHost" "$work/image/ClientHost"
for i in $(seq "$SMALL"); do head -c 2000 /dev/urandom > "$work/image/MODULES/m$i.bpl"; done
head -c $((LARGE_MB * 1000000)) /dev/urandom > "$work/image/big.dat"
# The share marks a complete copy with the CORBA library.
printf 'corba\n' > "$work/image/srvlink.so"
"$SIGN" keygen "$work/keys/publisher.key" "$work/keys/publisher.pub" >/dev/null
"$SIGN" sign --key "$work/keys/publisher.key" --release 1 "$work/image" >/dev/null

bench_start_server --publish "$work/image" --setting client_update_type_default=2

# Lays out a fresh installation (no file of the image yet) that points at the server, with the
# publisher's key trusted when $1 is "checked".
fresh_install() {
  local install=$work/install
  rm -rf "$install" "$work/home/data" "$work/home/config" "$work/home/cache"
  mkdir -p "$install"
  cp "$BUILD/updater/updater" "$install/updater"
  cp "$work/image/ClientHost" "$install/ClientHost"
  local keys=
  [ "$1" = checked ] && keys="UpdateTrustedKeys=$work/keys/publisher.pub"
  printf '[SERVER]\r\nServerMode=HTTP\r\n%s\r\n[HTTP]\r\nURL=%s\r\n' "$keys" "$url" > "$install/Vkt2Clnt.ini"
}
# Every file of the image, equal, in the installation; but the manifest's two, which no mask takes,
# and the CORBA library, which the server update brings in under a name of its own.
installed_whole() {
  (cd "$work/image" && find . -type f ! -name 'ksclient.manifest*' ! -name srvlink.so -print0) | while IFS= read -r -d '' f; do
    cmp -s "$work/image/$f" "$work/install/$f" || { echo "$f"; return 1; }
  done
}
# One update on a fresh installation; $1 checked or plain, $2 server or share. Prints the seconds.
timed_update() {
  fresh_install "$1"
  local args=(/UPDATEMODE)
  if [ "$2" = share ]; then
    # Kind 4 (the server's default) with the share given on the command line.
    args+=("/UPDATESHAREPATH:$work/image")
  fi
  sync
  local start end
  start=$(date +%s.%N)
  env -u DISPLAY -u WAYLAND_DISPLAY -u http_proxy -u https_proxy -u all_proxy \
    HOME="$work/home" XDG_DATA_HOME="$work/home/data" XDG_CONFIG_HOME="$work/home/config" XDG_CACHE_HOME="$work/home/cache" \
    XDG_RUNTIME_DIR="$work/home/runtime" "$work/install/updater" "${args[@]}" 2>"$work/updater.err" \
    || bench_fail "the $1 $2 update failed: $(tail -3 "$work/updater.err")"
  end=$(date +%s.%N)
  installed_whole >/dev/null || bench_fail "the $1 $2 update's installation differs from the image"
  if [ "$1" = checked ]; then
    grep -q 'Release manifest check:' "$work/home/data/ClientUpdater/ClientLog/VktBoot.log" || bench_fail "the $1 $2 update did not check the manifest"
  fi
  awk "BEGIN {print $end - $start}"
}
best() { # the smaller of $1 (may be empty) and $2
  if [ -z "$1" ] || awk -v a="$2" -v b="$1" 'BEGIN{exit !(a<b)}'; then echo "$2"; else echo "$1"; fi
}

for source in server share; do
  if [ "$source" = share ]; then
    kill "$server_pid"; wait "$server_pid" 2>/dev/null || true
    bench_start_server --publish "$work/image" --setting client_update_type_default=4
  fi
  best_checked= best_plain=
  for _ in $(seq "$RUNS"); do
    best_plain=$(best "$best_plain" "$(timed_update plain "$source")")
    best_checked=$(best "$best_checked" "$(timed_update checked "$source")")
  done
  ratio=$(awk "BEGIN {printf \"%.3f\", $best_checked / $best_plain}")
  echo "$source update of ${LARGE_MB} MB + $SMALL files: with the signed release check ${best_checked} s, without ${best_plain} s, ratio $ratio (best of $RUNS)"
  bench_result "$source update ${LARGE_MB} MB + $SMALL files, signed release checked" "the same update unchecked" "$ratio" "<=1.05"
  if [ "$source" = share ]; then
    # The same work by common tools: copy the image, then hash every copied file. The unchecked
    # share update never brings the bytes into user space (the kernel copies them), so the check
    # is measured here too against tools that read every byte as it must.
    best_tools=
    for _ in $(seq "$RUNS"); do
      rm -rf "$work/copy"
      sync
      start=$(date +%s.%N)
      cp -r "$work/image" "$work/copy"
      (cd "$work/copy" && find . -type f -print0 | xargs -0 sha256sum >/dev/null)
      end=$(date +%s.%N)
      best_tools=$(best "$best_tools" "$(awk "BEGIN {print $end - $start}")")
    done
    rm -rf "$work/copy"
    ratio=$(awk "BEGIN {printf \"%.3f\", $best_checked / $best_tools}")
    echo "share update with the signed release check ${best_checked} s; cp -r and sha256sum of every file ${best_tools} s, ratio $ratio (best of $RUNS)"
    bench_result "share update ${LARGE_MB} MB + $SMALL files, signed release checked" "cp -r + sha256sum of every file" "$ratio" "<=1.0"
  fi
done
