// The transmit time-out's setting, through the one reader of numbers.
#include "platform/station/tx_limit.h"

#include "platform/process/setting_number.h"
#include "platform/process/settings.h"

namespace {

constexpr double kDefaultTxTimeout = 600.0;
constexpr setting_range kTxTimeoutRange{0, 86400, true, "whole seconds from 0 (no limit) to 86400"};

double tx_timeout = kDefaultTxTimeout;
bool tx_timeout_known = false;
// Compared with the current generation to notice that the settings have changed since the read.
unsigned tx_timeout_generation = 0;  // of the settings it was read from

}  // namespace

bool station_tx_timeout_read(std::string* error) {
  error->clear();
  // Marked as read before the value is checked, so a bad one is not parsed again on every query,
  // only after the settings change.
  tx_timeout_known = true;
  tx_timeout_generation = platform_settings_generation();
  // Set first, so that empty or bad text gives 600 and not the limit of an earlier read.
  tx_timeout = kDefaultTxTimeout;
  const std::string text = platform_setting("TXTIMEOUT").value_or("");
  if (text.empty()) return true;
  const auto seconds = setting_number_parse(text, kTxTimeoutRange);
  if (!seconds) {
    *error = setting_number_message("TXTIMEOUT", text, kTxTimeoutRange);
    return false;
  }
  tx_timeout = *seconds;
  return true;
}

double station_tx_timeout_seconds() {
  if (!tx_timeout_known || tx_timeout_generation != platform_settings_generation()) {
    std::string ignored;
    (void)station_tx_timeout_read(&ignored);
  }
  return tx_timeout;
}
