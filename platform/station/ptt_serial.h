// PTT on RTS or DTR of a serial device of its own (PTTLINE=, PTT=RTS or
// PTT=DTR). The device is locked like the DSK line; both its modem-control
// lines are released right after the open, since Linux raises them there and
// a radio may key on either. A device without modem-control lines (a
// pseudo-terminal) takes every level as a no-op. Its settings are put back
// when it closes.
#pragma once

#include <memory>
#include <string>

#include "platform/station/ptt_output.h"

enum class ptt_serial_line { rts, dtr };

// Opens `path`; null and *error on failure.
std::unique_ptr<ptt_output> ptt_serial_open(const std::string& path, ptt_serial_line line,
                                            std::string* error);
