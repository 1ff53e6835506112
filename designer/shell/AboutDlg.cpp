/*
 * Builds the About box in its constructor: picture on the left, name, version and notice on the
 * right, and an OK button that closes it. Child widgets belong to the dialog, which frees them.
 */
#include "designer/shell/AboutDlg.h"

#include "designer/shell/Icons.h"
#include "designer/shell/OrdlApp.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("About Orrindale"));
    auto* icon = new QLabel(this);
    icon->setPixmap(QPixmap::fromImage(DrawIconResource(IDI_PROGRAM, 48)));
    auto* name = new QLabel(QStringLiteral("<b>Orrindale</b>"), this);
    m_version = new QLabel(QStringLiteral("Version Unknown"), this);
    m_version->setObjectName(QStringLiteral("1166"));
    // The version is read when the dialog is built and replaces the placeholder text.
    m_version->setText(QStringLiteral("Version ") + GetFileVersionString());
    auto* notice = new QLabel(
        QStringLiteral("Forms for handheld data collection, and the desk that gathers them."),
        this);
    notice->setWordWrap(true);
    auto* text = new QVBoxLayout;
    text->addWidget(name);
    text->addWidget(m_version);
    text->addWidget(notice);
    auto* top = new QHBoxLayout;
    top->addWidget(icon, 0, Qt::AlignTop);
    // The text column takes the spare width, while the picture keeps its own size.
    top->addLayout(text, 1);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(buttons);
    setFont(AppNormalFont());
    // With the width fixed, the notice wraps onto more lines instead of stretching the dialog.
    setFixedWidth(340);
}
