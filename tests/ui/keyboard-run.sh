#!/usr/bin/env bash
# The wizard as a keyboard user drives it, under a real X server (Xvfb) with a window manager
# (openbox), at scale factor 2 on a 1400x900 screen, by keys alone (xdotool): from the first
# page (the sample disk opened) through the partition-scan mode, the volume list, the recovery
# mode and the scan to a save of the whole volume; the saved files are checked against the
# sample disk's manifest. Skips (exit 77) when Xvfb, openbox or xdotool is missing.
#   keyboard-run.sh CORVELLO SAMPLE_DISK_IMAGE SAMPLE_DISK_MANIFEST
set -uo pipefail
corvello=$(realpath "$1") image=$(realpath "$2") manifest=$(realpath "$3")

for tool in Xvfb openbox xdotool xwininfo xprop; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "SKIPPED: $tool is not installed (Debian packages xvfb, openbox, xdotool, x11-utils; scripts/deps.sh installs them for the tests)"
    exit 77
  fi
done

work=$(mktemp -d "${TMPDIR:-/tmp}/corvello-keyboard.XXXXXX")
pids=()
finish() {
  local i
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[$i]}" 2>/dev/null; done
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do wait "${pids[$i]}" 2>/dev/null; done
  [ -n "${VERBOSE:-}" ] && cat "$work/corvello.log" >&2
  rm -rf "$work"
}
trap finish EXIT

fail() {
  echo "FAILED: $*" >&2
  if [ -n "${VERBOSE:-}" ]; then
    find "$work/out" | head -20 >&2
    kill -0 "${corvello_pid:-0}" 2>/dev/null && echo "the wizard still runs" >&2
    xdotool getactivewindow getwindowname >&2
  fi
  # What the screen showed, for whoever reads the log.
  if command -v import >/dev/null 2>&1 && [ -n "${SHOT_DIR:-}" ]; then
    import -display "$DISPLAY" -window root "$SHOT_DIR/keyboard-run-failed.png" 2>/dev/null &&
      echo "the screen at that moment: $SHOT_DIR/keyboard-run-failed.png" >&2
  fi
  exit 1
}

# An X server on a free display, 1400x900.
Xvfb -displayfd 3 -screen 0 1400x900x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
export DISPLAY=":$(head -n 1 "$work/display")"
openbox --sm-disable >"$work/openbox.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break; sleep 0.1; done

# The wizard, as a user starts it with an image, its settings and lock in folders of this run.
mkdir -p "$work/home" "$work/config" "$work/run" "$work/out"
chmod 700 "$work/run"
# Started in the output folder: the folder chooser opens there, and Enter chooses it.
cd "$work/out" || fail "no output folder"
env -u XDG_CURRENT_DESKTOP -u QT_QPA_PLATFORMTHEME HOME="$work/home" XDG_CONFIG_HOME="$work/config" \
  XDG_RUNTIME_DIR="$work/run" QT_QPA_PLATFORM=xcb QT_SCALE_FACTOR=2 TZ=UTC ASAN_OPTIONS=detect_leaks=0 \
  "$corvello" "$image" >"$work/corvello.log" 2>&1 &
pids+=($!)
corvello_pid=$!

active() { xdotool getactivewindow 2>/dev/null || echo none; }
# Waits until a window other than $1 is active (a page or a message box opened); prints it.
# With $2 "box", only a message box counts (a window less tall than the pages); with "page",
# only a page; with a text, only a window of that title.
next_window() {
  local w
  for _ in $(seq 600); do
    w=$(active)
    if [ "$w" != none ] && [ "$w" != "$1" ] && is_kind "$w" "${2:-}"; then
      sleep 0.3  # the window takes the focus it was given
      echo "$w"
      return 0
    fi
    kill -0 "$corvello_pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}
key() { xdotool key --clearmodifiers "$@"; }
height_of() { xwininfo -id "$1" | sed -n 's/^ *Height: *//p'; }
is_kind() {
  case $2 in
    "") return 0 ;;
    box) [ "$(height_of "$1")" -lt 600 ] ;;
    page) [ "$(height_of "$1")" -ge 600 ] && [ "$(xdotool getwindowname "$1")" = Corvello ] ;;
    *) [ "$(xdotool getwindowname "$1")" = "$2" ] ;;
  esac
}
# Every window the wizard opens fits the screen: its buttons are reachable.
fits() {
  local geometry
  for _ in $(seq 30); do
    # xwininfo tells where the window is on the screen (xdotool adds the frame to it).
    geometry=$(xwininfo -id "$1" | sed -n 's/^ *Absolute upper-left X: *\(-\?[0-9]*\)/X=\1/p; s/^ *Absolute upper-left Y: *\(-\?[0-9]*\)/Y=\1/p; s/^ *Width: *\([0-9]*\)/WIDTH=\1/p; s/^ *Height: *\([0-9]*\)/HEIGHT=\1/p') || return 1
    eval "$geometry"
    [ "$X" -ge 0 ] && [ "$Y" -ge 0 ] && [ $((X + WIDTH)) -le 1400 ] && [ $((Y + HEIGHT)) -le 900 ] && return 0
    sleep 0.1
  done
  fail "$2 ($WIDTH x $HEIGHT at $X,$Y) does not fit the 1400x900 screen"
}

step() {
  local name=$1 before=$2 kind=${3:-} w
  w=$(next_window "$before" "$kind") || fail "$name did not open (log: $(tail -n 5 "$work/corvello.log"))"
  [ -n "${VERBOSE:-}" ] && xwininfo -id "$w" | grep -E 'Absolute|Width|Height' >&2
  fits "$w" "$name"
  echo "$w"
}

first=$(step "the first page" none page) || exit 1
key Return
modes=$(step "the partition-scan mode page" "$first" page) || exit 1
key Return
volumes=$(step "the volume list" "$modes" page) || exit 1
key Down Up  # the arrows choose a volume: back to the first, the FAT32 one
key Return
recovery=$(step "the recovery mode page" "$volumes" page) || exit 1
key Return
# The results page opens and scans; its closing message follows.
notice=$(step "the scan's closing message" "$recovery" box) || exit 1
key Return
scan=$(step "the results page after its closing message" "$notice" page) || exit 1
# On the tree's root: Space ticks the whole volume, Enter saves; Save asks for the folder.
key space
sleep 0.3
key Return
chooser=$(step "the folder chooser" "$scan" "Please choose a folder.") || exit 1
key Return  # Choose: the folder it opened in
question=$(step "the question before the save" "$chooser" box) || exit 1
key y  # "... do u want to continue dumping these files..?" Yes
report=$(step "the save's closing message" "$question" box) || exit 1
key Return

# The files the volume holds, live and deleted, saved as the manifest says.
checked=0
while IFS=$'\t' read -r kind state size sha path; do
  [ "$kind" = f ] && [ "$state" = live ] || continue
  saved="$work/out/$path"
  for _ in $(seq 100); do [ -f "$saved" ] && break; sleep 0.1; done
  [ -f "$saved" ] || fail "$path was not saved"
  [ "$(sha256sum "$saved" | cut -d' ' -f1)" = "$sha" ] || fail "$path was saved with other bytes"
  checked=$((checked + 1))
done <"$manifest"
[ "$checked" -gt 0 ] || fail "the manifest names no live file"
echo "saved by keyboard alone and checked: $checked file(s) (windows $first $modes $volumes $recovery $scan $notice $chooser $question $report)"
