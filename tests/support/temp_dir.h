// Temporary folders for tests: a fresh directory under the system's
// temporary directory, removed with everything in it at the end of the scope,
// and the same with the working directory moved into it for the scope.
#pragma once

#include <filesystem>
#include <string>

namespace tolaven_test {

class temp_dir {
 public:
  // `prefix` names the folder (prefix-XXXXXX), so that a left-over one tells
  // which test made it.
  explicit temp_dir(const std::string& prefix = "tolaven-test");
  ~temp_dir();
  temp_dir(const temp_dir&) = delete;
  temp_dir& operator=(const temp_dir&) = delete;

  const std::filesystem::path& path() const { return dir_; }
  // The path of `name` in the folder.
  std::string file(const std::string& name) const { return (dir_ / name).string(); }
  void write(const std::string& name, const std::string& content) const;
  std::string read(const std::string& name) const;

 private:
  std::filesystem::path dir_;
};

// A temp_dir that is the working directory until the end of the scope.
class temp_workdir : public temp_dir {
 public:
  explicit temp_workdir(const std::string& prefix = "tolaven-test");
  ~temp_workdir();

 private:
  std::filesystem::path previous_;
};

}  // namespace tolaven_test
