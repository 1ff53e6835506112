// CProjectWnd: the window a project opens in. It owns the project: closing it closes every
// other window of the project and deletes the project. It shows the project's five tasks as
// large icons and implements Save As by closing and reopening the project under the new path.
#pragma once

#include "designer/shell/ChildWnd.h"

class QListWidget;

class CProjectWnd : public CChildWnd {
public:
    static constexpr const char* kClassName = "CProjectWnd";

    // Takes ownership of project.
    CProjectWnd(CMainFrame* frame, CQuartoProject* project);
    ~CProjectWnd() override;

    QListWidget* TaskList() const { return m_tasks; }
    BOOL& NewProjectFlag() { return m_newProject; }
    const QString& PendingPath() const { return m_pendingPath; }
    void UpdateTitle();
    void SaveAs();

    static const char* const kSaveAsFilter;

protected:
    BOOL OnClose() override;
    void OnDestroy() override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void RunSelectedTasks();

    QListWidget* m_tasks;
    QString m_pendingPath;
    BOOL m_newProject = FALSE;
};
