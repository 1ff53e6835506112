// The remote screen view of a handheld: the decoder of the screen frames it
// sends (CScreenFrame), the handlers of its remote screen packets (65 to 68)
// and what those need of the server and of the windows that show a screen.
//
// Screen frames (integers little-endian).
//
//   full frame (66)  offset  width  field
//                    0       1      version, 1
//                    1       1      pixel format, 1 to 3
//                    2       2      width in pixels, 32 to 640, a multiple of the block
//                    4       2      height in pixels, 32 to 480, a multiple of the block
//                    6       2      block size in pixels, even, 2 to 128
//                    8       ...    pixel runs over the whole image, from row 0
//
//   changed rectangles (67), to the end of the packet, each:
//                    0       1      x in blocks
//                    1       1      y in blocks (row 0 is the bottom row)
//                    2       1      width in blocks
//                    3       1      height in blocks
//                    4       ...    pixel runs over the rectangle, from its first
//                                   row; none when the width or height is 0
//
//   pixel runs, one colour repeated count times:
//     format 1  u16 colour (red 10-14, green 5-9, blue 0-4; v -> v * 8 + v / 4),
//               u8 count; a count of 0 ends the data
//     format 2  u16: red 12-15, green 8-11, blue 4-7 (v -> v * 17), count 0-3;
//               a count of 0 is followed by a u8 count, and 0 there ends the data
//     format 3  u8: palette index 4-7 (the 16 standard colours), count 0-3;
//               a count of 0 is followed by a u8 count, and 0 there ends the data
//
// Example: the full frame 01 02 20 00 20 00 10 00, then F0 FF FF, 04 F0 ... is
// a 32 x 32 image of 16-pixel blocks in format 2 whose first 255 pixels (on
// the bottom row and up) are white, the next 4 red.
//
// The image: width x height pixels of 3 bytes (blue, green, red), rows of
// exactly width x 3 bytes, row 0 the bottom row of the screen. Invariant: a
// rectangle is converted to pixels and checked against the image before any
// of its pixels is written, and a new image starts black, so runs that end
// early leave black behind them.
//
// Everything runs on the user-interface thread.
#pragma once

#include "exchange/wireless/WirelessLink.h"
#include "platform/com/Base.h"

#include <QImage>

#include <memory>
#include <vector>

class CPacket;
class CWirelessClient;

class CScreenFrame {
public:
    static constexpr int kMinWidth = 32, kMaxWidth = 640;
    static constexpr int kMinHeight = 32, kMaxHeight = 480;
    static constexpr int kMinBlock = 2, kMaxBlock = 128;

    CScreenFrame() = default;
    virtual ~CScreenFrame() = default;
    CScreenFrame(const CScreenFrame&) = delete;
    CScreenFrame& operator=(const CScreenFrame&) = delete;

    BOOL HasImage() const noexcept { return m_hasImage; }
    // Packet 66: a new image. FALSE for a header out of range or a field cut
    // short; no image is left then.
    BOOL DecodeFullFrame(CPacket& packet);
    // Packet 67: changed rectangles of the image. FALSE without an image, for
    // a rectangle beyond it or a field cut short; what was decoded stays.
    BOOL DecodeDelta(CPacket& packet);
    // The runs of the packet from its position over the rectangle (pixels);
    // the packet is left after the last run read. FALSE without an image,
    // for a pixel format other than 1 to 3 and for a rectangle that does not
    // lie inside the image. A run cut short throws CUserException.
    BOOL DecodeRuns(int x, int y, int width, int height, CPacket& packet);
    // The image as shown (top row first) into *bitmap, which is remade when
    // its size differs; without an image the bitmap is emptied and FALSE.
    BOOL PaintToBitmap(QImage* bitmap) const;

    int GetVersion() const noexcept { return m_version; }
    int GetPixelFormat() const noexcept { return m_pixelFormat; }
    int GetWidth() const noexcept { return m_width; }
    int GetHeight() const noexcept { return m_height; }
    int GetBlockSize() const noexcept { return m_blockSize; }
    // width x height x 3 bytes (blue, green, red), bottom row first; NULL
    // without an image.
    const BYTE* GetImage() const noexcept { return m_hasImage ? m_image.data() : nullptr; }

private:
    // The bytes stay for the next frame of the same size: a frame a handheld sends many
    // times a second should not cost an allocation and its page faults each time.
    void FreeImage() noexcept { m_hasImage = false; }

    int m_version = 0;
    int m_pixelFormat = 0;
    int m_width = 0;
    int m_height = 0;
    int m_blockSize = 0;
    std::vector<BYTE> m_image;
    bool m_hasImage = false;
};

// The packets of the remote screen view.
enum : uint32_t {
    kScreenStart = 61,   // D: u8 1, u8 compression
    kScreenStop = 62,    // D: none
    kScreenAck = 63,     // D: none, a frame was decoded
    kScreenInput = 64,   // D: u8 kind, then a key or a point
    kScreenEnded = 65,   // H: none: the view ended; any byte: assistance disabled
    kScreenFull = 66,    // H: a full frame
    kScreenDelta = 67,   // H: changed rectangles
    kScreenAssist = 68,  // H: u8 remote assistance active
};
// Kinds of the input packet.
enum : uint8_t {
    kInputKeyDown = 1,
    kInputKeyUp = 2,
    kInputButtonDown = 3,
    kInputMove = 4,
    kInputButtonUp = 5,
};

// The server's client list, as the remote screen and the wireless dialogs
// see it; the server implements it, tests fake it. A client pointer is only
// ever used while the list still holds it.
struct IWirelessClientList {
    // Every client in the server's list order (authenticated or not).
    virtual std::vector<CWirelessClient*> GetClients() noexcept = 0;
    BOOL IsListed(const CWirelessClient* client) noexcept;

protected:
    ~IWirelessClientList() = default;
};

// A window showing one handheld's screen. NULL: the client is going away.
class CRemoteScreenView {
public:
    virtual BOOL OnClientPacket(CPacket* packet) = 0;

protected:
    ~CRemoteScreenView() = default;
};

// Finds the window that shows a client's screen (the main frame's registry).
struct IRemoteScreenViews {
    virtual CRemoteScreenView* FindRemoteScreenView(const CWirelessClient* client) noexcept = 0;

protected:
    ~IRemoteScreenViews() = default;
};

// The handlers of packets 65 to 68: 68 records whether the handheld's user
// asked for assistance; the others go to the window showing the client.
// Without one, 65 is ignored and a frame is answered with the stop packet.
class CRemoteScreenHandlers : public CWirelessPacketHandlers {
public:
    explicit CRemoteScreenHandlers(IRemoteScreenViews* views) : m_views(views) {}
    BOOL OnPacket(CWirelessClient& client, CPacket& packet) override;
    // The client is being destroyed: its window hears it and closes.
    void OnClientGone(const CWirelessClient* client);

private:
    IRemoteScreenViews* m_views;
};

// Windows' virtual-key code of a Qt key (keypad: the key came from the
// keypad); 0 for a key the handheld has no code for.
uint16_t QtKeyToVirtualKey(int qtKey, bool keypad = false) noexcept;
// A point of the shown image (left, top, width, height) scaled into the
// handheld's 0 to 65535 range, clamped into the image first.
void ScaleScreenPoint(int x, int y, int left, int top, int width, int height, uint16_t* sx,
                      uint16_t* sy) noexcept;
