// The console of the DOS program. The keyboard and the output go through
// DOS, on standard input and standard output, so that redirection works
// (LINETEST < KEYS.TXT > OUT.TXT); clearing the screen goes through the
// BIOS video services, which DOS has no call for.
#include "console.h"
#include "format16.h"

namespace {

// DOS services, int 21h, function number in AH.
const uint8_t DOS_READ_NOECHO = 0x07;   // AL = next character of standard input, no echo, no Ctrl-C check
const uint8_t DOS_INPUT_STATUS = 0x0B;  // AL = FFh when a character waits on standard input, else 00h
const uint8_t DOS_WRITE = 0x40;         // write CX bytes from DS:DX to handle BX
const uint16_t STDOUT = 1;              // handle of standard output

// BIOS video services, int 10h, function number in AH.
const uint8_t VIDEO_SET_CURSOR = 0x02;  // cursor of page BH to row DH, column DL
const uint8_t VIDEO_SCROLL_UP = 0x06;   // AL = 0: blank the window CH,CL .. DH,DL with attribute BH
const uint8_t VIDEO_GET_MODE = 0x0F;    // AH = columns, AL = mode, BH = active page

const uint8_t ATTR_NORMAL = 0x07;       // light grey on black
const uint16_t BDA_SEGMENT = 0x40;      // BIOS data area
const uint16_t BDA_LAST_ROW = 0x84;     // byte: rows on screen minus 1 (EGA and later; 0 before)
const uint8_t CGA_LAST_ROW = 24;        // the 25 lines of adapters that do not keep the count

uint16_t dos(uint16_t ax)
{
    asm volatile("int $0x21" : "+a"(ax) : : "cc");
    return ax;
}

void dos_write(const char* text, uint16_t n)
{
    // A write of 0 bytes would truncate a redirected file at its position.
    if (n == 0)
        return;
    uint16_t ax = (uint16_t)(DOS_WRITE << 8);
    asm volatile("int $0x21"
                 : "+a"(ax)
                 : "b"(STDOUT), "c"(n), "d"(text)
                 : "cc", "memory");
}

uint8_t bios_last_row()
{
    uint8_t row;
    asm volatile("pushw %%es\n\t"
                 "movw %w1, %%es\n\t"
                 "movb %%es:%c2, %0\n\t"
                 "popw %%es"
                 : "=q"(row)
                 : "r"(BDA_SEGMENT), "i"(BDA_LAST_ROW));
    return row ? row : CGA_LAST_ROW;
}

}  // namespace

void clrscr()
{
    uint16_t ax = (uint16_t)(VIDEO_GET_MODE << 8);
    uint16_t bx;
    asm volatile("int $0x10" : "+a"(ax), "=b"(bx) : : "cc");
    uint8_t last_col = (uint8_t)((ax >> 8) - 1);
    uint8_t page = (uint8_t)(bx >> 8);

    // Some BIOSes lose BP (and on early PCs DS) in the scroll call.
    ax = (uint16_t)(VIDEO_SCROLL_UP << 8);
    asm volatile("pushw %%bp\n\t"
                 "pushw %%ds\n\t"
                 "int $0x10\n\t"
                 "popw %%ds\n\t"
                 "popw %%bp"
                 : "+a"(ax)
                 : "b"((uint16_t)(ATTR_NORMAL << 8)), "c"((uint16_t)0),
                   "d"((uint16_t)(bios_last_row() << 8 | last_col))
                 : "cc");

    ax = (uint16_t)(VIDEO_SET_CURSOR << 8);
    asm volatile("int $0x10"
                 : "+a"(ax)
                 : "b"((uint16_t)(page << 8)), "d"((uint16_t)0)
                 : "cc");
}

int16_t getch()
{
    return (uint8_t)dos((uint16_t)(DOS_READ_NOECHO << 8));
}

int16_t kbhit()
{
    return (uint8_t)dos((uint16_t)(DOS_INPUT_STATUS << 8)) != 0;
}

namespace con {

void put_text(const char* text, uint16_t n)
{
    // DOS text ends its lines with CR LF, as a DOS C library writes "\n".
    char out[2 * PRINT_CAP];
    uint16_t m = 0;
    for (uint16_t k = 0; k < n; k++) {
        if (text[k] == '\n')
            out[m++] = '\r';
        out[m++] = text[k];
    }
    dos_write(out, m);
}

}  // namespace con
