// An allocator for tests that fails on demand: this test program replaces
// the global operator new, so that every allocation of the process (the
// runtime library's and the plug-in's too) can be made to fail in turn.
#pragma once

#include <cstdint>
#include <functional>

namespace vorn::testing::alloc {

// Allocation number `n` from now (1 for the next one) throws
// std::bad_alloc; the others succeed.
void FailAt(int64_t n);
// Allocations succeed again.
void Disarm();
// Allocations counted since the program started (failed ones too).
int64_t Allocations();

// How many allocations `operation` makes, run once with nothing failing.
int64_t AllocationsOf(const std::function<void()>& operation);

}  // namespace vorn::testing::alloc
