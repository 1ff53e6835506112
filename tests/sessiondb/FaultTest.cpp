// A save that fails at any write, sync or length change, or whose record
// cannot be written at all, leaves both files byte for byte as they were:
// every stored session loads, the version being replaced included, in the
// same database and after reopening.
#include "DbTestUtil.h"
#include "FaultFile.h"

#include "core/FileBlob.h"

#include <map>
#include <tuple>

namespace {

struct Scenario {
    const char* name;
    int replace;            // index of the stored session to replace, -1: a new one
    int newLength;          // characters of its new text
    bool trailing = false;  // the file ends in free blocks, which the save cuts off
};

// Turns the database's flush to the disk on or off for one test.
struct FlushSetting {
    explicit FlushSetting(bool on) { CSessionDatabase::SetFlushToDiskForTest(on); }
    ~FlushSetting() { CSessionDatabase::SetFlushToDiskForTest(true); }
};

class FailedSave : public ::testing::TestWithParam<std::tuple<Scenario, bool>> {};

TEST_P(FailedSave, LeavesBothFilesAsTheyWere) {
    const Scenario& sc = std::get<0>(GetParam());
    const FlushSetting flush(std::get<1>(GetParam()));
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
            if (sc.trailing) {
                // The next-to-last block is freed, then the last one cut off:
                // the file ends in a free run.
                for (int k : {3, 4}) {
                    ASSERT_TRUE(setup->DeleteSessionByGuid(guids[size_t(k)]));
                    stored.erase(QString::fromStdString(GuidToStringA(guids[size_t(k)])));
                }
            }
            setup->ExternalRelease();
        }
        FaultCounter counter;
        auto* db = new FaultDatabase(f.project, &counter);
        ASSERT_TRUE(db->OpenDatabase());
        CSession* s = sc.replace >= 0 ? db->LoadSessionByGuid(guids[size_t(sc.replace)])
                                      : new CSession(f.project, TRUE);
        ASSERT_NE(s, nullptr);
        s->SetValueText("text", QString(sc.newLength, QChar('N')));
        const Bytes dataBefore = ReadFileBytes(f.Data()), indexBefore = ReadFileBytes(f.Index());
        counter.armAt = n;
        const BOOL ok = db->SaveSession(s);
        counter.armAt = 0;
        if (ok) {
            EXPECT_FALSE(counter.fired);
            EXPECT_TRUE(db->GetSaveError().isEmpty());
            s->ExternalRelease();
            db->ExternalRelease();
            break;  // every write of the save has been failed once
        }
        ASSERT_TRUE(counter.fired);
        EXPECT_EQ(ReadFileBytes(f.Data()), dataBefore) << "data file changed";
        EXPECT_EQ(ReadFileBytes(f.Index()), indexBefore) << "index file changed";
        EXPECT_EQ(db->GetSaveFailure(), CSessionDatabase::SaveFailure::FileError);
        EXPECT_TRUE(
            db->GetSaveError().contains(QString::fromStdString(GuidToStringA(s->GetGuid()))))
            << db->GetSaveError().toStdString();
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
    ::testing::Combine(::testing::Values(Scenario{"new_appended", -1, 900},
                                         Scenario{"new_into_hole", -1, 60},
                                         Scenario{"replaced_in_own_space", 0, 40},
                                         Scenario{"replaced_and_moved", 2, 700},
                                         Scenario{"replaced_last_block", 4, 30},
                                         Scenario{"new_after_trailing_run", -1, 90, true},
                                         Scenario{"new_into_hole_trailing_run", -1, 60, true},
                                         Scenario{"replaced_before_trailing_run", 2, 20, true}),
                       ::testing::Bool()),
    [](const auto& info) {
        return std::string(std::get<0>(info.param).name) +
               (std::get<1>(info.param) ? "_flush" : "_noflush");
    });

// A delete that fails at any write, length change or sync leaves both files
// byte for byte as they were, and the session still there; then it works.
struct DeleteCase {
    const char* name;
    int which;     // the stored session to delete
    int keep;      // sessions stored (all but the deleted one are kept)
    bool waiting;  // a mark changed in memory only waits to be written
};

class FailedDelete : public ::testing::TestWithParam<std::tuple<DeleteCase, bool>> {};

TEST_P(FailedDelete, LeavesBothFilesAsTheyWere) {
    const DeleteCase& dc = std::get<0>(GetParam());
    const FlushSetting flush(std::get<1>(GetParam()));
    CScriptedPrompts prompts;
    for (int n = 1;; ++n) {
        SCOPED_TRACE(n);
        ASSERT_LT(n, 60) << "the delete never completed";
        ProjectFixture f;
        std::vector<GUID> guids;
        {
            auto* setup = new CSessionDatabase(f.project);
            ASSERT_TRUE(setup->CreateDatabase());
            for (int k = 0; k < dc.keep; ++k) {
                CSession* s = new CSession(f.project, TRUE);
                s->SetValueText("text", QString(40 + 30 * k, QChar('a' + k)));
                ASSERT_TRUE(setup->SaveSession(s));
                guids.push_back(s->GetGuid());
                s->ExternalRelease();
            }
            // A mark changed in memory only waits to be written with the next index write.
            setup->SetSessionMark(0, 3, FALSE, FALSE);
            setup->SetSessionMark(-1, 0, FALSE, TRUE);
            setup->ExternalRelease();
        }
        FaultCounter counter;
        auto* db = new FaultDatabase(f.project, &counter);
        ASSERT_TRUE(db->OpenDatabase());
        // A session that stays, with a mark changed in memory only.
        const size_t marked = dc.which == dc.keep - 1 ? 0 : size_t(dc.keep - 1);
        if (dc.waiting) db->SetSessionMark(int(marked), 5, FALSE, FALSE);
        const DWORD mark = dc.waiting ? 5 : db->GetSessionMarkByGuid(guids[marked]);
        const Bytes dataBefore = ReadFileBytes(f.Data()), indexBefore = ReadFileBytes(f.Index());
        counter.armAt = n;
        const BOOL ok = db->DeleteSessionByGuid(guids[size_t(dc.which)]);
        counter.armAt = 0;
        if (ok) {
            EXPECT_FALSE(counter.fired);
            db->ExternalRelease();
            break;  // every write of the delete has been failed once
        }
        ASSERT_TRUE(counter.fired);
        EXPECT_EQ(ReadFileBytes(f.Data()), dataBefore) << "data file changed";
        EXPECT_EQ(ReadFileBytes(f.Index()), indexBefore) << "index file changed";
        ASSERT_EQ(db->GetCount(), dc.keep);
        for (const GUID& g : guids) {
            CSession* l = db->LoadSessionByGuid(g);
            ASSERT_NE(l, nullptr);
            l->ExternalRelease();
        }
        EXPECT_EQ(db->GetSessionMarkByGuid(guids[marked]), mark);  // still waiting
        // The same database deletes it now, and the pair opens without repair.
        ASSERT_TRUE(db->DeleteSessionByGuid(guids[size_t(dc.which)]));
        db->Close();
        prompts.Clear();
        ASSERT_TRUE(db->OpenDatabase());
        EXPECT_TRUE(prompts.Asked().empty()) << prompts.Asked().front().text.toStdString();
        EXPECT_EQ(db->GetCount(), dc.keep - 1);
        EXPECT_EQ(db->FindSession(guids[size_t(dc.which)]), -1);
        if (dc.keep > 1) EXPECT_EQ(db->GetSessionMarkByGuid(guids[marked]), mark);
        db->ExternalRelease();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, FailedDelete,
    ::testing::Combine(::testing::Values(DeleteCase{"first", 0, 5, true},
                                         DeleteCase{"middle", 2, 5, true},
                                         DeleteCase{"last_block", 4, 5, true},
                                         DeleteCase{"only_one", 0, 1, true},
                                         DeleteCase{"first_nothing_waiting", 0, 5, false},
                                         DeleteCase{"middle_nothing_waiting", 2, 5, false}),
                       ::testing::Bool()),
    [](const auto& info) {
        return std::string(std::get<0>(info.param).name) +
               (std::get<1>(info.param) ? "_flush" : "_noflush");
    });

// Values the record writer refuses. The byte array is a real attachment one
// byte above what a session holds; the others are cheap to make.
struct Refusal {
    const char* name;
    int where;  // the stored session to replace: 0, the middle, the last; -1 a new one
    int kind;   // 0 oversized attachment, 1 five dimensions, 2 too many byteless elements
};

VARIANT RefusedValue(int kind) {
    VARIANT v;
    VariantInit(&v);
    if (kind == 0) {
        const QString name = QStringLiteral("big.bin");
        const uint64_t total = 12 + 2 * uint64_t(name.size()) + MaxFileBlobFileSize(name) + 1;
        SAFEARRAY* psa = SafeArrayCreateVector(VT_UI1, 0, ULONG(total));
        BYTE* b = static_cast<BYTE*>(psa->pvData);
        std::memcpy(b, "ORDLFILE", 8);
        b[8] = BYTE(name.size());
        for (qsizetype i = 0; i < name.size(); ++i) b[12 + 2 * i] = BYTE(name[i].unicode());
        v.vt = VT_ARRAY | VT_UI1;
        v.parray = psa;
    } else if (kind == 1) {
        SAFEARRAYBOUND b[5] = {{1, 0}, {1, 0}, {1, 0}, {1, 0}, {1, 0}};
        v.vt = VT_ARRAY | VT_I4;
        v.parray = SafeArrayCreate(VT_I4, 5, b);
    } else {
        v.vt = VT_ARRAY | VT_DISPATCH;
        v.parray = SafeArrayCreateVector(VT_DISPATCH, 0, 65537);
    }
    EXPECT_NE(v.parray, nullptr);
    return v;
}

class RefusedSave : public ::testing::TestWithParam<std::tuple<Refusal, bool>> {};

TEST_P(RefusedSave, ChangesNothingAndSaysWhy) {
    const Refusal& r = std::get<0>(GetParam());
    const FlushSetting flush(std::get<1>(GetParam()));
    CScriptedPrompts prompts;
    ProjectFixture f;
    constexpr int kSessions = 40;
    std::vector<GUID> guids;
    auto* db = new CSessionDatabase(f.project);
    ASSERT_TRUE(db->CreateDatabase());
    for (int k = 0; k < kSessions; ++k) {
        CSession* s = new CSession(f.project, TRUE);
        s->SetValueText("text", QString(30 + 7 * k, QChar('a' + k % 26)));
        ASSERT_TRUE(db->SaveSession(s));
        guids.push_back(s->GetGuid());
        s->ExternalRelease();
    }
    // Holes, and free blocks at the end of the file.
    for (int k : {5, 17, 38, 39}) ASSERT_TRUE(db->DeleteSessionByGuid(guids[size_t(k)]));
    const int where = r.where < 0 ? -1 : r.where == 0 ? 0 : r.where == 1 ? kSessions / 2 : 37;
    CSession* s =
        where < 0 ? new CSession(f.project, TRUE) : db->LoadSessionByGuid(guids[size_t(where)]);
    ASSERT_NE(s, nullptr);
    const SYSTEMTIME savedBefore = s->GetLastSaved();
    VARIANT big = RefusedValue(r.kind);
    s->SetValue("photo", big);
    VariantClear(&big);
    const Bytes dataBefore = ReadFileBytes(f.Data()), indexBefore = ReadFileBytes(f.Index());
    const int countBefore = db->GetCount();
    const DWORD changesBefore = db->GetChangeCounter();

    EXPECT_FALSE(db->SaveSession(s));
    EXPECT_EQ(ReadFileBytes(f.Data()), dataBefore);
    EXPECT_EQ(ReadFileBytes(f.Index()), indexBefore);
    EXPECT_EQ(db->GetCount(), countBefore);
    EXPECT_EQ(db->GetChangeCounter(), changesBefore);
    EXPECT_EQ(std::memcmp(&s->GetLastSaved(), &savedBefore, sizeof savedBefore), 0);
    EXPECT_EQ(db->GetSaveFailure(), CSessionDatabase::SaveFailure::Refused);
    const QString why = db->GetSaveError();
    EXPECT_TRUE(why.contains(QString::fromStdString(GuidToStringA(s->GetGuid()))))
        << why.toStdString();
    EXPECT_TRUE(why.contains(QStringLiteral("\"photo\""))) << why.toStdString();
    if (r.kind == 0) EXPECT_TRUE(why.contains(QStringLiteral("big.bin"))) << why.toStdString();
    prompts.Clear();

    // The database goes on: the same session without the value is stored,
    // and every session loads after reopening.
    s->Values().SetValueText("photo", QStringLiteral("small"));
    ASSERT_TRUE(db->SaveSession(s));
    EXPECT_EQ(db->GetSaveFailure(), CSessionDatabase::SaveFailure::None);
    s->ExternalRelease();
    db->Close();
    ASSERT_TRUE(db->OpenDatabase());
    EXPECT_TRUE(prompts.Asked().empty()) << "the index had to be repaired";
    for (int k = 0; k < kSessions; ++k) {
        if (k == 5 || k == 17 || k == 38 || k == 39) continue;
        CSession* l = db->LoadSessionByGuid(guids[size_t(k)]);
        ASSERT_NE(l, nullptr) << k;
        l->ExternalRelease();
    }
    db->ExternalRelease();
}

INSTANTIATE_TEST_SUITE_P(Table, RefusedSave,
                         ::testing::Combine(::testing::Values(Refusal{"new_attachment", -1, 0},
                                                              Refusal{"first_attachment", 0, 0},
                                                              Refusal{"middle_five_dims", 1, 1},
                                                              Refusal{"last_byteless", 2, 2},
                                                              Refusal{"middle_attachment", 1, 0}),
                                            ::testing::Bool()),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "_flush" : "_noflush");
                         });

}  // namespace
