// Hamlib, loaded at run time the first time CAT PTT is chosen, so that a
// program that keys the radio any other way (or never) does not pay for
// loading it and everything it links. The headers give the types; the
// functions the CAT output calls come through this table.
#pragma once

#include <hamlib/rig.h>

#include <string>

struct hamlib_api {
  decltype(&::rig_init) rig_init;
  decltype(&::rig_open) rig_open;
  decltype(&::rig_close) rig_close;
  decltype(&::rig_cleanup) rig_cleanup;
  decltype(&::rig_set_ptt) rig_set_ptt;
  decltype(&::rig_get_freq) rig_get_freq;
  decltype(&::rig_set_conf) rig_set_conf;
  decltype(&::rig_token_lookup) rig_token_lookup;
  decltype(&::rig_set_debug) rig_set_debug;
  decltype(&::rigerror2) rigerror2;
};

// The functions of `library` (a soname or a path; empty for the soname of
// the one the program was built with), loaded once and kept for the life of
// the process; null when it cannot be loaded or lacks one of them, with
// *error naming the library and the reason.
const hamlib_api* hamlib_load(const std::string& library, std::string* error);
