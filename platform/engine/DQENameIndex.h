// Positions of named things (a database's tables, a model's databases) by
// name, case-insensitively, the first of each folded name winning.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace vorn::dqe {

class TNameIndex {
public:
    // Adds `index` under `name`. Nothing changes when an earlier name folds
    // the same: that one keeps the name.
    void Add(std::string_view name, int32_t index);
    // The position of the first of that folded name; -1 when none. Callers
    // mostly spell a name as it was made, so that spelling is tried first
    // and spares folding it.
    int32_t Find(std::string_view name) const;
    // Afterwards nothing is found.
    void Clear();

private:
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    using Map = std::unordered_map<std::string, int32_t, Hash, std::equal_to<>>;
    Map byFolded_;
    Map byExact_;  // only names that won their folded name
};

}  // namespace vorn::dqe
