// CPeriscopeWnd: the window that shows one handheld's screen ("<Unit ID> - Periscope") and
// lets the desktop user operate it. It asks the handheld for frames (packet 61), decodes the
// full frames and changed rectangles it gets into an image, acknowledges each one (63),
// shows the image centred on black ("Not Connected" before the first frame) and sends the
// user's keys and left-button actions (64). Closing it tells a connected handheld to stop
// (62). At most one per client, found through the frame's child registry.
//
// States: not connected (no image) -> showing (after the first full frame, which also sizes
// the window to the image) -> closed. It closes itself when the handheld ends the view, when
// remote assistance is disabled there (message 9131 first), when a frame cannot be decoded
// and when the client goes away.
#pragma once

#include "designer/shell/ChildWnd.h"
#include "exchange/wireless/RemoteScreen.h"

#include <QImage>
#include <QRect>

class CWirelessClient;

class CPeriscopeWnd : public CChildWnd, public CRemoteScreenView {
public:
    static constexpr const char* kClassName = kPeriscopeWnd;
    static constexpr int kStartWidth = 240, kStartHeight = 320;
    static constexpr UINT kDisabledTimer = 7;
    static constexpr UINT kMsgAssistDisabled = 9131;
    static constexpr UINT kIconPeriscope = 202;

    // The window of client, shown; server tells whether the client is still connected.
    CPeriscopeWnd(CMainFrame* frame, CWirelessClient* client, IWirelessClientList* server);
    ~CPeriscopeWnd() override;

    // The Remote Assist command: the client's window brought to the top, or a new one.
    static CPeriscopeWnd* Open(CMainFrame* frame, CWirelessClient* client,
                               IWirelessClientList* server);

    // From the client's packet router, and with NULL when the client goes away.
    BOOL OnClientPacket(CPacket* packet) override;

    // The image's place in the view (the client area); empty while there is no image.
    QRect ImageRect() const;
    // The view's own handlers of pointer input (kinds 3 to 5, view coordinates) and keys.
    void OnPointer(uint8_t kind, QPoint at);
    void OnKey(uint8_t kind, int qtKey, bool keypad);
    QWidget* View() const { return m_view; }
    const CScreenFrame& Frame() const { return m_frame; }
    CWirelessClient* GetClient() const { return m_client; }
    // The view's contents as painted.
    QImage Render();

protected:
    void OnDestroy() override;

private:
    friend class CPeriscopeView;
    void Paint(class QPainter& painter);
    // Resizes the window so that its view is exactly width x height.
    void SizeViewTo(int width, int height);
    BOOL ClientListed() const;
    void PostClose();
    void OnDisabledTimer();

    CWirelessClient* m_client;
    IWirelessClientList* m_server;
    CScreenFrame m_frame;
    QImage m_bitmap;
    bool m_resizePending = false;
    bool m_imageChanged = false;
    QWidget* m_view;
};
