/*
 * Joins the sources' descriptors in one array, waits once, then hands each source its own slice
 * back.
 */
#include "events.h"

#include <cerrno>

namespace host {

void wait_for_event(EventSource* const* sources, int count)
{
    constexpr int MAX_FDS = 16;
    pollfd fds[MAX_FDS];
    int first[8 + 1];
    int n = 0;
    int timeout = -1;
    if (count > 8)
        count = 8;
    for (int s = 0; s < count; s++) {
        first[s] = n;
        n += sources[s]->poll_fds(fds + n, MAX_FDS - n);
        int t = sources[s]->timeout_ms();
        // Timeouts of 50, -1 and 20 give 20; if all are -1, poll() waits without limit.
        if (t >= 0 && (timeout < 0 || t < timeout))
            timeout = t;
    }
    // Closes the last source's slice.
    first[count] = n;
    int r;
    do {
        r = poll(fds, (nfds_t)n, timeout);
    } while (r < 0 && errno == EINTR);
    for (int s = 0; s < count; s++)
        sources[s]->on_poll(fds + first[s], first[s + 1] - first[s]);
}

}
