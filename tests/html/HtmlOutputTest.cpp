// The HTML output: exact page bytes, escapes, pictures, both orientations and
// template mode; pages holding hostile session texts are read back by
// Python's HTML parser, which must find exactly the texts that went in.
#include "tests/pathway/PathwayTestUtil.h"
#include "tests/support/TestValues.h"

#include "core/BasePoint.h"
#include "core/Page.h"
#include "platform/mfc/Notices.h"
#include "platform/win/Launcher.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

namespace {

// A file that cannot be opened reads as empty bytes, just as an empty file does, so a comparison
// with non-empty text also proves that the file is there.
QByteArray ReadAll(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

// The page's table rows as the parser sees them: one array per <TR>, each
// cell its text (entities decoded, <br> as a line feed) or "IMG:" + its SRC.
QJsonArray ParsedRows(const QString& path) {
    // Python opens the page as ASCII, so a raw byte above 127 raises an error and the exit code
    // check below fails. With newline='' the CR LF pairs arrive unchanged; they are then removed
    // from each cell, leaving the '\n' added for <br>. Removing \xa0 takes away the &nbsp; that
    // ends a value cell. An <img> replaces the text gathered so far in its cell. Slicing with
    // rows[1:] drops the title banner's row, so index 0 is the first row of the data table.
    static const char* script = R"(
import html.parser, json, sys
class P(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.rows, self.cell = [], None
    def handle_starttag(self, tag, attrs):
        if tag == 'tr': self.rows.append([])
        elif tag == 'td': self.cell = ''
        elif tag == 'br' and self.cell is not None: self.cell += '\n'
        elif tag == 'img': self.cell = 'IMG:' + dict(attrs)['src']
    def handle_endtag(self, tag):
        if tag == 'td':
            self.rows[-1].append(self.cell.replace('\r\n', '').replace('\xa0', ''))
            self.cell = None
    def handle_data(self, data):
        if self.cell is not None: self.cell += data
p = P()
p.feed(open(sys.argv[1], encoding='ascii', newline='').read())
p.close()
print(json.dumps(p.rows[1:]))
)";
    QProcess py;
    py.start(QStringLiteral("python3"), {QStringLiteral("-c"), QString::fromUtf8(script), path});
    // These are EXPECT checks because ASSERT needs a function returning void. If Python does not
    // start or fails, the output is not valid JSON and the caller gets an empty array.
    EXPECT_TRUE(py.waitForFinished(30000));
    EXPECT_EQ(py.exitCode(), 0) << py.readAllStandardError().toStdString();
    return QJsonDocument::fromJson(py.readAllStandardOutput()).array();
}

// An index past the end gives an empty list, since QJsonArray::at returns an undefined value there
// and toArray makes it an empty array. A missing row thus shows as a failed comparison.
QStringList Row(const QJsonArray& rows, int i) {
    QStringList out;
    for (const QJsonValue& v : rows.at(i).toArray()) out << v.toString();
    return out;
}

class HtmlOutputTest : public ::testing::Test {
protected:
    // The order of these members matters: output is built from fx.project, so fx must be
    // constructed before it and destroyed after it.
    PathwayFixture fx;
    CHtmlOutput output{fx.project.get()};
    CRecordingLauncher launcher;

    // The page name holds no tags, so the sessions of a run share one page.htm. Tests that want a
    // page per session set another template. The title "Survey" must match the text in kHeader.
    HtmlOutputTest() {
        output.SetFolder(fx.dir.path());
        output.SetTemplate(QStringLiteral("page.htm"));
        fx.project->m_title = QStringLiteral("Survey");
    }
    QString PagePath() const { return fx.dir.filePath(QStringLiteral("page.htm")); }
    // Points are created in the order of the list, and the tests expect their rows or columns in
    // that same order. Names are read as Latin-1.
    CPage* AddPage(const QString& caption, std::initializer_list<const char*> points,
                   int type = POINT_EDIT) {
        CPage* page = fx.project->AddPage();
        page->m_caption = caption;
        for (const char* name : points) page->CreatePoint(type)->m_name = QString::fromLatin1(name);
        return page;
    }
    // The caller owns the session and puts it in a unique_ptr. The day is the fourth value, after
    // a weekday left at 0. Day 7 is expected on the page as "2026-3-7", without padding, while the
    // times appear padded as "09:05" and "17:45".
    CSession* Session(const QString& unit, WORD day) {
        CSession* s = fx.NewSession(unit);
        s->SetDate({2026, 3, 0, day, 9, 5, 0, 0});
        s->SetLastSaved({2026, 3, 0, day, 17, 45, 0, 0});
        return s;
    }
    // Takes the output through one whole run: Begin, ExportSession for each session in order, then
    // End. A failed ASSERT leaves this helper but not the test that called it, so the test's own
    // checks still run. With display set, End opens the page through the launcher.
    void Run(const std::vector<CSession*>& sessions, BOOL display = FALSE) {
        ASSERT_TRUE(output.Begin(nullptr));
        for (CSession* s : sessions) ASSERT_TRUE(output.ExportSession(s));
        ASSERT_TRUE(output.End(display));
    }
};

// The text runs up to the opening tag of the data table, which kFooter closes, so an expected page
// is header, rows, footer. The title appears twice, in TITLE and in the banner.
const char kHeader[] =
    "<HTML>\r\n<HEAD>\r\n <TITLE>Survey</TITLE>\r\n"
    " <META NAME=\"GENERATOR\" CONTENT=\"Orrindale\">\r\n</HEAD>\r\n"
    "<BODY BGCOLOR=\"#FFFFFF\" TEXT=\"#000000\">\r\n\r\n"
    "<TABLE WIDTH=\"100%\" BORDER=\"2\" BORDERCOLOR=\"#000000\" CELLSPACING=\"0\">\r\n"
    "<TR><TD ALIGN=\"CENTER\" BGCOLOR=\"#000000\">\r\n"
    "<FONT FACE=\"Verdana\" SIZE=\"4\" COLOR=\"#FFFFFF\"><B>Survey</B></FONT>\r\n"
    "</TD></TR>\r\n</TABLE>\r\n\r\n<BR><BR>\r\n\r\n"
    "<TABLE BORDER=\"1\" BORDERCOLOR=\"#000000\" CELLSPACING=\"0\" CELLPADDING=\"3\">\r\n";
const char kFooter[] = "</TABLE>\r\n\r\n</BODY>\r\n</HTML>\r\n";

// The arguments of these macros must be string literals, as they are joined to their neighbours at
// compile time; this includes the column count, given as "3". SECTION adds no line end, unlike the
// three below, because its callers place one differently in the two orientations.
#define SECTION(n, t)                                                                   \
    "<TD BGCOLOR=\"#FFFFFF\" COLSPAN=\"" n "\"><FONT FACE=\"Verdana\" SIZE=\"2\"><B>" t \
    "</B></FONT></TD>"
#define HEADING(t)                                                                      \
    "<TD BGCOLOR=\"#202020\"><FONT FACE=\"Verdana\" SIZE=\"2\" COLOR=\"#FFFFFF\"><B>" t \
    "</B></FONT></TD>\r\n"
#define PLAIN(t) "<TD><FONT FACE=\"Verdana\" SIZE=\"2\">" t "</FONT></TD>\r\n"
// Cells for point values end in &nbsp;, so a session without a value still gets a cell with
// content, written VALUE("") in the tests. System fields such as UnitID use PLAIN, without it.
#define VALUE(t) "<TD><FONT FACE=\"Verdana\" SIZE=\"2\">" t "&nbsp;</FONT></TD>\r\n"

// With no sessions, orientation 0 gives one row per heading and a COLSPAN of 1, the heading column
// alone. Orientation 1 puts the headings in one row, with sections spanning their fields: 4 for
// System, 1 for Site. The page without points must leave no section in either.
TEST_F(HtmlOutputTest, EmptyRunGivesHeadingsOnlyInBothOrientations) {
    AddPage(QStringLiteral("Site"), {"Name"});
    AddPage(QStringLiteral("Nothing stored"), {});
    struct Case {
        int orientation;
        QByteArray table;
    } cases[] = {
        {0,
         "<TR>" SECTION(
             "1",
             "System") "</TR>\r\n"
                       "<TR>\r\n" HEADING(
                           "UnitID") "</TR>\r\n"
                                     "<TR>\r\n" HEADING(
                                         "Date") "</TR>\r\n"
                                                 "<TR>\r\n" HEADING(
                                                     "Created") "</TR>\r\n"
                                                                "<TR>\r\n" HEADING(
                                                                    "Last Saved") "</TR>\r\n"
                                                                                  "<TR>" SECTION(
                                                                                      "1",
                                                                                      "Site") "</TR>\r\n"
                                                                                              "<TR>\r\n" HEADING(
                                                                                                  "Name") "</TR>\r\n"},
        {1, "<TR>\r\n" SECTION("4", "System") "\r\n" SECTION(
                "1", "Site") "\r\n</TR>\r\n"
                             "<TR>\r\n" HEADING("UnitID") HEADING("Date") HEADING("Created")
                                 HEADING("Last Saved") HEADING("Name") "</TR>\r\n"},
    };
    for (const Case& c : cases) {
        // The same output object serves both runs, so the second must replace the first page
        // completely for the exact comparison to hold.
        output.m_orientation = c.orientation;
        Run({});
        EXPECT_EQ(ReadAll(PagePath()).toStdString(),
                  (QByteArray(kHeader) + c.table + kFooter).toStdString())
            << "orientation " << c.orientation;
    }
}

// The orientation is not set here, so the test also fixes the default layout: a column per
// session. Sections span 3 columns, one for the headings and two for the sessions.
TEST_F(HtmlOutputTest, HorizontalPageBytesAreExact) {
    AddPage(QStringLiteral("Site & Visit"), {"Name", "Notes"});
    std::unique_ptr<CSession> a(Session(QStringLiteral("PPC<1>"), 7));
    std::unique_ptr<CSession> b(Session(QStringLiteral("PPC 2"), 12));
    a->SetValueText(QStringLiteral("Name"), QStringLiteral("Caf\u00e9 \"A\" & 'B'"));
    // The CR LF must become "<br>" followed by one CR LF, and the tag in the text must stay text.
    // Session b gets no Notes, which covers the empty cell.
    a->SetValueText(QStringLiteral("Notes"), QStringLiteral("one\r\ntwo <b>"));
    // The percent signs would be changed or lost if the text were ever used as a printf format.
    b->SetValueText(QStringLiteral("Name"), QStringLiteral("%s %d 100%"));
    Run({a.get(), b.get()});
    const QByteArray expected =
        QByteArray(kHeader) +
        "<TR>" SECTION("3", "System") "</TR>\r\n"
        "<TR>\r\n" HEADING("UnitID") PLAIN("PPC&lt;1&gt;") PLAIN("PPC 2") "</TR>\r\n"
        "<TR>\r\n" HEADING("Date") PLAIN("2026-3-7") PLAIN("2026-3-12") "</TR>\r\n"
        "<TR>\r\n" HEADING("Created") PLAIN("09:05") PLAIN("09:05") "</TR>\r\n"
        "<TR>\r\n" HEADING("Last Saved") PLAIN("17:45") PLAIN("17:45") "</TR>\r\n"
        "<TR>" SECTION("3", "Site &amp; Visit") "</TR>\r\n"
        "<TR>\r\n" HEADING("Name") VALUE("Caf&#233; &quot;A&quot; &amp; &#39;B&#39;")
            VALUE("%s %d 100%") "</TR>\r\n"
        "<TR>\r\n" HEADING("Notes") VALUE("one<br>\r\ntwo &lt;b&gt;") VALUE("") "</TR>\r\n" +
        kFooter;
    EXPECT_EQ(ReadAll(PagePath()).toStdString(), expected.toStdString());
    EXPECT_TRUE(launcher.opened.empty());
}

TEST_F(HtmlOutputTest, ParserReadsBackHostileTextsInBothOrientations) {
    AddPage(QStringLiteral("<Caption> & \"more\""), {"Name", "Notes"});
    const QString unit = QStringLiteral("<script>alert('u')</script>\" onclick=\"x");
    // The text already contains "&amp;" and must come back exactly so, which needs its ampersand
    // escaped again. The emoji lies outside the 16-bit range and is held as a surrogate pair.
    const QString name = QStringLiteral("a&amp;b \u20ac \U0001F600 '\"");
    std::unique_ptr<CSession> s(Session(unit, 1));
    s->SetValueText(QStringLiteral("Name"), name);
    // The line feed is written as "<br>" plus CR LF. The parser turns the <br> into '\n' and
    // ParsedRows removes the CR LF, so one line feed comes back.
    s->SetValueText(QStringLiteral("Notes"), QStringLiteral("</td></tr><tr>\nline"));
    for (int orientation : {0, 1}) {
        output.m_orientation = orientation;
        Run({s.get()});
        // U+1F600 is 128512 in decimal: the surrogate pair must give one reference, not two.
        EXPECT_TRUE(ReadAll(PagePath()).contains("&#128512;"));
        const QJsonArray rows = ParsedRows(PagePath());
        if (orientation == 0) {
            // Eight rows are the System section, its four fields, the page's section and its two
            // points. That puts UnitID at 1, the caption at 5 and the points at 6 and 7.
            ASSERT_EQ(rows.size(), 8);
            EXPECT_EQ(Row(rows, 1), QStringList({"UnitID", unit}));
            EXPECT_EQ(Row(rows, 5), QStringList({"<Caption> & \"more\""}));
            EXPECT_EQ(Row(rows, 6), QStringList({"Name", name}));
            EXPECT_EQ(Row(rows, 7), QStringList({"Notes", "</td></tr><tr>\nline"}));
        } else {
            // Three rows are the sections, the headings and the one session, whose cells run from
            // the four system fields on to the points.
            ASSERT_EQ(rows.size(), 3);
            EXPECT_EQ(Row(rows, 0), QStringList({"System", "<Caption> & \"more\""}));
            EXPECT_EQ(Row(rows, 2), QStringList({unit, "2026-3-1", "09:05", "17:45", name,
                                                 "</td></tr><tr>\nline"}));
        }
    }
}

TEST_F(HtmlOutputTest, PicturesGetImageCellsWithCleanSources) {
    AddPage(QStringLiteral("Files"), {"Doc"}, POINT_FILE);
    std::unique_ptr<CSession> a(Session(QStringLiteral("a"), 1));
    std::unique_ptr<CSession> b(Session(QStringLiteral("b"), 1));
    std::unique_ptr<CSession> c(Session(QStringLiteral("c"), 1));
    // The extension decides the cell, whatever its case: "photo.JPG" becomes an image, "notes.txt"
    // plain text. In the third name the part up to the backslash is dropped and the rest is
    // percent-encoded in SRC, so the quote becomes %22 and cannot end the attribute.
    struct Case {
        CSession* session;
        const char* attached;
        const char* cell;
    } cases[] = {
        {a.get(), "photo.JPG", "IMG:page_1_photo.JPG"},
        {b.get(), "notes.txt", "page_2_notes.txt"},
        {c.get(), "..\\x\" onerror=\"alert(1)#?.png",
         "IMG:page_3_x%22%20onerror%3D%22alert%281%29%23%3F.png"},
    };
    for (const Case& k : cases) {
        VARIANT v = AttachmentValue(QString::fromLatin1(k.attached), "data");
        k.session->SetValue(QStringLiteral("Doc"), v);
        VariantClear(&v);
    }
    Run({a.get(), b.get(), c.get()});
    const QJsonArray rows = ParsedRows(PagePath());
    ASSERT_EQ(rows.size(), 7);
    // Row 6 follows the System section, four fields and the Files section. Its first cell is the
    // heading "Doc", hence the i + 1 below.
    const QStringList cells = Row(rows, 6);
    ASSERT_EQ(cells.size(), 4);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(cells[i + 1], QString::fromLatin1(cases[i].cell));
        // The cell names a file that was written beside the page.
        QString file = cells[i + 1];
        // The marker from ParsedRows is taken off and the percent codes are decoded, because the
        // file on disk has the plain characters in its name.
        file.remove(QStringLiteral("IMG:"));
        file = QUrl::fromPercentEncoding(file.toLatin1());
        EXPECT_EQ(ReadAll(fx.dir.filePath(file)), "data") << file.toStdString();
    }
}

// An attached file whose name, put beside the page, is too long for the folder is said, and
// its cell stays empty; the other sessions' files are written.
TEST_F(HtmlOutputTest, AnAttachmentThatCannotBeWrittenIsReported) {
    CScriptedPrompts prompts;
    CScriptedNotices notices;
    AddPage(QStringLiteral("Files"), {"Doc"}, POINT_FILE);
    std::unique_ptr<CSession> a(Session(QStringLiteral("a"), 1));
    std::unique_ptr<CSession> b(Session(QStringLiteral("b"), 1));
    // The name has 254 characters and would fit the usual limit of 255 by itself. The prefix
    // "page_1_" adds 7, making 261, so the file cannot be created.
    const QString longName = QString(250, u'n') + QStringLiteral(".txt");
    VARIANT v = AttachmentValue(longName, "data");
    a->SetValue(QStringLiteral("Doc"), v);
    VariantClear(&v);
    v = AttachmentValue(QStringLiteral("short.txt"), "data");
    b->SetValue(QStringLiteral("Doc"), v);
    VariantClear(&v);
    // Run asserts that ExportSession succeeds, so a lost attachment must not fail its session or
    // stop the run.
    Run({a.get(), b.get()});
    // Nobody started the run: a notice, not a box.
    EXPECT_TRUE(prompts.Asked().empty());
    ASSERT_EQ(notices.All().size(), 1u);
    EXPECT_EQ(notices.All()[0].kind, "attachment");
    EXPECT_EQ(notices.All()[0].text, "Unable to extract and save the file \"" +
                                         fx.dir.filePath("page_1_" + longName) + "\".");
    EXPECT_TRUE(notices.All()[0].type & MB_ICONWARNING);
    const QStringList cells = Row(ParsedRows(PagePath()), 6);
    EXPECT_EQ(cells, QStringList({"Doc", "", "page_2_short.txt"}));
    EXPECT_EQ(ReadAll(fx.dir.filePath("page_2_short.txt")), "data");
    // The same file met again in the run of failures is not said again; in a command of
    // the user's it is a box.
    Run({a.get(), b.get()});
    EXPECT_EQ(notices.All().size(), 1u);
    {
        // The scope lasts for this one run. The box must appear although the same failure was
        // already given as a notice.
        const CUserCommandScope user;
        Run({a.get()});
    }
    ASSERT_EQ(prompts.Asked().size(), 1u);
    EXPECT_EQ(prompts.Asked()[0].text, notices.All()[0].text);
}

// A page that cannot be saved fails the output in the pathway, in both modes: the session is
// then kept in the store (store off, no other output took it) and the failure is shown.
TEST(HtmlPathwayTest, APageNotSavedIsNotCountedAsWritten) {
    for (int useTemplate : {0, 1}) {
        SCOPED_TRACE(useTemplate);
        PathwayFixture fx;
        CScriptedPrompts prompts;
        CScriptedNotices notices;
        CDataPathway pathway(fx.project.get());
        pathway.m_storeSessions = FALSE;
        CHtmlOutput* html = pathway.GetHtmlOutput();
        html->SetEnabled(TRUE);
        html->SetFolder(fx.dir.path());
        // Naming the page by the session's GUID lets the test work out the path beforehand and
        // block it for the first session alone.
        html->SetTemplate(QStringLiteral("%.guid%.htm"));
        html->m_useTemplate = useTemplate;
        html->m_templateFile = fx.dir.filePath(QStringLiteral("t.htm"));
        QFile tpl(html->m_templateFile);
        ASSERT_TRUE(tpl.open(QIODevice::WriteOnly));
        tpl.write("<p><%.unitID%></p>");
        tpl.close();
        std::unique_ptr<CSession> s(fx.NewSession(QStringLiteral("u1")));
        // The page's name is taken by a folder: the page is made but cannot be put there.
        const QString page = fx.dir.filePath(SessionGuidText(s->GetGuid()) + ".htm");
        ASSERT_TRUE(QDir().mkpath(page));
        // The starting value differs from the expected one, so the check passes only if
        // ProcessSession sets the outcome.
        SessionOutcome outcome = SessionOutcome::Failed;
        EXPECT_TRUE(pathway.ProcessSession(s.get(), &outcome));
        EXPECT_EQ(outcome, SessionOutcome::Taken);
        ASSERT_EQ(notices.All().size(), 1u);
        EXPECT_EQ(notices.All()[0].text, "Orrindale was unable to output results to \"HTML\".");
        ASSERT_NE(fx.project->GetDatabase(), nullptr);
        EXPECT_EQ(fx.project->GetDatabase()->GetCount(), 1);
        // Once the name is free the page is written, and the store (off) is left alone.
        ASSERT_TRUE(QDir(page).removeRecursively());
        prompts.Clear();
        std::unique_ptr<CSession> t(fx.NewSession(QStringLiteral("u2")));
        // The return value tells whether the session went into the store: TRUE with Taken above,
        // FALSE with OutputOnly here. The notice count of 1 is the earlier failure, as notices are
        // not cleared, and the database count of 1 is still the first session.
        EXPECT_FALSE(pathway.ProcessSession(t.get(), &outcome));
        EXPECT_EQ(outcome, SessionOutcome::OutputOnly);
        EXPECT_TRUE(prompts.Asked().empty());
        EXPECT_EQ(notices.All().size(), 1u);
        EXPECT_TRUE(QFile::exists(fx.dir.filePath(SessionGuidText(t->GetGuid()) + ".htm")));
        EXPECT_EQ(fx.project->GetDatabase()->GetCount(), 1);
    }
}

// CR LF and a lone LF both become "<br>" plus CR LF, while a lone CR is dropped: "a\nb\rc" gives
// "a<br>\r\nbc". Characters above ASCII become decimal references, so U+20AC gives &#8364; and the
// half pair 0xD800 gives &#55296;.
TEST_F(HtmlOutputTest, EscapeTable) {
    struct Case {
        const char16_t* in;
        const char* out;
    } cases[] = {
        {u"plain", "plain"},
        {u"a\r\nb", "a<br>\r\nb"},
        {u"a\nb\rc", "a<br>\r\nbc"},
        {u"<&>\"'", "&lt;&amp;&gt;&quot;&#39;"},
        {u"\u00e9\u20ac", "&#233;&#8364;"},
        {u"\U0001F600", "&#128512;"},
        {u"%s %%", "%s %%"},
        {u"", ""},
        // Unlike XML, a page keeps control characters, and a half surrogate
        // pair or a non-character is still a reference.
        {u"a\x01"
         u"b\tc",
         "a\x01"
         "b\tc"},
        {u"\xd800x", "&#55296;x"},
        {u"x\xfffe", "x&#65534;"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(EscapeHtml(QString::fromUtf16(c.in)).toStdString(), c.out);
    // Both kinds of slash end a folder part, so just "c d.png" is left, and its space is encoded
    // as %20.
    EXPECT_EQ(HtmlPictureSource(QStringLiteral("a/b\\c d.png")), "c%20d.png");
}

TEST_F(HtmlOutputTest, TemplatePagesReplaceTags) {
    AddPage(QStringLiteral("P"), {"Name", "Count"});
    const QString tpl = fx.dir.filePath(QStringLiteral("t.htm"));
    // Tag names match without regard to case or to spaces and tabs around them. An unknown name
    // gives nothing, and a tag that is never closed swallows the rest of the template. Values are
    // escaped, but the template's own bytes pass through unchanged, as the single byte \xe9 shows.
    // "Extra" is no point of the page, yet its session value is still found.
    struct Case {
        QByteArray text;
        QByteArray page;
    } cases[] = {
        {"<p><%Name%>|<% Name %>|<%   Name\t%></p>", "<p>A &amp; B|A &amp; B|A &amp; B</p>"},
        {"<%count%>-<%extra%>-<%nothing%>", "%s 100%-x&lt;y-"},
        {"head <%Name%> tail <% Count", "head A &amp; B tail "},
        {"no tags \xe9 at all", "no tags \xe9 at all"},
        {"<%Name%>", "A &amp; B"},
        {"", ""},
    };
    output.m_useTemplate = 1;
    output.m_templateFile = tpl;
    output.SetTemplate(QStringLiteral("%.unitID%.htm"));
    std::unique_ptr<CSession> s(Session(QStringLiteral("u1"), 1));
    std::unique_ptr<CSession> t(Session(QStringLiteral("u2"), 1));
    for (CSession* x : {s.get(), t.get()}) {
        x->SetValueText(QStringLiteral("Name"), QStringLiteral("A & B"));
        x->SetValueText(QStringLiteral("Count"), QStringLiteral("%s 100%"));
        x->SetValueText(QStringLiteral("Extra"), QStringLiteral("x<y"));
    }
    for (const Case& c : cases) {
        QFile f(tpl);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(c.text);
        f.close();
        // Cleared for each case, so the check below sees this run alone. Two pages are written,
        // but just the last one, u2.htm, is opened.
        launcher.opened.clear();
        Run({s.get(), t.get()}, TRUE);
        for (const char* unit : {"u1", "u2"})
            EXPECT_EQ(ReadAll(fx.dir.filePath(QString::fromLatin1(unit) + ".htm")).toStdString(),
                      c.page.toStdString())
                << c.text.toStdString();
        EXPECT_EQ(launcher.opened, std::vector<QString>{fx.dir.filePath("u2.htm")});
    }
    // Pages replace the old ones in place; no temporary file stays behind.
    EXPECT_TRUE(QDir(fx.dir.path())
                    .entryList({QStringLiteral(".*")}, QDir::Files | QDir::Hidden)
                    .isEmpty());
}

TEST_F(HtmlOutputTest, BeginFailsWithoutTemplateOrFile) {
    CPathwayOutput::SetProgramFolderForTest(fx.dir.path());
    QFile f(fx.dir.filePath(QStringLiteral("prog.htm")));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("<%Name%>");
    f.close();
    output.m_useTemplate = 1;
    // %ORDL_PATH% is replaced by the program folder set above, and the backslash must work as a
    // separator for prog.htm to be found.
    output.m_templateFile = QStringLiteral("%ORDL_PATH%\\prog.htm");
    EXPECT_TRUE(output.Begin(nullptr));
    // Ends the run that did begin, before the settings change for the next attempts.
    output.End(FALSE);
    output.m_templateFile = fx.dir.filePath(QStringLiteral("missing.htm"));
    EXPECT_FALSE(output.Begin(nullptr));
    output.m_templateFile.clear();
    EXPECT_FALSE(output.Begin(nullptr));
    // The program folder is set on the class, not on this output, so it would otherwise carry over
    // into later tests.
    CPathwayOutput::SetProgramFolderForTest(QString());

    output.m_useTemplate = 0;
    // Begin must refuse a folder that does not exist. The valid folder is then put back, so that
    // the empty file name is the sole reason for the last failure.
    output.SetFolder(fx.dir.filePath(QStringLiteral("no/such/folder")));
    EXPECT_FALSE(output.Begin(nullptr));
    output.SetFolder(fx.dir.path());
    output.SetTemplate(QString());
    EXPECT_FALSE(output.Begin(nullptr));
}

TEST_F(HtmlOutputTest, DisplayOpensThePage) {
    // A run without sessions still writes a page, and so still has one to open.
    Run({}, TRUE);
    EXPECT_EQ(launcher.opened, std::vector<QString>{PagePath()});
    // A run that could not begin opens nothing, not the page of the run before.
    launcher.opened.clear();
    output.SetTemplate(QString());
    EXPECT_FALSE(output.Begin(nullptr));
    output.End(TRUE);
    EXPECT_TRUE(launcher.opened.empty());
}

}  // namespace
