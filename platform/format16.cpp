/*
 * Expands a format string into a bounded buffer, with every integer cut to 16 bits first.
 * vformat16 does the parsing: it turns each number into digits with to_digits, then hands digits,
 * characters and strings to pad_out, which adds sign and padding. All output goes through
 * Out::put, the one place where the capacity is enforced. format16 and printf only wrap vformat16,
 * and printf passes the finished text to the platform's put_text.
 */
#include "format16.h"

#include "console.h"

namespace con {

namespace {

struct Out {
    char* buf;
    uint16_t cap;
    uint16_t len;

    // Keeps the last byte free for the NUL and silently drops what does not fit. With cap 0
    // nothing is stored.
    void put(char c)
    {
        if (len + 1 < cap)
            buf[len++] = c;
    }
};

// Writes digits (most significant first) padded to width.
void pad_out(Out& out, const char* digits, uint16_t n, bool negative,
             uint16_t width, bool zero, bool left)
{
    uint16_t total = (uint16_t)(n + (negative ? 1 : 0));
    uint16_t fill = width > total ? (uint16_t)(width - total) : 0;
    // At most one of the three fill loops runs, since each counts fill down to 0. Zeros go after
    // the sign, spaces before it: -5 with "%04d" has total 2 and fill 2, giving "-005". With '-',
    // the '0' flag has no effect.
    if (!left && !zero)
        for (; fill; fill--)
            out.put(' ');
    if (negative)
        out.put('-');
    if (!left && zero)
        for (; fill; fill--)
            out.put('0');
    for (uint16_t k = 0; k < n; k++)
        out.put(digits[k]);
    for (; fill; fill--)
        out.put(' ');
}

uint16_t to_digits(uint16_t v, uint16_t base, bool upper, char* digits)
{
    const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    char rev[8];
    uint16_t n = 0;
    // Tests after the first digit, so that 0 still gives "0".
    do {
        rev[n++] = set[v % base];
        v = (uint16_t)(v / base);
    } while (v);
    for (uint16_t k = 0; k < n; k++)
        digits[k] = rev[n - 1 - k];
    return n;
}

}  // namespace

uint16_t vformat16(char* buf, uint16_t cap, const char* format, va_list ap)
{
    Out out = {buf, cap, 0};
    for (const char* p = format; *p; p++) {
        if (*p != '%') {
            out.put(*p);
            continue;
        }
        const char* start = p++;
        bool zero = false, left = false;
        for (;; p++) {
            if (*p == '0')
                zero = true;
            else if (*p == '-')
                left = true;
            else
                break;
        }
        uint16_t width = 0;
        for (; *p >= '0' && *p <= '9'; p++)
            if (width < 100)
                width = (uint16_t)(width * 10 + (*p - '0'));
        char digits[8];
        switch (*p) {
        case 'd':
        case 'i': {
            int16_t v = (int16_t)va_arg(ap, int);
            // Negated as unsigned, because -32768 has no positive int16_t: 0x8000 gives 32768.
            uint16_t mag = v < 0 ? (uint16_t)(0u - (uint16_t)v) : (uint16_t)v;
            uint16_t n = to_digits(mag, 10, false, digits);
            pad_out(out, digits, n, v < 0, width, zero, left);
            break;
        }
        case 'u':
        case 'x':
        case 'X': {
            uint16_t v = (uint16_t)va_arg(ap, int);
            uint16_t n = to_digits(v, *p == 'u' ? 10 : 16, *p == 'X', digits);
            pad_out(out, digits, n, false, width, zero, left);
            break;
        }
        case 'c':
            digits[0] = (char)va_arg(ap, int);
            pad_out(out, digits, 1, false, width, false, left);
            break;
        case 's': {
            const char* s = va_arg(ap, const char*);
            uint16_t n = 0;
            while (s[n])
                n++;
            pad_out(out, s, n, false, width, false, left);
            break;
        }
        case '%':
            out.put('%');
            break;
        default:
            // Unknown or cut-off conversion: write it as it stands.
            for (const char* q = start; q <= p && *q; q++)
                out.put(*q);
            // Steps back so that the loop's p++ lands on the NUL again, not beyond it.
            if (!*p)
                p--;
            break;
        }
    }
    if (cap)
        buf[out.len] = '\0';
    return out.len;
}

uint16_t format16(char* out, uint16_t cap, const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    uint16_t n = vformat16(out, cap, format, ap);
    va_end(ap);
    return n;
}

int16_t printf(const char* format, ...)
{
    char text[PRINT_CAP];
    va_list ap;
    va_start(ap, format);
    uint16_t n = vformat16(text, sizeof text, format, ap);
    va_end(ap);
    put_text(text, n);
    return (int16_t)n;
}

}  // namespace con
