/*
 * Makes control bytes visible in a text, so a newline becomes \x0A; backslashes and bytes from
 * 0x80 up pass unchanged.
 */
#include "wiring.h"

namespace host {

std::string shown(const std::string& value)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string s;
    for (unsigned char c : value) {
        if (c < 0x20 || c == 0x7F) {
            s += "\\x";
            s += hex[c >> 4];
            s += hex[c & 15];
        } else {
            s += (char)c;
        }
    }
    return s;
}

}
