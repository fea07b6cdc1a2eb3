// The shortest text that reads back as the same double, byte for byte as
// std::to_chars(first, last, value) writes it, mostly without its cost: the
// numbers a model holds are nearly all amounts, rates and quantities of a few
// decimals, which a few multiplications settle. Every other value goes to
// std::to_chars itself.
#pragma once

#include <cstddef>

namespace vorn::dqe {

// Room that any double's text fits in.
inline constexpr std::size_t kShortestDoubleRoom = 32;

// Writes the text of `value` from `first` on (kShortestDoubleRoom bytes of
// room) and returns its end: fixed or scientific notation, whichever is
// shorter, fixed on a tie, as std::to_chars. REQUIRES a finite value.
char* ShortestDouble(char* first, double value);

}  // namespace vorn::dqe
