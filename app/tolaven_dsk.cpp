// tolaven-dsk: the software DSK as a program of its own. It acts as the board
// for a terminal at the other end of a serial cable, or on a pseudo-terminal
// whose slave path it prints, until SIGINT or SIGTERM.
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>

#include "dsk/audio/sound_card.h"
#include "dsk/board/loop.h"
#include "dsk/lines/port_fd.h"
#include "dsk/modems/modem_factory.h"
#include "platform/process/setting_number.h"

namespace {

constexpr int kExitError = 1;
constexpr int kExitUsage = 2;
// The load speeds a terminal may be configured for.
constexpr long kMinLoadBaud = 2400;
constexpr long kMaxLoadBaud = 57600;

// Set by the signal handler and passed by reference to board_loop_run. Nothing here clears it, so
// a stop asked for before the loop starts stays recorded.
std::atomic<bool> g_stop{false};

// Only stores the flag, because little else is allowed inside a signal handler.
extern "C" void on_stop_signal(int) {
  g_stop.store(true);
}

void usage(std::FILE* out) {
  std::fprintf(out,
               "Usage: tolaven-dsk [OPTIONS] DEVICE\n"
               "       tolaven-dsk [OPTIONS] --pty\n"
               "       tolaven-dsk --list-devices\n"
               "Acts as the DSK for a terminal on the serial device DEVICE, or on a\n"
               "new pseudo-terminal whose path it prints. Ends on SIGINT or SIGTERM.\n"
               "\n"
               "  --pty            serve a new pseudo-terminal instead of a device\n"
               "  --load-baud N    the terminal's load speed, 2400 to 57600 (default 57600)\n"
               "  --no-lines       ignore DSR, CD and CTS (a cable without handshake\n"
               "                   wires): a 0x80 byte then resets the board\n"
               "  --list-devices   list the sound devices for CAPTURE_DEVICE= and\n"
               "                   PLAYBACK_DEVICE=, with the rates they take, and end\n"
               "  --help           show this text\n"
               "\n"
               "The modem is chosen by the settings in TOLAVEN.INI of the working directory.\n");
}

// Writes `baud` only when the text is accepted, so a refused value leaves the caller's speed as it
// was.
bool parse_baud(const char* text, long& baud) {
  const auto v = setting_number_parse(text, {kMinLoadBaud, kMaxLoadBaud, true});
  if (v) baud = static_cast<long>(*v);
  return v.has_value();
}

void catch_stop_signals() {
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a waiting poll returns at once
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

int list_devices() {
  try {
    std::fputs(dsk::sound_card_device_list(dsk::sound_card_devices()).c_str(), stdout);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tolaven-dsk: %s\n", e.what());
    return kExitError;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  bool pty = false;
  bool lines = true;
  long load_baud = 57600;
  std::string device;
  for (int i = 1; i < argc; ++i) {
    // Arguments take effect in order, and --help and --list-devices end the program as soon as
    // they are met: "--help --bogus" prints the help, while "--bogus --help" is a usage error.
    const std::string arg = argv[i];
    if (arg == "--help") {
      usage(stdout);
      return 0;
    } else if (arg == "--list-devices") {
      return list_devices();
    } else if (arg == "--pty") {
      pty = true;
    } else if (arg == "--no-lines") {
      lines = false;
    } else if (arg == "--load-baud") {
      // The count is tested first, so argv[i + 1] is read only when it exists. The extra ++i below
      // keeps the speed from being taken for the DEVICE.
      if (i + 1 >= argc || !parse_baud(argv[i + 1], load_baud)) {
        std::fprintf(stderr, "tolaven-dsk: --load-baud needs a speed from %ld to %ld\n",
                     kMinLoadBaud, kMaxLoadBaud);
        return kExitUsage;
      }
      ++i;
    } else if (!arg.empty() && arg[0] == '-') {
      std::fprintf(stderr, "tolaven-dsk: unknown option %s (see --help)\n", arg.c_str());
      return kExitUsage;
    } else if (device.empty()) {
      device = arg;
    } else {
      std::fprintf(stderr, "tolaven-dsk: one device only (see --help)\n");
      return kExitUsage;
    }
  }
  // True when both or neither were given: --pty with a device compares true with true, an empty
  // command line false with false. An empty argument leaves `device` empty and so counts as none.
  if (pty == !device.empty()) {
    std::fprintf(stderr, "tolaven-dsk: name a DEVICE or give --pty (see --help)\n");
    return kExitUsage;
  }

  // Installed before the port is opened, so that a signal from here on sets the flag instead of
  // ending the process at once.
  catch_stop_signals();
  try {
    dsk::port_fd port = pty ? dsk::port_fd::open_pty() : dsk::port_fd::open_device(device, lines);
    std::unique_ptr<dsk::modem> modem = dsk::make_modem();
    std::printf("tolaven-dsk: board on %s\n", port.path().c_str());
    // A script that reads the path through a pipe needs it now; unflushed, it could stay in the
    // buffer for as long as the board runs.
    std::fflush(stdout);
    try {
      dsk::board_loop_run(port, *modem, g_stop, static_cast<double>(load_baud));
    } catch (...) {
      // A modem that reports itself lost is handed over with its ownership, so that unwinding does
      // not destroy it here. The bare throw then passes the same exception to the outer handler,
      // which prints it and sets the exit code.
      if (!modem->lost().empty()) dsk::abandon_lost_modem(std::move(modem));
      throw;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tolaven-dsk: %s\n", e.what());
    return kExitError;
  }
  return 0;
}
