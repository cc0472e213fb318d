// The capture file.
#include "ui/capture.h"

#include <unistd.h>

#include <cerrno>

#include "platform/console/conio.h"

namespace tolaven {

std::int16_t capture = 0;
std::FILE* cap_fp = nullptr;

void toggle_capture() {
  capture = !capture;
  if (capture) {
    cap_fp = std::fopen("CAPTURE.TXT", "a+b");
    if (cap_fp == nullptr) capture = 0;
  } else {
    std::fclose(cap_fp);
    cap_fp = nullptr;
  }
  show_capture();
}

void show_capture() {
  gotoxy(50, 24);
  cputs(capture ? "CAPTURE" : "       ");
}

void capture_write(char c) {
  // A capture file that cannot be synced (a device or a pipe) still counts
  // as written once the kernel has the byte.
  const bool written = std::fputc(static_cast<unsigned char>(c), cap_fp) != EOF &&
                       std::fflush(cap_fp) == 0 &&
                       (::fdatasync(::fileno(cap_fp)) == 0 || errno == EINVAL);
  if (written) return;
  std::fclose(cap_fp);
  cap_fp = nullptr;
  capture = 0;
  show_capture();
}

}  // namespace tolaven
