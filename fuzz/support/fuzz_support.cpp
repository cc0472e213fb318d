// The scratch directory, the exit() and stream wrappers (linked with
// --wrap=exit,--wrap=fopen,--wrap=fdopen,--wrap=fclose) and the failure
// report.
#include "fuzz/support/fuzz_support.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

extern "C" {
// The linker sends calls to exit, fopen, fdopen and fclose to the __wrap_ functions below, while
// the __real_ names reach the library's own. run_program raises in_program around the call; while
// it is up, the wrappers record opened streams in open_files and turn exit into a throw that
// run_program catches. init has to come first, since write_file is given names relative to the
// scratch directory.
[[noreturn]] void __real_exit(int code);
std::FILE* __real_fopen(const char* path, const char* mode);
std::FILE* __real_fdopen(int fd, const char* mode);
int __real_fclose(std::FILE* fp);
}

namespace fuzz {

namespace {

// Not derived from std::exception, so a handler for std::runtime_error in the program lets it pass
// up to run_program.
struct program_exit {
  int code;
};

bool in_program = false;
std::vector<std::FILE*> open_files;
std::filesystem::path scratch;

void remove_scratch() {
  std::error_code ignored;
  // The error_code overload reports a failure without throwing, as an exception leaving an atexit
  // handler would end in std::terminate.
  if (!scratch.empty()) std::filesystem::remove_all(scratch, ignored);
}

}  // namespace

void init() {
  const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  std::string dir = std::string(base) + "/tolaven-fuzz-XXXXXX";
  // mkdtemp writes the chosen name over the X's in place, so dir then holds the real path.
  if (mkdtemp(dir.data()) == nullptr || chdir(dir.c_str()) != 0) {
    std::perror("fuzz scratch directory");
    std::abort();
  }
  scratch = dir;
  std::atexit(remove_scratch);
  const int null_fd = open("/dev/null", O_WRONLY);
  if (null_fd >= 0) {
    // Text still buffered must go to the old output before descriptor 1 is replaced.
    std::fflush(stdout);
    dup2(null_fd, STDOUT_FILENO);
    close(null_fd);
  }
}

void write_file(const char* name, const std::uint8_t* data, std::size_t size) {
  std::FILE* fp = __real_fopen(name, "wb");
  if (fp == nullptr || std::fwrite(data, 1, size, fp) != size) {
    std::perror(name);
    std::abort();
  }
  __real_fclose(fp);
}

std::optional<int> run_program(void (*program)(void*), void* context) {
  in_program = true;
  std::optional<int> code;
  try {
    program(context);
  } catch (const program_exit& e) {
    code = e.code;
  }
  in_program = false;
  std::fflush(stdout);
  // __wrap_fclose would erase from open_files during this loop and invalidate its iterators.
  for (std::FILE* fp : open_files) __real_fclose(fp);
  open_files.clear();
  return code;
}

void fail(const char* what, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: property broken: %s\n", file, line, what);
  std::abort();
}

}  // namespace fuzz

extern "C" {

void __wrap_exit(int code) {
  if (fuzz::in_program) throw fuzz::program_exit{code};
  __real_exit(code);
}

std::FILE* __wrap_fopen(const char* path, const char* mode) {
  std::FILE* fp = __real_fopen(path, mode);
  if (fp != nullptr && fuzz::in_program) fuzz::open_files.push_back(fp);
  return fp;
}

std::FILE* __wrap_fdopen(int fd, const char* mode) {
  std::FILE* fp = __real_fdopen(fd, mode);
  if (fp != nullptr && fuzz::in_program) fuzz::open_files.push_back(fp);
  return fp;
}

int __wrap_fclose(std::FILE* fp) {
  auto& files = fuzz::open_files;
  // A stream the program closes itself must leave the list, or run_program would close it twice.
  files.erase(std::remove(files.begin(), files.end(), fp), files.end());
  return __real_fclose(fp);
}
}
