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

}  // namespace tolaven_test
