// CItemCollection: the collection object automation hands out for the pages
// of a project (IPages) and for the points of one page (IPoints). A new one is
// made for every request and handed out with its initial reference, so it
// lives as long as its caller keeps it. It never owns the pages or points; it
// holds a reference to its project and page objects so that a script keeping
// a collection past the project's closing gets E_UNEXPECTED instead of
// reaching freed memory.
//
// Every collection answers both interfaces. IPages serves the project's
// pages; IPoints needs a page (E_UNEXPECTED on a page collection).
#pragma once

#include "core/ComObject.h"
#include "core/EnumPart.h"
#include "core/interfaces/IPages.h"
#include "core/interfaces/IPoints.h"

#include <QString>

class CPage;
class CQuartoProject;

// How an automation index reads: a text (by-reference values followed), or
// a number converted to a 4-byte integer, or neither.
enum class AutomationIndex { Text, Number, None };
AutomationIndex ReadAutomationIndex(const VARIANT& index, QString* text, int32_t* number);
// Any index, texts included, converted to a 4-byte integer; FALSE when it
// does not convert.
BOOL AutomationIndexToInt(const VARIANT& index, int32_t* number);
// A script's 1-based position as a 0-based index, -1 for positions below 1
// (INT32_MIN - 1 would overflow).
inline int ZeroBased(int32_t n) { return n >= 1 ? int(n) - 1 : -1; }

class CItemCollection : public CComObject {
public:
    // page NULL: the project's pages; otherwise that page's points.
    CItemCollection(CQuartoProject* project, CPage* page);
    ~CItemCollection() override;

    IPages* GetIPages() noexcept { return &m_xPages; }
    IPoints* GetIPoints() noexcept { return &m_xPoints; }

protected:
    void OnDetach() noexcept override;

private:
    class XPages : public CDualPart<IPages> {
    public:
        using CDualPart::CDualPart;
        HRESULT get_Application(IApplication** out) noexcept override;
        HRESULT get_Project(IProject** out) noexcept override;
        HRESULT get__NewEnum(IUnknown** out) noexcept override;
        HRESULT get_Item(VARIANT index, IPage** out) noexcept override;
        HRESULT get_Count(LONG* out) noexcept override;
        HRESULT Add(LONG before, IPage** out) noexcept override;
        HRESULT Remove(LONG n) noexcept override;
    };
    class XPoints : public CDualPart<IPoints> {
    public:
        using CDualPart::CDualPart;
        HRESULT get_Application(IApplication** out) noexcept override;
        HRESULT get_Project(IProject** out) noexcept override;
        HRESULT get_Page(IPage** out) noexcept override;
        HRESULT get__NewEnum(IUnknown** out) noexcept override;
        HRESULT get_Item(VARIANT index, IPoint** out) noexcept override;
        HRESULT get_Count(LONG* out) noexcept override;
        HRESULT Add(LONG typeCode, LONG before, IPoint** out) noexcept override;
        HRESULT Remove(LONG n) noexcept override;
    };
    // The items' IDispatch; Clone copies the collection with its position.
    class XEnum : public CEnumPart<CItemCollection> {
    public:
        using CEnumPart::CEnumPart;
        HRESULT Clone(IEnumVARIANT** out) noexcept override;
    };
    friend class CEnumPart<CItemCollection>;

    int EnumCount() const noexcept { return ItemCount(); }
    HRESULT EnumItem(int pos, VARIANT* out) const noexcept;

    // The model behind the collection, NULL once the project or page was
    // closed or deleted.
    CQuartoProject* Project() const noexcept;
    CPage* Page() const noexcept;
    int ItemCount() const noexcept;
    // The n-th item's IDispatch (0-based), AddRef'd; NULL out of range.
    IDispatch* ItemAt(int index) const noexcept;

    CQuartoProject* m_project;  // referenced
    CPage* m_page;              // referenced; NULL for a page collection
    XPages m_xPages{this};
    XPoints m_xPoints{this};
    XEnum m_xEnum{this};
};
