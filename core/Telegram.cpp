// Telegrams: the record, ITelegram and its value enumerator, and where a
// telegram is sent.
#include "core/Telegram.h"

#include "core/Application.h"
#include "core/BasePoint.h"
#include "core/ItemCollection.h"
#include "core/QuartoProject.h"
#include "core/interfaces/IApplication.h"
#include "core/interfaces/IProject.h"
#include "platform/mfc/Archive.h"

#include <algorithm>

namespace {

// Used whenever no host is installed, so TelegramHost() can return a reference and its callers
// need no null test.
CTelegramHost g_defaultHost;
// Not owned: whoever installs a host must keep it alive until SetTelegramHost replaces it or
// clears it with nullptr.
CTelegramHost* g_host = nullptr;

}  // namespace

// A null project is accepted and nothing is sent; SendToClient passes null here once the
// telegram's project is gone or detached.
void CTelegramHost::BroadcastTelegram(CQuartoProject* project, ITelegram* telegram) {
    if (project) project->BroadcastTelegram(telegram);
}

CTelegramHost& TelegramHost() noexcept { return g_host ? *g_host : g_defaultHost; }
void SetTelegramHost(CTelegramHost* host) noexcept { g_host = host; }

// ---- the object ----

CTelegram::CTelegram(CQuartoProject* project) : m_project(project) {
    AddInterfacePart(IID_ITelegram, &m_xTelegram);
    AddInterfacePart(IID_IEnumVARIANT, &m_xEnum);
    RegisterDualInterface(IID_ITelegram);
    // Held for as long as m_project is set; OnDetach gives it back.
    if (m_project) m_project->ExternalAddRef();
}

CTelegram::~CTelegram() { OnDetach(); }

// Clears the member before releasing, so that a second call, such as the destructor's after an
// earlier detach, finds null and the project is released only once.
void CTelegram::OnDetach() noexcept {
    CQuartoProject* project = m_project;
    m_project = nullptr;
    if (project) project->ExternalRelease();
}

// The telegram may still hold its reference to a project that has been detached; callers get null
// then. The returned pointer carries no reference of its own.
CQuartoProject* CTelegram::GetProject() const noexcept {
    return m_project && !m_project->IsDetached() ? m_project : nullptr;
}

// The constructor takes the copy's own project reference. The enumerator's position is not carried
// over.
CTelegram* CTelegram::Clone() const {
    auto* copy = new CTelegram(m_project);
    copy->m_unitId = m_unitId;
    copy->m_values = m_values;
    return copy;
}

// Both branches must keep the same order, unit ID first and then the values, or stored telegrams
// no longer load.
void CTelegram::Serialize(CArchive& ar) {
    if (ar.IsStoring()) {
        ar << m_unitId;
        m_values.Serialize(ar, 0);
    } else {
        m_unitId = ar.ReadString();
        m_values.Serialize(ar, 0);
    }
    // Loading replaces the values, so a position reached in the old ones would mean nothing.
    m_xEnum.Restart();
}

// A key that normalizes to nothing is refused before the map is touched; put_Item turns that FALSE
// into E_INVALIDARG.
BOOL CTelegram::SetValue(const QString& key, const VARIANT& value) {
    if (CVariantMap::NormalizeKey(key).isEmpty()) return FALSE;
    m_values.SetValue(key, value);
    return TRUE;
}

void CTelegram::SendToServer() {
    m_unitId = ProjectHost().GetUnitId();
    TelegramHost().FireOnTelegram(GetProject(), GetITelegram());
}

// The unitId argument only picks the route. The telegram itself is stamped with this desktop's ID,
// as the sender, whatever ID it carried before.
BOOL CTelegram::SendToClient(const QString& unitId) {
    const QString desktop = ProjectHost().GetUnitId();
    m_unitId = desktop;
    // The desktop's own ID means a local broadcast, which reports TRUE even without a project. The
    // comparison is case-sensitive.
    if (unitId == desktop) {
        TelegramHost().BroadcastTelegram(GetProject(), GetITelegram());
        return TRUE;
    }
    return TelegramHost().SendToWirelessClient(unitId, *this);
}

// ---- ITelegram ----

#define TELE static_cast<CTelegram*>(Owner())

HRESULT CTelegram::XTelegram::get_Application(IApplication** out) noexcept {
    return Guard([&] {
        if (!out) return E_POINTER;
        *out = CApplication::GetCurrentIApplication();
        return S_OK;
    });
}

HRESULT CTelegram::XTelegram::get_Project(IProject** out) noexcept {
    return Guard([&] {
        if (!out) return E_POINTER;
        *out = nullptr;
        CQuartoProject* project = TELE->GetProject();
        if (!project) return E_UNEXPECTED;
        *out = project->GetIProject();
        return *out ? S_OK : E_UNEXPECTED;
    });
}

HRESULT CTelegram::XTelegram::get__NewEnum(IUnknown** out) noexcept {
    return Guard([&] {
        if (!out) return E_POINTER;
        // The telegram has a single enumerator, so asking for it again also rewinds a loop that is
        // still running over it.
        TELE->m_xEnum.Restart();
        TELE->m_xEnum.AddRef();
        *out = &TELE->m_xEnum;
        return S_OK;
    });
}

HRESULT CTelegram::XTelegram::get_Item(VARIANT index, VARIANT* out) noexcept {
    return Guard([&] {
        if (!out) return E_POINTER;
        // An out-parameter: never read what the caller left in it.
        VariantInit(out);
        QString key;
        int32_t n = 0;
        // A text lookup answers S_OK whatever GetValue reports, while a number outside 1 to the
        // count fails in get_Value. An index that is neither leaves the result VT_EMPTY with S_OK.
        switch (ReadAutomationIndex(index, &key, &n)) {
        case AutomationIndex::Text: TELE->m_values.GetValue(key, out); return S_OK;
        case AutomationIndex::Number: return get_Value(n, out);
        case AutomationIndex::None: break;
        }
        return S_OK;
    });
}

HRESULT CTelegram::XTelegram::put_Item(VARIANT index, VARIANT value) noexcept {
    return Guard([&] {
        const VARIANT* idx = &index;
        // Unwraps one level of reference, the form in which scripts pass variables. Only strings
        // are taken after that: values can be read by position but written only by key.
        if (idx->vt == (VT_BYREF | VT_VARIANT) && idx->pvarVal) idx = idx->pvarVal;
        QString key;
        if (idx->vt == VT_BSTR)
            key = BstrToQString(idx->bstrVal);
        else if (idx->vt == (VT_BYREF | VT_BSTR) && idx->pbstrVal)
            key = BstrToQString(*idx->pbstrVal);
        else
            return E_INVALIDARG;
        return TELE->SetValue(key, value) ? S_OK : E_INVALIDARG;
    });
}

HRESULT CTelegram::XTelegram::get_Count(LONG* out) noexcept {
    return Guard([&] {
        if (!out) return E_POINTER;
        *out = TELE->m_values.GetCount();
        return S_OK;
    });
}

HRESULT CTelegram::XTelegram::get_Key(LONG n, BSTR* out) noexcept {
    return Guard([&] {
        if (!out) return E_POINTER;
        *out = nullptr;
        const CVariantMap& map = TELE->m_values;
        if (n > map.GetCount()) return E_INVALIDARG;
        QString key;
        // Positions count from 1: with three values, 3 reads map position 2 and 4 was refused
        // above, while 0 or less skips the lookup and leaves the key empty.
        if (n >= 1) map.GetAt(n - 1, &key, nullptr);
        *out = QStringToBstr(key);
        return *out ? S_OK : E_OUTOFMEMORY;
    });
}

HRESULT CTelegram::XTelegram::get_Value(LONG n, VARIANT* out) noexcept {
    return Guard([&] {
        if (!out) return E_POINTER;
        // VariantCopy clears its destination first, so the caller's leftover bytes must be made a
        // valid empty VARIANT before it runs.
        VariantInit(out);
        const VARIANT* v = nullptr;
        if (n < 1 || !TELE->m_values.GetAt(n - 1, nullptr, &v)) return E_INVALIDARG;
        return VariantCopy(out, v);
    });
}

HRESULT CTelegram::XTelegram::get_UnitID(BSTR* out) noexcept {
    return Guard([&] {
        if (!out) return E_POINTER;
        *out = QStringToBstr(TELE->m_unitId);
        return *out ? S_OK : E_OUTOFMEMORY;
    });
}

HRESULT CTelegram::XTelegram::Clone(ITelegram** out) noexcept {
    return Guard([&] {
        if (!out) return E_POINTER;
        *out = TELE->Clone()->GetITelegram();  // the new object's initial reference
        return S_OK;
    });
}

HRESULT CTelegram::XTelegram::SendToServer(VARIANT_BOOL* out) noexcept {
    return Guard([&] {
        // Tested before sending, so a call without a result pointer sends nothing.
        if (!out) return E_POINTER;
        TELE->SendToServer();
        *out = VARIANT_TRUE;
        return S_OK;
    });
}

// A telegram that could not be delivered is reported through the result as VARIANT_FALSE; the call
// still returns S_OK.
HRESULT CTelegram::XTelegram::SendToClient(BSTR unitId, VARIANT_BOOL* out) noexcept {
    return Guard([&] {
        if (!out) return E_POINTER;
        *out = TELE->SendToClient(BstrToQString(unitId)) ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    });
}

// ---- the value enumerator ----

HRESULT CTelegram::EnumItem(int pos, VARIANT* out) const {
    const VARIANT* v = nullptr;
    // Here positions count from 0, and S_FALSE tells the enumerator that the values have run out.
    if (!m_values.GetAt(pos, nullptr, &v)) return S_FALSE;
    return VariantCopy(out, v);
}

#undef TELE
