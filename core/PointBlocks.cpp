#include "core/PointBlocks.h"

#include <atomic>
#include <cstdint>
#include <new>

#if defined(ORDL_POINT_BLOCKS_POISON)
#include <sanitizer/asan_interface.h>
#define ORDL_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define ORDL_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define ORDL_POISON(p, n) ((void)(p), (void)(n))
#define ORDL_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace point_blocks {
namespace {

constexpr size_t kAlign = alignof(std::max_align_t);
constexpr size_t kBlockSize = 64 * 1024;
// A piece: its header (the block, or null), then the object.
constexpr size_t kHeader = kAlign;
// The smallest piece a block is counted for; larger objects take more room,
// so a block never holds more pieces than it was counted for.
constexpr size_t kSmallestPiece = 256;
// Objects larger than this get a piece of their own.
constexpr size_t kLargest = 4096;

struct Block {
    // Alive, plus those the reader may still carve, plus one while the reader
    // carves from it (so that it stays though all its pieces so far are freed).
    std::atomic<long> pieces;
};
constexpr size_t kFirstPiece = (sizeof(Block) + kAlign - 1) / kAlign * kAlign;
constexpr long kPiecesPerBlock = long((kBlockSize - kFirstPiece) / kSmallestPiece);

std::atomic<size_t> g_liveBlocks{0};

struct ThreadState {
    int scopes = 0;
    Block* block = nullptr;
    char* next = nullptr;  // the next piece's place
    char* end = nullptr;
    long uncarved = 0;  // counted in block->pieces but not carved yet
};
thread_local ThreadState t_state;

void Release(Block* block, long count) noexcept {
    if (block->pieces.fetch_sub(count, std::memory_order_acq_rel) == count) {
        ORDL_UNPOISON(block, kBlockSize);
        ::operator delete(block);
        g_liveBlocks.fetch_sub(1, std::memory_order_relaxed);
    }
}

void LeaveBlock(ThreadState& s) noexcept {
    if (!s.block) return;
    Release(s.block, s.uncarved + 1);
    s.block = nullptr;
    s.next = s.end = nullptr;
    s.uncarved = 0;
}

void NewBlock(ThreadState& s) {
    LeaveBlock(s);
    auto* block = static_cast<Block*>(::operator new(kBlockSize));
    g_liveBlocks.fetch_add(1, std::memory_order_relaxed);
    new (block) Block{};
    block->pieces.store(kPiecesPerBlock + 1, std::memory_order_relaxed);
    s.block = block;
    s.next = reinterpret_cast<char*>(block) + kFirstPiece;
    s.end = reinterpret_cast<char*>(block) + kBlockSize;
    s.uncarved = kPiecesPerBlock;
    ORDL_POISON(s.next, size_t(s.end - s.next));
}

}  // namespace

CReadScope::CReadScope() noexcept { ++t_state.scopes; }

CReadScope::~CReadScope() {
    if (--t_state.scopes == 0) LeaveBlock(t_state);
}

void* Allocate(size_t size) {
    ThreadState& s = t_state;
    const size_t piece = kHeader + (size + kAlign - 1) / kAlign * kAlign;
    if (s.scopes == 0 || size > kLargest) {
        char* own = static_cast<char*>(::operator new(piece));
        *reinterpret_cast<Block**>(own) = nullptr;
        return own + kHeader;
    }
    const size_t room = piece < kSmallestPiece ? kSmallestPiece : piece;
    if (size_t(s.end - s.next) < room) NewBlock(s);
    char* at = s.next;
    s.next += room;
    --s.uncarved;
    ORDL_UNPOISON(at, piece);
    *reinterpret_cast<Block**>(at) = s.block;
    return at + kHeader;
}

void Free(void* object, size_t size) noexcept {
    if (!object) return;
    char* at = static_cast<char*>(object) - kHeader;
    Block* block = *reinterpret_cast<Block**>(at);
    if (!block) {
        ::operator delete(at);
        return;
    }
    // The header stays readable for the release.
    ORDL_POISON(object, size);
    Release(block, 1);
}

size_t LiveBlocks() noexcept { return g_liveBlocks.load(std::memory_order_relaxed); }

}  // namespace point_blocks
