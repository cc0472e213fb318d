// Reading the code table file into the encoder and decoder tables.
#include "coding/code_table.h"

#include <cstdio>
#include <cstdlib>

#include "platform/process/textfile.h"

namespace tolaven {

std::array<std::int16_t, 128> encotab{};
std::array<std::int16_t, 512> decotab{};

namespace {

constexpr int kLineBuffer = 12;  // 11 characters and the terminator

int highest_bit(unsigned v) {
  for (int bit = 15; bit >= 0; --bit) {
    if (v & (1u << bit)) return bit;
  }
  return -1;
}

}  // namespace

void init_tables() {
  std::printf("Loading code tables...\n");
  std::FILE* fp = std::fopen("TOLAVEN.COD", "rb");
  if (fp == nullptr) {
    std::printf("Can't open code table file TOLAVEN.COD\n");
    std::exit(1);
  }
  decotab.fill(static_cast<std::int16_t>(kMissingCode));

  // The buffer keeps the last line read when the file ends early, so the
  // remaining characters share that line's code. A file without any line
  // is refused like a missing one: there is no code to give them.
  char line[kLineBuffer] = {};
  bool any_line = false;
  for (int k = 0; k < 128; ++k) {
    if (text_fgets(line, kLineBuffer, fp) != nullptr) any_line = true;
    if (!any_line) {
      std::fclose(fp);
      std::printf("Can't open code table file TOLAVEN.COD\n");
      std::exit(1);
    }
    int len = 0;
    while (line[len] != '\0') ++len;
    // The last character read is taken for the line end, whatever it is.
    const int code_len = len > 0 ? len - 1 : 0;
    unsigned codeword = 4;
    for (int i = code_len - 1; i >= 0; --i) {
      codeword = (codeword << 1) | (line[i] == '1' ? 1u : 0u);
    }
    code_table_enter(k, codeword);
  }
  std::fclose(fp);
}

void code_table_enter(int k, unsigned codeword) {
  encotab[static_cast<std::size_t>(k)] = static_cast<std::int16_t>(codeword);
  const int top = highest_bit(codeword & 0xFFFF);
  const unsigned index = (codeword & ~(1u << top)) >> 1;
  decotab[index & 0x1FF] = static_cast<std::int16_t>(k);
}

}  // namespace tolaven
