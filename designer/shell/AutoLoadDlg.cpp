/*
 * Edits the list of projects to open at start-up, along with two start-up options. The constructor
 * fills the controls from the profile, Add and Remove change the list on screen alone, and accept
 * writes everything back. Cancel therefore leaves the stored settings as they were.
 */
#include "designer/shell/AutoLoadDlg.h"

#include "designer/shell/Icons.h"
#include "designer/shell/OrdlApp.h"
#include "designer/shell/UiServices.h"
#include "platform/mfc/Profile.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
const QString kSection = QStringLiteral("AutoLoad");
}

CAutoLoadDlg::CAutoLoadDlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Auto Load Projects"));
    setFont(AppNormalFont());
    m_list = new QListWidget(this);
    m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_list->setIconSize(QSize(16, 16));
    const QIcon icon(QPixmap::fromImage(DrawIconResource(IDI_PROJECT_FILE, 16)));
    const int count = int(GetProfileInt(kSection, QStringLiteral("Count"), 0));
    // Entries are numbered from 1 with at least three digits: Project001, Project002 and so on.
    // Empty ones are skipped, and accept numbers by row, so the next OK closes such gaps.
    for (int i = 1; i <= count; ++i) {
        const QString entry = GetProfileString(kSection, QString::asprintf("Project%.3i", i));
        // An item built with the list as parent adds itself to it and belongs to it, so the
        // pointer need not be kept.
        if (!entry.isEmpty()) new QListWidgetItem(icon, entry, m_list);
    }
    m_minimize = new QCheckBox(QStringLiteral("&Minimize auto loaded project windows."), this);
    // Both options count as on when the profile has no value for them.
    m_minimize->setChecked(GetProfileInt(kSection, QStringLiteral("Minimize"), 1) != 0);
    m_welcome = new QCheckBox(QStringLiteral("Show &Welcome to Orrindale dialog."), this);
    m_welcome->setChecked(GetProfileInt(QString(), QStringLiteral("Show Welcome"), 1) != 0);
    auto* add = new QPushButton(QStringLiteral("&Add..."), this);
    m_remove = new QPushButton(QStringLiteral("&Remove"), this);
    m_remove->setEnabled(false);
    connect(add, &QPushButton::clicked, this, [this] { Add(); });
    connect(m_remove, &QPushButton::clicked, this, [this] { Remove(); });
    connect(m_list, &QListWidget::itemSelectionChanged, this,
            [this] { m_remove->setEnabled(!m_list->selectedItems().isEmpty()); });
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    // OK goes to this class's accept, which writes the settings; Cancel goes straight to
    // QDialog::reject.
    connect(buttons, &QDialogButtonBox::accepted, this, &CAutoLoadDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* side = new QVBoxLayout;
    side->addWidget(add);
    side->addWidget(m_remove);
    side->addStretch();
    auto* top = new QHBoxLayout;
    top->addWidget(m_list, 1);
    top->addLayout(side);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(m_minimize);
    layout->addWidget(m_welcome);
    layout->addWidget(buttons);
    resize(420, 280);
}

void CAutoLoadDlg::Add() {
    const QString path = Ui().GetOpenFileName(
        this, QStringLiteral("Orrindale Projects|*.orp|All Files|*.*||"), QStringLiteral("orp"));
    // An empty path means no file was chosen. Paths are not compared with the list, so one chosen
    // twice appears twice.
    if (path.isEmpty()) return;
    new QListWidgetItem(QIcon(QPixmap::fromImage(DrawIconResource(IDI_PROJECT_FILE, 16))), path,
                        m_list);
}

void CAutoLoadDlg::Remove() {
    // Deleting an item also takes it out of the list. selectedItems returns a separate list of
    // pointers, so the loop is not disturbed as items vanish.
    qDeleteAll(m_list->selectedItems());
    m_remove->setEnabled(false);
}

void CAutoLoadDlg::accept() {
    for (int i = 0; i < m_list->count(); ++i)
        WriteProfileString(kSection, QString::asprintf("Project%.3i", i + 1),
                           m_list->item(i)->text());
    // Count sets how far the next load reads. After a list of five shrinks to three, entries 4 and
    // 5 are not rewritten here, and the constructor stops before them.
    WriteProfileInt(kSection, QStringLiteral("Count"), m_list->count());
    WriteProfileInt(kSection, QStringLiteral("Minimize"), m_minimize->isChecked() ? 1 : 0);
    WriteProfileInt(QString(), QStringLiteral("Show Welcome"), m_welcome->isChecked() ? 1 : 0);
    QDialog::accept();
}
