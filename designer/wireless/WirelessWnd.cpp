/*
 * Shows the connected handhelds as icons beside the server's log, turns menu choices into server
 * calls, and connects that server to the shell and the data pathway. The window registers as an
 * observer: server news arrives as a client id, and RefreshClients brings the matching list items
 * into line with the server's present state. Commands go the other way, from the selected items to
 * client ids, and each id is looked up again before a client is used. BuildClientMenu must run
 * before a project command, because it fills the project list those command ids index into.
 * CWirelessServerPart owns the server and the dialogs over it.
 */
#include "designer/wireless/WirelessWnd.h"

#include "core/QuartoProject.h"
#include "designer/results/SessionWnd.h"
#include "designer/shell/MainFrame.h"
#include "designer/shell/OrdlApp.h"
#include "designer/shell/ProjectWnd.h"
#include "designer/wireless/WirelessDialogs.h"
#include "exchange/wireless/WirelessClient.h"
#include "platform/mfc/StringTable.h"
#include "resources/designer/DesignerResources.h"

#include <QContextMenuEvent>
#include <QFontMetrics>
#include <QListWidget>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QStyledItemDelegate>
#include <QTextLayout>
#include <QScrollBar>
#include <QSplitter>

#include <algorithm>
#include <cmath>

namespace {

enum : UINT { kMsgRunning = 9114, kMsgNotRunning = 9115, kMsgNoClients = 9116 };
constexpr int kIconSize = 32;

// A label laid out in width: wrapped at blanks, and inside a word only where the word alone
// is wider than the width, centred line by line.
void LayOutLabel(QTextLayout& layout, int width) {
    QTextOption option(Qt::AlignHCenter);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    qreal y = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // The width has to be set before the height is read, since it decides how much text this
        // line takes and where the next one begins.
        line.setLineWidth(width);
        line.setPosition(QPointF(0, y));
        y += line.height();
    }
    layout.endLayout();
}

// Measures with the same layout routine that paint draws with, so the height reserved for an item
// matches the lines that appear in it.
int LabelHeight(const QFont& font, const QString& text, int width) {
    QTextLayout layout(text, font);
    LayOutLabel(layout, width);
    // Rounded up, so that a fractional line height does not cost the last line a pixel.
    return int(std::ceil(layout.boundingRect().height()));
}

// Draws an item as the handheld's icon centred at the top with its whole label below
// (never cut off), as the list's item heights leave room for.
class ClientItemDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // Draws everything itself and never calls the base paint. The icon starts 2 pixels down and
    // the label at kIconSize + 4 = 36; with the height from FitLabel, 40 plus the label, 4 pixels
    // stay free below the text.
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        const QRect r = option.rect;
        const QIcon icon = index.data(Qt::DecorationRole).value<QIcon>();
        const bool selected = option.state & QStyle::State_Selected;
        painter->drawPixmap(
            r.left() + (r.width() - kIconSize) / 2, r.top() + 2,
            icon.pixmap(kIconSize, kIconSize, selected ? QIcon::Selected : QIcon::Normal));
        QTextLayout layout(index.data(Qt::DisplayRole).toString(), option.font);
        // The 2 pixels taken off here must equal those FitLabel takes off when measuring, or the
        // text could wrap into more lines than the item has room for.
        LayOutLabel(layout, r.width() - 2);
        const QPointF at(r.left() + 1, r.top() + kIconSize + 4);
        const QPalette::ColorGroup group =
            option.state & QStyle::State_Active ? QPalette::Active : QPalette::Inactive;
        painter->save();
        // Only the area the text really covers is highlighted, as the union of its lines plus one
        // pixel on each side. The icon shows selection through its own Selected mode.
        if (selected) {
            QRectF lines;
            for (int i = 0; i < layout.lineCount(); ++i)
                lines |= layout.lineAt(i).naturalTextRect();
            painter->fillRect(lines.translated(at).adjusted(-1, 0, 1, 0),
                              option.palette.color(group, QPalette::Highlight));
        }
        painter->setPen(
            option.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text));
        layout.draw(painter, at);
        painter->restore();
    }
};


// One shared slot for the setter and RunCommand. As a function-local static it is built on first
// use, so a hook can be installed even during static initialization. It is empty until then, and
// callers must test it before calling.
CWirelessWnd::RemoteAssistHook& RemoteAssist() {
    static CWirelessWnd::RemoteAssistHook hook;
    return hook;
}

// The handheld: a dark body with a lit screen and three keys.
void DrawHandheld(QPainter& p) {
    p.setPen(QPen(QColor(40, 40, 48), 1));
    p.setBrush(QColor(88, 92, 108));
    p.drawRoundedRect(QRectF(7.5, 1.5, 17, 29), 3, 3);
    p.setBrush(QColor(170, 214, 240));
    p.drawRect(QRectF(10.5, 4.5, 11, 15));
    p.setBrush(QColor(200, 200, 210));
    for (int i = 0; i < 3; ++i) p.drawEllipse(QRectF(10 + i * 4.5, 23, 3, 3));
}

// An arrow in the bottom corner: pointing up for sending, down for receiving.
void DrawArrow(QPainter& p, bool up, const QColor& colour, qreal x) {
    // Drawn pointing up between y 18 and 30, mirrored about y 24 for down.
    const qreal points[][2] = {{4, 18},   {8, 23},   {5.5, 23}, {5.5, 30},
                               {2.5, 30}, {2.5, 23}, {0, 23}};
    QPainterPath path;
    for (const auto& pt : points) {
        // The mirror for down is 48 - y: the tip at 18 moves to 30 and the shaft end at 30 moves
        // to 18, so both directions fill the same band.
        const QPointF at(x + pt[0], up ? pt[1] : 48 - pt[1]);
        if (path.elementCount() == 0)
            path.moveTo(at);
        else
            path.lineTo(at);
    }
    path.closeSubpath();
    p.setPen(QPen(Qt::black, 0.8));
    p.setBrush(colour);
    p.drawPath(path);
}

}  // namespace

// An activity without a case of its own, such as 0, gives the plain handheld, which also serves as
// the window icon and as the base of the placeholder.
QImage CWirelessWnd::ClientImage(int activity) {
    QImage image(kIconSize, kIconSize, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined pixels, so it must be cleared before anything is drawn on it.
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    DrawHandheld(p);
    switch (activity) {
    case CWirelessClient::kSending: DrawArrow(p, true, QColor(40, 180, 60), 22); break;
    case CWirelessClient::kReceiving: DrawArrow(p, false, QColor(40, 110, 220), 22); break;
    case CWirelessClient::kBoth:
        // An arrow is 8 wide, so the pair covers x 15 to 23 and 23 to 31: side by side and still
        // inside the 32 pixel image.
        DrawArrow(p, true, QColor(40, 180, 60), 15);
        DrawArrow(p, false, QColor(40, 110, 220), 23);
        break;
    case CWirelessClient::kRemoteAssist:
        // An eye: the desktop watches this screen.
        p.setPen(QPen(Qt::black, 1));
        p.setBrush(Qt::white);
        p.drawEllipse(QRectF(16, 20, 15, 10));
        p.setBrush(QColor(200, 60, 40));
        p.drawEllipse(QRectF(21, 22, 6, 6));
        break;
    default: break;
    }
    return image;
}

// Replaces whatever hook was there. With an empty one, the Remote Assist command does nothing.
void CWirelessWnd::SetRemoteAssistHook(RemoteAssistHook hook) { RemoteAssist() = std::move(hook); }

CWirelessWnd::CWirelessWnd(CMainFrame* frame, CWireless* server)
    : CChildWnd(frame, nullptr, kClassName), m_server(server) {
    setWindowTitle(LoadString(IDS_TITLE_WIRELESS));
    setWindowIcon(QIcon(QPixmap::fromImage(ClientImage(0))));
    m_splitter = new QSplitter(Qt::Horizontal, this);
    m_list = new QListWidget(m_splitter);
    m_list->setViewMode(QListView::IconMode);
    m_list->setResizeMode(QListView::Adjust);
    m_list->setMovement(QListView::Static);
    m_list->setIconSize(QSize(kIconSize, kIconSize));
    m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Items are ordered by their text, the Unit ID, so a renamed client may have to move;
    // UpdateItem reports that to its caller.
    m_list->setSortingEnabled(true);
    m_list->setMinimumWidth(64);
    m_list->setWordWrap(true);
    m_list->setItemDelegate(new ClientItemDelegate(m_list));
    // Kept as a bare address so that eventFilter can tell the viewport's events from others
    // without going through m_list.
    m_listViewport = m_list->viewport();
    m_listViewport->installEventFilter(this);
    m_log = new QPlainTextEdit(m_splitter);
    m_log->setReadOnly(true);
    m_log->setFont(AppNormalFont());
    m_log->setFrameShape(QFrame::NoFrame);
    m_log->setMinimumWidth(50);
    m_log->setContentsMargins(4, 4, 4, 4);
    QPalette palette = m_log->palette();
    palette.setColor(QPalette::Base, Qt::white);
    m_log->setPalette(palette);
    m_splitter->addWidget(m_list);
    m_splitter->addWidget(m_log);
    m_splitter->setSizes({80, 256});
    setWidget(m_splitter);
    resize(480, 300);
    connect(m_list, &QListWidget::itemDoubleClicked, this,
            [this](QListWidgetItem* item) { OnDoubleClick(item); });

    // The first line says whether the server really listens, not only whether it may.
    AppendLog(WirelessText(m_server && m_server->IsListening() ? kMsgRunning : kMsgNotRunning));
    // Registered only after the list and log exist, because both observer callbacks write to them
    // at once. Clients that connected earlier are picked up by the refresh that follows.
    if (m_server) m_server->AddObserver(this);
    RefreshClients();
}

void CWirelessWnd::FitLabels() {
    for (int i = 0; i < m_list->count(); ++i) FitLabel(m_list->item(i));
}

void CWirelessWnd::FitLabel(QListWidgetItem* item) {
    // As wide as the list leaves room for, as high as the whole label needs below the icon.
    const int width = std::max(kIconSize + 8, m_list->viewport()->width() - 2);
    const QSize hint(width, kIconSize + LabelHeight(m_list->font(), item->text(), width - 2) + 8);
    // An unchanged hint is left alone, so this can run on every refresh without making the list
    // lay itself out again.
    if (item->sizeHint() != hint) item->setSizeHint(hint);
}

// The viewport already has its new size when the resize event arrives, so FitLabels measures
// against the right width. The event is passed on, as the list needs it too.
bool CWirelessWnd::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_listViewport && event->type() == QEvent::Resize) FitLabels();
    return CChildWnd::eventFilter(watched, event);
}

// Covers a window that did not go through OnDestroy; after OnDestroy the pointer is null and
// nothing is removed twice.
CWirelessWnd::~CWirelessWnd() {
    if (m_server) m_server->RemoveObserver(this);
}

void CWirelessWnd::OnDestroy() {
    if (m_server) m_server->RemoveObserver(this);
    // From here on refreshes return at once and every command counts as disabled, so a late call
    // no longer reaches the server.
    m_server = nullptr;
    CChildWnd::OnDestroy();
}

// Keeps one window per frame: an existing one is raised and returned, and the server argument is
// then ignored. A null frame gives null.
CWirelessWnd* CWirelessWnd::Open(CMainFrame* frame, CWireless* server) {
    if (!frame) return nullptr;
    if (CChildWnd* open = frame->FindChild(kClassName, nullptr)) {
        open->BringToTop();
        return static_cast<CWirelessWnd*>(open);
    }
    auto* wnd = new CWirelessWnd(frame, server);
    wnd->Create();
    return wnd;
}

void CWirelessWnd::AppendLog(const QString& text) {
    m_log->appendPlainText(text);
    // Jumps to the newest line each time, even when the user had scrolled back.
    m_log->verticalScrollBar()->setValue(m_log->verticalScrollBar()->maximum());
}

// Id 0 means the whole list, any other id a single client. The placeholder is settled after the
// items, since it depends on whether any are left, and sorting comes last and only when an item
// was added or renamed.
void CWirelessWnd::RefreshClients(uint32_t clientId) {
    if (!m_server) return;
    bool reorder = false;
    if (clientId) {
        // One client's news (its activity, login or Unit ID): its item only.
        reorder = UpdateItem(clientId);
    } else {
        // Items of clients that left or are not logged in go.
        std::vector<uint32_t> shown;
        // The ids are copied first because UpdateItem erases from m_items, which would invalidate
        // an iterator running over the map.
        shown.reserve(m_items.size());
        for (const auto& [id, item] : m_items) shown.push_back(id);
        for (uint32_t id : shown) reorder |= UpdateItem(id);
        // Adds clients not shown yet. Those already handled above go through UpdateItem again,
        // which finds nothing left to change.
        for (CWirelessClient* c : m_server->Clients())
            if (c->IsAuthenticated()) reorder |= UpdateItem(c->GetClientId());
    }
    UpdatePlaceholder();
    if (reorder) m_list->sortItems();
}

bool CWirelessWnd::UpdateItem(uint32_t clientId) {
    CWirelessClient* c = m_server->ClientById(clientId);
    auto found = m_items.find(clientId);
    if (!c || !c->IsAuthenticated()) {
        if (found != m_items.end()) {
            // Deleting a QListWidgetItem also takes it out of its list. The map entry has to go
            // with it, or it would keep a dangling pointer.
            delete found->second;  // leaves the list
            m_items.erase(found);
        }
        // Dropping an item leaves the others in order, so no sorting is needed.
        return false;
    }
    bool reorder = false;
    QListWidgetItem* item = found != m_items.end() ? found->second : nullptr;
    if (!item) {
        item = new QListWidgetItem(c->GetUnitId());
        item->setData(Qt::UserRole, clientId);
        // UserRole holds the client id and UserRole + 1 the activity last drawn. Starting at -1
        // makes the comparison below differ even for an idle client with activity 0, so a new item
        // gets its icon.
        item->setData(Qt::UserRole + 1, -1);
        m_list->addItem(item);
        m_items.emplace(clientId, item);
        reorder = true;
    }
    if (item->text() != c->GetUnitId()) {
        item->setText(c->GetUnitId());
        reorder = true;
    }
    // Must follow the text change, as the height depends on how the new label wraps.
    FitLabel(item);
    const int activity = c->GetActivityState();
    // The icon is drawn again only when the activity differs from the one stored, which keeps
    // frequent activity news cheap.
    if (item->data(Qt::UserRole + 1).toInt() != activity) {
        item->setData(Qt::UserRole + 1, activity);
        item->setIcon(QIcon(QPixmap::fromImage(ClientImage(activity))));
    }
    return reorder;
}

void CWirelessWnd::UpdatePlaceholder() {
    if (!m_items.empty()) {
        // Deleting it removes it from the list, and deleting null does nothing, so this is fine
        // when no placeholder is up.
        delete m_placeholder;
        m_placeholder = nullptr;
        return;
    }
    if (m_placeholder) return;
    m_placeholder = new QListWidgetItem(WirelessText(kMsgNoClients));
    // Id 0 makes SelectedClients and OnDoubleClick pass over this item.
    m_placeholder->setData(Qt::UserRole, 0u);
    // Without ItemIsSelectable it cannot be selected, so it never enables a command.
    m_placeholder->setFlags(Qt::ItemIsEnabled);
    QImage empty = ClientImage(0);
    // The placeholder: the handheld greyed out.
    QPainter p(&empty);
    // SourceAtop paints only where the image already has pixels, so the background stays
    // transparent. White at 170 of 255 covers two thirds: a body red of 88 becomes about 199.
    p.setCompositionMode(QPainter::CompositionMode_SourceAtop);
    p.fillRect(empty.rect(), QColor(255, 255, 255, 170));
    // Painting must be finished before the image is turned into a pixmap.
    p.end();
    m_placeholder->setIcon(QIcon(QPixmap::fromImage(empty)));
    FitLabel(m_placeholder);
    m_list->addItem(m_placeholder);
}

std::vector<uint32_t> CWirelessWnd::SelectedClients() const {
    std::vector<uint32_t> ids;
    for (QListWidgetItem* item : m_list->selectedItems())
        if (const uint32_t id = item->data(Qt::UserRole).toUInt()) ids.push_back(id);
    return ids;
}

// Only project windows count, so another kind of child that also has a project adds no entry. The
// position in this result becomes the offset in the menu's command ids.
std::vector<CQuartoProject*> CWirelessWnd::OpenProjects() const {
    std::vector<CQuartoProject*> projects;
    for (CChildWnd* child : GetMainFrame()->Children())
        if (child->IsKindOf(CProjectWnd::kClassName) && child->GetProject())
            projects.push_back(child->GetProject());
    return projects;
}

// Decides both what the menu greys out and what RunCommand accepts. Properties needs exactly one
// selected client. For the project ranges, 2000 to 2199, only the selection is checked here;
// RunCommand checks the project index itself.
BOOL CWirelessWnd::IsCommandEnabled(UINT id) const {
    if (!m_server) return FALSE;
    const size_t selected = SelectedClients().size();
    const bool haveClient = m_server->ClientCount() > 0;
    switch (id) {
    case ID_CLIENT_DISCONNECT: return selected > 0 && haveClient;
    case ID_CLIENT_PROPERTIES: return selected == 1 && haveClient;
    case ID_CLIENT_REMOTE_ASSIST: return selected > 0;
    default:
        if (id >= ID_SEND_NEW_SESSION && id < ID_UPDATE_PROJECT + 100)
            return selected > 0 && haveClient;
        return FALSE;
    }
}

QMenu* CWirelessWnd::BuildClientMenu() {
    auto* menu = new QMenu(QStringLiteral("Client"), this);
    // Kept in the member so that a chosen command finds the same project the menu showed, even if
    // project windows change order while the menu is open.
    m_projects = OpenProjects();
    auto addProjects = [&](QMenu* sub, UINT base) {
        // At most 100 projects, because the 101st send command would be 2100, the first update
        // command. The project at index 3 gets 2003 for sending and 2103 for updating.
        for (size_t k = 0; k < m_projects.size() && k < 100; ++k) {
            QAction* a = sub->addAction(m_projects[k]->m_title);
            a->setData(base + UINT(k));
            a->setEnabled(IsCommandEnabled(base + UINT(k)));
        }
        sub->setEnabled(!m_projects.empty() && IsCommandEnabled(base));
    };
    addProjects(menu->addMenu(QStringLiteral("&Send New Session")), ID_SEND_NEW_SESSION);
    addProjects(menu->addMenu(QStringLiteral("&Update Project")), ID_UPDATE_PROJECT);
    menu->addSeparator();
    const std::pair<const char*, UINT> items[] = {{"&Remote Assist", ID_CLIENT_REMOTE_ASSIST},
                                                  {"&Disconnect", ID_CLIENT_DISCONNECT},
                                                  {nullptr, 0},
                                                  {"&Properties...", ID_CLIENT_PROPERTIES}};
    // An entry with null text stands for a separator.
    for (const auto& [text, id] : items) {
        if (!text) {
            menu->addSeparator();
            continue;
        }
        QAction* a = menu->addAction(QString::fromLatin1(text));
        a->setData(id);
        a->setEnabled(IsCommandEnabled(id));
    }
    // A QMenu also emits triggered for actions in its submenus, so this one connection serves the
    // project items as well.
    connect(menu, &QMenu::triggered, this, [this](QAction* a) { RunCommand(a->data().toUInt()); });
    return menu;
}

void CWirelessWnd::contextMenuEvent(QContextMenuEvent* event) {
    QMenu* menu = BuildClientMenu();
    // Blocks until the menu closes; a chosen command runs through the triggered connection. The
    // commands act on the selection, not on the item under the pointer.
    menu->exec(event->globalPos());
    menu->deleteLater();
}

void CWirelessWnd::RunCommand(UINT id) {
    // Checked again here because the selection or the clients may have changed since the menu was
    // built, and callers can pass any id.
    if (!m_server || !IsCommandEnabled(id)) return;
    // Taken as a copy of ids before anything runs: a command can lead to a refresh that deletes
    // list items.
    const std::vector<uint32_t> ids = SelectedClients();
    switch (id) {
    case ID_CLIENT_DISCONNECT:
        for (uint32_t c : ids) m_server->Disconnect(c);  // FALSE for one gone meanwhile
        return;
    case ID_CLIENT_PROPERTIES:
        for (uint32_t c : ids) {
            CWirelessClient* client = m_server->ClientById(c);
            if (!client) continue;
            // Double-clicking a handheld under remote assistance opens its remote screen instead
            // of its properties. The same choice from the menu leaves m_doubleClick false and
            // shows the properties.
            if (m_doubleClick && client->GetActivityState() == CWirelessClient::kRemoteAssist) {
                RunCommand(ID_CLIENT_REMOTE_ASSIST);
            } else {
                m_server->ShowClientProperties(c);
            }
            return;
        }
        return;
    case ID_CLIENT_REMOTE_ASSIST:
        for (uint32_t c : ids)
            if (m_server->ClientById(c) && RemoteAssist())
                RemoteAssist()(GetMainFrame(), m_server, c);
        return;
    default: break;
    }
    if (id >= ID_SEND_NEW_SESSION && id < ID_UPDATE_PROJECT) {
        // Command 2005 gives index 5 in the list saved by the last BuildClientMenu. If no menu was
        // built yet that list is empty, so the command ends at the next check.
        const size_t k = id - ID_SEND_NEW_SESSION;
        if (k >= m_projects.size()) return;
        // The new session goes to the handhelds chosen here when it is sent.
        if (auto* wnd = dynamic_cast<CSessionWnd*>(OpenSessionWnd(nullptr, m_projects[k]))) {
            std::vector<CWirelessClient*> targets;
            for (uint32_t c : ids)
                if (CWirelessClient* client = m_server->ClientById(c)) targets.push_back(client);
            // The window receives client pointers, which may outlive their clients;
            // DispatchSessions therefore filters targets against the connected clients before they
            // are used.
            wnd->SetTargetClients(std::move(targets));
        }
    } else if (id >= ID_UPDATE_PROJECT && id < ID_UPDATE_PROJECT + 100) {
        const size_t k = id - ID_UPDATE_PROJECT;
        if (k >= m_projects.size()) return;
        // Each id is looked up just before use, so a handheld that has left is skipped and the
        // others still get the project.
        for (uint32_t c : ids)
            if (CWirelessClient* client = m_server->ClientById(c))
                client->SendProject(m_projects[k]);
    }
}

// Works through the Properties command and so on the selection: with several items selected, that
// command is disabled and nothing opens. The flag is set only for the length of this call, so
// later menu commands do not see it.
void CWirelessWnd::OnDoubleClick(QListWidgetItem* item) {
    if (!item || !item->data(Qt::UserRole).toUInt()) return;
    m_doubleClick = true;
    RunCommand(ID_CLIENT_PROPERTIES);
    m_doubleClick = false;
}

// ---- the server as the shell drives it ----

CWirelessServerPart::CWirelessServerPart()
    : m_dialogs(std::make_unique<CWirelessDialogLinks>(&m_server)) {
    // The server asks this object for open projects and for the modal state, and the pathway
    // obtains its dispatcher from it; both hold the bare pointer.
    m_server.SetDesktop(this);
    SetPathwayServices(this);
}

CWirelessServerPart::~CWirelessServerPart() {
    // Withdrawn before the server stops, so the pathway no longer finds this object during
    // shutdown. The dialogs, declared after the server, are destroyed before the server they point
    // to.
    SetPathwayServices(nullptr);
    m_server.Stop();
}

BOOL CWirelessServerPart::DispatchSessions(std::vector<CSession*>& sessions,
                                           const std::vector<CWirelessClient*>* targets) noexcept {
    // Null means no targets were chosen and is passed on as null. If all chosen clients have left,
    // an empty list is passed instead, which keeps the two cases apart.
    if (!targets) return m_dialogs->DispatchSessions(sessions, nullptr);
    // Targets chosen earlier may have gone since: keep those still connected (compared, never
    // followed).
    const std::vector<CWirelessClient*> live = m_server.Clients();
    std::vector<CWirelessClient*> still;
    for (CWirelessClient* c : *targets)
        if (std::find(live.begin(), live.end(), c) != live.end()) still.push_back(c);
    return m_dialogs->DispatchSessions(sessions, &still);
}

BOOL CWirelessServerPart::SendSessionToUnit(CSession& session, const QString& unitId) noexcept {
    return m_server.SendToUnit(unitId, &session);
}

BOOL CWirelessServerPart::SendTelegramToUnit(CTelegram& telegram, const QString& unitId) noexcept {
    CWirelessClient* client = m_server.FindClient(unitId);
    // FALSE when no client has this Unit ID, otherwise the result of the client's own send.
    return client && client->SendTelegram(telegram);
}

void CWirelessServerPart::Start() noexcept {
    // The version and program folder are handed over before the server starts. Without an app
    // instance it starts without them.
    if (COrdlApp* app = COrdlApp::Instance())
        m_server.SetProgram(GetFileVersionString(), app->GetProgramFolder());
    m_server.Start();
}

CQuartoProject* CWirelessServerPart::FindOpenProject(const QString& name) {
    COrdlApp* app = COrdlApp::Instance();
    CMainFrame* frame = app ? app->GetMainFrame() : nullptr;
    // Without an app or a main frame the answer is null, the same as for a project that is not
    // open.
    return frame ? frame->FindOpenProject(name) : nullptr;
}

BOOL CWirelessServerPart::IsMainWindowDisabled() { return COrdlApp::IsModalDialogOpen(); }
