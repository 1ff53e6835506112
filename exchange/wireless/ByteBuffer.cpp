#include "exchange/wireless/ByteBuffer.h"

#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <utility>

namespace {
constexpr size_t kStep = 1024;
constexpr size_t kShrinkAbove = 0x80000;  // 512 KiB
constexpr size_t kShrinkTo = 0x40000;     // 256 KiB
constexpr size_t kReceiveChunk = 4096;
// From this capacity on the bytes live in a mapping of their own, which goes back to the
// system when the buffer shrinks or goes: the heap would keep what many large buffers
// freed (its threshold for mapping rises with every large block it gave back).
constexpr size_t kMapFrom = 0x20000;  // 128 KiB

size_t RoundUp(size_t n) {
    if (n > SIZE_MAX - kStep) throw std::bad_alloc();
    return (n + kStep - 1) / kStep * kStep;
}

// The capacity for needed bytes: at least half as much again as now, so that
// a large frame arriving in 4 KB reads costs a few reallocations, not one per
// read (each of which may copy everything).
size_t Grown(size_t capacity, size_t needed) {
    return RoundUp(std::max(needed, capacity + capacity / 2));
}
}  // namespace

namespace MappingRelease {
namespace {

struct Queue {
    std::mutex lock;
    int holders = 0;
    std::deque<std::pair<void*, size_t>> waiting;
    std::atomic<size_t> count{0};
};

Queue& TheQueue() noexcept {
    static Queue* q = new Queue;  // never destroyed: a buffer may go after static teardown
    return *q;
}

}  // namespace

void Unmap(void* base, size_t size) noexcept {
    Queue& q = TheQueue();
    {
        std::lock_guard<std::mutex> g(q.lock);
        if (q.holders > 0) {
            try {
                q.waiting.emplace_back(base, size);
                q.count.store(q.waiting.size(), std::memory_order_relaxed);
                return;
            } catch (const std::bad_alloc&) {
                // No room to queue it: it goes now.
            }
        }
    }
    ::munmap(base, size);
}

void Hold() noexcept {
    Queue& q = TheQueue();
    std::lock_guard<std::mutex> g(q.lock);
    ++q.holders;
}

void Unhold() noexcept {
    Queue& q = TheQueue();
    std::deque<std::pair<void*, size_t>> all;
    {
        std::lock_guard<std::mutex> g(q.lock);
        if (q.holders > 0 && --q.holders > 0) return;
        all.swap(q.waiting);
        q.count.store(0, std::memory_order_relaxed);
    }
    for (const auto& [base, size] : all) ::munmap(base, size);
}

size_t Waiting() noexcept { return TheQueue().count.load(std::memory_order_relaxed); }

size_t UnmapSome(std::chrono::nanoseconds budget) noexcept {
    Queue& q = TheQueue();
    const auto until = std::chrono::steady_clock::now() + budget;
    for (;;) {
        std::pair<void*, size_t> one;
        {
            std::lock_guard<std::mutex> g(q.lock);
            if (q.waiting.empty()) return 0;
            one = q.waiting.front();
            q.waiting.pop_front();
            q.count.store(q.waiting.size(), std::memory_order_relaxed);
        }
        ::munmap(one.first, one.second);
        if (std::chrono::steady_clock::now() >= until) return Waiting();
    }
}

}  // namespace MappingRelease

void CByteBuffer::Resize(size_t capacity) {
    if (capacity == 0) {
        Free();
        return;
    }
    void* p = nullptr;
    const bool map = capacity >= kMapFrom;
    if (map && m_mapped) {
        p = ::mremap(m_data, m_capacity, capacity, MREMAP_MAYMOVE);
        if (p == MAP_FAILED) throw std::bad_alloc();
    } else if (map || m_mapped) {
        // Between the heap and a mapping of its own: the bytes in use move over.
        p = map ? ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1,
                         0)
                : std::malloc(capacity);
        if (p == MAP_FAILED || !p) throw std::bad_alloc();
        if (m_tail) std::memcpy(p, m_data, m_tail);
        Release();
    } else {
        p = std::realloc(m_data, capacity);
        if (!p) throw std::bad_alloc();
    }
    m_data = static_cast<BYTE*>(p);
    m_capacity = capacity;
    m_mapped = map;
    assert(m_head == 0 && m_tail <= m_capacity);
}

void CByteBuffer::Release() noexcept {
    if (m_mapped)
        MappingRelease::Unmap(m_data, m_capacity);
    else
        std::free(m_data);
    m_data = nullptr;
    m_mapped = false;
}

void CByteBuffer::Compact() noexcept {
    if (m_head == 0) return;
    const size_t used = Used();
    if (used) std::memmove(m_data, m_data + m_head, used);
    m_head = 0;
    m_tail = used;
}

void CByteBuffer::Trim() {
    if (Empty()) {
        Free();
        return;
    }
    Compact();
    if (m_capacity > kShrinkAbove && m_tail < kShrinkTo) Resize(kShrinkTo);
}

BYTE* CByteBuffer::Reserve(size_t n, bool commit) {
    if (m_capacity - m_tail < n) {
        if (n > SIZE_MAX - Used()) throw std::bad_alloc();
        Compact();
        if (m_capacity - m_tail < n) Resize(Grown(m_capacity, m_tail + n));
    }
    BYTE* at = m_data ? m_data + m_tail : nullptr;
    if (commit) m_tail += n;
    return at;
}

void CByteBuffer::MakeRoom(size_t n) {
    if (n > SIZE_MAX - Used()) throw std::bad_alloc();
    if (m_tail + n > m_capacity) {
        Compact();
        if (m_tail + n > m_capacity) Resize(Grown(m_capacity, m_tail + n));
    } else if (m_capacity > kShrinkAbove && Used() + n < kShrinkTo) {
        Compact();
        Resize(kShrinkTo);
    }
}

void CByteBuffer::Append(const void* bytes, size_t n) {
    MakeRoom(n);
    if (n) {
        std::memcpy(m_data + m_tail, bytes, n);
        m_tail += n;
    }
}

void CByteBuffer::Insert(size_t position, const void* bytes, size_t n) {
    assert(position <= Used());
    if (position > Used()) position = Used();
    MakeRoom(n);
    if (n) {
        BYTE* at = m_data + m_head + position;
        std::memmove(at + n, at, m_tail - m_head - position);
        std::memcpy(at, bytes, n);
        m_tail += n;
    }
}

void CByteBuffer::Consume(size_t n) noexcept {
    if (n == 0 || n > Used()) return;
    m_head += n;
    if (m_head == m_tail) Reset();
}

void CByteBuffer::AppendString(const char* text) {
    if (text) Append(text, std::strlen(text));
}

void CByteBuffer::Free() noexcept {
    Release();
    m_head = m_tail = 0;
    m_capacity = 0;
}

BOOL CByteBuffer::SendAll(int socket) {
    while (!Empty()) {
        // MSG_NOSIGNAL: a peer that has gone must give an error, not SIGPIPE.
        ssize_t sent = ::send(socket, Data(), Used(), MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) continue;
            // Would block: the rest waits for the socket. Any other error (the peer reset
            // or went) will not mend by itself.
            return errno == EAGAIN || errno == EWOULDBLOCK ? TRUE : FALSE;
        }
        if (sent == 0) return FALSE;
        Consume(size_t(sent));
    }
    return TRUE;
}

ptrdiff_t CByteBuffer::Receive(int socket, size_t most) {
    // Through Append, so that a buffer swollen by one large frame shrinks.
    BYTE chunk[kReceiveChunk];
    if (most == 0) return -1;  // nothing asked for: not the peer's close
    for (;;) {
        const ssize_t got = ::recv(socket, chunk, std::min(most, sizeof chunk), 0);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return -1;
        Append(chunk, size_t(got));
        return got;
    }
}

BOOL CByteBuffer::ReceiveAll(int socket) {
    for (;;) {
        const ptrdiff_t got = Receive(socket, kReceiveChunk);
        if (got < 0) return TRUE;
        if (got == 0) return FALSE;
    }
}
