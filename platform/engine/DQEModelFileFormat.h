// What the model-file reader and writer share: the names of the data types
// in the file, how a message names the file, and the nesting limit.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "host/core/GBKText.h"
#include "host/dqe/DQE.h"

namespace vorn::dqe::modelfile {

// Detail tables inside detail tables: deeper than this is a mistake in the
// file, and it bounds the recursion of reading and writing.
inline constexpr int kMaxDetailDepth = 32;

using text::Quoted;

// How a message begins: the file's name, or "Model" when there is none.
inline std::string Prefix(const std::string& sourceName) {
    return sourceName.empty() ? std::string("Model") : "Model file " + Quoted(sourceName);
}

inline bool IsAscii(std::string_view s) {
    std::size_t i = 0;
    // Eight bytes at a time: a byte from 0x80 has its high bit set.
    for (uint64_t w; i + 8 <= s.size(); i += 8) {
        std::memcpy(&w, s.data() + i, sizeof w);
        if (w & 0x8080808080808080u) return false;
    }
    for (; i < s.size(); ++i)
        if (static_cast<unsigned char>(s[i]) >= 0x80) return false;
    return true;
}

struct TypeName {
    const char* name;
    int32_t code;
};

inline constexpr TypeName kTypeNames[] = {
    {"string", dtString},         {"reference", dtReference}, {"integer", dtInteger},
    {"float", dtFloat},           {"expression", dtExpression}, {"calculated", dtCalculated},
    {"boolean", dtBoolean},       {"detail", dtDetail},
};

// The file's name of a data type; nullptr for a code without one.
inline const char* TypeNameOf(int32_t code) {
    for (const TypeName& t : kTypeNames)
        if (t.code == code) return t.name;
    return nullptr;
}

// The names of every data type, for messages.
inline std::string TypeNameList() {
    std::string list;
    for (const TypeName& t : kTypeNames) {
        if (!list.empty()) list += ", ";
        list += t.name;
    }
    return list;
}

}  // namespace vorn::dqe::modelfile
