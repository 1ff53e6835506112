// The input is a full frame and then delta frames: its first two bytes give the
// length of the full frame, each later pair the length of the next delta.
// Whatever is decoded must stay inside the image, which must keep the limits
// of its header.
#include "exchange/wireless/Packet.h"
#include "exchange/wireless/RemoteScreen.h"

#include <QImage>

#include <cstdlib>

namespace {

size_t Take(const uint8_t*& data, size_t& size) {
    if (size < 2) {
        const size_t n = size;
        return n;
    }
    const size_t n = std::min<size_t>(size - 2, size_t(data[0] | data[1] << 8));
    data += 2;
    size -= 2;
    return n;
}

void Check(const CScreenFrame& frame) {
    if (!frame.HasImage()) return;
    const int w = frame.GetWidth(), h = frame.GetHeight(), b = frame.GetBlockSize();
    if (w < 32 || w > 640 || h < 32 || h > 480 || b < 2 || b > 128 || w % b || h % b) abort();
    QImage image;
    if (!frame.PaintToBitmap(&image) || image.width() != w || image.height() != h) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CScreenFrame frame;
    bool first = true;
    while (size > 0) {
        const size_t n = Take(data, size);
        CPacket packet(first ? 66 : 67, data, n);
        if (first)
            frame.DecodeFullFrame(packet);
        else
            frame.DecodeDelta(packet);
        if (packet.GetPosition() > packet.GetLength()) abort();
        Check(frame);
        data += n;
        size -= n;
        first = false;
    }
    return 0;
}
