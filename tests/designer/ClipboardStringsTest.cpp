// The two formats of the design window: the clipboard block (bytes, paste positions, name
// collisions, damaged blocks) and the project strings file (export against a golden file,
// import as a table of lines).
#include "core/BasePoint.h"
#include "core/Page.h"
#include "core/VisualStyle.h"
#include "core/points/DropListPoint.h"
#include "core/points/LayoutPoint.h"
#include "core/points/SelectionPoint.h"
#include "designer/design/ClipboardBlock.h"
#include "designer/design/ProjectStrings.h"
#include "tests/designer/DesignerTestSupport.h"

#include <QDir>
#include <QTemporaryDir>
#include <QFile>
#include <QRegularExpression>

#include <sys/stat.h>

namespace {

// Pages and points of a project go out as a clipboard block or as a strings text, are read back,
// and the result is compared with golden files or with tables of expected texts. The tests work on
// the fixture's m_project, filled through AddPage and AddPoint. A strings import keeps its current
// page and its pending replace text from line to line, so the order in which lines are fed to it
// matters. Golden files are read from the folder named by ORDL_FIXTURES. The last test needs no
// project and tries the file readers on special files in a temporary folder.
QByteArray Fixture(const QString& name) {
    QFile f(qEnvironmentVariable("ORDL_FIXTURES") + "/designer/" + name);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << name.toStdString();
    return f.readAll();
}

// A fixture written as hexadecimal bytes (blanks, line ends and '#' comments ignored).
QByteArray HexFixture(const QString& name) {
    QByteArray hex;
    for (const QByteArray& line : Fixture(name).split('\n')) {
        const qsizetype hash = line.indexOf('#');
        // The line is cut at its first '#' before the blanks go, so letters a to f in a remark
        // cannot slip in among the digits. For example "01 00  # kind" adds just "0100";
        // simplified also takes off a CR left at the end by the split.
        hex += (hash < 0 ? line : line.left(hash)).simplified().replace(' ', "");
    }
    // fromHex skips characters that are no hexadecimal digits instead of failing, so a slip in a
    // fixture shows up later as a difference in the comparison, not here.
    return QByteArray::fromHex(hex);
}

// Where a failing comparison's output goes when ORDL_KEEP_OUTPUT is set.
void Keep(const QString& name, const QByteArray& bytes) {
    // Tests call this before they compare, so with the variable set the bytes are written whether
    // the comparison passes or not. With it unset or empty nothing is written, and a file that
    // cannot be opened is passed over so that it does not change the test's verdict.
    if (qEnvironmentVariableIsEmpty("ORDL_KEEP_OUTPUT")) return;
    QFile f(qEnvironmentVariable("ORDL_KEEP_OUTPUT") + "/" + name);
    if (f.open(QIODevice::WriteOnly)) f.write(bytes);
}

using ClipboardTest = DesignerTest;

TEST_F(ClipboardTest, OnePointBlockBytes) {
    CPage* page = AddPage("One");
    CBasePoint* point = AddPoint(page, 1, "B", "Agree?");
    // The id goes into the block, so it has to be fixed for the bytes to match the fixture. Its
    // four bytes all differ, which makes a wrong byte order visible.
    point->m_unique = 0x01020304;
    point->m_help = "Tap";
    const QByteArray block = WritePointBlock({point});
    Keep("one-point-block.bin", block);
    // Both sides are compared as spaced hexadecimal text, so that a failure prints readable bytes
    // instead of raw ones.
    EXPECT_EQ(block.toHex(' '), HexFixture("one-point-block.hex").toHex(' '));
}

TEST_F(ClipboardTest, PastedPointsGoWhereAskedAndGetFreeNames) {
    CPage* source = AddPage("Source");
    AddPoint(source, 3, "Name", "Your name");
    AddPoint(source, 1, "Agree", "Agree?");
    // The source points stay in the project after copying, so their Names remain taken for the
    // pastes into the other page.
    const QByteArray block = WritePointBlock({source->GetPoint(0), source->GetPoint(1)});
    CPage* target = AddPage("Target");
    AddPoint(target, 3, "First", "First");
    AddPoint(target, 3, "Last", "Last");
    // position is the index the first pasted point takes; -1 appends, and so does 99, which lies
    // beyond the end of the list.
    struct Case {
        int position;
        std::vector<QString> names;
    };
    // Each paste adds the two points again: the Names are taken, so they get numbers.
    const Case cases[] = {
        {-1, {"First", "Last", "Name1", "Agree1"}},
        {1, {"First", "Name2", "Agree2", "Last", "Name1", "Agree1"}},
        {99, {"First", "Name2", "Agree2", "Last", "Name1", "Agree1", "Name3", "Agree3"}},
    };
    // The cases share one target page, so each expected list holds the earlier pastes too. The
    // second case starts from First, Last, Name1, Agree1 and puts its two points at index 1 and 2,
    // which moves Last from index 1 to 3. The numbers go on counting: Name2 in the second case,
    // Name3 in the third.
    for (const Case& c : cases) {
        const PasteResult r = PasteBlock(block, m_project.get(), target, c.position);
        ASSERT_EQ(r.status, PasteStatus::kPasted);
        ASSERT_EQ(r.points.size(), 2u);
        std::vector<QString> names;
        for (int i = 0; i < target->GetPointCount(); ++i)
            names.push_back(target->GetPoint(i)->m_name);
        EXPECT_EQ(names, c.names);
        // Original and copy live in the same project, so they may not share an id. The caption,
        // unlike the Name, need not be unique and is copied as it is.
        EXPECT_NE(r.points[0]->m_unique, source->GetPoint(0)->m_unique);
        EXPECT_EQ(r.points[0]->m_caption, "Your name");
    }
    // Free Names travel unchanged into another project.
    ProjectPtr other(new CQuartoProject());
    other->InitNew(Path("Other.orp"));
    CPage* page = other->AddPage(-1);
    ASSERT_EQ(PasteBlock(block, other.get(), page, -1).status, PasteStatus::kPasted);
    EXPECT_EQ(page->GetPoint(0)->m_name, "Name");
    EXPECT_EQ(page->GetPoint(1)->m_name, "Agree");
}

TEST_F(ClipboardTest, PastedPagesKeepOrderAndGetNewIds) {
    CPage* a = AddPage("A");
    AddPoint(a, 3, "Q", "Question");
    CPage* b = AddPage("B");
    const QByteArray block = WritePageBlock({a, b});
    Keep("page-block.bin", block);
    // A block of pages goes into the project itself, so no target page is given. Position 1 puts
    // the copies between the originals: A, then copies of A and B, then B.
    const PasteResult r = PasteBlock(block, m_project.get(), nullptr, 1);
    ASSERT_EQ(r.status, PasteStatus::kPasted);
    ASSERT_EQ(m_project->GetPageCount(), 4);
    const char* captions[] = {"A", "A", "B", "B"};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(m_project->GetPage(i)->m_caption, captions[i]);
    // Index 1 is the copy of A; the original is still at index 0. The copied point becomes "Q1"
    // because the original "Q" keeps its Name.
    EXPECT_NE(m_project->GetPage(1)->m_unique, a->m_unique);
    EXPECT_EQ(m_project->GetPage(1)->GetPoint(0)->m_name, "Q1");
    // Points need a page to go to; without one nothing happens.
    const QByteArray points = WritePointBlock({a->GetPoint(0)});
    // The block itself is sound, hence kNothing and not kDamaged.
    EXPECT_EQ(PasteBlock(points, m_project.get(), nullptr, -1).status, PasteStatus::kNothing);
}

TEST_F(ClipboardTest, DamagedBlocksPasteNothingAndLeaveTheProjectAsItWas) {
    CPage* page = AddPage("One");
    AddPoint(page, 4, "D", "Pick");
    AddPoint(page, 2, "S", "Choose");
    const QByteArray points = WritePointBlock({page->GetPoint(0), page->GetPoint(1)});
    const QByteArray pages = WritePageBlock({page});
    // Saving first clears the modified state, so that a change made by one of the pastes below can
    // be seen in IsModified and in the revision.
    ASSERT_TRUE(m_project->Save());
    const uint32_t revision = m_project->m_revision;
    // Overwrites bytes without changing the length. The block is taken by value, so each case is
    // made from an undamaged copy.
    auto patched = [](QByteArray b, int at, const QByteArray& with) {
        return b.replace(at, with.size(), with);
    };
    struct Case {
        const char* what;
        QByteArray block;
        PasteStatus status;
    };
    // The cut blocks end too early at different depths, the second case inside the second point,
    // after the first could already be read. The patches hit the kind at offset 0, the count at
    // offset 2 and the first point's type at offset 4. A kind nobody knows is not damage: it gives
    // kNothing, as if there were nothing to paste.
    const Case cases[] = {
        {"empty", QByteArray(), PasteStatus::kDamaged},
        {"points cut short", points.left(points.size() - 3), PasteStatus::kDamaged},
        {"second point cut short", points.left(points.size() / 2 + 10), PasteStatus::kDamaged},
        {"pages cut short", pages.left(pages.size() - 1), PasteStatus::kDamaged},
        {"huge count", patched(points, 2, QByteArray::fromHex("ffffffffff7f")),
         PasteStatus::kDamaged},
        {"unknown type", patched(points, 4, QByteArray::fromHex("63000000")),
         PasteStatus::kDamaged},
        {"unknown kind", patched(points, 0, QByteArray::fromHex("0700")), PasteStatus::kNothing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const PasteResult r = PasteBlock(c.block, m_project.get(), page, -1);
        EXPECT_EQ(r.status, c.status);
        // Points read before the damage was met must neither be handed back nor stay on the page.
        // The counts below check the second half of that.
        EXPECT_TRUE(r.points.empty() && r.pages.empty());
        EXPECT_EQ(m_project->GetPageCount(), 1);
        EXPECT_EQ(page->GetPointCount(), 2);
        EXPECT_EQ(page->GetPoint(0)->m_name, "D");
        EXPECT_FALSE(m_project->IsModified());
        EXPECT_EQ(m_project->m_revision, revision);
    }
}

// ---- strings file ----

using StringsTest = DesignerTest;

TEST_F(StringsTest, ExportMatchesTheGoldenFile) {
    CPage* first = AddPage("Welcome");
    // This id is above 2147483647, the largest signed 32-bit number, so an id written as signed
    // would come out negative and miss the golden file. Ids are fixed here because the sections of
    // the file name pages by them.
    first->m_unique = 3000000000u;
    // CR LF, a lone LF and a lone CR in one text; the read-back below expects this mixture
    // unchanged.
    first->m_text = "Line one\r\nLine two\nthree\rfour";
    first->m_help = QString::fromUtf8("Caf\u00e9");
    AddPoint(first, 3, "Name", "Your name");
    // With no Name this point has to be written by its position, here the second.
    AddPoint(first, 1, "", "Agree?")->m_help = "Tap it";
    // This Name and "pointers" below have 8 characters and begin with "point", so as keys they
    // would be read as positions, 2 and -1. Their captions must still come back to them, and
    // "Point002" must not take the caption of the unnamed point that really is second.
    AddPoint(first, 3, "Point002", "Named like a position");
    AddPoint(first, 3, "pointers", "Named like a position, but not");
    static_cast<CLayoutPoint*>(AddPoint(first, 7, "Note", "Note"))->m_text = "Read\r\nthis";
    CPage* second = AddPage("Second");
    second->m_unique = 7;
    const QByteArray text = ExportProjectStrings(m_project.get());
    Keep("strings-golden.txt", text);
    EXPECT_EQ(text, Fixture("strings-golden.txt"));

    // Read back into a copy whose texts were changed, every text comes back.
    for (int i = 0; i < first->GetPointCount(); ++i) first->GetPoint(i)->m_caption = "x";
    // The fifth point is the layout point, which has a text besides its caption and help.
    static_cast<CLayoutPoint*>(first->GetPoint(4))->m_text = "x";
    first->m_caption = "x";
    CStringsImport import(m_project.get());
    import.ReadAll(text);
    EXPECT_EQ(first->m_caption, "Welcome");
    // m_text was not touched before the import, so it differs from the file's text in its line
    // breaks at most and is left alone. A text that is really replaced gets CR LF for its breaks.
    EXPECT_EQ(first->m_text, "Line one\r\nLine two\nthree\rfour") << "unchanged, kept as stored";
    EXPECT_EQ(first->m_help, QString::fromUtf8("Caf\u00e9"));
    const char* captions[] = {"Your name", "Agree?", "Named like a position",
                              "Named like a position, but not"};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(first->GetPoint(i)->m_caption, captions[i]);
    EXPECT_EQ(static_cast<CLayoutPoint*>(first->GetPoint(4))->m_text, "Read\r\nthis");
}

TEST_F(StringsTest, AnUnchangedRoundTripKeepsEveryKindOfLineBreak) {
    // The fourth text puts breaks back to back: LF then CR before the b, CR LF then LF after it.
    // Joining or dropping one of them would change the text.
    const QString texts[] = {"one\ntwo", "one\rtwo", "one\r\ntwo", "a\n\rb\r\n\nc", "plain"};
    CPage* page = AddPage("Breaks");
    // Pointers to the texts themselves let one loop set them and another check them. They stay
    // good because no page or point is added or removed while they are in use.
    std::vector<QString*> fields = {&page->m_caption, &page->m_text, &page->m_help};
    auto* layout = static_cast<CLayoutPoint*>(AddPoint(page, 7, "Note", ""));
    auto* edit = AddPoint(page, 3, "", "");
    // The cast gives both entries of the braced list the same type, without which the loop's range
    // could not be deduced.
    for (CBasePoint* p : {static_cast<CBasePoint*>(layout), edit}) {
        fields.push_back(&p->m_caption);
        fields.push_back(&p->m_help);
    }
    fields.push_back(&layout->m_text);
    for (const QString& text : texts) {
        SCOPED_TRACE(text.toStdString());
        for (QString* f : fields) *f = text;
        // A fresh import for each text, so that no current page is left over from the round
        // before.
        CStringsImport(m_project.get()).ReadAll(ExportProjectStrings(m_project.get()));
        for (QString* f : fields) EXPECT_EQ(*f, text);
    }
    // A text the file changes takes the file's line breaks.
    for (QString* f : fields) *f = "one\ntwo";
    QByteArray file = ExportProjectStrings(m_project.get());
    // The file writes a line break as {n}. This replaces the wording wherever it occurs, also in
    // keys such as "Note.Help", so the help of the page and of both points changes, while the
    // Caption and Text lines stay. That is why m_text keeps its lone LF below and the help texts
    // get CR LF.
    file.replace("Help=one{n}two", "Help=one{n}three");
    CStringsImport(m_project.get()).ReadAll(file);
    EXPECT_EQ(page->m_help, "one\r\nthree");
    EXPECT_EQ(edit->m_help, "one\r\nthree");
    EXPECT_EQ(page->m_text, "one\ntwo");
}

// The template and the example projects as the build writes them: their texts hold CR LF
// only, and an export read straight back changes none of them.
TEST_F(StringsTest, TheTemplateAndExamplesComeBackUnchanged) {
    const QDir examples(QStringLiteral(ORDL_EXAMPLES_DIR));
    const QStringList files = examples.entryList({"*.orp"}, QDir::Files);
    // Without this check an empty or wrong folder would let the loop below run zero times and the
    // test pass.
    ASSERT_TRUE(files.contains("Template.orp")) << examples.path().toStdString();
    for (const QString& file : files) {
        SCOPED_TRACE(file.toStdString());
        ProjectPtr project(new CQuartoProject());
        ASSERT_TRUE(project->Open(examples.filePath(file)));
        // Walks pages and points in project order and reads the project afresh at each call, so
        // the lists from before and after the import can be compared entry by entry.
        auto texts = [&] {
            QStringList all;
            for (int i = 0; i < project->GetPageCount(); ++i) {
                CPage* page = project->GetPage(i);
                all << page->m_caption << page->m_text << page->m_help;
                for (int j = 0; j < page->GetPointCount(); ++j) {
                    CBasePoint* p = page->GetPoint(j);
                    all << p->m_caption << p->m_help;
                    if (auto* l = dynamic_cast<CLayoutPoint*>(p)) all << l->m_text;
                }
            }
            return all;
        };
        const QStringList before = texts();
        // The CR LF pairs are removed from a copy, and a CR or LF still found must be a lone one:
        // "a\r\nb\nc" becomes "ab\nc", with a hit at index 2.
        for (const QString& t : before)
            EXPECT_EQ(QString(t).remove("\r\n").indexOf(QRegularExpression("[\r\n]")), -1)
                << "a lone line break in " << t.toStdString();
        CStringsImport(project.get()).ReadAll(ExportProjectStrings(project.get()));
        EXPECT_EQ(texts(), before);
    }
}

TEST_F(StringsTest, ImportLines) {
    CPage* a = AddPage("A");
    // This id is found by a decimal section header, the second page's 0x20 both as 0x20 and in
    // principle as 32.
    a->m_unique = 10;
    a->m_help = "old help";
    AddPoint(a, 3, "Name", "Name?");
    AddPoint(a, 3, "Age", "Age?");
    auto* drop = static_cast<CDropListPoint*>(AddPoint(a, 4, "Colour", "Colour?"));
    drop->m_items = {"red;1", "dark red;2", "blue;3"};
    CPage* b = AddPage("B");
    b->m_unique = 0x20;
    AddPoint(b, 3, "Town", "Town?");
    auto* sel = static_cast<CSelectionPoint*>(AddPoint(b, 2, "Pick", "Pick?"));
    sel->AddItem("red one");
    // A row is one line of the file and a text to look at after it. Where the line should have no
    // effect, the row names a text that a wrong reading would have changed.
    struct Line {
        const char* line;
        const char* field;  // which text to look at afterwards
        const char* expected;
    };
    // One section after another, as a file reads: the current page carries on.
    const Line lines[] = {
        {"Caption=before any section", "A.caption", "A"},
        {"[Page:10]", "A.caption", "A"},
        {"  Caption =  Start  ", "A.caption", "Start"},
        {"Help=", "A.help", ""},
        {"; Caption=comment", "A.caption", "Start"},
        {"# Caption=comment", "A.caption", "Start"},
        {"Text=One{n}Two", "A.text", "One\r\nTwo"},
        {"point002.caption=Years?", "Age.caption", "Years?"},
        {"Point002.Caption=By position", "Age.caption", "By position"},
        {"point000.caption=nothing", "Name.caption", "Name?"},
        {"point009.caption=nothing", "Name.caption", "Name?"},
        {"NAME.help=Your full name", "Name.help", "Your full name"},
        {"Town.caption=not on this page", "Town.caption", "Town?"},
        {"Colour.with=blue", "Colour.items", "red;1|dark red;2|blue;3"},
        {"Colour.replace=red", "Colour.items", "red;1|dark red;2|blue;3"},
        {"Colour.with=green", "Colour.items", "green;1|dark green;2|blue;3"},
        {"Name.unknown=x", "Name.caption", "Name?"},
        {"no equals sign", "A.caption", "Start"},
        {"=starts with equals", "A.caption", "Start"},
        {"[page:32]", "B.caption", "B"},
        {"Caption=no page since the last section", "B.caption", "B"},
        {"[Page:010]", "A.caption", "Start"},  // decimal 10, not octal 8
        {"Caption=Decimal", "A.caption", "Decimal"},
        {"[Page:0x20]", "B.caption", "B"},
        {"Caption=Hex", "B.caption", "Hex"},
        {"Pick.with=blue", "Pick.items", "red one"},  // the replace text was forgotten
        {"Pick.replace=red", "Pick.items", "red one"},
        {"Pick.with=blue", "Pick.items", "blue one"},
        {"[Page:4294967295]", "B.caption", "Hex"},
        {"Caption=no such page", "B.caption", "Hex"},
    };
    // One import reads the whole table, because its current page and replace text are part of what
    // is tested. "[page:32]" in small letters selects no page but does end the section of A, so
    // the caption after it goes nowhere: B keeps "B", and A still shows "Start" when it is looked
    // at next.
    CStringsImport import(m_project.get());
    // Turns "A.help" into the page's text and "Age.caption" into the point's, split at the first
    // dot.
    auto field = [&](const QString& which) -> QString {
        const QString owner = which.section('.', 0, 0), attr = which.section('.', 1);
        CPage* page = owner == "A" ? a : owner == "B" ? b : nullptr;
        if (page)
            return attr == "caption" ? page->m_caption
                   : attr == "help"  ? page->m_help
                                     : page->m_text;
        // The lookup covers the project, not the import's current page, so "Town" on page B can be
        // checked while A is current. The result is used unchecked, so a Name in the table must
        // exist.
        CBasePoint* p = m_project->FindPointByName(owner, nullptr);
        if (attr == "help") return p->m_help;
        // Drop lists keep plain strings and selection points keep item objects; joining both with
        // '|' lets one column of the table describe either.
        if (attr == "items") {
            QStringList items;
            if (auto* d = dynamic_cast<CDropListPoint*>(p))
                for (const QString& s : d->m_items) items << s;
            if (auto* s = dynamic_cast<CSelectionPoint*>(p))
                for (int i = 0; i < s->GetItemCount(); ++i) items << s->GetItem(i)->m_text;
            return items.join('|');
        }
        return p->m_caption;
    };
    // How replace and with pair up: "with=blue" alone does nothing, "replace=red" only remembers
    // the text, and "with=green" then turns "red;1" and "dark red;2" into "green;1" and "dark
    // green;2", parts of items included. A new section forgets the remembered text.
    for (const Line& l : lines) {
        SCOPED_TRACE(l.line);
        import.ReadLine(QString::fromUtf8(l.line));
        EXPECT_EQ(field(QString::fromLatin1(l.field)), QString::fromUtf8(l.expected));
    }
}

TEST_F(StringsTest, AnEmptyNameIsNoReference) {
    CPage* page = AddPage("A");
    AddPoint(page, 3, "", "Unnamed");
    AddPoint(page, 3, "Named", "Named");
    // The unnamed point's Name equals the text looked for, yet it must not be found. Other Names
    // match whatever their case.
    EXPECT_EQ(m_project->FindPointByName("", nullptr), nullptr);
    EXPECT_EQ(m_project->FindPointByName("NAMED", nullptr), page->GetPoint(1));
    // A file naming the empty key changes nothing.
    CStringsImport import(m_project.get());
    import.ReadAll("[Page:" + QByteArray::number(page->m_unique) + "]\r\n.Caption=x\r\n");
    // The line's key is a dot with no Name before it. If an empty Name matched, this caption would
    // now be "x".
    EXPECT_EQ(page->GetPoint(0)->m_caption, "Unnamed");
}

TEST_F(StringsTest, PageIdsAndPositionKeys) {
    // text is what follows "[Page:" in a header, closing bracket included.
    struct Id {
        const char* text;
        bool ok;
        uint32_t id;
    };
    // A leading 0 alone does not mean octal, while 0x or 0X means hexadecimal: 0x1F is 16 + 15 =
    // 31. "-1" wraps round to the largest id. Text without a leading digit is refused.
    const Id ids[] = {{"10]", true, 10},    {"010]", true, 10},         {"0x1F]", true, 31},
                      {"0XfF]", true, 255}, {"4294967295]", true, ~0u}, {"-1]", true, ~0u},
                      {"]", false, 0},      {"abc]", false, 0}};
    for (const Id& c : ids) {
        uint32_t id = 0;
        EXPECT_EQ(CStringsImport::ParsePageId(c.text, &id), c.ok ? TRUE : FALSE) << c.text;
        // The id is looked at only on success; the zeros of the refused rows are never compared.
        if (c.ok) {
            EXPECT_EQ(id, c.id) << c.text;
        }
    }
    // A key of exactly 8 characters beginning with "point" is a position, its number read
    // as a decimal integer after "point" (white space and a sign first, up to the first
    // character that is no digit); -1 is one no page has. Any other key is a Name.
    const std::pair<const char*, int> keys[] = {{"point002", 2},
                                                {"point120", 120},
                                                {"point 02", 2},
                                                {"point\t07", 7},
                                                {"point+02", 2},
                                                {"point12a", 12},
                                                {"point 12", 12},
                                                {"point-02", -1},
                                                {"point000", -1},
                                                {"point00a", -1},
                                                {"pointers", -1},
                                                {"point   ", -1},
                                                {"point02", 0},
                                                {"point0002", 0},
                                                {"point1", 0},
                                                {"point7", 0},
                                                {"point0", 0},
                                                {"point1000", 0},
                                                {"point99999999999999999999", 0},
                                                {"point", 0},
                                                {"apoint12", 0},
                                                {"points", 0}};
    // 0 tells the caller that the key is a Name, so a position key whose number comes to 0 has to
    // give -1 instead. "point000" is thus a position nobody has, while "point02", one character
    // short, is a Name.
    for (const auto& [key, position] : keys)
        EXPECT_EQ(CStringsImport::PositionOfKey(key), position) << key;
}

// Points named like positions of other widths ("point1", "point0002") are Names both ways:
// written under their Names and read back to them, while an 8-character position key
// reaches the point at that position.
TEST_F(StringsTest, OnlyEightCharacterPointKeysArePositions) {
    CPage* page = AddPage("Keys");
    AddPoint(page, 3, "point1", "Named point1");
    AddPoint(page, 3, "", "Second");
    AddPoint(page, 3, "point0002", "Named point0002");
    AddPoint(page, 3, "Point02", "Named Point02");
    const QByteArray text = ExportProjectStrings(m_project.get());
    // The line breaks around each key make sure that a whole line matches and not the tail of a
    // longer key.
    for (const char* line :
         {"\r\npoint1.Caption=Named point1\r\n", "\r\nPoint002.Caption=Second\r\n",
          "\r\npoint0002.Caption=Named point0002\r\n", "\r\nPoint02.Caption=Named Point02\r\n"})
        EXPECT_TRUE(text.contains(line)) << line;
    EXPECT_FALSE(text.contains("Point001.")) << "a named point is written by its Name";
    EXPECT_FALSE(text.contains("Point003.")) << "a named point is written by its Name";
    for (int i = 0; i < page->GetPointCount(); ++i) page->GetPoint(i)->m_caption = "x";
    CStringsImport(m_project.get()).ReadAll(text);
    const char* captions[] = {"Named point1", "Second", "Named point0002", "Named Point02"};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(page->GetPoint(i)->m_caption, captions[i]) << i;
    // Read by hand: the Names and the positions each reach their own point.
    const QByteArray lines = "[Page:" + QByteArray::number(page->m_unique) +
                             "]\r\npoint1.Help=by name 1\r\npoint 03.Help=by position 3\r\n"
                             "POINT0002.Help=by name 0002\r\npoint001.Help=by position 1\r\n"
                             "point02.Help=by name 02\r\n";
    // point1 is a Name and reaches the first point, which point001 later overwrites by position.
    // "point 03" is position 3, overwritten in turn by the Name POINT0002. point02 has 7
    // characters, so it reaches the fourth point by Name, and the second point gets no help.
    CStringsImport(m_project.get()).ReadAll(lines);
    EXPECT_EQ(page->GetPoint(0)->m_help, "by position 1") << "point1 first, then point001";
    EXPECT_EQ(page->GetPoint(1)->m_help, "");
    EXPECT_EQ(page->GetPoint(2)->m_help, "by name 0002") << "point 03 first, then by Name";
    EXPECT_EQ(page->GetPoint(3)->m_help, "by name 02");
}

TEST_F(StringsTest, PointsPastTheThousandthAndNamesLikePositions) {
    CPage* page = AddPage("Long");
    for (int i = 0; i < 1001; ++i) AddPoint(page, 1, "", QString("Question %1").arg(i + 1));
    AddPoint(page, 1, "Point7", "Named like a position")->m_help = "named";
    const QByteArray text = ExportProjectStrings(m_project.get());
    // The number is padded to three digits and grows beyond that, so from the thousandth point on
    // the key has more than 8 characters.
    EXPECT_TRUE(text.contains("\r\nPoint1001.Caption=Question 1001\r\n"));
    EXPECT_TRUE(text.contains("\r\nPoint7.Help=named\r\n")) << "written by its Name";
    for (int i = 0; i < page->GetPointCount(); ++i) page->GetPoint(i)->m_caption = "x";
    CStringsImport import(m_project.get());
    import.ReadAll(text);
    // Position 999 is the last one that fits an 8-character key.
    EXPECT_EQ(page->GetPoint(998)->m_caption, "Question 999");
    // "Point1000" and "Point1001" are no 8-character keys: Names, and no point has them.
    EXPECT_EQ(page->GetPoint(999)->m_caption, "x");
    EXPECT_EQ(page->GetPoint(1000)->m_caption, "x");
    EXPECT_EQ(page->GetPoint(1001)->m_caption, "Named like a position");
    // The seventh point is written as Point007, so the point named "Point7" does not take its
    // caption.
    EXPECT_EQ(page->GetPoint(6)->m_caption, "Question 7");
}

}  // namespace

// The strings file and a picture come from wherever the user points the file
// box: only a regular file is read, and a FIFO or a device never holds the
// program up.
TEST(OutsideFileReaders, ReadOnlyRegularFiles) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString regular = dir.filePath("strings.txt");
    {
        // The inner block closes the file, so its 8 bytes are on disk before they are read.
        QFile f(regular);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("Page1=A\n");
    }
    const QString fifo = dir.filePath("fifo");
    // Nobody writes to this FIFO, so an ordinary blocking open for reading would wait for ever.
    ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // Links have to be judged by what they point to; /dev/zero would never come to an end.
    ASSERT_TRUE(QFile::link(fifo, dir.filePath("to-fifo")));
    ASSERT_TRUE(QFile::link("/dev/zero", dir.filePath("to-zero")));
    ASSERT_TRUE(QDir(dir.path()).mkdir("folder"));
    const struct {
        const char* name;
        bool read;
    } cases[] = {{"strings.txt", true}, {"fifo", false},   {"to-fifo", false},
                 {"to-zero", false},    {"folder", false}, {"missing", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(c.name);
        QByteArray text;
        EXPECT_EQ(bool(CStringsImport::ReadFile(path, &text)), c.read);
        std::vector<BYTE> picture;
        // The reader hands over raw bytes without checking that they form a picture, so the text
        // file counts as read, with 8 bytes.
        EXPECT_EQ(bool(ReadPictureFile(path, &picture)), c.read);
        if (c.read) {
            EXPECT_EQ(text, QByteArray("Page1=A\n"));
            EXPECT_EQ(picture.size(), size_t(8));
        } else {
            EXPECT_TRUE(picture.empty());
        }
    }
}
