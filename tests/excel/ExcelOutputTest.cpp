// The Excel output: workbooks read back by openpyxl (values, merges, bold, rotation,
// borders, sheet name, title, pictures), the vertical point limit, pictures for sketches
// and image files, the save and its failures, and the cell text limit.
#include "core/BasePoint.h"
#include "core/ExportGlobals.h"
#include "core/Page.h"
#include "core/QuartoProject.h"
#include "core/Session.h"
#include "core/SessionDatabase.h"
#include "exchange/pathway/DataPathway.h"
#include "exchange/pathway/ExcelOutput.h"
#include "exchange/pathway/PathwayOutputs.h"
#include "exchange/pathway/Workbook.h"
#include "platform/mfc/Notices.h"
#include "platform/mfc/Services.h"
#include "platform/win/Launcher.h"
#include "resources/designer/DesignerResources.h"
#include "tests/support/ProjectPtr.h"
#include "tests/support/TestValues.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

#include <sys/stat.h>
#include <unistd.h>

namespace {

QString Python() { return QStringLiteral(ORDL_PYTHON3); }

// What one of the reader scripts prints for the workbook (openpyxl).
QJsonDocument RunReader(const char* script, const QString& path) {
    QProcess py;
    py.start(Python(), {QString::fromUtf8(script), path});
    EXPECT_TRUE(py.waitForFinished(300000));
    EXPECT_EQ(py.exitCode(), 0) << py.readAllStandardError().toStdString();
    return QJsonDocument::fromJson(py.readAllStandardOutput());
}

// What openpyxl finds in the workbook.
QJsonObject ReadBack(const QString& path) { return RunReader(ORDL_READ_WORKBOOK, path).object(); }

SYSTEMTIME Time(int y, int mo, int d, int h, int mi) {
    SYSTEMTIME t{};
    t.wYear = WORD(y);
    t.wMonth = WORD(mo);
    t.wDay = WORD(d);
    t.wHour = WORD(h);
    t.wMinute = WORD(mi);
    return t;
}

class ExcelOutputTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    ProjectPtr project{new CQuartoProject()};
    CExcelOutput output{project.get()};
    CScriptedPrompts prompts;
    CRecordingLauncher launcher;

    ExcelOutputTest() {
        RegisterDesignerStrings();
        project->m_title = QStringLiteral("Field Survey");
        output.SetTemplate(Book());
    }
    QString Book() const { return dir.filePath(QStringLiteral("out.xlsx")); }
    CPage* AddPage(const char* caption) {
        CPage* page = project->AddPage();
        page->m_caption = QString::fromUtf8(caption);
        return page;
    }
    CBasePoint* AddPoint(CPage* page, const QString& name, int type = POINT_EDIT) {
        CBasePoint* p = page->CreatePoint(type);
        p->m_name = name;
        return p;
    }
    // Pages "Site" (Name, Notes; an unstored and an unnamed point), "Empty" (nothing
    // stored) and "One" (Count).
    void ThreePages() {
        CPage* site = AddPage("Site");
        AddPoint(site, QStringLiteral("Name"));
        AddPoint(site, QStringLiteral("Hidden"))->m_includeInDataStore = 0;
        AddPoint(site, QString());
        AddPoint(site, QStringLiteral("Notes"));
        AddPoint(AddPage("Empty"), QStringLiteral("Off"))->m_includeInDataStore = 0;
        AddPoint(AddPage("One"), QStringLiteral("Count"));
    }
    std::unique_ptr<CSession> NewSession(const char* unit) {
        auto s = std::make_unique<CSession>(project.get(), TRUE);
        s->SetUnitId(QString::fromUtf8(unit));
        s->SetDate(Time(2024, 3, 7, 9, 5));
        s->SetLastSaved(Time(2024, 3, 8, 17, 30));
        return s;
    }
    // Two sessions through Begin, ExportSession and End.
    void ExportTwo() {
        auto a = NewSession("PPC1");
        a->SetValueText(QStringLiteral("Name"), QStringLiteral("Ann"));
        a->SetValueText(QStringLiteral("Notes"), QStringLiteral("=1+1"));
        a->SetValueText(QStringLiteral("Count"), QStringLiteral("12"));
        auto b = NewSession("PPC2");
        b->SetValueText(QStringLiteral("Name"), QStringLiteral("Bob the Builder"));
        ASSERT_TRUE(output.Begin(nullptr))
            << (prompts.Asked().empty() ? std::string() : prompts.Asked()[0].text.toStdString());
        ASSERT_TRUE(output.ExportSession(a.get()));
        ASSERT_TRUE(output.ExportSession(b.get()));
        ASSERT_TRUE(output.End(FALSE));
    }
    // Three pages, two sessions exported, then a second run with the other
    // orientation saved over them (opened when open says so); A1 of the saved
    // book is "TB" when the second run replaced the first.
    void ExportTwoThenAcross(BOOL open) {
        ThreePages();
        ExportTwo();
        output.m_orientation = 1;
        ASSERT_TRUE(output.Begin(nullptr));
        ASSERT_TRUE(output.End(open));
        EXPECT_EQ(ReadBack(Book())["cells"].toObject()["A1"].toObject()["e"].toString(), "TB");
    }
    // Expected value, bold, rotation, vertically centred and edges of one cell.
    struct Cell {
        const char* at;
        const char* value;  // nullptr: no value
        bool bold;
        int rotation;
        bool centred;
        const char* edges;
    };
    static void ExpectCells(const QJsonObject& book, std::initializer_list<Cell> cells) {
        const QJsonObject all = book["cells"].toObject();
        for (const Cell& c : cells) {
            SCOPED_TRACE(c.at);
            const QJsonObject cell = all[QString::fromLatin1(c.at)].toObject();
            if (c.value)
                EXPECT_EQ(cell["v"].toString(), QString::fromUtf8(c.value));
            else
                EXPECT_TRUE(cell["v"].isNull());
            EXPECT_EQ(cell["b"].toBool(), c.bold);
            EXPECT_EQ(cell["r"].toInt(), c.rotation);
            EXPECT_EQ(cell["vc"].toBool(), c.centred);
            EXPECT_EQ(cell["e"].toString(), QString::fromLatin1(c.edges));
        }
    }
    static QStringList Strings(const QJsonValue& v) {
        QStringList out;
        for (const QJsonValue& e : v.toArray()) out << e.toString();
        return out;
    }
};

TEST_F(ExcelOutputTest, HorizontalLayout) {
    ThreePages();
    ExportTwo();
    const QJsonObject book = ReadBack(Book());
    EXPECT_EQ(Strings(book["sheets"]), QStringList{"Results"});
    EXPECT_EQ(book["title"].toString(), "Field Survey");
    EXPECT_EQ(book["subject"].toString(), "Orrindale");
    // The page without stored points has no caption cell; the page of one point is not
    // merged.
    EXPECT_EQ(Strings(book["merged"]), (QStringList{"A1:A4", "A5:A6"}));
    ExpectCells(book, {
                          {"A1", "System", true, 90, true, "RL"},
                          {"A4", nullptr, true, 90, true, "RL"},
                          {"B1", "UnitID", true, 0, false, "R"},
                          {"B2", "Date", true, 0, false, "R"},
                          {"B3", "Created", true, 0, false, "R"},
                          {"B4", "Last Saved", true, 0, false, "R"},
                          {"A5", "Site", true, 90, true, "TRL"},
                          {"A6", nullptr, true, 90, true, "RBL"},
                          {"A7", "One", true, 90, true, "TRBL"},
                          {"B5", "Name", true, 0, false, "TRB"},
                          {"B6", "Notes", true, 0, false, "TRB"},
                          {"B7", "Count", true, 0, false, "TRB"},
                          {"C1", "PPC1", false, 0, false, ""},
                          {"C2", "2024-3-7", false, 0, false, ""},
                          {"C3", "09:05", false, 0, false, ""},
                          {"C4", "17:30", false, 0, false, ""},
                          {"C5", "Ann", false, 0, false, ""},
                          {"C6", "=1+1", false, 0, false, ""},  // text, never a formula
                          {"C7", "12", false, 0, false, ""},
                          {"D1", "PPC2", false, 0, false, ""},
                          {"D5", "Bob the Builder", false, 0, false, ""},
                      });
    EXPECT_FALSE(book["cells"].toObject().contains("D6"));
    EXPECT_FALSE(book["cells"].toObject().contains("A8"));
    // Columns fitted to their text: the session column with the long name is the widest.
    const QJsonObject widths = book["widths"].toObject();
    EXPECT_GT(widths["B"].toDouble(), 10.0);
    EXPECT_GT(widths["D"].toDouble(), widths["C"].toDouble());
    EXPECT_GT(widths["D"].toDouble(), 15.0);
    EXPECT_TRUE(launcher.opened.empty());
    EXPECT_TRUE(prompts.Asked().empty());
}

TEST_F(ExcelOutputTest, VerticalLayout) {
    ThreePages();
    output.m_orientation = 1;
    ExportTwo();
    const QJsonObject book = ReadBack(Book());
    EXPECT_EQ(Strings(book["sheets"]), QStringList{"Results"});
    EXPECT_EQ(book["title"].toString(), "Field Survey");
    EXPECT_EQ(Strings(book["merged"]), (QStringList{"A1:D1", "E1:F1"}));
    ExpectCells(book, {
                          {"A1", "System", true, 0, false, "TB"},
                          {"D1", nullptr, true, 0, false, "TB"},
                          {"E1", "Site", true, 0, false, "TBL"},
                          {"F1", nullptr, true, 0, false, "TRB"},
                          {"G1", "One", true, 0, false, "TRBL"},
                          {"A2", "UnitID", true, 0, false, "B"},
                          {"D2", "Last Saved", true, 0, false, "B"},
                          {"E2", "Name", true, 0, false, "RBL"},
                          {"F2", "Notes", true, 0, false, "RBL"},
                          {"G2", "Count", true, 0, false, "RBL"},
                          {"A3", "PPC1", false, 0, false, ""},
                          {"B3", "2024-3-7", false, 0, false, ""},
                          {"C3", "09:05", false, 0, false, ""},
                          {"D3", "17:30", false, 0, false, ""},
                          {"E3", "Ann", false, 0, false, ""},
                          {"G3", "12", false, 0, false, ""},
                          {"A4", "PPC2", false, 0, false, ""},
                          {"E4", "Bob the Builder", false, 0, false, ""},
                      });
    EXPECT_FALSE(book["cells"].toObject().contains("F4"));
    EXPECT_FALSE(book["cells"].toObject().contains("A5"));
}

// 249 stored points fit the vertical orientation, 250 do not; the horizontal one has no
// point limit of its own.
TEST_F(ExcelOutputTest, VerticalPointLimit) {
    CPage* page = AddPage("P");
    for (int i = 0; i < 249; ++i) AddPoint(page, QStringLiteral("p%1").arg(i));
    struct Case {
        int orientation;
        int extra;
        bool begins;
    } cases[] = {{1, 0, true}, {1, 1, false}, {0, 1, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.orientation * 10 + c.extra);
        if (c.extra) AddPoint(page, QStringLiteral("extra%1").arg(page->GetPointCount()));
        output.m_orientation = c.orientation;
        prompts.Clear();
        // As the user's Export To runs it: the failure is a box.
        const CUserCommandScope user;
        EXPECT_EQ(bool(output.Begin(nullptr)), c.begins);
        if (c.begins) {
            EXPECT_TRUE(prompts.Asked().empty());
            EXPECT_TRUE(output.End(FALSE));
        } else {
            ASSERT_EQ(prompts.Asked().size(), 1u);
            EXPECT_EQ(prompts.Asked()[0].text,
                      "Your project contains more columns than can be represented on an Excel "
                      "spreadsheet.  Unable to output to Excel.");
            EXPECT_EQ(prompts.Asked()[0].type & MB_ICONMASK, MB_ICONWARNING);
        }
    }
}

// A sketch and a picture file become pictures at their cells and their files go; a file
// that is no picture stays a name with its file beside the workbook.
TEST_F(ExcelOutputTest, PicturesForImageValues) {
    CPage* page = AddPage("P");
    AddPoint(page, QStringLiteral("Sketch"), POINT_SKETCH);
    AddPoint(page, QStringLiteral("Photo"), POINT_FILE);
    AddPoint(page, QStringLiteral("Doc"), POINT_FILE);
    AddPoint(page, QStringLiteral("Broken"), POINT_FILE);
    auto s = NewSession("U");
    s->SetValueText(QStringLiteral("Sketch"), QStringLiteral("100020A0B0C0D0"));
    VARIANT photo = AttachmentValue(QStringLiteral("p.png"), PngBytes(30, 20, qRgb(0, 0, 255)));
    VARIANT doc = AttachmentValue(QStringLiteral("notes.doc"), QByteArray("not a picture"));
    VARIANT broken = AttachmentValue(QStringLiteral("bad.jpg"), QByteArray("no jpeg"));
    s->SetValue(QStringLiteral("Photo"), photo);
    s->SetValue(QStringLiteral("Doc"), doc);
    s->SetValue(QStringLiteral("Broken"), broken);
    VariantClear(&photo);
    VariantClear(&doc);
    VariantClear(&broken);
    for (int orientation : {0, 1}) {
        SCOPED_TRACE(orientation);
        output.m_orientation = orientation;
        ASSERT_TRUE(output.Begin(nullptr));
        ASSERT_TRUE(output.ExportSession(s.get()));
        EXPECT_FALSE(g_bExcelExport);
        ASSERT_TRUE(output.End(FALSE));
        const QJsonObject book = ReadBack(Book());
        const QJsonObject cells = book["cells"].toObject();
        if (orientation == 0) {
            EXPECT_EQ(Strings(book["pictures"]), (QStringList{"C5", "C6"}));
            EXPECT_EQ(cells["C7"].toObject()["v"].toString(), "out_2_notes.doc");
            EXPECT_EQ(cells["C8"].toObject()["v"].toString(), "out_3_bad.jpg");
        } else {
            EXPECT_EQ(Strings(book["pictures"]), (QStringList{"E3", "F3"}));
            EXPECT_EQ(cells["G3"].toObject()["v"].toString(), "out_2_notes.doc");
        }
        EXPECT_FALSE(cells.contains(orientation == 0 ? "C5" : "E3"));
        QStringList left = QDir(dir.path()).entryList(QDir::Files, QDir::Name);
        EXPECT_EQ(left, (QStringList{"out.xlsx", "out_2_notes.doc", "out_3_bad.jpg"}));
    }
}

TEST_F(ExcelOutputTest, SavingReplacesOpensAndReportsFailure) {
    const CUserCommandScope user;  // the user's Export To: failures are boxes
    // A second export to the same name replaces the first without asking.
    ASSERT_NO_FATAL_FAILURE(ExportTwoThenAcross(TRUE));
    ASSERT_EQ(launcher.opened.size(), 1u);
    EXPECT_EQ(launcher.opened[0], Book());
    EXPECT_TRUE(prompts.Asked().empty());
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"out.xlsx"});
    EXPECT_EQ(ReadBack(Book())["cells"].toObject()["A2"].toObject()["v"].toString(), "UnitID");

    // Places no workbook can be saved: string 266, nothing opened, nothing left there.
    // (A read-only folder stops everyone but root; /proc stops root too.)
    const QString locked = dir.filePath(QStringLiteral("locked"));
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("locked")));
    QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    QFile plain(dir.filePath(QStringLiteral("plain")));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    QStringList places{plain.fileName() + QStringLiteral("/r.xlsx"),
                       QStringLiteral("/proc/orrindale-r.xlsx")};
    if (geteuid() != 0) places << locked + QStringLiteral("/r.xlsx");
    for (const QString& place : places) {
        SCOPED_TRACE(place.toStdString());
        prompts.Clear();
        output.SetTemplate(place);
        ASSERT_TRUE(output.Begin(nullptr));
        EXPECT_FALSE(output.End(TRUE));
        ASSERT_EQ(prompts.Asked().size(), 1u);
        EXPECT_EQ(prompts.Asked()[0].text,
                  "Microsoft Excel was unable to save the workbook \"" + place +
                      "\".  This filename may be invalid, or the file may be in use.");
        EXPECT_EQ(prompts.Asked()[0].type & MB_ICONMASK, MB_ICONWARNING);
        EXPECT_EQ(launcher.opened.size(), 1u);
        EXPECT_FALSE(QFile::exists(place));
    }
    QFile::setPermissions(locked,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    EXPECT_TRUE(QDir(locked).isEmpty());
}

// A workbook built on another disk than its name's replaces the one there whole and
// leaves no other file beside it or in the temporary folder.
TEST_F(ExcelOutputTest, SavingFromAnotherDisk) {
    // Shared memory, the build folder or /var/tmp: one of them lies on another
    // file system than the temporary folder the workbook is named in.
    struct stat here {};
    ASSERT_EQ(::stat(QFile::encodeName(dir.path()).constData(), &here), 0);
    QString other;
    for (const QString& candidate :
         {QStringLiteral("/dev/shm"), QDir::currentPath(), QStringLiteral("/var/tmp")}) {
        struct stat there {};
        if (::stat(QFile::encodeName(candidate).constData(), &there) == 0 &&
            there.st_dev != here.st_dev && QFileInfo(candidate).isWritable()) {
            other = candidate;
            break;
        }
    }
    ASSERT_FALSE(other.isEmpty()) << "no folder on another file system than "
                                  << dir.path().toStdString();
    QTemporaryDir elsewhere(other + QStringLiteral("/orrindale-excel-XXXXXX"));
    ASSERT_TRUE(elsewhere.isValid());
    struct TempDirScope {
        QByteArray previous = qgetenv("TMPDIR");
        bool had = qEnvironmentVariableIsSet("TMPDIR");
        explicit TempDirScope(const QString& to) { qputenv("TMPDIR", QFile::encodeName(to)); }
        ~TempDirScope() { had ? qputenv("TMPDIR", previous) : qunsetenv("TMPDIR"); }
    } scope(elsewhere.path());
    ASSERT_NO_FATAL_FAILURE(ExportTwoThenAcross(FALSE));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"out.xlsx"});
    EXPECT_TRUE(QDir(elsewhere.path()).isEmpty());
}

// With no workbook name nothing is saved and no file is written for the cells, not
// even in the working folder.
TEST_F(ExcelOutputTest, NoNameWritesNoFile) {
    CPage* page = AddPage("P");
    AddPoint(page, QStringLiteral("Photo"), POINT_FILE);
    auto s = NewSession("U");
    VARIANT photo = AttachmentValue(QStringLiteral("p.png"), PngBytes(4, 4, qRgb(0, 0, 0)));
    s->SetValue(QStringLiteral("Photo"), photo);
    VariantClear(&photo);
    output.SetTemplate(QString());
    const QString previous = QDir::currentPath();
    QTemporaryDir work;
    QDir::setCurrent(work.path());
    ASSERT_TRUE(output.Begin(nullptr));
    EXPECT_TRUE(output.ExportSession(s.get()));
    EXPECT_TRUE(output.End(TRUE));
    QDir::setCurrent(previous);
    EXPECT_TRUE(QDir(work.path()).isEmpty());
    EXPECT_TRUE(QDir(dir.path()).isEmpty());
    EXPECT_TRUE(launcher.opened.empty());
    EXPECT_TRUE(prompts.Asked().empty());
}

// A text longer than a cell holds is cut with the marker; the export goes on.
TEST_F(ExcelOutputTest, LongTextIsCutInItsCell) {
    AddPoint(AddPage("P"), QStringLiteral("Big"));
    auto s = NewSession("U");
    // A pair of surrogates straddles the cut.
    QString big(CWorkbook::kMaxCellText - CWorkbook::TruncationMarker().size() - 1, u'x');
    big += QString::fromUcs4(U"\U0001F600");
    big += QString(100, u'y');
    s->SetValueText(QStringLiteral("Big"), big);
    output.m_orientation = 1;
    ASSERT_TRUE(output.Begin(nullptr));
    ASSERT_TRUE(output.ExportSession(s.get()));
    ASSERT_TRUE(output.End(FALSE));
    EXPECT_TRUE(prompts.Asked().empty());
    const QString cell = ReadBack(Book())["cells"].toObject()["E3"].toObject()["v"].toString();
    EXPECT_EQ(cell, big.left(CWorkbook::kMaxCellText - CWorkbook::TruncationMarker().size() - 1) +
                        CWorkbook::TruncationMarker());
    EXPECT_EQ(CWorkbook::CellText(QStringLiteral("short")), QStringLiteral("short"));
}

// What each worksheet holds, as openpyxl reads it (read_sheets.py).
QJsonArray ReadSheets(const QString& path) { return RunReader(ORDL_READ_SHEETS, path).array(); }

// More sessions than a worksheet has columns: the sessions go on in further worksheets
// "Results (2)"... under the same heading block, each session once and in order, and the
// workbook is saved without a word to the user.
TEST_F(ExcelOutputTest, SessionsBeyondTheLastColumnGoOnInFurtherWorksheets) {
    AddPoint(AddPage("P"), QStringLiteral("A"));
    constexpr int kPerSheet = CWorkbook::kMaxColumns - 2;  // from column C to the last
    struct Case {
        int sessions;
        std::vector<int> perSheet;
    } cases[] = {
        {kPerSheet, {kPerSheet}},
        {kPerSheet + 1, {kPerSheet, 1}},
        {40000, {kPerSheet, kPerSheet, 40000 - 2 * kPerSheet}},
    };
    auto s = NewSession("U");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sessions);
        prompts.Clear();
        ASSERT_TRUE(output.Begin(nullptr));
        for (int i = 0; i < c.sessions; ++i) {
            s->SetUnitId(QStringLiteral("U%1").arg(i));
            ASSERT_TRUE(output.ExportSession(s.get())) << i;
        }
        ASSERT_TRUE(output.End(FALSE));
        EXPECT_TRUE(prompts.Asked().empty());
        const QJsonArray sheets = ReadSheets(Book());
        ASSERT_EQ(sheets.size(), qsizetype(c.perSheet.size()));
        int next = 0;
        for (qsizetype k = 0; k < sheets.size(); ++k) {
            SCOPED_TRACE(k);
            const QJsonObject sheet = sheets[k].toObject();
            EXPECT_EQ(sheet["name"].toString(), k == 0 ? QStringLiteral("Results")
                                                       : QStringLiteral("Results (%1)").arg(k + 1));
            const QJsonArray heading = sheet["heading"].toArray();
            ASSERT_EQ(heading.size(), 5);
            EXPECT_EQ(heading[0].toArray()[0].toString(), "System");
            QStringList names;
            for (int r = 0; r < 4; ++r) names << heading[r].toArray()[1].toString();
            EXPECT_EQ(names, (QStringList{"UnitID", "Date", "Created", "Last Saved"}));
            EXPECT_EQ(heading[4].toArray()[0].toString(), "P");
            EXPECT_EQ(heading[4].toArray()[1].toString(), "A");
            const QJsonArray units = sheet["units"].toArray();
            ASSERT_EQ(units.size(), c.perSheet[size_t(k)]);
            bool inOrder = true;
            for (const QJsonValue& u : units)
                inOrder = inOrder && u.toString() == QStringLiteral("U%1").arg(next++);
            EXPECT_TRUE(inOrder);
        }
        EXPECT_EQ(next, c.sessions);
    }
}

// The pathway's data-window run over the stored sessions: each is freed once written
// (the Excel output keeps none), and the workbook holds them all.
TEST_F(ExcelOutputTest, PathwayRunOverStoredSessions) {
    ThreePages();
    project->SetPathName(dir.filePath(QStringLiteral("survey.orp")));
    CSessionDatabase* db = project->GetDatabase();
    ASSERT_NE(db, nullptr);
    for (int i = 0; i < 5; ++i) {
        auto s = NewSession("U");
        s->SetUnitId(QStringLiteral("U%1").arg(i));
        s->SetValueText(QStringLiteral("Name"), QStringLiteral("N%1").arg(i));
        ASSERT_TRUE(db->SaveSession(s.get()));
    }
    CDataPathway pathway(project.get());
    CExcelOutput* excel = pathway.GetExcelOutput();
    excel->SetEnabled(TRUE);
    excel->m_orientation = 1;
    excel->SetTemplate(dir.filePath(QStringLiteral("all.xlsx")));
    ASSERT_TRUE(pathway.RunDataWindowOutputs());
    EXPECT_TRUE(prompts.Asked().empty());
    const QJsonObject cells =
        ReadBack(dir.filePath(QStringLiteral("all.xlsx")))["cells"].toObject();
    QStringList units, names;
    for (int row = 3; row < 8; ++row) {
        units << cells[QStringLiteral("A%1").arg(row)].toObject()["v"].toString();
        names << cells[QStringLiteral("E%1").arg(row)].toObject()["v"].toString();
    }
    units.sort();
    names.sort();
    EXPECT_EQ(units, (QStringList{"U0", "U1", "U2", "U3", "U4"}));
    EXPECT_EQ(names, (QStringList{"N0", "N1", "N2", "N3", "N4"}));
    EXPECT_FALSE(cells.contains("A8"));
}

// A rebuild asked for by arriving sessions writes its workbook away from the
// user-interface thread; a save that fails there is still said (string 266), once, when
// the rebuild ends: as a notice, since nobody started the rebuild, and the results page
// rebuilt with it is written all the same.
TEST_F(ExcelOutputTest, AnAskedRebuildReportsAFailedSave) {
    CScriptedNotices notices;
    ThreePages();
    project->SetPathName(dir.filePath(QStringLiteral("survey.orp")));
    CSessionDatabase* db = project->GetDatabase();
    ASSERT_NE(db, nullptr);
    auto s = NewSession("U");
    ASSERT_TRUE(db->SaveSession(s.get()));
    QFile plain(dir.filePath(QStringLiteral("plain")));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    const QString place = plain.fileName() + QStringLiteral("/r.xlsx");
    CFakeClock clock;
    CDataPathway pathway(project.get());
    CExcelOutput* excel = pathway.GetExcelOutput();
    excel->SetEnabled(TRUE);
    excel->SetTemplate(place);
    CHtmlOutput* page = pathway.GetHtmlResultsOutput();
    page->SetEnabled(TRUE);
    page->SetFolder(dir.path());
    pathway.AskDataWindowOutputs();
    clock.Advance(CDataPathway::kRebuildPauseMs);
    pathway.OnIdle();
    for (int i = 0; i < 2000 && pathway.IsDataWindowRebuildRunning(); ++i) {
        pathway.RunDataWindowSlice();
        usleep(5000);
    }
    ASSERT_FALSE(pathway.IsDataWindowRebuildRunning());
    EXPECT_TRUE(prompts.Asked().empty());
    ASSERT_EQ(notices.All().size(), 1u);
    EXPECT_EQ(notices.All()[0].kind, "Excel");
    EXPECT_EQ(notices.All()[0].text,
              "Microsoft Excel was unable to save the workbook \"" + place +
                  "\".  This filename may be invalid, or the file may be in use.");
    EXPECT_FALSE(QFile::exists(place));
    EXPECT_TRUE(launcher.opened.empty());
    QFile results(dir.filePath(QStringLiteral("Results.htm")));
    ASSERT_TRUE(results.open(QIODevice::ReadOnly));
    EXPECT_TRUE(results.readAll().contains(">U<"));
}

}  // namespace
