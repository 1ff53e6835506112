// The generic dispatcher and the type libraries compiled into the program.
//
// Invoke over a table (TypeInfo.h) follows the OLE Automation rules:
// arguments arrive in DISPPARAMS in reverse order (rgvarg[cArgs - 1] is the
// first), named arguments first in rgvarg (a property put names its value
// DISPID_PROPERTYPUT; other names are parameter positions from GetIDsOfNames);
// each argument is converted to the declared type with VariantChangeType;
// a left-out optional VARIANT arrives as VT_ERROR / DISP_E_PARAMNOTFOUND;
// by-reference parameters need a VT_BYREF argument of that type (or a
// VT_BYREF | VT_VARIANT holding one); object parameters are asked for the
// parameter's interface. Errors: DISP_E_MEMBERNOTFOUND (no member of that
// DISPID and kind), DISP_E_BADPARAMCOUNT, DISP_E_PARAMNOTFOUND (a named
// argument that names no parameter), DISP_E_TYPEMISMATCH / DISP_E_OVERFLOW
// (with *argErr = the rgvarg index of the argument), and DISP_E_EXCEPTION
// with EXCEPINFO.scode = the member's failure (the failure itself when the
// caller gave no EXCEPINFO). The member's result goes into *result.
#pragma once

#include "platform/com/TypeInfo.h"

#include <cstddef>
#include <string>
#include <string_view>

// ---- dispatch over a table ----
HRESULT InvokeFromTable(const InterfaceDesc& desc, void* self, DISPID id, WORD flags,
                        DISPPARAMS* params, VARIANT* result, EXCEPINFO* excep,
                        UINT* argErr) noexcept;
HRESULT IDsOfNamesFromTable(const InterfaceDesc& desc, LPOLESTR* names, UINT count,
                            DISPID* ids) noexcept;

// A member that fails may describe why for its caller: the text goes into the
// EXCEPINFO (bstrDescription) of the Invoke that called the member. Invoke
// forgets any text before it calls a member.
void SetDispatchErrorText(std::u16string_view text);

// The standard entry points over any ITypeInfo.
HRESULT DispInvoke(void* self, ITypeInfo* typeInfo, DISPID id, WORD flags, DISPPARAMS* params,
                   VARIANT* result, EXCEPINFO* excep, UINT* argErr) noexcept;
HRESULT DispGetIDsOfNames(ITypeInfo* typeInfo, LPOLESTR* names, UINT count, DISPID* ids) noexcept;

// Type information over one table, for code that has no library. The answer
// carries no reference of its own and is never freed (AddRef it before handing
// it to a caller who will Release it).
ITypeInfo* TypeInfoFromTable(const InterfaceDesc& desc) noexcept;

// ---- type libraries compiled into the program ----

// One interface the library declares. table is nullptr for an interface the
// library names but that has no dispatch table (IUnknown-based ones, and dual
// ones whose members are not described yet): its type information is not
// found (TYPE_E_ELEMENTNOTFOUND).
struct TypeLibEntry {
    const char16_t* name;
    const IID* iid;
    bool dual;
    const InterfaceDesc& (*table)();
};

struct TypeLibDesc {
    const char16_t* name;
    GUID libid;
    WORD major;
    WORD minor;
    LCID lcid;
    const TypeLibEntry* entries;
    size_t count;
};

// The library object for a compiled-in description (the stand-in for loading
// a library from a file). Makes the library known to LoadRegTypeLib, which
// finds it only once it is also registered. lib must live for the process.
HRESULT LoadCompiledTypeLib(const TypeLibDesc& lib, ITypeLib** out) noexcept;

// Writes HKEY_CLASSES_ROOT\TypeLib\{LIBID}\<major>.<minor> (hex): its default
// value the library's name, FLAGS "0", HELPDIR, and <lcid>\linux64 = fullPath.
HRESULT RegisterTypeLib(ITypeLib* lib, LPCOLESTR fullPath, LPCOLESTR helpDir) noexcept;

// The registered library of that LIBID with the same major version and at
// least that minor version. TYPE_E_LIBNOTREGISTERED when the registry has no
// such version or this process carries no such library.
HRESULT LoadRegTypeLib(REFGUID libid, WORD major, WORD minor, LCID lcid, ITypeLib** out) noexcept;
