// The Math point: what an expression shows, over numbers and point values,
// and recalculation when a precedent changes.
#include "core/points/MathPoint.h"
#include "tests/pointtypes/PointTypesFixture.h"

#include <QStringList>

namespace {

class MathTest : public PointTypesTest {
protected:
    // What expression shows at accuracy, over the test's source points.
    QString Shows(const char* expression, int32_t accuracy) {
        auto* m = Add<CMathPoint>(POINT_MATH, QStringLiteral("m"));
        m->m_expression = QString::fromUtf8(expression);
        m->m_decimalAccuracy = accuracy;
        Run();
        m->Recalculate();
        QString shown = m->GetValueText();
        page->RemovePoint(m);
        return shown;
    }
};

struct ExpressionCase {
    const char* expression;
    int32_t accuracy;
    const char* shows;
};

TEST_F(MathTest, ExpressionsShowAsTheHandheldComputesThem) {
    Source("x", "7");
    Source("empty", "");
    Source("sel", "1; 2; 5; ");
    Source("comma", "2,5");
    Source("spaced", "2,5 5");
    Source("t1", "2002-4-20 14:52:32");
    Source("t2", "2002-4-21 15:00:10");
    Source("clock", "14:52:32");
    Source("word", "abc");
    const ExpressionCase cases[] = {
        // Each operator code is its own level, lowest first, left to right.
        {"1 + 2 * 3", -1, "7.000000"},
        {"10 - 2 - 3", 0, "5"},
        {"8 / 2 * 2", 0, "2"},
        {"2 ^ 3 ^ 2", 0, "64"},
        {"-2 ^ 2", 0, "4"},
        {"2 * -3", 0, "-6"},
        {"(1 + 2) * 3", 0, "9"},
        {"7 % 3", 0, "1"},
        {"-7 % 3", 0, "-1"},
        {"1 >= 1", 0, "1"},
        {"2 != 2", 0, "0"},
        {"2 > 1 & 0 | 1", 0, "1"},
        {"1 ! 0", 0, "1"},
        // Failures while evaluating against failures to parse.
        {"7 % 0", 0, "#ERR#"},
        {"1 / 0", 0, "#ERR#"},
        {"Inv(0)", 0, "#ERR#"},
        {"1 = = 1", 0, "#ERR#"},
        {"! 0", 0, "#ERR#"},
        {"2 + Abs", 0, "#ERR#"},
        {"Abs + 2", 0, "#REF#"},
        {"nosuch + 1", 0, "#REF#"},
        {"2 - -3", 0, "#REF#"},
        {"()", 0, "#REF#"},
        {"(1 + 2", 0, "#REF#"},
        {"1 , 2", 0, "#REF#"},
        {"1 + ;", 0, "#REF#"},
        {"word + 1", 0, "#ERR#"},
        // Functions, negated calls and constants.
        {"-Abs(-3)", 0, "-3"},
        {"5 - Abs(2)", 0, "3"},
        {"Int(0)", 0, "0"},
        {"Int(-2.7)", 1, "-2.0"},
        {"sqrt(16) + LOG(100)", 0, "6"},
        {"Deg2Rad(180)", 6, "3.141593"},
        {"pi", 7, "3.1415927"},
        {"E", 7, "2.7182817"},
        // The conditional, chained from the left; a failed condition or chosen
        // operand fails the whole, an operand not chosen is not looked at.
        {"x > 5 ? 1 : 0", 0, "1"},
        {"x > 9 ? 1 : 0", 0, "0"},
        {"0 ? 1 : 2 ? 3 : 4", 0, "3"},
        {"x ? 2", 0, "#ERR#"},
        {"(1 / 0) ? 1 : 2", 0, "#ERR#"},
        {"1 ? (1 / 0) : 2", 0, "#ERR#"},
        {"0 ? (1 / 0) : 2", 0, "2"},
        // Point values: empty is 0, multiple selections add up, "," is a decimal
        // point, dates and times count in minutes.
        {"empty + 1", 0, "1"},
        {"sel", 0, "8"},
        {"comma * 2", 1, "50.0"},  // automation reads "2,5" first, as 25 in en-US
        {"spaced * 2", 1, "5.0"},  // automation refuses it: "," is the decimal point
        {"t2 - t1", 0, "1448"},
        {"clock", 4, "892.5333"},
        {"1 / 3", -1, "0.333333"},
        {"1 / 4", 2, "0.25"},
    };
    for (const ExpressionCase& c : cases) {
        SCOPED_TRACE(c.expression);
        EXPECT_EQ(Shows(c.expression, c.accuracy), QString::fromUtf8(c.shows));
    }
}

TEST_F(MathTest, TheUsersDecimalSeparatorReplacesThePoint) {
    CLocaleInfo comma = CLocaleInfo::EnUs();
    comma.decimal = QStringLiteral(",");
    CPinnedLocale pinned(comma);
    EXPECT_EQ(Shows("1 / 4", 2), "0,25");
    EXPECT_EQ(Shows("1 / 4", -1), "0,250000");
    EXPECT_EQ(Shows("10 / 4", 0), "2") << "no point to replace";
    EXPECT_EQ(FormatMathResult(-1.5, 3), "-1,500");
}

TEST_F(MathTest, BracketsNestOnlySoDeep) {
    const int limit = CMathExpression::kMaxNesting;
    auto nested = [](int n) { return (QString(n, u'(') + "1" + QString(n, u')')).toStdString(); };
    EXPECT_EQ(Shows(nested(limit).c_str(), 0), "1");
    EXPECT_EQ(Shows(nested(limit + 1).c_str(), 0), "#REF#");
    EXPECT_EQ(Shows(nested(20000).c_str(), 0), "#REF#") << "no stack overflow";
}

TEST_F(MathTest, AnEmptyExpressionIsAReferenceFailure) {
    EXPECT_EQ(Shows("", -1), "#REF#");
    EXPECT_EQ(Shows("   ", -1), "#ERR#") << "text without tokens parses to nothing";
}

TEST_F(MathTest, ParsingLeavesTheExpressionForEveryEvaluation) {
    CBasePoint* x = Source("x", "2");
    auto* m = Add<CMathPoint>(POINT_MATH, QStringLiteral("m"));
    m->m_expression = QStringLiteral("x * 2 - 1");
    m->m_decimalAccuracy = 0;
    Run();
    ASSERT_TRUE(m->IsParsed());
    EXPECT_EQ(m->GetParsedExpression().m_nodes.size(), 5u) << "x * 2 + (-1)";
    m->Recalculate();
    EXPECT_EQ(m->GetValueText(), "3");
    // The change reaches the Math point through its precedent.
    x->StoreValue("10");
    EXPECT_EQ(m->GetValueText(), "19");
    x->StoreValue("0");
    EXPECT_EQ(m->GetValueText(), "-1");
    EXPECT_EQ(m->GetParsedExpression().m_nodes.size(), 5u);
}

TEST_F(MathTest, ChainedMathPointsFollowTheirPrecedents) {
    CBasePoint* x = Source("x", "1");
    auto* a = Add<CMathPoint>(POINT_MATH, QStringLiteral("a"));
    a->m_expression = QStringLiteral("x + 1");
    a->m_decimalAccuracy = 0;
    auto* b = Add<CMathPoint>(POINT_MATH, QStringLiteral("b"));
    b->m_expression = QStringLiteral("a * 10");
    b->m_decimalAccuracy = 0;
    Run();
    x->StoreValue("4");
    EXPECT_EQ(a->GetValueText(), "5");
    EXPECT_EQ(b->GetValueText(), "50");
    // A failure travels as text: "#ERR#" is no number for the next one.
    x->StoreValue("abc");
    EXPECT_EQ(a->GetValueText(), "#ERR#");
    EXPECT_EQ(b->GetValueText(), "#ERR#");
}

TEST_F(MathTest, PointNamesThatReadAsNumbersFunctionsOrConstantsAreNotReferences) {
    Source("pi", "100");
    Source("Abs", "100");
    EXPECT_EQ(Shows("pi", 2), "3.14");
    EXPECT_EQ(Shows("Abs", 0), "#ERR#") << "a call without its bracket";
}

TEST_F(MathTest, TokensEndAtBlanksOperatorsAndCharactersFrom128) {
    const char16_t* text = u"ab+(c\u00e9d)  12.5";
    qsizetype pos = 0;
    QString token;
    QStringList tokens;
    while (ReadMathToken(QString::fromUtf16(text), &pos, &token)) tokens << token;
    EXPECT_EQ(tokens, (QStringList{"ab", "+", "(", "c", "d", ")", "12.5"}));
}

}  // namespace
