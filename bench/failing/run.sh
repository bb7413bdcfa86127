#!/usr/bin/env bash
# The rescue of a failing disk: `corvello-cli image` beside GNU ddrescue, with the same number of
# retry passes, one after the other on the same medium: a FUSE file (failing_medium.cpp) whose
# unreadable sectors, in clusters, fail with EIO after a delay. Prints each tool's time, its
# failed reads and the most reads of one bad sector, the ratio of the times, and whether the two
# maps name the same areas and the two images hold the same bytes.
#
#   bench/failing/run.sh [--build DIR] [--size BYTES] [--bad N] [--fail-ms N] [--retries N]
# Defaults: build/test, 1 GiB, 2000 bad sectors, 100 ms a failed read, 1 retry pass. Needs
# ddrescue, fusermount3 and the fuse3 development files; runs as a user who may mount FUSE.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$root/build/test
size=$((1 << 30))
bad=2000
failMs=100
retries=1
while [ $# -gt 0 ]; do
  case $1 in
    --build) build=$(cd "$2" && pwd); shift 2 ;;
    --size) size=$2; shift 2 ;;
    --bad) bad=$2; shift 2 ;;
    --fail-ms) failMs=$2; shift 2 ;;
    --retries) retries=$2; shift 2 ;;
    *) echo "run.sh: unknown option $1" >&2; exit 2 ;;
  esac
done
cli=$build/src/corvello-cli
[ -x "$cli" ] || { echo "run.sh: build corvello-cli first ($cli)" >&2; exit 1; }
work=$build/bench-failing
mnt=$work/mnt
fusermount3 -u "$mnt" 2>/dev/null || true
rm -rf "$work"
mkdir -p "$mnt"

g++ -O2 -std=c++20 "$here/failing_medium.cpp" $(pkg-config --cflags --libs fuse3) -o "$work/failing_medium"

# The bad sectors: clusters of 1 to 40 sectors at random places (a fixed seed), 2000 in all.
python3 - "$size" "$bad" > "$work/bad.txt" <<'PY'
import random, sys
size, total = int(sys.argv[1]), int(sys.argv[2])
random.seed(20240611)
sectors, bad = size // 512, set()
while len(bad) < total:
    n = min(random.randint(1, 40), total - len(bad))
    start = random.randrange(0, sectors - n)
    if any(s in bad for s in range(start - 1, start + n + 1)):
        continue
    bad.update(range(start, start + n))
print("\n".join(str(s) for s in sorted(bad)))
PY
clusters=$(python3 -c "
import sys
s=[int(x) for x in open('$work/bad.txt')]
print(sum(1 for i,x in enumerate(s) if i==0 or s[i-1]!=x-1))")

"$work/failing_medium" "$mnt" --size "$size" --bad "$work/bad.txt" --fail-ms "$failMs" -f -s &
fuse=$!
cleanup() { fusermount3 -u "$mnt" 2>/dev/null || true; wait "$fuse" 2>/dev/null || true; }
trap cleanup EXIT
for _ in $(seq 100); do [ -e "$mnt/medium" ] && break; sleep 0.1; done
cat "$mnt/stats" > /dev/null

echo "medium: $size bytes, $bad unreadable sectors in $clusters clusters, $failMs ms a failed read, $retries retry pass(es)"
run() {  # NAME COMMAND...: time, then the medium's counts
  local name=$1; shift
  local t0 t1
  t0=$(date +%s.%N)
  "$@" > "$work/$name.out" 2> "$work/$name.err" || true
  t1=$(date +%s.%N)
  local stats
  stats=$(cat "$mnt/stats")
  local failed most
  failed=$(echo "$stats" | awk '/failed_reads/ {print $2}')
  most=$(echo "$stats" | awk '/most_reads/ {print $2}')
  echo "$name $(echo "$t1 - $t0" | bc) $failed $most"
}
ddr=$(run ddrescue ddrescue -q -r"$retries" "$mnt/medium" "$work/ddrescue.img" "$work/ddrescue.map")
ours=$(run corvello "$cli" -q image "$mnt/medium" --out "$work/corvello.img" --retries "$retries")

python3 - "$work" "$ddr" "$ours" <<'PY'
import sys
work, ddr, ours = sys.argv[1], sys.argv[2].split(), sys.argv[3].split()
def areas(path):
    out, status = [], False
    for line in open(path):
        w = line.split("#")[0].split()
        if not w: continue
        if not status: status = True; continue
        pos, size, st = int(w[0], 0), int(w[1], 0), w[2]
        if out and out[-1][2] == st and out[-1][0] + out[-1][1] == pos:
            out[-1] = (out[-1][0], out[-1][1] + size, st)
        else:
            out.append((pos, size, st))
    return out
a, b = areas(work + "/ddrescue.map"), areas(work + "/corvello.img.map")
bad = sum(s for p, s, st in b if st != "+")
print("%-22s %10s %13s %26s" % ("tool", "seconds", "failed reads", "most reads of a bad sector"))
for name, t, failed, most in (ddr, ours):
    print("%-22s %10.1f %13s %26s" % ("GNU ddrescue" if name == "ddrescue" else "corvello-cli image", float(t), failed, most))
print("ratio corvello / ddrescue: %.3f" % (float(ours[1]) / float(ddr[1])))
print("maps name the same areas: %s (%d areas; corvello leaves %d bytes unread)" % ("yes" if a == b else "NO", len(b), bad))
with open(work + "/ddrescue.img", "rb") as f, open(work + "/corvello.img", "rb") as g:
    same = True
    while True:
        x, y = f.read(1 << 20), g.read(1 << 20)
        if x != y[:len(x)] or (not x and y.strip(b"\0")): same = False; break
        if not x: break
print("images hold the same bytes: %s" % ("yes" if same else "NO"))
PY
