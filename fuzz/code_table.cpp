// Fuzzes the code table reader with any TOLAVEN.COD: it either ends the
// program with exit code 1 (a file without a line) or fills both tables with
// entries the encoders and decoders can use.
#include "coding/code_table.h"

#include <cstdint>

#include "fuzz/support/fuzz_support.h"

using namespace tolaven;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::init();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::write_file("TOLAVEN.COD", data, size);
  encotab.fill(0);
  decotab.fill(0);
  const auto exit_code = fuzz::run_program([] { init_tables(); });
  if (exit_code) {
    FUZZ_CHECK(*exit_code == 1);
    return 0;
  }
  for (const auto entry : decotab) FUZZ_CHECK(entry == kMissingCode || (entry >= 0 && entry < 128));
  // Every code carries the two separator zeros and the closing one.
  for (const auto code : encotab) FUZZ_CHECK(code != 0);
  return 0;
}
