// The in-process software DSK on a virtual line: it answers a host's reset
// (the handshake, and a DTR pulse with its quiet), runs the shipped program,
// and a process that exits with boards running ends cleanly.
#include "dsk/soft_dsk.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string>
#include <utility>

#include "tests/support/dsk_test_host.h"

namespace {

using namespace std::chrono_literals;
using dsk_test::bytes;

// The DSK's end of a virtual line, fed by the test as the terminal.
class test_peer : public virtual_line_peer {
 public:
  int read_byte(int timeout_ms) override {
    std::unique_lock<std::mutex> hold(lock_);
    if (!wake_.wait_for(hold, std::chrono::milliseconds(timeout_ms),
                        [&] { return !to_board_.empty(); })) {
      return kTimeout;
    }
    const auto [got, dtr] = to_board_.front();
    to_board_.pop_front();
    board_dtr_.store(dtr);
    return got;
  }
  void write_byte(std::uint8_t byte) override {
    std::lock_guard<std::mutex> hold(lock_);
    to_host_.push_back(byte);
    wake_.notify_all();
  }
  // The level as of the last event the board has read.
  bool dtr() const override { return board_dtr_.load(); }
  bool rts() const override { return false; }
  double bits_per_second() const override { return 57600; }
  int stop_bits() const override { return 2; }
  void lost(const std::string& why) override {
    std::lock_guard<std::mutex> hold(lock_);
    lost_ = why;
  }

  // The terminal's side.
  void send(const bytes& data) {
    std::lock_guard<std::mutex> hold(lock_);
    for (std::uint8_t b : data) to_board_.emplace_back(b, dtr_);
    wake_.notify_all();
  }
  void set_dtr(bool level) {
    std::lock_guard<std::mutex> hold(lock_);
    dtr_ = level;
    to_board_.emplace_back(kLineChanged, level);
    wake_.notify_all();
  }
  int receive(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> hold(lock_);
    if (!wake_.wait_for(hold, timeout, [&] { return !to_host_.empty(); })) return -1;
    const int got = to_host_.front();
    to_host_.pop_front();
    return got;
  }

 private:
  std::mutex lock_;
  std::condition_variable wake_;
  // Bytes and line changes in their order, each with the DTR level it sees.
  std::deque<std::pair<int, bool>> to_board_;
  std::deque<std::uint8_t> to_host_;
  bool dtr_ = true;
  std::atomic<bool> board_dtr_{true};
  std::string lost_;
};

TEST(SoftDsk, AnswersTheHostAndRunsTheProgram) {
  auto peer = std::make_shared<test_peer>();
  dsk::start_soft_dsk(peer);

  peer->send({0x80});
  EXPECT_EQ(peer->receive(2s), 0x1B);

  // A DTR pulse: quiet for 200 ms, then the handshake again.
  peer->set_dtr(false);
  peer->set_dtr(true);
  const auto pulse_end = std::chrono::steady_clock::now();
  peer->send({0x80});
  EXPECT_EQ(peer->receive(2s), 0x1B);
  EXPECT_GE(std::chrono::steady_clock::now() - pulse_end, dsk::board::kResetQuiet);

  const bytes load = dsk_test::load_bytes(dsk_test::parse_dsk(dsk::program_file_text()));
  for (std::size_t i = 0; i + 1 < load.size(); ++i) {
    peer->send({load[i]});
    ASSERT_EQ(peer->receive(2s), load[i]) << "byte " << i;
  }
  peer->send({0x00});
  // Phase bytes come, paced by the board or the modem.
  for (int i = 0; i < 4; ++i) {
    const int b = peer->receive(2s);
    ASSERT_GE(b, 0);
    EXPECT_EQ(b & 1, 0);
  }
}

TEST(SoftDskDeathTest, ProcessExitsCleanlyWithBoardsRunning) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        for (int i = 0; i < 2; ++i) {
          auto peer = std::make_shared<test_peer>();
          dsk::start_soft_dsk(peer);
          peer->send({0x80});
          if (peer->receive(2s) != 0x1B) std::_Exit(3);
        }
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
