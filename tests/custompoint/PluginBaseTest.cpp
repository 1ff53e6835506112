// The plug-in base against a fake site and bag: the COM methods' answers, the
// property helpers (inside and outside Load/Save, conversions that fail), the
// version rule and the module's lock count.
#include "plugins/base/CustomPoint.h"
#include "plugins/base/PluginModule.h"

#include "core/interfaces/IApplication.h"
#include "platform/com/UnknownImpl.h"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>

using ordlplugin::CCustomPoint;

namespace {

// Tests the plug-in side base class without a real host. Calls enter through the COM interfaces,
// pass through the base into TestPoint's overrides, and from there the property helpers reach
// FakeBag while the default operations reach FakeSite. TestPoint and the fakes keep what arrived
// and answer as their public fields say. The fixture connects site and point before each test, and
// the test program supplies the module description that the base expects from a plug-in.
constexpr CLSID kPoint = ORDL_GUID(0x11111111, 0x2222, 0x3333, 0x44, 0x44, 0, 0, 0, 0, 0, 1);

// A bag over a map; refuses writes when told to.
class FakeBag final : public CUnknownImpl<FakeBag, IPropertyBag> {
public:
    // Hands the value back in its stored type, leaving conversion to the reader. The target is
    // initialized first because VariantCopy clears its destination and would otherwise act on
    // whatever the caller left there.
    HRESULT Read(LPCOLESTR name, VARIANT* var, IErrorLog*) noexcept override {
        auto it = values.find(name);
        if (it == values.end()) return E_FAIL;
        VariantInit(var);
        return VariantCopy(var, &it->second);
    }
    // Keeps a copy of its own, so a string stays valid after the caller frees the one it passed.
    HRESULT Write(LPCOLESTR name, VARIANT* var) noexcept override {
        if (refuse) return E_FAIL;
        VARIANT copy;
        VariantInit(&copy);
        VariantCopy(&copy, var);
        // A new entry starts zeroed, which is VT_EMPTY, so clearing it does nothing; for an
        // existing entry this frees the old string before it is overwritten.
        VariantClear(&values[name]);
        values[name] = copy;
        return S_OK;
    }
    ~FakeBag() { Clear(); }
    // The map does not know that a VARIANT may own a string, so each value is cleared before the
    // entries go.
    void Clear() {
        for (auto& [k, v] : values) VariantClear(&v);
        values.clear();
    }
    // The new string is handed to the map without another copy; the bag frees it on overwrite or
    // in Clear.
    void SetText(const char16_t* name, const char16_t* text) {
        VARIANT v;
        VariantInit(&v);
        v.vt = VT_BSTR;
        v.bstrVal = SysAllocString(text);
        VariantClear(&values[name]);
        values[name] = v;
    }
    std::map<std::u16string, VARIANT> values;
    bool refuse = false;
};

// The point class under test: its operations record what reached them and
// use the helpers from Load/Save as the test asks.
class TestPoint final : public CCustomPoint {
public:
    TestPoint() { m_pClsid = &kPoint; }
    // Keeps each helper's answer for the test but does not let it decide the result, so a missing
    // or unreadable value alone does not fail the load.
    BOOL LoadProperties() override {
        loadedInt = ReadIntProperty("Number", number);
        loadedText = ReadStringProperty("Text", text);
        return !failLoad;
    }
    // Stops at the first refused write, so "Text" is not attempted when "Number" fails.
    BOOL SaveProperties() override {
        return WriteIntProperty("Number", number) && WriteStringProperty("Text", text);
    }
    BOOL Configure() override { return configure; }
    void Paint(HDC dc, RECT* rect) override {
        paintedDc = dc;
        paintedRect = *rect;
        rect->top = 999;  // a copy: the caller's rectangle is not touched
    }
    int GetHeight(HDC dc, UINT width) override {
        heightDc = dc;
        return int(width) / 2;
    }
    void OnTap(UINT, UINT) override { throw std::runtime_error("from a point class"); }
    // The helpers, as a point class would call them outside Load/Save.
    BOOL OutsideRead() { return ReadIntProperty("Number", number); }
    // Writes a fixed value outside Save, where no bag is attached and the helper has to refuse.
    BOOL OutsideWrite() { return WriteIntProperty("Number", 1); }
    BOOL VersionAtLeast(const char* v) { return IsHostVersionAtLeast(v); }

    int32_t number = 7;
    QString text = "seven";
    BOOL loadedInt = FALSE, loadedText = FALSE;
    bool failLoad = false;
    BOOL configure = FALSE;
    // Starts as a non-null value so that a null found later proves the call arrived with a null
    // device context.
    HDC paintedDc = reinterpret_cast<HDC>(1);
    HDC heightDc = reinterpret_cast<HDC>(1);
    RECT paintedRect{};
};

// A site whose DefaultVerify answers what it is told and whose application
// reports a version; everything else is not needed here.
class FakeSite final : public ICustomPointSite2 {
public:
    HRESULT QueryInterface(REFIID, void**) noexcept override { return E_NOINTERFACE; }
    // The site is a member of the fixture and not a heap object, so the count is only observed and
    // reaching zero deletes nothing.
    ULONG AddRef() noexcept override { return ++refs; }
    ULONG Release() noexcept override { return --refs; }
    HRESULT GetApplication(IApplication**) noexcept override { return E_FAIL; }
// Gives each listed method a body that answers E_NOTIMPL, so the class can be instantiated without
// writing them out.
#define N(sig) \
    HRESULT sig noexcept override { return E_NOTIMPL; }
    N(GetProject(IProject**))
    N(GetPage(IPage**))
    N(GetPoint(IPoint**))
    N(GetName(BSTR*))
    N(GetCaption(BSTR*))
    N(GetBold(VARIANT_BOOL*))
    N(GetRequired(VARIANT_BOOL*))
    N(GetVisible(VARIANT_BOOL*))
    N(GetReadOnly(VARIANT_BOOL*))
    N(GetHWND(HWND*))
    N(GetRect(RECT*))
    N(GetValue(BSTR*))
    N(SetValue(BSTR))
    N(Invalidate())
    N(AddPrecedent(BSTR))
    N(AddDependent(BSTR))
    N(GetPointValue(BSTR, BSTR*))
    N(DefaultShow())
    N(DefaultHide())
    N(DefaultSetValue(BSTR))
    N(DefaultGetHeight(HDC, UINT, UINT*))
    N(DefaultPaint(HDC, RECT*))
    N(DefaultOnTap(UINT, UINT))
    N(DefaultOnCommand(UINT_PTR, LONG_PTR))
    N(DefaultOnDep(IPoint*))
    N(GetValueV(VARIANT*))
    N(SetValueV(VARIANT, VARIANT_BOOL*))
    N(GetPointValueV(BSTR, VARIANT*))
    N(DefaultSetValueV(VARIANT))
    N(DefaultGetOutputString(VARIANT, BSTR, UINT, BSTR*))
#undef N
    HRESULT DefaultVerify(VARIANT_BOOL* valid) noexcept override {
        *valid = verifyAnswer;
        return S_OK;
    }
    ULONG refs = 1;
    VARIANT_BOOL verifyAnswer = VARIANT_TRUE;
};

class PluginBaseTest : public ::testing::Test {
protected:
    // The new object carries its creator's reference, and persist adds a second one through
    // QueryInterface.
    void SetUp() override {
        point = new TestPoint;
        ASSERT_EQ(point->GetInterface()->SetSite(&site), S_OK);
        ASSERT_EQ(point->GetInterface()->QueryInterface(IID_IPersistPropertyBag,
                                                        reinterpret_cast<void**>(&persist)),
                  S_OK);
    }
    // Gives back both references. The site and the bag are fixture members, so they are still
    // alive while the point goes away.
    void TearDown() override {
        persist->Release();
        point->ExternalRelease();
    }
    FakeSite site;
    FakeBag bag;
    TestPoint* point = nullptr;
    IPersistPropertyBag* persist = nullptr;
};

}  // namespace

const ordlplugin::CPluginModuleInfo& ordlplugin::PluginModuleInfo() {
    // The factory function lets module code create points without knowing the concrete class. The
    // static outlives the call, so the returned reference stays valid.
    static const CPluginModuleInfo info{"basetest", &kPoint, u"ORDL.BaseTest",
                                        [] { return static_cast<CCustomPoint*>(new TestPoint); }};
    return info;
}

// The count began at 1 and SetSite left it there, so the point holds a plain pointer and the site
// has to outlive its use.
TEST_F(PluginBaseTest, SiteIsKeptWithoutAReference) { EXPECT_EQ(site.refs, 1u); }

TEST_F(PluginBaseTest, HelpersWorkOnlyInsideLoadAndSave) {
    EXPECT_FALSE(point->OutsideRead());
    EXPECT_EQ(point->number, 7) << "the target is left alone";
    EXPECT_FALSE(point->OutsideWrite());

    ASSERT_EQ(persist->Save(&bag, TRUE, TRUE), S_OK);
    // Checked with count first, because the indexing below would insert an empty entry for a
    // missing name.
    ASSERT_EQ(bag.values.count(u"Number"), 1u);
    EXPECT_EQ(bag.values[u"Number"].vt, VT_I4);
    EXPECT_EQ(bag.values[u"Text"].vt, VT_BSTR);
    EXPECT_FALSE(point->OutsideWrite()) << "the bag is gone once Save returned";
}

TEST_F(PluginBaseTest, ReadHelpersConvertAndLeaveTheTargetAloneOnFailure) {
    const struct {
        const char* what;
        const char16_t* stored;  // nullptr: missing
        BOOL expected;
        int32_t number;
    } cases[] = {
        {"text that converts", u"12", TRUE, 12},
        {"missing", nullptr, FALSE, 7},
        {"text that does not convert", u"twelve", FALSE, 7},
    };
    // Each round starts from an empty bag and the number 7, so a 7 afterwards means the helper did
    // not touch its target. Text "12" is converted to the integer 12.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        bag.Clear();
        if (c.stored) bag.SetText(u"Number", c.stored);
        point->number = 7;
        // Load succeeds in the failing cases as well; a helper's refusal is seen only in
        // loadedInt.
        EXPECT_EQ(persist->Load(&bag, nullptr), S_OK);
        EXPECT_EQ(point->loadedInt, c.expected);
        EXPECT_EQ(point->number, c.number);
    }
}

TEST_F(PluginBaseTest, WriteHelpersReportARefusingBagAndLoadReportsFailure) {
    bag.refuse = true;
    // The refused write makes SaveProperties return false, which the base turns into E_FAIL. A
    // false LoadProperties is answered in the same way below.
    EXPECT_EQ(persist->Save(&bag, TRUE, TRUE), E_FAIL);
    bag.refuse = false;
    point->failLoad = true;
    EXPECT_EQ(persist->Load(&bag, nullptr), E_FAIL);
    EXPECT_FALSE(point->OutsideRead()) << "the bag is reset after a failure too";
}

TEST_F(PluginBaseTest, PersistAnswers) {
    EXPECT_EQ(persist->InitNew(), E_NOTIMPL);
    CLSID id{};
    EXPECT_EQ(persist->GetClassID(&id), S_OK);
    EXPECT_EQ(id, kPoint);
    IDispatch* dispatch = nullptr;
    EXPECT_EQ(persist->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch)),
              E_NOINTERFACE);
}

TEST_F(PluginBaseTest, ConfigureVerifyPaintAndHeightAnswers) {
    ICustomPoint* cp = point->GetInterface();
    // Starts as neither 0 nor 1 so that both answers below are seen to be written. Configure's
    // TRUE arrives as 1, not as VARIANT_TRUE, which is -1.
    VARIANT_BOOL b = -5;
    EXPECT_EQ(cp->Configure(&b), S_OK);
    EXPECT_EQ(b, 0);
    point->configure = TRUE;
    EXPECT_EQ(cp->Configure(&b), S_OK);
    EXPECT_EQ(b, 1);

    // The default Verify takes the site's answer sign-extended.
    for (VARIANT_BOOL answer : {VARIANT_TRUE, VARIANT_FALSE, VARIANT_BOOL(1)}) {
        // The answers -1, 0 and 1 come back unchanged, so the default Verify does not reduce them
        // to a fixed true or false.
        site.verifyAnswer = answer;
        EXPECT_EQ(cp->Verify(&b), S_OK);
        EXPECT_EQ(b, answer);
    }

    // The point class sees these numbers, right being 3, but its top of 999 does not come back and
    // the caller still has 2.
    RECT r{1, 2, 3, 4};
    EXPECT_EQ(cp->Paint(nullptr, &r), S_OK);
    EXPECT_EQ(point->paintedDc, nullptr);
    EXPECT_EQ(point->paintedRect.right, 3);
    EXPECT_EQ(r.top, 2);
    UINT h = 0;
    EXPECT_EQ(cp->GetHeight(nullptr, 100, &h), S_OK);
    EXPECT_EQ(point->heightDc, nullptr);
    // The width of 100 reaches the override, which halves it.
    EXPECT_EQ(h, 50u);
}

TEST_F(PluginBaseTest, AnExceptionInAPointClassAnswersFail) {
    // The interface methods are noexcept, so an exception that got past the base would end the
    // process; the base has to catch it and answer E_FAIL.
    EXPECT_EQ(point->GetInterface()->OnTap(1, 2), E_FAIL);
}

TEST_F(PluginBaseTest, ObjectsHoldTheModuleLock) {
    // The fixture's own point already holds a lock, so the test compares with a starting count and
    // does not expect zero.
    const LONG before = ordlplugin::ModuleLockCount();
    auto* other = new TestPoint;
    EXPECT_EQ(ordlplugin::ModuleLockCount(), before + 1);
    // Dropping the creator's reference destroys the object, and that gives its lock back.
    other->ExternalRelease();
    EXPECT_EQ(ordlplugin::ModuleLockCount(), before);
    EXPECT_FALSE(point->VersionAtLeast("1.0.0.0")) << "no application: not at least anything";
}

TEST(PluginVersion, PacksInUnsignedArithmetic) {
    const struct {
        const char* text;
        uint32_t packed;
    } cases[] = {
        {"2.2.0.3", 0x02020003},
        {"2.10.0.0", 0x020A0000},
        {"0x10.010.1", 0x10080100},  // hexadecimal, octal, missing part
        {"1.256.0.0", 0x02000000},   // carries into the part before
        {"255.255.255.255", 0xFFFFFFFF},
        {"300.0.0.0", 0x2C000000},  // wraps instead of overflowing
        {"", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(ordlplugin::PackVersion(c.text), c.packed) << c.text;
    // Equal versions satisfy "at least". Parts compare as numbers, so 2.10 ranks above 2.2, which
    // a comparison of the texts would reverse.
    EXPECT_GE(ordlplugin::PackVersion("2.2.0.3"), ordlplugin::PackVersion("2.2.0.3"));
    EXPECT_GE(ordlplugin::PackVersion("2.10.0.0"), ordlplugin::PackVersion("2.2.0.3"));
    EXPECT_LT(ordlplugin::PackVersion("2.2.0.2"), ordlplugin::PackVersion("2.2.0.3"));
}
