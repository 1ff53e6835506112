// The automation object Database (IDatabase) and the database's own
// IEnumVARIANT: each session handed out is loaded anew from the data file
// and owned by the caller's reference; failures come back as HRESULTs.
#include "core/SessionDatabase.h"

#include "core/FileBlob.h"
#include "core/ItemCollection.h"
#include "core/QuartoProject.h"
#include "core/Session.h"
#include "platform/com/Dispatch.h"
#include "platform/mfc/Services.h"

// ---- IDatabase ----

HRESULT CSessionDatabase::XDatabase::get_Application(IDispatch** out) noexcept {
    // The method is noexcept, so an exception that left it would end the process; the body
    // therefore runs inside Guard, as in the other methods here.
    return Guard([&] {
        if (!out) return E_POINTER;
        *out = SessionHost().GetApplication();
        return *out ? S_OK : E_FAIL;
    });
}

HRESULT CSessionDatabase::XDatabase::get_Project(IDispatch** out) noexcept {
    return Guard([&] {
        if (!out) return E_POINTER;
        *out = nullptr;
        CQuartoProject* p = D()->m_project;
        // A database without a project answers E_FAIL, with the caller's pointer already set to
        // null.
        if (!p) return E_FAIL;
        *out = static_cast<IDispatch*>(p->GetInterfacePtr(IID_IProject, TRUE));
        return *out ? S_OK : E_FAIL;
    });
}

HRESULT CSessionDatabase::XDatabase::get__NewEnum(IUnknown** out) noexcept {
    return Guard([&] {
        if (!out) return E_POINTER;
        // The enumerator is a member of the database, not a new object per call, so it is rewound
        // before it is handed out with a reference for the caller.
        D()->m_xEnum.Restart();
        D()->m_xEnum.AddRef();
        *out = &D()->m_xEnum;
        return S_OK;
    });
}

HRESULT CSessionDatabase::XDatabase::get_Item(VARIANT index, ISession** out) noexcept {
    return Guard([&] {
        if (!out) return E_POINTER;
        *out = nullptr;
        int32_t n = 0;
        // An index that can't be converted and one for which no session loads give the same
        // E_INVALIDARG, and *out is null in both cases.
        if (!AutomationIndexToInt(index, &n)) return E_INVALIDARG;
        CSession* s = D()->LoadSession(ZeroBased(n));
        if (!s) return E_INVALIDARG;
        *out = s->GetISession();
        s->ExternalRelease();  // the caller's reference is the only one
        return S_OK;
    });
}

HRESULT CSessionDatabase::XDatabase::get_Count(LONG* out) noexcept {
    return Guard([&] {
        if (!out) return E_POINTER;
        *out = D()->GetCount();
        return S_OK;
    });
}

HRESULT CSessionDatabase::XDatabase::Add(ISession** out) noexcept {
    return Guard([&] {
        if (!out) return E_POINTER;
        auto* s = new CSession(D()->m_project, TRUE);
        *out = s->GetISession();
        // The order matters as in get_Item: the caller's interface is taken first, because
        // dropping the creator's reference before that could destroy the session.
        s->ExternalRelease();
        return S_OK;
    });
}

HRESULT CSessionDatabase::XDatabase::SaveToFile(VARIANT value, BSTR fileName) noexcept {
    return Guard([&] {
        // The length comes from the BSTR itself; a null name has length 0 and becomes an empty
        // path.
        const QString path = QString::fromUtf16(fileName, SysStringLen(fileName));
        return SaveFileBlob(value, path) ? S_OK : E_FAIL;
    });
}

HRESULT CSessionDatabase::XDatabase::LoadFromFile(BSTR fileName, VARIANT* out) noexcept {
    return Guard([&] {
        if (!out) return E_POINTER;
        // The caller's VARIANT must be initialised, since its old contents are released here, even
        // when the load then fails.
        VariantClear(out);
        VariantInit(out);
        const QString path = QString::fromUtf16(fileName, SysStringLen(fileName));
        FileBlobRefusal why;
        if (LoadFileBlob(out, path, &why)) return S_OK;
        SetDispatchErrorText(why.text.toStdU16String());
        // A file too large for a session is the caller's argument at fault.
        return why.tooLarge ? E_INVALIDARG : E_FAIL;
    });
}

// ---- the database's IEnumVARIANT ----

HRESULT CSessionDatabase::EnumItem(int pos, VARIANT* out) {
    CSession* s = LoadSession(pos);
    // S_FALSE is how an IEnumVARIANT reports its end, so the first position without a session
    // stops the enumeration and leaves the VARIANT untouched.
    if (!s) return S_FALSE;
    // The old contents are overwritten without being cleared; from here on, clearing the VARIANT
    // releases the session.
    out->vt = VT_DISPATCH;
    out->pdispVal = s->GetISession();
    s->ExternalRelease();
    return S_OK;
}
