// The power fails at a sync: of what was written to the files since their last
// sync, some reaches the disk and the rest is lost (none of it, the first few
// writes of the file being synced, the last of those cut short, or all of it),
// and the pair is opened again. Every session whose save was acknowledged, or
// whose group was told it is on the disk, is there and loads in that version
// or a later one; a delete that was acknowledged stays done; and every entry
// of the index loads from the data file. Each table row is run once for every
// sync it makes, and once more for the power failing after its last step.
#include "DbTestUtil.h"

#include "platform/mfc/File.h"

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace {

// ---- the file layer ----

// A write or a length change that is in the system's cache, not yet on the disk.
struct Unsynced {
    bool setLength = false;
    uint64_t at = 0;  // where the bytes go, or the new length
    Bytes bytes;
};

struct Image {
    Bytes synced;                  // what the disk holds
    std::vector<Unsynced> cached;  // since the last sync, in order
};

void Apply(Bytes& b, const Unsynced& u, size_t take) {
    if (u.setLength) {
        b.resize(size_t(u.at), 0);
        return;
    }
    if (b.size() < u.at + take) b.resize(size_t(u.at + take), 0);
    std::copy(u.bytes.begin(), u.bytes.begin() + long(take), b.begin() + long(u.at));
}

// Both files as the layer sees them, by path; the picture taken at the sync
// the power does not survive.
struct Power {
    std::mutex lock;
    std::map<QString, Image> files;
    int syncs = 0;
    int failAt = 0;  // the sync (1-based) that is not survived; 0: none
    std::optional<std::map<QString, Image>> atFailure;
    QString syncing;  // the file whose sync was not survived
};

class PowerFile : public CFile {
public:
    explicit PowerFile(Power* p) : m_p(p) {}
    BOOL Open(const QString& name, UINT flags, CFileException* error) override {
        if (!CFile::Open(name, flags, error)) return FALSE;
        const std::lock_guard<std::mutex> hold(m_p->lock);
        // A file first met is on the disk as it is.
        if (!m_p->files.count(name)) m_p->files[name].synced = ReadFileBytes(name);
        return TRUE;
    }
    void Write(const void* b, UINT n) override {
        const ULONGLONG at = GetPosition();
        CFile::Write(b, n);
        const std::lock_guard<std::mutex> hold(m_p->lock);
        const BYTE* s = static_cast<const BYTE*>(b);
        Mine().cached.push_back({false, at, Bytes(s, s + n)});
    }
    void SetLength(ULONGLONG n) override {
        CFile::SetLength(n);
        const std::lock_guard<std::mutex> hold(m_p->lock);
        Mine().cached.push_back({true, n, {}});
    }
    void Flush() override {
        {
            const std::lock_guard<std::mutex> hold(m_p->lock);
            if (++m_p->syncs == m_p->failAt) {
                m_p->atFailure = m_p->files;
                m_p->syncing = GetFilePath();
            }
        }
        CFile::Flush();
        const std::lock_guard<std::mutex> hold(m_p->lock);
        Image& mine = Mine();
        for (const Unsynced& u : mine.cached) Apply(mine.synced, u, u.bytes.size());
        mine.cached.clear();
    }

private:
    Image& Mine() { return m_p->files[GetFilePath()]; }
    Power* m_p;
};

// What reaches the disk of the file being synced, and of the other.
struct Survival {
    std::string name;
    size_t keep;  // writes of the syncing file that reach the disk, in order
    bool torn;    // and the first half of the next one
    bool others;  // the other file's writes since its last sync reach the disk
};

Bytes Survivor(const Image& image, size_t keep, bool torn) {
    Bytes b = image.synced;
    for (size_t i = 0; i < image.cached.size() && i < keep; ++i)
        Apply(b, image.cached[i], image.cached[i].bytes.size());
    if (torn && keep < image.cached.size() && !image.cached[keep].setLength)
        Apply(b, image.cached[keep], image.cached[keep].bytes.size() / 2);
    return b;
}

// ---- the work ----

enum class Op { Save, Delete, Begin, End };
struct Step {
    Op op;
    char session = 0;  // 'A', 'B', ...
    int chars = 0;     // the text that gives the record its length
};
Step Save(char s, int chars) { return {Op::Save, s, chars}; }
Step Delete(char s) { return {Op::Delete, s, 0}; }
Step Begin() { return {Op::Begin}; }
Step End() { return {Op::End}; }

struct Row {
    const char* name;
    std::vector<Step> steps;
};

// A session's versions and what was acknowledged of it, each with the syncs
// made by then: a failure at a later sync must keep the last of them.
struct Acknowledged {
    int version = 0;  // 0: the delete
    int syncs = 0;
};
struct Known {
    GUID guid{};
    int versions = 0;
    std::vector<Acknowledged> told;
    bool deleted = false;
};

struct Run {
    std::map<char, Known> sessions;
    int syncs = 0;
};

// The version in the text of a stored session, -1 when it has none.
int VersionOf(CSession* s) {
    const QString text = s->GetValueText("v");
    const qsizetype bar = text.indexOf(u'|');
    return bar > 0 ? text.left(bar).toInt() : -1;
}

void Work(CSessionDatabase* db, CQuartoProject* p, const Row& row, Power& power, Run& run) {
    std::vector<char> inGroup;
    bool grouped = false;
    auto syncs = [&] {
        const std::lock_guard<std::mutex> hold(power.lock);
        return power.syncs;
    };
    for (const Step& step : row.steps) {
        Known& k = run.sessions[step.session];
        switch (step.op) {
        case Op::Save: {
            CSession* s = k.versions ? db->LoadSessionByGuid(k.guid) : new CSession(p, TRUE);
            ASSERT_NE(s, nullptr) << step.session;
            if (!k.versions) {
                s->SetUnitId("PPC1");
                k.guid = s->GetGuid();
            }
            const int version = ++k.versions;
            s->SetValueText(
                "v", QString::number(version) + u'|' + QString(step.chars, QChar(step.session)));
            ASSERT_TRUE(db->SaveSession(s)) << db->GetSaveError().toStdString();
            s->ExternalRelease();
            if (grouped)
                inGroup.push_back(step.session);
            else
                k.told.push_back({version, syncs()});
            break;
        }
        case Op::Delete:
            // From here on the session may be gone, whether or not the delete is told.
            k.deleted = true;
            ASSERT_TRUE(db->DeleteSessionByGuid(k.guid));
            k.told.push_back({0, syncs()});
            break;
        case Op::Begin:
            db->BeginGroup();
            grouped = true;
            break;
        case Op::End: {
            std::optional<BOOL> told;
            db->WhenGroupCommitted([&told](BOOL ok, const QString&) { told = ok; });
            db->EndGroup();
            RunUntil([&] { return told.has_value(); });
            ASSERT_TRUE(told.has_value() && *told);
            grouped = false;
            for (char c : inGroup) {
                Known& g = run.sessions[c];
                // A delete in the group after the save leaves nothing to keep.
                if (!g.deleted) g.told.push_back({g.versions, syncs()});
            }
            inGroup.clear();
            break;
        }
        }
    }
    db->WaitForCommit();
    run.syncs = syncs();
}

struct FactoryScope {
    explicit FactoryScope(Power* p) {
        CSessionDatabase::SetFileFactoryForTest([p] { return std::make_unique<PowerFile>(p); });
    }
    ~FactoryScope() { CSessionDatabase::SetFileFactoryForTest({}); }
};

// One run of the row; the files as the failure at sync `failAt` left them
// (after the last step when failAt is past every sync).
struct Outcome {
    Run run;
    std::map<QString, Image> files;
    QString syncing;
    bool reached = false;
};

Outcome RunRow(const Row& row, int failAt, ProjectFixture& f) {
    Outcome out;
    {
        Db made(f.project);
        EXPECT_TRUE(made->CreateDatabase());
    }
    Power power;
    power.failAt = failAt;
    {
        FactoryScope layer(&power);
        Db db(f.project);
        EXPECT_TRUE(db->OpenDatabase());
        Work(db.db, f.project, row, power, out.run);
    }
    const std::lock_guard<std::mutex> hold(power.lock);
    out.reached = power.atFailure.has_value();
    out.files = out.reached ? *power.atFailure : power.files;
    out.syncing = power.syncing;
    return out;
}

// The pair is opened again over what the disk held; what was acknowledged
// before the failure is there.
void CheckAfterFailure(const Outcome& o, int failAt, const Survival& s, const QString& dataPath,
                       const QString& indexPath) {
    SCOPED_TRACE(s.name);
    ProjectFixture f;
    for (const auto& [path, image] : o.files) {
        const bool syncing = path == o.syncing;
        const Bytes bytes = syncing ? Survivor(image, s.keep, s.torn)
                                    : Survivor(image, s.others ? image.cached.size() : 0, false);
        if (path == dataPath) WriteFileBytes(f.Data(), bytes);
        if (path == indexPath) WriteFileBytes(f.Index(), bytes);
    }
    CScriptedPrompts prompts;
    Db db(f.project);
    ASSERT_TRUE(db->OpenDatabase());
    for (const auto& [name, k] : o.run.sessions) {
        const int i = db->FindSession(k.guid);
        const Acknowledged* last = nullptr;
        for (const Acknowledged& a : k.told)
            if (a.syncs < failAt) last = &a;
        if (!last) continue;
        if (last->version == 0) {
            EXPECT_LT(i, 0) << "deleted session " << name << " is back";
            continue;
        }
        // A delete begun after the save may have reached the disk.
        if (i < 0 && k.deleted) continue;
        ASSERT_GE(i, 0) << "session " << name << " version " << last->version << " is lost";
        CSession* loaded = db->LoadSession(i);
        ASSERT_NE(loaded, nullptr) << "session " << name << " does not load";
        EXPECT_GE(VersionOf(loaded), last->version) << "session " << name;
        loaded->ExternalRelease();
    }
    for (int i = 0; i < db->GetCount(); ++i) {
        CSession* loaded = db->LoadSession(i);
        EXPECT_NE(loaded, nullptr) << "entry " << i << " does not load";
        if (loaded) loaded->ExternalRelease();
    }
    EXPECT_EQ(ReadFileBytes(f.Index()).size(), 20 + 36 * size_t(db->GetCount()));
}

class PowerLoss : public ::testing::TestWithParam<Row> {
protected:
    void SetUp() override { App(); }
};

TEST_P(PowerLoss, AcknowledgedSessionsSurviveEverySync) {
    const Row& row = GetParam();
    int syncs = 0;
    {
        ProjectFixture f;
        syncs = RunRow(row, 0, f).run.syncs;
    }
    ASSERT_GT(syncs, 0);
    for (int failAt = 1; failAt <= syncs + 1; ++failAt) {
        SCOPED_TRACE("power fails at sync " + std::to_string(failAt) + " of " +
                     std::to_string(syncs));
        ProjectFixture f;
        const Outcome o = RunRow(row, failAt, f);
        if (HasFatalFailure()) return;
        ASSERT_EQ(o.reached, failAt <= syncs);
        size_t cached = 0;
        if (o.files.count(o.syncing)) cached = o.files.at(o.syncing).cached.size();
        std::vector<Survival> ways = {{"nothing since the last sync", 0, false, false},
                                      {"everything", cached, false, true}};
        for (size_t keep = 0; keep < cached; ++keep) {
            ways.push_back({"the first " + std::to_string(keep) + " writes", keep, false, false});
            ways.push_back({"the first " + std::to_string(keep) + " writes, the next torn", keep,
                            true, false});
            ways.push_back({"the first " + std::to_string(keep) +
                                " writes, the next torn, the other file's all",
                            keep, true, true});
        }
        if (!o.reached) {
            // After the last step: every file's writes since its sync are lost, or torn.
            ways = {{"nothing since the last sync", 0, false, false},
                    {"everything", 0, false, true}};
        }
        for (const Survival& s : ways) {
            CheckAfterFailure(o, failAt, s, f.Data(), f.Index());
            if (HasFatalFailure()) return;
        }
    }
}

// Each replacement goes where its own old block is not: at the end of the
// file, or into space that other sessions gave back.
const Row kRows[] = {
    {"new_sessions", {Save('A', 100), Save('B', 400), Save('C', 50)}},
    {"replaced_larger_then_smaller_into_freed_space",
     {Save('A', 100), Save('B', 100), Save('C', 100), Save('A', 300), Save('B', 400),
      Save('C', 20)}},
    {"deleted_and_reused",
     {Save('A', 100), Save('B', 300), Save('C', 100), Delete('B'), Save('D', 120), Delete('C'),
      Save('E', 40)}},
    {"groups",
     {Begin(), Save('A', 100), Save('B', 200), Save('C', 50), End(), Begin(), Save('A', 400),
      Save('D', 300), Save('B', 500), End(), Begin(), Save('C', 10), End()}},
    {"group_with_a_delete",
     {Save('A', 100), Save('B', 100), Begin(), Save('C', 200), Save('A', 150), Delete('B'),
      Save('D', 100), End(), Save('C', 400)}},
    // The old block alone would fit the new version exactly.
    {"same_length_replace", {Save('A', 100), Save('B', 100), Save('A', 100), Save('B', 100)}},
    // The old block ends the file: cut off, the new version would land on it.
    {"shrinking_the_last_session", {Save('A', 100), Save('B', 300), Save('B', 100)}},
    // The old block and the free run after it make one run.
    {"free_run_starting_at_its_own_block",
     {Save('A', 100), Save('B', 200), Save('C', 100), Delete('B'), Save('A', 150)}},
    {"the_same_in_a_group",
     {Save('A', 100), Save('B', 200), Save('C', 100), Save('D', 300), Delete('B'), Begin(),
      Save('A', 150), Save('C', 100), Save('D', 100), End(), Begin(), Save('C', 100),
      Save('A', 150), End()}},
};

INSTANTIATE_TEST_SUITE_P(Table, PowerLoss, ::testing::ValuesIn(kRows),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
