#!/usr/bin/env bash
# Inventory with CRC-32 of a generated tree (thousands of small files and a few large ones) beside
# cat and cksum over the same files, and an update from a shared folder beside cp -a into an empty
# folder. Page cache warm, same run. BUILD names the build folder (./run bench sets it).
set -euo pipefail
BUILD=${BUILD:-$(cd "$(dirname "$0")/.." && pwd)/build}
DRIVER=$BUILD/bench/ks_bench_update
SMALL=${SMALL:-4000}      # small files, 1-16 KiB, in 40 folders two levels deep
LARGE=${LARGE:-4}         # large files of LARGE_MB MiB each
LARGE_MB=${LARGE_MB:-64}
RUNS=${RUNS:-3}

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
TREE=$WORK/share

python3 - "$TREE" "$SMALL" "$LARGE" "$LARGE_MB" <<'PY'
import os, random, sys
root, small, large, large_mb = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
rnd = random.Random(7)
for i in range(small):
    folder = os.path.join(root, "dir%02d" % (i % 8), "sub%d" % (i % 5))
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "file%05d.bpl" % i), "wb") as f:
        f.write(rnd.randbytes(rnd.randint(1024, 16384)))
for i in range(large):
    with open(os.path.join(root, "large%d.dat" % i), "wb") as f:
        for _ in range(large_mb):
            f.write(rnd.randbytes(1 << 20))
with open(os.path.join(root, "srvlink.so"), "wb") as f:  # marks a complete reference copy
    f.write(b"marker")
PY

mapfile -d '' FILES < <(find "$TREE" -type f -print0 | sort -z)
BYTES=$(du -sb "$TREE" | cut -f1)
echo "tree: ${#FILES[@]} files, $((BYTES / 1048576)) MiB"
cat "${FILES[@]}" > /dev/null # warm the page cache

best() { # the shortest of RUNS runs of a command (or function), in seconds
    local best= t TIMEFORMAT=%R
    for _ in $(seq "$RUNS"); do
        t=$( { time "$@" > /dev/null 2>&1; } 2>&1 )
        if [ -z "$best" ] || awk -v a="$t" -v b="$best" 'BEGIN{exit !(a<b)}'; then best=$t; fi
    done
    echo "$best"
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN{ if (b > 0) printf "%.2f", a / b; else print "n/a" }'; }

T_INV=$(best "$DRIVER" inventory "$TREE")
T_CAT=$(best cat "${FILES[@]}")
T_CKSUM=$(best cksum "${FILES[@]}")
echo "inventory with CRC-32: ${T_INV} s   cat: ${T_CAT} s   cksum: ${T_CKSUM} s"
echo "ratio inventory/cksum: $(ratio "$T_INV" "$T_CKSUM")   inventory/cat: $(ratio "$T_INV" "$T_CAT")"

share_update() {
    rm -rf "$WORK/install" && mkdir "$WORK/install"
    "$DRIVER" share "$TREE" "$WORK/install"
}
copy_all() {
    rm -rf "$WORK/copy" && mkdir "$WORK/copy"
    cp -a "$TREE/." "$WORK/copy/"
}
# The update flushes every new file to disk before it may replace anything; cp -a flushes
# nothing. The copy followed by one sync of the file system shows what durability costs.
copy_all_synced() {
    copy_all
    sync -f "$WORK/copy"
}
sync
T_SHARE=$(best share_update)
T_CP=$(best copy_all)
T_CPSYNC=$(best copy_all_synced)
cmp <(cd "$TREE" && find . -type f -exec cksum {} + | sort) <(cd "$WORK/install" && find . -type f -exec cksum {} + | sort) \
    || { echo "share update: content differs from the share" >&2; exit 1; }
echo "share update into an empty folder: ${T_SHARE} s   cp -a: ${T_CP} s   cp -a + sync: ${T_CPSYNC} s"
echo "ratio share update/cp -a: $(ratio "$T_SHARE" "$T_CP")   share update/(cp -a + sync): $(ratio "$T_SHARE" "$T_CPSYNC")"
