// Variable renaming in formula text, on the engine's own tokens, so that a
// code is only ever replaced where the language sees that whole variable.
#include <algorithm>

#include "host/core/Exceptions.h"
#include "host/core/GBKText.h"
#include "host/rqp4/RQP4ModelUtils.h"
#include "platform/engine/DQEExprTokens.h"

namespace vorn::rqp4 {

namespace {

bool IsExprKeyword(std::string_view name) {
    return std::any_of(std::begin(dqe::kExprKeywords), std::end(dqe::kExprKeywords),
                       [&](std::string_view k) { return text::SameText(name, k); });
}

// True when `s` holds `c` as a single-byte character (not as a trail byte).
bool HoldsSingleByte(std::string_view s, char c) {
    for (size_t i = 0; i < s.size(); ++i) {
        if (text::IsLeadByte(static_cast<unsigned char>(s[i]))) {
            ++i;
            continue;
        }
        if (s[i] == c) return true;
    }
    return false;
}

std::string DoubleQuoted(std::string_view name) {
    std::string out = "\"";
    for (size_t i = 0; i < name.size(); ++i) {
        out += name[i];
        if (text::IsLeadByte(static_cast<unsigned char>(name[i])) && i + 1 < name.size())
            out += name[++i];
        else if (name[i] == '"')
            out += '"';
    }
    return out + "\"";
}

// The replacement written the way the source wrote the variable: a name in
// [brackets] or "quotes" stays quoted (a bracket can hold no ']', so such a
// replacement switches to double quotes).
std::string Spell(std::string_view source, const dqe::Token& token,
                  const std::string& replacement) {
    const char open = source[size_t(token.pos)];
    if (open == '[' && !HoldsSingleByte(replacement, ']')) return "[" + replacement + "]";
    if (open == '[' || open == '"') return DoubleQuoted(replacement);
    return replacement;
}

bool IsVariable(std::string_view source, const dqe::Token& token) {
    if (token.kind != dqe::Token::Kind::Name) return false;
    const char open = source[size_t(token.pos)];
    return open == '[' || open == '"' || !IsExprKeyword(token.text);
}

}  // namespace

TExprReplacer::TExprReplacer(const std::string& expr) : expr_(expr) {}
TExprReplacer::~TExprReplacer() = default;

void TExprReplacer::SetExpr(const std::string& expr) { expr_ = expr; }

std::string TExprReplacer::ReplaceVar(const std::vector<std::string>& codes,
                                      const std::vector<std::string>& replacements) {
    std::vector<dqe::Token> tokens;
    try {
        tokens = dqe::Tokenize(expr_);
    } catch (const EDQEExprError&) {
        return expr_;
    }
    const size_t pairs = std::min(codes.size(), replacements.size());
    std::string out;
    out.reserve(expr_.size());
    size_t copied = 0;  // bytes of expr_ already in `out`
    for (const dqe::Token& token : tokens) {
        if (!IsVariable(expr_, token)) continue;
        for (size_t i = 0; i < pairs; ++i) {
            if (!text::SameText(token.text, codes[i])) continue;
            out.append(expr_, copied, size_t(token.pos) - copied);
            out += Spell(expr_, token, replacements[i]);
            copied = size_t(token.pos) + size_t(token.length);
            break;
        }
    }
    out.append(expr_, copied, std::string::npos);
    return out;
}

}  // namespace vorn::rqp4
