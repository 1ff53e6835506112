// IPage: the automation interface of a page (dual). Members in slot order
// from slot 7; DISPIDs as the type library declares them.
#pragma once

#include "core/interfaces/TypeLibrary.h"
#include "platform/com/TypeInfo.h"

struct IApplication;
struct InterfaceDesc;
struct IPoints;
struct IProject;

// ORDER DISPID IPage: the table in PageTable.cpp follows this list.
struct IPage : IDispatch {
    virtual HRESULT get_Application(IApplication** out) noexcept = 0;  // 1
    virtual HRESULT get_Project(IProject** out) noexcept = 0;          // 2
    virtual HRESULT get_Points(IPoints** out) noexcept = 0;            // 3
    virtual HRESULT get_Unique(int32_t* out) noexcept = 0;             // 10
    virtual HRESULT get_Caption(BSTR* out) noexcept = 0;               // 20
    virtual HRESULT put_Caption(BSTR value) noexcept = 0;              // 20
    virtual HRESULT get_Text(BSTR* out) noexcept = 0;                  // 21
    virtual HRESULT put_Text(BSTR value) noexcept = 0;                 // 21
    virtual HRESULT get_Help(BSTR* out) noexcept = 0;                  // 22
    virtual HRESULT put_Help(BSTR value) noexcept = 0;                 // 22
    virtual HRESULT Activate() noexcept = 0;                           // 40
    virtual HRESULT Refresh() noexcept = 0;                            // 41
    virtual HRESULT ShowHelp(BSTR caption, BSTR help) noexcept = 0;    // 42
};

template <>
inline constexpr const IID* kInterfaceId<IPage> = &IID_IPage;

// The member table (ORDER TYPELIB 5).
const InterfaceDesc& PageTable();
