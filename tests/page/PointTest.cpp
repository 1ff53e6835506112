// The point base: values and dependents, names and ids, Verify, display
// names, file attachments and IPoint.
#include "core/BasePoint.h"
#include "core/Page.h"
#include "core/QuartoProject.h"
#include "platform/mfc/Archive.h"
#include "platform/mfc/Services.h"
#include "platform/mfc/StringTable.h"
#include "tests/support/ProjectPtr.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

// Stands in for the window and only counts: whole-page shows and invalidated rectangles are kept
// apart, so a test can tell a repaint of one point from a refresh of the page.
class CountingView : public CPageViewSite {
public:
    void ShowPage(CPage*, BOOL) override { ++shows; }
    void ShowGuidance(const QString&, const QString&) override {}
    void InvalidateRect(const RECT*, BOOL) override { ++invalidations; }
    HWND GetHwnd() override { return nullptr; }
    int shows = 0;
    int invalidations = 0;
};

// A point that passes every change on, as Math and Logic points do.
class RelayPoint : public CBasePoint {
public:
    using CBasePoint::CBasePoint;
    // Handing the change on from inside the notification makes the update recursive, so two of
    // these that depend on each other would go on for ever without a limit on depth.
    void OnDep(CBasePoint*) override {
        ++calls;
        UpdateDependents();
    }
    int calls = 0;
};

// Sets up a project with one page and takes over message boxes for the whole test. The text
// registered here is the question Verify asks about an empty required point, whose display name
// replaces the %s.
class PointTest : public ::testing::Test {
protected:
    void SetUp() override {
        RegisterStringTable(kHostStringModule,
                            {{286,
                              "The '%s' field is required, but you have not filled in a "
                              "value.\n\nContinue anyway?"}});
        page = p->AddPage();
    }
    ProjectPtr p{new CQuartoProject()};
    CPage* page = nullptr;
    // While this object lives no real prompt appears: answers come from its queue, or from the
    // default button once the queue is empty.
    CScriptedPrompts prompts;
};

TEST_F(PointTest, SettingTheSameValueDoesNothing) {
    CountingView view;
    // A Boolean point keeps the base SetValue.
    CBasePoint* a = page->CreatePoint(POINT_BOOLEAN);
    // The view has to be attached before the value changes, or there would be nothing to count the
    // repaints.
    page->Show(&view);
    a->Init();
    a->SetValue("x");
    EXPECT_EQ(view.invalidations, 1);
    a->SetValue("x");
    EXPECT_EQ(view.invalidations, 1);
    // StoreValue reports whether the value changed, so the same text gives FALSE and a different
    // case gives TRUE.
    EXPECT_FALSE(a->StoreValue("x"));
    EXPECT_TRUE(a->StoreValue("X")) << "values compare with case";
}

// A VARIANT value counts as unchanged only when the comparison without
// conversion calls it equal: empty and null are alike, other types differ,
// and dates (which the comparison cannot order) always count as new.
TEST_F(PointTest, VariantValuesAreStoredUnlessTheyCompareEqual) {
    // Builds a VARIANT of the given type from one number. Empty and null carry only their type, a
    // text gets its own allocated string, and a date is a double in the same storage as dblVal.
    auto make = [](VARTYPE vt, double n) {
        VARIANT v;
        VariantInit(&v);
        v.vt = vt;
        if (vt == VT_I4) v.lVal = int32_t(n);
        if (vt == VT_R8 || vt == VT_DATE) v.dblVal = n;
        if (vt == VT_BSTR) v.bstrVal = QStringToBstr(QString::number(n));
        return v;
    };
    struct Case {
        const char* what;
        VARTYPE oldType, newType;
        double oldValue, newValue;
        bool stored;
    } cases[] = {
        {"same integer", VT_I4, VT_I4, 5, 5, false},
        {"other integer", VT_I4, VT_I4, 5, 6, true},
        {"same text", VT_BSTR, VT_BSTR, 5, 5, false},
        {"integer then its text", VT_I4, VT_BSTR, 5, 5, true},
        {"empty then null", VT_EMPTY, VT_NULL, 0, 0, false},
        {"null then empty", VT_NULL, VT_EMPTY, 0, 0, false},
        {"empty then integer", VT_EMPTY, VT_I4, 0, 0, true},
        {"same date", VT_DATE, VT_DATE, 45000.5, 45000.5, true},
        {"not a number twice", VT_R8, VT_R8, std::nan(""), std::nan(""), true},
    };
    CBasePoint* a = page->CreatePoint(POINT_BOOLEAN);
    for (const Case& c : cases) {
        VARIANT before = make(c.oldType, c.oldValue);
        VARIANT after = make(c.newType, c.newValue);
        // Frees what the previous case left, since the plain assignment that follows would
        // overwrite a string without releasing it.
        VariantClear(&a->m_value);
        // The point now owns what before refers to, so before must not be cleared as well; only
        // after is still the test's to free.
        a->m_value = before;
        EXPECT_EQ(a->StoreVariantValue(after), c.stored ? TRUE : FALSE) << c.what;
        // The type shows which of the two values is held, even where the numbers are the same, as
        // with an integer and its text.
        EXPECT_EQ(a->m_value.vt, c.stored ? c.newType : c.oldType) << c.what;
        VariantClear(&after);
    }
}

// The base record's bytes, laid out by hand from its field table.
TEST_F(PointTest, BaseRecordLaysOutEveryFieldInOrder) {
    // Made directly and not by the page's factory, so the record holds the base fields alone and
    // the test must release the point itself.
    auto* a = new RelayPoint(page);
    a->m_unique = 0x01020304;
    a->m_name = "Q1";
    a->m_caption = "C";
    a->m_default = "d";
    a->m_retainSessionValue = 1;
    CMemFile file;
    {
        // The archive buffers what it writes, so it is closed and destroyed before the file's
        // bytes are read.
        CArchive ar(&file, CArchive::store);
        a->Serialize(ar);
        ar.Close();
    }
    // Numbers take four bytes with the lowest first, so 0x01020304 begins with 4. A text is one
    // length byte and its characters; an empty one is a single 0. Bold, Visible on Page and
    // Include in Data Store are 1 without having been set.
    const std::vector<BYTE> expected = {
        4, 3,   2,   1,                  // unique id
        2, 'Q', '1', 1, 'C', 0,          // Name, Caption, Help
        1, 0,   0,   0, 0,   0,   0, 0,  // Bold, Required
        1, 0,   0,   0, 1,   0,   0, 0,  // Visible on Page, Include in Data Store
        1, 0,   0,   0, 1,   'd',        // Retain Session Value, Default
    };
    EXPECT_EQ(file.Data(), expected);
    a->ExternalRelease();
}

TEST_F(PointTest, ADependencyCycleStopsAfterElevenLevelsAndRefreshesOnce) {
    CountingView view;
    auto* a = new RelayPoint(page);
    auto* b = new RelayPoint(page);
    a->AddDependent(b);
    b->AddDependent(a);
    // Adding the same dependent again is ignored, otherwise each round would notify b twice and
    // the calls would multiply.
    a->AddDependent(b);
    EXPECT_EQ(a->GetDependents().size(), 1u);
    page->Show(&view);
    // Set by hand as if a refresh had been asked for during the update; the outermost call carries
    // it out once and clears the mark.
    p->RefreshPending() = TRUE;
    a->UpdateDependents();
    // The calls alternate, starting with b, so b is notified 6 times and a 5 times before the
    // depth limit ends the chain.
    EXPECT_EQ(a->calls + b->calls, 11);
    EXPECT_EQ(p->DependencyDepth(), 0);
    EXPECT_EQ(view.shows, 1);
    EXPECT_FALSE(p->RefreshPending());
    a->ExternalRelease();
    b->ExternalRelease();
}

// A clash is judged without regard to case, but the point keeps its own spelling, so "item"
// becomes "item1" beside "Item". The trailing number is read as a number and counted up:
// "Point007" gives 8, and the leading zeros are lost.
TEST_F(PointTest, NamesAreMadeUniqueByTheirTrailingNumber) {
    struct Case {
        const char* existing;
        const char* loaded;
        const char* expected;
    } cases[] = {
        {"Total9", "Total9", "Total10"},
        {"Item", "item", "item1"},
        {"Point007", "Point007", "Point8"},
        {"X", "Y", "Y"},
    };
    for (const Case& c : cases) {
        CBasePoint* a = page->CreatePoint(POINT_EDIT);
        a->m_name = c.existing;
        CBasePoint* b = page->CreatePoint(POINT_EDIT);
        b->m_name = c.loaded;
        b->MakeNameUnique();
        EXPECT_EQ(b->m_name, c.expected) << c.existing;
        // Both points go before the next case, so that names from one case cannot clash with those
        // of another.
        page->RemovePoint(a);
        page->RemovePoint(b);
    }
    CBasePoint* a = page->CreatePoint(POINT_EDIT);
    a->m_name = "Item";
    CBasePoint* b = page->CreatePoint(POINT_EDIT);
    b->m_name = "Item1";
    CBasePoint* c = page->CreatePoint(POINT_EDIT);
    c->m_name = "Item";
    c->MakeNameUnique();
    // The first candidate, Item1, is taken by b, so the search goes on to the next number.
    EXPECT_EQ(c->m_name, "Item2");
}

TEST_F(PointTest, UniqueIdsAreRedrawnWhenTaken) {
    int calls = 0;
    // A lambda without captures cannot reach the local count, so it goes through this static
    // pointer.
    static int* counter = nullptr;
    counter = &calls;
    // Every id comes out 0x01010101 until the generator moves on.
    SetRandSourceForTest([] { return ++*counter > 8 ? 2 : 1; });
    CBasePoint* a = page->CreatePoint(POINT_EDIT);
    CBasePoint* b = page->CreatePoint(POINT_EDIT);
    SetRandSourceForTest(nullptr);
    EXPECT_EQ(a->m_unique, 0x01010101u);
    EXPECT_NE(b->m_unique, a->m_unique);
    b->m_unique = a->m_unique;
    b->EnsureUniqueId(FALSE);
    EXPECT_NE(b->m_unique, a->m_unique);
    uint32_t kept = b->m_unique;
    // An id that is already unique is left alone, so calling this again is harmless to anything
    // that refers to the id.
    b->EnsureUniqueId(FALSE);
    EXPECT_EQ(b->m_unique, kept);
}

TEST_F(PointTest, VerifyAsksOnlyForShownOrNeverVisibleRequiredPoints) {
    CBasePoint* a = page->CreatePoint(POINT_EDIT);
    a->m_required = 1;
    a->m_caption = "Age";
    a->Show(nullptr);
    a->Init();
    // The point is required and still empty, so Verify has to ask; Yes lets the user continue
    // without a value.
    prompts.Answer(IDYES);
    EXPECT_TRUE(a->Verify(TRUE));
    ASSERT_EQ(prompts.Asked().size(), 1u);
    EXPECT_TRUE(prompts.Asked()[0].text.startsWith("The 'Age' field is required"));
    // No is the default button, so an unattended run refuses an empty required point.
    EXPECT_EQ(prompts.Asked()[0].type & MB_DEFMASK, MB_DEFBUTTON2);
    prompts.Answer(IDNO);
    EXPECT_FALSE(a->Verify(TRUE));
    // With FALSE nothing is asked and the point passes, which is why the number of questions stays
    // at 2.
    EXPECT_TRUE(a->Verify(FALSE));
    EXPECT_EQ(prompts.Asked().size(), 2u);

    a->m_shown = FALSE;  // hidden while the session runs
    // The queue is empty here, so a question would be answered No and fail; success shows that
    // none was asked.
    EXPECT_TRUE(a->Verify(TRUE));
    EXPECT_EQ(prompts.Asked().size(), 2u);
    a->m_visibleOnPage = 0;  // never on the page: still checked
    prompts.Answer(IDNO);
    EXPECT_FALSE(a->Verify(TRUE));
    // A value settles the matter: the point passes with no prompt, although it is still required
    // and off the page.
    a->StoreValue("42");
    EXPECT_TRUE(a->Verify(TRUE));
}

// The name is preferred, then the caption, then the type in brackets; TRUE puts the caption before
// the name. A caption of 30 characters is cut to its first 24 and three dots.
TEST_F(PointTest, DisplayNames) {
    CBasePoint* a = page->CreatePoint(POINT_MATH);
    QString out;
    a->GetDisplayName(out, FALSE);
    EXPECT_EQ(out, "[Math]");
    a->m_caption = "abcdefghijklmnopqrstuvwxyz1234";
    a->GetDisplayName(out, FALSE);
    EXPECT_EQ(out, "abcdefghijklmnopqrstuvwx...");
    a->m_name = "Sum";
    a->GetDisplayName(out, FALSE);
    EXPECT_EQ(out, "Sum");
    a->GetDisplayName(out, TRUE);
    EXPECT_EQ(out, "abcdefghijklmnopqrstuvwx...");
}

// Builds a file attachment as a byte array: an 8-byte marker, the name's length in UTF-16 units as
// four bytes with the lowest first, the name without a NUL, then the data. For the 15-character
// name used below with 8 bytes of data that makes 8 + 4 + 30 + 8 = 50 bytes. The caller must clear
// the result.
VARIANT Attachment(const QString& name, const QByteArray& data) {
    QByteArray blob("ORDLFILE");
    uint32_t n = uint32_t(name.size());
    for (int i = 0; i < 4; ++i) blob.append(char((n >> (8 * i)) & 0xFF));
    for (QChar c : name) {
        blob.append(char(c.unicode() & 0xFF));
        blob.append(char(c.unicode() >> 8));
    }
    blob.append(data);
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_ARRAY | VT_UI1;
    v.parray = SafeArrayCreateVector(VT_UI1, 0, ULONG(blob.size()));
    void* bytes = nullptr;
    SafeArrayAccessData(v.parray, &bytes);
    std::memcpy(bytes, blob.data(), size_t(blob.size()));
    // Ends the access begun above; while an array is locked, VariantClear refuses to free it.
    SafeArrayUnaccessData(v.parray);
    return v;
}

TEST_F(PointTest, FileAttachmentsAreWrittenBesideTheOutput) {
    QTemporaryDir dir;
    QString base = dir.filePath("Report.html");
    // The folders in the stored name must not count: only its last part is used, so the file lands
    // beside the report.
    VARIANT v = Attachment("..\\..\\photo.jpg", "JPEGDATA");
    CBasePoint* a = page->CreatePoint(POINT_FILE);
    QString out;
    ASSERT_TRUE(a->GetOutputString(v, base, 2, out));
    EXPECT_EQ(out, "Report_2_photo.jpg");
    QFile f(dir.filePath("Report_2_photo.jpg"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), "JPEGDATA");
    // Number 0 leaves the number out of the file name, where 2 gave "Report_2_photo.jpg".
    ASSERT_TRUE(ExportFileBlob(v, base, 0, out));
    EXPECT_EQ(out, "Report_photo.jpg");
    VariantClear(&v);
    // An attachment without a name cannot be written, so the call fails.
    VARIANT bad = Attachment("", "x");
    EXPECT_FALSE(a->GetOutputString(bad, base, 0, out));
    VariantClear(&bad);
    VARIANT number;
    VariantInit(&number);
    number.vt = VT_I4;
    number.lVal = 12;
    // A value that is no attachment is simply turned into text.
    ASSERT_TRUE(a->GetOutputString(number, base, 0, out));
    EXPECT_EQ(out, "12");
}

// Not one of our points: an IPoint written by someone else.
class ForeignPoint : public IPoint {
public:
    // Answering no to every interface request means this object cannot be taken for one of our
    // points by asking it.
    HRESULT QueryInterface(REFIID, void**) noexcept override { return E_NOINTERFACE; }
    // The object lives on the stack, so references are not counted and Release never deletes it.
    ULONG AddRef() noexcept override { return 1; }
    ULONG Release() noexcept override { return 1; }
    HRESULT GetTypeInfoCount(UINT*) noexcept override { return E_NOTIMPL; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) noexcept override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) noexcept override {
        return E_NOTIMPL;
    }
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                   UINT*) noexcept override {
        return E_NOTIMPL;
    }
// Writes one stub for each remaining method. Commas inside a signature do no harm, because they
// stand within its own parentheses and the macro still sees a single argument.
#define N(sig) \
    HRESULT sig noexcept override { return E_NOTIMPL; }
    N(get_Value(BSTR*))
    N(put_Value(BSTR))
    N(get_Application(IDispatch**))
    N(get_Project(IProject**))
    N(get_Page(IPage**))
    N(get_Unique(int32_t*))
    N(get_TypeName(BSTR*))
    N(get_TypeCode(int32_t*))
    N(get_Custom(IDispatch**))
    N(get_Name(BSTR*))
    N(put_Name(BSTR))
    N(get_Caption(BSTR*))
    N(put_Caption(BSTR))
    N(get_Help(BSTR*))
    N(put_Help(BSTR))
    N(get_Default(BSTR*))
    N(put_Default(BSTR))
    N(get_Required(VARIANT_BOOL*))
    N(put_Required(VARIANT_BOOL))
    N(get_Visible(VARIANT_BOOL*))
    N(put_Visible(VARIANT_BOOL))
    N(get_Results(VARIANT_BOOL*))
    N(put_Results(VARIANT_BOOL))
    N(get_Bold(VARIANT_BOOL*))
    N(put_Bold(VARIANT_BOOL))
    N(AddDependent(IPoint*))
    N(UpdateDependents())
    N(get_VariantValue(VARIANT*))
    N(put_VariantValue(VARIANT))
    N(SaveSketchImage(VARIANT, BSTR))
#undef N
};

TEST_F(PointTest, AddDependentTakesOnlyOurOwnLivePointsOfTheProject) {
    CBasePoint* a = page->CreatePoint(POINT_EDIT);
    CBasePoint* b = page->CreatePoint(POINT_EDIT);
    ForeignPoint foreign;
    EXPECT_EQ(a->GetIPoint()->AddDependent(&foreign), E_INVALIDARG);
    EXPECT_EQ(a->GetIPoint()->AddDependent(nullptr), E_INVALIDARG);
    ProjectPtr other(new CQuartoProject());
    CBasePoint* elsewhere = other->AddPage()->CreatePoint(POINT_EDIT);
    // A real point, but of another project, is refused just like a foreign object or null.
    EXPECT_EQ(a->GetIPoint()->AddDependent(elsewhere->GetIPoint()), E_INVALIDARG);
    EXPECT_EQ(a->GetIPoint()->AddDependent(b->GetIPoint()), S_OK);
    ASSERT_EQ(a->GetDependents().size(), 1u);
    // Removing b leaves no dangling dependent behind.
    page->RemovePoint(b);
    EXPECT_TRUE(a->GetDependents().empty());
}

// Points are told from other objects while they are attached, however
// recently they were made: more than a batch of new points, some removed
// at once and some after later ones were made.
TEST_F(PointTest, OurPointsAreKnownWhileAttached) {
    std::vector<CBasePoint*> points;
    std::vector<bool> attached;
    for (int i = 0; i < 70; ++i) {
        CBasePoint* made = page->CreatePoint(POINT_EDIT);
        // Without this reference a removed point could be freed, and asking about its pointer
        // later would read released memory.
        made->GetIPoint()->AddRef();  // kept in memory after it is removed
        points.push_back(made);
        attached.push_back(true);
        // Every third point goes straight away, every seventh a while later.
        for (int gone : {i, i - 5})
            if (gone >= 0 && attached[size_t(gone)] &&
                (gone % 3 == 0 || (gone % 7 == 0 && gone < i))) {
                page->RemovePoint(points[size_t(gone)]);
                attached[size_t(gone)] = false;
            }
        // All points made so far are checked after every round, so a removal that upset the record
        // of some other point would show at once.
        for (size_t k = 0; k < points.size(); ++k)
            ASSERT_EQ(CBasePoint::FromIPoint(points[k]->GetIPoint()),
                      attached[k] ? points[k] : nullptr)
                << "point " << k << " after " << i;
    }
    ForeignPoint foreign;
    EXPECT_EQ(CBasePoint::FromIPoint(&foreign), nullptr);
    // Gives back the extra reference taken for each point, including those already removed from
    // the page.
    for (CBasePoint* point : points) point->GetIPoint()->Release();
}

TEST_F(PointTest, VisiblePutKeepsVisibleOnPageDuringARun) {
    CBasePoint* a = page->CreatePoint(POINT_EDIT);
    // Through the interface, one call changes both the current state and the setting stored with
    // the point.
    EXPECT_EQ(a->GetIPoint()->put_Visible(VARIANT_FALSE), S_OK);
    EXPECT_FALSE(a->m_shown);
    EXPECT_EQ(a->m_visibleOnPage, 0);
    VARIANT_BOOL v = 0;
    a->GetIPoint()->get_Bold(&v);
    // VARIANT_TRUE is -1, so the point's own 1 has to be converted and not just passed on.
    EXPECT_EQ(v, VARIANT_TRUE);
    // An Edit point has no sketch to save, so the call reports that it is not implemented.
    EXPECT_EQ(a->GetIPoint()->SaveSketchImage(VARIANT{}, nullptr), E_NOTIMPL);
}

}  // namespace
