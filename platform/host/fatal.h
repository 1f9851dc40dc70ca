// The one way out of a run cut short by the platform: a clear line on
// standard error, then the clean-up (DTR/RTS dropped, device settings and
// the terminal restored), then the exit status.
#ifndef HOST_FATAL_H
#define HOST_FATAL_H

#include <string>

namespace host {

// Exit statuses of the host program.
constexpr int EXIT_FAULT = 1;   // a platform fault cut the run short
constexpr int EXIT_SETUP = 2;   // COM1 could not be set up

// Prints "linetest: <message>" on standard error, cleans up, exits.
[[noreturn]] void fatal(int status, const std::string& message);

// Prints "linetest: <message>" on standard error and goes on.
void notice(const std::string& message);

}

#endif
