// Fuzzes the canned texts with any TOLAVEN.MAC: every text either stops with
// a reason or expands into steps whose characters are printable ASCII or a
// line end, whatever the file and the contact's fields hold.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/support/fuzz_support.h"
#include "operating/macro_file.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::init();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  macro_context ctx;
  // The fields from the input's first bytes, so that they hold anything too.
  for (std::size_t i = 0; i < ctx.fields.fields.size() && i < size; ++i)
    ctx.fields.fields[i] = std::string(text.substr(i, i % 5));
  ctx.mycall = "QZ1TOL";
  ctx.now = 1798146240;
  ctx.rf_hz = size % 2 == 0 ? 14071500.0 : 0.0;
  std::vector<macro_step> steps;
  for (const macro_text& m : macro_file_parse(text)) {
    const std::string problem = macro_expand(m.body, ctx, &steps);
    if (!problem.empty()) continue;
    for (const macro_step& s : steps) {
      if (s.what != macro_step::character) continue;
      FUZZ_CHECK(s.ch == 13 || (s.ch >= 0x20 && s.ch < 0x7F));
    }
  }
  return 0;
}
