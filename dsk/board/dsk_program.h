// The program the terminal loads into the software DSK: a parameter block of
// 16-bit words that tells the board how to run its modem. tools/make_dsk
// writes it as demo/TOLAVEN.DSK; at the run command the board reads it back
// from the memory it was loaded into and refuses a block it does not know.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace dsk {

// The block stands in memory space 2 (the file's 'M' records) from
// kProgramAddress on; the program's entry address is its first word.
constexpr int kProgramSpace = 2;
constexpr std::uint16_t kProgramAddress = 0x0100;
constexpr std::uint16_t kProgramMagic = 0x544C;  // "TL"
constexpr std::uint16_t kProgramVersion = 1;

// The words of the block, by offset from kProgramAddress.
enum program_word : int {
  kWordMagic,             // kProgramMagic
  kWordVersion,           // kProgramVersion: the layout of this block
  kWordLength,            // kProgramWords: words in the block, checksum included
  kWordSampleRate,        // samples per second: 8000
  kWordSamplesPerSymbol,  // samples per symbol period: 256 (31.25 symbols/s)
  kWordTxBufferWords,     // transmit buffer capacity in data words
  kWordTxFullWords,       // the buffer is reported full from this many waiting words
  kWordRxFrequency,       // receive frequency word until the first "F"
  kWordTxFrequency,       // transmit frequency word until the first "N"
  kWordRunDivisor,        // run-time line speed: 115200 / this bit/s, one stop bit
  kWordChecksum,          // makes the sum of all words 0 modulo 0x10000
  kProgramWords
};

using program_block = std::array<std::uint16_t, kProgramWords>;

// What the board takes from the block.
struct program_parameters {
  int tx_buffer_words = 1024;
  int tx_full_words = 32;
  std::uint16_t rx_frequency = 5243;  // 1000 Hz
  std::uint16_t tx_frequency = 5243;
  std::uint16_t run_divisor = 74;
};

// The block for `p`, checksum included.
program_block program_block_of(const program_parameters& p);
// The parameters of a block the board can run, or nothing for a block with a
// wrong magic, version, length or checksum, another sample rate or symbol
// length, or a buffer size or divisor out of range.
std::optional<program_parameters> program_read(const program_block& block);

// The run-time line speed that a divisor of 115200 gives.
constexpr double program_run_bits_per_second(std::uint16_t divisor) {
  return 115200.0 / divisor;
}

// The DSK file of the shipped program (the default parameters): a title
// line, comment lines, the entry line, the load record and the end line.
std::string program_file_text();

}  // namespace dsk
