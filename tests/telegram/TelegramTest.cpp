// Telegrams: ITelegram as a script reaches it, the value enumerator, the
// record, and where sending takes a telegram.
#include "core/QuartoProject.h"
#include "core/Telegram.h"
#include "core/interfaces/IProject.h"
#include "platform/mfc/Archive.h"
#include "tests/application/ScriptCall.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace {

using Bytes = std::vector<BYTE>;

// Runs the given writer against an archive in memory and returns the bytes it produced.
Bytes Store(const std::function<void(CArchive&)>& write) {
    CMemFile mem;
    {
        CArchive ar(&mem, CArchive::store);
        write(ar);
        // The archive buffers its output, so it has to be closed before the file's length is
        // taken; otherwise the last bytes could be lacking.
        ar.Close();
    }
    Bytes out(size_t(mem.GetLength()));
    // Writing left the position at the end, and a read from there would return nothing.
    mem.SeekToBegin();
    mem.Read(out.data(), UINT(out.size()));
    return out;
}

// Reads straight from the caller's bytes, which must stay alive during the call. An exception
// thrown by the reader passes through to the caller, which the test of the cut record relies on.
void Load(const Bytes& b, const std::function<void(CArchive&)>& read) {
    CMemFile mem(b.data(), b.size());
    CArchive ar(&mem, CArchive::load);
    read(ar);
}

// Gives an object up by Detach and then ExternalRelease instead of delete.
struct Releaser {
    void operator()(CComObject* o) const {
        o->Detach();
        o->ExternalRelease();
    }
};
using ProjectPtr = std::unique_ptr<CQuartoProject, Releaser>;

// Registers itself while it lives and leaves no host behind. Its Unit ID is the one the tests
// expect on new telegrams and after sending.
class FakeProjectHost : public CProjectHost {
public:
    FakeProjectHost() { SetProjectHost(this); }
    ~FakeProjectHost() override { SetProjectHost(nullptr); }
    QString GetUnitId() override { return "DESK-01"; }
};

// Records what sending hands over, in place of a running script and a wireless server. It knows a
// single client, PPC-7, found without regard to case, and a test that wants no receiver simply
// does not create it.
class FakeTelegramHost : public CTelegramHost {
public:
    FakeTelegramHost() { SetTelegramHost(this); }
    ~FakeTelegramHost() override { SetTelegramHost(nullptr); }
    void FireOnTelegram(CQuartoProject* p, ITelegram* t) override { fired.push_back({p, t}); }
    void BroadcastTelegram(CQuartoProject* p, ITelegram* t) override {
        broadcast.push_back({p, t});
    }
    BOOL SendToWirelessClient(const QString& unitId, CTelegram&) override {
        asked.push_back(unitId);
        return unitId.compare("PPC-7", Qt::CaseInsensitive) == 0;
    }
    // The pointers are kept for comparing and own nothing.
    std::vector<std::pair<CQuartoProject*, ITelegram*>> fired, broadcast;
    std::vector<QString> asked;
};

class TelegramTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { RegisterTypeLibraryOnce(); }
    void SetUp() override { tele = object->GetITelegram(); }
    // The fixture's telegram is a plain pointer, so its reference is given back here, while the
    // project member still exists unless the test has reset it.
    void TearDown() override { object->ExternalRelease(); }
    void Put(const char16_t* key, const Var& value) {
        ASSERT_EQ(ScriptPut(tele, u"Item", {Var(key), value}), S_OK);
    }

    // Declared first, so the host is registered before the project is created and withdrawn after
    // the project is gone.
    FakeProjectHost projectHost;
    ProjectPtr m_project{new CQuartoProject()};
    CTelegram* object = new CTelegram(m_project.get());
    IDispatch* tele = nullptr;
};

// The map hands its values out by key and not by time of insertion: Temp is put first, yet alpha
// is 1, Temp is 2 and zulu is 3.
TEST_F(TelegramTest, ValuesByKeyIgnoreCaseAndByPositionFollowTheMapOrder) {
    Put(u"Temp", Var(5));
    Put(u"alpha", Var(u"a"));
    Put(u"zulu", Var(u"z"));
    Var r;
    ASSERT_EQ(ScriptGet(tele, u"Item", &r, {Var(u"TEMP")}), S_OK);
    EXPECT_EQ(r.v.vt, VT_I4);
    EXPECT_EQ(r.v.lVal, 5);
    // Differs from the first key in case alone, so it replaces 5 by 6 and the count stays at 3.
    Put(u"TEMP", Var(6));  // the same key
    ASSERT_EQ(ScriptGet(tele, u"Count", &r), S_OK);
    EXPECT_EQ(r.v.lVal, 3);

    // Key and Value treat a position below 1 differently: Key succeeds with an empty text, Value
    // refuses it. Past the count both refuse.
    struct Case {
        const char16_t* member;
        int32_t n;
        HRESULT hr;
        const char16_t* key;  // Key: the text; Value / Item: the text value, or nullptr
    } cases[] = {
        {u"Key", 1, S_OK, u"alpha"},
        {u"Key", 3, S_OK, u"zulu"},  // Key(Count): the last
        {u"Key", 4, E_INVALIDARG, nullptr},
        {u"Key", 0, S_OK, u""},  // below 1: the empty text
        {u"Key", -5, S_OK, u""},
        {u"Value", 1, S_OK, u"a"},
        {u"Value", 0, E_INVALIDARG, nullptr},
        {u"Value", 4, E_INVALIDARG, nullptr},
        {u"Item", 3, S_OK, u"z"},  // a number goes to Value
        {u"Item", 0, E_INVALIDARG, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
        ASSERT_EQ(ScriptGet(tele, c.member, &r, {Var(c.n)}), c.hr);
        if (c.key) {
            EXPECT_EQ(TextOf(r), c.key);
        }
    }
    // Position 2 is Temp, which now holds the replaced value.
    ASSERT_EQ(ScriptGet(tele, u"Value", &r, {Var(2)}), S_OK);
    EXPECT_EQ(r.v.vt, VT_I4);  // as stored, not converted
    EXPECT_EQ(r.v.lVal, 6);

    // An unknown key is no error: the call succeeds with an empty value and leaves it to the
    // script to tell the difference.
    ASSERT_EQ(ScriptGet(tele, u"Item", &r, {Var(u"missing")}), S_OK);
    EXPECT_EQ(r.v.vt, VT_EMPTY);
    Var object;
    object.v.vt = VT_DISPATCH;  // converts to no number
    ASSERT_EQ(ScriptGet(tele, u"Item", &r, {object}), S_OK);
    EXPECT_EQ(r.v.vt, VT_EMPTY);
    EXPECT_EQ(ScriptPut(tele, u"Item", {Var(1), Var(u"x")}), E_INVALIDARG);  // keys are texts
}

// The value map's reader ends the list at an empty key, so an empty key
// stored once would cut the telegram short on its next read.
TEST_F(TelegramTest, TheEmptyKeyIsRefusedSoNoValueIsLostOnTheWay) {
    Put(u"a", Var(1));
    EXPECT_EQ(ScriptPut(tele, u"Item", {Var(u""), Var(2)}), E_INVALIDARG);
    Put(u"b", Var(3));
    Var r;
    ASSERT_EQ(ScriptGet(tele, u"Count", &r), S_OK);
    EXPECT_EQ(r.v.lVal, 2);

    // The same refusal holds below the script interface. The telegram has no project, which
    // storing values does not need.
    CTelegram direct(nullptr);
    VARIANT two;
    VariantInit(&two);
    two.vt = VT_I4;
    two.lVal = 2;
    EXPECT_FALSE(direct.SetValue(QString(), two));
    EXPECT_EQ(direct.GetValues().GetCount(), 0);

    // What was kept survives the record.
    CTelegram back(nullptr);
    // Two values go in and two must come out; a stored empty key would have ended the list early
    // when read.
    Load(Store([&](CArchive& ar) { object->Serialize(ar); }),
         [&](CArchive& ar) { back.Serialize(ar); });
    EXPECT_EQ(back.GetValues().GetCount(), 2);
}

TEST_F(TelegramTest, EnumeratorHandsOutValuesAndSkipsWithinTheMap) {
    Put(u"a", Var(u"one"));
    Put(u"b", Var(u"two"));
    Put(u"c", Var(u"three"));
    Var r;
    ASSERT_EQ(ScriptGet(tele, u"_NewEnum", &r), S_OK);
    IEnumVARIANT* e = EnumOf(r);
    ASSERT_NE(e, nullptr);
    // Passes over "one" and "two", so the next item has to be "three".
    EXPECT_EQ(e->Skip(2), S_OK);
    Var item;
    ULONG got = 0;
    ASSERT_EQ(e->Next(1, &item.v, &got), S_OK);
    EXPECT_EQ(TextOf(item), u"three");  // the value, not the key
    Var after;
    EXPECT_EQ(e->Next(1, &after.v, &got), S_FALSE);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(e->Reset(), S_OK);
    // There are three values, so a skip of five runs out and gives S_FALSE.
    EXPECT_EQ(e->Skip(5), S_FALSE);
    Var two[2];
    EXPECT_EQ(e->Next(2, &two[0].v, nullptr), E_INVALIDARG);
    IEnumVARIANT* clone = nullptr;
    // Unlike the page enumerator, this one offers no copy of itself.
    EXPECT_EQ(e->Clone(&clone), E_NOTIMPL);
    e->Release();
}

TEST_F(TelegramTest, RecordHasItsLayoutAndRoundTripsEveryValue) {
    CTelegram t(m_project.get());
    t.SetUnitId("PPC");
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I4;
    v.lVal = 5;
    ASSERT_TRUE(t.SetValue("T", v));
    const Bytes golden = {0x03, 'P', 'P', 'C', 0x01, 0x00, 0x01, 't', 0x03, 0x00, 5, 0, 0, 0};
    // Compares the stored record byte for byte, because a changed layout could still read back
    // correctly here and yet not match records written before.
    EXPECT_EQ(Store([&](CArchive& ar) { t.Serialize(ar); }), golden);

    // Every kind of value, through the wire form and back.
    object->SetUnitId(QStringLiteral("PPC-\u00e9"));
    Put(u"Name", Var(u"Ann \u00e9"));
    Put(u"Count", Var(-7));
    Var real;
    real.v.vt = VT_R8;
    real.v.dblVal = 2.5;
    Put(u"Real", real);
    Var flag;
    flag.v.vt = VT_BOOL;
    flag.v.boolVal = VARIANT_TRUE;
    Put(u"Flag", flag);
    Put(u"Nothing", Var());
    const Bytes bytes = Store([&](CArchive& ar) { object->Serialize(ar); });
    // Read without a project. The stale value put in next must vanish, so the count below is five
    // and not six.
    CTelegram back(nullptr);
    back.SetValue("stale", v);  // reading replaces everything
    Load(bytes, [&](CArchive& ar) { back.Serialize(ar); });
    EXPECT_EQ(back.GetUnitId(), object->GetUnitId());
    ASSERT_EQ(back.GetValues().GetCount(), 5);
    for (int i = 0; i < 5; ++i) {
        QString k1, k2;
        const VARIANT* v1 = nullptr;
        const VARIANT* v2 = nullptr;
        // GetAt counts from 0, unlike the positions a script uses, and lends pointers to the
        // values held in the map.
        ASSERT_TRUE(object->GetValues().GetAt(i, &k1, &v1));
        ASSERT_TRUE(back.GetValues().GetAt(i, &k2, &v2));
        EXPECT_EQ(k1, k2);
        // The type is checked on its own, so that a value which came back equal but in another
        // type would still fail.
        EXPECT_EQ(v1->vt, v2->vt) << k1.toStdString();
        EXPECT_EQ(CompareVariants(*v1, *v2, FALSE), VARCMP_EQUAL) << k1.toStdString();
    }
    // Reading the record again leaves the same bytes.
    EXPECT_EQ(Store([&](CArchive& ar) { back.Serialize(ar); }), bytes);

    // A record cut short is refused, not half taken.
    const Bytes cut(bytes.begin(), bytes.end() - 3);
    CTelegram partial(nullptr);
    EXPECT_THROW(Load(cut, [&](CArchive& ar) { partial.Serialize(ar); }), CArchiveException);
}

TEST_F(TelegramTest, NewTelegramAndCloneCarryTheDesktopsUnitIdAndTheirOwnValues) {
    IDispatch* project = m_project->GetIProject();
    Var r;
    ASSERT_EQ(ScriptCall(project, u"NewTelegram", {}, &r), S_OK);
    IDispatch* made = ObjectOf(r);
    ASSERT_NE(made, nullptr);
    ASSERT_EQ(ScriptGet(made, u"UnitID", &r), S_OK);
    // The new telegram has this ID without the script setting one; it comes from the project host
    // of the fixture.
    EXPECT_EQ(TextOf(r), u"DESK-01");
    ASSERT_EQ(ScriptGet(made, u"Project", &r), S_OK);
    IDispatch* owner = ObjectOf(r);
    EXPECT_EQ(owner, project);
    owner->Release();

    ASSERT_EQ(ScriptPut(made, u"Item", {Var(u"k"), Var(1)}), S_OK);
    ASSERT_EQ(ScriptCall(made, u"Clone", {}, &r), S_OK);
    IDispatch* copy = ObjectOf(r);
    ASSERT_NE(copy, nullptr);
    // Writing 2 to the copy must leave the 1 in the original, which would fail if both shared one
    // map.
    ASSERT_EQ(ScriptPut(copy, u"Item", {Var(u"k"), Var(2)}), S_OK);
    ASSERT_EQ(ScriptGet(made, u"Item", &r, {Var(u"k")}), S_OK);
    EXPECT_EQ(r.v.lVal, 1);  // the copy's values are its own
    ASSERT_EQ(ScriptGet(copy, u"UnitID", &r), S_OK);
    EXPECT_EQ(TextOf(r), u"DESK-01");
    r = Var();
    copy->Release();

    // A telegram kept past its project's closing answers, without the project.
    project->Release();
    m_project.reset();
    // Asking for the project fails once it is gone, while the values, which belong to the
    // telegram, can still be read.
    EXPECT_EQ(ScriptGet(made, u"Project", &r), E_UNEXPECTED);
    ASSERT_EQ(ScriptGet(made, u"Item", &r, {Var(u"k")}), S_OK);
    EXPECT_EQ(r.v.lVal, 1);
    r = Var();
    made->Release();
}

TEST_F(TelegramTest, SendingGoesToTheScriptTheCustomPointsOrOneHandheld) {
    object->SetUnitId("PPC-9");
    Var r;
    // Without any receiver: the desktop's own Unit ID still succeeds.
    ASSERT_EQ(ScriptCall(tele, u"SendToClient", {Var(u"DESK-01")}, &r), S_OK);
    EXPECT_EQ(r.v.boolVal, VARIANT_TRUE);
    ASSERT_EQ(ScriptCall(tele, u"SendToClient", {Var(u"PPC-7")}, &r), S_OK);
    EXPECT_EQ(r.v.boolVal, VARIANT_FALSE);  // no wireless server

    // Created only now, because the calls above check sending while no telegram host is
    // registered.
    FakeTelegramHost host;
    // The last two numbers are running totals, since the host is not emptied between cases.
    // DESK-01 is broadcast once. The other three are put to the server in turn, so asked climbs
    // from 1 to 3 while broadcasts stays at 1.
    struct Case {
        const char16_t* unit;
        VARIANT_BOOL result;
        size_t broadcasts;
        size_t asked;
    } cases[] = {
        {u"DESK-01", VARIANT_TRUE, 1, 0},
        {u"desk-01", VARIANT_FALSE, 1, 1},  // the desktop's id is matched with case
        {u"ppc-7", VARIANT_TRUE, 1, 2},     // the server finds its client without case
        {u"PPC-8", VARIANT_FALSE, 1, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
        // Set back to a foreign ID before each send, so that finding DESK-01 afterwards proves
        // that this send wrote it. That holds even for the sends that answer false.
        object->SetUnitId("PPC-9");
        ASSERT_EQ(ScriptCall(tele, u"SendToClient", {Var(c.unit)}, &r), S_OK);
        EXPECT_EQ(r.v.boolVal, c.result);
        EXPECT_EQ(host.broadcast.size(), c.broadcasts);
        EXPECT_EQ(host.asked.size(), c.asked);
        EXPECT_EQ(object->GetUnitId(), "DESK-01");
    }
    EXPECT_EQ(host.broadcast[0].first, m_project.get());
    EXPECT_EQ(host.broadcast[0].second, object->GetITelegram());

    object->SetUnitId("PPC-9");
    // Sending to the server reaches the script through FireOnTelegram and needs no unit to be
    // named.
    ASSERT_EQ(ScriptCall(tele, u"SendToServer", {}, &r), S_OK);
    EXPECT_EQ(r.v.boolVal, VARIANT_TRUE);
    // An ASSERT and not an EXPECT, because the next line reads the first entry.
    ASSERT_EQ(host.fired.size(), 1u);
    EXPECT_EQ(host.fired[0].first, m_project.get());
    EXPECT_EQ(object->GetUnitId(), "DESK-01");
}

}  // namespace
