// The XML folder source: documents written by the XML output come back as
// sessions; hostile documents are refused without harm.
#include "tests/pathway/PathwayTestUtil.h"
#include "tests/support/FileFaults.h"

#include "core/BasePoint.h"
#include "core/Page.h"

#include "core/FileBlob.h"

#include <QDir>
#include <QFile>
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
    bool Exists(const char* name) { return QFile::exists(fx.dir.filePath(QString::fromLatin1(name))); }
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
    Write(QStringLiteral("b.xml"),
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
    EXPECT_EQ(services.taken.values.GetValueText(QStringLiteral("Visit_2"), QStringLiteral("-")), "");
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

TEST_F(XmlSourceTest, OldWindowsBytesUnderAUtf8Declaration) {
    Write(QStringLiteral("a.xml"),
          "<?xml version=\"1.0\" encoding=\"UTF-8\"?><ORDL><Name>Caf\xe9 \x80</Name></ORDL>");
    EXPECT_TRUE(source.Poll());
    EXPECT_EQ(services.taken.values.GetValueText(QStringLiteral("Name")),
              QStringLiteral("Caf\u00e9 \u20ac"));
}

TEST_F(XmlSourceTest, HostileDocumentsAreRefused) {
    Write(QStringLiteral("secret.bin"), "SECRET");
    const QByteArray outside = "<ORDL><Photo file=\"../x\" delete=\"\"/></ORDL>";
    struct Case {
        const char* name;
        QByteArray bytes;
        bool imported;  // a session comes of it (without the refused file)
    } cases[] = {
        {"abs.xml", "<ORDL><Photo file=\"" + fx.dir.filePath("secret.bin").toUtf8() +
                        "\" delete=\"\"/></ORDL>", true},
        {"up.xml", outside, true},
        {"slash.xml", "<ORDL><Photo file=\"sub\\secret.bin\" delete=\"\"/></ORDL>", true},
        {"truncated.xml", "<ORDL><Name>abc</Na", false},
        {"entities.xml",
         "<!DOCTYPE ORDL [<!ENTITY a \"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\">"
         "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
         "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">]>"
         "<ORDL><Name>&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;</Name></ORDL>", false},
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
             ASSERT_EQ(mkfifo(QFile::encodeName(fx.dir.filePath(QStringLiteral("pipe"))).constData(), 0600), 0);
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
             Write(QStringLiteral("doc.xml"), "<ORDL><Name>" + QByteArray(17 * 1024 * 1024, 'x') + "</Name></ORDL>");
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
        EXPECT_TRUE(services.log.lines[0].contains("doc.xml")) << services.log.lines[0].toStdString();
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
    const QByteArray doc = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<ORDL><UnitID>u</UnitID></ORDL>\r\n";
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
