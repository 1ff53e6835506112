// The project file: version gates on hand-built files, a full round trip,
// refusals, damaged files and the save that never loses the old file.
#include "core/BasePoint.h"
#include "core/Page.h"
#include "core/PointBlocks.h"
#include "core/PointFactory.h"
#include "core/QuartoProject.h"
#include "core/VisualStyle.h"
#include "platform/mfc/Archive.h"
#include "platform/mfc/Services.h"
#include "platform/mfc/StringTable.h"
#include "tests/support/TestValues.h"
#include "tests/support/FileFaults.h"
#include "tests/support/TestPages.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <thread>

#include <sys/stat.h>

namespace {

void RegisterProjectStrings() {
    RegisterStringTable(kHostStringModule,
                        {{258, "Orrindale was unable to open the project."},
                         {283, "This project has been saved with a newer version of Orrindale."},
                         {284, "Unable to save the project due to an unknown filesystem error."},
                         {286,
                          "The '%s' field is required, but you have not filled in a value."
                          "\n\nContinue anyway?"}});
}

std::vector<BYTE> Build(const std::function<void(CArchive&)>& write) {
    CMemFile file;
    {
        CArchive ar(&file, CArchive::store);
        write(ar);
        ar.Close();
    }
    return file.Data();
}

class ProjectFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        RegisterProjectStrings();
        ASSERT_TRUE(m_dir.isValid());
    }
    QString Path(const QString& name) const { return m_dir.filePath(name); }
    QString WriteFile(const std::vector<BYTE>& bytes, const QString& name = "p.orp") {
        QFile f(Path(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size()));
        return Path(name);
    }
    std::vector<BYTE> ReadFile(const QString& path) {
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        QByteArray b = f.readAll();
        return std::vector<BYTE>(b.begin(), b.end());
    }
    // Opens bytes in a new project; the caller releases it.
    CQuartoProject* OpenBytes(const std::vector<BYTE>& bytes, BOOL* ok = nullptr) {
        auto* project = new CQuartoProject();
        BOOL result = project->Open(WriteFile(bytes));
        if (ok) *ok = result;
        return project;
    }
    static void Release(CQuartoProject* p) {
        p->Detach();
        p->ExternalRelease();
    }
    // Opens a saved file in a new project; NULL (and a failure) when it does not open.
    CQuartoProject* OpenFile(const QString& path) {
        auto* project = new CQuartoProject();
        if (project->Open(path)) return project;
        ADD_FAILURE() << "cannot open " << path.toStdString();
        Release(project);
        return nullptr;
    }

    QTemporaryDir m_dir;
    CScriptedPrompts m_prompts;
};

// A file at one version, writing exactly the fields that version has. Every
// field gets a value unlike its default, so the test sees which were read.
std::vector<BYTE> FileAtVersion(int32_t v) {
    return Build([v](CArchive& ar) {
        ar << QString("Hollenby") << v << uint32_t(0x01020304);
        ar << QString("T") << QString("C") << QString("A") << QString("R") << QString("W");
        if (v > 8) ar << QString("N");
        ar << uint32_t(1000) << uint32_t(2000);
        if (v > 15) ar << uint32_t(7);   // revision
        if (v > 14) ar << uint32_t(99);  // reserved
        if (v > 1) ar << int32_t(1) << int32_t(1);
        if (v > 28) ar << int32_t(1);
        if (v > 19) ar << QString("cols");
        if (v > 16) {
            ar << uint32_t(0x112233) << uint32_t(0x445566) << uint32_t(0x778899);
            ar << QString("Face") << int32_t(14) << QString("CapFace") << int32_t(21);
            ar << uint32_t(0) << uint32_t(0);
        }
        ar.WriteCount(1);
        // page
        if (v > 2) ar << uint32_t(0x0A0B0C0D);
        ar << QString("Page") << QString("Intro") << QString("PageHelp");
        if (v > 25) ar << int32_t(0);
        ar.WriteCount(1);
        ar << int32_t(POINT_EDIT);
        // base point record
        if (v > 7) ar << uint32_t(0x05060708);
        ar << QString("Q1") << QString("Cap") << QString("Hlp") << int32_t(0);
        if (v > 5) ar << int32_t(1);
        if (v > 7) ar << int32_t(0) << int32_t(0);
        if (v > 21) ar << int32_t(1);
        ar << QString("Def");
        // the Edit point's own record
        ar << int32_t(0) << int32_t(0) << int32_t(0) << int32_t(100) << int32_t(0);
        if (v >= 10)
            ar << int32_t(1);
        else if (v >= 5)
            ar << int32_t(0) << int32_t(0);
        if (v >= 25) ar << int32_t(0);
        if (v >= 30) ar << int32_t(0);
    });
}

struct Gate {
    int32_t version;
    bool notes, revision, reserved, options, startMenu, lock, columns, style;
    bool pageId, reachable, pointId, required, visible, retain;
};

// One row per gate: the version just below and at each boundary.
const Gate kGates[] = {
    // v   notes  rev    res    opts   start  lock   cols   style  pgId   reach  ptId   req    vis    ret
    {1, false, false, false, false, false, false, false, false, false, false, false, false, false,
     false},
    {2, false, false, false, true, false, false, false, false, false, false, false, false, false,
     false},
    {3, false, false, false, true, false, false, false, false, true, false, false, false, false,
     false},
    {6, false, false, false, true, false, false, false, false, true, false, false, true, false,
     false},
    {8, false, false, false, true, false, false, false, false, true, false, true, true, true,
     false},
    {9, true, false, false, true, false, false, false, false, true, false, true, true, true, false},
    {14, true, false, false, true, false, false, false, false, true, false, true, true, true,
     false},
    {15, true, false, true, true, false, false, false, false, true, false, true, true, true, false},
    {16, true, true, true, true, false, false, false, false, true, false, true, true, true, false},
    {17, true, true, true, true, false, false, false, true, true, false, true, true, true, false},
    {20, true, true, true, true, false, false, true, true, true, false, true, true, true, false},
    {22, true, true, true, true, false, false, true, true, true, false, true, true, true, true},
    {26, true, true, true, true, false, false, true, true, true, true, true, true, true, true},
    {29, true, true, true, true, false, true, true, true, true, true, true, true, true, true},
    {30, true, true, true, true, false, true, true, true, true, true, true, true, true, true},
    {31, true, true, true, true, true, true, true, true, true, true, true, true, true, true},
    {32, true, true, true, true, true, true, true, true, true, true, true, true, true, true},
};

TEST_F(ProjectFileTest, EachVersionGateReadsItsFieldsAndDefaultsTheRest) {
    for (const Gate& g : kGates) {
        SCOPED_TRACE(testing::Message() << "version " << g.version);
        BOOL ok = FALSE;
        CQuartoProject* p = OpenBytes(FileAtVersion(g.version), &ok);
        ASSERT_TRUE(ok);
        EXPECT_TRUE(m_prompts.Asked().empty());
        EXPECT_EQ(p->GetProjectId(), 0x01020304u);
        EXPECT_EQ(p->m_title, "T");
        EXPECT_EQ(p->m_webUrl, "W");
        EXPECT_EQ(p->m_notes, g.notes ? "N" : "");
        EXPECT_EQ(p->m_created, 1000u);
        EXPECT_EQ(p->m_saved, 2000u);
        EXPECT_EQ(p->m_revision, g.revision ? 7u : 1u);
        EXPECT_EQ(p->m_reserved, g.reserved ? 99u : 0u);
        EXPECT_EQ(p->m_readOnly, g.options ? 1 : 0);
        EXPECT_EQ(p->m_showInStartMenu, g.startMenu ? 1 : 0);
        EXPECT_EQ(p->m_lockDataPathway, g.lock ? 1 : 0);
        EXPECT_EQ(p->m_sessionListColumns, g.columns ? "cols" : "");
        CVisualStyle* s = p->GetVisualStyle();
        EXPECT_EQ(s->m_backgroundColour, g.style ? 0x112233u : 0xFFFFFFu);
        EXPECT_EQ(s->m_textFace, g.style ? "Face" : "Tahoma");
        EXPECT_EQ(s->m_captionSize, g.style ? 21 : 19);
        EXPECT_EQ(p->GetFormatVersion(), kProjectFormatVersion);

        ASSERT_EQ(p->GetPageCount(), 1);
        CPage* page = p->GetPage(0);
        EXPECT_EQ(page->m_unique == 0x0A0B0C0Du, g.pageId);
        EXPECT_EQ(page->m_caption, "Page");
        EXPECT_EQ(page->m_help, "PageHelp");
        EXPECT_EQ(page->m_reachable, g.reachable ? 0 : 1);
        ASSERT_EQ(page->GetPointCount(), 1);
        CBasePoint* pt = page->GetPoint(0);
        EXPECT_EQ(pt->m_typeCode, POINT_EDIT);
        EXPECT_EQ(pt->m_unique == 0x05060708u, g.pointId);
        EXPECT_NE(pt->m_unique, 0u);
        EXPECT_EQ(pt->m_name, "Q1");
        EXPECT_EQ(pt->m_bold, 0);
        EXPECT_EQ(pt->m_required, g.required ? 1 : 0);
        EXPECT_EQ(pt->m_visibleOnPage, g.visible ? 0 : 1);
        EXPECT_EQ(pt->m_includeInDataStore, g.visible ? 0 : 1);
        EXPECT_EQ(pt->m_retainSessionValue, g.retain ? 1 : 0);
        EXPECT_EQ(pt->m_default, "Def");
        Release(p);
    }
}

// The writer's bytes, laid out by hand from the file's field table: every
// field at its place and width, the style record inside, one empty page.
TEST_F(ProjectFileTest, WriterLaysOutEveryFieldInOrder) {
    auto* p = new CQuartoProject();
    p->SetProjectId(0x11223344);
    p->m_title = "T";
    p->m_company = "Co";
    p->m_notes = "N";
    p->m_created = 0x01020304;
    p->m_saved = 0x0A0B0C0D;
    p->m_revision = 3;
    p->m_reserved = 0xCAFEBABE;
    p->m_readOnly = 1;
    p->m_showInStartMenu = 1;
    p->m_sessionListColumns = "c";
    p->GetVisualStyle()->SetTitleImage({0xAA, 0xBB});
    CPage* page = p->AddPage();
    page->m_unique = 0x55667788;
    page->m_caption = "P";
    std::vector<BYTE> bytes = Build([p](CArchive& ar) { p->Serialize(ar); });
    const std::vector<BYTE> expected =
        {
            8,    'H',  'o',  'l',  'l',  'e',  'n',  'b',  'y',           // signature
            0x20, 0,    0,    0,                                           // format version 32
            0x44, 0x33, 0x22, 0x11,                                        // project id
            1,    'T',  2,    'C',  'o',  0,    0,    0,                   // Title .. WebURL
            1,    'N',                                                     // Notes
            4,    3,    2,    1,    0x0D, 0x0C, 0x0B, 0x0A,                // created, saved
            3,    0,    0,    0,    0xBE, 0xBA, 0xFE, 0xCA,                // revision, reserved
            1,    0,    0,    0,    1,    0,    0,    0,    0,   0, 0, 0,  // the three options
            1,    'c',                                                     // Session List Columns
            0xFF, 0xFF, 0xFF, 0,    0,    0,    0,    0,    0,   0, 0, 0,  // the three colours
            6,    'T',  'a',  'h',  'o',  'm',  'a',  12,   0,   0, 0, 6,
            'T',  'a',  'h',  'o',  'm',  'a',  19,   0,    0,   0, 2, 0,
            0,    0,    0xAA, 0xBB, 0,    0,    0,    0,  // title, background image
            1,    0,                                      // page count
            0x88, 0x77, 0x66, 0x55, 1,    'P',  0,    0,  // page id, Caption, Text, Help
            1,    0,    0,    0,    0,    0,              // reachable, no points
        };
    EXPECT_EQ(bytes, expected);

    // Read back: title bytes that do not decode give the default title size.
    BOOL ok = FALSE;
    CQuartoProject* q = OpenBytes(bytes, &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(q->m_reserved, 0xCAFEBABEu);
    EXPECT_EQ(q->m_revision, 3u);
    EXPECT_EQ(q->GetVisualStyle()->m_titleSize.cx, 480);
    EXPECT_EQ(q->GetVisualStyle()->m_titleSize.cy, 43);
    ASSERT_EQ(q->GetPageCount(), 1);
    EXPECT_EQ(q->GetPage(0)->m_unique, 0x55667788u);
    Release(p);
    Release(q);
}

TEST_F(ProjectFileTest, RoundTripKeepsEveryField) {
    auto* a = new CQuartoProject();
    a->InitNew(Path("a.orp"));
    a->m_title = "Title é";
    a->m_company = "Co";
    a->m_author = "Au";
    a->m_copyright = "(c)";
    a->m_webUrl = "http://x";
    a->m_notes = "line1\r\nline2";
    a->m_reserved = 0xCAFEBABE;
    a->m_readOnly = 1;
    a->m_showInStartMenu = 1;
    a->m_lockDataPathway = 1;
    a->m_sessionListColumns = "a,b";
    CVisualStyle* s = a->GetVisualStyle();
    s->m_backgroundColour = 0x010203;
    s->m_textColour = 0x040506;
    s->m_captionColour = 0x070809;
    s->m_textFace = "DejaVu Sans";
    s->m_textSize = 13;
    s->m_captionFace = "DejaVu Serif";
    s->m_captionSize = 22;
    QByteArray title = PngBytes(40, 10, 0xFF0000);
    s->SetTitleImage(std::vector<BYTE>(title.begin(), title.end()));
    s->SetBackgroundImage({1, 2, 3});
    CPage* page = a->AddPage();
    page->m_caption = "P1";
    page->m_text = "Intro";
    page->m_help = "Help";
    page->m_reachable = 0;
    // A point of every type.
    for (int code = POINT_BOOLEAN; code <= POINT_FILE; ++code) {
        CBasePoint* pt = page->CreatePoint(code);
        ASSERT_NE(pt, nullptr);
        pt->m_name = QString("N%1").arg(code);
        pt->m_caption = "C";
        pt->m_help = "H";
        pt->m_bold = 0;
        pt->m_required = 1;
        pt->m_visibleOnPage = 0;
        pt->m_includeInDataStore = 0;
        pt->m_retainSessionValue = 1;
        pt->m_default = "D";
        // A Layout point reads back visible and outside the data store whatever it holds.
        if (code == POINT_LAYOUT) pt->m_visibleOnPage = 1;
    }
    a->AddPage()->m_caption = "P2";
    a->m_revision = 5;  // after the changes, which count one revision
    ASSERT_TRUE(a->Save());
    EXPECT_FALSE(a->IsModified());

    auto* b = new CQuartoProject();
    ASSERT_TRUE(b->Open(Path("a.orp")));
    EXPECT_EQ(b->GetProjectId(), a->GetProjectId());
    EXPECT_EQ(b->m_title, a->m_title);
    EXPECT_EQ(b->m_notes, a->m_notes);
    EXPECT_EQ(b->m_created, a->m_created);
    EXPECT_EQ(b->m_saved, a->m_saved);
    EXPECT_EQ(b->m_revision, 5u);
    EXPECT_EQ(b->m_reserved, 0xCAFEBABEu);
    EXPECT_EQ(b->m_readOnly, 1);
    EXPECT_EQ(b->m_showInStartMenu, 1);
    EXPECT_EQ(b->m_lockDataPathway, 1);
    EXPECT_EQ(b->m_sessionListColumns, "a,b");
    CVisualStyle* t = b->GetVisualStyle();
    EXPECT_EQ(t->m_captionColour, 0x070809u);
    EXPECT_EQ(t->m_captionFace, "DejaVu Serif");
    EXPECT_EQ(t->m_captionSize, 22);
    EXPECT_EQ(t->GetTitleImage(), s->GetTitleImage());
    EXPECT_EQ(t->GetBackgroundImage(), (std::vector<BYTE>{1, 2, 3}));
    // The title decodes; the background bytes do not and leave no bitmap.
    EXPECT_EQ(t->m_titleSize.cx, 40);
    EXPECT_EQ(t->m_titleSize.cy, 10);
    EXPECT_EQ(t->m_backgroundImage, nullptr);
    ASSERT_EQ(b->GetPageCount(), 2);
    CPage* q = b->GetPage(0);
    EXPECT_EQ(q->m_unique, page->m_unique);
    EXPECT_EQ(q->m_text, "Intro");
    EXPECT_EQ(q->m_reachable, 0);
    ASSERT_EQ(q->GetPointCount(), page->GetPointCount());
    for (int i = 0; i < page->GetPointCount(); ++i) {
        CBasePoint* x = page->GetPoint(i);
        CBasePoint* y = q->GetPoint(i);
        EXPECT_EQ(y->m_typeCode, x->m_typeCode);
        EXPECT_EQ(y->m_unique, x->m_unique);
        EXPECT_EQ(y->m_name, x->m_name);
        EXPECT_EQ(y->m_required, 1);
        EXPECT_EQ(y->m_visibleOnPage, x->m_visibleOnPage);
        EXPECT_EQ(y->m_retainSessionValue, 1);
        EXPECT_EQ(y->m_default, "D");
    }
    // Saving what was read gives the same bytes.
    std::vector<BYTE> first = ReadFile(Path("a.orp"));
    b->SetPathName(Path("b.orp"));
    b->m_saved = 0;
    ASSERT_TRUE(b->Save());
    std::vector<BYTE> second = ReadFile(Path("b.orp"));
    ASSERT_EQ(first.size(), second.size());
    // Only the saved time (4 bytes) may differ: it moves with the clock.
    size_t differing = 0;
    for (size_t i = 0; i < first.size(); ++i) differing += first[i] != second[i];
    EXPECT_LE(differing, 4u);
    EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Files).size(), 2) << "no temporary file left";
    Release(a);
    Release(b);
}

TEST_F(ProjectFileTest, NewerVersionAndWrongSignatureAreRefused) {
    std::vector<BYTE> newer = FileAtVersion(32);
    newer[9] = 33;  // the version follows the 9-byte signature
    BOOL ok = TRUE;
    CQuartoProject* p = OpenBytes(newer, &ok);
    EXPECT_FALSE(ok);
    ASSERT_EQ(m_prompts.Asked().size(), 2u);
    EXPECT_TRUE(m_prompts.Asked()[0].text.contains("newer version"));
    EXPECT_EQ(m_prompts.Asked()[1].text, "Orrindale was unable to open the project.");
    EXPECT_EQ(p->GetPageCount(), 0);
    EXPECT_TRUE(p->GetPathName().isEmpty());
    Release(p);

    m_prompts.Clear();
    std::vector<BYTE> wrong = FileAtVersion(32);
    wrong[1] = 'h';
    p = OpenBytes(wrong, &ok);
    EXPECT_FALSE(ok);
    ASSERT_EQ(m_prompts.Asked().size(), 1u);
    EXPECT_EQ(m_prompts.Asked()[0].text, "Orrindale was unable to open the project.");
    Release(p);

    m_prompts.Clear();
    p = new CQuartoProject();
    EXPECT_FALSE(p->Open(Path("missing.orp")));
    EXPECT_TRUE(m_prompts.Asked().empty()) << "an unreadable file gives no message";
    Release(p);
}

// A project named on the command line or in the file box that is no regular file (a FIFO
// no one writes to, a link to one, a device) is refused without waiting on it, as an
// unreadable file is; each is tried in a child given ten seconds.
TEST_F(ProjectFileTest, OpenRefusesFifosAndDevicesWithoutWaiting) {
    const QString fifo = Path("pipe.orp");
    ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    ASSERT_TRUE(QFile::link(fifo, Path("to-pipe.orp")));
    ASSERT_TRUE(QFile::link("/dev/zero", Path("zero.orp")));
    for (const char* name : {"pipe.orp", "to-pipe.orp", "zero.orp"}) {
        SCOPED_TRACE(name);
        const QString path = Path(name);
        const int answer = ordltest::InChild(10, [&] {
            auto* p = new CQuartoProject();
            const BOOL opened = p->Open(path);
            Release(p);
            return !opened && m_prompts.Asked().empty() ? 1 : 2;
        });
        EXPECT_EQ(answer, 1) << "0 or -1: the open waited on the file; 2: it read it";
    }
}

TEST(PointFactory, EveryTypeCodeMakesAPointOfItsOwnType) {
    for (int code = POINT_BOOLEAN; code <= POINT_FILE; ++code) {
        auto* page = new CPage(nullptr);
        CBasePoint* point = page->CreatePoint(code);
        ASSERT_NE(point, nullptr) << code;
        EXPECT_EQ(point->m_typeCode, code);
        EXPECT_STREQ(PointTypeName(code), point->m_typeName) << code;
        DetachAndRelease(page);
    }
    for (int code : {0, -1, 14, INT32_MIN}) {
        auto* page = new CPage(nullptr);
        EXPECT_EQ(page->CreatePoint(code), nullptr) << code;
        EXPECT_EQ(PointTypeName(code), nullptr) << code;
        DetachAndRelease(page);
    }
}

// Every point of a project, page by page.
std::vector<CBasePoint*> PointsInOrder(const CQuartoProject* project) {
    std::vector<CBasePoint*> points;
    for (int i = 0; i < project->GetPageCount(); ++i)
        for (int k = 0; k < project->GetPage(i)->GetPointCount(); ++k)
            points.push_back(project->GetPage(i)->GetPoint(k));
    return points;
}

// A file whose points share names (as an older writer or a hand-edited file may
// have them): reading makes each unique against the points read before it, as
// a walk over those points does, without regard to case.
TEST_F(ProjectFileTest, ReadingMakesNamesUniqueAsAWalkOverTheEarlierPoints) {
    const QStringList names = {
        "Name", "name", "NAME", "Q1", "q1", "Q", "q", "Q2", "", "", "\u00C4rger", "\u00E4RGER",
        "Stra\u00DFe", "STRASSE", "\u0152uvre", "\u0153UVRE", "Name1", "nAmE",
        // Longer names, hashed four characters at a time.
        "A_Long_Question_7", "a_lONG_qUESTION_7", "A_Long_Question_", "Long\u00C9t\u00E9Name",
        "LONG\u00C9T\u00C9name", "Z@[`{Zz_az", "z@[`{zZ_AZ", "Abcdefgh", "aBCDEFGH"};
    auto* made = new CQuartoProject();
    made->InitNew(Path("names.orp"));
    // Three rounds over three pages: names met again on later pages and
    // across the batches the reader settles points in.
    CPage* pages[3] = {made->AddPage(), made->AddPage(), made->AddPage()};
    for (int i = 0; i < 3 * names.size(); ++i)
        pages[i % 3]->CreatePoint(i % 5 ? POINT_EDIT : POINT_CUSTOM)->m_name =
            names[i % names.size()];  // straight in: duplicates kept
    ASSERT_TRUE(made->Save());

    // The same points made one at a time in the file's order, each name made
    // unique by the walk over the points made before it.
    auto* walk = new CQuartoProject();
    walk->InitNew(Path("walk.orp"));
    std::vector<QString> expected;
    for (CPage* page : pages) {
        CPage* copy = walk->AddPage();
        for (int k = 0; k < page->GetPointCount(); ++k) {
            CBasePoint* point = copy->CreatePoint(POINT_EDIT);
            point->m_name = page->GetPoint(k)->m_name;
            point->MakeNameUnique();
            expected.push_back(point->m_name);
        }
    }
    ASSERT_EQ(expected.size(), size_t(3 * names.size()));
    CQuartoProject* read = OpenFile(Path("names.orp"));
    ASSERT_TRUE(read);
    std::vector<QString> got;
    for (CBasePoint* point : PointsInOrder(read)) got.push_back(point->m_name);
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i)
        EXPECT_EQ(got[i], expected[i])
            << i << ": " << got[i].toStdString() << " / " << expected[i].toStdString();
    // The walk itself: the first page holds "Name" twice (rounds one and two;
    // the names are a multiple of three).
    EXPECT_EQ(expected[names.size() / 3], "Name1");
    Release(read);
    Release(walk);
    Release(made);
}

// A file whose points share ids: the first point with an id keeps it, each
// later one is given another that no point has, whether the earlier one is
// on its page or an earlier one, in the same batch of points or not.
TEST_F(ProjectFileTest, ReadingKeepsTheFirstOfEachIdAndRedrawsTheRest) {
    auto* made = new CQuartoProject();
    made->InitNew(Path("ids.orp"));
    std::vector<uint32_t> written;
    for (int p = 0; p < 3; ++p) {
        CPage* page = made->AddPage();
        for (int k = 0; k < 20; ++k) {
            CBasePoint* point = page->CreatePoint(k % 7 ? POINT_EDIT : POINT_CUSTOM);
            // Straight in: ids 1..9 over and over, and one of every page's.
            const uint32_t id = k % 4 == 3 ? 1000 + uint32_t(p) : 1 + uint32_t(p * 20 + k) % 9;
            point->m_unique = id;
            written.push_back(id);
        }
    }
    ASSERT_TRUE(made->Save());
    CQuartoProject* read = OpenFile(Path("ids.orp"));
    ASSERT_TRUE(read);
    std::vector<uint32_t> got;
    for (CBasePoint* point : PointsInOrder(read)) got.push_back(point->m_unique);
    ASSERT_EQ(got.size(), written.size());
    std::set<uint32_t> seen, all;
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_NE(got[i], 0u) << i;
        EXPECT_TRUE(all.insert(got[i]).second) << "id " << got[i] << " given twice, at " << i;
        const bool first = seen.insert(written[i]).second;
        if (first) {
            EXPECT_EQ(got[i], written[i]) << "the first point with an id keeps it, at " << i;
        }
    }
    // A redrawn id is none of the ids the file holds.
    for (size_t i = 0; i < got.size(); ++i) {
        if (got[i] != written[i]) {
            EXPECT_EQ(seen.count(got[i]), 0u) << i;
        }
    }
    Release(read);
    Release(made);
}

// A file whose names and ids are all unique but for one thing, far apart
// in a large file: that one thing alone is settled, as the walk over the
// earlier points would, and every other point keeps what it was written with.
TEST_F(ProjectFileTest, OneLikenessInALargeFileIsSettledAndNothingElse) {
    constexpr int kPages = 4, kPerPage = 250, kPoints = kPages * kPerPage;
    struct Case {
        const char* what;
        int at;                    // the point changed
        int like;                  // the earlier point it is made like (-1: none)
        bool name, id;             // what it takes from it
        const char* expectedName;  // at's name once read
    };
    const Case cases[] = {
        {"a name met again, case apart", 900, 3, true, false, "n3a1"},
        {"a name met again on the same page", 251, 250, true, false, "n250a1"},
        {"an id met again", 999, 0, false, true, "N999a"},
        {"an id of 0", 500, -1, false, true, "N500a"},
        {"both, on the last point", kPoints - 1, 1, true, true, "n1a1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto* made = new CQuartoProject();
        made->InitNew(Path("one.orp"));
        std::vector<CBasePoint*> points;
        for (int p = 0; p < kPages; ++p) {
            CPage* page = made->AddPage();
            for (int k = 0; k < kPerPage; ++k) {
                CBasePoint* point = page->CreatePoint(k % 13 == 12 ? POINT_CUSTOM : 1 + k % 12);
                point->m_name = QStringLiteral("N%1a").arg(p * kPerPage + k);
                point->m_unique = 7919u * uint32_t(p * kPerPage + k + 1);
                points.push_back(point);
            }
        }
        // Straight in: the file holds the likeness.
        CBasePoint* changed = points[size_t(c.at)];
        if (c.name) changed->m_name = points[size_t(c.like)]->m_name.toLower();
        if (c.id) changed->m_unique = c.like < 0 ? 0 : points[size_t(c.like)]->m_unique;
        ASSERT_TRUE(made->Save());
        std::vector<QString> names;
        std::vector<uint32_t> ids;
        for (CBasePoint* point : points) {
            names.push_back(point->m_name);
            ids.push_back(point->m_unique);
        }
        Release(made);

        CQuartoProject* read = OpenFile(Path("one.orp"));
        ASSERT_TRUE(read);
        const std::vector<CBasePoint*> got = PointsInOrder(read);
        ASSERT_EQ(got.size(), size_t(kPoints));
        std::set<uint32_t> seen;
        for (int i = 0; i < kPoints; ++i) {
            const CBasePoint* point = got[size_t(i)];
            EXPECT_TRUE(seen.insert(point->m_unique).second) << "id given twice, at " << i;
            if (i == c.at) continue;
            ASSERT_EQ(point->m_name, names[size_t(i)]) << i;
            ASSERT_EQ(point->m_unique, ids[size_t(i)]) << i;
        }
        const CBasePoint* settled = got[size_t(c.at)];
        EXPECT_EQ(settled->m_name, c.expectedName);
        if (c.id) {
            EXPECT_NE(settled->m_unique, ids[size_t(c.at)]);
            EXPECT_NE(settled->m_unique, 0u);
        } else {
            EXPECT_EQ(settled->m_unique, ids[size_t(c.at)]);
        }
        Release(read);
    }
}

// Points read from a file share blocks of memory; a point kept after its
// project is gone keeps its block, and the block goes with it.
TEST_F(ProjectFileTest, APointKeptAfterItsProjectKeepsItsMemory) {
    auto* made = new CQuartoProject();
    made->InitNew(Path("kept.orp"));
    for (int p = 0; p < 4; ++p) {
        CPage* page = made->AddPage();
        for (int k = 0; k < 40; ++k)
            page->CreatePoint(1 + k % 11)->m_caption = QString("Q%1").arg(k);
    }
    ASSERT_TRUE(made->Save());
    Release(made);

    const size_t before = point_blocks::LiveBlocks();
    CQuartoProject* read = OpenFile(Path("kept.orp"));
    ASSERT_TRUE(read);
    EXPECT_GT(point_blocks::LiveBlocks(), before);
    CBasePoint* kept = PointsInOrder(read).at(77);
    const QString caption = kept->m_caption;
    kept->ExternalAddRef();
    Release(read);
    EXPECT_GT(point_blocks::LiveBlocks(), before);
    EXPECT_EQ(kept->m_caption, caption);
    kept->m_caption += " still here";
    std::thread([kept] { kept->ExternalRelease(); }).join();
    EXPECT_EQ(point_blocks::LiveBlocks(), before);
}

TEST_F(ProjectFileTest, OpeningIntoAProjectThatHasPagesFailsWithNoPages) {
    auto* p = new CQuartoProject();
    p->AddPage();
    std::vector<BYTE> bytes = FileAtVersion(32);
    bytes.resize(bytes.size() - 3);
    EXPECT_FALSE(p->Open(WriteFile(bytes)));
    EXPECT_EQ(p->GetPageCount(), 0);
    EXPECT_EQ(p->GetFormatVersion(), kProjectFormatVersion);
    Release(p);
}

TEST_F(ProjectFileTest, TruncatedFilesFailCleanlyAtEveryLength) {
    std::vector<BYTE> full = FileAtVersion(32);
    for (size_t n = 0; n < full.size(); ++n) {
        SCOPED_TRACE(n);
        m_prompts.Clear();
        BOOL ok = TRUE;
        CQuartoProject* p = OpenBytes(std::vector<BYTE>(full.begin(), full.begin() + n), &ok);
        EXPECT_FALSE(ok);
        EXPECT_EQ(p->GetPageCount(), 0);
        ASSERT_EQ(m_prompts.Asked().size(), 1u);
        EXPECT_EQ(m_prompts.Asked()[0].text, "Orrindale was unable to open the project.");
        Release(p);
    }
}

TEST_F(ProjectFileTest, FlippedBitsAndHugeLengthsNeverCrash) {
    std::vector<BYTE> full = FileAtVersion(32);
    for (size_t i = 0; i < full.size(); ++i) {
        for (int bit : {0, 7}) {
            std::vector<BYTE> bytes = full;
            bytes[i] ^= BYTE(1 << bit);
            m_prompts.Clear();
            BOOL ok = FALSE;
            CQuartoProject* p = OpenBytes(bytes, &ok);
            if (!ok) {
                EXPECT_EQ(p->GetPageCount(), 0);
            }
            Release(p);
        }
    }
    // A title image that claims 4 GB in a file of a few hundred bytes.
    std::vector<BYTE> huge = Build([](CArchive& ar) {
        ar << QString("Hollenby") << int32_t(32) << uint32_t(1);
        for (int i = 0; i < 6; ++i) ar << QString();
        ar << uint32_t(0) << uint32_t(0) << uint32_t(1) << uint32_t(0);
        ar << int32_t(0) << int32_t(0) << int32_t(0) << QString();
        ar << uint32_t(0) << uint32_t(0) << uint32_t(0) << QString("F") << int32_t(1)
           << QString("F") << int32_t(1) << uint32_t(0xFFFFFFF0);
    });
    BOOL ok = TRUE;
    CQuartoProject* p = OpenBytes(huge, &ok);
    EXPECT_FALSE(ok);
    Release(p);
}

TEST_F(ProjectFileTest, AFailedSaveLeavesTheOldFileAndTheDirtyFlag) {
    auto* p = new CQuartoProject();
    p->InitNew(Path("keep.orp"));
    p->m_title = "old";
    ASSERT_TRUE(p->Save());
    std::vector<BYTE> before = ReadFile(Path("keep.orp"));
    p->m_title = "new";
    p->SetModified();
    {
        // The disk fills part-way through the new file.
        ordltest::FileSizeLimit full(16);
        EXPECT_FALSE(p->Save());
    }
    EXPECT_TRUE(p->IsModified());
    EXPECT_EQ(ReadFile(Path("keep.orp")), before);
    EXPECT_EQ(ordltest::LeftOver(m_dir.path(), {"keep.orp", "keep.orr"}), QStringList());
    ASSERT_EQ(m_prompts.Asked().size(), 1u);
    Release(p);
}

}  // namespace
