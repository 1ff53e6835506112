// CPropertySheet and CPropertyPage: the class library's tabbed modal dialog, as the designer's
// property dialogs use it.
//
// A page is a plain widget with a caption and a dialog resource number. Its life inside a
// sheet:
//   - first activation: the page is "created" (IsCreated), OnInitDialog copies the edited
//     object's values into the controls; then OnSetActive;
//   - leaving it (another tab, or OK): OnKillActive; FALSE keeps the user on the page;
//   - OK: the active page must pass OnKillActive first, then OnOK runs on every created page
//     in page order (a page never shown neither validates nor writes);
//   - Cancel: OnCancel runs on every created page; nothing is written.
//
// The sheet owns no page: pages live beside it (normally on the stack of the function that
// runs it) and may be destroyed before or after it. Controls carry their resource number as
// their object name ("id1000"), which is how pages and tests find them (GetDlgItem).
#pragma once

#include "platform/com/Base.h"

#include <QDialog>
#include <QPointer>
#include <QString>

#include <vector>

class CPropertySheet;
class QPushButton;
class QStackedWidget;
class QTabBar;

// The resource number of a control (its object name "id<number>").
void SetDlgCtrlID(QWidget* control, UINT id);
UINT GetDlgCtrlID(const QWidget* control);
QWidget* GetDlgItem(const QWidget* parent, UINT id);
template <class T>
T* GetDlgItem(const QWidget* parent, UINT id) {
    return qobject_cast<T*>(GetDlgItem(parent, id));
}

class CPropertyPage : public QWidget {
public:
    CPropertyPage(UINT dialogId, const QString& caption);
    ~CPropertyPage() override;

    UINT GetDialogId() const { return m_dialogId; }
    const QString& GetCaption() const { return m_caption; }
    // The sheet the page was added to (NULL before).
    CPropertySheet* GetSheet() const { return m_sheet; }
    // TRUE once the page was shown in its sheet.
    BOOL IsCreated() const { return m_created; }

    // The page's controls by resource number.
    template <class T>
    T* Control(UINT id) const {
        return GetDlgItem<T>(this, id);
    }

protected:
    // First activation: fill the controls from the edited object.
    virtual BOOL OnInitDialog() { return TRUE; }
    virtual BOOL OnSetActive() { return TRUE; }
    // Leaving the page; FALSE refuses (the page says why).
    virtual BOOL OnKillActive() { return TRUE; }
    // The sheet ended with OK: write the controls back to the edited object.
    virtual void OnOK() {}
    virtual void OnCancel() {}

private:
    friend class CPropertySheet;
    UINT m_dialogId;
    QString m_caption;
    CPropertySheet* m_sheet = nullptr;
    BOOL m_created = FALSE;
};

class CPropertySheet : public QDialog {
public:
    // Button ids of the sheet's button row.
    static constexpr int kOk = 1, kCancel = 2, kHelp = 9, kApply = 12321;

    CPropertySheet();
    CPropertySheet(const QString& caption, QWidget* parent = nullptr, UINT selectPage = 0);
    // The caption is string captionId of the current string module.
    CPropertySheet(UINT captionId, QWidget* parent = nullptr, UINT selectPage = 0);
    ~CPropertySheet() override;

    // Appends a page (not owned).
    void AddPage(CPropertyPage* page);
    int GetPageCount() const { return int(m_pages.size()); }
    CPropertyPage* GetPage(int index) const;
    CPropertyPage* GetActivePage() const;
    int GetActiveIndex() const { return m_active; }
    // Switches pages; the page shown now may refuse to be left (FALSE, nothing changes).
    BOOL SetActivePage(int index);
    BOOL SetActivePage(CPropertyPage* page);

    const QString& GetCaption() const { return m_caption; }
    void SetCaption(const QString& caption) { m_caption = caption; }

    // Runs the sheet modally: IDOK or IDCANCEL.
    int DoModal();
    // What a click on the button does (kOk, kCancel); TRUE when the sheet ended.
    BOOL PressButton(int id);
    // After a change that cannot be undone: OK reads "Close" and Cancel is disabled.
    void CancelToClose();
    QPushButton* GetButton(int id) const;
    // The x position a button keeps in the sheet's client area (-1: the default place).
    void MoveButton(int id, int x);
    QTabBar* TabBar() const { return m_tabs; }

protected:
    // After the start page is shown and before the modal loop starts.
    virtual BOOL OnInitDialog() { return TRUE; }
    // Every activation of a page, after its OnSetActive.
    virtual void OnPageActivated(CPropertyPage*) {}

    void resizeEvent(QResizeEvent* event) override;
    // Enter and Escape press OK and Cancel.
    void accept() override;
    void reject() override;

private:
    void Construct(const QString& caption, UINT selectPage);
    BOOL Activate(int index);
    void PlaceButtons();
    void DetachPages();

    QString m_caption;
    UINT m_startPage = 0;
    std::vector<QPointer<CPropertyPage>> m_pages;
    int m_active = -1;
    QTabBar* m_tabs = nullptr;
    QStackedWidget* m_stack = nullptr;
    struct Button {
        int id;
        QPushButton* button;
        int x;  // -1: default place
    };
    std::vector<Button> m_buttons;
};
