// Temporary folders for tests.
#include "tests/support/temp_dir.h"

#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace tolaven_test {

// Makes a uniquely named folder with mkdtemp, reads and writes files in it as raw bytes, and
// deletes the whole tree on destruction; the derived class also steps into the folder and back
// out.
temp_dir::temp_dir(const std::string& prefix) {
  std::string templ = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
  if (::mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  dir_ = templ;
}

temp_dir::~temp_dir() {
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

void temp_dir::write(const std::string& name, const std::string& content) const {
  std::ofstream(dir_ / name, std::ios::binary) << content;
}

std::string temp_dir::read(const std::string& name) const {
  std::ifstream in(dir_ / name, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

temp_workdir::temp_workdir(const std::string& prefix)
    : temp_dir(prefix), previous_(std::filesystem::current_path()) {
  std::filesystem::current_path(path());
}

// Runs before the base destructor, so the process has left the folder before it is removed.
temp_workdir::~temp_workdir() {
  std::error_code ec;
  std::filesystem::current_path(previous_, ec);
}

}  // namespace tolaven_test
