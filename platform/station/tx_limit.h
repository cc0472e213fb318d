// TXTIMEOUT=: the station's longest transmission in seconds, 0 for no limit,
// 600 without the setting. The terminal ends a transmission that runs longer.
#pragma once

#include <string>

// Reads and checks the setting; false and *error (the message for a bad
// value) when it is not whole seconds in range. Called at the start, before
// the load, so that a bad value ends the program at once.
bool station_tx_timeout_read(std::string* error);

// The limit as read; read here when nothing read it from the settings in use
// (a line installed by a test). A bad value gives the default then.
double station_tx_timeout_seconds();
