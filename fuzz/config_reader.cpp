// Fuzzes the terminal's configuration reader with any TOLAVEN.INI: it either
// ends the program with exit code 1 (a value out of its range) or returns
// with every setting inside its range.
#include <cstdint>
#include <cstring>
#include <tuple>
#include <type_traits>

#include "coding/text_mode.h"
#include "core/config.h"
#include "fuzz/support/fuzz_support.h"
#include "link/serial.h"
#include "modem/frequency.h"
#include "ui/switches.h"

using namespace tolaven;

namespace {

// The settings as the process starts, put back before every input.
auto settings() {
  return std::tie(base, vlcode, freq, txfreq, tonefreq, rtsinvert, dtrinvert, echo, usecolour,
                  loadbaud, fgcol, bgcol, cwidmsg);
}
template <typename... T>
std::tuple<std::remove_reference_t<T>...> values_of(std::tuple<T...>);
decltype(values_of(settings())) initial;

bool is_port_base(int b) {
  for (auto c : combases)
    if (b == c) return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::init();
  initial = settings();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  settings() = initial;
  // What start-up sets before it reads the file.
  base = combases[0];
  vlcode = -1;
  fuzz::write_file("TOLAVEN.INI", data, size);
  const auto exit_code = fuzz::run_program([] { readconfig(); });
  if (exit_code) {
    FUZZ_CHECK(*exit_code == 1);
    return 0;
  }
  FUZZ_CHECK(is_port_base(base));
  FUZZ_CHECK(vlcode == 0 || vlcode == -1);
  FUZZ_CHECK(rtsinvert == 0 || rtsinvert == 1);
  FUZZ_CHECK(dtrinvert == 0 || dtrinvert == 1);
  FUZZ_CHECK(echo == 0 || echo == 1);
  FUZZ_CHECK(usecolour == 0 || usecolour == 1 || usecolour == std::get<8>(initial));
  FUZZ_CHECK(loadbaud >= 2400 && loadbaud <= 57600);
  FUZZ_CHECK(fgcol >= 0 && fgcol <= 15);
  FUZZ_CHECK(bgcol >= 0 && bgcol <= 7);
  FUZZ_CHECK(std::memchr(cwidmsg.data(), '\0', cwidmsg.size()) != nullptr);
  FUZZ_CHECK(freq == txfreq && freq == tonefreq);
  return 0;
}
