// PTT through the radio's CAT control, with Hamlib (PTT=CAT): a rig model
// and its device (RIG=model number, RIGDEVICE=path, RIGSPEED=bit/s), or a
// rigctld on the network (RIGCTLD=host:port). All rig traffic runs in a
// worker thread of its own, so a slow rig never holds up the terminal's
// polling; the worker also reads the dial frequency about once a second.
// PTT is released at the open, before anything else, and on release the
// caller waits (bounded) for the rig to have taken it, at exit and from a
// signal handler alike.
#pragma once

#include <memory>
#include <string>

#include "platform/station/ptt_output.h"

struct ptt_cat_config {
  int model = 0;        // Hamlib rig model number; 2 (network) for rigctld
  std::string device;   // serial device, or host:port for rigctld
  int speed = 0;        // serial speed, 0 for the model's own
  std::string library;  // Hamlib's shared library; empty for the one built with
};

// Loads Hamlib (at the first call), opens the rig and releases PTT; null
// and *error on failure.
std::unique_ptr<ptt_output> ptt_cat_open(const ptt_cat_config& config, std::string* error);

// Hamlib's model number for a rigctld on the network.
int ptt_cat_network_model();
