// The PTT settings, the RTS polarity and the dial frequency.
#include "platform/station/station_ptt.h"

#include <atomic>
#include <cctype>

#include "platform/process/setting_number.h"
#include "platform/process/settings.h"
#include "platform/station/ptt_cat.h"
#include "platform/station/ptt_cm108.h"
#include "platform/station/ptt_serial.h"

namespace {

constexpr double kDefaultTxTimeout = 600.0;
constexpr int kLongestTxTimeout = 86400;

const std::int16_t* rts_inversion = nullptr;
double tx_timeout = kDefaultTxTimeout;
bool tx_timeout_read = false;
std::atomic<const ptt_output*> dial_source{nullptr};

std::string upper(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string setting(const char* key) {
  return platform_setting(key).value_or("");
}

// A whole number from `lo` to `hi`; false when the text is not one.
bool whole(const std::string& text, double lo, double hi, int* value) {
  const auto v = setting_number_parse(text, {lo, hi, true});
  if (!v) return false;
  *value = static_cast<int>(*v);
  return true;
}

bool read_tx_timeout(std::string* error) {
  error->clear();
  tx_timeout_read = true;
  tx_timeout = kDefaultTxTimeout;
  const std::string t = setting("TXTIMEOUT");
  if (t.empty()) return true;
  int seconds = 0;
  if (!whole(t, 0, kLongestTxTimeout, &seconds)) {
    *error = "TXTIMEOUT=" + t + ": whole seconds from 0 (no limit) to " +
             std::to_string(kLongestTxTimeout);
    return false;
  }
  tx_timeout = seconds;
  return true;
}

std::unique_ptr<ptt_output> cat_from_settings(std::string* error) {
  ptt_cat_config c;
  const std::string rigctld = setting("RIGCTLD");
  const std::string model = setting("RIG");
  if (!rigctld.empty()) {
    if (rigctld.find(':') == std::string::npos) {
      *error = "RIGCTLD=" + rigctld + ": host:port, such as RIGCTLD=localhost:4532";
      return nullptr;
    }
    c.model = ptt_cat_network_model();
    c.device = rigctld;
  } else if (!model.empty()) {
    if (!whole(model, 1, 999999, &c.model)) {
      *error = "RIG=" + model + ": a Hamlib rig model number (rigctl -l lists them)";
      return nullptr;
    }
    c.device = setting("RIGDEVICE");
    if (const std::string speed = setting("RIGSPEED");
        !speed.empty() && !whole(speed, 300, 4000000, &c.speed)) {
      *error = "RIGSPEED=" + speed + ": the rig's serial speed in bit/s";
      return nullptr;
    }
  } else {
    *error = "PTT=CAT needs RIG= (and RIGDEVICE=) or RIGCTLD=host:port";
    return nullptr;
  }
  return ptt_cat_open(c, error);
}

}  // namespace

std::unique_ptr<ptt_output> station_ptt_from_settings(std::string* error) {
  if (!read_tx_timeout(error)) return nullptr;
  const std::string method_text = setting("PTT");
  const std::string method = upper(method_text);
  const std::string line = setting("PTTLINE");
  if (method.empty() && line.empty()) return nullptr;
  if (method == "VOX") return nullptr;
  if (method.empty() || method == "RTS" || method == "DTR") {
    if (line.empty()) {
      *error = "PTT=" + method_text + " needs PTTLINE=, the serial device that keys the radio";
      return nullptr;
    }
    return ptt_serial_open(line, method == "DTR" ? ptt_serial_line::dtr : ptt_serial_line::rts,
                           error);
  }
  if (method == "CAT") return cat_from_settings(error);
  if (method.starts_with("CM108:")) {
    std::string path;
    int gpio = 0;
    if (!ptt_cm108_parse(method_text.substr(6), &path, &gpio)) {
      *error =
          "PTT=" + method_text + ": CM108:/dev/hidrawN, or CM108:/dev/hidrawN:GPIO with GPIO 1-8";
      return nullptr;
    }
    return ptt_cm108_open(path, gpio, error);
  }
  *error = "PTT=" + method_text + ": RTS, DTR, CAT, CM108:/dev/hidrawN[:GPIO] or VOX";
  return nullptr;
}

double station_tx_timeout_seconds() {
  // A line installed by a test, not opened from the settings, reads it here.
  if (!tx_timeout_read) {
    std::string ignored;
    read_tx_timeout(&ignored);
  }
  return tx_timeout;
}

void station_set_rts_inversion_source(const std::int16_t* rtsinvert) {
  rts_inversion = rtsinvert;
}

bool station_rts_inverted() {
  return rts_inversion != nullptr && *rts_inversion != 0;
}

double station_dial_hz() {
  const ptt_output* out = dial_source.load();
  return out ? out->dial_hz() : 0.0;
}

void station_set_dial_source(const ptt_output* out) {
  dial_source.store(out);
}
