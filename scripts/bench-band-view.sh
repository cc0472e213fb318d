#!/usr/bin/env bash
# The band view's figures, for scripts/bench.sh: the signal browser's
# benchmark, tolaven-modem browse on an hour of 40 signals 60 Hz apart, and
# the real terminal in a 100x45 tmux pane hearing those 40 signals for 60 s
# (its CPU from /proc). Writes docs/band_view.md and the picture
# docs/waterfall.png (tolaven-modem waterfall of a minute of the simulated
# band). Usage: scripts/bench-band-view.sh BUILD_DIR
set -euo pipefail
cd "$(dirname "$0")/.."
dir=$1
work=$(mktemp -d)
socket="tolaven-bench-$$"
tmux_() { env -u TMUX LC_ALL=C.UTF-8 tmux -u -f /dev/null -L "$socket" "$@"; }
trap 'tmux_ kill-server 2>/dev/null || true; rm -rf "$work"' EXIT

echo "signal browser..." >&2
"$dir/bench/dsk/bench_browser" >"$work/browser.txt"
"$dir/bench/dsk/bench_browser" --forty "$work/forty.wav" 3600
"$dir/bench/dsk/bench_browser" --band "$work/band.wav" 60
echo "signal browser on random layouts..." >&2
"$dir/bench/dsk/bench_browser_layouts" >"$work/layouts.txt"
"$dir/bench/dsk/bench_browser_layouts" --hour "$work/hour.wav"

echo "browse an hour of 40 signals..." >&2
TIMEFORMAT="%R %U %S"
{ time "$dir/app/tolaven-modem" browse "$work/forty.wav" >"$work/browse.txt"; } 2>"$work/browse.time"
read -r browse_real browse_user browse_sys <"$work/browse.time"
browse_found=$(wc -l <"$work/browse.txt")
{ time "$dir/app/tolaven-modem" browse "$work/hour.wav" >/dev/null; } 2>"$work/hour.time"
read -r hour_real hour_user hour_sys <"$work/hour.time"

"$dir/app/tolaven-modem" waterfall "$work/band.wav" docs/waterfall.png

# The terminal in a 100x45 tmux pane on the software DSK reading WAV in real
# time, BANDVIEW=$2, for 60 s: its CPU in percent of one core (from /proc),
# and that of its main thread.
terminal_cpu() {
  local run="$work/run-$3"
  mkdir "$run"
  cp demo/TOLAVEN.COD demo/TOLAVEN.DSK "$run/"
  printf 'DSKLINE=soft\nWAVIN=%s\nCODE=V\nBANDVIEW=%s\n' "$1" "$2" >"$run/TOLAVEN.INI"
  tmux_ new-session -d -s "$3" -x 100 -y 45 "cd '$run' && '$PWD/$dir/app/tolaven'; sleep 30"
  sleep 5
  local shell pid before after main_before main_after
  shell=$(tmux_ display -p -t "$3" '#{pane_pid}')
  pid=$(pgrep -P "$shell" tolaven)
  ticks() { awk '{ print $14 + $15 }' "$1"; }
  before=$(ticks "/proc/$pid/stat")
  main_before=$(ticks "/proc/$pid/task/$pid/stat")
  sleep 60
  after=$(ticks "/proc/$pid/stat")
  main_after=$(ticks "/proc/$pid/task/$pid/stat")
  tmux_ capture-pane -p -t "$3" >"$work/screen-$3.txt"
  tmux_ send-keys -t "$3" Escape
  awk -v a="$before" -v b="$after" -v c="$main_before" -v d="$main_after" -v hz="$(getconf CLK_TCK)" \
    'BEGIN { printf "%.2f%% (main thread %.2f%%)", 100 * (b - a) / hz / 60, 100 * (d - c) / hz / 60 }'
}

# Minutes 20 to 24 of the random hour, when its stations have long begun.
"$dir/bench/dsk/bench_browser_layouts" --hour "$work/hour-mid.wav" 1200 240

echo "the terminal, 100x45, band view on and off, 60 s each..." >&2
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
forty_on=$(terminal_cpu "$work/forty.wav" 1 forty-on)
forty_off=$(terminal_cpu "$work/forty.wav" 0 forty-off)
hour_on=$(terminal_cpu "$work/hour-mid.wav" 1 hour-on)
hour_off=$(terminal_cpu "$work/hour-mid.wav" 0 hour-off)
load_after=$(cut -d' ' -f1-3 /proc/loadavg)
machine=$(lscpu | sed -n 's/^Model name:[[:space:]]*//p')

{
  echo "# The band view's figures"
  echo
  echo "Written by \`scripts/bench.sh\` on $(date -u +%Y-%m-%d) on an ${machine} ($(nproc) cores;"
  echo "CPU times vary from run to run with whatever else the machine runs; its load"
  echo "average was ${load_before} before the terminal's runs and ${load_after} after them)."
  echo "Eb is the energy of the carrier per symbol, N0 the one-sided density of white noise."
  echo
  echo "## The signal browser (\`bench_browser\`)"
  echo
  echo '```'
  cat "$work/browser.txt"
  echo '```'
  echo
  echo "## Random layouts (\`bench_browser_layouts\`)"
  echo
  echo '```'
  cat "$work/layouts.txt"
  echo '```'
  echo
  echo "## Offline and in the terminal"
  echo
  echo "- \`tolaven-modem browse\` of an hour of 40 signals 60 Hz apart (Eb/N0 12 dB):"
  echo "  ${browse_real} s (CPU ${browse_user} s user, ${browse_sys} s system), ${browse_found} signals printed."
  echo "- \`tolaven-modem browse\` of an hour of 40 stations in a random layout, each keyed"
  echo "  again and again (\`bench_browser_layouts --hour\`): ${hour_real} s (CPU ${hour_user} s user, ${hour_sys} s system)."
  echo "- \`tolaven\` in a 100x45 tmux pane on the software DSK reading the 40 signals"
  echo "  60 Hz apart in real time, 60 s (from /proc): ${forty_on} with the band view,"
  echo "  ${forty_off} with \`BANDVIEW=0\`."
  echo "- The same on minutes 20 to 24 of the random hour: ${hour_on} with the band view,"
  echo "  ${hour_off} with \`BANDVIEW=0\`."
  echo
  echo "The pane at the end of the 60 s on the random hour:"
  echo
  echo '```'
  sed 's/[[:space:]]*$//' "$work/screen-hour-on.txt"
  echo '```'
} >docs/band_view.md
echo "wrote docs/band_view.md and docs/waterfall.png" >&2
