#!/usr/bin/env bash
# The file layer beside the tools it stands next to, same data, same run, page cache warm:
#   inventory with CRC-32 of a tree (no checksum cache)           beside cksum (and cat)
#   no-change inventory of NOCHANGE files (checksum cache)        beside rsync -an to a copy
#   share update into an empty folder                             beside cp -a + sync (and cp -a)
#   share update of a tree where 1% of the files changed          beside rsync -a + sync -f (and rsync -a)
# A reference whose result differs from the project's is an error, not a figure.
# BUILD names the build folder (./run bench sets it).
set -euo pipefail
BUILD=${BUILD:-$(cd "$(dirname "$0")/.." && pwd)/build}
DRIVER=$BUILD/bench/ks_bench_update
SMALL=${SMALL:-4000}      # small files, 1-16 KiB, in 40 folders two levels deep
LARGE=${LARGE:-4}         # large files of LARGE_MB MiB each
LARGE_MB=${LARGE_MB:-64}
NOCHANGE=${NOCHANGE:-20000}
RUNS=${RUNS:-3}

for tool in cksum rsync cp python3; do
    command -v "$tool" > /dev/null || { echo "bench: $tool is missing (packages.txt)" >&2; exit 1; }
done

source "$(dirname "$0")/report.bash"

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
TREE=$WORK/share
# The checksum cache of these trees stays inside the work folder.
export XDG_CACHE_HOME=$WORK/cache
MANY=$WORK/many

python3 - "$TREE" "$SMALL" "$LARGE" "$LARGE_MB" "$MANY" "$NOCHANGE" <<'PY'
import os, random, sys
root, small, large, large_mb, many, nochange = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), sys.argv[5], int(sys.argv[6])
rnd = random.Random(7)
def tree(root, count):
    for i in range(count):
        folder = os.path.join(root, "dir%02d" % (i % 8), "sub%d" % (i % 5))
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "file%05d.bpl" % i), "wb") as f:
            f.write(rnd.randbytes(rnd.randint(1024, 16384)))
    with open(os.path.join(root, "srvlink.so"), "wb") as f:  # marks a complete reference copy
        f.write(b"marker")
tree(root, small)
for i in range(large):
    with open(os.path.join(root, "large%d.dat" % i), "wb") as f:
        for _ in range(large_mb):
            f.write(rnd.randbytes(1 << 20))
tree(many, nochange - 1)
PY

mapfile -d '' FILES < <(find "$TREE" -type f -print0 | sort -z)
BYTES=$(du -sb "$TREE" | cut -f1)
echo "tree: ${#FILES[@]} files, $((BYTES / 1048576)) MiB; no-change tree: $(find "$MANY" -type f | wc -l) files"
cat "${FILES[@]}" > /dev/null # warm the page cache
sync

elapsed() { # seconds one run of a command (or function) takes
    local TIMEFORMAT=%R
    { time "$@" > /dev/null 2>&1; } 2>&1
}
best() { # the shortest of RUNS runs
    local best= t
    for _ in $(seq "$RUNS"); do
        t=$(elapsed "$@")
        if [ -z "$best" ] || awk -v a="$t" -v b="$best" 'BEGIN{exit !(a<b)}'; then best=$t; fi
    done
    echo "$best"
}
best_alternating() { # "A B": the shortest of RUNS runs of each of two commands (strings for
    # eval), run in turn, so that a passing disturbance of the machine falls on both alike
    local a=$1 b=$2 best_a= best_b= t
    for _ in $(seq "$RUNS"); do
        t=$(eval "elapsed $a")
        if [ -z "$best_a" ] || awk -v x="$t" -v y="$best_a" 'BEGIN{exit !(x<y)}'; then best_a=$t; fi
        t=$(eval "elapsed $b")
        if [ -z "$best_b" ] || awk -v x="$t" -v y="$best_b" 'BEGIN{exit !(x<y)}'; then best_b=$t; fi
    done
    echo "$best_a $best_b"
}
best_prepared() { # the shortest of RUNS runs of $2..., each after an untimed run of $1
    local prepare=$1 best= t
    shift
    for _ in $(seq "$RUNS"); do
        "$prepare"
        t=$(elapsed "$@")
        if [ -z "$best" ] || awk -v a="$t" -v b="$best" 'BEGIN{exit !(a<b)}'; then best=$t; fi
    done
    echo "$best"
}
best_prepared_alternating() { # "PREP_A A PREP_B B": best_prepared of both, run in turn
    local best_a= best_b= t
    for _ in $(seq "$RUNS"); do
        "$1"
        t=$(elapsed "$2")
        if [ -z "$best_a" ] || awk -v x="$t" -v y="$best_a" 'BEGIN{exit !(x<y)}'; then best_a=$t; fi
        "$3"
        t=$(elapsed "$4")
        if [ -z "$best_b" ] || awk -v x="$t" -v y="$best_b" 'BEGIN{exit !(x<y)}'; then best_b=$t; fi
    done
    echo "$best_a $best_b"
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN{ if (b > 0) printf "%.2f", a / b; else print "n/a" }'; }
same_trees() {
    cmp -s <(cd "$1" && find . -type f -exec cksum {} + | sort) <(cd "$2" && find . -type f -exec cksum {} + | sort) \
        || { echo "bench: $2 differs from $1" >&2; exit 1; }
}

# 1. Inventory with CRC-32, every file read.
read -r T_INV T_CKSUM < <(best_alternating '"$DRIVER" inventory "$TREE"' 'cksum "${FILES[@]}"')
T_CAT=$(best cat "${FILES[@]}")
# The references did the same work: cksum summed every file, the inventory listed every file.
[ "$(cksum "${FILES[@]}" | wc -l)" -eq "${#FILES[@]}" ] || bench_fail "cksum did not sum every file"
INV_FILES=$("$DRIVER" inventory "$TREE" | awk '{print $1}')
[ "$INV_FILES" -eq "${#FILES[@]}" ] || bench_fail "the inventory listed $INV_FILES files of ${#FILES[@]}"
echo "inventory with CRC-32: ${T_INV} s   cksum: ${T_CKSUM} s   cat: ${T_CAT} s"
bench_result "inventory with CRC-32" "cksum" "$(ratio "$T_INV" "$T_CKSUM")" "<=1.0"

# 2. No-change inventory: the checksum cache answers for every file. A file changed within the
# last seconds is never remembered, so the cache is filled once the tree has aged a little.
cp -a "$MANY" "$WORK/many-copy"
sleep 4
"$DRIVER" nochange "$MANY" > /dev/null
read -r T_NOCHANGE T_RSYNC_N < <(best_alternating '"$DRIVER" nochange "$MANY"' 'rsync -an "$MANY/" "$WORK/many-copy/"')
NC_FILES=$("$DRIVER" nochange "$MANY" | awk '{print $1}')
[ "$NC_FILES" -eq "$NOCHANGE" ] || bench_fail "the no-change inventory listed $NC_FILES files of $NOCHANGE"
# rsync -an compared the same files and found nothing to send.
[ -z "$(rsync -an --out-format='%n' "$MANY/" "$WORK/many-copy/" | grep -v '/$')" ] || bench_fail "rsync -an found changes between the copies"
echo "no-change inventory ($NOCHANGE files): ${T_NOCHANGE} s   rsync -an: ${T_RSYNC_N} s"
bench_result "no-change inventory, $NOCHANGE files" "rsync -an" "$(ratio "$T_NOCHANGE" "$T_RSYNC_N")" "<=1.0"

# 3. Share update into an empty folder. The update flushes its new files to disk before it
# replaces anything; cp -a flushes nothing, so cp -a followed by one sync is the reference. Each
# timed run starts with nothing left to write back, so that no run flushes what another left.
empty_install() { rm -rf "$WORK/install" && mkdir "$WORK/install" && sync; }
empty_copy() { rm -rf "$WORK/copy" && mkdir "$WORK/copy" && sync; }
share_update() { "$DRIVER" share "$TREE" "$WORK/install"; }
copy_all() { cp -a "$TREE/." "$WORK/copy/"; }
copy_all_synced() { copy_all && sync -f "$WORK/copy"; }
T_CP=$(best_prepared empty_copy copy_all)
read -r T_SHARE T_CPSYNC < <(best_prepared_alternating empty_install share_update empty_copy copy_all_synced)
same_trees "$TREE" "$WORK/install"
same_trees "$TREE" "$WORK/copy"
echo "share update into an empty folder: ${T_SHARE} s   cp -a + sync: ${T_CPSYNC} s   cp -a: ${T_CP} s"
bench_result "share update into an empty folder" "cp -a + sync" "$(ratio "$T_SHARE" "$T_CPSYNC")" "<=1.3"

# 4. Share update where 1% of the files changed (new content and time on the share).
cp -a "$TREE" "$WORK/install-base"
mapfile -t SMALLFILES < <(find "$TREE" -name 'file*.bpl' | sort)
for ((i = 0; i < ${#SMALLFILES[@]}; i += 100)); do
    head -c 4096 /dev/urandom > "${SMALLFILES[$i]}"
done
changed_install() { rm -rf "$WORK/install" && cp -a "$WORK/install-base" "$WORK/install" && sync; }
changed_copy() { rm -rf "$WORK/copy" && cp -a "$WORK/install-base" "$WORK/copy" && sync; }
rsync_all() { rsync -a "$TREE/" "$WORK/copy/"; }
rsync_all_synced() { rsync_all && sync -f "$WORK/copy"; }
T_RSYNC=$(best_prepared changed_copy rsync_all)
same_trees "$TREE" "$WORK/copy"
read -r T_SHARE1 T_RSYNCSYNC < <(best_prepared_alternating changed_install share_update changed_copy rsync_all_synced)
same_trees "$TREE" "$WORK/install"
same_trees "$TREE" "$WORK/copy"
echo "share update, 1% changed: ${T_SHARE1} s   rsync -a + sync -f: ${T_RSYNCSYNC} s   rsync -a: ${T_RSYNC} s"
echo "  ratio share update/rsync -a: $(ratio "$T_SHARE1" "$T_RSYNC")"
bench_result "share update, 1 % changed" "rsync -a + sync -f" "$(ratio "$T_SHARE1" "$T_RSYNCSYNC")" "<=2.0"
