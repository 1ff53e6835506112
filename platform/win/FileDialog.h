// The common file dialogs as a service: the default runs Qt's file dialog; tests install
// CScriptedFileDialogs so that a point or window asking for a file runs headless.
//
// Filters are in the class library's form: "Name|*.a;*.b|Other|*.*||".
#pragma once

#include "platform/com/Base.h"

#include <QString>

#include <deque>
#include <vector>

class QWidget;

struct FileDialogRequest {
    BOOL save = FALSE;
    QString filter;
    QString defaultExt;    // added to a chosen name without extension
    QString proposedName;  // the name the dialog starts with
    QString folder;        // the folder the dialog starts in (empty: the dialog's choice)
    BOOL promptOverwrite = FALSE;
    BOOL hideReadOnly = FALSE;
};

class CFileDialogService {
public:
    virtual ~CFileDialogService() = default;
    // The chosen path; empty when cancelled.
    virtual QString Run(const FileDialogRequest& request, QWidget* owner) = 0;
};

// The service in use: the installed one, else Qt's dialogs.
CFileDialogService& FileDialogs();
// Installs a service (not owned); nullptr restores the default.
void SetFileDialogService(CFileDialogService* service) noexcept;
// Qt's dialog, as the default service runs it.
QString RunQtFileDialog(const FileDialogRequest& request, QWidget* owner);

// The class library's filter form as a Qt name filter list ("Name (*.a *.b);;..."). The dialog
// shows each filter's name alone, as the class library's dialogs do.
QString QtFileFilter(const QString& mfcFilter);
// Adds the default extension when the chosen name has none.
QString WithDefaultExtension(const QString& path, const QString& defaultExt);

// Test double: records every request and answers from a script (a path, or an empty
// text for Cancel); when the script is used up it cancels.
class CScriptedFileDialogs : public CFileDialogService {
public:
    CScriptedFileDialogs() { SetFileDialogService(this); }
    ~CScriptedFileDialogs() override { SetFileDialogService(nullptr); }
    CScriptedFileDialogs(const CScriptedFileDialogs&) = delete;
    CScriptedFileDialogs& operator=(const CScriptedFileDialogs&) = delete;

    void Answer(const QString& path) { m_answers.push_back(path); }
    const std::vector<FileDialogRequest>& Asked() const { return m_asked; }
    QString Run(const FileDialogRequest& request, QWidget*) override {
        m_asked.push_back(request);
        if (m_answers.empty()) return QString();
        QString path = m_answers.front();
        m_answers.pop_front();
        return path;
    }

private:
    std::deque<QString> m_answers;
    std::vector<FileDialogRequest> m_asked;
};
