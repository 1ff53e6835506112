// The XML folder source: documents written by the XML output come back as
// sessions; hostile documents are refused without harm.
#include "tests/pathway/PathwayTestUtil.h"
#include "tests/support/FileFaults.h"

#include "core/BasePoint.h"
#include "core/Page.h"

#include "core/FileBlob.h"
#include "tests/support/TestValues.h"

#include <QDir>
#include <QFile>
#include <QStringEncoder>
#include <QTemporaryDir>

#include <sys/stat.h>

#include <functional>

namespace {

struct Taken {
    GUID guid{};
    QString unit;
    CVariantMap values;
    int count = 0;
};

class CTakingScript : public CPathwayScript {
public:
    explicit CTakingScript(Taken* t) : m_t(t) {}
    BOOL FireOnSourceSession(CSession* s) override {
        ++m_t->count;
        m_t->guid = s->GetGuid();
        m_t->unit = s->GetUnitId();
        m_t->values.Copy(s->Values());
        return TRUE;
    }

private:
    Taken* m_t;
};

class CTakingServices : public CRecordingServices {
public:
    std::unique_ptr<CPathwayScript> CreateScript(CDataPathway*) override {
        return std::make_unique<CTakingScript>(&taken);
    }
    CPathwayDispatch* Wireless() override { return &log; }
    Taken taken;
    CLogOnlyWireless log;
};

class XmlSourceTest : public ::testing::Test {
protected:
    CTakingServices services;
    PathwayFixture fx;
    CDataPathway pathway{fx.project.get()};
    CXmlSource source{&pathway};

    XmlSourceTest() {
        source.m_folder = fx.dir.path();
        source.m_enabled = TRUE;
        CPage* page = fx.project->AddPage();
        page->m_caption = QStringLiteral("Visit");
        for (const char* n : {"Name", "Notes", "Photo"}) {
            CBasePoint* p = page->CreatePoint(POINT_EDIT);
            p->m_name = QString::fromLatin1(n);
        }
    }
    void Write(const QString& name, const QByteArray& bytes) {
        QFile f(fx.dir.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    bool Exists(const char* name) {
        return QFile::exists(fx.dir.filePath(QString::fromLatin1(name)));
    }
    // A folder beside the watched one, holding a file a link may point to.
    QTemporaryDir m_outside;
    void MakeOutsideFile() {
        QFile f(m_outside.filePath(QStringLiteral("outside.txt")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("private");
    }
};

TEST_F(XmlSourceTest, RoundTripThroughTheFolder) {
    CXmlOutput output(fx.project.get());
    output.SetFolder(fx.dir.path());
    std::unique_ptr<CSession> s(fx.NewSession(QStringLiteral("PPC & 7")));
    s->SetValueText(QStringLiteral("Name"), QStringLiteral("Caf\u00e9 <b>"));
    s->SetValueText(QStringLiteral("Notes"), QStringLiteral("one\r\ntwo"));
    ASSERT_TRUE(output.ExportSession(s.get()));
    Write(QStringLiteral("pic.bin"), "PICTURE");
    Write(
        QStringLiteral("b.xml"),
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<ORDL><Photo file=\"pic.bin\" delete=\"\"/>"
        "</ORDL>");

    EXPECT_TRUE(source.Poll());
    ASSERT_EQ(services.taken.count, 2);  // entries in name order: b.xml last
    EXPECT_FALSE(Exists("pic.bin"));     // "delete" removed the attachment
    const VARIANT* photo = services.taken.values.Lookup(QStringLiteral("Photo"));
    ASSERT_NE(photo, nullptr);
    EXPECT_NE(photo->vt, VT_BSTR);
    EXPECT_NE(services.taken.guid, GUID{});  // no UUID: a new one

    // Taken documents are not read again.
    EXPECT_FALSE(source.Poll());
    EXPECT_EQ(services.taken.count, 2);
    const QString doc = SessionGuidText(s->GetGuid()) + QStringLiteral(".xml");
    EXPECT_TRUE(QFile::exists(fx.dir.filePath(doc)));
    EXPECT_TRUE(source.RemoveByGuid(s->GetGuid()));
    EXPECT_FALSE(QFile::exists(fx.dir.filePath(doc)));
    EXPECT_FALSE(source.RemoveByGuid(s->GetGuid()));
}

// Points whose names the output must change to make element names (a leading
// digit, "&", a space), non-ASCII names, two pages of one caption and a point
// named like its page come back under their own names, with page elements and
// without; an indented document reads the same as a flat one.
TEST_F(XmlSourceTest, EveryPointComesBackUnderItsOwnName) {
    struct Named {
        const char* page;
        const char* point;
        const char* value;
    };
    const Named named[] = {
        {"Visit", "1. Age", "42"},
        {"Visit", "a&b", "both"},
        {"Visit", "Gr\u00f6\u00dfe", "1,80 m"},
        {"Signature", "Signature", "drawn"},
        {"Notes page", "Line", "one\r\ntwo"},
    };
    for (const Named& n : named) {
        CPage* page = nullptr;
        for (int i = 0; i < fx.project->GetPageCount(); ++i)
            if (fx.project->GetPage(i)->m_caption == QString::fromUtf8(n.page) && i > 0)
                page = fx.project->GetPage(i);
        if (!page) {
            page = fx.project->AddPage();
            page->m_caption = QString::fromUtf8(n.page);  // a second "Visit": "Visit_2"
        }
        page->CreatePoint(POINT_EDIT)->m_name = QString::fromUtf8(n.point);
    }
    for (const int32_t pagesAsElements : {1, 0}) {
        SCOPED_TRACE(pagesAsElements);
        services.taken = Taken{};
        CXmlOutput output(fx.project.get());
        output.SetFolder(fx.dir.path());
        output.m_pagesAsElements = pagesAsElements;
        std::unique_ptr<CSession> s(fx.NewSession(QStringLiteral("PPC1")));
        s->SetValueText(QStringLiteral("Name"), QStringLiteral("Ada"));
        for (const Named& n : named)
            s->SetValueText(QString::fromUtf8(n.point), QString::fromUtf8(n.value));
        ASSERT_TRUE(output.ExportSession(s.get()));
        CXmlSource fresh(&pathway);
        fresh.m_folder = fx.dir.path();
        fresh.m_enabled = TRUE;
        EXPECT_TRUE(fresh.Poll());
        ASSERT_EQ(services.taken.count, 1);
        EXPECT_EQ(services.taken.values.GetValueText(QStringLiteral("Name")), "Ada");
        for (const Named& n : named)
            EXPECT_EQ(services.taken.values.GetValueText(QString::fromUtf8(n.point)),
                      QString::fromUtf8(n.value))
                << n.point;
        // Nothing is kept under the names the output made of point names; the
        // page elements hold points, so their values are empty.
        for (const char* made : {"_1._Age", "a_b"})
            EXPECT_EQ(services.taken.values.Lookup(QString::fromLatin1(made)), nullptr) << made;
        for (const char* page : {"Visit", "Visit_2", "Notespage"})
            EXPECT_EQ(services.taken.values.GetValueText(QString::fromLatin1(page)), "") << page;
        EXPECT_TRUE(fresh.RemoveByGuid(s->GetGuid()));
    }
    // Written by hand, indented, with the pages around the points.
    services.taken = Taken{};
    Write(QStringLiteral("hand.xml"),
          "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
          "<ORDL>\n"
          "  <UnitID>PPC2</UnitID>\n"
          "  <Signature>\n"
          "    <Signature>ink</Signature>\n"
          "  </Signature>\n"
          "  <Visit_2>\n"
          "    <_1._Age>7</_1._Age>\n"
          "    <Notes>first<br/>second</Notes>\n"
          "  </Visit_2>\n"
          "</ORDL>\n");
    CXmlSource fresh(&pathway);
    fresh.m_folder = fx.dir.path();
    fresh.m_enabled = TRUE;
    EXPECT_TRUE(fresh.Poll());
    ASSERT_EQ(services.taken.count, 1);
    EXPECT_EQ(services.taken.unit, "PPC2");
    EXPECT_EQ(services.taken.values.GetValueText(QStringLiteral("Signature")), "ink");
    EXPECT_EQ(services.taken.values.GetValueText(QStringLiteral("1. Age")), "7");
    EXPECT_EQ(services.taken.values.GetValueText(QStringLiteral("Notes")), "first\r\nsecond");
    // The root and the pages hold elements: their values are empty, not the
    // indentation between them.
    EXPECT_EQ(services.taken.values.GetValueText(QStringLiteral("ORDL"), QStringLiteral("-")), "");
    EXPECT_EQ(services.taken.values.GetValueText(QStringLiteral("Visit_2"), QStringLiteral("-")),
              "");
}

// Points whose XML names come out the same ("x y", "x_y", "X?y", "x&y") and a
// point under the root named like a page element each get an element of
// their own: the schema compiles and takes the document (xmllint), and every
// value comes back under its own point, with page elements and without.
TEST_F(XmlSourceTest, PointsOfOneXmlNameKeepTheirOwnElements) {
    CPage* visit = fx.project->GetPage(0);
    CPage* loose = fx.project->AddPage();
    loose->m_caption = QStringLiteral("!!!");  // no page element
    const struct {
        CPage* page;
        const char* point;
        const char* value;
    } named[] = {
        {visit, "x y", "space"},   {visit, "x_y", "underscore"}, {visit, "X?y", "upper"},
        {loose, "Visit", "loose"}, {loose, "x&y", "ampersand"},
    };
    for (const auto& n : named)
        n.page->CreatePoint(POINT_EDIT)->m_name = QString::fromUtf8(n.point);
    for (const int32_t pagesAsElements : {1, 0}) {
        SCOPED_TRACE(pagesAsElements);
        services.taken = Taken{};
        CXmlOutput output(fx.project.get());
        output.SetFolder(fx.dir.path());
        output.m_pagesAsElements = pagesAsElements;
        std::unique_ptr<CSession> s(fx.NewSession(QStringLiteral("PPC1")));
        for (const auto& n : named)
            s->SetValueText(QString::fromUtf8(n.point), QString::fromUtf8(n.value));
        ASSERT_TRUE(output.ExportSession(s.get()));
        const QString doc = fx.dir.filePath(SessionGuidText(s->GetGuid()) + QStringLiteral(".xml"));
        const QString xsd = m_outside.filePath(QStringLiteral("s.xsd"));
        ASSERT_TRUE(output.WriteXsdSchema(xsd));
        auto [code, text] = XmlLint({QStringLiteral("--schema"), xsd, doc});
        EXPECT_EQ(code, 0) << text.toStdString();
        CXmlSource fresh(&pathway);
        fresh.m_folder = fx.dir.path();
        fresh.m_enabled = TRUE;
        EXPECT_TRUE(fresh.Poll());
        ASSERT_EQ(services.taken.count, 1);
        for (const auto& n : named)
            EXPECT_EQ(services.taken.values.GetValueText(QString::fromUtf8(n.point)),
                      QString::fromUtf8(n.value))
                << n.point;
        EXPECT_TRUE(fresh.RemoveByGuid(s->GetGuid()));
    }
}

TEST_F(XmlSourceTest, ValuesUnitAndGuidComeBack) {
    CXmlOutput output(fx.project.get());
    output.SetFolder(fx.dir.path());
    std::unique_ptr<CSession> s(fx.NewSession(QStringLiteral("PPC & 7")));
    s->SetValueText(QStringLiteral("Name"), QStringLiteral("Caf\u00e9 <b>"));
    s->SetValueText(QStringLiteral("Notes"), QStringLiteral("one\r\ntwo"));
    ASSERT_TRUE(output.ExportSession(s.get()));
    EXPECT_TRUE(source.Poll());
    ASSERT_EQ(services.taken.count, 1);
    EXPECT_EQ(services.taken.guid, s->GetGuid());
    EXPECT_EQ(services.taken.unit, QStringLiteral("PPC & 7"));
    EXPECT_EQ(services.taken.values.GetValueText(QStringLiteral("Name")),
              QStringLiteral("Caf\u00e9 <b>"));
    EXPECT_EQ(services.taken.values.GetValueText(QStringLiteral("Notes")),
              QStringLiteral("one\r\ntwo"));
}

// The root's UUID is taken only when it is the 36 characters of a GUID (hex
// digits of either case); any other text, one with more after the 36 among
// it, gives the session a new GUID instead of another session's.
TEST_F(XmlSourceTest, OnlyAWholeUuidNamesTheSession) {
    const QString guid = QStringLiteral("12345678-9ABC-DEF0-1234-56789ABCDEF0");
    const struct {
        QString uuid;
        bool taken;
    } cases[] = {
        {guid, true},
        {guid.toLower(), true},
        {guid + QStringLiteral("junk"), false},
        {guid + QStringLiteral(" "), false},
        {QStringLiteral("{") + guid + QStringLiteral("}"), false},
        {guid.left(35), false},
        {QStringLiteral("12345678-9ABC-DEF0-1234_56789ABCDEF0"), false},
        {QStringLiteral("12345678-9ABC-DEF0-1234-56789ABCDEFG"), false},
    };
    GUID expected{};
    ASSERT_TRUE(GuidFromString(u"{12345678-9ABC-DEF0-1234-56789ABCDEF0}", &expected));
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uuid.toStdString());
        services.taken = Taken{};
        const QString name = QStringLiteral("doc%1.xml").arg(n++);
        Write(name, "<ORDL UUID=\"" + c.uuid.toUtf8() + "\"><Name>x</Name></ORDL>");
        CXmlSource fresh(&pathway);
        fresh.m_folder = fx.dir.path();
        fresh.m_enabled = TRUE;
        EXPECT_TRUE(fresh.Poll());
        ASSERT_EQ(services.taken.count, 1);
        EXPECT_EQ(services.taken.guid == expected, c.taken);
        EXPECT_NE(services.taken.guid, GUID{});
        QFile::remove(fx.dir.filePath(name));
    }
}

TEST_F(XmlSourceTest, OldWindowsBytesUnderAUtf8Declaration) {
    Write(QStringLiteral("a.xml"),
          "<?xml version=\"1.0\" encoding=\"UTF-8\"?><ORDL><Name>Caf\xe9 \x80</Name></ORDL>");
    EXPECT_TRUE(source.Poll());
    EXPECT_EQ(services.taken.values.GetValueText(QStringLiteral("Name")),
              QStringLiteral("Caf\u00e9 \u20ac"));
}

// A document is read in the encoding its byte-order mark says, else in the
// one its declaration names: UTF-16 of either order with and without a mark,
// UTF-32, UTF-8 with a mark, and Latin-1 bytes that would also read as UTF-8.
// Bytes that are no text in the encoding they name give no session.
TEST_F(XmlSourceTest, DocumentsAreReadInTheirOwnEncoding) {
    using E = QStringConverter::Encoding;
    const QString value = QString::fromUcs4(U"Caf\u00e9 \u20ac \U0001F600 <&>");
    const auto doc = [&](const char* encoding) {
        return QStringLiteral(
                   "<?xml version=\"1.0\" encoding=\"%1\"?>\r\n<ORDL><UnitID>U</UnitID>"
                   "<Name>%2</Name></ORDL>\r\n")
            .arg(QString::fromLatin1(encoding), value.toHtmlEscaped());
    };
    const auto encode = [](E e, const QString& text, bool mark) {
        QStringEncoder enc(e,
                           mark ? QStringEncoder::Flag::WriteBom : QStringEncoder::Flag::Default);
        return QByteArray(enc.encode(text));
    };
    const struct {
        const char* name;
        QByteArray bytes;
        QString expected;  // null: no session
    } cases[] = {
        {"UTF-16LE with its mark", encode(E::Utf16LE, doc("UTF-16"), true), value},
        {"UTF-16BE with its mark", encode(E::Utf16BE, doc("UTF-16"), true), value},
        {"UTF-16LE without a mark", encode(E::Utf16LE, doc("UTF-16"), false), value},
        {"UTF-16BE without a mark", encode(E::Utf16BE, doc("UTF-16BE"), false), value},
        {"UTF-32LE with its mark", encode(E::Utf32LE, doc("UTF-32"), true), value},
        {"UTF-8 with its mark", encode(E::Utf8, doc("UTF-8"), true), value},
        {"ISO-8859-1",
         "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><ORDL><Name>\xc3\xa9</Name></ORDL>",
         QStringLiteral("\u00c3\u00a9")},
        {"windows-1252",
         "<?xml version='1.0' encoding='windows-1252'?><ORDL><Name>\x80</Name></ORDL>",
         QStringLiteral("\u20ac")},
        {"UTF-16 cut in the middle of a character",
         encode(E::Utf16LE, doc("UTF-16"), true).chopped(1), QString()},
        {"UTF-16 declared, one byte a character", doc("UTF-16").toLatin1(), QString()},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        services.taken = Taken{};
        const QString name = QStringLiteral("doc%1.xml").arg(n++);
        Write(name, c.bytes);
        CXmlSource fresh(&pathway);
        fresh.m_folder = fx.dir.path();
        fresh.m_enabled = TRUE;
        EXPECT_EQ(fresh.Poll() != FALSE, !c.expected.isNull());
        if (c.expected.isNull()) {
            EXPECT_EQ(services.taken.count, 0);
        } else {
            ASSERT_EQ(services.taken.count, 1);
            EXPECT_EQ(services.taken.values.GetValueText(QStringLiteral("Name")), c.expected);
        }
        QFile::remove(fx.dir.filePath(name));
    }
}

TEST_F(XmlSourceTest, HostileDocumentsAreRefused) {
    Write(QStringLiteral("secret.bin"), "SECRET");
    const QByteArray outside = "<ORDL><Photo file=\"../x\" delete=\"\"/></ORDL>";
    struct Case {
        const char* name;
        QByteArray bytes;
        bool imported;  // a session comes of it (without the refused file)
    } cases[] = {
        {"abs.xml",
         "<ORDL><Photo file=\"" + fx.dir.filePath("secret.bin").toUtf8() +
             "\" delete=\"\"/></ORDL>",
         true},
        {"up.xml", outside, true},
        {"slash.xml", "<ORDL><Photo file=\"sub\\secret.bin\" delete=\"\"/></ORDL>", true},
        {"truncated.xml", "<ORDL><Name>abc</Na", false},
        {"entities.xml",
         "<!DOCTYPE ORDL [<!ENTITY a \"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\">"
         "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
         "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">]>"
         "<ORDL><Name>&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;</Name></ORDL>",
         false},
        {"deep.xml", QByteArray("<a>").repeated(5000) + QByteArray("</a>").repeated(5000), false},
        {"empty.xml", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        services.taken = Taken{};
        QDir(fx.dir.path()).removeRecursively();
        QDir().mkpath(fx.dir.path());
        Write(QStringLiteral("secret.bin"), "SECRET");
        Write(QString::fromLatin1(c.name), c.bytes);
        CXmlSource fresh(&pathway);
        fresh.m_folder = fx.dir.path();
        fresh.m_enabled = TRUE;
        EXPECT_EQ(fresh.Poll() != FALSE, c.imported);
        EXPECT_TRUE(Exists("secret.bin"));
        if (c.imported) {
            const VARIANT* photo = services.taken.values.Lookup(QStringLiteral("Photo"));
            EXPECT_TRUE(!photo || photo->vt == VT_BSTR);  // read as text, no attachment
        }
    }
    // Huge text is not taken whole into memory.
    QDir(fx.dir.path()).removeRecursively();
    QDir().mkpath(fx.dir.path());
    Write(QStringLiteral("huge.xml"),
          "<ORDL><Name>" + QByteArray(17 * 1024 * 1024, 'x') + "</Name></ORDL>");
    CXmlSource fresh(&pathway);
    fresh.m_folder = fx.dir.path();
    fresh.m_enabled = TRUE;
    EXPECT_FALSE(fresh.Poll());
}

// A document that names an attachment no session can hold, or a FIFO, or is
// itself too large to be a session, is set aside under ".refused" with one
// log line and is not read again; nothing is imported of it.
TEST_F(XmlSourceTest, DocumentsNoSessionCanHoldAreSetAsideOnce) {
    MakeOutsideFile();
    const uint64_t limit = MaxFileBlobFileSize(QStringLiteral("big.bin"));
    struct Case {
        const char* name;
        const char* says;
        std::function<void()> make;
    } cases[] = {
        {"attachment one byte too large", "33,554,407",
         [this, limit] {
             QFile f(fx.dir.filePath(QStringLiteral("big.bin")));
             ASSERT_TRUE(f.open(QIODevice::WriteOnly));
             ASSERT_TRUE(f.resize(qint64(limit + 1)));
             Write(QStringLiteral("doc.xml"), "<ORDL><Photo file=\"big.bin\"/></ORDL>");
         }},
        {"attachment is a FIFO", "not a regular file",
         [this] {
             ASSERT_EQ(
                 mkfifo(QFile::encodeName(fx.dir.filePath(QStringLiteral("pipe"))).constData(),
                        0600),
                 0);
             Write(QStringLiteral("doc.xml"), "<ORDL><Photo file=\"pipe\"/></ORDL>");
         }},
        {"attachment is a link to a file outside the folder", "is a link",
         [this] {
             ASSERT_TRUE(ordltest::PlantLink(m_outside.filePath(QStringLiteral("outside.txt")),
                                             fx.dir.filePath(QStringLiteral("inner.txt"))));
             Write(QStringLiteral("doc.xml"), "<ORDL><Photo file=\"inner.txt\"/></ORDL>");
         }},
        {"document over 16 MB", "more than the 16777216",
         [this] {
             Write(QStringLiteral("doc.xml"),
                   "<ORDL><Name>" + QByteArray(17 * 1024 * 1024, 'x') + "</Name></ORDL>");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        services.taken = Taken{};
        services.log.lines.clear();
        QDir(fx.dir.path()).removeRecursively();
        QDir().mkpath(fx.dir.path());
        c.make();
        CXmlSource fresh(&pathway);
        fresh.m_folder = fx.dir.path();
        fresh.m_enabled = TRUE;
        EXPECT_FALSE(fresh.Poll());
        EXPECT_EQ(services.taken.count, 0);
        EXPECT_FALSE(Exists("doc.xml"));
        EXPECT_TRUE(Exists("doc.xml.refused"));
        ASSERT_EQ(services.log.lines.size(), 1) << services.log.lines.join('\n').toStdString();
        EXPECT_TRUE(services.log.lines[0].contains("doc.xml"))
            << services.log.lines[0].toStdString();
        EXPECT_TRUE(services.log.lines[0].contains(QString::fromLatin1(c.says)))
            << services.log.lines[0].toStdString();
        // Not read again, not told again, even under a mask that takes its new name.
        fresh.m_mask = QStringLiteral("*.xml*");
        EXPECT_FALSE(fresh.Poll());
        EXPECT_EQ(services.log.lines.size(), 1);
    }
}

}  // namespace

namespace {

// Which folder entries a poll takes: the mask without regard to case, files
// only, never hidden files (an output's half-written ".name.part" among them).
TEST_F(XmlSourceTest, PollTakesMatchingFilesOnly) {
    const QByteArray doc =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<ORDL><UnitID>u</UnitID></ORDL>\r\n";
    for (const char* name : {"b.xml", "A.XML", ".c.xml.part", ".hidden.xml", "d.xml.bak", "e.txt"})
        Write(QString::fromLatin1(name), doc);
    ASSERT_TRUE(QDir(fx.dir.path()).mkdir(QStringLiteral("folder.xml")));
    EXPECT_TRUE(source.Poll());
    EXPECT_EQ(services.taken.count, 2);
    EXPECT_EQ(source.m_imported.size(), 2u);
    EXPECT_TRUE(source.m_imported.count(fx.dir.filePath(QStringLiteral("A.XML"))));
    EXPECT_TRUE(source.m_imported.count(fx.dir.filePath(QStringLiteral("b.xml"))));
    // Taken documents are not read again.
    EXPECT_FALSE(source.Poll());
    EXPECT_EQ(services.taken.count, 2);
}

// A document that does not parse may still be being written: it is imported
// once complete, and only one left unchanged for a few seconds is set aside,
// with one log line. Unchanged, it is not parsed again in between.
TEST_F(XmlSourceTest, AMalformedDocumentIsSetAsideOnlyOnceItStaysUnchanged) {
    CFakeClock clock;
    const QByteArray whole =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<ORDL><Name>done</Name></ORDL>\r\n";
    const QByteArray half = whole.left(whole.size() / 2);
    struct Case {
        const char* name;
        bool completed;  // the writer finishes the document after a pause
    } cases[] = {{"completed later", true}, {"never completed", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        services.taken = Taken{};
        services.log.lines.clear();
        Write(QStringLiteral("doc.xml"), half);
        CXmlSource fresh(&pathway);
        fresh.m_folder = fx.dir.path();
        fresh.m_enabled = TRUE;
        for (int second = 0; second < 3; ++second) {
            EXPECT_FALSE(fresh.Poll());
            clock.Advance(1000);
        }
        EXPECT_TRUE(Exists("doc.xml"));
        EXPECT_TRUE(services.log.lines.isEmpty());
        if (c.completed) {
            Write(QStringLiteral("doc.xml"), whole);
            EXPECT_TRUE(fresh.Poll());
            EXPECT_EQ(services.taken.count, 1);
            EXPECT_EQ(services.taken.values.GetValueText(QStringLiteral("Name")), "done");
            EXPECT_TRUE(services.log.lines.isEmpty());
        } else {
            for (int second = 0; second < 5; ++second) {
                EXPECT_FALSE(fresh.Poll());
                clock.Advance(1000);
            }
            EXPECT_EQ(services.taken.count, 0);
            EXPECT_FALSE(Exists("doc.xml"));
            EXPECT_TRUE(Exists("doc.xml.refused"));
            ASSERT_EQ(services.log.lines.size(), 1);
            EXPECT_TRUE(services.log.lines[0].contains("not a well-formed document"))
                << services.log.lines[0].toStdString();
        }
        QDir(fx.dir.path()).removeRecursively();
        QDir().mkpath(fx.dir.path());
    }
}

}  // namespace

namespace {

// Two values alike in type and value: texts and byte arrays exactly, any
// other type by its number (dates, flags and counts alike).
::testing::AssertionResult SameValue(const VARIANT& a, const VARIANT& b) {
    if (a.vt != b.vt) return ::testing::AssertionFailure() << "type " << a.vt << " vs " << b.vt;
    if (a.vt == VT_BSTR) {
        if (BstrToQString(a.bstrVal) == BstrToQString(b.bstrVal))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << BstrToQString(a.bstrVal).toStdString() << " vs "
                                             << BstrToQString(b.bstrVal).toStdString();
    }
    if (a.vt == (VT_ARRAY | VT_UI1)) {
        const QByteArray x(static_cast<const char*>(a.parray->pvData),
                           a.parray->rgsabound[0].cElements);
        const QByteArray y(static_cast<const char*>(b.parray->pvData),
                           b.parray->rgsabound[0].cElements);
        if (x == y) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "bytes differ";
    }
    VARIANT x, y;
    VariantInit(&x);
    VariantInit(&y);
    const bool ok = SUCCEEDED(VariantChangeType(&x, &a, 0, VT_R8)) &&
                    SUCCEEDED(VariantChangeType(&y, &b, 0, VT_R8));
    if (ok && x.dblVal == y.dblVal) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "value " << x.dblVal << " vs " << y.dblVal;
}

// The program's own document dropped back into the watched folder, through
// the pathway's own output, source and store: a point of every type comes
// back with the value it had, in the type it had. The attachment is read
// from the file beside the document, under its own name; the sketch's picture
// keeps the stored sketch. Without a stored session of that UUID the texts
// are what the desktop's points keep, the attachment is read the same way
// and the picture, which no strokes can be made of, is left out.
TEST(XmlRoundTripTest, EveryPointTypeComesBackWithItsValueAndType) {
    CLoggingServices services;
    PathwayFixture fx;
    const QString folder = fx.dir.filePath(QStringLiteral("in"));
    ASSERT_TRUE(QDir().mkpath(folder));
    CPage* page = fx.project->AddPage();
    page->m_caption = QStringLiteral("Visit");
    const auto make = [](VARTYPE vt, auto set) {
        VARIANT v;
        VariantInit(&v);
        v.vt = vt;
        set(v);
        return v;
    };
    const auto text = [](const char* t) {
        VARIANT v;
        VariantInit(&v);
        v.vt = VT_BSTR;
        v.bstrVal = QStringToBstr(QString::fromUtf8(t));
        return v;
    };
    struct Case {
        int32_t type;
        const char* name;
        VARIANT value;
    } cases[] = {
        {POINT_BOOLEAN, "Agreed", make(VT_BOOL, [](VARIANT& v) { v.boolVal = VARIANT_TRUE; })},
        {POINT_SELECTION, "Choice", make(VT_I4, [](VARIANT& v) { v.lVal = 3; })},
        {POINT_EDIT, "Notes", text("two\r\nlines & <x> caf\u00e9")},
        {POINT_DROPLIST, "Items", text("a; b; ")},
        {POINT_LINK, "Next", make(VT_I2, [](VARIANT& v) { v.iVal = -5; })},
        {POINT_TIMESTAMP, "When", make(VT_DATE, [](VARIANT& v) { v.date = 45000.5; })},
        {POINT_LAYOUT, "Box", make(VT_R4, [](VARIANT& v) { v.fltVal = 1.5f; })},
        {POINT_OUTLOOK, "Contact", text("Ada Lovelace")},
        {POINT_MATH, "Total", make(VT_R8, [](VARIANT& v) { v.dblVal = 3.25; })},
        {POINT_LOGIC, "Check", make(VT_I4, [](VARIANT& v) { v.lVal = -7; })},
        {POINT_SKETCH, "Drawing", text("100020A0B0C0D0")},
        {POINT_CUSTOM, "Plug", make(VT_UI1, [](VARIANT& v) { v.bVal = 200; })},
        {POINT_FILE, "Photo",
         AttachmentValue(QStringLiteral("p.png"), PngBytes(3, 2, qRgb(0, 0, 255)))},
    };
    for (Case& c : cases) {
        CBasePoint* p = page->CreatePoint(c.type);
        ASSERT_NE(p, nullptr) << c.name;
        p->m_name = QString::fromLatin1(c.name);
        p->m_includeInDataStore = 1;
    }
    CDataPathway pathway(fx.project.get());
    CXmlOutput* output = pathway.GetXmlOutput();
    output->SetFolder(folder);
    auto* source = dynamic_cast<CXmlSource*>(pathway.GetXmlSource());
    ASSERT_NE(source, nullptr);
    source->m_folder = folder;
    source->m_enabled = TRUE;
    CSessionDatabase* db = fx.project->GetDatabase();
    ASSERT_NE(db, nullptr);
    for (const bool stored : {true, false}) {
        SCOPED_TRACE(stored ? "stored" : "new");
        std::unique_ptr<CSession> s(fx.NewSession(QStringLiteral("PPC 7")));
        for (const Case& c : cases) s->SetValue(QString::fromLatin1(c.name), c.value);
        if (stored) {
            ASSERT_TRUE(db->SaveSession(s.get()));
        }
        ASSERT_TRUE(output->ExportSession(s.get()));
        ASSERT_TRUE(source->Poll());
        std::unique_ptr<CSession, void (*)(CSession*)> back(db->LoadSessionByGuid(s->GetGuid()),
                                                            [](CSession* x) {
                                                                if (x) x->ExternalRelease();
                                                            });
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(back->GetUnitId(), QStringLiteral("PPC 7"));
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            const QString name = QString::fromLatin1(c.name);
            VARIANT got;
            VariantInit(&got);
            const bool has = back->GetValue(name, &got) && got.vt != VT_EMPTY;
            if (stored || c.type == POINT_FILE || c.value.vt == VT_BSTR) {
                if (!stored && c.type == POINT_SKETCH) {
                    EXPECT_FALSE(has);
                } else {
                    ASSERT_TRUE(has);
                    EXPECT_TRUE(SameValue(got, c.value));
                }
            } else {
                // What the output wrote, as text.
                QString written;
                ASSERT_TRUE(GetSessionPointOutput(s.get(), page->GetPoint(int(&c - cases)),
                                                  fx.dir.filePath(QStringLiteral("x.xml")), written,
                                                  0));
                ASSERT_TRUE(has);
                ASSERT_EQ(got.vt, VT_BSTR);
                EXPECT_EQ(BstrToQString(got.bstrVal), written);
            }
            VariantClear(&got);
        }
    }
    for (Case& c : cases) VariantClear(&c.value);
}

}  // namespace
