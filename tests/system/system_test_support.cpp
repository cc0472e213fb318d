// Helpers for the terminal's own tests.
#include "system_test_support.h"

#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/console/access.h"
#include "receive/receive.h"
#include "ui/capture.h"

namespace tolaven_test {

received_text::received_text() : file_(std::tmpfile()) {
  tolaven::dcd = -1;
  tolaven::capture = 1;
  tolaven::cap_fp = file_;
}

received_text::~received_text() {
  tolaven::capture = 0;
  tolaven::cap_fp = nullptr;
  std::fclose(file_);
}

std::string received_text::text() const {
  std::fflush(file_);
  std::rewind(file_);
  std::string s;
  for (int c = std::fgetc(file_); c != EOF; c = std::fgetc(file_))
    s.push_back(static_cast<char>(c));
  std::fseek(file_, 0, SEEK_END);
  return s;
}

std::string screen_cells(int col, int row, int len) {
  return console_row_bytes(row).substr(static_cast<std::size_t>(col - 1),
                                       static_cast<std::size_t>(len));
}

std::string shipped_code_table() {
  std::ifstream in(std::string(TOLAVEN_SOURCE_DIR) + "/demo/TOLAVEN.COD", std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_terminal_folder(const temp_dir& dir, const std::string& ini) {
  dir.write("TOLAVEN.INI", ini);
  dir.write("TOLAVEN.COD", shipped_code_table());
  std::ifstream dsk(std::string(TOLAVEN_SOURCE_DIR) + "/demo/TOLAVEN.DSK", std::ios::binary);
  std::ostringstream out;
  out << dsk.rdbuf();
  dir.write("TOLAVEN.DSK", out.str());
}

}  // namespace tolaven_test
