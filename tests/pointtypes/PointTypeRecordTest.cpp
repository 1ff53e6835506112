// The records of the Link, Layout, Timestamp, Math and Logic points: each
// version gate read from a hand-built project file, the bytes each writes,
// and a project of all five written again byte for byte after reading.
#include "core/points/LayoutPoint.h"
#include "core/points/LinkPoint.h"
#include "core/points/LogicPoint.h"
#include "core/points/MathPoint.h"
#include "core/points/TimestampPoint.h"
#include "tests/pointtypes/PointTypesFixture.h"
#include "tests/support/PointFile.h"

namespace {

// Writes each value as a 32-bit field. Flags go through here too, because the records store them
// in four bytes like any other number.
void W(CArchive& ar, std::initializer_list<int32_t> values) {
    for (int32_t v : values) ar << v;
}

// Loads a project from memory and hands ownership to the caller. An exception from the load passes
// through, which the count test relies on, and the half-read project is freed on the way.
ProjectPtr Read(const std::vector<BYTE>& bytes) {
    ProjectPtr p(new CQuartoProject());
    LoadProjectBytes(p.get(), bytes);
    return p;
}

// One record as a file of the given version holds it. write supplies just the type's own fields,
// FileWithPoint builds the project around them, and check looks at the point that was read.
struct RecordCase {
    const char* what;
    int32_t version;
    int32_t code;
    PointRecordWriter write;
    std::function<void(CBasePoint*)> check;
};

// The entries for a type differ in version, so together they cover fields that came later. A field
// missing from an older record must take its default, and the fields after it must still be read
// from the right place.
const RecordCase kCases[] = {
    {"Link with a jump flag", 12, POINT_LINK,
     [](CArchive& ar) {
         W(ar, {1, 0x0A0B});
     },
     [](CBasePoint* p) {
         auto* l = static_cast<CLinkPoint*>(p);
         EXPECT_EQ(l->m_targetPage, 0x0A0Bu);
         EXPECT_EQ(l->m_url, "");
         // The file of this version has neither an address nor a colour, so both keep their
         // defaults; read as a COLORREF, the default colour is blue.
         EXPECT_EQ(l->m_colour, 0xFF0000u);
         EXPECT_TRUE(l->m_visibleOnPage);
         EXPECT_FALSE(l->m_includeInDataStore);
     }},
    {"Link without its jump flag", 12, POINT_LINK,
     [](CArchive& ar) {
         // The page id is in the record even when the flag before it is 0. It has to be read to
         // stay in step, but the link then ends up with no target.
         W(ar, {0, 0x0A0B});
     },
     [](CBasePoint* p) { EXPECT_EQ(static_cast<CLinkPoint*>(p)->m_targetPage, 0u); }},
    {"Link before its colour", 25, POINT_LINK,
     [](CArchive& ar) { ar << uint32_t(9) << QString("http://a"); },
     [](CBasePoint* p) {
         auto* l = static_cast<CLinkPoint*>(p);
         EXPECT_EQ(l->m_targetPage, 9u);
         EXPECT_EQ(l->m_url, "http://a");
         EXPECT_EQ(l->m_colour, 0xFF0000u);
         EXPECT_TRUE(l->m_includeInDataStore) << "as its base record says";
     }},
    {"Link", 32, POINT_LINK,
     [](CArchive& ar) { ar << uint32_t(9) << QString("x.doc") << uint32_t(0x123456); },
     [](CBasePoint* p) { EXPECT_EQ(static_cast<CLinkPoint*>(p)->m_colour, 0x123456u); }},
    {"Layout of version 10", 10, POINT_LAYOUT,
     [](CArchive& ar) {
         ar << QString("Hi") << int32_t(2);
         // These two numbers reach no field that is checked, but they must be consumed: otherwise
         // the picture's byte count would be read from them.
         W(ar, {77, 88});
         ar.WriteCount(3);
         ar << uint8_t(1) << uint8_t(2) << uint8_t(3);
     },
     [](CBasePoint* p) {
         auto* l = static_cast<CLayoutPoint*>(p);
         EXPECT_EQ(l->m_text, "Hi");
         EXPECT_EQ(l->m_formatting, 2);
         EXPECT_EQ(l->m_fontName, "Tahoma");
         EXPECT_EQ(l->m_fontHeight, -12);
         EXPECT_EQ(l->m_colour, 0u);
         EXPECT_EQ(l->m_imageData, (std::vector<BYTE>{1, 2, 3}));
         EXPECT_TRUE(l->m_visibleOnPage);
         EXPECT_FALSE(l->m_includeInDataStore);
     }},
    {"Layout with colour, before its font", 11, POINT_LAYOUT,
     [](CArchive& ar) {
         // In this version the colour follows the formatting directly; in the version 32 record it
         // comes after the font fields.
         ar << QString("Hi") << int32_t(0) << uint32_t(0xABCDEF);
         W(ar, {0, 0});
         ar.WriteCount(0);
     },
     [](CBasePoint* p) { EXPECT_EQ(static_cast<CLayoutPoint*>(p)->m_colour, 0xABCDEFu); }},
    {"Layout", 32, POINT_LAYOUT,
     [](CArchive& ar) {
         ar << QString("T") << int32_t(0) << QString("Courier") << int32_t(-20);
         // Italic, underline and colour, in that order.
         W(ar, {1, 1, 0x102030});
         ar.WriteCount(1);
         ar << uint8_t(9);
     },
     [](CBasePoint* p) {
         auto* l = static_cast<CLayoutPoint*>(p);
         EXPECT_EQ(l->m_fontName, "Courier");
         EXPECT_EQ(l->m_fontHeight, -20);
         EXPECT_TRUE(l->m_fontItalic);
         EXPECT_TRUE(l->m_fontUnderline);
         EXPECT_EQ(l->m_colour, 0x102030u);
         EXPECT_EQ(l->m_imageData, (std::vector<BYTE>{9}));
     }},
    {"Timestamp of version 3", 3, POINT_TIMESTAMP,
     [](CArchive& ar) {
         // Just the two formats are stored here. The point then sets itself automatically, may be
         // changed, and has display size 0.
         W(ar, {4, 1});
     },
     [](CBasePoint* p) {
         auto* t = static_cast<CTimestampPoint*>(p);
         EXPECT_EQ(t->m_dateFormat, 4);
         EXPECT_EQ(t->m_timeFormat, 1);
         EXPECT_TRUE(t->m_autoSet);
         EXPECT_FALSE(t->m_noChange);
         EXPECT_EQ(t->m_displaySize, 0);
     }},
    {"Timestamp size in characters", 20, POINT_TIMESTAMP,
     [](CArchive& ar) {
         // The version 32 entry below writes the same five numbers. Here the last one, 2, is
         // multiplied by five and read as 10; there it stays 2.
         W(ar, {2, 3, 0, 1, 2});
     },
     [](CBasePoint* p) {
         auto* t = static_cast<CTimestampPoint*>(p);
         EXPECT_EQ(t->m_timeFormat, 3);
         EXPECT_TRUE(t->m_noChange);
         EXPECT_EQ(t->m_displaySize, 10);
     }},
    {"Timestamp", 32, POINT_TIMESTAMP,
     [](CArchive& ar) {
         W(ar, {2, 3, 0, 1, 2});
     },
     [](CBasePoint* p) { EXPECT_EQ(static_cast<CTimestampPoint*>(p)->m_displaySize, 2); }},
    {"Math before its accuracy", 12, POINT_MATH,
     [](CArchive& ar) {
         ar << QString("a+1");
         // The read-only flag and the size. The size 3 becomes 15, by the same factor of five as
         // in the older Timestamp record, and the missing accuracy becomes -1.
         W(ar, {0, 3});
     },
     [](CBasePoint* p) {
         auto* m = static_cast<CMathPoint*>(p);
         EXPECT_EQ(m->m_expression, "a+1");
         EXPECT_FALSE(m->m_readOnly);
         EXPECT_EQ(m->m_size, 15);
         EXPECT_EQ(m->m_decimalAccuracy, -1);
     }},
    {"Math", 32, POINT_MATH,
     [](CArchive& ar) {
         ar << QString("2*3");
         W(ar, {1, 3, 2});
     },
     [](CBasePoint* p) {
         auto* m = static_cast<CMathPoint*>(p);
         EXPECT_EQ(m->m_size, 3);
         EXPECT_EQ(m->m_decimalAccuracy, 2);
     }},
    {"Logic of version 17", 17, POINT_LOGIC,
     [](CArchive& ar) {
         // Neither result text is in this record, so the list of shown points follows the test
         // value directly and the texts default to "False" and "True".
         ar << QString("Q") << int32_t(6) << QString("x");
         ar.WriteCount(2);
         W(ar, {0x11, 0x22});
     },
     [](CBasePoint* p) {
         auto* l = static_cast<CLogicPoint*>(p);
         EXPECT_EQ(l->m_conditionPoint, "Q");
         EXPECT_EQ(l->m_test, 6);
         EXPECT_EQ(l->m_testValue, "x");
         EXPECT_EQ(l->m_falseValue, "False");
         EXPECT_EQ(l->m_trueValue, "True");
         EXPECT_EQ(l->m_showPoints, (std::vector<uint32_t>{0x11, 0x22}));
         EXPECT_TRUE(l->m_visibleOnPage);
     }},
    {"Logic before its indeterminate value", 28, POINT_LOGIC,
     [](CArchive& ar) {
         // The two result texts are present but the indeterminate one is not. In the version 32
         // record it comes in front of them, so a wrong gate would shift "No" and "Yes" by one
         // place.
         ar << QString("Q") << int32_t(1) << QString("x") << QString("No") << QString("Yes");
         ar.WriteCount(0);
     },
     [](CBasePoint* p) {
         auto* l = static_cast<CLogicPoint*>(p);
         EXPECT_EQ(l->m_indeterminateValue, "");
         EXPECT_EQ(l->m_falseValue, "No");
         EXPECT_EQ(l->m_trueValue, "Yes");
     }},
    {"Logic", 32, POINT_LOGIC,
     [](CArchive& ar) {
         ar << QString("Q") << int32_t(1) << QString("x") << QString("?") << QString("No")
            << QString("Yes");
         ar.WriteCount(1);
         W(ar, {0x33});
     },
     [](CBasePoint* p) {
         auto* l = static_cast<CLogicPoint*>(p);
         EXPECT_EQ(l->m_indeterminateValue, "?");
         EXPECT_EQ(l->m_showPoints, (std::vector<uint32_t>{0x33}));
     }},
};

TEST(PointTypeRecord, EachVersionGateReadsItsFields) {
    for (const RecordCase& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.what << " (version " << c.version << ")");
        ProjectPtr p = Read(FileWithPoint(c.version, c.code, c.write));
        // The counts are asserted, not just expected, because the following lines use the first
        // page and its first point.
        ASSERT_EQ(p->GetPageCount(), 1);
        ASSERT_EQ(p->GetPage(0)->GetPointCount(), 1);
        CBasePoint* point = p->GetPage(0)->GetPoint(0);
        EXPECT_EQ(point->m_typeCode, c.code);
        // The caption is part of the base record. Finding it intact shows that the base fields
        // were read in step before the type's own.
        EXPECT_EQ(point->m_caption, "Cap");
        c.check(point);
    }
}

// Each record is well formed up to its last count, which promises 0x7FFFFFFF items while the file
// holds none. The read has to end in an archive exception and not in a project with a partly
// filled list.
TEST(PointTypeRecord, CountsPastTheEndFailTheRead) {
    for (int32_t code : {POINT_LAYOUT, POINT_LOGIC}) {
        SCOPED_TRACE(code);
        auto bytes = FileWithPoint(32, code, [code](CArchive& ar) {
            if (code == POINT_LAYOUT) {
                ar << QString() << int32_t(0) << QString() << int32_t(0);
                W(ar, {0, 0, 0});
            } else {
                ar << QString() << int32_t(0) << QString() << QString() << QString() << QString();
            }
            ar.WriteCount(0x7FFFFFFF);
        });
        EXPECT_THROW(Read(bytes), CArchiveException);
    }
}

// The bytes each type writes after the base record, built by hand from the
// record layouts with a different value in every field.
TEST_F(PointTypesTest, EachTypeWritesItsFieldsInRecordOrder) {
    auto* link = Add<CLinkPoint>(POINT_LINK);
    link->m_targetPage = 0x0A0B0C0D;
    link->m_url = "u";
    link->m_colour = 0x010203;
    auto* layout = Add<CLayoutPoint>(POINT_LAYOUT);
    layout->m_text = "t";
    layout->m_formatting = 2;
    layout->m_fontName = "F";
    // A negative height shows the sign being kept: -9 is written as F7 FF FF FF.
    layout->m_fontHeight = -9;
    layout->m_fontItalic = TRUE;
    layout->m_fontUnderline = FALSE;
    layout->m_colour = 0x040506;
    layout->m_imageData = {0xEE, 0xFF};
    auto* stamp = Add<CTimestampPoint>(POINT_TIMESTAMP);
    stamp->m_dateFormat = 4;
    stamp->m_timeFormat = 3;
    stamp->m_autoSet = TRUE;
    stamp->m_noChange = FALSE;
    stamp->m_displaySize = 7;
    auto* math = Add<CMathPoint>(POINT_MATH);
    math->m_expression = "e";
    math->m_readOnly = FALSE;
    math->m_size = 6;
    math->m_decimalAccuracy = -1;
    auto* logic = Add<CLogicPoint>(POINT_LOGIC);
    logic->m_conditionPoint = "c";
    logic->m_test = 5;
    logic->m_testValue = "v";
    logic->m_indeterminateValue = "i";
    logic->m_falseValue = "f";
    // An empty text still takes one byte, its length 0, so the fields after it keep their places.
    logic->m_trueValue = "";
    logic->m_showPoints = {0x01020304, 7};

    struct Case {
        CBasePoint* point;
        std::vector<BYTE> bytes;
    };
    // Numbers are written low byte first in four bytes, so 0x0A0B0C0D starts with 0D. A short text
    // is one length byte and its characters, and a small count takes two bytes: the Logic list is
    // 2, 0 followed by two ids of four bytes each.
    const Case cases[] = {
        {link, {0x0D, 0x0C, 0x0B, 0x0A, 1, 'u', 3, 2, 1, 0}},
        {layout, {1, 't', 2, 0, 0, 0, 1, 'F', 0xF7, 0xFF, 0xFF, 0xFF, 1,    0,
                  0, 0,   0, 0, 0, 0, 6, 5,   4,    0,    2,    0,    0xEE, 0xFF}},
        {stamp, {4, 0, 0, 0, 3, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 7, 0, 0, 0}},
        {math, {1, 'e', 0, 0, 0, 0, 6, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}},
        {logic, {1, 'c', 5, 0, 0, 0, 1, 'v', 1, 'i', 1, 'f', 0, 2, 0, 4, 3, 2, 1, 7, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.point->m_typeName);
        EXPECT_EQ(OwnRecordBytes(c.point), c.bytes);
    }

    // The whole project, read back and written again, gives the same bytes.
    std::vector<BYTE> first = ProjectBytes(p.get());
    ProjectPtr copy = Read(first);
    ASSERT_EQ(copy->GetPage(0)->GetPointCount(), 5);
    // Points come back in the order they were added, so index 3 is the Math point.
    EXPECT_EQ(copy->GetPage(0)->GetPoint(3)->m_typeCode, POINT_MATH);
    EXPECT_EQ(ProjectBytes(copy.get()), first);
}

}  // namespace
