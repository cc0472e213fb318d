// Test doubles for the board: a port that records what the board sends, a
// modem that records what the board asks of it, a bench that drives a board
// byte by byte on a test clock, and a host-side reading of DSK files that
// turns one into the bytes a loader sends.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "dsk/board/board.h"
#include "dsk/board/dsk_program.h"
#include "dsk/board/modem.h"
#include "dsk/board/port.h"

namespace dsk_test {

using bytes = std::vector<std::uint8_t>;

class recording_port : public dsk::board_port {
 public:
  bool lines = true;
  bool dtr = true;
  bool rts = false;
  bytes sent;
  double bits_per_second = 0;
  int stop_bits = 0;

  int read_byte(int) override { return kTimeout; }
  void write_byte(std::uint8_t byte) override { sent.push_back(byte); }
  bool has_modem_lines() const override { return lines; }
  bool host_dtr() const override { return dtr; }
  bool host_rts() const override { return rts; }
  void set_speed(double bps, int stops) override {
    bits_per_second = bps;
    stop_bits = stops;
  }
  bytes take() {
    bytes out;
    out.swap(sent);
    return out;
  }
};

class recording_modem : public dsk::modem {
 public:
  int rx_frequency = -1;
  int tx_frequency = -1;
  int echo = -1;
  int rts = -1;
  std::vector<dsk::tx_symbol> symbols;
  // Each symbol period yields these phase bytes (bit 0 set, which the board
  // must clear).
  std::vector<std::uint8_t> phases{0x21};

  void set_rx_frequency(std::uint16_t word) override { rx_frequency = word; }
  void set_tx_frequency(std::uint16_t word) override { tx_frequency = word; }
  void set_echo(bool on) override { echo = on; }
  void set_rts(bool asserted) override { rts = asserted; }
  void set_tone(unsigned) override {}
  bool paced() const override { return false; }
  int run_symbol(dsk::tx_symbol sym, std::uint8_t out[kMaxPhasesPerSymbol]) override {
    symbols.push_back(sym);
    for (std::size_t i = 0; i < phases.size(); ++i) out[i] = phases[i];
    return static_cast<int>(phases.size());
  }
};

// One DSK file as the host's loader reads it.
struct dsk_image {
  std::uint16_t entry = 0;
  struct record {
    int space;
    std::uint16_t address;
    std::vector<std::uint16_t> words;
  };
  std::vector<record> records;
};

inline unsigned hex_field(const std::string& line, std::size_t at) {
  unsigned value = 0;
  std::sscanf(line.substr(at, 4).c_str(), "%4x", &value);
  return value;
}

// Reads lines beginning with 1, 9 and : as the loader does; the others are
// skipped. Records are read field by field until the '7' tag.
inline dsk_image parse_dsk(const std::string& text) {
  dsk_image image;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    if (line[0] == ':') break;
    if (line[0] == '1') image.entry = static_cast<std::uint16_t>(hex_field(line, 1));
    if (line[0] != '9' || line.size() < 10 || line[5] == '7') continue;
    dsk_image::record r{line[5] == 'M' ? 2 : 3, static_cast<std::uint16_t>(hex_field(line, 1)), {}};
    for (std::size_t at = 5; at + 5 <= line.size() && line[at] != '7'; at += 5) {
      r.words.push_back(static_cast<std::uint16_t>(hex_field(line, at + 1)));
    }
    image.records.push_back(r);
  }
  return image;
}

inline void put_word(bytes& out, unsigned word) {
  out.push_back(static_cast<std::uint8_t>(word >> 8));
  out.push_back(static_cast<std::uint8_t>(word));
}

inline void put_block(bytes& out, int space, unsigned address,
                      const std::vector<std::uint16_t>& words) {
  out.push_back(static_cast<std::uint8_t>(space));
  put_word(out, address);
  put_word(out, static_cast<unsigned>(words.size() - 1));
  for (std::uint16_t w : words) put_word(out, w);
}

// Everything the loader sends after the handshake: the blocks, the closing
// write and the run command with its final 0x00.
inline bytes load_bytes(const dsk_image& image) {
  bytes out;
  for (const auto& r : image.records) put_block(out, r.space, r.address, r.words);
  put_block(out, 2, 4, {2});
  out.push_back(5);
  put_word(out, image.entry);
  out.push_back(0);
  return out;
}

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline std::string shipped_dsk_path() {
  return std::string(TOLAVEN_SOURCE_DIR) + "/demo/TOLAVEN.DSK";
}

// A board on a recording port and modem, driven on a test clock.
struct bench {
  recording_port port;
  recording_modem modem;
  dsk::board::clock::time_point now{std::chrono::seconds(1000)};
  dsk::board board;

  explicit bench(bool modem_lines = true) : port(make_port(modem_lines)), board(port, modem) {}

  static recording_port make_port(bool modem_lines) {
    recording_port p;
    p.lines = modem_lines;
    return p;
  }

  // Sends the bytes and returns what the board sent back meanwhile.
  bytes exchange(const bytes& in) {
    for (std::uint8_t b : in) board.receive(b, now);
    return port.take();
  }
  void advance(std::chrono::milliseconds ms) {
    now += ms;
    board.tick(now);
  }
  void set_dtr(bool level) {
    port.dtr = level;
    board.lines_changed(now);
  }
  // Runs `n` symbol periods; returns what the board sent.
  bytes symbols(int n) {
    for (int i = 0; i < n; ++i) board.symbol_period();
    return port.take();
  }
  // Handshake, load of `image`, run command: the board runs if it knows the
  // program.
  void load(const dsk_image& image) {
    exchange({0x80});
    exchange(load_bytes(image));
  }
  void load_shipped() { load(parse_dsk(dsk::program_file_text())); }
};

// A DSK image holding `block` at the program address.
inline dsk_image image_of(const dsk::program_block& block,
                          std::uint16_t entry = dsk::kProgramAddress) {
  dsk_image image;
  image.entry = entry;
  image.records.push_back({dsk::kProgramSpace, dsk::kProgramAddress,
                           std::vector<std::uint16_t>(block.begin(), block.end())});
  return image;
}

}  // namespace dsk_test
