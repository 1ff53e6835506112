// The project model: change counting, macros, runs, and IProject.
#include "core/BasePoint.h"
#include "core/Page.h"
#include "core/PointFactory.h"
#include "core/QuartoProject.h"
#include "core/interfaces/IPage.h"
#include "core/interfaces/IPoint.h"
#include "core/interfaces/IPoints.h"
#include "core/interfaces/IProject.h"
#include "platform/com/Dispatch.h"
#include "platform/mfc/Services.h"
#include "tests/support/ProjectPtr.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <vector>

namespace {

// A run session kept in a map, so a test can seed what a run loads and read back what it stores.
// Tests make it on the stack and hand its address to BeginSession, so it has to live until
// EndSession has stored into it.
class FakeSession : public CRunSession {
public:
    // A stored value wins over def. With neither, out is left exactly as the caller passed it. The
    // variant is filled without being cleared first, so it must not arrive holding something that
    // needs freeing.
    void GetValue(const QString& name, const QString& def, VARIANT* out) override {
        auto it = values.find(name);
        if (it != values.end()) {
            out->vt = VT_BSTR;
            out->bstrVal = QStringToBstr(it->second);
        } else if (!def.isEmpty()) {
            out->vt = VT_BSTR;
            out->bstrVal = QStringToBstr(def);
        }
    }
    void SetValue(const QString& name, const VARIANT& v) override {
        // A value that is not a BSTR is kept as its type number, so a VT_I4 (3) becomes "<3>" and
        // cannot pass for text in a comparison.
        values[name] = v.vt == VT_BSTR ? BstrToQString(v.bstrVal) : QString("<%1>").arg(v.vt);
    }
    BOOL IsStored() override { return stored; }
    // The time itself is dropped; only the fact that the call came is recorded.
    void SetLastSaved(const SYSTEMTIME&) override { saved = true; }

    std::map<QString, QString> values;
    BOOL stored = FALSE;
    bool saved = false;
};

// Registers itself as the project host for as long as it lives. The destructor sets the host to
// null instead of putting an earlier one back, so two of these must not overlap.
class FakeHost : public CProjectHost {
public:
    FakeHost() { SetProjectHost(this); }
    ~FakeHost() override { SetProjectHost(nullptr); }
    QString GetUnitId() override { return "DESK-01"; }
};

TEST(ProjectChanges, CountedOnlyWithAPathAndTheRevisionMovesOncePerSave) {
    ProjectPtr p(new CQuartoProject());
    uint32_t counter = p->GetChangeCounter();
    p->SetModified();
    EXPECT_FALSE(p->IsModified());
    EXPECT_EQ(p->m_revision, 1u);
    EXPECT_EQ(p->GetChangeCounter(), counter);

    QTemporaryDir dir;
    // InitNew gives the project its path; the same calls that counted for nothing above count from
    // here on.
    p->InitNew(dir.filePath("x.orp"));
    p->SetModified();
    p->SetModified();
    EXPECT_TRUE(p->IsModified());
    // Two calls move the revision once, from 1 to 2, while the change counter below goes up for
    // both.
    EXPECT_EQ(p->m_revision, 2u);
    EXPECT_EQ(p->GetChangeCounter(), counter + 2);
    CPage* page = p->AddPage();
    p->MovePage(page, 0);
    p->RemovePage(page);
    // Adding, moving and removing the page count one each: 2 + 3 = 5.
    EXPECT_EQ(p->GetChangeCounter(), counter + 5);
    ASSERT_TRUE(p->Save());
    p->SetModified();
    // The save closed revision 2, so the first change after it opens revision 3.
    EXPECT_EQ(p->m_revision, 3u);
}

TEST(ProjectChanges, NewProjectIdBytesNeverReach255) {
    SetRandSourceForTest([] { return 0x7FFF; });  // 32767 % 255 = 127
    ProjectPtr p(new CQuartoProject());
    p->InitNew(QString());
    SetRandSourceForTest(nullptr);
    // Each byte is a draw modulo 255, at most 254. The constant draw gives 127, or 0x7F, in all
    // four bytes.
    EXPECT_EQ(p->GetProjectId(), 0x7F7F7F7Fu);
}

// A project with one page and an edit point called Name that holds "Ann", the text the macros
// below expand to.
class MacroTest : public ::testing::Test {
protected:
    void SetUp() override {
        page = p->AddPage();
        name = page->CreatePoint(POINT_EDIT);
        name->m_name = "Name";
        name->StoreValue("Ann");
    }
    // Declared before the project, so it is registered before the project is made and goes only
    // after the project pointer has been destroyed.
    FakeHost host;
    ProjectPtr p{new CQuartoProject()};
    // Plain pointers to objects the project made; they are good only while p holds it.
    CPage* page = nullptr;
    CBasePoint* name = nullptr;
};

TEST_F(MacroTest, ExpandsNamesUnitIdAndUnknownsOnce) {
    // Names match whatever their case and with or without blanks inside the marks. An unknown name
    // leaves a note in the text. An opening mark that is never closed stays as typed, and a
    // closing mark ahead of the first opening one leaves the whole text alone, even the complete
    // macro after it.
    struct Case {
        const char* text;
        const char* expected;
    } cases[] = {
        {"Hello <% name %>", "Hello Ann"}, {"Hello <% nobody %>!", "Hello (nobody: not found)!"},
        {"<% _unitid %>", "DESK-01"},      {"a %> b <% name %>", "a %> b <% name %>"},
        {"<%name%><%NAME%>", "AnnAnn"},    {"open <% name", "open <% name"},
    };
    for (const Case& c : cases) EXPECT_EQ(p->ExpandMacros(c.text, nullptr), c.expected) << c.text;
    // The value is a macro naming its own point. Expanded text is not scanned again, otherwise
    // this call would never come to an end.
    name->StoreValue("<% name %>");
    EXPECT_EQ(p->ExpandMacros("x<% name %>y", nullptr), "x<% name %>y");
}

TEST_F(MacroTest, TheRequestingPointBecomesADependent) {
    CBasePoint* caption = page->CreatePoint(POINT_LAYOUT);
    p->ExpandMacros("<% Name %> <% Name %>", caption);
    // Two macros naming the same point in one text still add the caption just once.
    ASSERT_EQ(name->GetDependents().size(), 1u);
    EXPECT_EQ(name->GetDependents()[0], caption);
}

// Every change ends the run: after adding a page, every point is as a walk
// without a session leaves it (no dependents, shown as its flag says), for
// points made since the last change as for the others, and also when a
// dependent was added or a point hidden in between.
TEST(ProjectChanges, AddingAPageLeavesEveryPointAsEndingTheRunDoes) {
    QTemporaryDir dir;
    ProjectPtr p(new CQuartoProject());
    p->InitNew(dir.filePath("walk.orp"));
    CPage* first = p->AddPage();
    CBasePoint* a = first->CreatePoint(POINT_EDIT);
    a->m_name = "A";
    CBasePoint* b = first->CreatePoint(POINT_EDIT);
    b->m_visibleOnPage = 0;  // made since the last walk, never through one yet
    // This change ends the run and walks the points, which brings m_shown into line with
    // m_visibleOnPage.
    p->AddPage();
    EXPECT_FALSE(b->m_shown);
    EXPECT_TRUE(a->m_shown);

    a->AddDependent(b);
    IPoint* ib = b->GetIPoint();
    ASSERT_EQ(ib->put_Visible(VARIANT_TRUE), S_OK);
    // The flag is written straight into the field after put_Visible, so m_shown has to be put
    // right by the walk that the next AddPage starts.
    b->m_visibleOnPage = 0;
    p->AddPage();
    EXPECT_TRUE(a->GetDependents().empty());
    EXPECT_FALSE(b->m_shown);

    // Many pages of points: every one of them walked.
    std::vector<CBasePoint*> hidden;
    // Each point is made after its turn's AddPage, so the next turn's change is the first to walk
    // it. The last point needs the extra AddPage after the loop.
    for (int k = 0; k < 50; ++k) {
        CPage* page = p->AddPage();
        CBasePoint* x = page->CreatePoint(POINT_BOOLEAN);
        x->m_visibleOnPage = 0;
        hidden.push_back(x);
    }
    p->AddPage();
    for (CBasePoint* x : hidden) EXPECT_FALSE(x->m_shown);
}

// The id index behind EnsureUniqueId answers as a walk over every point does,
// through points made, removed and given other ids and pages removed, with ids
// drawn from a small set so that they collide often.
std::mt19937 g_idDraws;
// Gives 1, 2 or 3. An id is built from four such draws, so there are 3 * 3 * 3 * 3 = 81 possible
// ids.
int SmallIdDraw() { return int(g_idDraws() % 3) + 1; }

TEST(ProjectChanges, TakenIdsAnswerAsAWalkOverEveryPoint) {
    QTemporaryDir dir;
    ProjectPtr p(new CQuartoProject());
    p->InitNew(dir.filePath("ids.orp"));
    // Both generators have fixed seeds, so a failure comes back at the same step on the next run.
    g_idDraws.seed(7);
    SetRandSourceForTest(&SmallIdDraw);
    std::vector<uint32_t> ids;  // all 81 ids the draws can make
    // One byte per loop: 1, 2, 3, 1 makes 0x01020301.
    for (uint32_t a = 1; a <= 3; ++a)
        for (uint32_t b = 1; b <= 3; ++b)
            for (uint32_t c = 1; c <= 3; ++c)
                for (uint32_t d = 1; d <= 3; ++d) ids.push_back(a << 24 | b << 16 | c << 8 | d);
    std::mt19937 steps(11);
    // Collected afresh before and after each operation, because removing a point or page leaves
    // older pointers dangling.
    const auto allPoints = [&] {
        std::vector<CBasePoint*> all;
        for (int i = 0; i < p->GetPageCount(); ++i)
            for (int k = 0; k < p->GetPage(i)->GetPointCount(); ++k)
                all.push_back(p->GetPage(i)->GetPoint(k));
        return all;
    };
    p->AddPage();
    for (int step = 0; step < 1500; ++step) {
        const std::vector<CBasePoint*> all = allPoints();
        // 0 adds a page, 1 to 4 a point, 5 and 6 remove a point, 7 and 8 give one another id, and
        // 9 removes a page one time in four. At 60 points, 1 to 4 fall through to removal, so at
        // least 21 of the 81 ids stay free for new points.
        const unsigned op = steps() % 10;
        if (p->GetPageCount() == 0 || op == 0) {
            p->AddPage();
        } else if (op < 5 && all.size() < 60) {
            p->GetPage(int(steps() % unsigned(p->GetPageCount())))->CreatePoint(POINT_EDIT);
        } else if (op < 7 && !all.empty()) {
            CBasePoint* gone = all[steps() % all.size()];
            gone->GetPage()->RemovePoint(gone);
        } else if (op < 9 && !all.empty()) {
            CBasePoint* moved = all[steps() % all.size()];
            // The id is set behind the index's back and may belong to another point already;
            // EnsureUniqueId has to settle the clash and keep the index right.
            moved->m_unique = ids[steps() % ids.size()];
            moved->EnsureUniqueId(FALSE);
        } else if (p->GetPageCount() > 1 && steps() % 4 == 0) {
            p->RemovePage(p->GetPage(int(steps() % unsigned(p->GetPageCount()))));
        }
        const std::vector<CBasePoint*> now = allPoints();
        // The point to leave out of the search, as when a point asks whether anyone else has its
        // id.
        const CBasePoint* skip = now.empty() ? nullptr : now[steps() % now.size()];
        for (uint32_t id : ids) {
            // FindPointByUnique serves as the reference answer that IsPointIdTaken has to match,
            // for ids in use and free ones alike.
            ASSERT_EQ(bool(p->IsPointIdTaken(id, nullptr)),
                      p->FindPointByUnique(id, nullptr) != nullptr)
                << "step " << step << " id " << std::hex << id;
            ASSERT_EQ(bool(p->IsPointIdTaken(id, skip)), p->FindPointByUnique(id, skip) != nullptr)
                << "step " << step << " id " << std::hex << id << " skipping one";
        }
    }
    SetRandSourceForTest(nullptr);
}

TEST(ProjectRun, BeginLoadsValuesAndEndStoresThem) {
    ProjectPtr p(new CQuartoProject());
    CPage* page = p->AddPage();
    CBasePoint* a = page->CreatePoint(POINT_EDIT);
    a->m_name = "A";
    CBasePoint* b = page->CreatePoint(POINT_EDIT);
    b->m_name = "B";
    b->m_default = "bdef";
    b->m_retainSessionValue = 1;
    CBasePoint* c = page->CreatePoint(POINT_EDIT);
    c->m_name = "C";
    c->m_includeInDataStore = 0;
    c->m_visibleOnPage = 0;
    FakeSession s;
    s.values["A"] = "stored";
    EXPECT_FALSE(p->BeginSession(&s));
    // A takes the session's value, B has none there and takes its default, and C, kept out of the
    // data store, stays empty.
    EXPECT_EQ(a->GetValueText(), "stored");
    EXPECT_EQ(b->GetValueText(), "bdef");
    EXPECT_EQ(c->m_value.vt, VT_EMPTY);
    EXPECT_FALSE(c->m_shown);
    b->StoreValue("typed");
    p->EndSession();
    EXPECT_EQ(p->GetCurrentSession(), nullptr);
    EXPECT_TRUE(s.saved);
    EXPECT_EQ(s.values["B"], "typed");
    // With m_retainSessionValue set, the value at the end of the run becomes the default for the
    // next one.
    EXPECT_EQ(b->m_default, "typed");
    EXPECT_EQ(s.values.count("C"), 0u);
}

TEST(ProjectRun, AStoredSessionOfAReadOnlyProjectIsNotWrittenBack) {
    ProjectPtr p(new CQuartoProject());
    p->m_readOnly = 1;
    CBasePoint* a = p->AddPage()->CreatePoint(POINT_EDIT);
    a->m_name = "A";
    a->m_retainSessionValue = 1;
    a->m_default = "d";
    FakeSession s;
    s.stored = TRUE;
    s.values["A"] = "v";
    // BeginSession answers true for this stored session, where the unstored one above got false.
    EXPECT_TRUE(p->BeginSession(&s));
    EXPECT_TRUE(a->IsReadOnlyRun());
    a->StoreValue("changed");
    p->EndSession();
    // Nothing is written at the end: the session keeps its value, the default stays despite
    // m_retainSessionValue, and SetLastSaved is not called.
    EXPECT_EQ(s.values["A"], "v");
    EXPECT_EQ(a->m_default, "d");
    EXPECT_FALSE(s.saved);
}

TEST(ProjectAutomation, TablesAgreeWithTheInterfaces) {
    EXPECT_EQ(ProjectTable().problem, "");
    EXPECT_EQ(PageTable().problem, "");
    EXPECT_EQ(PointTable().problem, "");
}

TEST(ProjectAutomation, DirtyPointsAndRunning) {
    QTemporaryDir dir;
    ProjectPtr p(new CQuartoProject());
    p->InitNew(dir.filePath("d.orp"));
    CBasePoint* a = p->AddPage()->CreatePoint(POINT_EDIT);
    a->m_name = "Alpha";
    // With a path set, adding the page counted as a change, so the flag is cleared before Dirty is
    // tested.
    p->ClearModified();
    // GetIProject hands over a reference that the test releases at its end, while GetIPoint below
    // only lends its pointer.
    IProject* ip = p->GetIProject();
    VARIANT_BOOL dirty = VARIANT_TRUE;
    // A script can set Dirty but not clear it; the refused call leaves the flag alone.
    EXPECT_EQ(ip->put_Dirty(VARIANT_FALSE), E_INVALIDARG);
    ASSERT_EQ(ip->get_Dirty(&dirty), S_OK);
    EXPECT_EQ(dirty, VARIANT_FALSE);
    EXPECT_EQ(ip->put_Dirty(VARIANT_TRUE), S_OK);
    ip->get_Dirty(&dirty);
    EXPECT_EQ(dirty, VARIANT_TRUE);

    // Starts as a non-null dummy, which must never be used, so that a null later can only come
    // from the call.
    IPoint* found = reinterpret_cast<IPoint*>(1);
    BSTR name = QStringToBstr("ALPHA");
    // The lookup ignores case, and the point it returns carries a reference to release.
    ASSERT_EQ(ip->get_Points(name, &found), S_OK);
    EXPECT_EQ(found, a->GetIPoint());
    found->Release();
    SysFreeString(name);
    name = QStringToBstr("none");
    EXPECT_EQ(ip->get_Points(name, &found), E_FAIL);
    EXPECT_EQ(found, nullptr);
    SysFreeString(name);

    FakeSession s;
    VARIANT_BOOL running = VARIANT_FALSE;
    p->BeginSession(&s);
    ip->get_Running(&running);
    EXPECT_EQ(running, VARIANT_TRUE);
    // A script cannot rename a point while a session runs.
    IPoint* ipt = a->GetIPoint();
    BSTR other = QStringToBstr("Beta");
    EXPECT_EQ(ipt->put_Name(other), E_UNEXPECTED);
    p->EndSession();
    EXPECT_EQ(ipt->put_Name(other), S_OK);
    EXPECT_EQ(a->m_name, "Beta");
    SysFreeString(other);
    ip->Release();
}

TEST(ProjectAutomation, ObjectsOutliveTheirProjectSafely) {
    IPoint* point = nullptr;
    IProject* ip = nullptr;
    {
        ProjectPtr p(new CQuartoProject());
        CBasePoint* a = p->AddPage()->CreatePoint(POINT_EDIT);
        point = a->GetIPoint();
        // GetIPoint gives no reference of its own, so one is taken here to keep the object alive
        // past the block.
        point->AddRef();
        ip = p->GetIProject();
    }
    BSTR value = nullptr;
    // The interface objects are still there but their project is gone, so calls answer
    // E_UNEXPECTED.
    EXPECT_EQ(point->get_Value(&value), E_UNEXPECTED);
    EXPECT_EQ(ip->Save(), E_UNEXPECTED);
    point->Release();
    ip->Release();
}

TEST(ProjectPoints, AddMakesOnlyTheTypesThatHaveTheirClass) {
    ProjectPtr p(new CQuartoProject());
    CPage* page = p->AddPage();
    IPoints* points = nullptr;
    ASSERT_EQ(page->GetIPage()->get_Points(&points), S_OK);
    int made = 0;
    for (LONG code = 0; code <= 14; ++code) {
        IPoint* point = reinterpret_cast<IPoint*>(1);
        const HRESULT hr = points->Add(code, 0, &point);
        // PointTypeName gives null for a code without a class; Add must then fail and null the
        // dummy pointer.
        if (PointTypeName(code)) {
            ASSERT_EQ(hr, S_OK) << code;
            int32_t type = 0;
            point->get_TypeCode(&type);
            EXPECT_EQ(type, code);
            point->Release();
            ++made;
        } else {
            EXPECT_EQ(hr, E_FAIL) << code;
            EXPECT_EQ(point, nullptr) << code;
        }
    }
    // A failed Add leaves no half-made point on the page.
    EXPECT_EQ(page->GetPointCount(), made);
    EXPECT_GE(made, 4);  // Boolean, Selection, Edit and Drop List at least
    points->Release();
}

}  // namespace
