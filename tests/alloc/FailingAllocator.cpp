/*
 * Numbers each call to the replaced new operators and fails the one whose number equals the armed
 * one. Both numbers are atomics shared by all threads, so an allocation on a helper thread counts
 * too and can be the one that fails.
 */
#include "alloc/FailingAllocator.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace vorn::testing::alloc {

namespace {
std::atomic<int64_t> gCount{0};
std::atomic<int64_t> gFailAt{0};  // 0: nothing fails

void* Allocate(std::size_t size, bool throwing) {
    const int64_t n = ++gCount;
    // The count only grows, so the armed number is met once and later allocations succeed even
    // before Disarm.
    if (n == gFailAt.load(std::memory_order_relaxed)) {
        if (throwing) throw std::bad_alloc();
        return nullptr;
    }
    // malloc(0) may return null, which would pass for a failure, so an empty request asks for one
    // byte.
    if (void* p = std::malloc(size ? size : 1)) return p;
    if (throwing) throw std::bad_alloc();
    return nullptr;
}
}  // namespace

// With 500 counted so far, FailAt(3) stores 503.
void FailAt(int64_t n) { gFailAt = gCount + n; }
void Disarm() { gFailAt = 0; }
int64_t Allocations() { return gCount; }

int64_t AllocationsOf(const std::function<void()>& operation) {
    const int64_t before = gCount;
    operation();
    return gCount - before;
}

}  // namespace vorn::testing::alloc

using vorn::testing::alloc::Allocate;

void* operator new(std::size_t size) { return Allocate(size, true); }
void* operator new[](std::size_t size) { return Allocate(size, true); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size, false); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size, false); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
