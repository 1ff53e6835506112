// The blocks that points read from a file are carved from: every piece usable
// and aligned, a block gone with its last piece whatever the order or thread,
// pieces outside a read and large ones on their own.
#include "core/PointBlocks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

namespace {

struct Piece {
    void* at;
    size_t size;
};

// Fills each piece with its own byte, so that overlapping pieces show.
void Fill(const std::vector<Piece>& pieces) {
    for (size_t i = 0; i < pieces.size(); ++i)
        std::memset(pieces[i].at, int(i & 0xFF), pieces[i].size);
}

bool StillFilled(const std::vector<Piece>& pieces) {
    for (size_t i = 0; i < pieces.size(); ++i) {
        const auto* b = static_cast<const unsigned char*>(pieces[i].at);
        for (size_t k = 0; k < pieces[i].size; ++k)
            if (b[k] != (i & 0xFF)) return false;
    }
    return true;
}

}  // namespace

TEST(PointBlocks, PiecesOfAReadShareBlocksThatGoWithTheirLastPiece) {
    const size_t before = point_blocks::LiveBlocks();
    std::vector<Piece> pieces;
    {
        const point_blocks::CReadScope read;
        const point_blocks::CReadScope nested;  // a read within a read
        for (size_t i = 0; i < 1000; ++i) {
            const size_t size = 8 + (i * 37) % 600;
            pieces.push_back({point_blocks::Allocate(size), size});
            ASSERT_EQ(reinterpret_cast<uintptr_t>(pieces.back().at) % alignof(std::max_align_t),
                      0u);
        }
    }
    Fill(pieces);
    EXPECT_TRUE(StillFilled(pieces));
    const size_t blocks = point_blocks::LiveBlocks() - before;
    EXPECT_GT(blocks, 1u);
    EXPECT_LT(blocks, 20u);  // shared: 1,000 pieces in a few blocks

    // Freed in no order, the last half on another thread.
    std::shuffle(pieces.begin(), pieces.end(), std::mt19937(7));
    std::vector<Piece> later(pieces.begin() + 500, pieces.end());
    pieces.resize(500);
    for (const Piece& p : pieces) point_blocks::Free(p.at, p.size);
    Fill(later);
    EXPECT_TRUE(StillFilled(later));
    std::thread([&] {
        for (const Piece& p : later) point_blocks::Free(p.at, p.size);
    }).join();
    EXPECT_EQ(point_blocks::LiveBlocks(), before);
}

// Pieces freed as soon as they are made, more than a block holds: the block
// the read is carving from stays until the read leaves it.
TEST(PointBlocks, ABlockEmptiedWhileCarvedStaysForTheRead) {
    const size_t before = point_blocks::LiveBlocks();
    {
        const point_blocks::CReadScope read;
        for (int i = 0; i < 1000; ++i) {
            void* p = point_blocks::Allocate(8);
            std::memset(p, 3, 8);
            point_blocks::Free(p, 8);
        }
        EXPECT_EQ(point_blocks::LiveBlocks(), before + 1);  // the one being carved
    }
    EXPECT_EQ(point_blocks::LiveBlocks(), before);
}

TEST(PointBlocks, PiecesOutsideAReadAndLargeOnesStandAlone) {
    const size_t before = point_blocks::LiveBlocks();
    void* outside = point_blocks::Allocate(300);
    void* large = nullptr;
    {
        const point_blocks::CReadScope read;
        large = point_blocks::Allocate(100000);
        std::memset(large, 1, 100000);
    }
    std::memset(outside, 2, 300);
    EXPECT_EQ(point_blocks::LiveBlocks(), before);
    point_blocks::Free(outside, 300);
    point_blocks::Free(large, 100000);
    // A read that made nothing leaves nothing.
    { const point_blocks::CReadScope empty; }
    EXPECT_EQ(point_blocks::LiveBlocks(), before);
}

#if defined(ORDL_POINT_BLOCKS_POISON)
// A piece freed while its block lives on is still reported when used.
TEST(PointBlocksDeathTest, UseOfAFreedPieceIsReported) {
    EXPECT_DEATH(
        {
            const point_blocks::CReadScope read;
            auto* kept = static_cast<volatile char*>(point_blocks::Allocate(300));
            auto* gone = static_cast<volatile char*>(point_blocks::Allocate(300));
            point_blocks::Free(const_cast<char*>(gone), 300);
            kept[0] = gone[10];
        },
        "use-after-poison");
}
#endif
