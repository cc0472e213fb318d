// The log file, TOLAVEN.ADI in the working directory: records appended and
// flushed to the disk, never rewritten, so a file that someone else edits
// between contacts keeps what they wrote.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

inline constexpr char kAdifLogFile[] = "TOLAVEN.ADI";

// Appends `record` to the file at `path`, with the header first when the
// file is new or empty. Returns empty when the record is on the disk
// (written and fsync'ed); otherwise a message naming the cause, and the file
// is cut back to the length it had, so no part of the record stays.
std::string adif_log_append(const std::string& path, std::string_view record, std::time_t now);

// Looks `call` up in TOLAVEN.ADI: how many records it has, and the date and
// time of the last one ("YYYYMMDD HHMM"), empty when none. A missing or
// unreadable log has none.
void adif_log_lookup(std::string_view call, int* count, std::string* last);
