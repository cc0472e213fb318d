// Resetting the DSK and loading its program from the DSK file.
#pragma once

#include <array>

namespace tolaven {

// Texts of the results of loaddsk, indexed by its return code.
extern const std::array<const char*, 6> loaderrs;

constexpr int kLoadOk = 0;
constexpr int kLoadNoFile = 1;
constexpr int kLoadBadCode = 2;
constexpr int kLoadNoEntry = 3;
constexpr int kLoadNoReset = 4;
constexpr int kLoadCommsFailure = 5;

int resetdsk();
int startload(int space, unsigned int addr, unsigned int len);
int loaddsk(const char* fname, int baudrate);

}  // namespace tolaven
