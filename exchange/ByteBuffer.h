// The byte buffer that carries a wireless connection's bytes: what was read
// from the socket and not yet handled, framed bytes not yet sent, and the
// inflated payload of the frame being handled.
//
// The capacity is a multiple of 1024 bytes and grows by at least half each
// time it must grow; a buffer that grew above 512 KiB shrinks
// back to 256 KiB the next time bytes are appended while less than 256 KiB
// is in use, so one large transfer does not pin memory for the connection's
// life. Allocation failure throws std::bad_alloc, as every other container.
#pragma once

#include "platform/com/Base.h"

#include <cstddef>
#include <cstdint>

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
    void Consume(size_t n) noexcept;
    // The characters without the terminator; a null text appends nothing.
    void AppendString(const char* text);
    void Reset() noexcept { used_ = 0; }
    // Keeps only the first n bytes (n at most the used count).
    void Truncate(size_t n) noexcept {
        if (n < used_)
            used_ = n;
    }
    void Free() noexcept;

    // Sends from the front until the socket refuses more. TRUE when the buffer
    // emptied or the socket would block or failed (the rest stays queued);
    // FALSE when a send answered 0.
    BOOL SendAll(int socket);
    // Receives in chunks of up to 4096 bytes until the socket has no more.
    // TRUE when a receive would block or failed; FALSE when the peer closed.
    BOOL ReceiveAll(int socket);

    BYTE* Data() noexcept { return data_; }
    const BYTE* Data() const noexcept { return data_; }
    size_t Used() const noexcept { return used_; }
    size_t Capacity() const noexcept { return capacity_; }
    size_t FreeBytes() const noexcept { return capacity_ - used_; }
    bool Empty() const noexcept { return used_ == 0; }

private:
    // The growth and shrink rule of Append and Insert for n more bytes.
    void MakeRoom(size_t n);
    void Resize(size_t capacity);

    BYTE* data_ = nullptr;
    size_t used_ = 0;
    size_t capacity_ = 0;
};
