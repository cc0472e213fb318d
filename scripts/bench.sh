#!/usr/bin/env bash
# Builds the modem's benchmarks with optimisation (-O2, the DSP blocks -O3),
# runs them, and writes the figures to docs/ber.md with the error-rate plots
# docs/ber.png and docs/fading.png (gnuplot), each figure beside its target
# and beside the
# figures of the receiver before carrier tracking (docs/baseline/, measured
# with the same benchmarks). The error-rate
# benchmarks run side by side; the speed figures are taken after them, alone.
# The run takes about twenty minutes (the fading channels most of it). Usage:
# scripts/bench.sh [BUILD_DIR]
# Then the band view's figures, by scripts/bench-band-view.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build-bench}
scripts/build.sh "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo >&2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
base=docs/baseline

echo "error rates, frequency correction, second station, hard channels, acquisition, fading..." >&2
"$dir/bench/dsk/bench_ber" >"$work/ber.txt" &
"$dir/bench/dsk/bench_afc" >"$work/afc.txt" &
"$dir/bench/dsk/bench_adjacent" >"$work/adjacent.txt" &
"$dir/bench/dsk/bench_channels" >"$work/channels.txt" &
"$dir/bench/dsk/bench_acquisition" >"$work/acquisition.txt" &
"$dir/bench/dsk/bench_key_up_noise" >"$work/key_up.txt" &
for c in flat1Hz good moderate poor steady0 steady2; do
  "$dir/bench/dsk/bench_fading" "$c" >"$work/watterson-$c.txt" &
done
wait
cat "$work"/watterson-{flat1Hz,good,moderate,poor,steady0,steady2}.txt >"$work/watterson.txt"
echo "speed..." >&2
"$dir/bench/dsk/bench_speed" 2>/dev/null >"$work/speed.txt"
"$dir/bench/dsk/bench_offline_decode" "$dir/app/tolaven-modem" >"$work/offline.txt"

# Data lines (not starting with #) as a Markdown table under `header`.
table() {
  local header=$1 file=$2
  echo "$header"
  echo "$header" | sed 's/[^|]/-/g'
  grep -v '^#' "$file" | awk '{ printf "|"; for (i = 1; i <= NF; i++) printf " %s |", $i; print "" }'
}
notes() { grep '^# ' "$1" | grep -v '^#  ' | sed 's/^# /- /' | tail -n +"${2:-1}"; }
# The rows of one channel of the hard-channel or second-station output.
rows() { awk -v c="$1" '!/^#/ && $1 == c' "$2"; }
# Rows "channel Eb/N0 BER errors bits CER" of two outputs side by side, as
# table rows: Eb/N0, BER, BER in the second, CER, CER in the second.
beside() {
  awk -v c="$1" 'NR == FNR { if (!/^#/ && $1 == c) { ber[$2] = $3; cer[$2] = $6 }; next }
    !/^#/ && $1 == c { printf "| %s | %s | %s | %s | %s | %s |\n", c, $2, $3, ber[$2], $6, cer[$2] }' "$3" "$2"
}
# The Eb/N0 for a bit error rate of 1e-3 in a benchmark's summary line.
at1e3() { grep -oE "${2:-BER 1e-3 at Eb/N0} [0-9.]+" "$1" | grep -oE '[0-9.]+$' | head -1; }

for c in drift card fading; do
  rows "$c" "$work/channels.txt" >"$work/$c.dat"
  rows "$c" "$base/channels.txt" >"$work/base-$c.dat"
done
rows none "$work/adjacent.txt" >"$work/alone.dat"
rows +60 "$work/adjacent.txt" >"$work/above.dat"
rows -60 "$work/adjacent.txt" >"$work/below.dat"
grep -v '^#' "$base/ber.txt" >"$work/base-ber.dat"

gnuplot <<GNUPLOT
set terminal pngcairo size 1400,620 font ",11"
set output "docs/ber.png"
set multiplot layout 1,2
Q(x) = 0.5*erfc(x/sqrt(2))
set logscale y
set format y "10^{%L}"
set yrange [1e-6:1]
set grid
set xlabel "Eb/N0 (dB)"
set ylabel "bit error rate"
set title "White noise, offset up to 2 Hz, random timing"
set xrange [2:11]
set key bottom left font ",10"
plot 0.5*exp(-10**(x/10)) title "limit of differential detection, 0.5 exp(-Eb/N0)" lw 2 dt 2 lc rgb "black", \
     2*Q(sqrt(2*10**(x/10))) title "coherent bound, 2Q(sqrt(2 Eb/N0))" lw 2 dt 3 lc rgb "black", \
     "$work/base-ber.dat" using 1:(\$2 > 0 ? \$2 : 1/0) with linespoints pt 6 lw 1 dt 4 lc rgb "#808080" title "before tracking", \
     "$work/ber.txt" using 1:(\$2 > 0 ? \$2 : 1/0) with linespoints pt 7 lw 2 lc rgb "#1f5fbf" title "bit error rate", \
     "$work/ber.txt" using 1:(\$5 > 0 ? \$5 : 1/0) with linespoints pt 5 lw 1 lc rgb "#c03020" title "character error rate", \
     "$work/drift.dat" using 2:(\$3 > 0 ? \$3 : 1/0) with linespoints pt 9 lw 1 lc rgb "#208020" title "drift 0.05 Hz/s", \
     "$work/card.dat" using 2:(\$3 > 0 ? \$3 : 1/0) with linespoints pt 11 lw 1 lc rgb "#a0522d" title "sound card 200 ppm off", \
     "$work/above.dat" using 2:(\$3 > 0 ? \$3 : 1/0) with linespoints pt 13 lw 1 lc rgb "#8a2be2" title "station 60 Hz above", \
     "$work/below.dat" using 2:(\$3 > 0 ? \$3 : 1/0) with linespoints pt 15 lw 1 lc rgb "#d02090" title "station 60 Hz below"
set title "Rayleigh fading, 1 Hz Doppler spread"
set xrange [10:30]
set yrange [1e-4:1]
set key top right font ",10"
plot 1/(2*(1+10**(x/10))) title "differential detection without Doppler, 1/(2(1+Eb/N0))" lw 2 dt 2 lc rgb "black", \
     "$work/base-fading.dat" using 2:3 with linespoints pt 6 lw 1 dt 4 lc rgb "#808080" title "before tracking", \
     "$work/fading.dat" using 2:3 with linespoints pt 7 lw 2 lc rgb "#1f5fbf" title "bit error rate"
unset multiplot
GNUPLOT

# The fading channels: character error rate of the receiver and of the ideal
# differential detector on the same faded symbols.
for c in flat1Hz good moderate poor; do rows "$c" "$work/watterson.txt" >"$work/w-$c.dat"; done
gnuplot <<GNUPLOT
set terminal pngcairo size 900,620 font ",11"
set output "docs/fading.png"
set logscale y
set format y "10^{%L}"
set yrange [1e-3:1]
set xrange [12:36]
set grid
set xlabel "Eb/N0 (dB)"
set ylabel "character error rate"
set title "Watterson fading: receiver (solid), ideal differential (dashed), coherent ideal (dotted)"
set key top right font ",10"
plot "$work/w-flat1Hz.dat" using 2:5 with linespoints pt 7 lw 2 lc rgb "#1f5fbf" title "flat Rayleigh 1 Hz", \
     "$work/w-flat1Hz.dat" using 2:6 with lines lw 1 dt 2 lc rgb "#1f5fbf" notitle, \
     "$work/w-flat1Hz.dat" using 2:16 with lines lw 1 dt 3 lc rgb "#1f5fbf" notitle, \
     "$work/w-good.dat" using 2:5 with linespoints pt 5 lw 2 lc rgb "#208020" title "CCIR good (0.5 ms, 0.1 Hz)", \
     "$work/w-good.dat" using 2:6 with lines lw 1 dt 2 lc rgb "#208020" notitle, \
     "$work/w-good.dat" using 2:16 with lines lw 1 dt 3 lc rgb "#208020" notitle, \
     "$work/w-moderate.dat" using 2:5 with linespoints pt 9 lw 2 lc rgb "#a0522d" title "CCIR moderate (1 ms, 0.5 Hz)", \
     "$work/w-moderate.dat" using 2:6 with lines lw 1 dt 2 lc rgb "#a0522d" notitle, \
     "$work/w-moderate.dat" using 2:16 with lines lw 1 dt 3 lc rgb "#a0522d" notitle, \
     "$work/w-poor.dat" using 2:5 with linespoints pt 11 lw 2 lc rgb "#c03020" title "CCIR poor (2 ms, 1 Hz)", \
     "$work/w-poor.dat" using 2:6 with lines lw 1 dt 2 lc rgb "#c03020" notitle, \
     "$work/w-poor.dat" using 2:16 with lines lw 1 dt 3 lc rgb "#c03020" notitle
GNUPLOT

{
  echo "# The modem's figures"
  echo
  echo "Written by \`scripts/bench.sh\` on $(date -u +%Y-%m-%d) ($(uname -m), $(nproc) cores)."
  echo "The software DSK's receiver feeds its phase bytes to the terminal's own"
  echo "receive processing: its frequency correction retunes the receiver through \"F\","
  echo "and the bit decision is the terminal's, (d + 64) & 0x80 on the phase change d."
  echo "Characters are what the terminal shows and captures. \"Before tracking\" is the"
  echo "receiver before it followed the carrier's phase, measured with the same"
  echo "benchmarks (\`docs/baseline/\`)."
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
  echo "- BER 1e-3 at Eb/N0 $(at1e3 "$work/ber.txt") dB (target 7.6 dB or less, aim 7.4;" \
    "before tracking $(at1e3 "$base/ber.txt") dB; the limit of differential detection 7.94 dB," \
    "the coherent bound 7.3 dB)"
  echo
  echo "## Where tracking is hard"
  echo
  echo "The same trials with a carrier drifting 0.05 Hz/s (through the receive"
  echo "frequency), a sound card clock 200 ppm off, Rayleigh fading of 1 Hz Doppler"
  echo "spread, and a station of the same strength 60 Hz away; beside each, the"
  echo "receiver before tracking. Target: no loss against it."
  echo
  echo "| channel | Eb/N0 dB | BER | BER before tracking | CER | CER before tracking |"
  echo "|---------|----------|-----|---------------------|-----|---------------------|"
  for c in drift card fading; do beside "$c" "$work/channels.txt" "$base/channels.txt"; done
  for c in +60 -60; do beside "$c" "$work/adjacent.txt" "$base/adjacent.txt"; done
  echo
  for c in drift card; do
    echo "- $c: BER 1e-3 at Eb/N0 $(at1e3 "$work/channels.txt" "$c: BER 1e-3 at Eb/N0") dB," \
      "before tracking $(at1e3 "$base/channels.txt" "$c: BER 1e-3 at Eb/N0") dB"
  done
  grep -E '^# (BER|loss)' "$work/adjacent.txt" | sed 's/^# /- /'
  grep -E '^# BER' "$base/adjacent.txt" | sed 's/^# /- before tracking: /'
  echo
  echo "## Acquisition"
  echo
  echo "Transmissions of 32 reversals, twelve characters and the carrier tail, each"
  echo "starting at a random point within a symbol after a random stretch of noise:"
  echo "the share that shows no text at all, for the receiver and for an ideal"
  echo "differential detector (ideal symbol timing, full energy in every symbol) under"
  echo "the terminal's same carrier detect, frequency correction and decoder."
  echo "Target: within 1 point of the ideal from 5 dB up."
  echo
  echo "| offset Hz | Eb/N0 dB | receiver | ideal | points | before tracking |"
  echo "|-----------|----------|----------|-------|--------|-----------------|"
  paste <(awk '/^# Share/{p=1} /^# most/{p=0} p && !/^#/' "$work/acquisition.txt") \
    <(awk '/^# Share/{p=1} /^# most/{p=0} p && !/^#/ { print $3 }' "$base/acquisition.txt") |
    awk '{ printf "| %s | %s | %s | %s | %s | %s |\n", $1, $2, $3, $4, $5, $6 }'
  echo
  grep '^# most' "$work/acquisition.txt" | sed 's/^# /- /'
  echo
  echo "Symbols after key-up from which the timing (within 1/32 of a symbol) and the"
  echo "phase bytes (the terminal's bit decisions) stay right to the end of the"
  echo "preamble, Eb/N0 10 dB:"
  echo
  awk '/^# Symbols after/{p=1; next} p && !/^#/' "$work/acquisition.txt" >"$work/settle.txt"
  table "| offset Hz | timing median | timing 95% | phase bytes median | phase bytes 95% |" "$work/settle.txt"
  echo
  echo "Noise shown as text: the same kind of transmission, up to 2 Hz off, each"
  echo "followed by 8 s of noise alone; the transmissions after whose text (from the"
  echo "carrier tail on) the terminal still showed characters, those characters, and"
  echo "the transmissions before whose preamble it showed any:"
  echo
  table "| after the text | characters | before the preamble |" "$work/key_up.txt"
  echo
  echo "## Fading"
  echo
  echo "The Watterson model of an HF path (ITU-R F.1487): paths of equal mean power,"
  echo "each a complex gain with a Gaussian Doppler spectrum. Flat Rayleigh 1 Hz is one"
  echo "path; CCIR good two paths 0.5 ms apart with 0.1 Hz spread, moderate 1 ms and"
  echo "0.5 Hz, poor 2 ms and 1 Hz. Transmissions of 500 characters (a preamble, the"
  echo "text, the carrier tail), offset up to 2 Hz, random timing, the first 100"
  echo "characters not counted. Beside the receiver, an ideal differential detector on"
  echo "the same faded symbols (ideal timing, each symbol with its full energy times the"
  echo "channel's gain at its centre) under the terminal's same carrier detect,"
  echo "correction and decoder. \"lost/h\": how often an hour the carrier detect went"
  echo "off while text was still coming (it comes back only with 16 reversals in a row,"
  echo "which text never sends); \"missed\": transmissions whose carrier was never"
  echo "detected; \"CER shown\": over the transmissions that were; \"CER both detected\": over"
  echo "those that both the receiver and the ideal detector detected. The steady rows are"
  echo "the same without fading, on frequency and 2 Hz off. Last, a coherent ideal on the"
  echo "same noise: it knows the channel's gain and decides each symbol against it, the"
  echo "bound for differentially encoded symbols. Both ideals' Eb is the symbol's own; text,"
  echo "with more steady symbols than reversals, carries about 0.15 dB more energy a symbol"
  echo "than goes into deciding it, which the receiver's Eb counts."
  echo
  echo "![character error rate in fading](fading.png)"
  echo
  table "| channel | Eb/N0 dB | BER | BER ideal | CER | CER ideal | lost/h | ideal | missed | ideal | CER shown | ideal | CER both detected | ideal | BER coherent | CER coherent | CER shown coherent |" "$work/watterson.txt"
  echo
  grep -E '^# [A-Za-z0-9]+(, transmissions (shown|both detected)|, coherent ideal)?: CER' "$work/watterson.txt" | sed 's/^# /- /'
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
  grep -E '^(offline|real time)' "$work/speed.txt" | sed 's/^/- the loop inside the benchmark, /'
  sed 's/^/- the real program, /' "$work/offline.txt"
} >docs/ber.md
echo "wrote docs/ber.md and docs/ber.png" >&2
cat docs/ber.md | grep -E '^- ' >&2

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
