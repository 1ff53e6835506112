// The program ends (killed) at any write, length change or sync of its saves
// and deletes: the bytes on the disk at that moment are opened again. The
// open keeps every entry and its block as they were, gives the blocks that no
// entry holds back as free space and cuts the index to its entries; the next
// saves take that space.
#include "DbTestUtil.h"

#include "platform/mfc/File.h"

#include <map>
#include <memory>
#include <optional>

namespace {

// The files as they were on the disk when the program ended.
struct Disk {
    Bytes data, index;
};

struct KillPoint {
    int at = 0;         // 0: never
    bool torn = false;  // a write is cut half-way, else ended before it
    int seen = 0;
    std::optional<Disk> disk;
    const ProjectFixture* f = nullptr;
};

class KillFile : public CFile {
public:
    explicit KillFile(KillPoint* k) : m_k(k) {}
    void Write(const void* b, UINT n) override {
        if (Tick()) {
            if (m_k->torn && n > 1) {
                // Half of it reached the disk.
                const ULONGLONG at = GetPosition();
                CFile::Write(b, n / 2);
                Snap();
                Seek(LONGLONG(at), CFile::begin);
            } else {
                Snap();
            }
        }
        CFile::Write(b, n);
    }
    void SetLength(ULONGLONG n) override {
        if (Tick()) Snap();
        CFile::SetLength(n);
    }
    void Flush() override {
        if (Tick()) Snap();
        CFile::Flush();
    }

private:
    bool Tick() { return m_k->at && ++m_k->seen == m_k->at && !m_k->disk; }
    void Snap() {
        if (m_k->disk) return;
        m_k->disk = Disk{ReadFileBytes(m_k->f->Data()), ReadFileBytes(m_k->f->Index())};
    }
    KillPoint* m_k;
};

class KillDatabase : public CSessionDatabase {
public:
    KillDatabase(CQuartoProject* p, KillPoint* k) : CSessionDatabase(p), m_k(k) {}

protected:
    std::unique_ptr<CFile> NewFile() override { return std::make_unique<KillFile>(m_k); }

private:
    KillPoint* m_k;
};

// Twelve sessions, two of them deleted for holes.
std::vector<GUID> Stored(CQuartoProject* p) {
    std::vector<GUID> guids;
    Db db(p);
    EXPECT_TRUE(db->CreateDatabase());
    for (int k = 0; k < 12; ++k) {
        CSession* s = SessionOfLength(p, 200 + 40 * DWORD(k % 5));
        EXPECT_TRUE(db->SaveSession(s));
        guids.push_back(s->GetGuid());
        s->ExternalRelease();
    }
    EXPECT_TRUE(db->DeleteSessionByGuid(guids[3]));
    EXPECT_TRUE(db->DeleteSessionByGuid(guids[7]));
    return guids;
}

void Replace(CSessionDatabase* db, const GUID& g, int chars) {
    CSession* s = db->LoadSessionByGuid(g);
    ASSERT_NE(s, nullptr);
    s->SetValueText("v", QString(chars, QChar('r')));
    EXPECT_TRUE(db->SaveSession(s));
    s->ExternalRelease();
}

// Saves into holes and at the end, alone and in a group, replacements, and
// deletes in the middle and at the end.
void Work(CSessionDatabase* db, CQuartoProject* p, const std::vector<GUID>& g) {
    db->BeginGroup();
    for (DWORD length : {200u, 900u, 310u}) {
        CSession* s = SessionOfLength(p, length);
        EXPECT_TRUE(db->SaveSession(s));
        s->ExternalRelease();
    }
    Replace(db, g[5], 30);
    db->EndGroup();
    db->CommitGroup();
    EXPECT_TRUE(db->DeleteSessionByGuid(g[1]));
    EXPECT_TRUE(db->DeleteSessionByGuid(g[11]));
    CSession* s = SessionOfLength(p, 1500);
    EXPECT_TRUE(db->SaveSession(s));
    s->ExternalRelease();
    Replace(db, g[9], 300);
    EXPECT_TRUE(db->DeleteSessionByGuid(g[0]));
}

struct Block {
    uint64_t at;
    DWORD magic;  // 0: bytes that are no block, up to the next block's magic
    uint64_t length;
};

// The blocks of a data file from 12 on, stepping over what is no block as the
// store does (to the next block magic).
std::vector<Block> Blocks(const Bytes& data) {
    std::vector<Block> out;
    size_t at = 12;
    auto isMagic = [&](size_t p) {
        const DWORD m = Get32(data, p);
        return m == 0xC71746AE || (m == 0xF1DE099B && Get32(data, p + 8) == ~Get32(data, p + 4));
    };
    while (at + 36 <= data.size()) {
        if (isMagic(at)) {
            const DWORD length = Get32(data, at + 4);
            out.push_back({at, Get32(data, at), length});
            at += 36 + size_t(length);
            continue;
        }
        size_t q = at + 1;
        while (q + 36 <= data.size() && !isMagic(q)) ++q;
        if (q + 36 > data.size()) q = data.size();
        out.push_back({at, 0, q - at});
        at = q;
    }
    return out;
}

// The entries of an index whose header and CRC hold, else nothing.
std::optional<std::vector<SessionIndexEntry>> Entries(const Bytes& index) {
    if (index.size() < 20) return std::nullopt;
    const DWORD count = Get32(index, 12);
    if (index.size() < 20 + 36 * size_t(count)) return std::nullopt;
    if (Crc32(index.data() + 20, 36 * count) != Get32(index, 16)) return std::nullopt;
    std::vector<SessionIndexEntry> e(count);
    if (count) std::memcpy(e.data(), index.data() + 20, 36 * count);
    return e;
}

struct KillCase {
    const char* name;
    bool torn;
};

class InterruptedWrite : public ::testing::TestWithParam<KillCase> {};

TEST_P(InterruptedWrite, OpeningGivesBackWhatNoEntryHolds) {
    const KillCase& c = GetParam();
    // How many steps the work takes.
    int steps = 0;
    {
        CScriptedPrompts prompts;
        ProjectFixture f;
        const std::vector<GUID> g = Stored(f.project);
        KillPoint k;
        k.f = &f;
        k.at = 1 << 30;
        auto* db = new KillDatabase(f.project, &k);
        ASSERT_TRUE(db->OpenDatabase());
        k.seen = 0;
        Work(db, f.project, g);
        db->ExternalRelease();
        steps = k.seen;
    }
    ASSERT_GT(steps, 20);
    int freedSomewhere = 0, trimmedSomewhere = 0;
    for (int n = 1; n <= steps; ++n) {
        SCOPED_TRACE(n);
        CScriptedPrompts prompts;
        Disk disk;
        {
            ProjectFixture f;
            const std::vector<GUID> g = Stored(f.project);
            KillPoint k;
            k.f = &f;
            k.torn = c.torn;
            auto* db = new KillDatabase(f.project, &k);
            ASSERT_TRUE(db->OpenDatabase());
            k.at = n;
            k.seen = 0;
            Work(db, f.project, g);
            db->ExternalRelease();
            ASSERT_TRUE(k.disk.has_value());
            disk = *k.disk;
        }
        // The program starts again over what the disk held.
        ProjectFixture f;
        WriteFileBytes(f.Data(), disk.data);
        WriteFileBytes(f.Index(), disk.index);
        const auto before = Entries(disk.index);
        std::map<uint64_t, DWORD> held;
        if (before)
            for (const SessionIndexEntry& e : *before) held[e.offset] = e.length;
        const std::vector<Block> blocksBefore = Blocks(disk.data);
        int loose = 0;
        for (const Block& b : blocksBefore)
            if (b.magic == 0xC71746AE && !(held.count(b.at) && held[b.at] == b.length)) ++loose;
        if (before && disk.index.size() > 20 + 36 * before->size()) ++trimmedSomewhere;
        prompts.Clear();
        Db db(f.project);
        ASSERT_TRUE(db->OpenDatabase());
        const Bytes data = ReadFileBytes(f.Data());
        if (before && prompts.Asked().empty()) {
            // The index was sound: it is kept, and so is every block it holds.
            ASSERT_EQ(db->GetCount(), int(before->size()));
            for (size_t i = 0; i < before->size(); ++i) {
                const SessionIndexEntry& e = (*before)[i];
                EXPECT_EQ(std::memcmp(db->GetEntry(int(i)), &e, 36), 0) << "entry " << i;
                const size_t end = size_t(e.offset) + 36 + e.length;
                ASSERT_LE(end, data.size());
                ASSERT_LE(end, disk.data.size());
                EXPECT_TRUE(std::equal(data.begin() + long(e.offset), data.begin() + long(end),
                                       disk.data.begin() + long(e.offset)))
                    << "block of entry " << i << " changed";
            }
        }
        // No used block and no unreadable bytes are left that no entry holds or
        // overlaps (a save that wrote over its own old block leaves its entry
        // overlapping the new one), and the index is its entries.
        const std::vector<Block> blocks = Blocks(data);
        std::map<uint64_t, uint64_t> nowHeld;
        for (int i = 0; i < db->GetCount(); ++i)
            nowHeld[db->GetEntry(i)->offset] = db->GetEntry(i)->length;
        auto overlapped = [&](uint64_t a, uint64_t b) {
            for (int i = 0; i < db->GetCount(); ++i) {
                const SessionIndexEntry* e = db->GetEntry(i);
                if (e->length && e->offset < b && e->offset + 36 + uint64_t(e->length) > a)
                    return true;
            }
            return false;
        };
        for (const Block& b : blocks) {
            if (b.magic == 0xF1DE099B) continue;
            const uint64_t end = b.at + (b.magic ? 36 + b.length : b.length);
            const bool exact = b.magic && nowHeld.count(b.at) && nowHeld[b.at] == b.length;
            EXPECT_TRUE(exact || overlapped(b.at, end))
                << (b.magic ? "a used block" : "unreadable bytes") << " at " << b.at
                << " that no entry holds";
        }
        std::vector<DWORD> freedLengths;
        for (const Block& b : blocksBefore)
            if (b.magic == 0xC71746AE && !(nowHeld.count(b.at) && nowHeld[b.at] == b.length) &&
                !overlapped(b.at, b.at + 36 + b.length) && b.at + 36 + b.length <= data.size() &&
                b.length >= 200)
                freedLengths.push_back(DWORD(b.length));
        EXPECT_EQ(ReadFileBytes(f.Index()).size(), 20 + 36 * size_t(db->GetCount()));
        if (loose) ++freedSomewhere;
        // The next saves, one for each block given back, take its space.
        const size_t lengthAfterOpen = data.size();
        const int count = db->GetCount();
        for (DWORD length : freedLengths) {
            CSession* s = SessionOfLength(f.project, length);
            EXPECT_TRUE(db->SaveSession(s));
            s->ExternalRelease();
        }
        EXPECT_LE(ReadFileBytes(f.Data()).size(), lengthAfterOpen)
            << "the space given back was not taken by the next saves";
        EXPECT_EQ(db->GetCount(), count + int(freedLengths.size()));
        for (int i = 0; i < db->GetCount(); ++i) {
            CSession* s = db->LoadSession(i);
            if (s) s->ExternalRelease();
        }
    }
    // The kill points reached both faults.
    EXPECT_GT(freedSomewhere, 0);
    if (!c.torn) {
        EXPECT_GT(trimmedSomewhere, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, InterruptedWrite,
                         ::testing::Values(KillCase{"between_two_writes", false},
                                           KillCase{"inside_a_write", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
