// loop://, the built-in loopback plug: DTR to DSR and DCD, RTS to CTS, TX
// to RX, as a plug wired on a DB9 would. Bytes come back at once and in
// order, whatever the speed and format.
#ifndef HOST_LOOP_LINE_H
#define HOST_LOOP_LINE_H

#include <deque>

#include "line.h"

namespace host {

class LoopLine final : public Line {
public:
    void set_format(const LineFormat&) override {}
    void set_control(bool dtr, bool rts) override { dtr_ = dtr; rts_ = rts; }
    ModemLines modem_lines() override { return {rts_, dtr_, false, dtr_}; }
    bool can_send() override { return true; }
    void send(uint8_t byte) override { rx_.push_back(byte); }
    bool byte_available() override { return !rx_.empty(); }
    uint8_t read_byte() override;

private:
    bool dtr_ = false;
    bool rts_ = false;
    std::deque<uint8_t> rx_;
};

}

#endif
