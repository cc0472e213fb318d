// Helpers for the terminal's own tests: a capture of what reaches the receive
// window, screen cells, the shipped code table (temporary working directories
// are in tests/support/temp_dir.h).
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace tolaven_test {

// Collects the characters that reach the receive window, through the
// capture hook, with the carrier detector forced on.
class received_text {
 public:
  received_text();
  ~received_text();
  received_text(const received_text&) = delete;
  received_text& operator=(const received_text&) = delete;

  std::string text() const;

 private:
  std::FILE* file_;
};

// `len` screen cells from column `col` of row `row` (1-based), as code page
// 437 bytes.
std::string screen_cells(int col, int row, int len);

// The shipped code table, as text.
std::string shipped_code_table();

// A working folder for the real terminal: `ini` as its TOLAVEN.INI, the
// shipped code table and the demo's TOLAVEN.DSK.
void write_terminal_folder(const temp_dir& dir, const std::string& ini);

// A station of a test recording: its carrier, its over and when it first
// keys up (seconds in).
struct recorded_station {
  double hz;
  std::string text;
  double first_s;
};

// A WAV recording of `seconds` at 8000 samples/s in which each station sends
// its over again and again, each with its preamble and a little over a
// second of key-up between, in a little noise drawn from `noise_seed`.
// False when it could not be written.
bool write_overs_recording(const std::string& path, double seconds,
                           const std::vector<recorded_station>& stations, unsigned noise_seed);

}  // namespace tolaven_test
