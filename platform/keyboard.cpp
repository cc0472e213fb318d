// The key queue, filled from stdin through the key decoder or by
// keyboard_inject.
//
// End of input on stdin (a closed pipe, a hung-up terminal) reads as ESC, for
// ever after, so that a program whose keyboard is gone ends instead of
// waiting.
#include "platform/keyboard.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>

#include "platform/console/band_view_render.h"
#include "platform/console/key_decoder.h"
#include "platform/console/operating_rows.h"
#include "platform/console/renderer.h"
#include "platform/process/terminal_guard.h"
#include "platform/process/virtual_clock.h"

namespace {

// Typed keys beyond this are dropped, as a PC's full key buffer drops them;
// injected keys are never dropped.
constexpr std::size_t kMaxTypedCodes = 4096;
constexpr int kEscapeCode = 27;
constexpr int kMaxReadsPerService = 16;

std::deque<int> queue;
key_decoder decoder;
bool scripted = false;
bool input_ended = false;

void queue_typed(const key_codes& codes) {
  // A left press on the band view tunes, one on the contact's rows acts
  // there, and a word under it may fill a field; no mouse event is ever a key.
  for (int i = 0; i < codes.mouse_count; ++i) {
    const mouse_event& m = codes.mouse[i];
    if (!m.press || m.button != 0 || operating_rows_click(m.row, m.col)) continue;
    band_view_click(m.row, m.col);
    operating_rows_word(renderer_word_at(m.row, m.col));
  }
  const int count = std::min(codes.count, key_codes::kCapacity);
  if (queue.size() + static_cast<std::size_t>(count) > kMaxTypedCodes) return;
  for (int i = 0; i < count; ++i) queue.push_back(codes.code[i]);
}

void end_of_input(long now) {
  input_ended = true;
  // A sequence cut off by the end resolves as if its time had run out.
  key_codes codes;
  decoder.expire(now + key_decoder::kEscapeTimeoutMs, codes);
  queue_typed(codes);
}

// Reads what stdin holds now, without waiting. A bounded amount per call,
// so that endless input (stdin on /dev/zero) cannot hold the program here.
void read_terminal(long now) {
  pollfd ready{STDIN_FILENO, POLLIN, 0};
  for (int reads = 0; reads < kMaxReadsPerService; ++reads) {
    const int n = poll(&ready, 1, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || (ready.revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) == 0) return;
    if ((ready.revents & POLLNVAL) != 0) {  // no stdin at all
      end_of_input(now);
      return;
    }
    unsigned char bytes[256];
    const ssize_t got = read(STDIN_FILENO, bytes, sizeof bytes);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && errno == EAGAIN) return;
    if (got <= 0) {
      end_of_input(now);
      return;
    }
    for (ssize_t i = 0; i < got; ++i) {
      key_codes codes;
      decoder.feed(bytes[i], now, codes);
      queue_typed(codes);
    }
    if (static_cast<std::size_t>(got) < sizeof bytes) return;
  }
}

}  // namespace

void keyboard_inject(int code) {
  queue.push_back(code & 0xFF);
}

void keyboard_use_script(bool on) {
  scripted = on;
}

void keyboard_clear() {
  queue.clear();
  decoder = key_decoder{};
  input_ended = false;
}

int keyboard_fd() {
  return scripted || input_ended ? -1 : STDIN_FILENO;
}

int keyboard_wait_ms() {
  if (scripted) return -1;
  return static_cast<int>(decoder.wait_ms(platform_real_ms()));
}

void keyboard_read(long now_ms, bool quiet) {
  if (scripted || input_ended) return;
  if (!quiet) {
    // Outside a text mode the terminal is in its line mode; read it in key
    // mode for just this moment (nothing changes when it is in key mode or
    // not a terminal).
    const terminal_key_scope key_mode;
    read_terminal(now_ms);
  }
  key_codes codes;
  decoder.expire(now_ms, codes);
  queue_typed(codes);
}

bool keyboard_key_waiting() {
  return !queue.empty() || (input_ended && !scripted);
}

bool keyboard_scripted() {
  return scripted;
}

int keyboard_take() {
  if (queue.empty()) return kEscapeCode;
  const int code = queue.front();
  queue.pop_front();
  return code;
}
