#include "key_decoder.h"

namespace host {

namespace {

constexpr uint8_t ESC = 0x1B;

// PC scan codes of the extended keys, plain and with Shift, Ctrl and Alt
// (the BIOS gives Alt precedence over Ctrl, and Ctrl over Shift).
struct Extended {
    uint8_t plain, shift, ctrl, alt;
};
constexpr Extended UP{0x48, 0x48, 0x8D, 0x98}, DOWN{0x50, 0x50, 0x91, 0xA0},
    LEFT{0x4B, 0x4B, 0x73, 0x9B}, RIGHT{0x4D, 0x4D, 0x74, 0x9D}, HOME{0x47, 0x47, 0x77, 0x97},
    END{0x4F, 0x4F, 0x75, 0x9F}, PGUP{0x49, 0x49, 0x84, 0x99}, PGDN{0x51, 0x51, 0x76, 0xA1},
    INS{0x52, 0x52, 0x92, 0xA2}, DEL{0x53, 0x53, 0x93, 0xA3}, CENTER{0x4C, 0x4C, 0x8F, 0x4C},
    F11{0x85, 0x87, 0x89, 0x8B}, F12{0x86, 0x88, 0x8A, 0x8C};

Extended fkey(int n)  // F1..F10
{
    return {(uint8_t)(0x3B + n - 1), (uint8_t)(0x54 + n - 1), (uint8_t)(0x5E + n - 1),
            (uint8_t)(0x68 + n - 1)};
}

// xterm modifier parameter: 1 + (Shift 1 | Alt 2 | Ctrl 4).
void put_extended(const Extended& k, int modifier, std::deque<uint8_t>& out)
{
    int m = modifier > 1 ? modifier - 1 : 0;
    uint8_t code = (m & 2) ? k.alt : (m & 4) ? k.ctrl : (m & 1) ? k.shift : k.plain;
    out.push_back(0x00);
    out.push_back(code);
}

// Alt with a plain key: 0x00 then the scan code of the key's position.
int alt_scan(uint8_t c)
{
    static const char* const rows[] = {"qwertyuiop", "asdfghjkl", "zxcvbnm"};
    static const uint8_t row_start[] = {0x10, 0x1E, 0x2C};
    if (c >= 'A' && c <= 'Z')
        c = (uint8_t)(c - 'A' + 'a');
    for (int r = 0; r < 3; r++)
        for (int k = 0; rows[r][k]; k++)
            if (rows[r][k] == c)
                return row_start[r] + k;
    if (c >= '1' && c <= '9')
        return 0x78 + (c - '1');
    switch (c) {
    case '0': return 0x81;
    case '-': return 0x82;
    case '=': return 0x83;
    case '[': return 0x1A;
    case ']': return 0x1B;
    case ';': return 0x27;
    case '\'': return 0x28;
    case '`': return 0x29;
    case '\\': return 0x2B;
    case ',': return 0x33;
    case '.': return 0x34;
    case '/': return 0x35;
    case 0x7F: return 0x0E;  // Alt-Backspace
    case 0x0D: return 0x1C;  // Alt-Enter
    case 0x09: return 0xA5;  // Alt-Tab
    }
    return -1;
}

// A plain byte as the PC gives it: Backspace sends DEL on a terminal, BS on a PC.
uint8_t plain(uint8_t c)
{
    return c == 0x7F ? 0x08 : c;
}

// Parameters of a CSI sequence: "1;5" gives 1 and 5; missing ones are 0.
void params(const std::string& s, size_t from, size_t to, int& p1, int& p2)
{
    p1 = p2 = 0;
    int* p = &p1;
    for (size_t k = from; k < to; k++) {
        char c = s[k];
        if (c >= '0' && c <= '9') {
            if (*p < 1000)
                *p = *p * 10 + (c - '0');
        } else if (c == ';') {
            if (p == &p2)
                break;
            p = &p2;
        }
    }
}

bool final_key(char f, Extended& k)
{
    switch (f) {
    case 'A': k = UP; return true;
    case 'B': k = DOWN; return true;
    case 'C': k = RIGHT; return true;
    case 'D': k = LEFT; return true;
    case 'H': k = HOME; return true;
    case 'F': k = END; return true;
    case 'E': k = CENTER; return true;
    case 'P': k = fkey(1); return true;
    case 'Q': k = fkey(2); return true;
    case 'R': k = fkey(3); return true;
    case 'S': k = fkey(4); return true;
    }
    return false;
}

bool tilde_key(int n, Extended& k)
{
    switch (n) {
    case 1: case 7: k = HOME; return true;
    case 2: k = INS; return true;
    case 3: k = DEL; return true;
    case 4: case 8: k = END; return true;
    case 5: k = PGUP; return true;
    case 6: k = PGDN; return true;
    case 11: case 12: case 13: case 14: case 15: k = fkey(n - 10); return true;
    case 17: case 18: case 19: case 20: case 21: k = fkey(n - 11); return true;
    case 23: k = F11; return true;
    case 24: k = F12; return true;
    }
    return false;
}

// Length of a UTF-8 character from its lead byte, 0 for a byte that leads none.
size_t utf8_length(uint8_t b)
{
    if (b >= 0xC2 && b <= 0xDF) return 2;
    if (b >= 0xE0 && b <= 0xEF) return 3;
    if (b >= 0xF0 && b <= 0xF4) return 4;
    return 0;
}

}  // namespace

// Decodes the key at the front of held_. Returns Done after consuming it
// (appending its codes, possibly none), or Incomplete when more bytes are
// needed to tell which key it is.
KeyDecoder::Step KeyDecoder::decode(std::deque<uint8_t>& out)
{
    const std::string& h = held_;
    uint8_t c0 = (uint8_t)h[0];
    if (c0 >= 0x80) {
        // One character of UTF-8 is one key; it gives one code, the
        // character itself where it fits a byte, '?' where it does not.
        size_t len = utf8_length(c0);
        if (len == 0) {
            out.push_back(c0);
            held_.erase(0, 1);
            return Step::Done;
        }
        for (size_t k = 1; k < len && k < h.size(); k++)
            if (((uint8_t)h[k] & 0xC0) != 0x80) {
                out.push_back(c0);  // broken sequence: the lead byte stands alone
                held_.erase(0, 1);
                return Step::Done;
            }
        if (h.size() < len)
            return Step::Incomplete;
        uint32_t cp = c0 & (0xFF >> (len + 1));
        for (size_t k = 1; k < len; k++)
            cp = (cp << 6) | ((uint8_t)h[k] & 0x3F);
        out.push_back(cp <= 0xFF ? (uint8_t)cp : (uint8_t)'?');
        held_.erase(0, len);
        return Step::Done;
    }
    if (c0 != ESC) {
        out.push_back(plain(c0));
        held_.erase(0, 1);
        return Step::Done;
    }
    if (h.size() < 2)
        return Step::Incomplete;
    uint8_t c1 = (uint8_t)h[1];
    if (c1 == '[') {
        // CSI: parameters and intermediates up to a final byte 0x40..0x7E;
        // the Linux console's F1..F5 are ESC [ [ A..E.
        if (h.size() >= 3 && h[2] == '[') {
            if (h.size() < 4)
                return Step::Incomplete;
            char f = h[3];
            if (f >= 'A' && f <= 'E')
                put_extended(fkey(f - 'A' + 1), 1, out);
            held_.erase(0, 4);
            return Step::Done;
        }
        size_t k = 2;
        while (k < h.size() && ((uint8_t)h[k] < 0x40 || (uint8_t)h[k] > 0x7E)) {
            if ((uint8_t)h[k] < 0x20) {
                // A control byte cannot be inside a sequence: the ESC was a
                // key of its own (Alt-[), and decoding goes on after it.
                out.push_back(0x00);
                out.push_back(0x1A);
                held_.erase(0, 2);
                return Step::Done;
            }
            k++;
        }
        if (k == h.size())
            return Step::Incomplete;
        char f = h[k];
        int p1, p2;
        params(h, 2, k, p1, p2);
        Extended key;
        if (f == '~') {
            if (tilde_key(p1, key))
                put_extended(key, p2, out);
        } else if (f == 'Z') {
            out.push_back(0x00);  // Shift-Tab
            out.push_back(0x0F);
        } else if (final_key(f, key)) {
            put_extended(key, p2 ? p2 : (p1 > 1 ? p1 : 0), out);
        }
        // Anything else (mouse, focus, replies) is no key: dropped.
        held_.erase(0, k + 1);
        return Step::Done;
    }
    if (c1 == 'O') {
        // SS3: an optional modifier digit, then the final byte.
        size_t k = 2;
        while (k < h.size() && h[k] >= '0' && h[k] <= '9')
            k++;
        if (k == h.size())
            return Step::Incomplete;
        int p1, p2;
        params(h, 2, k, p1, p2);
        char f = h[k];
        Extended key;
        if (f == 'M')
            out.push_back(0x0D);  // keypad Enter
        else if (final_key(f, key))
            put_extended(key, p1, out);
        held_.erase(0, k + 1);
        return Step::Done;
    }
    if (c1 == ESC) {
        out.push_back(ESC);  // Escape, then whatever the second ESC starts
        held_.erase(0, 1);
        return Step::Done;
    }
    int scan = alt_scan(c1);
    if (scan >= 0) {
        out.push_back(0x00);
        out.push_back((uint8_t)scan);
    } else {
        out.push_back(ESC);
        out.push_back(plain(c1));
    }
    held_.erase(0, 2);
    return Step::Done;
}

void KeyDecoder::feed(const uint8_t* bytes, size_t n, std::deque<uint8_t>& out)
{
    for (size_t k = 0; k < n; k++) {
        held_.push_back((char)bytes[k]);
        while (!held_.empty() && decode(out) == Step::Done) {
        }
        if (held_.size() > MAX_SEQUENCE)
            held_.clear();
    }
}

void KeyDecoder::flush(std::deque<uint8_t>& out)
{
    // The held key never finished: its first byte stands alone (a lone ESC
    // is the Escape key) and what followed it is decoded afresh.
    while (!held_.empty()) {
        std::string rest = held_.substr(1);
        out.push_back((uint8_t)held_[0]);
        held_.clear();
        feed((const uint8_t*)rest.data(), rest.size(), out);
    }
}

}
