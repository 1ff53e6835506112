// A save that fails at any write leaves every stored session loadable, the
// version being replaced included, in the same database and after reopening.
#include "DbTestUtil.h"

#include <map>

namespace {

// Fails the n-th write, length change or flush of any file it made.
struct FaultCounter {
    int armAt = 0;  // 0: never
    int seen = 0;
    bool fired = false;
};

class FaultFile : public CFile {
public:
    explicit FaultFile(FaultCounter* c) : m_c(c) {}
    void Write(const void* b, UINT n) override {
        Tick();
        CFile::Write(b, n);
    }
    void SetLength(ULONGLONG n) override {
        Tick();
        CFile::SetLength(n);
    }
    void Flush() override {
        Tick();
        CFile::Flush();
    }

private:
    void Tick() {
        if (m_c->armAt && ++m_c->seen == m_c->armAt) {
            m_c->fired = true;
            throw CFileException(CFileException::diskFull);
        }
    }
    FaultCounter* m_c;
};

class FaultDatabase : public CSessionDatabase {
public:
    FaultDatabase(CQuartoProject* p, FaultCounter* c) : CSessionDatabase(p), m_c(c) {}

protected:
    std::unique_ptr<CFile> NewFile() override { return std::make_unique<FaultFile>(m_c); }

private:
    FaultCounter* m_c;
};

struct Scenario {
    const char* name;
    int replace;     // index of the stored session to replace, -1: a new one
    int newLength;   // characters of its new text
};

class FailedSave : public ::testing::TestWithParam<Scenario> {};

TEST_P(FailedSave, LeavesEveryStoredSessionLoadable) {
    const Scenario& sc = GetParam();
    CScriptedPrompts prompts;
    for (int n = 1;; ++n) {
        SCOPED_TRACE(n);
        ASSERT_LT(n, 60) << "the save never completed";
        ProjectFixture f;
        std::map<QString, QString> stored;  // GUID text -> its text value
        std::vector<GUID> guids;
        {
            auto* setup = new CSessionDatabase(f.project);
            ASSERT_TRUE(setup->CreateDatabase());
            for (int k = 0; k < 5; ++k) {
                CSession* s = new CSession(f.project, TRUE);
                const QString text(60 + 50 * k, QChar('k' + k));
                s->SetValueText("text", text);
                ASSERT_TRUE(setup->SaveSession(s));
                stored[QString::fromStdString(GuidToStringA(s->GetGuid()))] = text;
                guids.push_back(s->GetGuid());
                s->ExternalRelease();
            }
            // A hole for a best fit.
            ASSERT_TRUE(setup->DeleteSessionByGuid(guids[1]));
            stored.erase(QString::fromStdString(GuidToStringA(guids[1])));
            setup->ExternalRelease();
        }
        FaultCounter counter;
        auto* db = new FaultDatabase(f.project, &counter);
        ASSERT_TRUE(db->OpenDatabase());
        CSession* s = sc.replace >= 0 ? db->LoadSessionByGuid(guids[size_t(sc.replace)])
                                      : new CSession(f.project, TRUE);
        ASSERT_NE(s, nullptr);
        s->SetValueText("text", QString(sc.newLength, QChar('N')));
        counter.armAt = n;
        const BOOL ok = db->SaveSession(s);
        counter.armAt = 0;
        if (ok) {
            EXPECT_FALSE(counter.fired);
            s->ExternalRelease();
            db->ExternalRelease();
            break;  // every write of the save has been failed once
        }
        ASSERT_TRUE(counter.fired);
        auto check = [&](CSessionDatabase* d, const char* when) {
            for (const auto& [g, text] : stored) {
                GUID guid;
                ASSERT_TRUE(GuidFromStringA(g.toStdString(), &guid));
                CSession* l = d->LoadSessionByGuid(guid);
                ASSERT_NE(l, nullptr) << when << " " << g.toStdString();
                EXPECT_EQ(l->GetValueText("text"), text) << when;
                l->ExternalRelease();
            }
        };
        check(db, "same database");
        // The same database goes on saving correctly.
        ASSERT_TRUE(db->SaveSession(s));
        stored[QString::fromStdString(GuidToStringA(s->GetGuid()))] = s->GetValueText("text");
        check(db, "after a further save");
        s->ExternalRelease();
        db->ExternalRelease();
        auto* again = new CSessionDatabase(f.project);
        ASSERT_TRUE(again->OpenDatabase());
        check(again, "reopened");
        again->ExternalRelease();
        prompts.Clear();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, FailedSave,
    ::testing::Values(Scenario{"new_appended", -1, 900}, Scenario{"new_into_hole", -1, 60},
                      Scenario{"replaced_in_own_space", 0, 40},
                      Scenario{"replaced_and_moved", 2, 700},
                      Scenario{"replaced_last_block", 4, 30}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
