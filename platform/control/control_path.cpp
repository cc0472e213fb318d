/*
 * Chooses the control socket's path: the setting outranks the environment, and an empty result
 * means no socket.
 */
#include "platform/control/control_path.h"

#include <cstdlib>

#include "platform/process/settings.h"

std::string control_default_path() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] == '/')
    return std::string(runtime) + "/" + kControlSocketName;
  return kControlSocketName;
}

std::optional<std::string> control_path() {
  const std::optional<std::string> set = platform_setting("CONTROL");
  // Only exactly 0 turns it off; ./0 is a path.
  if (set && *set == "0") return std::nullopt;
  if (set && !set->empty()) return *set;
  return control_default_path();
}
