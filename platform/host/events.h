// The idle wait of the host platform. The system polls (getbyte alternates a
// key test and a status read; sendbyte polls THRE). When a pass finds nothing
// new for longer than a short spin, the platform blocks in one poll() on the
// file descriptors of every event source (the console, the line) until one
// of them is ready or the earliest timeout of a source comes.
#ifndef HOST_EVENTS_H
#define HOST_EVENTS_H

#include <poll.h>

namespace host {

class EventSource {
public:
    virtual ~EventSource() = default;

    // Adds up to max descriptors to wait on; returns how many were added.
    virtual int poll_fds(pollfd* fds, int max) { (void)fds; (void)max; return 0; }

    // Called after poll() with the same entries poll_fds added, revents set.
    virtual void on_poll(const pollfd* fds, int n) { (void)fds; (void)n; }

    // How long the wait may last at most for this source, in milliseconds;
    // -1 for no bound (only its descriptors can end the wait).
    virtual int timeout_ms() { return -1; }
};

// Blocks until a source is ready or the earliest source timeout passes,
// then lets each source service its descriptors. Retries on EINTR.
void wait_for_event(EventSource* const* sources, int count);

}

#endif
