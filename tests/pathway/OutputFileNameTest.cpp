// Output file names from templates, with values that come from handhelds,
// and the small text helpers the outputs share.
#include "tests/pathway/PathwayTestUtil.h"

#include "core/BasePoint.h"
#include "core/ExportGlobals.h"
#include "core/Page.h"

namespace {

const GUID kGuid =
    ORDL_GUID(0x00000001, 0x0002, 0x0003, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B);
// The text form of kGuid as file names carry it: upper-case hex, with the last eight bytes split
// two and six, 0405 and 060708090A0B. The two constants must change together.
const char* const kGuidText = "00000001-0002-0003-0405-060708090A0B";

class OutputFileNameTest : public ::testing::Test {
protected:
    void SetUp() override {
        fx.project->m_sessionListColumns = QStringLiteral("Name;Other");
        session = fx.NewSession(QStringLiteral("PPC 2"));
        session->SetGuid(kGuid);
        // SYSTEMTIME takes the day of the week third, so this is 7 March 2024, 09:05, not the 4th.
        // The expected names show month and day without a leading zero, hour and minute with one.
        session->SetDate(SYSTEMTIME{2024, 3, 4, 7, 9, 5, 0, 0});
        session->SetValueText("Name", "Smith");
        session->SetValueText("evil", "../../etc/passwd");
        session->SetValueText("pct", "%Name%");
        session->SetValueText("ctl", QString("a") + QChar(1) + "b\\c" + QChar(0) + "d");
        output.SetFolder("/out");
        // The program folder is static and so shared by all outputs; TearDown empties it again for
        // the tests that follow.
        CPathwayOutput::SetProgramFolderForTest("/opt/ordl");
    }
    void TearDown() override {
        session->ExternalRelease();
        CPathwayOutput::SetProgramFolderForTest(QString());
    }
    // A refusal must both return false and leave out alone: the result is FALSE:untouched only if
    // both held.
    QString Expand(const QString& tmpl, CSession* s) {
        output.SetTemplate(tmpl);
        QString out = "untouched";
        return output.MakeOutputFileName(out, s) ? out : "FALSE:" + out;
    }
    PathwayFixture fx;
    CSession* session = nullptr;
    // Declared after fx, so it is destroyed first, while the project it was given still exists.
    CXmlOutput output{fx.project.get()};
};

struct TokenCase {
    const char* tmpl;
    const char* expected;  // after "/out/"; "FALSE:untouched" for a refusal
};

TEST_F(OutputFileNameTest, TokensWithASession) {
    // An asterisk in an expected name stands for the GUID text. In evil each ".." and each slash
    // becomes one underscore, so ../../etc/passwd gives four of them, then etc_passwd. A percent
    // sign without a partner stays as written.
    const TokenCase cases[] = {
        {"%.guid%.xml", "00000001-0002-0003-0405-060708090A0B.xml"},
        {"%GUID%-% uuid %-%Tracking_ID%", "*-*-*"},
        {"<%.unitID%>.txt", "PPC 2.txt"},
        {"%.unitid%.txt", "PPC 2.txt"},
        {"%.date%_%.time%", "2024-3-7_09-05"},
        {"%recdate%%rectime%", "2024-3-709-05"},
        {"%recname%.htm", "Smith.htm"},
        {"%name%", "Smith"},
        {"%Missing%", "EMPTY"},
        {"50%", "50%"},
        {"a%b", "a%b"},
        {"%Name%%", "Smith%"},
        {"sub\\%Name%.x", "sub/Smith.x"},
        // Values from handhelds never name folders or climb out.
        {"%evil%.xml", "____etc_passwd.xml"},
        {"%ctl%", "a_b_c_d"},
        // Inserted text is not looked at again.
        {"%pct%-%Name%", "%Name%-Smith"},
        // The template itself may not leave the folder either.
        {"../%Name%", "FALSE:untouched"},
        {"a/../../x", "FALSE:untouched"},
        {"", "FALSE:untouched"},
    };
    for (const TokenCase& c : cases) {
        QString want = QString::fromUtf8(c.expected);
        want.replace("*", kGuidText);
        if (!want.startsWith("FALSE:")) want = "/out/" + want;
        EXPECT_EQ(Expand(c.tmpl, session), want) << c.tmpl;
    }
}

TEST_F(OutputFileNameTest, HostileUnitIdStaysOneFileName) {
    session->SetUnitId("..\\..\\x/y");
    EXPECT_EQ(Expand("%.unitID%.xml", session), "/out/____x_y.xml");
}

TEST_F(OutputFileNameTest, RecnameDefaultsWithoutAValue) {
    // With "Name;Other" recname took the value of the first column, Smith. Here the session has no
    // value for the column, and further down no column is named at all; both end in the same
    // default.
    fx.project->m_sessionListColumns = "Other Name";
    EXPECT_EQ(Expand("%recname%", session), "/out/NOSESSIONNAME");
    fx.project->m_sessionListColumns.clear();
    EXPECT_EQ(Expand("%recname%", session), "/out/NOSESSIONNAME");
}

TEST_F(OutputFileNameTest, WithoutASessionTokensNameThemselves) {
    // Without a session the built-in tokens leave their own name, trimmed of spaces, while a point
    // name leaves NOSESSION.
    EXPECT_EQ(Expand("%.date%-% rectime %-%recname%-%.unitID%-%Name%", nullptr),
              "/out/.date-rectime-recname-.unitID-NOSESSION");
    // With no session to ask, each call makes up a new GUID, hence two different names. Its length
    // is 36 with hyphens, and .xml adds 4.
    const QString a = Expand("%.guid%.xml", nullptr);
    const QString b = Expand("%.guid%.xml", nullptr);
    EXPECT_EQ(a.size(), QString("/out/").size() + 36 + 4);
    EXPECT_NE(a, b);
    // Upper-casing the whole path and then restoring folder and extension must change nothing,
    // which shows that the GUID's letters are upper case.
    EXPECT_EQ(a, a.toUpper().replace(".XML", ".xml").replace("/OUT/", "/out/"));
}

TEST_F(OutputFileNameTest, FolderForms) {
    output.SetFolder("%ORDL_PATH%\\Results\\");
    EXPECT_EQ(Expand("%Name%", session), "/opt/ordl/Results/Smith");
    output.SetFolder(QString());
    EXPECT_EQ(Expand("%Name%.htm", session), "Smith.htm");
    // In the template the program folder is only a point name.
    output.SetFolder("/out");
    EXPECT_EQ(Expand("%ORDL_PATH%", session), "/out/EMPTY");
}

TEST(PathwayText, ImageFileNames) {
    for (const char* yes : {"a.bmp", "a.JPG", "x.y.gif", "p.jpeg", "p.Png", "w.wmf"})
        EXPECT_TRUE(IsImageFileName(yes)) << yes;
    // ".png" fails for want of a name before the dot, and "a.png.txt" because only the last
    // extension counts.
    for (const char* no : {".png", "png", "a.png.txt", "a.tif", "", "a."})
        EXPECT_FALSE(IsImageFileName(no)) << no;
}

TEST(PathwayText, ReplaceAllCountsAndEndsWhenTheReplacementHoldsTheText) {
    QString t = "a-b-c";
    // The search must go on behind the inserted text; looking at it again would find the new
    // hyphens without end.
    EXPECT_EQ(ReplaceAllText(t, "-", "--"), 2);
    EXPECT_EQ(t, "a--b--c");
    EXPECT_EQ(ReplaceAllText(t, "x", "y"), 0);
    EXPECT_EQ(ReplaceAllText(t, "", "y"), 0);
    EXPECT_EQ(t, "a--b--c");
}

// A point that reports which session the outputs hold while it works.
class CSpyPoint : public CBasePoint {
public:
    using CBasePoint::CBasePoint;
    // Notes the global session at the moment of the call, then leaves the work to the base class.
    BOOL GetOutputString(const VARIANT& v, const QString& base, int index, QString& out) override {
        seen = g_pOutputSession;
        return CBasePoint::GetOutputString(v, base, index, out);
    }
    CSession* seen = nullptr;
};

TEST_F(OutputFileNameTest, PointOutputHoldsTheSessionOnlyWhileThePointWorks) {
    CPage* page = fx.project->AddPage();
    auto* point = new CSpyPoint(page);
    point->m_name = "Name";
    QString out = "old";
    EXPECT_TRUE(GetSessionPointOutput(session, point, "/tmp/base", out, 0));
    EXPECT_EQ(out, "Smith");
    EXPECT_EQ(point->seen, session);
    EXPECT_EQ(g_pOutputSession, nullptr);
    point->m_name = "Missing";
    // Cleared so that the session noted in the first call cannot be taken for one seen in the
    // second.
    point->seen = nullptr;
    EXPECT_FALSE(GetSessionPointOutput(session, point, "/tmp/base", out, 0));
    EXPECT_TRUE(out.isEmpty());
    EXPECT_EQ(point->seen, nullptr);
    point->ExternalRelease();
}

}  // namespace
