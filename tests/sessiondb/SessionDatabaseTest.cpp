// The session database over hand-laid files: where a save puts its block,
// how opening repairs or refuses a pair, the legacy layouts, delete and marks.
#include "DbTestUtil.h"

#include <QDir>
#include <QFileInfo>

#include <zlib.h>

#include <memory>
#include <string>

namespace {


// One block of a hand-laid data file: a stored session (indexed), a free
// block of `length`, or raw bytes.
struct Item {
    // 'U' used (a session of `length` record bytes), 'F' free, 'X' a free
    // header with a wrong complement, 'J' junk bytes
    char kind;
    // For 'U' this is the length of the record and for 'F' and 'X' the length stated in the free
    // header, so those blocks take 36 bytes more in the file. Junk has no header and takes just
    // this many bytes.
    DWORD length;
};

// What a test needs to find its sessions again after the layout is written: guids[n] and
// offsets[n] belong to the n-th 'U' item, while the other kinds leave no trace here.
struct Laid {
    std::vector<GUID> guids;  // of the used blocks, in file order
    std::vector<DWORD> offsets;
};

// Builds both files in memory, block by block, and writes them at the end, so it has to run before
// a database is opened on the fixture. Only 'U' items get an index entry; free blocks and junk
// exist in the data file alone, where the database has to discover them between the indexed
// blocks.
Laid LayOut(ProjectFixture& f, const std::vector<Item>& items) {
    Bytes data = DataHeader();
    std::vector<SessionIndexEntry> entries;
    Laid laid;
    for (const Item& it : items) {
        if (it.kind == 'U') {
            CSession* s = SessionOfLength(f.project, it.length);
            const Bytes rec = Record(s);
            SessionIndexEntry e{};
            e.guid = s->GetGuid();
            e.date = DateOf(s->GetDate());
            // Taken before the block is appended, so the offset names the start of the 36-byte
            // block header and not the record behind it. The first item lands at 12, right after
            // the data file header.
            e.offset = DWORD(data.size());
            e.length = DWORD(rec.size());
            entries.push_back(e);
            laid.guids.push_back(e.guid);
            laid.offsets.push_back(e.offset);
            const Bytes b = UsedBlock(e.guid, e.date, rec);
            Append(data, b.data(), b.size());
            // The file holds the bytes now; the session object was needed only to produce them.
            s->ExternalRelease();
        } else if (it.kind == 'F' || it.kind == 'X') {
            Bytes b = FreeBlock(it.length);
            // A valid free header stores the length at 4 and its bitwise complement at 8. Storing
            // the length itself at 8 can never satisfy that, whatever the length is, while the
            // marker and the length stay right.
            if (it.kind == 'X') Put32(b, 8, it.length);  // complement wrong
            Append(data, b.data(), b.size());
        } else {
            data.insert(data.end(), it.length, 0x55);
        }
    }
    WriteFileBytes(f.Data(), data);
    WriteFileBytes(f.Index(), IndexFile(entries));
    return laid;
}

// One row of the placement table: the blocks on disk, the record to save, and where the save must
// put it.
struct BestFitCase {
    const char* name;
    std::vector<Item> items;
    DWORD length;               // record length of the new session
    int expectAt;               // index into items where it lands; -1 appended at the end
    // A split costs a header: a free block of 700 that takes a record of 200 has 500 bytes left,
    // 36 of them go to the new free header, and 464 is the length written in it. A value of 0 is a
    // real expectation, a header with nothing behind it.
    int expectFreeAfter;        // free length written after it, -1 none
    uint64_t expectFileLength;  // 0: not checked
};

// The record length that the table saves. Its block takes 236 bytes, and the free lengths in the
// table are written relative to L so that the surplus can be read off directly.
constexpr DWORD L = 200;

class BestFit : public ::testing::TestWithParam<BestFitCase> {};

// Lays out the items, saves one new session and then looks at the raw file: the offset in the
// entry, the bytes right behind the new block, the file length where the row gives one, and
// finally whether the neighbouring sessions still load.
TEST_P(BestFit, PlacesTheBlock) {
    const BestFitCase& c = GetParam();
    CScriptedPrompts prompts;
    ProjectFixture f;
    LayOut(f, c.items);
    // File offsets of the items.
    std::vector<uint64_t> at;
    // Repeats the layout arithmetic apart from LayOut: 12 bytes of file header, then each item
    // with its 36-byte block header, except junk, which has none. With {'U', 100} first, the
    // second item is at 12 + 136 = 148.
    uint64_t pos = 12;
    for (const Item& it : c.items) {
        at.push_back(pos);
        pos += it.kind == 'J' ? it.length : 36 + it.length;
    }
    Db db(f.project);
    ASSERT_TRUE(db->OpenDatabase());
    CSession* s = SessionOfLength(f.project, c.length, "w");
    const uint64_t before = QFileInfo(f.Data()).size();
    ASSERT_TRUE(db->SaveSession(s));
    const SessionIndexEntry* e = db->GetEntry(db->FindSession(s->GetGuid()));
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->length, c.length);
    const Bytes data = ReadFileBytes(f.Data());
    if (c.expectAt >= 0) {
        // For a run of several free blocks the expected item is the first of them, since the new
        // block starts where the run starts.
        EXPECT_EQ(e->offset, at[size_t(c.expectAt)]) << c.name;
    } else {
        // An appended block ends exactly at the end of the file, so nothing may follow it.
        EXPECT_EQ(e->offset + 36 + c.length, data.size()) << c.name;
        (void)before;
    }
    // First byte behind the new block, where a split has to leave its free header.
    const size_t after = size_t(e->offset) + 36 + c.length;
    if (c.expectFreeAfter >= 0) {
        // Even an empty remainder needs its full 36-byte header inside the file, so the size is
        // checked before the three header fields are read.
        ASSERT_GE(data.size(), after + 36);
        EXPECT_EQ(Get32(data, after), 0xF1DE099Bu) << c.name;
        EXPECT_EQ(Get32(data, after + 4), DWORD(c.expectFreeAfter)) << c.name;
        EXPECT_EQ(Get32(data, after + 8), ~DWORD(c.expectFreeAfter)) << c.name;
    } else if (after < data.size()) {
        // With an exact fit the next indexed block starts here. A free marker at this place would
        // mean that the save had written over that block's header.
        EXPECT_NE(Get32(data, after), 0xF1DE099Bu) << c.name << ": no free header expected";
    }
    if (c.expectFileLength) {
        EXPECT_EQ(data.size(), c.expectFileLength) << c.name;
    }
    // Everything stays loadable.
    for (int i = 0; i < db->GetCount(); ++i) {
        // Loading verifies the blocks, so this catches a save that put its block over a neighbour,
        // which the offset checks alone would not show.
        CSession* l = db->LoadSession(i);
        EXPECT_NE(l, nullptr) << c.name << " entry " << i;
        if (l) l->ExternalRelease();
    }
    s->ExternalRelease();
}

// The surplus decides whether a block fits: 0 is exact, 1 to 35 is too small for a header and
// rules the block out, 36 or more is split. Two blocks side by side count as one: 36 + 64 + 36 +
// 100 = 236, just what a record of 200 needs. Junk or a bad header behind a run disqualifies it,
// while junk before it does not. A run at the end of the file is dropped first, so the new block
// lands at 148 and the file ends at 12 + 136 + 236 = 384.
INSTANTIATE_TEST_SUITE_P(
    Table, BestFit,
    ::testing::Values(
        BestFitCase{"exact", {{'U', 100}, {'F', L}, {'U', 100}}, L, 1, -1, 0},
        BestFitCase{
            "one byte over does not fit", {{'U', 100}, {'F', L + 1}, {'U', 100}}, L, -1, -1, 0},
        BestFitCase{"35 over does not fit", {{'U', 100}, {'F', L + 35}, {'U', 100}}, L, -1, -1, 0},
        BestFitCase{"36 over leaves an empty free block",
                    {{'U', 100}, {'F', L + 36}, {'U', 100}},
                    L,
                    1,
                    0,
                    0},
        BestFitCase{
            "larger leaves the rest free", {{'U', 100}, {'F', L + 500}, {'U', 100}}, L, 1, 464, 0},
        BestFitCase{"least waste wins over the earlier",
                    {{'U', 100}, {'F', L + 500}, {'U', 100}, {'F', L + 100}, {'U', 100}},
                    L,
                    3,
                    64,
                    0},
        BestFitCase{"equal waste: the earlier",
                    {{'U', 100}, {'F', L + 100}, {'U', 100}, {'F', L + 100}, {'U', 100}},
                    L,
                    1,
                    64,
                    0},
        BestFitCase{"exact beats any split",
                    {{'U', 100}, {'F', L + 72}, {'U', 100}, {'F', L}, {'U', 100}},
                    L,
                    3,
                    -1,
                    0},
        BestFitCase{"free blocks side by side make one run",
                    {{'U', 100}, {'F', 64}, {'F', L - 64 - 36}, {'U', 100}},
                    L,
                    1,
                    -1,
                    0},
        BestFitCase{"a run closed by unreadable bytes is passed over",
                    {{'U', 100}, {'F', L}, {'J', 50}, {'U', 100}},
                    L,
                    -1,
                    -1,
                    0},
        BestFitCase{"a bad complement closes the run like unreadable bytes",
                    {{'U', 100}, {'F', L}, {'X', 100}, {'U', 100}},
                    L,
                    -1,
                    -1,
                    0},
        BestFitCase{"free blocks after unreadable bytes make a run again",
                    {{'U', 100}, {'J', 50}, {'F', L}, {'U', 100}},
                    L,
                    2,
                    -1,
                    0},
        BestFitCase{"a trailing run is cut off, not used",
                    {{'U', 100}, {'F', L + 500}},
                    L,
                    1,
                    -1,
                    12 + 136 + 36 + L},
        BestFitCase{"empty file appends", {}, L, -1, -1, 12 + 36 + L}),
    [](const auto& info) {
        // Test names may hold only letters, digits and underscores and must be unique within the
        // suite, so two rows must not differ in punctuation alone: "equal waste: the earlier"
        // becomes "equal_waste__the_earlier". The cast is needed because isalnum is undefined for
        // negative char values.
        std::string n = info.param.name;
        for (char& ch : n)
            if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return n;
    });

TEST(SessionDatabase, RunOverlappedByAnEntryIsNotUsed) {
    CScriptedPrompts prompts;
    ProjectFixture f;
    Laid laid = LayOut(f, {{'U', 100}, {'F', L}, {'U', 100}});
    // An entry whose block lies inside the free run (a stale index).
    Bytes index = ReadFileBytes(f.Index());
    std::vector<SessionIndexEntry> e(2);
    // The entries on disk have the same layout as the struct, 36 bytes each, so the two behind the
    // 20-byte header can be copied as they are.
    std::memcpy(e.data(), &index[20], 72);
    SessionIndexEntry stale = e[0];
    // A different GUID keeps the stale entry from being a duplicate of the first session; only its
    // position is at issue.
    stale.guid.Data1 ^= 1;
    // The free block spans 148 to 384. The stale entry claims 188 to 234 inside it, so the run is
    // not free as far as the index knows, although its length would be an exact fit.
    stale.offset = 12 + 136 + 40;
    stale.length = 10;
    e.push_back(stale);
    WriteFileBytes(f.Index(), IndexFile(e));
    Db db(f.project);
    ASSERT_TRUE(db->OpenDatabase());
    CSession* s = SessionOfLength(f.project, L);
    ASSERT_TRUE(db->SaveSession(s));
    // Three entries were read, so the new session is entry 3. It must sit at the end of the file,
    // not at 148.
    EXPECT_EQ(db->GetEntry(3)->offset, QFileInfo(f.Data()).size() - 36 - L);
    s->ExternalRelease();
}

// A replaced session's new version never goes over its own old block, which
// the index on the disk names until the save's commit; from then on the old
// block is free space for the next saves.
TEST(SessionDatabase, ReplacingGoesBesideItsOldBlockWhichIsReusedOnceCommitted) {
    CScriptedPrompts prompts;
    ProjectFixture f;
    Laid laid = LayOut(f, {{'U', 300}, {'U', 100}});
    Db db(f.project);
    ASSERT_TRUE(db->OpenDatabase());
    // Sampled right before a save, this is the offset that an appended block must get.
    const auto fileSize = [&] { return DWORD(QFileInfo(f.Data()).size()); };
    // The first session, edited to a smaller size, is appended.
    CSession* first = db->LoadSession(0);
    ASSERT_NE(first, nullptr);
    first->SetValueText("v", QString(50, 'y'));
    DWORD size = fileSize();
    // The first block covers 12 to 348 and could hold the smaller version, but it is still the
    // committed copy while the save runs. There is no other free space, so the new block goes to
    // the end.
    ASSERT_TRUE(db->SaveSession(first));
    EXPECT_EQ(db->GetEntry(0)->offset, size);
    EXPECT_EQ(Get32(ReadFileBytes(f.Data()), 12), 0xF1DE099Bu) << "the old block is not free";
    // The last stored block, grown, is not cut off: the new version follows the file's end.
    CSession* last = db->LoadSession(1);
    ASSERT_NE(last, nullptr);
    // The second session has not moved: its block still covers 348 to 484, right behind the space
    // just freed and before the block just appended.
    ASSERT_EQ(db->GetEntry(1)->offset, laid.offsets[1]);
    last->SetValueText("v", QString(400, 'z'));
    size = fileSize();
    ASSERT_TRUE(db->SaveSession(last));
    // The 336 bytes freed at 12 are too few for a record with 400 characters of text, so this one
    // is appended as well.
    EXPECT_EQ(db->GetEntry(1)->offset, size);
    EXPECT_EQ(fileSize(), size + 36 + db->GetEntry(1)->length);
    // The first again: into the space both old blocks gave back.
    first->SetValueText("v", QString(20, 'x'));
    ASSERT_TRUE(db->SaveSession(first));
    // The two old blocks touch, 12 to 348 and 348 to 484, and form one run of 472 bytes. The
    // session's current block is still left alone; the run ahead of it is used, from its start.
    EXPECT_EQ(db->GetEntry(0)->offset, 12u);
    db->Close();
    ASSERT_TRUE(db->OpenDatabase());
    // Read back from the files after a reopen, to show that the index on disk names the latest
    // blocks and not the ones since given back.
    CSession* again = db->LoadSession(1);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->GetValueText("v"), QString(400, 'z'));
    CSession* firstAgain = db->LoadSession(0);
    ASSERT_NE(firstAgain, nullptr);
    EXPECT_EQ(firstAgain->GetValueText("v"), QString(20, 'x'));
    for (CSession* s : {first, last, again, firstAgain}) s->ExternalRelease();
}

// A replaced session's entry keeps the date it was first indexed with; only
// its block header carries the new Date (a rebuild takes that one).
TEST(SessionDatabase, ReplacingKeepsTheEntryDate) {
    CScriptedPrompts prompts;
    ProjectFixture f;
    LayOut(f, {});
    Db db(f.project);
    ASSERT_TRUE(db->OpenDatabase());
    CSession* s = SessionOfLength(f.project, 100);
    // SYSTEMTIME puts the day of the week before the day, so this is Friday, 17 March 2023, and
    // the next one Friday, 1 November 2024.
    const SYSTEMTIME first{2023, 3, 5, 17, 9, 30, 0, 0};
    const SYSTEMTIME second{2024, 11, 5, 1, 18, 45, 12, 0};
    s->SetDate(first);
    ASSERT_TRUE(db->SaveSession(s));
    s->SetDate(second);
    s->SetValueText("v", QString(300, 'q'));  // larger: the block moves
    ASSERT_TRUE(db->SaveSession(s));
    const FILETIME a = DateOf(first), b = DateOf(second);
    // The checks below tell the two dates apart by their low words as well, so these must differ
    // or a mix-up would go unnoticed.
    ASSERT_NE(a.dwLowDateTime, b.dwLowDateTime);
    const SessionIndexEntry* e = db->GetEntry(0);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->date.dwLowDateTime, a.dwLowDateTime);
    EXPECT_EQ(e->date.dwHighDateTime, a.dwHighDateTime);
    const Bytes index = ReadFileBytes(f.Index());
    // One entry, 20 + 36 bytes: the second save replaced the entry and did not add another.
    ASSERT_EQ(index.size(), 56u);
    // The date stands 16 bytes into an entry, behind the GUID. Reading it from the file shows that
    // the disk agrees with the entry in memory.
    EXPECT_EQ(Get32(index, 20 + 16), a.dwLowDateTime);
    EXPECT_EQ(Get32(index, 20 + 20), a.dwHighDateTime);
    const Bytes data = ReadFileBytes(f.Data());
    // In a used block's header the date is at 28 and 32, the last 8 of its 36 bytes.
    EXPECT_EQ(Get32(data, e->offset + 28), b.dwLowDateTime);
    EXPECT_EQ(Get32(data, e->offset + 32), b.dwHighDateTime);
    CSession* l = db->LoadSession(0);
    ASSERT_NE(l, nullptr);
    // What the user sees on the loaded session is the new date, although the entry it was loaded
    // through keeps the old one.
    EXPECT_EQ(l->GetDate().wYear, 2024);
    for (CSession* x : {s, l}) x->ExternalRelease();
}

TEST(SessionDatabase, DeleteShortensAndEmpties) {
    CScriptedPrompts prompts;
    ProjectFixture f;
    Laid laid = LayOut(f, {{'U', 100}, {'U', 120}, {'U', 140}});
    Db db(f.project);
    ASSERT_TRUE(db->OpenDatabase());
    // Position and GUID must both match, which protects a caller whose position has gone out of
    // date. The same two arguments succeed further down, once the session has moved up to position
    // 0.
    EXPECT_FALSE(db->DeleteSession(0, laid.guids[1]));    // GUID differs
    ASSERT_TRUE(db->DeleteSessionByGuid(laid.guids[2]));  // last block: file shortened
    // The blocks take 136, 156 and 176 bytes. Dropping the last leaves 12 + 136 + 156 = 304.
    EXPECT_EQ(QFileInfo(f.Data()).size(), 12 + 136 + 156);
    ASSERT_TRUE(db->DeleteSessionByGuid(laid.guids[0]));  // a free header over it
    Bytes data = ReadFileBytes(f.Data());
    // A block with others behind it cannot be cut off, so its space stays in the file under a free
    // header.
    EXPECT_EQ(Get32(data, 12), 0xF1DE099Bu);
    EXPECT_EQ(db->GetCount(), 1);
    CSession* s = db->LoadSessionByGuid(laid.guids[1]);
    ASSERT_NE(s, nullptr);
    s->ExternalRelease();
    ASSERT_TRUE(db->DeleteSession(0, laid.guids[1]));
    // Deleting the last session also cuts off the free block in front of it, since nothing used is
    // left behind that either. Both files shrink to their bare headers.
    EXPECT_EQ(QFileInfo(f.Data()).size(), 12);
    EXPECT_EQ(QFileInfo(f.Index()).size(), 20);
    db->Close();
    EXPECT_TRUE(db->OpenDatabase());
    // An emptied pair is a valid database: it reopens without a repair message.
    EXPECT_TRUE(prompts.Asked().empty());
}

TEST(SessionDatabase, MarksInMemoryOnlySurviveTheNextHeaderWrite) {
    CScriptedPrompts prompts;
    ProjectFixture f;
    Laid laid = LayOut(f, {{'U', 100}, {'U', 120}, {'U', 140}});
    {
        Db db(f.project);
        ASSERT_TRUE(db->OpenDatabase());
        const DWORD before = db->GetChangeCounter();
        db->SetSessionMark(0, 5, FALSE, FALSE);  // the results window's bulk form
        db->SetSessionMark(2, 7, FALSE, FALSE);
        // The counter moves by one for each mark, even when nothing is written.
        EXPECT_EQ(db->GetChangeCounter(), before + 2);
        // The index header holds a CRC over the entries. Marks still pending in memory must reach
        // the disk together with a header that counts them, or the next open would take the index
        // for corrupt; hence the check below that no message was shown.
        db->SetSessionMark(1, 9, TRUE, FALSE);  // one entry written with the header
        CSession* s = SessionOfLength(f.project, 90, "n");
        ASSERT_TRUE(db->SaveSession(s));
        s->ExternalRelease();
    }
    Db db(f.project);
    ASSERT_TRUE(db->OpenDatabase());
    EXPECT_TRUE(prompts.Asked().empty()) << prompts.Asked()[0].text.toStdString();
    EXPECT_EQ(db->GetSessionMarkByGuid(laid.guids[0]), 5u);
    EXPECT_EQ(db->GetSessionMarkByGuid(laid.guids[1]), 9u);
    EXPECT_EQ(db->GetSessionMarkByGuid(laid.guids[2]), 7u);
    // The session's own SetMark writes through.
    CSession* s = db->LoadSession(0);
    ASSERT_NE(s, nullptr);
    // The mark set on the entry also shows on the session loaded from it.
    EXPECT_EQ(s->GetMark(), 5u);
    s->ExternalRelease();
}

TEST(SessionDatabase, LoadRefusesBlocksThatDoNotVerify) {
    CScriptedPrompts prompts;
    ProjectFixture f;
    LayOut(f, {{'U', 100}, {'U', 120}});
    Bytes data = ReadFileBytes(f.Data());
    // Byte 50 of the first record, behind the 12-byte file header and the 36-byte block header.
    // The header itself stays intact, so only the check over the record can notice.
    data[12 + 36 + 50] ^= 0x40;  // payload of the first: CRC fails
    WriteFileBytes(f.Data(), data);
    // An entry whose length passes the end of the file.
    Bytes index = ReadFileBytes(f.Index());
    std::vector<SessionIndexEntry> e(2);
    std::memcpy(e.data(), &index[20], 72);
    // Large enough to break careless arithmetic too: the second block starts at 148, and 148 + 36
    // + 0x7FFFFFF0 is 0x800000A8, which is negative as a signed 32-bit number.
    e[1].length = 0x7FFFFFF0;
    WriteFileBytes(f.Index(), IndexFile(e));
    Db db(f.project);
    // Opening succeeds because it does not verify the records; the damage surfaces only when a
    // session is loaded.
    ASSERT_TRUE(db->OpenDatabase());
    EXPECT_EQ(db->LoadSession(0), nullptr);
    EXPECT_EQ(db->LoadSession(1), nullptr);
    // There are two entries, so position 2 is past the end and gives null like the damaged ones.
    EXPECT_EQ(db->LoadSession(2), nullptr);
}

// ---- opening and repair ----

struct OpenCase {
    const char* name;
    // Applied to the closed pair, between a clean open and the one under test.
    void (*mutate)(ProjectFixture&);
    const char* message;  // nullptr: none
    bool opens;
    int count;  // entries after a successful open
    // Marks are stored in the index and not in the data file, so an index rebuilt from the data
    // comes back with marks of 0.
    bool marksKept;
};

void NoChange(ProjectFixture&) {}
void DropIndex(ProjectFixture& f) { QFile::remove(f.Index()); }
void DropData(ProjectFixture& f) { QFile::remove(f.Data()); }
void CorruptIndex(ProjectFixture& f) {
    Bytes b = ReadFileBytes(f.Index());
    // Changes one bit in the second entry. The size and the header stay right, so only the CRC
    // gives it away.
    b[20 + 40] ^= 1;
    WriteFileBytes(f.Index(), b);
}
void TruncateIndex(ProjectFixture& f) {
    Bytes b = ReadFileBytes(f.Index());
    // Three entries make 128 bytes; 118 are left, so the last entry is incomplete while the header
    // still counts three.
    b.resize(b.size() - 10);
    WriteFileBytes(f.Index(), b);
}
// The index cut inside its 20-byte header.
template <size_t N
> void CutIndexTo(ProjectFixture& f) {
    Bytes b = ReadFileBytes(f.Index());
    // The header has five fields of 4 bytes: signature, version, project, count, CRC. So 16 loses
    // the CRC, 12 the count as well, 6 stops in the middle of the version, and 0 leaves nothing
    // that could contradict this project.
    b.resize(N);
    WriteFileBytes(f.Index(), b);
}
void CutIndexForeign(ProjectFixture& f) {
    Bytes b = ReadFileBytes(f.Index());
    // Patched before the cut, because the field at 8 needs 12 bytes. The two bytes of it that
    // survive are enough to show a foreign project, and such a file must be refused and not
    // rebuilt over.
    Put32(b, 8, 0xBAD);
    b.resize(10);
    WriteFileBytes(f.Index(), b);
}
// Overwrites one DWORD of a header in place.
void Patch32(const QString& file, size_t at, uint32_t value) {
    Bytes b = ReadFileBytes(file);
    Put32(b, at, value);
    WriteFileBytes(file, b);
}
void ForeignData(ProjectFixture& f) { Patch32(f.Data(), 8, 0xBAD); }
void ForeignIndex(ProjectFixture& f) { Patch32(f.Index(), 8, 0xBAD); }
// Version 2 is an older index layout that belongs to version 1 data. Beside version 2 data the
// pair does not match, though each file names this project.
void IndexVersion2(ProjectFixture& f) { Patch32(f.Index(), 4, 2); }
void DataVersion3(ProjectFixture& f) { Patch32(f.Data(), 4, 3); }
void TornBlockInData(ProjectFixture& f) {
    // Junk in the middle of the data file and a lost index: the rebuild
    // steps over the junk.
    Bytes b = ReadFileBytes(f.Data());
    Bytes junk(77, 0x13);
    // Inserted at 148, between the first and second block. The later blocks move by 77 bytes, so
    // the second starts at the odd offset 225 and the rebuild cannot rely on any alignment. The
    // index has to go, as its offsets are no longer right.
    b.insert(b.begin() + 12 + 136, junk.begin(), junk.end());
    WriteFileBytes(f.Data(), b);
    QFile::remove(f.Index());
}

class OpenRepair : public ::testing::TestWithParam<OpenCase> {};

// Opens a sound pair once to store a mark, damages it, opens it again and compares the one message
// word for word. A refused pair must leave an empty database; a repaired one must load completely
// and need no second repair.
TEST_P(OpenRepair, ShowsTheMessageAndLeavesTheFiles) {
    const OpenCase& c = GetParam();
    CScriptedPrompts prompts;
    ProjectFixture f;
    Laid laid = LayOut(f, {{'U', 100}, {'U', 120}, {'U', 140}});
    {
        Db db(f.project);
        ASSERT_TRUE(db->OpenDatabase());
        // Written to disk at once, so that whether it survives tells an index that was kept from
        // one that was rebuilt.
        db->SetSessionMark(1, 3, TRUE, FALSE);
    }
    c.mutate(f);
    prompts.Clear();
    Db db(f.project);
    EXPECT_EQ(bool(db->OpenDatabase()), c.opens) << c.name;
    if (c.message) {
        ASSERT_EQ(prompts.Asked().size(), 1u) << c.name;
        EXPECT_EQ(prompts.Asked()[0].text.toStdString(), std::string(c.message));
        // The message only informs: it has an OK button and offers no choice about the repair.
        EXPECT_EQ(prompts.Asked()[0].type & MB_TYPEMASK, MB_OK);
    } else {
        EXPECT_TRUE(prompts.Asked().empty()) << c.name;
    }
    if (!c.opens) {
        EXPECT_EQ(db->GetCount(), 0);
        // A failed open must not leave entries behind from an index it had already read.
        EXPECT_EQ(db->FindSession(laid.guids[0]), -1);
        return;
    }
    ASSERT_EQ(db->GetCount(), c.count);
    for (int i = 0; i < c.count; ++i) {
        CSession* s = db->LoadSession(i);
        EXPECT_NE(s, nullptr);
        if (s) s->ExternalRelease();
    }
    EXPECT_EQ(db->GetSessionMarkByGuid(laid.guids[1]), c.marksKept ? 3u : 0u);
    // The repaired pair opens quietly the next time.
    db->Close();
    prompts.Clear();
    EXPECT_TRUE(db->OpenDatabase());
    EXPECT_TRUE(prompts.Asked().empty());
    // The index on disk is complete again, 20 + 36 * 3 = 128 bytes, so the repair was saved and
    // not just held in memory.
    EXPECT_EQ(QFileInfo(f.Index()).size(), 20 + 36 * c.count);
}

// Two outcomes are kept apart. A missing, damaged or shortened index is rebuilt from the data,
// with a message and without its marks. A file of another project or an unsuitable version is
// refused, because rebuilding would overwrite something that may not belong here. Missing data is
// refused without a message.
INSTANTIATE_TEST_SUITE_P(
    Table, OpenRepair,
    ::testing::Values(
        OpenCase{"sound", NoChange, nullptr, true, 3, true},
        OpenCase{"index missing", DropIndex,
                 "OpenDatabase: ORI file missing, will now rebuild index.", true, 3, false},
        OpenCase{"index corrupt", CorruptIndex,
                 "OpenDatabase: The ORI file is corrupt.  Will now rebuild the index.", true, 3,
                 false},
        OpenCase{"index truncated", TruncateIndex,
                 "OpenDatabase: The ORI file is truncated.  Will now rebuild the index.", true, 3,
                 false},
        // Cut inside the header: rebuilt as truncated, whether the count (16 bytes), the
        // count itself (12) or more (6, none) is missing, as long as what is left agrees
        // with a current header of this project.
        OpenCase{"index cut to 16 bytes", CutIndexTo<16>,
                 "OpenDatabase: The ORI file is truncated.  Will now rebuild the index.", true, 3,
                 false},
        OpenCase{"index cut to 12 bytes", CutIndexTo<12>,
                 "OpenDatabase: The ORI file is truncated.  Will now rebuild the index.", true, 3,
                 false},
        OpenCase{"index cut to 6 bytes", CutIndexTo<6>,
                 "OpenDatabase: The ORI file is truncated.  Will now rebuild the index.", true, 3,
                 false},
        OpenCase{"index empty", CutIndexTo<0>,
                 "OpenDatabase: The ORI file is truncated.  Will now rebuild the index.", true, 3,
                 false},
        OpenCase{"index of another project cut short", CutIndexForeign,
                 "OpenDatabase: Unrecognized ORI file.", false, 0, false},
        OpenCase{"torn block", TornBlockInData,
                 "OpenDatabase: ORI file missing, will now rebuild index.", true, 3, false},
        OpenCase{"data missing", DropData, nullptr, false, 0, false},
        OpenCase{"data of another project", ForeignData,
                 "OpenDatabase: Unrecognized ORD file.  The ORD file is not a Orrindale "
                 "database, or does not belong to this project.",
                 false, 0, false},
        OpenCase{"data version above 2", DataVersion3,
                 "OpenDatabase: Unrecognized ORD file.  The ORD file is not a Orrindale "
                 "database, or does not belong to this project.",
                 false, 0, false},
        OpenCase{"index of another project", ForeignIndex, "OpenDatabase: Unrecognized ORI file.",
                 false, 0, false},
        OpenCase{"versions do not match", IndexVersion2,
                 "OpenDatabase: The ORD and ORI files do not match.", false, 0, false}),
    [](const auto& info) {
        std::string n = info.param.name;
        for (char& ch : n)
            if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return n;
    });

TEST(SessionDatabase, CreateRefusesWhenADataFileExists) {
    CScriptedPrompts prompts;
    ProjectFixture f;
    {
        Db db(f.project);
        ASSERT_TRUE(db->CreateDatabase());
        // A new pair consists of the two headers alone, the same bytes that the helpers build for
        // an empty layout.
        EXPECT_EQ(ReadFileBytes(f.Data()), DataHeader());
        EXPECT_EQ(ReadFileBytes(f.Index()), IndexFile({}));
    }
    Db db(f.project);
    // Creating would wipe the existing sessions, so it fails, and the pair can still be opened
    // afterwards.
    EXPECT_FALSE(db->CreateDatabase());
    EXPECT_TRUE(db->OpenDatabase());
    EXPECT_TRUE(db->OpenDatabase());  // already open
}

// ---- legacy layouts ----

// A version-1 data file of bare records and its version-2 (or 1) index.
struct Legacy {
    // Records follow each other with no block header between them, so their bounds are known only
    // from the index.
    Bytes data = DataHeader(1);
    Bytes index2;  // 128-byte entries
    Bytes index1;  // 80-byte entries
    std::vector<GUID> guids;
    std::vector<QString> texts;
    // Appends one record and its entry in both index layouts, so that a test can choose the
    // version when it writes the files.
    void Add(CQuartoProject* p, const QString& text, const GUID* sameAs = nullptr) {
        CSession s(p, TRUE);
        s.SetUnitId("PPC");
        s.SetValueText("answer", text);
        // sameAs may point into guids itself. It is read here, before the push_back below can move
        // the vector's storage.
        if (sameAs) s.SetGuid(*sameAs);
        const Bytes rec = Record(&s);
        Bytes e2(128, 0), e1(80, 0);
        // The offset is the data size before the record is appended, so the append to data has to
        // stay after these lines.
        Put32(e2, 0, DWORD(data.size()));
        Put32(e2, 4, DWORD(rec.size()));
        Put32(e1, 0, DWORD(data.size()));
        Put32(e1, 4, DWORD(rec.size()));
        const FILETIME ft = DateOf(s.GetDate());
        // The 80-byte entry carries the date in its last 8 bytes. Neither layout is given the GUID
        // here, so a conversion has to take it from the record.
        Put32(e1, 72, ft.dwLowDateTime);
        Put32(e1, 76, ft.dwHighDateTime);
        Append(index2, e2.data(), 128);
        Append(index1, e1.data(), 80);
        Append(data, rec.data(), rec.size());
        guids.push_back(s.GetGuid());
        texts.push_back(text);
    }
    // The old header is 16 bytes, ending with the count; there is no CRC as in the current 20-byte
    // one.
    Bytes Index(DWORD version) const {
        Bytes b;
        Append(b, "HBIX", 4);
        Put32(b, 4, version);
        Put32(b, 8, kProjectId);
        Put32(b, 12, DWORD(guids.size()));
        const Bytes& e = version == 1 ? index1 : index2;
        Append(b, e.data(), e.size());
        return b;
    }
};

// Checks a finished conversion: the old data kept unchanged under ".old", version 2 data in its
// place, and the sessions in their former order with their texts. The ASSERT macros return from
// this helper only; the calling test goes on.
void ExpectConverted(ProjectFixture& f, const Legacy& lg, CSessionDatabase* db,
                     bool duplicateGuids) {
    EXPECT_TRUE(QFileInfo::exists(f.Data() + ".old"));
    EXPECT_EQ(ReadFileBytes(f.Data() + ".old"), lg.data);
    const Bytes data = ReadFileBytes(f.Data());
    EXPECT_EQ(Get32(data, 4), 2u);
    ASSERT_EQ(db->GetCount(), int(lg.texts.size()));
    for (int i = 0; i < db->GetCount(); ++i) {
        CSession* s = db->LoadSession(i);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->GetValueText("answer"), lg.texts[size_t(i)]);
        // The second of two records with one GUID receives a new one.
        if (duplicateGuids && i == 1)
            EXPECT_NE(s->GetGuid(), lg.guids[size_t(i)]);
        else
            EXPECT_EQ(s->GetGuid(), lg.guids[size_t(i)]);
        s->ExternalRelease();
    }
    // No temporary file or folder is left beside the pair.
    const QStringList left =
        QDir(f.dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    // Data, index and the ".old" data file make three. The old index is not kept, and hidden
    // entries are listed too, so a leftover under a hidden name would count.
    EXPECT_EQ(left.size(), 3) << left.join(", ").toStdString();
}

TEST(SessionDatabaseLegacy, Version1DataWithVersion2IndexIsConverted) {
    CScriptedPrompts prompts;
    ProjectFixture f;
    Legacy lg;
    lg.Add(f.project, "first");
    lg.Add(f.project, "second", &lg.guids[0]);  // the same GUID: both survive
    lg.Add(f.project, "third");
    WriteFileBytes(f.Data(), lg.data);
    WriteFileBytes(f.Index(), lg.Index(2));
    Db db(f.project);
    ASSERT_TRUE(db->OpenDatabase());
    // With a usable old index the conversion happens without telling the user.
    EXPECT_TRUE(prompts.Asked().empty());
    ExpectConverted(f, lg, db.db, true);
}

TEST(SessionDatabaseLegacy, Version1IndexIsConvertedFirst) {
    CScriptedPrompts prompts;
    ProjectFixture f;
    Legacy lg;
    lg.Add(f.project, "alpha");
    lg.Add(f.project, QString(300, 'b'));
    WriteFileBytes(f.Data(), lg.data);
    WriteFileBytes(f.Index(), lg.Index(1));
    Db db(f.project);
    ASSERT_TRUE(db->OpenDatabase());
    ExpectConverted(f, lg, db.db, false);
}

TEST(SessionDatabaseLegacy, MissingIndexBesideVersion1DataIsRebuiltThenConverted) {
    CScriptedPrompts prompts;
    ProjectFixture f;
    Legacy lg;
    // Texts of 120, 160, 200 and 240 characters give records of different lengths, so the rebuild
    // has to find where each one ends and cannot step by a fixed size.
    for (int i = 0; i < 4; ++i) lg.Add(f.project, QString(120 + 40 * i, QChar('a' + i)));
    WriteFileBytes(f.Data(), lg.data);
    Db db(f.project);
    ASSERT_TRUE(db->OpenDatabase());
    ASSERT_EQ(prompts.Asked().size(), 1u);
    EXPECT_EQ(prompts.Asked()[0].text,
              "OpenDatabase: ORI file missing, will now rebuild legacy index (this will take "
              "a long time).");
    ExpectConverted(f, lg, db.db, false);
}

TEST(SessionDatabaseLegacy, Version1DataWithCurrentIndexDoesNotMatch) {
    CScriptedPrompts prompts;
    ProjectFixture f;
    Legacy lg;
    lg.Add(f.project, "x");
    WriteFileBytes(f.Data(), lg.data);
    // The index is valid by itself and belongs to this project; just the pairing with version 1
    // data is wrong. Nothing is converted or rebuilt in that case.
    WriteFileBytes(f.Index(), IndexFile({}));
    Db db(f.project);
    EXPECT_FALSE(db->OpenDatabase());
    ASSERT_EQ(prompts.Asked().size(), 1u);
    EXPECT_EQ(prompts.Asked()[0].text, "OpenDatabase: The ORD and ORI files do not match.");
}

// ---- automation ----

TEST(SessionDatabase, ItemAndEnumeratorLoadEachSession) {
    CScriptedPrompts prompts;
    ProjectFixture f;
    LayOut(f, {{'U', 100}, {'U', 120}});
    Db db(f.project);
    ASSERT_TRUE(db->OpenDatabase());
    IDatabase* idb = db->GetIDatabase();
    LONG count = 0;
    EXPECT_EQ(idb->get_Count(&count), S_OK);
    EXPECT_EQ(count, 2);
    VARIANT idx;
    VariantInit(&idx);
    idx.vt = VT_I4;
    // Automation counts from 1, so this is the second session, at position 1 inside the database.
    idx.lVal = 2;
    ISession* s = nullptr;
    ASSERT_EQ(idb->get_Item(idx, &s), S_OK);
    VARIANT_BOOL archived = VARIANT_FALSE;
    s->get_Archived(&archived);
    // A session that comes from the database reports itself as archived; the one made by Add below
    // does not, as it has not been saved.
    EXPECT_EQ(archived, VARIANT_TRUE);
    EXPECT_EQ(s->Release(), 0u);  // the caller held the only reference
    // Past the end and below 1 (the lowest position too) find nothing.
    for (LONG bad : {LONG(3), LONG(0), LONG(-1), LONG(INT32_MIN)}) {
        idx.lVal = bad;
        EXPECT_EQ(idb->get_Item(idx, &s), E_INVALIDARG) << bad;
        // s still holds the pointer released above, so this shows that a failing call clears the
        // result and does not leave it as it was.
        EXPECT_EQ(s, nullptr);
    }

    IUnknown* unk = nullptr;
    ASSERT_EQ(idb->get__NewEnum(&unk), S_OK);
    IEnumVARIANT* en = nullptr;
    ASSERT_EQ(unk->QueryInterface(IID_IEnumVARIANT, reinterpret_cast<void**>(&en)), S_OK);
    unk->Release();
    VARIANT items[3];
    ULONG got = 0;
    // Without a place for the count, COM allows asking for a single item only. The refused call
    // must not move the position either: the next one still gets both sessions.
    EXPECT_EQ(en->Next(3, items, nullptr), E_INVALIDARG);
    // Fewer than requested is S_FALSE, not an error. Only the first two elements are filled, and
    // each holds a reference that VariantClear gives back.
    EXPECT_EQ(en->Next(3, items, &got), S_FALSE);
    EXPECT_EQ(got, 2u);
    for (ULONG i = 0; i < got; ++i) {
        EXPECT_EQ(items[i].vt, VT_DISPATCH);
        VariantClear(&items[i]);
    }
    EXPECT_EQ(en->Reset(), S_OK);
    // Back at the start, skipping three of two elements runs out and says so.
    EXPECT_EQ(en->Skip(3), S_FALSE);
    en->Release();

    ISession* added = nullptr;
    ASSERT_EQ(idb->Add(&added), S_OK);
    added->get_Archived(&archived);
    EXPECT_EQ(archived, VARIANT_FALSE);
    added->Release();
    idb->Release();
}

// An index of hundreds of entries, so that its CRC is kept over many pieces:
// after appends, deletes at the front, inside and at the end, and marks, the
// header holds the CRC of the entries on disk (checked with zlib) and every
// GUID is found at its first entry; reopening accepts the index as it is.
TEST(SessionDatabaseLargeIndex, CrcAndLookupFollowEveryChange) {
    ProjectFixture f;
    CScriptedPrompts prompts;
    Db db(f.project);
    ASSERT_TRUE(db->CreateDatabase());
    std::vector<CSession*> sessions;
    // Compares the file with zlib's own CRC and the lookup with a plain search from the front, so
    // neither depends on the bookkeeping under test. An index without entries has a CRC of 0.
    auto check = [&](const char* what) {
        SCOPED_TRACE(what);
        const Bytes ix = ReadFileBytes(f.Index());
        ASSERT_EQ(ix.size(), 20 + 36 * size_t(db->GetCount()));
        const DWORD want = ix.size() > 20 ? DWORD(crc32(0, &ix[20], uInt(ix.size() - 20))) : 0;
        ASSERT_EQ(Get32(ix, 16), want);
        for (int i = 0; i < db->GetCount(); ++i) {
            int first = 0;
            while (!(db->GetEntry(first)->guid == db->GetEntry(i)->guid)) ++first;
            ASSERT_EQ(db->FindSession(db->GetEntry(i)->guid), first) << i;
        }
    };
    auto add = [&](int n) {
        for (int k = 0; k < n; ++k) {
            CSession* s = SessionOfLength(f.project, 80);
            ASSERT_TRUE(db->SaveSession(s));
            // The references are kept to the end, because one of these sessions is saved a second
            // time.
            sessions.push_back(s);
        }
    };
    // The entry's own GUID is passed, so the position check of DeleteSession is met. A failing
    // ASSERT leaves just the lambda, not the test.
    auto del = [&](int i) { ASSERT_TRUE(db->DeleteSession(i, db->GetEntry(i)->guid)); };
    add(300);
    check("appended");
    // Positions refer to the list as the earlier deletes left it: after 0 is gone, 63 is the
    // session added as number 64, and the repeated 5 removes four neighbours one after another.
    for (int i : {0, 63, 64, 150, 127, 128, 5, 5, 5, 5}) del(i);
    del(db->GetCount() - 1);
    check("deleted");
    for (int i : {0, 1, 70, 200, db->GetCount() - 1}) db->SetSessionMark(i, 3, TRUE, FALSE);
    // Thirty marks that stay in memory at first. The check that follows reads the disk, so entries
    // and CRC there must agree whichever of these have been written.
    for (int i = 10; i < 40; ++i) db->SetSessionMark(i, 2, FALSE, FALSE);
    db->SetSessionMark(-1, 0, FALSE, TRUE);
    check("marked");
    // Session 100 is not among the eleven deleted above, so this save replaces its entry and adds
    // none.
    ASSERT_TRUE(db->SaveSession(sessions[100]));  // replaced in place
    add(200);
    // Removes entries spread over the front part: the position grows by 7 each time while the list
    // shrinks by one. The largest is 39 * 7 = 273, well inside the list.
    for (int k = 0; k < 40; ++k) del(k * 7 % db->GetCount());
    check("mixed");
    db->Close();
    ASSERT_TRUE(db->OpenDatabase());
    // No message means that the index was accepted as it stood; a silent rebuild is not among the
    // outcomes of opening.
    EXPECT_TRUE(prompts.Asked().empty());
    check("reopened");
    for (CSession* s : sessions) s->ExternalRelease();
}

// Entries sharing a GUID: the first is found, and once it is deleted the next
// one, at its new position.
TEST(SessionDatabaseLargeIndex, DuplicateGuidsFindTheFirstEntry) {
    ProjectFixture f;
    CScriptedPrompts prompts;
    std::vector<SessionIndexEntry> e;
    {
        Db db(f.project);
        ASSERT_TRUE(db->CreateDatabase());
        for (int k = 0; k < 3; ++k) {
            CSession* s = SessionOfLength(f.project, 90);
            ASSERT_TRUE(db->SaveSession(s));
            s->ExternalRelease();
        }
        // Copied by value, because the entries belong to a database that ends with this block.
        for (int i = 0; i < 3; ++i) e.push_back(*db->GetEntry(i));
    }
    // The three copies of e[0] name the same block in the data file. The list then shrinks like
    // this: e0 e1 e0 e2 e0, after the first delete e1 e0 e2 e0, then e1 e2 e0, and finally e1 e2.
    const std::vector<SessionIndexEntry> laid = {e[0], e[1], e[0], e[2], e[0]};
    WriteFileBytes(f.Index(), IndexFile(laid));
    Db db(f.project);
    ASSERT_TRUE(db->OpenDatabase());
    EXPECT_EQ(db->FindSession(e[0].guid), 0);
    EXPECT_EQ(db->FindSession(e[2].guid), 3);
    ASSERT_TRUE(db->DeleteSession(0, e[0].guid));
    // The next copy was at 2 and has moved to 1. A lookup that remembers positions must move them
    // all when an entry in front goes away.
    EXPECT_EQ(db->FindSession(e[0].guid), 1);
    EXPECT_EQ(db->FindSession(e[1].guid), 0);
    EXPECT_EQ(db->FindSession(e[2].guid), 2);
    // Deleting by GUID removes one entry, the first, and leaves the other copy to be found at 2.
    ASSERT_TRUE(db->DeleteSessionByGuid(e[0].guid));
    EXPECT_EQ(db->FindSession(e[0].guid), 2);
    ASSERT_TRUE(db->DeleteSessionByGuid(e[0].guid));
    EXPECT_EQ(db->FindSession(e[0].guid), -1);
    EXPECT_EQ(db->GetCount(), 2);
}

}  // namespace
