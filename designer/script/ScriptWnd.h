// CScriptWnd: the window in which the user edits a project's data script, with VBScript
// colouring and spelling correction of known words. Every change the editor notifies is copied
// whole into the project's data script, which is then marked modified; opening the window
// switches the script on. One per project, found through the frame's child registry.
#pragma once

#include "designer/script/CodeEdit.h"
#include "designer/script/SyntaxColourer.h"
#include "designer/shell/ChildWnd.h"

class CPathwayScript;

class CScriptWnd : public CChildWnd {
public:
    static constexpr const char* kClassName = kScriptWnd;
    static constexpr int kEditorId = 100;

    CScriptWnd(CMainFrame* frame, CQuartoProject* project);
    ~CScriptWnd() override;

    // Marks the line (0-based), selects it, scrolls to it and shows text in a message box.
    void ShowScriptError(int line, int character, const QString& text);
    // The same without the box (the caller says the text otherwise).
    void MarkScriptError(int line);

    CCodeEdit* GetEditor() const { return m_edit; }
    // The project's data script, NULL when the project has no pathway.
    CPathwayScript* GetScript() const;

    // The project's script window, opened when it has none; NULL without a main frame.
    static CScriptWnd* Open(CMainFrame* frame, CQuartoProject* project);

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    // The project goes with its project window: nothing reaches it once this window is
    // destroyed (a change notification may still be on its way).
    void OnDestroy() override;

private:
    void OnEditorChanged();

    CVBScriptColourer m_colourer;  // outlives the editor's use of it
    CCodeEdit* m_edit;
};

// The program's services for the data script host and the script engine's boxes: errors
// open the project's script window, MsgBox and InputBox use the desktop's dialogs, and
// telegrams sent to the server reach the script. Installed once by the program.
void InstallScriptServices();
