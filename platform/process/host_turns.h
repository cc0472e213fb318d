// The host's turns away from the line: every idle wait and every look at the
// keyboard counts one. A UART whose line status the host reads twice in one
// turn, with the transmitter busy, knows the host is waiting for the
// transmitter and lets it sleep until the transmitter frees (uart8250.h).
#pragma once

void platform_count_host_turn();
unsigned long platform_host_turns();
