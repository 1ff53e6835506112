/*
 * Answers the windows' requests for dialogs, menus and message boxes with Qt. A window calls Ui(),
 * which gives the installed service or, with none installed, the built-in one. Message boxes and
 * notices take another way: InstallQtPromptService hands two adapters to the platform layer, which
 * translate Windows style bits and button ids to QMessageBox and back. Notices share one map from
 * kind to box, so that a kind has at most one box on screen.
 */
#include "designer/shell/UiServices.h"

#include "platform/mfc/Notices.h"
#include "platform/mfc/Services.h"
#include "platform/win/FileDialog.h"

#include <QAction>
#include <QApplication>
#include <QColorDialog>
#include <QFileDialog>
#include <QFontDialog>
#include <QDesktopServices>
#include <QDialog>
#include <QFileDialog>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QUrl>

#include <algorithm>
#include <cstdlib>
#include <map>

namespace {
CUiServices g_default;
CUiServices* g_services = nullptr;

// Both file dialogs end here. Opening passes false for promptOverwrite, as only saving can replace
// a file.
QString Run(QWidget* owner, const QString& filter, const QString& defaultExt, bool save,
            bool promptOverwrite) {
    FileDialogRequest request;
    request.save = save;
    request.filter = filter;
    request.defaultExt = defaultExt;
    request.promptOverwrite = promptOverwrite;
    return RunQtFileDialog(request, owner);
}

// Looks at the icon bits alone, so button and default bits in type do not matter. MB_ICONERROR,
// MB_ICONWARNING and MB_ICONINFORMATION share values with the cases here; no icon bits give a box
// without icon.
QMessageBox::Icon BoxIcon(UINT type) {
    switch (type & MB_ICONMASK) {
    case MB_ICONHAND: return QMessageBox::Critical;
    case MB_ICONQUESTION: return QMessageBox::Question;
    case MB_ICONEXCLAMATION: return QMessageBox::Warning;
    case MB_ICONASTERISK: return QMessageBox::Information;
    default: return QMessageBox::NoIcon;
    }
}

// The notices on screen, by kind; a box goes when it is closed.
std::map<QString, QPointer<QMessageBox>>& NoticeBoxes() {
    // Built on first use. Entries stay after their box is gone; the QPointer in them is null then.
    static std::map<QString, QPointer<QMessageBox>> boxes;
    return boxes;
}

class CQtNotices : public CNoticeService {
public:
    void Notice(const QString& kind, const QString& text, const QString& caption,
                UINT type) override {
        ShowNoticeBox(kind, text, caption, type);
    }
};

class CQtPrompts : public CPromptService {
public:
    // Blocks until the user answers and returns the Windows id of the button.
    int MessageBox(const QString& text, const QString& caption, UINT type) override {
        QMessageBox box(QApplication::activeWindow());
        box.setWindowTitle(caption);
        box.setText(text);
        box.setIcon(BoxIcon(type));
        struct B {
            QMessageBox::StandardButton button;
            int id;
        };
        // The order matters twice: the default button is counted in it, and the first entry is the
        // last resort for the answer.
        std::vector<B> buttons;
        switch (type & MB_TYPEMASK) {
        case MB_OKCANCEL:
            buttons = {{QMessageBox::Ok, IDOK}, {QMessageBox::Cancel, IDCANCEL}};
            break;
        case MB_YESNOCANCEL:
            buttons = {{QMessageBox::Yes, IDYES},
                       {QMessageBox::No, IDNO},
                       {QMessageBox::Cancel, IDCANCEL}};
            break;
        case MB_YESNO: buttons = {{QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}}; break;
        case MB_RETRYCANCEL:
            buttons = {{QMessageBox::Retry, IDRETRY}, {QMessageBox::Cancel, IDCANCEL}};
            break;
        case MB_ABORTRETRYIGNORE:
            buttons = {{QMessageBox::Abort, IDABORT},
                       {QMessageBox::Retry, IDRETRY},
                       {QMessageBox::Ignore, IDIGNORE}};
            break;
        default: buttons = {{QMessageBox::Ok, IDOK}}; break;
        }
        // The buttons must be in the box before setDefaultButton, which looks for the button among
        // those present.
        QMessageBox::StandardButtons all;
        for (const B& b : buttons) all |= b.button;
        box.setStandardButtons(all);
        // The default is an index in bits 8 to 11. MB_YESNO with MB_DEFBUTTON2 (0x100) gives 1,
        // the No button; an index past the last button, such as 2 here, falls back to 0.
        const size_t def =
            ((type & MB_DEFMASK) >> 8) < buttons.size() ? (type & MB_DEFMASK) >> 8 : 0;
        box.setDefaultButton(buttons[def].button);
        const auto chosen = QMessageBox::StandardButton(box.exec());
        for (const B& b : buttons)
            if (b.button == chosen) return b.id;
        // Closed with Escape or the window's close box.
        for (const B& b : buttons)
            if (b.id == IDCANCEL || b.id == IDNO) return b.id;
        // Reached when there is neither Cancel nor No: IDOK for a lone OK, IDABORT for Abort,
        // Retry, Ignore.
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

int CUiServices::RunModal(QDialog* dialog) {
    // Named so that it lives until exec returns; an unnamed temporary would end before the dialog
    // runs.
    const CModalScope modal;
    return dialog->exec();
}

UINT CUiServices::TrackPopupMenu(QMenu* menu, QPoint screenPos) {
    QAction* chosen = menu->exec(screenPos);
    // The command is the number stored as the action's data. An action without data gives 0 too,
    // and so looks like a dismissed menu.
    return chosen ? chosen->data().toUInt() : 0;
}

BOOL CUiServices::IsShiftDown() {
    // Asks for the keys' present state, not the state at the last event Qt handled.
    return (QApplication::queryKeyboardModifiers() & Qt::ShiftModifier) ? TRUE : FALSE;
}

BOOL CUiServices::OpenUrl(const QUrl& url) { return QDesktopServices::openUrl(url); }

QString CUiServices::BrowseForFolder(QWidget* owner, const QString& title) {
    return QFileDialog::getExistingDirectory(owner ? owner : QApplication::activeWindow(), title,
                                             QString(), QFileDialog::ShowDirsOnly);
}

BOOL CUiServices::ChooseColor(QWidget* owner, COLORREF* colour) {
    // Cancel gives an invalid colour, and *colour keeps its value.
    const QColor chosen = QColorDialog::getColor(ColorRefToQColor(*colour), owner);
    if (!chosen.isValid()) return FALSE;
    *colour = RGB(chosen.red(), chosen.green(), chosen.blue());
    return TRUE;
}

BOOL CUiServices::ChooseFont(QWidget* owner, LOGFONT* font, COLORREF* colour) {
    QFont start(QString::fromUtf16(reinterpret_cast<const char16_t*>(font->lfFaceName)));
    // The sign of lfHeight is dropped, so -16 and 16 both start at 16 pixels; 0 keeps Qt's default
    // size.
    if (font->lfHeight != 0) start.setPixelSize(int(std::abs(font->lfHeight)));
    start.setBold(font->lfWeight >= FW_BOLD);
    start.setItalic(font->lfItalic != 0);
    start.setUnderline(font->lfUnderline != 0);
    start.setStrikeOut(font->lfStrikeOut != 0);
    QFontDialog dialog(start, owner);
    // A face this desktop lacks shows as the face drawn in its place: only another face
    // chosen by the user replaces the name the caller had.
    const QString shownFamily = dialog.currentFont().family();
    // Nothing has been written yet, so Cancel leaves both font and colour as they were.
    if (dialog.exec() != QDialog::Accepted) return FALSE;
    const QFont chosen = dialog.selectedFont();
    // The dialog has no colour of its own: the colour dialog follows (Cancel keeps it).
    COLORREF c = *colour;
    // Works on a copy, written back only for OK.
    if (ChooseColor(owner, &c)) *colour = c;
    if (chosen.family() != shownFamily) {
        // At most LF_FACESIZE - 1 units are taken, and the whole array is zeroed first. The name
        // thus stays terminated, and no tail of a longer old name is left behind a shorter one.
        const std::u16string face = chosen.family().left(LF_FACESIZE - 1).toStdU16String();
        std::fill(std::begin(font->lfFaceName), std::end(font->lfFaceName), WCHAR(0));
        std::copy(face.begin(), face.end(), font->lfFaceName);
    }
    // A font set in points has a pixelSize of -1 and is converted at 96 dpi: 12 pt is 16 pixels,
    // 10 pt is 13.33 and rounds to 13. The negative lfHeight below stands for character height
    // rather than cell height.
    const int pixels =
        chosen.pixelSize() > 0 ? chosen.pixelSize() : int(chosen.pointSizeF() * 96 / 72 + 0.5);
    font->lfHeight = -pixels;
    font->lfWeight = chosen.bold() ? FW_BOLD : FW_NORMAL;
    font->lfItalic = chosen.italic() ? 1 : 0;
    font->lfUnderline = chosen.underline() ? 1 : 0;
    font->lfStrikeOut = chosen.strikeOut() ? 1 : 0;
    return TRUE;
}

CUiServices& Ui() { return g_services ? *g_services : g_default; }
// The service must outlive its installation, as only the pointer is kept.
void SetUiServices(CUiServices* services) noexcept { g_services = services; }

void ShowNoticeBox(const QString& kind, const QString& text, const QString& caption, UINT type) {
    // A new kind gets a null entry here. Being a reference, box writes the new pointer straight
    // into the map.
    QPointer<QMessageBox>& box = NoticeBoxes()[kind];
    if (!box) {
        // No parent: the box stays up whatever window comes and goes, and holds none of them.
        box = new QMessageBox();
        // Closing deletes the box, which nulls the QPointer in the map; the next notice of the
        // kind then builds a new one.
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setWindowModality(Qt::NonModal);
        box->setStandardButtons(QMessageBox::Ok);
        box->setObjectName(QStringLiteral("notice"));
        box->setProperty("noticeKind", kind);
    }
    // Done for new and existing boxes alike, which is how a box on screen takes the newer text.
    box->setWindowTitle(caption);
    box->setIcon(BoxIcon(type));
    box->setText(text);
    box->show();
}

QMessageBox* NoticeBox(const QString& kind) {
    // find, unlike operator[], adds no entry for a kind never shown. A closed box yields nullptr
    // through its QPointer.
    const auto it = NoticeBoxes().find(kind);
    return it == NoticeBoxes().end() ? nullptr : it->second.data();
}

void InstallQtPromptService() {
    // Static, because the pointers handed over must stay good after this function returns. A
    // second call installs the same objects again.
    static CQtPrompts prompts;
    SetPromptService(&prompts);
    static CQtNotices notices;
    SetNoticeService(&notices);
}
