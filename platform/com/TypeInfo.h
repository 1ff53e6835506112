// Type information: the one description of each dual interface, and the
// ITypeInfo / ITypeLib interfaces through which callers reach it.
//
// A dual interface is described once, in slot order, by a table built from its
// member-function pointers:
//
//   const InterfaceDesc& ThingTable() {
//       static const InterfaceDesc desc = Describe<IThing>(u"IThing", IID_IThing, {
//           Get<&IThing::get_Value>(u"Value", DISPID_VALUE),
//           Put<&IThing::put_Value>(u"Value", DISPID_VALUE),
//           Method<&IThing::Add>(u"Add", 5, {u"Left", Optional(u"Right")}),
//           Get<&IThing::get_When>(u"When", 6, {}, 0, VT_DATE),
//       });
//       return desc;
//   }
//
// The parameter types, the result and the call itself come from the member
// pointer, so the table cannot name a type the interface does not have, and a
// thunk calls the member through the interface's virtual table. Where one C++
// type stands for two automation types (VARIANT_BOOL and SHORT are both 16-bit,
// DATE and double are both double) the deduced type is the common one
// (VT_BOOL, VT_R8) and a Param or the result type of Get/Method names the other.
// Describe() checks the table (slot order against the virtual table, get before
// put, one DISPID per name, parameter names for every parameter); a table with
// a fault keeps the fault in `problem` and the dispatcher refuses every call
// through it, so a table that disagrees with its interface never runs quietly.
#pragma once

#include "platform/com/Variant.h"

#include <array>
#include <cstring>
#include <initializer_list>
#include <string>
#include <tuple>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

struct ITypeLib;

// ---- ITypeInfo / ITypeLib: as much as the dispatcher's callers use ----

enum TYPEKIND : int32_t {
    TKIND_ENUM = 0,
    TKIND_RECORD = 1,
    TKIND_MODULE = 2,
    TKIND_INTERFACE = 3,
    TKIND_DISPATCH = 4,
    TKIND_COCLASS = 5,
};

constexpr WORD TYPEFLAG_FDUAL = 0x40;
constexpr WORD TYPEFLAG_FOLEAUTOMATION = 0x100;
constexpr WORD TYPEFLAG_FDISPATCHABLE = 0x1000;

constexpr USHORT PARAMFLAG_NONE = 0;
constexpr USHORT PARAMFLAG_FIN = 0x1;
constexpr USHORT PARAMFLAG_FOUT = 0x2;
constexpr USHORT PARAMFLAG_FRETVAL = 0x8;
constexpr USHORT PARAMFLAG_FOPT = 0x10;

constexpr MEMBERID MEMBERID_NIL = DISPID_UNKNOWN;

struct TYPEATTR {
    GUID guid;
    LCID lcid;
    TYPEKIND typekind;
    WORD cFuncs;     // members in the table (a property's get and put count apart)
    WORD cbSizeVft;  // bytes of the virtual table
    WORD wTypeFlags;
    WORD wMajorVerNum;
    WORD wMinorVerNum;
};

struct TLIBATTR {
    GUID guid;
    LCID lcid;
    WORD wMajorVerNum;
    WORD wMinorVerNum;
    WORD wLibFlags;
};

struct ITypeInfo : IUnknown {
    // The caller frees the answer with ReleaseTypeAttr.
    virtual HRESULT GetTypeAttr(TYPEATTR** out) noexcept = 0;
    // names[0] = the member's name, then its parameters' names.
    virtual HRESULT GetNames(MEMBERID id, BSTR* names, UINT maxNames, UINT* count) noexcept = 0;
    // Member name first, then names of its parameters (answered with their
    // positions). Names are matched without regard to case.
    virtual HRESULT GetIDsOfNames(LPOLESTR* names, UINT count, MEMBERID* ids) noexcept = 0;
    // instance: the interface pointer (of this type's interface) to call through.
    virtual HRESULT Invoke(void* instance, MEMBERID id, WORD flags, DISPPARAMS* params,
                           VARIANT* result, EXCEPINFO* excep, UINT* argErr) noexcept = 0;
    // id MEMBERID_NIL: the interface itself. Any out-pointer may be NULL.
    virtual HRESULT GetDocumentation(MEMBERID id, BSTR* name, BSTR* doc, DWORD* helpContext,
                                     BSTR* helpFile) noexcept = 0;
    virtual void ReleaseTypeAttr(TYPEATTR* attr) noexcept = 0;
};

struct ITypeLib : IUnknown {
    virtual UINT GetTypeInfoCount() noexcept = 0;
    virtual HRESULT GetTypeInfo(UINT index, ITypeInfo** out) noexcept = 0;
    virtual HRESULT GetTypeInfoOfGuid(REFGUID guid, ITypeInfo** out) noexcept = 0;
    virtual HRESULT GetLibAttr(TLIBATTR** out) noexcept = 0;
    // index -1: the library itself. Any out-pointer may be NULL.
    virtual HRESULT GetDocumentation(INT index, BSTR* name, BSTR* doc, DWORD* helpContext,
                                     BSTR* helpFile) noexcept = 0;
    virtual void ReleaseTLibAttr(TLIBATTR* attr) noexcept = 0;
};

extern const IID IID_ITypeLib;
ORDL_INTERFACE_ID(ITypeLib, IID_ITypeLib);

// ---- the tables ----

enum class MemberKind : WORD {
    Method = DISPATCH_METHOD,
    Get = DISPATCH_PROPERTYGET,
    Put = DISPATCH_PROPERTYPUT,
    PutRef = DISPATCH_PROPERTYPUTREF,
};

// Member flags.
// Refused to late-bound callers (Invoke answers DISP_E_MEMBERNOTFOUND); the
// virtual table still serves it. For members whose arguments only make sense
// inside this process, such as raw addresses.
constexpr uint32_t MEMBER_NOLATEBIND = 0x1;

struct ParamDesc {
    std::u16string name;
    VARTYPE vt;      // the declared type; VT_BYREF | t for an in/out pointer
    USHORT flags;    // PARAMFLAG_*
    const IID* iid;  // interface an object argument is asked for; nullptr: taken as given
};

// Calls the member through the interface's virtual table. args[i] holds the
// i-th in-parameter already converted to its declared type (VT_BYREF ones
// point at the caller's storage); the result, when the member has one, is
// written into *result's payload (a VARIANT result: the whole VARIANT).
using MemberThunk = HRESULT (*)(void* self, VARIANT* const* args, VARIANT* result) noexcept;

struct MemberDesc {
    std::u16string name;
    DISPID dispid = DISPID_UNKNOWN;
    MemberKind kind = MemberKind::Method;
    std::vector<ParamDesc> params;  // in call order; the result, when there is one, last
    bool hasRetval = false;
    uint32_t flags = 0;
    int slot = -1;  // virtual-table slot of the member, -1 when unknown
    MemberThunk thunk = nullptr;
    const std::type_info* owner = nullptr;  // interface the member function belongs to
    std::string problem;                    // what the builder could not fit, empty when none

    size_t InCount() const noexcept { return params.size() - (hasRetval ? 1 : 0); }
};

struct InterfaceDesc {
    std::u16string name;
    IID iid{};
    int firstSlot = 7;                // slots of the base interfaces (IDispatch: 7)
    std::vector<MemberDesc> members;  // in slot order
    std::string problem;              // empty when the table agrees with the interface
};

// One parameter's name and, where the C++ type alone cannot tell, its type.
struct Param {
    Param(const char16_t* n) : name(n) {}  // NOLINT: names convert implicitly
    Param(const char16_t* n, VARTYPE t) : name(n), vt(t) {}
    const char16_t* name;
    VARTYPE vt = VT_EMPTY;  // VT_EMPTY: deduced from the C++ type
    USHORT flags = 0;
};
// An optional VARIANT parameter: a caller that leaves it out passes VT_ERROR
// with DISP_E_PARAMNOTFOUND.
inline Param Optional(const char16_t* n) {
    Param p(n);
    p.flags = PARAMFLAG_FOPT;
    return p;
}

// An object parameter of type I* is asked for kInterfaceId<I> (Unknown.h); a
// table whose member takes an I* without one declared reports the fault.

// Stands for "an interface parameter whose id was not declared".
extern const IID kUndeclaredInterfaceId;

// Reports the problems of a table (empty: none). Describe() stores its answer
// in InterfaceDesc::problem.
std::string CheckInterfaceTable(const InterfaceDesc& desc);

namespace ordl_typeinfo_detail {

template <class T>
struct PmfTraits;
template <class I, class... A>
struct PmfTraits<HRESULT (I::*)(A...) noexcept> {
    using Interface = I;
    using Args = std::tuple<A...>;
    static constexpr size_t arity = sizeof...(A);
};

template <class T>
inline constexpr bool kIsInterfacePtr =
    std::is_pointer_v<T>&& std::is_class_v<std::remove_pointer_t<T>>&&
        std::is_base_of_v<IUnknown, std::remove_pointer_t<T>>;

// The automation type of a by-value C++ type, VT_ILLEGAL-like 0xFFFF when none.
template <class T>
constexpr VARTYPE ValueVt() {
    if constexpr (std::is_same_v<T, int32_t>)
        return VT_I4;
    else if constexpr (std::is_same_v<T, uint32_t>)
        return VT_UI4;
    else if constexpr (std::is_same_v<T, int16_t>)
        return VT_BOOL;
    else if constexpr (std::is_same_v<T, uint16_t>)
        return VT_UI2;
    else if constexpr (std::is_same_v<T, uint8_t>)
        return VT_UI1;
    else if constexpr (std::is_same_v<T, signed char>)
        return VT_I1;
    else if constexpr (std::is_same_v<T, int64_t>)
        return VT_I8;
    else if constexpr (std::is_same_v<T, uint64_t>)
        return VT_UI8;
    else if constexpr (std::is_same_v<T, float>)
        return VT_R4;
    else if constexpr (std::is_same_v<T, double>)
        return VT_R8;
    else if constexpr (std::is_same_v<T, CY>)
        return VT_CY;
    else if constexpr (std::is_same_v<T, BSTR>)
        return VT_BSTR;
    else if constexpr (std::is_same_v<T, VARIANT>)
        return VT_VARIANT;
    else if constexpr (kIsInterfacePtr<T>) {
        using I = std::remove_pointer_t<T>;
        return std::is_base_of_v<IDispatch, I> ? VARTYPE(VT_DISPATCH) : VARTYPE(VT_UNKNOWN);
    } else
        return 0xFFFF;
}

// In-parameters: a value type, or a pointer to one (in/out, VT_BYREF).
template <class T>
constexpr VARTYPE ParamVt() {
    if constexpr (ValueVt<T>() != 0xFFFF)
        return ValueVt<T>();
    else if constexpr (std::is_pointer_v<T> && ValueVt<std::remove_pointer_t<T>>() != 0xFFFF) {
        return VARTYPE(VT_BYREF | ValueVt<std::remove_pointer_t<T>>());
    } else
        return 0xFFFF;
}

// A pointer the callee writes through: anything but a BSTR and an object.
template <class T>
inline constexpr bool kIsOutPointer =
    std::is_pointer_v<T> && !std::is_same_v<T, BSTR> && !kIsInterfacePtr<T> &&
    !std::is_const_v<std::remove_pointer_t<T>>;

inline const IID* OrUndeclared(const IID* iid) noexcept {
    return iid ? iid : &kUndeclaredInterfaceId;
}

template <class T>
const IID* ParamIid() {
    if constexpr (kIsInterfacePtr<T>) {
        using I = std::remove_pointer_t<T>;
        if constexpr (std::is_same_v<I, IDispatch> || std::is_same_v<I, IUnknown>) {
            return nullptr;
        } else {
            return OrUndeclared(kInterfaceId<I>);
        }
    } else {
        return nullptr;
    }
}

// The VARIANT member that holds a value of type T (the storage, whichever of
// the types sharing it the VARIANT's tag names).
template <class T>
T& Slot(VARIANT& v) noexcept {
    if constexpr (std::is_same_v<T, int32_t>)
        return v.lVal;
    else if constexpr (std::is_same_v<T, uint32_t>)
        return v.ulVal;
    else if constexpr (std::is_same_v<T, int16_t>)
        return v.iVal;
    else if constexpr (std::is_same_v<T, uint16_t>)
        return v.uiVal;
    else if constexpr (std::is_same_v<T, uint8_t>)
        return v.bVal;
    else if constexpr (std::is_same_v<T, signed char>)
        return v.cVal;
    else if constexpr (std::is_same_v<T, int64_t>)
        return v.llVal;
    else if constexpr (std::is_same_v<T, uint64_t>)
        return v.ullVal;
    else if constexpr (std::is_same_v<T, float>)
        return v.fltVal;
    else if constexpr (std::is_same_v<T, double>)
        return v.dblVal;
    else if constexpr (std::is_same_v<T, CY>)
        return v.cyVal;
    else if constexpr (std::is_same_v<T, BSTR>)
        return v.bstrVal;
    else if constexpr (std::is_same_v<T, IDispatch*>)
        return v.pdispVal;
    else if constexpr (std::is_same_v<T, IUnknown*>)
        return v.punkVal;
    else
        static_assert(sizeof(T) == 0, "no VARIANT member for this type");
}

template <class T>
T FromArg(VARIANT& v) noexcept {
    if constexpr (std::is_same_v<T, VARIANT>) {
        return v;  // [in] VARIANT: a shallow copy the callee does not own
    } else if constexpr (kIsInterfacePtr<T>) {
        // Object arguments are stored as the pointer the parameter's type needs.
        return static_cast<T>(v.byref);
    } else if constexpr (std::is_pointer_v<T> && !std::is_same_v<T, BSTR>) {
        return static_cast<T>(v.byref);
    } else {
        return Slot<T>(v);
    }
}

template <class V>
void StoreResult(VARIANT& out, V value) noexcept {
    if constexpr (kIsInterfacePtr<V>) {
        if constexpr (std::is_base_of_v<IDispatch, std::remove_pointer_t<V>>)
            out.pdispVal = value;
        else
            out.punkVal = value;
    } else {
        Slot<V>(out) = value;
    }
}

template <auto Pmf, bool HasRetval>
HRESULT Thunk(void* self, VARIANT* const* args, VARIANT* result) noexcept {
    using Tr = PmfTraits<decltype(Pmf)>;
    using I = typename Tr::Interface;
    using Args = typename Tr::Args;
    constexpr size_t nIn = Tr::arity - (HasRetval ? 1 : 0);
    I* obj = static_cast<I*>(self);
    return [&] < size_t... N
    > (std::index_sequence<N...>)->HRESULT {
        if constexpr (HasRetval) {
            using R = std::tuple_element_t<Tr::arity - 1, Args>;
            using V = std::remove_pointer_t<R>;
            if constexpr (std::is_same_v<V, VARIANT>) {
                return (obj->*Pmf)(FromArg<std::tuple_element_t<N, Args>>(*args[N])..., result);
            } else {
                V out{};
                HRESULT hr = (obj->*Pmf)(FromArg<std::tuple_element_t<N, Args>>(*args[N])..., &out);
                if (SUCCEEDED(hr)) StoreResult<V>(*result, out);
                return hr;
            }
        } else {
            return (obj->*Pmf)(FromArg<std::tuple_element_t<N, Args>>(*args[N])...);
        }
    }
    (std::make_index_sequence<nIn>{});
}

// Virtual-table slot of a pointer to a virtual member function (Itanium C++
// ABI: the pointer field holds 1 + the slot's byte offset), -1 elsewhere.
template <class P>
int VtableSlot(P pmf) noexcept {
#if defined(__GXX_ABI_VERSION) && (defined(__x86_64__) || defined(__i386__))
    static_assert(sizeof(P) == 2 * sizeof(std::ptrdiff_t));
    std::ptrdiff_t parts[2];
    std::memcpy(parts, &pmf, sizeof parts);
    if ((parts[0] & 1) == 0) return -1;
    return int((parts[0] - 1) / std::ptrdiff_t(sizeof(void*)));
#else
    (void)pmf;
    return -1;
#endif
}

// Fills the shared part of a member description; defined in Dispatch.cpp.
MemberDesc BuildMember(MemberKind kind, const char16_t* name, DISPID id,
                       std::initializer_list<Param> names, uint32_t flags, VARTYPE resultVt,
                       const VARTYPE* deduced, const IID* const* iids, size_t inCount,
                       VARTYPE deducedResult, bool hasRetval);

template <auto Pmf, MemberKind Kind, bool HasRetval>
MemberDesc Make(const char16_t* name, DISPID id, std::initializer_list<Param> names, uint32_t flags,
                VARTYPE resultVt) {
    using Tr = PmfTraits<decltype(Pmf)>;
    using Args = typename Tr::Args;
    constexpr size_t nIn = Tr::arity - (HasRetval ? 1 : 0);
    std::array<VARTYPE, nIn + 1> vts{};
    std::array<const IID*, nIn + 1> iids{};
    [&] < size_t... N
    > (std::index_sequence<N...>) {
        ((vts[N] = ParamVt<std::tuple_element_t<N, Args>>()), ...);
        ((iids[N] = ParamIid<std::tuple_element_t<N, Args>>()), ...);
        static_assert(((ParamVt<std::tuple_element_t<N, Args>>() != 0xFFFF) && ...),
                      "a parameter type the dispatcher cannot pass");
        static_assert(((!kIsInterfacePtr<std::remove_pointer_t<std::tuple_element_t<N, Args>>> ||
                        std::is_same_v<std::tuple_element_t<N, Args>, IDispatch**> ||
                        std::is_same_v<std::tuple_element_t<N, Args>, IUnknown**>)&&...),
                      "an in/out object parameter must be IDispatch** or IUnknown**");
    }
    (std::make_index_sequence<nIn>{});
    VARTYPE deducedResult = VT_EMPTY;
    if constexpr (HasRetval) {
        using R = std::tuple_element_t<Tr::arity - 1, Args>;
        static_assert(kIsOutPointer<R>, "the result must be the last parameter, a pointer");
        using V = std::remove_pointer_t<R>;
        static_assert(ValueVt<V>() != 0xFFFF, "a result type the dispatcher cannot return");
        deducedResult = ValueVt<V>();
    }
    MemberDesc m = BuildMember(Kind, name, id, names, flags, resultVt, vts.data(), iids.data(), nIn,
                               deducedResult, HasRetval);
    m.thunk = &Thunk<Pmf, HasRetval>;
    m.slot = VtableSlot(Pmf);
    m.owner = &typeid(typename Tr::Interface);
    return m;
}

template <auto Pmf>
constexpr bool LastIsOut() {
    using Tr = PmfTraits<decltype(Pmf)>;
    if constexpr (Tr::arity == 0)
        return false;
    else
        return kIsOutPointer<std::tuple_element_t<Tr::arity - 1, typename Tr::Args>>;
}

}  // namespace ordl_typeinfo_detail

// Property get: the last parameter is the result; earlier ones are indices.
// resultVt names the result's type where the C++ type is shared (VT_DATE, VT_I2).
template <auto Pmf>
MemberDesc Get(const char16_t* name, DISPID id, std::initializer_list<Param> params = {},
               uint32_t flags = 0, VARTYPE resultVt = VT_EMPTY) {
    return ordl_typeinfo_detail::Make<Pmf, MemberKind::Get, true>(name, id, params, flags,
                                                                  resultVt);
}
// Property put: the last parameter is the value (named "Value" when the list
// leaves it out).
template <auto Pmf>
MemberDesc Put(const char16_t* name, DISPID id, std::initializer_list<Param> params = {},
               uint32_t flags = 0) {
    return ordl_typeinfo_detail::Make<Pmf, MemberKind::Put, false>(name, id, params, flags,
                                                                   VT_EMPTY);
}
template <auto Pmf>
MemberDesc PutRef(const char16_t* name, DISPID id, std::initializer_list<Param> params = {},
                  uint32_t flags = 0) {
    return ordl_typeinfo_detail::Make<Pmf, MemberKind::PutRef, false>(name, id, params, flags,
                                                                      VT_EMPTY);
}
// Method: a last parameter that is a pointer the callee writes through is its
// result (out, retval); without one the method returns nothing.
template <auto Pmf>
MemberDesc Method(const char16_t* name, DISPID id, std::initializer_list<Param> params = {},
                  uint32_t flags = 0, VARTYPE resultVt = VT_EMPTY) {
    constexpr bool hasRetval = ordl_typeinfo_detail::LastIsOut<Pmf>();
    return ordl_typeinfo_detail::Make<Pmf, MemberKind::Method, hasRetval>(name, id, params, flags,
                                                                          resultVt);
}

// Builds and checks the table of interface I.
template <class I>
InterfaceDesc Describe(const char16_t* name, const IID& iid, std::vector<MemberDesc> members) {
    static_assert(std::is_base_of_v<IUnknown, I>);
    InterfaceDesc d;
    d.name = name;
    d.iid = iid;
    d.firstSlot = std::is_base_of_v<IDispatch, I> ? 7 : 3;
    d.members = std::move(members);
    for (const MemberDesc& m : d.members) {
        if (m.owner && *m.owner != typeid(I)) {
            d.problem = "member " + std::string(m.name.begin(), m.name.end()) +
                        " belongs to another interface";
            return d;
        }
    }
    d.problem = CheckInterfaceTable(d);
    return d;
}
