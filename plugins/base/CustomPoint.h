// CCustomPoint: the base of every plug-in's point class. It implements the
// custom point contract (ICustomPoint, IPersistPropertyBag and, on request,
// an IDispatch that answers E_NOTIMPL) and turns each call into one virtual
// operation; a point class overrides the operations it needs and never writes
// a COM method itself.
//
// What the base guarantees the derived class:
//   - every COM method runs inside the module's scope (its string table and
//     resources are the current ones) and catches every exception, answering
//     E_FAIL; nothing thrown in a point class reaches the host;
//   - the site (m_pSite) is set by SetSite before any other call and kept
//     without a reference; the defaults of the virtual operations call the
//     site's Default* methods;
//   - m_pPropBag is set only inside LoadProperties and SaveProperties, so the
//     property helpers work there and answer FALSE anywhere else;
//   - each live object holds the module's lock: DllCanUnloadNow answers S_FALSE
//     while one exists.
//
// A point class:
//
//   class CCounterPoint final : public ordlplugin::CCustomPoint {
//   public:
//       CCounterPoint() { m_pClsid = &CLSID_Counter; }
//       std::vector<ordlplugin::CPointProperty> Properties() override {
//           return {{"Step", &m_step}};
//       }
//       ...
//   };
//
// and its module (PluginModule.h) names the class, its ProgID and its maker.
#pragma once

#include "core/interfaces/ICustomPoint.h"
#include "platform/com/Unknown.h"
#include "platform/com/Variant.h"
#include "platform/win/Gdi.h"

#include <QString>

#include <atomic>
#include <span>
#include <variant>
#include <vector>

namespace ordlplugin {

class CCustomPoint;

// One setting a point keeps in its record: the property's name and the member that holds it.
// A flag is stored as a whole number (1 or 0) and read back as set when non-zero. A point
// lists its settings once, in the order they are stored, and loads and saves through the list.
struct CPointProperty {
    const char* name;
    std::variant<int32_t*, bool*, float*, QString*> value;
};

// Texts across the contract: a new BSTR (NULL when out of memory), and a
// BSTR's text (empty for NULL).
BSTR ToBstr(const QString& s);
QString FromBstr(BSTR s);

// An interface part of a point object: IUnknown goes to the object, so that
// every part shows one identity and one count.
template <class I>
class CPointPart : public I {
public:
    explicit CPointPart(CCustomPoint* owner) : m_owner(owner) {}
    HRESULT QueryInterface(REFIID iid, void** ppv) noexcept override;
    ULONG AddRef() noexcept override;
    ULONG Release() noexcept override;
    CCustomPoint* Self() const { return m_owner; }

private:
    CCustomPoint* m_owner;
};

class CCustomPoint {
public:
    CCustomPoint();
    virtual ~CCustomPoint();
    CCustomPoint(const CCustomPoint&) = delete;
    CCustomPoint& operator=(const CCustomPoint&) = delete;

    // The object's identity (its ICustomPoint), not AddRef'd.
    ICustomPoint* GetInterface() { return &m_xPoint; }
    ULONG ExternalAddRef() noexcept;
    ULONG ExternalRelease() noexcept;
    HRESULT ExternalQueryInterface(REFIID iid, void** ppv) noexcept;

    // ---- virtual operations, with the defaults the base gives ----
    // The settings a point keeps in its record, in the order they are stored; the default
    // Load/Save read and write them (a missing one keeps its member) and answer TRUE.
    virtual std::vector<CPointProperty> Properties() { return {}; }
    // Settings through the property helpers; FALSE makes Load/Save fail.
    virtual BOOL LoadProperties();
    virtual BOOL SaveProperties();
    // The settings dialog; TRUE when the settings changed.
    virtual BOOL Configure() { return FALSE; }
    virtual void Init() {}
    virtual void Show();
    // Non-zero: valid. The default is the site's rule (the Required test).
    virtual int Verify();
    virtual void Hide();
    virtual void SetValue(const QString& text);
    // dc may be NULL (measure without a device).
    virtual int GetHeight(HDC dc, UINT width);
    // dc NULL: hide the embedded controls, draw nothing. rect is a copy of the
    // point's rectangle.
    virtual void Paint(HDC dc, RECT* rect);
    // A point with a box for its value: with boxWidth > 0 the caption stands left of a box of
    // that width, 20 pixels high and centred; otherwise the caption stands above a box 20 high
    // across the whole width. The height of such a point, and its painting: the caption is
    // drawn and the box's rectangle answered.
    int CaptionBoxHeight(HDC dc, UINT width, int boxWidth);
    RECT PaintCaptionBox(HDC dc, const RECT& whole, int boxWidth);
    virtual void OnTap(UINT x, UINT y);
    // A WM_COMMAND notification from any child of the page window: filter by
    // the sending window (lParam).
    virtual void OnCommand(WPARAM wParam, LPARAM lParam);
    // The precedent that changed (lent for the call; may be NULL).
    virtual void OnDep(IPoint* precedent);
    // A telegram to the project's custom points (lent for the call).
    virtual void OnTelegram(ITelegram*) {}

protected:
    // ---- hooks for the few plug-ins whose frame differs ----
    // SetSite: stores the site. A plug-in that needs ICustomPointSite2 asks
    // for it here (and releases the reference the query added).
    virtual HRESULT AcceptSite(ICustomPointSite* site);
    // The Verify answer as the host receives it: the result truncated to 16
    // bits (TRUE arrives as 1).
    virtual VARIANT_BOOL VerifyAnswer(int result) { return VARIANT_BOOL(result); }
    // Makes QueryInterface answer IDispatch (every member E_NOTIMPL), so that
    // the host's IPoint.Custom can hand the object to another point.
    void AnswerDispatch() { m_answerDispatch = true; }
    // A further interface part of the derived class (a CPointPart), not
    // AddRef'd; NULL when it has none for iid.
    virtual void* QueryPointInterface(REFIID) { return nullptr; }

    // ---- helpers ----
    HRESULT SetSiteValue(const QString& text);
    HRESULT Invalidate();
    // FALSE without a current bag or when the bag refuses the value.
    BOOL WriteProperty(const QString& name, const VARIANT& value);
    // FALSE without a current bag or when the bag lacks the property; value
    // must be empty on entry.
    BOOL ReadProperty(const QString& name, VARIANT* value);
    BOOL WriteIntProperty(const QString& name, int32_t value);
    BOOL WriteStringProperty(const QString& name, const QString& value);
    BOOL WriteFloatProperty(const QString& name, float value);
    // FALSE, target unchanged, when the property is missing or does not
    // convert to the type asked for.
    BOOL ReadIntProperty(const QString& name, int32_t& value);
    BOOL ReadStringProperty(const QString& name, QString& value);
    BOOL ReadFloatProperty(const QString& name, float& value);
    // Each setting of the list written in turn, or read in turn (one that is missing or does
    // not convert keeps its member). FALSE when any of them failed.
    BOOL WriteProperties(std::span<const CPointProperty> properties);
    BOOL ReadProperties(std::span<const CPointProperty> properties);
    // Whether the host's IApplication.Version is at least required (both
    // "a.b.c.d", each part read as a C integer literal).
    BOOL IsHostVersionAtLeast(const QString& required);
    // The shared placement rule of embedded controls (0, 1 or 2).
    static int PlaceChildControl(HWND child, const RECT* rect);

    ICustomPointSite* m_pSite = nullptr;
    IPropertyBag* m_pPropBag = nullptr;
    const CLSID* m_pClsid = nullptr;

private:
    template <class F>
    HRESULT Call(F&& body) noexcept;
    HRESULT WithBag(IPropertyBag* bag, BOOL (CCustomPoint::*op)()) noexcept;
    BOOL ReadConverted(const QString& name, VARTYPE type, VARIANT* out);

    class XPoint final : public CPointPart<ICustomPoint> {
    public:
        using CPointPart::CPointPart;
        HRESULT SetSite(ICustomPointSite* site) noexcept override;
        HRESULT Configure(VARIANT_BOOL* changed) noexcept override;
        HRESULT Init() noexcept override;
        HRESULT Show() noexcept override;
        HRESULT Verify(VARIANT_BOOL* valid) noexcept override;
        HRESULT Hide() noexcept override;
        HRESULT SetValue(BSTR value) noexcept override;
        HRESULT GetHeight(HDC dc, UINT width, UINT* height) noexcept override;
        HRESULT Paint(HDC dc, RECT* item) noexcept override;
        HRESULT OnTap(UINT x, UINT y) noexcept override;
        HRESULT OnCommand(UINT_PTR wParam, LONG_PTR lParam) noexcept override;
        HRESULT OnDep(IPoint* precedent) noexcept override;
        HRESULT OnTelegram(ITelegram* telegram) noexcept override;
    };
    class XPersist final : public CPointPart<IPersistPropertyBag> {
    public:
        using CPointPart::CPointPart;
        HRESULT GetClassID(CLSID* clsid) noexcept override;
        HRESULT InitNew() noexcept override;
        HRESULT Load(IPropertyBag* bag, IErrorLog* log) noexcept override;
        HRESULT Save(IPropertyBag* bag, BOOL clearDirty, BOOL saveAll) noexcept override;
    };
    class XDispatch final : public CPointPart<IDispatch> {
    public:
        using CPointPart::CPointPart;
        HRESULT GetTypeInfoCount(UINT*) noexcept override { return E_NOTIMPL; }
        HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) noexcept override { return E_NOTIMPL; }
        HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) noexcept override {
            return E_NOTIMPL;
        }
        HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                       UINT*) noexcept override {
            return E_NOTIMPL;
        }
    };

    std::atomic<ULONG> m_refs{1};
    bool m_answerDispatch = false;
    XPoint m_xPoint{this};
    XPersist m_xPersist{this};
    XDispatch m_xDispatch{this};
};

template <class I>
HRESULT CPointPart<I>::QueryInterface(REFIID iid, void** ppv) noexcept {
    return m_owner->ExternalQueryInterface(iid, ppv);
}
template <class I>
ULONG CPointPart<I>::AddRef() noexcept {
    return m_owner->ExternalAddRef();
}
template <class I>
ULONG CPointPart<I>::Release() noexcept {
    return m_owner->ExternalRelease();
}

}  // namespace ordlplugin
