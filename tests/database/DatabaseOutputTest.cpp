// The database output against real databases: every case runs on an SQLite
// file and on a private PostgreSQL server, and the rows are read back with
// each database's own client (sqlite3, psql).
#include "exchange/pathway/DatabaseOutput.h"
#include "tests/pathway/PathwayTestUtil.h"
#include "tests/support/DatabaseBackends.h"
#include "tests/support/TestValues.h"

#include "core/BasePoint.h"
#include "core/Page.h"
#include "platform/mfc/Notices.h"
#include "platform/mfc/Locale.h"
#include "platform/mfc/StringTable.h"

#include <QDateTime>
#include <QLocale>


namespace {

// Runs a CDatabaseOutput through Begin, ExportSession and End, then compares what the table holds
// with the text a separate client prints for it. The fixture supplies a project whose point names
// the field maps refer to, a fresh database with its connection string, and recorded prompts in
// which reported errors can be counted and read. Rows are queried after End, because SQLite
// commits the rows of a run there. The cases cover value conversion, refused rows, quoting of
// names, error routing and dates. The last tests need no database server and check how connection
// strings are split, redacted and refused.
void RegisterDatabaseStrings() {
    RegisterPathwayTestStrings();
    RegisterStringTable(kHostStringModule,
                        {{IDS_DATABASE_ERROR, "ADO error from \"%s\" :\n\n%s\n\n%s"},
                         {IDS_GUESSED_FIELDS, "Guessed %i fields.\n\n"}});
}

// Puts itself in place as the pathway services for as long as it lives. The destructor sets the
// pointer to null and does not restore an earlier object, so two of these must not overlap.
class CLogServices : public CPathwayServices {
public:
    CLogServices() { SetPathwayServices(this); }
    ~CLogServices() override { SetPathwayServices(nullptr); }
    CPathwayDispatch* Wireless() override { return present ? &wireless : nullptr; }
    // Set to false, this makes Wireless() return null, which is how a test plays a program without
    // a server object.
    bool present = true;
    CLogOnlyWireless wireless;
};

// The members are declared in order of dependence: output takes the project of fx, so it must come
// after fx. Destruction runs the other way round, so the output goes before the backend and the
// project it uses.
class DatabaseOutputTest : public ::testing::TestWithParam<std::string> {
protected:
    PathwayFixture fx;
    CScriptedPrompts prompts;
    CPinnedLocale locale;
    std::unique_ptr<Backend> db = MakeBackend(GetParam());
    CDatabaseOutput output{fx.project.get()};
    QString connection;

    void SetUp() override {
        RegisterDatabaseStrings();
        // One PostgreSQL server is shared between the tests, and each test gets its own state
        // through Fresh(). If the server did not start, the ASSERT ends SetUp and the test
        // framework skips the test body.
        if (GetParam() == "PostgreSQL") {
            CPostgresServer& pg = CPostgresServer::Shared();
            ASSERT_TRUE(pg.IsRunning()) << pg.Error().toStdString();
        }
        connection = db->Fresh();
        output.m_connection = connection;
        CPage* page = fx.project->AddPage();
        page->m_caption = QStringLiteral("Visit");
        // Maps in the tests name these points as their sources. A map entry with another name,
        // such as NoSuchPoint, therefore has no value behind it.
        for (const char* name : {"Site", "Count", "Weight", "Safe", "Photo", "Visit.Day"}) {
            CBasePoint* p = page->CreatePoint(POINT_EDIT);
            p->m_name = QString::fromLatin1(name);
        }
    }
    // Returns a session the caller must own; the tests put it in a unique_ptr at once. SYSTEMTIME
    // lists the weekday before the day, so {2026, 12, 4, 3, 16, 14, 5, 0} is Thursday 3 December
    // 2026, 16:14:05.
    CSession* Session(const QString& unit) {
        CSession* s = fx.NewSession(unit);
        s->SetDate({2026, 12, 4, 3, 16, 14, 5, 0});
        s->SetLastSaved({2026, 12, 4, 3, 16, 15, 30, 0});
        return s;
    }
    QString Messages() const {
        QStringList all;
        for (const auto& p : prompts.Asked()) all << p.text;
        return all.join(QStringLiteral("\n---\n"));
    }
    // Reports the result of ExportSession and drops that of End. A test about the commit itself
    // has to call the three steps on its own, as RefusedCommitFailsTheRun does. When Begin fails,
    // End is not called.
    bool Export(CSession* s) {
        if (!output.Begin(s)) return false;
        const BOOL ok = output.ExportSession(s);
        output.End(FALSE);
        return ok;
    }
};

TEST_P(DatabaseOutputTest, RowHoldsMappedFieldsWithTheirTypes) {
    db->Exec(QStringLiteral(
                 "CREATE TABLE visits (guid VARCHAR(40), unit TEXT, made TEXT, finished TEXT, "
                 "site TEXT, count INTEGER, weight REAL, photo BLOB, day TEXT, spare TEXT)")
                 .replace(QStringLiteral("BLOB"), GetParam() == "PostgreSQL"
                                                      ? QStringLiteral("BYTEA")
                                                      : QStringLiteral("BLOB")));
    output.m_table = QStringLiteral("visits");
    // Three entries probe the matching. "UNIT" must find the column unit despite its case.
    // NoSuchPoint has no value, so spare stays NULL. Spare has no value either, so its missing
    // column nosuch raises no error here, whereas a missing column with a value to store does in
    // FailuresNameTheFieldAndAddNothing.
    output.m_fieldMap = {{"_GUID", "guid"},         {"_UnitID", "UNIT"}, {"_Date", "made"},
                         {"_Finished", "finished"}, {"Site", "site"},    {"Count", "count"},
                         {"Weight", "weight"},      {"Photo", "photo"},  {"Visit.Day", "day"},
                         {"NoSuchPoint", "spare"},  {"Spare", "nosuch"}};
    // The unit holds a single and a double quote, which would end a literal or a quoted name if
    // the text were pasted into the SQL.
    std::unique_ptr<CSession> s(Session(QStringLiteral("PPC 'O\"Neil'")));
    // Text that would change the statement if it were joined into it.
    s->SetValueText(QStringLiteral("Site"), QStringLiteral("x'); DROP TABLE visits; --"));
    // Blanks around a number are accepted: " 42 " goes into the INTEGER column as 42. Boolean
    // words are stricter, as " yes" shows in the next test.
    s->SetValueText(QStringLiteral("Count"), QStringLiteral(" 42 "));
    s->SetValueText(QStringLiteral("Weight"), QStringLiteral("2.5"));
    VARIANT photo = AttachmentValue(QStringLiteral("p.jpg"), "\x01\x02\xFF");
    s->SetValue(QStringLiteral("Photo"), photo);
    // The local VARIANT is cleared before the export, so the 0102FF expected below has to come
    // from what the session itself holds.
    VariantClear(&photo);
    s->SetValueText(QStringLiteral("Visit.Day"), QStringLiteral("Tuesday \u00e9"));
    ASSERT_TRUE(Export(s.get())) << Messages().toStdString();
    EXPECT_TRUE(prompts.Asked().empty()) << Messages().toStdString();

    // The file is read as hex digits so that both clients print it alike. The last column asks IS
    // NULL, because a plain NULL would look the same as an empty text.
    const QString row = db->Query(
        QStringLiteral(
            "SELECT guid, unit, made, finished, site, count, weight, %1, day, spare IS NULL "
            "FROM visits")
            .arg(db->Hex(QStringLiteral("photo"))));
    // The arg call belongs to the literal alone, not to the GUID text in front of it. It fills in
    // how each client prints a true value, t in psql and 1 in sqlite3. The hour 16 appears as 4 PM
    // under the fixture's pinned locale.
    const QString expected =
        SessionGuidText(s->GetGuid()) +
        QStringLiteral(
            "|PPC 'O\"Neil'|12/3/2026 4:14:05 PM|12/3/2026 4:15:30 PM|"
            "x'); DROP TABLE visits; --|42|2.5|0102FF|Tuesday \u00e9|%1\n")
            .arg(GetParam() == "PostgreSQL" ? QStringLiteral("t") : QStringLiteral("1"));
    EXPECT_EQ(row.toStdString(), expected.toStdString());
    // 32 hex digits and four hyphens make 36, so the text carries no braces; with them it would be
    // 38.
    EXPECT_EQ(SessionGuidText(s->GetGuid()).size(), 36);
}

TEST_P(DatabaseOutputTest, BooleanFieldTakesTheWordLists) {
    db->Exec(QStringLiteral("CREATE TABLE b (unit TEXT, ok BOOLEAN)"));
    output.m_table = QStringLiteral("b");
    output.m_fieldMap = {{"_UnitID", "unit"}, {"Safe", "ok"}};
    struct Case {
        const char* text;
        const char* stored;  // "T", "F" or "" for left unset
    };
    // Letter case does not matter but the whole text must match: "ye" and " yes" are not
    // recognised. Such a text is no error; the row is added and the field stays NULL.
    const Case cases[] = {{"Yes", "T"}, {"TRUE", "T"}, {"1", "T"},     {"safe", "T"},
                          {"no", "F"},  {"0", "F"},    {"False", "F"}, {"UNSAFE", "F"},
                          {"ye", ""},   {"maybe", ""}, {"", ""},       {" yes", ""}};
    ASSERT_TRUE(output.Begin(nullptr));
    std::vector<std::unique_ptr<CSession>> sessions;
    for (const Case& c : cases) {
        // The tested text is also the unit id, by which the query below finds the row. The texts
        // must therefore stay distinct, and the empty one relies on the unit being stored as ''
        // rather than NULL.
        sessions.emplace_back(Session(QString::fromLatin1(c.text)));
        sessions.back()->SetValueText(QStringLiteral("Safe"), QString::fromLatin1(c.text));
        EXPECT_TRUE(output.ExportSession(sessions.back().get())) << c.text;
    }
    output.End(FALSE);
    for (const Case& c : cases) {
        // For a NULL ok, both ok and NOT ok are NULL, so neither WHEN applies and ELSE gives the
        // empty text. The CASE also hides that the two clients print Booleans differently.
        const QString got = db->Query(
            QStringLiteral("SELECT CASE WHEN ok THEN 'T' WHEN NOT ok THEN 'F' ELSE '' END "
                           "FROM b WHERE unit = '%1'")
                .arg(QString::fromLatin1(c.text)));
        EXPECT_EQ(got.toStdString(), std::string(c.stored) + "\n") << "text " << c.text;
    }
}

TEST_P(DatabaseOutputTest, FailuresNameTheFieldAndAddNothing) {
    const CUserCommandScope user;  // as the user's Export To runs it: boxes
    db->Exec(QStringLiteral("CREATE TABLE f (unit TEXT, count INTEGER CHECK (count < 100))"));
    output.m_table = QStringLiteral("f");
    // The cases fail at different stages: the first names a column the table lacks, the next two
    // hold texts that are not whole numbers, and the last converts well but breaks the CHECK, as
    // 500 is not below 100.
    struct Case {
        std::vector<std::pair<QString, QString>> map;
        const char* count;
        const char* extra;  // in the message
    } cases[] = {
        {{{"_UnitID", "unit"}, {"Count", "nosuch"}}, "3", "Field: nosuch"},
        {{{"_UnitID", "unit"}, {"Count", "count"}}, "three", "Point: Count, Field: count"},
        {{{"_UnitID", "unit"}, {"Count", "count"}}, "2.5", "Point: Count, Field: count"},
        // Refused by the database itself: only that statement is taken back.
        {{{"_UnitID", "unit"}, {"Count", "count"}}, "500", "constraint"},
    };
    std::unique_ptr<CSession> good(Session(QStringLiteral("good")));
    for (const Case& c : cases) {
        // Clearing here makes the count of exactly one message below apply to this case alone.
        prompts.Clear();
        output.m_fieldMap = c.map;
        std::unique_ptr<CSession> s(Session(QStringLiteral("bad")));
        s->SetValueText(QStringLiteral("Count"), QString::fromLatin1(c.count));
        // The bad and the good session share one run, and the map is swapped between them without
        // a new Begin. The good row thus shows both that the run survives the failure and that a
        // changed map takes effect within it.
        ASSERT_TRUE(output.Begin(nullptr));
        EXPECT_FALSE(output.ExportSession(s.get())) << c.extra;
        // The output stays usable and rows already added stay.
        output.m_fieldMap = {{"_UnitID", "unit"}};
        EXPECT_TRUE(output.ExportSession(good.get()));
        output.End(FALSE);
        // ASSERT rather than EXPECT, because the checks after it read element 0, which must exist.
        ASSERT_EQ(prompts.Asked().size(), 1u) << Messages().toStdString();
        EXPECT_TRUE(prompts.Asked()[0].text.contains(QString::fromLatin1(c.extra)))
            << Messages().toStdString();
        EXPECT_TRUE(prompts.Asked()[0].text.startsWith(QStringLiteral("ADO error from \"")))
            << Messages().toStdString();
        EXPECT_TRUE(prompts.Asked()[0].type & MB_ICONWARNING);
    }
    EXPECT_EQ(db->Query(QStringLiteral("SELECT count(*) FROM f WHERE unit = 'bad'")).toStdString(),
              "0\n");
    // The same good session is exported once per case, so four cases leave four rows. A case added
    // to the table changes this number.
    EXPECT_EQ(db->Query(QStringLiteral("SELECT count(*) FROM f WHERE unit = 'good'")).toStdString(),
              "4\n");
}

TEST_P(DatabaseOutputTest, QuotedNamesAndEmptyRows) {
    db->Exec(
        QStringLiteral("CREATE TABLE \"My \"\"Visits\"\"\" (\"Unit Id\" TEXT, \"we;ird\" TEXT)"));
    // The table name is given plain, with its quotes undoubled; the output has to quote it for SQL
    // itself.
    output.m_table = QStringLiteral("My \"Visits\"");
    // "unit id" must find "Unit Id" although quoted names keep their case in PostgreSQL. Two
    // sources share the column "we;ird", and the later entry wins: the row holds second, not
    // first.
    output.m_fieldMap = {{"_UnitID", "unit id"}, {"Site", "we;ird"}, {"Count", "we;ird"}};
    std::unique_ptr<CSession> s(Session(QStringLiteral("u1")));
    s->SetValueText(QStringLiteral("Site"), QStringLiteral("first"));
    s->SetValueText(QStringLiteral("Count"), QStringLiteral("second"));
    ASSERT_TRUE(Export(s.get())) << Messages().toStdString();
    // A session with none of the mapped values still adds a row.
    output.m_fieldMap = {{"Weight", "we;ird"}};
    ASSERT_TRUE(Export(s.get())) << Messages().toStdString();
    // NULLS LAST is spelled out because the defaults differ: in ascending order SQLite puts NULL
    // first and PostgreSQL puts it last. The row without values is thus the second line, a bare
    // "|", on both.
    EXPECT_EQ(db->Query(QStringLiteral("SELECT \"Unit Id\", \"we;ird\" FROM \"My \"\"Visits\"\"\" "
                                       "ORDER BY \"Unit Id\" NULLS LAST"))
                  .toStdString(),
              "u1|second\n|\n");
}

TEST_P(DatabaseOutputTest, BeginFailsAndReports) {
    const CUserCommandScope user;  // as the user's Export To runs it: boxes
    db->Exec(QStringLiteral("CREATE TABLE t (a TEXT)"));
    output.m_table = QStringLiteral("missing");
    EXPECT_FALSE(output.Begin(nullptr));
    // Exporting after a failed Begin is refused quietly. The count of one below covers both calls,
    // so this one must not add a second box.
    EXPECT_FALSE(output.ExportSession(std::unique_ptr<CSession>(Session("x")).get()));
    ASSERT_EQ(prompts.Asked().size(), 1u);
    EXPECT_TRUE(prompts.Asked()[0].text.contains(QStringLiteral("missing")));
}

TEST_P(DatabaseOutputTest, ErrorsGoToTheActivityLogWhenChosen) {
    CLogServices services;
    // The value 1 sends errors to the activity log through the services object above, so no prompt
    // may appear.
    output.m_errorsTo = 1;
    output.m_table = QStringLiteral("missing");
    EXPECT_FALSE(output.Begin(nullptr));
    EXPECT_TRUE(prompts.Asked().empty());
    ASSERT_EQ(services.wireless.lines.size(), 1);
    const QString line = services.wireless.lines[0];
    EXPECT_TRUE(line.startsWith(QStringLiteral("ADO error from \""))) << line.toStdString();
    // The message template contains line breaks, but a log entry has to be a single line. The
    // parts are joined with " - " instead, which the next check looks for.
    EXPECT_FALSE(line.contains(QLatin1Char('\n'))) << line.toStdString();
    EXPECT_TRUE(line.contains(QStringLiteral(" - "))) << line.toStdString();
    // No server object: the error goes nowhere.
    services.present = false;
    EXPECT_FALSE(output.Begin(nullptr));
    EXPECT_TRUE(prompts.Asked().empty());
    // Still 1: the second failed Begin added no line, and the prompts stayed empty too.
    EXPECT_EQ(services.wireless.lines.size(), 1);
}

// The date texts in the desktop's own locale (the test runs under several, see the
// CMakeLists): the short date with a four-digit year, a blank, the time, without a stray
// letter from a zone or milliseconds field of the locale's pictures. The session's dates
// and a point's date take the one form, and each text read back in that locale is the
// stored moment. A date never set is no value.
TEST_P(DatabaseOutputTest, DatesInTheDesktopsLocaleAndDatesNeverSet) {
    // Replaces the fixture's pinned locale with the system's for this test, so the expected texts
    // depend on the environment the test is started in.
    CPinnedLocale desktop(CLocaleInfo::FromSystem());
    struct Expected {
        const char* locale;  // QLocale::system().name()
        const char* made;
        const char* point;
        const char* readBack;  // a Qt format that reads the texts in that locale
    };
    const Expected table[] = {
        {"C", "17 Dec 2026 04:18:25", "3 May 2024 21:05:07", "d MMM yyyy HH:mm:ss"},
        {"en_US", "12/17/2026 4:18:25 AM", "5/3/2024 9:05:07 PM", "M/d/yyyy h:mm:ss AP"},
        {"de_DE", "17.12.2026 04:18:25", "03.05.2024 21:05:07", "dd.MM.yyyy HH:mm:ss"}};
    const QString locale = QLocale::system().name();
    const Expected* expected = nullptr;
    // Taken by reference because the address is kept: expected must point into table, not at a
    // loop copy that is gone after the loop. A locale without an entry fails the test instead of
    // passing unchecked.
    for (const Expected& e : table)
        if (locale == QLatin1String(e.locale)) expected = &e;
    ASSERT_NE(expected, nullptr) << "no expectation for the locale " << locale.toStdString();

    const bool pg = GetParam() == "PostgreSQL";
    // finished_text is NOT NULL, so it shows what an unset date becomes where NULL is not allowed:
    // an empty text. The nullable columns finished and finished_at get NULL for the same date.
    db->Exec(QStringLiteral("CREATE TABLE d (unit TEXT, made TEXT, finished TEXT, "
                            "finished_text TEXT NOT NULL, finished_at %1, made_at %1, "
                            "day TEXT)")
                 .arg(pg ? QStringLiteral("TIMESTAMP") : QStringLiteral("DATETIME")));
    output.m_table = QStringLiteral("d");
    // One source may feed several columns. _Finished goes to three and _Date to two, each
    // converted for its own column type.
    output.m_fieldMap = {{"_UnitID", "unit"},          {"_Date", "made"},
                         {"_Finished", "finished"},    {"_Finished", "finished_text"},
                         {"_Finished", "finished_at"}, {"_Date", "made_at"},
                         {"Visit.Day", "day"}};
    // Made through fx.NewSession and not the Session helper, because the helper would set the last
    // saved date that has to stay unset here.
    std::unique_ptr<CSession> s(fx.NewSession(QStringLiteral("u1")));
    const SYSTEMTIME made{2026, 12, 4, 17, 4, 18, 25, 0};
    s->SetDate(made);  // never saved: LastSaved all zero
    const SYSTEMTIME day{2024, 5, 5, 3, 21, 5, 7, 0};
    VARIANT dayValue;
    VariantInit(&dayValue);
    // The point gets a true date value, not a text, so the output has to format it.
    // SystemTimeToVariantTime turns the SYSTEMTIME into the day count that VT_DATE holds.
    dayValue.vt = VT_DATE;
    ASSERT_TRUE(SystemTimeToVariantTime(&day, &dayValue.date));
    s->SetValue(QStringLiteral("Visit.Day"), dayValue);
    ASSERT_TRUE(Export(s.get())) << Messages().toStdString();
    EXPECT_TRUE(prompts.Asked().empty()) << Messages().toStdString();
    const QString row = db->Query(
        QStringLiteral("SELECT made, finished IS NULL, finished_text = '', finished_at IS NULL, "
                       "made_at IS NULL, day FROM d"));
    const QString t = pg ? QStringLiteral("t") : QStringLiteral("1");
    const QString f = pg ? QStringLiteral("f") : QStringLiteral("0");
    // The flags in order: finished is NULL, finished_text is empty, finished_at is NULL, and
    // made_at is not NULL. The last one shows that the timestamp column does take a date that was
    // set.
    EXPECT_EQ(row.toStdString(), (QString::fromUtf8(expected->made) + '|' + t + '|' + t + '|' + t +
                                  '|' + f + '|' + QString::fromUtf8(expected->point) + '\n')
                                     .toStdString());
    // Read back as the locale reads them: the stored moments, year and all.
    const QLocale reader = QLocale::system();
    // Trimming removes the client's line end, which would otherwise stick to the last date. The
    // two dates are the first and the last of the six parts.
    const QStringList texts = row.trimmed().split(QLatin1Char('|'));
    ASSERT_EQ(texts.size(), 6);
    const struct {
        QString text;
        SYSTEMTIME when;
    } back[] = {{texts[0], made}, {texts[5], day}};
    for (const auto& b : back) {
        // A text that does not fit the format gives an invalid QDateTime, which differs from the
        // expected moment, so a stray letter or a two-digit year fails here.
        const QDateTime read = reader.toDateTime(b.text, QString::fromLatin1(expected->readBack));
        EXPECT_EQ(read, QDateTime(QDate(b.when.wYear, b.when.wMonth, b.when.wDay),
                                  QTime(b.when.wHour, b.when.wMinute, b.when.wSecond)))
            << b.text.toStdString();
    }
}

// On SQLite the rows of a run wait for the commit at End (elsewhere each row
// commits on its own); when the database refuses it (another program is
// reading the file) they are gone, and the run must say so rather than count
// as written.
class SqliteOutputTest : public DatabaseOutputTest {};

// A column declared without a type takes a file as a blob, as SQLite keeps it there; a text
// stays a text.
TEST_P(SqliteOutputTest, AnUntypedColumnTakesAFileAsABlob) {
    db->Exec(QStringLiteral("CREATE TABLE u (unit, photo)"));
    output.m_table = QStringLiteral("u");
    output.m_fieldMap = {{"_UnitID", "unit"}, {"Photo", "photo"}};
    std::unique_ptr<CSession> s(Session(QStringLiteral("u1")));
    VARIANT photo = AttachmentValue(QStringLiteral("p.jpg"), "\x01\x02\xFF");
    s->SetValue(QStringLiteral("Photo"), photo);
    VariantClear(&photo);
    ASSERT_TRUE(Export(s.get())) << Messages().toStdString();
    // typeof tells how SQLite stored each value. The hex digits alone would not, since hex()
    // prints the bytes of a text in the same way.
    EXPECT_EQ(db->Query(QStringLiteral("SELECT unit, typeof(unit), typeof(photo), hex(photo) "
                                       "FROM u"))
                  .toStdString(),
              "u1|text|blob|0102FF\n");
}

TEST_P(SqliteOutputTest, RefusedCommitFailsTheRun) {
    const CUserCommandScope user;  // as the user's Export To runs it: boxes
    db->Exec(QStringLiteral("CREATE TABLE t (unit TEXT)"));
    output.m_table = QStringLiteral("t");
    output.m_fieldMap = {{"_UnitID", "unit"}};
    // A reader in the middle of a transaction holds the file against writers.
    QProcess reader;
    reader.start(QStringLiteral("sqlite3"),
                 {QStringLiteral("-batch"),
                  ConnectionStringValue(connection, QStringLiteral("Data Source"))});
    ASSERT_TRUE(reader.waitForStarted());
    // In SQLite a plain BEGIN takes no lock yet; the SELECT does, and the open transaction keeps
    // it. The word reading marks the answer in the output, so the test can wait until the lock is
    // surely held before it writes.
    reader.write("BEGIN;\nSELECT 'reading', count(*) FROM t;\n");
    QByteArray seen;
    while (!seen.contains("reading|0") && reader.waitForReadyRead(30000)) seen += reader.readAll();
    ASSERT_TRUE(seen.contains("reading|0")) << seen.toStdString();

    std::unique_ptr<CSession> s(Session(QStringLiteral("lost")));
    ASSERT_TRUE(output.Begin(s.get()));
    // Adding the row still succeeds while the reader is there. The conflict shows at the commit,
    // so End is the call that returns false and reports "locked".
    EXPECT_TRUE(output.ExportSession(s.get()));
    EXPECT_FALSE(output.End(FALSE));
    ASSERT_EQ(prompts.Asked().size(), 1u) << Messages().toStdString();
    EXPECT_TRUE(prompts.Asked()[0].text.contains(QStringLiteral("locked")))
        << Messages().toStdString();

    // The rollback releases the lock, and closing the channel ends the client's input. The test
    // waits for the process to finish, so the reader cannot disturb the query and the second run.
    reader.write("ROLLBACK;\n.quit\n");
    reader.closeWriteChannel();
    ASSERT_TRUE(reader.waitForFinished(30000));
    // The refused row is dropped, not kept for later, which is why the session must be exported
    // again below.
    EXPECT_EQ(db->Query(QStringLiteral("SELECT count(*) FROM t")).toStdString(), "0\n");
    // Once the reader is gone the same run goes through.
    prompts.Clear();
    EXPECT_TRUE(Export(s.get())) << Messages().toStdString();
    EXPECT_EQ(db->Query(QStringLiteral("SELECT unit FROM t")).toStdString(), "lost\n");
}

TEST_P(DatabaseOutputTest, TablesAndFieldsAreListed) {
    db->Exec(QStringLiteral("CREATE TABLE visits (a TEXT, \"B c\" INTEGER)"));
    // A name that begins with MSys is left out of the list, while TheMSysTable, with the same
    // letters further in, stays.
    db->Exec(QStringLiteral("CREATE TABLE \"MSysObjects\" (x TEXT)"));
    db->Exec(QStringLiteral("CREATE TABLE \"TheMSysTable\" (x TEXT)"));
    CDatabaseConnection c;
    ASSERT_TRUE(c.Open(connection));
    QStringList tables;
    ASSERT_TRUE(c.ListTables(&tables));
    // Sorted so that the check does not depend on the order the database lists its tables in.
    // Capitals sort before small letters, hence TheMSysTable first.
    tables.sort();
    EXPECT_EQ(tables, QStringList({"TheMSysTable", "visits"}));
    QStringList fields;
    ASSERT_TRUE(c.ListFields(QStringLiteral("visits"), &fields));
    // Fields come in the order of the table's declaration and with their spelling kept, so this
    // list is not sorted.
    EXPECT_EQ(fields, QStringList({"a", "B c"}));
    // The list still holds the fields of visits. That x alone is expected shows that ListFields
    // replaces the contents rather than adding to them.
    ASSERT_TRUE(c.ListFields(QStringLiteral("TheMSysTable"), &fields));
    EXPECT_EQ(fields, QStringList({"x"}));
    EXPECT_FALSE(c.ListFields(QStringLiteral("nope"), &fields));
}

// The parameter also becomes the end of the test's name, so it may hold only letters, digits and
// underscores. The fixture compares it with "PostgreSQL" and passes it to MakeBackend, so the
// spelling matters.
INSTANTIATE_TEST_SUITE_P(Databases, DatabaseOutputTest, ::testing::Values("SQLite", "PostgreSQL"),
                         [](const auto& info) { return info.param; });
// The derived fixture runs only the tests declared for it, on SQLite; those of DatabaseOutputTest
// are not repeated.
INSTANTIATE_TEST_SUITE_P(Databases, SqliteOutputTest, ::testing::Values("SQLite"),
                         [](const auto& info) { return info.param; });

// ---- without a database ----

TEST(ConnectionStringTest, PairsAreSplitAndQuotesKept) {
    struct Case {
        const char* text;
        const char* key;
        const char* value;
    } cases[] = {
        {"Provider=SQLite;Data Source=/a/b.db", "data source", "/a/b.db"},
        {" provider = PostgreSQL ; Host = h ", "HOST", "h"},
        {"Password=\"a;b\"\"c\";User ID=u", "password", "a;b\"c"},
        {"Password='x''y';User ID=u", "User ID", "u"},
        {"Password='x''y';User ID=u", "Password", "x'y"},
        {"Password=\" padded \"", "Password", " padded "},
        {"junk;Port=5433;;", "Port", "5433"},
        {"Port=1", "Host", ""},
        {"Data Source=a=b", "Data Source", "a=b"},
    };
    // Keys match in any case. Blanks around an unquoted value are dropped but kept inside quotes,
    // and a doubled quote stands for one: "a;b""c" reads as a;b"c. The first equals sign splits a
    // pair, so Data Source=a=b gives a=b. A piece without one is skipped, and a missing key gives
    // an empty text.
    for (const Case& c : cases)
        EXPECT_EQ(ConnectionStringValue(QString::fromUtf8(c.text), QString::fromUtf8(c.key)),
                  QString::fromUtf8(c.value))
            << c.text << " / " << c.key;
    // A round trip: a path with a semicolon and quotes must come back unchanged, so the builder
    // has to quote it in the way the reader undoes.
    EXPECT_EQ(ConnectionStringValue(SqliteConnectionString(QStringLiteral("/x/a;b \"c\".db")),
                                    QStringLiteral("Data Source")),
              "/x/a;b \"c\".db");
    // The semicolon inside the quotes does not end the password; cutting there would leave its
    // tail 3" readable. The short key pwd is masked as well.
    EXPECT_EQ(RedactConnectionString(QStringLiteral("Provider=PostgreSQL;Password=\"s;3\";pwd=z")),
              "Provider=PostgreSQL;Password=****;pwd=****");
}

TEST(ConnectionStringTest, RefusedStringsSayWhyAndHideThePassword) {
    // These tests have no fixture to do this, and the error texts are built from the registered
    // strings.
    RegisterDatabaseStrings();
    QTemporaryDir dir;
    struct Case {
        QString text;
        const char* says;
    } cases[] = {
        {QStringLiteral(
             "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=c:\\a.mdb;Password=Zq9secret"),
         "Microsoft Access"},
        {QStringLiteral("Provider=Oracle;Password=Zq9secret"), "\"Oracle\" is not supported"},
        {QStringLiteral("Data Source=x;Password=Zq9secret"), "names no provider"},
        {QStringLiteral("Provider=SQLite;Password=Zq9secret"), "no Data Source"},
        {QStringLiteral("Provider=SQLite;Data Source=") + dir.filePath("none.db"),
         "does not exist"},
        {QStringLiteral("Provider=PostgreSQL;Host=") + dir.path() +
             QStringLiteral(";Port=1;Database=Zq9secret;User ID=Zq9secret;Password=Zq9secret"),
         ""},
    };
    // In the last case nothing listens in the empty directory given as host, so connecting fails.
    // Its expected text is empty, which any message contains, so that case checks only that Open
    // fails and that the marker, used there as database and user name too, stays out of the
    // messages.
    for (const Case& c : cases) {
        CDatabaseConnection db;
        EXPECT_FALSE(db.Open(c.text)) << c.text.toStdString();
        const QString all = DatabaseErrorMessages(db.Errors()).join('\n');
        EXPECT_TRUE(all.contains(QString::fromUtf8(c.says))) << all.toStdString();
        EXPECT_FALSE(all.contains(QStringLiteral("Zq9secret"))) << all.toStdString();
        EXPECT_FALSE(db.IsOpen());
    }
    // SQLite by default creates a missing file when it opens it. Open must refuse the path without
    // leaving a new, empty database behind.
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("none.db")));
    // An empty error list still yields one message, with Internal as its source, so a failure
    // without details is not silent.
    EXPECT_EQ(DatabaseErrorMessages({}).join('|'),
              "ADO error from \"Internal\" :\n\nUnexpected error:\n\n");
}

}  // namespace
