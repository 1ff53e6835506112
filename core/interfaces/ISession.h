// ISession: the automation face of one session (dual). Members stand in
// virtual-table slot order after IDispatch, a property's get before its put;
// the DISPIDs are the type library's (tag ORDER DISPID ISession: this list,
// SessionTable() in ISessionTable.cpp).
//
// Application and Project hand out the application's and the project's dual
// interfaces as IDispatch (the same pointers in the same slots).
#pragma once

#include "core/interfaces/TypeLibrary.h"
#include "platform/com/TypeInfo.h"

struct ISession : IDispatch {
    virtual HRESULT get_Application(IDispatch** out) noexcept = 0;              // 1
    virtual HRESULT get_Project(IDispatch** out) noexcept = 0;                  // 2
    virtual HRESULT get__NewEnum(IUnknown** out) noexcept = 0;                  // -4
    virtual HRESULT get_Item(VARIANT index, VARIANT* out) noexcept = 0;         // 0
    virtual HRESULT put_Item(VARIANT index, VARIANT value) noexcept = 0;        // 0
    virtual HRESULT get_Count(LONG* out) noexcept = 0;                          // 3
    virtual HRESULT get_Key(LONG n, BSTR* out) noexcept = 0;                    // 4
    virtual HRESULT get_Value(LONG n, BSTR* out) noexcept = 0;                  // 5
    virtual HRESULT get_UnitID(BSTR* out) noexcept = 0;                         // 10
    virtual HRESULT put_UnitID(BSTR value) noexcept = 0;                        // 10
    virtual HRESULT get_Name(BSTR* out) noexcept = 0;                           // 11
    virtual HRESULT put_Name(BSTR value) noexcept = 0;                          // 11
    virtual HRESULT get_Date(DATE* out) noexcept = 0;                           // 12
    virtual HRESULT put_Date(DATE value) noexcept = 0;                          // 12
    virtual HRESULT get_LastSaved(DATE* out) noexcept = 0;                      // 13
    virtual HRESULT put_LastSaved(DATE value) noexcept = 0;                     // 13
    virtual HRESULT get_Archived(VARIANT_BOOL* out) noexcept = 0;               // 14
    virtual HRESULT put_Archived(VARIANT_BOOL value) noexcept = 0;              // 14
    virtual HRESULT get_GUID(BSTR* out) noexcept = 0;                           // 15
    virtual HRESULT Clone(ISession** out) noexcept = 0;                         // 20
    virtual HRESULT Save() noexcept = 0;                                        // 21
    virtual HRESULT Delete() noexcept = 0;                                      // 22
    virtual HRESULT SendToClient(BSTR unitId, VARIANT_BOOL* out) noexcept = 0;  // 23
    virtual HRESULT SendToLocal(VARIANT_BOOL* out) noexcept = 0;                // 24
    virtual HRESULT SendToAll(VARIANT_BOOL* out) noexcept = 0;                  // 25
};
ORDL_INTERFACE_ID(ISession, IID_ISession);

// The member table of ISession (row 9 of the library's table list).
const InterfaceDesc& SessionTable();
