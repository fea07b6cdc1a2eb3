/*
 * Resolves a name through a map of exact spellings first, then through a case-folded one that
 * decides which name wins.
 */
#include "platform/engine/DQENameIndex.h"

#include "platform/engine/DQETableDefImpl.h"

namespace vorn::dqe {

void TNameIndex::Add(std::string_view name, int32_t index) {
    // Returning here keeps a losing spelling out of byExact_, where Find would hit it first.
    if (!byFolded_.emplace(FoldName(name), index).second) return;
    byExact_.emplace(std::string(name), index);
}

int32_t TNameIndex::Find(std::string_view name) const {
    if (auto it = byExact_.find(name); it != byExact_.end()) return it->second;
    auto it = byFolded_.find(FoldNameForLookup(name));
    return it == byFolded_.end() ? -1 : it->second;
}

void TNameIndex::Clear() {
    byFolded_.clear();
    byExact_.clear();
}

}  // namespace vorn::dqe
