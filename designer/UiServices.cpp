/*
 * Puts file dialogs, modal dialogs, popup menus, the Shift state and URL opening behind one
 * object, CUiServices, which callers reach through Ui(). SetUiServices can put another object in
 * its place. Message boxes take a separate path: InstallQtPromptService registers a prompt service
 * that turns Win32 message box flags into a QMessageBox and its answer back into an ID such as
 * IDOK.
 */
#include "designer/UiServices.h"

#include "platform/mfc/Services.h"
#include "platform/win/FileDialog.h"

#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QMenu>
#include <QMessageBox>
#include <QUrl>

namespace {
CUiServices g_default;
// Not owned. While it is null, Ui() falls back to g_default.
CUiServices* g_services = nullptr;

QString Run(QWidget* owner, const QString& filter, const QString& defaultExt, bool save,
            bool promptOverwrite) {
    FileDialogRequest request;
    request.save = save;
    request.filter = filter;
    request.defaultExt = defaultExt;
    request.promptOverwrite = promptOverwrite;
    return RunQtFileDialog(request, owner);
}

class CQtPrompts : public CPromptService {
public:
    // Decodes type field by field: the icon bits, the button set and the default button each have
    // their own mask. The table of buttons built on the way serves twice, to fill the box and to
    // translate the clicked button into its Win32 ID.
    int MessageBox(const QString& text, const QString& caption, UINT type) override {
        QMessageBox box(QApplication::activeWindow());
        box.setWindowTitle(caption);
        box.setText(text);
        switch (type & MB_ICONMASK) {
        case MB_ICONHAND: box.setIcon(QMessageBox::Critical); break;
        case MB_ICONQUESTION: box.setIcon(QMessageBox::Question); break;
        case MB_ICONEXCLAMATION: box.setIcon(QMessageBox::Warning); break;
        case MB_ICONASTERISK: box.setIcon(QMessageBox::Information); break;
        default: break;
        }
        struct B {
            QMessageBox::StandardButton button;
            int id;
        };
        // The order matters: the default button is picked by its index in this table.
        std::vector<B> buttons;
        switch (type & MB_TYPEMASK) {
        case MB_OKCANCEL: buttons = {{QMessageBox::Ok, IDOK}, {QMessageBox::Cancel, IDCANCEL}}; break;
        case MB_YESNOCANCEL:
            buttons = {{QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO},
                       {QMessageBox::Cancel, IDCANCEL}};
            break;
        case MB_YESNO: buttons = {{QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}}; break;
        case MB_RETRYCANCEL:
            buttons = {{QMessageBox::Retry, IDRETRY}, {QMessageBox::Cancel, IDCANCEL}};
            break;
        case MB_ABORTRETRYIGNORE:
            buttons = {{QMessageBox::Abort, IDABORT}, {QMessageBox::Retry, IDRETRY},
                       {QMessageBox::Ignore, IDIGNORE}};
            break;
        default: buttons = {{QMessageBox::Ok, IDOK}}; break;
        }
        QMessageBox::StandardButtons all;
        for (const B& b : buttons) all |= b.button;
        box.setStandardButtons(all);
        // The default button is stored as a number from bit 8 up. MB_DEFBUTTON2 is 0x100, which
        // gives index 1, so MB_YESNO starts on No; MB_DEFBUTTON3 gives 2, which is past the end of
        // a two-button set and falls back to index 0.
        const size_t def = ((type & MB_DEFMASK) >> 8) < buttons.size() ? (type & MB_DEFMASK) >> 8 : 0;
        box.setDefaultButton(buttons[def].button);
        const auto chosen = QMessageBox::StandardButton(box.exec());
        for (const B& b : buttons)
            if (b.button == chosen) return b.id;
        // Closed with Escape or the window's close box.
        for (const B& b : buttons)
            if (b.id == IDCANCEL || b.id == IDNO) return b.id;
        // Reached when the set has neither Cancel nor No: MB_ABORTRETRYIGNORE then yields IDABORT,
        // a lone OK yields IDOK.
        return buttons.front().id;
    }
};
}  // namespace

QString CUiServices::GetSaveFileName(QWidget* owner, const QString& filter,
                                     const QString& defaultExt, BOOL promptOverwrite) {
    return Run(owner, filter, defaultExt, true, promptOverwrite);
}

QString CUiServices::GetOpenFileName(QWidget* owner, const QString& filter,
                                     const QString& defaultExt) {
    return Run(owner, filter, defaultExt, false, false);
}

int CUiServices::RunModal(QDialog* dialog) { return dialog->exec(); }

UINT CUiServices::TrackPopupMenu(QMenu* menu, QPoint screenPos) {
    QAction* chosen = menu->exec(screenPos);
    // The command ID travels in the action's data. 0 means the menu was dismissed, and an action
    // without data gives 0 too.
    return chosen ? chosen->data().toUInt() : 0;
}

BOOL CUiServices::IsShiftDown() {
    // queryKeyboardModifiers asks for the keys held at this moment, whereas keyboardModifiers
    // reports the state as of the last event received.
    return (QApplication::queryKeyboardModifiers() & Qt::ShiftModifier) ? TRUE : FALSE;
}

BOOL CUiServices::OpenUrl(const QUrl& url) { return QDesktopServices::openUrl(url); }

CUiServices& Ui() { return g_services ? *g_services : g_default; }
// Only the pointer is kept, so services must stay alive until another call replaces it; null
// brings the default back.
void SetUiServices(CUiServices* services) noexcept { g_services = services; }

void InstallQtPromptService() {
    // A function static lives until the program ends, so the registered pointer stays valid, and a
    // repeated call registers the same object.
    static CQtPrompts prompts;
    SetPromptService(&prompts);
}
