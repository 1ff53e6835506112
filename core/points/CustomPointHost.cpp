// CCustomPointHost and its site.
//
// Custom point record, after the base point record (little-endian):
//
//   field        width        meaning
//   count        2 (or FFFF   written 0; read and ignored
//                then 4)
//   class id     16           the plug-in's CLSID (Data1 u32, Data2 u16,
//                             Data3 u16, Data4 8 bytes)
//   type name    text         the class's short user type
//   properties   value map,   the plug-in's settings: pairs of key and
//                mode 1       VARIANT, ended by an empty key
//
// Example: class {00000001-0002-0003-0405-060708090A0B}, type "ORDL.X", one
// property "n" = 5 (VT_I4):
//   00 00 | 01 00 00 00 02 00 03 00 04 05 06 07 08 09 0A 0B |
//   06 'O' 'R' 'D' 'L' '.' 'X' | 01 'n' 03 00 05 00 00 00 | 00
#include "core/points/CustomPointHost.h"

#include "core/Application.h"
#include "core/Page.h"
#include "core/PointPlugins.h"
#include "core/QuartoProject.h"
#include "core/VisualStyle.h"
#include "core/interfaces/IApplication.h"
#include "core/interfaces/IPage.h"
#include "core/interfaces/IProject.h"
#include "core/interfaces/ITelegram.h"
#include "platform/com/ComRuntime.h"
#include "platform/mfc/Archive.h"

#include <QThread>

#include <atomic>
#include <new>
#include <utility>
#include <vector>

namespace {

constexpr UINT kPlaceholderFlags = DT_CENTER | DT_WORDBREAK | DT_NOPREFIX;

// Runs a site body: exceptions never reach the plug-in.
template <class F>
HRESULT SiteCall(F&& body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_FAIL;
    }
}

VARIANT_BOOL Flag(BOOL on) { return on ? VARIANT_BOOL(1) : VARIANT_BOOL(0); }

HRESULT BstrOut(const QString& text, BSTR* out) {
    if (!out) return E_POINTER;
    *out = QStringToBstr(text);
    return *out ? S_OK : E_OUTOFMEMORY;
}

}  // namespace

// ---- the site ----

// ICustomPointSite and ICustomPointSite2 in one table. Counted on its own: the
// host holds one reference; a site whose plug-in object outlives the host is
// parked with the orphans below so that its late calls meet E_FAIL.
class CCustomPointSite final : public ICustomPointSite2 {
public:
    explicit CCustomPointSite(CCustomPointHost* host) : m_host(host) {}

    void DetachHost() noexcept { m_host = nullptr; }

    HRESULT QueryInterface(REFIID iid, void** ppv) noexcept override {
        if (!ppv) return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_ICustomPointSite || iid == IID_ICustomPointSite2) {
            *ppv = static_cast<ICustomPointSite2*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() noexcept override { return ++m_refs; }
    ULONG Release() noexcept override {
        ULONG n = --m_refs;
        if (n == 0) delete this;
        return n;
    }

    HRESULT GetApplication(IApplication** out) noexcept override {
        return Call([&](CCustomPointHost*) -> HRESULT {
            if (!out) return E_POINTER;
            *out = CApplication::GetCurrentIApplication();
            return *out ? S_OK : E_FAIL;
        });
    }
    HRESULT GetProject(IProject** out) noexcept override {
        return Call([&](CCustomPointHost* h) -> HRESULT {
            if (!out) return E_POINTER;
            *out = nullptr;
            CQuartoProject* project = h->GetProject();
            if (!project) return E_FAIL;
            *out = project->GetIProject();
            return S_OK;
        });
    }
    HRESULT GetPage(IPage** out) noexcept override {
        return Call([&](CCustomPointHost* h) -> HRESULT {
            if (!out) return E_POINTER;
            *out = nullptr;
            if (!h->GetPage()) return E_FAIL;
            *out = h->GetPage()->GetIPage();
            (*out)->AddRef();
            return S_OK;
        });
    }
    HRESULT GetPoint(IPoint** out) noexcept override {
        return Call([&](CCustomPointHost* h) -> HRESULT {
            if (!out) return E_POINTER;
            *out = h->GetIPoint();
            (*out)->AddRef();
            return S_OK;
        });
    }
    HRESULT GetName(BSTR* out) noexcept override {
        return Call([&](CCustomPointHost* h) { return BstrOut(h->m_name, out); });
    }
    HRESULT GetCaption(BSTR* out) noexcept override {
        return Call([&](CCustomPointHost* h) { return BstrOut(h->m_displayCaption, out); });
    }
    HRESULT GetBold(VARIANT_BOOL* out) noexcept override {
        return Out(out, [](CCustomPointHost* h) { return Flag(h->m_bold); });
    }
    HRESULT GetRequired(VARIANT_BOOL* out) noexcept override {
        return Out(out, [](CCustomPointHost* h) { return Flag(h->m_required); });
    }
    HRESULT GetVisible(VARIANT_BOOL* out) noexcept override {
        return Out(out, [](CCustomPointHost* h) { return Flag(h->m_shown); });
    }
    HRESULT GetReadOnly(VARIANT_BOOL* out) noexcept override {
        return Out(out, [](CCustomPointHost* h) { return Flag(h->IsReadOnlyRun()); });
    }
    HRESULT GetHWND(HWND* out) noexcept override {
        return Out(out, [](CCustomPointHost* h) -> HWND {
            CPageViewSite* view = h->GetPage() ? h->GetPage()->GetPageView() : nullptr;
            return view ? view->GetHwnd() : nullptr;
        });
    }
    HRESULT GetRect(RECT* out) noexcept override {
        return Out(out, [](CCustomPointHost* h) { return h->m_rect; });
    }
    HRESULT GetValue(BSTR* out) noexcept override {
        return Call([&](CCustomPointHost* h) { return BstrOut(h->GetValueText(), out); });
    }
    HRESULT SetValue(BSTR value) noexcept override {
        return Call([&](CCustomPointHost* h) {
            h->StoreValue(BstrToQString(value));
            return S_OK;
        });
    }
    HRESULT Invalidate() noexcept override {
        return Call([&](CCustomPointHost* h) {
            h->Invalidate(nullptr);
            return S_OK;
        });
    }
    HRESULT AddPrecedent(BSTR pointName) noexcept override {
        return Named(pointName, [](CCustomPointHost* h, CBasePoint* p) {
            p->AddDependent(h);
            return S_OK;
        });
    }
    HRESULT AddDependent(BSTR pointName) noexcept override {
        return Named(pointName, [](CCustomPointHost* h, CBasePoint* p) {
            h->AddDependent(p);
            return S_OK;
        });
    }
    HRESULT GetPointValue(BSTR pointName, BSTR* out) noexcept override {
        return Named(pointName, [&](CCustomPointHost*, CBasePoint* p) {
            return BstrOut(p->GetValueText(), out);
        });
    }
    HRESULT DefaultShow() noexcept override {
        return Call([&](CCustomPointHost* h) {
            h->CBasePoint::Show(h->GetPage() ? h->GetPage()->GetPageView() : nullptr);
            return S_OK;
        });
    }
    HRESULT DefaultVerify(VARIANT_BOOL* valid) noexcept override {
        return Out(valid, [](CCustomPointHost* h) { return Flag(h->CBasePoint::Verify(TRUE)); });
    }
    HRESULT DefaultHide() noexcept override {
        return Call([&](CCustomPointHost* h) {
            h->CBasePoint::Verify(FALSE);
            return S_OK;
        });
    }
    HRESULT DefaultSetValue(BSTR value) noexcept override {
        return Call([&](CCustomPointHost* h) {
            h->CBasePoint::SetValue(BstrToQString(value));
            return S_OK;
        });
    }
    HRESULT DefaultGetHeight(HDC dc, UINT width, UINT* height) noexcept override {
        return Out(height, [&](CCustomPointHost* h) {
            return UINT(std::max(0, h->CBasePoint::GetHeight(dc, int(width))));
        });
    }
    HRESULT DefaultPaint(HDC dc, RECT* rect) noexcept override {
        return Call([&](CCustomPointHost* h) -> HRESULT {
            if (!rect) return E_POINTER;
            h->DefaultPaint(dc, rect);
            return S_OK;
        });
    }
    HRESULT DefaultOnTap(UINT x, UINT y) noexcept override {
        return Call([&](CCustomPointHost* h) {
            h->CBasePoint::OnTap(int(x), int(y));
            return S_OK;
        });
    }
    HRESULT DefaultOnCommand(UINT_PTR, LONG_PTR) noexcept override {
        return Call([](CCustomPointHost*) { return S_OK; });
    }
    HRESULT DefaultOnDep(IPoint*) noexcept override {
        return Call([](CCustomPointHost*) { return S_OK; });
    }
    HRESULT GetValueV(VARIANT* out) noexcept override {
        return Call([&](CCustomPointHost* h) -> HRESULT {
            if (!out) return E_POINTER;
            VariantInit(out);
            return VariantCopy(out, &h->m_value);
        });
    }
    HRESULT SetValueV(VARIANT value, VARIANT_BOOL* stored) noexcept override {
        return Call([&](CCustomPointHost* h) {
            BOOL done = h->StoreVariantValue(value);
            if (stored) *stored = done ? VARIANT_TRUE : VARIANT_FALSE;
            return S_OK;
        });
    }
    HRESULT GetPointValueV(BSTR pointName, VARIANT* out) noexcept override {
        return Named(pointName, [&](CCustomPointHost*, CBasePoint* p) -> HRESULT {
            if (!out) return E_POINTER;
            VariantInit(out);
            return VariantCopy(out, &p->m_value);
        });
    }
    HRESULT DefaultSetValueV(VARIANT value) noexcept override {
        return Call([&](CCustomPointHost* h) {
            h->CBasePoint::SetValueV(value);
            return S_OK;
        });
    }
    HRESULT DefaultGetOutputString(VARIANT value, BSTR baseFile, UINT index,
                                   BSTR* text) noexcept override {
        return Call([&](CCustomPointHost* h) -> HRESULT {
            if (!text) return E_POINTER;
            *text = nullptr;
            QString out;
            if (!h->CBasePoint::GetOutputString(value, BstrToQString(baseFile), int(index), out))
                return E_FAIL;
            return BstrOut(out, text);
        });
    }

private:
    ~CCustomPointSite() = default;

    template <class F>
    HRESULT Call(F&& body) noexcept {
        if (!m_host) return E_FAIL;
        CCustomPointHost* host = m_host;
        return SiteCall([&] { return body(host); });
    }
    template <class T, class F>
    HRESULT Out(T* out, F&& value) noexcept {
        return Call([&](CCustomPointHost* h) -> HRESULT {
            if (!out) return E_POINTER;
            *out = value(h);
            return S_OK;
        });
    }
    // A body given the point of that Name (any page, without regard to case).
    template <class F>
    HRESULT Named(BSTR name, F&& body) noexcept {
        return Call([&](CCustomPointHost* h) -> HRESULT {
            CQuartoProject* project = h->GetProject();
            CBasePoint* p =
                project ? project->FindPointByName(BstrToQString(name), nullptr) : nullptr;
            if (!p) return E_FAIL;
            return body(h, p);
        });
    }

    std::atomic<ULONG> m_refs{1};
    CCustomPointHost* m_host;
};

namespace {

// Sites whose plug-in object was still held elsewhere when their host went.
// They stay (detached) for as long as the process, since the plug-in keeps
// their address without a reference.
std::vector<CCustomPointSite*>& OrphanSites() {
    static auto* sites = new std::vector<CCustomPointSite*>;
    return *sites;
}

}  // namespace

// ---- construction ----

CCustomPointHost::CCustomPointHost(CPage* page, const CLSID* classId)
    : CBasePoint(page), m_site(new CCustomPointSite(this)) {
    m_typeCode = POINT_CUSTOM;
    m_typeName = "Custom";
    AddInterfacePart(IID_IPropertyBag, &m_xBag);
    if (classId) {
        m_classId = *classId;
        if (!CreatePointPlugin()) m_classId = CLSID{};
    }
}

CCustomPointHost::~CCustomPointHost() {
    ReleasePlugin();
    if (m_site) {
        m_site->DetachHost();
        m_site->Release();
    }
}

void CCustomPointHost::OnDetach() noexcept {
    // The plug-in's last Release may still call the site: it goes while the
    // point is whole.
    ReleasePlugin();
    CBasePoint::OnDetach();
}

ICustomPointSite2* CCustomPointHost::GetSite() const { return m_site; }

void CCustomPointHost::ReleasePlugin() noexcept {
    if (!m_plugin) return;
    if (CApplication* app = CApplication::GetInstance()) app->RemoveTimersOf(m_plugin);
    if (m_plugin2) {
        m_plugin2->Release();
        m_plugin2 = nullptr;
    }
    ICustomPoint* plugin = std::exchange(m_plugin, nullptr);
    if (plugin->Release() != 0 && m_site) {
        // Held elsewhere (IPoint.Custom): its site must not go with the point.
        m_site->DetachHost();
        OrphanSites().push_back(std::exchange(m_site, new CCustomPointSite(this)));
    }
}

BOOL CCustomPointHost::CreatePointPlugin() {
    ReleasePlugin();
    CQuartoProject* project = GetProject();
    if (!(project ? project->IsPointPluginClassForRead(m_classId) : IsPointPluginClass(m_classId)))
        return FALSE;
    // While a file is read: the plug-in may ask for the point's name and id,
    // so they (and those of every point read before it) are settled first.
    if (project) project->SettleReadPoints();
    ICustomPoint* plugin = nullptr;
    if (FAILED(CoCreateInstance(m_classId, nullptr, CLSCTX_INPROC_SERVER, IID_ICustomPoint,
                                reinterpret_cast<void**>(&plugin))) ||
        !plugin)
        return FALSE;
    if (FAILED(plugin->SetSite(m_site))) {
        m_plugin = plugin;
        ReleasePlugin();
        return FALSE;
    }
    m_plugin = plugin;
    void* two = nullptr;
    if (SUCCEEDED(plugin->QueryInterface(IID_ICustomPoint2, &two)))
        m_plugin2 = static_cast<ICustomPoint2*>(two);
    LPOLESTR type = nullptr;
    if (SUCCEEDED(OleRegGetUserType(m_classId, USERCLASSTYPE_SHORT, &type)) && type) {
        m_pluginType = QString::fromUtf16(type);
        CoTaskMemFree(type);
    }
    return TRUE;
}

// ---- the record ----

void CCustomPointHost::Serialize(CArchive& ar) {
    if (ar.IsStoring()) {
        if (m_plugin) SavePluginProperties();
        CBasePoint::Serialize(ar);
        ar.WriteCount(0);
        ar << m_classId.Data1 << m_classId.Data2 << m_classId.Data3;
        ar.Write(m_classId.Data4, sizeof m_classId.Data4);
        ar << m_pluginType;
        m_properties.Serialize(ar, 1);
        return;
    }
    CBasePoint::Serialize(ar);
    ar.ReadCount();
    ar >> m_classId.Data1 >> m_classId.Data2 >> m_classId.Data3;
    ar.ReadExact(m_classId.Data4, sizeof m_classId.Data4);
    ar >> m_pluginType;
    m_properties.RemoveAll();
    m_properties.Serialize(ar, 1);
    const QString storedType = m_pluginType;
    CQuartoProject* project = GetProject();
    BOOL created = CreatePointPlugin();
    // The class may have arrived since the plug-ins were last registered:
    // register them again, once per file read, and try once more.
    if (!created && (!project || project->TakePluginRetry()) && RegisterPointPlugins(TRUE) > 0) {
        QThread::msleep(250);
        created = CreatePointPlugin();
    }
    if (!created) {
        m_pluginType = storedType;
        return;
    }
    LoadPluginProperties();
}

void CCustomPointHost::LoadPluginProperties() {
    IPersistPropertyBag* persist = nullptr;
    if (FAILED(m_plugin->QueryInterface(IID_IPersistPropertyBag,
                                        reinterpret_cast<void**>(&persist))) ||
        !persist)
        return;
    persist->Load(&m_xBag, nullptr);
    persist->Release();
}

void CCustomPointHost::SavePluginProperties() {
    IPersistPropertyBag* persist = nullptr;
    if (FAILED(m_plugin->QueryInterface(IID_IPersistPropertyBag,
                                        reinterpret_cast<void**>(&persist))) ||
        !persist)
        return;
    // A plug-in that fails to save must not cost the settings read earlier.
    const CVariantMap previous = m_properties;
    m_properties.RemoveAll();
    const HRESULT hr = persist->Save(&m_xBag, TRUE, TRUE);
    persist->Release();
    if (FAILED(hr)) m_properties = previous;
}

// ---- the property bag ----

HRESULT CCustomPointHost::XPropertyBag::Read(LPCOLESTR name, VARIANT* var, IErrorLog*) noexcept {
    return Guard([&]() -> HRESULT {
        if (!name || !var) return E_POINTER;
        auto* host = static_cast<CCustomPointHost*>(Owner());
        const VARIANT* stored = host->m_properties.Lookup(QString::fromUtf16(name));
        if (!stored) return E_FAIL;
        // The type asked for is not applied: the caller converts.
        VariantInit(var);
        return VariantCopy(var, stored);
    });
}

HRESULT CCustomPointHost::XPropertyBag::Write(LPCOLESTR name, VARIANT* var) noexcept {
    return Guard([&]() -> HRESULT {
        if (!name || !var) return E_POINTER;
        auto* host = static_cast<CCustomPointHost*>(Owner());
        host->m_properties.SetValue(QString::fromUtf16(name), *var);
        return S_OK;
    });
}

// ---- point operations ----

void CCustomPointHost::Init() {
    CBasePoint::Init();
    if (m_plugin) m_plugin->Init();
}

void CCustomPointHost::Show(CPageViewSite* view) {
    if (m_plugin)
        m_plugin->Show();
    else
        CBasePoint::Show(view);
}

BOOL CCustomPointHost::Verify(BOOL validate) {
    if (!m_plugin) return validate ? TRUE : CBasePoint::Verify(FALSE);
    if (!validate) {
        m_plugin->Hide();
        return TRUE;
    }
    VARIANT_BOOL valid = VARIANT_TRUE;
    m_plugin->Verify(&valid);
    return valid != 0;
}

void CCustomPointHost::SetValueV(const VARIANT& value) {
    if (!m_plugin) return;
    if (m_plugin2) {
        m_plugin2->SetValueV(value);
        return;
    }
    VARIANT text;
    VariantInit(&text);
    if (FAILED(VariantChangeTypeEx(&text, &value, 0, 0, VT_BSTR))) return;
    m_plugin->SetValue(text.bstrVal);
    VariantClear(&text);
}

void CCustomPointHost::SetValue(const QString& text) {
    if (!m_plugin) return;
    BSTR b = QStringToBstr(text);
    if (!b) throw std::bad_alloc();
    if (m_plugin2) {
        VARIANT v;
        VariantInit(&v);
        v.vt = VT_BSTR;
        v.bstrVal = b;
        m_plugin2->SetValueV(v);
        VariantClear(&v);
        return;
    }
    m_plugin->SetValue(b);
    SysFreeString(b);
}

int CCustomPointHost::GetHeight(HDC dc, int width) {
    if (!m_plugin) return CBasePoint::GetHeight(dc, width) + 32;
    UINT height = 0;
    m_plugin->GetHeight(dc, UINT(std::max(0, width)), &height);
    return int(std::min<UINT>(height, 0x7FFFFFFF));
}

int CCustomPointHost::Paint(HDC dc) {
    if (!dc) {
        if (m_plugin) {
            RECT r = m_rect;
            m_plugin->Paint(nullptr, &r);
        }
        return 0;
    }
    if (m_plugin) {
        CVisualStyle* style = GetVisualStyle();
        SetTextColor(dc, RGB(0, 0, 0));
        SetBkMode(dc, TRANSPARENT);
        if (style) SelectObject(dc, style->m_normalFont);
        RECT r = m_rect;
        m_plugin->Paint(dc, &r);
        return m_rect.bottom - m_rect.top;
    }
    // The placeholder: the caption, then a box naming the missing class.
    const int caption = CBasePoint::Paint(dc);
    RECT box{m_rect.left, m_rect.top + caption, m_rect.right, m_rect.bottom};
    SelectObject(dc, GetStockObject(BLACK_PEN));
    SelectObject(dc, GetStockObject(NULL_BRUSH));
    Rectangle(dc, box.left, box.top, box.right, box.bottom);
    CVisualStyle* style = GetVisualStyle();
    if (style) SelectObject(dc, style->m_normalFont);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, style ? style->m_textColour : 0);
    const QString text = QStringLiteral("CUSTOM POINT:\n") + m_pluginType;
    RECT measure = box;
    const int textHeight = DrawText(dc, text, &measure, kPlaceholderFlags | DT_CALCRECT);
    RECT inside = box;
    inside.top += std::max(0, (int(box.bottom - box.top) - textHeight) / 2);
    DrawText(dc, text, &inside, kPlaceholderFlags);
    return m_rect.bottom - m_rect.top;
}

void CCustomPointHost::DefaultPaint(HDC dc, RECT* rect) {
    if (!dc) return;
    CVisualStyle* style = GetVisualStyle();
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, style ? style->m_textColour : 0);
    SelectObject(dc, CaptionFont());
    RECT r = *rect;
    DrawText(dc, m_displayCaption, &r, DT_WORDBREAK | DT_NOPREFIX | DT_CALCRECT);
    r.right = rect->right;
    const int h = DrawText(dc, m_displayCaption, &r, DT_WORDBREAK | DT_NOPREFIX);
    rect->top += h + 2;
    if (style) SelectObject(dc, style->m_normalFont);
}

void CCustomPointHost::OnTap(int x, int y) {
    if (m_plugin)
        m_plugin->OnTap(UINT(x), UINT(y));
    else
        CBasePoint::OnTap(x, y);
}

void CCustomPointHost::OnCommand(WPARAM wParam, LPARAM lParam) {
    if (m_plugin) m_plugin->OnCommand(wParam, lParam);
}

void CCustomPointHost::OnDep(CBasePoint* precedent) {
    if (m_plugin) m_plugin->OnDep(precedent ? precedent->GetIPoint() : nullptr);
}

BOOL CCustomPointHost::GetOutputString(const VARIANT& value, const QString& baseFile, int index,
                                       QString& out) {
    if (m_plugin2) {
        BSTR file = QStringToBstr(baseFile);
        BSTR text = nullptr;
        const HRESULT hr = m_plugin2->GetOutputString(value, file, UINT(index), &text);
        SysFreeString(file);
        if (hr == S_OK) {
            out = BstrToQString(text);
            SysFreeString(text);
            return TRUE;
        }
        SysFreeString(text);
    }
    return CBasePoint::GetOutputString(value, baseFile, index, out);
}

void CCustomPointHost::GetDisplayName(QString& out, BOOL captionForm) {
    if (!captionForm && !m_name.isEmpty()) {
        out = m_name;
        return;
    }
    QString type = m_pluginType;
    if (type.startsWith(QLatin1String("ORDL."))) type = type.mid(5);
    if (type == QLatin1String("Snapwell")) type = QStringLiteral("Camera");
    out = u'[' + type + QStringLiteral("] ");
    if (m_caption.size() >= 25)
        out += m_caption.left(24) + QStringLiteral("...");
    else
        out += m_caption;
}

int CCustomPointHost::GetImageIndex() {
    CPointClassList* list = GetPointClassList();
    if (!list) return POINT_CUSTOM;
    list->EnsureScanned();
    const int index = list->ImageIndexOf(m_classId);
    return index > 0 ? index : POINT_CUSTOM;
}

BOOL CCustomPointHost::Configure() {
    if (!m_plugin) return FALSE;
    VARIANT_BOOL changed = VARIANT_FALSE;
    m_plugin->Configure(&changed);
    return changed != 0;
}

void CCustomPointHost::OnTelegram(IDispatch* telegram) {
    if (!m_plugin || !telegram) return;
    ITelegram* t = nullptr;
    if (FAILED(telegram->QueryInterface(IID_ITelegram, reinterpret_cast<void**>(&t))) || !t) return;
    m_plugin->OnTelegram(t);
    t->Release();
}

HRESULT CCustomPointHost::GetCustomObject(IDispatch** out) {
    *out = nullptr;
    if (!m_plugin) return S_FALSE;
    return m_plugin->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(out));
}
