// The expression language: one tokenizer, one recursive-descent parser and
// one syntax tree for formulas, conditions and the WHERE clause of queries.
#include "platform/engine/DQEExpr.h"
#include "platform/engine/DQEExprTokens.h"

#include <algorithm>
#include <array>
#include <new>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <span>
#include <stdexcept>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include "host/core/Exceptions.h"
#include "host/core/GBKText.h"

namespace vorn::dqe {

// The compiled forms. A parse builds a syntax tree, flat: nodes in one array,
// each list node naming a run of child indices in a second one (Parts). A
// condition keeps that tree (ExprTree). A formula, arithmetic alone, keeps it
// as a program over a stack of numbers (FormulaCode): an instruction costs 4
// bytes where a node costs 16 and a child 5, and it runs without recursion.
// Either form is one block of the sizes it takes, its text and names
// included, behind a common header (ExprBlock), since a model holds
// thousands of them; a name that appears in the text as it is spelt points
// there rather than taking bytes of its own.
//
// Chains of the same precedence (a+b-c, a And b And c) are one node with a
// list of operands, so a long formula does not make a deep tree: depth comes
// only from parentheses, unary minus and Not, which the parser bounds.
using Word = uint64_t;  // the unit the blocks are allocated in

struct ExprBlock : CompiledExpr::Counted {
    bool formula = false;     // a FormulaCode, else an ExprTree
    uint16_t stackNeed = 0;   // FormulaCode: the deepest its stack gets
    uint32_t textSize = 0;
    uint32_t nameCount = 0;

    std::string_view Text() const;
    NameList Names() const;

protected:
    template <class T>
    const T* At(std::size_t offset) const {
        return std::launder(reinterpret_cast<const T*>(reinterpret_cast<const std::byte*>(this) + offset));
    }
    NameList NamesAt(std::size_t offset) const {
        return NameList(reinterpret_cast<const char*>(this), At<NameList::Place>(offset), nameCount);
    }
};

namespace {

// Where each name of `names` lies for a block whose text starts at `textAt`:
// in the text where `spelt` says it is spelt as it stands, else (-1: a
// quoted name with a doubled quote) among the bytes from `extraAt` on.
// Returns the bytes beyond `extraAt` the names take.
std::size_t PlaceNames(const std::vector<std::string>& names, const std::vector<int32_t>& spelt,
                       std::size_t textAt, std::size_t extraAt, NameList::Place* places, char* extra) {
    std::size_t extraBytes = 0;
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string& name = names[i];
        if (spelt[i] >= 0) {
            if (places) places[i] = {uint32_t(textAt + std::size_t(spelt[i])), uint32_t(name.size())};
            continue;
        }
        if (places) {
            places[i] = {uint32_t(extraAt + extraBytes), uint32_t(name.size())};
            if (!name.empty()) std::memcpy(extra + extraBytes, name.data(), name.size());
        }
        extraBytes += name.size();
    }
    return extraBytes;
}

// A block of at least `bytes` bytes in whole words, zeroed.
std::unique_ptr<Word[]> NewBlock(std::size_t bytes) {
    return std::unique_ptr<Word[]>(new Word[(bytes + sizeof(Word) - 1) / sizeof(Word)]());
}

}  // namespace

struct alignas(8) ExprTree : ExprBlock {
    enum class Kind : uint8_t {
        Number, Text, Boolean, Null, Name, IsNull, Negate, Not, Arith, Compare, And, Or
    };
    enum class Cmp : uint8_t { Eq, Ne, Lt, Gt, Le, Ge };

    struct List {
        uint32_t first;  // into children and ops
        uint32_t count;
    };
    struct Node {
        Kind kind = Kind::Null;
        Cmp cmp = Cmp::Eq;
        bool boolean = false;
        int32_t pos = 0;
        union {
            double number = 0;
            uint32_t name;  // Name, IsNull: into the expression's names
            uint32_t text;  // Text: into texts
            List list;      // Negate, Not, Arith, Compare, And, Or
        };
    };

    // The arrays as a parse makes them.
    struct Parts {
        std::vector<Node> nodes;
        std::vector<uint32_t> children;
        std::vector<char> ops;  // Arith: ops[i] joins children[i - 1] and children[i]; 0 elsewhere
        std::vector<std::string> texts;
    };
    // `text`, its `names` (spelt where PlaceNames says) and `parts` in one
    // block, this header first; the block has one holder.
    static const ExprTree* Make(std::string_view text, const std::vector<std::string>& names,
                                const std::vector<int32_t>& spelt, const Parts& parts, uint32_t root);

    std::string_view Text() const { return {At<char>(textAt_), textSize}; }
    NameList Names() const { return NamesAt(namesAt_); }
    std::span<const std::string_view> Texts() const { return {At<std::string_view>(textsAt_), textCount_}; }
    std::span<const Node> Nodes() const { return {At<Node>(sizeof(ExprTree)), nodeCount_}; }
    std::span<const uint32_t> Children() const { return {At<uint32_t>(childrenAt_), childCount_}; }
    std::span<const char> Ops() const { return {At<char>(opsAt_), childCount_}; }
    uint32_t root() const { return root_; }

private:
    ExprTree() = default;
    // Where each part lies, from the header's first byte.
    uint32_t namesAt_ = 0, textsAt_ = 0, childrenAt_ = 0, opsAt_ = 0, textAt_ = 0;
    uint32_t textCount_ = 0, nodeCount_ = 0, childCount_ = 0;
    uint32_t root_ = 0;
};

const ExprTree* ExprTree::Make(std::string_view text, const std::vector<std::string>& names,
                               const std::vector<int32_t>& spelt, const Parts& parts, uint32_t root) {
    static_assert(std::is_trivially_destructible_v<ExprTree> && std::is_trivially_copyable_v<Node>,
                  "the block is freed as words");
    static_assert(sizeof(ExprTree) % alignof(Node) == 0 && sizeof(Node) % alignof(std::string_view) == 0 &&
                      alignof(std::string_view) >= alignof(NameList::Place),
                  "the parts follow each other unpadded up to the children");
    if (parts.ops.size() != parts.children.size()) throw std::logic_error("an operator for every child");
    // Every size here is bounded by kMaxExpressionLength times a small factor.
    std::size_t at = sizeof(ExprTree) + parts.nodes.size() * sizeof(Node);
    const std::size_t textsAt = at;
    at += parts.texts.size() * sizeof(std::string_view);
    const std::size_t namesAt = at;
    at += names.size() * sizeof(NameList::Place);
    const std::size_t childrenAt = at;
    at += parts.children.size() * sizeof(uint32_t);
    const std::size_t opsAt = at;
    at += parts.ops.size();
    const std::size_t textAt = at;
    at += text.size();
    for (const std::string& literal : parts.texts) at += literal.size();
    const std::size_t extraAt = at;
    at += PlaceNames(names, spelt, textAt, extraAt, nullptr, nullptr);

    std::unique_ptr<Word[]> block = NewBlock(at);
    std::byte* const base = reinterpret_cast<std::byte*>(block.get());
    auto* tree = ::new (base) ExprTree();
    tree->textSize = uint32_t(text.size());
    tree->nameCount = uint32_t(names.size());
    tree->namesAt_ = uint32_t(namesAt);
    tree->textsAt_ = uint32_t(textsAt);
    tree->childrenAt_ = uint32_t(childrenAt);
    tree->opsAt_ = uint32_t(opsAt);
    tree->textAt_ = uint32_t(textAt);
    tree->textCount_ = uint32_t(parts.texts.size());
    tree->nodeCount_ = uint32_t(parts.nodes.size());
    tree->childCount_ = uint32_t(parts.children.size());
    tree->root_ = root;
    if (!parts.nodes.empty())
        std::memcpy(base + sizeof(ExprTree), parts.nodes.data(), parts.nodes.size() * sizeof(Node));
    if (!parts.children.empty()) {
        std::memcpy(base + childrenAt, parts.children.data(), parts.children.size() * sizeof(uint32_t));
        std::memcpy(base + opsAt, parts.ops.data(), parts.ops.size());
    }
    char* chars = reinterpret_cast<char*>(base + textAt);
    const auto place = [&chars](std::string_view s) {
        if (!s.empty()) std::memcpy(chars, s.data(), s.size());
        const std::string_view placed(chars, s.size());
        chars += s.size();
        return placed;
    };
    place(text);
    for (std::size_t i = 0; i < parts.texts.size(); ++i)
        ::new (base + textsAt + i * sizeof(std::string_view)) std::string_view(place(parts.texts[i]));
    PlaceNames(names, spelt, textAt, extraAt, reinterpret_cast<NameList::Place*>(base + namesAt),
               reinterpret_cast<char*>(base + extraAt));
    block.release();
    return tree;
}

// A formula as a program: each instruction pushes a number on the stack or
// works on the numbers on top of it, in the order the tree would evaluate
// them, so the same variable is looked up and the same error raised first.
// An instruction is its operation in the low bits and its operand above.
struct FormulaCode : ExprBlock {
    enum class Op : uint8_t {
        Number,   // pushes numbers[operand]
        Integer,  // pushes the operand itself: most numbers in formulas are small whole ones
        Name,    // pushes the value of names[operand] as a number
        Negate,  // the top number, negated
        Add,     // the top two numbers, added: the one below first
        Subtract,
        Multiply,
        Divide,  // operand: where the divisor lies in the text, for its error
    };
    static constexpr uint32_t kOpBits = 3;
    static constexpr uint32_t kMostOperand = UINT32_MAX >> kOpBits;
    static Op OpOf(uint32_t instruction) { return Op(instruction & ((1u << kOpBits) - 1)); }
    static uint32_t OperandOf(uint32_t instruction) { return instruction >> kOpBits; }

    // The program as it is made from a parse, in room a thread reuses.
    struct Program {
        std::vector<uint32_t> code;
        std::vector<double> numbers;
        uint32_t depth = 0, mostDepth = 0;
        void Clear() {
            code.clear();
            numbers.clear();
            depth = mostDepth = 0;
        }
    };
    // The program of the formula `parts` hold from `root` on, in `program`.
    static void Translate(const ExprTree::Parts& parts, uint32_t root, Program& program);
    // `text`, its `names` (spelt where PlaceNames says) and `program` in one
    // block, this header first; the block has one holder.
    static const FormulaCode* Make(std::string_view text, const std::vector<std::string>& names,
                                   const std::vector<int32_t>& spelt, const Program& program);

    std::string_view Text() const { return {At<char>(TextAt()), textSize}; }
    NameList Names() const { return NamesAt(NamesAtOffset()); }
    std::span<const double> Numbers() const { return {At<double>(sizeof(FormulaCode)), numberCount_}; }
    std::span<const uint32_t> Code() const { return {At<uint32_t>(CodeAt()), codeCount_}; }

private:
    FormulaCode() = default;
    // The parts follow the header in this order: numbers, name places,
    // instructions, the text, then the names not found in the text.
    std::size_t NamesAtOffset() const { return sizeof(FormulaCode) + numberCount_ * sizeof(double); }
    std::size_t CodeAt() const { return NamesAtOffset() + nameCount * sizeof(NameList::Place); }
    std::size_t TextAt() const { return CodeAt() + codeCount_ * sizeof(uint32_t); }
    uint32_t numberCount_ = 0, codeCount_ = 0;
};

void FormulaCode::Translate(const ExprTree::Parts& parts, uint32_t root, Program& program) {
    using Kind = ExprTree::Kind;
    const auto emit = [&program](Op op, uint32_t operand, int pushed) {
        if (operand > kMostOperand) throw std::logic_error("an operand wider than an instruction holds");
        program.code.push_back(uint32_t(op) | operand << kOpBits);
        program.depth = uint32_t(int(program.depth) + pushed);
        program.mostDepth = std::max(program.mostDepth, program.depth);
    };
    // Recursion as deep as the tree, which the parser bounds.
    const auto translate = [&](const auto& self, uint32_t index) -> void {
        const ExprTree::Node& n = parts.nodes[index];
        switch (n.kind) {
            case Kind::Number:
                if (n.number >= 0 && n.number <= double(kMostOperand) && n.number == std::floor(n.number) &&
                    !std::signbit(n.number)) {
                    emit(Op::Integer, uint32_t(n.number), 1);
                    return;
                }
                emit(Op::Number, uint32_t(program.numbers.size()), 1);
                program.numbers.push_back(n.number);
                return;
            case Kind::Name: emit(Op::Name, n.name, 1); return;
            case Kind::Negate:
                self(self, parts.children[n.list.first]);
                emit(Op::Negate, 0, 0);
                return;
            case Kind::Arith:
                self(self, parts.children[n.list.first]);
                for (uint32_t i = 1; i < n.list.count; ++i) {
                    const uint32_t child = parts.children[n.list.first + i];
                    self(self, child);
                    switch (parts.ops[n.list.first + i]) {
                        case '+': emit(Op::Add, 0, -1); break;
                        case '-': emit(Op::Subtract, 0, -1); break;
                        case '*': emit(Op::Multiply, 0, -1); break;
                        default: emit(Op::Divide, uint32_t(parts.nodes[child].pos), -1); break;
                    }
                }
                return;
            default: throw std::logic_error("a formula holds arithmetic alone");
        }
    };
    translate(translate, root);
    if (program.mostDepth > UINT16_MAX) throw std::logic_error("a formula's stack deeper than the parser allows");
}

const FormulaCode* FormulaCode::Make(std::string_view text, const std::vector<std::string>& names,
                                     const std::vector<int32_t>& spelt, const Program& program) {
    static_assert(std::is_trivially_destructible_v<FormulaCode>, "the block is freed as words");
    static_assert(sizeof(FormulaCode) % alignof(double) == 0 && alignof(double) >= alignof(NameList::Place) &&
                      sizeof(NameList::Place) % alignof(uint32_t) == 0,
                  "the parts follow each other unpadded");
    const std::size_t namesAt = sizeof(FormulaCode) + program.numbers.size() * sizeof(double);
    const std::size_t codeAt = namesAt + names.size() * sizeof(NameList::Place);
    const std::size_t textAt = codeAt + program.code.size() * sizeof(uint32_t);
    const std::size_t extraAt = textAt + text.size();
    const std::size_t bytes = extraAt + PlaceNames(names, spelt, textAt, extraAt, nullptr, nullptr);

    std::unique_ptr<Word[]> block = NewBlock(bytes);
    std::byte* const base = reinterpret_cast<std::byte*>(block.get());
    auto* code = ::new (base) FormulaCode();
    code->formula = true;
    code->stackNeed = uint16_t(program.mostDepth);
    code->textSize = uint32_t(text.size());
    code->nameCount = uint32_t(names.size());
    code->numberCount_ = uint32_t(program.numbers.size());
    code->codeCount_ = uint32_t(program.code.size());
    if (!program.numbers.empty())
        std::memcpy(base + sizeof(FormulaCode), program.numbers.data(), program.numbers.size() * sizeof(double));
    if (!program.code.empty())
        std::memcpy(base + codeAt, program.code.data(), program.code.size() * sizeof(uint32_t));
    if (!text.empty()) std::memcpy(base + textAt, text.data(), text.size());
    PlaceNames(names, spelt, textAt, extraAt, reinterpret_cast<NameList::Place*>(base + namesAt),
               reinterpret_cast<char*>(base + extraAt));
    block.release();
    return code;
}

std::string_view ExprBlock::Text() const {
    return formula ? static_cast<const FormulaCode*>(this)->Text() : static_cast<const ExprTree*>(this)->Text();
}

NameList ExprBlock::Names() const {
    return formula ? static_cast<const FormulaCode*>(this)->Names() : static_cast<const ExprTree*>(this)->Names();
}

void CompiledExpr::Free(const Counted* block) noexcept {
    delete[] reinterpret_cast<const Word*>(block);
}

const ExprBlock& CompiledExpr::block() const { return *static_cast<const ExprBlock*>(block_); }

// Messages quote this much of the text on each side of the place, so that an
// error in a long formula stays readable.
constexpr size_t kExcerptBytes = 30;

std::string ExcerptAround(std::string_view text, size_t pos) {
    if (text.size() <= 2 * kExcerptBytes + 10) return std::string(text);
    const size_t from = pos > kExcerptBytes ? pos - kExcerptBytes : 0;
    const size_t to = pos + kExcerptBytes;
    size_t begin = 0, end = text.size();
    for (size_t i = 0; i < text.size();) {
        if (i <= from) begin = i;
        if (i >= to) {
            end = i;
            break;
        }
        i += text::IsLeadByte(static_cast<unsigned char>(text[i])) ? 2 : 1;
    }
    end = std::min(end, text.size());
    return (begin > 0 ? "..." : "") + std::string(text.substr(begin, end - begin)) +
           (end < text.size() ? "..." : "");
}

namespace {

using Kind = ExprTree::Kind;
using Cmp = ExprTree::Cmp;

// Parentheses, unary signs and Not each add a level; beyond this the text is
// refused rather than risking the stack.
constexpr int kMaxDepth = 200;

[[noreturn]] void Fail(const std::string& what, int32_t pos, std::string_view text) {
    throw EDQEExprError(
        what + " at position " + std::to_string(pos) + " in: " + ExcerptAround(text, size_t(pos)), pos);
}

// Longer text is refused before any work is done on it.
void CheckLength(std::string_view text) {
    if (text.size() <= kMaxExpressionLength) return;
    Fail("Expression too long (" + std::to_string(text.size()) + " bytes; at most " +
             std::to_string(kMaxExpressionLength) + ")",
         int32_t(kMaxExpressionLength), text);
}

std::string DescribeByte(unsigned char c) {
    if (c >= 0x20 && c < 0x7F) return std::string("'") + char(c) + "'";
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%02X", unsigned(c));
    return buf;
}

bool IsAsciiLetter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool IsBlank(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool IsNameStart(unsigned char c) { return IsAsciiLetter(c) || c == '_' || text::IsLeadByte(c); }
bool IsNameChar(unsigned char c) { return IsNameStart(c) || IsDigit(c) || c == ':'; }

// A decimal number written the way the language writes one, after an
// optional sign and between blanks: no "inf", "nan" or hexadecimal.
bool ParseNumber(std::string_view s, double& out) {
    size_t b = 0, e = s.size();
    while (b < e && IsBlank(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && IsBlank(static_cast<unsigned char>(s[e - 1]))) --e;
    bool negative = false;
    if (b < e && (s[b] == '+' || s[b] == '-')) {
        negative = s[b] == '-';
        ++b;
    }
    if (b >= e) return false;
    const unsigned char first = static_cast<unsigned char>(s[b]);
    if (!IsDigit(first) && first != '.') return false;
    double v = 0;
    auto [ptr, ec] = std::from_chars(s.data() + b, s.data() + e, v);
    if (ec != std::errc() || ptr != s.data() + e || !std::isfinite(v)) return false;
    out = negative ? -v : v;
    return true;
}

// ---------------------------------------------------------------------------
// Tokens

class Lexer {
public:
    explicit Lexer(std::string_view text) : s_(text) {}

    // The next token; End, again and again, once the text is used up.
    Token NextToken() {
        while (i_ < s_.size() && IsBlank(At(i_))) ++i_;
        if (i_ >= s_.size()) return Token{Token::Kind::End, {}, Pos(s_.size()), 0};
        return Next();
    }

    std::vector<Token> Run() {
        std::vector<Token> out;
        do {
            out.push_back(NextToken());
        } while (out.back().kind != Token::Kind::End);
        return out;
    }

private:
    unsigned char At(size_t i) const { return static_cast<unsigned char>(s_[i]); }
    static int32_t Pos(size_t i) { return static_cast<int32_t>(i); }

    Token Make(Token::Kind kind, std::string text, size_t start) const {
        return Token{kind, std::move(text), Pos(start), Pos(i_ - start)};
    }

    // A token whose text is its source bytes.
    Token Spanned(Token::Kind kind, size_t start) const {
        return Make(kind, std::string(s_.substr(start, i_ - start)), start);
    }

    // The index after the double-byte character that starts at i.
    size_t SkipDoubleByte(size_t i) const {
        if (i + 1 >= s_.size()) Fail("Incomplete double-byte character", Pos(i), s_);
        return i + 2;
    }

    Token Next() {
        const size_t start = i_;
        const unsigned char c = At(i_);
        if (IsDigit(c) || (c == '.' && i_ + 1 < s_.size() && IsDigit(At(i_ + 1))))
            return ScanNumber();
        if (IsNameStart(c)) return ScanName();
        if (c == '[') return ScanDelimited(']', Token::Kind::Name);
        if (c == '"') return ScanDelimited('"', Token::Kind::Name);
        if (c == '\'') return ScanDelimited('\'', Token::Kind::Text);
        ++i_;
        switch (c) {
            case '(': return Make(Token::Kind::LParen, "(", start);
            case ')': return Make(Token::Kind::RParen, ")", start);
            case ',': return Make(Token::Kind::Comma, ",", start);
            case '*': return Make(Token::Kind::Star, "*", start);
            case '+':
            case '-':
            case '/':
            case '=': return Spanned(Token::Kind::Operator, start);
            case '<':
                if (i_ < s_.size() && (At(i_) == '>' || At(i_) == '=')) ++i_;
                return Spanned(Token::Kind::Operator, start);
            case '>':
                if (i_ < s_.size() && At(i_) == '=') ++i_;
                return Spanned(Token::Kind::Operator, start);
            default: break;
        }
        Fail("Unknown character " + DescribeByte(c), Pos(start), s_);
    }

    Token ScanNumber() {
        const size_t start = i_;
        while (i_ < s_.size() && IsDigit(At(i_))) ++i_;
        if (i_ < s_.size() && At(i_) == '.') {
            ++i_;
            while (i_ < s_.size() && IsDigit(At(i_))) ++i_;
        }
        if (i_ < s_.size() && (At(i_) == 'e' || At(i_) == 'E')) {
            size_t j = i_ + 1;
            if (j < s_.size() && (At(j) == '+' || At(j) == '-')) ++j;
            if (j < s_.size() && IsDigit(At(j))) {
                i_ = j;
                while (i_ < s_.size() && IsDigit(At(i_))) ++i_;
            }
        }
        double v = 0;
        if (!ParseNumber(s_.substr(start, i_ - start), v))
            Fail("Number out of range", Pos(start), s_);
        Token number = Spanned(Token::Kind::Number, start);
        number.number = v;
        return number;
    }

    Token ScanName() {
        const size_t start = i_;
        while (i_ < s_.size() && IsNameChar(At(i_)))
            i_ = text::IsLeadByte(At(i_)) ? SkipDoubleByte(i_) : i_ + 1;
        return Spanned(Token::Kind::Name, start);
    }

    // [name], "name" or 'text'. A doubled closing quote stands for itself
    // (brackets have no escape); a double-byte character is taken whole, so
    // its trail byte never closes the token.
    Token ScanDelimited(char close, Token::Kind kind) {
        const size_t start = i_++;
        std::string value;
        for (;;) {
            if (i_ >= s_.size())
                Fail(kind == Token::Kind::Text ? "Unterminated text" : "Unterminated name",
                     Pos(start), s_);
            const unsigned char c = At(i_);
            if (text::IsLeadByte(c)) {
                const size_t next = SkipDoubleByte(i_);
                value.append(s_.substr(i_, next - i_));
                i_ = next;
                continue;
            }
            if (c == static_cast<unsigned char>(close)) {
                if (close != ']' && i_ + 1 < s_.size() && s_[i_ + 1] == close) {
                    value += close;
                    i_ += 2;
                    continue;
                }
                ++i_;
                break;
            }
            value += char(c);
            ++i_;
        }
        if (kind == Token::Kind::Name && value.empty()) Fail("Empty name", Pos(start), s_);
        return Make(kind, std::move(value), start);
    }

    std::string_view s_;
    size_t i_ = 0;
};

// ---------------------------------------------------------------------------
// Parsing

enum class Mode { Formula, Condition, Query };

// What a subexpression gives, as far as the text shows: a name or Null may
// be anything until it is evaluated.
enum class Type { Number, Text, Boolean, Any };

struct Typed {
    uint32_t node;
    Type type;
};

constexpr std::string_view kQueryKeywords[] = {"SELECT", "FROM", "WHERE", "ORDER", "BY", "ASC", "DESC"};

// Token names that are too long to quote whole are cut.
std::string Shortened(std::string_view text) {
    const std::string e = ExcerptAround(text, 0);
    return e.size() < text.size() ? e : std::string(text);
}

// What a parse builds in: the tree, and the operands and joining operators
// of the chains being parsed, each chain's above those of the chains it is
// inside (one buffer for all of them rather than two vectors a chain).
struct ParseRoom {
    ExprTree::Parts tree;
    FormulaCode::Program program;
    std::vector<std::string> names;
    std::vector<int32_t> spelt;  // where each name is spelt in the text as it stands, or -1
    std::vector<uint32_t> operands;
    std::vector<char> joins;
    // Empty again, keeping the room taken (unless a long text took much).
    void Clear() {
        constexpr std::size_t kKeptNodes = 4096;
        if (tree.nodes.capacity() > kKeptNodes) {
            *this = ParseRoom{};
            return;
        }
        tree.nodes.clear();
        tree.children.clear();
        tree.ops.clear();
        tree.texts.clear();
        program.Clear();
        names.clear();
        spelt.clear();
        operands.clear();
        joins.clear();
    }
};

// Reads tokens as it goes, so the text is never held as tokens all at once,
// and builds the tree into `room`; names go to its `names`, each once.
class Parser {
public:
    Parser(std::string_view source, Mode mode, ParseRoom& room)
        : src_(source), lexer_(source), mode_(mode), tree_(room.tree), names_(room.names), spelt_(room.spelt),
          operands_(room.operands), joins_(room.joins) {
        current_ = lexer_.NextToken();
    }

    // The whole text as one expression of the parser's mode.
    uint32_t ParseAll() {
        const uint32_t root = ParseExpression();
        if (Peek().kind != Token::Kind::End) Unexpected();
        return root;
    }

    // An expression that must be a formula or a condition, as the mode says.
    uint32_t ParseExpression() {
        const int32_t start = Peek().pos;
        Typed t = ParseOr();
        if (mode_ == Mode::Formula) {
            RequireNumber(t, start);
        } else if (t.type != Type::Boolean && t.type != Type::Any) {
            Fail("Expected a condition", start, src_);
        }
        return t.node;
    }

    const Token& Peek() const { return current_; }
    const Token& Previous() const { return previous_; }
    // The token Peek gave is gone afterwards: copy what is needed first.
    void Advance() {
        if (current_.kind == Token::Kind::End) return;
        previous_ = std::move(current_);
        current_ = lexer_.NextToken();
    }

    // An unquoted name equal to the keyword, without regard to case.
    // Asked of nearly every token, for several words: the length first.
    bool IsKeyword(const Token& t, std::string_view keyword) const {
        return t.kind == Token::Kind::Name && t.text.size() == keyword.size() && !IsQuoted(t) &&
               text::SameText(t.text, keyword);
    }

    bool IsReserved(const Token& t) const {
        if (t.kind != Token::Kind::Name || IsQuoted(t)) return false;
        for (std::string_view k : kExprKeywords)
            if (text::SameText(t.text, k)) return true;
        if (mode_ != Mode::Query) return false;
        for (std::string_view k : kQueryKeywords)
            if (text::SameText(t.text, k)) return true;
        return false;
    }

    bool AcceptKeyword(std::string_view keyword) {
        if (!IsKeyword(Peek(), keyword)) return false;
        Advance();
        return true;
    }

    void ExpectKeyword(std::string_view keyword) {
        if (!AcceptKeyword(keyword)) Fail("Expected " + std::string(keyword), Peek().pos, src_);
    }

    // A name that is not a keyword (quote a keyword to use it as a name).
    std::string ExpectName(const char* what) {
        const Token& t = Peek();
        if (t.kind != Token::Kind::Name || IsReserved(t)) Fail(what, t.pos, src_);
        std::string name = t.text;
        Advance();
        return name;
    }

    [[noreturn]] void Unexpected() const {
        const Token& t = Peek();
        if (t.kind == Token::Kind::End) Fail("Unexpected end of text", t.pos, src_);
        Fail("Unexpected '" + Shortened(src_.substr(size_t(t.pos), size_t(t.length))) + "'",
             t.pos, src_);
    }

private:
    // Parentheses, signs and Not count towards kMaxDepth while they are open.
    class DepthGuard {
    public:
        DepthGuard(Parser& p, int32_t pos) : p_(p) {
            if (++p_.depth_ > kMaxDepth) Fail("Expression nested too deeply", pos, p_.src_);
        }
        ~DepthGuard() { --p_.depth_; }
        DepthGuard(const DepthGuard&) = delete;
        DepthGuard& operator=(const DepthGuard&) = delete;

    private:
        Parser& p_;
    };

    bool IsQuoted(const Token& t) const {
        const char c = src_[size_t(t.pos)];
        return c == '[' || c == '"';
    }

    bool IsOperator(const Token& t, std::string_view op) const {
        return t.kind == Token::Kind::Operator && t.text == op;
    }

    void RejectInFormula(const std::string& what, int32_t pos) const {
        if (mode_ == Mode::Formula) Fail(what + " is not allowed in a formula", pos, src_);
    }

    void RequireNumber(const Typed& t, int32_t pos) const {
        if (t.type == Type::Number || t.type == Type::Any) return;
        Fail(t.type == Type::Text ? "Text cannot be used as a number" : "Expected a number", pos,
             src_);
    }

    void RequireLogical(const Typed& t, int32_t pos) const {
        if (t.type == Type::Boolean || t.type == Type::Any) return;
        Fail("Expected a condition", pos, src_);
    }

    uint32_t MakeNode(Kind kind, int32_t pos) {
        ExprTree::Node n;
        n.kind = kind;
        n.pos = pos;
        tree_.nodes.push_back(n);
        return uint32_t(tree_.nodes.size() - 1);
    }

    // A node over `operands`, joined by `ops` (Arith only).
    uint32_t MakeList(Kind kind, int32_t pos, std::span<const uint32_t> operands, std::span<const char> ops = {}) {
        const uint32_t n = MakeNode(kind, pos);
        ExprTree::Node& node = tree_.nodes[n];
        node.list = ExprTree::List{uint32_t(tree_.children.size()), uint32_t(operands.size())};
        tree_.children.insert(tree_.children.end(), operands.begin(), operands.end());
        if (ops.empty())
            tree_.ops.resize(tree_.children.size(), '\0');
        else
            tree_.ops.insert(tree_.ops.end(), ops.begin(), ops.end());
        return n;
    }

    // The index of the name token `t` among the expression's names (the
    // first spelling stands for every spelling of it, names being without
    // regard to case).
    uint32_t AddName(const Token& t) {
        const std::string& name = t.text;
        // Most formulas name a few cost codes: a scan of those costs less
        // than a map made for each parse. A formula of many names gets one.
        constexpr std::size_t kScannedNames = 8;
        if (nameIndex_.empty()) {
            for (std::size_t i = 0; i < names_.size(); ++i)
                if (text::SameText(names_[i], name)) return uint32_t(i);
            if (names_.size() < kScannedNames) {
                PushName(t);
                return uint32_t(names_.size() - 1);
            }
            for (std::size_t i = 0; i < names_.size(); ++i) nameIndex_.emplace(text::UpperCase(names_[i]), uint32_t(i));
        }
        auto [it, added] = nameIndex_.try_emplace(text::UpperCase(name), uint32_t(names_.size()));
        if (added) PushName(t);
        return it->second;
    }

    void PushName(const Token& t) {
        names_.push_back(t.text);
        spelt_.push_back(SpeltAt(t));
    }

    // Where the name of `t` is spelt in the text as it stands: the token
    // itself, or inside its brackets or quotes; -1 when a doubled quote
    // stands for one.
    int32_t SpeltAt(const Token& t) const {
        const std::string_view spelt = src_.substr(std::size_t(t.pos), std::size_t(t.length));
        if (spelt == t.text) return t.pos;
        if (spelt.size() == t.text.size() + 2 && spelt.substr(1, t.text.size()) == t.text) return t.pos + 1;
        return -1;
    }

    // The operands of the chains being read wait here. A formula's chains
    // are short: room for a few from the first on spares growing it twice.
    void MakeChainRoom() {
        constexpr std::size_t kChainRoom = 16;
        if (operands_.capacity() != 0) return;
        operands_.reserve(kChainRoom);
        joins_.reserve(kChainRoom);
    }

    // Or and And share their shape: operands joined by one keyword.
    template <typename Operand>
    Typed ParseLogicalChain(std::string_view keyword, Kind kind, Operand operand) {
        const int32_t firstPos = Peek().pos;
        Typed first = (this->*operand)();
        if (!IsKeyword(Peek(), keyword)) return first;
        RejectInFormula("'" + std::string(keyword) + "'", Peek().pos);
        RequireLogical(first, firstPos);
        MakeChainRoom();
        const std::size_t mark = operands_.size();
        operands_.push_back(first.node);
        while (AcceptKeyword(keyword)) {
            const int32_t pos = Peek().pos;
            Typed next = (this->*operand)();
            RequireLogical(next, pos);
            operands_.push_back(next.node);
        }
        const uint32_t n = MakeList(kind, firstPos, std::span(operands_).subspan(mark));
        operands_.resize(mark);
        return {n, Type::Boolean};
    }

    Typed ParseOr() { return ParseLogicalChain("Or", Kind::Or, &Parser::ParseAnd); }
    Typed ParseAnd() { return ParseLogicalChain("And", Kind::And, &Parser::ParseNot); }

    Typed ParseNot() {
        if (!IsKeyword(Peek(), "Not")) return ParseComparison();
        const int32_t pos = Peek().pos;
        RejectInFormula("'Not'", pos);
        DepthGuard guard(*this, pos);
        Advance();
        const int32_t operandPos = Peek().pos;
        Typed operand = ParseNot();
        RequireLogical(operand, operandPos);
        return {MakeList(Kind::Not, pos, std::array{operand.node}), Type::Boolean};
    }

    static bool ComparisonOf(const std::string& op, Cmp& cmp) {
        static const std::pair<const char*, Cmp> kOps[] = {
            {"=", Cmp::Eq}, {"<>", Cmp::Ne}, {"<", Cmp::Lt},
            {">", Cmp::Gt}, {"<=", Cmp::Le}, {">=", Cmp::Ge}};
        for (const auto& [text, value] : kOps) {
            if (op == text) {
                cmp = value;
                return true;
            }
        }
        return false;
    }

    Typed ParseComparison() {
        Typed left = ParseAdditive();
        Cmp cmp{};
        const Token& t = Peek();
        if (t.kind != Token::Kind::Operator || !ComparisonOf(t.text, cmp)) return left;
        const int32_t pos = t.pos;
        RejectInFormula("Comparison '" + t.text + "'", pos);
        Advance();
        Typed right = ParseAdditive();
        const uint32_t n = MakeList(Kind::Compare, pos, std::array{left.node, right.node});
        tree_.nodes[n].cmp = cmp;
        return {n, Type::Boolean};
    }

    template <typename Operand>
    Typed ParseArithChain(const char* ops, Operand operand) {
        auto isOp = [&](const Token& t) {
            if (t.kind != Token::Kind::Operator && t.kind != Token::Kind::Star) return false;
            return t.text.size() == 1 &&
                   std::string_view(ops).find(t.text[0]) != std::string_view::npos;
        };
        const int32_t firstPos = Peek().pos;
        Typed first = (this->*operand)();
        if (!isOp(Peek())) return first;
        RequireNumber(first, firstPos);
        MakeChainRoom();
        const std::size_t mark = operands_.size();
        const std::size_t joinsMark = joins_.size();
        operands_.push_back(first.node);
        joins_.push_back('\0');
        while (isOp(Peek())) {
            joins_.push_back(Peek().text[0]);
            Advance();
            const int32_t pos = Peek().pos;
            Typed next = (this->*operand)();
            RequireNumber(next, pos);
            operands_.push_back(next.node);
        }
        const uint32_t n = MakeList(Kind::Arith, firstPos, std::span(operands_).subspan(mark),
                                    std::span(joins_).subspan(joinsMark));
        operands_.resize(mark);
        joins_.resize(joinsMark);
        return {n, Type::Number};
    }

    Typed ParseAdditive() { return ParseArithChain("+-", &Parser::ParseTerm); }
    Typed ParseTerm() { return ParseArithChain("*/", &Parser::ParseUnary); }

    Typed ParseUnary() {
        const Token& t = Peek();
        if (!IsOperator(t, "-") && !IsOperator(t, "+")) return ParsePrimary();
        const bool negate = t.text == "-";
        const int32_t pos = t.pos;
        DepthGuard guard(*this, pos);
        Advance();
        const int32_t operandPos = Peek().pos;
        Typed operand = ParseUnary();
        RequireNumber(operand, operandPos);
        if (!negate) return {operand.node, Type::Number};
        ExprTree::Node& inner = tree_.nodes[operand.node];
        if (inner.kind == Kind::Number) {
            inner.number = -inner.number;
            inner.pos = pos;
            return {operand.node, Type::Number};
        }
        return {MakeList(Kind::Negate, pos, std::array{operand.node}), Type::Number};
    }

    void Expect(Token::Kind kind, const char* what) {
        if (Peek().kind != kind) Fail(std::string("Expected ") + what, Peek().pos, src_);
        Advance();
    }

    Typed ParsePrimary() {
        const Token& t = Peek();
        const int32_t pos = t.pos;
        switch (t.kind) {
            case Token::Kind::Number: {
                const uint32_t n = MakeNode(Kind::Number, pos);
                tree_.nodes[n].number = t.number;
                Advance();
                return {n, Type::Number};
            }
            case Token::Kind::Text: {
                RejectInFormula("Text", pos);
                const uint32_t n = MakeNode(Kind::Text, pos);
                tree_.nodes[n].text = uint32_t(tree_.texts.size());
                tree_.texts.push_back(t.text);
                Advance();
                return {n, Type::Text};
            }
            case Token::Kind::LParen: {
                DepthGuard guard(*this, pos);
                Advance();
                Typed inner = ParseOr();
                Expect(Token::Kind::RParen, "')'");
                return inner;
            }
            case Token::Kind::Name: return ParseNamePrimary();
            case Token::Kind::End: Fail("Expected a value", pos, src_);
            default: Unexpected();
        }
    }

    Typed ParseNamePrimary() {
        const Token& t = Peek();
        const int32_t pos = t.pos;
        if (IsKeyword(t, "True") || IsKeyword(t, "False")) {
            RejectInFormula("'" + t.text + "'", pos);
            const uint32_t n = MakeNode(Kind::Boolean, pos);
            tree_.nodes[n].boolean = IsKeyword(t, "True");
            Advance();
            return {n, Type::Boolean};
        }
        if (IsKeyword(t, "Null")) {
            RejectInFormula("'Null'", pos);
            Advance();
            return {MakeNode(Kind::Null, pos), Type::Any};
        }
        if (IsKeyword(t, "IsNull")) return ParseIsNull();
        if (IsReserved(t)) Fail("Expected a value but found '" + t.text + "'", pos, src_);
        const uint32_t n = MakeNode(Kind::Name, pos);
        tree_.nodes[n].name = AddName(t);
        Advance();
        return {n, Type::Any};
    }

    Typed ParseIsNull() {
        const int32_t pos = Peek().pos;
        RejectInFormula("'IsNull'", pos);
        Advance();
        Expect(Token::Kind::LParen, "'(' after IsNull");
        ExpectName("Expected a name in IsNull");
        const uint32_t name = AddName(Previous());
        Expect(Token::Kind::RParen, "')'");
        const uint32_t n = MakeNode(Kind::IsNull, pos);
        tree_.nodes[n].name = name;
        return {n, Type::Boolean};
    }

    std::string_view src_;
    Lexer lexer_;
    Token current_;
    Token previous_{Token::Kind::End, {}, 0, 0};
    Mode mode_;
    ExprTree::Parts& tree_;
    std::vector<std::string>& names_;
    std::vector<int32_t>& spelt_;
    std::unordered_map<std::string, uint32_t> nameIndex_;  // by upper-case name
    std::vector<uint32_t>& operands_;
    std::vector<char>& joins_;
    int depth_ = 0;
};

// ---------------------------------------------------------------------------
// Evaluation

// Null and False are false; numbers are true when not zero; text must spell
// a Boolean. `text` is the expression's, for the message.
bool BooleanOf(const TDQEVariant& v, std::string_view text) {
    if (v.IsNull()) return false;
    try {
        return v.AsBoolean();
    } catch (const EConvertError&) {
        throw EDQEError("'" + Shortened(v.AsString()) + "' is not a Boolean value in: " + ExcerptAround(text, 0));
    }
}

// Null and blank text count as 0 (in a formula; conditions stop at null
// earlier), so an unfilled cost code does not break the formula.
double NumberOf(const TDQEVariant& v, std::string_view text) {
    if (v.GetKind() != TDQEVariant::Kind::Text) return v.AsFloat();
    const std::string s = v.AsString();
    if (s.find_first_not_of(" \t") == std::string::npos) return 0;
    double d = 0;
    if (ParseNumber(s, d)) return d;
    throw EDQEError("'" + Shortened(s) + "' is not a number in: " + ExcerptAround(text, 0));
}

[[noreturn]] void DivisionByZero(std::string_view text, std::size_t pos) {
    throw EDQEError("Division by zero in: " + ExcerptAround(text, pos));
}

// A formula's value, its program run over a stack of numbers.
double Run(const FormulaCode& formula, const EvalContext& context) {
    using Op = FormulaCode::Op;
    // Most formulas need a few places; a deeply parenthesised one gets them
    // from the heap.
    constexpr std::size_t kStackInside = 32;
    double inside[kStackInside];
    std::vector<double> outside;
    double* stack = inside;
    if (formula.stackNeed > kStackInside) {
        outside.resize(formula.stackNeed);
        stack = outside.data();
    }
    const std::span<const double> numbers = formula.Numbers();
    const NameList names = formula.Names();
    const std::string_view text = formula.Text();  // for messages
    std::size_t top = 0;  // places taken
    for (const uint32_t instruction : formula.Code()) {
        const uint32_t operand = FormulaCode::OperandOf(instruction);
        switch (FormulaCode::OpOf(instruction)) {
            case Op::Number: stack[top++] = numbers[operand]; break;
            case Op::Integer: stack[top++] = double(operand); break;
            case Op::Name: stack[top++] = NumberOf(context.Lookup(names[operand]), text); break;
            case Op::Negate: stack[top - 1] = -stack[top - 1]; break;
            case Op::Add: --top, stack[top - 1] += stack[top]; break;
            case Op::Subtract: --top, stack[top - 1] -= stack[top]; break;
            case Op::Multiply: --top, stack[top - 1] *= stack[top]; break;
            case Op::Divide:
                --top;
                if (stack[top] == 0) DivisionByZero(text, operand);
                stack[top - 1] /= stack[top];
                break;
        }
    }
    return stack[0];
}

// A condition's value, its tree walked. Arithmetic over null is null, so
// that the comparison it feeds is False as it would be for the bare null.
class Evaluator {
public:
    Evaluator(const EvalContext& context, const ExprTree& tree)
        : ctx_(context), tree_(tree), nodes_(tree.Nodes()), children_(tree.Children()), ops_(tree.Ops()),
          names_(tree.Names()), text_(tree.Text()) {}

    TDQEVariant Eval(uint32_t index) const {
        const ExprTree::Node& n = nodes_[index];
        switch (n.kind) {
            case Kind::Number: return TDQEVariant(n.number);
            case Kind::Text: return TDQEVariant(std::string(tree_.Texts()[n.text]));
            case Kind::Boolean: return TDQEVariant(n.boolean);
            case Kind::Null: return TDQEVariant();
            case Kind::Name: return ctx_.Lookup(names_[n.name]);
            case Kind::IsNull: return TDQEVariant(ctx_.Lookup(names_[n.name]).IsNull());
            case Kind::Negate: return Negate(n);
            case Kind::Arith: return Arith(n);
            case Kind::Compare: return TDQEVariant(Compare(n));
            case Kind::Not: return TDQEVariant(!ToBool(Eval(Child(n, 0))));
            case Kind::And:
                for (uint32_t i = 0; i < n.list.count; ++i)
                    if (!ToBool(Eval(Child(n, i)))) return TDQEVariant(false);
                return TDQEVariant(true);
            case Kind::Or:
                for (uint32_t i = 0; i < n.list.count; ++i)
                    if (ToBool(Eval(Child(n, i)))) return TDQEVariant(true);
                return TDQEVariant(false);
        }
        return TDQEVariant();
    }

    bool ToBool(const TDQEVariant& v) const { return BooleanOf(v, text_); }

private:
    uint32_t Child(const ExprTree::Node& n, uint32_t i) const {
        return children_[n.list.first + i];
    }

    TDQEVariant Negate(const ExprTree::Node& n) const {
        TDQEVariant v = Eval(Child(n, 0));
        if (v.IsNull()) return v;
        return TDQEVariant(-NumberOf(v, text_));
    }

    TDQEVariant Arith(const ExprTree::Node& n) const {
        TDQEVariant first = Eval(Child(n, 0));
        if (first.IsNull()) return first;
        double acc = NumberOf(first, text_);
        for (uint32_t i = 1; i < n.list.count; ++i) {
            TDQEVariant v = Eval(Child(n, i));
            if (v.IsNull()) return v;
            const double x = NumberOf(v, text_);
            switch (ops_[n.list.first + i]) {
                case '+': acc += x; break;
                case '-': acc -= x; break;
                case '*': acc *= x; break;
                default:
                    if (x == 0) DivisionByZero(text_, size_t(nodes_[Child(n, i)].pos));
                    acc /= x;
                    break;
            }
        }
        return TDQEVariant(acc);
    }

    static bool IsNumberKind(const TDQEVariant& v) {
        const auto k = v.GetKind();
        return k == TDQEVariant::Kind::Integer || k == TDQEVariant::Kind::Float ||
               k == TDQEVariant::Kind::Boolean;
    }

    // Both sides as numbers when that is possible, else as bytes.
    static bool NumericPair(const TDQEVariant& a, const TDQEVariant& b, double& x, double& y) {
        const bool na = IsNumberKind(a), nb = IsNumberKind(b);
        if (!na && !nb) return false;
        if (na) x = a.AsFloat();
        if (nb) y = b.AsFloat();
        if (!na) return ParseNumber(a.AsString(), x);
        if (!nb) return ParseNumber(b.AsString(), y);
        return true;
    }

    bool Compare(const ExprTree::Node& n) const {
        const TDQEVariant a = Eval(Child(n, 0));
        const TDQEVariant b = Eval(Child(n, 1));
        if (a.IsNull() || b.IsNull()) return false;
        int c = 0;
        double x = 0, y = 0;
        if (NumericPair(a, b, x, y)) {
            c = x < y ? -1 : (x > y ? 1 : 0);
        } else {
            const int r = a.AsString().compare(b.AsString());
            c = r < 0 ? -1 : (r > 0 ? 1 : 0);
        }
        switch (n.cmp) {
            case Cmp::Eq: return c == 0;
            case Cmp::Ne: return c != 0;
            case Cmp::Lt: return c < 0;
            case Cmp::Gt: return c > 0;
            case Cmp::Le: return c <= 0;
            case Cmp::Ge: return c >= 0;
        }
        return false;
    }

    const EvalContext& ctx_;
    const ExprTree& tree_;
    std::span<const ExprTree::Node> nodes_;
    std::span<const uint32_t> children_;
    std::span<const char> ops_;
    NameList names_;
    std::string_view text_;
};

}  // namespace

std::vector<Token> Tokenize(std::string_view text) {
    CheckLength(text);
    return Lexer(text).Run();
}

namespace {

// Parses `text` in `mode` into a block with one holder.
const ExprBlock* Compile(std::string_view text, Mode mode) {
    CheckLength(text);
    // Parsed in this thread's room, then copied in the sizes it takes: the
    // block is kept as long as any record holds the formula.
    thread_local ParseRoom room;
    room.Clear();
    Parser parser(text, mode, room);
    const uint32_t root = parser.ParseAll();
    if (mode != Mode::Formula) return ExprTree::Make(text, room.names, room.spelt, room.tree, root);
    FormulaCode::Translate(room.tree, root, room.program);
    return FormulaCode::Make(text, room.names, room.spelt, room.program);
}

// Runs `make`; memory running out inside it is the language's error,
// quoting the text.
template <class F>
auto QuotingOutOfMemory(std::string_view text, F&& make) {
    try {
        return make();
    } catch (const std::bad_alloc&) {
        throw EDQEExprError("Not enough memory to compile: " + ExcerptAround(text, 0), 0);
    }
}

}  // namespace

CompiledExpr CompiledExpr::ParseFormula(std::string_view text) {
    return CompiledExpr(QuotingOutOfMemory(text, [&] { return Compile(text, Mode::Formula); }));
}

CompiledExpr CompiledExpr::ParseCondition(std::string_view text) {
    return CompiledExpr(QuotingOutOfMemory(text, [&] { return Compile(text, Mode::Condition); }));
}

std::string_view CompiledExpr::Text() const { return block_ ? block().Text() : std::string_view(); }

NameList CompiledExpr::Names() const { return block_ ? block().Names() : NameList(); }

TDQEVariant CompiledExpr::Evaluate(const EvalContext& context) const {
    if (!block_) throw EDQEError("The expression has not been compiled");
    if (!block().formula) {
        const auto& tree = static_cast<const ExprTree&>(block());
        Evaluator ev(context, tree);
        return TDQEVariant(ev.ToBool(ev.Eval(tree.root())));
    }
    const auto& formula = static_cast<const FormulaCode&>(block());
    const double d = Run(formula, context);
    if (!std::isfinite(d)) throw EDQEError("The result is out of range in: " + ExcerptAround(formula.Text(), 0));
    return TDQEVariant(d);
}

bool CompiledExpr::Test(const EvalContext& context) const {
    if (!block_) throw EDQEError("The expression has not been compiled");
    if (block().formula) return Run(static_cast<const FormulaCode&>(block()), context) != 0;
    const auto& tree = static_cast<const ExprTree&>(block());
    Evaluator ev(context, tree);
    return ev.ToBool(ev.Eval(tree.root()));
}

// ---------------------------------------------------------------------------
// Queries

SelectQuery SelectQuery::Parse(std::string_view sql) {
    CheckLength(sql);
    ParseRoom scratch;  // the WHERE clause as parsed in place; compiled again below
    Parser p(sql, Mode::Query, scratch);
    SelectQuery q;
    p.ExpectKeyword("SELECT");
    if (p.Peek().kind == Token::Kind::Star) {
        p.Advance();
    } else {
        q.selectAll = false;
        do {
            q.fields.push_back(p.ExpectName("Expected a field name or '*'"));
        } while (p.Peek().kind == Token::Kind::Comma && (p.Advance(), true));
    }
    p.ExpectKeyword("FROM");
    q.table = p.ExpectName("Expected a table name");
    if (p.AcceptKeyword("WHERE")) {
        const size_t start = size_t(p.Peek().pos);
        p.ParseExpression();
        const Token& last = p.Previous();
        const size_t end = size_t(last.pos) + size_t(last.length);
        // The clause has parsed in place (so errors carry offsets into the
        // whole statement); compiling it on its own gives the stored form.
        q.where = CompiledExpr::ParseCondition(sql.substr(start, end - start));
    }
    if (p.AcceptKeyword("ORDER")) {
        p.ExpectKeyword("BY");
        do {
            if (q.orderBy.size() == kMaxSortKeys)
                Fail("Too many sort keys (at most " + std::to_string(kMaxSortKeys) + ")", p.Peek().pos, sql);
            OrderKey key;
            key.field = p.ExpectName("Expected a field name");
            if (p.AcceptKeyword("DESC")) {
                key.descending = true;
            } else {
                p.AcceptKeyword("ASC");
            }
            q.orderBy.push_back(std::move(key));
        } while (p.Peek().kind == Token::Kind::Comma && (p.Advance(), true));
    }
    if (p.Peek().kind != Token::Kind::End) p.Unexpected();
    return q;
}

}  // namespace vorn::dqe
