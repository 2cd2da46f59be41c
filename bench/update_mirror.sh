#!/usr/bin/env bash
# A site's release morning: the update of a signed image of one large file and a thousand small ones
# from a mirror (nginx serving the image folder as ksclient-sign left it), the session and settings
# still from the reference server.
#  1. One client, each HTTP back end: the updater next to curl fetching the same files from the same
#     nginx over one keep-alive connection, in the same run. Both results are checked: the
#     installation must equal the image, and curl's files must have the manifest's SHA-256.
#  2. CLIENTS updater processes at once, (a) from the reference server's chunk protocol and (b) from
#     nginx: the wall time until the last one is done, and the CPU seconds the origin spends per
#     client (the reference server in (a); nginx, and the reference server for the sessions, in (b)).
# LARGE_MB (default 100) sizes the large file, SMALL (1000) counts the small ones, CLIENTS (12) the
# concurrent updaters, RUNS (3) the tries of stage 1, the best of which counts. Needs BUILD.
set -euo pipefail
: "${BUILD:?set BUILD to the build folder}"
LARGE_MB=${LARGE_MB:-100}
SMALL=${SMALL:-1000}
CLIENTS=${CLIENTS:-12}
RUNS=${RUNS:-3}
[ -x /usr/sbin/nginx ] || { echo "bench: nginx is not installed (packages.txt)" >&2; exit 1; }
cmake --build "$BUILD" --target updater ClientHost appserver ksclient-sign >/dev/null
here=$(dirname "$0")
source "$here/appserver.bash"
source "$here/report.bash"
source "$here/nginx.bash"
trap 'nginx_stop_all; bench_cleanup' EXIT

image=$work/image
mkdir -p "$image/MODULES" "$work/keys"
strip -o "$image/ClientHost" "$BUILD/tools/clienthost/ClientHost" 2>/dev/null || cp "$BUILD/tools/clienthost/ClientHost" "$image/ClientHost"
for i in $(seq "$SMALL"); do head -c 2000 /dev/urandom > "$image/MODULES/m$i.bpl"; done
head -c $((LARGE_MB * 1000000)) /dev/urandom > "$image/big.dat"
sign=$BUILD/tools/ksclient-sign/ksclient-sign
"$sign" keygen "$work/keys/publisher.key" "$work/keys/publisher.pub" >/dev/null
"$sign" sign --key "$work/keys/publisher.key" --release 1 "$image" >/dev/null
image_bytes=$(find "$image" -type f ! -name 'ksclient.manifest*' -printf '%s\n' | awk '{s += $1} END {print s}')
files=$(find "$image" -type f ! -name 'ksclient.manifest*' | wc -l)

bench_start_server --publish "$image"
nginx_start origin "$image"
mirror="http://127.0.0.1:$nginx_port_origin/"

# Lays out a fresh installation in $1 (its home in $1.home): the updater, the client program, the
# INI file. $2: "mirror" or "server"; $3: the HTTP back end.
fresh_install() {
  local install=$1 source=$2 lib=$3
  rm -rf "$install" "$install.home"
  mkdir -p "$install" "$install.home/runtime"
  chmod 700 "$install.home/runtime"
  cp "$BUILD/updater/updater" "$install/updater"
  cp "$image/ClientHost" "$install/ClientHost"
  local extra=
  [ "$source" = mirror ] && extra="UpdateMirror=$mirror\r\n"
  printf "[SERVER]\r\nServerMode=HTTP\r\nUpdateTrustedKeys=%s\r\n${extra}[HTTP]\r\nURL=%s\r\nHttpLib=%s\r\n" \
    "$work/keys/publisher.pub" "$url" "$lib" > "$install/Vkt2Clnt.ini"
}
# Starts the updater of the installation $1 in update mode, in the background; sets run_pid.
start_updater() {
  local install=$1
  env -u DISPLAY -u WAYLAND_DISPLAY -u http_proxy -u https_proxy -u all_proxy \
    HOME="$install.home" XDG_DATA_HOME="$install.home/data" XDG_CONFIG_HOME="$install.home/config" \
    XDG_RUNTIME_DIR="$install.home/runtime" "$install/updater" /UPDATEMODE 2>"$install.err" &
  run_pid=$!
}
# Every file of the image, equal, in the installation $1.
check_install() {
  local install=$1
  (cd "$image" && find . -type f ! -name 'ksclient.manifest*' -print0) | while IFS= read -r -d '' f; do
    cmp -s "$image/$f" "$install/$f" || { echo "$f"; return 1; }
  done
}
now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", b - a}'; }
min() { awk -v a="$1" -v b="$2" 'BEGIN {print (b == "" || a < b) ? a : b}'; }

# Stage 1: one client from the mirror, and curl for the same files.
curl_config=$work/curl.cfg
: > "$curl_config"
while read -r f; do
  # The name as a URL path: each part percent-encoded (the image's names are plain here).
  printf 'url = "%s%s"\noutput = "%s/curl/%s"\n' "$mirror" "$f" "$work" "$f" >> "$curl_config"
done < <(cd "$image" && find . -type f ! -name 'ksclient.manifest*' | sed 's|^\./||' | sort)
curl_run() { # seconds
  rm -rf "$work/curl"
  sync
  local start end
  start=$(now)
  curl -s --fail --create-dirs -K "$curl_config"
  end=$(now)
  elapsed "$start" "$end"
}
# curl's files have the manifest's size and SHA-256.
curl_check() {
  python3 - "$image/ksclient.manifest" "$work/curl" <<'PY'
import hashlib, os, sys
manifest, folder = sys.argv[1:]
count = 0
for line in open(manifest, encoding="utf-8"):
    parts = line.rstrip("\n").split(" ", 3)
    if parts[0] != "file":
        continue
    size, digest, name = int(parts[1]), parts[2], parts[3].replace("\\", "/")
    data = open(os.path.join(folder, name), "rb").read()
    if len(data) != size or hashlib.sha256(data).hexdigest() != digest:
        sys.exit(f"curl's {name} differs from the manifest")
    count += 1
print(count)
PY
}
for lib in INDY WINHTTP; do
  best_u= best_c=
  for _ in $(seq "$RUNS"); do
    fresh_install "$work/one" mirror "$lib"
    sync
    start=$(now)
    start_updater "$work/one"
    wait "$run_pid" || bench_fail "the updater ($lib) failed: $(tail -3 "$work/one.err")"
    end=$(now)
    grep -q "Mirror update: " "$work/one.home/data/ClientUpdater/ClientLog/VktBoot.log" \
      || bench_fail "the updater ($lib) did not update from the mirror: $(tail -5 "$work/one.err")"
    check_install "$work/one" >/dev/null || bench_fail "the updater's installation ($lib) differs from the image"
    best_u=$(min "$(elapsed "$start" "$end")" "$best_u")
    best_c=$(min "$(curl_run)" "$best_c")
  done
  checked=$(curl_check) || bench_fail "curl did not receive the image's files"
  ratio=$(awk -v u="$best_u" -v c="$best_c" 'BEGIN {printf "%.2f", u / c}')
  echo "mirror update ($lib) of ${LARGE_MB} MB + $SMALL files ($files files, $image_bytes bytes): updater ${best_u} s" \
       "(session, settings, manifest, comparison, fetch, check, commit), curl ${best_c} s ($checked files checked), ratio $ratio (best of $RUNS)"
  bench_result "mirror update ${LARGE_MB} MB + $SMALL files, $lib" "curl, same files from nginx, keep-alive" "$ratio" "<=1.1"
done

# Stage 2: CLIENTS at once from each source.
declare -A wall cpu_origin cpu_server
for source in server mirror; do
  for i in $(seq "$CLIENTS"); do fresh_install "$work/c$i" "$source" INDY; done
  sync
  server_cpu0=$(cpu_seconds "$server_pid")
  nginx_cpu0=$(cpu_seconds "$nginx_pid_origin")
  pids=()
  start=$(now)
  for i in $(seq "$CLIENTS"); do start_updater "$work/c$i"; pids+=("$run_pid"); done
  for i in $(seq "$CLIENTS"); do
    wait "${pids[$((i - 1))]}" || bench_fail "updater $i ($source) failed: $(tail -3 "$work/c$i.err")"
  done
  end=$(now)
  server_cpu1=$(cpu_seconds "$server_pid")
  nginx_cpu1=$(cpu_seconds "$nginx_pid_origin")
  for i in $(seq "$CLIENTS"); do
    check_install "$work/c$i" >/dev/null || bench_fail "client $i's installation ($source) differs from the image"
  done
  wall[$source]=$(elapsed "$start" "$end")
  cpu_server[$source]=$(awk -v a="$server_cpu0" -v b="$server_cpu1" -v n="$CLIENTS" 'BEGIN {printf "%.3f", (b - a) / n}')
  cpu_origin[$source]=$(awk -v a="$nginx_cpu0" -v b="$nginx_cpu1" -v n="$CLIENTS" 'BEGIN {printf "%.3f", (b - a) / n}')
  for i in $(seq "$CLIENTS"); do rm -rf "$work/c$i" "$work/c$i.home"; done
done
echo "$CLIENTS clients at once, ${LARGE_MB} MB + $SMALL files each:"
echo "  (a) reference server's chunk protocol: last client done after ${wall[server]} s; server CPU ${cpu_server[server]} s per client"
echo "  (b) nginx serving the signed image: last client done after ${wall[mirror]} s; nginx CPU ${cpu_origin[mirror]} s" \
     "and reference server CPU ${cpu_server[mirror]} s (session, settings) per client"
per_client_b=$(awk -v a="${cpu_origin[mirror]}" -v b="${cpu_server[mirror]}" 'BEGIN {printf "%.4f", a + b}')
bench_result "origin CPU per client, $CLIENTS clients, mirror" "the reference server's chunk protocol" \
  "$(awk -v b="$per_client_b" -v a="${cpu_server[server]}" 'BEGIN {printf "%.3f", b / a}')" "<=0.1" \
  "server ${cpu_server[server]} s, nginx ${cpu_origin[mirror]} s + server ${cpu_server[mirror]} s per client"
bench_result "last of $CLIENTS clients done, mirror" "the reference server's chunk protocol" \
  "$(awk -v b="${wall[mirror]}" -v a="${wall[server]}" 'BEGIN {printf "%.3f", b / a}')" "<=1.0" \
  "${wall[mirror]} s vs ${wall[server]} s"
