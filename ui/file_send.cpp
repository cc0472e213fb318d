// File send and its prompt line editor.
#include "ui/file_send.h"

#include <array>

#include "platform/console/conio.h"
#include "platform/process/textfile.h"

namespace tolaven {

std::int16_t file_send = 0;
std::FILE* snd_fp = nullptr;

namespace {

constexpr int kPromptRow = 21;
constexpr int kPromptWidth = 60;
constexpr int kMaxNameLength = 59;
constexpr int kScanLeft = 0x4B;

void blank_prompt_row() {
  gotoxy(1, kPromptRow);
  for (int i = 0; i < kPromptWidth; ++i) putch(' ');
}

// Reads the file name after the prompt: at most 59 characters; Backspace and
// Left remove the last one; Enter ends; other extended keys are ignored;
// every other key, ESC and control characters included, is taken.
void read_name(std::array<char, kMaxNameLength + 1>& name) {
  int len = 0;
  for (;;) {
    const int key = getch();
    if (key == 13) break;
    if (key == 0) {
      if (getch() != kScanLeft) continue;
    } else if (key != 8) {
      if (len < kMaxNameLength) {
        name[static_cast<std::size_t>(len++)] = static_cast<char>(key);
        putch(key);
      }
      continue;
    }
    if (len > 0) {
      --len;
      putch(8);
      putch(' ');
      putch(8);
    }
  }
  name[static_cast<std::size_t>(len)] = '\0';
}

}  // namespace

void do_file_send() {
  file_send = !file_send;
  if (file_send) {
    blank_prompt_row();
    gotoxy(1, kPromptRow);
    cputs("File to send?: ");
    std::array<char, kMaxNameLength + 1> name{};
    read_name(name);
    blank_prompt_row();
    // The operator names the file to send; opening it is the point. Only a
    // regular file is sent: a FIFO or a terminal would hold the loop up.
    snd_fp = name[0] != '\0' ? open_regular_file(name.data()) : nullptr;
    if (snd_fp == nullptr) file_send = 0;
  } else {
    std::fclose(snd_fp);
    snd_fp = nullptr;
  }
  show_file_send();
}

void show_file_send() {
  gotoxy(30, 25);
  cputs(file_send ? "FILE SEND" : "         ");
}

}  // namespace tolaven
