#!/usr/bin/env bash
# The update from the reference server of an image of one large file and a thousand small ones:
# the updater (update mode, console) next to curl fetching the same chunks (the same get_file
# tasks, compressed answers asked for as the updater does) over one keep-alive connection, in the
# same run; then the updater's peak memory for a larger file, which must stay flat.
# LARGE_MB (default 100) and LARGE_MB2 (default 1000) size the large file; SMALL (1000) counts
# the small ones. Needs BUILD (the build folder).
set -euo pipefail
: "${BUILD:?set BUILD to the build folder}"
LARGE_MB=${LARGE_MB:-100}
LARGE_MB2=${LARGE_MB2:-1000}
SMALL=${SMALL:-1000}
cmake --build "$BUILD" --target updater ClientHost appserver >/dev/null
source "$(dirname "$0")/appserver.bash"

mkdir -p "$work/image/MODULES" "$work/home/runtime"
chmod 700 "$work/home/runtime"
strip -o "$work/image/ClientHost" "$BUILD/tools/clienthost/ClientHost" 2>/dev/null || cp "$BUILD/tools/clienthost/ClientHost" "$work/image/ClientHost"
for i in $(seq "$SMALL"); do head -c 2000 /dev/urandom > "$work/image/MODULES/m$i.bpl"; done

bench_start_server --publish "$work/image"

# Runs the updater on a fresh installation; prints "<wall seconds> <peak RSS KB>".
run_updater() {
  local install=$work/install
  rm -rf "$install" "$work/home/data" "$work/home/config"
  mkdir -p "$install"
  cp "$BUILD/updater/updater" "$install/updater"
  cp "$work/image/ClientHost" "$install/ClientHost"
  printf '[SERVER]\r\nServerMode=HTTP\r\n[HTTP]\r\nURL=%s\r\n' "$url" > "$install/Vkt2Clnt.ini"
  env -u DISPLAY -u WAYLAND_DISPLAY -u http_proxy -u https_proxy -u all_proxy \
    HOME="$work/home" XDG_DATA_HOME="$work/home/data" XDG_CONFIG_HOME="$work/home/config" XDG_RUNTIME_DIR="$work/home/runtime" \
    /usr/bin/time -v -o "$work/time.txt" "$install/updater" /UPDATEMODE 2>/dev/null
  cmp -s "$work/image/big.dat" "$install/big.dat" || { echo "update incomplete" >&2; exit 1; }
  local wall rss
  wall=$(awk -F': ' '/Elapsed \(wall clock\)/ {n = split($2, p, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + p[i]; print s}' "$work/time.txt")
  rss=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time.txt")
  echo "$wall $rss"
}

# curl: one config, one connection, every chunk request of the image in the updater's framing.
curl_chunks() {
  local cfg=$work/curl.cfg size offset name
  : > "$cfg"
  while read -r name; do
    size=$(stat -c %s "$work/image/$name")
    offset=0
    while :; do
      local task="<CLIENTUPDATE action=\"get_file\" file_name=\"${name//\//\\}\" max_size=\"100000\" offset=\"$offset\" zip_result=\"1\"/>"
      printf 'url = "%s"\ndata-urlencode = "method=job_process"\ndata-urlencode = "sessionid=0"\ndata-urlencode = "task=%s"\noutput = "/dev/null"\nnext\n' \
        "$url" "${task//\"/\\\"}" >> "$cfg"
      offset=$((offset + 100000))
      [ "$offset" -lt "$size" ] || break
    done
  done < <(cd "$work/image" && find . -type f | sed 's|^\./||' | sort)
  sed -i '$d' "$cfg" # no "next" after the last request
  local start end
  start=$(date +%s.%N)
  curl -s -K "$cfg" >/dev/null
  end=$(date +%s.%N)
  awk "BEGIN {print $end - $start}"
}

head -c $((LARGE_MB * 1000000)) /dev/urandom > "$work/image/big.dat"
read -r wall rss < <(run_updater)
curl_s=$(curl_chunks)
echo "update of ${LARGE_MB} MB + $SMALL small files: updater ${wall} s, curl ${curl_s} s (same chunks, one keep-alive connection)," \
     "ratio $(awk "BEGIN {printf \"%.2f\", $wall / $curl_s}"); updater peak RSS ${rss} KB"
head -c $((LARGE_MB2 * 1000000)) /dev/urandom > "$work/image/big.dat"
read -r wall2 rss2 < <(run_updater)
echo "update of ${LARGE_MB2} MB + $SMALL small files: updater ${wall2} s; updater peak RSS ${rss2} KB (was ${rss} KB at ${LARGE_MB} MB)"
