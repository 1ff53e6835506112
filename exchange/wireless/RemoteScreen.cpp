#include "exchange/wireless/RemoteScreen.h"

#include "exchange/wireless/Packet.h"
#include "exchange/wireless/WirelessClient.h"
#include "platform/mfc/File.h"

#include <Qt>

#include <algorithm>
#include <array>
#include <cstring>

namespace {

// The standard 16 colours, 0x00RRGGBB.
constexpr uint32_t kPalette[16] = {
    0x000000, 0x000080, 0x008000, 0x008080, 0x800000, 0x800080, 0x808000, 0xC0C0C0,
    0x808080, 0x0000FF, 0x00FF00, 0x00FFFF, 0xFF0000, 0xFF00FF, 0xFFFF00, 0xFFFFFF,
};

// Format 1's 5-bit channels, each v * 8 + v / 4.
constexpr auto kExpand5 = [] {
    std::array<BYTE, 32> t{};
    for (unsigned v = 0; v < 32; ++v) t[v] = BYTE(v * 8 + v / 4);
    return t;
}();

// Format 2's high byte (4 bits of red, 4 of green) as red << 8 | green, each v * 17.
constexpr auto kRedGreen12 = [] {
    std::array<uint16_t, 256> t{};
    for (unsigned i = 0; i < 256; ++i) t[i] = uint16_t((i >> 4) * 17 << 8 | (i & 15) * 17);
    return t;
}();

// run = format 1: u16 colour, u8 count
//     | format 2: u16 colour-and-count [u8 count]
//     | format 3: u8 index-and-count [u8 count]
//
// The runs from p (up to end) into a rectangle of width x height pixels whose
// first pixel is at row, image rows stride bytes apart. Answers the byte after
// the last run read; a run cut short throws CUserException. One instance per
// format, with every position in a local, so that the pixel stores (bytes,
// which may alias anything) do not force the reader's state back to memory:
// this is the view's hot loop.
template <int kFormat>
const BYTE* DecodeRunsOf(const BYTE* p, const BYTE* const end, BYTE* row, const size_t stride,
                         const unsigned width, const unsigned height) {
    BYTE* out = row;
    unsigned left = width;  // pixels still to fill in the current row of the rectangle
    unsigned rows = 0;
    while (p != end) {
        BYTE b, g, r;
        unsigned count;
        if constexpr (kFormat == 1) {
            if (end - p < 3) [[unlikely]]
                throw CUserException();
            const unsigned c = unsigned(p[0]) | unsigned(p[1]) << 8;
            count = p[2];
            p += 3;
            if (count == 0) return p;
            b = kExpand5[c & 31];
            g = kExpand5[(c >> 5) & 31];
            r = kExpand5[(c >> 10) & 31];
        } else {
            unsigned c;
            if constexpr (kFormat == 2) {
                if (end - p < 2) [[unlikely]]
                    throw CUserException();
                // The high byte holds red and green, the low one blue and the count.
                c = p[0];
                const uint16_t redGreen = kRedGreen12[p[1]];
                p += 2;
                b = BYTE((c >> 4) * 17);
                g = BYTE(redGreen);
                r = BYTE(redGreen >> 8);
            } else {
                c = *p++;
                const uint32_t rgb = kPalette[c >> 4];
                b = BYTE(rgb);
                g = BYTE(rgb >> 8);
                r = BYTE(rgb >> 16);
            }
            count = c & 15;
            if (count == 0) [[unlikely]] {
                if (p == end) [[unlikely]]
                    throw CUserException();
                count = *p++;
                if (count == 0) return p;
            }
        }
        // Whole rows first; the rest of a run past the rectangle is dropped.
        while (count >= left) [[unlikely]] {
                for (unsigned i = 0; i < left; ++i, out += 3) {
                    out[0] = b;
                    out[1] = g;
                    out[2] = r;
                }
                count -= left;
                if (++rows == height) return p;
                row += stride;
                out = row;
                left = width;
            }
        left -= count;
        // Single pixels apart: on a busy screen most runs are that short, and a
        // vectorised loop's set-up costs more than they do.
        if (count == 1) [[likely]] {
            out[0] = b;
            out[1] = g;
            out[2] = r;
            out += 3;
        } else {
            for (unsigned i = 0; i < count; ++i, out += 3) {
                out[0] = b;
                out[1] = g;
                out[2] = r;
            }
        }
    }
    return p;
}

}  // namespace

BOOL CScreenFrame::DecodeFullFrame(CPacket& packet) {
    FreeImage();
    try {
        const int version = packet.ReadUInt8();
        const int format = packet.ReadUInt8();
        const int width = packet.ReadUInt16();
        const int height = packet.ReadUInt16();
        const int block = packet.ReadUInt16();
        if (version != 1 || format < 1 || format > 3 || block < kMinBlock || block > kMaxBlock ||
            block % 2 != 0 || width < kMinWidth || width > kMaxWidth || width % block != 0 ||
            height < kMinHeight || height > kMaxHeight || height % block != 0)
            return FALSE;
        m_version = version;
        m_pixelFormat = format;
        m_width = width;
        m_height = height;
        m_blockSize = block;
        // Black wherever the runs do not reach.
        const size_t bytes = size_t(width) * size_t(height) * 3;
        if (m_image.size() != bytes)
            m_image.assign(bytes, 0);
        else
            std::memset(m_image.data(), 0, bytes);
        m_hasImage = true;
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

BOOL CScreenFrame::DecodeDelta(CPacket& packet) {
    if (!HasImage()) return FALSE;
    try {
        while (packet.Remaining() >= 4) {
            BYTE head[4];
            packet.ReadBytes(head, 4);
            if (head[2] == 0 || head[3] == 0) continue;
            // DecodeRuns refuses a rectangle beyond the image before writing a pixel.
            if (!DecodeRuns(head[0] * m_blockSize, head[1] * m_blockSize, head[2] * m_blockSize,
                            head[3] * m_blockSize, packet))
                return FALSE;
        }
        return TRUE;
    } catch (const CException&) {
        return FALSE;
    }
}

BOOL CScreenFrame::DecodeRuns(int x, int y, int width, int height, CPacket& packet) {
    if (!HasImage() || m_pixelFormat < 1 || m_pixelFormat > 3) return FALSE;
    if (x < 0 || y < 0 || width < 0 || height < 0 || x + width > m_width || y + height > m_height)
        return FALSE;
    if (width == 0 || height == 0) return TRUE;
    const size_t stride = size_t(m_width) * 3;
    BYTE* row = m_image.data() + (size_t(y) * size_t(m_width) + size_t(x)) * 3;
    const BYTE* const data = packet.GetData();
    const BYTE* const begin = data + packet.GetPosition();
    const BYTE* const end = data + packet.GetLength();
    const BYTE* next;
    switch (m_pixelFormat) {
    case 1:
        next = DecodeRunsOf<1>(begin, end, row, stride, unsigned(width), unsigned(height));
        break;
    case 2:
        next = DecodeRunsOf<2>(begin, end, row, stride, unsigned(width), unsigned(height));
        break;
    default:
        next = DecodeRunsOf<3>(begin, end, row, stride, unsigned(width), unsigned(height));
        break;
    }
    packet.Seek(LONGLONG(next - data), CFile::begin);
    return TRUE;
}

BOOL CScreenFrame::PaintToBitmap(QImage* bitmap) const {
    if (!HasImage()) {
        *bitmap = QImage();
        return FALSE;
    }
    if (bitmap->width() != m_width || bitmap->height() != m_height ||
        bitmap->format() != QImage::Format_BGR888)
        *bitmap = QImage(m_width, m_height, QImage::Format_BGR888);
    const size_t stride = size_t(m_width) * 3;
    for (int r = 0; r < m_height; ++r)
        std::memcpy(bitmap->scanLine(m_height - 1 - r), m_image.data() + size_t(r) * stride,
                    stride);
    return TRUE;
}

BOOL IWirelessClientList::IsListed(const CWirelessClient* client) noexcept {
    if (!client) return FALSE;
    for (CWirelessClient* c : GetClients())
        if (c == client) return TRUE;
    return FALSE;
}

BOOL CRemoteScreenHandlers::OnPacket(CWirelessClient& client, CPacket& packet) {
    switch (packet.m_nType) {
    case kScreenAssist: client.SetRemoteAssistance(packet.ReadUInt8() != 0); return TRUE;
    case kScreenEnded:
    case kScreenFull:
    case kScreenDelta: {
        CRemoteScreenView* view = m_views ? m_views->FindRemoteScreenView(&client) : nullptr;
        if (view) return view->OnClientPacket(&packet);
        // Frames nobody watches: the handheld is to stop sending them.
        if (packet.m_nType != kScreenEnded) client.Send(new CPacket(kScreenStop));
        return TRUE;
    }
    default: return TRUE;
    }
}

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
    {Qt::Key_Backspace, 0x08},    {Qt::Key_Tab, 0x09},        {Qt::Key_Backtab, 0x09},
    {Qt::Key_Clear, 0x0C},        {Qt::Key_Return, 0x0D},     {Qt::Key_Enter, 0x0D},
    {Qt::Key_Shift, 0x10},        {Qt::Key_Control, 0x11},    {Qt::Key_Alt, 0x12},
    {Qt::Key_Pause, 0x13},        {Qt::Key_CapsLock, 0x14},   {Qt::Key_Escape, 0x1B},
    {Qt::Key_Space, 0x20},        {Qt::Key_PageUp, 0x21},     {Qt::Key_PageDown, 0x22},
    {Qt::Key_End, 0x23},          {Qt::Key_Home, 0x24},       {Qt::Key_Left, 0x25},
    {Qt::Key_Up, 0x26},           {Qt::Key_Right, 0x27},      {Qt::Key_Down, 0x28},
    {Qt::Key_Select, 0x29},       {Qt::Key_Print, 0x2C},      {Qt::Key_Insert, 0x2D},
    {Qt::Key_Delete, 0x2E},       {Qt::Key_Help, 0x2F},       {Qt::Key_Meta, 0x5B},
    {Qt::Key_Super_L, 0x5B},      {Qt::Key_Super_R, 0x5C},    {Qt::Key_Menu, 0x5D},
    {Qt::Key_Sleep, 0x5F},        {Qt::Key_NumLock, 0x90},    {Qt::Key_ScrollLock, 0x91},
    {Qt::Key_Semicolon, 0xBA},    {Qt::Key_Colon, 0xBA},      {Qt::Key_Equal, 0xBB},
    {Qt::Key_Plus, 0xBB},         {Qt::Key_Comma, 0xBC},      {Qt::Key_Less, 0xBC},
    {Qt::Key_Minus, 0xBD},        {Qt::Key_Underscore, 0xBD}, {Qt::Key_Period, 0xBE},
    {Qt::Key_Greater, 0xBE},      {Qt::Key_Slash, 0xBF},      {Qt::Key_Question, 0xBF},
    {Qt::Key_QuoteLeft, 0xC0},    {Qt::Key_AsciiTilde, 0xC0}, {Qt::Key_BracketLeft, 0xDB},
    {Qt::Key_BraceLeft, 0xDB},    {Qt::Key_Backslash, 0xDC},  {Qt::Key_Bar, 0xDC},
    {Qt::Key_BracketRight, 0xDD}, {Qt::Key_BraceRight, 0xDD}, {Qt::Key_Apostrophe, 0xDE},
    {Qt::Key_QuoteDbl, 0xDE},     {Qt::Key_Exclam, '1'},      {Qt::Key_At, '2'},
    {Qt::Key_NumberSign, '3'},    {Qt::Key_Dollar, '4'},      {Qt::Key_Percent, '5'},
    {Qt::Key_AsciiCircum, '6'},   {Qt::Key_Ampersand, '7'},   {Qt::Key_Asterisk, '8'},
    {Qt::Key_ParenLeft, '9'},     {Qt::Key_ParenRight, '0'},
};

// The keypad's keys: digits and operators have codes of their own there.
constexpr KeyCode kKeypad[] = {
    {Qt::Key_Asterisk, 0x6A}, {Qt::Key_Plus, 0x6B},  {Qt::Key_Minus, 0x6D},
    {Qt::Key_Period, 0x6E},   {Qt::Key_Comma, 0x6C}, {Qt::Key_Slash, 0x6F},
};

}  // namespace

uint16_t QtKeyToVirtualKey(int qtKey, bool keypad) noexcept {
    if (keypad) {
        if (qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9) return uint16_t(0x60 + (qtKey - Qt::Key_0));
        for (const KeyCode& k : kKeypad)
            if (k.qt == qtKey) return k.vk;
    }
    if ((qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9) || (qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z))
        return uint16_t(qtKey);  // the same as the characters' codes
    if (qtKey >= Qt::Key_F1 && qtKey <= Qt::Key_F24) return uint16_t(0x70 + (qtKey - Qt::Key_F1));
    for (const KeyCode& k : kKeys)
        if (k.qt == qtKey) return k.vk;
    return 0;
}

void ScaleScreenPoint(int x, int y, int left, int top, int width, int height, uint16_t* sx,
                      uint16_t* sy) noexcept {
    x = std::clamp(x, left, left + width - 1);
    y = std::clamp(y, top, top + height - 1);
    *sx = uint16_t(uint32_t(double(x - left) / double(width) * 65536.0));
    *sy = uint16_t(uint32_t(double(y - top) / double(height) * 65536.0));
}
