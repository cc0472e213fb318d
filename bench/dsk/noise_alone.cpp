// Noise shown as text with no signal at all: ten-minute pieces of white noise
// through the receiver and the terminal, each from a random first symbol
// guess. Counts the characters the terminal captured and the pieces in which
// it captured any. A receiver that takes noise for a preamble more readily
// shows more of it. Usage: bench_noise_alone [PIECES] [SEED] (240 pieces, 40
// hours).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "bench_link.h"

int main(int argc, char** argv) {
  const int pieces = argc > 1 ? std::max(1, std::atoi(argv[1])) : 240;
  const auto seed = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 11ULL;
  constexpr int kPieceSeconds = 600;
  std::mt19937_64 random(seed);
  std::uniform_real_distribution<double> guess(0.0, dsk::kSamplesPerSymbol);
  long characters = 0;
  int with_text = 0;
  std::vector<float> audio;
  for (int p = 0; p < pieces; ++p) {
    audio.assign(static_cast<std::size_t>(kPieceSeconds) * dsk::kSampleRate, 0.0f);
    // Its level does not matter: the receiver and the terminal scale to it.
    bench::add_noise(audio, 1.0, 0.0, random);
    const bench::reception r = bench::receive(audio, 1000.0, guess(random));
    characters += static_cast<long>(r.text.size());
    with_text += r.text.empty() ? 0 : 1;
  }
  std::printf("# Noise alone: %d pieces of %d s (%.1f hours)\n", pieces, kPieceSeconds,
              pieces * kPieceSeconds / 3600.0);
  std::printf("# %14s %14s\n", "characters", "pieces_with");
  std::printf("  %14ld %14d\n", characters, with_text);
  return 0;
}
