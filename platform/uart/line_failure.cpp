// A failed line ends the program, the radio first.
#include "platform/uart/line_failure.h"

#include <cstdio>
#include <cstdlib>

#include "platform/station/line_guard.h"

void line_fail(const std::string& message) {
  line_guard_run();  // the radio first: PTT released before anything is said
  std::printf("%s\n", message.c_str());
  std::fflush(stdout);
  std::exit(1);
}
