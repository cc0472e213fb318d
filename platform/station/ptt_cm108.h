// PTT on a GPIO pin of a USB sound interface built on a CM108-family chip
// (PTT=CM108:/dev/hidrawN[:GPIO], GPIO 1-8, default 3, the pin such
// interfaces wire to PTT). The pin is set through the chip's HID output
// report on the hidraw device: report number 0, then 0, the pin levels, the
// pin directions, 0.
#pragma once

#include <memory>
#include <string>

#include "platform/station/ptt_output.h"

constexpr int kCm108DefaultGpio = 3;

// Parses "/dev/hidrawN[:GPIO]" into *path and *gpio; false for a GPIO that
// is not 1-8.
bool ptt_cm108_parse(const std::string& value, std::string* path, int* gpio);

// The settings take only a hidraw device: false and *error when `path` is
// something else (a missing one is left to ptt_cm108_open to tell).
bool ptt_cm108_check(const std::string& path, std::string* error);

// Opens the device and releases the pin; null and *error on failure. It
// writes the reports to whatever character device or file it is given (a
// test gives it a file); it never waits on, and refuses, a FIFO.
std::unique_ptr<ptt_output> ptt_cm108_open(const std::string& path, int gpio, std::string* error);
