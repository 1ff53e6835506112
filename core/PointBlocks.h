// Memory for the points a file read makes: carved one after another from
// blocks of 64 KB instead of one allocation each, so that opening a project of
// tens of thousands of points does not pay the allocator for every one.
//
// Each piece begins with the address of its block (or null for a piece of its
// own, as every piece outside a read is), and each block counts the pieces
// still alive in it; the last one freed frees the block. A piece freed while
// others live leaves its room unused until the block goes: a project's points
// come and go together, so little is lost.
//
// The reading thread takes the count of every piece a block can hold (and one
// of its own) when it makes the block, so carving needs no locked instruction,
// and gives back those it did not carve when it leaves the block. Pieces may be freed on any thread.
// Under the address sanitizer a freed piece is poisoned until its block goes,
// so a use after free is still reported.
#pragma once

#include <cstddef>

// Address sanitizer builds poison freed pieces (g++ and clang say so apart).
#if defined(__SANITIZE_ADDRESS__)
#define ORDL_POINT_BLOCKS_POISON 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ORDL_POINT_BLOCKS_POISON 1
#endif
#endif

namespace point_blocks {

// Carving is on for the calling thread while a CReadScope lives on it (scopes
// nest; the outermost one leaves the current block).
class CReadScope {
public:
    CReadScope() noexcept;
    ~CReadScope();
    CReadScope(const CReadScope&) = delete;
    CReadScope& operator=(const CReadScope&) = delete;
};

// size bytes aligned for any object; throws std::bad_alloc.
void* Allocate(size_t size);
// piece from Allocate, size as given to it.
void Free(void* piece, size_t size) noexcept;

// Blocks alive on all threads (for tests).
size_t LiveBlocks() noexcept;

}  // namespace point_blocks
