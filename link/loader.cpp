// The DSK reset handshake and the loader of the tagged hexadecimal DSK file.
//
// A line of the file is one of: an entry line ('1' and four hex digits), a
// load record ('9', address, then five-character fields of a tag and four hex
// digits, closed by a '7' field), or an end line (':' or NUL). Anything else
// is ignored.
#include "link/loader.h"

#include <cstdint>
#include <cstdio>

#include "link/serial.h"
#include "platform/process/textfile.h"
#include "platform/timing.h"
#include "platform/uart/ports.h"

namespace tolaven {

const std::array<const char*, 6> loaderrs = {
    "No error",
    "Load file does not exist",
    "Unrecognised code in DSK file",
    "No entry point specified in DSK file",
    "Couldn't reset and initialise DSK",
    "Communications failure with DSK",
};

namespace {

constexpr int kLineSize = 128;  // 127 characters and the terminator
constexpr int kMaxDataWords = 32;
constexpr int kResetTries = 10;
constexpr unsigned char kResetByte = 0x80;
constexpr unsigned char kResetAnswer = 0x1B;
constexpr unsigned char kRunCommand = 0x05;

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads a field as "%04x" does: leading white space skipped, then up to four
// hexadecimal digits. A field without any digit is refused (false): the file
// is then not a DSK file we can trust, and the load fails with code 2.
bool loader_scan_hex4(const char* s, std::uint16_t* value) {
  while (*s == ' ' || *s == '\t' || *s == '\n' || *s == '\v' || *s == '\f' || *s == '\r') ++s;
  unsigned v = 0;
  int digits = 0;
  for (; digits < 4 && hex_digit(s[digits]) >= 0; ++digits) {
    v = v * 16 + static_cast<unsigned>(hex_digit(s[digits]));
  }
  if (digits == 0) return false;
  *value = static_cast<std::uint16_t>(v);
  return true;
}

int line_length(const char* line) {
  int n = 0;
  while (line[n] != '\0') ++n;
  return n;
}

// Reads the next line; false at the end of the file. A line longer than 127
// characters sets *too_long: the loader must not read its rest as a line of
// its own, so the load fails.
bool loader_read_line(char (&line)[kLineSize], std::FILE* fp, bool* too_long) {
  *too_long = false;
  if (text_fgets(line, kLineSize, fp) == nullptr) return false;
  const int n = line_length(line);
  if (n == kLineSize - 1 && line[n - 1] != '\n') {
    const int next = text_getc(fp);
    if (next != EOF) {
      std::ungetc(next, fp);
      *too_long = true;
    }
  }
  return true;
}

struct load_record {
  int space = 0;
  std::uint16_t start = 0;
  std::array<std::uint16_t, kMaxDataWords> data{};
  int count = 0;
};

// Parses a load record line. Returns kLoadOk with space 0 for a record
// without data, kLoadBadCode for an unknown memory space tag, a missing
// closing '7' field within the line, more than 32 data fields, or a hex
// field without digits.
int loader_parse_record(const char* line, load_record* rec) {
  const int len = line_length(line);
  if (len <= 5) return kLoadBadCode;
  switch (line[5]) {
    case 'M':
      rec->space = 2;
      break;
    case 'B':
      rec->space = 3;
      break;
    case '7':
      rec->space = 0;
      return kLoadOk;
    default:
      return kLoadBadCode;
  }
  if (!loader_scan_hex4(line + 1, &rec->start)) return kLoadBadCode;
  rec->count = 0;
  for (int ptr = 5;; ptr += 5) {
    if (ptr >= len) return kLoadBadCode;
    const char type = line[ptr];
    if (type == '7') return kLoadOk;
    if (rec->count == kMaxDataWords) return kLoadBadCode;
    if (!loader_scan_hex4(line + ptr + 1, &rec->data[static_cast<std::size_t>(rec->count)])) {
      return kLoadBadCode;
    }
    ++rec->count;
  }
}

void print_progress(const char* text) {
  std::fputs(text, stdout);
  std::fflush(stdout);
}

}  // namespace

int resetdsk() {
  outportb(base + kRegModemControl,
           static_cast<unsigned char>(inportb(base + kRegModemControl) ^ kMcrDtr));
  delay(50);
  outportb(base + kRegModemControl,
           static_cast<unsigned char>(inportb(base + kRegModemControl) ^ kMcrDtr));
  delay(200);
  (void)inportb(base + kRegData);
  for (int tries = 0; tries < kResetTries; ++tries) {
    sendbyte(kResetByte);
    delay(5);
    if (inportb(base + kRegData) == kResetAnswer) return 1;
  }
  return 0;
}

int startload(int space, unsigned int addr, unsigned int len) {
  return sendbytewait(static_cast<unsigned char>(space)) && sendwordwait(addr) &&
                 sendwordwait(len - 1)
             ? 1
             : 0;
}

int loaddsk(const char* fname, int baudrate) {
  unsigned words = 0;
  std::uint16_t entry = 0;

  initcom(static_cast<unsigned>(baudrate), 2);
  print_progress("Resetting DSK... ");
  if (!resetdsk()) {
    print_progress("Failed\n");
    return kLoadNoReset;
  }
  print_progress("OK\n");

  std::FILE* fp = open_regular_file(fname);
  if (fp == nullptr) return kLoadNoFile;
  print_progress("Loading...\r");

  char line[kLineSize];
  bool too_long = false;
  // The end of the file ends the reading as an end line does.
  while (loader_read_line(line, fp, &too_long)) {
    if (too_long) {
      std::fclose(fp);
      return kLoadBadCode;
    }
    if (line[0] == ':' || line[0] == '\0') break;
    if (line[0] == '1') {
      if (!loader_scan_hex4(line + 1, &entry)) {
        std::fclose(fp);
        return kLoadBadCode;
      }
      continue;
    }
    if (line[0] != '9') continue;

    load_record rec;
    if (loader_parse_record(line, &rec) != kLoadOk) {
      std::fclose(fp);
      return kLoadBadCode;
    }
    if (rec.space == 0) continue;
    if (!startload(rec.space, rec.start, static_cast<unsigned>(rec.count))) {
      std::fclose(fp);
      return kLoadCommsFailure;
    }
    for (int i = 0; i < rec.count; ++i) {
      if (!sendwordwait(rec.data[static_cast<std::size_t>(i)])) {
        std::fclose(fp);
        return kLoadCommsFailure;
      }
    }
    words += static_cast<unsigned>(rec.count);
    std::printf("Loading... %05u\r", words);
    std::fflush(stdout);
  }
  std::fclose(fp);

  if (!startload(2, 4, 1) || !sendwordwait(2)) return kLoadCommsFailure;
  if (entry == 0) return kLoadNoEntry;
  if (!sendbytewait(kRunCommand) || !sendwordwait(entry)) return kLoadCommsFailure;
  sendbyte(0);
  print_progress("Loading... Done. \n");
  return kLoadOk;
}

}  // namespace tolaven
