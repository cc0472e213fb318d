// The serial line fixture.
#include "line_fixture.h"

#include <unistd.h>

#include <cstdio>

#include "link/serial.h"
#include "platform/console/access.h"
#include "platform/process/virtual_clock.h"
#include "platform/uart/port_map.h"
#include "platform/uart/ports.h"

namespace tolaven_test {

// The port map is emptied before the new line goes in, so no device of an earlier test answers.
// The terminal's base has to equal the address of the scripted line, or its register accesses
// would miss it.
void LineTest::SetUp() {
  virtual_clock_enable(true);
  port_map_reset();
  line = scripted_line_install(0x3F8);
  tolaven::base = 0x3F8;
  tolaven::rxbufinptr = tolaven::rxbufoutptr = tolaven::bufcount = 0;
  console_use_terminal(false);
  console_reset();
}

void LineTest::TearDown() {
  port_map_reset();
  virtual_clock_enable(false);
}

std::vector<std::uint8_t> LineTest::writes_to(int offset) const {
  std::vector<std::uint8_t> values;
  for (const auto& a : line->accesses()) {
    if (a.write && a.port == 0x3F8 + offset) values.push_back(a.value);
  }
  return values;
}

std::vector<std::pair<int, std::uint8_t>> LineTest::writes() const {
  std::vector<std::pair<int, std::uint8_t>> values;
  for (const auto& a : line->accesses()) {
    if (a.write) values.emplace_back(a.port - 0x3F8, a.value);
  }
  return values;
}

// Each pass moves the virtual clock on by 0.5 ms, so the wait gives up after 10000 passes, or 5
// virtual seconds. FAIL leaves only this function; the calling test goes on.
void LineTest::wait_data_ready() const {
  for (int i = 0; i < 10000; ++i) {
    if (inportb(0x3F8 + tolaven::kRegLineStatus) & tolaven::kLsrDataReady) return;
    virtual_clock_advance(0.0005);
  }
  FAIL() << "no byte came in";
}

void LineTest::play_echoing_dsk() const {
  // Answers 0x80 with 0x1B until the load begins; a change of DTR (the reset
  // pulse) starts over.
  struct state {
    bool loading = false;
    double last_control = -1.0;
  };
  auto st = std::make_shared<state>();
  line->set_behaviour([st](scripted_line& l, std::uint8_t b) {
    const double last = l.controls().empty() ? -1.0 : l.controls().back().time;
    if (last != st->last_control) {
      st->last_control = last;
      st->loading = false;
    }
    // Once another byte has started the load, 0x80 is data and must be echoed: 80 80 03 80 is
    // answered with 1B 1B 03 80.
    if (!st->loading && b == 0x80) {
      l.queue_receive(0x1B);
      return;
    }
    st->loading = true;
    l.queue_receive(b);
  });
}

// Arguments are skipped with their command because one may equal a command byte. For example, 46
// 14 7B 4E 44 00 08 gives the single word 0x0008. A word cut off by the end of the stream is
// dropped.
std::vector<unsigned> data_words(const std::vector<std::uint8_t>& stream) {
  // Walks the stream command by command, each with its number of arguments.
  std::vector<unsigned> words;
  for (std::size_t i = 0; i < stream.size();) {
    switch (stream[i]) {
      case 0x44:
        if (i + 2 < stream.size()) words.push_back((stream[i + 1] << 8) | stream[i + 2]);
        i += 3;
        break;
      case 0x46:
        i += 3;
        break;
      case 0x42:
      case 0x45:
        i += 2;
        break;
      default:
        i += 1;
        break;
    }
  }
  return words;
}

stdout_capture::stdout_capture() : saved_fd_(::dup(1)), file_(std::tmpfile()) {
  std::fflush(stdout);
  ::dup2(::fileno(file_), 1);
}

// The flush comes before the descriptor is restored, or captured text still in the buffer would
// reach the real output.
stdout_capture::~stdout_capture() {
  std::fflush(stdout);
  ::dup2(saved_fd_, 1);
  ::close(saved_fd_);
  std::fclose(file_);
}

// The file shares its offset with descriptor 1, so reading through to the end also puts later
// output after the existing text. A second call returns everything since the start again.
std::string stdout_capture::text() {
  std::fflush(stdout);
  std::string s;
  std::rewind(file_);
  for (int c = std::fgetc(file_); c != EOF; c = std::fgetc(file_))
    s.push_back(static_cast<char>(c));
  return s;
}

}  // namespace tolaven_test
