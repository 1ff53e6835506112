// The page and point collections of automation, and the index helpers.
#include "core/ItemCollection.h"

#include "core/Application.h"
#include "core/BasePoint.h"
#include "core/Page.h"
#include "core/PointFactory.h"
#include "core/QuartoProject.h"
#include "core/interfaces/IApplication.h"
#include "core/interfaces/IPage.h"
#include "core/interfaces/IPoint.h"
#include "core/interfaces/IProject.h"

#include <algorithm>
#include <new>

namespace {


// Clears its VARIANT on every way out of a function, so early returns do not leak a copied string
// or interface reference.
class CVariantHolder {
public:
    CVariantHolder() { VariantInit(&v); }
    ~CVariantHolder() { VariantClear(&v); }
    VARIANT v;
};

}  // namespace

// Text is tested before any conversion, so the string "3" comes back as Text, while
// AutomationIndexToInt turns the same string into 3. Only the output that belongs to the result is
// written; with None both keep their old values.
AutomationIndex ReadAutomationIndex(const VARIANT& index, QString* text, int32_t* number) {
    CVariantHolder value;
    // The copy follows a by-reference VARIANT to its value and is independent of it, so the
    // in-place conversion below cannot change the script's variable.
    if (FAILED(VariantCopyInd(&value.v, &index))) return AutomationIndex::None;
    if (value.v.vt == VT_BSTR) {
        *text = BstrToQString(value.v.bstrVal);
        return AutomationIndex::Text;
    }
    if (FAILED(VariantChangeType(&value.v, &value.v, 0, VT_I4))) return AutomationIndex::None;
    *number = value.v.lVal;
    return AutomationIndex::Number;
}

BOOL AutomationIndexToInt(const VARIANT& index, int32_t* number) {
    CVariantHolder value;
    if (FAILED(VariantCopyInd(&value.v, &index))) return FALSE;
    if (FAILED(VariantChangeType(&value.v, &value.v, 0, VT_I4))) return FALSE;
    *number = value.v.lVal;
    return TRUE;
}

// ---- the object ----

CItemCollection::CItemCollection(CQuartoProject* project, CPage* page)
    : m_project(project), m_page(page) {
    // The parts are members of this object. Registering them under their IIDs lets QueryInterface
    // on the collection find them, whichever kind of collection it is.
    AddInterfacePart(IID_IPages, &m_xPages);
    AddInterfacePart(IID_IPoints, &m_xPoints);
    AddInterfacePart(IID_IEnumVARIANT, &m_xEnum);
    RegisterDualInterface(IID_IPages);
    RegisterDualInterface(IID_IPoints);
    // These references keep the memory of both objects valid, not the model open: a closed project
    // still has to be recognised through IsDetached.
    if (m_project) m_project->ExternalAddRef();
    if (m_page) m_page->ExternalAddRef();
}

// OnDetach may already have run by now; it leaves both pointers NULL, so the second run releases
// nothing.
CItemCollection::~CItemCollection() { OnDetach(); }

void CItemCollection::OnDetach() noexcept {
    // The members are emptied before anything is released, so code that a release sets off and
    // that comes back here finds NULL instead of a pointer about to go.
    CPage* page = m_page;
    CQuartoProject* project = m_project;
    m_page = nullptr;
    m_project = nullptr;
    if (page) page->ExternalRelease();
    if (project) project->ExternalRelease();
}

// Asked anew on each call, because the project can be closed between two calls of a script. The
// pointer carries no added reference.
CQuartoProject* CItemCollection::Project() const noexcept {
    if (!m_project || m_project->IsDetached()) return nullptr;
    return m_project;
}

// A page counts as gone when its project is, even if the page itself is not detached.
CPage* CItemCollection::Page() const noexcept {
    if (!m_page || m_page->IsDetached() || !Project()) return nullptr;
    return m_page;
}

int CItemCollection::ItemCount() const noexcept {
    // The raw member decides the kind of collection, not Page(). A point collection whose page was
    // deleted thus counts 0 items instead of turning to the project's pages.
    if (m_page) {
        CPage* page = Page();
        return page ? page->GetPointCount() : 0;
    }
    CQuartoProject* project = Project();
    return project ? project->GetPageCount() : 0;
}

IDispatch* CItemCollection::ItemAt(int index) const noexcept {
    CComObject* item = nullptr;
    // The same choice as in ItemCount, so that count and items always speak of the same list.
    if (m_page) {
        if (CPage* page = Page()) item = page->GetPoint(index);
    } else if (CQuartoProject* project = Project()) {
        item = project->GetPage(index);
    }
    return item ? static_cast<IDispatch*>(item->GetInterfacePtr(IID_IDispatch, TRUE)) : nullptr;
}

// Inside a part, this is the part itself; the collection around it is reached through Owner().
#define COLL static_cast<CItemCollection*>(Owner())

namespace {

// Needs neither project nor page, so it still answers after the project was closed.
HRESULT ApplicationOut(IApplication** out) {
    if (!out) return E_POINTER;
    *out = CApplication::GetCurrentIApplication();
    return S_OK;
}

HRESULT ProjectOut(CQuartoProject* project, IProject** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!project) return E_UNEXPECTED;
    *out = project->GetIProject();
    return *out ? S_OK : E_UNEXPECTED;
}

// A template because XEnum is private to the collection and cannot be named here. The reference is
// taken on the owner, as the part lives inside it and must keep it alive for the caller.
template <class Part>
HRESULT EnumStart(CComObject* owner, Part& part, IUnknown** out) {
    if (!out) return E_POINTER;
    part.Restart();
    owner->ExternalAddRef();
    *out = &part;
    return S_OK;
}

}  // namespace

// ---- IPages ----

HRESULT CItemCollection::XPages::get_Application(IApplication** out) noexcept {
    return Guard([&] { return ApplicationOut(out); });
}

HRESULT CItemCollection::XPages::get_Project(IProject** out) noexcept {
    return Guard([&] { return ProjectOut(COLL->Project(), out); });
}

HRESULT CItemCollection::XPages::get__NewEnum(IUnknown** out) noexcept {
    return Guard([&] { return EnumStart(COLL, COLL->m_xEnum, out); });
}

HRESULT CItemCollection::XPages::get_Item(VARIANT index, IPage** out) noexcept {
    return Guard([&] {
        if (!out) return E_POINTER;
        *out = nullptr;
        CQuartoProject* project = COLL->Project();
        if (!project) return E_UNEXPECTED;
        int32_t n = 0;
        // A numeric text works as a position too: "2" becomes 2 and then index 1. Text that does
        // not convert is refused, not looked up as a name.
        if (!AutomationIndexToInt(index, &n)) return E_INVALIDARG;
        CPage* page = project->GetPage(ZeroBased(n));
        // Position 0 and below arrive as -1, so GetPage has to answer NULL for that as well as for
        // an index past the end.
        if (!page) return E_INVALIDARG;
        *out = page->GetIPage();
        (*out)->AddRef();
        return S_OK;
    });
}

HRESULT CItemCollection::XPages::get_Count(LONG* out) noexcept {
    return Guard([&] {
        if (!out) return E_POINTER;
        CQuartoProject* project = COLL->Project();
        if (!project) return E_UNEXPECTED;
        *out = project->GetPageCount();
        return S_OK;
    });
}

HRESULT CItemCollection::XPages::Add(LONG before, IPage** out) noexcept {
    return Guard([&] {
        if (!out) return E_POINTER;
        *out = nullptr;
        CQuartoProject* project = COLL->Project();
        if (!project) return E_UNEXPECTED;
        // Out of range (below 1 or past the end) appends.
        const int index = before < 1 || before > project->GetPageCount() ? -1 : int(before) - 1;
        // With 5 pages, before 2 gives index 1 and before 5 gives 4, while 0 or 6 gives -1.
        CPage* page = project->AddPage(index);
        *out = page->GetIPage();
        (*out)->AddRef();
        return S_OK;
    });
}

HRESULT CItemCollection::XPages::Remove(LONG n) noexcept {
    return Guard([&] {
        CQuartoProject* project = COLL->Project();
        if (!project) return E_UNEXPECTED;
        CPage* page = project->GetPage(ZeroBased(n));
        // A missing page is E_FAIL here, but E_INVALIDARG in get_Item; scripts can tell the two
        // apart.
        if (!page) return E_FAIL;
        project->RemovePage(page);
        return S_OK;
    });
}

// ---- IPoints ----

HRESULT CItemCollection::XPoints::get_Application(IApplication** out) noexcept {
    return Guard([&] { return ApplicationOut(out); });
}

HRESULT CItemCollection::XPoints::get_Project(IProject** out) noexcept {
    return Guard([&] { return ProjectOut(COLL->Project(), out); });
}

HRESULT CItemCollection::XPoints::get_Page(IPage** out) noexcept {
    return Guard([&] {
        if (!out) return E_POINTER;
        *out = nullptr;
        CPage* page = COLL->Page();
        if (!page) return E_UNEXPECTED;
        *out = page->GetIPage();
        (*out)->AddRef();
        return S_OK;
    });
}

HRESULT CItemCollection::XPoints::get__NewEnum(IUnknown** out) noexcept {
    return Guard([&] { return EnumStart(COLL, COLL->m_xEnum, out); });
}

HRESULT CItemCollection::XPoints::get_Item(VARIANT index, IPoint** out) noexcept {
    return Guard([&] {
        if (!out) return E_POINTER;
        *out = nullptr;
        // NULL covers a deleted page, a closed project and a collection made without a page.
        CPage* page = COLL->Page();
        if (!page) return E_UNEXPECTED;
        int32_t n = 0;
        if (!AutomationIndexToInt(index, &n)) return E_INVALIDARG;
        CBasePoint* point = page->GetPoint(ZeroBased(n));
        if (!point) return E_INVALIDARG;
        *out = point->GetIPoint();
        (*out)->AddRef();
        return S_OK;
    });
}

HRESULT CItemCollection::XPoints::get_Count(LONG* out) noexcept {
    return Guard([&] {
        if (!out) return E_POINTER;
        CPage* page = COLL->Page();
        if (!page) return E_UNEXPECTED;
        *out = page->GetPointCount();
        return S_OK;
    });
}

HRESULT CItemCollection::XPoints::Add(LONG typeCode, LONG before, IPoint** out) noexcept {
    return Guard([&] {
        if (!out) return E_POINTER;
        *out = nullptr;
        CPage* page = COLL->Page();
        if (!page) return E_UNEXPECTED;
        // Unknown codes are not made.
        if (!PointTypeName(typeCode)) return E_FAIL;
        const int index = before < 1 || before > page->GetPointCount() ? -1 : int(before) - 1;
        // The index follows the rule of XPages::Add: with 3 points, before 3 inserts at index 2
        // and before 4 appends through -1. A NULL result is reported as E_FAIL, like an unknown
        // type code.
        CBasePoint* point = page->CreatePoint(typeCode, index, nullptr);
        if (!point) return E_FAIL;
        *out = point->GetIPoint();
        (*out)->AddRef();
        return S_OK;
    });
}

HRESULT CItemCollection::XPoints::Remove(LONG n) noexcept {
    return Guard([&] {
        CPage* page = COLL->Page();
        if (!page) return E_UNEXPECTED;
        // Positions count the points as they are now, so after removing point 2 the former point 3
        // answers to 2.
        CBasePoint* point = page->GetPoint(ZeroBased(n));
        if (!point) return E_FAIL;
        page->RemovePoint(point);
        return S_OK;
    });
}

// ---- the collection enumerator ----

HRESULT CItemCollection::EnumItem(int pos, VARIANT* out) const noexcept {
    IDispatch* item = ItemAt(pos);
    // S_FALSE makes Next stop and report the items delivered so far; a collection whose project or
    // page is gone ends the enumeration this way too.
    if (!item) return S_FALSE;
    out->vt = VT_DISPATCH;
    // The reference ItemAt added moves into the VARIANT, so there is no AddRef here; clearing the
    // VARIANT releases it.
    out->pdispVal = item;
    return S_OK;
}

HRESULT CItemCollection::XEnum::Clone(IEnumVARIANT** out) noexcept {
    return Guard([&] {
        if (!out) return E_POINTER;
        *out = nullptr;
        CItemCollection* c = COLL;
        // The stored pointers are passed on, not Project() and Page(). A clone of a point
        // collection with a deleted page therefore stays a point collection and is just as empty.
        // Its constructor takes references of its own.
        auto* copy = new (std::nothrow) CItemCollection(c->m_project, c->m_page);
        if (!copy) return E_OUTOFMEMORY;
        // After two items were fetched the position is 2, so the clone goes on with the third;
        // from then on the two move independently.
        copy->m_xEnum.SetPosition(Position());
        *out = &copy->m_xEnum;  // the new object's initial reference goes to the caller
        return S_OK;
    });
}

#undef COLL
