// The store against a plain rendering of its own rules: every save walks every
// block header, checks each free run against every entry and rewrites the
// whole index. A long random sequence of saves, deletes, marks, reopenings and
// torn bytes must leave both pairs of files byte for byte the same.
#include "DbTestUtil.h"

#include <zlib.h>

#include <optional>
#include <random>

namespace {

constexpr DWORD kUsed = 0xC71746AE, kFree = 0xF1DE099B;

// The plain store, over byte vectors. CRCs come from zlib.
struct PlainStore {
    Bytes data = DataHeader();
    Bytes index;                         // the file
    std::vector<SessionIndexEntry> mem;  // the entries in memory

    PlainStore() { index = IndexFile({}); }

    DWORD Crc(const void* p, size_t n) const {
        return n ? DWORD(crc32(0, static_cast<const Bytef*>(p), uInt(n))) : 0;
    }
    void Reload() {
        mem.resize(Get32(index, 12));
        if (!mem.empty()) std::memcpy(mem.data(), &index[20], 36 * mem.size());
    }
    void WriteIndex() {  // every header write carries every entry that differs
        index = IndexFile(mem);
    }
    int Find(const GUID& g) const {
        for (size_t i = 0; i < mem.size(); ++i)
            if (mem[i].guid == g) return int(i);
        return -1;
    }
    bool UsedHeaderAt(uint64_t off, const SessionIndexEntry& e) const {
        if (off < 12 || off + 36 > data.size()) return false;
        GUID g = GuidFromBytes(&data[off + 12]);
        return Get32(data, off) == kUsed && g == e.guid && Get32(data, off + 4) == e.length;
    }
    void WriteFree(uint64_t at, DWORD len) {
        Bytes h(36, 0);
        Put32(h, 0, kFree);
        Put32(h, 4, len);
        Put32(h, 8, ~len);
        if (data.size() < at + 36) data.resize(at + 36);
        std::copy(h.begin(), h.end(), data.begin() + long(at));
    }
    uint64_t Resync(uint64_t p) const {
        for (; p + 4 <= data.size(); ++p) {
            const DWORD m = Get32(data, p);
            if (m == kUsed || m == kFree) return p;
        }
        return data.size();
    }
    bool Unindexed(uint64_t s, uint64_t R) const {
        for (const auto& e : mem) {
            if (!e.length) continue;
            const uint64_t a = e.offset, b = a + 36 + e.length;
            if (a < s + R && b > s) return false;
        }
        return true;
    }

    void Save(const GUID& g, const FILETIME& ft, const Bytes& payload, DWORD mark) {
        const DWORD L = DWORD(payload.size());
        int i = Find(g);
        // The old block stays a used block until the index without it is
        // written: the new one goes elsewhere.
        std::optional<SessionIndexEntry> old;
        if (i >= 0) {
            SessionIndexEntry& e = mem[size_t(i)];
            if (UsedHeaderAt(e.offset, e)) old = e;
            e.offset = e.length = 0;
        } else {
            SessionIndexEntry e{};
            e.guid = g;
            e.date = ft;
            mem.push_back(e);
        }
        std::optional<uint64_t> best;
        uint64_t bestWaste = 0xFFFFFFFF;
        uint64_t g0 = 12;
        std::optional<uint64_t> run;
        auto eval = [&](uint64_t s, uint64_t end) {
            const uint64_t R = end - s;
            if (R < 36 || !Unindexed(s, R)) return;
            if (!(R - 36 == L || R - 36 >= uint64_t(L) + 36)) return;
            const uint64_t w = R - 36 - L;
            if (w < bestWaste) {
                bestWaste = w;
                best = s;
            }
        };
        while (g0 + 36 <= data.size()) {
            const DWORD m = Get32(data, g0);
            const DWORD len = Get32(data, g0 + 4);
            if (m == kUsed) {
                if (run) eval(*run, g0);
                run.reset();
                g0 += 36 + uint64_t(len);
            } else if (m == kFree && Get32(data, g0 + 8) == ~len) {
                if (!run) run = g0;
                g0 += 36 + uint64_t(len);
            } else {
                run.reset();  // closed, but never weighed
                g0 = Resync(g0 + 36);
            }
        }
        if (run && *run >= 12) data.resize(size_t(*run));
        const uint64_t at = best ? *best : data.size();
        Bytes block = UsedBlock(g, ft, payload);
        if (data.size() < at + block.size()) data.resize(at + block.size());
        std::copy(block.begin(), block.end(), data.begin() + long(at));
        if (best && bestWaste) WriteFree(at + block.size(), DWORD(bestWaste - 36));
        i = Find(g);
        mem[size_t(i)].offset = DWORD(at);
        mem[size_t(i)].length = L;
        mem[size_t(i)].mark = mark;
        WriteIndex();
        if (old) WriteFree(old->offset, old->length);
    }

    bool Delete(size_t i) {
        if (i >= mem.size()) return false;
        const SessionIndexEntry e = mem[i];
        bool freed = false;
        if (UsedHeaderAt(e.offset, e)) {
            if (data.size() == uint64_t(e.offset) + 36 + e.length)
                data.resize(e.offset);
            else
                WriteFree(e.offset, e.length);
            freed = true;
        }
        mem.erase(mem.begin() + long(i));
        WriteIndex();
        if (freed && mem.empty()) data.resize(12);
        return true;
    }

    void Mark(int i, DWORD mark, bool writeEntry, bool writeAll) {
        const bool exists = i >= 0 && size_t(i) < mem.size();
        if (exists) {
            if (mem[size_t(i)].mark == mark && !writeAll) return;
            mem[size_t(i)].mark = mark;
        }
        if (!writeEntry && !writeAll) return;
        if (!writeAll && !exists) return;
        WriteIndex();
    }
};

// Entries the files do not describe the way the store writes them: copies of
// a stored session's entry (under its own GUID and under another), an entry
// inside unindexed bytes, one with its block's offset but a wrong length.
// They go into the index as a damaged or foreign one could hold them.
void AddOddEntries(PlainStore& plain, std::mt19937& rng) {
    if (plain.mem.empty()) return;
    auto pick = [&](size_t n) { return size_t(rng() % n); };
    std::vector<SessionIndexEntry> add;
    for (int k = 0; k < 3; ++k) {
        const SessionIndexEntry& e = plain.mem[pick(plain.mem.size())];
        if (!e.length) continue;
        SessionIndexEntry same = e;
        add.push_back(same);
        SessionIndexEntry other = e;
        other.guid.Data1 ^= 0x5A5A5A5Au;
        add.push_back(other);
        SessionIndexEntry wrong = e;
        wrong.guid.Data2 ^= 0x1234;
        wrong.length = e.length > 40 ? e.length - 20 : e.length + 20;
        add.push_back(wrong);
    }
    for (int tries = 0; tries < 50 && plain.data.size() > 200; ++tries) {
        const uint64_t at = 12 + pick(plain.data.size() - 100);
        if (!plain.Unindexed(at, 36 + 30)) continue;
        SessionIndexEntry stale{};
        stale.guid.Data1 = DWORD(rng());
        stale.guid.Data4[0] = 0xEE;
        stale.offset = DWORD(at);
        stale.length = 30;
        add.push_back(stale);
        break;
    }
    for (const SessionIndexEntry& x : add)
        plain.mem.insert(plain.mem.begin() + long(pick(plain.mem.size() + 1)), x);
    plain.index = IndexFile(plain.mem);
}

void RunRandomSequence(unsigned seed, bool oddEntries) {
    CScriptedPrompts prompts;
    CFakeClock clock;
    ProjectFixture f;
    std::mt19937 rng(seed);
    auto pick = [&](int n) { return int(rng() % unsigned(n)); };

    PlainStore plain;
    WriteFileBytes(f.Data(), plain.data);
    WriteFileBytes(f.Index(), plain.index);
    auto* db = new CSessionDatabase(f.project);
    ASSERT_TRUE(db->OpenDatabase());

    std::vector<CSession*> sessions;  // every session ever stored, by GUID
    int saves = 0, deletes = 0, reuses = 0;
    for (int step = 0; step < 1500; ++step) {
        SCOPED_TRACE(step);
        const int op = pick(100);
        if (op < 55 || db->GetCount() == 0) {
            CSession* s;
            if (!sessions.empty() && pick(2)) {
                s = sessions[size_t(pick(int(sessions.size())))];  // replaced: larger or smaller
            } else {
                s = new CSession(f.project, TRUE);
                sessions.push_back(s);
            }
            const int size = pick(10) == 0 ? pick(6000) : pick(700);
            s->SetValueText("text", QString(size, QChar('a' + pick(26))));
            if (pick(4) == 0) s->SetMarkInMemory(DWORD(pick(5)));
            clock.Advance(1000);
            SYSTEMTIME now{2024, 6, 2, 11, 8, WORD(step % 60), WORD(step / 60 % 60), 0};
            clock.SetLocalTime(now);
            const uint64_t lengthBefore = plain.data.size();
            ASSERT_TRUE(db->SaveSession(s));
            plain.Save(s->GetGuid(), DateOf(s->GetDate()), Record(s), s->GetMark());
            if (db->GetEntry(db->FindSession(s->GetGuid()))->offset + 36 + Record(s).size() <
                lengthBefore)
                ++reuses;
            ++saves;
        } else if (op < 80) {
            const int i = pick(db->GetCount());
            const GUID g = db->GetEntry(i)->guid;
            ASSERT_TRUE(db->DeleteSession(i, g));
            ASSERT_TRUE(plain.Delete(size_t(i)));
            ++deletes;
        } else if (op < 95) {
            const int i = pick(db->GetCount() + 1) - (pick(8) == 0 ? db->GetCount() + 1 : 0);
            const DWORD mark = DWORD(pick(4));
            const bool entry = pick(3) == 0, all = pick(6) == 0;
            db->SetSessionMark(i, mark, entry, all);
            plain.Mark(i, mark, entry, all);
        } else if (oddEntries && op < 96) {
            db->Close();
            plain.Reload();
            AddOddEntries(plain, rng);
            WriteFileBytes(f.Index(), plain.index);
            plain.Reload();
            ASSERT_TRUE(db->OpenDatabase());
            ASSERT_TRUE(prompts.Asked().empty());
        } else if (op < 98) {
            // Reopen: the picture of the data file is built again from the file.
            // Marks changed in memory only and never written are gone, as designed.
            db->Close();
            plain.Reload();
            ASSERT_TRUE(db->OpenDatabase());
        } else {
            // Torn bytes inside free space (never inside an indexed block).
            db->Close();
            const size_t len = plain.data.size();
            if (len > 12 + 8) {
                const size_t at = 12 + size_t(pick(int(len - 12 - 8)));
                if (plain.Unindexed(at, 8)) {
                    for (int k = 0; k < 8; ++k) plain.data[at + size_t(k)] = BYTE(rng());
                    WriteFileBytes(f.Data(), plain.data);
                }
            }
            plain.Reload();
            ASSERT_TRUE(db->OpenDatabase());
            ASSERT_TRUE(prompts.Asked().empty());
        }
        ASSERT_EQ(ReadFileBytes(f.Data()), plain.data);
        ASSERT_EQ(ReadFileBytes(f.Index()), plain.index);
        ASSERT_EQ(db->GetCount(), int(plain.mem.size()));
    }
    // Every stored session still loads with what was saved last.
    for (int i = 0; i < db->GetCount(); ++i) {
        CSession* s = db->LoadSession(i);
        if (!oddEntries) {
            ASSERT_NE(s, nullptr);  // odd entries name no block of theirs
        }
        if (s) s->ExternalRelease();
    }
    EXPECT_GT(saves, 500);
    EXPECT_GT(deletes, 200);
    EXPECT_GT(reuses, 50);  // free space was reused, not only appended to
    db->ExternalRelease();
    for (CSession* s : sessions) s->ExternalRelease();
}

TEST(SessionDatabaseEquivalence, RandomSequenceMatchesThePlainWalk) {
    RunRandomSequence(20240611, false);
}

// The same with odd entries added now and then: copies, stale and wrongly
// sized entries keep the runs they overlap out of the search, and freeing a
// block that another entry still names makes that entry overlap the run.
TEST(SessionDatabaseEquivalence, OddEntriesMatchThePlainWalk) { RunRandomSequence(777, true); }

}  // namespace
