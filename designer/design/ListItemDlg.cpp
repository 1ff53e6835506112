/*
 * Asks for the text of one list item. The caller sets m_text and m_codeBased, showEvent copies
 * them into the controls, and from then on a change in the edit goes straight to m_text. OK is
 * disabled while the text is empty.
 */
#include "designer/design/ListItemDlg.h"

#include "designer/shell/OrdlApp.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

CListItemDlg::CListItemDlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Edit List Item"));
    setFont(AppNormalFont());
    m_edit = new QLineEdit(this);
    m_hint = new QLabel(QStringLiteral("For a code based list, type the code, a semicolon and "
                                       "the item text, for example \"3;Very good\"."),
                        this);
    m_hint->setWordWrap(true);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    m_ok = buttons->button(QDialogButtonBox::Ok);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // m_text follows the edit at once, not on OK. After Cancel it holds the typed text too, so the
    // dialog's result tells whether to use it.
    connect(m_edit, &QLineEdit::textChanged, this, [this](const QString& text) {
        m_text = text;
        m_ok->setEnabled(!text.isEmpty());
    });
    auto* layout = new QVBoxLayout(this);
    // The label's mnemonic leads to the edit (a label without a buddy shows the '&').
    auto* label = new QLabel(QStringLiteral("&Item text:"), this);
    label->setBuddy(m_edit);
    layout->addWidget(label);
    layout->addWidget(m_edit);
    layout->addWidget(buttons);
    layout->addWidget(m_hint);
    setMinimumWidth(320);
}

void CListItemDlg::showEvent(QShowEvent* event) {
    m_edit->setText(m_text);
    // setText emits no signal when the text is unchanged, as with an empty m_text on the first
    // show, so the button is set here as well.
    m_ok->setEnabled(!m_text.isEmpty());
    // Without codes the hint does not apply and is cut off.
    m_hint->setVisible(m_codeBased != FALSE);
    adjustSize();
    QDialog::showEvent(event);
}
