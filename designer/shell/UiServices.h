// What the windows ask of the desktop and of the user beyond message boxes: file, colour and
// font dialogs, running a modal dialog, tracking a popup menu, the Shift key, opening a page
// in the desktop's browser. The default works over Qt; tests install a scripted double so
// that every window runs headless.
#pragma once

#include "platform/com/Base.h"
#include "platform/win/FileDialog.h"  // QtFileFilter, WithDefaultExtension
#include "platform/win/Gdi.h"

#include <QPoint>
#include <QString>

class QDialog;
class QMenu;
class QMessageBox;
class QUrl;
class QWidget;

class CUiServices {
public:
    virtual ~CUiServices() = default;
    // filter is in the class library's form ("Name|*.a;*.b|...||"); empty: cancelled.
    virtual QString GetSaveFileName(QWidget* owner, const QString& filter,
                                    const QString& defaultExt, BOOL promptOverwrite);
    virtual QString GetOpenFileName(QWidget* owner, const QString& filter,
                                    const QString& defaultExt);
    // Runs the dialog modally; its result (QDialog::Accepted / Rejected).
    virtual int RunModal(QDialog* dialog);
    // Shows menu at a screen point and answers the command chosen, 0 for none.
    virtual UINT TrackPopupMenu(QMenu* menu, QPoint screenPos);
    virtual BOOL IsShiftDown();
    virtual BOOL OpenUrl(const QUrl& url);
    // The colour dialog starting at *colour; TRUE for OK (the choice in *colour).
    virtual BOOL ChooseColor(QWidget* owner, COLORREF* colour);
    // The font dialog with effects (screen fonts), starting at *font (face, height, weight)
    // and *colour; TRUE for OK with the choice in both.
    virtual BOOL ChooseFont(QWidget* owner, LOGFONT* font, COLORREF* colour);
    // The folder selection (file-system folders only); empty: cancelled.
    virtual QString BrowseForFolder(QWidget* owner, const QString& title);
};

CUiServices& Ui();
// Installs a service (not owned); nullptr restores the default.
void SetUiServices(CUiServices* services) noexcept;

// The message boxes of the running program, over QMessageBox, and its notices (the boxes below).
void InstallQtPromptService();
// The program's notice of a kind: a box without owner that holds no window (it runs no event
// loop of its own and is no modal dialog), shown at once; while one of the kind is on screen
// it takes the newer text instead of a second box. It goes when the user closes it.
void ShowNoticeBox(const QString& kind, const QString& text, const QString& caption, UINT type);
// The notice of that kind on screen; NULL when none.
QMessageBox* NoticeBox(const QString& kind);
