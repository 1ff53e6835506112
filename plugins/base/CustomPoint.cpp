// CCustomPoint.
#include "plugins/base/CustomPoint.h"

#include "core/interfaces/IApplication.h"
#include "plugins/base/PluginModule.h"
#include "platform/win/Window.h"

#include <new>
#include <type_traits>

namespace ordlplugin {

// Base of a point plugin reached through COM. The nested XPoint object takes the host's calls and
// runs them through Call, which opens a module scope and turns exceptions into HRESULTs, before
// handing them to the CCustomPoint method of the same name. The default methods pass the work back
// to the site stored by SetSite, so a derived class can replace an operation or build on the
// site's behaviour. Loading and saving go through WithBag, which makes the property bag current
// just for that operation; the property helpers fail at other times.
BSTR ToBstr(const QString& s) {
    return SysAllocStringLen(reinterpret_cast<LPCOLESTR>(s.utf16()), UINT(s.size()));
}

// The length comes from the BSTR's own prefix, not from a terminator, so embedded null characters
// survive. A null BSTR counts as an empty string, as COM prescribes.
QString FromBstr(BSTR s) {
    if (!s) return QString();
    return QString::fromUtf16(reinterpret_cast<const char16_t*>(s), SysStringLen(s));
}

// Each object holds one module lock from here to its destructor, so the two calls must stay
// paired.
CCustomPoint::CCustomPoint() { LockModule(); }

CCustomPoint::~CCustomPoint() { UnlockModule(); }

ULONG CCustomPoint::ExternalAddRef() noexcept { return ++m_refs; }

ULONG CCustomPoint::ExternalRelease() noexcept {
    // Kept in a local because m_refs is gone once the object has deleted itself.
    const ULONG n = --m_refs;
    if (n == 0) {
        // The derived destructor may call the site (a timer to delete): it
        // runs in the module's scope like every other call.
        try {
            // Being a local of this function and not part of the object, the scope stays open
            // until the whole destructor chain, UnlockModule included, has run.
            CModuleScope scope;
            delete this;
        } catch (...) {
        }
    }
    return n;
}

HRESULT CCustomPoint::ExternalQueryInterface(REFIID iid, void** ppv) noexcept {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // IUnknown is answered with the same pointer each time, because COM compares IUnknown pointers
    // to decide whether two interfaces belong to one object. Each branch casts to the exact
    // interface before the pointer becomes void*, since the nested objects have different
    // addresses.
    if (iid == IID_IUnknown || iid == IID_ICustomPoint)
        *ppv = static_cast<ICustomPoint*>(&m_xPoint);
    else if (iid == IID_IPersistPropertyBag || iid == IID_IPersist)
        *ppv = static_cast<IPersistPropertyBag*>(&m_xPersist);
    else if (iid == IID_IDispatch && m_answerDispatch)
        *ppv = static_cast<IDispatch*>(&m_xDispatch);
    else
        *ppv = QueryPointInterface(iid);
    if (!*ppv) return E_NOINTERFACE;
    // The caller's reference is added here for every successful branch, the one through
    // QueryPointInterface included; if that method added one itself, the count would never reach
    // zero.
    ExternalAddRef();
    return S_OK;
}

// Every COM method: the module's scope, and no exception leaves.
template <class F>
HRESULT CCustomPoint::Call(F&& body) noexcept {
    try {
        // Opened inside the try, so the scope is closed again before a handler picks the HRESULT.
        CModuleScope scope;
        return body();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_FAIL;
    }
}

// ---- defaults of the virtual operations: the site's own behaviour ----

void CCustomPoint::Show() {
    // Without a site the defaults quietly do nothing; Verify and GetHeight then answer 0.
    if (m_pSite) m_pSite->DefaultShow();
}

int CCustomPoint::Verify() {
    VARIANT_BOOL answer = 0;
    if (m_pSite) m_pSite->DefaultVerify(&answer);
    return int(answer);  // sign-extended: VARIANT_TRUE arrives as -1
}

void CCustomPoint::Hide() {
    if (m_pSite) m_pSite->DefaultHide();
}

void CCustomPoint::SetValue(const QString& text) {
    if (!m_pSite) return;
    BSTR b = ToBstr(text);
    // A void method cannot report the failure, so it throws, and Call turns that into
    // E_OUTOFMEMORY for the host.
    if (!b) throw std::bad_alloc();
    m_pSite->DefaultSetValue(b);
    SysFreeString(b);
}

int CCustomPoint::GetHeight(HDC dc, UINT width) {
    UINT height = 0;
    if (m_pSite) m_pSite->DefaultGetHeight(dc, width, &height);
    return int(height);
}

int CCustomPoint::CaptionBoxHeight(HDC dc, UINT width, int boxWidth) {
    // A boxWidth of 0 or less puts the box below the caption and adds 20 for it. Otherwise the box
    // sits to the right and the caption wraps in what is left: width 200 with boxWidth 60 measures
    // the caption at 140, and a caption height of 14 gives 20 while 34 stays 34. The qualified
    // GetHeight skips overrides, so an override can call this helper without recursing.
    if (boxWidth <= 0) return CCustomPoint::GetHeight(dc, width) + 20;
    const int narrowed = std::max(0, int(width) - boxWidth);
    return std::max(20, CCustomPoint::GetHeight(dc, UINT(narrowed)));
}

RECT CCustomPoint::PaintCaptionBox(HDC dc, const RECT& whole, int boxWidth) {
    RECT caption = whole;
    // The layout has to agree with CaptionBoxHeight. For whole = {0, 0, 200, 50} and boxWidth 60
    // the caption gets {0, 0, 140, 50}, middle is 25 and the box is {140, 15, 200, 35}: 20 tall
    // and centred.
    if (boxWidth > 0) {
        caption.right = whole.right - boxWidth;
        CCustomPoint::Paint(dc, &caption);
        const int middle = (whole.top + whole.bottom) / 2;
        return RECT{caption.right, middle - 10, whole.right, middle + 10};
    }
    CCustomPoint::Paint(dc, &caption);  // moves its top below the caption
    // Read after Paint, because caption.top then marks where the caption ended; the box gets the
    // rest at full width.
    return RECT{whole.left, caption.top, whole.right, whole.bottom};
}

void CCustomPoint::Paint(HDC dc, RECT* rect) {
    if (m_pSite) m_pSite->DefaultPaint(dc, rect);
}

void CCustomPoint::OnTap(UINT x, UINT y) {
    if (m_pSite) m_pSite->DefaultOnTap(x, y);
}

void CCustomPoint::OnCommand(WPARAM wParam, LPARAM lParam) {
    if (m_pSite) m_pSite->DefaultOnCommand(wParam, lParam);
}

void CCustomPoint::OnDep(IPoint* precedent) {
    if (m_pSite) m_pSite->DefaultOnDep(precedent);
}

HRESULT CCustomPoint::AcceptSite(ICustomPointSite* site) {
    m_pSite = site;  // kept without a reference, never released
    return S_OK;
}

// ---- helpers ----

HRESULT CCustomPoint::SetSiteValue(const QString& text) {
    // Calls the site's SetValue, where CCustomPoint::SetValue calls DefaultSetValue, and hands the
    // site's HRESULT back.
    if (!m_pSite) return E_FAIL;
    BSTR b = ToBstr(text);
    if (!b) return E_OUTOFMEMORY;
    const HRESULT hr = m_pSite->SetValue(b);
    SysFreeString(b);
    return hr;
}

HRESULT CCustomPoint::Invalidate() { return m_pSite ? m_pSite->Invalidate() : E_FAIL; }

BOOL CCustomPoint::WriteProperty(const QString& name, const VARIANT& value) {
    if (!m_pPropBag) return FALSE;
    // Owns the null-terminated name, so it must live until Write returns.
    const std::u16string key = name.toStdU16String();
    VARIANT copy;
    VariantInit(&copy);
    // The bag gets a copy, so the caller's variant stays untouched and remains the caller's to
    // clear.
    if (FAILED(VariantCopy(&copy, &value))) return FALSE;
    const HRESULT hr = m_pPropBag->Write(key.c_str(), &copy);
    VariantClear(&copy);
    return SUCCEEDED(hr);
}

BOOL CCustomPoint::ReadProperty(const QString& name, VARIANT* value) {
    if (!m_pPropBag || !value) return FALSE;
    const std::u16string key = name.toStdU16String();
    return SUCCEEDED(m_pPropBag->Read(key.c_str(), value, nullptr));
}

BOOL CCustomPoint::WriteIntProperty(const QString& name, int32_t value) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I4;
    v.lVal = value;
    return WriteProperty(name, v);
}

BOOL CCustomPoint::WriteStringProperty(const QString& name, const QString& value) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = ToBstr(value);
    // SysAllocStringLen gives a non-null BSTR even for an empty text, so null means that memory
    // ran out.
    if (!v.bstrVal) return FALSE;
    const BOOL ok = WriteProperty(name, v);
    VariantClear(&v);
    return ok;
}

BOOL CCustomPoint::WriteFloatProperty(const QString& name, float value) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_R4;
    v.fltVal = value;
    return WriteProperty(name, v);
}

// The property converted to type in *out (which the caller clears); FALSE
// when it is missing or does not convert.
BOOL CCustomPoint::ReadConverted(const QString& name, VARTYPE type, VARIANT* out) {
    VARIANT raw;
    // VT_EMPTY lets the bag deliver the value in the type it holds; the conversion follows below,
    // so a property held as the text "12" still reads as the integer 12.
    VariantInit(&raw);
    if (!ReadProperty(name, &raw)) return FALSE;
    const HRESULT hr = VariantChangeTypeEx(out, &raw, 0, 0, type);
    VariantClear(&raw);
    return SUCCEEDED(hr);
}

BOOL CCustomPoint::ReadIntProperty(const QString& name, int32_t& value) {
    VARIANT v;
    VariantInit(&v);
    // On failure value is left alone, so what the caller put there serves as the default. A VT_I4
    // variant owns nothing and needs no clearing.
    if (!ReadConverted(name, VT_I4, &v)) return FALSE;
    value = v.lVal;
    return TRUE;
}

BOOL CCustomPoint::ReadStringProperty(const QString& name, QString& value) {
    VARIANT v;
    VariantInit(&v);
    if (!ReadConverted(name, VT_BSTR, &v)) return FALSE;
    value = FromBstr(v.bstrVal);
    // FromBstr made its own copy of the characters, so the BSTR can be freed.
    VariantClear(&v);
    return TRUE;
}

BOOL CCustomPoint::ReadFloatProperty(const QString& name, float& value) {
    VARIANT v;
    VariantInit(&v);
    if (!ReadConverted(name, VT_R4, &v)) return FALSE;
    value = v.fltVal;
    return TRUE;
}

BOOL CCustomPoint::LoadProperties() {
    // The result is dropped on purpose of the return below: a property that is missing or does not
    // convert keeps its member's present value and does not make Load fail.
    ReadProperties(Properties());
    return TRUE;
}

BOOL CCustomPoint::SaveProperties() {
    WriteProperties(Properties());
    return TRUE;
}

BOOL CCustomPoint::WriteProperties(std::span<const CPointProperty> properties) {
    BOOL all = TRUE;
    for (const CPointProperty& p : properties) {
        const QString name = QString::fromLatin1(p.name);
        const BOOL ok = std::visit(
            [&](auto* member) -> BOOL {
                using T = std::remove_pointer_t<decltype(member)>;
                // The member's type picks the variant type: QString goes out as VT_BSTR, float as
                // VT_R4 and the rest, bool included, as VT_I4, so true is written as 1.
                if constexpr (std::is_same_v<T, QString>)
                    return WriteStringProperty(name, *member);
                else if constexpr (std::is_same_v<T, float>)
                    return WriteFloatProperty(name, *member);
                else
                    return WriteIntProperty(name, int32_t(*member));
            },
            p.value);
        // One failure is remembered but does not stop the loop, so the remaining properties are
        // still written.
        if (!ok) all = FALSE;
    }
    return all;
}

BOOL CCustomPoint::ReadProperties(std::span<const CPointProperty> properties) {
    BOOL all = TRUE;
    for (const CPointProperty& p : properties) {
        const QString name = QString::fromLatin1(p.name);
        const BOOL ok = std::visit(
            [&](auto* member) -> BOOL {
                using T = std::remove_pointer_t<decltype(member)>;
                if constexpr (std::is_same_v<T, QString>) {
                    return ReadStringProperty(name, *member);
                } else if constexpr (std::is_same_v<T, float>) {
                    return ReadFloatProperty(name, *member);
                } else if constexpr (std::is_same_v<T, bool>) {
                    // A bool cannot bind to the int32_t reference, so it is read through n. Any
                    // nonzero number counts as true, which covers a VT_BOOL true, converted to -1.
                    int32_t n = *member ? 1 : 0;
                    if (!ReadIntProperty(name, n)) return FALSE;
                    *member = n != 0;
                    return TRUE;
                } else {
                    return ReadIntProperty(name, *member);
                }
            },
            p.value);
        if (!ok) all = FALSE;
    }
    return all;
}

BOOL CCustomPoint::IsHostVersionAtLeast(const QString& required) {
    if (!m_pSite) return FALSE;
    IApplication* app = nullptr;
    if (FAILED(m_pSite->GetApplication(&app)) || !app) return FALSE;
    BSTR version = nullptr;
    const HRESULT hr = app->get_Version(&version);
    // Released before hr is checked, so the failing path gives the reference back too.
    app->Release();
    if (FAILED(hr)) return FALSE;
    const QString host = FromBstr(version);
    SysFreeString(version);
    // Compared in packed form, because as plain text "10" would sort before "9".
    return PackVersion(host) >= PackVersion(required);
}

int CCustomPoint::PlaceChildControl(HWND child, const RECT* rect) {
    if (!child || !rect) return 0;
    // The leading :: selects the free function of Window.h; without it the name would find this
    // method.
    return ::PlaceChildControl(child, *rect);
}

// ---- ICustomPoint ----

HRESULT CCustomPoint::XPoint::SetSite(ICustomPointSite* site) noexcept {
    return Self()->Call([&] { return Self()->AcceptSite(site); });
}

HRESULT CCustomPoint::XPoint::Configure(VARIANT_BOOL* changed) noexcept {
    return Self()->Call([&]() -> HRESULT {
        const BOOL result = Self()->Configure();
        // The answer pointer is optional: the operation has already run when it is null. Verify
        // and GetHeight keep the same rule.
        if (changed) *changed = VARIANT_BOOL(result);  // TRUE arrives as 1
        return S_OK;
    });
}

HRESULT CCustomPoint::XPoint::Init() noexcept {
    return Self()->Call([&] {
        Self()->Init();
        return S_OK;
    });
}

HRESULT CCustomPoint::XPoint::Show() noexcept {
    return Self()->Call([&] {
        Self()->Show();
        return S_OK;
    });
}

HRESULT CCustomPoint::XPoint::Verify(VARIANT_BOOL* valid) noexcept {
    return Self()->Call([&]() -> HRESULT {
        const int result = Self()->Verify();
        if (valid) *valid = Self()->VerifyAnswer(result);
        return S_OK;
    });
}

HRESULT CCustomPoint::XPoint::Hide() noexcept {
    return Self()->Call([&] {
        Self()->Hide();
        return S_OK;
    });
}

HRESULT CCustomPoint::XPoint::SetValue(BSTR value) noexcept {
    return Self()->Call([&] {
        Self()->SetValue(FromBstr(value));
        return S_OK;
    });
}

HRESULT CCustomPoint::XPoint::GetHeight(HDC dc, UINT width, UINT* height) noexcept {
    return Self()->Call([&]() -> HRESULT {
        const int h = Self()->GetHeight(dc, width);
        // Clamped before the conversion, since -1 as a UINT would become 4294967295.
        if (height) *height = UINT(std::max(0, h));
        return S_OK;
    });
}

HRESULT CCustomPoint::XPoint::Paint(HDC dc, RECT* item) noexcept {
    return Self()->Call([&]() -> HRESULT {
        // Paint may move the rectangle's top, so it works on a copy and the host's RECT stays as
        // it was. A null item becomes an empty rectangle.
        RECT copy = item ? *item : RECT{0, 0, 0, 0};
        Self()->Paint(dc, &copy);
        return S_OK;
    });
}

HRESULT CCustomPoint::XPoint::OnTap(UINT x, UINT y) noexcept {
    return Self()->Call([&] {
        Self()->OnTap(x, y);
        return S_OK;
    });
}

HRESULT CCustomPoint::XPoint::OnCommand(UINT_PTR wParam, LONG_PTR lParam) noexcept {
    return Self()->Call([&] {
        Self()->OnCommand(wParam, lParam);
        return S_OK;
    });
}

HRESULT CCustomPoint::XPoint::OnDep(IPoint* precedent) noexcept {
    return Self()->Call([&] {
        Self()->OnDep(precedent);
        return S_OK;
    });
}

HRESULT CCustomPoint::XPoint::OnTelegram(ITelegram* telegram) noexcept {
    return Self()->Call([&] {
        Self()->OnTelegram(telegram);
        return S_OK;
    });
}

// ---- IPersistPropertyBag ----

HRESULT CCustomPoint::XPersist::GetClassID(CLSID* clsid) noexcept {
    if (!clsid) return E_POINTER;
    // Fails until m_pClsid has been set.
    if (!Self()->m_pClsid) return E_FAIL;
    *clsid = *Self()->m_pClsid;
    return S_OK;
}

HRESULT CCustomPoint::XPersist::InitNew() noexcept { return E_NOTIMPL; }

HRESULT CCustomPoint::XPersist::Load(IPropertyBag* bag, IErrorLog*) noexcept {
    return Self()->WithBag(bag, &CCustomPoint::LoadProperties);
}

// Both flags are ignored, so SaveProperties runs in full whatever the host passes.
HRESULT CCustomPoint::XPersist::Save(IPropertyBag* bag, BOOL, BOOL) noexcept {
    return Self()->WithBag(bag, &CCustomPoint::SaveProperties);
}

// The bag is current only for the length of the operation, whatever happens.
HRESULT CCustomPoint::WithBag(IPropertyBag* bag, BOOL (CCustomPoint::*op)()) noexcept {
    const HRESULT hr = Call([&]() -> HRESULT {
        m_pPropBag = bag;
        return (this->*op)() ? S_OK : E_FAIL;
    });
    // Reached on every path, because Call has already turned any exception into an HRESULT. From
    // here on ReadProperty and WriteProperty answer FALSE again.
    m_pPropBag = nullptr;
    return hr;
}

}  // namespace ordlplugin
