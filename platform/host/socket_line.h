// socket://HOST:PORT: a raw TCP byte stream as the wire (a serial server's
// raw port, or any program at the far end). No line settings travel and no
// control lines exist: DSR, CTS, DCD and RI read low.
#ifndef HOST_SOCKET_LINE_H
#define HOST_SOCKET_LINE_H

#include "tcp_line.h"

namespace host {

class SocketLine final : public TcpLine {
public:
    using TcpLine::TcpLine;
    ~SocketLine() override { shutdown(); }

    void set_format(const LineFormat&) override {}
    void set_control(bool, bool) override {}
    ModemLines modem_lines() override
    {
        pump();  // a closed connection shows at once
        return {false, false, false, false};
    }
};

}

#endif
