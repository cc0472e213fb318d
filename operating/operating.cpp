// The queue of steps, the canned texts as last read, the log's settings.
#include "operating/operating.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <ctime>
#include <deque>
#include <fstream>
#include <iterator>

#include "operating/adif_log.h"
#include "operating/adif_record.h"
#include "operating/ascii_text.h"
#include "operating/contact.h"
#include "operating/log_udp.h"
#include "operating/macro_file.h"
#include "platform/process/settings.h"

namespace {

// More than any canned text needs; text sent beyond this waits its turn at
// the socket rather than growing the queue without end.
constexpr std::size_t kMaxSteps = 65536;

// First in, first out: operating_queue adds at the back and operating_take_step removes from the
// front, so characters and transmit actions keep the order in which they were asked for.
std::deque<operating_step> steps;
operating_station station;
double (*dial_source)() = nullptr;
std::string message;
unsigned long message_generation = 0;
std::string last_logged;
unsigned long logged = 0;
operating_char_sink char_sink = nullptr;

// The parsed texts with the time and size of the file they came from. A size of -1 means there was
// no file at the last look; `read` tells that apart from never having looked.
struct macro_library {
  std::vector<macro_text> texts;
  timespec mtime{};
  off_t size = -1;
  bool read = false;
};
macro_library library;

// Parses the file again only when it appeared, vanished or changed its time or size. Replacing the
// texts invalidates pointers into them, so callers reload first and look up afterwards.
void reload_macros() {
  struct stat st {};
  const bool exists = ::stat(kMacroFile, &st) == 0;
  if (library.read && exists == (library.size >= 0) &&
      (!exists || (st.st_mtim.tv_sec == library.mtime.tv_sec &&
                   st.st_mtim.tv_nsec == library.mtime.tv_nsec && st.st_size == library.size)))
    return;
  library.read = true;
  library.texts.clear();
  // Set before the early return, so that a missing file is remembered as such and the next call
  // has nothing to do.
  library.size = -1;
  if (!exists) return;
  std::ifstream in(kMacroFile, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  library.texts = macro_file_parse(text);
  // The stamp is the one taken before reading: a file written to in between shows a different
  // stamp at the next call and is read again.
  library.mtime = st.st_mtim;
  library.size = st.st_size;
}

// Without a dial frequency this gives 0 rather than the bare audio frequency. A dial of 14070000
// with audio at 1000 gives 14071000.
double rf_hz() {
  return station.dial_hz > 0.0 ? station.dial_hz + station.audio_hz : 0.0;
}

}  // namespace

bool operating_wanted() {
  // Settled at the first call: a macro file created later does not change the answer until the
  // program restarts.
  static const bool wanted =
      platform_setting("MYCALL").has_value() || ::access(kMacroFile, F_OK) == 0;
  return wanted;
}

void operating_note_station(double audio_hz, bool tx, bool ptt, bool dcd) {
  station.audio_hz = audio_hz;
  station.tx = tx;
  station.ptt = ptt;
  station.dcd = dcd;
  // The dial is asked only here, so the frequency in canned texts and log records is as of the
  // last pass.
  station.dial_hz = dial_source != nullptr ? dial_source() : 0.0;
}

void operating_set_dial_source(double (*source)()) {
  dial_source = source;
}

const operating_station& operating_station_now() {
  return station;
}

bool operating_take_step(operating_step* step) {
  if (steps.empty()) return false;
  *step = steps.front();
  steps.pop_front();
  return true;
}

void operating_queue(operating_step step) {
  // With kMaxSteps waiting, a further step is dropped without a report; operating_steps_waiting
  // shows beforehand how much room is left.
  if (steps.size() < kMaxSteps) steps.push_back(step);
}

std::size_t operating_steps_waiting() {
  return steps.size();
}

// Splits at line ends: "CQ\nK" queues C, Q, 13, K. A last line without '\n' gets no Enter, and
// empty text queues nothing.
void operating_send_text(std::string_view text) {
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    for (const char c : ascii_text(text.substr(0, nl)))
      operating_queue({operating_step::character, c});
    if (nl == std::string_view::npos) break;
    operating_queue({operating_step::character, 13});
    text.remove_prefix(nl + 1);
  }
}

void operating_note_char(char c, bool received, bool dcd) {
  if (char_sink != nullptr) char_sink(c, received, dcd);
}

void operating_set_char_sink(operating_char_sink sink) {
  char_sink = sink;
}

std::vector<std::string> operating_macro_names() {
  reload_macros();
  std::vector<std::string> names;
  for (const macro_text& m : library.texts) names.push_back(m.name);
  return names;
}

bool operating_send_macro(std::string_view name) {
  reload_macros();
  // Points into library.texts, which stays put because nothing below reloads it.
  const macro_text* found = nullptr;
  for (const macro_text& m : library.texts) {
    if (ascii_upper(m.name) == ascii_upper(name)) found = &m;
  }
  if (found == nullptr) {
    operating_say(std::string(name) + " not sent: no such text in " + kMacroFile);
    return false;
  }
  macro_context ctx;
  ctx.fields = contact_now();
  ctx.mycall = platform_setting("MYCALL").value_or("");
  ctx.now = std::time(nullptr);
  ctx.rf_hz = rf_hz();
  std::vector<macro_step> expanded;
  // The whole text is expanded before anything is queued, so a missing field stops it before the
  // first character. It also means that a log step, which clears the contact, cannot empty fields
  // used later in the text.
  if (const std::string problem = macro_expand(found->body, ctx, &expanded); !problem.empty()) {
    std::string why = problem;
    if (problem == "needs MYCALL") why += " (a MYCALL= line in TOLAVEN.INI)";
    if (problem == "needs RF") why += " (the dial frequency over CAT)";
    operating_say(found->name + " not sent: " + why);
    return false;
  }
  // A log action is taken at once, where it stands: the text before it is
  // queued already and goes out anyway.
  std::string log_failed;
  for (const macro_step& s : expanded) {
    switch (s.what) {
      case macro_step::character:
        operating_queue({operating_step::character, s.ch});
        break;
      case macro_step::start_tx:
        operating_queue({operating_step::start_tx});
        break;
      case macro_step::end_tx:
        operating_queue({operating_step::end_tx});
        break;
      case macro_step::morse_id:
        operating_queue({operating_step::morse_id});
        break;
      case macro_step::log:
        // Kept aside because the closing message below would overwrite it. A failed log does not
        // stop the remaining steps, nor the result of true.
        if (!operating_log_contact()) log_failed = operating_message();
        break;
    }
  }
  operating_say(found->name + " sent" + (log_failed.empty() ? "" : "; " + log_failed));
  return true;
}

// The order matters: the record goes to disk first, then to the UDP logger, and only then are the
// fields cleared.
bool operating_log_contact() {
  const contact& c = contact_now();
  if (c.get(contact_field::call).empty()) {
    operating_say("Not logged: no call");
    return false;
  }
  adif_qso q;
  q.fields = c;
  // This one time serves the record, the append and the UDP header, so they cannot disagree across
  // a minute or midnight.
  q.off = std::time(nullptr);
  q.rf_hz = rf_hz();
  q.mycall = platform_setting("MYCALL").value_or("");
  q.submode = platform_setting("LOGSUBMODE").value_or("");
  const std::string record = adif_record(q);
  // Returning here leaves the contact, the count and the last record as they were, so the operator
  // can try again.
  if (const std::string failed = adif_log_append(kAdifLogFile, record, q.off); !failed.empty()) {
    operating_say("LOG WRITE FAILED, contact kept: " + failed);
    return false;
  }
  // Built before contact_clear_all, since `c` may refer to the very contact being cleared.
  std::string said = c.get(contact_field::call) + " logged";
  // An empty LOGUDP= counts as unset. A failed send only adds to the message: the record is on
  // disk already, and keeping the contact for another try would append it twice.
  if (const auto udp = platform_setting("LOGUDP"); udp && !udp->empty()) {
    const std::string doc = adif_header(q.off) + record;
    if (const std::string failed = log_udp_send(*udp, log_udp_message("TOLAVEN", doc));
        !failed.empty())
      said += "; " + failed;
  }
  last_logged = record;
  ++logged;
  contact_clear_all();
  operating_say(said);
  return true;
}

const std::string& operating_last_logged() {
  return last_logged;
}

unsigned long operating_logged_count() {
  return logged;
}

void operating_say(std::string text) {
  message = std::move(text);
  // Counts up even when the text is the same as before, so that a repeated message still shows as
  // new.
  ++message_generation;
}

const std::string& operating_message() {
  return message;
}

unsigned long operating_message_generation() {
  return message_generation;
}
