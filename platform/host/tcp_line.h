// A line whose far end is a TCP connection: the common part of the remote
// port (rfc2217://) and the raw byte stream (socket://). It owns the
// non-blocking socket, a bounded queue each way and the clean-up; what the
// bytes mean on the wire is the subclass's (encode_data, received).
//
// The queues are bounded: the socket is read only as far as both queues
// have room for what that read can produce, so a server that sends faster
// than the program reads, or does not read what it is sent, makes this end
// wait, not grow.
#ifndef HOST_TCP_LINE_H
#define HOST_TCP_LINE_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "byte_ring.h"
#include "clock.h"
#include "fatal.h"
#include "line.h"

namespace host {

class TcpLine : public Line {
public:
    // fd: a connected non-blocking socket, now owned. name: how errors
    // name it ("rfc2217://HOST:PORT").
    TcpLine(int fd, std::string name);
    ~TcpLine() override;

    bool can_send() override;
    void send(uint8_t byte) override;
    bool byte_available() override;
    uint8_t read_byte() override;

    int poll_fds(pollfd* fds, int max) override;
    void on_poll(const pollfd* fds, int n) override;

    // Sends what is queued (and the subclass's last words: drop DTR/RTS),
    // bounded in time, and closes. Async-signal-safe.
    void shutdown() noexcept override;

    // After set-up, losing the connection is a fault of the run, not of
    // the set-up: the exit status changes accordingly.
    void set_up_done() { lost_status_ = EXIT_FAULT; }

    const std::string& name() const { return name_; }

    // Room for the longest unit one call queues (a command or a doubled byte).
    static constexpr size_t TX_SIZE = 4096;
    static constexpr size_t RX_SIZE = 4096;
    // How long the clean-up may wait for the server to take its last bytes.
    static constexpr int SHUTDOWN_MS = 300;

protected:
    // Reads what the socket holds and sends what is queued, without
    // blocking. A closed or failed connection ends the run (fatal).
    void pump();
    // Blocks until done() holds or the deadline (CLOCK_MONOTONIC, ms)
    // passes, serving the socket meanwhile.
    template <class Done>
    void wait_until(long deadline_ms, Done done);

    // Queues bytes for the server: all or none.
    bool queue(const uint8_t* bytes, size_t n);
    size_t tx_room() const { return tx_.room(); }
    // A byte for the UART's receiver.
    void deliver(uint8_t byte);

    // A data byte as the wire carries it (into out, at most 2 bytes).
    virtual size_t encode_data(uint8_t byte, uint8_t out[2]);
    // Bytes read from the socket. At most as many data bytes and as many
    // reply bytes as were read may come of them (the room is there).
    virtual void received(const uint8_t* bytes, size_t n);
    // Queues what the subclass still owes the server (settings changed
    // since); false when the queue has no room for it yet.
    virtual bool flush_owed() { return true; }
    // The last bytes for the server at shutdown, and their length.
    virtual const uint8_t* last_words(size_t& n) const { n = 0; return nullptr; }

private:
    [[noreturn]] void lost(const std::string& cause);
    void write_out();
    void read_in();
    bool send_raw(const uint8_t* bytes, size_t n, long deadline_ms) noexcept;

    int fd_;
    std::string name_;
    int lost_status_ = EXIT_SETUP;
    ByteRing<TX_SIZE> tx_;
    ByteRing<RX_SIZE> rx_;
    std::atomic<bool> writing_{false};  // between a send() and the queue update
    std::atomic<bool> closed_{false};
};

template <class Done>
void TcpLine::wait_until(long deadline_ms, Done done)
{
    for (;;) {
        pump();
        if (done())
            return;
        long left = deadline_ms - monotonic_ms();
        if (left <= 0)
            return;
        pollfd p;
        poll_fds(&p, 1);
        if (poll(&p, 1, (int)left) > 0)
            on_poll(&p, 1);
    }
}

}

#endif
