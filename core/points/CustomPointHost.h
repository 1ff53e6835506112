// CCustomPointHost (type code 12): a point whose drawing, input and value come
// from a plug-in object of a class in the custom point category. The host
// creates the object by CLSID, hands it a site (ICustomPointSite2), forwards
// every point operation to it, keeps its settings in a property bag stored in
// the point record, and stands in as a placeholder when the class cannot be
// created: the record then comes back out exactly as it was read.
//
// The site is an object of its own, counted apart from the point: a plug-in
// keeps it without a reference, and a plug-in object handed elsewhere through
// IPoint.Custom can outlive its point. When the point goes it releases the
// plug-in first (the site still answers during that last Release), then
// detaches the site, whose calls answer E_FAIL from then on.
#pragma once

#include "core/BasePoint.h"
#include "core/VariantMap.h"
#include "core/interfaces/ICustomPoint.h"

class CCustomPointSite;

class CCustomPointHost : public CBasePoint, public CTelegramTarget {
public:
    // classId: a new point of that class (the plug-in is created at once; the
    // id is cleared when it cannot be); NULL: the record gives the class.
    CCustomPointHost(CPage* page, const CLSID* classId);
    ~CCustomPointHost() override;

    void Serialize(CArchive& ar) override;

    void Init() override;
    void Show(CPageViewSite* view) override;
    BOOL Verify(BOOL validate) override;
    void SetValueV(const VARIANT& value) override;
    void SetValue(const QString& text) override;
    int GetHeight(HDC dc, int width) override;
    int Paint(HDC dc) override;
    void OnTap(int x, int y) override;
    void OnCommand(WPARAM wParam, LPARAM lParam) override;
    void OnDep(CBasePoint* precedent) override;
    BOOL GetOutputString(const VARIANT& value, const QString& baseFile, int index,
                         QString& out) override;
    void GetDisplayName(QString& out, BOOL captionForm) override;
    int GetImageIndex() override;
    // The plug-in's settings dialog; TRUE when the settings changed.
    virtual BOOL Configure();
    void OnTelegram(IDispatch* telegram) override;

    // (Re)creates the plug-in object of m_classId; FALSE when there is none.
    BOOL CreatePointPlugin();
    // IPoint.Custom: the plug-in object asked for IDispatch; S_FALSE and NULL
    // without a plug-in object.
    HRESULT GetCustomObject(IDispatch** out) override;

    ICustomPoint* GetPlugin() const { return m_plugin; }
    ICustomPoint2* GetPlugin2() const { return m_plugin2; }
    IPropertyBag* GetPropertyBag() { return &m_xBag; }
    ICustomPointSite2* GetSite() const;

    // Paints the caption inside rect and moves its top below it, leaving the
    // visual style's font selected; nothing with a NULL dc.
    void DefaultPaint(HDC dc, RECT* rect);

    CLSID m_classId{};
    QString m_pluginType;  // the class's short user type, e.g. "ORDL.Cascadel"
    CVariantMap m_properties;

protected:
    void OnDetach() noexcept override;

private:
    class XPropertyBag : public CInterfacePart<IPropertyBag> {
    public:
        using CInterfacePart::CInterfacePart;
        HRESULT Read(LPCOLESTR name, VARIANT* var, IErrorLog* log) noexcept override;
        HRESULT Write(LPCOLESTR name, VARIANT* var) noexcept override;
    };

    void ReleasePlugin() noexcept;
    void LoadPluginProperties();
    void SavePluginProperties();

    ICustomPoint* m_plugin = nullptr;
    ICustomPoint2* m_plugin2 = nullptr;
    CCustomPointSite* m_site = nullptr;
    XPropertyBag m_xBag{this};
};
