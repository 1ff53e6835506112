// Values the tests build by hand: encoded pictures, byte-array VARIANTs and
// file attachment values laid out byte by byte (independent of the code that
// reads them).
#pragma once

#include "platform/com/Variant.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QString>

#include <cstring>

// A PNG file of one colour.
inline QByteArray PngBytes(int w, int h, QRgb colour) {
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// A one-dimensional VT_ARRAY | VT_UI1 value holding the bytes (the caller clears it).
inline VARIANT ByteArrayValue(const void* bytes, size_t size) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_ARRAY | VT_UI1;
    v.parray = SafeArrayCreateVector(VT_UI1, 0, ULONG(size));
    if (size) std::memcpy(v.parray->pvData, bytes, size);
    return v;
}
inline VARIANT ByteArrayValue(const QByteArray& b) {
    return ByteArrayValue(b.constData(), size_t(b.size()));
}

// "ORDLFILE", the name length n (the name's own unless given), the name in
// UTF-16LE, then the file's bytes.
inline QByteArray AttachmentBytes(const QString& name, const QByteArray& data, int64_t n = -1) {
    QByteArray blob("ORDLFILE");
    const uint32_t length = n < 0 ? uint32_t(name.size()) : uint32_t(n);
    for (int i = 0; i < 4; ++i) blob.append(char((length >> (8 * i)) & 0xFF));
    for (QChar c : name) {
        blob.append(char(c.unicode() & 0xFF));
        blob.append(char(c.unicode() >> 8));
    }
    return blob + data;
}
inline VARIANT AttachmentValue(const QString& name, const QByteArray& data) {
    return ByteArrayValue(AttachmentBytes(name, data));
}
