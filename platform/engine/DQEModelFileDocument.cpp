#include "platform/engine/DQEModelFileDocument.h"

#include <iterator>

namespace vorn::dqe::modelfile {

// ---------------------------------------------------------------------------
// Document

namespace {

bool HasElements(const json& v) { return (v.is_array() || v.is_object()) && !v.empty(); }

json& LastElement(json& container) {
    if (container.is_array()) return container.get_ref<json::array_t&>().back();
    return std::prev(container.get_ref<json::object_t&>().end())->second;
}

void RemoveLast(json& container) {
    if (container.is_array()) {
        container.get_ref<json::array_t&>().pop_back();
    } else {
        json::object_t& object = container.get_ref<json::object_t&>();
        object.erase(std::prev(object.end()));
    }
}

// Frees a value whose containers nest no deeper than `levels`, without
// allocating: each container's elements are emptied first, so clearing it
// destroys only scalars and empty containers. False (nothing freed) when it
// nests deeper; such a value is freed by Document::Free's loop instead,
// which needs no stack of the program's own.
bool FreeShallow(json& value, int levels) noexcept {
    if (!HasElements(value)) return true;
    if (levels == 0) return false;
    if (value.is_array()) {
        for (json& element : value.get_ref<json::array_t&>())
            if (!FreeShallow(element, levels - 1)) return false;
        value.get_ref<json::array_t&>().clear();
        return true;
    }
    for (auto& [key, element] : value.get_ref<json::object_t&>())
        if (!FreeShallow(element, levels - 1)) return false;
    value.get_ref<json::object_t&>().clear();
    return true;
}

// Model files nest a few levels deep; the loop below takes a text of any depth.
constexpr int kShallowLevels = 32;

}  // namespace

void Document::Free(json& value) noexcept {
    // Most documents are freed by recursion of a bounded depth, which walks
    // each container once; the loop moves every value up and down instead.
    if (FreeShallow(value, kShallowLevels)) {
        value = nullptr;
        return;
    }
    // Depth first, each container emptied from its end. The way back up is
    // kept in the containers themselves: a container whose last element is
    // being freed holds, in that element's place, the container above it.
    // Only moves happen, and a value is dropped only once it is a scalar or
    // an empty container, which frees without allocating.
    json current(std::move(value));
    json parents;  // null: `current` is the top
    for (;;) {
        if (HasElements(current)) {
            json& last = LastElement(current);
            json child(std::move(last));
            last = std::move(parents);
            parents = std::move(current);
            current = std::move(child);
            continue;
        }
        current = nullptr;
        if (parents.is_null()) return;
        current = std::move(parents);
        json& link = LastElement(current);
        parents = std::move(link);
        RemoveLast(current);
    }
}

// ---------------------------------------------------------------------------
// ModelSax

bool WritesNonZero(std::string_view number) {
    for (char c : number) {
        if (c == 'e' || c == 'E') return false;
        if (c >= '1' && c <= '9') return true;
    }
    return false;
}

ModelSax::ModelSax(const std::string& sourceName, Build build, SlotHandler onSlot)
    : source_(sourceName), build_(build), onSlot_(std::move(onSlot)) {}

void ModelSax::StopBuildingRecords() {
    build_ = Build::Nothing;
    building_ = false;
    capture_.clear();  // the record's document goes when its slot ends
}

std::optional<RecordSlot> ModelSax::RecordSlotHere() const {
    auto slot = capturing_ ? std::nullopt : SlotHere();
    if (slot && slot->propRecord) return std::nullopt;
    return slot;
}

void ModelSax::ResumeRecord(const RecordSlot& slot, Document record, std::string key,
                            const std::vector<OpenValue>& open) {
    BeginSlot(slot, "an object");
    building_ = true;
    capturing_ = true;
    captured_ = std::move(record);
    capture_.clear();
    capture_.push_back({&*captured_, false, std::move(key)});
    for (const OpenValue& v : open) {
        const bool isArray = v.value->is_array();
        capture_.push_back({v.value, isArray, v.key, isArray ? v.value->size() : 0});
    }
    captureDepth_ = capture_.size();
}

bool ModelSax::number_float(json::number_float_t v, const json::string_t& text) {
    // Records that are not built are not looked into: the read that builds
    // them finds it, with the record's place.
    if (v == 0 && WritesNonZero(text) && (!capturing_ || building_)) {
        const std::string what =
            "the number " + MessageText(text) + " in " + ValuePath() + " is out of the float range";
        if (!capturing_) Fail(source_, {}, what);
        return RecordProblem(what);
    }
    return Primitive([v] { return json(v); }, "a fractional number");
}

bool ModelSax::key(json::string_t& k) {
    if (capturing_ && !building_) return true;
    std::vector<Frame>& frames = capturing_ ? capture_ : frames_;
    Frame& f = frames.back();
    if (f.value->contains(k)) {
        const std::string what = "duplicate key " + Quoted(MessageText(k)) + " in " + Path();
        if (!capturing_) Fail(source_, {}, what);
        return RecordProblem(what);
    }
    f.key = std::move(k);
    return true;
}

bool ModelSax::RecordProblem(const std::string& what) {
    EDQEFileError problem(Where(source_, {}) + what);
    if (!onRecordProblem_) throw problem;
    onRecordProblem_(problem);
    StopBuildingRecords();
    return true;
}

std::optional<RecordSlot> ModelSax::SlotHere() const {
    const std::size_t n = frames_.size();
    if (n != 5 && n != 6) return std::nullopt;
    // Views, so that a key is told from a name by its length first.
    using namespace std::string_view_literals;
    const Frame* f = frames_.data();
    if (f[0].isArray || std::string_view(f[0].key) != "databases"sv || !f[1].isArray || f[2].isArray ||
        std::string_view(f[2].key) != "tables"sv || !f[3].isArray || f[4].isArray)
        return std::nullopt;
    RecordSlot slot;
    slot.database = f[1].count - 1;
    slot.table = f[3].count - 1;
    if (n == 5) {
        if (std::string_view(f[4].key) != "record"sv) return std::nullopt;
        slot.propRecord = true;
        return slot;
    }
    if (std::string_view(f[4].key) != "records"sv || !f[5].isArray) return std::nullopt;
    slot.record = f[5].count;
    return slot;
}

namespace {

// The path of the first `count` of `frames`.
template <class Frame>
void AppendPath(std::string& path, const std::vector<Frame>& frames, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        const Frame& f = frames[i];
        if (f.isArray) {
            if (f.count > 0) path += "[" + std::to_string(f.count - 1) + "]";
        } else if (i + 1 != frames.size()) {
            if (!path.empty()) path += '.';
            path += MessageText(f.key);
        }
    }
}

}  // namespace

std::string ModelSax::ValuePath() const {
    const std::vector<Frame>& frames = capturing_ ? capture_ : frames_;
    std::string path = frames.empty() ? std::string() : Path();
    if (frames.empty()) return path;
    if (path == "the top level") path.clear();
    const Frame& f = frames.back();
    if (f.isArray) return path + "[" + std::to_string(f.count) + "]";
    return path + (path.empty() ? "" : ".") + MessageText(f.key);
}

std::string ModelSax::Path() const {
    std::string path;
    // While a record is captured, the array or object that holds it has not
    // counted it yet: its place is added from the count or key itself.
    AppendPath(path, frames_, capturing_ ? frames_.size() - 1 : frames_.size());
    if (capturing_) {
        if (frames_.back().isArray) path += "[" + std::to_string(frames_.back().count) + "]";
        else path += "." + MessageText(frames_.back().key);
        AppendPath(path, capture_, capture_.size());
    }
    return path.empty() ? "the top level" : path;
}

json* ModelSax::Add(std::vector<Frame>& frames, json& top, json&& v) {
    if (frames.empty()) {
        top = std::move(v);
        return &top;
    }
    Frame& f = frames.back();
    if (f.isArray) {
        f.value->push_back(std::move(v));
        ++f.count;
        return &f.value->back();
    }
    json& slot = (*f.value)[f.key];
    slot = std::move(v);
    return &slot;
}

void ModelSax::BeginSlot(const RecordSlot& slot, const char* kind) {
    slot_ = slot;
    slotKind_ = kind;
    building_ = build_ == Build::Everything || (build_ == Build::PropertyRecords && slot.propRecord);
}

void ModelSax::EndSlot() {
    Frame& parent = frames_.back();
    if (parent.isArray)
        ++parent.count;
    else
        (*parent.value)[parent.key] = nullptr;  // the key is there; its value went to the handler
    onSlot_(slot_, slotKind_, building_ ? &*captured_ : nullptr);
    captured_.Reset();
    building_ = false;
}

bool ModelSax::Start(bool isArray) {
    auto fresh = [isArray] { return isArray ? json::array() : json::object(); };
    if (capturing_) {
        ++captureDepth_;
        if (building_) capture_.push_back({Add(capture_, *captured_, fresh()), isArray, {}});
        return true;
    }
    if (auto slot = SlotHere()) {
        BeginSlot(*slot, isArray ? "an array" : "an object");
        capturing_ = true;
        captureDepth_ = 1;
        if (building_) {
            *captured_ = fresh();
            capture_.push_back({&*captured_, isArray, {}});
        }
        return true;
    }
    frames_.push_back({Add(frames_, *root_, fresh()), isArray, {}});
    return true;
}

bool ModelSax::End() {
    if (capturing_) {
        if (building_) capture_.pop_back();
        if (--captureDepth_ == 0) {
            capturing_ = false;
            EndSlot();
        }
        return true;
    }
    frames_.pop_back();
    return true;
}

}  // namespace vorn::dqe::modelfile
