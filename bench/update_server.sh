#!/usr/bin/env bash
# The update from the reference server of an image of one large file and a thousand small ones:
# the updater (update mode, console) next to curl fetching the same chunks (the same get_file
# tasks, compressed answers asked for as the updater does) over one keep-alive connection, in the
# same run. Both results are checked before a ratio is printed: the installation must equal the
# image, and every curl answer must be a chunk whose decoded bytes are the image's at that offset.
# Then the updater's peak memory for a larger file, which must stay flat, and the bytes a second
# run fetches after the first lost its connection at 90 % of a large file.
# LARGE_MB (default 100) and LARGE_MB2 (default 1000) size the large file; SMALL (1000) counts
# the small ones; RESUME_MB (50) sizes the file of the resumed download. Needs BUILD.
set -euo pipefail
: "${BUILD:?set BUILD to the build folder}"
LARGE_MB=${LARGE_MB:-100}
LARGE_MB2=${LARGE_MB2:-1000}
SMALL=${SMALL:-1000}
RESUME_MB=${RESUME_MB:-50}
RUNS=${RUNS:-3}
cmake --build "$BUILD" --target updater ClientHost appserver >/dev/null
here=$(dirname "$0")
source "$here/appserver.bash"
source "$here/report.bash"

mkdir -p "$work/image/MODULES" "$work/home/runtime"
chmod 700 "$work/home/runtime"
strip -o "$work/image/ClientHost" "$BUILD/tools/clienthost/ClientHost" 2>/dev/null || cp "$BUILD/tools/clienthost/ClientHost" "$work/image/ClientHost"
for i in $(seq "$SMALL"); do head -c 2000 /dev/urandom > "$work/image/MODULES/m$i.bpl"; done

bench_start_server --publish "$work/image"

# Lays out a fresh installation that points at $url.
fresh_install() {
  local install=$work/install
  rm -rf "$install" "$work/home/data" "$work/home/config"
  mkdir -p "$install"
  cp "$BUILD/updater/updater" "$install/updater"
  cp "$work/image/ClientHost" "$install/ClientHost"
  printf '[SERVER]\r\nServerMode=HTTP\r\n[HTTP]\r\nURL=%s\r\n' "$url" > "$install/Vkt2Clnt.ini"
}
# Runs the updater of the installation in update mode; its exit code.
updater_run() {
  env -u DISPLAY -u WAYLAND_DISPLAY -u http_proxy -u https_proxy -u all_proxy \
    HOME="$work/home" XDG_DATA_HOME="$work/home/data" XDG_CONFIG_HOME="$work/home/config" XDG_RUNTIME_DIR="$work/home/runtime" \
    /usr/bin/time -v -o "$work/time.txt" "$work/install/updater" /UPDATEMODE 2>"$work/updater.err"
}
# Every file of the image, equal, in the installation.
installed_whole() {
  (cd "$work/image" && find . -type f -print0) | while IFS= read -r -d '' f; do
    cmp -s "$work/image/$f" "$work/install/$f" || { echo "$f"; return 1; }
  done
}
# Runs the updater on a fresh installation; prints "<wall seconds> <peak RSS KB>".
run_updater() {
  fresh_install
  # The commit flushes the whole file system: nothing another step left (the image, curl's
  # answers) is left to write back when the timed run starts.
  sync
  updater_run || bench_fail "the updater failed: $(tail -3 "$work/updater.err")"
  installed_whole >/dev/null || bench_fail "the updater's installation differs from the image"
  local wall rss
  wall=$(awk -F': ' '/Elapsed \(wall clock\)/ {n = split($2, p, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + p[i]; print s}' "$work/time.txt")
  rss=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time.txt")
  echo "$wall $rss"
}

# curl: one config, one connection, every chunk request of the image in the updater's framing.
# The answers go to one file, which check_curl reads afterwards.
make_curl_config() {
  local cfg=$work/curl.cfg size offset name
  : > "$cfg"
  : > "$work/curl.plan"
  while read -r name; do
    size=$(stat -c %s "$work/image/$name")
    offset=0
    while :; do
      local task="<CLIENTUPDATE action=\"get_file\" file_name=\"${name//\//\\}\" max_size=\"100000\" offset=\"$offset\" zip_result=\"1\"/>"
      # A quoted value of curl's config reads "\" as an escape: both "\" and '"' are escaped.
      task=${task//\\/\\\\}
      printf 'url = "%s"\ndata-urlencode = "method=job_process"\ndata-urlencode = "sessionid=0"\ndata-urlencode = "task=%s"\nnext\n' \
        "$url" "${task//\"/\\\"}" >> "$cfg"
      printf '%s\t%s\n' "$name" "$offset" >> "$work/curl.plan"
      offset=$((offset + 100000))
      [ "$offset" -lt "$size" ] || break
    done
  done < <(cd "$work/image" && find . -type f | sed 's|^\./||' | sort)
  sed -i '$d' "$cfg" # no "next" after the last request
}
curl_chunks() { # seconds
  local start end
  sync
  start=$(date +%s.%N)
  curl -s -K "$work/curl.cfg" > "$work/curl.out"
  end=$(date +%s.%N)
  awk "BEGIN {print $end - $start}"
}
# Every answer curl received is the chunk the plan asked for, with the image's bytes; prints the
# number of answers and of decoded bytes.
check_curl() {
  python3 - "$work/curl.out" "$work/curl.plan" "$work/image" <<'PY'
import base64, os, sys, zlib, xml.etree.ElementTree as ET
out, plan, image = sys.argv[1:]
data = open(out, "rb").read()
view = memoryview(data)
pos, count, total = 0, 0, 0
for line in open(plan, encoding="utf-8"):
    name, offset = line.rstrip("\n").split("\t")
    if not data.startswith(b"gzipv2", pos):
        sys.exit(f"answer {count + 1}: not a compressed answer: {data[pos:pos + 80]!r}")
    # One gzip member, fed in pieces so that the rest of the file is never copied.
    d = zlib.decompressobj(16 + 15)
    parts, p = [], pos + 6
    while not d.eof:
        if p >= len(data):
            sys.exit(f"answer {count + 1} is cut short")
        parts.append(d.decompress(view[p:p + 65536]))
        p += 65536
    pos = min(p, len(data)) - len(d.unused_data)
    text = b"".join(parts)
    root = ET.fromstring(text.rstrip(b"\0 \r\n\t"))
    if root.tag != "CLIENTUPDATE" or root.find("FILE") is None:
        sys.exit(f"answer {count + 1} for {name} at {offset} is no chunk: {text[:120]!r}")
    chunk = base64.b64decode("".join((root.find("FILE").text or "").split()))
    with open(os.path.join(image, name), "rb") as f:
        f.seek(int(offset))
        if f.read(len(chunk)) != chunk or len(chunk) != int(root.get("part_size")):
            sys.exit(f"answer {count + 1}: the chunk of {name} at {offset} differs from the image")
    count += 1
    total += len(chunk)
if pos != len(data):
    sys.exit("more answers than requests")
print(count, total)
PY
}

head -c $((LARGE_MB * 1000000)) /dev/urandom > "$work/image/big.dat"
make_curl_config
image_bytes=$(find "$work/image" -type f -printf '%s\n' | awk '{s += $1} END {print s}')
best_u= best_c= rss=
for _ in $(seq "$RUNS"); do
  read -r wall r < <(run_updater)
  c=$(curl_chunks)
  if [ -z "$best_u" ] || awk -v a="$wall" -v b="$best_u" 'BEGIN{exit !(a<b)}'; then best_u=$wall; fi
  if [ -z "$best_c" ] || awk -v a="$c" -v b="$best_c" 'BEGIN{exit !(a<b)}'; then best_c=$c; fi
  rss=$r
done
read -r answers curl_bytes < <(check_curl) || bench_fail "curl did not receive the image's chunks"
[ "$curl_bytes" = "$image_bytes" ] || bench_fail "curl received $curl_bytes bytes of chunks, the image has $image_bytes"
ratio=$(awk "BEGIN {printf \"%.2f\", $best_u / $best_c}")
echo "update of ${LARGE_MB} MB + $SMALL small files ($image_bytes bytes): updater ${best_u} s, curl ${best_c} s ($answers answers, $curl_bytes bytes checked)," \
     "ratio $ratio (best of $RUNS); updater peak RSS ${rss} KB"
bench_result "server update ${LARGE_MB} MB + $SMALL files" "curl, same chunks, keep-alive" "$ratio" "<=1.15"

head -c $((LARGE_MB2 * 1000000)) /dev/urandom > "$work/image/big.dat"
read -r wall2 rss2 < <(run_updater)
echo "update of ${LARGE_MB2} MB + $SMALL small files: updater ${wall2} s; updater peak RSS ${rss2} KB (was ${rss} KB at ${LARGE_MB} MB)"
bench_result "peak memory, ${LARGE_MB2} MB update" "the same at ${LARGE_MB} MB" "$(awk "BEGIN {printf \"%.2f\", $rss2 / $rss}")" "<=1.2"

# A connection lost at 90 % of a large file, then a second run against a sound server.
rm -f "$work/image/big.dat"
head -c $((RESUME_MB * 1000000)) /dev/urandom > "$work/image/resume.dat"
chunks=$(( (RESUME_MB * 1000000 + 99999) / 100000 ))
drop_at=$(( chunks * 9 / 10 + 1 ))
kill "$server_pid"; wait "$server_pid" 2>/dev/null || true
fresh_install
# The small files and the client program are already there: only the large file is fetched.
cp -a "$work/image/." "$work/install/"
rm "$work/install/resume.dat"
# Dropped four times in a row: the unattended run reconnects three times, then gives up.
bench_start_server --publish "$work/image" --fault "get_file:drop:$drop_at" --fault "get_file:drop:$((drop_at + 1))" \
  --fault "get_file:drop:$((drop_at + 2))" --fault "get_file:drop:$((drop_at + 3))"
sed -i "s|URL=.*|URL=$url\r|" "$work/install/Vkt2Clnt.ini"
if updater_run; then bench_fail "the first run did not fail at the dropped connection"; fi
kept=$(stat -c %s "$work/install/resume.dat.~new" 2>/dev/null || echo 0)
kill "$server_pid"; wait "$server_pid" 2>/dev/null || true
bench_start_server --publish "$work/image" --request-log "$work/requests.log"
sed -i "s|URL=.*|URL=$url\r|" "$work/install/Vkt2Clnt.ini"
updater_run || bench_fail "the second run failed: $(tail -3 "$work/updater.err")"
cmp -s "$work/image/resume.dat" "$work/install/resume.dat" || bench_fail "the resumed file differs from the image"
fetched=$(python3 - "$work/requests.log" "$((RESUME_MB * 1000000))" <<'PY'
import re, sys
size = int(sys.argv[2])
total = 0
for line in open(sys.argv[1], encoding="utf-8"):
    if 'action="get_file"' in line and 'resume.dat' in line:
        offset = int(re.search(r'offset="(\d+)"', line).group(1))
        total += max(0, min(100000, size - offset))
print(total)
PY
)
echo "resumed download of ${RESUME_MB} MB, connection lost at chunk $drop_at of $chunks: first run kept $kept bytes;" \
     "second run fetched $fetched bytes ($(awk "BEGIN {printf \"%.1f\", 100 * $fetched / ($RESUME_MB * 1000000)}") % of the file)"
bench_result "resume after a drop at 90 %" "the whole file" "$(awk "BEGIN {printf \"%.3f\", $fetched / ($RESUME_MB * 1000000)}")" "<=0.15"
