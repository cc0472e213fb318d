#!/usr/bin/env bash
# A soak of the real terminal: tolaven on the software DSK's simulated band,
# in a tmux pane of a private server (100x45 by default, so the band view
# shows below the screen), with capture (F7) on, a transmission every two
# minutes and a mouse click every 2 s in the minute between two of them (on
# the band view's lines, which tunes there, and now and then on the 80x25
# screen and beyond the pane's edge; none while a transmission goes out and
# echoes, so that every one can be found in the capture).
# Every 30 s it samples the process's RSS, CPU share over the last interval,
# threads and open files; at the end it leaves with ESC and prints whether
# any of them grew.
# Usage: scripts/soak.sh [MINUTES] [BUILD_DIR] [COLSxROWS]
#        (default 60 minutes, build/, 100x45)
# The build folder is built first if it has no tolaven; it is not rebuilt
# otherwise, so a long run can use a folder of its own.
set -euo pipefail
cd "$(dirname "$0")/.."
minutes=${1:-60}
dir=${2:-build}
size=${3:-100x45}
cols=${size%x*}
rows=${size#*x}
[ -x "$dir/app/tolaven" ] || scripts/build.sh "$dir" >&2
program=$(cd "$dir/app" && pwd)/tolaven
command -v tmux >/dev/null || { echo "soak: tmux is not installed" >&2; exit 1; }

work=$(mktemp -d)
socket="tolaven-soak-$$"
tmux_() { env -u TMUX LC_ALL=C.UTF-8 tmux -u -f /dev/null -L "$socket" "$@"; }
cleanup() {
  tmux_ kill-server 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

cp demo/TOLAVEN.COD demo/TOLAVEN.DSK "$work/"
# The demo's band, its carrier 6 dB under the noise, the same stations every run.
grep -v '^;\?BAND_' demo/TOLAVEN.INI >"$work/TOLAVEN.INI"
printf 'BAND_SEED=11\n' >>"$work/TOLAVEN.INI"

tmux_ new-session -d -x "$cols" -y "$rows" "cd '$work' && '$program'; echo EXIT=\$? >'$work/exit'; sleep 60"
screen() { tmux_ capture-pane -p; }
wait_for() {  # TEXT SECONDS
  local until=$((SECONDS + $2))
  while [ $SECONDS -lt "$until" ]; do
    screen | grep -q -- "$1" && return 0
    sleep 0.2
  done
  return 1
}
wait_for 'ECHO ON' 20 || { echo "soak: the terminal did not start" >&2; screen >&2; exit 1; }
shell=$(tmux_ display-message -p '#{pane_pid}')
pid=$(pgrep -P "$shell" -x tolaven | head -n 1)
[ -n "$pid" ] || { echo "soak: no tolaven process" >&2; exit 1; }
tmux_ send-keys F7
wait_for 'CAPTURE' 5 || { echo "soak: capture did not come on" >&2; screen >&2; exit 1; }

ticks=$(getconf CLK_TCK)
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$pid/stat"; }
status_kb() { awk -v k="$1:" '$1 == k { print $2 }' "/proc/$pid/status"; }

transmissions=0
transmit() {
  transmissions=$((transmissions + 1))
  tmux_ send-keys F2
  wait_for 'PTT ON' 10 || { echo "soak: PTT did not come on" >&2; return; }
  tmux_ send-keys -l "soak test $transmissions de TOLAVEN, all well here. "
  tmux_ send-keys F2
}

# A press and a release in the terminal's SGR mouse form, at a cell counted
# from 1. Most clicks go to the band view's lines below the 80x25 screen;
# every fifth to the screen itself or past the pane's last row and column.
clicks=0
click() {
  local x y hex
  clicks=$((clicks + 1))
  if [ $((clicks % 5)) -eq 0 ]; then
    x=$((1 + clicks % (cols + 3)))
    y=$((1 + (clicks / 5) % (rows + 3)))
  else
    x=$((1 + (clicks * 7) % cols))
    y=$((27 + clicks % (rows > 27 ? rows - 26 : 1)))
  fi
  hex=$(printf '\033[<0;%d;%dM\033[<0;%d;%dm' "$x" "$y" "$x" "$y" | od -An -tx1)
  # shellcheck disable=SC2086
  tmux_ send-keys -H $hex
}

echo "# soak of $program, $minutes minutes, ${cols}x$rows, pid $pid, $(date -u +%Y-%m-%dT%H:%M:%SZ)"
echo "# minute rss_kb cpu_percent threads open_files capture_bytes"
samples="$work/samples"
: >"$samples"
start=$SECONDS
last_ticks=$(cpu_ticks)
last_time=$SECONDS
sample() {
  local t elapsed line
  t=$(cpu_ticks)
  elapsed=$((SECONDS - last_time))
  line="$(awk -v s=$((SECONDS - start)) -v d=$((t - last_ticks)) -v hz="$ticks" -v e="$elapsed" \
    'BEGIN { printf "%.1f %.2f", s / 60, (e > 0 ? 100 * d / hz / e : 0) }')"
  line="$line $(status_kb VmRSS) $(status_kb Threads) $(ls "/proc/$pid/fd" | wc -l)"
  line="$line $(stat -c %s "$work/CAPTURE.TXT" 2>/dev/null || echo 0)"
  line=$(echo "$line" | awk '{ print $1, $3, $2, $4, $5, $6 }')
  echo "$line"
  echo "$line" >>"$samples"
  last_ticks=$t
  last_time=$SECONDS
}
next_tx=0
n=0
while :; do
  elapsed=$((SECONDS - start))
  if [ "$elapsed" -ge "$next_tx" ] && [ "$elapsed" -lt $((minutes * 60)) ]; then
    transmit
    next_tx=$((next_tx + 120))
  fi
  [ -d "/proc/$pid" ] || { echo "soak: the terminal has gone" >&2; screen >&2; exit 1; }
  [ "$n" -gt 0 ] && sample
  [ "$elapsed" -ge $((minutes * 60)) ] && break
  n=$((n + 1))
  while [ $((start + 30 * n - SECONDS)) -gt 0 ]; do
    [ $((SECONDS - start)) -ge $((next_tx - 60)) ] && click
    sleep 2
  done
done

tmux_ send-keys Escape
for _ in $(seq 50); do [ -s "$work/exit" ] && break; sleep 0.2; done
echo "# exit: $(cat "$work/exit" 2>/dev/null || echo 'none (still running)')"
echo "# clicks: $clicks"
echo "# transmissions: $transmissions, $(grep -ao 'soak test [0-9]*' "$work/CAPTURE.TXT" | sort -u | wc -l)\
 of them echoed into the capture; captured: $(stat -c %s "$work/CAPTURE.TXT" 2>/dev/null || echo 0) bytes"

# Growth: the first sample after the first minute against the last, and the
# mean CPU of the first and the last quarter of the run.
awk '
  { m[NR] = $1; rss[NR] = $2; cpu[NR] = $3; thr[NR] = $4; fds[NR] = $5 }
  END {
    if (NR < 4) { print "# too few samples to judge growth"; exit }
    b = 1; while (b < NR && m[b] < 1) b++
    q = int((NR - b + 1) / 4); if (q < 1) q = 1
    for (i = b; i < b + q; i++) c0 += cpu[i]
    for (i = NR - q + 1; i <= NR; i++) c1 += cpu[i]
    c0 /= q; c1 /= q
    maxr = 0; for (i = 1; i <= NR; i++) if (rss[i] > maxr) maxr = rss[i]
    printf "# RSS %d kB at %.1f min, %d kB at the end, at most %d kB: %s\n", rss[b], m[b], rss[NR], maxr,
      (rss[NR] - rss[b] > 1024 ? "GREW" : "flat")
    printf "# CPU %.2f%% in the first quarter, %.2f%% in the last: %s\n", c0, c1,
      (c1 > 1.5 * c0 + 0.5 ? "GREW" : "flat")
    printf "# threads %d, then %d: %s\n", thr[b], thr[NR], (thr[NR] > thr[b] ? "GREW" : "flat")
    printf "# open files %d, then %d: %s\n", fds[b], fds[NR], (fds[NR] > fds[b] ? "GREW" : "flat")
    grew = (rss[NR] - rss[b] > 1024) || (c1 > 1.5 * c0 + 0.5) || (thr[NR] > thr[b]) || (fds[NR] > fds[b])
    print grew ? "# soak: something grew" : "# soak: nothing grew"
  }' "$samples"
