#!/usr/bin/env bash
# Builds the modem's benchmarks with optimisation (-O2), runs them, and writes the
# figures to docs/ber.md with the error-rate plot docs/ber.png (gnuplot).
# The run takes a few minutes. Usage: scripts/bench.sh [BUILD_DIR]
# Then the band view's figures, by scripts/bench-band-view.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build-bench}
scripts/build.sh "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo >&2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "error rates..." >&2
"$dir/bench/dsk/bench_ber" >"$work/ber.txt"
echo "frequency correction..." >&2
"$dir/bench/dsk/bench_afc" >"$work/afc.txt"
echo "second station..." >&2
"$dir/bench/dsk/bench_adjacent" >"$work/adjacent.txt"
echo "speed..." >&2
"$dir/bench/dsk/bench_speed" 2>/dev/null >"$work/speed.txt"

# Data lines (not starting with #) as a Markdown table under `header`.
table() {
  local header=$1 file=$2
  echo "$header"
  echo "$header" | sed 's/[^|]/-/g'
  grep -v '^#' "$file" | awk '{ printf "|"; for (i = 1; i <= NF; i++) printf " %s |", $i; print "" }'
}
notes() { grep '^# ' "$1" | grep -v '^#  ' | sed 's/^# /- /' | tail -n +"${2:-1}"; }

gnuplot <<GNUPLOT
set terminal pngcairo size 900,600 font ",11"
set output "docs/ber.png"
set title "Bit and character error rate against Eb/N0 (white noise, offset up to 2 Hz, random timing)"
set xlabel "Eb/N0 (dB)"
set ylabel "error rate"
set logscale y
set format y "10^{%L}"
set yrange [1e-6:1]
set xrange [2:11]
set grid
set key bottom left
plot 0.5*exp(-10**(x/10)) title "limit of differential detection, 0.5 exp(-Eb/N0)" lw 2 dt 2 lc rgb "black", \
     "$work/ber.txt" using 1:(\$2 > 0 ? \$2 : 1/0) with linespoints pt 7 lw 2 lc rgb "#1f5fbf" title "bit error rate", \
     "$work/ber.txt" using 1:(\$5 > 0 ? \$5 : 1/0) with linespoints pt 5 lw 2 lc rgb "#c03020" title "character error rate"
GNUPLOT

{
  echo "# The modem's figures"
  echo
  echo "Written by \`scripts/bench.sh\` on $(date -u +%Y-%m-%d) ($(uname -m), $(nproc) cores)."
  echo "The software DSK's receiver feeds its phase bytes to the terminal's own"
  echo "receive processing: its frequency correction retunes the receiver through \"F\","
  echo "and the bit decision is the terminal's, (d + 64) & 0x80 on the phase change d."
  echo "Characters are what the terminal shows and captures."
  echo
  echo "## Error rate against Eb/N0"
  echo
  echo "Each trial sends Varicode text with a random frequency offset of up to 2 Hz"
  echo "either way and a random symbol timing; its first minute, while the"
  echo "correction pulls in, is not counted. Eb is the energy of the transmitted"
  echo "signal per symbol; N0 the one-sided density of the white noise."
  echo
  echo "![error rates](ber.png)"
  echo
  table "| Eb/N0 dB | BER | bit errors | bits | CER | char errors | chars | limit 0.5 exp(-Eb/N0) |" "$work/ber.txt"
  echo
  notes "$work/ber.txt" 3
  echo
  echo "## Frequency correction"
  echo
  echo "Eb/N0 15 dB. Pull-in: seconds from the start of the transmission until the"
  echo "terminal's frequency stays within 0.5 Hz and 0.2 Hz of the station's."
  echo
  awk '/^# Pull-in/{p=1; next} /^# Widest/{p=0} p && !/^#/' "$work/afc.txt" >"$work/pull.txt"
  table "| offset Hz | to 0.5 Hz, s | to 0.2 Hz, s | CER |" "$work/pull.txt"
  echo
  echo "Widest offset: character error rate of a two-minute transmission with the"
  echo "station that far above (+) and below (-) the terminal's frequency."
  echo
  awk '/^# Widest/{p=1; next} p && !/^#/' "$work/afc.txt" >"$work/wide.txt"
  table "| offset Hz | CER above | CER below |" "$work/wide.txt"
  echo
  grep '^# widest' "$work/afc.txt" | sed 's/^# /- /'
  echo
  echo "## A second station 60 Hz away"
  echo
  echo "A station of the same strength 60 Hz above or below, with its own offset and"
  echo "timing; the Eb/N0 needed for a bit error rate of 1e-3 with it and without it."
  echo
  table "| second station | Eb/N0 dB | BER | bit errors | bits | CER |" "$work/adjacent.txt"
  echo
  grep -E '^# (BER|loss)' "$work/adjacent.txt" | sed 's/^# /- /'
  echo
  echo "## Speed"
  echo
  echo "Blocks per sample (x_real_time: how many times faster than 8000 samples/s):"
  echo
  echo '```'
  grep -E '^(Benchmark|BM_)' "$work/speed.txt"
  echo '```'
  echo
  grep -E '^(offline|real time)' "$work/speed.txt" | sed 's/^/- /'
} >docs/ber.md
echo "wrote docs/ber.md and docs/ber.png" >&2

# The terminal's own cost as it runs: the real program in a pseudo-terminal,
# its processor time from /proc (a minute on the band), a board on a second
# pseudo-terminal for the read delay and the status-byte floods; and the idle
# wait alone.
echo "live cost (about three minutes)..." >&2
echo "== tolaven as it runs"
"$dir/bench/platform/bench_live_cost" --program "$dir/app/tolaven" --demo demo --seconds 60
echo "== the idle wait alone"
"$dir/bench/platform/bench_idle_wait"

# The band view: docs/band_view.md and docs/waterfall.png.
scripts/bench-band-view.sh "$dir"
