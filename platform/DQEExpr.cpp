// The expression language: one tokenizer, one recursive-descent parser and
// one syntax tree for formulas, conditions and the WHERE clause of queries.
#include "platform/DQEExpr.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <utility>

#include "host/Exceptions.h"
#include "host/GBKText.h"

namespace vorn::dqe {

// Chains of the same precedence (a+b-c, a And b And c) are one node with a
// list of operands, so a long formula does not make a deep tree: depth comes
// only from parentheses, unary minus and Not, which the parser bounds.
struct ExprNode {
    // The kind decides which other fields hold data. Number, Text and Boolean are leaves that keep
    // a literal, and Name and IsNull keep a field name in text and have no args. Negate and Not
    // have one argument and Compare has two. Arith, And and Or have at least two, because the
    // parser builds such a node only after it has seen a joining operator.
    enum class Kind : uint8_t {
        Number, Text, Boolean, Null, Name, IsNull, Negate, Not, Arith, Compare, And, Or
    };
    enum class Cmp : uint8_t { Eq, Ne, Lt, Gt, Le, Ge };

    Kind kind = Kind::Null;
    // Byte offset into the parsed text. Chains take the offset of their first operand, while
    // Compare takes that of its operator.
    int32_t pos = 0;
    double number = 0;
    bool boolean = false;
    bool formula = false;  // set on the root: how the tree is evaluated
    std::string text;      // a text literal or a name
    Cmp cmp = Cmp::Eq;
    // Holds exactly one entry fewer than args. For 2 + 3 * 4 - 1 the root has the arguments 2, (3
    // * 4) and 1 with ops '+' and '-', and the product is an Arith node of its own.
    std::vector<char> ops;  // Arith: ops[i] joins args[i] and args[i + 1]
    std::vector<std::unique_ptr<ExprNode>> args;
};

namespace {

using Node = std::unique_ptr<ExprNode>;

// Parentheses, unary signs and Not each add a level; beyond this the text is
// refused rather than risking the stack.
constexpr int kMaxDepth = 200;

// The offset counts bytes from zero and goes both into the message and into the exception, so a
// caller can place a cursor. For "1 + $" the message reads: Unknown character '$' at position 4
// in: 1 + $.
[[noreturn]] void Fail(const std::string& what, int32_t pos, std::string_view text) {
    throw EDQEExprError(
        what + " at position " + std::to_string(pos) + " in: " + std::string(text), pos);
}

// A printable ASCII byte is shown in quotes and another byte as hex, such as 0x01, so the message
// never carries a control byte or half of a double-byte character.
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
// A colon may continue a name but not start one, and a digit likewise. The trail byte of a
// double-byte character is not tested here: ScanName steps over it.
bool IsNameChar(unsigned char c) { return IsNameStart(c) || IsDigit(c) || c == ':'; }

// A decimal number written the way the language writes one, after an
// optional sign and between blanks: no "inf", "nan" or hexadecimal.
bool ParseNumber(std::string_view s, double& out) {
    // The lexer checks its number tokens here, and the evaluator uses the same function for text
    // values, so both accept one syntax. " -12.5 " gives -12.5, while "- 5" fails because a blank
    // may not follow the sign.
    size_t b = 0, e = s.size();
    while (b < e && IsBlank(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && IsBlank(static_cast<unsigned char>(s[e - 1]))) --e;
    bool negative = false;
    // The sign is taken by hand because from_chars does not accept a leading '+'.
    if (b < e && (s[b] == '+' || s[b] == '-')) {
        negative = s[b] == '-';
        ++b;
    }
    if (b >= e) return false;
    const unsigned char first = static_cast<unsigned char>(s[b]);
    // This test keeps out the "inf" and "nan" that from_chars would take, and also a second sign,
    // as in "+-5".
    if (!IsDigit(first) && first != '.') return false;
    double v = 0;
    auto [ptr, ec] = std::from_chars(s.data() + b, s.data() + e, v);
    // Conversion must use up the whole text: "0x10" stops after the 0 and is refused. A magnitude
    // that a double cannot hold, such as 1e999, comes back as an error code.
    if (ec != std::errc() || ptr != s.data() + e || !std::isfinite(v)) return false;
    out = negative ? -v : v;
    return true;
}

// ---------------------------------------------------------------------------
// Tokens

class Lexer {
public:
    explicit Lexer(std::string_view text) : s_(text) {}

    // The list always ends with one End token placed at the text's length, even for empty input.
    // The parser relies on it to look at the current token without a bounds check.
    std::vector<Token> Run() {
        std::vector<Token> out;
        for (;;) {
            while (i_ < s_.size() && IsBlank(At(i_))) ++i_;
            if (i_ >= s_.size()) break;
            out.push_back(Next());
        }
        out.push_back(Token{Token::Kind::End, {}, Pos(s_.size()), 0});
        return out;
    }

private:
    unsigned char At(size_t i) const { return static_cast<unsigned char>(s_[i]); }
    static int32_t Pos(size_t i) { return static_cast<int32_t>(i); }

    // The length is measured from start to i_, so the scanner must have moved past the token
    // before calling this. It covers the source bytes, quotes included, and can therefore be
    // longer than the token's text.
    Token Make(Token::Kind kind, std::string text, size_t start) const {
        return Token{kind, std::move(text), Pos(start), Pos(i_ - start)};
    }

    // A token whose text is its source bytes.
    Token Spanned(Token::Kind kind, size_t start) const {
        return Make(kind, std::string(s_.substr(start, i_ - start)), start);
    }

    // The index after the double-byte character that starts at i.
    size_t SkipDoubleByte(size_t i) const {
        // A lead byte at the very end has no partner. Stopping here keeps the scanners from
        // stepping past the end of the text.
        if (i + 1 >= s_.size()) Fail("Incomplete double-byte character", Pos(i), s_);
        return i + 2;
    }

    Token Next() {
        const size_t start = i_;
        const unsigned char c = At(i_);
        // A dot begins a number only when a digit follows, so ".5" is one token while a lone dot
        // ends up as an unknown character.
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
                // The longer operator wins: "<>" and "<=" are one token each, not two. With a
                // blank between the characters they stay separate and the parser refuses the
                // second.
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
        // The exponent is taken only if a digit follows the 'e' and its optional sign. "1e5" is
        // one number, but "1e" gives the number 1 and then the name e, which leaves i_ where the
        // name starts.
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
        return Spanned(Token::Kind::Number, start);
    }

    Token ScanName() {
        const size_t start = i_;
        // A double-byte character is skipped as a pair, since its second byte may equal an ASCII
        // sign that would otherwise end the name.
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
                // With 'it''s' the first of the two inner quotes finds a second one behind it, so
                // one quote is added and both are skipped. The last quote has no such neighbour
                // and closes the token. Brackets skip this test, so the first ']' always closes.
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
        // An empty text literal is a valid value, but an empty name could not refer to a field or
        // table.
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

// A parsed subtree with its static type. The type lives only during parsing, where it lets errors
// such as adding a text literal be reported with a position; the tree itself does not keep it.
struct Typed {
    Node node;
    Type type;
};

constexpr const char* kExprKeywords[] = {"And", "Or", "Not", "True", "False", "Null", "IsNull"};
constexpr const char* kQueryKeywords[] = {"SELECT", "FROM", "WHERE", "ORDER", "BY", "ASC", "DESC"};

Node MakeNode(ExprNode::Kind kind, int32_t pos) {
    auto n = std::make_unique<ExprNode>();
    n->kind = kind;
    n->pos = pos;
    return n;
}

// One method per precedence level, loosest first: Or, And, Not, comparison, + and -, * and /,
// unary sign, primary. Each level calls the next tighter one for its operands and passes a lone
// operand up unchanged, so "a Or b And c" becomes Or(a, And(b, c)). The source and the tokens must
// belong together, because token offsets are used to index the source.
class Parser {
public:
    Parser(std::string_view source, std::vector<Token> tokens, Mode mode)
        : src_(source), toks_(std::move(tokens)), mode_(mode) {}

    // The whole text as one expression of the parser's mode.
    Node ParseAll() {
        Node root = ParseExpression();
        // ParseExpression stops quietly at the first token it cannot use. This test turns
        // leftovers such as the second '<' in "a < b < c" into an error; a query skips it because
        // ORDER may follow the condition.
        if (Peek().kind != Token::Kind::End) Unexpected();
        return root;
    }

    // An expression that must be a formula or a condition, as the mode says.
    Node ParseExpression() {
        const int32_t start = Peek().pos;
        Typed t = ParseOr();
        // A bare name passes in either mode, since its type is known only when it is evaluated.
        if (mode_ == Mode::Formula) {
            RequireNumber(t, start);
        } else if (t.type != Type::Boolean && t.type != Type::Any) {
            Fail("Expected a condition", start, src_);
        }
        return std::move(t.node);
    }

    // Moves the list out, so it is to be called once, after parsing.
    std::vector<std::string> TakeNames() { return std::move(names_); }

    const Token& Peek() const { return toks_[k_]; }
    // Needs at least one token to have been consumed already.
    const Token& Previous() const { return toks_[k_ - 1]; }
    void Advance() {
        // The End token is never passed, so Peek stays valid however often this is called.
        if (toks_[k_].kind != Token::Kind::End) ++k_;
    }

    // An unquoted name equal to the keyword, without regard to case.
    bool IsKeyword(const Token& t, const char* keyword) const {
        return t.kind == Token::Kind::Name && !IsQuoted(t) && text::SameText(t.text, keyword);
    }

    bool IsReserved(const Token& t) const {
        // The kind is tested before IsQuoted on purpose: the End token's offset lies one past the
        // source and must not be used to read it.
        if (t.kind != Token::Kind::Name || IsQuoted(t)) return false;
        for (const char* k : kExprKeywords)
            if (text::SameText(t.text, k)) return true;
        // The query words are reserved only inside a query. A condition may use Order as a plain
        // field name, while in a SELECT it has to be written [Order].
        if (mode_ != Mode::Query) return false;
        for (const char* k : kQueryKeywords)
            if (text::SameText(t.text, k)) return true;
        return false;
    }

    bool AcceptKeyword(const char* keyword) {
        if (!IsKeyword(Peek(), keyword)) return false;
        Advance();
        return true;
    }

    void ExpectKeyword(const char* keyword) {
        if (!AcceptKeyword(keyword)) Fail(std::string("Expected ") + keyword, Peek().pos, src_);
    }

    // A name that is not a keyword (quote a keyword to use it as a name).
    std::string ExpectName(const char* what) {
        const Token& t = Peek();
        // Here the argument is the whole message, unlike in ExpectKeyword and Expect, which put
        // "Expected " in front of theirs.
        if (t.kind != Token::Kind::Name || IsReserved(t)) Fail(what, t.pos, src_);
        std::string name = t.text;
        Advance();
        return name;
    }

    [[noreturn]] void Unexpected() const {
        const Token& t = Peek();
        if (t.kind == Token::Kind::End) Fail("Unexpected end of text", t.pos, src_);
        Fail("Unexpected '" + std::string(src_.substr(size_t(t.pos), size_t(t.length))) + "'",
             t.pos, src_);
    }

private:
    // Parentheses, signs and Not count towards kMaxDepth while they are open.
    class DepthGuard {
    public:
        DepthGuard(Parser& p, int32_t pos) : p_(p) {
            // The 200th open level is still accepted and the 201st raises. Only nesting counts:
            // "((1))" reaches 2, while "(1)+(2)" never goes above 1 because the destructor gives
            // each level back.
            if (++p_.depth_ > kMaxDepth) Fail("Expression nested too deeply", pos, p_.src_);
        }
        ~DepthGuard() { --p_.depth_; }
        DepthGuard(const DepthGuard&) = delete;
        DepthGuard& operator=(const DepthGuard&) = delete;

    private:
        Parser& p_;
    };

    bool IsQuoted(const Token& t) const {
        // Token text has lost its quotes, so the first source byte is the way to tell [Not], a
        // name, from Not, a keyword.
        const char c = src_[size_t(t.pos)];
        return c == '[' || c == '"';
    }

    bool IsOperator(const Token& t, const char* op) const {
        return t.kind == Token::Kind::Operator && t.text == op;
    }

    void RejectInFormula(const std::string& what, int32_t pos) const {
        if (mode_ == Mode::Formula) Fail(what + " is not allowed in a formula", pos, src_);
    }

    void RequireNumber(const Typed& t, int32_t pos) const {
        // Any is let through; whether the value really is a number is then decided by ToNumber
        // during evaluation.
        if (t.type == Type::Number || t.type == Type::Any) return;
        Fail(t.type == Type::Text ? "Text cannot be used as a number" : "Expected a number", pos,
             src_);
    }

    void RequireLogical(const Typed& t, int32_t pos) const {
        if (t.type == Type::Boolean || t.type == Type::Any) return;
        Fail("Expected a condition", pos, src_);
    }

    void AddName(const std::string& name) {
        // Each name is kept once, in the spelling met first, and in order of appearance: "a + B +
        // A" gives a and B.
        for (const std::string& n : names_)
            if (text::SameText(n, name)) return;
        names_.push_back(name);
    }

    // Or and And share their shape: operands joined by one keyword.
    template <typename Operand>
    Typed ParseLogicalChain(const char* keyword, ExprNode::Kind kind, Operand operand) {
        const int32_t firstPos = Peek().pos;
        Typed first = (this->*operand)();
        // Without the keyword the operand goes back untouched with its own type. That is how
        // numbers, and whole formulas, pass through the logical levels without being required to
        // be conditions.
        if (!IsKeyword(Peek(), keyword)) return first;
        RejectInFormula(std::string("'") + keyword + "'", Peek().pos);
        RequireLogical(first, firstPos);
        Node chain = MakeNode(kind, firstPos);
        chain->args.push_back(std::move(first.node));
        // The first pass consumes the keyword seen above, so a chain always gets its second
        // operand or raises.
        while (AcceptKeyword(keyword)) {
            const int32_t pos = Peek().pos;
            Typed next = (this->*operand)();
            RequireLogical(next, pos);
            chain->args.push_back(std::move(next.node));
        }
        return {std::move(chain), Type::Boolean};
    }

    Typed ParseOr() { return ParseLogicalChain("Or", ExprNode::Kind::Or, &Parser::ParseAnd); }
    Typed ParseAnd() { return ParseLogicalChain("And", ExprNode::Kind::And, &Parser::ParseNot); }

    Typed ParseNot() {
        if (!IsKeyword(Peek(), "Not")) return ParseComparison();
        const int32_t pos = Peek().pos;
        RejectInFormula("'Not'", pos);
        DepthGuard guard(*this, pos);
        Advance();
        const int32_t operandPos = Peek().pos;
        // Calling itself allows "Not Not a", and falling through to the comparison makes "Not a =
        // b" mean Not (a = b). Since every Not recurses, the guard above has to be taken first.
        Typed operand = ParseNot();
        RequireLogical(operand, operandPos);
        Node n = MakeNode(ExprNode::Kind::Not, pos);
        n->args.push_back(std::move(operand.node));
        return {std::move(n), Type::Boolean};
    }

    static bool ComparisonOf(const std::string& op, ExprNode::Cmp& cmp) {
        static const std::pair<const char*, ExprNode::Cmp> kOps[] = {
            {"=", ExprNode::Cmp::Eq},  {"<>", ExprNode::Cmp::Ne}, {"<", ExprNode::Cmp::Lt},
            {">", ExprNode::Cmp::Gt},  {"<=", ExprNode::Cmp::Le}, {">=", ExprNode::Cmp::Ge}};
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
        ExprNode::Cmp cmp{};
        const Token& t = Peek();
        // At most one comparison is read per level; to compare its result again, parentheses are
        // needed. The operand types are not checked, because Compare accepts mixed kinds.
        if (t.kind != Token::Kind::Operator || !ComparisonOf(t.text, cmp)) return left;
        const int32_t pos = t.pos;
        RejectInFormula("Comparison '" + t.text + "'", pos);
        Advance();
        Typed right = ParseAdditive();
        Node n = MakeNode(ExprNode::Kind::Compare, pos);
        n->cmp = cmp;
        n->args.push_back(std::move(left.node));
        n->args.push_back(std::move(right.node));
        return {std::move(n), Type::Boolean};
    }

    template <typename Operand>
    Typed ParseArithChain(const char* ops, Operand operand) {
        auto isOp = [&](const Token& t) {
            // '*' has a token kind of its own, as it also stands for all fields after SELECT, so
            // both kinds are admitted here. The length test then keeps out "<=", "<>" and ">=".
            if (t.kind != Token::Kind::Operator && t.kind != Token::Kind::Star) return false;
            return t.text.size() == 1 &&
                   std::string_view(ops).find(t.text[0]) != std::string_view::npos;
        };
        const int32_t firstPos = Peek().pos;
        Typed first = (this->*operand)();
        if (!isOp(Peek())) return first;
        // Checked only once an operator follows. A text literal on its own must still get through,
        // or a comparison with 'abc' could not be parsed.
        RequireNumber(first, firstPos);
        Node chain = MakeNode(ExprNode::Kind::Arith, firstPos);
        chain->args.push_back(std::move(first.node));
        while (isOp(Peek())) {
            chain->ops.push_back(Peek().text[0]);
            Advance();
            const int32_t pos = Peek().pos;
            Typed next = (this->*operand)();
            RequireNumber(next, pos);
            chain->args.push_back(std::move(next.node));
        }
        return {std::move(chain), Type::Number};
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
        // A sign binds tighter than any binary operator and may be repeated: "2 - -3" reads the
        // second sign here and gives 5.
        Typed operand = ParseUnary();
        RequireNumber(operand, operandPos);
        if (!negate) return {std::move(operand.node), Type::Number};
        // A negated literal is folded into the number itself, so "-5" is one leaf holding -5. This
        // also works through parentheses, which leave no node behind.
        if (operand.node->kind == ExprNode::Kind::Number) {
            operand.node->number = -operand.node->number;
            operand.node->pos = pos;
            return {std::move(operand.node), Type::Number};
        }
        Node n = MakeNode(ExprNode::Kind::Negate, pos);
        n->args.push_back(std::move(operand.node));
        return {std::move(n), Type::Number};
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
                Node n = MakeNode(ExprNode::Kind::Number, pos);
                ParseNumber(t.text, n->number);  // the lexer has checked it
                Advance();
                return {std::move(n), Type::Number};
            }
            case Token::Kind::Text: {
                RejectInFormula("Text", pos);
                Node n = MakeNode(ExprNode::Kind::Text, pos);
                n->text = t.text;
                Advance();
                return {std::move(n), Type::Text};
            }
            case Token::Kind::LParen: {
                DepthGuard guard(*this, pos);
                Advance();
                // ParseOr and not ParseExpression, because parentheses in a condition may hold a
                // plain number, as in (a + 1) * 2 > 6. ParseExpression would demand a condition
                // there.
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
            Node n = MakeNode(ExprNode::Kind::Boolean, pos);
            n->boolean = IsKeyword(t, "True");
            Advance();
            return {std::move(n), Type::Boolean};
        }
        if (IsKeyword(t, "Null")) {
            RejectInFormula("'Null'", pos);
            Advance();
            return {MakeNode(ExprNode::Kind::Null, pos), Type::Any};
        }
        if (IsKeyword(t, "IsNull")) return ParseIsNull();
        // Catches a keyword where an operand belongs, such as the second And in "a And And b".
        // Quoted names are not reserved and carry on below.
        if (IsReserved(t)) Fail("Expected a value but found '" + t.text + "'", pos, src_);
        Node n = MakeNode(ExprNode::Kind::Name, pos);
        n->text = t.text;
        AddName(t.text);
        Advance();
        return {std::move(n), Type::Any};
    }

    Typed ParseIsNull() {
        const int32_t pos = Peek().pos;
        RejectInFormula("'IsNull'", pos);
        Advance();
        Expect(Token::Kind::LParen, "'(' after IsNull");
        Node n = MakeNode(ExprNode::Kind::IsNull, pos);
        // The argument is a name, not an expression. It is added to the names as well, so a field
        // used only inside IsNull is still reported.
        n->text = ExpectName("Expected a name in IsNull");
        AddName(n->text);
        Expect(Token::Kind::RParen, "')'");
        return {std::move(n), Type::Boolean};
    }

    std::string_view src_;
    std::vector<Token> toks_;
    Mode mode_;
    size_t k_ = 0;
    int depth_ = 0;
    std::vector<std::string> names_;
};

// ---------------------------------------------------------------------------
// Evaluation

class Evaluator {
public:
    // Holds a reference and a view, not copies, so the context and the text must outlive the
    // evaluator. Evaluate and Test create one for a single call.
    Evaluator(const EvalContext& context, bool formula, std::string_view text)
        : ctx_(context), formula_(formula), text_(text) {}

    TDQEVariant Eval(const ExprNode& n) const {
        using K = ExprNode::Kind;
        switch (n.kind) {
            case K::Number: return TDQEVariant(n.number);
            case K::Text: return TDQEVariant(n.text);
            case K::Boolean: return TDQEVariant(n.boolean);
            case K::Null: return TDQEVariant();
            case K::Name: return ctx_.Lookup(n.text);
            case K::IsNull: return TDQEVariant(ctx_.Lookup(n.text).IsNull());
            case K::Negate: return Negate(n);
            case K::Arith: return Arith(n);
            case K::Compare: return TDQEVariant(Compare(n));
            // Logic has two values, not three. With a null, "a = 1" is False, so "Not (a = 1)" is
            // True, while "a <> 1" is False.
            case K::Not: return TDQEVariant(!ToBool(Eval(*n.args[0])));
            case K::And:
                // Stops at the first false operand, so later ones are neither looked up nor able
                // to raise. In "a <> 0 And 10 / a > 2" a zero a never reaches the division. Or
                // stops likewise at the first true operand.
                for (const auto& a : n.args)
                    if (!ToBool(Eval(*a))) return TDQEVariant(false);
                return TDQEVariant(true);
            case K::Or:
                for (const auto& a : n.args)
                    if (ToBool(Eval(*a))) return TDQEVariant(true);
                return TDQEVariant(false);
        }
        return TDQEVariant();
    }

    // Null and False are false; numbers are true when not zero; text must
    // spell a Boolean.
    bool ToBool(const TDQEVariant& v) const {
        if (v.IsNull()) return false;
        try {
            // A conversion failure is raised again as an engine error that quotes both the value
            // and the expression.
            return v.AsBoolean();
        } catch (const EConvertError&) {
            throw EDQEError("'" + v.AsString() + "' is not a Boolean value in: " +
                            std::string(text_));
        }
    }

    // Null and blank text count as 0 (in a formula; conditions stop at null
    // earlier), so an unfilled cost code does not break the formula.
    double ToNumber(const TDQEVariant& v) const {
        if (v.GetKind() != TDQEVariant::Kind::Text) return v.AsFloat();
        const std::string s = v.AsString();
        if (s.find_first_not_of(" \t") == std::string::npos) return 0;
        double d = 0;
        if (ParseNumber(s, d)) return d;
        throw EDQEError("'" + s + "' is not a number in: " + std::string(text_));
    }

private:
    // In a condition, arithmetic over null is null, so that the comparison
    // it feeds is False as it would be for the bare null.
    TDQEVariant Negate(const ExprNode& n) const {
        TDQEVariant v = Eval(*n.args[0]);
        if (!formula_ && v.IsNull()) return v;
        return TDQEVariant(-ToNumber(v));
    }

    TDQEVariant Arith(const ExprNode& n) const {
        TDQEVariant first = Eval(*n.args[0]);
        if (!formula_ && first.IsNull()) return first;
        double acc = ToNumber(first);
        // Works strictly from left to right, as equal precedence requires: 10 - 4 - 3 goes 10, 6,
        // 3.
        for (size_t i = 1; i < n.args.size(); ++i) {
            TDQEVariant v = Eval(*n.args[i]);
            // In a condition the first null ends the chain, so operands after it are not
            // evaluated.
            if (!formula_ && v.IsNull()) return v;
            const double x = ToNumber(v);
            switch (n.ops[i - 1]) {
                case '+': acc += x; break;
                case '-': acc -= x; break;
                case '*': acc *= x; break;
                default:
                    // In a formula a null or blank divisor has become 0 by now and raises here
                    // too.
                    if (x == 0) throw EDQEError("Division by zero in: " + std::string(text_));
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
        // Two texts are never compared as numbers, even if both look like numbers: '10' sorts
        // before '9' because '1' is the smaller byte. One numeric side is enough to try: '10'
        // against the number 9 compares as 10 and 9.
        if (!na && !nb) return false;
        if (na) x = a.AsFloat();
        if (nb) y = b.AsFloat();
        // If the text does not parse, the result is false and Compare falls back to strings,
        // ignoring x and y.
        if (!na) return ParseNumber(a.AsString(), x);
        if (!nb) return ParseNumber(b.AsString(), y);
        return true;
    }

    bool Compare(const ExprNode& n) const {
        const TDQEVariant a = Eval(*n.args[0]);
        const TDQEVariant b = Eval(*n.args[1]);
        // Every operator gives False when a side is null, including '=' with Null on both sides.
        // IsNull is the way to test for it.
        if (a.IsNull() || b.IsNull()) return false;
        int c = 0;
        double x = 0, y = 0;
        if (NumericPair(a, b, x, y)) {
            c = x < y ? -1 : (x > y ? 1 : 0);
        } else {
            // An exact byte comparison, so 'abc' and 'ABC' differ.
            const int r = a.AsString().compare(b.AsString());
            c = r < 0 ? -1 : (r > 0 ? 1 : 0);
        }
        switch (n.cmp) {
            case ExprNode::Cmp::Eq: return c == 0;
            case ExprNode::Cmp::Ne: return c != 0;
            case ExprNode::Cmp::Lt: return c < 0;
            case ExprNode::Cmp::Gt: return c > 0;
            case ExprNode::Cmp::Le: return c <= 0;
            case ExprNode::Cmp::Ge: return c >= 0;
        }
        return false;
    }

    const EvalContext& ctx_;
    bool formula_;
    std::string_view text_;
};

}  // namespace

std::vector<Token> Tokenize(std::string_view text) { return Lexer(text).Run(); }

namespace {

// Parses `text` in `mode`; the compiled pieces go to the out-parameters
// because CompiledExpr keeps them private.
Node Compile(std::string_view text, Mode mode, std::vector<std::string>& names) {
    Parser parser(text, Tokenize(text), mode);
    Node root = parser.ParseAll();
    // Only the root is marked. Evaluate and Test read the flag there to choose how null is treated
    // and what kind of result is due.
    root->formula = mode == Mode::Formula;
    names = parser.TakeNames();
    return root;
}

}  // namespace

CompiledExpr CompiledExpr::ParseFormula(std::string_view text) {
    CompiledExpr e;
    e.text_ = std::string(text);
    e.root_ = Compile(text, Mode::Formula, e.names_);
    return e;
}

CompiledExpr CompiledExpr::ParseCondition(std::string_view text) {
    CompiledExpr e;
    e.text_ = std::string(text);
    e.root_ = Compile(text, Mode::Condition, e.names_);
    return e;
}

TDQEVariant CompiledExpr::Evaluate(const EvalContext& context) const {
    if (!root_) throw EDQEError("The expression has not been compiled");
    Evaluator ev(context, root_->formula, text_);
    TDQEVariant v = ev.Eval(*root_);
    // A condition always yields a Boolean, so a bare name or Null at the root is converted instead
    // of being returned as it is.
    if (!root_->formula) return TDQEVariant(ev.ToBool(v));
    const double d = ev.ToNumber(v);
    // Arithmetic can overflow although each literal was in range: 1e308 * 10 becomes infinite and
    // is refused here.
    if (!std::isfinite(d)) throw EDQEError("The result is out of range in: " + text_);
    return TDQEVariant(d);
}

bool CompiledExpr::Test(const EvalContext& context) const {
    if (!root_) throw EDQEError("The expression has not been compiled");
    Evaluator ev(context, root_->formula, text_);
    TDQEVariant v = ev.Eval(*root_);
    // A formula counts as true when its value is not zero.
    if (root_->formula) return ev.ToNumber(v) != 0;
    return ev.ToBool(v);
}

// ---------------------------------------------------------------------------
// Queries

SelectQuery SelectQuery::Parse(std::string_view sql) {
    Parser p(sql, Tokenize(sql), Mode::Query);
    SelectQuery q;
    p.ExpectKeyword("SELECT");
    if (p.Peek().kind == Token::Kind::Star) {
        p.Advance();
    } else {
        q.selectAll = false;
        do {
            // The comma is consumed by the loop condition, so a name must follow it. "SELECT a,
            // FROM t" fails because FROM is reserved.
            q.fields.push_back(p.ExpectName("Expected a field name or '*'"));
        } while (p.Peek().kind == Token::Kind::Comma && (p.Advance(), true));
    }
    p.ExpectKeyword("FROM");
    q.table = p.ExpectName("Expected a table name");
    if (p.AcceptKeyword("WHERE")) {
        // The clause is cut out by token offsets. In "SELECT * FROM t WHERE a = 'x' ORDER BY b" it
        // starts at 22, and the last token starts at 26 with length 3, quotes included, so the end
        // is 29 and the stored text is a = 'x'.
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
            OrderKey key;
            key.field = p.ExpectName("Expected a field name");
            if (p.AcceptKeyword("DESC")) {
                key.descending = true;
            } else {
                // ASC may be written but changes nothing, so its result is ignored.
                p.AcceptKeyword("ASC");
            }
            q.orderBy.push_back(std::move(key));
        } while (p.Peek().kind == Token::Kind::Comma && (p.Advance(), true));
    }
    if (p.Peek().kind != Token::Kind::End) p.Unexpected();
    return q;
}

}  // namespace vorn::dqe
