// CBasePoint: what every point has (identity, texts, flags, Default, value and
// dependents), the base part of every point record, IPoint, and the virtual
// operations through which pages, the page view, the property sheets and the
// outputs drive a point. Point types override the operations they need.
#pragma once

#include "core/ComObject.h"
#include "core/interfaces/IPoint.h"
#include "platform/win/Gdi.h"
#include "platform/win/Window.h"  // PlaceChildControl

#include <QString>

#include <vector>

class CArchive;
class CPage;
class CPageViewSite;
class CQuartoProject;
class CVisualStyle;

// Point type codes (the page record's per-point code).
enum : int32_t {
    POINT_BOOLEAN = 1,
    POINT_SELECTION = 2,
    POINT_EDIT = 3,
    POINT_DROPLIST = 4,
    POINT_LINK = 5,
    POINT_TIMESTAMP = 6,
    POINT_LAYOUT = 7,
    POINT_OUTLOOK = 8,
    POINT_MATH = 9,
    POINT_LOGIC = 10,
    POINT_SKETCH = 11,
    POINT_CUSTOM = 12,
    POINT_FILE = 13,
};

// Points that take telegrams (the custom point host) also derive from this.
class CTelegramTarget {
public:
    virtual void OnTelegram(IDispatch* telegram) = 0;

protected:
    ~CTelegramTarget() = default;
};

class CBasePoint : public CComObject {
public:
    explicit CBasePoint(CPage* page);
    ~CBasePoint() override;

    // Points made while a file is read share blocks of memory (PointBlocks.h).
    static void* operator new(size_t size);
    static void operator delete(void* point, size_t size) noexcept;

    // The point record (base part; types write theirs after it).
    virtual void Serialize(CArchive& ar);

    // ---- virtual operations, in slot order ----
    virtual void Init();
    virtual void Show(CPageViewSite* view);
    virtual BOOL Verify(BOOL validate);
    virtual void SetValueV(const VARIANT& value);
    virtual void SetValue(const QString& text);
    virtual int GetHeight(HDC dc, int width);
    virtual int Paint(HDC dc);
    virtual void OnTap(int x, int y);
    virtual void OnCommand(WPARAM wParam, LPARAM lParam);
    virtual void OnDep(CBasePoint* precedent);
    virtual BOOL GetOutputString(const VARIANT& value, const QString& baseFile, int index,
                                 QString& out);
    virtual void GetDisplayName(QString& out, BOOL captionForm);
    virtual int GetImageIndex();
    // Whether the page view shows the hand cursor over the point (a point that is a link
    // to somewhere else answers TRUE).
    virtual BOOL UsesHandCursor() const;
    // IPoint.Custom: S_OK and NULL but for the custom point host.
    virtual HRESULT GetCustomObject(IDispatch** out);
    // IPoint.SaveSketchImage: only the Sketch point writes a picture.
    virtual HRESULT WriteSketchImage(const VARIANT& value, const QString& fileName);

    // ---- helpers ----
    QString GetValueText() const;
    BOOL StoreValue(const QString& text);
    BOOL StoreVariantValue(const VARIANT& value);
    void AddDependent(CBasePoint* point);
    void RemoveDependent(CBasePoint* point);
    void ClearDependents() { m_dependents.clear(); }
    const std::vector<CBasePoint*>& GetDependents() const { return m_dependents; }
    void UpdateDependents();
    void Invalidate(const RECT* rect = nullptr);
    BOOL IsReadOnlyRun() const;
    CVisualStyle* GetVisualStyle() const;
    // The version of the file the project reads, the current one otherwise.
    int32_t FormatVersion() const;
    BOOL IsFormatVersionAtLeast(int32_t n) const { return FormatVersion() >= n; }
    // A size as files before version 21 wrote it (in steps of five), as a
    // size now; a damaged file's number is held to what the field can hold.
    static int32_t SizeFromSteps(int32_t steps) noexcept;
    void MakeNameUnique();
    void EnsureUniqueId(BOOL reset);
    // Both, as a point does once it has read its record.
    void SettleNameAndId() {
        MakeNameUnique();
        EnsureUniqueId(FALSE);
    }

    CPage* GetPage() const { return m_page; }
    CQuartoProject* GetProject() const;
    IPoint* GetIPoint() { return &m_xPoint; }
    // The point behind an IPoint when it is one of ours and alive, else NULL.
    static CBasePoint* FromIPoint(IPoint* point) noexcept;

    const char* m_typeName = "";
    int32_t m_typeCode = 0;
    uint32_t m_unique = 0;
    QString m_name;
    QString m_caption;
    QString m_help;
    int32_t m_bold = 1;
    int32_t m_required = 0;
    int32_t m_visibleOnPage = 1;
    int32_t m_includeInDataStore = 1;
    int32_t m_retainSessionValue = 0;
    QString m_default;
    RECT m_rect{0, 0, 0, 0};
    int m_height = 0;
    BOOL m_shown = TRUE;
    QString m_displayCaption;
    VARIANT m_value;

protected:
    void OnDetach() noexcept override;
    // The font of the caption: bold or normal as Bold says.
    HFONT CaptionFont() const;

private:
    class XPoint : public CDualPart<IPoint> {
    public:
        using CDualPart::CDualPart;
        HRESULT get_Value(BSTR* out) noexcept override;
        HRESULT put_Value(BSTR value) noexcept override;
        HRESULT get_Application(IDispatch** out) noexcept override;
        HRESULT get_Project(IProject** out) noexcept override;
        HRESULT get_Page(IPage** out) noexcept override;
        HRESULT get_Unique(int32_t* out) noexcept override;
        HRESULT get_TypeName(BSTR* out) noexcept override;
        HRESULT get_TypeCode(int32_t* out) noexcept override;
        HRESULT get_Custom(IDispatch** out) noexcept override;
        HRESULT get_Name(BSTR* out) noexcept override;
        HRESULT put_Name(BSTR value) noexcept override;
        HRESULT get_Caption(BSTR* out) noexcept override;
        HRESULT put_Caption(BSTR value) noexcept override;
        HRESULT get_Help(BSTR* out) noexcept override;
        HRESULT put_Help(BSTR value) noexcept override;
        HRESULT get_Default(BSTR* out) noexcept override;
        HRESULT put_Default(BSTR value) noexcept override;
        HRESULT get_Required(VARIANT_BOOL* out) noexcept override;
        HRESULT put_Required(VARIANT_BOOL value) noexcept override;
        HRESULT get_Visible(VARIANT_BOOL* out) noexcept override;
        HRESULT put_Visible(VARIANT_BOOL value) noexcept override;
        HRESULT get_Results(VARIANT_BOOL* out) noexcept override;
        HRESULT put_Results(VARIANT_BOOL value) noexcept override;
        HRESULT get_Bold(VARIANT_BOOL* out) noexcept override;
        HRESULT put_Bold(VARIANT_BOOL value) noexcept override;
        HRESULT AddDependent(IPoint* point) noexcept override;
        HRESULT UpdateDependents() noexcept override;
        HRESULT get_VariantValue(VARIANT* out) noexcept override;
        HRESULT put_VariantValue(VARIANT value) noexcept override;
        HRESULT SaveSketchImage(VARIANT value, BSTR fileName) noexcept override;

        CBasePoint* Self() const;
    };

    CPage* m_page;
    std::vector<CBasePoint*> m_dependents;
    XPoint m_xPoint{this};
};

// Writes a file attachment value to a file beside baseFile (see the .cpp) and
// gives the file's name without its folder; FALSE when value is not an
// attachment or the file cannot be written.
BOOL ExportFileBlob(const VARIANT& value, const QString& baseFile, int index, QString& out);

// The file an output writes a point's file value to: baseFile without its
// extension (cut in its last path component only), "_<index>" when index > 0,
// then "_" and suffix.
QString OutputFileBeside(const QString& baseFile, int index, const QString& suffix);

// QString <-> BSTR at the interfaces.
BSTR QStringToBstr(const QString& s);
QString BstrToQString(BSTR s);
