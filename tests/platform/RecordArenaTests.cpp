// The record arena: blocks apart and aligned, chunks back to the heap with
// their last block, wherever and whenever that block goes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/engine/DQERecordArena.h"

namespace vorn::dqe {
namespace {

// What a caller must remember about a block: Free takes the address, the place that Allocate
// filled in, and the same byte count that was asked for.
struct TBlock {
    void* at;
    uint32_t place;
    std::size_t bytes;
};

// Each block filled with a byte of its own, so that an overlap shows.
void Fill(const TBlock& b, std::size_t n) { std::memset(b.at, int(n % 251) + 1, b.bytes); }

// The pattern n % 251 + 1 lies between 1 and 251, so it fits a byte and is never zero.
// Neighbouring blocks get different values; block 251 is the first to repeat the value of block 0.
bool Intact(const TBlock& b, std::size_t n) {
    const auto* p = static_cast<const unsigned char*>(b.at);
    return std::all_of(p, p + b.bytes, [&](unsigned char c) { return c == n % 251 + 1; });
}

TEST(RecordArenaTest, BlocksOfEverySizeLieApartAndAligned) {
    // The chunk count is read through the class and not through one arena, so the tests compare
    // against the value found at the start instead of against zero.
    const std::size_t chunksBefore = RecordArena::ChunksInUse();
    std::vector<TBlock> blocks;
    {
        RecordArena arena;
        // Sizes around the step, around the largest in a chunk, and beyond.
        for (std::size_t round = 0; round < 40; ++round)
            for (std::size_t bytes : {std::size_t(1), std::size_t(7), std::size_t(8), std::size_t(9),
                                      std::size_t(200), RecordArena::kMostInChunk - 1, RecordArena::kMostInChunk,
                                      RecordArena::kMostInChunk + 1, std::size_t(70000)}) {
                TBlock b{nullptr, 0, bytes};
                b.at = arena.Allocate(bytes, b.place);
                EXPECT_EQ(reinterpret_cast<uintptr_t>(b.at) % RecordArena::kStep, 0u) << bytes;
                Fill(b, blocks.size());
                blocks.push_back(b);
            }
        EXPECT_GT(RecordArena::ChunksInUse(), chunksBefore + 1) << "more than one chunk's worth";
        // The contents are checked only after all 360 blocks (40 rounds of 9 sizes) have been
        // filled, so a later block written over an earlier one is noticed.
        for (std::size_t n = 0; n < blocks.size(); ++n) ASSERT_TRUE(Intact(blocks[n], n)) << n;
        // Every other block goes while the arena lives, the rest after it.
        for (std::size_t n = 0; n < blocks.size(); n += 2) RecordArena::Free(blocks[n].at, blocks[n].place, blocks[n].bytes);
        // Freeing the even blocks must leave their odd neighbours untouched.
        for (std::size_t n = 1; n < blocks.size(); n += 2) ASSERT_TRUE(Intact(blocks[n], n)) << n;
    }
    // The arena is gone here, yet 180 blocks are still held and can be freed through the static
    // Free.
    EXPECT_GT(RecordArena::ChunksInUse(), chunksBefore) << "a chunk stays while a block of it is in use";
    for (std::size_t n = 1; n < blocks.size(); n += 2) RecordArena::Free(blocks[n].at, blocks[n].place, blocks[n].bytes);
    EXPECT_EQ(RecordArena::ChunksInUse(), chunksBefore);
}

TEST(RecordArenaTest, TheRoomOfTheChunkInUseIsUsedAgainOnceItsBlocksHaveGone) {
    const std::size_t chunksBefore = RecordArena::ChunksInUse();
    RecordArena arena;
    uint32_t place = 0;
    void* first = arena.Allocate(200, place);
    RecordArena::Free(first, place, 200);
    for (int n = 0; n < 100000; ++n) {
        void* block = arena.Allocate(200, place);
        // Getting the same address each time shows that the room is reused. Without that, 100000
        // blocks of 200 bytes would take 20 MB and many chunks.
        ASSERT_EQ(block, first) << n;
        RecordArena::Free(block, place, 200);
    }
    EXPECT_EQ(RecordArena::ChunksInUse(), chunksBefore + 1);
}

TEST(RecordArenaTest, AFewChunksGivenBackAreKeptForTheNextArena) {
    const auto fill = [](RecordArena& arena, std::vector<TBlock>& blocks, std::size_t bytes) {
        // Blocks of 1000 bytes are made until the total reaches the request: 5 << 20 is 5242880
        // bytes, which gives 5243 blocks.
        for (std::size_t made = 0; made < bytes; made += 1000) {
            TBlock b{nullptr, 0, 1000};
            b.at = arena.Allocate(b.bytes, b.place);
            blocks.push_back(b);
        }
    };
    const auto freeAll = [](std::vector<TBlock>& blocks) {
        for (const TBlock& b : blocks) RecordArena::Free(b.at, b.place, b.bytes);
        blocks.clear();
    };
    std::vector<TBlock> blocks;
    {
        RecordArena arena;
        fill(arena, blocks, 5 << 20);
    }
    // The blocks outlive their arena, so the chunks are given back here and not when the arena
    // ends.
    freeAll(blocks);
    const std::size_t spare = RecordArena::SpareBytes();
    EXPECT_GT(spare, 0u) << "the last chunks given back are kept";
    EXPECT_LT(spare, std::size_t(1) << 20) << "only a few of 5 MB";
    {
        RecordArena arena;
        fill(arena, blocks, 1 << 20);
        // Measured while the second arena still holds its blocks; once they are freed, chunks may
        // be kept as spare again.
        EXPECT_LT(RecordArena::SpareBytes(), spare) << "the next arena takes them";
    }
    freeAll(blocks);
}

}  // namespace
}  // namespace vorn::dqe
