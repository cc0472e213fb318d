// Speed of the modem: its blocks per sample (Google Benchmark, with the
// margin over real time at 8000 samples/s), audio decoded offline per second
// of CPU through the terminal's own receive path (as tolaven-modem decodes),
// and the CPU share of the modem on the simulated band in real time.
#include <benchmark/benchmark.h>
#include <time.h>

#include <cstdio>
#include <memory>
#include <random>
#include <vector>

#include "bench_link.h"
#include "dsk/band/simulator.h"
#include "dsk/dsp/demodulator.h"
#include "dsk/dsp/matched_filter.h"
#include "dsk/dsp/modulator.h"
#include "dsk/modems/audio_modem.h"

namespace {

constexpr int kBlock = dsk::kSamplesPerSymbol;

double cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

void real_time_margin(benchmark::State& state, double samples) {
  state.SetItemsProcessed(static_cast<std::int64_t>(samples));
  state.counters["x_real_time"] =
      benchmark::Counter(samples / dsk::kSampleRate, benchmark::Counter::kIsRate);
}

std::vector<float> test_audio(std::size_t chars) {
  std::mt19937_64 random(1);
  bench::signal s;
  s.symbols = bench::text_symbols(bench::random_text(random, chars));
  s.hz = 1001.0;
  std::vector<float> audio;
  const double eb = bench::add_signal(audio, s);
  bench::add_noise(audio, eb, 10.0, random);
  return audio;
}

void BM_Demodulator(benchmark::State& state) {
  const auto audio = test_audio(200);
  dsk::dsp_demodulator d;
  d.set_frequency_word(5243);
  std::uint8_t phases[8];
  std::size_t at = 0;
  double samples = 0;
  for (auto _ : state) {
    if (at + kBlock > audio.size()) at = 0;
    benchmark::DoNotOptimize(d.execute_block(&audio[at], kBlock, phases, 8));
    at += kBlock;
    samples += kBlock;
  }
  real_time_margin(state, samples);
}
BENCHMARK(BM_Demodulator);

void BM_MatchedFilter(benchmark::State& state) {
  const auto audio = test_audio(20);
  dsk::dsp_matched_filter f;
  std::size_t at = 0;
  double samples = 0;
  for (auto _ : state) {
    if (at + kBlock > audio.size()) at = 0;
    for (int i = 0; i < kBlock; ++i)
      benchmark::DoNotOptimize(f.execute(std::complex<float>(audio[at + i], 0.0f)));
    at += kBlock;
    samples += kBlock;
  }
  real_time_margin(state, samples);
}
BENCHMARK(BM_MatchedFilter);

void BM_Modulator(benchmark::State& state) {
  dsk::dsp_modulator m;
  m.set_frequency_word(5243);
  float out[kBlock];
  int i = 0;
  double samples = 0;
  for (auto _ : state) {
    m.execute((++i & 3) ? dsk::tx_symbol::reversal : dsk::tx_symbol::steady, out);
    benchmark::DoNotOptimize(out);
    samples += kBlock;
  }
  real_time_margin(state, samples);
}
BENCHMARK(BM_Modulator);

void BM_Band(benchmark::State& state) {
  dsk::band_simulator band(
      {.snr_db = -6.0, .stations = static_cast<int>(state.range(0)), .seed = 1});
  float out[kBlock];
  double samples = 0;
  for (auto _ : state) {
    band.read(out, kBlock);
    benchmark::DoNotOptimize(out);
    samples += kBlock;
  }
  real_time_margin(state, samples);
}
BENCHMARK(BM_Band)->Arg(1)->Arg(5)->Arg(8);

// Offline: the receiver and the terminal's receive(), frequency correction
// and decoder, as tolaven-modem decode runs them.
void offline_figures() {
  const auto audio = test_audio(6000);  // about 10 minutes
  const double seconds = static_cast<double>(audio.size()) / dsk::kSampleRate;
  const double start = cpu_seconds();
  const bench::reception r = bench::receive(audio, 1000.0, 0.0);
  const double cpu = cpu_seconds() - start;
  std::printf(
      "offline decode: %.0f s of audio in %.2f s of CPU: %.0f s of audio per CPU second;"
      " an hour in %.2f s (target under 0.5 s); %zu characters\n",
      seconds, cpu, seconds / cpu, 3600.0 * cpu / seconds, r.text.size());
}

// Real time: the audio modem on the simulated band (five stations), one
// symbol period at a time as the software DSK runs it.
void real_time_figures() {
  dsk::audio_modem::parts p;
  p.source = std::make_unique<dsk::band_simulator>(
      dsk::band_simulator::config{.snr_db = -6.0, .stations = 5, .seed = 3});
  dsk::audio_modem m(std::move(p));
  m.set_rx_frequency(5243);
  m.set_tx_frequency(5243);
  std::uint8_t phases[dsk::modem::kMaxPhasesPerSymbol];
  const int periods = 31250 / 5;  // 200 s
  const double start = cpu_seconds();
  for (int i = 0; i < periods; ++i)
    m.run_symbol((i / 100) % 2 ? dsk::tx_symbol::reversal : dsk::tx_symbol::key_up, phases);
  const double cpu = cpu_seconds() - start;
  const double seconds = periods * static_cast<double>(kBlock) / dsk::kSampleRate;
  std::printf(
      "real time: the modem on the band (5 stations) uses %.2f%% of one core "
      "(target under 3%%)\n",
      100.0 * cpu / seconds);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  offline_figures();
  real_time_figures();
  return 0;
}
