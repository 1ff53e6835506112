// The byte buffer that carries a wireless connection's bytes: what was read
// from the socket and not yet handled, framed bytes not yet sent, and the
// inflated payload of the frame being handled.
//
// The capacity is a multiple of 1024 bytes and grows by at least half each
// time it must grow; a buffer that grew above 512 KiB shrinks
// back to 256 KiB the next time bytes are appended while less than 256 KiB
// is in use, so one large transfer does not pin memory for the connection's
// life. From 128 KiB on the bytes live in a mapping of their own, given back
// to the system as soon as the buffer shrinks or goes. Allocation failure
// throws std::bad_alloc, as every other container.
//
// Layout: the bytes in use are data[head, tail). Consume only moves the read
// position (head), so handling a thousand frames of one read costs nothing per
// frame beyond the frame; the bytes move down once, when Compact (or Trim) runs
// or when room is needed behind them. Invariant: head <= tail <= capacity, and
// head is 0 whenever the buffer is empty.
#pragma once

#include "platform/com/Base.h"

#include <chrono>
#include <cstddef>
#include <cstdint>

// The mappings the connections let go (their large buffers, their zlib streams). An unmap
// gives the mapping's pages back to the system, and now and then one costs milliseconds;
// thousands of connections leaving together let go of thousands at once. While a server
// collects them (between Hold and Unhold) they are queued and unmapped a few at a time from
// its event loop instead of where they were let go. Any thread may let go of one.
namespace MappingRelease {
// Unmaps at once, or queues the mapping while one is held.
void Unmap(void* base, size_t size) noexcept;
// A server collects from now on; the last Unhold unmaps everything queued.
void Hold() noexcept;
void Unhold() noexcept;
// Mappings queued.
size_t Waiting() noexcept;
// Unmaps queued mappings, the oldest first, until budget is spent (at least one);
// answers how many are left.
size_t UnmapSome(std::chrono::nanoseconds budget) noexcept;
}  // namespace MappingRelease

class CByteBuffer {
public:
    CByteBuffer() noexcept = default;
    ~CByteBuffer() { Free(); }
    CByteBuffer(const CByteBuffer&) = delete;
    CByteBuffer& operator=(const CByteBuffer&) = delete;

    // Makes at least n bytes free behind the used ones and answers where they
    // begin; with commit they count as used at once.
    BYTE* Reserve(size_t n, bool commit);
    void Append(const void* bytes, size_t n);
    // Inserts n bytes at position (0 to used); the bytes from there move up.
    void Insert(size_t position, const void* bytes, size_t n);
    // Removes the first n bytes; nothing happens for 0 or more than are used.
    // The bytes behind stay where they are (see Compact).
    void Consume(size_t n) noexcept;
    // Moves the bytes in use to the start of the memory.
    void Compact() noexcept;
    // Compact, then the shrink rule for a buffer that is idle now: above
    // 512 KiB with less than 256 KiB in use, back to 256 KiB; an empty buffer
    // frees its memory. Run once per pump, so that one large frame does not
    // pin its memory and an idle connection holds none.
    void Trim();
    // The characters without the terminator; a null text appends nothing.
    void AppendString(const char* text);
    void Reset() noexcept { m_head = m_tail = 0; }
    // Keeps only the first n bytes (n at most the used count).
    void Truncate(size_t n) noexcept {
        if (n < Used()) m_tail = m_head + n;
        if (m_tail == m_head) Reset();
    }
    void Free() noexcept;

    // Sends from the front until the socket refuses more. TRUE when the buffer
    // emptied or the socket would block (the rest stays queued); FALSE when a
    // send failed otherwise (errno tells why) or answered 0.
    BOOL SendAll(int socket);
    // Receives in chunks of up to 4096 bytes until the socket has no more.
    // TRUE when a receive would block or failed; FALSE when the peer closed.
    BOOL ReceiveAll(int socket);
    // One receive of at most most bytes (at most 4096), appended: the count
    // received, 0 when the peer closed, -1 when the socket has nothing now or
    // failed. The pump reads with it a chunk at a time, handling what came
    // before it reads more.
    ptrdiff_t Receive(int socket, size_t most);

    BYTE* Data() noexcept { return m_data ? m_data + m_head : nullptr; }
    const BYTE* Data() const noexcept { return m_data ? m_data + m_head : nullptr; }
    size_t Used() const noexcept { return m_tail - m_head; }
    size_t Capacity() const noexcept { return m_capacity; }
    // Free bytes behind the used ones (Reserve makes more).
    size_t FreeBytes() const noexcept { return m_capacity - m_tail; }
    bool Empty() const noexcept { return m_tail == m_head; }

private:
    // The growth and shrink rule of Append and Insert for n more bytes.
    void MakeRoom(size_t n);
    void Resize(size_t capacity);
    // Gives the memory back (the heap's or the mapping).
    void Release() noexcept;

    BYTE* m_data = nullptr;
    size_t m_head = 0;  // read position
    size_t m_tail = 0;  // end of the bytes in use
    size_t m_capacity = 0;
    bool m_mapped = false;  // m_data is a mapping of m_capacity bytes
};
