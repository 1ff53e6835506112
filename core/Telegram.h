// CTelegram: a free-form message, a set of named VARIANT values with the Unit
// ID of its sender, made by a script or a custom point (IProject.NewTelegram),
// sent to the desktop's data script, to the project's custom points or to one
// handheld, and received from handhelds by the wireless server.
//
// Telegram record (the body of the wireless telegram packets), little-endian:
//
//   field     form
//   Unit ID   archive string (length prefix; 1-byte characters when written)
//   values    value map, mode 0 (VariantMap.h): count, then key / VARIANT pairs
//
// Example: Unit ID "PPC" with the one value "t" = 5 (VT_I4):
//   03 50 50 43 | 01 00 | 01 74 | 03 00 | 05 00 00 00
//
// The empty key is refused (E_INVALIDARG through automation): the value map's
// reader ends the list at an empty key, so a telegram holding one would lose
// it and every value after it on the way to a handheld and back.
#pragma once

#include "core/ComObject.h"
#include "core/EnumPart.h"
#include "core/VariantMap.h"
#include "core/interfaces/ITelegram.h"

#include <QString>

class CArchive;
class CQuartoProject;
class CTelegram;

// Where a telegram goes. The defaults: the data script and the wireless
// server are not there (nothing happens, FALSE); the custom points are the
// project's own (CQuartoProject::BroadcastTelegram). The program installs its
// own host when those areas exist; tests install doubles.
class CTelegramHost {
public:
    virtual ~CTelegramHost() = default;
    // The project's data script raises its telegram event (the data pathway
    // is built on demand).
    virtual void FireOnTelegram(CQuartoProject*, ITelegram*) {}
    // Every custom point of the project receives the telegram.
    virtual void BroadcastTelegram(CQuartoProject* project, ITelegram* telegram);
    // The wireless server's first connected client whose Unit ID equals
    // unitId without regard to case sends the telegram; TRUE only when such a
    // client was found and took it. FALSE without a wireless server.
    virtual BOOL SendToWirelessClient(const QString&, CTelegram&) { return FALSE; }
};
CTelegramHost& TelegramHost() noexcept;
// Installs a host (not owned); nullptr restores the default.
void SetTelegramHost(CTelegramHost* host) noexcept;

class CTelegram : public CComObject {
public:
    // An empty telegram of project (which it keeps referenced; may be NULL for
    // one read off the wire before its project is known).
    explicit CTelegram(CQuartoProject* project);
    ~CTelegram() override;

    // A new telegram of the same project with the same Unit ID and copies of
    // all values (one reference, the caller's).
    CTelegram* Clone() const;
    // The record above. Reading replaces the Unit ID and every value; throws
    // CArchiveException on a short or malformed record.
    void Serialize(CArchive& ar);

    const CVariantMap& GetValues() const noexcept { return m_values; }
    // Stores a copy under key; FALSE (nothing stored) for the empty key.
    BOOL SetValue(const QString& key, const VARIANT& value);
    const QString& GetUnitId() const noexcept { return m_unitId; }
    void SetUnitId(const QString& unitId) { m_unitId = unitId; }
    // NULL once the project was closed.
    CQuartoProject* GetProject() const noexcept;

    // Sets the desktop's Unit ID and raises the data script's telegram event.
    void SendToServer();
    // Sets the desktop's Unit ID; the desktop's own Unit ID (compared with
    // regard to case) reaches the project's custom points (TRUE), any other
    // the wireless client of that Unit ID (TRUE when it took the telegram).
    BOOL SendToClient(const QString& unitId);

    ITelegram* GetITelegram() noexcept { return &m_xTelegram; }

protected:
    void OnDetach() noexcept override;

private:
    class XTelegram : public CDualPart<ITelegram> {
    public:
        using CDualPart::CDualPart;
        HRESULT get_Application(IApplication** out) noexcept override;
        HRESULT get_Project(IProject** out) noexcept override;
        HRESULT get__NewEnum(IUnknown** out) noexcept override;
        HRESULT get_Item(VARIANT index, VARIANT* out) noexcept override;
        HRESULT put_Item(VARIANT index, VARIANT value) noexcept override;
        HRESULT get_Count(LONG* out) noexcept override;
        HRESULT get_Key(LONG n, BSTR* out) noexcept override;
        HRESULT get_Value(LONG n, VARIANT* out) noexcept override;
        HRESULT get_UnitID(BSTR* out) noexcept override;
        HRESULT Clone(ITelegram** out) noexcept override;
        HRESULT SendToServer(VARIANT_BOOL* out) noexcept override;
        HRESULT SendToClient(BSTR unitId, VARIANT_BOOL* out) noexcept override;
    };
    // Copies of the values (not the keys).
    using XEnum = CEnumPart<CTelegram>;
    friend XEnum;

    int EnumCount() const noexcept { return m_values.GetCount(); }
    HRESULT EnumItem(int pos, VARIANT* out) const;

    CQuartoProject* m_project;  // referenced
    CVariantMap m_values;
    QString m_unitId;
    XTelegram m_xTelegram{this};
    XEnum m_xEnum{this};
};
