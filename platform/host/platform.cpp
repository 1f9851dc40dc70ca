// The six platform operations of the host program.

#include "console.h"
#include "format16.h"
#include "port.h"

#include "fatal.h"
#include "session.h"

uint8_t port_read(uint16_t port)
{
    return host::com1().read(port);
}

void port_write(uint16_t port, uint8_t value)
{
    host::com1().write(port, value);
}

void clrscr()
{
    host::com1();  // COM1 is set up before the screen is touched
    host::terminal().clear_screen();
    host::release_notices();
}

int16_t kbhit()
{
    return host::terminal().key_waiting() ? 1 : 0;
}

int16_t getch()
{
    host::Terminal& t = host::terminal();
    uint8_t code;
    while (!t.take_key(code)) {
        if (t.input_ended())
            host::fatal(host::EXIT_FAULT, "standard input ended while a key was awaited");
        host::idle_wait();
    }
    return code;
}

namespace con {

void put_text(const char* text, uint16_t n)
{
    host::terminal().write(text, n);
}

}
