// The notice posted last, behind a lock: the software DSK posts from its own
// thread.
#include "platform/process/notice.h"

#include <mutex>

namespace {

struct notice_state {
  std::mutex lock;
  std::optional<std::string> text;
};

// Never destroyed: a board thread may post while the process exits.
notice_state& state() {
  static auto* s = new notice_state;
  return *s;
}

}  // namespace

void platform_notice(std::string_view text) {
  notice_state& s = state();
  const std::lock_guard<std::mutex> hold(s.lock);
  s.text = std::string(text.substr(0, kNoticeLength));
}

std::optional<std::string> platform_notice_take() {
  notice_state& s = state();
  const std::lock_guard<std::mutex> hold(s.lock);
  std::optional<std::string> taken;
  taken.swap(s.text);
  return taken;
}
