/*
 * Checks the expression engine from tokens up to queries. ParseFormula and ParseCondition turn
 * text into a CompiledExpr, which then reads its names through an EvalContext. Formulas give
 * numbers, conditions give True or False, and SelectQuery holds a compiled condition for its WHERE
 * part. Most tests are tables of texts with expected results; the error tables also pin the
 * zero-based byte position. MapContext supplies the values, and Vars is a set shared by the
 * formula tests.
 */
#include "platform/engine/DQEExpr.h"
#include "platform/engine/DQEExprTokens.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "VORN/Common/VORNLiterals.h"
#include "host/core/Exceptions.h"
#include "host/core/GBKText.h"

namespace vorn::dqe {
namespace {

// An expression's names as strings, to compare with a list.
std::vector<std::string> NamesOf(const CompiledExpr& e) {
    // Copies the names into strings of their own, which a vector of expected strings can be
    // compared with directly.
    return std::vector<std::string>(e.Names().begin(), e.Names().end());
}

// Values by name, found without regard to ASCII case as the engine finds fields.
class MapContext : public EvalContext {
public:
    MapContext(std::initializer_list<std::pair<const std::string, TDQEVariant>> values)
        : values_(values) {}

    TDQEVariant Lookup(std::string_view name) const override {
        // A linear search, because the map orders its keys by exact bytes and its own find would
        // miss a name in another case.
        for (const auto& [key, value] : values_)
            if (text::SameText(key, name)) return value;
        // An unknown name raises instead of giving null, so the tests can tell a lookup that
        // happened from one that was skipped.
        throw EDQEError("Unknown name '" + std::string(name) + "'");
    }

private:
    std::map<std::string, TDQEVariant> values_;
};

const std::string kFee(gbk::kSundryWorkFee);  // 零星工作费
// 工\ — a name whose second character has the trail byte 0x5C ('\')
const std::string kTrail5C = "\xB9\xA4\xC4\x5C";
// 攀| — trail byte 0x7C ('|')
const std::string kTrail7C = "\xC5\xCA\x81\x7C";
// 乙] — trail byte 0x5D (']'), inside brackets
const std::string kTrail5D = "\xD2\xD2\x81\x5D";

// Built on the first call and shared from then on, which works because evaluation only reads it.
// The values mix integers, floats, texts and a null, so the formulas also cover conversion.
const MapContext& Vars() {
    static const MapContext ctx{{"A", 2},
                                {"B", 3.5},
                                {"C", "4"},
                                {"Empty", TDQEVariant()},
                                {"Word", "abc"},
                                {"CSXM:Total", 10},
                                {"Weird Name", 7},
                                {kFee, 100.0},
                                {kTrail5C, 5},
                                {kTrail7C, 6},
                                {kTrail5D, 8}};
    return ctx;
}

// Parses and evaluates in one step. A formula must give a Float even when its operands are
// integers, so the kind is checked before the number is read.
double Formula(const std::string& text, const EvalContext& ctx = Vars()) {
    TDQEVariant v = CompiledExpr::ParseFormula(text).Evaluate(ctx);
    EXPECT_EQ(v.GetKind(), TDQEVariant::Kind::Float) << text;
    return v.AsFloat();
}

struct FormulaCase {
    std::string text;
    double value;
};

// Covers precedence, grouping from the left (12/3/2 is 4/2, so 2), chains of signs, number forms
// and names. In the quoted case, [Weird Name] is 7 and "A" is the variable with value 2, not a
// text, which makes 9. The large sum is 2^29 - 1 plus 2^29, whose second operand lies just past
// the range noted beside it.
TEST(ExprFormula, ComputesValues) {
    const std::vector<FormulaCase> cases = {
        {"1+2*3", 7},
        {"(1+2)*3", 9},
        {"10-4-3", 3},
        {"2*3/4", 1.5},
        {"12/3/2", 2},
        {"-2*3", -6},
        {"-(1+2)", -3},
        {"2--3", 5},
        {"- - 4", 4},
        {"+5-+2", 3},
        {"1.5e1+.5", 15.5},
        {"  1 +\t2 \r\n", 3},
        {"A*B", 7},
        {"a*b", 7},
        {"C+1", 5},           // text that is a number converts
        {"Empty+1", 1},       // null counts as 0
        {"Empty", 0},
        {"CSXM:Total/4", 2.5},
        {"[Weird Name]+\"A\"", 9},
        {kFee + "*0.03", 3},
        {"(" + kFee + "+A)/2", 51},
        {kTrail5C + "+1", 6},  // trail byte 0x5C stays inside the name
        {kTrail7C + "*2", 12},
        {"[" + kTrail5D + "]-1", 7},
        {"((((3))))", 3},
        {"536870911+536870912", 1073741823},  // whole numbers up to 2^29 - 1 lie in the instruction
        {"4294967296*0.5", 2147483648},
        {"7.25*4", 29},
    };
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(Formula(c.text), c.value) << c.text;
    // The comparison of doubles treats 0 and -0 as equal, so the sign needs a check of its own.
    EXPECT_TRUE(std::signbit(Formula("-0")));
    EXPECT_FALSE(std::signbit(Formula("0")));
}

// These texts parse, and only the values make them fail. B is 3.5, so B-3.5 divides by zero; Word
// holds no number; 1e308*10 is beyond the range of a double and raises instead of giving infinity.
TEST(ExprFormula, RuntimeErrorsRaiseEDQEError) {
    const std::vector<std::string> cases = {"1/0", "A/(B-3.5)", "Word+1", "Unknown*2", "1e308*10"};
    for (const auto& text : cases) {
        // Parsing stays outside the expectation, so an error raised there would not pass for the
        // expected one.
        CompiledExpr e = CompiledExpr::ParseFormula(text);
        EXPECT_THROW(e.Evaluate(Vars()), EDQEError) << text;
    }
}

// The compiled form keeps no values from an evaluation. X and Y are looked up again each time:
// 1*2+1 gives 3, then 10*2 plus a null Y counted as 0 gives 20.
TEST(ExprFormula, CompiledOnceEvaluatedWithDifferentContexts) {
    CompiledExpr e = CompiledExpr::ParseFormula("X*2+Y");
    EXPECT_DOUBLE_EQ(e.Evaluate(MapContext{{"X", 1}, {"Y", 1}}).AsFloat(), 3);
    EXPECT_DOUBLE_EQ(e.Evaluate(MapContext{{"X", 10}, {"Y", TDQEVariant()}}).AsFloat(), 20);
    EXPECT_EQ(e.Text(), "X*2+Y");
}

// Names that differ only in case count as one, and the first spelling stays: b comes before B and
// A before a.
TEST(ExprFormula, NamesAreDistinctInOrderOfFirstUse) {
    CompiledExpr e = CompiledExpr::ParseFormula("b + A*B + " + kFee + " - a + [c d]");
    EXPECT_EQ(NamesOf(e), (std::vector<std::string>{"b", "A", kFee, "c d"}));
    EXPECT_TRUE(CompiledExpr::ParseFormula("1+2").Names().empty());

    // Many names, repeated in another case before and after the twelfth.
    std::string many;
    std::vector<std::string> expected;
    for (int i = 1; i <= 12; ++i) {
        // Round i adds a new name and repeats an older one in lower case: round 3 adds "N3+n2+",
        // round 12 "N12+n6+". Each number is therefore new exactly once.
        many += "N" + std::to_string(i) + "+n" + std::to_string((i + 1) / 2) + "+";
        expected.push_back("N" + std::to_string(i));
    }
    // The added end completes the last "+" and repeats the newest and the oldest name once all
    // twelve are known.
    EXPECT_EQ(NamesOf(CompiledExpr::ParseFormula(many + "n12+n1")), expected);
}

// A formula runs as a program over a stack of numbers: it must look values
// up and raise in the order the text reads, however deep its parentheses.
TEST(ExprFormula, RunsInTheOrderTheTextReads) {
    // Gives the message of the first error, so the tests can tell which of two possible errors
    // came first.
    const auto errorOf = [](const std::string& text) {
        try {
            CompiledExpr::ParseFormula(text).Evaluate(Vars());
        } catch (const EDQEError& e) {
            return e.Message();
        }
        return std::string("no error");
    };
    // Division comes first in the text, so the unknown name is never looked up. In the next line
    // the name stands first and wins. In the third, Word must become a number before the zero
    // divisor matters.
    EXPECT_EQ(errorOf("1/0*Unknown"), "Division by zero in: 1/0*Unknown");
    EXPECT_EQ(errorOf("Unknown*(1/0)"), "Unknown name 'Unknown'");
    EXPECT_EQ(errorOf("Word/0"), "'abc' is not a number in: Word/0");
    // The excerpt is around the divisor of the division that failed (a
    // parenthesised one from its first operand on).
    std::string longText;
    for (int i = 0; i < 30; ++i) longText += "A+";
    // After the 60 bytes of "A+" come "1", "/" and "(", so the divisor's first operand B is 3
    // bytes further on, at offset 63.
    const std::size_t divisor = longText.size() + 3;
    longText += "1/(B-B)";
    for (int i = 0; i < 30; ++i) longText += "+A";
    EXPECT_EQ(errorOf(longText), "Division by zero in: " + ExcerptAround(longText, divisor));

    // Nested to the right, so that the stack holds one number a level.
    std::string deep = "0";
    for (int i = 1; i <= 150; ++i) deep = std::to_string(i) + "-(" + deep + ")";
    double expected = 0;
    for (int i = 1; i <= 150; ++i) expected = i - expected;
    EXPECT_DOUBLE_EQ(Formula(deep), expected);
    // A is 2, so the product is 720*(2-1), and dividing by -2 gives -360.
    EXPECT_DOUBLE_EQ(Formula("2*(3*(4*(5*(6*(A-1)))))/-(A)"), -360);
}

// A name spelt with a doubled quote is not in the text as it stands.
TEST(ExprNames, NamesNotSpeltInTheTextAsTheyAreReadBack) {
    // The doubled quote in the expression stands for one quote in the name, so the context is
    // asked for a"b. With 3 for it and 2 for x, the formula gives 2*3+2, which is 8.
    const MapContext quoted{{"a\"b", 3}, {"x", 2}};
    const CompiledExpr formula = CompiledExpr::ParseFormula("x*\"a\"\"b\"+x");
    EXPECT_EQ(NamesOf(formula), (std::vector<std::string>{"x", "a\"b"}));
    EXPECT_DOUBLE_EQ(formula.Evaluate(quoted).AsFloat(), 8);
    // The text 'x' and the variable x, which holds 2, stand on either side of one comparison. Only
    // the variable appears among the names.
    const CompiledExpr condition = CompiledExpr::ParseCondition("\"a\"\"b\" = 3 And 'x' <> x");
    EXPECT_EQ(NamesOf(condition), (std::vector<std::string>{"a\"b", "x"}));
    EXPECT_TRUE(condition.Test(quoted));
}

// The position counts bytes from zero, so a double-byte character takes two places.
struct ErrorCase {
    std::string text;
    int32_t position;
    std::string message;  // a part of the message
};

// Takes the parser as a function pointer, so formulas, conditions and queries share one check. A
// call that does not raise is reported without ending the test, and the remaining cases still run.
// The position must agree in the exception and in its message.
void ExpectParseError(const ErrorCase& c, CompiledExpr (*parse)(std::string_view)) {
    try {
        parse(c.text);
        ADD_FAILURE() << "no error for: " << c.text;
    } catch (const EDQEExprError& e) {
        EXPECT_EQ(e.Position(), c.position) << c.text << " -> " << e.Message();
        EXPECT_NE(e.Message().find(c.message), std::string::npos) << e.Message();
        EXPECT_NE(e.Message().find(" at position " + std::to_string(c.position)),
                  std::string::npos)
            << e.Message();
    }
}

// A missing part is reported where it was expected, often at the end of the text: "(1+2" fails at
// 4. An unterminated name is reported at its opening bracket, at 0. In the last case the quote is
// at 0 and a whole character at 1 and 2, so the incomplete lead byte is at 3.
TEST(ExprFormula, ParseErrorsSayWhere) {
    const std::vector<ErrorCase> cases = {
        {"(1+2", 4, "Expected ')'"},
        {"(1+2))", 5, "Unexpected ')'"},
        {"((A*2)", 6, "Expected ')' at position 6 in: ((A*2)"},
        {"1+2#", 3, "Unknown character '#' at position 3"},
        {"A;B", 1, "Unknown character ';'"},
        {"A\x01", 1, "Unknown character 0x01"},
        {"1+", 2, "Expected a value"},
        {"2*", 2, "Expected a value"},
        {"", 0, "Expected a value"},
        {"1 2", 2, "Unexpected '2'"},
        {"A>1", 1, "Comparison '>' is not allowed in a formula"},
        {"A=B", 1, "Comparison"},
        {"A And B", 2, "'And' is not allowed"},
        {"Not A", 0, "'Not' is not allowed"},
        {"'x'+1", 0, "Text is not allowed"},
        {"True", 0, "not allowed"},
        {"Null+1", 0, "not allowed"},
        {"IsNull(A)", 0, "not allowed"},
        {"[A", 0, "Unterminated name"},
        {"[]+1", 0, "Empty name"},
        {"1e999", 0, "Number out of range"},
        {"A+\xC1", 2, "Incomplete double-byte character"},
        {"\"" + kFee.substr(0, 3), 3, "Incomplete double-byte character"},
    };
    for (const auto& c : cases) ExpectParseError(c, &CompiledExpr::ParseFormula);
}

// The depth is limited so that a long run of parentheses raises an ordinary error instead of using
// up the stack. Offset 200 is the 201st parenthesis.
TEST(ExprFormula, DeepNestingIsRefusedNotCrashed) {
    const std::string deep = std::string(100000, '(') + "1" + std::string(100000, ')');
    try {
        CompiledExpr::ParseFormula(deep);
        ADD_FAILURE() << "nesting accepted";
    } catch (const EDQEExprError& e) {
        EXPECT_EQ(e.Position(), 200);
        // The place and a short excerpt, not the 200 KB text.
        EXPECT_EQ(e.Message(), "Expression nested too deeply at position 200 in: ..." +
                                   std::string(60, '(') + "...");
    }
    // A long chain is not nested: 20000 additions stay at one level and compute normally, so the
    // limit is on depth and not on the number of operators.
    std::string longChain = "1";
    for (int i = 0; i < 20000; ++i) longChain += "+1";
    EXPECT_DOUBLE_EQ(Formula(longChain), 20001);
}

TEST(ExprFormula, MessagesQuoteWholeCharactersAroundThePlace) {
    std::string text;
    // Each round adds 12 bytes, one for A, ten for the name and one for the plus sign, so the text
    // before the bad character is 480 bytes long.
    for (int i = 0; i < 40; ++i) text += "A" + kFee + "+";  // the cuts fall inside characters
    const size_t place = text.size();
    text += "#" + text;
    try {
        CompiledExpr::ParseFormula(text);
        ADD_FAILURE() << "no error";
    } catch (const EDQEExprError& e) {
        EXPECT_EQ(e.Position(), int32_t(place));
        // The offset of 5 skips " in: " itself and leaves the bare excerpt with its dots at both
        // ends.
        const std::string quoted = e.Message().substr(e.Message().find(" in: ") + 5);
        EXPECT_LT(quoted.size(), 80u);
        EXPECT_EQ(quoted.substr(0, 3), "...");
        EXPECT_EQ(quoted.substr(quoted.size() - 3), "...");
        EXPECT_NE(quoted.find("+#A"), std::string::npos) << quoted;
        EXPECT_NO_THROW(text::GbkToUtf8(quoted));  // no character cut in half
    }
}

// The compiled form is bounded by bounding the text: the longest text compiles,
// one byte more is refused before anything is built, in every kind of text.
TEST(ExprLimits, TextBeyondTheLongestLengthIsRefusedAtTheLimit) {
    // Fills up with "+1" as long as it fits, then pads with blanks to reach the limit exactly.
    std::string longest = "1";
    while (longest.size() + 2 <= kMaxExpressionLength) longest += "+1";
    longest += std::string(kMaxExpressionLength - longest.size(), ' ');
    // With an even limit of 10, for example, "1+1+1+1+1" takes 9 bytes plus one blank, and its
    // five ones are half the limit.
    EXPECT_DOUBLE_EQ(Formula(longest), double(kMaxExpressionLength / 2));
    const std::string tooLong = longest + " ";

    // The calls are wrapped in functions so that they run inside the try block below. The names
    // serve as labels for failures.
    const std::vector<std::pair<const char*, std::function<void()>>> refused = {
        {"formula", [&] { CompiledExpr::ParseFormula(tooLong); }},
        {"condition", [&] { CompiledExpr::ParseCondition(tooLong); }},
        {"query", [&] { SelectQuery::Parse("SELECT * FROM T WHERE " + tooLong); }},
        {"tokens", [&] { Tokenize(tooLong); }},
    };
    for (const auto& [what, parse] : refused) {
        try {
            parse();
            ADD_FAILURE() << what << " accepted";
        } catch (const EDQEExprError& e) {
            // The position is the limit itself, the first byte that is too many, also for the
            // query, where the condition is only a part of the text. The message stays short
            // instead of repeating the whole text.
            EXPECT_EQ(e.Position(), int32_t(kMaxExpressionLength)) << what;
            EXPECT_NE(e.Message().find("Expression too long ("), std::string::npos) << e.Message();
            EXPECT_LT(e.Message().size(), 200u) << what;
        }
    }
}

// ---------------------------------------------------------------------------

struct ConditionCase {
    std::string text;
    bool expected;
};

// Two cases show the precedence. "Not A=1" negates the comparison and is False because A is 1.
// "A=1 Or A=2 And B='y'" is True because And is taken first; read from left to right it would be
// False. A text compares as a number only against a number, so "010" equals 10 but not '10'.
TEST(ExprCondition, TestsValues) {
    const MapContext row{{"DataType", 4}, {"PID", 12},   {"Name", "Beam"}, {"A", 1},
                         {"B", "x"},      {"C", 3.0},    {"Flag", true},   {"Code", "010"},
                         {"Nothing", TDQEVariant()},     {kFee, "y"}};
    const std::vector<ConditionCase> cases = {
        {"DataType<>1", true},
        {"DataType<>4", false},
        {"DataType=4", true},
        {"datatype >= 4 and DataType <= 4", true},
        {"Not IsNull(PID)", true},
        {"IsNull(PID)", false},
        {"IsNull(Nothing)", true},
        {"NOT isnull([Nothing])", false},
        {"A=1 And (B='x' Or C>2.5)", true},
        {"A=1 And (B='y' Or C>3.5)", false},
        {"A=2 Or B='x'", true},
        {"A=1 And B='x' And C=3", true},
        {"Not Not (A=1)", true},
        {"Not A=1", false},  // Not binds looser than the comparison
        {"A=1 Or A=2 And B='y'", true},  // And before Or
        {"C*2 = A+5", true},
        {"-C < -A", true},
        {"Name='Beam'", true},
        {"Name='beam'", false},  // text compares exactly
        {"Name<'Bf'", true},
        {"Name>'Be'", true},
        {"Code=10", true},      // text that parses compares as a number
        {"Code='10'", false},   // two texts compare as bytes
        {"Code<9", false},
        {"'it''s'='it''s'", true},
        {"Flag", true},
        {"Flag = True", true},
        {"Not Flag Or False", false},
        {"True", true},
        {kFee + "='y'", true},
        {"B<>Name", true},
    };
    for (const auto& c : cases) {
        CompiledExpr e = CompiledExpr::ParseCondition(c.text);
        EXPECT_EQ(e.Test(row), c.expected) << c.text;
        // Test and Evaluate must agree, and Evaluate must give a Boolean even where the condition
        // is only a field.
        TDQEVariant v = e.Evaluate(row);
        EXPECT_EQ(v.GetKind(), TDQEVariant::Kind::Boolean) << c.text;
        EXPECT_EQ(v.AsBoolean(), c.expected) << c.text;
    }
}

// Null stays null inside a comparison: in "N+1=1" a null counted as 0 would make it True. This
// differs from a formula's result, where null does count as 0.
TEST(ExprCondition, ComparisonsWithNullAreFalse) {
    const MapContext row{{"N", TDQEVariant()}, {"A", 1}};
    const std::vector<std::string> alwaysFalse = {
        "N=1",  "N<>1",   "N<1",      "N>1",       "N<=1", "N>=1",      "N=N",
        "N=''", "N=Null", "Null=Null", "A<>Null", "N+1=1", "-N<>0",    "A*N>=0"};
    for (const auto& text : alwaysFalse)
        EXPECT_FALSE(CompiledExpr::ParseCondition(text).Test(row)) << text;
    // The comparison gives False and not a third state, so Not turns it into True. A null field
    // used as the whole condition is False as well.
    EXPECT_TRUE(CompiledExpr::ParseCondition("Not N=1").Test(row));
    EXPECT_TRUE(CompiledExpr::ParseCondition("IsNull(N) And Not IsNull(A)").Test(row));
    EXPECT_FALSE(CompiledExpr::ParseCondition("N").Test(row));
}

TEST(ExprCondition, ShortCircuitsAndRaisesForBadValues) {
    const MapContext row{{"A", 1}, {"T", "maybe"}};
    // The right side would raise (unknown name) but is never reached.
    EXPECT_TRUE(CompiledExpr::ParseCondition("A=1 Or Missing=2").Test(row));
    EXPECT_FALSE(CompiledExpr::ParseCondition("A=2 And Missing=2").Test(row));
    // The same comparison raises when it stands alone, which shows that the two results above come
    // from skipping the right side.
    EXPECT_THROW(CompiledExpr::ParseCondition("Missing=2").Test(row), EDQEError);
    // T holds "maybe", which can be read neither as True or False nor, in the next line, as a
    // number.
    EXPECT_THROW(CompiledExpr::ParseCondition("T").Test(row), EDQEError);
    EXPECT_THROW(CompiledExpr::ParseCondition("T+1>0").Test(row), EDQEError);
    EXPECT_THROW(CompiledExpr::ParseCondition("A/0>0").Test(row), EDQEError);
}

// A field counts as used even if it is only tested for null. pid is the same name as PID, and the
// text 'PID' is no name at all.
TEST(ExprCondition, NamesIncludeFieldsTestedForNull) {
    CompiledExpr e = CompiledExpr::ParseCondition("Not IsNull(PID) And pid<>ID Or [Name]='PID'");
    EXPECT_EQ(NamesOf(e), (std::vector<std::string>{"PID", "ID", "Name"}));
}

// Some errors are about the kind of an operand and point to its start: in "A=1 And 5" the number
// at 8 is no condition, and in "(A=1)+1>0" the comparison at 0 is no number. IsNull takes a name
// only, so a number is refused at 7.
TEST(ExprCondition, ParseErrorsSayWhere) {
    const std::vector<ErrorCase> cases = {
        {"A=1 And", 7, "Expected a value"},
        {"A=1 Or (B=2", 11, "Expected ')'"},
        {"A==1", 2, "Unexpected '='"},
        {"A=1 B=2", 4, "Unexpected 'B'"},
        {"A<1<2", 3, "Unexpected '<'"},
        {"1+2", 0, "Expected a condition"},
        {"A=1 And 5", 8, "Expected a condition"},
        {"Not 'x'", 4, "Expected a condition"},
        {"'a'+1=2", 0, "Text cannot be used as a number"},
        {"(A=1)+1>0", 0, "Expected a number"},
        {"IsNull A", 7, "Expected '(' after IsNull"},
        {"IsNull(1)", 7, "Expected a name in IsNull"},
        {"IsNull(A", 8, "Expected ')'"},
        {"Name='open", 5, "Unterminated text"},
        {"A = And", 4, "Expected a value but found 'And'"},
        {"A=1 & B=2", 4, "Unknown character '&'"},
    };
    for (const auto& c : cases) ExpectParseError(c, &CompiledExpr::ParseCondition);
}

// Brackets or double quotes turn a keyword into a plain name, which makes fields called Or and Not
// usable.
TEST(ExprCondition, QuotedKeywordsAreNames) {
    const MapContext row{{"Or", 1}, {"Not", 2}};
    EXPECT_TRUE(CompiledExpr::ParseCondition("[Or]=1 And \"Not\"=2").Test(row));
}

// An expression can be created empty, but testing it raises instead of giving False.
TEST(ExprCondition, UncompiledExpressionRaises) {
    CompiledExpr e;
    EXPECT_THROW(e.Test(Vars()), EDQEError);
}

// ---------------------------------------------------------------------------

TEST(ExprTokenize, GivesKindsTextAndSpans) {
    const std::string text = "[A b]<>'it''s' , " + kFee + "*(.5)";
    std::vector<Token> t = Tokenize(text);
    using K = Token::Kind;
    // Ends the test here if the count is wrong, because the lines below index up to 9.
    ASSERT_EQ(t.size(), 10u);
    const std::vector<K> kinds = {K::Name,  K::Operator, K::Text,   K::Comma, K::Name,
                                  K::Star,  K::LParen,   K::Number, K::RParen, K::End};
    for (size_t i = 0; i < kinds.size(); ++i) EXPECT_EQ(t[i].kind, kinds[i]) << i;
    // The text comes without brackets and with doubled quotes made single, while pos and length
    // describe the source. "[A b]" gives 3 characters of text but spans 5, and 'it''s' starts at 7
    // and spans 7.
    EXPECT_EQ(t[0].text, "A b");
    EXPECT_EQ(t[0].length, 5);
    EXPECT_EQ(t[1].text, "<>");
    EXPECT_EQ(t[2].text, "it's");
    EXPECT_EQ(t[2].pos, 7);
    EXPECT_EQ(t[2].length, 7);
    EXPECT_EQ(t[4].text, kFee);
    EXPECT_EQ(t[4].pos, 17);
    EXPECT_EQ(t[4].length, 10);
    EXPECT_EQ(t[7].text, ".5");
    // The end token has a place too, just past the last byte, which errors about missing parts can
    // point to.
    EXPECT_EQ(t[9].pos, int32_t(text.size()));
}

TEST(ExprTokenize, LeadByteTakesAnyTrailByte) {
    // The trail bytes '[', ']', '|', '\' and 'A' all stay inside the name.
    for (const char* trail : {"[", "]", "|", "\\", "A", "\x40", "\xFE"}) {
        const std::string name = std::string("\x81") + trail + "x";
        // If the trail byte were read on its own, a bracket or bar would start another token or
        // raise. The four tokens are the name, the plus sign, the number and the end.
        std::vector<Token> t = Tokenize(name + "+1");
        ASSERT_EQ(t.size(), 4u) << trail;
        EXPECT_EQ(t[0].kind, Token::Kind::Name);
        EXPECT_EQ(t[0].text, name);
    }
    EXPECT_THROW(Tokenize("A\xB9"), EDQEExprError);
}

// ---------------------------------------------------------------------------

TEST(ExprQuery, ParsesSelectListTableWhereAndOrder) {
    // Keywords are accepted in any case, and bracketed, quoted and plain field names can be mixed
    // in one list.
    SelectQuery q = SelectQuery::Parse(
        "select Code, [Unit Price],\"Qty\" FROM CSXM:MeasureItem "
        "Where DataType<>1 And Not IsNull(PID) order by Code DESC, Qty asc, ID");
    EXPECT_FALSE(q.selectAll);
    EXPECT_EQ(q.fields, (std::vector<std::string>{"Code", "Unit Price", "Qty"}));
    EXPECT_EQ(q.table, "CSXM:MeasureItem");
    ASSERT_TRUE(q.where.has_value());
    // The condition keeps its own text, cut from the query without the blank before "order by",
    // and it is a compiled expression ready to test rows.
    EXPECT_EQ(q.where->Text(), "DataType<>1 And Not IsNull(PID)");
    EXPECT_EQ(NamesOf(*q.where), (std::vector<std::string>{"DataType", "PID"}));
    EXPECT_TRUE(q.where->Test(MapContext{{"DataType", 2}, {"PID", 1}}));
    EXPECT_FALSE(q.where->Test(MapContext{{"DataType", 1}, {"PID", 1}}));
    ASSERT_EQ(q.orderBy.size(), 3u);
    EXPECT_EQ(q.orderBy[0].field, "Code");
    // A direction belongs to its own key only: DESC after Code does not carry over to Qty or ID,
    // and a key without a direction is ascending.
    EXPECT_TRUE(q.orderBy[0].descending);
    EXPECT_EQ(q.orderBy[1].field, "Qty");
    EXPECT_FALSE(q.orderBy[1].descending);
    EXPECT_EQ(q.orderBy[2].field, "ID");
    EXPECT_FALSE(q.orderBy[2].descending);
}

// Quoting allows blanks, double-byte characters and keywords in a table name. Without WHERE and
// ORDER BY, those parts stay empty.
TEST(ExprQuery, SelectStarWithQuotedTables) {
    struct Case {
        std::string sql;
        std::string table;
    };
    const std::vector<Case> cases = {
        {"SELECT * FROM Summary", "Summary"},
        {"  Select  *  From  [Bid Summary]  ", "Bid Summary"},
        {"SELECT * FROM \"CSXM:OtherItem\"", "CSXM:OtherItem"},
        {"SELECT * FROM [" + kFee + "]", kFee},
        {"SELECT * FROM [Order]", "Order"},
    };
    for (const auto& c : cases) {
        SelectQuery q = SelectQuery::Parse(c.sql);
        EXPECT_TRUE(q.selectAll) << c.sql;
        EXPECT_TRUE(q.fields.empty());
        EXPECT_EQ(q.table, c.table) << c.sql;
        EXPECT_FALSE(q.where.has_value());
        EXPECT_TRUE(q.orderBy.empty());
    }
}

// The condition keeps its parentheses but not the two blanks after them, and ORDER is not read as
// part of it.
TEST(ExprQuery, WhereStopsBeforeOrderBy) {
    SelectQuery q = SelectQuery::Parse("SELECT * FROM t WHERE (A = 'x')  ORDER BY A");
    ASSERT_TRUE(q.where.has_value());
    EXPECT_EQ(q.where->Text(), "(A = 'x')");
    ASSERT_EQ(q.orderBy.size(), 1u);
}

// The whole text must be one SELECT statement. A semicolon is no known character, so a second
// statement is refused at the separator, and a stray word after a complete part is refused at its
// first byte.
TEST(ExprQuery, RefusesOtherStatementsAndTrailingText) {
    const std::vector<ErrorCase> cases = {
        {"DELETE FROM t", 0, "Expected SELECT"},
        {"SELECT * FROM t; DROP TABLE t", 15, "Unknown character ';'"},
        {"SELECT * FROM t WHERE A=1; DELETE FROM t", 25, "Unknown character ';'"},
        {"SELECT * FROM t x", 16, "Unexpected 'x'"},
        {"SELECT * FROM t WHERE A=1 B", 26, "Unexpected 'B'"},
        {"SELECT * FROM t ORDER BY A DESC B", 32, "Unexpected 'B'"},
        {"SELECT * FROM t WHERE", 21, "Expected a value"},
        {"SELECT * FROM t WHERE A+1", 22, "Expected a condition"},
        {"SELECT * FROM t WHERE Order=1", 22, "Expected a value but found 'Order'"},
        {"SELECT * FROM t ORDER A", 22, "Expected BY"},
        {"SELECT * FROM t ORDER BY", 24, "Expected a field name"},
        {"SELECT A, FROM t", 10, "Expected a field name"},
        {"SELECT FROM t", 7, "Expected a field name or '*'"},
        {"SELECT * t", 9, "Expected FROM"},
        {"SELECT * FROM", 13, "Expected a table name"},
        {"SELECT * FROM WHERE", 14, "Expected a table name"},
        {"", 0, "Expected SELECT"},
    };
    // The lambda captures nothing, so it converts to the function pointer ExpectParseError takes.
    // The empty expression only satisfies the return type, and nothing evaluates it.
    for (const auto& c : cases) ExpectParseError(c, [](std::string_view sql) {
        SelectQuery::Parse(sql);
        return CompiledExpr();
    });
}

}  // namespace
}  // namespace vorn::dqe
