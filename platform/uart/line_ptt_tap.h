// The line backend in front of the DSK line that keys the station's PTT
// output whenever the terminal keys PTT: its RTS at the keyed level, which
// RTSINVERT=1 turns round. Everything else passes through unchanged.
#pragma once

#include <memory>

#include "platform/station/ptt_output.h"
#include "platform/uart/line_backend.h"

class line_trace;

// Passes everything to `inner` and sets `out` (which may be null: nothing
// beside the line) to the terminal's PTT state. Each change of that state is
// written to `trace` (may be null) as PTT 1 or PTT 0. An output that fails
// ends the program (line_fail); one that fails on its own between two
// changes (a CAT link lost) is told at once as the notice PTT LINK LOST and
// ends the program once it has tried to release.
std::shared_ptr<line_backend> line_ptt_tap(std::shared_ptr<line_backend> inner,
                                           std::unique_ptr<ptt_output> out, bool rts_inverted,
                                           line_trace* trace);
