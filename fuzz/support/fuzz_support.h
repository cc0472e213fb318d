// What the fuzz targets share. The terminal's readers open their files by
// name in the working directory, so every target runs in a scratch directory
// of its own (on a RAM disk where there is one; removed at a normal exit, a
// crash leaves it) and writes each input there. Standard output goes to
// /dev/null. While a target runs the program's code, exit() becomes an
// exception that the target catches, and the files the code opened and left
// open are closed, so that the next input starts clean.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace fuzz {

// Makes the scratch directory, changes into it, and sends standard output to
// /dev/null. Call once, from LLVMFuzzerInitialize.
void init();

// Writes `size` bytes to the file `name` in the scratch directory.
void write_file(const char* name, const std::uint8_t* data, std::size_t size);

// Runs `program` as the program's own code; returns the exit code when it
// called exit(), or nothing when it returned.
std::optional<int> run_program(void (*program)(void*), void* context);

template <typename F>
std::optional<int> run_program(F&& f) {
  return run_program([](void* c) { (*static_cast<F*>(c))(); }, &f);
}

// Reports a broken property of the code under test and aborts, which the
// fuzzer records as a finding with the input that caused it.
[[noreturn]] void fail(const char* what, const char* file, int line);

}  // namespace fuzz

#define FUZZ_CHECK(condition) \
  ((condition) ? static_cast<void>(0) : ::fuzz::fail(#condition, __FILE__, __LINE__))
