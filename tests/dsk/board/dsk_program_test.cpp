// The shipped DSK file: it matches what the generator writes today, it reads
// back under the loader's rules into the parameter block, and the block's
// checks hold.
#include "dsk/board/dsk_program.h"

#include <gtest/gtest.h>

#include <sstream>

#include "dsk/board/modem.h"
#include "tests/support/dsk_test_host.h"

namespace {

TEST(DskProgram, ShippedFileIsWhatTheGeneratorWrites) {
  const std::string shipped = dsk_test::read_file(dsk_test::shipped_dsk_path());
  ASSERT_FALSE(shipped.empty()) << dsk_test::shipped_dsk_path();
  EXPECT_EQ(shipped, dsk::program_file_text())
      << "run the dsk_file target to write demo/TOLAVEN.DSK again";
}

TEST(DskProgram, FileReadsBackAsTheBlockAtTheEntryAddress) {
  const std::string text = dsk::program_file_text();
  const dsk_test::dsk_image image = dsk_test::parse_dsk(text);
  EXPECT_EQ(image.entry, dsk::kProgramAddress);
  ASSERT_EQ(image.records.size(), 1u);
  EXPECT_EQ(image.records[0].space, dsk::kProgramSpace);
  EXPECT_EQ(image.records[0].address, dsk::kProgramAddress);
  const dsk::program_block block = dsk::program_block_of({});
  EXPECT_EQ(image.records[0].words, std::vector<std::uint16_t>(block.begin(), block.end()));

  const auto p = dsk::program_read(block);
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(block[dsk::kWordSampleRate], dsk::kSampleRate);
  EXPECT_EQ(block[dsk::kWordSamplesPerSymbol], dsk::kSamplesPerSymbol);
  EXPECT_EQ(p->tx_buffer_words, 1024);
  EXPECT_EQ(p->tx_full_words, 32);
  EXPECT_EQ(p->run_divisor, 74);
}

TEST(DskProgram, EveryLineFitsTheLoaderAndOnlyItsOwnLinesLookLikeRecords) {
  std::istringstream in(dsk::program_file_text());
  std::string line;
  std::string kinds;  // the first character of each loader line, in order
  int lines = 0;
  while (std::getline(in, line)) {
    ++lines;
    // The loader reads at most 127 characters a line, its end included.
    EXPECT_LT(line.size() + 1, 127u) << line;
    if (line.empty()) continue;
    if (line[0] == '1' || line[0] == '9' || line[0] == ':') kinds += line[0];
  }
  EXPECT_EQ(kinds, "19:");
  EXPECT_GT(lines, 3);  // a title and comments besides
  EXPECT_EQ(dsk::program_file_text().rfind("TOLAVEN", 0), 0u);
}

}  // namespace
