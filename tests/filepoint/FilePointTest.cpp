// The file attachment's display text and well-formed check, and the File
// point: its icons, store, extract and open through scripted dialogs and a
// recording launcher, and the private temporary copy.
#include "core/FileBlob.h"
#include "platform/com/Variant.h"
#include "tests/support/TestValues.h"

#include <QString>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

QByteArray BlobBytes(uint32_t n, const char16_t* name, int fileBytes) {
    return AttachmentBytes(QString::fromUtf16(name), QByteArray(fileBytes, 'x'), n);
}

TEST(FileBlobText, SizesReadInBytesKilobytesAndMegabytes) {
    const std::pair<uint64_t, const char*> cases[] = {
        {0, "0 bytes"},          {1023, "1023 bytes"},        {1024, "1.00 KB"},
        {2048, "2.00 KB"},       {1048575, "1024.00 KB"},     {1048576, "1.00 MB"},
        {1073741823, "1024.00 MB"}, {1073741824, ""},
    };
    for (auto [size, text] : cases) EXPECT_EQ(FormatFileBlobSize(size), text) << size;
}

TEST(FileBlobText, WellFormedAttachmentsShowNameAndSize) {
    VARIANT report = ByteArrayValue(BlobBytes(10, u"Report.pdf", 2048));
    EXPECT_EQ(report.parray->rgsabound[0].cElements, 8u + 4 + 20 + 2048);
    EXPECT_EQ(FormatFileBlobText(report), "Report.pdf (2.00 KB)");
    VariantClear(&report);
    VARIANT empty = ByteArrayValue(BlobBytes(1, u"e", 0));
    EXPECT_EQ(FormatFileBlobText(empty), "e (0 bytes)");
    VariantClear(&empty);
    VARIANT nothing;
    VariantInit(&nothing);
    EXPECT_EQ(FormatFileBlobText(nothing), "No File Attached");
}

// n comes from outside: 12 + 2n must not wrap in 32 bits (n = 2^31 gives 12),
// nor pass for any n whose name runs past the array.
TEST(FileBlobText, NameLengthsNearTwoToThe31AreNotWellFormed) {
    for (uint32_t n : {0u, 0x7FFFFFFFu, 0x80000000u, 0x80000001u, 0xFFFFFFFAu, 0xFFFFFFFFu, 5u}) {
        SCOPED_TRACE(n);
        VARIANT v = ByteArrayValue(BlobBytes(n, u"ab", 4));  // 12 + 4 + 4 bytes
        EXPECT_TRUE(IsFileBlob(v));
        QString name = "x";
        DWORD size = 7;
        EXPECT_FALSE(GetFileBlobInfo(v, &name, &size));
        EXPECT_TRUE(name.isEmpty());
        EXPECT_EQ(size, 0u);
        EXPECT_EQ(FormatFileBlobText(v), "No File Attached");
        VariantClear(&v);
    }
}

}  // namespace
