// Sessions saved together: one data sync, one index write and sync for the
// group, the same file layout as saving them one by one, and a group that
// fails at any write or sync leaves both files as they were.
#include "DbTestUtil.h"
#include "FaultFile.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <tuple>

namespace {

struct FlushSetting {
    explicit FlushSetting(bool on) { CSessionDatabase::SetFlushToDiskForTest(on); }
    ~FlushSetting() { CSessionDatabase::SetFlushToDiskForTest(true); }
};

QString Name(const GUID& g) { return QString::fromStdString(GuidToStringA(g)); }

// The data file with what differs from one run to the next (the payloads,
// which hold the time of the save, their CRCs and free blocks' old bytes)
// cleared, the block structure kept.
Bytes Structure(const Bytes& data) {
    Bytes b = data;
    size_t at = 12;
    while (at + 36 <= b.size()) {
        const DWORD magic = Get32(b, at), length = Get32(b, at + 4);
        if (magic != 0xC71746AE && magic != 0xF1DE099B) break;
        if (magic == 0xC71746AE) Put32(b, at + 8, 0);
        const size_t end = std::min(b.size(), at + 36 + length);
        std::fill(b.begin() + long(at + 36), b.begin() + long(end), 0);
        at = end;
    }
    return b;
}

// The entries' bytes without their dates.
Bytes EntriesOf(CSessionDatabase* db) {
    Bytes e;
    for (int i = 0; i < db->GetCount(); ++i) {
        SessionIndexEntry x = *db->GetEntry(i);
        x.date = FILETIME{};
        Append(e, &x, sizeof x);
    }
    return e;
}

// A database of `stored` sessions (text lengths varying), two of them deleted
// for holes, optionally ending in a free run; the texts by GUID.
struct Stored {
    std::vector<GUID> guids;  // every session saved, deleted ones included
    std::map<QString, QString> texts;
};

Stored MakeDatabase(CQuartoProject* project, int stored, bool trailing) {
    Stored out;
    auto* db = new CSessionDatabase(project);
    EXPECT_TRUE(db->CreateDatabase());
    for (int k = 0; k < stored; ++k) {
        CSession* s = new CSession(project, TRUE);
        const QString text(40 + 37 * (k % 7), QChar('a' + k % 26));
        s->SetValueText("text", text);
        EXPECT_TRUE(db->SaveSession(s));
        out.guids.push_back(s->GetGuid());
        out.texts[Name(s->GetGuid())] = text;
        s->ExternalRelease();
    }
    std::vector<size_t> gone = {1, size_t(stored / 2)};
    if (trailing) gone.push_back(size_t(stored - 1));
    for (size_t k : gone) {
        EXPECT_TRUE(db->DeleteSessionByGuid(out.guids[k]));
        out.texts.erase(Name(out.guids[k]));
    }
    db->ExternalRelease();
    return out;
}

// What a group saves: new sessions and replacements of stored ones (by the
// index of their GUID), each with a text of the given length.
struct Change {
    int replace;  // -1: a new session
    int length;
};

struct GroupCase {
    const char* name;
    int stored;
    bool trailing;
    std::vector<Change> changes;
    // Saves one by one reuse an old block that an earlier save of the same
    // changes gave back; the group still holds it, as the index on the disk
    // names it until the group's commit.
    bool holdsGivenBack = false;
};

const GroupCase kGroupCases[] = {
    {"new_at_the_end", 30, false, {{-1, 500}, {-1, 80}, {-1, 900}, {-1, 60}}},
    {"into_holes_and_after_a_free_run", 30, true, {{-1, 30}, {-1, 40}, {-1, 700}}},
    {"replacing_at_start_middle_end", 40, false, {{0, 20}, {21, 900}, {39, 50}, {-1, 90}}, true},
    {"the_same_session_twice", 20, false, {{5, 300}, {-1, 70}, {5, 20}}, true},
    {"replacing_before_a_free_run", 20, true, {{17, 10}, {18, 600}}},
};

// The sessions of the changes, made once so that both databases save the
// same GUIDs and values.
std::vector<CSession*> Sessions(CSessionDatabase* db, CQuartoProject* p, const Stored& st,
                                const std::vector<Change>& changes) {
    std::vector<CSession*> out;
    std::map<int, CSession*> replaced;
    std::vector<CSession*> fresh;
    for (const Change& c : changes) {
        CSession* s = nullptr;
        if (c.replace >= 0) {
            s = db->LoadSessionByGuid(st.guids[size_t(c.replace)]);
        } else {
            s = new CSession(p, TRUE);
        }
        EXPECT_NE(s, nullptr);
        s->SetValueText("text", QString(c.length, QChar('N')));
        out.push_back(s);
    }
    return out;
}

class GroupLayout : public ::testing::TestWithParam<GroupCase> {};

// Saving the changes as one group lays out both files exactly as saving them
// one by one does.
TEST_P(GroupLayout, IsTheLayoutOfSavesOneByOne) {
    const GroupCase& gc = GetParam();
    CScriptedPrompts prompts;
    ProjectFixture one, group;
    const Stored st = MakeDatabase(one.project, gc.stored, gc.trailing);
    // The same starting files for both.
    WriteFileBytes(group.Data(), ReadFileBytes(one.Data()));
    WriteFileBytes(group.Index(), ReadFileBytes(one.Index()));

    auto* a = new CSessionDatabase(one.project);
    auto* b = new CSessionDatabase(group.project);
    ASSERT_TRUE(a->OpenDatabase());
    ASSERT_TRUE(b->OpenDatabase());
    std::vector<CSession*> sessions = Sessions(a, one.project, st, gc.changes);
    // The old blocks of the sessions the changes replace.
    std::vector<std::pair<DWORD, DWORD>> oldBlocks;
    for (const Change& c : gc.changes) {
        if (c.replace < 0) continue;
        const int i = b->FindSession(st.guids[size_t(c.replace)]);
        ASSERT_GE(i, 0);
        oldBlocks.emplace_back(b->GetEntry(i)->offset, 36 + b->GetEntry(i)->length);
    }
    for (CSession* s : sessions) ASSERT_TRUE(a->SaveSession(s));
    b->BeginGroup();
    for (CSession* s : sessions) ASSERT_TRUE(b->SaveSession(s));
    EXPECT_EQ(b->GetGroupSize(), int(sessions.size()));
    ASSERT_TRUE(b->CommitGroup());
    EXPECT_FALSE(b->IsGroupOpen());

    if (gc.holdsGivenBack) {
        // No block of the group lies over an old block, and those are free now.
        const Bytes data = ReadFileBytes(group.Data());
        for (int i = 0; i < b->GetCount(); ++i) {
            const SessionIndexEntry& e = *b->GetEntry(i);
            for (const auto& [at, ext] : oldBlocks)
                if (e.offset < at + ext && at < e.offset + 36 + e.length)
                    ADD_FAILURE() << "entry " << i << " lies over the old block at " << at;
        }
        for (const auto& [at, ext] : oldBlocks) EXPECT_EQ(Get32(data, at), 0xF1DE099Bu) << at;
    } else {
        EXPECT_EQ(EntriesOf(a), EntriesOf(b));
        EXPECT_EQ(Structure(ReadFileBytes(one.Data())), Structure(ReadFileBytes(group.Data())));
        EXPECT_EQ(ReadFileBytes(one.Data()).size(), ReadFileBytes(group.Data()).size());
    }
    std::map<QString, QString> last;  // a session saved twice holds its second text
    for (CSession* s : sessions) last[Name(s->GetGuid())] = s->GetValueText("text");
    for (CSession* s : sessions) {
        CSession* l = b->LoadSessionByGuid(s->GetGuid());
        ASSERT_NE(l, nullptr);
        EXPECT_EQ(l->GetValueText("text"), last[Name(s->GetGuid())]);
        l->ExternalRelease();
        s->ExternalRelease();
    }
    a->ExternalRelease();
    b->ExternalRelease();
    // What the group wrote reads back as it was left.
    auto* again = new CSessionDatabase(group.project);
    ASSERT_TRUE(again->OpenDatabase());
    EXPECT_EQ(again->GetCount(),
              int(st.texts.size() + std::count_if(gc.changes.begin(), gc.changes.end(),
                                                  [](const Change& c) { return c.replace < 0; })));
    again->ExternalRelease();
}

INSTANTIATE_TEST_SUITE_P(Table, GroupLayout, ::testing::ValuesIn(kGroupCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Counts what reaches each file.
struct Counts {
    int dataFlushes = 0, indexFlushes = 0, indexWrites = 0, dataWrites = 0;
};

class CountingFile : public CFile {
public:
    explicit CountingFile(Counts* c) : m_c(c) {}
    void Write(const void* b, UINT n) override {
        (IsIndex() ? m_c->indexWrites : m_c->dataWrites)++;
        CFile::Write(b, n);
    }
    void Flush() override {
        (IsIndex() ? m_c->indexFlushes : m_c->dataFlushes)++;
        CFile::Flush();
    }

private:
    bool IsIndex() const { return GetFileName().endsWith(QStringLiteral(".ori")); }
    Counts* m_c;
};

class CountingDatabase : public CSessionDatabase {
public:
    CountingDatabase(CQuartoProject* p, Counts* c) : CSessionDatabase(p), m_c(c) {}

protected:
    std::unique_ptr<CFile> NewFile() override { return std::make_unique<CountingFile>(m_c); }

private:
    Counts* m_c;
};

TEST(GroupCommit, SyncsEachFileOnceAndWritesTheIndexOnce) {
    CScriptedPrompts prompts;
    ProjectFixture f;
    const Stored st = MakeDatabase(f.project, 50, false);
    Counts c;
    auto* db = new CountingDatabase(f.project, &c);
    ASSERT_TRUE(db->OpenDatabase());
    // 100 new sessions: their entries are one run behind the stored ones.
    db->BeginGroup();
    for (int k = 0; k < 100; ++k) {
        CSession* s = SessionOfLength(f.project, 2000);
        ASSERT_TRUE(db->SaveSession(s));
        s->ExternalRelease();
    }
    const Counts beforeCommit = c;
    EXPECT_EQ(beforeCommit.dataFlushes + beforeCommit.indexFlushes + beforeCommit.indexWrites, 0)
        << "a save inside a group wrote the index or synced";
    ASSERT_TRUE(db->CommitGroup());
    EXPECT_EQ(c.dataFlushes, 1);
    EXPECT_EQ(c.indexFlushes, 1);
    EXPECT_EQ(c.indexWrites, 2) << "the new entries in one write, then the header";
    // A lone save still syncs each file once.
    c = Counts{};
    CSession* s = db->LoadSessionByGuid(st.guids[3]);
    ASSERT_NE(s, nullptr);
    s->SetValueText("text", "again");
    ASSERT_TRUE(db->SaveSession(s));
    s->ExternalRelease();
    EXPECT_EQ(c.dataFlushes, 1);
    EXPECT_EQ(c.indexFlushes, 1);
    EXPECT_EQ(db->GetCount(), 148);
    db->ExternalRelease();
}

// A group that fails at any write, length change or sync, inside a save or
// in the commit, leaves both files byte for byte as they were when it began
// and keeps none of its sessions; the database then goes on saving.
class FailedGroup : public ::testing::TestWithParam<std::tuple<GroupCase, bool>> {};

TEST_P(FailedGroup, LeavesBothFilesAsTheyWere) {
    const GroupCase& gc = std::get<0>(GetParam());
    const FlushSetting flush(std::get<1>(GetParam()));
    CScriptedPrompts prompts;
    for (int n = 1;; ++n) {
        SCOPED_TRACE(n);
        ASSERT_LT(n, 80) << "the group never completed";
        ProjectFixture f;
        const Stored st = MakeDatabase(f.project, gc.stored, gc.trailing);
        FaultCounter counter;
        auto* db = new FaultDatabase(f.project, &counter);
        ASSERT_TRUE(db->OpenDatabase());
        std::vector<CSession*> sessions = Sessions(db, f.project, st, gc.changes);
        const Bytes dataBefore = ReadFileBytes(f.Data()), indexBefore = ReadFileBytes(f.Index());
        counter.armAt = n;
        db->BeginGroup();
        bool saved = true;
        for (CSession* s : sessions) saved = db->SaveSession(s) && saved;
        const BOOL ok = db->CommitGroup();
        counter.armAt = 0;
        if (ok && saved) {
            EXPECT_FALSE(counter.fired);
            std::map<QString, QString> last;
            for (CSession* s : sessions) last[Name(s->GetGuid())] = s->GetValueText("text");
            for (CSession* s : sessions) {
                CSession* l = db->LoadSessionByGuid(s->GetGuid());
                ASSERT_NE(l, nullptr);
                EXPECT_EQ(l->GetValueText("text"), last[Name(s->GetGuid())]);
                l->ExternalRelease();
            }
            for (CSession* s : sessions) s->ExternalRelease();
            db->ExternalRelease();
            break;  // every write and sync of the group has been failed once
        }
        ASSERT_TRUE(counter.fired);
        EXPECT_FALSE(ok) << "a group with a failed save was reported as committed";
        EXPECT_EQ(ReadFileBytes(f.Data()), dataBefore) << "data file changed";
        EXPECT_EQ(ReadFileBytes(f.Index()), indexBefore) << "index file changed";
        auto check = [&](CSessionDatabase* d, const char* when) {
            EXPECT_EQ(d->GetCount(), int(st.texts.size())) << when;
            for (const auto& [g, text] : st.texts) {
                GUID guid;
                ASSERT_TRUE(GuidFromStringA(g.toStdString(), &guid));
                CSession* l = d->LoadSessionByGuid(guid);
                ASSERT_NE(l, nullptr) << when << " " << g.toStdString();
                EXPECT_EQ(l->GetValueText("text"), text) << when;
                l->ExternalRelease();
            }
        };
        check(db, "same database");
        // The same sessions go in one by one afterwards.
        for (CSession* s : sessions) {
            ASSERT_TRUE(db->SaveSession(s));
            s->ExternalRelease();
        }
        db->ExternalRelease();
        auto* again = new CSessionDatabase(f.project);
        ASSERT_TRUE(again->OpenDatabase());
        EXPECT_GE(again->GetCount(), int(st.texts.size()));
        again->ExternalRelease();
        prompts.Clear();
    }
}

INSTANTIATE_TEST_SUITE_P(Table, FailedGroup,
                         ::testing::Combine(::testing::ValuesIn(kGroupCases), ::testing::Bool()),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "_flush" : "_noflush");
                         });

// ---- the commit from the event loop ----

struct Told {
    bool told = false;
    BOOL ok = FALSE;
    QString cause;
    int order = 0;
};

TEST(GroupCommitAsync, TellsEveryWaiterOnceTheGroupIsOnTheDisk) {
    App();
    CScriptedPrompts prompts;
    ProjectFixture f;
    MakeDatabase(f.project, 10, false);
    auto* db = new CSessionDatabase(f.project);
    ASSERT_TRUE(db->OpenDatabase());
    Told first, second;
    int order = 0;
    std::vector<GUID> guids;
    for (Told* t : {&first, &second}) {
        db->BeginGroup();
        CSession* s = SessionOfLength(f.project, 1500);
        ASSERT_TRUE(db->SaveSession(s));
        guids.push_back(s->GetGuid());
        s->ExternalRelease();
        db->WhenGroupCommitted([t, &order](BOOL ok, const QString& cause) {
            t->told = true;
            t->ok = ok;
            t->cause = cause;
            t->order = ++order;
        });
        db->EndGroup();
    }
    // Nothing is told from inside the calls.
    EXPECT_FALSE(first.told);
    // Loads see the group's sessions at once.
    for (const GUID& g : guids) {
        CSession* l = db->LoadSessionByGuid(g);
        ASSERT_NE(l, nullptr);
        l->ExternalRelease();
    }
    RunUntil([&] { return first.told && second.told; });
    EXPECT_FALSE(db->IsCommitting());
    EXPECT_TRUE(first.ok);
    EXPECT_TRUE(second.ok);
    EXPECT_EQ(Get32(ReadFileBytes(f.Index()), 12), 10u - 2u + 2u);
    db->ExternalRelease();
    auto* again = new CSessionDatabase(f.project);
    ASSERT_TRUE(again->OpenDatabase());
    for (const GUID& g : guids) EXPECT_GE(again->FindSession(g), 0);
    again->ExternalRelease();
}

// A commit whose sync fails on its thread: the waiters are told FALSE with
// the cause, and the files and the entries are as before the group.
TEST(GroupCommitAsync, AFailedCommitUndoesTheGroupAndSaysSo) {
    App();
    CScriptedPrompts prompts;
    ProjectFixture f;
    const Stored st = MakeDatabase(f.project, 12, true);
    FaultCounter counter;
    auto* db = new FaultDatabase(f.project, &counter);
    ASSERT_TRUE(db->OpenDatabase());
    const Bytes dataBefore = ReadFileBytes(f.Data()), indexBefore = ReadFileBytes(f.Index());
    db->BeginGroup();
    std::vector<GUID> fresh;
    for (int k = 0; k < 5; ++k) {
        CSession* s = SessionOfLength(f.project, 800 + 100 * k);
        ASSERT_TRUE(db->SaveSession(s));
        fresh.push_back(s->GetGuid());
        s->ExternalRelease();
    }
    CSession* replaced = db->LoadSessionByGuid(st.guids[4]);
    ASSERT_NE(replaced, nullptr);
    replaced->SetValueText("text", "replaced in the group");
    ASSERT_TRUE(db->SaveSession(replaced));
    replaced->ExternalRelease();
    Told t;
    db->WhenGroupCommitted([&](BOOL ok, const QString& cause) {
        t.told = true;
        t.ok = ok;
        t.cause = cause;
    });
    counter.seen = 0;
    counter.armAt = 2;  // the commit's second step: the first index write
    db->EndGroup();
    RunUntil([&] { return t.told; });
    counter.armAt = 0;
    EXPECT_TRUE(counter.fired);
    EXPECT_FALSE(t.ok);
    EXPECT_FALSE(t.cause.isEmpty());
    EXPECT_EQ(ReadFileBytes(f.Data()), dataBefore);
    EXPECT_EQ(ReadFileBytes(f.Index()), indexBefore);
    EXPECT_EQ(db->GetCount(), int(st.texts.size()));
    for (const GUID& g : fresh) EXPECT_LT(db->FindSession(g), 0);
    CSession* l = db->LoadSessionByGuid(st.guids[4]);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->GetValueText("text"), st.texts.at(Name(st.guids[4])));
    l->ExternalRelease();
    db->ExternalRelease();
}

// A save from outside the group (the watched folder, the session window)
// while the group waits for its commit is on the disk when it returns, and
// the group with it.
TEST(GroupCommitAsync, ASaveOutsideTheGroupCommitsItAtOnce) {
    App();
    CScriptedPrompts prompts;
    ProjectFixture f;
    MakeDatabase(f.project, 6, false);
    auto* db = new CSessionDatabase(f.project);
    ASSERT_TRUE(db->OpenDatabase());
    db->BeginGroup();
    CSession* grouped = SessionOfLength(f.project, 900);
    ASSERT_TRUE(db->SaveSession(grouped));
    Told t;
    db->WhenGroupCommitted([&](BOOL ok, const QString&) {
        t.told = true;
        t.ok = ok;
    });
    db->EndGroup();
    CSession* alone = SessionOfLength(f.project, 700);
    ASSERT_TRUE(db->SaveSession(alone));
    // Both entries are in the index file now.
    EXPECT_EQ(Get32(ReadFileBytes(f.Index()), 12), 4u + 2u);
    EXPECT_FALSE(t.told) << "told from inside SaveSession";
    RunUntil([&] { return t.told; });
    EXPECT_TRUE(t.ok);
    grouped->ExternalRelease();
    alone->ExternalRelease();
    db->ExternalRelease();
}

// A file whose syncs take their time.
class SlowSyncFile : public CFile {
public:
    void Flush() override {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        CFile::Flush();
    }
};

// The commit before a group ends while that group is open for saves again
// (a modal loop inside a save lets the event loop run): the group's commit
// still starts when the saves end, and its waiter is told.
TEST(GroupCommitAsync, AGroupOpenAgainWhenTheCommitBeforeItEndsIsStillCommitted) {
    App();
    CScriptedPrompts prompts;
    ProjectFixture f;
    MakeDatabase(f.project, 6, false);
    CSessionDatabase::SetFileFactoryForTest([] { return std::make_unique<SlowSyncFile>(); });
    auto* db = new CSessionDatabase(f.project);
    ASSERT_TRUE(db->OpenDatabase());
    Told a, b;
    auto save = [&](Told* t) {
        CSession* s = SessionOfLength(f.project, 700);
        ASSERT_TRUE(db->SaveSession(s));
        s->ExternalRelease();
        if (t)
            db->WhenGroupCommitted([t](BOOL ok, const QString&) {
                t->told = true;
                t->ok = ok;
            });
    };
    db->BeginGroup();
    save(&a);
    db->EndGroup();  // its commit starts at once and takes its time
    ASSERT_TRUE(db->IsCommitting());
    db->BeginGroup();
    save(&b);
    db->EndGroup();  // asks for its commit, which must wait
    QCoreApplication::processEvents();
    db->BeginGroup();  // open for saves again while the first commit ends
    RunUntil([&] { return a.told; });
    save(nullptr);
    db->EndGroup();
    RunUntil([&] { return b.told; });
    EXPECT_TRUE(a.ok);
    EXPECT_TRUE(b.ok);
    db->ExternalRelease();
    CSessionDatabase::SetFileFactoryForTest(nullptr);
}

// A database closed (its project gone) while a group waits for its commit,
// or is even still open for saves: the group is committed and those waiting
// are told, after the database itself is gone.
TEST(GroupCommitAsync, ClosingCommitsTheGroupAndTellsItsWaiters) {
    App();
    for (const bool ended : {true, false}) {
        SCOPED_TRACE(ended ? "commit asked for" : "group still open");
        CScriptedPrompts prompts;
        ProjectFixture f;
        MakeDatabase(f.project, 4, false);
        auto* db = new CSessionDatabase(f.project);
        ASSERT_TRUE(db->OpenDatabase());
        db->BeginGroup();
        CSession* s = SessionOfLength(f.project, 1200);
        ASSERT_TRUE(db->SaveSession(s));
        const GUID guid = s->GetGuid();
        s->ExternalRelease();
        Told t;
        db->WhenGroupCommitted([&](BOOL ok, const QString&) {
            t.told = true;
            t.ok = ok;
        });
        if (ended) db->EndGroup();
        db->ExternalRelease();
        RunUntil([&] { return t.told; });
        EXPECT_TRUE(t.ok);
        auto* again = new CSessionDatabase(f.project);
        ASSERT_TRUE(again->OpenDatabase());
        EXPECT_GE(again->FindSession(guid), 0);
        again->ExternalRelease();
    }
}


// A file whose syncs wait while the gate is shut, and that fails on demand.
struct Gate {
    std::mutex lock;
    std::condition_variable opened;
    bool shut = false;
    void Open() {
        {
            const std::lock_guard<std::mutex> hold(lock);
            shut = false;
        }
        opened.notify_all();
    }
};

class GatedFile : public FaultFile {
public:
    GatedFile(FaultCounter* c, Gate* g) : FaultFile(c), m_g(g) {}
    void Flush() override {
        {
            std::unique_lock<std::mutex> hold(m_g->lock);
            m_g->opened.wait(hold, [&] { return !m_g->shut; });
        }
        FaultFile::Flush();
    }

private:
    Gate* m_g;
};

class GatedDatabase : public CSessionDatabase {
public:
    GatedDatabase(CQuartoProject* p, FaultCounter* c, Gate* g)
        : CSessionDatabase(p), m_c(c), m_g(g) {}

protected:
    std::unique_ptr<CFile> NewFile() override { return std::make_unique<GatedFile>(m_c, m_g); }

private:
    FaultCounter* m_c;
    Gate* m_g;
};

// A delete inside an open group writes the saves before it with it; the
// group's commit then fails. Each waiter is told what became of its own
// saves: those written with the delete are on the disk and said to be, the
// rest are undone and said to be, and a reopened database agrees with both.
// From the event loop the group stays open across the delete because the
// commit of the group before it still writes when it ends (uploads that come
// while a commit runs).
struct DeleteInGroupCase {
    const char* name;
    bool deleteBeforeFirstWaiter;  // the delete comes inside the first upload
    bool fromEventLoop;            // EndGroup's commit, else CommitGroup
};

const DeleteInGroupCase kDeleteInGroupCases[] = {
    {"delete_after_the_first_waiter_commit_from_the_loop", false, true},
    {"delete_inside_the_first_upload_commit_from_the_loop", true, true},
    {"delete_after_the_first_waiter_commit_at_once", false, false},
    {"delete_inside_the_first_upload_commit_at_once", true, false},
};

class DeleteInGroup : public ::testing::TestWithParam<DeleteInGroupCase> {};

TEST_P(DeleteInGroup, EachWaiterIsToldWhatIsOnTheDisk) {
    const DeleteInGroupCase& c = GetParam();
    App();
    CScriptedPrompts prompts;
    ProjectFixture f;
    const Stored st = MakeDatabase(f.project, 8, false);
    FaultCounter counter;
    Gate gate;
    auto* db = new GatedDatabase(f.project, &counter, &gate);
    ASSERT_TRUE(db->OpenDatabase());
    Told before, first, second;
    auto waiter = [](Told* t) {
        return [t](BOOL ok, const QString& cause) {
            t->told = true;
            t->ok = ok;
            t->cause = cause;
        };
    };
    auto save = [&](DWORD length) {
        CSession* s = SessionOfLength(f.project, length);
        EXPECT_TRUE(db->SaveSession(s));
        const GUID g = s->GetGuid();
        s->ExternalRelease();
        return g;
    };
    const GUID gone = st.guids[3];
    GUID earlier{};
    if (c.fromEventLoop) {
        // A group whose commit waits at its first sync.
        gate.shut = true;
        db->BeginGroup();
        earlier = save(700);
        db->WhenGroupCommitted(waiter(&before));
        db->EndGroup();
        ASSERT_TRUE(db->IsCommitting());
    }
    db->BeginGroup();
    const GUID guidA = save(900);
    if (c.deleteBeforeFirstWaiter) {
        gate.Open();
        ASSERT_TRUE(db->DeleteSessionByGuid(gone));
    }
    db->WhenGroupCommitted(waiter(&first));
    if (c.fromEventLoop) db->EndGroup();
    if (!c.deleteBeforeFirstWaiter) {
        gate.Open();
        ASSERT_TRUE(db->DeleteSessionByGuid(gone));
    }
    db->BeginGroup();
    const GUID guidB = save(1100);
    db->WhenGroupCommitted(waiter(&second));
    counter.seen = 0;
    counter.armAt = 1;  // the commit's first step fails
    if (c.fromEventLoop) {
        db->EndGroup();
    } else {
        EXPECT_FALSE(db->CommitGroup());
        EXPECT_TRUE(db->GetSaveError().startsWith("1 sessions saved together"))
            << db->GetSaveError().toStdString();
    }
    RunUntil([&] { return first.told && second.told && (before.told || !c.fromEventLoop); });
    counter.armAt = 0;
    EXPECT_TRUE(counter.fired);
    if (c.fromEventLoop) {
        EXPECT_TRUE(before.ok);
    }
    EXPECT_TRUE(first.ok) << "the saves written with the delete were said to be undone";
    EXPECT_FALSE(second.ok);
    EXPECT_FALSE(second.cause.isEmpty());
    EXPECT_GE(db->FindSession(guidA), 0);
    EXPECT_LT(db->FindSession(guidB), 0);
    db->ExternalRelease();
    auto* again = new CSessionDatabase(f.project);
    ASSERT_TRUE(again->OpenDatabase());
    EXPECT_EQ(again->FindSession(guidA) >= 0, bool(first.ok));
    EXPECT_EQ(again->FindSession(guidB) >= 0, bool(second.ok));
    EXPECT_LT(again->FindSession(gone), 0);
    if (c.fromEventLoop) {
        EXPECT_GE(again->FindSession(earlier), 0);
    }
    EXPECT_EQ(again->GetCount(), int(st.texts.size()) + (c.fromEventLoop ? 1 : 0));
    again->ExternalRelease();
    EXPECT_TRUE(prompts.Asked().empty());
}

INSTANTIATE_TEST_SUITE_P(Table, DeleteInGroup, ::testing::ValuesIn(kDeleteInGroupCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
