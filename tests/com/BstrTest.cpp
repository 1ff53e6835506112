// BSTR layout and edge cases.
#include "platform/com/Variant.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

uint32_t prefixOf(BSTR b) {
    uint32_t n;
    std::memcpy(&n, reinterpret_cast<char*>(b) - 4, 4);
    return n;
}

TEST(Bstr, LayoutIsByteCountCharactersNul) {
    BSTR b = SysAllocString(u"abc");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(prefixOf(b), 6u);
    EXPECT_EQ(SysStringLen(b), 3u);
    EXPECT_EQ(SysStringByteLen(b), 6u);
    EXPECT_EQ(b[3], u'\0');
    SysFreeString(b);
}

TEST(Bstr, NullIsTheEmptyString) {
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    EXPECT_EQ(SysStringByteLen(nullptr), 0u);
    EXPECT_EQ(BstrToU16(nullptr), u"");
    SysFreeString(nullptr);
    EXPECT_EQ(SysAllocString(static_cast<LPCOLESTR>(nullptr)), nullptr);
    BSTR empty = SysAllocString(u"");
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(SysStringLen(empty), 0u);
    EXPECT_EQ(empty[0], u'\0');
    SysFreeString(empty);
}

TEST(Bstr, LengthCountsEmbeddedNuls) {
    const char16_t text[] = {u'a', 0, u'b', 0};
    BSTR b = SysAllocStringLen(text, 3);
    EXPECT_EQ(SysStringLen(b), 3u);
    EXPECT_EQ(BstrToU16(b), std::u16string(text, 3));
    EXPECT_EQ(b[3], u'\0');
    SysFreeString(b);

    BSTR v = SysAllocString(std::u16string_view(u"x\0y", 3));
    EXPECT_EQ(SysStringLen(v), 3u);
    SysFreeString(v);
}

TEST(Bstr, NullSourceGivesZeroedBuffer) {
    BSTR b = SysAllocStringLen(nullptr, 5);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(SysStringLen(b), 5u);
    for (int i = 0; i <= 5; ++i) EXPECT_EQ(b[i], u'\0');
    SysFreeString(b);
}

TEST(Bstr, OddByteLengthsStayTerminated) {
    BSTR b = SysAllocStringByteLen("abc", 3);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(SysStringByteLen(b), 3u);
    EXPECT_EQ(SysStringLen(b), 1u);
    EXPECT_EQ(std::memcmp(b, "abc\0\0", 5), 0);
    SysFreeString(b);
}

TEST(Bstr, HugeLengthsFailInsteadOfWrapping) {
    // 0x80000000 characters would need 2^32 bytes: the prefix cannot hold it.
    EXPECT_EQ(SysAllocStringLen(nullptr, 0x80000000u), nullptr);
    EXPECT_EQ(SysAllocStringLen(nullptr, 0xFFFFFFFFu), nullptr);
    EXPECT_EQ(SysAllocStringByteLen(nullptr, 0xFFFFFFFFu), nullptr);
}

TEST(Bstr, ReallocMayReadFromItsOwnString) {
    BSTR b = SysAllocString(u"hello world");
    ASSERT_TRUE(SysReAllocString(&b, b + 6));
    EXPECT_EQ(BstrToU16(b), u"world");
    ASSERT_TRUE(SysReAllocStringLen(&b, b + 1, 3));
    EXPECT_EQ(BstrToU16(b), u"orl");
    ASSERT_TRUE(SysReAllocStringLen(&b, nullptr, 2));
    EXPECT_EQ(SysStringLen(b), 2u);
    ASSERT_TRUE(SysReAllocString(&b, nullptr));
    EXPECT_EQ(SysStringLen(b), 0u);
    EXPECT_FALSE(SysReAllocString(nullptr, u"x"));
    SysFreeString(b);
}

}  // namespace

// Appends grow the block geometrically; whatever the growth, the BSTR must read
// as the plain concatenation, with its count and NUL right after each step.
TEST(Bstr, AppendsReadAsTheConcatenation) {
    BSTR b = nullptr;
    std::u16string expect;
    for (int i = 0; i < 2000; ++i) {
        std::u16string piece(size_t(i % 7), char16_t(u'a' + i % 26));
        std::u16string_view pieces[] = {piece, u"|"};
        ASSERT_TRUE(SysAppendStrings(&b, pieces, 2));
        expect += piece;
        expect += u"|";
        ASSERT_EQ(SysStringLen(b), expect.size());
        ASSERT_EQ(SysStringByteLen(b), expect.size() * 2);
        ASSERT_EQ(b[expect.size()], u'\0');
    }
    EXPECT_EQ(BstrToU16(b), expect);
    // A copy is an ordinary BSTR of the same text.
    BSTR copy = SysAllocStringLen(b, SysStringLen(b));
    EXPECT_EQ(BstrToU16(copy), expect);
    SysFreeString(copy);
    SysFreeString(b);
}

TEST(Bstr, AppendThatCannotFitLeavesTheTextAlone) {
    BSTR b = SysAllocString(u"keep");
    BSTR before = b;
    // Two views whose total passes what a 32-bit byte count can hold; their
    // data is never read because the size check comes first.
    std::u16string_view huge(u"x", 1);
    huge = std::u16string_view(huge.data(), size_t(0x80000000u));
    std::u16string_view pieces[] = {huge, huge};
    EXPECT_FALSE(SysAppendStrings(&b, pieces, 2));
    EXPECT_EQ(b, before);
    EXPECT_EQ(BstrToU16(b), u"keep");
    EXPECT_FALSE(SysAppendStrings(nullptr, pieces, 0));
    SysFreeString(b);
}
