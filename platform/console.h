// The text console and keyboard.
//
// printf formats at 16 bits on every platform: "%02X" of -1 is FFFF. It is
// not the C library's printf, so it lives in its own namespace; the system
// brings it in with `using con::printf`.
#ifndef CONSOLE_H
#define CONSOLE_H

#include <stdint.h>

void clrscr();        // blank the screen, cursor at the top-left corner
int16_t getch();      // block for one character code and take it, no echo
int16_t kbhit();      // non-zero when a key is waiting; never blocks, never takes it

namespace con {
// Conversions: %i %d %u %X %x %c %s %%, with '0' and '-' flags and a width.
// Integer arguments are taken as 16 bits. Each line is out before the next wait.
int16_t printf(const char* format, ...);
}

#endif
