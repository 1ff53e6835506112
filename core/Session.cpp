// Sessions: the record reader and writer, and ISession with its enumerator.
#include "core/Session.h"

#include "core/Application.h"
#include "core/QuartoProject.h"
#include "core/SessionDatabase.h"
#include "platform/com/Dispatch.h"
#include "platform/mfc/Archive.h"
#include "platform/mfc/Services.h"

namespace {

// Serves while g_host is null, so SessionHost() has a host to return before the application
// installs one and after it passes nullptr.
CSessionHost g_defaultHost;
CSessionHost* g_host = nullptr;

// The version the writer stamps on each record. The reader's branches depend on it, so a change to
// the written layout needs a new number and a matching branch in Serialize.
constexpr DWORD kRecordVersion = 4;

bool IsZero(const GUID& g) { return g == GUID_NULL; }

BSTR ToBstr(const QString& s) {
    // The length is passed explicitly, so null characters inside the text survive. The caller owns
    // the BSTR.
    return SysAllocStringLen(reinterpret_cast<const OLECHAR*>(s.utf16()), UINT(s.size()));
}

// SysStringLen gives 0 for a NULL BSTR, so NULL arrives as an empty string.
QString FromBstr(BSTR b) { return QString::fromUtf16(b, SysStringLen(b)); }

// The value as text (a BSTR as it is); FALSE when it does not convert.
bool ValueAsBstr(const VARIANT& v, BSTR* out) {
    VARIANT t;
    VariantInit(&t);
    // Converting into a separate VARIANT leaves v as it was. On success the string in t passes to
    // the caller, who frees it, so t is not cleared here.
    if (FAILED(VariantChangeType(&t, &v, 0, VT_BSTR))) return false;
    *out = t.bstrVal;
    return true;
}

}  // namespace

IDispatch* CSessionHost::GetApplication() { return CApplication::GetCurrentIApplication(); }
BOOL CSessionHost::SendToClient(CSession&, const QString&) { return FALSE; }
BOOL CSessionHost::SendToAll(CSession&) { return FALSE; }
BOOL CSessionHost::SendToLocal(CSession* duplicate) {
    // The duplicate arrives with its reference, which the host takes over. With nowhere to send
    // it, the default host must release it or it would leak.
    if (duplicate) duplicate->ExternalRelease();
    return FALSE;
}

CSessionHost& SessionHost() noexcept { return g_host ? *g_host : g_defaultHost; }
void SetSessionHost(CSessionHost* host) noexcept { g_host = host; }

// ---- little-endian pieces of the record ----

void GuidToBytes(const GUID& g, BYTE b[16]) noexcept {
    // The first three fields go out low byte first, by shifts, so the record doesn't depend on the
    // processor's byte order: a Data1 of 0x12345678 becomes 78 56 34 12. Data4 is already a byte
    // array and keeps its order.
    for (int i = 0; i < 4; ++i) b[i] = BYTE(g.Data1 >> (8 * i));
    b[4] = BYTE(g.Data2);
    b[5] = BYTE(g.Data2 >> 8);
    b[6] = BYTE(g.Data3);
    b[7] = BYTE(g.Data3 >> 8);
    for (int i = 0; i < 8; ++i) b[8 + i] = g.Data4[i];
}

GUID GuidFromBytes(const BYTE b[16]) noexcept {
    GUID g{};
    g.Data1 = DWORD(b[0]) | DWORD(b[1]) << 8 | DWORD(b[2]) << 16 | DWORD(b[3]) << 24;
    g.Data2 = WORD(b[4] | b[5] << 8);
    g.Data3 = WORD(b[6] | b[7] << 8);
    for (int i = 0; i < 8; ++i) g.Data4[i] = b[8 + i];
    return g;
}

void WriteGuid(CArchive& ar, const GUID& g) {
    BYTE b[16];
    GuidToBytes(g, b);
    ar.Write(b, 16);
}

void ReadGuid(CArchive& ar, GUID* g) {
    BYTE b[16];
    ar.ReadExact(b, 16);
    *g = GuidFromBytes(b);
}

void WriteSystemTime(CArchive& ar, const SYSTEMTIME& t) {
    // Eight 16-bit fields in the order SYSTEMTIME declares them, with the day of the week before
    // the day. ReadSystemTime must keep the same order.
    ar << t.wYear << t.wMonth << t.wDayOfWeek << t.wDay << t.wHour << t.wMinute << t.wSecond
       << t.wMilliseconds;
}

void ReadSystemTime(CArchive& ar, SYSTEMTIME* t) {
    ar >> t->wYear >> t->wMonth >> t->wDayOfWeek >> t->wDay >> t->wHour >> t->wMinute >>
        t->wSecond >> t->wMilliseconds;
}

// ---- CSession ----

CSession::CSession(CQuartoProject* project, BOOL newIdentity) : m_project(project) {
    // The local unit is the starting value. Duplicate and Clone overwrite it, and so does reading
    // a record of version 3 or later.
    m_unitId = SessionHost().LocalUnitId();
    // With FALSE the GUID and date are left for the caller to fill in, as Duplicate and Clone do.
    if (newIdentity) {
        CoCreateGuid(&m_guid);
        GetLocalTime(&m_date);
    }
    AddInterfacePart(IID_ISession, &m_xSession);
    AddInterfacePart(IID_IEnumVARIANT, &m_xEnum);
    RegisterDualInterface(IID_ISession);
}

CSession::~CSession() = default;

CSession* CSession::Duplicate() const {
    auto* s = new CSession(m_project, FALSE);
    // The copy keeps the GUID, so it stands for the same session. The mark and m_bNew are not
    // carried over.
    s->m_guid = m_guid;
    s->m_unitId = m_unitId;
    s->m_date = m_date;
    s->m_lastSaved = m_lastSaved;
    s->m_values.Copy(m_values);
    return s;
}

CSession* CSession::Clone() const {
    auto* s = new CSession(m_project, FALSE);
    // Unlike Duplicate, a clone is a session of its own: it gets a fresh GUID, and the last-saved
    // time is not copied. The date and unit ID stay those of the source.
    CoCreateGuid(&s->m_guid);
    s->m_unitId = m_unitId;
    s->m_date = m_date;
    s->m_values.Copy(m_values);
    return s;
}

BOOL CSession::GetValue(const QString& key, VARIANT* out) const {
    // This frees whatever out holds, so callers must pass an initialised VARIANT.
    VariantClear(out);
    VariantInit(out);
    const VARIANT* v = m_values.Lookup(key);
    // A key stored with an empty value counts as missing: out stays VT_EMPTY and the answer is
    // FALSE.
    if (!v || v->vt == VT_EMPTY) return FALSE;
    return SUCCEEDED(VariantCopy(out, v));
}

BOOL CSession::GetValue(const QString& key, VARIANT* out, const QString& defaultText) const {
    // FALSE here means that the default was used, not that out is empty: it then holds a BSTR the
    // caller must clear.
    if (GetValue(key, out)) return TRUE;
    out->vt = VT_BSTR;
    out->bstrVal = ToBstr(defaultText);
    return FALSE;
}

QString CSession::GetValueText(const QString& key, const QString& def) const {
    return m_values.GetValueText(key, def);
}

BOOL CSession::SetValues(const CVariantMap& map) {
    m_values.Copy(map);
    // Tells whether the session now has any values. An empty map still replaces the old ones and
    // yields FALSE.
    return !m_values.IsEmpty();
}

BOOL CSession::SetMark(DWORD mark) {
    // The mark is set on the object first, so it holds even when the database can't be reached and
    // the result is FALSE.
    m_mark = mark;
    // A new session has no stored record to update, so the mark in memory is enough.
    if (m_bNew) return TRUE;
    CSessionDatabase* db = m_project ? m_project->GetDatabase() : nullptr;
    if (!db) return FALSE;
    return db->SetSessionMarkByGuid(m_guid, mark, TRUE, FALSE);
}

ISession* CSession::GetISession() {
    m_xSession.AddRef();
    return &m_xSession;
}

void CSession::Serialize(CArchive& ar) {
    if (ar.IsStoring()) {
        // The writing order must match the reading branches below for version 4, field by field.
        ar << kRecordVersion;
        WriteGuid(ar, m_guid);
        // The reserved field, which the reader takes in and drops.
        ar << DWORD(0);
        ar << m_unitId;
        WriteSystemTime(ar, m_date);
        WriteSystemTime(ar, m_lastSaved);
        m_values.Serialize(ar, 0);
        return;
    }
    // record := version [GUID] [reserved] [UnitID] Date LastSaved (map | list)
    DWORD version;
    ar >> version;
    // Thrown before any member has changed. Version 5 is accepted although the writer produces 4.
    if (version < 1 || version > 5) throw CUserException();
    if (version >= 2) ReadGuid(ar, &m_guid);
    // An exact test, not "4 or later": a version 5 record goes straight from the GUID to the unit
    // ID, and reading four more bytes there would shift every field after them.
    if (version == 4) {
        DWORD reserved;
        ar >> reserved;
    }
    // Records of versions 1 and 2 carry no unit ID, so the session keeps the one it had, which is
    // the local unit's for a newly made object.
    if (version >= 3) m_unitId = ar.ReadString();
    ReadSystemTime(ar, &m_date);
    ReadSystemTime(ar, &m_lastSaved);
    if (version >= 4) {
        m_values.Serialize(ar, 0);
    } else {
        // The older list form is added pair by pair, so values from before the read must go first.
        m_values.RemoveAll();
        const DWORD count = ar.ReadCount();
        for (DWORD i = 0; i < count; ++i) {
            // Both strings are read before the key is tested, so dropping a pair doesn't put the
            // reader out of step with the next one.
            QString key = ar.ReadString();
            QString value = ar.ReadString();
            // An empty key would end the list early once written as a map.
            if (!key.isEmpty()) m_values.SetValueText(key, value);
        }
    }
    // Covers a version 1 record, which has no GUID, and a stored GUID of zero. Marking and
    // deleting find a session by its GUID, so it needs a real one.
    if (IsZero(m_guid)) CoCreateGuid(&m_guid);
}

// ---- ISession ----

HRESULT CSession::XSession::get_Application(IDispatch** out) noexcept {
    return Guard([&] {
        if (!out) return E_POINTER;
        *out = SessionHost().GetApplication();
        return *out ? S_OK : E_FAIL;
    });
}

HRESULT CSession::XSession::get_Project(IDispatch** out) noexcept {
    return Guard([&] {
        if (!out) return E_POINTER;
        *out = nullptr;
        CQuartoProject* p = S()->m_project;
        // A session can exist without a project, and the methods that need one fail with E_FAIL.
        if (!p) return E_FAIL;
        *out = static_cast<IDispatch*>(p->GetInterfacePtr(IID_IProject, TRUE));
        return *out ? S_OK : E_FAIL;
    });
}

HRESULT CSession::XSession::get__NewEnum(IUnknown** out) noexcept {
    return Guard([&] {
        if (!out) return E_POINTER;
        // The enumerator is part of the session, not a new object, so every call rewinds the one
        // shared position.
        S()->m_xEnum.Restart();
        S()->m_xEnum.AddRef();
        *out = &S()->m_xEnum;
        return S_OK;
    });
}

HRESULT CSession::XSession::get_Item(VARIANT index, VARIANT* out) noexcept {
    return Guard([&] {
        if (!out) return E_POINTER;
        VariantClear(out);
        VariantInit(out);
        VARIANT idx;
        VariantInit(&idx);
        // Follows by-reference arguments, as scripts often pass them, into a copy of our own. An
        // index that can't be copied gives an empty result, not an error.
        if (FAILED(VariantCopyInd(&idx, &index))) return S_OK;
        struct Clear {
            VARIANT* v;
            ~Clear() { VariantClear(v); }
        } clear{&idx};
        const CVariantMap& map = S()->m_values;
        // A string is taken as a key and anything else as a position, so "2" looks up the key
        // named 2 while the number 2 means the second value.
        if (idx.vt == VT_BSTR) {
            map.GetValue(FromBstr(idx.bstrVal), out);
            return S_OK;
        }
        if (FAILED(VariantChangeType(&idx, &idx, 0, VT_I4))) return S_OK;
        const VARIANT* v = nullptr;
        // Positions count from 1 for callers and from 0 in the map: index 1 asks for entry 0. A
        // position the map refuses leaves out empty with S_OK, whereas get_Key and get_Value
        // return E_INVALIDARG.
        if (map.GetAt(idx.lVal - 1, nullptr, &v)) VariantCopy(out, v);
        return S_OK;
    });
}

HRESULT CSession::XSession::put_Item(VARIANT index, VARIANT value) noexcept {
    return Guard([&] {
        const VARIANT* idx = &index;
        // Unwraps one level of reference by hand; a string passed by reference is handled just
        // below.
        if (idx->vt == (VT_BYREF | VT_VARIANT) && idx->pvarVal) idx = idx->pvarVal;
        if (idx->vt == (VT_BYREF | VT_BSTR)) {
            S()->m_values.SetValue(FromBstr(*idx->pbstrVal), value);
            return S_OK;
        }
        // Writing needs a key. Positions work for reading but are refused here.
        if (idx->vt != VT_BSTR) return E_INVALIDARG;
        S()->m_values.SetValue(FromBstr(idx->bstrVal), value);
        return S_OK;
    });
}

HRESULT CSession::XSession::get_Count(LONG* out) noexcept {
    return Guard([&] {
        if (!out) return E_POINTER;
        *out = S()->m_values.GetCount();
        return S_OK;
    });
}

HRESULT CSession::XSession::get_Key(LONG n, BSTR* out) noexcept {
    return Guard([&] {
        if (!out) return E_POINTER;
        *out = nullptr;
        QString key;
        if (!S()->m_values.GetAt(n - 1, &key, nullptr)) return E_INVALIDARG;
        *out = ToBstr(key);
        return S_OK;
    });
}

HRESULT CSession::XSession::get_Value(LONG n, BSTR* out) noexcept {
    return Guard([&] {
        if (!out) return E_POINTER;
        *out = nullptr;
        const VARIANT* v = nullptr;
        if (!S()->m_values.GetAt(n - 1, nullptr, &v)) return E_INVALIDARG;
        // A value with no text form leaves out NULL, which COM callers read as an empty string,
        // and the call still succeeds.
        ValueAsBstr(*v, out);
        return S_OK;
    });
}

HRESULT CSession::XSession::get_UnitID(BSTR* out) noexcept {
    return Guard([&] {
        if (!out) return E_POINTER;
        *out = ToBstr(S()->m_unitId);
        return S_OK;
    });
}

HRESULT CSession::XSession::put_UnitID(BSTR value) noexcept {
    return Guard([&] {
        S()->m_unitId = FromBstr(value);
        return S_OK;
    });
}

HRESULT CSession::XSession::get_Name(BSTR* out) noexcept {
    if (out) *out = nullptr;
    return E_NOTIMPL;
}

HRESULT CSession::XSession::put_Name(BSTR) noexcept { return E_NOTIMPL; }

namespace {
HRESULT GetDateOf(const SYSTEMTIME& t, DATE* out) {
    if (!out) return E_POINTER;
    // A time that can't be expressed as a DATE is reported as 0, which is 30 December 1899, rather
    // than as an error.
    if (!SystemTimeToVariantTime(&t, out)) *out = 0;
    return S_OK;
}
HRESULT PutDateOf(SYSTEMTIME* t, DATE value) {
    // Converting into a local first means that a date out of range leaves the stored time
    // unchanged.
    SYSTEMTIME st{};
    if (!VariantTimeToSystemTime(value, &st)) return E_INVALIDARG;
    *t = st;
    return S_OK;
}
}  // namespace

HRESULT CSession::XSession::get_Date(DATE* out) noexcept {
    return Guard([&] { return GetDateOf(S()->m_date, out); });
}
HRESULT CSession::XSession::put_Date(DATE value) noexcept {
    return Guard([&] { return PutDateOf(&S()->m_date, value); });
}
HRESULT CSession::XSession::get_LastSaved(DATE* out) noexcept {
    return Guard([&] { return GetDateOf(S()->m_lastSaved, out); });
}
HRESULT CSession::XSession::put_LastSaved(DATE value) noexcept {
    return Guard([&] { return PutDateOf(&S()->m_lastSaved, value); });
}

HRESULT CSession::XSession::get_Archived(VARIANT_BOOL* out) noexcept {
    return Guard([&] {
        if (!out) return E_POINTER;
        *out = S()->m_bNew ? VARIANT_FALSE : VARIANT_TRUE;
        return S_OK;
    });
}

HRESULT CSession::XSession::put_Archived(VARIANT_BOOL) noexcept { return E_NOTIMPL; }

HRESULT CSession::XSession::get_GUID(BSTR* out) noexcept {
    return Guard([&] {
        if (!out) return E_POINTER;
        *out = SysAllocString(GuidToString(S()->m_guid));
        return S_OK;
    });
}

HRESULT CSession::XSession::Clone(ISession** out) noexcept {
    return Guard([&] {
        if (!out) return E_POINTER;
        CSession* c = S()->Clone();
        *out = &c->m_xSession;  // the new object's first reference goes to the caller
        return S_OK;
    });
}

HRESULT CSession::XSession::Save() noexcept {
    return Guard([&] {
        CQuartoProject* p = S()->m_project;
        CSessionDatabase* db = p ? p->GetDatabase() : nullptr;
        if (!db) return E_FAIL;
        if (db->SaveSession(S())) return S_OK;
        // The database's reason is recorded before the failure code is returned, so a calling
        // script gets the text along with the error.
        SetDispatchErrorText(db->GetSaveError().toStdU16String());
        // A session holding a value no record can hold is the caller's to mend.
        return db->GetSaveFailure() == CSessionDatabase::SaveFailure::Refused ? E_INVALIDARG
                                                                              : E_FAIL;
    });
}

HRESULT CSession::XSession::Delete() noexcept {
    return Guard([&] {
        // A new session has no record to delete, so this is reported apart from a failed deletion.
        if (S()->m_bNew) return E_UNEXPECTED;
        CQuartoProject* p = S()->m_project;
        CSessionDatabase* db = p ? p->GetDatabase() : nullptr;
        if (!db) return E_FAIL;
        return db->DeleteSessionByGuid(S()->m_guid) ? S_OK : E_FAIL;
    });
}

HRESULT CSession::XSession::SendToClient(BSTR unitId, VARIANT_BOOL* out) noexcept {
    return Guard([&] {
        if (!out) return E_POINTER;
        *out = VARIANT_FALSE;
        // A send that doesn't happen is reported as VARIANT_FALSE with S_OK, here and in the other
        // two send methods.
        if (SessionHost().SendToClient(*S(), FromBstr(unitId))) *out = VARIANT_TRUE;
        return S_OK;
    });
}

HRESULT CSession::XSession::SendToLocal(VARIANT_BOOL* out) noexcept {
    return Guard([&] {
        if (!out) return E_POINTER;
        *out = VARIANT_FALSE;
        CQuartoProject* p = S()->m_project;
        // Nothing is sent while a cable synchronisation of the project runs. The test comes before
        // Duplicate, so no copy is made for nothing.
        if (p && p->IsSynchronising()) return S_OK;
        // The host gets a copy and its reference, so this session can go on changing. The other
        // sends pass the session itself.
        if (SessionHost().SendToLocal(S()->Duplicate())) *out = VARIANT_TRUE;
        return S_OK;
    });
}

HRESULT CSession::XSession::SendToAll(VARIANT_BOOL* out) noexcept {
    return Guard([&] {
        if (!out) return E_POINTER;
        *out = VARIANT_FALSE;
        if (SessionHost().SendToAll(*S())) *out = VARIANT_TRUE;
        return S_OK;
    });
}

// ---- the session's IEnumVARIANT ----

HRESULT CSession::EnumItem(int pos, VARIANT* out) const {
    QString key;
    const VARIANT* v = nullptr;
    // Positions count from 0 here, unlike in get_Item. S_FALSE marks the end and leaves out
    // untouched.
    if (!m_values.GetAt(pos, &key, &v)) return S_FALSE;
    // Each item is one string: a key Age with the number 42 gives "Age=42", and a value that
    // doesn't convert to text gives "Age=".
    QString text = key + u'=';
    BSTR b = nullptr;
    if (ValueAsBstr(*v, &b)) {
        text += FromBstr(b);
        SysFreeString(b);
    }
    // Overwrites out without clearing it, so the caller must pass one that owns nothing. The new
    // string is the caller's to free.
    out->vt = VT_BSTR;
    out->bstrVal = ToBstr(text);
    return S_OK;
}
