// printf-style formatting at 16 bits, shared by every platform. Integers
// are taken as 16-bit values whatever the host's int: "%02X" of -1 is
// "FFFF", "%i" of 0xFFFF is "-1". Needs no library beyond the compiler's
// own <stdarg.h>, so it builds freestanding for the DOS program too.
#ifndef FORMAT16_H
#define FORMAT16_H

#include <stdarg.h>
#include <stdint.h>

namespace con {

// Formats into out[0..cap), always NUL-terminated when cap > 0; returns the
// length written, at most cap - 1 (longer output is cut, never overrun).
// Conversions: %d %i (signed), %u, %x %X (unsigned), %c, %s, %%; flags '0'
// and '-'; a decimal width. An unknown conversion is written as it stands.
uint16_t vformat16(char* out, uint16_t cap, const char* format, va_list ap);
uint16_t format16(char* out, uint16_t cap, const char* format, ...);

// Room for the text of one printf call; the longest line the system prints
// is 34 characters.
constexpr uint16_t PRINT_CAP = 128;

// Where the text of con::printf (console.h, defined once with the
// formatter) goes: each platform defines it. It is out before the call
// returns, so each line is on the screen before the next wait.
void put_text(const char* text, uint16_t n);

}

#endif
