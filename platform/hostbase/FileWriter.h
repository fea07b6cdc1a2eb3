// Saves whose bytes are made while they are written: a large model file
// goes to the file piece by piece as its text is made, instead of being
// kept whole in memory first (twice its size at the peak, and every page of
// it new to the process).
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "host/core/RuntimeApi.h"

namespace vorn::platform {

// Hands each piece of a file's bytes on, in order.
using TPieceWriter = std::function<void(std::string_view piece)>;

// As files::WriteFileAtomically, with the bytes those `make` hands to the
// writer it is given, each written as it comes. Afterwards the target holds
// them all, on disk as WriteFileAtomically leaves it. What `make` raises
// leaves the target as it was and no temporary file behind, and leaves this
// call; a failed write raises Exception naming the file, as
// WriteFileAtomically does, once `make` is done (what it hands on after the
// failure is not written).
VORN_API void WriteFileInPieces(const std::string& gbkPath, const std::function<void(const TPieceWriter&)>& make);

}  // namespace vorn::platform
