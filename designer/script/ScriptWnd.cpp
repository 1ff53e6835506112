/*
 * Joins the data script editor window to the program services that the script host calls. A window
 * is built, then Create enters it in the frame's child registry, where Open finds it again for the
 * same project. Edits travel from the editor through OnEditorChanged into the project's script.
 * Errors come the other way: the script host calls the UI object, which opens the window and marks
 * the line. InstallScriptServices must run before the host can reach these objects.
 */
#include "designer/script/ScriptWnd.h"

#include "core/QuartoProject.h"
#include "designer/shell/CmdUI.h"
#include "designer/shell/Icons.h"
#include "designer/shell/MainFrame.h"
#include "designer/shell/OrdlApp.h"
#include "exchange/pathway/DataPathway.h"
#include "exchange/pathway/DataScript.h"
#include "platform/mfc/Services.h"
#include "platform/mfc/StringTable.h"
#include "platform/vbscript/Prompts.h"
#include "platform/win/Window.h"
#include "resources/designer/DesignerResources.h"

#include <algorithm>

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QInputDialog>
#include <QMimeData>

CScriptWnd::CScriptWnd(CMainFrame* frame, CQuartoProject* project)
    : CChildWnd(frame, project, kClassName), m_edit(new CCodeEdit(this, kEditorId)) {
    if (project) setWindowTitle(FormatString(IDS_TITLE_SCRIPT, {project->m_title}));
    setWindowIcon(QIcon(QPixmap::fromImage(DrawIconResource(IDI_TASK_DATA, 16))));
    // These names go in through AddWord, so they are corrected and coloured as known words, not as
    // keywords. A name that is also in the built-in function list, such as TypeName, still counts
    // as a keyword.
    m_colourer.AddWord(QString::fromLatin1(CVBScriptColourer::ObjectModelWords()));
    m_edit->SetColourer(&m_colourer);
    m_edit->setFrameShape(QFrame::StyledPanel);
    setWidget(m_edit);
    setFocusProxy(m_edit);
    resize(560, 420);
    m_edit->SetChangeHandler([this](int) { OnEditorChanged(); });
    if (CPathwayScript* script = GetScript()) {
        script->SetEnabled(TRUE);
        m_edit->SetText(script->GetText());
    }

    OnCommand(ID_EDIT_CUT, [this] { m_edit->Cut(); });
    OnCommand(ID_EDIT_COPY, [this] { m_edit->Copy(); });
    OnCommand(ID_EDIT_DELETE, [this] { m_edit->DeleteSelection(); });
    OnCommand(ID_EDIT_PASTE, [this] { m_edit->Paste(); });
    // Equal ends mean an empty selection, which leaves cut, copy and delete nothing to act on.
    auto selected = [this](CCmdUI* ui) {
        CodePos a, b;
        m_edit->GetSelection(&a, &b);
        ui->Enable(!(a == b));
    };
    OnUpdate(ID_EDIT_CUT, selected);
    OnUpdate(ID_EDIT_COPY, selected);
    OnUpdate(ID_EDIT_DELETE, selected);
    OnUpdate(ID_EDIT_PASTE, [](CCmdUI* ui) {
        const QMimeData* data = QApplication::clipboard()->mimeData();
        ui->Enable(data && data->hasText());
    });
}

// A window deleted without DestroyWindow still has its project, so the clean-up runs here. It
// can't wait for the base destructor, because by then this class's OnDestroy is no longer
// reachable through the virtual call.
CScriptWnd::~CScriptWnd() {
    if (!IsDestroyed() && m_project) OnDestroy();
    // The editor, a child widget, goes after the members: it lets go of the colouriser now.
    m_edit->SetColourer(nullptr);
}

// The base takes the window off the frame's list first, while m_project still names the project.
// Clearing the pointer afterwards keeps a late OnEditorChanged from using a project that may be
// gone.
void CScriptWnd::OnDestroy() {
    CChildWnd::OnDestroy();
    m_project = nullptr;
}

CPathwayScript* CScriptWnd::GetScript() const {
    CDataPathway* pathway = CDataPathway::Of(m_project);
    return pathway ? pathway->GetScript() : nullptr;
}

// The script is looked up anew at each change, not kept as a pointer, so a pathway that comes or
// goes while the window is open is noticed. Without one, the edit stays in the editor alone.
void CScriptWnd::OnEditorChanged() {
    if (CPathwayScript* script = GetScript()) {
        script->SetText(m_edit->GetAllText());
        script->SetModified(TRUE);
    }
}

void CScriptWnd::MarkScriptError(int line) {
    m_edit->SetMarkedLine(line);
    m_edit->SetSelection({0, line}, {0, line + 1});
    m_edit->SetCaret({0, line});
    m_edit->EnsureVisible(0, line);
}

// The line is marked before the box opens, since the box holds this call until it is answered and
// the user should see the place meanwhile.
void CScriptWnd::ShowScriptError(int line, int, const QString& text) {
    MarkScriptError(line);
    AfxMessageBox(text, MB_OK);
}

void CScriptWnd::contextMenuEvent(QContextMenuEvent* event) {
    if (CMainFrame* frame = GetMainFrame())
        frame->TrackPopup(frame->GetContextMenu(2), event->globalPos());
}

// The constructor does not register the window; Create does, and without it the next Open would
// build a second one. A window found here is brought forward as it is, and its text is not loaded
// again.
CScriptWnd* CScriptWnd::Open(CMainFrame* frame, CQuartoProject* project) {
    if (!frame || !project) return nullptr;
    if (auto* found = dynamic_cast<CScriptWnd*>(frame->FindChild(kScriptWnd, project))) {
        found->BringToTop();
        return found;
    }
    auto* wnd = new CScriptWnd(frame, project);
    wnd->Create();
    return wnd;
}

namespace {

// The main frame is a Qt window of its own; the script engine knows windows by handle, so the
// frame gets one: a hidden window inside it, made when the engine first asks.
const char kFrameWindowClass[] = "OrdlScriptOwner";

// The window exists to lend its handle, so it has no messages of its own to handle.
LRESULT FrameWindowProc(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    return DefWindowProc(wnd, msg, wParam, lParam);
}

// The application object is asked for at each call and not stored, so these answers follow the
// frame and the wireless server as they come and go.
class CProgramScriptUi : public CDataScriptUi {
public:
    // The text is shown once on either path: by the script window, or by a plain box when there is
    // no application, main frame or project to open a window with.
    void ShowScriptError(CQuartoProject* project, ULONG line, LONG character,
                         const QString& text) override {
        COrdlApp* app = COrdlApp::Instance();
        CScriptWnd* wnd = app ? CScriptWnd::Open(app->GetMainFrame(), project) : nullptr;
        if (wnd)
            wnd->ShowScriptError(static_cast<int>(line), static_cast<int>(character), text);
        else
            AfxMessageBox(text, MB_OK);
    }
    // MarkScriptError shows no text, so the base's handling follows whether or not a window could
    // be opened.
    void NoticeScriptError(CQuartoProject* project, ULONG line, LONG character,
                           const QString& text) override {
        COrdlApp* app = COrdlApp::Instance();
        if (CScriptWnd* wnd = app ? CScriptWnd::Open(app->GetMainFrame(), project) : nullptr)
            wnd->MarkScriptError(static_cast<int>(line));
        CDataScriptUi::NoticeScriptError(project, line, character, text);
    }
    // Script errors and the skip line go to the wireless activity log while the server exists.
    BOOL HasLog() override { return Server() != nullptr; }
    void Log(const QString& line) override {
        if (IWirelessServer* server = Server()) server->LogLine(line);
    }
    HWND MainWindow() override {
        COrdlApp* app = COrdlApp::Instance();
        CMainFrame* frame = app ? app->GetMainFrame() : nullptr;
        if (!frame) return nullptr;
        // The kept handle is reused only if it is still a window, has a widget and that widget
        // sits in the current frame. IsWindow comes first because the handle may have outlived its
        // window.
        QWidget* held = IsWindow(m_frameWindow) ? GetWindowWidget(m_frameWindow) : nullptr;
        if (held && held->window() == frame) return m_frameWindow;
        // One made for an earlier frame went with it.
        m_frameWindow = nullptr;
        // The class is registered at the first call that gets this far and the result is kept, so
        // a failure is not tried again.
        static const BOOL registered =
            RegisterClass(QString::fromLatin1(kFrameWindowClass), FrameWindowProc);
        if (!registered) return nullptr;
        HWND wnd = CreateWindowEx(0, QString::fromLatin1(kFrameWindowClass), QString(), 0, 0, 0, 0,
                                  0, nullptr, 0);
        QWidget* widget = GetWindowWidget(wnd);
        if (!widget) return nullptr;
        // As a child of the frame the widget is deleted with it, which is why a new frame needs a
        // new handle. The handle is stored after this succeeds, so a failed attempt leaves null
        // and the next call starts over.
        widget->setParent(frame);
        widget->hide();
        m_frameWindow = wnd;
        return wnd;
    }
    // The engine's own boxes are modal Qt dialogs, which hold the frame's other windows
    // already: there is nothing more to switch while one is up.
    HRESULT EnableModeless(BOOL) override { return COrdlApp::Instance() ? S_OK : E_FAIL; }

private:
    static IWirelessServer* Server() {
        COrdlApp* app = COrdlApp::Instance();
        return app ? app->GetWireless() : nullptr;
    }
    HWND m_frameWindow = nullptr;
};

// MsgBox's buttons, icons and answers are the message box's own numbers. Inside an event no
// command of the user's runs, nobody may be there: the text goes to the log and a notice, and
// the answer is the default button's (InputBox: cancelled).
int32_t DefaultAnswer(int32_t buttons) {
    static const int32_t answers[][3] = {{1, 1, 1}, {1, 2, 2}, {3, 4, 5},
                                         {6, 7, 2}, {6, 7, 7}, {4, 2, 2}};
    const int set = buttons & 0xF;
    if (set > 5) return 1;
    return answers[set][std::min((buttons >> 8) & 0xF, 2)];
}

class CProgramScriptPrompts : public VBScriptPrompts {
public:
    int32_t MessageBox(HWND, const std::u16string& text, int32_t buttons,
                       const std::u16string& title) override {
        if (ReportUnattendedScriptMessage(QString::fromStdU16String(text)))
            return DefaultAnswer(buttons);
        return Prompts().MessageBox(QString::fromStdU16String(text),
                                    QString::fromStdU16String(title), static_cast<UINT>(buttons));
    }
    // The answer is written only on OK. An empty entry that was confirmed therefore returns true
    // with an empty string, while a cancelled box returns false and leaves *answer untouched.
    bool InputBox(HWND, const std::u16string& prompt, const std::u16string& title,
                  const std::u16string& initial, std::u16string* answer) override {
        if (ReportUnattendedScriptMessage(QString::fromStdU16String(prompt))) return false;
        bool ok = false;
        const QString text =
            QInputDialog::getText(QApplication::activeWindow(), QString::fromStdU16String(title),
                                  QString::fromStdU16String(prompt), QLineEdit::Normal,
                                  QString::fromStdU16String(initial), &ok);
        if (ok && answer) *answer = text.toStdU16String();
        return ok;
    }
};

// ITelegram.SendToClient through the program's wireless server.
class CProgramTelegramHost : public CScriptTelegramHost {
public:
    // Without an application or a running server the telegram goes nowhere and the result is
    // FALSE; otherwise the server's own result is passed on.
    BOOL SendToWirelessClient(const QString& unitId, CTelegram& telegram) override {
        COrdlApp* app = COrdlApp::Instance();
        IWirelessServer* server = app ? app->GetWireless() : nullptr;
        return server && server->SendTelegramToUnit(telegram, unitId);
    }
};

}  // namespace

// The setters receive addresses, so the objects are static and live until the program ends. A
// second call hands over the same three objects.
void InstallScriptServices() {
    static CProgramScriptUi ui;
    static CProgramScriptPrompts prompts;
    static CProgramTelegramHost telegrams;
    RegisterVBScriptEngine();
    SetDataScriptUi(&ui);
    SetVBScriptPrompts(&prompts);
    SetTelegramHost(&telegrams);
}
