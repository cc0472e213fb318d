// The parameter block: building, checking and writing it as a DSK file.
#include "dsk/board/dsk_program.h"

#include <cstdio>
#include <initializer_list>
#include <string_view>

#include "dsk/board/modem.h"
#include "dsk/board/tx_buffer.h"

namespace dsk {

namespace {

// Converts run parameters to and from a checksummed block of eleven words, and renders the default
// block as a loadable text file. program_block_of fills the words and sets the last so that
// block_sum, which wraps at 16 bits, gives 0. program_read accepts a block just when that sum, the
// identity words, the fixed rates and the ranges all hold. program_file_text goes through
// program_block_of, so the file and the check share one layout.
std::uint16_t block_sum(const program_block& block) {
  unsigned sum = 0;
  for (std::uint16_t w : block) sum += w;
  return static_cast<std::uint16_t>(sum);
}

// The mask keeps the result at four digits, so 0x10000 prints as 0000.
std::string hex4(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "%04X", value & 0xFFFFu);
  return text;
}

}  // namespace

program_block program_block_of(const program_parameters& p) {
  program_block block{};
  block[kWordMagic] = kProgramMagic;
  block[kWordVersion] = kProgramVersion;
  block[kWordLength] = kProgramWords;
  block[kWordSampleRate] = kSampleRate;
  block[kWordSamplesPerSymbol] = kSamplesPerSymbol;
  block[kWordTxBufferWords] = static_cast<std::uint16_t>(p.tx_buffer_words);
  block[kWordTxFullWords] = static_cast<std::uint16_t>(p.tx_full_words);
  block[kWordRxFrequency] = p.rx_frequency;
  block[kWordTxFrequency] = p.tx_frequency;
  block[kWordRunDivisor] = p.run_divisor;
  // The checksum word is still 0 from the initialisation while the sum is taken. The default
  // parameters sum to 41464, which makes it 65536 - 41464 = 24072, or 0x5E08.
  block[kWordChecksum] = static_cast<std::uint16_t>(0x10000u - block_sum(block));
  return block;
}

std::optional<program_parameters> program_read(const program_block& block) {
  if (block[kWordMagic] != kProgramMagic || block[kWordVersion] != kProgramVersion ||
      block[kWordLength] != kProgramWords || block_sum(block) != 0) {
    return std::nullopt;
  }
  // The rates are compile-time constants of the modem code, so a block can confirm them but not
  // change them.
  if (block[kWordSampleRate] != kSampleRate || block[kWordSamplesPerSymbol] != kSamplesPerSymbol) {
    return std::nullopt;
  }
  program_parameters p;
  p.tx_buffer_words = block[kWordTxBufferWords];
  p.tx_full_words = block[kWordTxFullWords];
  p.rx_frequency = block[kWordRxFrequency];
  p.tx_frequency = block[kWordTxFrequency];
  p.run_divisor = block[kWordRunDivisor];
  // The full mark may equal the capacity but not exceed it, or it could never be reached. A zero
  // divisor would divide by zero in program_run_bits_per_second.
  if (p.tx_buffer_words < 1 || p.tx_buffer_words > tx_buffer::kMaxWords || p.tx_full_words < 1 ||
      p.tx_full_words > p.tx_buffer_words || p.run_divisor == 0) {
    return std::nullopt;
  }
  return p;
}

std::string program_file_text() {
  const program_parameters p;
  const program_block block = program_block_of(p);
  // Indexed by program_word, so the texts must stay in the order of that enum; a word added
  // without a text would leave a null pointer here.
  static constexpr const char* kMeaning[kProgramWords] = {
      "magic (\"TL\")",
      "layout version",
      "words in the block, checksum included",
      "samples per second",
      "samples per symbol period",
      "transmit buffer capacity, data words",
      "buffer reported full from this many waiting words",
      "receive frequency word at start (12500/65536 Hz units)",
      "transmit frequency word at start",
      "run-time line speed divisor (115200 / divisor bit/s)",
      "checksum: the words sum to 0 modulo 10000 hex",
  };

  // Built by appending only: GCC 12 at -O3 warns falsely about
  // "literal" + std::string (its -Wrestrict false positive).
  std::string text;
  // The views may point at temporary strings such as those from hex4, which live until the call to
  // line ends.
  auto line = [&text](std::initializer_list<std::string_view> parts) {
    for (std::string_view part : parts) text.append(part);
    text.push_back('\n');
  };
  line({"TOLAVEN software DSK program, parameter block version ", std::to_string(kProgramVersion)});
  line({"# Written by tools/make_dsk. The terminal loads this file into the DSK"});
  line({"# at every start. The loader reads the lines that begin with 1 (entry"});
  line({"# address), 9 (load record) and : (end) and skips all others."});
  line({"# The program is one parameter block in memory space 2 (M fields) at"});
  line({"# ", hex4(kProgramAddress), "; the entry line names the same address."});
  line({"#"});
  line({"# The words of the block, in order:"});
  for (int i = 0; i < kProgramWords; ++i) line({"#   ", hex4(block[i]), "  ", kMeaning[i]});
  line({"# After the closing 7 tag: the record's own checksum, for the eye only."});

  line({"1", hex4(kProgramAddress)});
  // No newline yet: the words and the closing 7 tag belong on this same line, which begins
  // 90100M544CM0001M000B.
  text.append("9").append(hex4(kProgramAddress));
  unsigned record_sum = 0;
  for (std::uint16_t w : block) {
    text.append("M").append(hex4(w));
    record_sum += w;
  }
  // The block already sums to 0 modulo 0x10000, so this tag comes out as 70000.
  line({"7", hex4(0x10000u - (record_sum & 0xFFFFu))});
  line({":"});
  return text;
}

}  // namespace dsk
