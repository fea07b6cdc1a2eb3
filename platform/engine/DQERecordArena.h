// Where a model's records lie: chunks of the heap, each handed out front to
// back. A record then costs no heap block of its own (the heap's word and
// its rounding to two words, 12 to 16 bytes a record), takes no trip through
// the heap, and lies beside the records made with it.
//
// A chunk is given back once its last record has gone and the arena has
// moved on to another chunk (or has gone itself). The room a freed
// record leaves is not handed out again while other records of its chunk
// live, so a model whose records are deleted one by one keeps each chunk
// until the last record in it goes. A model's records go together as a rule
// (a load, a copy, closing the model), and the chunks with them.
//
// Used by one thread at a time, as the model's objects are.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vorn::dqe {

class RecordArena {
public:
    // Blocks are handed out in steps of this, each aligned to it.
    static constexpr std::size_t kStep = 8;
    // A larger block is a heap block of its own, so that one large record
    // does not leave most of a chunk unused behind it.
    static constexpr std::size_t kMostInChunk = 2048;
    // An arena's first chunk, small for a model of few records; each next
    // one twice the one before, up to the largest.
    static constexpr std::size_t kFirstChunkBytes = 8 * 1024;
    static constexpr std::size_t kMostChunkBytes = 64 * 1024;

    RecordArena() = default;
    RecordArena(const RecordArena&) = delete;
    RecordArena& operator=(const RecordArena&) = delete;
    // The chunk in use goes back at once if no block of it is in use, else
    // with its last block.
    ~RecordArena();

    // After: `bytes` of room, aligned to kStep, and `at` what Free needs
    // to give it back. Raises std::bad_alloc.
    void* Allocate(std::size_t bytes, uint32_t& at);
    // After: the block Allocate gave with `at` for `bytes` is given back,
    // from whichever arena it came, that arena gone or not; nil does
    // nothing. `bytes` may be what BlockBytes made of the bytes asked for.
    static void Free(void* block, uint32_t at, std::size_t bytes) noexcept;
    // A block that is the last one handed out of the chunk in use can grow
    // and shrink in place. After: the block Allocate gave with `at` for
    // `bytes` has the bytes given back more (Grow: `more` or more, as far as
    // the chunk has room, else 0) or fewer (Shrink: at most `fewer`); 0 and
    // the block as it was when it is not that block.
    std::size_t Grow(void* block, uint32_t at, std::size_t bytes, std::size_t more);
    std::size_t Shrink(void* block, uint32_t at, std::size_t bytes, std::size_t fewer);
    // The bytes a block of `bytes` or more takes, all of them usable:
    // rounded up to kStep in a chunk, to the heap's own step beyond.
    static std::size_t BlockBytes(std::size_t bytes);

    // Chunks of every arena not yet given back (for tests).
    static std::size_t ChunksInUse();
    // Bytes of chunks given back and kept for the next arenas (a few of
    // each thread, see the source), which the heap counts as in use.
    static std::size_t SpareBytes();

private:
    struct Chunk;
    static constexpr std::size_t kHeadBytes = 16;  // a chunk's head, before its blocks
    // `bytes` or more: the size of the heap's smallest block that holds them.
    static std::size_t FillsHeapStep(std::size_t bytes);
    void* AllocateInNewChunk(std::size_t bytes, uint32_t& at);
    // Whether the block Allocate gave with `at` for `bytes` is the chunk in
    // use's last.
    bool IsLast(const void* block, uint32_t at, std::size_t bytes) const;
    // The arena lets go of the chunk it hands out from.
    void Retire();
    static void FreeChunk(Chunk* chunk) noexcept;

    Chunk* current_ = nullptr;
    std::size_t nextChunkBytes_ = kFirstChunkBytes;
};

}  // namespace vorn::dqe
