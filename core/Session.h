// CSession: one filled-in form (the point values under their names, the
// session's GUID, the Unit ID that filled it in, its dates and its mark), the
// automation object behind ISession, and its record (Serialize).
//
// Session record (integers little-endian; strings are archive strings,
// written in the 1-byte form, read in either):
//
//   field      width      versions  meaning
//   version    u32        all       written as 4; 1 to 5 are read
//   GUID       16         2..5      Data1 u32, Data2 u16, Data3 u16, Data4 8 bytes
//   reserved   u32        4         written 0, skipped
//   UnitID     string     3..5
//   Date       16         all       SYSTEMTIME: 8 x u16 (year, month, day of week,
//   LastSaved  16         all         day, hour, minute, second, milliseconds)
//   values     value map  4, 5      mode 0 (VariantMap.h)
//   values     list       1..3      count (u16, or FFFF + u32), then key, text pairs
//
// Version 5 is version 4 without the reserved u32. An all-zero GUID read
// (version 1, or stored) is replaced by a new one.
//
// Example: version 4, GUID {00000001-0002-0003-0405-060708090A0B}, UnitID
// "PPC", dates zero, no values:
//   04 00 00 00 | 01 00 00 00 02 00 03 00 04 05 06 07 08 09 0A 0B | 00 00 00 00
//   | 03 50 50 43 | 32 zero bytes | 00 00
#pragma once

#include "core/ComObject.h"
#include "core/EnumPart.h"
#include "core/VariantMap.h"
#include "core/interfaces/ISession.h"

#include <QString>

class CArchive;
class CQuartoProject;
class CSession;

// What a session reaches on the application's side, replaceable until the
// application object installs its own (and by tests).
class CSessionHost {
public:
    virtual ~CSessionHost() = default;
    // The desktop's own Unit ID.
    virtual QString LocalUnitId() { return QStringLiteral("Local"); }
    // The application's IApplication as IDispatch, AddRef'd; nullptr when none.
    // Default: the application object of the process.
    virtual IDispatch* GetApplication();
    // The wireless server's first connected client with that Unit ID sends the
    // session; TRUE when sent.
    virtual BOOL SendToClient(CSession& session, const QString& unitId);
    // The wireless server sends the session to every authenticated client;
    // TRUE when one took it.
    virtual BOOL SendToAll(CSession& session);
    // Runs the Send Sessions dialog over the duplicate (whose reference the
    // host receives) when no modal dialog is open; TRUE when nothing stayed
    // unsent.
    virtual BOOL SendToLocal(CSession* duplicate);
};
CSessionHost& SessionHost() noexcept;
// Installs a host (not owned); nullptr restores the default.
void SetSessionHost(CSessionHost* host) noexcept;

class CSession : public CComObject {
public:
    // newIdentity: a new GUID and Date = now; otherwise both zero for a loader.
    CSession(CQuartoProject* project, BOOL newIdentity);
    ~CSession() override;

    // Same GUID, UnitID, dates and values; new flag set, mark 0.
    CSession* Duplicate() const;
    // A new GUID; UnitID, Date and values taken over; LastSaved zero, mark 0.
    CSession* Clone() const;

    // TRUE when the key exists and is not VT_EMPTY; otherwise FALSE and *out
    // becomes the default text (when one is given) or VT_EMPTY.
    BOOL GetValue(const QString& key, VARIANT* out) const;
    BOOL GetValue(const QString& key, VARIANT* out, const QString& defaultText) const;
    QString GetValueText(const QString& key, const QString& def = QString()) const;
    void SetValue(const QString& key, const VARIANT& value) { m_values.SetValue(key, value); }
    void SetValueText(const QString& key, const QString& text) { m_values.SetValueText(key, text); }
    // Replaces every value by a copy of map; TRUE when at least one results.
    BOOL SetValues(const CVariantMap& map);
    CVariantMap& Values() noexcept { return m_values; }
    const CVariantMap& Values() const noexcept { return m_values; }

    BOOL IsNew() const noexcept { return m_bNew; }
    BOOL IsStored() const noexcept { return !m_bNew; }
    // The session database clears the new flag when it stores or loads it.
    void SetStored() noexcept { m_bNew = FALSE; }

    DWORD GetMark() const noexcept { return m_mark; }
    // Sets the mark; for a stored session the project's database records it
    // in the index (TRUE for a new session, else that call's result).
    BOOL SetMark(DWORD mark);
    // The mark alone, for the loader.
    void SetMarkInMemory(DWORD mark) noexcept { m_mark = mark; }

    const GUID& GetGuid() const noexcept { return m_guid; }
    void SetGuid(const GUID& guid) noexcept { m_guid = guid; }
    const QString& GetUnitId() const noexcept { return m_unitId; }
    void SetUnitId(const QString& id) { m_unitId = id; }
    const SYSTEMTIME& GetDate() const noexcept { return m_date; }
    void SetDate(const SYSTEMTIME& t) noexcept { m_date = t; }
    const SYSTEMTIME& GetLastSaved() const noexcept { return m_lastSaved; }
    void SetLastSaved(const SYSTEMTIME& t) noexcept { m_lastSaved = t; }
    CQuartoProject* GetProject() const noexcept { return m_project; }

    // The record. Loading throws CUserException for an unknown version and
    // CArchiveException for short or malformed data.
    void Serialize(CArchive& ar);

    // The ISession part, AddRef'd.
    ISession* GetISession();

private:
    class XSession;
    // The values as "key=text" items.
    using XEnum = CEnumPart<CSession, EnumCountRule::OnlyOneWithoutCount>;
    friend class XSession;
    friend XEnum;

    int EnumCount() const noexcept { return m_values.GetCount(); }
    HRESULT EnumItem(int pos, VARIANT* out) const;

    CQuartoProject* m_project;
    BOOL m_bNew = TRUE;
    GUID m_guid{};
    QString m_unitId;
    SYSTEMTIME m_date{};
    SYSTEMTIME m_lastSaved{};
    CVariantMap m_values;
    DWORD m_mark = 0;

    class XSession final : public CDualPart<ISession> {
    public:
        using CDualPart::CDualPart;
        HRESULT get_Application(IDispatch** out) noexcept override;
        HRESULT get_Project(IDispatch** out) noexcept override;
        HRESULT get__NewEnum(IUnknown** out) noexcept override;
        HRESULT get_Item(VARIANT index, VARIANT* out) noexcept override;
        HRESULT put_Item(VARIANT index, VARIANT value) noexcept override;
        HRESULT get_Count(LONG* out) noexcept override;
        HRESULT get_Key(LONG n, BSTR* out) noexcept override;
        HRESULT get_Value(LONG n, BSTR* out) noexcept override;
        HRESULT get_UnitID(BSTR* out) noexcept override;
        HRESULT put_UnitID(BSTR value) noexcept override;
        HRESULT get_Name(BSTR* out) noexcept override;
        HRESULT put_Name(BSTR value) noexcept override;
        HRESULT get_Date(DATE* out) noexcept override;
        HRESULT put_Date(DATE value) noexcept override;
        HRESULT get_LastSaved(DATE* out) noexcept override;
        HRESULT put_LastSaved(DATE value) noexcept override;
        HRESULT get_Archived(VARIANT_BOOL* out) noexcept override;
        HRESULT put_Archived(VARIANT_BOOL value) noexcept override;
        HRESULT get_GUID(BSTR* out) noexcept override;
        HRESULT Clone(ISession** out) noexcept override;
        HRESULT Save() noexcept override;
        HRESULT Delete() noexcept override;
        HRESULT SendToClient(BSTR unitId, VARIANT_BOOL* out) noexcept override;
        HRESULT SendToLocal(VARIANT_BOOL* out) noexcept override;
        HRESULT SendToAll(VARIANT_BOOL* out) noexcept override;

    private:
        CSession* S() const noexcept { return static_cast<CSession*>(Owner()); }
    } m_xSession{this};

    XEnum m_xEnum{this};
};

// The GUID's 16 bytes as the record and the database files hold them.
void WriteGuid(CArchive& ar, const GUID& guid);
void ReadGuid(CArchive& ar, GUID* guid);
void GuidToBytes(const GUID& guid, BYTE out[16]) noexcept;
GUID GuidFromBytes(const BYTE in[16]) noexcept;
void WriteSystemTime(CArchive& ar, const SYSTEMTIME& t);
void ReadSystemTime(CArchive& ar, SYSTEMTIME* t);
