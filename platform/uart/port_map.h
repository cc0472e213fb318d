// Which line stands behind each of the four PC serial port bases. The UART at
// a base is created on its first register access, which comes after the
// terminal has read its configuration: 0x3F8, 0x2F8, 0x3E8, 0x2E8 open
// /dev/ttyS0 to /dev/ttyS3, unless the platform setting DSKLINE names another
// device (DSKLINE=/dev/ttyUSB0) or the software DSK (DSKLINE=soft), which
// then applies to whichever base the terminal uses. TRACE=FILE writes the
// line trace. A line that cannot be opened, or fails while running, ends the
// program with a message on standard output and exit code 1 (line_failure.h).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/uart/line_backend.h"

class uart8250;

// The four bases, and the index 0-3 of a base; -1 for any other address.
constexpr int kPortBases[4] = {0x3F8, 0x2F8, 0x3E8, 0x2E8};
int port_map_index(int base);

// Puts `backend` behind a freshly reset UART at `base` (tests and harness).
void port_map_install(int base, std::shared_ptr<line_backend> backend);
// Forgets every UART and its line, and the trace; the next access maps anew.
void port_map_reset();

// When on, the machine's own serial ports (/dev/ttyS*, /dev/ttyUSB*) are not
// opened: mapping one ends the program as an open failure would. Tests turn
// this on; those lines belong to the machine.
void port_map_refuse_machine_lines(bool on);

// The UART at `base` if it has been created, else null.
uart8250* port_map_find(int base);

// For the idle wait: moves bytes that have come in into the receive registers
// and clears the wakeups; lowers `next_receive` to the time the next byte on
// its way will be ready, adds the wakeup descriptor of each line with no byte
// on its way to `fds`, and sets `unwatched` if such a line has none. Returns
// true if a byte came in since the host last looked.
// A line's own wake time counts as a byte on its way (an inline DSK's
// next step brings one, or takes one): its due time, or up to a symbol
// later while the DSK is quiet (line_backend::wake_time).
bool port_map_service(std::vector<int>& fds, double& next_receive, bool& unwatched);

// For a wait that services nothing else (delay): when a line's far end on
// this thread is next due (kNever if none is), and running those due by
// `now` without taking their bytes into the receive registers.
double port_map_due_time();
void port_map_run_due(double now);
