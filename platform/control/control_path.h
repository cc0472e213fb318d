// Where the control socket lives: CONTROL=path in TOLAVEN.INI, else
// tolaven.sock in $XDG_RUNTIME_DIR, else in the working directory.
// tolaven-ctl finds it the same way (or by TOLAVEN_CONTROL in its
// environment).
#pragma once

#include <optional>
#include <string>

inline constexpr char kControlSocketName[] = "tolaven.sock";

// The path by the environment alone: $XDG_RUNTIME_DIR/tolaven.sock when that
// is set and absolute, else tolaven.sock.
std::string control_default_path();
// The path the terminal uses: CONTROL= unless empty; nothing for CONTROL=0.
std::optional<std::string> control_path();
