/*
 * Removes and returns the oldest sent byte; rx_ must not be empty.
 */
#include "loop_line.h"

namespace host {

uint8_t LoopLine::read_byte()
{
    uint8_t b = rx_.front();
    rx_.pop_front();
    return b;
}

}
