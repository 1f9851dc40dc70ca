// A fixed ring of bytes, for the receive and send queues of the lines.
#ifndef HOST_BYTE_RING_H
#define HOST_BYTE_RING_H

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace host {

// A fixed ring of bytes. One writer and one reader in the same thread;
// the indices are lock-free atomics so that the signal path can read a
// consistent view of what is still to be sent.
template <size_t N>
class ByteRing {
    static_assert((N & (N - 1)) == 0, "N is a power of two");

public:
    size_t size() const { return tail_ - head_; }
    size_t room() const { return N - size(); }
    bool empty() const { return size() == 0; }

    // All n bytes or none.
    bool push(const uint8_t* bytes, size_t n)
    {
        if (n > room())
            return false;
        uint32_t t = tail_;
        for (size_t i = 0; i < n; i++)
            buf_[(t + i) & (N - 1)] = bytes[i];
        std::atomic_signal_fence(std::memory_order_seq_cst);
        tail_ = t + (uint32_t)n;  // published only once the bytes are in place
        return true;
    }
    uint8_t front() const { return buf_[head_ & (N - 1)]; }
    void pop(size_t n) { head_ += (uint32_t)n; }

    void clear() { head_ = (uint32_t)tail_; }

    // The longest run of free room that is contiguous in memory, for a
    // read() straight into the ring; commit(n) then publishes n bytes.
    uint8_t* space(size_t& n)
    {
        uint32_t t = tail_;
        size_t off = t & (N - 1);
        n = room();
        if (n > N - off)
            n = N - off;
        return buf_ + off;
    }
    void commit(size_t n) { tail_ += (uint32_t)n; }

    // The longest run of queued bytes that is contiguous in memory.
    const uint8_t* run(size_t& n) const
    {
        uint32_t h = head_;
        size_t off = h & (N - 1);
        n = tail_ - h;
        if (n > N - off)
            n = N - off;
        return buf_ + off;
    }

private:
    uint8_t buf_[N];
    std::atomic<uint32_t> head_{0}, tail_{0};
};

}

#endif
