/*
 * Holds four targets that turn the input into text, run a reader over it and check what must hold
 * for any input, for instance that two ways to a result agree or that a round trip gives back the
 * same bytes. The helpers in the anonymous namespace build small models and work out the expected
 * results. A refusal caught by a target's try block is an ordinary outcome, while a failed Require
 * ends the process.
 */
#include "fuzz/FuzzTargets.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "VORN/Business/VORNCostBaseExprParser.h"
#include "fuzz/FuzzSupport.h"
#include "host/core/Exceptions.h"
#include "host/core/GBKText.h"
#include "platform/engine/DQEEngine.h"
#include "platform/engine/DQEExpr.h"
#include "platform/engine/DQEExprTokens.h"
#include "platform/engine/DQEModelFile.h"

namespace vorn::fuzz {

void Require(bool holds, const char* what) {
    if (holds) return;
    std::fprintf(stderr, "fuzz property failed: %s\n", what);
    // An abort cannot be caught, whereas an exception could be swallowed by the catch blocks
    // around several of the Require calls.
    std::abort();
}

namespace {

dqe::FieldSchema Field(std::string name, int32_t type, std::string formula = {},
                       std::string variables = {}) {
    dqe::FieldSchema f;
    f.name = std::move(name);
    f.dataType = type;
    f.formula = std::move(formula);
    f.variables.table = std::move(variables);
    return f;
}

dqe::TableSchema Table(const std::string& name, std::vector<dqe::FieldSchema> fields) {
    dqe::TableSchema t;
    t.name = name;
    t.fields = std::move(fields);
    return t;
}

// A cost-code table V and a table T whose calculated field C has `formula`
// (D uses C, so C naming D is a cycle of two) and whose expression field E
// takes its variables from V.
IPtr<IDQEModel> FormulaModel(const std::string& formula) {
    dqe::TableSchema t = Table("T", {Field("A", dtFloat), Field("B", dtString), Field("N", dtInteger),
                                     Field("C", dtCalculated, formula),
                                     Field("D", dtCalculated, "C * 2"),
                                     Field("E", dtExpression, {}, "V")});
    dqe::TableSchema v = Table("V", {Field("Code", dtString), Field("Amount", dtFloat)});
    return dqe::CreateModel(dqe::ModelSchema{{dqe::DatabaseSchema{"DB", {t, v}}}});
}

// Names get values of every kind, chosen by the name's bytes.
class AnyValues final : public dqe::EvalContext {
public:
    // The value depends on the bytes of the name alone, so a name keeps its value through one
    // evaluation and from run to run. "A" sums to 65, 65 % 6 is 5, and it gets its own name as
    // text; "B" (66) gets an empty variant; "C" (67) gets the integer 67 % 7 - 3 = 1.
    TDQEVariant Lookup(std::string_view name) const override {
        unsigned sum = 0;
        for (unsigned char c : name) sum = sum * 31 + c;
        switch (sum % 6) {
            case 0: return TDQEVariant();
            // The cast comes before the subtraction because in unsigned arithmetic 0 - 3 would
            // wrap to a huge number; the range is -3 to 3.
            case 1: return TDQEVariant(int32_t(sum % 7) - 3);
            case 2: return TDQEVariant(double(sum % 13) / 4);
            case 3: return TDQEVariant(std::string("2.5"));
            case 4: return TDQEVariant(sum % 2 == 0);
            default: return TDQEVariant(std::string(name));
        }
    }
};

// Test runs only when Evaluate did not raise, since one try covers the whole sequence. An
// Exception at any step ends the check quietly.
void CompileAndEvaluate(const std::string& text, bool formula) {
    try {
        const dqe::CompiledExpr e = formula ? dqe::CompiledExpr::ParseFormula(text)
                                            : dqe::CompiledExpr::ParseCondition(text);
        const dqe::NameList names = e.Names();
        // Takes each pair once and compares with SameText, so a list holding both "Qty" and "qty"
        // fails.
        for (size_t i = 0; i < names.size(); ++i)
            for (size_t j = i + 1; j < names.size(); ++j)
                Require(!text::SameText(names[i], names[j]), "the names of an expression are distinct");
        (void)e.Evaluate(AnyValues());
        (void)e.Test(AnyValues());
    } catch (const Exception&) {
    }
}

void AsFieldFormulas(const std::string& text) {
    IPtr<IDQEModel> model;
    try {
        model = FormulaModel(text);
    } catch (const Exception&) {
        // No handler covers this second call, so the fallback must stay a formula that the engine
        // accepts for table T.
        model = FormulaModel("A + 1");  // C refused: E still gets the text below
    }
    IPtr<IDQETables> tables = model->GetDatabase(0)->Tables();
    IPtr<IDQETable> v = tables->FindTable("V");
    const char* codes[] = {"RGF", "C", "\xB2\xC4\xC1\xCF\xB7\xD1"};  // 材料费
    for (const char* code : codes) {
        IPtr<IDQERecord> r = v->NewRecord();
        r->SetAsString("Code", code);
        // The record "C" goes without an Amount, so an expression naming it meets a variable with
        // no value set.
        if (code[0] != 'C') r->SetAsFloat("Amount", 2.5);
        v->AppendRecord(r);
    }
    IPtr<IDQETable> t = tables->FindTable("T");
    IPtr<IDQERecord> r = t->NewRecord();
    // A gets a number, B a text that looks like one, and N nothing, so formulas meet all three
    // cases.
    r->SetAsFloat("A", 1.5);
    r->SetAsString("B", "7");
    t->AppendRecord(r);
    // The expression is set after AppendRecord because a record only has its variables table once
    // it is in its own table. If the text is refused, the record is still read below.
    try {
        r->SetExpression("E", text);
    } catch (const Exception&) {
    }
    ReadEverything(t);
}

// Text, GBK-valid or not, as the cost-base mapping's codes: single names.
const char* const kBdsCodes[] = {"RGF", "clf", "\xC8\xCB\xB9\xA4", "JXF"};  // 人工
// Paired with kBdsCodes by index, so both arrays must keep the same length and order: "clf" goes
// with the second entry here. "JXF" maps to itself, a mapped code that translation leaves as it
// is.
const char* const kRqpCodes[] = {"A1", "\xB2\xC4\xC1\xCF\xB7\xD1", "B_2", "JXF"};  // 材料费

IPtr<IDQEModel> MappingModel() {
    dqe::TableSchema m = Table("CostCodeMapping", {Field("CostCodeInRQP", dtString),
                                                   Field("CostCodeInBDS", dtString)});
    IPtr<IDQEModel> model = dqe::CreateModel(dqe::ModelSchema{{dqe::DatabaseSchema{"DB", {m}}}});
    IPtr<IDQETable> table = model->GetDatabase(0)->Tables()->FindTable("CostCodeMapping");
    for (size_t i = 0; i < std::size(kBdsCodes); ++i) {
        IPtr<IDQERecord> r = table->NewRecord();
        r->SetAsString("CostCodeInRQP", kRqpCodes[i]);
        r->SetAsString("CostCodeInBDS", kBdsCodes[i]);
        table->AppendRecord(r);
    }
    return model;
}

// What a name token of the source must read after translation.
std::string Translated(const std::string& name) {
    // SameText ignores ASCII case, so "CLF" also gives the second pricing code, in the spelling of
    // kRqpCodes. A name without a pair is returned as written.
    for (size_t i = 0; i < std::size(kBdsCodes); ++i)
        if (text::SameText(name, kBdsCodes[i])) return kRqpCodes[i];
    return name;
}

bool IsKeyword(const dqe::Token& token, std::string_view source) {
    // The source is consulted at the token's position because a bracketed or quoted word, such as
    // [And], counts as a name and not a keyword. The source must therefore be the very text the
    // token was cut from.
    const char open = source[size_t(token.pos)];
    if (open == '[' || open == '"') return false;
    for (const char* k : {"And", "Or", "Not", "True", "False", "Null", "IsNull"})
        if (text::SameText(token.text, k)) return true;
    return false;
}

// Reduces a comparison to -1, 0 or 1, so results are matched by direction and not by size: -5
// gives 0 - 1 = -1.
int Sign(int v) { return (v > 0) - (v < 0); }

}  // namespace

int ModelFile(const uint8_t* data, size_t size) {
    const std::string text = Text(data, size);
    IPtr<IDQEModel> model;
    std::string refusal;
    try {
        model = dqe::ModelFromJsonText(text, "fuzz.json");
    } catch (const Exception& e) {
        refusal = e.Message();
    }
    // The one-pass read takes a text or hands it to the two-pass read; either
    // way the outcome is the two-pass read's.
    IPtr<IDQEModel> twoPasses;
    // Covers both ways of disagreeing. If only the one-pass read refused, model is null, twoPasses
    // is not, and the first Require fails; if only the two-pass read refuses, the handler finds a
    // model and fails there.
    try {
        twoPasses = dqe::ModelFromJsonTextInTwoPasses(text, "fuzz.json");
        Require(!model == !twoPasses, "a text both ways read gives a model both ways");
    } catch (const Exception& e) {
        Require(!model && e.Message() == refusal, "a text refused is refused with the same words");
    }
    if (!model) return 0;  // refused, with its place
    const std::string saved = dqe::ModelToJsonText(model);
    Require(dqe::ModelToJsonText(twoPasses) == saved, "both ways read the same model");
    ReadEverything(model);
    // Compared with the first save and not with the input, whose spacing may differ. The reload
    // stands outside any try, so a saved text that is refused raises out of the target and does
    // not pass as a refusal.
    IPtr<IDQEModel> reloaded = dqe::ModelFromJsonText(saved, "saved.json");
    Require(dqe::ModelToJsonText(reloaded) == saved, "a saved model saves again to the same bytes");
    return 0;
}

int Formulas(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // An even first byte means a formula, an odd one a condition; conditions are not tried as
    // field formulas.
    const bool formula = (data[0] & 1) == 0;
    const std::string text = Text(data + 1, size - 1);
    CompileAndEvaluate(text, formula);
    if (formula) AsFieldFormulas(text);
    return 0;
}

int CostBase(const uint8_t* data, size_t size) {
    IPtr<IDQEModel> model = MappingModel();
    const std::string source = Text(data, size);
    TVORNCostBaseExprParser parser(model);
    const std::string result = parser.Parse(source);
    std::vector<dqe::Token> before;
    try {
        before = dqe::Tokenize(source);
    } catch (const EDQEExprError&) {
        Require(result == source, "text that does not tokenise comes back unchanged");
        return 0;
    }
    // Not in a try: once the source tokenises, its translation has to tokenise too.
    const std::vector<dqe::Token> after = dqe::Tokenize(result);
    Require(after.size() == before.size(), "the translation keeps the number of tokens");
    for (size_t i = 0; i < before.size(); ++i) {
        Require(after[i].kind == before[i].kind, "the translation keeps the kind of every token");
        const bool variable = before[i].kind == dqe::Token::Kind::Name && !IsKeyword(before[i], source);
        // Keywords can have the kind Name as well, so they are set apart before the mapping is
        // applied. In "clf + 1" the first token must read as the second pricing code, while "+"
        // and "1" stay as they were.
        Require(after[i].text == (variable ? Translated(before[i].text) : before[i].text),
                "only mapped codes change, to their pricing codes");
    }
    return 0;
}

int GbkText(const uint8_t* data, size_t size) {
    const std::string s = Text(data, size);
    // Each direction has its own try, so input that cannot be converted one way is still tried the
    // other way.
    try {
        Require(text::GbkToUtf8(text::Utf8ToGbk(s)) == s, "UTF-8 with a GBK form comes back whole");
    } catch (const ETextConversionError&) {
    }
    try {
        Require(text::Utf8ToGbk(text::GbkToUtf8(s)) == s, "valid GBK comes back whole");
    } catch (const ETextConversionError&) {
    }
    // Five bytes split into two and three. The cut may fall inside a multi-byte character, so the
    // comparisons also have to hold for broken text, and empty input compares two empty halves.
    const std::string a = s.substr(0, size / 2), b = s.substr(size / 2);
    const int ab = text::CompareText(a, b), ba = text::CompareText(b, a);
    Require(text::SameText(a, b) == (ab == 0), "SameText is CompareText giving 0");
    Require(Sign(ab) == -Sign(ba), "CompareText is antisymmetric");
    const std::string upper = text::UpperCase(a);
    Require(upper.size() == a.size() && text::SameText(upper, a), "UpperCase keeps the text the same");
    Require(Sign(text::CompareText(upper, b)) == Sign(ab), "CompareText ignores ASCII case");
    return 0;
}

}  // namespace vorn::fuzz
