// The database output's dialogs.
//
// Select Database (192): the connection string, typed, or made from an SQLite
// database file that the user picks or names (a new file is created as an
// empty database on OK).
//
// Database Output Options (151): the database, the table, how errors are
// shown and the mapping of project fields (the four system fields and every
// stored point) to table fields. While it is open the mapping lives in the
// lists: each project field item carries, as its data, the row of its table
// field in the table fields list, whose row 0 is "(None)" (not mapped).
#pragma once

#include "platform/com/Base.h"

#include <QDialog>

class CDatabaseOutput;
class CQuartoProject;
class QComboBox;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;

class CSelectDatabaseDlg : public QDialog {
public:
    enum : int {
        kStringMethod = 1178,
        kFileMethod = 1179,
        kString = 1180,
        kFile = 1181,
        kBrowse = 1182
    };
    CSelectDatabaseDlg(QWidget* parent, const QString& connection);

    // Read by the caller after OK.
    QString m_connection;
    QString m_file;
    int m_method = 0;  // 0 connection string, 1 SQLite file

    // The values into the controls, as when the dialog opens.
    void OnInitDialog();
    void OnBrowse();
    // OK: closes only with a connection string.
    void accept() override;

    QRadioButton* StringMethod() const { return m_stringMethod; }
    QRadioButton* FileMethod() const { return m_fileMethod; }
    QLineEdit* StringEdit() const { return m_stringEdit; }
    QLineEdit* FileEdit() const { return m_fileEdit; }
    QPushButton* BrowseButton() const { return m_browse; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void EnableByMethod();
    QRadioButton* m_stringMethod;
    QRadioButton* m_fileMethod;
    QLineEdit* m_stringEdit;
    QLineEdit* m_fileEdit;
    QPushButton* m_browse;
    bool m_initialised = false;
};

class CDatabaseOptionsDlg : public QDialog {
public:
    enum : int {
        kTable = 1043,
        kProjectFields = 1044,
        kTableFields = 1045,
        kGuess = 1069,
        kSelectDatabase = 1099,
        kErrorsIn = 1192
    };
    explicit CDatabaseOptionsDlg(QWidget* parent = nullptr);

    // Set before it runs.
    CQuartoProject* m_project = nullptr;
    CDatabaseOutput* m_output = nullptr;

    QString m_connection;
    QString m_table;
    int m_errorsIn = 0;

    // What the dialog does when it opens; FALSE when the user cancelled the
    // database selection (the dialog then closes as cancelled).
    BOOL OnInitDialog();
    void OnSelectDatabase();
    void OnGuessMapping();
    void OnProjectFieldChanged();
    void OnTableFieldChanged();
    void OnTableChosen(const QString& table);
    void accept() override;

    // The connection test: FALSE at once for an empty string, else open and
    // close it, showing the errors when it fails.
    BOOL TestConnection();
    void ListTables();
    void ListFields();

    QComboBox* TableBox() const { return m_tableBox; }
    QComboBox* ErrorsBox() const { return m_errorsBox; }
    QListWidget* ProjectFields() const { return m_projectFields; }
    QListWidget* TableFields() const { return m_tableFields; }
    QPushButton* SelectButton() const { return m_select; }
    QPushButton* GuessButton() const { return m_guess; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    // The first table field row (from 1) whose name begins with name, ignoring
    // case; 0 when none.
    int FindTableField(const QString& name) const;
    QComboBox* m_tableBox;
    QComboBox* m_errorsBox;
    QListWidget* m_projectFields;
    QListWidget* m_tableFields;
    QPushButton* m_select;
    QPushButton* m_guess;
    QString m_listedTable;
    bool m_guard = false;
    bool m_initialised = false;
};

// CDatabaseOutput::Configure as the designer runs it: the options dialog on
// the output; TRUE on OK. InstallDatabaseDialogs makes it the output's.
BOOL RunDatabaseOptions(CDatabaseOutput* output);
void InstallDatabaseDialogs();
