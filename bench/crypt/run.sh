#!/usr/bin/env bash
# What reading through the decryption costs: the read benchmark's FAT32 volume (512 MiB, 50,000
# files; bench/reads/inputs.sh) beside the same volume inside LUKS 2 with AES-XTS 256 (made by
# `cryptsetup reencrypt --encrypt`, as the fixtures are), in one run: corvello-cli list, image (the
# whole volume, read in order) and carve, each the median wall time of CRYPT_RUNS runs after one
# untimed run (warm cache), then each ratio encrypted / plain (goal: at most 1.5).
#   bench/crypt/run.sh          (run as root: the input is built through loop devices)
# Environment: CRYPT_BENCH_DIR (the inputs and outputs; default /tmp/corvello-reads-bench, shared
# with the read benchmark), CRYPT_RUNS (5), CRYPT_BUILD (build/bench), CRYPT_COLD=1: every run
# reads from the disk, the page cache dropped before it (as a volume is read the first time; the
# default reads a warm cache, where the decryption weighs most).
# Debian packages: cryptsetup-bin dosfstools mtools python3.
set -euo pipefail
cd "$(dirname "$0")/../.."
dir=${CRYPT_BENCH_DIR:-/tmp/corvello-reads-bench}
runs=${CRYPT_RUNS:-5}
build=${CRYPT_BUILD:-build/bench}

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVELLO_BUILD_TESTS=OFF -DCORVELLO_BUILD_UI=OFF >/dev/null
cmake --build "$build" -j 2 --target corvello-cli corvello_file_settings >/dev/null
cli=$(cd "$build/src" && pwd)/corvello-cli
bench/reads/inputs.sh "$dir" fat
plain=$dir/fat32-50k.img
crypt=$dir/fat32-50k-luks2.img
pw=$dir/luks.pw
printf 'corvello bench passphrase' >"$pw"
if [ ! -f "$crypt" ] || [ "$crypt" -ot "$plain" ]; then
  cp "$plain" "$crypt.new"
  truncate -s $(($(stat -c %s "$plain") + 32 * 1048576)) "$crypt.new"
  cryptsetup reencrypt --encrypt --batch-mode --type luks2 --cipher aes-xts-plain64 --key-size 512 \
    --reduce-device-size 32M --pbkdf pbkdf2 --pbkdf-force-iterations 1000 --key-file "$pw" "$crypt.new" >/dev/null
  mv "$crypt.new" "$crypt"
fi

out=$dir/crypt-out
# t CMD...: the median wall time of CMD over the runs, after one untimed run; every output is
# removed before each run.
t() {
  rm -rf "$out" "$out.map"
  "$@" >/dev/null 2>&1 || true
  local times=() i s e
  for ((i = 0; i < runs; i++)); do
    rm -rf "$out" "$out.map"
    if [ "${CRYPT_COLD:-0}" = 1 ]; then
      sync
      echo 3 >/proc/sys/vm/drop_caches
    fi
    s=$(date +%s.%N)
    "$@" >/dev/null 2>&1 || true
    e=$(date +%s.%N)
    times+=("$(echo "$e - $s" | bc)")
  done
  printf '%s\n' "${times[@]}" | sort -n | sed -n "$(((runs + 1) / 2))p"
}

printf '%-8s %10s %10s %7s   (%s cache)\n' work plain luks2 ratio "$([ "${CRYPT_COLD:-0}" = 1 ] && echo cold || echo warm)"
for work in list image carve; do
  case $work in
    list) a=$(t "$cli" list "$plain"); b=$(t "$cli" list "$crypt" --password-file "$pw") ;;
    image) a=$(t "$cli" image "$plain" --out "$out"); b=$(t "$cli" image "$crypt" --password-file "$pw" --out "$out") ;;
    carve) a=$(t "$cli" carve "$plain" --out "$out"); b=$(t "$cli" carve "$crypt" --password-file "$pw" --out "$out") ;;
  esac
  printf '%-8s %9.3fs %9.3fs %7.2f\n' "$work" "$a" "$b" "$(echo "$b / $a" | bc -l)"
done
rm -rf "$out" "$out.map"
