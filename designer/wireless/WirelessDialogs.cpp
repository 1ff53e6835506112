/*
 * Runs the wireless server's three modal dialogs and connects them, with the remote screen
 * windows, to the server. CWirelessDialogLinks registers hooks and itself as observer; a hook or
 * the results window then builds a dialog on the stack, publishes its pointer while it runs, and
 * passes the server's news to it through that pointer. The dispatch dialog turns the selected
 * clients into sends, records each successful one as pending, and closes when acknowledgements or
 * departures have emptied that record. Dialogs hold plain client pointers, so they check the
 * server's list before using one that may have left.
 */
#include "designer/wireless/WirelessDialogs.h"

#include "core/QuartoProject.h"
#include "core/Session.h"
#include "core/SessionDatabase.h"
#include "designer/device/DeviceDialogs.h"
#include "designer/shell/Icons.h"
#include "designer/shell/MainFrame.h"
#include "designer/shell/OrdlApp.h"
#include "designer/shell/PropertySheet.h"
#include "designer/shell/UiServices.h"
#include "designer/wireless/PeriscopeWnd.h"
#include "designer/wireless/WirelessWnd.h"
#include "exchange/wireless/WirelessClient.h"
#include "platform/mfc/Profile.h"
#include "platform/mfc/Services.h"
#include "platform/mfc/StringTable.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <initializer_list>

namespace {

enum : UINT { kIconWireless = 170, kIconClient = 180, kIconClientBusy = 181 };

const QString kSection = QStringLiteral("Wireless");

// Prefers the resource string, so the built-in text appears only when the string table has nothing
// for id.
QString Text(UINT id, const char* fallback) {
    QString text = LoadString(id);
    return text.isEmpty() ? QString::fromUtf8(fallback) : text;
}

// An icon that cannot be drawn leaves the window with its default one.
void SetBigIcon(QWidget* w, UINT id) {
    const QImage icon = DrawIconResource(id, 32);
    if (!icon.isNull()) w->setWindowIcon(QIcon(QPixmap::fromImage(icon)));
}

// The control ID is set apart from the Qt object; in the button rows below, 1 and 2 are the usual
// Windows OK and Cancel IDs.
QPushButton* Button(QWidget* parent, const QString& text, UINT id) {
    auto* b = new QPushButton(text, parent);
    SetDlgCtrlID(b, id);
    return b;
}

// The dialog's bottom row of buttons, right-aligned.
void AddButtonRow(QVBoxLayout* layout, std::initializer_list<QPushButton*> buttons) {
    auto* row = new QHBoxLayout;
    row->addStretch();
    for (QPushButton* b : buttons) row->addWidget(b);
    layout->addLayout(row);
}

// The arrows of a spin box without its own edit: the port edit beside it is the buddy.
class CSpinButtons : public QSpinBox {
public:
    // With the edit hidden only the arrows remain; the value reaches the user through the port
    // edit, which follows valueChanged.
    explicit CSpinButtons(QWidget* parent) : QSpinBox(parent) { lineEdit()->hide(); }
};

// Reverses the quintptr stored by RefreshClients. The pointer may outlive its client, so it may be
// compared freely but used only while the server lists it.
CWirelessClient* ItemClient(const QListWidgetItem* item) {
    return reinterpret_cast<CWirelessClient*>(item->data(Qt::UserRole).value<quintptr>());
}

}  // namespace

// ---- Dispatch Sessions ----

CDispatchDlg::CDispatchDlg(IWirelessDialogServer* server, std::vector<CSession*>* sessions,
                           const std::vector<CWirelessClient*>* preselected, QWidget* parent)
    : QDialog(parent),
      m_server(server),
      m_sessions(sessions),
      m_hadPreselection(preselected != nullptr),
      m_methods(new QButtonGroup(this)),
      m_list(new QListWidget(this)),
      m_copies(
          new QCheckBox(QStringLiteral("Send a unique copy of sessions to each client."), this)),
      m_delete(new QCheckBox(QStringLiteral("Delete sessions after dispatch."), this)),
      m_progress(new QProgressBar(this)),
      m_ok(Button(this, QStringLiteral("OK"), 1)),
      m_cancel(Button(this, QStringLiteral("Cancel"), 2)) {
    // Copied because RefreshClients uses the preselection once, for the first list, and then
    // clears it.
    if (preselected) m_preselected = *preselected;
    setWindowTitle(QStringLiteral("Dispatch Sessions"));
    SetBigIcon(this, kIconWireless);
    // A stored value outside 0 to 3 falls back to the selection method; a stored 7, for example,
    // becomes 0.
    int method = int(GetProfileInt(kSection, QStringLiteral("Dispatch Method"), 0));
    if (method < kMethodSelected || method > kMethodRandom) method = kMethodSelected;
    // A preselection overrides the remembered method for this run only: accept does not write the
    // method back in that case.
    if (m_hadPreselection) method = kMethodSelected;

    auto* layout = new QVBoxLayout(this);
    const struct {
        UINT id;
        const char* text;
    } radios[] = {
        {kToSelected, "Dispatch to specific Pocket PCs, as selected below."},
        {kByUnitId, "Dispatch by session Unit ID."},
        {kToAll, "Dispatch to all connected Pocket PCs (broadcast)."},
        {kRandom, "Dispatch to one randomly selected Pocket PC."},
    };
    // The row index becomes the button's group ID and is read back as the method, so the table
    // must keep the order of the Method enum. The third row, kToAll, gets 2, which is kMethodAll.
    for (int i = 0; i < 4; ++i) {
        auto* radio = new QRadioButton(QString::fromUtf8(radios[i].text), this);
        SetDlgCtrlID(radio, radios[i].id);
        m_methods->addButton(radio, i);
        layout->addWidget(radio);
    }
    m_methods->button(method)->setChecked(true);
    auto* caption = new QLabel(QStringLiteral("&Available Pocket PCs:"), this);
    caption->setBuddy(m_list);
    layout->addWidget(caption);
    SetDlgCtrlID(m_list, kList);
    m_list->setSelectionMode(QAbstractItemView::MultiSelection);
    // Sorted by the shown Unit ID, so an item's row says nothing about its client's place in the
    // server's list.
    m_list->setSortingEnabled(true);
    m_list->setIconSize(QSize(16, 16));
    layout->addWidget(m_list);
    SetDlgCtrlID(m_copies, kUniqueCopies);
    SetDlgCtrlID(m_delete, kDeleteAfter);
    m_copies->setChecked(GetProfileInt(kSection, QStringLiteral("Dispatch Copies"), 0) != 0);
    m_delete->setChecked(GetProfileInt(kSection, QStringLiteral("Delete After Dispatch"), 0) != 0);
    layout->addWidget(m_copies);
    layout->addWidget(m_delete);
    SetDlgCtrlID(m_progress, kProgress);
    // A range of 0 to 0 would make Qt show a busy indicator; 0 to 1 gives an empty bar until
    // sending sets the real range.
    m_progress->setRange(0, 1);
    m_progress->setValue(0);
    m_progress->setTextVisible(false);
    layout->addWidget(m_progress);
    AddButtonRow(layout, {m_ok, m_cancel});
    m_ok->setDefault(true);
    QObject::connect(m_ok, &QPushButton::clicked, this, [this] { accept(); });
    QObject::connect(m_cancel, &QPushButton::clicked, this, [this] { reject(); });
    // idClicked reports only clicks, not setChecked, so the initial method has to be applied by
    // hand below.
    QObject::connect(m_methods, &QButtonGroup::idClicked, this, [this](int) { ApplyMethod(); });
    QObject::connect(m_list, &QListWidget::itemSelectionChanged, this, [this] { UpdateOk(); });

    RefreshClients();
    // Skipped with a preselection: under kMethodSelected ApplyMethod deselects every item, which
    // would undo what RefreshClients has just selected.
    if (!m_hadPreselection) ApplyMethod();
}

CDispatchDlg::~CDispatchDlg() = default;

// checkedId gives -1 when no button is checked; that counts as kMethodSelected.
int CDispatchDlg::Method() const { return std::max(0, m_methods->checkedId()); }

std::vector<CWirelessClient*> CDispatchDlg::SelectedClients() const {
    std::vector<CWirelessClient*> out;
    for (int i = 0; i < m_list->count(); ++i)
        if (m_list->item(i)->isSelected()) out.push_back(ItemClient(m_list->item(i)));
    return out;
}

// Allows OK only while at least one handheld is selected, whichever method selected it.
void CDispatchDlg::UpdateOk() {
    if (m_started) return;  // only Cancel is usable once sending has started
    bool any = false;
    for (int i = 0; i < m_list->count() && !any; ++i) any = m_list->item(i)->isSelected();
    m_ok->setEnabled(any);
}

// Makes the list's selection express the method, so accept can take its targets from the selection
// in all four cases. The user can change it only under kMethodSelected, which starts with nothing
// selected.
void CDispatchDlg::ApplyMethod() {
    if (m_started) return;
    const int method = Method();
    m_list->setEnabled(method == kMethodSelected);
    {
        // Blocks a selection signal for each item; UpdateOk runs once after the block instead.
        const QSignalBlocker block(m_list);
        const int n = m_list->count();
        // The test for n avoids a division by zero on an empty list, and -1 matches no row. With 5
        // handhelds and a random 13, row 3 is chosen.
        const int chosen = method == kMethodRandom && n > 0 ? CrtRand() % n : -1;
        for (int i = 0; i < n; ++i) {
            // Dispatch by Unit ID selects everyone here; accept then compares the IDs for each
            // session and client.
            const bool select = method == kMethodUnitId || method == kMethodAll || i == chosen;
            m_list->item(i)->setSelected(select);
        }
    }
    UpdateOk();
}

// Rebuilds the list from the server while keeping the selection by client pointer. Remembered
// pointers are only compared with the current clients, so one whose client has gone simply finds
// no match.
void CDispatchDlg::RefreshClients() {
    std::vector<CWirelessClient*> remembered = SelectedClients();
    remembered.insert(remembered.end(), m_preselected.begin(), m_preselected.end());
    m_preselected.clear();
    const std::vector<CWirelessClient*> clients = m_server->GetClients();
    {
        // Clearing and refilling would otherwise report selection changes from a half-built list.
        const QSignalBlocker block(m_list);
        m_list->clear();
        const QIcon icon(QPixmap::fromImage(DrawIconResource(kIconClient, 16)));
        for (CWirelessClient* c : clients) {
            // Clients that have not authenticated are not offered, though they still count as
            // present in the pending check below.
            if (!c->IsAuthenticated()) continue;
            auto* item = new QListWidgetItem(icon, c->GetUnitId());
            item->setData(Qt::UserRole, QVariant::fromValue(quintptr(c)));
            m_list->addItem(item);
            // Must follow addItem: an item outside a list has no selection to change.
            item->setSelected(std::find(remembered.begin(), remembered.end(), c) !=
                              remembered.end());
        }
    }
    const int method = Method();
    // Unit ID and broadcast must take in newcomers. An empty selection means, for the random
    // method, that the chosen handheld has left and another is drawn; while it stays, the choice
    // stands. Once sending has started ApplyMethod does nothing.
    if (method == kMethodUnitId || method == kMethodAll || SelectedClients().empty()) ApplyMethod();
    UpdateOk();
    // Clients that left release what they still owed.
    auto gone = [&](const Pending& p) {
        return std::find(clients.begin(), clients.end(), p.client) == clients.end();
    };
    // Without this, a handheld that left before acknowledging would keep the dialog waiting for
    // it.
    m_pending.erase(std::remove_if(m_pending.begin(), m_pending.end(), gone), m_pending.end());
    if (m_started) EndWhenDone();
}

void CDispatchDlg::Advance() { m_progress->setValue(m_progress->value() + 1); }

// The pending list is also empty before anything is sent, so m_started must be tested too.
void CDispatchDlg::EndWhenDone() {
    if (m_started && m_pending.empty()) done(QDialog::Accepted);
}

// Sends, but does not call QDialog::accept: the dialog stays open for the acknowledgements and
// ends through EndWhenDone.
void CDispatchDlg::accept() {
    if (m_started || !m_ok->isEnabled()) return;
    const int method = Method();
    const bool copies = m_copies->isChecked();
    if (!m_hadPreselection) WriteProfileInt(kSection, QStringLiteral("Dispatch Method"), method);
    WriteProfileInt(kSection, QStringLiteral("Dispatch Copies"), copies ? 1 : 0);
    WriteProfileInt(kSection, QStringLiteral("Delete After Dispatch"),
                    m_delete->isChecked() ? 1 : 0);
    // Freezes the choices for the rest of the run; OnSessionAccepted still reads the delete box
    // when acknowledgements arrive. Labels stay enabled so that they do not look greyed.
    for (QWidget* w : findChildren<QWidget*>())
        if (w != m_cancel && w != m_progress && !qobject_cast<QLabel*>(w)) w->setEnabled(false);

    const std::vector<CWirelessClient*> targets = SelectedClients();
    // Each session and client pair has two steps, one when the loop has handled it and one when it
    // is acknowledged. Three sessions to two handhelds give 12, of which the loop itself takes 6.
    m_progress->setRange(0, int(m_sessions->size() * targets.size() * 2));
    m_progress->setValue(0);
    // What is sent may bring the server's news (and a refresh) before the loop ends: the
    // sessions are walked over a copy of the array.
    const std::vector<CSession*> sessions = *m_sessions;
    for (CSession* session : sessions)
        for (CWirelessClient* client : targets) {
            // A client can leave while earlier sessions are being sent, so the list is asked
            // before each use; the order of the test matters because GetUnitId follows the
            // pointer.
            if (m_server->IsListed(client) &&
                (method != kMethodUnitId || session->GetUnitId() == client->GetUnitId())) {
                // A clone is acknowledged under its own GUID, so the pending entry keeps both: the
                // one sent, to match the answer, and the original's, to find the session to
                // delete.
                if (copies) {
                    CSession* copy = session->Clone();
                    if (m_server->SendSession(client, copy))
                        m_pending.push_back({client, session->GetGuid(), copy->GetGuid()});
                    // Gives up the dialog's reference to the clone whether or not it was sent, and
                    // only after its GUID has been read.
                    copy->ExternalRelease();
                } else if (m_server->SendSession(client, session)) {
                    m_pending.push_back({client, session->GetGuid(), session->GetGuid()});
                }
            }
            Advance();
        }
    // Set after the loop, so a refresh during sending cannot find the pending list empty and close
    // the dialog early. If no send succeeded, the next call closes it at once.
    m_started = true;
    EndWhenDone();
}

// Settles one pending entry, found by client and sent GUID together because without unique copies
// several handhelds receive the same GUID. An answer that matches no entry changes nothing.
void CDispatchDlg::OnSessionAccepted(CWirelessClient* client, const GUID& guid) {
    if (!m_started) return;
    auto it = std::find_if(m_pending.begin(), m_pending.end(),
                           [&](const Pending& p) { return p.client == client && p.sent == guid; });
    if (it == m_pending.end()) return;
    // Copied before the erase, which destroys the entry.
    const GUID given = it->given;
    m_pending.erase(it);
    // A session sent to three handhelds has three entries with the same given GUID; the first two
    // answers still find others waiting, and only the third permits deletion.
    const bool lastCopy = std::none_of(m_pending.begin(), m_pending.end(),
                                       [&](const Pending& p) { return p.given == given; });
    if (m_delete->isChecked() && lastCopy) {
        // Looked up by GUID in the caller's own array, so a session no longer there is passed
        // over.
        auto s = std::find_if(m_sessions->begin(), m_sessions->end(),
                              [&](CSession* x) { return x->GetGuid() == given; });
        if (s != m_sessions->end()) {
            CSession* session = *s;
            // A session without a project or an open database has no stored record to delete; it
            // still leaves the array and is released.
            if (CQuartoProject* project = session->GetProject())
                if (CSessionDatabase* db = project->GetDatabase()) db->DeleteSessionByGuid(given);
            // Taken out of the array before the release, so the caller is not left with a pointer
            // to a session that may be freed.
            m_sessions->erase(s);
            session->ExternalRelease();
        }
    }
    Advance();
    EndWhenDone();
}

// ---- Wireless Options ----

CWirelessOptionsDlg::CWirelessOptionsDlg(CWirelessSettings* settings, QWidget* parent)
    : QDialog(parent),
      m_settings(settings),
      m_enabled(
          new QCheckBox(QStringLiteral("Enable wireless TCP/IP synchronisation server."), this)),
      m_encryption(new QCheckBox(QStringLiteral("Require and use 256-bit AES encryption."), this)),
      m_password(new QLineEdit(this)),
      m_port(new QLineEdit(this)),
      m_spin(new CSpinButtons(this)),
      m_ok(Button(this, QStringLiteral("OK"), 1)) {
    setWindowTitle(QStringLiteral("Wireless Options"));
    SetBigIcon(this, kIconWireless);
    SetDlgCtrlID(m_enabled, kEnabled);
    SetDlgCtrlID(m_encryption, kEncryption);
    SetDlgCtrlID(m_password, kPassword);
    SetDlgCtrlID(m_port, kPort);
    SetDlgCtrlID(m_spin, kSpin);
    m_password->setEchoMode(QLineEdit::Password);
    // The spin's arrows step through 1 to 20000; the edit takes any port.
    m_spin->setRange(1, kSpinMax);
    m_spin->setButtonSymbols(QAbstractSpinBox::UpDownArrows);
    // As wide as it is high, which leaves room for the arrows alone.
    m_spin->setFixedWidth(m_spin->sizeHint().height());

    m_enabled->setChecked(settings->enabled);
    m_encryption->setChecked(settings->encryption);
    m_password->setText(settings->password);
    m_port->setText(QString::number(settings->port));
    // A port above 20000 shows in the edit while the spin stays at 1, so pressing the up arrow
    // then puts 2 in the edit. This runs before valueChanged is connected and so cannot overwrite
    // the edit.
    if (settings->port >= 1 && settings->port <= kSpinMax) m_spin->setValue(settings->port);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_enabled);
    auto* form = new QGridLayout;
    auto* passwordLabel = new QLabel(QStringLiteral("Access &Password:"), this);
    passwordLabel->setBuddy(m_password);
    auto* portLabel = new QLabel(QStringLiteral("P&ort Number:"), this);
    portLabel->setBuddy(m_port);
    form->addWidget(passwordLabel, 0, 0);
    form->addWidget(m_password, 0, 1, 1, 2);
    form->addWidget(portLabel, 1, 0);
    form->addWidget(m_port, 1, 1);
    form->addWidget(m_spin, 1, 2);
    layout->addLayout(form);
    layout->addWidget(m_encryption);
    auto* cancel = Button(this, QStringLiteral("Cancel"), 2);
    AddButtonRow(layout, {m_ok, cancel});
    m_ok->setDefault(true);
    QObject::connect(m_ok, &QPushButton::clicked, this, [this] { accept(); });
    QObject::connect(cancel, &QPushButton::clicked, this, [this] { reject(); });
    QObject::connect(m_enabled, &QCheckBox::clicked, this, [this] { UpdateEnabling(); });
    // setText does not emit textEdited, so the edit does not answer back to the spin.
    QObject::connect(m_spin, &QSpinBox::valueChanged, this,
                     [this](int v) { m_port->setText(QString::number(v)); });
    QObject::connect(m_port, &QLineEdit::textEdited, this, [this](const QString& t) {
        bool ok = false;
        const int v = t.trimmed().toInt(&ok);
        if (ok && v >= 1 && v <= kSpinMax) {
            // Without the block valueChanged would rewrite the edit during typing: "080" would
            // turn into "80" under the cursor.
            const QSignalBlocker block(m_spin);
            m_spin->setValue(v);
        }
    });
    // clicked does not fire for setChecked, so the initial state needs this call.
    UpdateEnabling();
}

// The encryption box is not touched and stays editable when the server is switched off.
void CWirelessOptionsDlg::UpdateEnabling() {
    const bool on = m_enabled->isChecked();
    m_password->setEnabled(on);
    m_port->setEnabled(on);
    m_spin->setEnabled(on);
}

// Checks everything before storing anything, so a refused port or a No to the password question
// leaves the settings unchanged and the dialog open.
void CWirelessOptionsDlg::accept() {
    bool isInt = false;
    const int port = m_port->text().trimmed().toInt(&isInt);
    // A port outside 1 to 65535 would silently become another one (or any free one).
    if (!isInt || port < kMinPort || port > kMaxPort) {
        AfxMessageBox(QStringLiteral("Please enter an integer between %1 and %2.")
                          .arg(kMinPort)
                          .arg(kMaxPort),
                      MB_OK | MB_ICONEXCLAMATION);
        m_port->setFocus();
        m_port->selectAll();
        return;
    }
    const bool enabled = m_enabled->isChecked();
    const QString password = m_password->text();
    // Asked only when the server is to be enabled: 9 characters bring the question, 10 do not.
    if (enabled && password.size() < kWeakPassword) {
        const QString question =
            Text(kMsgWeakPassword,
                 "The password you typed is too short, and provides minimal security.  For "
                 "increased security you should select a longer password with at least 10 "
                 "characters.\r\n\r\nAre you sure you want to continue with this weak password?");
        // No is the default button, so pressing Enter without reading goes back to the dialog.
        if (AfxMessageBox(question, MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2) != IDYES) return;
    }
    m_settings->enabled = enabled;
    m_settings->encryption = m_encryption->isChecked();
    m_settings->password = password;
    m_settings->port = port;
    QDialog::accept();
}

// ---- Client Properties ----

QString FormatConnectionAge(DWORD seconds) {
    // The hours wrap after a day: 90061 seconds, or 25 h 1 min 1 s, gives "01 : 01 : 01".
    const DWORD h = (seconds / 3600) % 24, m = (seconds / 60) % 60, s = seconds % 60;
    return QStringLiteral("%1 : %2 : %3")
        .arg(h, 2, 10, QLatin1Char('0'))
        .arg(m, 2, 10, QLatin1Char('0'))
        .arg(s, 2, 10, QLatin1Char('0'));
}

QString ClientStatusText(int activity) {
    // The texts as a label shows them: the doubled "&" of a mnemonic-escaped caption is one
    // "&" on screen.
    static const char* const kTexts[] = {"Idle", "Sending", "Receiving", "Sending & Receiving",
                                         "Requesting Assistance"};
    // The state is the index into the table, so the order of the texts is fixed; a state outside
    // it gives an empty text.
    return activity >= 0 && activity <= 4 ? QString::fromLatin1(kTexts[activity]) : QString();
}

CClientPropertiesDlg::CClientPropertiesDlg(IWirelessDialogServer* server, CWirelessClient* client,
                                           QWidget* parent)
    : QDialog(parent),
      m_server(server),
      m_client(client),
      m_unitId(new QLineEdit(this)),
      m_address(new QLineEdit(this)),
      m_status(new QLineEdit(this)),
      m_age(new QLineEdit(this)),
      m_update(Button(this, QStringLiteral("Update Unit ID"), kUpdate)),
      m_timer(new QTimer(this)) {
    setWindowTitle(QStringLiteral("Client Properties"));
    SetBigIcon(this, kIconClient);
    SetDlgCtrlID(m_unitId, kUnitId);
    SetDlgCtrlID(m_address, kAddress);
    SetDlgCtrlID(m_status, kStatus);
    SetDlgCtrlID(m_age, kAge);
    m_unitId->setMaxLength(CAssignUnitIdDlg::kMaxUnitId);
    for (QLineEdit* e : {m_address, m_status, m_age}) e->setReadOnly(true);
    m_update->setEnabled(false);
    auto* layout = new QVBoxLayout(this);
    auto* form = new QGridLayout;
    form->addWidget(new QLabel(QStringLiteral("Unit ID:"), this), 0, 0);
    form->addWidget(m_unitId, 0, 1);
    form->addWidget(m_update, 0, 2);
    form->addWidget(new QLabel(QStringLiteral("Network Address:"), this), 1, 0);
    form->addWidget(m_address, 1, 1, 1, 2);
    form->addWidget(new QLabel(QStringLiteral("Status:"), this), 2, 0);
    form->addWidget(m_status, 2, 1, 1, 2);
    form->addWidget(new QLabel(QStringLiteral("Connected for:"), this), 3, 0);
    form->addWidget(m_age, 3, 1, 1, 2);
    layout->addLayout(form);
    auto* close = Button(this, QStringLiteral("Close"), 1);
    AddButtonRow(layout, {close});
    QObject::connect(close, &QPushButton::clicked, this, [this] { QDialog::accept(); });
    QObject::connect(m_update, &QPushButton::clicked, this, [this] { UpdateUnitId(); });
    // textEdited comes only from the user, so the setText calls in Refresh and UpdateUnitId do not
    // count as edits.
    QObject::connect(m_unitId, &QLineEdit::textEdited, this, [this] { OnEdited(); });
    QObject::connect(m_timer, &QTimer::timeout, this, [this] { OnTimer(); });
    Refresh();
    m_timer->start(kTimerMs);
}

// Clears the pointer first, so Refresh ends the dialog without asking about or touching the
// departing client.
void CClientPropertiesDlg::ClientGone() {
    m_client = nullptr;
    Refresh();
}

void CClientPropertiesDlg::Refresh() {
    // The list is asked before the first use of the pointer, since the client may have left while
    // the dialog was open.
    if (m_client && m_server && !m_server->IsListed(m_client)) m_client = nullptr;
    if (!m_client) {
        m_timer->stop();
        done(QDialog::Accepted);
        // Also when this came before the dialog's modal run began (the client left while
        // it was being opened): the run then ends at once.
        QTimer::singleShot(0, this, [this] { done(QDialog::Accepted); });
        return;
    }
    if (m_unitId->text().isEmpty() || !m_editPending) m_unitId->setText(m_client->GetUnitId());
    m_address->setText(m_client->GetAddressText());
    m_connectedAt = m_client->GetConnectedAt();
    m_status->setText(ClientStatusText(m_client->GetActivityState()));
    // Gives back the edit that UpdateUnitId greyed after a request was sent.
    m_unitId->setEnabled(true);
    m_editPending = false;
    m_update->setEnabled(false);
    ShowAge();
}

void CClientPropertiesDlg::ShowAge() {
    // Unsigned subtraction gives the right age even when the tick counter has wrapped: from
    // 0xFFFFFF00 to 0x00000300 is 1024 ms, shown as 1 second. It needs only the stored start time,
    // so a timer tick does not touch the client.
    m_age->setText(FormatConnectionAge(DWORD(GetTickCount() - m_connectedAt) / 1000));
}

void CClientPropertiesDlg::OnTimer() {
    // The edit keeps what was typed; only the age changes.
    ShowAge();
}

void CClientPropertiesDlg::OnEdited() {
    m_editPending = true;
    // Only a Unit ID the handheld can take may be sent.
    m_update->setEnabled(IsValidUnitId(m_unitId->text()));
}

// Sends the typed ID to the handheld. On success the edit and button are greyed until the next
// Refresh; on refusal the edit returns to the client's current ID.
void CClientPropertiesDlg::UpdateUnitId() {
    if (m_client && m_server && !m_server->IsListed(m_client)) m_client = nullptr;
    if (!m_client) return;
    const QString text = m_unitId->text();
    if (!IsValidUnitId(text)) {
        m_update->setEnabled(false);
        return;
    }
    if (m_server->RequestUnitId(m_client, text)) {
        m_unitId->setEnabled(false);
        m_update->setEnabled(false);
    } else {
        m_unitId->setText(m_client->GetUnitId());
        m_editPending = false;
        m_update->setEnabled(false);
    }
}

// ---- the program's links ----

namespace {

// NULL without an application object; callers then skip the windows or open their dialog without a
// parent.
CMainFrame* Frame() {
    COrdlApp* app = COrdlApp::Instance();
    return app ? app->GetMainFrame() : nullptr;
}

}  // namespace

// The hooks capture this object and the observer list holds its address, so each registration here
// has its counterpart in the destructor, and the server must outlive this object.
CWirelessDialogLinks::CWirelessDialogLinks(CWireless* server) : m_server(server), m_handlers(this) {
    m_server->SetConfigureHook([this](CWirelessSettings& s) { return RunOptions(s); });
    m_server->SetPropertiesHook(
        [this](CWireless&, uint32_t clientId) { RunClientProperties(clientId); });
    m_server->SetRemoteScreenHandlers(&m_handlers);
    m_server->AddObserver(this);
    CWirelessWnd::SetRemoteAssistHook([this](CMainFrame* frame, CWireless* w, uint32_t id) {
        // The client is looked up by ID when the command runs; if it has left in the meantime,
        // nothing opens.
        if (CWirelessClient* client = w->ClientById(id)) CPeriscopeWnd::Open(frame, client, this);
    });
    SetResultsServices(this);
}

// Undoes the registrations in reverse order, so that nothing can call into the object once it is
// gone.
CWirelessDialogLinks::~CWirelessDialogLinks() {
    SetResultsServices(nullptr);
    CWirelessWnd::SetRemoteAssistHook(nullptr);
    m_server->RemoveObserver(this);
    m_server->SetRemoteScreenHandlers(nullptr);
    m_server->SetPropertiesHook(nullptr);
    m_server->SetConfigureHook(nullptr);
}

std::vector<CWirelessClient*> CWirelessDialogLinks::GetClients() noexcept {
    return m_server->Clients();
}

BOOL CWirelessDialogLinks::SendSession(CWirelessClient* client, CSession* session) noexcept {
    return client->SendSession(session);
}

BOOL CWirelessDialogLinks::RequestUnitId(CWirelessClient* client, const QString& unitId) noexcept {
    return client->RequestUnitId(unitId);
}

// NULL when there is no main frame, no window for this client, or a child of another class.
CRemoteScreenView* CWirelessDialogLinks::FindRemoteScreenView(
    const CWirelessClient* client) noexcept {
    CMainFrame* frame = Frame();
    return frame ? dynamic_cast<CPeriscopeWnd*>(frame->FindPeriscopeWnd(client)) : nullptr;
}

// A client ID of 0 stands for a change not tied to one client, so it refreshes the properties
// dialog whichever client that shows.
void CWirelessDialogLinks::OnClientsChanged(uint32_t clientId) {
    if (m_dispatch) m_dispatch->RefreshClients();
    if (m_properties && (clientId == 0 || clientId == m_propertiesClient)) m_properties->Refresh();
}

void CWirelessDialogLinks::OnClientGone(uint32_t clientId) {
    // The client is out of the server's list and being destroyed: its windows let it go.
    if (CMainFrame* frame = Frame())
        for (CChildWnd* child : std::vector<CChildWnd*>(frame->Children()))
            if (auto* wnd = dynamic_cast<CPeriscopeWnd*>(child))
                if (wnd->GetClient() && wnd->GetClient()->GetClientId() == clientId)
                    wnd->OnClientPacket(nullptr);
    // The client is no longer listed, so this drops its pending entries and may end the dispatch.
    if (m_dispatch) m_dispatch->RefreshClients();
    if (m_properties && clientId == m_propertiesClient) m_properties->ClientGone();
}

void CWirelessDialogLinks::OnSessionAccepted(uint32_t clientId, const GUID& guid) {
    if (m_dispatch)
        if (CWirelessClient* client = m_server->ClientById(clientId))
            m_dispatch->OnSessionAccepted(client, guid);
}

BOOL CWirelessDialogLinks::IsWirelessEnabled() { return m_server->IsEnabled(); }

// No preselection, so the remembered dispatch method applies and the user may choose another.
void CWirelessDialogLinks::DispatchWireless(std::vector<CSession*>& sessions) {
    DispatchSessions(sessions, nullptr);
}

// m_dispatch leads the server's news to the dialog during its modal run. The earlier value is put
// back before dlg is destroyed, which also keeps nested runs right. FALSE means Cancel, possibly
// after some sessions had already been sent or deleted.
BOOL CWirelessDialogLinks::DispatchSessions(std::vector<CSession*>& sessions,
                                            const std::vector<CWirelessClient*>* preselected) {
    CDispatchDlg dlg(this, &sessions, preselected, Frame());
    CDispatchDlg* previous = m_dispatch;
    m_dispatch = &dlg;
    const int result = Ui().RunModal(&dlg);
    m_dispatch = previous;
    return result == QDialog::Accepted;
}

// The settings have been changed exactly when this returns TRUE, as the dialog writes them only on
// OK.
BOOL CWirelessDialogLinks::RunOptions(CWirelessSettings& settings) {
    CWirelessOptionsDlg dlg(&settings, Frame());
    return Ui().RunModal(&dlg) == QDialog::Accepted;
}

// Publishes the dialog together with its client's ID, by which the observer methods filter their
// news; both are restored after the run. An ID without a client opens nothing.
void CWirelessDialogLinks::RunClientProperties(uint32_t clientId) {
    CWirelessClient* client = m_server->ClientById(clientId);
    if (!client) return;
    CClientPropertiesDlg dlg(this, client, Frame());
    CClientPropertiesDlg* previous = m_properties;
    const uint32_t previousClient = m_propertiesClient;
    m_properties = &dlg;
    m_propertiesClient = clientId;
    Ui().RunModal(&dlg);
    m_properties = previous;
    m_propertiesClient = previousClient;
}
