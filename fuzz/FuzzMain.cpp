// The libFuzzer entry of one fuzz program; VORN_FUZZ_TARGET names the target
// (fuzz/CMakeLists.txt builds this file once per target).
#include "fuzz/FuzzTargets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return vorn::fuzz::VORN_FUZZ_TARGET(data, size);
}
