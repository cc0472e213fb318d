// The transmit time-out, beside the transmit control of F2: a
// transmission that has run for TXTIMEOUT= seconds (a platform setting,
// default 600, 0 for none) is ended as F2 would end it, through toggletx,
// and "TX TIMEOUT" stands in the status area's free cells (column 65, row
// 25) until the next transmission starts.
#pragma once

namespace tolaven {

// Called once a main-loop pass; returns true if it ended a transmission.
bool check_tx_timeout();

}  // namespace tolaven
