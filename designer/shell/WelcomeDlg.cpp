/*
 * Builds the start-up dialog and carries out its choices. New and the general Open are posted to
 * the main frame as commands, while a recent project is opened directly through the application so
 * that a failure can keep the dialog up. The start-up check box is read from the profile on
 * construction and written back at each click. Without an application or frame the dialog still
 * works, but nothing is posted.
 */
#include "designer/shell/WelcomeDlg.h"

#include "designer/shell/CoolMenu.h"
#include "designer/shell/IconButton.h"
#include "designer/shell/Icons.h"
#include "designer/shell/MainFrame.h"
#include "designer/shell/OrdlApp.h"
#include "designer/shell/UiServices.h"
#include "platform/mfc/Profile.h"
#include "resources/designer/DesignerResources.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>

CWelcomeDlg::CWelcomeDlg(QWidget* parent) : QDialog(parent), m_menus(new CCoolMenu(this)) {
    setWindowTitle(QStringLiteral("Welcome to Orrindale"));
    setWindowIcon(ProgramIcon());
    setFont(AppNormalFont());
    m_menus->Enable();
    m_menus->Attach(this);
    m_menus->LoadToolbar(IDR_TOOLBAR_MAIN, RGB(0xC0, 0xC0, 0xC0));
    m_version = GetFileVersionString();
    // Kept in a member because paintEvent fills with it, while the palette gives the same colour
    // to the child widgets.
    m_background = Blend(GetSysColor(COLOR_BTNFACE), GetSysColor(COLOR_WINDOW), 200);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, ColorRefToQColor(m_background));
    setPalette(pal);

    auto* banner = new QLabel(this);
    banner->setPixmap(QPixmap::fromImage(DrawIconResource(IDI_PROGRAM, 48)));
    auto* title = new QLabel(QStringLiteral("<span style='font-size:16px'><b>Welcome to "
                                            "Orrindale</b></span><br>Design forms for handheld "
                                            "data collection."),
                             this);
    m_new = new CIconButton(this);
    m_open = new CIconButton(this);
    m_close = new CIconButton(this);
    m_new->SetIcon(IDI_WELCOME_NEW);
    m_open->SetIcon(IDI_WELCOME_OPEN);
    m_close->SetIcon(IDI_WELCOME_CLOSE);
    m_show = new QCheckBox(QStringLiteral("&Show this dialog at startup."), this);
    // A profile without the entry counts as 1, so the dialog is shown until the user turns it off.
    m_show->setChecked(GetProfileInt(QString(), QStringLiteral("Show Welcome"), 1) != 0);
    // clicked, unlike toggled, is not sent by setChecked, so only a click writes to the profile.
    connect(m_show, &QCheckBox::clicked, this, [](bool on) {
        WriteProfileInt(QString(), QStringLiteral("Show Welcome"), on ? 1 : 0);
    });
    connect(m_new, &QAbstractButton::clicked, this, [this] { OnNew(); });
    connect(m_open, &QAbstractButton::clicked, this, [this] { OnOpen(); });
    connect(m_close, &QAbstractButton::clicked, this, &QDialog::reject);

    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(18, 16, 18, 24);
    grid->setHorizontalSpacing(14);
    grid->setVerticalSpacing(10);
    grid->addWidget(banner, 0, 0, Qt::AlignTop);
    grid->addWidget(title, 0, 1, 1, 2);
    const std::pair<CIconButton*, const char*> rows[] = {
        {m_new, "<b>New project</b><br>Start a project from the template."},
        {m_open, "<b>Open project</b><br>Continue with a recent or another project."},
        {m_close, "<b>Close</b><br>Go straight to the designer."}};
    // Row 0 holds banner and title. The buttons take rows 1 to 3, which leaves row at 4 for the
    // check box.
    int row = 1;
    for (const auto& [button, text] : rows) {
        button->setFixedSize(48, 48);
        grid->addWidget(button, row, 0);
        grid->addWidget(new QLabel(QString::fromLatin1(text), this), row, 1, 1, 2);
        ++row;
    }
    grid->addWidget(m_show, row, 0, 1, 3);
    setFixedSize(420, 330);
}

// Defined here, where CCoolMenu is a complete type; the header only declares it, and unique_ptr
// needs the full type to delete it.
CWelcomeDlg::~CWelcomeDlg() = default;

void CWelcomeDlg::OnNew() {
    if (COrdlApp* app = COrdlApp::Instance(); app && app->GetMainFrame())
        PostCommand(app->GetMainFrame(), ID_FILE_NEW);
    accept();
}

void CWelcomeDlg::OnOpen() {
    COrdlApp* app = COrdlApp::Instance();
    CMainFrame* frame = app ? app->GetMainFrame() : nullptr;
    CRecentFileList* recent = app ? app->GetRecentFileList() : nullptr;
    // Holding Shift skips the menu and goes straight to the general Open command.
    if (!Ui().IsShiftDown()) {
        QMenu menu(this);
        int added = 0;
        // Each entry carries its list position plus one, since 0 means nothing chosen. With slot 1
        // empty, slots 0 and 2 give the ids 1 and 3, and 3 leads back to slot 2 below.
        for (int k = 0; recent && k < recent->GetSize(); ++k) {
            if ((*recent)[k].isEmpty()) continue;
            menu.addAction(recent->GetDisplayName(k))->setData(UINT(k + 1));
            ++added;
        }
        if (added) menu.addSeparator();
        menu.addAction(QStringLiteral("More projects..."))->setData(UINT(ID_FILE_OPEN));
        m_menus->ConvertMenu(&menu, TRUE);
        const UINT chosen =
            Ui().TrackPopupMenu(&menu, m_open->mapToGlobal(m_open->rect().bottomLeft()));
        // A dismissed menu leaves the dialog open.
        if (!chosen) return;
        // Any other id is a recent project, and recent is not null then, as only its entries add
        // such ids. They must stay below ID_FILE_OPEN to be told apart.
        if (chosen != ID_FILE_OPEN) {
            // A recent project that cannot be opened leaves the dialog open.
            if (app && app->OpenDocumentFile((*recent)[int(chosen) - 1])) accept();
            return;
        }
    }
    // Reached with Shift held or through "More projects...".
    if (frame) PostCommand(frame, ID_FILE_OPEN);
    accept();
}

void CWelcomeDlg::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), ColorRefToQColor(m_background));
    p.setFont(AppNormalFont());
    // The three bytes are equal, so the grey does not depend on COLORREF's byte order.
    p.setPen(ColorRefToQColor(0xB0B0B0));
    // The bare version number: the About dialog is the one that says "Version".
    p.drawText(rect().adjusted(4, 4, -4, -4), Qt::AlignRight | Qt::AlignBottom | Qt::TextSingleLine,
               m_version);
}
