// Connections, commands and events. Everything runs on the main loop's
// thread; a write never waits (control_client.h).
#include "platform/control/control_server.h"

#include <sys/epoll.h>

#include <cmath>
#include <ctime>
#include <list>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

#include "band_view/band_view_feed.h"
#include "operating/contact.h"
#include "operating/operating.h"
#include "platform/console/cp437.h"
#include "platform/control/control_client.h"
#include "platform/control/control_listener.h"
#include "platform/control/control_path.h"

namespace {

using json = nlohmann::json;

constexpr int kMaxClients = 16;
constexpr double kLowestHz = 100.0;  // what tune takes
constexpr double kHighestHz = 3900.0;
constexpr double kFreqStepHz = 0.1;

// Received and sent characters since the last service, in order, as runs of
// one kind.
struct text_run {
  bool received = false;
  bool dcd = false;
  std::string utf8;
};

// One instance serves the whole process. A set listener is what marks the server as running; the
// told values and counters below are baselines that events() compares with the present to find
// what changed.
struct server_state {
  std::unique_ptr<control_listener> listener;
  unique_fd epoll;
  std::list<control_client> clients;
  std::vector<text_run> text;
  // What watching clients were last told.
  operating_station told{};
  bool told_once = false;
  unsigned long contact_gen = 0;
  unsigned long logged = 0;
  long signals_at_ms = 0;
};

server_state srv;

long now_ms() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// Changing the entry fails for a descriptor not yet in the set, which is then added, so one call
// serves new and known ones. EPOLLOUT is asked for only while output waits: a socket with room is
// always writable and would end every idle wait at once.
void watch(int fd, bool out) {
  epoll_event e{};
  e.events = EPOLLIN | (out ? EPOLLOUT : 0u);
  e.data.fd = fd;
  if (epoll_ctl(srv.epoll.get(), EPOLL_CTL_MOD, fd, &e) != 0)
    epoll_ctl(srv.epoll.get(), EPOLL_CTL_ADD, fd, &e);
}

// Characters are kept only while some client watches. A new run starts when the direction or the
// dcd flag changes: "CQ" received and then "K" sent makes two runs, so two events in their true
// order.
void on_char(char c, bool received, bool dcd) {
  bool watched = false;
  for (const control_client& client : srv.clients) watched |= client.watching;
  if (!watched) return;
  if (srv.text.empty() || srv.text.back().received != received || srv.text.back().dcd != dcd)
    srv.text.push_back({received, dcd, {}});
  char utf8[4];
  // Control codes bypass the CP437 table, so a carriage return stays U+000D. The cast comes before
  // the comparison because a signed char of 0xE1 is negative and would pass as below 0x20.
  const char32_t glyph = static_cast<unsigned char>(c) < 0x20
                             ? static_cast<char32_t>(static_cast<unsigned char>(c))
                             : console_cp437_to_unicode(static_cast<std::uint8_t>(c));
  srv.text.back().utf8.append(utf8, console_utf8_encode(glyph, utf8));
}

// Serves both as the contact event and as the body of the contact command's reply. Every field is
// present even when empty; started and the worked-before pair appear only when they hold
// something.
json contact_json() {
  const contact& c = contact_now();
  json fields = json::object();
  for (int i = 0; i < kContactFieldCount; ++i) {
    const auto f = static_cast<contact_field>(i);
    fields[std::string(contact_field_name(f))] = c.get(f);
  }
  json out = {{"event", "contact"}, {"fields", fields}};
  if (c.started != 0) out["started"] = static_cast<long long>(c.started);
  if (c.worked_before > 0) {
    out["worked_before"] = c.worked_before;
    out["last_worked"] = c.last_worked;
  }
  return out;
}

std::string dump(const json& j) {
  // Text from the air may hold anything: bad UTF-8 is replaced, never fatal.
  return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

// The line is built once and shared. With signals_only it goes just to watchers that also asked
// for signals.
void to_watchers(const json& j, bool signals_only = false) {
  const std::string line = dump(j);
  for (control_client& c : srv.clients) {
    if (c.watching && (!signals_only || c.signals)) c.send(line);
  }
}

// The id is echoed as whatever JSON value the client sent; a null id counts as none.
json reply(const json& id, bool ok, const std::string& error = {}) {
  json r = {{"ok", ok}};
  if (!ok) r["error"] = error;
  if (!id.is_null()) r["id"] = id;
  return r;
}

// The exception thrown for a missing or non-string value is caught in command() and its text
// becomes the error reply.
std::string text_of(const json& cmd, const char* key) {
  const auto it = cmd.find(key);
  if (it == cmd.end() || !it->is_string())
    throw std::invalid_argument(std::string("needs \"") + key + "\", a string");
  return it->get<std::string>();
}

// Throws rather than return an empty optional, so callers may dereference the result unchecked.
std::optional<contact_field> field_of(const json& cmd) {
  const std::string name = text_of(cmd, "field");
  const auto f = contact_field_named(name);
  if (!f) throw std::invalid_argument("no field " + name);
  return f;
}

// Runs one command and builds its single reply. Branches that fail return early or throw
// std::invalid_argument; the rest fall through to the plain ok at the end. For send, tx and tune
// that ok means only that the request was handed over, since no result is looked at.
json command(const json& cmd, control_client& from) {
  const json id = cmd.contains("id") ? cmd["id"] : json();
  const auto what = cmd.find("cmd");
  if (what == cmd.end() || !what->is_string()) return reply(id, false, "needs \"cmd\", a string");
  const std::string name = what->get<std::string>();
  try {
    if (name == "send") {
      operating_send_text(text_of(cmd, "text"));
    } else if (name == "tx") {
      const auto on = cmd.find("on");
      if (on == cmd.end() || !on->is_boolean())
        return reply(id, false, "needs \"on\", true or false");
      operating_queue({on->get<bool>() ? operating_step::start_tx : operating_step::end_tx});
    } else if (name == "tune") {
      const auto hz = cmd.find("hz");
      // The type test must come first: get<double>() on a non-number throws a JSON type error,
      // which the catch below does not take. Both limits are included: 100 passes, 99.9 does not.
      if (hz == cmd.end() || !hz->is_number() || !std::isfinite(hz->get<double>()) ||
          hz->get<double>() < kLowestHz || hz->get<double>() > kHighestHz)
        return reply(id, false, "needs \"hz\", a number from 100 to 3900");
      operating_queue({operating_step::tune, 0, hz->get<double>()});
    } else if (name == "macro") {
      if (!operating_send_macro(text_of(cmd, "name"))) return reply(id, false, operating_message());
    } else if (name == "set") {
      contact_set(*field_of(cmd), text_of(cmd, "value"));
    } else if (name == "clear") {
      // Only a missing field clears the whole contact; one that is present but not a known name is
      // an error and clears nothing.
      if (cmd.contains("field")) {
        contact_clear(*field_of(cmd));
      } else {
        contact_clear_all();
      }
    } else if (name == "log") {
      if (!operating_log_contact()) return reply(id, false, operating_message());
    } else if (name == "contact") {
      json r = reply(id, true);
      r["contact"] = contact_json();
      return r;
    } else if (name == "watch") {
      from.watching = true;
      // Makes events() send the full state, after this command's ok. A repeated watch sends it
      // again, and one without signals turns signals off.
      from.needs_state = true;
      const auto s = cmd.find("signals");
      from.signals = s != cmd.end() && s->is_boolean() && s->get<bool>();
    } else {
      return reply(id, false, "unknown command " + name);
    }
  } catch (const std::invalid_argument& e) {
    return reply(id, false, e.what());
  }
  return reply(id, true);
}

// Each line gets exactly one reply. One that does not parse to an object is answered without an
// id, as there is none to read.
void answer(control_client& c, const std::string& line) {
  json cmd;
  try {
    cmd = json::parse(line);
  } catch (const json::exception&) {
    c.send(dump(reply(json(), false, "not a JSON object")));
    return;
  }
  if (!cmd.is_object()) {
    c.send(dump(reply(json(), false, "not a JSON object")));
    return;
  }
  c.send(dump(command(cmd, c)));
}

// The radio frequency is dial plus audio, 14070000 + 1000 = 14071000 Hz, and is left out when the
// dial is not above zero.
json freq_json(const operating_station& s) {
  json f = {{"event", "freq"}, {"rx_hz", s.audio_hz}};
  if (s.dial_hz > 0.0) f["rf_hz"] = s.dial_hz + s.audio_hz;
  return f;
}

json ptt_json(const operating_station& s) {
  return {{"event", "ptt"}, {"ptt", s.ptt}, {"tx", s.tx}};
}

// New watchers first get a snapshot, then all watchers get the collected text, then whatever
// differs from srv.told and the counters.
void events() {
  for (control_client& c : srv.clients) {
    if (!c.needs_state) continue;
    c.needs_state = false;
    c.send(dump(freq_json(operating_station_now())));
    c.send(dump(ptt_json(operating_station_now())));
    c.send(dump(contact_json()));
  }
  for (const text_run& run : srv.text)
    to_watchers({{"event", run.received ? "rx" : "tx"}, {"text", run.utf8}, {"dcd", run.dcd}});
  srv.text.clear();

  const operating_station& s = operating_station_now();
  // The receiver's correction moves the frequency a little all the time:
  // told in the steps the terminal shows it (0.1 Hz).
  if (srv.told_once &&
      (std::abs(s.audio_hz - srv.told.audio_hz) >= kFreqStepHz || s.dial_hz != srv.told.dial_hz)) {
    to_watchers(freq_json(s));
    // Updated only when an event went out, so slow drift adds up: after 1000.00 was told, 1000.04
    // and 1000.08 stay silent and 1000.12 is sent.
    srv.told.audio_hz = s.audio_hz;
    srv.told.dial_hz = s.dial_hz;
  }
  if (srv.told_once && (s.ptt != srv.told.ptt || s.tx != srv.told.tx)) to_watchers(ptt_json(s));
  // The first pass after a start only takes the baseline; a watcher learns the values from its
  // snapshot.
  if (!srv.told_once) srv.told = s;
  srv.told.ptt = s.ptt;
  srv.told.tx = s.tx;
  srv.told_once = true;

  if (contact_generation() != srv.contact_gen) {
    srv.contact_gen = contact_generation();
    to_watchers(contact_json());
  }
  if (operating_logged_count() != srv.logged) {
    srv.logged = operating_logged_count();
    to_watchers({{"event", "logged"}, {"adif", operating_last_logged()}});
  }

  const long now = now_ms();
  if (now - srv.signals_at_ms < 1000) return;
  // Set before it is known whether anyone asked or the read succeeds, so a failed read is tried
  // again a second later, not on every pass.
  srv.signals_at_ms = now;
  bool asked = false;
  for (const control_client& c : srv.clients) asked |= c.watching && c.signals;
  band_view_picture picture;
  if (!asked || !band_view_feed_read(picture)) return;
  json list = json::array();
  for (const band_view_signal& sig : picture.signals) {
    std::string text;
    for (const char c : sig.text) {
      char utf8[4];
      text.append(
          utf8, console_utf8_encode(console_cp437_to_unicode(static_cast<std::uint8_t>(c)), utf8));
    }
    list.push_back(
        {{"hz", sig.hz}, {"db", sig.strength_db}, {"on_air", sig.on_air}, {"text", text}});
  }
  to_watchers({{"event", "signals"}, {"signals", list}}, true);
}

}  // namespace

std::string control_server_start() {
  const std::optional<std::string> path = control_path();
  // Turned off by setting is not an error, so this looks like success; control_server_fd() tells
  // the two apart.
  if (!path) return {};
  return control_server_start_at(*path);
}

std::string control_server_start_at(const std::string& path) {
  // The old socket goes first, as the new one may use the same path.
  control_server_stop();
  auto listener = std::make_unique<control_listener>(path);
  if (listener->fd() < 0) return listener->error();
  srv.epoll = unique_fd(epoll_create1(EPOLL_CLOEXEC));
  if (srv.epoll.get() < 0) return path + ": no epoll set";
  // Stored only once the epoll set exists; on the failure above the local listener closes itself
  // and the server stays off.
  srv.listener = std::move(listener);
  watch(srv.listener->fd(), false);
  srv.told_once = false;
  // Starting from the present counts keeps earlier contacts from being announced as new.
  srv.contact_gen = contact_generation();
  srv.logged = operating_logged_count();
  operating_set_char_sink(on_char);
  return {};
}

// Harmless when nothing runs, which control_server_start_at() relies on. The sink is taken away
// first so that no more characters arrive.
void control_server_stop() {
  operating_set_char_sink(nullptr);
  srv.clients.clear();
  srv.listener.reset();
  srv.epoll.reset();
  srv.text.clear();
}

int control_server_fd() {
  return srv.listener ? srv.epoll.get() : -1;
}

int control_server_clients() {
  return static_cast<int>(srv.clients.size());
}

void control_server_service(bool quiet) {
  if (!srv.listener) return;
  // Room for every client and the listener: 16 + 1 entries.
  epoll_event ready[kMaxClients + 1];
  const int n = quiet ? 0 : epoll_wait(srv.epoll.get(), ready, kMaxClients + 1, 0);
  for (int i = 0; i < n; ++i) {
    const int fd = ready[i].data.fd;
    if (fd == srv.listener->fd()) {
      for (int got; (got = srv.listener->accept_own()) >= 0;) {
        if (static_cast<int>(srv.clients.size()) >= kMaxClients) {
          // Accepted and closed when the scope ends; left waiting, it would keep the listener
          // readable and wake the idle wait again and again.
          unique_fd refused(got);
          continue;
        }
        srv.clients.emplace_back(got);
        watch(got, false);
      }
      continue;
    }
    for (control_client& c : srv.clients) {
      if (c.fd() != fd) continue;
      if ((ready[i].events & EPOLLOUT) != 0) c.flush();
      // Room to write alone gives nothing to read. A hang-up or error does go on to the read.
      if ((ready[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR)) == 0) break;
      std::vector<std::string> lines;
      int too_long = 0;
      c.read(lines, &too_long);
      // These refusals go out before the answers to the whole lines of the same read, wherever the
      // long line stood among them.
      for (int k = 0; k < too_long; ++k)
        c.send(dump(reply(json(), false, "line longer than 65536 bytes")));
      for (const std::string& line : lines) answer(c, line);
      break;
    }
  }
  // Runs after the commands, so that a change they made at once is told in this pass, and runs
  // even when quiet skipped the sockets.
  events();
  for (auto it = srv.clients.begin(); it != srv.clients.end();) {
    if (!it->open()) {
      it = srv.clients.erase(it);  // closing drops it from the epoll set
      continue;
    }
    // The epoll entry is touched only when the need to write changes, which saves a system call
    // per client on most passes.
    if (it->wants_write() != it->polled_out) {
      it->polled_out = it->wants_write();
      watch(it->fd(), it->polled_out);
    }
    ++it;
  }
}
