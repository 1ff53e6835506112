// IPoint: the automation interface of every point (dual). Members in slot
// order from slot 7; DISPIDs as the type library declares them.
//
// Objects of other areas (the application) are passed as IDispatch: their
// interfaces are declared with their own objects.
#pragma once

#include "core/interfaces/TypeLibrary.h"
#include "platform/com/TypeInfo.h"

// Declares the contract through which scripts and plug-ins read and change one point, by DISPID or
// straight through the virtual table. A property's get and put share one DISPID but fill two
// slots, so the declaration order is itself part of the binary contract: inserting or moving a
// member shifts the later slots under callers already compiled. Every member is noexcept, so an
// implementation has to turn failures into an HRESULT, since an escaping exception ends the
// process.
struct InterfaceDesc;
struct IProject;
struct IPage;

// ORDER DISPID IPoint: the table in PointTable.cpp follows this list.
struct IPoint : IDispatch {
    // DISPID 0 marks the default member, the one a script reaches when it uses the point itself as
    // a value. By the COM rule for out strings, the caller frees the BSTR it receives.
    virtual HRESULT get_Value(BSTR* out) noexcept = 0;                           // 0
    virtual HRESULT put_Value(BSTR value) noexcept = 0;                          // 0
    virtual HRESULT get_Application(IDispatch** out) noexcept = 0;               // 1
    virtual HRESULT get_Project(IProject** out) noexcept = 0;                    // 2
    virtual HRESULT get_Page(IPage** out) noexcept = 0;                          // 3
    virtual HRESULT get_Unique(int32_t* out) noexcept = 0;                       // 10
    virtual HRESULT get_TypeName(BSTR* out) noexcept = 0;                        // 11
    virtual HRESULT get_TypeCode(int32_t* out) noexcept = 0;                     // 12
    virtual HRESULT get_Custom(IDispatch** out) noexcept = 0;                    // 13
    virtual HRESULT get_Name(BSTR* out) noexcept = 0;                            // 20
    virtual HRESULT put_Name(BSTR value) noexcept = 0;                           // 20
    virtual HRESULT get_Caption(BSTR* out) noexcept = 0;                         // 21
    virtual HRESULT put_Caption(BSTR value) noexcept = 0;                        // 21
    virtual HRESULT get_Help(BSTR* out) noexcept = 0;                            // 22
    virtual HRESULT put_Help(BSTR value) noexcept = 0;                           // 22
    virtual HRESULT get_Default(BSTR* out) noexcept = 0;                         // 23
    virtual HRESULT put_Default(BSTR value) noexcept = 0;                        // 23
    // VARIANT_BOOL is 16 bits wide with true as -1, so compare with VARIANT_FALSE rather than with
    // 1.
    virtual HRESULT get_Required(VARIANT_BOOL* out) noexcept = 0;                // 30
    virtual HRESULT put_Required(VARIANT_BOOL value) noexcept = 0;               // 30
    virtual HRESULT get_Visible(VARIANT_BOOL* out) noexcept = 0;                 // 31
    virtual HRESULT put_Visible(VARIANT_BOOL value) noexcept = 0;                // 31
    virtual HRESULT get_Results(VARIANT_BOOL* out) noexcept = 0;                 // 32
    virtual HRESULT put_Results(VARIANT_BOOL value) noexcept = 0;                // 32
    virtual HRESULT get_Bold(VARIANT_BOOL* out) noexcept = 0;                    // 33
    virtual HRESULT put_Bold(VARIANT_BOOL value) noexcept = 0;                   // 33
    virtual HRESULT AddDependent(IPoint* point) noexcept = 0;                    // 40
    virtual HRESULT UpdateDependents() noexcept = 0;                             // 41
    // DISPID 4 after 41 shows that slots don't follow DISPID order: counting from slot 7 at
    // get_Value, this getter is slot 34 and its setter slot 35.
    virtual HRESULT get_VariantValue(VARIANT* out) noexcept = 0;                 // 4
    virtual HRESULT put_VariantValue(VARIANT value) noexcept = 0;                // 4
    virtual HRESULT SaveSketchImage(VARIANT value, BSTR fileName) noexcept = 0;  // 42
};

// Lets templates find the IID from the interface type; it has to be declared before anything uses
// kInterfaceId for IPoint.
template <>
inline constexpr const IID* kInterfaceId<IPoint> = &IID_IPoint;

// The member table (ORDER TYPELIB 7).
const InterfaceDesc& PointTable();
