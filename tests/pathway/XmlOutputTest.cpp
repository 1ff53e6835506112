// The XML output: exact document bytes, escapes, element names, and every
// document and schema checked by xmllint (documents against their own XSD).
#include "tests/pathway/PathwayTestUtil.h"

#include "core/BasePoint.h"
#include "core/Page.h"
#include "platform/com/FileBlob.h"
#include "tests/support/FileFaults.h"
#include "tests/support/TestValues.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <functional>
#include <thread>

namespace {

// Each test gets a fresh fixture with its own project and output folder. A test builds pages and
// points, makes a session, exports it through output and compares the file that comes back.
class XmlOutputTest : public ::testing::Test {
protected:
    PathwayFixture fx;
    // Built from the project inside fx, so fx has to stay declared above it: members are
    // constructed in order of declaration and destroyed in reverse.
    CXmlOutput output{fx.project.get()};

    // The template names each document after the session's unit ID, so unit "A" is written to
    // A.xml. Export relies on this when it looks for the file.
    XmlOutputTest() {
        output.SetFolder(fx.dir.path());
        output.SetTemplate(QStringLiteral("%.unitID%.xml"));
    }
    // The name goes in unchecked, so tests can pass an empty one or one that is no XML name. The
    // returned pointer is for further settings; callers do not delete it.
    CBasePoint* AddPoint(CPage* page, const char* name, bool required = false) {
        CBasePoint* p = page->CreatePoint(POINT_EDIT);
        p->m_name = QString::fromUtf8(name);
        p->m_required = required ? 1 : 0;
        return p;
    }
    CPage* AddPage(const char* caption) {
        CPage* page = fx.project->AddPage();
        page->m_caption = QString::fromUtf8(caption);
        return page;
    }
    // Exports one session and returns the bytes of its document. It works only while the folder
    // and template set by the constructor hold and the unit ID can serve unchanged as a file name;
    // a test with a fixed template reads its file itself. The checks are EXPECT because ASSERT
    // cannot be used in a function that returns a value, so a failure yields empty bytes and the
    // test goes on.
    QByteArray Export(CSession* s) {
        EXPECT_TRUE(output.ExportSession(s));
        QFile f(fx.dir.filePath(s->GetUnitId() + QStringLiteral(".xml")));
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        return f.readAll();
    }
    // Runs xmllint with these arguments and gives its exit code, 0 when it has nothing against the
    // file, with its text for the failure message.
    static std::pair<int, QString> Lint(const QStringList& args) { return XmlLint(args); }
};

// Pins the whole layout: CRLF line ends, an empty line after the declaration, one space before
// points inside a page element and none before points directly under the root.
TEST_F(XmlOutputTest, DocumentBytesAreExact) {
    CPage* first = AddPage("Site & Visit 1");
    AddPoint(first, "Name");
    AddPoint(first, "Notes");
    AddPoint(first, "Missing");           // no value, not required: left out
    AddPoint(first, "Needed", true);      // no value, required: empty element
    // Being required would normally give an empty element, as for "Needed", but without a name
    // there is nothing to call it, so the expected text has no trace of it.
    AddPoint(first, "")->m_required = 1;  // no name: never stored
    AddPoint(first, "Hidden")->m_includeInDataStore = 0;
    // The page element is dropped but its points are not: Count appears directly under the root,
    // without indentation.
    CPage* second = AddPage("!!!");  // no letter or digit: no page element
    AddPoint(second, "Count");
    AddPage("Empty");  // no stored point: not written

    std::unique_ptr<CSession> s(fx.NewSession(QStringLiteral("PPC<1>")));
    // The value takes in every markup character and one letter beyond ASCII: U+00E9 is 233 in
    // decimal, hence &#233; in the expected text.
    s->SetValueText(QStringLiteral("Name"), QStringLiteral("Caf\u00e9 \"A\" & 'B'"));
    s->SetValueText(QStringLiteral("Notes"), QStringLiteral("line one\r\nline two"));
    s->SetValueText(QStringLiteral("Count"), QStringLiteral("12"));
    s->SetValueText(QStringLiteral("Hidden"), QStringLiteral("x"));
    // A fixed name, so the test need not know what file name a unit ID holding < and > would lead
    // to.
    output.SetTemplate(QStringLiteral("out.xml"));
    ASSERT_TRUE(output.ExportSession(s.get()));
    QFile f(fx.dir.filePath(QStringLiteral("out.xml")));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray expected =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
        "\r\n"
        "<ORDL UUID=\"" +
        SessionGuidText(s->GetGuid()).toLatin1() +
        "\">\r\n"
        "<UnitID>PPC&lt;1&gt;</UnitID>\r\n"
        "<SiteVisit1>\r\n"
        " <Name>Caf&#233; &quot;A&quot; &amp; &apos;B&apos;</Name>\r\n"
        " <Notes>line one<br/>line two</Notes>\r\n"
        " <Needed></Needed>\r\n"
        "</SiteVisit1>\r\n"
        "<Count>12</Count>\r\n"
        "</ORDL>\r\n";
    EXPECT_EQ(f.readAll(), expected);
}

// The flag tells a point's value from other text. With TRUE a line break becomes <br/> and
// characters beyond 127 become decimal references (U+1F600 is 128512); with FALSE they stay as
// they are and only markup is escaped. Characters XML cannot hold go in both modes, while a tab
// stays. The control character literals are split because "\x01b" would be read as one longer hex
// escape.
TEST_F(XmlOutputTest, EscapeTable) {
    struct Case {
        QString in;
        BOOL value;
        QString out;
    } cases[] = {
        {QStringLiteral("a\r\nb"), TRUE, QStringLiteral("a<br/>b")},
        {QStringLiteral("<&>\"'"), FALSE, QStringLiteral("&lt;&amp;&gt;&quot;&apos;")},
        {QStringLiteral("\u00e9"), TRUE, QStringLiteral("&#233;")},
        {QStringLiteral("\u00e9"), FALSE, QStringLiteral("\u00e9")},
        // A character beyond the basic plane is one reference, not two halves.
        {QString::fromUcs4(U"\U0001F600"), TRUE, QStringLiteral("&#128512;")},
        // Characters XML cannot hold, even as references, are dropped.
        {QStringLiteral("a\x01"
                        "b\x1f"
                        "c\tz"),
         TRUE, QStringLiteral("abc\tz")},
        {QString(QChar(0xD800)) + QStringLiteral("x"), FALSE, QStringLiteral("x")},
        {QString(QChar(0xFFFE)) + QStringLiteral("x"), TRUE, QStringLiteral("x")},
        {QString::fromUcs4(U"\U0001F600"), FALSE, QString::fromUcs4(U"\U0001F600")},
    };
    for (const Case& c : cases) EXPECT_EQ(EscapeXml(c.in, c.value), c.out) << c.in.toStdString();
}

// The two functions treat unfit characters differently. MakeXmlElementName, used for captions,
// drops them, so "--" leaves an empty name, which means no element. MakeXmlName, used for point
// names, puts an underscore for each, so "a b&c" becomes a_b_c, and keeps letters such as U+00DF.
// Both put an underscore in front when the first character may not start a name: "9lives" becomes
// _9lives.
TEST_F(XmlOutputTest, ElementNames) {
    EXPECT_EQ(MakeXmlElementName(QStringLiteral("1st visit")), QStringLiteral("_1stvisit"));
    EXPECT_EQ(MakeXmlElementName(QStringLiteral("Caf\u00e9-Bar")), QStringLiteral("CafBar"));
    EXPECT_EQ(MakeXmlElementName(QStringLiteral("--")), QString());
    EXPECT_EQ(MakeXmlName(QStringLiteral("9lives")), QStringLiteral("_9lives"));
    EXPECT_EQ(MakeXmlName(QStringLiteral("a b&c")), QStringLiteral("a_b_c"));
    EXPECT_EQ(MakeXmlName(QStringLiteral("Stra\u00dfe.x-1")), QStringLiteral("Stra\u00dfe.x-1"));
    EXPECT_EQ(MakeXmlName(QStringLiteral("-x")), QStringLiteral("_-x"));
}

TEST_F(XmlOutputTest, UnwritableFileFails) {
    CPage* page = AddPage("P");
    AddPoint(page, "A");
    std::unique_ptr<CSession> s(fx.NewSession(QStringLiteral("U")));
    // The export does not create missing folders; it reports the failure through its return value.
    output.SetFolder(fx.dir.filePath(QStringLiteral("missing/folder")));
    EXPECT_FALSE(output.ExportSession(s.get()));
    // The folder is made good again so that the next failure can come only from the template,
    // which gives no file name.
    output.SetFolder(fx.dir.path());
    output.SetTemplate(QString());
    EXPECT_FALSE(output.ExportSession(s.get()));
    // The schema writers take a full path, so the output's folder and template play no part in
    // these two failures.
    EXPECT_FALSE(output.WriteXsdSchema(fx.dir.filePath(QStringLiteral("missing/s.xsd"))));
    EXPECT_FALSE(output.WriteBizTalkSchema(fx.dir.filePath(QStringLiteral("missing/s.xdr"))));
}

// Names someone planted in the output folder (a link under the name a
// temporary file once had, links at the document's and the attachment's own
// names) are replaced, never written through: the files outside stay as
// they were.
TEST_F(XmlOutputTest, LinksPlantedInTheFolderAreNotWrittenThrough) {
    CPage* page = AddPage("P");
    AddPoint(page, "A");
    page->CreatePoint(POINT_FILE)->m_name = QStringLiteral("F");
    // The link targets live in a second folder, so a write that followed a link would show there
    // and not among the export's own files.
    QTemporaryDir outside;
    const QString source = outside.filePath(QStringLiteral("a.txt"));
    {
        // The inner block closes the file, and so flushes it, before LoadFileBlob reads it back.
        QFile f(source);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("attached");
    }
    // Unit "u" decides the names to plant: the document is u.xml, and the attachment is the
    // document's base name, an underscore and its own file name, u_a.txt.
    std::unique_ptr<CSession> s(fx.NewSession(QStringLiteral("u")));
    s->SetValueText(QStringLiteral("A"), QStringLiteral("x"));
    VARIANT blob;
    VariantInit(&blob);
    ASSERT_TRUE(LoadFileBlob(&blob, source));
    s->Values().SetValue(QStringLiteral("F"), blob);
    // Releases the test's own blob. The export below has to write the attachment from what the
    // session holds.
    VariantClear(&blob);
    const QStringList planted = {QStringLiteral(".u.xml.part"), QStringLiteral("u.xml"),
                                 QStringLiteral("u_a.txt")};
    for (const QString& name : planted) {
        const QString victim = outside.filePath(QStringLiteral("victim-") + name);
        QFile f(victim);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("untouched");
        // Closed before the link is made, so the target already holds its full text when the
        // export meets the link.
        f.close();
        ASSERT_TRUE(ordltest::PlantLink(victim, fx.dir.filePath(name)));
    }
    ASSERT_TRUE(output.ExportSession(s.get()));
    for (const QString& name : planted) {
        SCOPED_TRACE(name.toStdString());
        QFile victim(outside.filePath(QStringLiteral("victim-") + name));
        ASSERT_TRUE(victim.open(QIODevice::ReadOnly));
        // Had the export opened a planted name for writing, the link would have carried the new
        // bytes into this file.
        EXPECT_EQ(victim.readAll(), "untouched");
    }
    // The links at the two names the export writes must have given way to real files. The .part
    // name is not checked here, since the export need not touch it.
    EXPECT_FALSE(QFileInfo(fx.dir.filePath(QStringLiteral("u.xml"))).isSymLink());
    EXPECT_FALSE(QFileInfo(fx.dir.filePath(QStringLiteral("u_a.txt"))).isSymLink());
    QFile doc(fx.dir.filePath(QStringLiteral("u.xml")));
    ASSERT_TRUE(doc.open(QIODevice::ReadOnly));
    // The document refers to the attachment by file name; the bytes themselves are in the file
    // beside it.
    EXPECT_TRUE(doc.readAll().contains("u_a.txt"));
    QFile attachment(fx.dir.filePath(QStringLiteral("u_a.txt")));
    ASSERT_TRUE(attachment.open(QIODevice::ReadOnly));
    EXPECT_EQ(attachment.readAll(), "attached");
    // Nothing of the writes is left behind.
    EXPECT_EQ(ordltest::LeftOver(fx.dir.path(), planted), QStringList());
}

// Documents validate against their own XSD, with pages as elements and
// without, with page names that clash, a caption with a leading digit, point
// names that are no XML names and values holding markup and non-ASCII text.
TEST_F(XmlOutputTest, DocumentsValidateAgainstTheirSchema) {
    // "Page 1", "Page-1" and "Page1" all reduce to Page1, so the later two are numbered: Page1,
    // Page1_2, Page1_3. Schema and document must number them alike or validation fails.
    CPage* a = AddPage("Page 1");
    AddPoint(a, "Name");
    AddPoint(a, "2nd name", true);
    CPage* b = AddPage("Page-1");
    AddPoint(b, "Weight");
    CPage* c = AddPage("Page1");
    AddPoint(c, "Height");
    CPage* d = AddPage("3 Extra");
    AddPoint(d, "Comment & more");
    // This caption clashes with the UnitID element that stands first under the root, so the page
    // has to become UnitID_2.
    CPage* e = AddPage("UnitID");
    AddPoint(e, "Other");
    // The same form goes through both layouts; the second pass writes over the schemas and the
    // document of the first.
    for (const bool pagesAsElements : {true, false}) {
        SCOPED_TRACE(pagesAsElements);
        output.m_pagesAsElements = pagesAsElements ? 1 : 0;
        output.m_rootName = QStringLiteral("Survey");
        const QString xsd = fx.dir.filePath(QStringLiteral("s.xsd"));
        const QString xdr = fx.dir.filePath(QStringLiteral("s.xdr"));
        ASSERT_TRUE(output.WriteXsdSchema(xsd));
        ASSERT_TRUE(output.WriteBizTalkSchema(xdr));
        // The BizTalk schema is only checked for being well-formed XML. Documents are validated
        // against the XSD alone.
        auto [xdrCode, xdrText] = Lint({xdr});
        EXPECT_EQ(xdrCode, 0) << xdrText.toStdString();

        std::unique_ptr<CSession> s(fx.NewSession(QStringLiteral("Unit \u00e9")));
        // Markup, a non-ASCII letter and a bare line feed in one value: the schema must accept
        // whatever elements the line break turns into.
        s->SetValueText(QStringLiteral("Name"), QStringLiteral("<b>x</b> & \u00fc\n2"));
        s->SetValueText(QStringLiteral("Weight"), QStringLiteral("70"));
        s->SetValueText(QStringLiteral("Height"), QStringLiteral("180"));
        // The control character after the emoji must vanish; the check below finds &#128512;
        // directly before the closing tag.
        s->SetValueText(QStringLiteral("Comment & more"), QString::fromUcs4(U"\U0001F600\x02"));
        s->SetValueText(QStringLiteral("Other"), QStringLiteral("o"));
        const QByteArray doc = Export(s.get());
        if (pagesAsElements) {
            EXPECT_TRUE(doc.contains("<Page1_2>\r\n <Weight>70</Weight>\r\n</Page1_2>"));
            EXPECT_TRUE(doc.contains("<Page1_3>"));
            // The space, the ampersand and the next space each become an underscore, hence three
            // in a row. The caption loses its space and gains a leading underscore for the digit.
            EXPECT_TRUE(doc.contains("<_3Extra>\r\n <Comment___more>&#128512;</Comment___more>"));
            EXPECT_TRUE(doc.contains("<UnitID_2>"));
        } else {
            EXPECT_FALSE(doc.contains("<Page1>"));
            // Without page elements every point stands directly under the root, so the line starts
            // with the tag and not with a space.
            EXPECT_TRUE(doc.contains("\r\n<Weight>70</Weight>\r\n"));
        }
        EXPECT_TRUE(doc.contains("<_2nd_name></_2nd_name>"));
        // The unit ID keeps its letter as UTF-8 bytes (C3 A9), where a point's value would have a
        // numeric reference.
        EXPECT_TRUE(doc.contains("<UnitID>Unit \xc3\xa9</UnitID>"));
        auto [code, text] = Lint(
            {QStringLiteral("--schema"), xsd, fx.dir.filePath(QStringLiteral("Unit \u00e9.xml"))});
        EXPECT_EQ(code, 0) << text.toStdString();
    }
}

// Each ampersand grows to five characters, so 100,000 of them make 500,000 in the document. A
// fixed buffer or a length worked out before escaping would cut the value short.
TEST_F(XmlOutputTest, LongValuesAreWrittenWhole) {
    CPage* page = AddPage("P");
    AddPoint(page, "Big");
    std::unique_ptr<CSession> s(fx.NewSession(QStringLiteral("U")));
    const QString big(100000, QLatin1Char('&'));
    s->SetValueText(QStringLiteral("Big"), big);
    const QByteArray doc = Export(s.get());
    QByteArray amps;
    for (int i = 0; i < 100000; ++i) amps += "&amp;";
    EXPECT_TRUE(doc.contains(" <Big>" + amps + "</Big>\r\n"));
}

}  // namespace

namespace {

TEST_F(XmlOutputTest, SchemaBytesAreExact) {
    AddPoint(AddPage("Visit"), "A");
    // This caption leaves no element name, so B has to be declared directly under the root in both
    // schemas, next to the Visit page.
    AddPoint(AddPage("#"), "B");
    const QString xsd = fx.dir.filePath(QStringLiteral("s.xsd"));
    const QString xdr = fx.dir.filePath(QStringLiteral("s.xdr"));
    ASSERT_TRUE(output.WriteXsdSchema(xsd));
    ASSERT_TRUE(output.WriteBizTalkSchema(xdr));
    QFile x(xsd), b(xdr);
    ASSERT_TRUE(x.open(QIODevice::ReadOnly));
    ASSERT_TRUE(b.open(QIODevice::ReadOnly));
    // The Text type is mixed content with any number of br elements, which is what lets values
    // with line breaks validate. Pages and points are all optional (minOccurs 0) because a
    // document leaves out points without a value.
    EXPECT_EQ(x.readAll(),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
              "\r\n"
              "<xsd:schema xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\">\r\n"
              " <xsd:complexType name=\"Text\" mixed=\"true\">\r\n"
              "  <xsd:sequence>\r\n"
              "   <xsd:element name=\"br\" minOccurs=\"0\" maxOccurs=\"unbounded\">"
              "<xsd:complexType/></xsd:element>\r\n"
              "  </xsd:sequence>\r\n"
              " </xsd:complexType>\r\n"
              " <xsd:element name=\"ORDL\">\r\n"
              "  <xsd:complexType>\r\n"
              "   <xsd:sequence>\r\n"
              "    <xsd:element name=\"UnitID\" type=\"Text\" minOccurs=\"0\" maxOccurs=\"1\"/>\r\n"
              "    <xsd:element name=\"Visit\" minOccurs=\"0\" maxOccurs=\"1\">\r\n"
              "     <xsd:complexType>\r\n"
              "      <xsd:sequence>\r\n"
              "       <xsd:element name=\"A\" type=\"Text\" minOccurs=\"0\" maxOccurs=\"1\"/>\r\n"
              "      </xsd:sequence>\r\n"
              "     </xsd:complexType>\r\n"
              "    </xsd:element>\r\n"
              "       <xsd:element name=\"B\" type=\"Text\" minOccurs=\"0\" maxOccurs=\"1\"/>\r\n"
              "   </xsd:sequence>\r\n"
              "   <xsd:attribute name=\"UUID\" type=\"xsd:NMTOKEN\"/>\r\n"
              "  </xsd:complexType>\r\n"
              " </xsd:element>\r\n"
              "</xsd:schema>\r\n");
    // Each ElementType comes before the one that refers to it: points before their page, and the
    // root last.
    EXPECT_EQ(b.readAll(),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
              "\r\n"
              "<Schema name=\"ORDL\" b:root_reference=\"ORDL\" b:standard=\"XML\" "
              "xmlns=\"urn:schemas-microsoft-com:xml-data\" "
              "xmlns:b=\"urn:schemas-microsoft-com:BizTalkServer\" "
              "xmlns:d=\"urn:schemas-microsoft-com:datatypes\">\r\n"
              " <b:SelectionFields/>\r\n"
              " <ElementType name=\"UnitID\" content=\"textOnly\" model=\"closed\">"
              "<b:RecordInfo/></ElementType>\r\n"
              " <ElementType name=\"A\" content=\"textOnly\" model=\"closed\">"
              "<b:RecordInfo/></ElementType>\r\n"
              " <ElementType name=\"Visit\" content=\"eltOnly\" model=\"closed\">\r\n"
              "  <b:RecordInfo/>\r\n"
              "  <element type=\"A\" maxOccurs=\"1\" minOccurs=\"0\"/>\r\n"
              " </ElementType>\r\n"
              " <ElementType name=\"B\" content=\"textOnly\" model=\"closed\">"
              "<b:RecordInfo/></ElementType>\r\n"
              " <ElementType name=\"ORDL\" content=\"eltOnly\" model=\"closed\">\r\n"
              "  <b:RecordInfo/>\r\n"
              "  <AttributeType name=\"UUID\"><b:FieldInfo/></AttributeType>\r\n"
              "  <attribute type=\"UUID\" required=\"no\"/>\r\n"
              "  <element type=\"UnitID\" maxOccurs=\"1\" minOccurs=\"0\"/>\r\n"
              "  <element type=\"Visit\" maxOccurs=\"1\" minOccurs=\"0\"/>\r\n"
              "  <element type=\"B\" maxOccurs=\"1\" minOccurs=\"0\"/>\r\n"
              " </ElementType>\r\n"
              "</Schema>\r\n");
}

}  // namespace

namespace {

// An export run (Begin, documents, End) writes the same documents as single
// calls do, with names worked out once for the run.
TEST_F(XmlOutputTest, RunWritesTheSameDocuments) {
    // The second page has the same caption on purpose: its number must come out the same whether
    // names are worked out for a run or for a single call.
    CPage* page = AddPage("Visit 1");
    AddPoint(page, "Name");
    AddPoint(AddPage("Visit 1"), "Count");  // clashing page name: "_2"
    std::unique_ptr<CSession> a(fx.NewSession(QStringLiteral("A")));
    std::unique_ptr<CSession> b(fx.NewSession(QStringLiteral("B")));
    a->SetValueText(QStringLiteral("Name"), QStringLiteral("x"));
    b->SetValueText(QStringLiteral("Count"), QStringLiteral("2"));
    // The reference documents, written outside a run. The exports below write the same two files
    // again, and the sessions keep their GUIDs, so the bytes can be compared whole.
    const QByteArray alone[] = {Export(a.get()), Export(b.get())};
    ASSERT_TRUE(output.Begin(nullptr));
    EXPECT_EQ(Export(a.get()), alone[0]);
    EXPECT_EQ(Export(b.get()), alone[1]);
    EXPECT_TRUE(output.End(FALSE));
    EXPECT_TRUE(alone[1].contains("<Visit1_2>"));
}

}  // namespace

namespace {

// The document of a point of every type, with texts that touch every escape
// (markup, line breaks, characters beyond 127 and beyond the basic plane,
// characters XML cannot hold, half a surrogate pair), byte for byte as the
// output has always written it: through ExportSession, and through a run that
// hands its writing over (the file writer's way), the job run elsewhere
// after the session changed and went.
TEST_F(XmlOutputTest, EveryPointTypeIsWrittenByteForByte) {
    // Points on the first page are expected inside a page element and indented, those on the
    // second flush under the root, so both layouts are covered in one document.
    CPage* first = AddPage("First page");
    CPage* loose = AddPage("%%");  // no page element
    // Of this text the two control characters, the lone surrogate and U+FFFE must disappear. The
    // surrogate is followed by a control character, so it cannot pair up. U+20AC comes out as
    // &#8364;.
    const QString odd = QStringLiteral("a<b>&\"'\r\n\t\u00e9\u20ac") +
                        QString::fromUcs4(U"\U0001F600") + QChar(0xD800) +
                        QStringLiteral("\x01\x1f") + QChar(0xFFFE) + QStringLiteral("z");
    // The string belongs to the returned VARIANT until the loop further down clears it.
    const auto text = [](const QString& t) {
        VARIANT v;
        VariantInit(&v);
        v.vt = VT_BSTR;
        v.bstrVal = QStringToBstr(t);
        return v;
    };
    // Starts from a double and converts, so one helper makes values of every numeric type. VT_BOOL
    // turns any non-zero number into -1, which is also what the document shows for Agreed. The
    // double owns no memory, so only the result needs clearing later.
    const auto number = [](VARTYPE vt, double d) {
        VARIANT v, n;
        VariantInit(&v);
        VariantInit(&n);
        n.vt = VT_R8;
        n.dblVal = d;
        EXPECT_TRUE(SUCCEEDED(VariantChangeType(&v, &n, 0, vt)));
        return v;
    };
    // Table order is document order within each page. An empty VARIANT{} stands for a point that
    // is never given a value.
    struct Case {
        CPage* page;
        int32_t type;
        const char* name;
        VARIANT value;
        bool required;
    } cases[] = {
        {first, POINT_BOOLEAN, "Agreed", number(VT_BOOL, -1), false},
        {first, POINT_SELECTION, "Choice", number(VT_I4, 3), false},
        {first, POINT_EDIT, "Notes", text(odd), false},
        {first, POINT_DROPLIST, "Items", text(QStringLiteral("a; b; ")), false},
        {first, POINT_LINK, "Next", number(VT_I2, -5), false},
        {first, POINT_TIMESTAMP, "When", text(QStringLiteral("2023-3-15 12:00")), false},
        {first, POINT_LAYOUT, "Box", number(VT_R4, 1.5), false},
        {loose, POINT_OUTLOOK, "Contact", text(QStringLiteral("Ada \u00c5")), false},
        {loose, POINT_MATH, "Total", number(VT_R8, 3.25), false},
        {loose, POINT_LOGIC, "Check", text(QString()), true},
        {loose, POINT_SKETCH, "Drawing", text(QStringLiteral("100020A0B0C0D0")), false},
        {loose, POINT_CUSTOM, "Plug", number(VT_UI1, 200), false},
        {loose, POINT_FILE, "Photo",
         AttachmentValue(QStringLiteral("p.png"), PngBytes(3, 2, qRgb(0, 0, 255))), false},
        {loose, POINT_EDIT, "Empty", VARIANT{}, true},
        {loose, POINT_EDIT, "Unset", VARIANT{}, false},
    };
    for (Case& c : cases) {
        CBasePoint* p = c.page->CreatePoint(c.type);
        ASSERT_NE(p, nullptr);
        p->m_name = QString::fromLatin1(c.name);
        p->m_required = c.required ? 1 : 0;
        // Set for every type, so the expected document does not depend on what a type starts with.
        p->m_includeInDataStore = 1;
    }
    // The unit ID gets the same treatment: the lone low surrogate and the control character are
    // dropped and < is escaped, leaving "Unit é&lt;".
    std::unique_ptr<CSession> s(
        fx.NewSession(QStringLiteral("Unit \u00e9<") + QChar(0xDC00) + QStringLiteral("\x02")));
    // A fixed GUID lets the expected bytes be written out in full.
    s->SetGuid(GUID{0x12345678, 0x9ABC, 0xDEF0, {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0}});
    // "Empty" and "Unset" are skipped and differ only in being required: the first gives an empty
    // element, the second nothing. "Check" gets an empty text and is written as an empty element
    // too.
    for (const Case& c : cases)
        if (c.value.vt != VT_EMPTY) s->SetValue(QString::fromLatin1(c.name), c.value);
    for (Case& c : cases) VariantClear(&c.value);
    // The document's base name goes into the files beside it: the sketch is saved under its
    // point's name as doc_Drawing.bmp, the attachment under its own file name as doc_p.png.
    output.SetTemplate(QStringLiteral("doc.xml"));
    const QByteArray expected =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
        "\r\n"
        "<ORDL UUID=\"12345678-9ABC-DEF0-1234-56789ABCDEF0\">\r\n"
        "<UnitID>Unit \xc3\xa9&lt;</UnitID>\r\n"
        "<Firstpage>\r\n"
        " <Agreed>-1</Agreed>\r\n"
        " <Choice>3</Choice>\r\n"
        " <Notes>a&lt;b&gt;&amp;&quot;&apos;<br/>\t&#233;&#8364;&#128512;z</Notes>\r\n"
        " <Items>a; b; </Items>\r\n"
        " <Next>-5</Next>\r\n"
        " <When>2023-3-15 12:00</When>\r\n"
        " <Box>1.5</Box>\r\n"
        "</Firstpage>\r\n"
        "<Contact>Ada &#197;</Contact>\r\n"
        "<Total>3.25</Total>\r\n"
        "<Check></Check>\r\n"
        "<Drawing>doc_Drawing.bmp</Drawing>\r\n"
        "<Plug>200</Plug>\r\n"
        "<Photo>doc_p.png</Photo>\r\n"
        "<Empty></Empty>\r\n"
        "</ORDL>\r\n";
    const QString path = fx.dir.filePath(QStringLiteral("doc.xml"));
    // Removes the document after reading it, so the second export cannot pass on the first one's
    // file and the later check that no file exists yet means something.
    const auto read = [&] {
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        QByteArray bytes = f.readAll();
        f.close();
        QFile::remove(path);
        return bytes;
    };
    ASSERT_TRUE(output.ExportSession(s.get()));
    EXPECT_EQ(read().toStdString(), expected.toStdString());
    std::function<bool()> later;
    // Given a place for a job, ExportOne leaves the document unwritten and hands back the work of
    // writing it; the file appears when the job is called.
    ASSERT_TRUE(output.ExportOne(s.get(), &later));
    ASSERT_TRUE(later);
    EXPECT_FALSE(QFile::exists(path));
    // The job holds what it writes: the session may change and go first.
    s->SetValueText(QStringLiteral("Notes"), QStringLiteral("changed"));
    s.reset();
    // The job must not depend on the thread that made it. Joining at once keeps the check below
    // from reading the file before it is complete.
    std::thread writer([&] { EXPECT_TRUE(later()); });
    writer.join();
    // Still the original Notes text: "changed" must not appear.
    EXPECT_EQ(read().toStdString(), expected.toStdString());
}

}  // namespace

namespace {

// Documents follow every change to the project's pages and points and to the
// output's options from one session to the next, outside a run and from run
// to run, though the names are worked out again only when something changed.
TEST_F(XmlOutputTest, DocumentsFollowChangesToThePointsAndOptions) {
    // Every case exports the same session, so any difference between documents comes from the form
    // or the options.
    CPage* page = AddPage("Visit");
    CBasePoint* name = AddPoint(page, "Name");
    CBasePoint* other = AddPoint(page, "Other");
    std::unique_ptr<CSession> s(fx.NewSession(QStringLiteral("U")));
    s->SetValueText(QStringLiteral("Name"), QStringLiteral("n"));
    // Values are stored by name, and these two names belong to no point yet. They show up once a
    // point is renamed or added to match.
    s->SetValueText(QStringLiteral("Renamed"), QStringLiteral("r"));
    s->SetValueText(QStringLiteral("Added"), QStringLiteral("a"));
    CBasePoint* added = nullptr;
    // The changes add up: each case starts from what the earlier ones left, and its expected text
    // counts on that. The last one finds Other directly after UnitID because Name was left out of
    // the store three cases before.
    const struct {
        const char* change;
        std::function<void()> make;
        const char* contains;
    } cases[] = {
        {"as it is", [] {}, "<Visit>\r\n <Name>n</Name>\r\n</Visit>"},
        {"a point renamed", [&] { name->m_name = QStringLiteral("Renamed"); },
         " <Renamed>r</Renamed>"},
        {"a point made required", [&] { other->m_required = 1; }, " <Other></Other>"},
        {"a point added",
         [&] {
             // Created in the first pass only. The second pass gives the same point its name back,
             // since a second point would put the element in twice.
             if (!added) added = page->CreatePoint(POINT_EDIT);
             added->m_name = QStringLiteral("Added");
         },
         " <Added>a</Added>\r\n</Visit>"},
        {"a point left out of the store", [&] { name->m_includeInDataStore = 0; },
         "<Visit>\r\n <Other></Other>"},
        {"the page's caption", [&] { page->m_caption = QStringLiteral("Site"); }, "<Site>\r\n"},
        {"the root's name", [&] { output.m_rootName = QStringLiteral("Survey"); }, "</Survey>\r\n"},
        {"pages not elements", [&] { output.m_pagesAsElements = 0; },
         "\">\r\n<UnitID>U</UnitID>\r\n<Other>"},
    };
    // The pass outside a run has to come first, because the reset below uses the point it adds.
    for (const bool inRun : {false, true}) {
        if (inRun) {
            name->m_name = QStringLiteral("Name");
            name->m_includeInDataStore = 1;
            other->m_required = 0;
            page->m_caption = QStringLiteral("Visit");
            output.m_rootName = QStringLiteral("ORDL");
            output.m_pagesAsElements = 1;
            // The added point cannot be taken off the page here, but without a name it is not
            // written, which restores the starting document.
            added->m_name.clear();
        }
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.change) + (inRun ? ", in a run" : ""));
            // The change comes before Begin, so each run has to notice what happened since the run
            // before it ended.
            c.make();
            if (inRun) {
                ASSERT_TRUE(output.Begin(nullptr));
            }
            const QByteArray doc = Export(s.get());
            if (inRun) {
                EXPECT_TRUE(output.End(FALSE));
            }
            EXPECT_TRUE(doc.contains(c.contains)) << doc.toStdString();
        }
    }
}

}  // namespace
