/*
 * Shows a handheld's screen in a child window and sends mouse and key input back to it. The
 * constructor asks for the screen; each full or delta packet is decoded into m_frame, acknowledged
 * and marked for painting. Paint then turns m_frame into m_bitmap, whose size fixes ImageRect,
 * used for drawing and for mapping the pointer alike. Input and the final stop packet go out only
 * while the server lists the client. Closing is put off to the event loop, so that no packet
 * handler closes its own window.
 */
#include "designer/wireless/PeriscopeWnd.h"

#include "designer/shell/Icons.h"
#include "designer/shell/MainFrame.h"
#include "exchange/wireless/Packet.h"
#include "exchange/wireless/WirelessClient.h"
#include "platform/mfc/Profile.h"
#include "platform/mfc/Services.h"
#include "platform/mfc/StringTable.h"
#include "resources/designer/DesignerResources.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QTimer>
#include <QWidget>

namespace {

// The fallback covers a string table without this id or with an empty text.
QString Text(UINT id, const char* fallback) {
    QString text = LoadString(id);
    return text.isEmpty() ? QString::fromUtf8(fallback) : text;
}

}  // namespace

// The client area: paints the screen and turns the user's input into the handheld's.
class CPeriscopeView : public QWidget {
public:
    explicit CPeriscopeView(CPeriscopeWnd* owner) : QWidget(owner), m_owner(owner) {
        setFocusPolicy(Qt::StrongFocus);
        // Without tracking, moves arrive only while a button is held, and the cursor would not
        // change on hovering.
        setMouseTracking(true);
        setAttribute(Qt::WA_OpaquePaintEvent);  // every pixel is painted
    }
    QSize sizeHint() const override { return m_size; }
    // Only changes the hint; SizeViewTo does the actual resizing of the window.
    void SetPreferredSize(QSize size) {
        m_size = size;
        updateGeometry();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        m_owner->Paint(painter);
    }
    // The image is centred, so a new size moves all of it and the whole view must be painted
    // again.
    void resizeEvent(QResizeEvent*) override { update(); }
    void mousePressEvent(QMouseEvent* e) override {
        if (e->button() == Qt::LeftButton)
            m_owner->OnPointer(kInputButtonDown, e->position().toPoint());
    }
    void mouseMoveEvent(QMouseEvent* e) override {
        // Over the image the pointer shows that clicks go to the handheld.
        setCursor(m_owner->ImageRect().contains(e->position().toPoint()) ? Qt::PointingHandCursor
                                                                         : Qt::ArrowCursor);
        if (e->buttons() & Qt::LeftButton) m_owner->OnPointer(kInputMove, e->position().toPoint());
    }
    void mouseReleaseEvent(QMouseEvent* e) override {
        if (e->button() == Qt::LeftButton)
            m_owner->OnPointer(kInputButtonUp, e->position().toPoint());
    }
    void keyPressEvent(QKeyEvent* e) override {
        // Qt uses one key code for a digit on the main keys and on the keypad; the modifier tells
        // them apart.
        m_owner->OnKey(kInputKeyDown, e->key(), e->modifiers() & Qt::KeypadModifier);
    }
    void keyReleaseEvent(QKeyEvent* e) override {
        // A held key repeats its key-down only, as the handheld expects.
        if (!e->isAutoRepeat())
            m_owner->OnKey(kInputKeyUp, e->key(), e->modifiers() & Qt::KeypadModifier);
    }
    // Tab and its friends are keys for the handheld, not focus moves here.
    bool focusNextPrevChild(bool) override { return false; }

private:
    CPeriscopeWnd* m_owner;
    QSize m_size{CPeriscopeWnd::kStartWidth, CPeriscopeWnd::kStartHeight};
};

CPeriscopeWnd::CPeriscopeWnd(CMainFrame* frame, CWirelessClient* client,
                             IWirelessClientList* server)
    : CChildWnd(frame, nullptr, kClassName),
      m_client(client),
      m_server(server),
      m_view(new CPeriscopeView(this)) {
    SetWirelessClient(client);
    setWidget(m_view);
    // Focus given to the window goes to the view, where the key handlers are.
    setFocusProxy(m_view);
    setWindowTitle(FormatString(IDS_TITLE_PERISCOPE, {client ? client->GetUnitId() : QString()}));
    const QImage icon = DrawIconResource(kIconPeriscope, 32);
    if (!icon.isNull()) setWindowIcon(QIcon(QPixmap::fromImage(icon)));
    SizeViewTo(kStartWidth, kStartHeight);
    if (client) {
        // The payload is two bytes, 1 and then the compression setting; without a setting they are
        // 01 02.
        auto* start = new CPacket(kScreenStart);
        start->WriteUInt8(1);
        start->WriteUInt8(
            uint8_t(GetProfileInt(QStringLiteral("Periscope"), QStringLiteral("Compression"), 2)));
        client->Send(start);
    }
}

CPeriscopeWnd::~CPeriscopeWnd() = default;

// Keeps one window per client: a window the frame already has for it is raised, not doubled.
// Without a frame there is nowhere to look, and a new window is made.
CPeriscopeWnd* CPeriscopeWnd::Open(CMainFrame* frame, CWirelessClient* client,
                                   IWirelessClientList* server) {
    CPeriscopeWnd* wnd =
        frame ? dynamic_cast<CPeriscopeWnd*>(frame->FindPeriscopeWnd(client)) : nullptr;
    if (!wnd) {
        wnd = new CPeriscopeWnd(frame, client, server);
        wnd->Create();
    }
    wnd->BringToTop();
    return wnd;
}

// Asked before input and stop packets are sent. A null client or server counts as not listed.
BOOL CPeriscopeWnd::ClientListed() const {
    return m_client && m_server && m_server->IsListed(m_client);
}

// With this as the timer's context, the call is dropped if the window is destroyed first.
void CPeriscopeWnd::PostClose() {
    QTimer::singleShot(0, this, [this] { close(); });
}

// The message box runs an event loop of its own, which is why this is started from a timer and not
// from within OnClientPacket.
void CPeriscopeWnd::OnDisabledTimer() {
    AfxMessageBox(Text(kMsgAssistDisabled, "This client has disabled remote assistance."), MB_OK);
    PostClose();
}

// FALSE only for the null packet that announces the client's end; packet types not handled here
// are ignored and still give TRUE.
BOOL CPeriscopeWnd::OnClientPacket(CPacket* packet) {
    if (!packet) {
        // The client is being destroyed: nothing may reach it any more.
        m_client = nullptr;
        // Both references are cleared before the close is posted, so OnDestroy finds no client and
        // sends no stop packet.
        SetWirelessClient(nullptr);
        PostClose();
        return FALSE;
    }
    switch (packet->m_nType) {
    // An empty packet ends the session quietly; one with a payload shows the message first.
    case kScreenEnded:
        if (packet->GetLength() == 0)
            PostClose();
        else
            QTimer::singleShot(0, this, [this] { OnDisabledTimer(); });
        break;
    case kScreenFull:
    case kScreenDelta: {
        const bool full = packet->m_nType == kScreenFull;
        // A picture that cannot be decoded is not acknowledged and closes the window.
        if (full ? m_frame.DecodeFullFrame(*packet) : m_frame.DecodeDelta(*packet)) {
            m_view->update();
            // Only a full picture resizes the window, so a size the user has set survives the
            // deltas. Conversion to m_bitmap waits for the next paint, so several packets before
            // it cost one conversion.
            if (full) m_resizePending = true;
            m_imageChanged = true;
            if (m_client) m_client->Send(new CPacket(kScreenAck));
        } else {
            PostClose();
        }
        break;
    }
    default: break;
    }
    return TRUE;
}

void CPeriscopeWnd::OnDestroy() {
    // Sent before the base class takes the window down.
    if (ClientListed()) m_client->Send(new CPacket(kScreenStop));
    CChildWnd::OnDestroy();
}

// Centres the image in the view: 240x320 in a view of 300x400 starts at (150 - 120, 200 - 160) =
// (30, 40). Before the first picture the result is a null rectangle, which callers must test for.
QRect CPeriscopeWnd::ImageRect() const {
    if (m_bitmap.isNull()) return QRect();
    const int w = m_bitmap.width(), h = m_bitmap.height();
    return QRect(m_view->width() / 2 - w / 2, m_view->height() / 2 - h / 2, w, h);
}

void CPeriscopeWnd::SizeViewTo(int width, int height) {
    static_cast<CPeriscopeView*>(m_view)->SetPreferredSize(QSize(width, height));
    // What the window needs around the view. A window of 260x350 with a view of 240x320 gives
    // 20x30, so a picture of 320x240 makes the window 340x270. Before the window is visible the
    // view has no dependable size, and the size hint is used.
    const QSize outside = size() - m_view->size();
    if (m_view->size().isValid() && m_view->width() > 0 && isVisible())
        resize(QSize(width, height) + outside);
    else
        resize(sizeHint());
}

// Serves both the view's paint event and Render.
void CPeriscopeWnd::Paint(QPainter& painter) {
    // Must come before ImageRect, which measures m_bitmap.
    if (m_imageChanged) {
        m_imageChanged = false;
        m_frame.PaintToBitmap(&m_bitmap);
    }
    const QRect client = m_view->rect();
    const QRect image = ImageRect();
    if (image.isNull()) {
        painter.fillRect(client, Qt::black);
        painter.setPen(Qt::white);
        painter.drawText(client, Qt::AlignCenter | Qt::TextSingleLine,
                         QStringLiteral("Not Connected"));
        return;
    }
    if (m_resizePending) {
        m_resizePending = false;
        // Not from inside the paint: the new size paints again.
        QTimer::singleShot(0, this, [this] {
            // Reads the bitmap when the timer fires, so the size is that of the picture held then.
            if (!m_bitmap.isNull()) SizeViewTo(m_bitmap.width(), m_bitmap.height());
        });
    }
    painter.drawImage(image.topLeft(), m_bitmap);
    // Above, below, left and right of the image.
    painter.fillRect(QRect(client.left(), client.top(), client.width(), image.top()), Qt::black);
    // bottom() is the last row inside a QRect, hence the + 1. With a view 400 high and the image
    // in rows 40 to 359, the bar starts at 360 and is 399 - 359 = 40 high.
    painter.fillRect(
        QRect(client.left(), image.bottom() + 1, client.width(), client.bottom() - image.bottom()),
        Qt::black);
    // The side bars span only the image's height, as the bars above and below already cover the
    // corners.
    painter.fillRect(QRect(client.left(), image.top(), image.left(), image.height()), Qt::black);
    painter.fillRect(
        QRect(image.right() + 1, image.top(), client.right() - image.right(), image.height()),
        Qt::black);
}

// Has the same effects as a real paint: it takes over a changed picture and starts a pending
// resize.
QImage CPeriscopeWnd::Render() {
    QImage out(m_view->size(), QImage::Format_RGB32);
    out.fill(Qt::magenta);  // whatever is left unpainted shows
    QPainter painter(&out);
    Paint(painter);
    return out;
}

void CPeriscopeWnd::OnPointer(uint8_t kind, QPoint at) {
    const QRect image = ImageRect();
    if (image.isNull()) return;
    // Only a press must hit the image. Moves and releases outside are still sent, so a drag that
    // leaves the image gets its button-up.
    if (kind == kInputButtonDown && !image.contains(at)) return;
    uint16_t x, y;
    ScaleScreenPoint(at.x(), at.y(), image.left(), image.top(), image.width(), image.height(), &x,
                     &y);
    if (!ClientListed()) return;
    // Five bytes: the kind, then x and y in two bytes each, in the handheld's coordinates.
    auto* input = new CPacket(kScreenInput);
    input->WriteUInt8(kind);
    input->WriteUInt16(x);
    input->WriteUInt16(y);
    m_client->Send(input);
}

void CPeriscopeWnd::OnKey(uint8_t kind, int qtKey, bool keypad) {
    const uint16_t vk = QtKeyToVirtualKey(qtKey, keypad);
    // Keys without a virtual key code are dropped. The packet for the others has three bytes, the
    // kind and the code.
    if (vk == 0 || !ClientListed()) return;
    auto* input = new CPacket(kScreenInput);
    input->WriteUInt8(kind);
    input->WriteUInt16(vk);
    m_client->Send(input);
}
