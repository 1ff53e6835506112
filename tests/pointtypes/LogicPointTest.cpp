// The Logic point: its eight tests, the texts it records, the points it shows
// and chained re-evaluation.
#include "core/points/LogicPoint.h"
#include "core/points/MathPoint.h"
#include "tests/pointtypes/PointTypesFixture.h"

namespace {

// One row of the table: a is stored in the source point, b becomes the test value, and result is a
// CLogicPoint result code that also picks the recorded text.
struct LogicCase {
    int32_t test;
    const char* a;
    const char* b;
    int result;
};

TEST_F(PointTypesTest, LogicTestsOverConditionAndTestValue) {
    constexpr int I = CLogicPoint::kIndeterminate, F = CLogicPoint::kFalse, T = CLogicPoint::kTrue;
    const LogicCase cases[] = {
        {0, "Yes", "yes", T},
        {1, "Yes", "yes", F},
        {1, "Yes", "no", T},
        {2, "", "10", T},     // an empty value reads as 0
        {3, "abc", "10", F},  // not numbers: no order
        {3, "12", "10", T},
        {4, "10", "10", T},
        {5, "9,5", "10", F},
        {2, "9,5", "10", T},
        {2, "16777217", "16777216", F},  // single precision
        {6, "Hello World", "WORLD", T},
        {7, "Hello World", "world", F},
        {7, "Hello", "x", T},
        {0, "", "x", I},   // empty and failing
        {8, "a", "a", F},  // no such test
    };
    CBasePoint* q = Source("q", "");
    auto* l = Add<CLogicPoint>(POINT_LOGIC, "L");
    // The source is named "q"; finding it as "Q" shows that point names are matched without regard
    // to case.
    l->m_conditionPoint = "Q";
    l->m_indeterminateValue = "?";
    // Indexed by the result code, so the order must stay indeterminate, false, true. "?" was set
    // just above; the other two are the texts a new Logic point starts with.
    const char* recorded[] = {"?", "False", "True"};
    for (const LogicCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.test << " '" << c.a << "' '" << c.b << "'");
        q->StoreValue(QString::fromUtf8(c.a));
        l->m_test = c.test;
        l->m_testValue = QString::fromUtf8(c.b);
        // The fields are assigned directly, which notifies nobody, so Run and Show are needed to
        // have the point evaluate the new row.
        Run();
        l->Show(nullptr);
        EXPECT_EQ(l->GetLastResult(), c.result);
        EXPECT_EQ(l->GetValueText(), recorded[c.result]);
    }
}

// Test 3 asks whether the value is greater than "10". A plain point holding "0" gives an ordinary
// False, while the same text in a Math point counts as no answer yet.
TEST_F(PointTypesTest, LogicOverAMathPointShowingZeroIsIndeterminate) {
    auto* m = Add<CMathPoint>(POINT_MATH, "m");
    m->m_expression = "0";
    m->m_decimalAccuracy = 0;
    CBasePoint* other = Source("other", "0");
    auto* l = Add<CLogicPoint>(POINT_LOGIC, "L");
    l->m_conditionPoint = "m";
    l->m_test = 3;
    l->m_testValue = "10";
    Run();
    m->Recalculate();
    ASSERT_EQ(m->GetValueText(), "0");
    EXPECT_EQ(l->Evaluate(), CLogicPoint::kIndeterminate);
    l->m_conditionPoint = other->m_name;
    EXPECT_EQ(l->Evaluate(), CLogicPoint::kFalse) << "only a Math point's 0";
    l->m_conditionPoint = "gone";
    EXPECT_EQ(l->Evaluate(), CLogicPoint::kIndeterminate);
    // A decoy: if an empty condition name matched this nameless point, 12 > 10 would come out True
    // instead of indeterminate.
    Add(POINT_EDIT)->StoreValue("12");  // no Name
    l->m_conditionPoint.clear();
    EXPECT_EQ(l->Evaluate(), CLogicPoint::kIndeterminate) << "an empty name names no point";
}

// Test 2 is "less than". The results follow 5 < 10, then 5 < 4 after the limit drops, then 3 < 4
// after x drops, so a change on either side causes a new evaluation.
TEST_F(PointTypesTest, LogicTestValueMacrosAreFollowed) {
    CBasePoint* x = Source("x", "5");
    CBasePoint* limit = Source("limit", "10");
    auto* l = Add<CLogicPoint>(POINT_LOGIC, "L");
    l->m_conditionPoint = "x";
    l->m_test = 2;
    l->m_testValue = "<%limit%>";
    Run();
    l->Show(nullptr);
    EXPECT_EQ(l->GetValueText(), "True");
    limit->StoreValue("4");
    EXPECT_EQ(l->GetValueText(), "False") << "the referenced point became a precedent";
    x->StoreValue("3");
    EXPECT_EQ(l->GetValueText(), "True");
}

// The second Logic point is itself among the points the first one shows. Its own test already
// holds at the start, since q2 is "go", yet its point stays hidden until the second point is
// shown.
TEST_F(PointTypesTest, ChainedLogicPointsShowTheirPointsInTurn) {
    CBasePoint* q1 = Source("q1", "no");
    CBasePoint* q2 = Source("q2", "go");
    auto* first = Add<CLogicPoint>(POINT_LOGIC, "first");
    auto* second = Add<CLogicPoint>(POINT_LOGIC);  // no Name: records nothing
    CBasePoint* shown = Add(POINT_EDIT, "shown");
    first->m_conditionPoint = "q1";
    first->m_testValue = "yes";
    first->m_showPoints = {second->m_unique};
    second->m_conditionPoint = "q2";
    second->m_testValue = "go";
    // An id that matches no point is passed over and does not keep the others in the list from
    // being shown.
    second->m_showPoints = {shown->m_unique, 0x7777};  // the second is gone
    second->m_visibleOnPage = FALSE;
    shown->m_visibleOnPage = FALSE;
    CountingSite site;
    page->SetPageView(&site);
    Run();
    page->Show(&site);
    EXPECT_FALSE(second->m_shown);
    EXPECT_FALSE(shown->m_shown);
    EXPECT_EQ(first->GetValueText(), "False");
    EXPECT_EQ(second->GetValueText(), "");
    // The first shows the second, which re-evaluates and shows its point; the
    // page is refreshed once, after the round of changes.
    q1->StoreValue("yes");
    EXPECT_TRUE(second->m_shown);
    EXPECT_TRUE(second->ArePointsShown());
    EXPECT_TRUE(shown->m_shown);
    EXPECT_EQ(site.shows, 1);
    // A change that leaves every shown flag as it was does not refresh.
    q2->StoreValue("GO");
    // "GO" still equals "go", as equality ignores case, so the result and the shown flags stay the
    // same.
    EXPECT_EQ(site.shows, 1);
    q2->StoreValue("stop");
    EXPECT_FALSE(shown->m_shown);
    EXPECT_EQ(site.shows, 2);
    q1->StoreValue("no");
    EXPECT_FALSE(second->m_shown);
    page->SetPageView(nullptr);
}

// A point without a Name is listed with "(?)", a named one with its Name and a colon. Each call
// replaces the text left in name by the previous one.
TEST_F(PointTypesTest, LogicDisplayNames) {
    auto* l = Add<CLogicPoint>(POINT_LOGIC);
    l->m_conditionPoint = "Age";
    l->m_test = 5;
    l->m_testValue = "18";
    QString name;
    l->GetDisplayName(name, TRUE);
    EXPECT_EQ(name, "(?) Age >= \"18\"");
    l->m_name = "Adult";
    l->m_test = 7;
    l->GetDisplayName(name, FALSE);
    EXPECT_EQ(name, "Adult: Age !contains \"18\"");
    // No test has the code 9, so both the operator and the test value are left out and the text
    // ends after the condition point.
    l->m_test = 9;
    l->GetDisplayName(name, FALSE);
    EXPECT_EQ(name, "Adult: Age ");
    EXPECT_EQ(l->GetHeight(nullptr, 200), 0);
}

}  // namespace
