// The PTT settings, the RTS polarity and the dial frequency.
#include "platform/station/station_ptt.h"

#include <atomic>
#include <cctype>

#include "platform/process/setting_number.h"
#include "platform/process/settings.h"
#include "platform/station/ptt_cm108.h"
#include "platform/station/ptt_serial.h"

namespace {

// Not owned: station_rts_inverted reads through this pointer on each call, so a value changed
// after registration still counts, and the variable must outlive its use here.
const std::int16_t* rts_inversion = nullptr;
// Borrowed from whoever registers it: ptt_tap sets it when built and clears it when destroyed,
// before its output goes away.
std::atomic<const ptt_output*> dial_source{nullptr};

std::string upper(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// An unset key and an empty value look the same to the callers.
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

bool parse_cat(ptt_cat_config* c, std::string* error) {
  const std::string rigctld = setting("RIGCTLD");
  const std::string model = setting("RIG");
  // RIGCTLD wins when both are set; RIG, RIGDEVICE and RIGSPEED are then neither checked nor used.
  if (!rigctld.empty()) {
    if (rigctld.find(':') == std::string::npos) {
      *error = "RIGCTLD=" + rigctld + ": host:port, such as RIGCTLD=localhost:4532";
      return false;
    }
    c->model = ptt_cat_network_model();
    c->device = rigctld;
    return true;
  }
  if (!model.empty()) {
    if (!whole(model, 1, 999999, &c->model)) {
      *error = "RIG=" + model + ": a Hamlib rig model number (rigctl -l lists them)";
      return false;
    }
    c->device = setting("RIGDEVICE");
    // Without RIGSPEED, c->speed keeps the default that ptt_cat_config gives it.
    if (const std::string speed = setting("RIGSPEED");
        !speed.empty() && !whole(speed, 300, 4000000, &c->speed)) {
      *error = "RIGSPEED=" + speed + ": the rig's serial speed in bit/s";
      return false;
    }
    return true;
  }
  *error = "PTT=CAT needs RIG= (and RIGDEVICE=) or RIGCTLD=host:port";
  return false;
}

}  // namespace

bool station_ptt_parse(station_ptt_choice* choice, std::string* error) {
  *choice = {};
  error->clear();
  const std::string method_text = setting("PTT");
  // Only this copy is upper-cased, so ptt=rts matches; method_text keeps the user's spelling for
  // messages and for the device path, where case matters.
  const std::string method = upper(method_text);
  const std::string line = setting("PTTLINE");
  // VOX ends the parse even when PTTLINE names a device.
  if ((method.empty() && line.empty()) || method == "VOX") return true;
  if (method.empty() || method == "RTS" || method == "DTR") {
    if (line.empty()) {
      *error = "PTT=" + method_text + " needs PTTLINE=, the serial device that keys the radio";
      return false;
    }
    choice->output = station_ptt_choice::kind::serial;
    choice->path = line;
    // An empty method gets here only with PTTLINE set, and falls to RTS.
    choice->line = method == "DTR" ? ptt_serial_line::dtr : ptt_serial_line::rts;
    return true;
  }
  if (method == "CAT") {
    // The kind is set before the CAT settings are checked, so after a false return *choice may be
    // half filled and must not be used.
    choice->output = station_ptt_choice::kind::cat;
    return parse_cat(&choice->cat, error);
  }
  if (method.starts_with("CM108:")) {
    // Dropping the six characters of "CM108:" turns cm108:/dev/hidraw2:3 into /dev/hidraw2:3.
    if (!ptt_cm108_parse(method_text.substr(6), &choice->path, &choice->gpio)) {
      *error =
          "PTT=" + method_text + ": CM108:/dev/hidrawN, or CM108:/dev/hidrawN:GPIO with GPIO 1-8";
      return false;
    }
    choice->output = station_ptt_choice::kind::cm108;
    return true;
  }
  *error = "PTT=" + method_text + ": RTS, DTR, CAT, CM108:/dev/hidrawN[:GPIO] or VOX";
  return false;
}

std::unique_ptr<ptt_output> station_ptt_from_settings(std::string* error) {
  station_ptt_choice choice;
  if (!station_ptt_parse(&choice, error)) return nullptr;
  switch (choice.output) {
    case station_ptt_choice::kind::none:
      // Null here comes with *error empty, cleared by station_ptt_parse; that is how a caller
      // tells "no output wanted" from a failure.
      return nullptr;
    case station_ptt_choice::kind::serial:
      return ptt_serial_open(choice.path, choice.line, error);
    case station_ptt_choice::kind::cat:
      return ptt_cat_open(choice.cat, error);
    case station_ptt_choice::kind::cm108:
      if (!ptt_cm108_check(choice.path, error)) return nullptr;
      return ptt_cm108_open(choice.path, choice.gpio, error);
  }
  return nullptr;
}

void station_set_rts_inversion_source(const std::int16_t* rtsinvert) {
  rts_inversion = rtsinvert;
}

bool station_rts_inverted() {
  return rts_inversion != nullptr && *rts_inversion != 0;
}

double station_dial_hz() {
  // Loaded once, so the null test and the call use the same pointer even if it is replaced in
  // between.
  const ptt_output* out = dial_source.load();
  return out ? out->dial_hz() : 0.0;
}

void station_set_dial_source(const ptt_output* out) {
  dial_source.store(out);
}
