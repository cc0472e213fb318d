// The four serial port bases, their UART models and the lines behind them;
// inportb and outportb.
#include "platform/uart/port_map.h"

#include <algorithm>
#include <array>

#include "platform/process/settings.h"
#include "platform/station/station_ptt.h"
#include "platform/station/tx_limit.h"
#include "platform/uart/line_failure.h"
#include "platform/uart/line_ptt_tap.h"
#include "platform/uart/line_serial.h"
#include "platform/uart/line_trace.h"
#include "platform/uart/line_virtual.h"
#include "platform/uart/ports.h"
#include "platform/uart/uart8250.h"

namespace {

constexpr int kRegisterCount = 8;

// The trace is declared first so that it outlives the UARTs that write it.
struct port_map_state {
  std::unique_ptr<line_trace> trace;
  std::array<std::unique_ptr<uart8250>, 4> uarts;
  bool trace_opened = false;
  bool refuse_machine_lines = false;
};

port_map_state& state() {
  static port_map_state s;
  return s;
}

line_trace* trace() {
  auto& s = state();
  if (!s.trace_opened) {
    s.trace_opened = true;
    if (auto path = platform_setting("TRACE"); path && !path->empty()) {
      std::string error;
      s.trace = line_trace::open(*path, &error);
      if (!s.trace) line_fail(error);
    }
  }
  return s.trace.get();
}

std::shared_ptr<line_backend> open_dsk_line(int index) {
  std::string device = "/dev/ttyS" + std::to_string(index);
  if (auto setting = platform_setting("DSKLINE"); setting && !setting->empty()) {
    if (*setting == "soft") {
      const soft_dsk_starter starter = soft_dsk_registered_starter();
      if (!starter) line_fail("DSKLINE=soft: this program has no software DSK");
      auto ends = virtual_line_create();
      starter(ends.dsk);
      return ends.terminal;
    }
    device = *setting;
  }
  if (state().refuse_machine_lines &&
      (device.starts_with("/dev/ttyS") || device.starts_with("/dev/ttyUSB")))
    line_fail("Can't open serial line " + device + ": refused, it belongs to the machine");
  std::string error;
  auto line = serial_line_open(device, station_rts_inverted(), &error);
  if (!line) line_fail(error);
  return line;
}

// The station's settings are checked first; then the DSK line (its RTS
// released as it opens), then the radio's PTT beside it, which follows the
// terminal's PTT on that line.
std::shared_ptr<line_backend> open_line(int index) {
  std::string error;
  if (!station_tx_timeout_read(&error)) line_fail(error);
  auto line = open_dsk_line(index);
  auto ptt = station_ptt_from_settings(&error);
  if (!error.empty()) line_fail(error);
  return line_ptt_tap(std::move(line), std::move(ptt), station_rts_inverted(), trace());
}

uart8250* uart_for(int base) {
  const int index = port_map_index(base);
  auto& uart = state().uarts[static_cast<std::size_t>(index)];
  if (!uart) uart = std::make_unique<uart8250>(base, open_line(index), trace());
  return uart.get();
}

}  // namespace

int port_map_index(int base) {
  for (int i = 0; i < 4; ++i)
    if (kPortBases[i] == base) return i;
  return -1;
}

void port_map_install(int base, std::shared_ptr<line_backend> backend) {
  const int index = port_map_index(base);
  if (index < 0) return;
  auto& uart = state().uarts[static_cast<std::size_t>(index)];
  uart.reset();
  uart = std::make_unique<uart8250>(base, std::move(backend), trace());
}

void port_map_reset() {
  auto& s = state();
  for (auto& uart : s.uarts) uart.reset();
  s.trace.reset();
  s.trace_opened = false;
}

void port_map_refuse_machine_lines(bool on) {
  state().refuse_machine_lines = on;
}

uart8250* port_map_find(int base) {
  const int index = port_map_index(base);
  return index < 0 ? nullptr : state().uarts[static_cast<std::size_t>(index)].get();
}

bool port_map_service(std::vector<int>& fds, double& next_receive, bool& unwatched) {
  bool arrived = false;
  for (auto& uart : state().uarts) {
    // A UART the host has not touched yet is left alone: tests put one line
    // behind every base, and only the one the host uses may take its bytes.
    if (!uart || !uart->accessed()) continue;
    uart->backend().clear_wakeup();
    if (uart->service_receiver()) arrived = true;
    const double next = uart->next_receive_time();
    next_receive = std::min({next_receive, next, uart->backend().wake_time()});
    // A byte already on its way comes before any later one: its time is
    // enough, and a descriptor that stays readable meanwhile (bytes the
    // device delivered faster than the line rate) must not end every wait.
    if (next < kNever || uart->backend().known_ahead()) continue;
    if (const int fd = uart->backend().wakeup_fd(); fd >= 0) {
      fds.push_back(fd);
    } else {
      unwatched = true;
    }
  }
  return arrived;
}

double port_map_due_time() {
  double due = kNever;
  for (auto& uart : state().uarts)
    if (uart && uart->accessed()) due = std::min(due, uart->backend().due_time());
  return due;
}

void port_map_run_due(double now) {
  for (auto& uart : state().uarts)
    if (uart && uart->accessed()) uart->backend().run_due(now);
}

unsigned char inportb(int port) {
  const int base = port & ~(kRegisterCount - 1);
  if (port_map_index(base) < 0) return 0xFF;  // nothing answers on an empty bus
  return uart_for(base)->read(port - base);
}

void outportb(int port, unsigned char value) {
  const int base = port & ~(kRegisterCount - 1);
  if (port_map_index(base) < 0) return;
  uart_for(base)->write(port - base, value);
}
