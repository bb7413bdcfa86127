#!/usr/bin/env bash
# A failing disk read directly, with no image and no map: a FUSE file (bench/failing's medium)
# that holds the fat12-floppy volume and whose two chosen sectors, inside one file's data, fail
# with EIO as a disk's do. `save` must read each bad sector at most twice in the run (once inside
# a larger read, once alone to find it), name that file as damaged by the 1,024 bytes it lacks,
# exit with 3, name the failed sectors at the end with the advice to image the disk first, and
# give every other file byte for byte as the manifest says.
#   failing-device.sh CLI FAILING_MEDIUM IMAGE MANIFEST
# Exits 77 (skipped, saying why) where a FUSE file system cannot be mounted.
set -euo pipefail
cli=$1 medium=$2 image=$3 manifest=$4
command -v fusermount3 >/dev/null || { echo "skipped: fusermount3 is not installed"; exit 77; }
[ -c /dev/fuse ] || { echo "skipped: no /dev/fuse here"; exit 77; }
work=$(mktemp -d /tmp/corvello-failing-device.XXXXXX)
mnt=$work/mnt
mkdir -p "$mnt"
pid=
cleanup() {
  fusermount3 -u "$mnt" 2>/dev/null || true
  [ -z "$pid" ] || wait "$pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAILED: $*" >&2
  exit 1
}

# The victim: the first file of at least two sectors held in one run; its first two data sectors
# go bad.
"$cli" list --format dfxml "$image" >"$work/listing.xml"
read -r victim sector < <(python3 - "$work/listing.xml" <<'PY'
import sys, xml.etree.ElementTree as ET
ns = {"d": "http://www.forensicswiki.org/wiki/Category:Digital_Forensics_XML"}
for o in ET.parse(sys.argv[1]).getroot().iter("{%s}fileobject" % ns["d"]):
    runs = o.findall("d:byte_runs/d:byte_run", ns)
    if o.findtext("d:name_type", namespaces=ns) == "r" and len(runs) == 1 and int(runs[0].get("len")) >= 1024 \
            and " " not in o.findtext("d:filename", namespaces=ns):
        print(o.findtext("d:filename", namespaces=ns), int(runs[0].get("img_offset")) // 512)
        break
PY
)
[ -n "${victim:-}" ] || fail "no file of two sectors in one run in $image"
printf '%s\n%s\n' "$sector" "$((sector + 1))" >"$work/bad.txt"

"$medium" "$mnt" --backing "$image" --bad "$work/bad.txt" --fail-ms 10 -f -s >"$work/fuse.log" 2>&1 &
pid=$!
for _ in $(seq 1 50); do
  [ -e "$mnt/medium" ] && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
[ -e "$mnt/medium" ] || { echo "skipped: the FUSE medium could not be mounted: $(tr '\n' ' ' <"$work/fuse.log")"; exit 77; }
cat "$mnt/stats" >/dev/null  # the count starts now

status=0
"$cli" save "$mnt/medium" --out "$work/out" >"$work/out.txt" 2>"$work/err.txt" || status=$?
[ "$status" = 3 ] || fail "save exited $status, not 3: $(cat "$work/err.txt")"
most=$(sed -n 's/^most_reads_of_a_bad_sector //p' "$mnt/stats")
[ "$most" -ge 1 ] && [ "$most" -le 2 ] || fail "a bad sector was read $most times in one run"
grep -q "read(s) of $mnt/medium failed" "$work/err.txt" || fail "the failed reads are not reported: $(cat "$work/err.txt")"
grep -q "sector $sector-$((sector + 1))" "$work/err.txt" || fail "the bad sectors are not named: $(cat "$work/err.txt")"
grep -q "corvello-cli image" "$work/err.txt" || fail "no advice to image the disk first"
grep -F "$victim" "$work/err.txt" | grep -q "1024" || fail "$victim is not named as lacking 1024 bytes: $(cat "$work/err.txt")"

# Every other file as the manifest says.
checked=0
while IFS=$'\t' read -r kind _ _ sha path; do
  [ "$kind" = f ] && [ "$path" != "$victim" ] || continue
  got=$(sha256sum "$work/out/$path" | cut -d' ' -f1)
  [ "$got" = "$sha" ] || fail "$path differs from the manifest"
  checked=$((checked + 1))
done <"$manifest"
[ "$checked" -gt 300 ] || fail "only $checked files compared"
echo "failing device: $victim damaged (sectors $sector-$((sector + 1)), each read at most $most times), $checked other files exact"
