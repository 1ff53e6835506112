// ITelegram: a free-form message of named values with its sender's Unit ID
// (dual). Members in slot order from slot 7; DISPIDs as the type library
// declares them.
#pragma once

#include "core/interfaces/TypeLibrary.h"
#include "platform/com/TypeInfo.h"

struct IApplication;
struct InterfaceDesc;
struct IProject;

// ORDER DISPID ITelegram: the table in ITelegramTable.cpp follows this list.
struct ITelegram : IDispatch {
    virtual HRESULT get_Application(IApplication** out) noexcept = 0;           // 1
    virtual HRESULT get_Project(IProject** out) noexcept = 0;                   // 2
    virtual HRESULT get__NewEnum(IUnknown** out) noexcept = 0;                  // -4
    virtual HRESULT get_Item(VARIANT index, VARIANT* out) noexcept = 0;         // 0
    virtual HRESULT put_Item(VARIANT index, VARIANT value) noexcept = 0;        // 0
    virtual HRESULT get_Count(LONG* out) noexcept = 0;                          // 3
    virtual HRESULT get_Key(LONG n, BSTR* out) noexcept = 0;                    // 4
    virtual HRESULT get_Value(LONG n, VARIANT* out) noexcept = 0;               // 5
    virtual HRESULT get_UnitID(BSTR* out) noexcept = 0;                         // 6
    virtual HRESULT Clone(ITelegram** out) noexcept = 0;                        // 10
    virtual HRESULT SendToServer(VARIANT_BOOL* out) noexcept = 0;               // 11
    virtual HRESULT SendToClient(BSTR unitId, VARIANT_BOOL* out) noexcept = 0;  // 12
};
ORDL_INTERFACE_ID(ITelegram, IID_ITelegram);

// The member table (ORDER TYPELIB 10).
const InterfaceDesc& TelegramTable();
