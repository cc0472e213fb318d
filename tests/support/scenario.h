// The scenario harness: runs a whole program (the terminal's tolaven_main) in
// a forked child, so that its globals start fresh and exit() is real, in a new
// temporary working directory holding the given files, against the scripted
// line (a DSK behaviour in the child answers every byte the program sends),
// with scripted keys and the virtual clock. When the program ends (it
// returns, calls exit(n) from anywhere, or runs past the virtual time limit)
// the result comes back: exit code, standard output, the bytes sent, register
// accesses, line changes, the in-memory screen and the files left behind.
// A test program that links the harness never opens the machine's own serial
// ports (/dev/ttyS*, /dev/ttyUSB*).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/console/access.h"
#include "platform/uart/scripted_line.h"

// A key for the program: a PC code 0-255, or kExtendedKey | scan code for an
// extended key, which arrives as 0 and then the scan code. Each key is
// delivered when the program is idle (in the idle wait, which getch also
// uses while no key is queued), one key per idle wait, and not before its
// virtual time.
constexpr int kExtendedKey = 0x100;

struct scenario_key {
  int code;
  double not_before = 0.0;
};

// Keys for each byte of `text`, all due at `not_before`.
std::vector<scenario_key> scenario_text_keys(const std::string& text, double not_before = 0.0);

struct scenario {
  int (*program)() = nullptr;
  // File name to content, written into the working directory first.
  std::map<std::string, std::string> files;
  // Plays the DSK: called in the child for every byte the program sends,
  // once the byte has crossed the line. May be empty (a silent line).
  scripted_line::behaviour dsk;
  // Runs in the child before the program, to queue bytes up front (phase
  // bytes at their times, say).
  std::function<void(scripted_line&)> setup;
  std::vector<scenario_key> keys;
  // Virtual seconds after which the program is stopped and the result
  // reported as a timeout.
  double time_limit = 120.0;
  // Real seconds after which a program that no longer moves virtual time
  // (a loop that touches neither the line nor the clock) is killed.
  double real_time_limit = 60.0;
};

struct scenario_result {
  enum class ending {
    returned,   // the program returned exit_code
    exited,     // the program called exit(exit_code)
    timed_out,  // virtual (or real) time limit reached
    crashed,    // killed by `signal`, or it vanished without a result
  };
  ending how = ending::crashed;
  int exit_code = -1;
  int signal = 0;
  bool real_time_out = false;
  double end_time = 0.0;  // virtual seconds at the end
  std::size_t keys_delivered = 0;

  std::string output;  // everything written to standard output
  std::vector<sent_byte> sent;
  std::vector<register_access> accesses;
  std::vector<control_change> controls;
  std::vector<format_change> formats;
  console_snapshot_t screen{};
  std::string screen_text;  // the screen as UTF-8 rows joined by '\n'
  std::map<std::string, std::string> files;

  std::vector<std::uint8_t> sent_bytes() const;
  // Ended by return or exit with this code.
  bool ended_with(int code) const {
    return (how == ending::returned || how == ending::exited) && exit_code == code;
  }
};

scenario_result run_scenario(const scenario& s);

// A ready-made DSK for the load: answers the reset byte 0x80 with 0x1B,
// echoes every byte of load blocks (codes 2 and 3 with their header and
// words) and of the run command (5 and the entry address), takes the final
// byte of the run command without an echo, and from then on hands every byte
// to `after_run` (if given). A DTR pulse after the start puts it back into
// its loader.
scripted_line::behaviour scenario_loader_peer(scripted_line::behaviour after_run = {});
