// The two IDispatch methods every engine object answers the same way: none of
// them has type information, so callers must find members by name.
//
//   class CProcRef final : public TypelessDispatch<CUnknownImpl<CProcRef, IDispatch>> { ... };
//   class CInstance final : public TypelessDispatch<> { ... };  // writes its own IUnknown
//
// Base is IDispatch itself or a class derived from it (usually CUnknownImpl),
// so that the object keeps a single IDispatch.
#pragma once

#include "platform/com/Variant.h"

#include <type_traits>

namespace vbs {

template <class Base = IDispatch>
class TypelessDispatch : public Base {
    static_assert(std::is_base_of_v<IDispatch, Base>);

public:
    HRESULT GetTypeInfoCount(UINT* n) noexcept override {
        if (n) *n = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo** ti) noexcept override {
        if (ti) *ti = nullptr;
        return E_NOTIMPL;
    }

protected:
    TypelessDispatch() = default;
    ~TypelessDispatch() = default;
};

}  // namespace vbs
