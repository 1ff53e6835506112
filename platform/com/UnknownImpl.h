// The IUnknown of a plain heap object, written once:
//
//   class CEnum final : public CUnknownImpl<CEnum, IEnumGUID> { ... };
//   class CBoth final : public CUnknownImpl<CBoth, IFirst, ISecond> { ... };
//
// The object derives from every listed interface; QueryInterface answers
// IUnknown (always through the first listed interface, so that every
// interface gives the same identity) and kInterfaceId<I> of each listed I,
// nothing else. The count is atomic and starts at 1: the reference the creator
// holds. The last Release deletes the object as Derived, so Derived's own
// destructor runs. Objects whose count does more (calls back, lives on the
// stack or in static storage) write their own.
#pragma once

#include "platform/com/Unknown.h"

#include <atomic>
#include <type_traits>

namespace ordl_unknown_detail {
// Fails to compile when I has no kInterfaceId. Comparing the pointer with null
// is not a constant expression under -fsanitize=undefined, so it is used as
// only a valid pointer can be (GCC refuses the first use, Clang the second).
template <class I>
consteval bool HasInterfaceId() {
    const IID& iid = *kInterfaceId<I>;
    (void)iid;
    (void)(kInterfaceId<I> + 1);
    return true;
}
}  // namespace ordl_unknown_detail

template <class Derived, class First, class... Rest>
class CUnknownImpl : public First, public Rest... {
    static_assert((std::is_base_of_v<IUnknown, First> && ... && std::is_base_of_v<IUnknown, Rest>));
    static_assert(ordl_unknown_detail::HasInterfaceId<First>() &&
                      (... && ordl_unknown_detail::HasInterfaceId<Rest>()),
                  "every listed interface needs its kInterfaceId");

public:
    HRESULT QueryInterface(REFIID riid, void** ppv) noexcept override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (riid == IID_IUnknown || riid == *kInterfaceId<First>) {
            *ppv = static_cast<First*>(this);
        } else {
            (void)(... || (riid == *kInterfaceId<Rest> && (*ppv = static_cast<Rest*>(this))));
        }
        if (!*ppv) return E_NOINTERFACE;
        ++m_refs;
        return S_OK;
    }
    ULONG AddRef() noexcept override { return ++m_refs; }
    ULONG Release() noexcept override {
        static_assert(std::is_base_of_v<CUnknownImpl, Derived>);
        ULONG n = --m_refs;
        if (n == 0) delete static_cast<Derived*>(this);
        return n;
    }

protected:
    CUnknownImpl() = default;
    ~CUnknownImpl() = default;

    ULONG RefCount() const noexcept { return m_refs; }

private:
    std::atomic<ULONG> m_refs{1};
};
