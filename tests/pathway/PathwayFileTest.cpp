// The pathway file at every version, against files laid out by hand from the
// format table, and the write path (temporary file renamed over the old one).
#include "tests/pathway/PathwayTestUtil.h"

#include "exchange/pathway/DataScript.h"
#include "tests/support/FileFaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sys/stat.h>

namespace {

using Bytes = QByteArray;

struct Builder {
    Bytes b;
    // Appends the low byte first, whatever the machine's own byte order: 0x12345678 becomes 78 56
    // 34 12.
    Builder& U32(uint32_t v) {
        for (int i = 0; i < 4; ++i) b.append(char(v >> (8 * i)));
        return *this;
    }
    // A text is one length byte and then its characters, with no closing zero: "/x" becomes 02 2F
    // 78.
    Builder& Str(const char* s) {
        const QByteArray t(s);
        b.append(char(t.size()));  // all texts here are shorter than 255
        b.append(t);
        return *this;
    }
    Builder& Base(uint32_t enabled, const char* folder, const char* tmpl) {
        return U32(enabled).Str(folder).Str(tmpl);
    }
};

// The settings every fixture file holds, distinct from the defaults; on is the
// value of every flag field that is set.
Bytes HandMadeFile(uint32_t version, uint32_t projectId = kPathwayProjectId, uint32_t on = 1) {
    // The order of these lines is the file layout, which is not the order in which versions added
    // fields: mark queued needs version 6 yet stands before the dispatch fields, which need only
    // version 2.
    Builder f;
    f.U32(version).U32(projectId).U32(0);  // store sessions off
    if (version >= 2) f.U32(0);            // store incoming off
    if (version >= 6) f.U32(0);            // mark queued off
    if (version >= 2) f.U32(on).U32(2);    // dispatch on, by Unit ID
    f.Base(on, "/x", "%.guid%.xml").Str("Survey").U32(0);
    f.Base(on, "/h", "p.htm").U32(1).U32(1).Str("t.htm");
    f.Base(on, "/d", "").Str("DSN=a").Str("T");
    if (version >= 7) f.U32(1);
    // Only versions 3 and 4 carry these six texts and a number. The loader has to step over them,
    // or the field map behind them would be read from the wrong place. Version 5 differs from 4
    // only in dropping this block, and version 8 from 7 only in its number.
    if (version == 3 || version == 4) {
        for (int i = 0; i < 6; ++i) f.Str("old");
        f.U32(99);
    }
    // The pair count takes two bytes, low byte first, unlike the four-byte numbers around it.
    f.b.append(char(1)).append(char(0));  // one field-map pair
    f.Str("Q1").Str("COL1");
    f.Base(on, "", "book.xlsx").U32(1);
    f.Base(on, "/r", "All.htm").U32(1).U32(0).Str("");
    if (version >= 2) f.U32(on).Str("/in").Str("*.xm");
    if (version >= 4) f.U32(on).Str("Sub OnIdle\r\nEnd Sub");
    return f.b;
}

class PathwayFileTest : public ::testing::Test {
protected:
    // ASSERT_TRUE returns from the function it stands in, so that function must be void, and a
    // failure ends Write but not the test that called it.
    void Write(const Bytes& b) {
        QFile f(fx.PathwayPath());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(b);
    }
    Bytes Read() {
        QFile f(fx.PathwayPath());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : Bytes();
    }
    PathwayFixture fx;
    CScriptedPrompts prompts;
};

TEST_F(PathwayFileTest, EveryVersionLoadsItsFieldsAndKeepsTheDefaultsOfTheRest) {
    // Each comparison with v names the version that brought the field. At version 5, for example,
    // dispatch method 2 comes from the file while mark queued keeps its default TRUE.
    for (uint32_t v = 1; v <= 8; ++v) {
        SCOPED_TRACE(v);
        Write(HandMadeFile(v));
        CDataPathway p(fx.project.get());
        // FALSE loads the file into the pathway, TRUE saves the pathway to the file.
        ASSERT_TRUE(p.LoadOrSave(FALSE));
        EXPECT_FALSE(p.m_storeSessions);
        EXPECT_EQ(p.m_storeIncoming, v >= 2 ? FALSE : TRUE);
        EXPECT_EQ(p.m_markQueued, v >= 6 ? FALSE : TRUE);
        EXPECT_EQ(p.m_dispatchIncoming, v >= 2 ? TRUE : FALSE);
        EXPECT_EQ(p.m_dispatchMethod, v >= 2 ? 2 : 0);
        EXPECT_TRUE(p.GetXmlOutput()->IsEnabled());
        EXPECT_EQ(p.GetXmlOutput()->GetFolder(), "/x");
        EXPECT_EQ(p.GetXmlOutput()->m_rootName, "Survey");
        EXPECT_EQ(p.GetXmlOutput()->m_pagesAsElements, 0);
        EXPECT_EQ(p.GetHtmlOutput()->GetTemplate(), "p.htm");
        EXPECT_EQ(p.GetHtmlOutput()->m_templateFile, "t.htm");
        EXPECT_EQ(p.GetDatabaseOutput()->m_connection, "DSN=a");
        EXPECT_EQ(p.GetDatabaseOutput()->m_errorsTo, v >= 7 ? 1 : 0);
        ASSERT_EQ(p.GetDatabaseOutput()->m_fieldMap.size(), 1u);
        EXPECT_EQ(p.GetDatabaseOutput()->m_fieldMap[0].second, "COL1");
        EXPECT_EQ(p.GetExcelOutput()->GetTemplate(), "book.xlsx");
        EXPECT_EQ(p.GetExcelOutput()->m_orientation, 1);
        EXPECT_EQ(p.GetHtmlResultsOutput()->GetTemplate(), "All.htm");
        auto* source = static_cast<CXmlSource*>(p.GetXmlSource());
        EXPECT_EQ(source->m_enabled, v >= 2 ? TRUE : FALSE);
        EXPECT_EQ(source->m_mask, v >= 2 ? "*.xm" : "*.xml");
        // Files before version 4 hold no script: a new pathway's default text stays.
        EXPECT_EQ(p.GetScript()->GetText(),
                  v >= 4 ? u"Sub OnIdle\r\nEnd Sub"_qs : CDataScript::DefaultText());
        // Text set by loading must not count as an edit.
        EXPECT_FALSE(p.GetScript()->IsModified());
        EXPECT_TRUE(prompts.Asked().empty());
    }
}

TEST_F(PathwayFileTest, WritesVersionEightByteForByteAndReadsItBack) {
    Write(HandMadeFile(8));
    {
        CDataPathway p(fx.project.get());
        ASSERT_TRUE(p.LoadOrSave(FALSE));
        // Removed so that the bytes compared below can only come from SaveFile, not from the
        // fixture written above.
        QFile::remove(fx.PathwayPath());
        ASSERT_TRUE(p.SaveFile());
    }
    EXPECT_EQ(Read().toHex(' '), HandMadeFile(8).toHex(' '));
    EXPECT_FALSE(QFile::exists(fx.PathwayPath() + ".saving"));
    // An older file is written back at the current version with every field.
    Write(HandMadeFile(1));
    CDataPathway old(fx.project.get());
    ASSERT_TRUE(old.LoadOrSave(FALSE));
    ASSERT_TRUE(old.LoadOrSave(TRUE));
    CDataPathway again(fx.project.get());
    ASSERT_TRUE(again.LoadOrSave(FALSE));
    EXPECT_TRUE(again.m_markQueued);
    EXPECT_EQ(again.GetXmlOutput()->m_rootName, "Survey");
}

TEST_F(PathwayFileTest, FlagFieldsKeepTheValueTheyHeld) {
    // Any non-zero flag counts as set, and is written back as it was read.
    for (uint32_t on : {2u, 7u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(on);
        Write(HandMadeFile(8, kPathwayProjectId, on));
        {
            CDataPathway p(fx.project.get());
            ASSERT_TRUE(p.LoadOrSave(FALSE));
            // These checks would pass even if loading turned a 7 into 1; the byte comparison after
            // the save is what catches that.
            EXPECT_TRUE(p.m_dispatchIncoming);
            for (CPathwayOutput* o : p.SessionOutputs()) EXPECT_TRUE(o->IsEnabled());
            EXPECT_TRUE(p.GetXmlSource()->IsEnabled());
            EXPECT_TRUE(p.GetScript()->IsEnabled());
            ASSERT_TRUE(p.SaveFile());
        }
        EXPECT_EQ(Read().toHex(' '), HandMadeFile(8, kPathwayProjectId, on).toHex(' '));
    }
    EXPECT_TRUE(prompts.Asked().empty());
}

TEST_F(PathwayFileTest, DefaultsAndAMissingFile) {
    CDataPathway p(fx.project.get());
    // A new project has no pathway file yet. Loading then returns false without a message, unlike
    // a file that is there but refused.
    EXPECT_FALSE(p.LoadOrSave(FALSE));
    EXPECT_TRUE(prompts.Asked().empty());
    EXPECT_TRUE(p.m_storeSessions && p.m_storeIncoming && p.m_markQueued);
    EXPECT_FALSE(p.m_dispatchIncoming);
    EXPECT_EQ(p.GetXmlOutput()->GetTemplate(), "%.guid%.xml");
    EXPECT_EQ(p.GetHtmlOutput()->GetTemplate(), "%.guid%.htm");
    EXPECT_EQ(p.GetHtmlResultsOutput()->GetTemplate(), "Results.htm");
    EXPECT_TRUE(p.GetDatabaseOutput()->GetTemplate().isEmpty());
    EXPECT_TRUE(p.GetExcelOutput()->GetFolder().isEmpty());
    EXPECT_EQ(p.GetXmlOutput()->GetDisplayName(), "XML");
    EXPECT_EQ(p.GetExcelOutput()->GetDisplayName(), "Excel");
    ASSERT_EQ(p.SessionOutputs().size(), 3u);
    EXPECT_EQ(p.WindowOutputs()[0], p.GetHtmlResultsOutput());
    EXPECT_EQ(p.WindowOutputs()[1], p.GetExcelOutput());
}

TEST_F(PathwayFileTest, RefusedFilesShowOneMessage) {
    // Forty bytes end inside the XML output's template: its length byte promises 11 characters and
    // only 4 follow. The other two files are whole but carry a version above the newest and the ID
    // of another project.
    const Bytes damaged = HandMadeFile(8).left(40);
    const Bytes bad[] = {HandMadeFile(9), HandMadeFile(8, 0x12345678), damaged};
    for (const Bytes& b : bad) {
        prompts.Clear();
        Write(b);
        CDataPathway p(fx.project.get());
        EXPECT_FALSE(p.LoadOrSave(FALSE));
        ASSERT_EQ(prompts.Asked().size(), 1u);
        EXPECT_EQ(prompts.Asked()[0].text,
                  "Orrindale was unable to open the results pathway storage file.");
    }
}

TEST_F(PathwayFileTest, AFailedWriteKeepsTheOldFile) {
    Write(HandMadeFile(8));
    CDataPathway p(fx.project.get());
    // The pathway was never loaded, so it holds defaults and would write content unlike the
    // fixture; a save that reached the old file would show in the comparison.
    p.m_storeSessions = TRUE;
    {
        // The disk fills part-way through the new file.
        ordltest::FileSizeLimit full(16);
        EXPECT_FALSE(p.LoadOrSave(TRUE));
    }
    EXPECT_EQ(Read(), HandMadeFile(8));
    // Only the pathway file and the project file may remain in the folder; a half-written
    // temporary file would be listed here.
    EXPECT_EQ(ordltest::LeftOver(fx.dir.path(), {QFileInfo(fx.PathwayPath()).fileName(),
                                                 QFileInfo(fx.project->GetPathName()).fileName()}),
              QStringList());
}

// A connection string with a password makes the file its owner's alone,
// also when the file was there before readable by all; without one the file
// is made as any other.
TEST_F(PathwayFileTest, AFileHoldingAPasswordIsReadableByItsOwnerOnly) {
    // With mask 022 an ordinary new file gets 0666 less 022, that is 0644, whatever mask the tests
    // were started with. The mask belongs to the whole process, so the former one is kept to be
    // put back after the loop.
    const mode_t saved = umask(022);
    // PWD counts as a password just as Password does, and the quotes keep the semicolon inside the
    // value. A Password key with nothing after it counts as none, so that file stays at 0644.
    struct Case {
        const char* connection;
        mode_t mode;
    } cases[] = {
        {"Provider=PostgreSQL;Host=db;Database=survey;User ID=me;Password=secret", 0600},
        {"Provider=PostgreSQL;Host=db;PWD='se;cret'", 0600},
        {"Provider=SQLite;Data Source=/home/me/visits.db", 0644},
        {"Provider=PostgreSQL;Host=db;Password=", 0644},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.connection);
        Write(HandMadeFile(8));
        // The file starts out readable by all, so a mode of 0600 can only come from the save.
        ASSERT_EQ(chmod(QFile::encodeName(fx.PathwayPath()).constData(), 0644), 0);
        CDataPathway p(fx.project.get());
        ASSERT_TRUE(p.LoadOrSave(FALSE));
        p.GetDatabaseOutput()->m_connection = QString::fromUtf8(c.connection);
        ASSERT_TRUE(p.LoadOrSave(TRUE));
        struct stat st {};
        ASSERT_EQ(stat(QFile::encodeName(fx.PathwayPath()).constData(), &st), 0);
        // st_mode also holds the file type; 0777 leaves the permission bits, so 0100600 becomes
        // 0600.
        EXPECT_EQ(st.st_mode & 0777, c.mode);
        CDataPathway back(fx.project.get());
        ASSERT_TRUE(back.LoadOrSave(FALSE));
        EXPECT_EQ(back.GetDatabaseOutput()->m_connection, QString::fromUtf8(c.connection));
    }
    umask(saved);
}

// Links planted beside the file, under the names a save once used, and at the
// file itself, are never written through: the file outside stays as it was.
TEST_F(PathwayFileTest, LinksPlantedBesideTheFileAreNotFollowed) {
    QTemporaryDir outside;
    const QString victim = outside.filePath(QStringLiteral("victim"));
    {
        QFile f(victim);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("untouched");
    }
    for (const QString& name : {fx.PathwayPath() + QStringLiteral(".saving"), fx.PathwayPath()})
        ASSERT_TRUE(ordltest::PlantLink(victim, name));
    // Not loaded first, because the link at the pathway's name leads to the victim's text, which
    // is no pathway file.
    CDataPathway p(fx.project.get());
    p.m_storeSessions = TRUE;
    ASSERT_TRUE(p.LoadOrSave(TRUE));
    QFile f(victim);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), "untouched");
    // A rename replaces the link itself with a plain file, whereas opening the name for writing
    // would have gone through to the victim.
    EXPECT_FALSE(QFileInfo(fx.PathwayPath()).isSymLink());
    CDataPathway back(fx.project.get());
    ASSERT_TRUE(back.LoadOrSave(FALSE));
    EXPECT_TRUE(back.m_storeSessions);
}

TEST(PathwayFileName, CutsAtTheLastDotOfTheFileNameOnly) {
    EXPECT_EQ(CDataPathway::PathwayFileName("/a/Survey.orp"), "/a/Survey.orr");
    // The only dot here lies in the folder name. Cutting there would give /a/b.orr, so only the
    // part behind the last slash is searched, and with no dot found the extension is added.
    EXPECT_EQ(CDataPathway::PathwayFileName("/a/b.c/Survey"), "/a/b.c/Survey.orr");
    EXPECT_EQ(CDataPathway::PathwayFileName("/a/x.y.orp"), "/a/x.y.orr");
}

}  // namespace
