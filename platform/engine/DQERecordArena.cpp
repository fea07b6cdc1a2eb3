#include "platform/engine/DQERecordArena.h"

#include <algorithm>
#include <atomic>
#include <new>

#include "platform/engine/DQEThreadCaches.h"

// Under the address sanitizer the room of a chunk no record holds is
// poisoned, so that a use of a record after its last Release is caught as a
// use of a heap block after its free would be.
#if VORN_ADDRESS_SANITIZER
#include <sanitizer/asan_interface.h>
#define VORN_POISON(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define VORN_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#else
#define VORN_POISON(p, n) static_cast<void>(0)
#define VORN_UNPOISON(p, n) static_cast<void>(0)
#endif

namespace vorn::dqe {

// A chunk's head; its blocks follow it. `used` counts the head too.
struct RecordArena::Chunk {
    uint32_t bytes;    // the whole chunk's
    uint32_t used;     // handed out so far, front to back
    uint32_t live;     // blocks handed out and not yet given back
    bool retired;      // the arena hands out no more of it
};

namespace {

std::atomic<std::size_t> gChunksInUse{0};
std::atomic<std::size_t> gSpareBytes{0};

// The chunks of the largest size (kMostChunkBytes) this thread gave back
// last, kept for the next chunk any arena needs. The heap joins a freed chunk's memory with its
// free neighbours, and once what it joined reaches the heap's end, gives it
// back to the system: closing a model of 100k records then gave back its
// 15 MB, and the next model asked for it again and touched each page anew.
// The last few chunks freed lie nearest that end; kept in use, they leave
// the rest free for the heap to hand out again, as its own small caches do
// for blocks the size of a record. Plain data, so that a chunk freed while
// the thread (or the process) ends still finds it; the drain gives the
// memory back then and keeps nothing after.
constexpr std::size_t kMostSpare = 4;
struct SpareChunks {
    void* chunks[kMostSpare];  // oldest first
    std::size_t count;
    bool armed;   // the drain is registered for this thread
    bool closed;  // the thread is ending
};
thread_local SpareChunks tSpare VORN_TLS_MODEL = {{}, 0, false, false};

struct SpareDrain {
    ~SpareDrain() {
        SpareChunks& spare = tSpare;
        spare.closed = true;
        while (spare.count) {
            ::operator delete(spare.chunks[--spare.count]);
            gSpareBytes.fetch_sub(RecordArena::kMostChunkBytes, std::memory_order_relaxed);
        }
    }
};
thread_local SpareDrain tSpareDrain;

// A spare chunk of `bytes`, or nil.
void* TakeSpare(std::size_t bytes) {
    SpareChunks& spare = tSpare;
    if (spare.count == 0) return nullptr;
    gSpareBytes.fetch_sub(bytes, std::memory_order_relaxed);
    void* chunk = spare.chunks[--spare.count];
    VORN_UNPOISON(chunk, bytes);
    return chunk;
}

// Keeps a chunk of `bytes` in place of the oldest spare one, which goes back
// to the heap; false when the thread is ending.
bool KeepSpare(void* chunk, std::size_t bytes) {
    SpareChunks& spare = tSpare;
    if (spare.closed) return false;
    if (!spare.armed) {
        spare.armed = true;
        static_cast<void>(&tSpareDrain);  // its first use registers it
    }
    if (spare.count == kMostSpare) {
        void* oldest = spare.chunks[0];
        std::copy(spare.chunks + 1, spare.chunks + kMostSpare, spare.chunks);
        --spare.count;
        gSpareBytes.fetch_sub(bytes, std::memory_order_relaxed);
        VORN_UNPOISON(oldest, bytes);
        ::operator delete(oldest);
    }
    VORN_POISON(chunk, bytes);
    spare.chunks[spare.count++] = chunk;
    gSpareBytes.fetch_add(bytes, std::memory_order_relaxed);
    return true;
}

std::size_t RoundedToStep(std::size_t bytes) {
    return (bytes + RecordArena::kStep - 1) & ~(RecordArena::kStep - 1);
}

}  // namespace

RecordArena::~RecordArena() {
    static_assert(sizeof(Chunk) <= kHeadBytes && kHeadBytes % kStep == 0);
    Retire();
}

std::size_t RecordArena::ChunksInUse() { return gChunksInUse.load(std::memory_order_relaxed); }

std::size_t RecordArena::SpareBytes() { return gSpareBytes.load(std::memory_order_relaxed); }

std::size_t RecordArena::FillsHeapStep(std::size_t bytes) {
    // The heap hands a block out in steps of two pointers, a word of each
    // block its own (glibc on 64 bits: 24, 40, 56, ... bytes): what a step
    // has past `bytes` is free room.
    constexpr std::size_t kHeapStep = 2 * sizeof(void*), kOwn = sizeof(std::size_t);
    return ((bytes + kOwn + kHeapStep - 1) & ~(kHeapStep - 1)) - kOwn;
}

std::size_t RecordArena::BlockBytes(std::size_t bytes) {
    return bytes <= kMostInChunk ? RoundedToStep(bytes) : FillsHeapStep(bytes);
}

void* RecordArena::Allocate(std::size_t bytes, uint32_t& at) {
    bytes = RoundedToStep(std::max<std::size_t>(bytes, 1));
    if (bytes > kMostInChunk) {
        at = 0;
        return ::operator new(bytes);
    }
    Chunk* chunk = current_;
    if (!chunk || chunk->bytes - chunk->used < bytes) return AllocateInNewChunk(bytes, at);
    char* block = reinterpret_cast<char*>(chunk) + chunk->used;
    at = chunk->used;
    chunk->used += uint32_t(bytes);
    ++chunk->live;
    VORN_UNPOISON(block, bytes);
    return block;
}

void* RecordArena::AllocateInNewChunk(std::size_t bytes, uint32_t& at) {
    // Made before the chunk in use is let go, so that running out of memory
    // leaves the arena as it was.
    const std::size_t chunkBytes = nextChunkBytes_;
    void* memory = chunkBytes == kMostChunkBytes ? TakeSpare(chunkBytes) : nullptr;
    if (!memory) memory = ::operator new(chunkBytes);
    gChunksInUse.fetch_add(1, std::memory_order_relaxed);
    Retire();
    current_ = new (memory) Chunk{uint32_t(chunkBytes), uint32_t(kHeadBytes), 0, false};
    nextChunkBytes_ = std::min(chunkBytes * 2, kMostChunkBytes);
    VORN_POISON(static_cast<char*>(memory) + kHeadBytes, chunkBytes - kHeadBytes);
    return Allocate(bytes, at);
}

bool RecordArena::IsLast(const void* block, uint32_t at, std::size_t bytes) const {
    return current_ && at != 0 && static_cast<const char*>(block) - at == reinterpret_cast<const char*>(current_) &&
           at + RoundedToStep(bytes) == current_->used;
}

std::size_t RecordArena::Grow(void* block, uint32_t at, std::size_t bytes, std::size_t more) {
    if (!IsLast(block, at, bytes)) return 0;
    more = RoundedToStep(more);
    if (more > kMostInChunk || current_->bytes - current_->used < more) return 0;
    VORN_UNPOISON(reinterpret_cast<char*>(current_) + current_->used, more);
    current_->used += uint32_t(more);
    return more;
}

std::size_t RecordArena::Shrink(void* block, uint32_t at, std::size_t bytes, std::size_t fewer) {
    if (!IsLast(block, at, bytes)) return 0;
    fewer = std::min(fewer, RoundedToStep(bytes)) & ~(kStep - 1);
    current_->used -= uint32_t(fewer);
    VORN_POISON(reinterpret_cast<char*>(current_) + current_->used, fewer);
    return fewer;
}

void RecordArena::Retire() {
    Chunk* chunk = current_;
    if (!chunk) return;
    current_ = nullptr;
    chunk->retired = true;
    if (chunk->live == 0) FreeChunk(chunk);
}

void RecordArena::Free(void* block, uint32_t at, [[maybe_unused]] std::size_t bytes) noexcept {
    if (!block) return;
    if (at == 0) return ::operator delete(block);
    Chunk* chunk = reinterpret_cast<Chunk*>(static_cast<char*>(block) - at);
    VORN_POISON(block, RoundedToStep(bytes));
    if (--chunk->live > 0) return;
    if (chunk->retired) return FreeChunk(chunk);
    // The chunk in use has no block left in use: its room is free again.
    chunk->used = uint32_t(kHeadBytes);
}

void RecordArena::FreeChunk(Chunk* chunk) noexcept {
    const std::size_t bytes = chunk->bytes;
    gChunksInUse.fetch_sub(1, std::memory_order_relaxed);
    VORN_UNPOISON(chunk, bytes);
    if (bytes == kMostChunkBytes && KeepSpare(chunk, bytes)) return;
    ::operator delete(static_cast<void*>(chunk));
}

}  // namespace vorn::dqe
