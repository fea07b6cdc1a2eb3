// The engine's one expression language, compiled once (a formula into a
// program over a stack of numbers, a condition into a syntax tree) and
// evaluated many times. It serves formula fields (arithmetic over cost-code
// variables), view filters and selection conditions, and the WHERE clause of
// read-only queries.
//
// Lexical rules (GBK text):
//   - numbers: 12, 1.5, .5, 1e3;
//   - text literals: 'it''s' (single quotes, a doubled quote inside);
//   - names: a letter, '_' or a double-byte character, then letters, digits,
//     '_', ':' or double-byte characters (a lead byte always takes its trail
//     byte, so a trail byte never ends a name); any text in [brackets] or
//     "double quotes" is a name too;
//   - keywords, without regard to case: And, Or, Not, True, False, Null,
//     IsNull (a function), and in queries SELECT, FROM, WHERE, ORDER, BY,
//     ASC, DESC.
// Formulas: numbers, names (variables), + - * /, parentheses, unary minus.
// Conditions add = <> < > <= >=, And, Or, Not, IsNull(name), text, True,
// False and Null. Errors raise EDQEExprError with the byte offset; the
// message quotes the text around that place, not all of it. Memory running
// out while an expression is compiled raises EDQEExprError too, quoting it.
//
// A query's ORDER BY takes at most kMaxSortKeys keys; sorting holds the
// values of as many leading keys as a fixed budget allows and reads the
// others only to break ties, so its memory does not grow with the keys.
//
// Text longer than kMaxExpressionLength is refused at once. The compiled form
// of an expression costs at most some 30 bytes per byte of its text, so the
// limit also bounds the memory a hostile formula can make a model take.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/core/RuntimeApi.h"
#include "host/dqe/DQEValue.h"

namespace vorn::dqe {

// The longest formula, condition or query text, in bytes (1 MiB).
inline constexpr size_t kMaxExpressionLength = size_t(1) << 20;
// The most keys of a query's ORDER BY.
inline constexpr size_t kMaxSortKeys = 64;

// The text around byte `pos` for a message: at most some 30 bytes on each
// side, cut at character boundaries, "..." marking a cut; short text whole.
VORN_API std::string ExcerptAround(std::string_view text, size_t pos);

// What an expression reads while it is evaluated.
class EvalContext {
public:
    virtual ~EvalContext() = default;
    // The value of a name: a cost-code variable in a formula, a field in a
    // condition. Raises (EDQEError) for a name it does not know.
    virtual TDQEVariant Lookup(std::string_view name) const = 0;
};

struct ExprBlock;  // a compiled form, private to the implementation
class FormulaCache;

// The names an expression refers to, as string_views into its compiled form.
class NameList {
public:
    // Where a name lies, from the first byte of the compiled form.
    struct Place {
        uint32_t at;
        uint32_t size;
    };
    class iterator {
    public:
        using iterator_category = std::input_iterator_tag;
        using iterator_concept = std::forward_iterator_tag;
        using value_type = std::string_view;
        using difference_type = std::ptrdiff_t;
        using reference = std::string_view;
        using pointer = void;
        iterator() = default;
        iterator(const char* base, const Place* at) : base_(base), at_(at) {}
        std::string_view operator*() const { return {base_ + at_->at, at_->size}; }
        iterator& operator++() {
            ++at_;
            return *this;
        }
        iterator operator++(int) {
            iterator before = *this;
            ++at_;
            return before;
        }
        bool operator==(const iterator& other) const { return at_ == other.at_; }

    private:
        const char* base_ = nullptr;
        const Place* at_ = nullptr;
    };

    NameList() = default;
    NameList(const char* base, const Place* places, std::size_t count) : base_(base), places_(places), count_(count) {}
    std::size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    std::string_view operator[](std::size_t i) const { return {base_ + places_[i].at, places_[i].size}; }
    iterator begin() const { return {base_, places_}; }
    iterator end() const { return {base_, places_ + count_}; }

private:
    const char* base_ = nullptr;
    const Place* places_ = nullptr;
    std::size_t count_ = 0;
};

class VORN_API CompiledExpr {
public:
    // Arithmetic only; raises EDQEExprError for anything else.
    static CompiledExpr ParseFormula(std::string_view text);
    // A Boolean condition.
    static CompiledExpr ParseCondition(std::string_view text);

    // Holds nothing; copies share the compiled form, whose count of holders
    // lives in it, so a formula slot is one pointer.
    CompiledExpr() noexcept = default;
    CompiledExpr(const CompiledExpr& other) noexcept : block_(other.block_) { Retain(block_); }
    CompiledExpr(CompiledExpr&& other) noexcept : block_(std::exchange(other.block_, nullptr)) {}
    CompiledExpr& operator=(const CompiledExpr& other) noexcept {
        Retain(other.block_);
        Release(std::exchange(block_, other.block_));
        return *this;
    }
    CompiledExpr& operator=(CompiledExpr&& other) noexcept {
        if (this != &other) Release(std::exchange(block_, std::exchange(other.block_, nullptr)));
        return *this;
    }
    ~CompiledExpr() { Release(block_); }

    // The text it was compiled from; "" when not compiled. Copies share the
    // compiled form, its text and names included, in one block.
    std::string_view Text() const;
    // Distinct names the expression refers to, in order of first use; as
    // long-lived as this object or a copy of it.
    NameList Names() const;

    // Formula: a Float (null variables count as 0); division by zero raises
    // EDQEError. Condition: a Boolean.
    TDQEVariant Evaluate(const EvalContext& context) const;
    // Condition as a Boolean: comparisons with a null operand are False.
    bool Test(const EvalContext& context) const;

    // Whether it holds a compiled expression (a default-made one does not).
    explicit operator bool() const { return block_ != nullptr; }
    // Whether `other` shares this one's compiled form: a copy of it, or what
    // a formula cache handed out for the same text.
    bool SameAs(const CompiledExpr& other) const { return block_ == other.block_; }
    // Where its compiled form starts, for a prefetch; nil when not compiled.
    const void* Address() const { return block_; }

    // The count every compiled form starts with (the implementation's blocks
    // derive from it).
    struct Counted {
        mutable std::atomic<uint32_t> holders{1};
    };

private:
    friend class FormulaCache;  // keeps a form while it may be asked for again
    // Takes over the one holder a new block starts with.
    explicit CompiledExpr(const Counted* block) noexcept : block_(block) {}
    static void Retain(const Counted* block) noexcept {
        if (block) block->holders.fetch_add(1, std::memory_order_relaxed);
    }
    static void Release(const Counted* block) noexcept {
        if (block && block->holders.fetch_sub(1, std::memory_order_acq_rel) == 1) Free(block);
    }
    // How many hold the form (1: only the one asking).
    uint32_t Holders() const { return block_ ? block_->holders.load(std::memory_order_acquire) : 0; }
    static void Free(const Counted* block) noexcept;
    const ExprBlock& block() const;
    const Counted* block_ = nullptr;
};

struct SelectQuery {
    struct OrderKey {
        std::string field;
        bool descending = false;
    };
    bool selectAll = true;
    std::vector<std::string> fields;  // when !selectAll
    std::string table;
    std::optional<CompiledExpr> where;
    std::vector<OrderKey> orderBy;

    // SELECT * | f1, f2 FROM table [WHERE condition] [ORDER BY k1 [ASC|DESC], ...].
    // Anything else (another statement, trailing text) raises EDQEExprError.
    VORN_API static SelectQuery Parse(std::string_view sql);
};

}  // namespace vorn::dqe
