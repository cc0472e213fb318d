// The table of key escape sequences and the state machine that reads them.
//
// A sequence is reduced to a canonical form before the lookup: its
// introducer ('[', 'O' or the Linux console's "[["), the first numeric
// parameter when the final byte is '~' (rxvt's '^' and '@' count as '~'), and
// the final byte. Modifier parameters ("1;2" in ESC [ 1;2P) are dropped, so a
// shifted or controlled key acts as the plain one.
#include "platform/console/key_decoder.h"

#include <string_view>

#include "platform/console/cp437.h"

namespace {

struct key_sequence {
  std::string_view canonical;
  int code;
  bool extended;  // code is a scan code, sent as 0 then the code
};

constexpr key_sequence kSequences[] = {
    // Function keys: xterm (SS3 and CSI forms), VT220, Linux console.
    {"OP", kScanF1, true},
    {"OQ", kScanF1 + 1, true},
    {"OR", kScanF1 + 2, true},
    {"OS", kScanF1 + 3, true},
    {"[P", kScanF1, true},
    {"[Q", kScanF1 + 1, true},
    {"[R", kScanF1 + 2, true},
    {"[S", kScanF1 + 3, true},
    {"[11~", kScanF1, true},
    {"[12~", kScanF1 + 1, true},
    {"[13~", kScanF1 + 2, true},
    {"[14~", kScanF1 + 3, true},
    {"[15~", kScanF1 + 4, true},
    {"[17~", kScanF1 + 5, true},
    {"[18~", kScanF1 + 6, true},
    {"[19~", kScanF1 + 7, true},
    {"[20~", kScanF1 + 8, true},
    {"[21~", kScanF1 + 9, true},
    {"[23~", kScanF11, true},
    {"[24~", kScanF12, true},
    {"[[A", kScanF1, true},
    {"[[B", kScanF1 + 1, true},
    {"[[C", kScanF1 + 2, true},
    {"[[D", kScanF1 + 3, true},
    {"[[E", kScanF1 + 4, true},
    // Cursor keys in normal and application mode.
    {"[A", kScanUp, true},
    {"[B", kScanDown, true},
    {"[C", kScanRight, true},
    {"[D", kScanLeft, true},
    {"OA", kScanUp, true},
    {"OB", kScanDown, true},
    {"OC", kScanRight, true},
    {"OD", kScanLeft, true},
    // Editing keys.
    {"[H", kScanHome, true},
    {"[F", kScanEnd, true},
    {"OH", kScanHome, true},
    {"OF", kScanEnd, true},
    {"[1~", kScanHome, true},
    {"[7~", kScanHome, true},
    {"[4~", kScanEnd, true},
    {"[8~", kScanEnd, true},
    {"[5~", kScanPageUp, true},
    {"[6~", kScanPageDown, true},
    {"[2~", kScanInsert, true},
    {"[3~", kScanDelete, true},
    {"[Z", kScanShiftTab, true},
    // The keypad in application mode gives its plain characters.
    {"OM", 13, false},
    {"Oj", '*', false},
    {"Ok", '+', false},
    {"Om", '-', false},
    {"On", '.', false},
    {"Oo", '/', false},
    {"Op", '0', false},
    {"Oq", '1', false},
    {"Or", '2', false},
    {"Os", '3', false},
    {"Ot", '4', false},
    {"Ou", '5', false},
    {"Ov", '6', false},
    {"Ow", '7', false},
    {"Ox", '8', false},
    {"Oy", '9', false},
};

constexpr std::uint8_t kEsc = 0x1B;

bool is_parameter(std::uint8_t b) {
  return b >= 0x30 && b <= 0x3F;
}
bool is_intermediate(std::uint8_t b) {
  return b >= 0x20 && b <= 0x2F && b != '$';
}
// rxvt ends its shifted keys with '$'; no keyboard sends '$' as an
// intermediate, so taking it as final keeps those keys from swallowing the
// next one.
bool is_final(std::uint8_t b) {
  return (b >= 0x40 && b <= 0x7E) || b == '$';
}

}  // namespace

void key_decoder::start(state s, std::uint8_t byte) {
  state_ = s;
  sequence_[length_++] = static_cast<char>(byte);
}

void key_decoder::feed(std::uint8_t byte, long now_ms, key_codes& out) {
  expire(now_ms, out);
  last_byte_ms_ = now_ms;
  switch (state_) {
    case state::ground:
      feed_ground(byte, out);
      return;
    case state::escape:
      if (byte == '[') {
        start(state::csi, byte);
      } else if (byte == 'O') {
        start(state::ss3, byte);
      } else if (byte == kEsc) {
        // ESC ESC: the first was a key of its own; the second waits.
        out.push(27);
      } else {
        // ESC and a key typed quickly after it (or Alt and the key): both.
        out.push(27);
        state_ = state::ground;
        feed_ground(byte, out);
      }
      return;
    case state::csi:
    case state::ss3:
      if (state_ == state::csi && length_ == 1 && byte == '[') {
        start(state::linux_function, byte);
        return;
      }
      if (is_final(byte)) {
        sequence_[length_++] = static_cast<char>(byte);
        finish_sequence(out);
        return;
      }
      if (is_parameter(byte) || is_intermediate(byte)) {
        if (length_ < kMaxSequence - 1) {
          sequence_[length_++] = static_cast<char>(byte);
        } else {
          // Far longer than any key sends: skip the rest of it.
          state_ = state::discard;
          length_ = 0;
        }
        return;
      }
      // Not part of any key sequence (a control byte, a new ESC, a byte of
      // a character): drop what was read and take the byte afresh.
      state_ = state::ground;
      length_ = 0;
      feed_ground(byte, out);
      return;
    case state::discard:
      if (is_parameter(byte) || is_intermediate(byte)) return;
      state_ = state::ground;
      if (!is_final(byte)) feed_ground(byte, out);
      return;
    case state::x10_mouse:
      // Button, column, row, each plus 32. A control byte is never one of
      // them: the prefix stood alone (a terminal that sent ESC [ M for
      // something else), and the byte starts whatever comes next.
      if (byte < 0x20) {
        state_ = state::ground;
        length_ = 0;
        feed_ground(byte, out);
        return;
      }
      sequence_[length_++] = static_cast<char>(byte);
      if (length_ == 3) {
        const int b = static_cast<std::uint8_t>(sequence_[0]) - 32;
        mouse_event m;
        m.press = (b & 3) != 3;
        m.button = (b & 3) == 3 ? 0 : (b & 0x43);
        m.col = static_cast<std::uint8_t>(sequence_[1]) - 33;
        m.row = static_cast<std::uint8_t>(sequence_[2]) - 33;
        out.push_mouse(m);
        state_ = state::ground;
        length_ = 0;
      }
      return;
    case state::linux_function:
      // ESC [ [ and a letter; anything else starts what comes next.
      if (!is_final(byte)) {
        state_ = state::ground;
        length_ = 0;
        feed_ground(byte, out);
        return;
      }
      sequence_[length_++] = static_cast<char>(byte);
      finish_sequence(out);
      return;
    case state::utf8:
      if ((byte & 0xC0) != 0x80) {
        state_ = state::ground;
        feed_ground(byte, out);
        return;
      }
      utf8_value_ = (utf8_value_ << 6) | (byte & 0x3F);
      if (--utf8_left_ == 0) {
        state_ = state::ground;
        const int code = console_cp437_from_unicode(utf8_value_);
        // An overlong form of an ASCII character is not a valid one.
        if (code >= 0x80) out.push(code);
      }
      return;
  }
}

void key_decoder::feed_ground(std::uint8_t byte, key_codes& out) {
  length_ = 0;
  if (byte == kEsc) {
    state_ = state::escape;
  } else if (byte == 0) {
    // Ctrl-@: a PC gives it as an extended key, never as a plain 0.
    out.push_extended(kScanCtrlAt);
  } else if (byte == '\n') {
    out.push(13);
  } else if (byte == 0x7F) {
    out.push(8);
  } else if (byte < 0x80) {
    out.push(byte);
  } else if (byte >= 0xC2 && byte <= 0xDF) {
    state_ = state::utf8;
    utf8_value_ = byte & 0x1F;
    utf8_left_ = 1;
  } else if (byte >= 0xE0 && byte <= 0xEF) {
    state_ = state::utf8;
    utf8_value_ = byte & 0x0F;
    utf8_left_ = 2;
  } else if (byte >= 0xF0 && byte <= 0xF4) {
    state_ = state::utf8;
    utf8_value_ = byte & 0x07;
    utf8_left_ = 3;
  }
  // Any other byte is not the start of a character and is dropped.
}

void key_decoder::finish_sequence(key_codes& out) {
  state_ = state::ground;
  const std::string_view read(sequence_.data(), static_cast<std::size_t>(length_));
  length_ = 0;
  if (read == "[M") {
    state_ = state::x10_mouse;
    return;
  }
  if (finish_mouse(read, out)) return;
  char final_byte = read.back();
  if (final_byte == '^' || final_byte == '@' || final_byte == '$') final_byte = '~';

  // Canonical form: introducer, first parameter for '~' keys, final byte.
  std::array<char, kMaxSequence> canonical{};
  std::size_t n = 0;
  std::size_t i = 0;
  canonical[n++] = read[i++];
  if (read[0] == '[' && read.size() > 1 && read[1] == '[') canonical[n++] = read[i++];
  if (final_byte == '~') {
    while (i < read.size() - 1 && read[i] >= '0' && read[i] <= '9') canonical[n++] = read[i++];
  }
  canonical[n++] = final_byte;
  const std::string_view key(canonical.data(), n);

  for (const key_sequence& entry : kSequences) {
    if (entry.canonical != key) continue;
    if (entry.extended) {
      out.push_extended(entry.code);
    } else {
      out.push(entry.code);
    }
    return;
  }
  // Unknown sequences are dropped whole.
}

// ESC [ < b ; x ; y M (press) or m (release), x and y from 1.
bool key_decoder::finish_mouse(std::string_view read, key_codes& out) {
  if (read.size() < 4 || read[0] != '[' || read[1] != '<') return false;
  const char final_byte = read.back();
  if (final_byte != 'M' && final_byte != 'm') return true;  // dropped whole
  int values[3] = {0, 0, 0};
  int n = 0;
  bool digits = false;
  for (std::size_t i = 2; i + 1 < read.size(); ++i) {
    const char c = read[i];
    if (c >= '0' && c <= '9') {
      if (n < 3 && values[n] < 100000) values[n] = values[n] * 10 + (c - '0');
      digits = true;
    } else if (c == ';' && digits) {
      ++n;
      digits = false;
    } else {
      return true;
    }
  }
  if (n != 2 || !digits || values[1] < 1 || values[2] < 1) return true;
  mouse_event m;
  m.button = values[0] & 0x43;
  m.col = values[1] - 1;
  m.row = values[2] - 1;
  m.press = final_byte == 'M';
  out.push_mouse(m);
  return true;
}

void key_decoder::expire(long now_ms, key_codes& out) {
  if (state_ == state::ground || now_ms - last_byte_ms_ < kEscapeTimeoutMs) return;
  if (state_ == state::escape) {
    out.push(27);
  } else if ((state_ == state::csi || state_ == state::ss3) && length_ == 1) {
    out.push(27);
    out.push(sequence_[0]);
  }
  state_ = state::ground;
  length_ = 0;
}

long key_decoder::wait_ms(long now_ms) const {
  if (state_ == state::ground) return -1;
  const long left = kEscapeTimeoutMs - (now_ms - last_byte_ms_);
  return left > 0 ? left : 0;
}
