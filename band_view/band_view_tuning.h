// A tuning request from the band view (a mouse click), waiting for the main
// loop, which carries it out between two passes through the terminal's own
// setfreq, as the Up and Down keys do. A newer request replaces an older one
// not yet taken.
#pragma once

void band_view_request_tuning(double hz);
// Takes the waiting request: true and its frequency in `hz`, else false.
bool band_view_take_tuning(double* hz);
