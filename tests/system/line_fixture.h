// A fixture for the terminal's tests on the serial line: a scripted line
// behind the UART at 0x3F8, the virtual clock, a blank in-memory console and
// an empty receive ring.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/uart/scripted_line.h"

namespace tolaven_test {

class LineTest : public testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The bytes the terminal has sent since the last clear.
  std::vector<std::uint8_t> sent() const { return line->sent_bytes(); }
  // The values the terminal wrote to the register at `offset`, in order.
  std::vector<std::uint8_t> writes_to(int offset) const;
  // Every register write, as (offset, value).
  std::vector<std::pair<int, std::uint8_t>> writes() const;
  // Waits (in virtual time) until the UART holds a received byte.
  void wait_data_ready() const;
  // The DSK of the load: answers the reset byte 0x80 with 0x1B, then echoes
  // every byte of the load.
  void play_echoing_dsk() const;

  std::shared_ptr<scripted_line> line;
};

// The data words in a stream of run-time commands.
std::vector<unsigned> data_words(const std::vector<std::uint8_t>& stream);

// Collects what the code under test prints on standard output.
class stdout_capture {
 public:
  stdout_capture();
  ~stdout_capture();
  stdout_capture(const stdout_capture&) = delete;
  stdout_capture& operator=(const stdout_capture&) = delete;
  std::string text();

 private:
  int saved_fd_;
  std::FILE* file_;
};

using bytes = std::vector<std::uint8_t>;

}  // namespace tolaven_test
