// The records of the Boolean, Selection, Edit and Drop List points: each
// version gate read from a hand-built project file, and a full round trip.
#include "core/BasePoint.h"
#include "core/Page.h"
#include "core/QuartoProject.h"
#include "core/points/BooleanPoint.h"
#include "core/points/DropListPoint.h"
#include "core/points/EditPoint.h"
#include "core/points/FilePoint.h"
#include "core/points/MathPoint.h"
#include "core/points/OutlookPoint.h"
#include "core/points/SelectionPoint.h"
#include "core/points/SketchPoint.h"
#include "core/points/TimestampPoint.h"
#include "platform/mfc/Archive.h"
#include "platform/mfc/File.h"
#include "platform/mfc/Services.h"
#include "tests/support/PointFile.h"
#include "tests/support/ProjectPtr.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

namespace {

using Writer = PointRecordWriter;

// One record and what must come of it. write supplies just the fields of the type itself;
// FileWithPoint puts them into a project file of the given version, and check gets the point after
// the file has been opened.
struct RecordCase {
    const char* what;
    int32_t version;
    int32_t code;
    Writer write;
    std::function<void(CBasePoint*)> check;
};

// Each value goes out as exactly four bytes, whatever the type of the literal, because the list
// holds int32_t. Texts and counts have other widths and are written separately.
void W(CArchive& ar, std::initializer_list<int32_t> values) {
    for (int32_t v : values) ar << v;
}

// Where a version changes a field, cases stand on both sides of the change: 23 and 24 for the File
// masks, 20 and 21 for an Edit size of 0, 20 and 22 for the Drop List size.
const RecordCase kCases[] = {
    {"File v23: two flags, each 3 when set", 23, POINT_FILE,
     [](CArchive& ar) {
         ar << QString("Text Files|*.txt|All Files|*.*||");
         // The two flags are store and extract: 1 becomes 3 and 0 stays 0. The open mask is not in
         // this record and comes out as 3.
         W(ar, {1, 0});
     },
     [](CBasePoint* p) {
         auto* f = static_cast<CFilePoint*>(p);
         EXPECT_EQ(f->m_fileTypeFilter, "Text Files|*.txt|All Files|*.*||");
         EXPECT_EQ(f->m_storeFiles, 3);
         EXPECT_EQ(f->m_extractFiles, 0);
         EXPECT_EQ(f->m_openFiles, 3);
     }},
    {"File v24: three masks as stored", 24, POINT_FILE,
     [](CArchive& ar) {
         ar << QString("All Files|*.*||");
         // Three different values, so a mask read from the wrong place shows.
         W(ar, {2, 1, 0});
     },
     [](CBasePoint* p) {
         auto* f = static_cast<CFilePoint*>(p);
         EXPECT_EQ(f->m_storeFiles, 2);
         EXPECT_EQ(f->m_extractFiles, 1);
         EXPECT_EQ(f->m_openFiles, 0);
     }},
    {"Outlook", 1, POINT_OUTLOOK, [](CArchive& ar) { W(ar, {0}); },
     [](CBasePoint* p) { EXPECT_EQ(static_cast<COutlookPoint*>(p)->m_allowNewContacts, 0); }},
    {"Sketch v13: the three settings only", 13, POINT_SKETCH,
     [](CArchive& ar) {
         W(ar, {5, 0, 2});
     },
     [](CBasePoint* p) {
         auto* k = static_cast<CSketchPoint*>(p);
         EXPECT_EQ(k->m_canvasSize, 5);
         EXPECT_EQ(k->m_clearing, 0);
         EXPECT_EQ(k->m_colourPalette, 2);
         // The record ends after the settings, so both background fields must stay empty and no
         // byte may be read for them.
         EXPECT_TRUE(k->m_backgroundPoint.isEmpty());
         EXPECT_TRUE(k->m_backgroundImage.empty());
     }},
    {"Sketch v31: an image, no background point", 31, POINT_SKETCH,
     [](CArchive& ar) {
         W(ar, {1, 1, 0});
         // The image is a count of bytes followed by the bytes themselves. In this version it
         // comes straight after the settings.
         ar.WriteCount(3);
         ar.Write("abc", 3);
     },
     [](CBasePoint* p) {
         auto* k = static_cast<CSketchPoint*>(p);
         EXPECT_EQ(k->m_backgroundImage, (std::vector<BYTE>{'a', 'b', 'c'}));
     }},
    {"Sketch v32: background point", 32, POINT_SKETCH,
     [](CArchive& ar) {
         W(ar, {2, 1, 1});
         // The name sits between the settings and the image. The zero count after it stands for no
         // image and still has to be read.
         ar << QString("Photo");
         ar.WriteCount(0);
     },
     [](CBasePoint* p) { EXPECT_EQ(static_cast<CSketchPoint*>(p)->m_backgroundPoint, "Photo"); }},
    {"Boolean legacy style 4", 6, POINT_BOOLEAN, [](CArchive& ar) { W(ar, {4}); },
     [](CBasePoint* p) {
         auto* b = static_cast<CBooleanPoint*>(p);
         // Up to this version the record is a single number that selects a whole set of texts. 4
         // gives Safe, Unsafe and NA with all three buttons, which is style 2.
         EXPECT_EQ(b->m_tick, "Safe");
         EXPECT_EQ(b->m_cross, "Unsafe");
         EXPECT_EQ(b->m_na, "NA");
         EXPECT_EQ(b->m_style, 2);
     }},
    {"Boolean legacy style 5", 6, POINT_BOOLEAN, [](CArchive& ar) { W(ar, {5}); },
     [](CBasePoint* p) {
         auto* b = static_cast<CBooleanPoint*>(p);
         // 5 also gives the three-button style, but with "99" as its third text.
         EXPECT_EQ(b->m_na, "99");
         EXPECT_EQ(b->m_style, 2);
     }},
    {"Boolean unknown legacy style keeps defaults", 6, POINT_BOOLEAN,
     [](CArchive& ar) { W(ar, {9}); },
     [](CBasePoint* p) {
         auto* b = static_cast<CBooleanPoint*>(p);
         // 9 belongs to no set, so the point keeps the texts and the style it was created with,
         // and the file still opens.
         EXPECT_EQ(b->m_tick, "True");
         EXPECT_EQ(b->m_style, 1);
     }},
    {"Boolean stored style -1 is tick only", 7, POINT_BOOLEAN,
     [](CArchive& ar) {
         // From version 7 on the three texts are stored, followed by the style less one:
         // 0xFFFFFFFF is -1 and gives style 0. It is written as uint32_t because the literal does
         // not fit the int32_t list of W.
         ar << QString("Y") << QString("N") << QString("-") << uint32_t(0xFFFFFFFF);
     },
     [](CBasePoint* p) {
         auto* b = static_cast<CBooleanPoint*>(p);
         EXPECT_EQ(b->m_tick, "Y");
         EXPECT_EQ(b->m_na, "-");
         EXPECT_EQ(b->m_style, 0);
     }},
    {"Selection before code-based", 6, POINT_SELECTION,
     [](CArchive& ar) {
         // The single flag is followed directly by the item count; there is no code-based flag in
         // between.
         W(ar, {0});
         ar.WriteCount(2);
         ar << QString("a;Apple") << QString("b");
     },
     [](CBasePoint* p) {
         auto* s = static_cast<CSelectionPoint*>(p);
         EXPECT_FALSE(s->m_single);
         EXPECT_FALSE(s->m_codeBased);
         ASSERT_EQ(s->GetItemCount(), 2);
         // A point that is not code-based does not split at the semicolon, so column 1 is the
         // whole text.
         EXPECT_EQ(s->GetItem(0)->GetText(1), "a;Apple");
     }},
    {"Selection code-based", 7, POINT_SELECTION,
     [](CArchive& ar) {
         // The code-based flag comes second, after single. If it were not read, its bytes would be
         // taken for the item count.
         W(ar, {1, 1});
         ar.WriteCount(1);
         ar << QString("a;Apple");
     },
     [](CBasePoint* p) {
         auto* s = static_cast<CSelectionPoint*>(p);
         EXPECT_TRUE(s->m_codeBased);
         // Column 1 is the text on show and column 2 the code in front of the semicolon.
         EXPECT_EQ(s->GetItem(0)->GetText(1), "Apple");
         EXPECT_EQ(s->GetItem(0)->GetText(2), "a");
     }},
    {"Edit v4 numbers only: beside the caption, 10 characters", 4, POINT_EDIT,
     [](CArchive& ar) {
         // The five values are numbers, range, minimum, maximum and arrows. There is no size among
         // them, so it is derived from the first: numbers give -4.
         W(ar, {1, 0, 0, 100, 0});
     },
     [](CBasePoint* p) { EXPECT_EQ(static_cast<CEditPoint*>(p)->m_physicalSize, -4); }},
    {"Edit v4 any text: one line below", 4, POINT_EDIT,
     [](CArchive& ar) {
         // The same record with numbers off gives size 1.
         W(ar, {0, 0, 0, 100, 0});
     },
     [](CBasePoint* p) { EXPECT_EQ(static_cast<CEditPoint*>(p)->m_physicalSize, 1); }},
    {"Edit v9 two old DWORDs", 9, POINT_EDIT,
     [](CArchive& ar) {
         // Two more values follow the five, here 0 and 1, and they give the size: -4. The limits 5
         // and 9 differ from 0 and 100, so they prove that the range was read.
         W(ar, {1, 1, 5, 9, 1, 0, 1});
     },
     [](CBasePoint* p) {
         auto* e = static_cast<CEditPoint*>(p);
         EXPECT_EQ(e->m_physicalSize, -4);
         EXPECT_TRUE(e->m_range);
         EXPECT_EQ(e->m_rangeMin, 5);
         EXPECT_EQ(e->m_rangeMax, 9);
         EXPECT_TRUE(e->m_upDownArrows);
     }},
    {"Edit v9 second old DWORD 0", 9, POINT_EDIT,
     [](CArchive& ar) {
         // Numbers are on here as well, yet the size is 1. From this version on the size no longer
         // follows from the first value but from the added pair.
         W(ar, {1, 0, 0, 100, 0, 1, 0});
     },
     [](CBasePoint* p) { EXPECT_EQ(static_cast<CEditPoint*>(p)->m_physicalSize, 1); }},
    {"Edit v20 size 0 widened", 20, POINT_EDIT,
     [](CArchive& ar) {
         // One size value has replaced the pair. A stored 0 still becomes -4 here.
         W(ar, {0, 0, 0, 100, 0, 0});
     },
     [](CBasePoint* p) { EXPECT_EQ(static_cast<CEditPoint*>(p)->m_physicalSize, -4); }},
    {"Edit v21 size 0 kept, no limit yet", 21, POINT_EDIT,
     [](CArchive& ar) {
         // The same values as for version 20, but now 0 is kept as a size of its own. The limit is
         // not in the record and stays 0.
         W(ar, {0, 0, 0, 100, 0, 0});
     },
     [](CBasePoint* p) {
         EXPECT_EQ(static_cast<CEditPoint*>(p)->m_physicalSize, 0);
         EXPECT_EQ(static_cast<CEditPoint*>(p)->m_limit, 0);
     }},
    {"Edit v25 limit, no pad", 25, POINT_EDIT,
     [](CArchive& ar) {
         // The limit follows the size: 3 and 12. The record ends there, so the pad stays 0.
         W(ar, {0, 0, 0, 100, 0, 3, 12});
     },
     [](CBasePoint* p) {
         EXPECT_EQ(static_cast<CEditPoint*>(p)->m_physicalSize, 3);
         EXPECT_EQ(static_cast<CEditPoint*>(p)->m_limit, 12);
         EXPECT_EQ(static_cast<CEditPoint*>(p)->m_padTo, 0);
     }},
    {"Edit v30 pad", 30, POINT_EDIT,
     [](CArchive& ar) {
         // The pad comes last, after a size of 1 and a limit of 0.
         W(ar, {0, 0, 0, 100, 0, 1, 0, 4});
     },
     [](CBasePoint* p) { EXPECT_EQ(static_cast<CEditPoint*>(p)->m_padTo, 4); }},
    {"Drop List v5: no code-based, no size", 5, POINT_DROPLIST,
     [](CArchive& ar) {
         // Editable, then edit-and-save, then the items.
         W(ar, {1, 1});
         ar.WriteCount(1);
         ar << QString("r;Red");
     },
     [](CBasePoint* p) {
         auto* d = static_cast<CDropListPoint*>(p);
         EXPECT_TRUE(d->m_editable);
         EXPECT_TRUE(d->m_editAndSave);
         EXPECT_FALSE(d->m_codeBased);
         EXPECT_EQ(d->GetItemText(0, 1), "r;Red");
     }},
    {"Drop List v18: no size", 18, POINT_DROPLIST,
     [](CArchive& ar) {
         // The third value is the code-based flag. The first two are 0, so a flag read from the
         // wrong place would come out false.
         W(ar, {0, 0, 1});
         ar.WriteCount(0);
     },
     [](CBasePoint* p) {
         auto* d = static_cast<CDropListPoint*>(p);
         EXPECT_TRUE(d->m_codeBased);
         EXPECT_EQ(d->m_size, 0);
     }},
    {"Drop List v20: size in old steps", 20, POINT_DROPLIST,
     [](CArchive& ar) {
         // The fourth value is the size in steps of 5: 2 becomes 10.
         W(ar, {0, 0, 0, 2});
         ar.WriteCount(0);
     },
     [](CBasePoint* p) { EXPECT_EQ(static_cast<CDropListPoint*>(p)->m_size, 10); }},
    // A damaged file's size in old steps is held to what the field can hold.
    {"Drop List v20: a size too large for the steps", 20, POINT_DROPLIST,
     [](CArchive& ar) {
         // Five times this value does not fit in 32 bits. The result has to stop at INT32_MAX and
         // not wrap round to some other size.
         W(ar, {0, 0, 0, 0x7FFFFFFF});
         ar.WriteCount(0);
     },
     [](CBasePoint* p) { EXPECT_EQ(static_cast<CDropListPoint*>(p)->m_size, INT32_MAX); }},
    {"Math v20: size in old steps, too large", 20, POINT_MATH,
     [](CArchive& ar) {
         ar << QString("1+1");
         // The middle value is the size. It fits in 32 bits as stored, but not once it is scaled.
         // The accuracy after it must still be read as 2.
         W(ar, {1, 1634561896, 2});
     },
     [](CBasePoint* p) {
         EXPECT_EQ(static_cast<CMathPoint*>(p)->m_size, INT32_MAX);
         EXPECT_EQ(static_cast<CMathPoint*>(p)->m_decimalAccuracy, 2);
     }},
    {"Timestamp v20: size in old steps, and one too small", 20, POINT_TIMESTAMP,
     [](CArchive& ar) {
         // The limit works downwards too: five times -1000000000 is -5000000000, which is held at
         // INT32_MIN.
         W(ar, {1, 1, 0, 0, -1000000000});
     },
     [](CBasePoint* p) { EXPECT_EQ(static_cast<CTimestampPoint*>(p)->m_displaySize, INT32_MIN); }},
    {"Timestamp v20: size in old steps", 20, POINT_TIMESTAMP,
     [](CArchive& ar) {
         // The display size is the last of five values, and 3 steps of 5 make 15.
         W(ar, {1, 1, 0, 0, 3});
     },
     [](CBasePoint* p) { EXPECT_EQ(static_cast<CTimestampPoint*>(p)->m_displaySize, 15); }},
    {"Drop List v22: size as stored, no multiple", 22, POINT_DROPLIST,
     [](CArchive& ar) {
         // The same four values as the version 20 case that gives 10, but the size is now taken as
         // it stands.
         W(ar, {0, 0, 0, 2});
         ar.WriteCount(0);
     },
     [](CBasePoint* p) {
         EXPECT_EQ(static_cast<CDropListPoint*>(p)->m_size, 2);
         EXPECT_FALSE(static_cast<CDropListPoint*>(p)->m_multiple);
     }},
    {"Drop List v23: multiple first", 23, POINT_DROPLIST,
     [](CArchive& ar) {
         // Multiple goes in front and moves the rest back by one: multiple, editable,
         // edit-and-save, code-based, size. A reader that missed it would take 1 for the size and
         // not 3.
         W(ar, {1, 0, 0, 1, 3});
         ar.WriteCount(2);
         ar << QString("r;Red") << QString("g;Green");
     },
     [](CBasePoint* p) {
         auto* d = static_cast<CDropListPoint*>(p);
         EXPECT_TRUE(d->m_multiple);
         EXPECT_EQ(d->m_size, 3);
         ASSERT_EQ(d->GetItemCount(), 2);
         EXPECT_EQ(d->GetItemText(1, 2), "g");
     }},
};

// Writes each hand-built file to a temporary directory and opens it through the project's own
// Open, so the file header, page and base point are read along with the fields under test.
class PointRecordTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }
    // Returns the project even when opening failed; the outcome is in m_opened. The caller must
    // check it and end with Release.
    CQuartoProject* Open(const std::vector<BYTE>& bytes) {
        QString path = m_dir.filePath("p.orp");
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size()));
        // Closed before the project reads the path, so that all bytes have reached the file.
        f.close();
        auto* project = new CQuartoProject();
        m_opened = project->Open(path);
        return project;
    }
    static void Release(CQuartoProject* p) {
        // Detach needs the project alive, so it comes before the reference is given up.
        p->Detach();
        p->ExternalRelease();
    }
    QTemporaryDir m_dir;
    CScriptedPrompts m_prompts;
    BOOL m_opened = FALSE;
};

TEST_F(PointRecordTest, EachVersionGateReadsItsFields) {
    for (const RecordCase& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.what << " (version " << c.version << ")");
        CQuartoProject* p = Open(FileWithPoint(c.version, c.code, c.write));
        ASSERT_TRUE(m_opened);
        // Opening a file of an earlier version must not ask the user anything.
        EXPECT_TRUE(m_prompts.Asked().empty());
        ASSERT_EQ(p->GetPageCount(), 1);
        ASSERT_EQ(p->GetPage(0)->GetPointCount(), 1);
        CBasePoint* point = p->GetPage(0)->GetPoint(0);
        // The type and caption come from the base record. If they are right, a wrong field further
        // on belongs to the type's own part.
        EXPECT_EQ(point->m_typeCode, c.code);
        EXPECT_EQ(point->m_caption, "Cap");
        c.check(point);
        Release(p);
    }
}

TEST_F(PointRecordTest, ATruncatedRecordFailsTheOpen) {
    // An Edit record that stops after two of its five DWORDs.
    CQuartoProject* p = Open(FileWithPoint(32, POINT_EDIT, [](CArchive& ar) { W(ar, {1, 0}); }));
    // The failure must come back as the result of Open. The project object exists all the same and
    // is released as usual.
    EXPECT_FALSE(m_opened);
    Release(p);
}

// Records read at the newest version are written back byte for byte; those read
// at the oldest are written in the newest form with the defaults filled in.
TEST_F(PointRecordTest, NewerTypesRoundTripByteForByte) {
    // read is the record as found in the file at the given version, and written the record
    // expected after saving. They differ where the earlier record has fewer fields.
    struct Case {
        const char* what;
        int32_t version;
        int32_t code;
        Writer read;
        Writer written;  // the record written back
    };
    const Writer sketch32 = [](CArchive& ar) {
        // None of the three equals its neighbour, so an exchange of two shows in the bytes.
        W(ar, {8, 0, 2});
        ar << QString("Photo");
        ar.WriteCount(2);
        ar.Write("\x01\x02", 2);
    };
    // This record is the same at versions 1 and 32, so one writer serves for reading and for
    // comparing.
    const Writer outlook = [](CArchive& ar) { W(ar, {0}); };
    const Case cases[] = {
        {"File newest", 32, POINT_FILE,
         [](CArchive& ar) {
             ar << QString("Image Files|*.jpg;*.png;*.gif;*.bmp;*.tif|All Files|*.*||");
             W(ar, {1, 2, 3});
         },
         [](CArchive& ar) {
             ar << QString("Image Files|*.jpg;*.png;*.gif;*.bmp;*.tif|All Files|*.*||");
             W(ar, {1, 2, 3});
         }},
        {"File oldest", 1, POINT_FILE,
         [](CArchive& ar) {
             ar << QString("All Files|*.*||");
             // Neither flag is a plain 1. Any value other than 0 is read as 3, and the mask this
             // record lacks also starts as 3, hence 3, 3, 3 below.
             W(ar, {7, 5});
         },
         [](CArchive& ar) {
             ar << QString("All Files|*.*||");
             W(ar, {3, 3, 3});
         }},
        {"Outlook newest", 32, POINT_OUTLOOK, outlook, outlook},
        {"Outlook oldest", 1, POINT_OUTLOOK, outlook, outlook},
        {"Sketch newest", 32, POINT_SKETCH, sketch32, sketch32},
        {"Sketch oldest", 1, POINT_SKETCH,
         [](CArchive& ar) {
             W(ar, {3, 1, 0});
         },
         [](CArchive& ar) {
             W(ar, {3, 1, 0});
             // The fields that version 1 did not have are written empty: a text of no length and a
             // zero image count.
             ar << QString();
             ar.WriteCount(0);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CQuartoProject* p = Open(FileWithPoint(c.version, c.code, c.read));
        ASSERT_TRUE(m_opened);
        CBasePoint* point = p->GetPage(0)->GetPoint(0);
        // base gets the common part of the point, whole the full record and expected the type's
        // own part. Cutting the length of base off whole leaves the bytes to compare.
        CMemFile base, whole, expected;
        {
            CArchive ar(&base, CArchive::store);
            // The qualified name bypasses the virtual call, so just the base part is written.
            point->CBasePoint::Serialize(ar);
            // Close flushes the archive's buffer. Without it the memory file could still lack
            // bytes when its data is read.
            ar.Close();
        }
        {
            CArchive ar(&whole, CArchive::store);
            point->Serialize(ar);
            ar.Close();
        }
        {
            CArchive ar(&expected, CArchive::store);
            c.written(ar);
            ar.Close();
        }
        const std::vector<BYTE>& all = whole.Data();
        // Checked first, because an iterator set beyond the end of all would be undefined.
        ASSERT_GE(all.size(), base.Data().size());
        EXPECT_EQ(std::vector<BYTE>(all.begin() + std::ptrdiff_t(base.Data().size()), all.end()),
                  expected.Data());
        Release(p);
    }
}

// Nearly all fields get a value other than their default, so that one left out of saving or
// loading comes back changed.
TEST(PointRecord, EveryFieldSurvivesARoundTripAndStylesAreStoredMinusOne) {
    ProjectPtr p(new CQuartoProject());
    CPage* page = p->AddPage();
    auto* b = static_cast<CBooleanPoint*>(page->CreatePoint(POINT_BOOLEAN));
    b->m_tick = "Yes";
    // The lowest style, which becomes -1 in the file and must be 0 again after loading.
    b->m_style = 0;
    auto* s = static_cast<CSelectionPoint*>(page->CreatePoint(POINT_SELECTION));
    s->m_single = FALSE;
    s->m_codeBased = TRUE;
    s->AddItem("a;Apple");
    s->AddItem("b;Banana");
    auto* e = static_cast<CEditPoint*>(page->CreatePoint(POINT_EDIT));
    e->m_styleNumbers = 1;
    e->m_range = TRUE;
    e->m_rangeMin = -5;
    e->m_rangeMax = 50;
    e->m_upDownArrows = TRUE;
    e->m_physicalSize = -3;
    e->m_limit = 9;
    e->m_padTo = 4;
    auto* d = static_cast<CDropListPoint*>(page->CreatePoint(POINT_DROPLIST));
    d->m_multiple = TRUE;
    d->m_editable = TRUE;
    d->m_editAndSave = TRUE;
    d->m_codeBased = TRUE;
    d->m_size = 7;
    d->m_items = {"r;Red", "g;Green"};

    CMemFile file;
    {
        CArchive ar(&file, CArchive::store);
        // The Boolean point is saved by itself first, so the end of the buffer is the end of its
        // record and the style is its last four bytes.
        b->Serialize(ar);
        ar.Close();
    }
    // Style 0 is stored as 0xFFFFFFFF, after the three texts.
    const std::vector<BYTE>& bytes = file.Data();
    // Guards the step back from end() in the comparison below.
    ASSERT_GE(bytes.size(), 4u);
    EXPECT_EQ(std::vector<BYTE>(bytes.end() - 4, bytes.end()),
              (std::vector<BYTE>{0xFF, 0xFF, 0xFF, 0xFF}));

    CMemFile all;
    {
        CArchive ar(&all, CArchive::store);
        // Now the whole page is saved, with its four points one after another. A field written but
        // not read back would also upset every point behind it.
        page->Serialize(ar);
        ar.Close();
    }
    CPage* copy = p->AddPage();
    // Saving left the position at the end of the file, so loading has to start from the beginning
    // again.
    all.Seek(0, CFile::begin);
    {
        CArchive ar(&all, CArchive::load);
        copy->Serialize(ar);
    }
    // The casts below rely on the points coming back in the order they were created.
    ASSERT_EQ(copy->GetPointCount(), 4);
    auto* b2 = static_cast<CBooleanPoint*>(copy->GetPoint(0));
    EXPECT_EQ(b2->m_tick, "Yes");
    EXPECT_EQ(b2->m_style, 0);
    auto* s2 = static_cast<CSelectionPoint*>(copy->GetPoint(1));
    EXPECT_FALSE(s2->m_single);
    EXPECT_TRUE(s2->m_codeBased);
    ASSERT_EQ(s2->GetItemCount(), 2);
    // The item is compared as the whole text, so the code and its semicolon must have been kept.
    EXPECT_EQ(s2->GetItem(1)->m_text, "b;Banana");
    auto* e2 = static_cast<CEditPoint*>(copy->GetPoint(2));
    EXPECT_EQ(e2->m_styleNumbers, 1);
    EXPECT_EQ(e2->m_rangeMin, -5);
    EXPECT_EQ(e2->m_rangeMax, 50);
    EXPECT_TRUE(e2->m_upDownArrows);
    EXPECT_EQ(e2->m_physicalSize, -3);
    EXPECT_EQ(e2->m_limit, 9);
    EXPECT_EQ(e2->m_padTo, 4);
    auto* d2 = static_cast<CDropListPoint*>(copy->GetPoint(3));
    EXPECT_TRUE(d2->m_multiple);
    EXPECT_TRUE(d2->m_editable);
    EXPECT_TRUE(d2->m_editAndSave);
    EXPECT_TRUE(d2->m_codeBased);
    EXPECT_EQ(d2->m_size, 7);
    EXPECT_EQ(d2->m_items, (std::vector<QString>{"r;Red", "g;Green"}));
}

// The bytes each type writes after the base record, built by hand from the
// record layouts with a different value in every field, so that a field
// written in the wrong place or width shows.
TEST(PointRecord, EachTypeWritesItsFieldsInRecordOrder) {
    ProjectPtr p(new CQuartoProject());
    CPage* page = p->AddPage();
    auto* b = static_cast<CBooleanPoint*>(page->CreatePoint(POINT_BOOLEAN));
    b->m_tick = "T";
    b->m_cross = "C";
    b->m_na = "N";
    b->m_style = 3;
    auto* s = static_cast<CSelectionPoint*>(page->CreatePoint(POINT_SELECTION));
    // Single and code-based get opposite values, so an exchange of the two shows.
    s->m_single = FALSE;
    s->m_codeBased = TRUE;
    s->AddItem("a;A");
    s->AddItem("b");
    auto* e = static_cast<CEditPoint*>(page->CreatePoint(POINT_EDIT));
    e->m_styleNumbers = 1;
    e->m_range = TRUE;
    // A negative number proves the width and sign: -2 must appear as FE FF FF FF.
    e->m_rangeMin = -2;
    e->m_rangeMax = 9;
    e->m_upDownArrows = FALSE;
    e->m_physicalSize = -3;
    e->m_limit = 12;
    e->m_padTo = 4;
    auto* d = static_cast<CDropListPoint*>(page->CreatePoint(POINT_DROPLIST));
    // The flags alternate between 0 and 1, so an exchange of two neighbours shows in the bytes.
    d->m_multiple = FALSE;
    d->m_editable = TRUE;
    d->m_editAndSave = FALSE;
    d->m_codeBased = TRUE;
    d->m_size = 3;
    d->m_items = {"r;Red"};

    struct Case {
        CBasePoint* point;
        std::vector<BYTE> bytes;
    };
    // Numbers are four bytes, lowest first. A text is a length byte and its characters, so "a;A"
    // is 3 and three characters. An item count takes two bytes. Style 3 of the Boolean point
    // appears as 2, because it is stored less one.
    const Case cases[] = {
        {b, {1, 'T', 1, 'C', 1, 'N', 2, 0, 0, 0}},
        {s, {0, 0, 0, 0, 1, 0, 0, 0, 2, 0, 3, 'a', ';', 'A', 1, 'b'}},
        {e, {1, 0, 0, 0, 1,    0,    0,    0,    0xFE, 0xFF, 0xFF, 0xFF, 9, 0, 0, 0,
             0, 0, 0, 0, 0xFD, 0xFF, 0xFF, 0xFF, 12,   0,    0,    0,    4, 0, 0, 0}},
        {d, {0, 0, 0, 0, 1, 0, 0, 0, 0, 0,   0,   0,   1,   0,
             0, 0, 3, 0, 0, 0, 1, 0, 5, 'r', ';', 'R', 'e', 'd'}},
    };
    for (const Case& c : cases) {
        // Names the type in the failure message, since the byte vectors alone do not tell which
        // point they belong to.
        SCOPED_TRACE(c.point->m_typeName);
        EXPECT_EQ(OwnRecordBytes(c.point), c.bytes);
    }
}

}  // namespace
