/*
 * Turns a handheld's run-length coded screen packets into a picture and the desktop's keys and
 * mouse points into the handheld's units. A full frame must come first: it sets the size, pixel
 * format and block size and allocates the image, which delta packets then overpaint in place. Both
 * kinds go through DecodeRuns, and PaintToBitmap copies the result into a QImage. The packet
 * handlers pass screen packets to the view that watches the client, or ask the handheld to stop
 * when no view does.
 */
#include "exchange/RemoteScreen.h"

#include "exchange/Packet.h"
#include "exchange/WirelessClient.h"
#include "platform/mfc/File.h"

#include <Qt>

#include <algorithm>
#include <cstring>

namespace {

// The standard 16 colours, 0x00RRGGBB.
constexpr uint32_t kPalette[16] = {
    0x000000, 0x000080, 0x008000, 0x008080, 0x800000, 0x800080, 0x808000, 0xC0C0C0,
    0x808080, 0x0000FF, 0x00FF00, 0x00FFFF, 0xFF0000, 0xFF00FF, 0xFFFF00, 0xFFFFFF,
};

// The unread bytes of a packet, read without a call per byte: the decoder is
// the hot loop of the view. A field cut short throws as the packet's own
// readers do.
class RunReader {
public:
    // Takes over at the packet's current position, so header bytes already read through CPacket
    // are not seen again. The packet's own position stays behind until the destructor seeks it, so
    // the packet must not be read directly while a reader on it is alive.
    explicit RunReader(CPacket& packet)
        : m_packet(packet),
          m_start(packet.GetData()),
          m_p(packet.GetData() + packet.GetPosition()),
          m_end(packet.GetData() + packet.GetLength()) {}
    // Leaves the packet after the last byte read.
    ~RunReader() { m_packet.Seek(LONGLONG(m_p - m_start), CFile::begin); }

    bool Empty() const noexcept { return m_p == m_end; }
    // U8 and U16 do no bounds check of their own, so Need must come first with the full number of
    // bytes about to be taken. The throw ends up in the catch blocks of DecodeFullFrame and
    // DecodeDelta.
    void Need(size_t n) const {
        if (size_t(m_end - m_p) < n)
            throw CUserException();
    }
    uint8_t U8() noexcept { return *m_p++; }
    uint16_t U16() noexcept {
        const uint16_t v = uint16_t(m_p[0] | (m_p[1] << 8));
        m_p += 2;
        return v;
    }

private:
    CPacket& m_packet;
    const BYTE* m_start;
    const BYTE* m_p;
    const BYTE* m_end;
};

// Pixel bytes are kept as blue, green, red, the order of the image and of QImage's Format_BGR888,
// so Fill can copy them unchanged.
struct Run {
    BYTE bgr[3];
    unsigned count;  // 0: the end of the data
};

// Spreads 5 bits over the full 0 to 255 range: 31 gives 248 + 7 = 255, and 16 gives 128 + 4 = 132.
// A plain multiplication by 8 would stop at 248 and leave white greyish.
inline uint8_t Expand5(unsigned v) { return uint8_t(v * 8 + v / 4); }

// run = format 1: u16 colour, u8 count
//     | format 2: u16 colour-and-count [u8 count]
//     | format 3: u8 index-and-count [u8 count]
inline Run ReadRun(RunReader& in, int format) {
    Run run;
    // This format has a whole byte for the count and no extension byte, so a zero here is already
    // the end mark.
    if (format == 1) {
        in.Need(3);
        const unsigned c = in.U16();
        run.bgr[0] = Expand5(c & 31);
        run.bgr[1] = Expand5((c >> 5) & 31);
        run.bgr[2] = Expand5((c >> 10) & 31);
        run.count = in.U8();
        return run;
    }
    unsigned count;
    if (format == 2) {
        in.Need(2);
        const unsigned c = in.U16();
        // Multiplying by 17 repeats the 4 bits in both halves of the byte, so 15 becomes 255. For
        // example 0xF083 is blue 8 * 17 = 136, green 0, red 255, with a count of 3.
        run.bgr[0] = uint8_t(((c >> 4) & 15) * 17);
        run.bgr[1] = uint8_t(((c >> 8) & 15) * 17);
        run.bgr[2] = uint8_t(((c >> 12) & 15) * 17);
        count = c & 15;
    } else {
        in.Need(1);
        const unsigned c = in.U8();
        // The high half of the byte is the palette index, so it cannot pass 15. For example 0x95
        // is colour 9, pure blue, five times.
        const uint32_t rgb = kPalette[c >> 4];
        run.bgr[0] = uint8_t(rgb);
        run.bgr[1] = uint8_t(rgb >> 8);
        run.bgr[2] = uint8_t(rgb >> 16);
        count = c & 15;
    }
    // A zero in the four count bits means that the count did not fit and follows in a byte of its
    // own, up to 255. If that byte is zero too, the run is the end mark.
    if (count == 0) {
        in.Need(1);
        count = in.U8();
    }
    run.count = count;
    return run;
}

inline void Fill(BYTE* out, const BYTE bgr[3], unsigned n) {
    for (unsigned i = 0; i < n; ++i, out += 3) {
        out[0] = bgr[0];
        out[1] = bgr[1];
        out[2] = bgr[2];
    }
}

}  // namespace

// An index outside the table gives 0, the same black as entry 0, so the result alone does not tell
// the two apart.
uint32_t ScreenPaletteColour(int index) noexcept {
    return index >= 0 && index < 16 ? kPalette[index] : 0;
}

BOOL CScreenFrame::DecodeFullFrame(CPacket& packet) {
    // The old picture goes before anything is checked, so a rejected full frame leaves no image,
    // and DecodeDelta refuses its packets until a good full frame arrives.
    FreeImage();
    try {
        const int version = packet.ReadUInt8();
        const int format = packet.ReadUInt8();
        const int width = packet.ReadUInt16();
        const int height = packet.ReadUInt16();
        const int block = packet.ReadUInt16();
        // Everything is checked before the members change or memory is allocated. Width and height
        // must be whole multiples of the block, because delta rectangles are given in blocks and
        // could not otherwise reach the right and last rows exactly.
        if (version != 1 || format < 1 || format > 3 || block < kMinBlock || block > kMaxBlock ||
            block % 2 != 0 || width < kMinWidth || width > kMaxWidth || width % block != 0 ||
            height < kMinHeight || height > kMaxHeight || height % block != 0)
            return FALSE;
        m_version = version;
        m_pixelFormat = format;
        m_width = width;
        m_height = height;
        m_blockSize = block;
        // Value-initialised: black wherever the runs do not reach.
        m_image.reset(new BYTE[size_t(width) * size_t(height) * 3]());
        if (!DecodeRuns(0, 0, width, height, packet)) {
            FreeImage();
            return FALSE;
        }
        return TRUE;
    } catch (const CException&) {
        FreeImage();
        return FALSE;
    }
}

// Reads rectangles one after the other, each a four-byte head followed by its runs, straight into
// the current image. When a later rectangle is bad the answer is FALSE, but those already decoded
// stay painted. Fewer than four bytes left over at the end are ignored.
BOOL CScreenFrame::DecodeDelta(CPacket& packet) {
    if (!HasImage())
        return FALSE;
    try {
        while (packet.Remaining() >= 4) {
            BYTE head[4];
            packet.ReadBytes(head, 4);
            // An empty rectangle has no runs after its head, so the next head follows at once.
            if (head[2] == 0 || head[3] == 0)
                continue;
            // In pixels once, so that the test below and the decoding agree.
            const int x = head[0] * m_blockSize, y = head[1] * m_blockSize;
            // With a block size of 16, a head of 2, 1, 3, 2 means x 32, y 16, width 48 and height
            // 32.
            const int w = head[2] * m_blockSize, h = head[3] * m_blockSize;
            if (x + w > m_width || y + h > m_height)
                return FALSE;
            if (!DecodeRuns(x, y, w, h, packet))
                return FALSE;
        }
        return TRUE;
    } catch (const CException&) {
        return FALSE;
    }
}

// Paints runs left to right and row by row into one rectangle of the image. It stops at the end
// mark, at the end of the packet or when the rectangle is full; pixels not reached keep their old
// colour, and the answer is TRUE in all three cases.
BOOL CScreenFrame::DecodeRuns(int x, int y, int width, int height, CPacket& packet) {
    if (!HasImage() || m_pixelFormat < 1 || m_pixelFormat > 3)
        return FALSE;
    if (x < 0 || y < 0 || width < 0 || height < 0 || x + width > m_width ||
        y + height > m_height)
        return FALSE;
    if (width == 0 || height == 0)
        return TRUE;
    const size_t stride = size_t(m_width) * 3;
    BYTE* row = m_image.get() + (size_t(y) * size_t(m_width) + size_t(x)) * 3;
    int column = 0, rowsDone = 0;
    // Its destructor moves the packet behind the last byte used on every way out, which is how
    // DecodeDelta finds the next rectangle's head.
    RunReader in(packet);
    while (!in.Empty()) {
        const Run run = ReadRun(in, m_pixelFormat);
        if (run.count == 0)
            return TRUE;
        unsigned left = run.count;
        while (left > 0) {
            // A run may cross row ends, so it is written in pieces. In a rectangle 4 wide, a run
            // of 6 starting at column 3 fills 1, then 4, then 1 pixel and leaves column at 1.
            const unsigned n = std::min(left, unsigned(width - column));
            Fill(row + size_t(column) * 3, run.bgr, n);
            left -= n;
            column += int(n);
            if (column == width) {
                column = 0;
                row += stride;
                // The rest of a run past the rectangle is dropped.
                if (++rowsDone == height)
                    return TRUE;
            }
        }
    }
    return TRUE;
}

// The image holds its bottom row first and QImage its top row first, so rows are copied in
// reverse. Each goes through scanLine because QImage pads its rows to a multiple of four bytes,
// while the image's rows are packed.
BOOL CScreenFrame::PaintToBitmap(QImage* bitmap) const {
    if (!HasImage()) {
        *bitmap = QImage();
        return FALSE;
    }
    // A bitmap of the right size and format is reused, which spares an allocation per frame.
    if (bitmap->width() != m_width || bitmap->height() != m_height ||
        bitmap->format() != QImage::Format_BGR888)
        *bitmap = QImage(m_width, m_height, QImage::Format_BGR888);
    const size_t stride = size_t(m_width) * 3;
    for (int r = 0; r < m_height; ++r)
        std::memcpy(bitmap->scanLine(m_height - 1 - r), m_image.get() + size_t(r) * stride,
                    stride);
    return TRUE;
}

// Compares addresses without following the pointer, so it can be asked about a client that may
// already be deleted.
BOOL IWirelessClientList::IsListed(const CWirelessClient* client) noexcept {
    if (!client)
        return FALSE;
    for (CWirelessClient* c : GetClients())
        if (c == client)
            return TRUE;
    return FALSE;
}

// The answer is TRUE for packet types not handled here as well; only a view's own answer can be
// otherwise.
BOOL CRemoteScreenHandlers::OnPacket(CWirelessClient& client, CPacket& packet) {
    switch (packet.m_nType) {
    case kScreenAssist:
        client.SetRemoteAssistance(packet.ReadUInt8() != 0);
        return TRUE;
    case kScreenEnded:
    case kScreenFull:
    case kScreenDelta: {
        CRemoteScreenView* view = m_views ? m_views->FindRemoteScreenView(&client) : nullptr;
        if (view)
            return view->OnClientPacket(&packet);
        // Frames nobody watches: the handheld is to stop sending them.
        if (packet.m_nType != kScreenEnded)
            client.Send(new CPacket(kScreenStop));
        return TRUE;
    }
    default:
        return TRUE;
    }
}

// A null packet is how the view learns that its client is gone.
void CRemoteScreenHandlers::OnClientGone(const CWirelessClient* client) {
    if (CRemoteScreenView* view = m_views ? m_views->FindRemoteScreenView(client) : nullptr)
        view->OnClientPacket(nullptr);
}

namespace {

struct KeyCode {
    int qt;
    uint16_t vk;
};

// Qt's keys and Windows' virtual-key codes, which the handheld takes. The
// shifted symbols of a US keyboard give the code of their key.
constexpr KeyCode kKeys[] = {
    {Qt::Key_Backspace, 0x08}, {Qt::Key_Tab, 0x09}, {Qt::Key_Backtab, 0x09},
    {Qt::Key_Clear, 0x0C}, {Qt::Key_Return, 0x0D}, {Qt::Key_Enter, 0x0D},
    {Qt::Key_Shift, 0x10}, {Qt::Key_Control, 0x11}, {Qt::Key_Alt, 0x12},
    {Qt::Key_Pause, 0x13}, {Qt::Key_CapsLock, 0x14}, {Qt::Key_Escape, 0x1B},
    {Qt::Key_Space, 0x20}, {Qt::Key_PageUp, 0x21}, {Qt::Key_PageDown, 0x22},
    {Qt::Key_End, 0x23}, {Qt::Key_Home, 0x24}, {Qt::Key_Left, 0x25}, {Qt::Key_Up, 0x26},
    {Qt::Key_Right, 0x27}, {Qt::Key_Down, 0x28}, {Qt::Key_Select, 0x29},
    {Qt::Key_Print, 0x2C}, {Qt::Key_Insert, 0x2D}, {Qt::Key_Delete, 0x2E},
    {Qt::Key_Help, 0x2F}, {Qt::Key_Meta, 0x5B}, {Qt::Key_Super_L, 0x5B},
    {Qt::Key_Super_R, 0x5C}, {Qt::Key_Menu, 0x5D}, {Qt::Key_Sleep, 0x5F},
    {Qt::Key_NumLock, 0x90}, {Qt::Key_ScrollLock, 0x91},
    {Qt::Key_Semicolon, 0xBA}, {Qt::Key_Colon, 0xBA}, {Qt::Key_Equal, 0xBB},
    {Qt::Key_Plus, 0xBB}, {Qt::Key_Comma, 0xBC}, {Qt::Key_Less, 0xBC},
    {Qt::Key_Minus, 0xBD}, {Qt::Key_Underscore, 0xBD}, {Qt::Key_Period, 0xBE},
    {Qt::Key_Greater, 0xBE}, {Qt::Key_Slash, 0xBF}, {Qt::Key_Question, 0xBF},
    {Qt::Key_QuoteLeft, 0xC0}, {Qt::Key_AsciiTilde, 0xC0}, {Qt::Key_BracketLeft, 0xDB},
    {Qt::Key_BraceLeft, 0xDB}, {Qt::Key_Backslash, 0xDC}, {Qt::Key_Bar, 0xDC},
    {Qt::Key_BracketRight, 0xDD}, {Qt::Key_BraceRight, 0xDD}, {Qt::Key_Apostrophe, 0xDE},
    {Qt::Key_QuoteDbl, 0xDE},
    {Qt::Key_Exclam, '1'}, {Qt::Key_At, '2'}, {Qt::Key_NumberSign, '3'},
    {Qt::Key_Dollar, '4'}, {Qt::Key_Percent, '5'}, {Qt::Key_AsciiCircum, '6'},
    {Qt::Key_Ampersand, '7'}, {Qt::Key_Asterisk, '8'}, {Qt::Key_ParenLeft, '9'},
    {Qt::Key_ParenRight, '0'},
};

// The keypad's keys: digits and operators have codes of their own there.
constexpr KeyCode kKeypad[] = {
    {Qt::Key_Asterisk, 0x6A}, {Qt::Key_Plus, 0x6B}, {Qt::Key_Minus, 0x6D},
    {Qt::Key_Period, 0x6E}, {Qt::Key_Comma, 0x6C}, {Qt::Key_Slash, 0x6F},
};

}  // namespace

// Keypad keys are looked up first, since Qt gives them the same key values as the main keyboard: 5
// is 0x65 on the keypad and 0x35 elsewhere. Keypad keys not in that table, such as Enter, fall
// through to the common lookup. A result of 0 means there is no code.
uint16_t QtKeyToVirtualKey(int qtKey, bool keypad) noexcept {
    if (keypad) {
        if (qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9)
            return uint16_t(0x60 + (qtKey - Qt::Key_0));
        for (const KeyCode& k : kKeypad)
            if (k.qt == qtKey)
                return k.vk;
    }
    if ((qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9) || (qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z))
        return uint16_t(qtKey);  // the same as the characters' codes
    if (qtKey >= Qt::Key_F1 && qtKey <= Qt::Key_F24)
        return uint16_t(0x70 + (qtKey - Qt::Key_F1));
    for (const KeyCode& k : kKeys)
        if (k.qt == qtKey)
            return k.vk;
    return 0;
}

// Maps a point to fractions of the picture in 65536ths, independent of its size on the desktop.
// Width and height must be at least 1, or the clamp has no valid range.
void ScaleScreenPoint(int x, int y, int left, int top, int width, int height, uint16_t* sx,
                      uint16_t* sy) noexcept {
    // Stopping at the last pixel keeps the result below 65536, so it fits 16 bits: with a width of
    // 240, offset 120 gives 32768 and offset 239 gives 65262.
    x = std::clamp(x, left, left + width - 1);
    y = std::clamp(y, top, top + height - 1);
    *sx = uint16_t(uint32_t(double(x - left) / double(width) * 65536.0));
    *sy = uint16_t(uint32_t(double(y - top) / double(height) * 65536.0));
}
