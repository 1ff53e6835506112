// Base of the engine's own automation objects (RegExp and its match
// collections): a name table, one call function, and the conversion of
// ScriptError into DISP_E_EXCEPTION at the IDispatch edge.
#pragma once

#include <initializer_list>
#include <span>
#include <string>
#include <vector>

#include "platform/com/UnknownImpl.h"
#include "platform/vbscript/ScriptError.h"
#include "platform/vbscript/TypelessDispatch.h"
#include "platform/vbscript/Value.h"

namespace vbs {

class NativeObject : public TypelessDispatch<CUnknownImpl<NativeObject, IDispatch>> {
public:
    // A call's arguments, first first, byrefs followed.
    using Args = std::span<const VARIANT* const>;

    struct Member {
        const char16_t* lower;  // name in lower case
        DISPID id;
        int8_t maxArgs = 0;  // arguments it takes; obj.Prop(i) on one taking none indexes its value
    };

    // Also answers the engine's private id, through which AsNative finds the object.
    HRESULT QueryInterface(REFIID riid, void** ppv) noexcept override;
    HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) noexcept override;
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                   EXCEPINFO* excep, UINT* argErr) noexcept override;

    // The TypeName of the object.
    virtual const char16_t* ClassName() const = 0;

    // For the script's memory count: the bytes the object takes itself; the
    // values it holds go to `inner`, to be counted in their turn.
    virtual uint64_t HeldBytes(std::vector<const VARIANT*>& inner) const {
        (void)inner;
        return 64;
    }

    // The engine's own path to a member, without IDispatch: the member of
    // that lower-case name (null when there is none), and a call of it with
    // the arguments first first (throws ScriptError).
    const Member* FindMember(std::u16string_view lower) const noexcept;
    const Member* MemberOf(DISPID id) const noexcept;
    Var CallMember(DISPID id, WORD flags, Args args) { return Call(id, flags, args, nullptr); }

protected:
    // members: the class's table, which outlives every instance (a static array).
    template <size_t N
    > explicit NativeObject(const Member (&members)[N]) : m_members(members), m_memberCount(N) {}
    virtual ~NativeObject() = default;
    friend class CUnknownImpl<NativeObject, IDispatch>;  // the last Release deletes

    // args[i] is argument i (first first), byrefs followed; for a property
    // put the value is `put`. Throws ScriptError; DISP_E_MEMBERNOTFOUND via
    // kErrNoMember.
    virtual Var Call(DISPID id, WORD flags, Args args, const VARIANT* put) = 0;

private:
    std::span<const Member> members() const noexcept { return {m_members, m_memberCount}; }
    const Member* m_members;
    size_t m_memberCount;
};

// Wraps a new native object (its one reference goes to the Var).
Var WrapObject(NativeObject* object);

// `New RegExp`.
Var NewRegExp();

// The native object v holds, or null.
NativeObject* AsNative(const VARIANT& v) noexcept;

}  // namespace vbs
