// The end of the program for a line that cannot be opened or fails while
// running, shared by the port map and the line backends.
#pragma once

#include <string>

// Releases PTT (the line guard), prints `message` and a line end on standard
// output, then exits with code 1 through the normal exit path.
[[noreturn]] void line_fail(const std::string& message);
