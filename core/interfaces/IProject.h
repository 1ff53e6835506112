// IProject: the automation interface of a project (dual). Members in slot
// order from slot 7; DISPIDs as the type library declares them.
#pragma once

#include "core/interfaces/TypeLibrary.h"
#include "platform/com/TypeInfo.h"

// Lets automation clients read and change a project through an abstract interface that can be
// called in two ways. Early-bound callers go through the virtual table, so the order of the
// declarations is binding. Late-bound callers go through IDispatch with the numbers in the
// right-hand comments, which ProjectTable() repeats. Results come back through the out pointer,
// while the HRESULT carries success or failure.
struct IApplication;
struct InterfaceDesc;
struct IPages;
struct IPoint;
struct ITelegram;

// ORDER DISPID IProject: the table in ProjectTable.cpp follows this list.
struct IProject : IDispatch {
    // IUnknown fills slots 0 to 2 and IDispatch 3 to 6, which makes this slot 7. Inserting a
    // member shifts the slots after it and breaks clients already compiled.
    virtual HRESULT get_Application(IApplication** out) noexcept = 0;  // 1
    virtual HRESULT get_Pages(IPages** out) noexcept = 0;              // 2
    virtual HRESULT get_Points(BSTR name, IPoint** out) noexcept = 0;  // 3
    // Typed as IDispatch, so this header needs no declaration of IDatabase.
    virtual HRESULT get_Database(IDispatch** out) noexcept = 0;        // 4 (an IDatabase)
    // Get and put share a DISPID but take separate slots, here 11 and 12.
    virtual HRESULT get_Dirty(VARIANT_BOOL* out) noexcept = 0;         // 10
    virtual HRESULT put_Dirty(VARIANT_BOOL value) noexcept = 0;        // 10
    virtual HRESULT get_Running(VARIANT_BOOL* out) noexcept = 0;       // 11
    virtual HRESULT get_Title(BSTR* out) noexcept = 0;                 // 20
    virtual HRESULT put_Title(BSTR value) noexcept = 0;                // 20
    virtual HRESULT get_Company(BSTR* out) noexcept = 0;               // 21
    virtual HRESULT put_Company(BSTR value) noexcept = 0;              // 21
    virtual HRESULT get_Author(BSTR* out) noexcept = 0;                // 22
    virtual HRESULT put_Author(BSTR value) noexcept = 0;               // 22
    virtual HRESULT get_Copyright(BSTR* out) noexcept = 0;             // 23
    virtual HRESULT put_Copyright(BSTR value) noexcept = 0;            // 23
    virtual HRESULT get_WebURL(BSTR* out) noexcept = 0;                // 24
    virtual HRESULT put_WebURL(BSTR value) noexcept = 0;               // 24
    virtual HRESULT get_Notes(BSTR* out) noexcept = 0;                 // 25
    virtual HRESULT put_Notes(BSTR value) noexcept = 0;                // 25
    virtual HRESULT NewTelegram(ITelegram** out) noexcept = 0;         // 40
    virtual HRESULT Synchronise(VARIANT_BOOL* out) noexcept = 0;       // 41
    virtual HRESULT get_Path(BSTR* out) noexcept = 0;                  // 42
    virtual HRESULT Save() noexcept = 0;                               // 43
};

// Ties the IID to the type, so templates can find it from IProject alone.
template <>
inline constexpr const IID* kInterfaceId<IProject> = &IID_IProject;

// The member table (ORDER TYPELIB 3).
const InterfaceDesc& ProjectTable();
