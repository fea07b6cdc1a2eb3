// What the fuzz targets share: the input as text, reading a model's values
// the way a viewer does, and an input read as a run of choices, from which a
// target builds a model of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "host/dqe/DQE.h"

namespace vorn::fuzz {

std::string Text(const uint8_t* data, size_t size);

// Reads every value of every record of the model (detail tables included);
// a value that cannot be had raises a readable error, which is fine here.
void ReadEverything(const IPtr<IDQEModel>& model);
void ReadEverything(const IPtr<IDQETable>& table);

// The input as choices: each call takes the next byte(s). Past the end every
// choice is 0, so generators make choice 0 the ordinary case: an input that
// is short, or empty, still builds a model like a real one.
class TChoices {
public:
    TChoices(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
    bool Bit() { return (Byte() & 1) != 0; }
    // 0 to n - 1; n is at most 256.
    size_t Below(size_t n) { return n == 0 ? 0 : Byte() % n; }
    template <class T, size_t N>
    const T& OneOf(const T (&items)[N]) {
        return items[Below(N)];
    }
    // A length byte, then up to that many bytes of the input as they are.
    std::string Bytes() {
        const size_t length = Byte();
        const size_t taken = length < size_ - at_ ? length : size_ - at_;
        std::string bytes(reinterpret_cast<const char*>(data_ + at_), taken);
        at_ += taken;
        return bytes;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

}  // namespace vorn::fuzz
