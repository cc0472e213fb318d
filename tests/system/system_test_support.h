// Helpers for the terminal's own tests: a temporary working directory with
// given files, and a capture of what reaches the receive window.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace tolaven_test {

// Makes a fresh directory, changes into it, and changes back and removes it
// at the end of the scope.
class temp_workdir {
 public:
  temp_workdir();
  ~temp_workdir();
  temp_workdir(const temp_workdir&) = delete;
  temp_workdir& operator=(const temp_workdir&) = delete;

  void write(const std::string& name, const std::string& content) const;
  std::string read(const std::string& name) const;
  const std::filesystem::path& path() const { return dir_; }

 private:
  std::filesystem::path dir_;
  std::filesystem::path previous_;
};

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

}  // namespace tolaven_test
