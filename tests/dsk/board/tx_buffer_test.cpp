// The transmit buffer and its transmitter: words back to back, idle
// reversals after carrier words, key up after key-up words, the moment the
// buffer runs empty, and the capacity limit.
#include "dsk/board/tx_buffer.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using dsk::tx_symbol;

struct run_result {
  std::string symbols;  // K key up, S steady, R reversal
  std::string empties;  // '^' where the period ran the buffer empty
};

run_result run(dsk::tx_buffer& tx, int periods) {
  run_result r;
  for (int i = 0; i < periods; ++i) {
    const auto p = tx.execute();
    r.symbols += p.symbol == tx_symbol::key_up ? 'K' : p.symbol == tx_symbol::steady ? 'S' : 'R';
    r.empties += p.ran_empty ? '^' : '.';
  }
  return r;
}

TEST(TxBuffer, StartsKeyUpAndSendsWordsBackToBack) {
  dsk::tx_buffer tx;
  tx.create(32, 32);
  EXPECT_EQ(run(tx, 2).symbols, "KK");
  tx.push(0x001B);  // R S
  tx.push(0x0011);  // K K
  tx.push(0x01FB);  // R S S S S S
  const auto r = run(tx, 10);
  EXPECT_EQ(r.symbols, "RSKKRSSSSS");
  EXPECT_EQ(r.empties, "....^.....");
}

TEST(TxBuffer, IdlesWithReversalsWhileTheCarrierIsOn) {
  dsk::tx_buffer tx;
  tx.create(32, 32);
  tx.push(0x01FF);  // six steady
  EXPECT_EQ(run(tx, 9).symbols, "SSSSSSRRR");
  // The carrier tail ends key up and stays so.
  tx.push(0x0009);
  EXPECT_EQ(run(tx, 3).symbols, "KKK");
  // ASCII words leave the carrier on as well.
  tx.push(0x0E0A);
  EXPECT_EQ(run(tx, 11).symbols, "SRSSSSSRRRR");
}

TEST(TxBuffer, KeepsAtMostItsCapacityAndCountsFullFromTheThreshold) {
  dsk::tx_buffer tx;
  tx.create(4, 3);
  for (int i = 0; i < 2; ++i) EXPECT_TRUE(tx.push(0x0009));
  EXPECT_FALSE(tx.full());
  EXPECT_TRUE(tx.push(0x0009));
  EXPECT_TRUE(tx.full());
  EXPECT_TRUE(tx.push(0x0009));
  EXPECT_FALSE(tx.push(0x001B));
  EXPECT_EQ(tx.waiting(), 4);
  // The lost word never reaches the transmitter.
  EXPECT_EQ(run(tx, 6).symbols, "KKKKKK");
}

TEST(TxBuffer, WordsWithoutBitsAreSkippedButStillEmptyTheBuffer) {
  dsk::tx_buffer tx;
  tx.create(32, 32);
  tx.push(0x001B);
  tx.push(0x0004);
  const auto r = run(tx, 4);
  EXPECT_EQ(r.symbols, "RSRR");
  EXPECT_EQ(r.empties, "..^.");
}

TEST(TxBuffer, ResetDropsWaitingWordsAndKeysUp) {
  dsk::tx_buffer tx;
  tx.create(32, 32);
  tx.push(0xFFFF);
  tx.push(0xFFFF);
  run(tx, 3);
  tx.reset();
  EXPECT_EQ(tx.waiting(), 0);
  EXPECT_EQ(run(tx, 2).symbols, "KK");
}

}  // namespace
