// Opening a file the program writes as it runs (the DSK line's trace): never
// blocking, so that a FIFO nobody reads cannot hold up the start, and taking
// only what is made to receive such data: a regular file (emptied), a new
// one, or a character device that takes anything (/dev/null, /dev/full).
#pragma once

#include <string>

// The descriptor, blocking and close-on-exec; -1 and *reason ("no such
// directory", "a FIFO, not a file") when `path` cannot be had.
int output_file_open(const std::string& path, std::string* reason);
