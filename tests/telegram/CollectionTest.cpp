// The page and point collections as a script reaches them through
// IProject.Pages and IPage.Points, and their enumerator.
#include "core/BasePoint.h"
#include "core/Page.h"
#include "core/QuartoProject.h"
#include "core/interfaces/IPage.h"
#include "core/interfaces/IPoint.h"
#include "tests/application/ScriptCall.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace {

// The unique_ptr of the fixture must not delete the project itself. It is given up by Detach first
// and ExternalRelease second, which is also what project.reset() sets off in the last test.
struct Releaser {
    void operator()(CQuartoProject* o) const {
        o->Detach();
        o->ExternalRelease();
    }
};

class CollectionTest : public ::testing::Test {
protected:
    // Runs once before the first test of the suite, since SetUp already makes a script call.
    static void SetUpTestSuite() { RegisterTypeLibraryOnce(); }
    void SetUp() override {
        // A path makes changes count, so that "modified" can be watched.
        project->InitNew(dir.filePath("c.orp"));
        for (const char* caption : {"First", "Second"}) project->AddPage()->m_caption = caption;
        // Adding the two pages above may count as a change, so the mark is cleared here and a
        // later IsModified speaks for the test's own calls alone.
        project->ClearModified();
        iproject = project->GetIProject();
        Var r;
        ASSERT_EQ(ScriptGet(iproject, u"Pages", &r), S_OK);
        // Takes over the reference that came with the result; TearDown gives it back. A failed
        // call earlier in SetUp leaves the pointer null.
        pages = ObjectOf(r);
        ASSERT_NE(pages, nullptr);
    }
    // The null checks serve a SetUp that stopped early and the last test, which releases both
    // pointers itself. Both go before the project member is destroyed, because members die after
    // TearDown.
    void TearDown() override {
        if (pages) pages->Release();
        if (iproject) iproject->Release();
    }
    // The caller owns the collection returned and has to release it.
    IDispatch* PointsOf(CPage* page) {
        IPage* p = page->GetIPage();
        Var r;
        EXPECT_EQ(ScriptGet(p, u"Points", &r), S_OK);
        return ObjectOf(r);
    }
    int32_t Count(IDispatch* collection) {
        Var r;
        EXPECT_EQ(ScriptGet(collection, u"Count", &r), S_OK);
        return r.v.lVal;
    }
    // Gives the pointer that a script should have received for this object, so that identity can
    // be checked by address. The tests compare it and do not release it.
    static IDispatch* Disp(CComObject* o) {
        return static_cast<IDispatch*>(o->GetInterfacePtr(IID_IDispatch, FALSE));
    }

    // Declared before the project and so destroyed after it: the directory of the project's path
    // outlives the project.
    QTemporaryDir dir;
    std::unique_ptr<CQuartoProject, Releaser> project{new CQuartoProject()};
    IProject* iproject = nullptr;
    IDispatch* pages = nullptr;
};

TEST_F(CollectionTest, PagesItemConvertsItsIndexToANumber) {
    // The index is what a script passes, counted from 1, and page is the matching position in the
    // project, counted from 0: Var(1) belongs to GetPage(0).
    struct Case {
        Var index;
        HRESULT hr;
        int page;  // 0-based, -1 for none
    } cases[] = {
        {Var(1), S_OK, 0},
        {Var(u"2"), S_OK, 1},  // a text that reads as a number
        {Var(u"Intro"), E_INVALIDARG, -1},
        {Var(0), E_INVALIDARG, -1},
        {Var(3), E_INVALIDARG, -1},
        {Var(INT32_MIN), E_INVALIDARG, -1},  // no position, not an overflow
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
        // A new result for every case, so that the null check of a refused index cannot see the
        // page returned by the case before.
        Var r;
        ASSERT_EQ(ScriptGet(pages, u"Item", &r, {c.index}), c.hr);
        IDispatch* got = ObjectOf(r);
        if (c.page < 0) {
            EXPECT_EQ(got, nullptr);
            continue;
        }
        EXPECT_EQ(got, Disp(project->GetPage(c.page)));
        got->Release();
    }
    Var r;
    ASSERT_EQ(ScriptGet(pages, u"Project", &r), S_OK);
    IDispatch* owner = ObjectOf(r);
    EXPECT_EQ(owner, static_cast<IDispatch*>(iproject));
    owner->Release();
}

// Starting from First and Second, Add(0) and Add(99) append at positions 2 and 3, and Add(1)
// inserts at 0, which moves First to position 1 and makes five pages.
TEST_F(CollectionTest, PagesAddOutOfRangeAppendsAndRemoveTakesOneBasedPositions) {
    CPage* first = project->GetPage(0);
    Var r;
    ASSERT_EQ(ScriptCall(pages, u"Add", {Var(0)}, &r), S_OK);
    EXPECT_EQ(ObjectOf(r), Disp(project->GetPage(2)));
    r.v.pdispVal->Release();
    ASSERT_EQ(ScriptCall(pages, u"Add", {Var(99)}, &r), S_OK);
    EXPECT_EQ(ObjectOf(r), Disp(project->GetPage(3)));
    r.v.pdispVal->Release();
    ASSERT_EQ(ScriptCall(pages, u"Add", {Var(1)}, &r), S_OK);  // before the first
    EXPECT_EQ(ObjectOf(r), Disp(project->GetPage(0)));
    r.v.pdispVal->Release();
    EXPECT_EQ(project->GetPage(1), first);
    EXPECT_EQ(Count(pages), 5);
    EXPECT_TRUE(project->IsModified());

    // Position 2 for a script is index 1 in the project, where First stands after the insertion.
    // Four pages remain, so 5 in the next call is one past the end.
    ASSERT_EQ(ScriptCall(pages, u"Remove", {Var(2)}), S_OK);
    EXPECT_EQ(project->IndexOfPage(first), -1);
    EXPECT_EQ(ScriptCall(pages, u"Remove", {Var(5)}), E_FAIL);
    EXPECT_EQ(ScriptCall(pages, u"Remove", {Var(0)}), E_FAIL);
    EXPECT_EQ(ScriptCall(pages, u"Remove", {Var(INT32_MIN)}), E_FAIL);
    EXPECT_EQ(Count(pages), 4);
}

// Add takes the type first and the position second. A refused type must leave the page without a
// point.
TEST_F(CollectionTest, PointsAddChecksTheTypeAndOnlyRemoveMarksTheProject) {
    CPage* page = project->GetPage(0);
    IDispatch* points = PointsOf(page);
    ASSERT_NE(points, nullptr);
    Var r;
    EXPECT_EQ(ScriptCall(points, u"Add", {Var(14), Var(1)}, &r), E_FAIL);
    EXPECT_EQ(ScriptCall(points, u"Add", {Var(0), Var(1)}, &r), E_FAIL);
    EXPECT_EQ(page->GetPointCount(), 0);

    ASSERT_EQ(ScriptCall(points, u"Add", {Var(POINT_EDIT), Var(0)}, &r), S_OK);
    // Position 1 puts the new point before the one just added, so the Boolean point ends at index
    // 0 and the edit point at index 1.
    ASSERT_EQ(ScriptCall(points, u"Add", {Var(POINT_BOOLEAN), Var(1)}, &r), S_OK);
    IDispatch* added = ObjectOf(r);
    EXPECT_EQ(added, Disp(page->GetPoint(0)));
    added->Release();
    EXPECT_EQ(page->GetPoint(0)->m_typeCode, POINT_BOOLEAN);
    EXPECT_EQ(page->GetPoint(1)->m_typeCode, POINT_EDIT);
    // Unlike adding a page, adding a point leaves the project unmodified; the removal further down
    // is what sets the mark.
    EXPECT_FALSE(project->IsModified());

    ASSERT_EQ(ScriptGet(points, u"Item", &r, {Var(u"2")}), S_OK);
    added = ObjectOf(r);
    EXPECT_EQ(added, Disp(page->GetPoint(1)));
    added->Release();
    EXPECT_EQ(ScriptGet(points, u"Item", &r, {Var(3)}), E_INVALIDARG);
    ASSERT_EQ(ScriptGet(points, u"Page", &r), S_OK);
    IDispatch* owner = ObjectOf(r);
    EXPECT_EQ(owner, Disp(page));
    owner->Release();

    EXPECT_EQ(ScriptCall(points, u"Remove", {Var(3)}), E_FAIL);
    EXPECT_EQ(ScriptCall(points, u"Remove", {Var(INT32_MIN)}), E_FAIL);
    ASSERT_EQ(ScriptCall(points, u"Remove", {Var(1)}), S_OK);
    EXPECT_EQ(page->GetPointCount(), 1);
    EXPECT_TRUE(project->IsModified());
    EXPECT_EQ(Count(points), 1);
    points->Release();
}

// With three pages, the original has passed page 0 when it is cloned, so the copy starts at page
// 1. From there each one moves, and the copy resets, without shifting the other.
TEST_F(CollectionTest, AClonedEnumeratorKeepsItsOwnPosition) {
    project->AddPage()->m_caption = "Third";
    Var r;
    ASSERT_EQ(ScriptGet(pages, u"_NewEnum", &r), S_OK);
    IEnumVARIANT* e = EnumOf(r);
    ASSERT_NE(e, nullptr);
    // An ASSERT that fails in here ends the lambda alone, not the test around it.
    auto nextIs = [&](IEnumVARIANT* en, int page) {
        Var item;
        ULONG got = 0;
        ASSERT_EQ(en->Next(1, &item.v, &got), S_OK);
        ASSERT_EQ(item.v.vt, VT_DISPATCH);
        EXPECT_EQ(item.v.pdispVal, Disp(project->GetPage(page)));
    };
    nextIs(e, 0);
    IEnumVARIANT* copy = nullptr;
    ASSERT_EQ(e->Clone(&copy), S_OK);
    nextIs(copy, 1);
    nextIs(copy, 2);
    nextIs(e, 1);  // untouched by the copy's steps
    EXPECT_EQ(copy->Reset(), S_OK);
    nextIs(copy, 0);
    nextIs(e, 2);

    Var items[4];
    // Starts at a value that cannot be the answer, so that a call which leaves it unwritten is
    // noticed. The copy has passed page 0, hence two of the four places are filled and the third
    // stays empty.
    ULONG got = 7;
    EXPECT_EQ(copy->Next(4, &items[0].v, &got), S_FALSE);
    EXPECT_EQ(got, 2u);
    EXPECT_EQ(items[2].v.vt, VT_EMPTY);
    // Without a place for the count, a request for more than one item is refused, as the caller
    // could not learn how many came.
    EXPECT_EQ(copy->Next(2, &items[0].v, nullptr), E_INVALIDARG);
    EXPECT_EQ(e->Reset(), S_OK);
    // Skipping exactly to the end still succeeds; one step more finds nothing left and gives
    // S_FALSE.
    EXPECT_EQ(e->Skip(3), S_OK);
    EXPECT_EQ(e->Skip(1), S_FALSE);

    // The copy is an enumerator of a collection of its own.
    copy->Release();
    e->Release();
    // A new _NewEnum starts from the first page.
    ASSERT_EQ(ScriptGet(pages, u"_NewEnum", &r), S_OK);
    e = EnumOf(r);
    nextIs(e, 0);
    e->Release();
}

TEST_F(CollectionTest, ACollectionKeptPastItsProjectAnswersWithoutReachingIt) {
    IDispatch* points = PointsOf(project->GetPage(0));
    Var r;
    ASSERT_EQ(ScriptGet(pages, u"_NewEnum", &r), S_OK);
    IEnumVARIANT* e = EnumOf(r);
    r = Var();
    // The interface reference goes before the project does, and the pointer is set to null so that
    // TearDown does not release it again.
    iproject->Release();
    project.reset();
    iproject = nullptr;
    EXPECT_EQ(ScriptGet(pages, u"Count", &r), E_UNEXPECTED);
    EXPECT_EQ(ScriptGet(points, u"Count", &r), E_UNEXPECTED);
    EXPECT_EQ(ScriptCall(pages, u"Add", {Var(1)}, &r), E_UNEXPECTED);
    Var item;
    ULONG got = 0;
    // The enumerator reports a plain end of the list here, where the collections answer with an
    // error.
    EXPECT_EQ(e->Next(1, &item.v, &got), S_FALSE);
    e->Release();
    points->Release();
    pages->Release();
    pages = nullptr;
}

}  // namespace
