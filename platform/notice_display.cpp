// The newest notice in the free cells of the status area, padded to their
// width so that it covers an older one.
#include "platform/notice_display.h"

#include <optional>
#include <string>

#include "platform/console/overlay.h"
#include "platform/process/notice.h"

namespace {

constexpr int kNoticeColumn = 5;
constexpr int kNoticeRow = 25;

// Taken, but not yet shown: the screen was not set up.
std::optional<std::string> pending;

}  // namespace

void notice_display_service() {
  if (auto text = platform_notice_take()) {
    text->resize(kNoticeLength, ' ');
    pending = std::move(text);
  }
  if (pending && console_overlay(kNoticeColumn, kNoticeRow, *pending)) pending.reset();
}
