/*
 * Lets the user point a database output at a connection and a table, and pair project fields with
 * table columns. RunDatabaseOptions fills in the options dialog and shows it; the first show tests
 * the connection and opens the select dialog until one works or the user cancels. The pairing is
 * held as a row number of the table field list on each project field item, with row 0 for no
 * column, so both lists must be filled before rows are looked up. The output is written only when
 * OK is pressed, with column names in place of rows. Each database question opens a connection of
 * its own.
 */
#include "designer/results/DatabaseDialogs.h"

#include "core/BasePoint.h"
#include "core/Page.h"
#include "core/QuartoProject.h"
#include "designer/shell/OrdlApp.h"
#include "designer/shell/UiServices.h"
#include "exchange/pathway/DatabaseOutput.h"
#include "exchange/pathway/PathwayOutputs.h"
#include "platform/mfc/Services.h"
#include "platform/mfc/StringTable.h"

#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMetaObject>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// The wait cursor while the database is asked something.
class CWaitCursor {
public:
    // Override cursors form a stack, so each push needs exactly one pop. The destructor gives it
    // on early returns too, and copying is barred because a copy would pop twice.
    CWaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~CWaitCursor() { QApplication::restoreOverrideCursor(); }
    CWaitCursor(const CWaitCursor&) = delete;
    CWaitCursor& operator=(const CWaitCursor&) = delete;
};

// The dialogs always show errors in boxes, whatever the output is set to.
void ShowErrors(const CDatabaseConnection& db) {
    for (const QString& message : DatabaseErrorMessages(db.Errors()))
        AfxMessageBox(message, MB_ICONWARNING);
}

// The closing semicolon is part of the test: a provider whose name merely begins with SQLite does
// not match.
const QString kSqlitePrefix = QStringLiteral("Provider=SQLite;");
// Sits at row 0 of the table field list, so a stored row of 0 means that the project field has no
// column.
const QString kNone = QStringLiteral("(None)");

// Names that differ only in case keep the order they came in: b, A, a becomes A, a, b.
// FindTableField depends on this order to meet a short name before longer ones that begin with it.
void SortNoCase(QStringList& names) {
    std::stable_sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
        return a.compare(b, Qt::CaseInsensitive) < 0;
    });
}

}  // namespace

// ---- Select Database ----

CSelectDatabaseDlg::CSelectDatabaseDlg(QWidget* parent, const QString& connection)
    : QDialog(parent), m_connection(connection) {
    setWindowTitle(QStringLiteral("Select Database"));
    setFont(AppNormalFont());
    m_stringMethod = new QRadioButton(QStringLiteral("Type a connection string:"), this);
    m_fileMethod = new QRadioButton(QStringLiteral("Select an SQLite database file:"), this);
    m_stringEdit = new QLineEdit(this);
    m_fileEdit = new QLineEdit(this);
    m_browse = new QPushButton(this);
    m_browse->setIcon(style()->standardIcon(QStyle::SP_DirOpenIcon));
    m_browse->setToolTip(QStringLiteral("Pick or name an SQLite database file"));
    auto* group = new QButtonGroup(this);
    // The button ids are the values of m_method: 0 for a typed string, 1 for a file. idClicked
    // comes from the user's clicks only, so code that calls setChecked must also call
    // EnableByMethod.
    group->addButton(m_stringMethod, 0);
    group->addButton(m_fileMethod, 1);
    connect(group, &QButtonGroup::idClicked, this, [this](int id) {
        m_method = id;
        EnableByMethod();
    });
    connect(m_browse, &QPushButton::clicked, this, &CSelectDatabaseDlg::OnBrowse);
    // textEdited reports typing but not setText, so the two edit lines can fill each other without
    // setting off a chain of signals.
    connect(m_stringEdit, &QLineEdit::textEdited, this,
            [this](const QString& text) { m_connection = text; });
    // A file named by hand serves like one picked with the browse button.
    connect(m_fileEdit, &QLineEdit::textEdited, this, [this](const QString& text) {
        m_file = text;
        m_connection = text.isEmpty() ? QString() : SqliteConnectionString(text);
        m_stringEdit->setText(m_connection);
    });
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &CSelectDatabaseDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* hint = new QLabel(QStringLiteral("For example \"Provider=SQLite;Data Source=/home/me/"
                                           "visits.db\" or \"Provider=PostgreSQL;Host=server;"
                                           "Port=5432;Database=survey;User ID=me;Password=...\"."),
                            this);
    hint->setWordWrap(true);
    auto* layout = new QGridLayout(this);
    layout->addWidget(m_stringMethod, 0, 0, 1, 2);
    layout->addWidget(m_stringEdit, 1, 0, 1, 2);
    layout->addWidget(hint, 2, 0, 1, 2);
    layout->addWidget(m_fileMethod, 3, 0, 1, 2);
    layout->addWidget(m_fileEdit, 4, 0);
    layout->addWidget(m_browse, 4, 1);
    layout->addWidget(buttons, 5, 0, 1, 2);
    setMinimumWidth(460);
}

// Picks the method from the connection handed in. "Provider=SQLite;Data Source=/home/me/visits.db"
// opens on the file method with the path in the file line; a string that does not begin with the
// SQLite prefix, or an empty one, opens on the string method.
void CSelectDatabaseDlg::OnInitDialog() {
    m_initialised = true;
    m_method = 0;
    if (m_connection.startsWith(kSqlitePrefix, Qt::CaseInsensitive)) {
        m_file = ConnectionStringValue(m_connection, QStringLiteral("Data Source"));
        m_method = 1;
    }
    m_stringEdit->setText(m_connection);
    m_fileEdit->setText(m_file);
    (m_method == 1 ? m_fileMethod : m_stringMethod)->setChecked(true);
    EnableByMethod();
}

void CSelectDatabaseDlg::showEvent(QShowEvent* event) {
    if (!m_initialised) OnInitDialog();
    QDialog::showEvent(event);
}

void CSelectDatabaseDlg::EnableByMethod() {
    m_stringEdit->setEnabled(m_method == 0);
    m_fileEdit->setEnabled(m_method == 1);
    m_browse->setEnabled(m_method == 1);
}

void CSelectDatabaseDlg::OnBrowse() {
    // A save-style dialog: the user may pick a database or name a new one.
    const QString file =
        Ui().GetSaveFileName(this,
                             QStringLiteral("SQLite Databases|*.db;*.sqlite;*.sqlite3|All "
                                            "Files|*.*||"),
                             QStringLiteral("db"), FALSE);
    // An empty name means nothing was picked; both edit lines and the connection stay as they
    // were.
    if (file.isEmpty()) return;
    m_file = file;
    m_fileEdit->setText(file);
    m_connection = SqliteConnectionString(file);
    m_stringEdit->setText(m_connection);
}

void CSelectDatabaseDlg::accept() {
    m_connection = m_stringEdit->text();
    m_file = m_fileEdit->text();
    // An empty connection never closes the dialog. With the file method chosen and no file named,
    // it turns to the string method; the line has to be enabled before setFocus, since a disabled
    // widget does not take the focus.
    if (m_connection.isEmpty()) {
        if (m_method == 1) {
            m_method = 0;
            m_stringMethod->setChecked(true);
            EnableByMethod();
        }
        m_stringEdit->setFocus();
        return;
    }
    // A file named for the SQLite method that is not there yet becomes an
    // empty database, so that the connection test finds it.
    if (m_method == 1 && !m_file.isEmpty() && !QFileInfo::exists(m_file)) {
        // A failure is not shown here and the dialog still closes with OK. CDatabaseOptionsDlg
        // then runs TestConnection on the same string, which shows the errors and leads back to
        // this dialog.
        CDatabaseConnection db;
        if (db.Open(m_connection, TRUE)) db.Close();
    }
    QDialog::accept();
}

// ---- Database Output Options ----

CDatabaseOptionsDlg::CDatabaseOptionsDlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Database Output Options"));
    setFont(AppNormalFont());
    m_tableBox = new QComboBox(this);
    m_tableBox->setEditable(true);
    // Enter on a typed table name must not add that name to the list of tables read from the
    // database.
    m_tableBox->setInsertPolicy(QComboBox::NoInsert);
    m_errorsBox = new QComboBox(this);
    m_errorsBox->addItems({QStringLiteral("Popup Message Box"), QStringLiteral("Activity Window")});
    m_projectFields = new QListWidget(this);
    m_tableFields = new QListWidget(this);
    m_select = new QPushButton(QStringLiteral("&Select Database..."), this);
    m_guess = new QPushButton(QStringLiteral("&Guess Mapping"), this);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &CDatabaseOptionsDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_select, &QPushButton::clicked, this, &CDatabaseOptionsDlg::OnSelectDatabase);
    connect(m_guess, &QPushButton::clicked, this, &CDatabaseOptionsDlg::OnGuessMapping);
    connect(m_projectFields, &QListWidget::currentRowChanged, this,
            &CDatabaseOptionsDlg::OnProjectFieldChanged);
    connect(m_tableFields, &QListWidget::itemSelectionChanged, this,
            &CDatabaseOptionsDlg::OnTableFieldChanged);
    connect(m_tableBox, &QComboBox::textActivated, this, &CDatabaseOptionsDlg::OnTableChosen);
    // Picking from the list reports through textActivated, typing through editingFinished, which
    // comes on Enter and again when the focus leaves. OnTableChosen drops the repeats.
    connect(m_tableBox->lineEdit(), &QLineEdit::editingFinished, this,
            [this] { OnTableChosen(m_tableBox->currentText()); });
    connect(m_errorsBox, &QComboBox::currentIndexChanged, this,
            [this](int index) { m_errorsIn = index; });

    auto* tableLabel = new QLabel(QStringLiteral("&Table Name:"), this);
    tableLabel->setBuddy(m_tableBox);
    auto* errorsLabel = new QLabel(QStringLiteral("Display errors in:"), this);
    errorsLabel->setBuddy(m_errorsBox);
    auto* projectLabel = new QLabel(QStringLiteral("&Project Fields:"), this);
    projectLabel->setBuddy(m_projectFields);
    auto* fieldsLabel = new QLabel(QStringLiteral("Ta&ble Fields:"), this);
    fieldsLabel->setBuddy(m_tableFields);
    auto* grid = new QGridLayout(this);
    grid->addWidget(tableLabel, 0, 0);
    grid->addWidget(m_tableBox, 0, 1);
    grid->addWidget(m_select, 0, 2);
    grid->addWidget(errorsLabel, 1, 0);
    grid->addWidget(m_errorsBox, 1, 1);
    grid->addWidget(m_guess, 1, 2);
    grid->addWidget(projectLabel, 2, 0, 1, 2);
    grid->addWidget(fieldsLabel, 2, 2);
    grid->addWidget(m_projectFields, 3, 0, 1, 2);
    grid->addWidget(m_tableFields, 3, 2);
    grid->addWidget(buttons, 4, 0, 1, 3);
    resize(520, 380);
}

void CDatabaseOptionsDlg::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // The reject is queued so that the dialog closes from the event loop, once this show event is
    // over, and not from inside it.
    if (!m_initialised && !OnInitDialog())
        QMetaObject::invokeMethod(this, &QDialog::reject, Qt::QueuedConnection);
}

// An empty connection fails without a message, so a new output goes straight to the select dialog.
// The connection opened here serves the test alone.
BOOL CDatabaseOptionsDlg::TestConnection() {
    if (m_connection.isEmpty()) return FALSE;
    CWaitCursor wait;
    CDatabaseConnection db;
    if (!db.Open(m_connection)) {
        ShowErrors(db);
        return FALSE;
    }
    return TRUE;
}

void CDatabaseOptionsDlg::ListTables() {
    CWaitCursor wait;
    // Filling an empty combo box makes its first item current and puts that name in the edit line.
    // The text is therefore saved first and put back last, or the user's table would be replaced
    // by the first one listed.
    const QString typed = m_tableBox->currentText();
    m_tableBox->clear();
    CDatabaseConnection db;
    QStringList tables;
    if (!db.Open(m_connection) || !db.ListTables(&tables)) ShowErrors(db);
    m_tableBox->addItems(tables);
    m_tableBox->setEditText(typed);
}

void CDatabaseOptionsDlg::ListFields() {
    CWaitCursor wait;
    // Clearing and filling the list can change its selection; the guard keeps OnTableFieldChanged
    // from storing such a change as the user's choice.
    m_guard = true;
    m_tableFields->clear();
    m_tableFields->addItem(kNone);
    // Noted before the query, so a table that could not be read also counts as listed: the list
    // then holds just "(None)", and leaving the table box again does not repeat the error.
    m_listedTable = m_table;
    CDatabaseConnection db;
    QStringList fields;
    if (!db.Open(m_connection) || !db.ListFields(m_table, &fields)) ShowErrors(db);
    SortNoCase(fields);
    m_tableFields->addItems(fields);
    m_guard = false;
    // Runs after the guard is lifted, since it returns at once while the guard is set. It selects
    // the current project field's row in the new list.
    OnProjectFieldChanged();
}

// Answers the first row whose text begins with the name, in any case, or 0 when there is none.
// Because the rows are sorted, an exact name wins: for Q1, with the fields Q1 and Q10, it finds
// Q1. The search starts at 1 to pass over "(None)".
int CDatabaseOptionsDlg::FindTableField(const QString& name) const {
    for (int i = 1; i < m_tableFields->count(); ++i)
        if (m_tableFields->item(i)->text().startsWith(name, Qt::CaseInsensitive)) return i;
    return 0;
}

BOOL CDatabaseOptionsDlg::OnInitDialog() {
    m_initialised = true;
    if (m_output) {
        m_connection = m_output->m_connection;
        m_table = m_output->m_table;
        m_errorsIn = m_output->m_errorsTo == 1 ? 1 : 0;
    }
    // Repeats until a connection opens; each failed string is offered again for correction. Cancel
    // answers FALSE, and showEvent then closes this dialog too.
    while (!TestConnection()) {
        CSelectDatabaseDlg select(this, m_connection);
        if (Ui().RunModal(&select) != QDialog::Accepted) return FALSE;
        m_connection = select.m_connection;
    }
    QStringList names = {QStringLiteral("_GUID"), QStringLiteral("_UnitID"),
                         QStringLiteral("_Date"), QStringLiteral("_Finished")};
    // Without a project the list holds only the four fixed names above. Points that are kept out
    // of the data store or have no name cannot be mapped.
    for (int i = 0; m_project && i < m_project->GetPageCount(); ++i) {
        const CPage* page = m_project->GetPage(i);
        for (int j = 0; j < page->GetPointCount(); ++j) {
            const CBasePoint* p = page->GetPoint(j);
            if (p && p->m_includeInDataStore && !p->m_name.isEmpty()) names << p->m_name;
        }
    }
    SortNoCase(names);
    m_guard = true;
    m_projectFields->clear();
    for (const QString& name : names) {
        auto* item = new QListWidgetItem(name, m_projectFields);
        item->setData(Qt::UserRole, 0);
    }
    m_guard = false;
    m_tableBox->setEditText(m_table);
    ListTables();
    m_tableBox->setEditText(m_table);
    if (!m_table.isEmpty()) {
        // The saved map holds column names, so the table's fields must be listed before the names
        // can be turned into rows. With the fields id and name, a pair for _GUID and id stores row
        // 1.
        ListFields();
        if (m_output) {
            for (int i = 0; i < m_projectFields->count(); ++i) {
                QListWidgetItem* item = m_projectFields->item(i);
                for (const auto& [field, column] : m_output->m_fieldMap) {
                    if (field != item->text()) continue;
                    if (const int row = FindTableField(column)) item->setData(Qt::UserRole, row);
                    // The first pair for a field decides. When its column is not found, the field
                    // keeps row 0 and shows as unmapped.
                    break;
                }
            }
        }
    }
    m_errorsBox->setCurrentIndex(m_errorsIn);
    return TRUE;
}

// Shows the stored pairing by selecting its row. A field with row 0, or a row past the end of the
// list, gets no selection at all. The guard stops OnTableFieldChanged from answering the selection
// made here.
void CDatabaseOptionsDlg::OnProjectFieldChanged() {
    if (m_guard) return;
    m_guard = true;
    QListWidgetItem* item = m_projectFields->currentItem();
    const int row = item ? item->data(Qt::UserRole).toInt() : 0;
    m_tableFields->clearSelection();
    if (item && row > 0 && row < m_tableFields->count()) m_tableFields->setCurrentRow(row);
    m_guard = false;
}

void CDatabaseOptionsDlg::OnTableFieldChanged() {
    if (m_guard) return;
    QListWidgetItem* project = m_projectFields->currentItem();
    // A column can be paired only with a selected project field; without one the click is undone,
    // under the guard so that the undoing does not call this method again.
    if (!project || !project->isSelected()) {
        m_guard = true;
        m_tableFields->clearSelection();
        m_guard = false;
        return;
    }
    const QList<QListWidgetItem*> chosen = m_tableFields->selectedItems();
    if (chosen.isEmpty()) return;
    // Clicking "(None)" stores 0 and so removes the pairing. An empty selection has already
    // returned above and leaves the stored row alone.
    project->setData(Qt::UserRole, m_tableFields->row(chosen.first()));
}

void CDatabaseOptionsDlg::OnTableChosen(const QString& table) {
    m_table = table;
    // The count tells a table already listed from the state before the first listing, when the
    // list is empty and lacks even "(None)".
    if (m_table == m_listedTable && m_tableFields->count() > 0) return;
    ListFields();
}

void CDatabaseOptionsDlg::OnSelectDatabase() {
    const QString old = m_connection;
    for (;;) {
        CSelectDatabaseDlg select(this, m_connection);
        if (Ui().RunModal(&select) != QDialog::Accepted) {
            // Failed attempts have overwritten m_connection by now, so Cancel goes back to the
            // connection held when the button was pressed.
            m_connection = old;
            return;
        }
        m_connection = select.m_connection;
        if (TestConnection()) {
            ListTables();
            return;
        }
    }
}

void CDatabaseOptionsDlg::OnGuessMapping() {
    int count = 0;
    QStringList guessed;
    for (int i = 0; i < m_projectFields->count(); ++i) {
        QListWidgetItem* item = m_projectFields->item(i);
        QString name = item->text();
        int row = FindTableField(name);
        // Tries the name as it stands, then with its first dot after the opening character turned
        // into an underscore: Q1.Age looks for Q1_Age, and A.B.C for A_B.C. Fields with no match
        // keep the row they had.
        if (!row && name.indexOf(QLatin1Char('.'), 1) > 0) {
            name[name.indexOf(QLatin1Char('.'), 1)] = QLatin1Char('_');
            row = FindTableField(name);
        }
        if (!row) continue;
        item->setData(Qt::UserRole, row);
        ++count;
        guessed << item->text();
    }
    AfxMessageBox(FormatString(IDS_GUESSED_FIELDS, {count}) + guessed.join(QStringLiteral(", ")),
                  MB_ICONINFORMATION);
    // The current field may have been given a new row, so its selection is shown afresh.
    OnProjectFieldChanged();
}

void CDatabaseOptionsDlg::accept() {
    m_table = m_tableBox->currentText();
    m_errorsIn = m_errorsBox->currentIndex() == 1 ? 1 : 0;
    if (m_output) {
        m_output->m_connection = m_connection;
        m_output->m_table = m_table;
        m_output->m_errorsTo = m_errorsIn;
        // The map is rebuilt from the rows and holds only fields that have a column. Names are
        // stored because a row number has meaning only for the list now on show.
        m_output->m_fieldMap.clear();
        for (int i = 0; i < m_projectFields->count(); ++i) {
            const QListWidgetItem* item = m_projectFields->item(i);
            const int row = item->data(Qt::UserRole).toInt();
            if (row <= 0 || row >= m_tableFields->count()) continue;
            const QString column = m_tableFields->item(row)->text();
            if (!column.isEmpty()) m_output->m_fieldMap.emplace_back(item->text(), column);
        }
    }
    QDialog::accept();
}

BOOL RunDatabaseOptions(CDatabaseOutput* output) {
    if (!output) return FALSE;
    // Project and output must be set before RunModal, because OnInitDialog reads them on the first
    // show. The output has changed only if this answers TRUE.
    CDatabaseOptionsDlg dlg;
    dlg.m_project = output->GetProject();
    dlg.m_output = output;
    return Ui().RunModal(&dlg) == QDialog::Accepted;
}

// Hands the dialog to the output code as a function, so that code can open it without including
// the designer's headers.
void InstallDatabaseDialogs() { SetDatabaseOptionsDialog(RunDatabaseOptions); }
