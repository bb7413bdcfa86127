#!/usr/bin/env bash
# The phone-card benchmark: what today's phones and cameras write, on a used exFAT card with
# 32 KiB clusters. The card is first filled with earlier files (noise, as anything a carver
# should not bring back), every other one is deleted, today's files are written into the gaps,
# so that some lie in pieces, and the card is formatted. corvello-cli carve, PhotoRec and
# foremost carve it in one run; per kind: files, files in pieces, files back byte for byte,
# files back whole (perhaps with bytes after them), files back in part (the first 4 KiB right
# but not the whole file), and the bytes each tool wrote; then, for each video, voice memo and
# HEIC picture (ISO media), the pieces it lies in on the card and how each tool brought it back.
#   bench/carve/phone-card.sh [BUILD_DIR]     (a Release build; default build/release; as root:
#                                               the card is written through a loop device)
# CARVE_BENCH_BASELINE=CLI carves the same card with another corvello-cli too (an earlier build),
# shown as "baseline" beside the others.
# Debian packages: ffmpeg imagemagick libheif-examples webp libimage-exiftool-perl 7zip
# p7zip-full lame flac vorbis-tools exfatprogs exfat-fuse testdisk foremost.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$(pwd)
build=${1:-build/release}
if [ ! -x "$build/src/corvello-cli" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVELLO_BUILD_TESTS=OFF >/dev/null
  cmake --build "$build" -j 2 --target corvello-cli corvello_file_settings >/dev/null
fi
cli=$(cd "$build/src" && pwd)/corvello-cli
work=${CARVE_BENCH_DIR:-$(mktemp -d "${TMPDIR:-/tmp}/corvello-phone.XXXXXX")}
WORK=$work
# shellcheck source=../../tests/fixtures/lib.sh
source "$root/tests/fixtures/lib.sh"  # loop_attach, mount_fuse, cleanup
trap 'cleanup; [ -n "${CARVE_BENCH_KEEP:-}" ] || rm -rf "$work"' EXIT  # the loop device is let go in any case
files=$work/files
rm -rf "$files"
mkdir -p "$files"
im=/usr/bin/convert

# --- Today's files ------------------------------------------------------------------------------
for k in $(seq 1 16); do  # phone photos with camera tags and a thumbnail
  w=$((1600 + 64 * k)); h=$((1200 + 48 * k))
  $im -seed $((100 + k)) -size ${w}x${h} plasma:fractal -attenuate 0.3 +noise Gaussian -quality $((82 + k % 12)) \
    "$files/IMG_$((4000 + k)).jpg"
  $im "$files/IMG_$((4000 + k)).jpg" -thumbnail 160x120 -quality 70 "$work/thumb.jpg"
  exiftool -q -overwrite_original -Make=Corvello -Model="Phone $k" -DateTimeOriginal="2025:06:0$((k % 9 + 1)) 10:00:00" \
    "-ThumbnailImage<=$work/thumb.jpg" "$files/IMG_$((4000 + k)).jpg"
done
for k in $(seq 1 8); do
  $im -seed $((200 + k)) -size 1600x1200 plasma:fractal -attenuate 0.2 +noise Gaussian -quality 60 "$files/IMG_$((5000 + k)).heic"
done
for k in 1 2 3 4; do
  $im -seed $((300 + k)) -size 1200x900 plasma:fractal "$work/webp.png"
  cwebp -quiet -q 80 "$work/webp.png" -o "$files/shared_$k.webp"
done
for k in 1 2 3 4; do
  $im -seed $((400 + k)) -size $((600 + 100 * k))x$((500 + 50 * k)) plasma:fractal -depth 8 \
    $([ $((k % 2)) = 0 ] && echo -compress RLE) "$files/design_$k.psd"
done
for k in 1 2; do
  $im -seed $((450 + k)) -size 1500x1000 plasma:fractal -depth 16 -compress none TIFF:"$files/RAW_$k.dng"
  exiftool -q -overwrite_original -DNGVersion="1 4 0 0" -Make=Corvello -Model="Phone RAW" "$files/RAW_$k.dng"
done
src=(-f lavfi -i "testsrc2=size=1280x720:rate=30" -f lavfi -i "sine=frequency=440:sample_rate=48000")
bitexact=(-fflags +bitexact -flags:v +bitexact -flags:a +bitexact -map_metadata -1)
for k in 1 2 3; do ffmpeg -v error "${src[@]}" -t $((2 + k)) -c:v libx264 -preset veryfast -crf 28 -c:a aac "${bitexact[@]}" "$files/VID_$k.mp4"; done
for k in 1 2; do ffmpeg -v error "${src[@]}" -t $((1 + k)) -c:v mjpeg -q:v 6 -c:a pcm_s16le "${bitexact[@]}" "$files/MOV_$k.mov"; done
for k in 1 2; do ffmpeg -v error "${src[@]}" -t 3 -c:v mpeg4 -q:v 6 -c:a libmp3lame "${bitexact[@]}" "$files/clip_$k.avi"; done
for k in 1 2; do ffmpeg -v error "${src[@]}" -t 3 -c:v libvpx -b:v 1M -c:a libvorbis "${bitexact[@]}" "$files/clip_$k.webm"; done
asrc=(-f lavfi -i "sine=frequency=330:sample_rate=44100,volume=0.5")
for k in 1 2 3; do ffmpeg -v error "${asrc[@]}" -t $((20 + 10 * k)) -c:a aac -b:a 96k "${bitexact[@]}" "$files/memo_$k.m4a"; done
for k in 1 2; do ffmpeg -v error "${asrc[@]}" -t 40 -c:a libmp3lame -b:a 128k "${bitexact[@]}" "$files/song_$k.mp3"; done
for k in 1 2; do ffmpeg -v error "${asrc[@]}" -t 20 -c:a flac "${bitexact[@]}" "$files/take_$k.flac"; done
for k in 1 2; do ffmpeg -v error "${asrc[@]}" -t 30 -c:a libvorbis "${bitexact[@]}" "$files/note_$k.ogg"; done
(cd "$files" && 7zz a -bso0 -bsp0 -mx=1 "$files/photos_1.7z" IMG_4001.jpg IMG_4002.jpg shared_1.webp >/dev/null)
(cd "$files" && 7z a -bso0 -bsp0 "$files/photos_2.7z" IMG_4003.jpg design_1.psd >/dev/null)
rm -f "$work/thumb.jpg" "$work/webp.png"
count=$(find "$files" -type f | wc -l)
real_bytes=$(find "$files" -type f -printf '%s\n' | awk '{s+=$1} END {print s}')

# --- The card: earlier files, every other one deleted, today's into the gaps, then formatted ----
img=$work/card.img
rm -f "$img"
truncate -s 192M "$img"
mkfs.exfat -c 32K -L PHONE "$img" >/dev/null
dev=$(loop_attach "$img")
CLEANUP+=("losetup -d $dev")  # loop_attach ran in a subshell: its own note of the device is lost
mnt=$work/mnt
mount_fuse exfat "$dev" "$mnt"
/usr/bin/python3 - "$mnt" <<'PY'
import os, random, sys
mnt = sys.argv[1]
rng = random.Random(2025)
os.makedirs(f"{mnt}/OLD")
k = 0
free = lambda: os.statvfs(mnt).f_bavail * os.statvfs(mnt).f_frsize
while free() > (12 << 20):
    size = rng.randrange(96 << 10, 3 << 20)
    with open(f"{mnt}/OLD/old_{k:04d}.bin", "wb") as f:
        f.write(rng.randbytes(min(size, free() - (10 << 20))))
    k += 1
for j in range(0, k, 2):
    os.remove(f"{mnt}/OLD/old_{j:04d}.bin")
PY
sync
(cd "$files" && for f in $(ls | sort); do cp "$f" "$mnt/$f"; sync; done)
sync
umount "$mnt"
mkfs.exfat -c 32K -L PHONE "$img" >/dev/null  # the quick format of a phone or camera
echo "card: $count of today's files, $real_bytes bytes, on a 192 MiB exFAT card (32 KiB clusters), used, then formatted"

now() { date +%s.%N; }
out=$work/out
rm -rf "$out" && mkdir -p "$out/photorec"
cat "$img" >/dev/null
t0=$(now); cat "$img" >/dev/null; t1=$(now); echo "cat $(echo "$t1 - $t0" | bc -l)" >"$work/times"
t0=$(now); "$cli" carve "$img" --out "$out/corvello" --quiet >/dev/null 2>"$work/corvello.err" || true; t1=$(now)
echo "corvello $(echo "$t1 - $t0" | bc -l)" >>"$work/times"
tools="corvello photorec foremost"
if [ -n "${CARVE_BENCH_BASELINE:-}" ]; then
  t0=$(now); "$CARVE_BENCH_BASELINE" carve "$img" --out "$out/baseline" --quiet >/dev/null 2>"$work/baseline.err" || true; t1=$(now)
  echo "baseline $(echo "$t1 - $t0" | bc -l)" >>"$work/times"
  tools="corvello baseline photorec foremost"
fi
t0=$(now); (cd "$out" && photorec /d "$out/photorec/recup" /cmd "$img" partition_none,options,paranoid,wholespace,search >/dev/null 2>&1) || true; t1=$(now)
echo "photorec $(echo "$t1 - $t0" | bc -l)" >>"$work/times"
t0=$(now); foremost -q -i "$img" -o "$out/foremost" >/dev/null 2>&1 || true; t1=$(now)
echo "foremost $(echo "$t1 - $t0" | bc -l)" >>"$work/times"

/usr/bin/python3 - "$files" "$img" "$out" "$work/times" $tools <<'PY'
import hashlib, os, struct, sys
files, img, out, times_path = sys.argv[1:5]
tools = sys.argv[5:]
CLUSTER = 32768
image = open(img, "rb").read()
times = dict((l.split()[0], float(l.split()[1])) for l in open(times_path))
originals = {}
for name in sorted(os.listdir(files)):
    b = open(os.path.join(files, name), "rb").read()
    # In one piece when its bytes stand whole at a cluster boundary where its first cluster is.
    whole_on_card, at = False, image.find(b[:4096])
    while at >= 0 and not whole_on_card:
        whole_on_card = at % CLUSTER == 0 and image[at:at + len(b)] == b
        at = image.find(b[:4096], at + 1)
    originals[name] = (b, not whole_on_card)
def kind(name): return name.rsplit(".", 1)[1]
def walk(top):
    for root, _, names in os.walk(top):
        for n in names:
            if n not in ("audit.txt", "report.xml") and not n.endswith(".log"):
                yield os.path.join(root, n)
results = {}
for tool in tools:
    outs = [open(p, "rb").read() for p in walk(os.path.join(out, tool))]
    digests = set(hashlib.sha256(o).hexdigest() for o in outs)
    heads = {}
    for o in outs:
        heads.setdefault(o[:4096], []).append(o)
    per = {}
    for name, (b, pieces) in originals.items():
        cands = heads.get(b[:4096], [])
        exact = hashlib.sha256(b).hexdigest() in digests
        whole = exact or any(o[:len(b)] == b for o in cands)
        part = not whole and len(cands) > 0
        per[name] = (exact, whole, part)
    results[tool] = (per, sum(len(o) for o in outs), len(outs))
kinds = sorted(set(kind(n) for n in originals))
print("| kind | files | in pieces | " + " | ".join(f"{t} exact / whole / partial" for t in tools) + " |")
print("|---|---|---|" + "---|" * len(tools))
def row(label, names):
    cells = []
    for tool in tools:
        per = results[tool][0]
        cells.append(" / ".join(str(sum(per[n][i] for n in names)) for i in range(3)))
    pieces = sum(originals[n][1] for n in names)
    print(f"| {label} | {len(names)} | {pieces} | " + " | ".join(cells) + " |")
for k in kinds:
    row(k, [n for n in originals if kind(n) == k])
row("all", list(originals))
row("in one piece", [n for n in originals if not originals[n][1]])
row("in pieces", [n for n in originals if originals[n][1]])
real = sum(len(b) for b, _ in originals.values())
print()
for tool in tools:
    per, written, n = results[tool]
    print(f"{tool}: {n} files written, {written:,} bytes ({written / real:.2f}x the {real:,} bytes of today's files), {times[tool]:.2f} s")
print(f"cat: {times['cat']:.3f} s")
# ISO media: the pieces each file lies in (its clusters found on the card in order, the next one
# taken where the last one ends when its bytes are there too), and each tool's result.
heap = struct.unpack_from("<I", image, 88)[0] << image[108]
where = {}
for at in range(heap, len(image) - CLUSTER + 1, CLUSTER):
    where.setdefault(hashlib.sha1(image[at:at + CLUSTER]).digest(), []).append(at)
def pieces(b):
    runs, last = 0, None
    for i in range(0, len(b), CLUSTER):
        chunk = b[i:i + CLUSTER]
        if len(chunk) == CLUSTER:
            spots = where.get(hashlib.sha1(chunk).digest(), [])
        else:
            spots = [at for at in range(heap, len(image), CLUSTER) if image[at:at + len(chunk)] == chunk]
        if not spots:
            return "?"
        at = last + CLUSTER if last is not None and last + CLUSTER in spots else min(
            [s for s in spots if last is None or s > last] or spots)
        runs += last is None or at != last + CLUSTER
        last = at
    return runs
print()
print("| ISO media file | size | pieces on the card | " + " | ".join(tools) + " |")
print("|---|---|---|" + "---|" * len(tools))
for name in sorted(n for n in originals if kind(n) in ("mp4", "mov", "m4a", "3gp", "heic")):
    b = originals[name][0]
    cells = []
    for tool in tools:
        exact, whole, part = results[tool][0][name]
        cells.append("exact" if exact else "whole" if whole else "partial" if part else "-")
    print(f"| {name} | {len(b):,} | {pieces(b)} | " + " | ".join(cells) + " |")
print()
missed = [n for n in originals if not results["corvello"][0][n][1]]
print("corvello did not bring back whole: " + (", ".join(f"{n}{' (in pieces)' if originals[n][1] else ''}" for n in missed) or "none"))
PY
