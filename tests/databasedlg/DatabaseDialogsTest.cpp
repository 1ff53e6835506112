// The database selection and options dialogs, headless, against a real SQLite
// file and a real PostgreSQL server.
#include "designer/results/DatabaseDialogs.h"

#include "core/BasePoint.h"
#include "core/Page.h"
#include "core/QuartoProject.h"
#include "core/Session.h"
#include "designer/shell/UiServices.h"
#include "exchange/pathway/PathwayOutputs.h"
#include "platform/mfc/Services.h"
#include "platform/mfc/StringTable.h"
#include "platform/win/Window.h"
#include "tests/support/DatabaseBackends.h"
#include "tests/support/ProjectPtr.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QImage>
#include <QFileInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>

#include <functional>

namespace {

// Runs dialogs without an event loop: a selection dialog is initialised and
// handed to the scripted answer, which presses OK or Cancel on it.
class CDialogUi : public CUiServices {
public:
    // The services pointer is global, and the destructor sets it to null instead of restoring an
    // earlier one, so two of these must not be alive at once.
    CDialogUi() { SetUiServices(this); }
    ~CDialogUi() override { SetUiServices(nullptr); }
    // Only the selection dialog is scripted; any other dialog counts as cancelled. No event loop
    // runs, so OnInitDialog is called here by hand before the answer touches the controls.
    int RunModal(QDialog* dialog) override {
        auto* select = dynamic_cast<CSelectDatabaseDlg*>(dialog);
        if (!select) return QDialog::Rejected;
        select->OnInitDialog();
        // Recorded before the answer runs, so seen holds the string each dialog opened with, not
        // the one typed into it. It is also recorded when no answer is left.
        seen.push_back(select->m_connection);
        // Running out of answers cancels, which ends a caller that would otherwise keep asking
        // until a connection works.
        if (answers.empty()) return QDialog::Rejected;
        // Copied out before the erase, because erasing destroys the stored function. Each answer
        // therefore serves exactly one dialog, front to back.
        std::function<void(CSelectDatabaseDlg*)> answer = answers.front();
        answers.erase(answers.begin());
        answer(select);
        return select->result();
    }
    QString GetSaveFileName(QWidget*, const QString& filter, const QString& ext, BOOL) override {
        lastFilter = filter;
        lastExt = ext;
        return saveName;
    }
    std::vector<std::function<void(CSelectDatabaseDlg*)>> answers;
    std::vector<QString> seen;
    QString saveName, lastFilter, lastExt;
};

// Types text as the connection string and presses OK; a null text cancels.
std::function<void(CSelectDatabaseDlg*)> Type(const QString& text) {
    // The text is captured by value because the function is stored in answers and runs later. Null
    // and empty differ here: QString() cancels, while a non-null empty string would be typed and
    // accepted.
    return [text](CSelectDatabaseDlg* d) {
        if (text.isNull()) return d->reject();
        // A dialog opened on an SQLite string starts on the file method, so the string method is
        // picked before its edit is filled.
        d->StringMethod()->click();
        d->StringEdit()->setText(text);
        d->accept();
    };
}

// The guess test compares the whole message, so a change to the second format changes what that
// test must expect.
void RegisterStrings() {
    RegisterStringTable(kHostStringModule,
                        {{IDS_DATABASE_ERROR, "ADO error from \"%s\" :\n\n%s\n\n%s"},
                         {IDS_GUESSED_FIELDS, "Guessed %i fields.\n\n"}});
}

// Returns the texts in display order, so comparing the result checks the sorting of a list as well
// as its contents.
QStringList Items(const QListWidget* list) {
    QStringList out;
    for (int i = 0; i < list->count(); ++i) out << list->item(i)->text();
    return out;
}

// Method 1 is the file and 0 the string. The provider decides, not the presence of a Data Source:
// the Jet string has one and still gives 0 with an empty file edit. Keywords match in any case,
// and quotes protect a ";" inside the path, so "/x;y.db" arrives whole and unquoted.
TEST(SelectDatabaseDlgTest, MethodFollowsTheString) {
    struct Case {
        const char* connection;
        int method;
        const char* file;
    } cases[] = {
        {"Provider=SQLite;Data Source=/data/a b.db", 1, "/data/a b.db"},
        {"provider=sqlite;data source=\"/x;y.db\"", 1, "/x;y.db"},
        {"Provider=PostgreSQL;Host=h;Database=d", 0, ""},
        {"Provider=Microsoft.Jet.OLEDB.4.0;Data Source=c:\\a.mdb", 0, ""},
        {"", 0, ""},
    };
    for (const Case& c : cases) {
        CSelectDatabaseDlg d(nullptr, QString::fromUtf8(c.connection));
        d.OnInitDialog();
        EXPECT_EQ(d.m_method, c.method) << c.connection;
        EXPECT_EQ(d.FileEdit()->text(), QString::fromUtf8(c.file)) << c.connection;
        // The string edit shows the connection as it was given, quotes included, even when the
        // file method is the active one.
        EXPECT_EQ(d.StringEdit()->text(), QString::fromUtf8(c.connection));
        EXPECT_EQ(d.FileMethod()->isChecked(), c.method == 1);
        EXPECT_EQ(d.StringEdit()->isEnabled(), c.method == 0);
        EXPECT_EQ(d.FileEdit()->isEnabled(), c.method == 1);
        EXPECT_EQ(d.BrowseButton()->isEnabled(), c.method == 1);
    }
}

TEST(SelectDatabaseDlgTest, EmptyStringKeepsTheDialogOpen) {
    CSelectDatabaseDlg d(nullptr, QStringLiteral("Provider=SQLite;Data Source="));
    d.show();
    // Qt reports a focus widget only while one of the application's windows is active, so the
    // window is activated and messages are pumped before focus is checked at the end.
    d.activateWindow();
    PumpMessages();
    d.StringEdit()->clear();
    // With nothing in the string edit, accept must refuse: the dialog stays visible, its result is
    // not Accepted, and the focus goes to the edit that needs filling.
    d.accept();
    PumpMessages();
    EXPECT_TRUE(d.isVisible());
    EXPECT_NE(d.result(), QDialog::Accepted);
    EXPECT_EQ(d.m_method, 0);
    EXPECT_TRUE(d.StringMethod()->isChecked());
    EXPECT_TRUE(d.StringEdit()->isEnabled());
    EXPECT_EQ(QApplication::focusWidget(), d.StringEdit());
}

TEST(SelectDatabaseDlgTest, BrowseMakesAnSqliteStringAndOkCreatesTheFile) {
    CDialogUi ui;
    QTemporaryDir dir;
    // The name holds a ";", a space and double quotes, all of which would break a connection
    // string built by plain concatenation. Reading Data Source back below must return it
    // unchanged.
    ui.saveName = dir.filePath(QStringLiteral("new; \"one\".db"));
    CSelectDatabaseDlg d(nullptr, QString());
    d.OnInitDialog();
    d.FileMethod()->click();
    d.OnBrowse();
    EXPECT_EQ(ui.lastExt, "db");
    EXPECT_TRUE(ui.lastFilter.contains(QStringLiteral("*.db")));
    EXPECT_EQ(d.FileEdit()->text(), ui.saveName);
    EXPECT_EQ(ConnectionStringValue(d.m_connection, QStringLiteral("Data Source")), ui.saveName);
    d.accept();
    EXPECT_EQ(d.result(), QDialog::Accepted);
    // The directory is new and the test itself writes nothing there, so the file has to come from
    // the dialog. Opening it next shows that the built string also works for the connection class.
    ASSERT_TRUE(QFileInfo::exists(ui.saveName));
    CDatabaseConnection db;
    EXPECT_TRUE(db.Open(d.m_connection));
}

// Each test runs once per backend against a fresh database, with a project, an output that already
// holds a stored mapping, and an options dialog that SetUp points at both but does not initialise.
// Tests call OnInitDialog themselves, so they can first add tables or change the stored
// connection.
class DatabaseOptionsDlgTest : public ::testing::TestWithParam<std::string> {
protected:
    CDialogUi ui;
    CScriptedPrompts prompts;
    ProjectPtr project{new CQuartoProject()};
    // Takes a raw pointer to the project and so is declared after it: members are destroyed in
    // reverse order, and the output goes first.
    CDatabaseOutput output{project.get()};
    std::unique_ptr<Backend> db = MakeBackend(GetParam());
    QString connection;
    // Declared last so that it is destroyed before the project and output it points to.
    CDatabaseOptionsDlg dlg;

    void SetUp() override {
        RegisterStrings();
        // Checked before the backend is used, so a server that did not start is reported with its
        // own error text. A fatal failure in SetUp also skips the test body.
        if (GetParam() == "PostgreSQL") {
            CPostgresServer& pg = CPostgresServer::Shared();
            ASSERT_TRUE(pg.IsRunning()) << pg.Error().toStdString();
        }
        connection = db->Fresh();
        // The quoted names keep their capitals in PostgreSQL, which folds unquoted ones to lower
        // case. "Count" is a prefix of "Count_Total", which gives the prefix matching two
        // candidates to choose between.
        db->Exec(
            QStringLiteral("CREATE TABLE visits (\"SiteName\" TEXT, \"Visit_Day\" TEXT, "
                           "guid_text TEXT, \"Count\" INTEGER, \"Count_Total\" INTEGER)"));
        // These two tables pin down the filter on system tables: a name beginning with MSys is
        // left out of the list, while OldMSys, which only contains it, stays.
        db->Exec(QStringLiteral("CREATE TABLE \"MSysAccess\" (x TEXT)"));
        db->Exec(QStringLiteral("CREATE TABLE \"OldMSys\" (x TEXT)"));
        CPage* page = project->AddPage();
        // The last two points must not reach the list of project fields: "Hidden" is excluded from
        // the data store just below, by its zero-based index 3, and the last has no name.
        for (const char* name : {"Site", "Visit.Day", "Count", "Hidden", ""}) {
            CBasePoint* p = page->CreatePoint(POINT_EDIT);
            p->m_name = QString::fromLatin1(name);
        }
        page->GetPoint(3)->m_includeInDataStore = 0;
        output.m_connection = connection;
        output.m_table = QStringLiteral("visits");
        output.m_errorsTo = 1;
        output.m_fieldMap = {{"Site", "sitename"}, {"_GUID", "GUID"}, {"Count", "nothing"}};
        dlg.m_project = project.get();
        dlg.m_output = &output;
    }
    // Each project field item carries the row of its table field as user data. Row 0 is "(None)",
    // so 0 means unmapped, while -1 means the project field is not listed at all.
    int MappedRow(const char* projectField) const {
        const auto found =
            dlg.ProjectFields()->findItems(QString::fromLatin1(projectField), Qt::MatchExactly);
        return found.isEmpty() ? -1 : found.first()->data(Qt::UserRole).toInt();
    }
    // Making the item current is what drives the dialog's handlers. The assertion leaves only this
    // helper, so a test goes on after a text was not found.
    void Choose(QListWidget* list, const char* text) {
        const auto found = list->findItems(QString::fromLatin1(text), Qt::MatchExactly);
        ASSERT_FALSE(found.isEmpty()) << text;
        list->setCurrentItem(found.first());
    }
};

TEST_P(DatabaseOptionsDlgTest, OpensWithListsAndTheStoredMapping) {
    ASSERT_TRUE(dlg.OnInitDialog());
    // A stored connection that works opens the dialog without a selection dialog or a message box.
    EXPECT_TRUE(ui.seen.empty());
    EXPECT_TRUE(prompts.Asked().empty());
    QStringList tables;
    for (int i = 0; i < dlg.TableBox()->count(); ++i) tables << dlg.TableBox()->itemText(i);
    // Sorted here because the order of the table box is not part of the check, unlike that of the
    // two field lists below.
    tables.sort();
    EXPECT_EQ(tables, QStringList({"OldMSys", "visits"}));
    EXPECT_EQ(dlg.TableBox()->currentText(), "visits");
    EXPECT_EQ(dlg.ErrorsBox()->currentIndex(), 1);
    EXPECT_EQ(Items(dlg.ProjectFields()), QStringList({"_Date", "_Finished", "_GUID", "_UnitID",
                                                       "Count", "Site", "Visit.Day"}));
    // The order ignores case: guid_text stands before SiteName, where a plain character comparison
    // would put the lower-case name last.
    EXPECT_EQ(Items(dlg.TableFields()), QStringList({"(None)", "Count", "Count_Total", "guid_text",
                                                     "SiteName", "Visit_Day"}));
    // Stored names find the first field they begin, ignoring case; "nothing" begins none.
    EXPECT_EQ(MappedRow("Site"), 4);
    EXPECT_EQ(MappedRow("_GUID"), 3);
    EXPECT_EQ(MappedRow("Count"), 0);
    EXPECT_EQ(MappedRow("_Date"), 0);
}

TEST_P(DatabaseOptionsDlgTest, ListsKeepTheMappingAndOkWritesIt) {
    ASSERT_TRUE(dlg.OnInitDialog());
    Choose(dlg.ProjectFields(), "Site");
    EXPECT_EQ(dlg.TableFields()->currentRow(), 4);
    Choose(dlg.ProjectFields(), "_UnitID");
    // An unmapped field shows no selection at all rather than "(None)" selected.
    EXPECT_TRUE(dlg.TableFields()->selectedItems().isEmpty());
    // A choice in the table list applies to the project field that is current at that moment, so
    // the project field has to be chosen first.
    Choose(dlg.TableFields(), "guid_text");
    Choose(dlg.ProjectFields(), "Count");
    Choose(dlg.TableFields(), "Count_Total");
    // Site is unmapped again by choosing "(None)".
    Choose(dlg.ProjectFields(), "Site");
    Choose(dlg.TableFields(), "(None)");
    dlg.ErrorsBox()->setCurrentIndex(0);
    dlg.accept();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(output.m_connection, connection);
    EXPECT_EQ(output.m_table, "visits");
    EXPECT_EQ(output.m_errorsTo, 0);
    // Pairs come out in the order of the project list, with full column names: the stored "GUID"
    // is now "guid_text". Two fields may share one column. Site, set to "(None)", and the fields
    // never mapped are left out.
    const std::vector<std::pair<QString, QString>> expected = {
        {"_GUID", "guid_text"}, {"_UnitID", "guid_text"}, {"Count", "Count_Total"}};
    EXPECT_EQ(output.m_fieldMap, expected);
}

TEST_P(DatabaseOptionsDlgTest, GuessMappingUsesPrefixesAndDots) {
    ASSERT_TRUE(dlg.OnInitDialog());
    // Here the project field's own name must begin a column name. "_GUID" begins none, although
    // its stored name "GUID" does, so it is not among the three guesses.
    dlg.OnGuessMapping();
    ASSERT_EQ(prompts.Asked().size(), 1u);
    EXPECT_EQ(prompts.Asked()[0].text, "Guessed 3 fields.\n\nCount, Site, Visit.Day");
    EXPECT_TRUE(prompts.Asked()[0].type & MB_ICONINFORMATION);
    EXPECT_EQ(MappedRow("Count"), 1);      // "Count" comes before "Count_Total"
    EXPECT_EQ(MappedRow("Site"), 4);       // the longer "SiteName"
    EXPECT_EQ(MappedRow("Visit.Day"), 5);  // "." read as "_"
    EXPECT_EQ(MappedRow("_GUID"), 3);      // no guess: the stored mapping stays
    EXPECT_EQ(MappedRow("_Date"), 0);
}

TEST_P(DatabaseOptionsDlgTest, ChangingTheTableListsItsFields) {
    db->Exec(QStringLiteral("CREATE TABLE other (\"Zed\" TEXT)"));
    ASSERT_TRUE(dlg.OnInitDialog());
    dlg.OnTableChosen(QStringLiteral("other"));
    EXPECT_EQ(Items(dlg.TableFields()), QStringList({"(None)", "Zed"}));
    // An unknown table leaves only "(None)" and brings up one box naming it. The count of one also
    // shows that the valid table before it raised none.
    dlg.OnTableChosen(QStringLiteral("no such table"));
    EXPECT_EQ(Items(dlg.TableFields()), QStringList({"(None)"}));
    ASSERT_EQ(prompts.Asked().size(), 1u);
    EXPECT_TRUE(prompts.Asked()[0].text.contains(QStringLiteral("no such table")));
}

TEST_P(DatabaseOptionsDlgTest, BadConnectionAsksUntilOneWorksOrCancels) {
    const QString bad = QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=c:\\a.mdb");
    output.m_connection = bad;
    // The stored string fails and the first dialog opens with it; "Provider=Nothing" fails too and
    // the second dialog opens with that; the third string works. That makes two failures, two
    // boxes and two dialogs.
    ui.answers = {Type(QStringLiteral("Provider=Nothing")), Type(connection)};
    ASSERT_TRUE(dlg.OnInitDialog());
    EXPECT_EQ(ui.seen, (std::vector<QString>{bad, QStringLiteral("Provider=Nothing")}));
    EXPECT_EQ(prompts.Asked().size(), 2u);  // one box per failed test
    // Only the dialog holds the new string so far. The output keeps the bad one until OK, which is
    // why the second dialog below has to ask again.
    EXPECT_EQ(dlg.m_connection, connection);

    // Cancelling the selection cancels the options dialog; the output keeps its values.
    CDatabaseOptionsDlg second;
    second.m_project = project.get();
    second.m_output = &output;
    ui.answers = {Type(QString())};
    EXPECT_FALSE(second.OnInitDialog());
    EXPECT_EQ(output.m_connection, bad);
    EXPECT_EQ(output.m_fieldMap.size(), 3u);
}

TEST_P(DatabaseOptionsDlgTest, SelectDatabaseRestoresTheOldStringOnCancel) {
    ASSERT_TRUE(dlg.OnInitDialog());
    // The first answer is accepted but cannot be opened, so the selection comes up again with the
    // failed string in it. Cancelling there must bring back the connection from before the first
    // answer, not the failed one.
    ui.answers = {Type(QStringLiteral("Provider=SQLite;Data Source=/no/such.db")), Type(QString())};
    dlg.OnSelectDatabase();
    EXPECT_EQ(dlg.m_connection, connection);
    EXPECT_EQ(ui.seen.size(), 2u);
    EXPECT_EQ(ui.seen[1], "Provider=SQLite;Data Source=/no/such.db");
}

// A table outside the default schema (PostgreSQL), and one whose name holds a ".", are listed in
// a form that names them exactly, and the output writes the rows of the one chosen there.
TEST_P(DatabaseOptionsDlgTest, TablesOfOtherSchemasAndDottedNamesAreChosenAndWritten) {
    const bool pg = GetParam() == "PostgreSQL";
    if (pg) {
        db->Exec(QStringLiteral("CREATE SCHEMA sales"));
        // Shares its name with the default schema's table but has other columns, so a lookup that
        // drops the schema shows up in the field list.
        db->Exec(QStringLiteral("CREATE TABLE sales.visits (unit TEXT)"));
    }
    // Without the quotes this name would read as table b in schema a, so the list has to show it
    // quoted.
    db->Exec(QStringLiteral("CREATE TABLE \"a.b\" (unit TEXT, other TEXT)"));
    ASSERT_TRUE(dlg.OnInitDialog());
    QStringList tables;
    for (int i = 0; i < dlg.TableBox()->count(); ++i) tables << dlg.TableBox()->itemText(i);
    tables.sort();
    QStringList expected{"\"a.b\"", "OldMSys", "visits"};
    if (pg) expected << "sales.visits";
    expected.sort();
    EXPECT_EQ(tables, expected);

    struct Case {
        const char* listed;
        const char* stored;  // read back with the database's own client
        QStringList fields;
    };
    std::vector<Case> cases{{"\"a.b\"", "\"a.b\"", {"(None)", "other", "unit"}}};
    if (pg) cases.push_back({"sales.visits", "sales.visits", {"(None)", "unit"}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.listed);
        // Chosen from the list, as the user does.
        const int at = dlg.TableBox()->findText(QString::fromLatin1(c.listed));
        ASSERT_GE(at, 0);
        dlg.TableBox()->setCurrentIndex(at);
        // Called directly because Qt emits a combo box's activated signal only for a choice by the
        // user, not for setCurrentIndex.
        dlg.OnTableChosen(dlg.TableBox()->currentText());
        EXPECT_EQ(Items(dlg.TableFields()), c.fields);
        Choose(dlg.ProjectFields(), "_UnitID");
        Choose(dlg.TableFields(), "unit");
        dlg.accept();
        EXPECT_EQ(output.m_table, QString::fromLatin1(c.listed));
        auto* s = new CSession(project.get(), TRUE);
        // The unit ID is the listed table name, so the row that is read back tells which table it
        // was meant for.
        s->SetUnitId(QString::fromLatin1(c.listed));
        ASSERT_TRUE(output.Begin(s));
        EXPECT_TRUE(output.ExportSession(s));
        EXPECT_TRUE(output.End(FALSE));
        s->ExternalRelease();
        // The expected text is a single line, so both a missing row and a second one fail.
        EXPECT_EQ(
            db->Query(QStringLiteral("SELECT unit FROM %1").arg(QString::fromLatin1(c.stored)))
                .toStdString(),
            std::string(c.listed) + "\n");
    }
    EXPECT_TRUE(prompts.Asked().empty());
    if (pg) {
        // The row for sales.visits must not have landed in the table of the same name in the
        // default schema.
        EXPECT_EQ(db->Query(QStringLiteral("SELECT count(*) FROM public.visits")).toStdString(),
                  "0\n");
    }
}

// The parameter doubles as the test name suffix, so a new backend name may hold only letters,
// digits and underscores, and MakeBackend must know it.
INSTANTIATE_TEST_SUITE_P(Databases, DatabaseOptionsDlgTest,
                         ::testing::Values("SQLite", "PostgreSQL"),
                         [](const auto& info) { return info.param; });

}  // namespace

namespace {

// Both dialogs as the user sees them, saved for looking at.
TEST_P(DatabaseOptionsDlgTest, DialogsRender) {
    // This test stands after the instantiation and still runs for both backends, because
    // GoogleTest expands parameterised suites when it initialises, not where the macro stands.
    ASSERT_TRUE(dlg.OnInitDialog());
    dlg.OnGuessMapping();
    Choose(dlg.ProjectFields(), "Site");
    dlg.show();
    PumpMessages();
    const QImage options = dlg.grab().toImage();
    CSelectDatabaseDlg select(nullptr, connection);
    select.show();
    PumpMessages();
    const QImage selection = select.grab().toImage();
    ASSERT_FALSE(options.isNull());
    ASSERT_FALSE(selection.isNull());
    // The macro has to be a string literal, as it is joined to others below. The result of mkpath
    // is not looked at; a missing directory shows up when the saves fail.
    QDir().mkpath(QStringLiteral(ORDL_SHOTS_DIR));
    // The backend name goes into the file name so that the second run does not overwrite the
    // pictures of the first.
    const QString suffix = QString::fromStdString(GetParam()) + QStringLiteral(".png");
    EXPECT_TRUE(options.save(QStringLiteral(ORDL_SHOTS_DIR "/database-options-") + suffix));
    EXPECT_TRUE(selection.save(QStringLiteral(ORDL_SHOTS_DIR "/select-database-") + suffix));
    // The chosen project field shows its table field selected.
    EXPECT_EQ(dlg.TableFields()->currentItem()->text(), "SiteName");
    dlg.close();
    select.close();
}

}  // namespace
