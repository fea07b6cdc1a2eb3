// The engine's one expression language, compiled once into a syntax tree and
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

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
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

struct ExprTree;  // the syntax tree, private to the implementation
class FormulaCache;

class VORN_API CompiledExpr {
public:
    // Arithmetic only; raises EDQEExprError for anything else.
    static CompiledExpr ParseFormula(std::string_view text);
    // A Boolean condition.
    static CompiledExpr ParseCondition(std::string_view text);

    // The text it was compiled from; "" when not compiled. Copies share the
    // compiled form, its text and names included, in one block.
    std::string_view Text() const;
    // Distinct names the expression refers to, in order of first use; as
    // long-lived as this object or a copy of it.
    std::span<const std::string_view> Names() const;

    // Formula: a Float (null variables count as 0); division by zero raises
    // EDQEError. Condition: a Boolean.
    TDQEVariant Evaluate(const EvalContext& context) const;
    // Condition as a Boolean: comparisons with a null operand are False.
    bool Test(const EvalContext& context) const;

    // Whether it holds a compiled expression (a default-made one does not).
    explicit operator bool() const { return tree_ != nullptr; }
    // Whether `other` shares this one's compiled form: a copy of it, or what
    // a formula cache handed out for the same text.
    bool SameAs(const CompiledExpr& other) const { return tree_ == other.tree_; }

private:
    friend class FormulaCache;  // finds a compiled form while some copy holds it
    std::shared_ptr<const ExprTree> tree_;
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
