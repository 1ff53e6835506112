// What the host passes to a plug-in object and what it makes of the answers,
// against an in-process class that records every call: the ICustomPoint2
// paths no shipped plug-in takes, a SetSite that fails, and the operations
// whose presets and NULL device contexts the contract fixes.
#include "core/Page.h"
#include "core/QuartoProject.h"
#include "core/VisualStyle.h"
#include "core/points/CustomPointHost.h"
#include "platform/com/Categories.h"
#include "platform/com/ComRuntime.h"
#include "platform/com/StaticClassFactory.h"
#include "platform/mfc/Archive.h"
#include "platform/mfc/File.h"
#include "tests/support/ProjectPtr.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Creates a custom point host around an in-process COM object and compares the calls that reach
// the object with the calls made on the host. Set-up registers the class and its category,
// creating a point then makes the host instantiate a Recorder, and the Recorder logs what it
// receives and answers as g_script says. That global is the only channel between a test and the
// object, so it is reset before each test. At the end the project is destroyed first and the count
// of live objects must be back at zero.
constexpr CLSID kRecorder = ORDL_GUID(0x5E5E0001, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7);

// Global because COM creates the Recorder and a test never holds a pointer to it. Answers needed
// during creation, such as setSite, must be set before the point is created.
struct Script {
    HRESULT setSite = S_OK;
    HRESULT output = S_OK;
    HRESULT save = S_OK;
    VARIANT_BOOL verify = VARIANT_TRUE;
    UINT height = 33;
    std::vector<std::string> calls;
    // Raised and lowered by the Recorder's constructor and destructor, so a leaked or
    // over-released reference shows up as a count other than 0.
    int live = 0;
} g_script;

class Recorder final : public ICustomPoint2, public IPersistPropertyBag {
public:
    Recorder() { ++g_script.live; }
    ~Recorder() { --g_script.live; }
    // Both bases derive from IUnknown, so requests for IUnknown go through the same base each
    // time; COM identity depends on getting one pointer for it. An unknown interface gives null
    // and adds no reference.
    HRESULT QueryInterface(REFIID iid, void** ppv) noexcept override {
        if (iid == IID_IUnknown || iid == IID_ICustomPoint || iid == IID_ICustomPoint2) {
            *ppv = static_cast<ICustomPoint2*>(this);
            AddRef();
            return S_OK;
        }
        if (iid == IID_IPersistPropertyBag) {
            *ppv = static_cast<IPersistPropertyBag*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() noexcept override { return ++refs; }
    ULONG Release() noexcept override {
        // The count is copied first because the member is gone once the object has deleted itself.
        ULONG n = --refs;
        if (!n) delete this;
        return n;
    }
    HRESULT SetSite(ICustomPointSite*) noexcept override {
        return Log("SetSite", g_script.setSite);
    }
    // Logs the value the host placed in the variable before the call, then answers TRUE. An
    // unexpected preset shows up as "?" in the comparison.
    HRESULT Configure(VARIANT_BOOL* changed) noexcept override {
        Log(*changed == VARIANT_FALSE ? "Configure(preset FALSE)" : "Configure(?)");
        *changed = VARIANT_TRUE;
        return S_OK;
    }
    HRESULT Init() noexcept override { return Log("Init"); }
    HRESULT Show() noexcept override { return Log("Show"); }
    // The preset is read before it is overwritten with the scripted answer, so the log shows what
    // a plug-in that leaves the variable alone would have answered.
    HRESULT Verify(VARIANT_BOOL* valid) noexcept override {
        Log(*valid == VARIANT_TRUE ? "Verify(preset TRUE)" : "Verify(?)");
        *valid = g_script.verify;
        return S_OK;
    }
    HRESULT Hide() noexcept override { return Log("Hide"); }
    HRESULT SetValue(BSTR) noexcept override { return Log("SetValue"); }
    HRESULT GetHeight(HDC dc, UINT width, UINT* height) noexcept override {
        // The device context is logged only as present or NULL, since a handle's value differs
        // between runs.
        Log(std::string("GetHeight(") + (dc ? "dc" : "NULL") + "," + std::to_string(width) + ")");
        *height = g_script.height;
        return S_OK;
    }
    HRESULT Paint(HDC dc, RECT* r) noexcept override {
        Log(std::string("Paint(") + (dc ? "dc" : "NULL") + "," + std::to_string(r->bottom) + ")");
        r->bottom = 1;  // a copy: the point's rectangle stays
        return S_OK;
    }
    HRESULT OnTap(UINT x, UINT y) noexcept override {
        return Log("OnTap(" + std::to_string(x) + "," + std::to_string(y) + ")");
    }
    HRESULT OnCommand(UINT_PTR w, LONG_PTR l) noexcept override {
        return Log("OnCommand(" + std::to_string(w) + "," + std::to_string(l) + ")");
    }
    HRESULT OnDep(IPoint* p) noexcept override { return Log(p ? "OnDep(point)" : "OnDep(NULL)"); }
    HRESULT OnTelegram(ITelegram*) noexcept override { return Log("OnTelegram"); }
    // Text is logged by content, other types by their type number; VT_I4 is 3, so an integer 5
    // appears as "SetValueV(vt 3)".
    HRESULT SetValueV(VARIANT v) noexcept override {
        if (v.vt == VT_BSTR)
            return Log("SetValueV(" + QString::fromUtf16(v.bstrVal).toStdString() + ")");
        return Log("SetValueV(vt " + std::to_string(v.vt) + ")");
    }
    HRESULT GetOutputString(VARIANT, BSTR base, UINT index, BSTR* text) noexcept override {
        Log("GetOutputString(" + QString::fromUtf16(base).toStdString() + "," +
            std::to_string(index) + ")");
        // The text is allocated only on success; ownership passes to the caller. On failure the
        // out parameter is left untouched.
        if (g_script.output == S_OK) *text = SysAllocString(u"from the plug-in");
        return g_script.output;
    }

    HRESULT GetClassID(CLSID* clsid) noexcept override {
        *clsid = kRecorder;
        return S_OK;
    }
    HRESULT InitNew() noexcept override { return E_NOTIMPL; }
    HRESULT Load(IPropertyBag*, IErrorLog*) noexcept override { return Log("Load"); }
    // Writes part of its settings, then fails when the script says so.
    HRESULT Save(IPropertyBag* bag, BOOL, BOOL) noexcept override {
        VARIANT v;
        VariantInit(&v);
        v.vt = VT_I4;
        v.lVal = 9;
        bag->Write(u"half", &v);
        // By now "half" is already in the bag, so after a failure the host holds an incomplete set
        // that it has to throw away.
        return Log("Save", g_script.save);
    }

private:
    HRESULT Log(const std::string& call, HRESULT hr = S_OK) {
        g_script.calls.push_back(call);
        return hr;
    }
    // Starts with the creator's reference, which CreateRecorder gives up.
    ULONG refs = 1;
};

// The object starts with one reference, a successful QueryInterface makes it two, and Release
// leaves the caller with one. If the interface is refused, the count goes from 1 to 0 and the
// object deletes itself.
HRESULT CreateRecorder(REFIID riid, void** ppv) noexcept {
    auto* r = new Recorder;
    HRESULT hr = r->QueryInterface(riid, ppv);
    r->Release();
    return hr;
}
CStaticClassFactory<&CreateRecorder> g_factory;

class ForwardingTest : public ::testing::Test {
protected:
    // The class and its category must both be in place before a test creates a point, because the
    // host refuses a class that lacks the category.
    void SetUp() override {
        g_script = Script{};
        ASSERT_EQ(CoRegisterClassObject(kRecorder, &g_factory, CLSCTX_INPROC_SERVER,
                                        REGCLS_MULTIPLEUSE, &cookie),
                  S_OK);
        SetCategory(TRUE);
        project->GetVisualStyle()->Build();
        page = project->AddPage();
    }
    // Destroying the project releases its points and their plug-in objects, so it comes before the
    // check on live objects; the class is revoked only after that.
    void TearDown() override {
        project.reset();
        SetCategory(FALSE);
        CoRevokeClassObject(cookie);
        EXPECT_EQ(g_script.live, 0) << "every plug-in object was released";
    }
    // Clears the log after creation so that calls made while the point is set up, SetSite among
    // them, do not appear in a test's list.
    CCustomPointHost* NewPoint() {
        auto* p = static_cast<CCustomPointHost*>(page->CreatePoint(POINT_CUSTOM, -1, &kRecorder));
        g_script.calls.clear();
        return p;
    }
    // The results of the register and unregister calls are not checked, so a test may remove the
    // category itself and TearDown may remove it again.
    static void SetCategory(BOOL on) {
        ICatRegister* reg = nullptr;
        ASSERT_EQ(CoCreateInstance(CLSID_StdComponentCategoriesMgr, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_ICatRegister, reinterpret_cast<void**>(&reg)),
                  S_OK);
        CATID category = CATID_CustomPoint;
        if (on)
            reg->RegisterClassImplCategories(kRecorder, 1, &category);
        else
            reg->UnRegisterClassImplCategories(kRecorder, 1, &category);
        reg->Release();
    }
    // Hands over the log and leaves it empty, so each comparison covers just the calls since the
    // last one.
    std::vector<std::string> Taken() { return std::exchange(g_script.calls, {}); }

    DWORD cookie = 0;
    ProjectPtr project{new CQuartoProject()};
    CPage* page = nullptr;
};

using CallList = std::vector<std::string>;

}  // namespace

TEST_F(ForwardingTest, APluginWhoseSetSiteFailsIsReleasedAtOnce) {
    // Set before CreatePoint because the host calls SetSite while it creates the object.
    g_script.setSite = E_FAIL;
    auto* p = static_cast<CCustomPointHost*>(page->CreatePoint(POINT_CUSTOM, -1, &kRecorder));
    EXPECT_EQ(p->GetPlugin(), nullptr);
    EXPECT_EQ(p->m_classId, GUID_NULL);
    EXPECT_EQ(g_script.live, 0);
    // With no plug-in the host measures itself as the plain point's height plus 32. The qualified
    // call bypasses the override to get the plain part.
    EXPECT_EQ(p->GetHeight(nullptr, 100), p->CBasePoint::GetHeight(nullptr, 100) + 32);
}

TEST_F(ForwardingTest, ValuesGoThroughTheSecondInterfaceAndOutputFallsBack) {
    CCustomPointHost* p = NewPoint();
    ASSERT_NE(p->GetPlugin2(), nullptr);
    p->SetValue("text");
    VARIANT five;
    VariantInit(&five);
    five.vt = VT_I4;
    five.lVal = 5;
    p->SetValueV(five);
    // The plain text also arrives through SetValueV: once the object offers ICustomPoint2, the
    // older SetValue is not used.
    EXPECT_EQ(Taken(), (CallList{"SetValueV(text)", "SetValueV(vt 3)"}));

    QString out;
    ASSERT_TRUE(p->GetOutputString(five, "/out/base.xml", 2, out));
    EXPECT_EQ(out, "from the plug-in");
    // From here the plug-in refuses. The host still returns success and converts the integer 5 to
    // "5" itself.
    g_script.output = E_FAIL;
    ASSERT_TRUE(p->GetOutputString(five, "/out/base.xml", 2, out));
    EXPECT_EQ(out, "5") << "the host's own conversion when the plug-in fails";
    // The plug-in is asked both times, so the fallback comes after its refusal and not in place of
    // the call.
    EXPECT_EQ(Taken(),
              (CallList{"GetOutputString(/out/base.xml,2)", "GetOutputString(/out/base.xml,2)"}));
}

TEST_F(ForwardingTest, OperationsArePassedWithTheirPresets) {
    CCustomPointHost* p = NewPoint();
    p->m_rect = RECT{0, 10, 100, 60};
    p->Init();
    p->Show(nullptr);
    // Verify(TRUE) asks the plug-in and passes on its refusal. Verify(FALSE) does not ask: it
    // sends Hide and answers true in spite of the script.
    g_script.verify = VARIANT_FALSE;
    EXPECT_FALSE(p->Verify(TRUE));
    EXPECT_TRUE(p->Verify(FALSE));
    EXPECT_TRUE(p->Configure());
    EXPECT_EQ(p->GetHeight(nullptr, 120), 33);
    // Without a device context the host's result is 0, but the plug-in is still called with NULL
    // and the rectangle.
    EXPECT_EQ(p->Paint(nullptr), 0);
    p->OnTap(3, 4);
    // 0x10064 is 65636, above what 16 bits hold, so the log would differ if the parameter were cut
    // to its low word.
    p->OnCommand(0x10064, 77);
    p->OnDep(nullptr);
    p->OnDep(p);
    EXPECT_EQ(Taken(),
              (CallList{"Init", "Show", "Verify(preset TRUE)", "Hide", "Configure(preset FALSE)",
                        "GetHeight(NULL,120)", "Paint(NULL,60)", "OnTap(3,4)",
                        "OnCommand(65636,77)", "OnDep(NULL)", "OnDep(point)"}));
    EXPECT_EQ(p->m_rect.bottom, 60);
}

TEST_F(ForwardingTest, ASaveThatFailsKeepsTheSettingsReadEarlier) {
    CCustomPointHost* p = NewPoint();
    // The Recorder never writes this entry, so its presence afterwards tells the earlier set from
    // a newly saved one.
    p->m_properties.SetValueText("kept", "yes");
    // Serializing makes the host ask the plug-in to save. The bytes are dropped, because only the
    // effect on m_properties matters here.
    auto write = [p] {
        CMemFile file;
        CArchive ar(&file, CArchive::store);
        p->Serialize(ar);
        ar.Close();
    };
    g_script.save = E_FAIL;
    write();
    // After the failure the old set is whole and the entry written before it is gone: the new bag
    // replaces the old one only on success, never in part.
    EXPECT_EQ(p->m_properties.GetValueText("kept"), "yes");
    EXPECT_EQ(p->m_properties.Lookup("half"), nullptr);
    g_script.save = S_OK;
    write();
    EXPECT_EQ(p->m_properties.Lookup("kept"), nullptr) << "a good save replaces them";
    EXPECT_EQ(p->m_properties.GetValueText("half"), "9");
}

TEST_F(ForwardingTest, OnlyClassesOfTheCategoryAreCreated) {
    // The class factory stays registered, so the missing category is the only thing that can stop
    // the creation.
    SetCategory(FALSE);
    auto* p = static_cast<CCustomPointHost*>(page->CreatePoint(POINT_CUSTOM, -1, &kRecorder));
    EXPECT_EQ(p->GetPlugin(), nullptr) << "registered, but not a custom point class";
    EXPECT_EQ(g_script.live, 0);
    // Nor from a record naming it.
    p->m_classId = kRecorder;
    auto write = [p] {
        CMemFile file;
        CArchive ar(&file, CArchive::store);
        p->Serialize(ar);
        ar.Close();
        // The archive is closed first so that buffered bytes reach the file before its data is
        // taken.
        return file.Data();
    };
    const std::vector<BYTE> record = write();
    // The category is still off, so this host starts without an object too, and whatever it holds
    // afterwards comes from the record.
    CCustomPointHost* read = NewPoint();
    CMemFile in(record.data(), record.size());
    CArchive ar(&in, CArchive::load);
    read->Serialize(ar);
    EXPECT_EQ(read->GetPlugin(), nullptr);
    // Reading keeps the class id even though no object is made, while creating a new point of such
    // a class clears it.
    EXPECT_EQ(read->m_classId, kRecorder);
    EXPECT_EQ(g_script.live, 0);
}
