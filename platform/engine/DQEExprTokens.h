// The tokens of the expression language (lexical rules in DQEExpr.h), for
// code that rewrites or searches a text without compiling it: the expression
// replacer renames variables in place, a view finds where a name stands for
// its message. Tokenize lives with the parser in DQEExpr.cpp, which shares
// its lexer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/core/RuntimeApi.h"

namespace vorn::dqe {

struct Token {
    enum class Kind { Number, Name, Text, Operator, LParen, RParen, Comma, Star, End };
    Kind kind;
    std::string text;  // Name: the name without brackets/quotes; Text: unquoted
    int32_t pos;       // byte offset of the token's first byte
    int32_t length;    // bytes the token spans in the source
    double number = 0;  // Number: its value, read once by the lexer that checks it
};

// The words of the language; an unquoted name spelling one of them, in any
// letter case, is that word and not a variable.
inline constexpr std::string_view kExprKeywords[] = {"And",   "Or",   "Not",   "True",
                                                     "False", "Null", "IsNull"};

// Splits text into tokens (the last is End). Raises EDQEExprError.
VORN_API std::vector<Token> Tokenize(std::string_view text);

}  // namespace vorn::dqe
