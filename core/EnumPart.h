// CEnumPart<T>: the IEnumVARIANT part an object carries for its own
// collection (the application's projects, a collection's pages or points, a
// session's or a telegram's values, a database's sessions). The object keeps
// one enumerator with one position: _NewEnum hands out that part after
// Restart(), so a second _NewEnum restarts the first enumeration.
//
// The owner T supplies, reachable by the part (befriend CEnumPart<T>):
//   int EnumCount() const;               how many items there are now
//   HRESULT EnumItem(int pos, VARIANT*);  fills the item at the 0-based
//       position (the VARIANT arrives initialised): S_OK, S_FALSE when
//       there is none, or a failure that ends Next with that result.
//
// Next's rule for a missing out-count: every enumerator refuses one when
// more than one item is asked for; the session's and the database's also
// refuse it for zero items (only a single item may go without a count).
#pragma once

#include "core/ComObject.h"

#include <algorithm>

enum class EnumCountRule { AboveOneNeedsCount, OnlyOneWithoutCount };

template <class T, EnumCountRule Rule = EnumCountRule::AboveOneNeedsCount>
class CEnumPart : public CInterfacePart<IEnumVARIANT> {
public:
    using CInterfacePart::CInterfacePart;

    int Position() const noexcept { return m_pos; }
    void SetPosition(int pos) noexcept { m_pos = pos; }
    void Restart() noexcept { m_pos = 0; }

    HRESULT Next(ULONG celt, VARIANT* items, ULONG* fetched) noexcept override {
        return Guard([&] {
            if (!fetched && (celt > 1 || (Rule == EnumCountRule::OnlyOneWithoutCount && celt == 0)))
                return E_INVALIDARG;
            if (fetched) *fetched = 0;
            if (celt && !items) return E_POINTER;
            for (ULONG i = 0; i < celt; ++i) VariantInit(&items[i]);
            T* owner = Object();
            ULONG got = 0;
            while (got < celt) {
                const HRESULT hr = owner->EnumItem(m_pos, &items[got]);
                if (hr == S_FALSE) break;
                if (FAILED(hr)) {
                    // Nothing half-delivered: the caller owns no item.
                    for (ULONG i = 0; i <= got; ++i) VariantClear(&items[i]);
                    return hr;
                }
                ++m_pos;
                ++got;
            }
            if (fetched) *fetched = got;
            return got == celt ? S_OK : S_FALSE;
        });
    }

    HRESULT Skip(ULONG celt) noexcept override {
        return Guard([&] {
            const ULONG left = ULONG(std::max(0, Object()->EnumCount() - m_pos));
            const ULONG n = std::min(celt, left);
            m_pos += int(n);
            return n == celt ? S_OK : S_FALSE;
        });
    }

    HRESULT Reset() noexcept override {
        return Guard([&] {
            m_pos = 0;
            return S_OK;
        });
    }

    // Only the collection objects can copy their enumerator (they override).
    HRESULT Clone(IEnumVARIANT** out) noexcept override {
        if (out) *out = nullptr;
        return E_NOTIMPL;
    }

protected:
    T* Object() const noexcept { return static_cast<T*>(Owner()); }

private:
    int m_pos = 0;  // 0-based place in the owner's order
};
