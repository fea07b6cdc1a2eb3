/*
 * Checks that TExprReplacer swaps variable names in expression text and leaves everything else
 * byte for byte as it was. A table of cases feeds ReplaceVar with an expression and two parallel
 * lists of codes and replacements. A second test reuses one replacer through SetExpr. The GBK
 * constants supply double-byte names that share prefixes or first characters, where plain byte
 * search would go wrong.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "VORN/Common/VORNLiterals.h"
#include "host/rqp4/RQP4ModelUtils.h"

namespace vorn::rqp4 {
namespace {

const std::string kFee(gbk::kSundryWorkFee);   // 零星工作费
const std::string kWork(gbk::kSundryWork);     // 零星工作, a prefix of kFee
const std::string kName(gbk::kProjectName);    // 项目名称
const std::string kCode(gbk::kProjectCode);    // 项目编号, same first character as kName

// One call and its result. codes[i] gives way to replacements[i]; where one list is longer, its
// surplus has no effect. The text in what names the case when it fails.
struct ReplaceCase {
    const char* what;
    std::string expr;
    std::vector<std::string> codes;
    std::vector<std::string> replacements;
    std::string expected;
};

// Names are replaced only as whole tokens, so A is left alone in AB, A1 and CSXM:ZJF keeps its
// ZJF. Text that cannot be split into tokens, such as "A+B#", comes back unchanged even though A
// would match.
TEST(ExprReplacer, ReplacesWholeVariablesOnly) {
    const std::vector<ReplaceCase> cases = {
        {"simple", "A+B", {"A"}, {"X"}, "X+B"},
        {"every occurrence", "A*A-A", {"A"}, {"RGF"}, "RGF*RGF-RGF"},
        {"several codes", "ZJF+QTF*0.1", {"ZJF", "QTF"}, {"DJ", "OTHER"}, "DJ+OTHER*0.1"},
        {"prefix code not replaced inside a longer one", "AB+A", {"A"}, {"X"}, "AB+X"},
        {"longer code listed after its prefix", "AB+A", {"A", "AB"}, {"X", "Y"}, "Y+X"},
        {"code inside a name with digits", "A1+A", {"A"}, {"X"}, "A1+X"},
        {"code with ':'", "CSXM:ZJF+ZJF", {"ZJF"}, {"X"}, "CSXM:ZJF+X"},
        {"case ignored", "zjf+Zjf", {"ZJF"}, {"X"}, "X+X"},
        {"first match wins", "A", {"a", "A"}, {"first", "second"}, "first"},
        {"unknown variable kept", "A+UNKNOWN", {"A"}, {"X"}, "X+UNKNOWN"},
        {"spacing kept", "  A  *( B -1.50 )/ 2 ", {"A", "B"}, {"X", "Y"}, "  X  *( Y -1.50 )/ 2 "},
        {"numbers never replaced", "1+A1", {"1"}, {"X"}, "1+A1"},
        {"bracketed name stays bracketed", "[A B]+1", {"a b"}, {"C"}, "[C]+1"},
        {"quoted name stays quoted", "\"A\"+1", {"A"}, {"C\"D"}, "\"C\"\"D\"+1"},
        {"text literal untouched", "A='A'", {"A"}, {"X"}, "X='A'"},
        {"keywords are not variables", "Not A And B", {"and", "A"}, {"X", "Y"}, "Not Y And B"},
        {"keywords in any letter case", "not A aND B or c", {"NOT", "and", "OR", "C"},
         {"W", "X", "Y", "Z"}, "not A aND B or Z"},
        {"GBK code", kFee + "*0.03+A", {kFee}, {"LXGZF"}, "LXGZF*0.03+A"},
        {"GBK replacement", "LXGZF*2", {"lxgzf"}, {kFee}, kFee + "*2"},
        {"GBK prefix code not replaced inside", kFee + "+" + kWork, {kWork}, {"W"}, kFee + "+W"},
        {"GBK names sharing a first character", kName + "+" + kCode, {kCode}, {"C"}, kName + "+C"},
        {"trail byte like an ASCII letter", "\x81" "A+A", {"A"}, {"X"}, "\x81" "A+X"},
        {"extra codes without replacement", "A+B", {"A", "B"}, {"X"}, "X+B"},
        {"extra replacements", "A+B", {"A"}, {"X", "Y"}, "X+B"},
        {"no codes", "A+B", {}, {}, "A+B"},
        {"empty expression", "", {"A"}, {"X"}, ""},
        {"does not tokenise", "A+B#", {"A"}, {"X"}, "A+B#"},
        {"lone lead byte at the end", "A+\xC1", {"A"}, {"X"}, "A+\xC1"},
    };
    for (const auto& c : cases) {
        // A fresh replacer for each case keeps one expression from affecting the next.
        TExprReplacer replacer(c.expr);
        EXPECT_EQ(replacer.ReplaceVar(c.codes, c.replacements), c.expected) << c.what;
    }
}

// Swapping A and B shows that replaced text is not looked at again: "A/B" becomes "B/A", where
// replacing one code after the other would end in "A/A". After SetExpr the former expression plays
// no part.
TEST(ExprReplacer, SetExprSwitchesTheExpression) {
    TExprReplacer replacer("");
    EXPECT_EQ(replacer.ReplaceVar({"A"}, {"X"}), "");
    replacer.SetExpr("A/B");
    EXPECT_EQ(replacer.ReplaceVar({"A", "B"}, {"B", "A"}), "B/A");  // one pass, no chaining
    replacer.SetExpr("B");
    EXPECT_EQ(replacer.ReplaceVar({"A", "B"}, {"B", "A"}), "A");
}

}  // namespace
}  // namespace vorn::rqp4
