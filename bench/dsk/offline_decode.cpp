// Offline speed as a user sees it: the real tolaven-modem writes an hour of
// Varicode text (Eb/N0 about 20 dB) to a WAV file, then decodes it; the
// decoder's CPU time (user and system, from the kernel's account of the
// child) and whether its text is the text sent. Then an hour of white noise
// alone, where the receiver works hardest (its power swing shows a short run
// of reversals now and then, and each is tried as a preamble): the CPU time
// of its decode and the characters it showed. Beside each the same as a
// multiple of a fixed reference computation timed on the same machine, so
// that figures from two machines can be compared. Usage:
// bench_offline_decode [PATH/TO/tolaven-modem].
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bench_link.h"
#include "dsk/audio/wav.h"

extern char** environ;

namespace {

struct run_result {
  int status = -1;
  double cpu_seconds = 0.0;
};

// Runs `args`, standard output to `out`, and waits for it.
run_result run(const std::vector<std::string>& args, const std::string& out) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  run_result r;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) return r;
  posix_spawn_file_actions_destroy(&actions);
  rusage usage{};
  int status = 0;
  if (wait4(pid, &status, 0, &usage) != pid) return r;
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.cpu_seconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                  static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
  return r;
}

// The reference: 2^26 steps of a complex oscillator in double precision
// (multiplies and adds in a chain, as a receiver's mixer and sums), the
// least CPU time of three runs.
double reference_seconds() {
  double best = 1e9;
  for (int run = 0; run < 3; ++run) {
    timespec t0{};
    timespec t1{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t0);
    std::complex<double> z = 1.0;
    const std::complex<double> w = std::polar(1.0, 1e-3);
    std::complex<double> sum;
    for (long i = 0; i < (1L << 26); ++i) {
      z *= w;
      sum += z;
    }
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t1);
    volatile double sink = std::abs(sum);
    (void)sink;
    best = std::min(best, static_cast<double>(t1.tv_sec - t0.tv_sec) +
                              static_cast<double>(t1.tv_nsec - t0.tv_nsec) * 1e-9);
  }
  return best;
}

// An hour of Gaussian white noise, a tenth of full scale rms, as 16-bit
// samples at 8000 a second.
constexpr float kNoiseRms = 0.1f;

bool write_noise_hour(const std::string& path, std::mt19937_64& random) {
  try {
    dsk::wav_sink sink(path);
    std::normal_distribution<float> noise(0.0f, kNoiseRms);
    std::vector<float> second(dsk::kSampleRate);
    for (int s = 0; s < 3600; ++s) {
      for (float& v : second) v = noise(random);
      if (sink.write(second.data(), static_cast<int>(second.size())) != dsk::audio_status::ok)
        return false;
    }
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

int main(int argc, char** argv) {
  const std::string program =
      argc > 1 ? argv[1] : std::string(TOLAVEN_BINARY_DIR) + "/app/tolaven-modem";
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("tolaven-offline-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string text_file = (dir / "hour.txt").string();
  const std::string wav_file = (dir / "hour.wav").string();
  const std::string decoded_file = (dir / "decoded.txt").string();

  std::mt19937_64 random(3600);
  const std::string text = bench::random_text(random, 17400);
  std::ofstream(text_file, std::ios::binary) << text;
  const run_result encoded =
      run({program, "encode", "--snr", "2", text_file, wav_file}, "/dev/null");
  if (encoded.status != 0) {
    std::fprintf(stderr, "bench_offline_decode: %s encode failed\n", program.c_str());
    std::filesystem::remove_all(dir);
    return 1;
  }
  const auto wav_bytes = std::filesystem::file_size(wav_file);
  const double seconds = static_cast<double>(wav_bytes - 44) / 2.0 / dsk::kSampleRate;
  const run_result decoded = run({program, "decode", wav_file}, decoded_file);
  const std::string got = read_file(decoded_file);
  std::filesystem::remove(wav_file);
  if (decoded.status != 0) {
    std::fprintf(stderr, "bench_offline_decode: %s decode failed\n", program.c_str());
    std::filesystem::remove_all(dir);
    return 1;
  }
  const double hour = decoded.cpu_seconds * 3600.0 / seconds;

  const std::string noise_file = (dir / "noise.wav").string();
  const std::string shown_file = (dir / "shown.txt").string();
  if (!write_noise_hour(noise_file, random)) {
    std::fprintf(stderr, "bench_offline_decode: cannot write %s\n", noise_file.c_str());
    std::filesystem::remove_all(dir);
    return 1;
  }
  const run_result noise = run({program, "decode", noise_file}, shown_file);
  const std::string shown = read_file(shown_file);
  std::filesystem::remove_all(dir);
  if (noise.status != 0) {
    std::fprintf(stderr, "bench_offline_decode: %s decode of noise failed\n", program.c_str());
    return 1;
  }

  const double reference = reference_seconds();
  std::printf(
      "offline: tolaven-modem decode of %.0f s of audio took %.2f s of CPU: %.2f s an hour "
      "(target under 0.25 s); text %s (%zu of %zu characters)\n",
      seconds, decoded.cpu_seconds, hour,
      got == text ? "the same as sent" : "DIFFERS from what was sent", got.size(), text.size());
  std::printf(
      "offline: tolaven-modem decode of an hour of white noise alone took %.2f s of CPU "
      "(target under 0.25 s); %zu characters shown\n",
      noise.cpu_seconds, shown.size());
  std::printf(
      "offline: the reference computation took %.3f s of CPU here: an hour's decode is %.1f "
      "times it, of noise alone %.1f times\n",
      reference, hour / reference, noise.cpu_seconds / reference);
  return 0;
}
