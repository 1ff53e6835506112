// The generic dispatcher, type information over the tables and the
// compiled-in type libraries. The rules are stated in Dispatch.h.
#include "platform/com/Dispatch.h"

#include "platform/com/Registry.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <new>

// Turns late-bound calls into calls of a C++ object's members, driven by InterfaceDesc tables, and
// publishes the same tables as type information and type libraries. BuildMember makes one table
// entry and CheckInterfaceTable looks for contradictions between entries. A call enters at
// InvokeFromTable, where Invoke picks the member, matches arguments to parameters, converts them
// through PrepareArg and runs the member's thunk. CTableTypeInfo and CCompiledTypeLib answer from
// the tables and pass Invoke and GetIDsOfNames back to these functions. Their objects are cached
// in one process-wide Libraries under its mutex, and LoadRegTypeLib finds only libraries that
// LoadCompiledTypeLib has put there before.
const IID IID_ITypeLib = ORDL_GUID(0x00020402, 0x0000, 0x0000, 0xC0, 0, 0, 0, 0, 0, 0, 0x46);
// A marker recognised by its address, not its value: BuildMember compares the parameter's IID
// pointer with &kUndeclaredInterfaceId, so there must be exactly one such object in the program.
const IID kUndeclaredInterfaceId = ORDL_GUID(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);

namespace {

constexpr HRESULT kRegistryAccessError = MAKE_HRESULT_(0x8002801C);  // TYPE_E_REGISTRYACCESS

// Shifts only A to Z, so the result does not depend on the locale, and letters outside ASCII keep
// their case.
char16_t Fold(char16_t c) noexcept {
    return (c >= u'A' && c <= u'Z') ? char16_t(c - u'A' + u'a') : c;
}

// Automation names are ASCII identifiers; letters compare without regard to
// case, every other code unit exactly.
bool SameName(const std::u16string& a, LPCOLESTR b) noexcept {
    // A null name matches nothing, which lets IDsOfNamesFromTable pass on a caller's null entries.
    if (!b) return false;
    size_t i = 0;
    for (; i < a.size(); ++i) {
        // The test for the end of b comes first: b may be shorter than a, and reading on would run
        // past its NUL.
        if (b[i] == 0 || Fold(a[i]) != Fold(b[i])) return false;
    }
    // All of a matched, so b must end here too; otherwise "Item" would match "Items".
    return b[i] == 0;
}

bool SameName(const std::u16string& a, const std::u16string& b) noexcept {
    return SameName(a, b.c_str());
}

// For problem messages only: a code unit outside ASCII becomes '?', so the result must not be used
// for comparing names.
std::string Narrow(const std::u16string& s) {
    std::string out;
    for (char16_t c : s) out += (c < 0x80) ? char(c) : '?';
    return out;
}

// The storage a VARIANT payload of type vt occupies: types that share one
// C++ type (and so one union member) share a class.
int StorageClass(VARTYPE vt) noexcept {
    // VT_BYREF is masked off, so a caller for whom it matters must compare that bit itself, as
    // BuildMember does. Eight-byte integers get 9 and not 8 because they sit in another union
    // member than VT_R8 and VT_DATE. The default adds 100 to keep the remaining types apart from
    // these numbers: VT_BSTR, which is 8, gives 108 and so matches only itself.
    switch (vt & ~VT_BYREF) {
    case VT_I2:
    case VT_BOOL:
    case VT_UI2: return 2;
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_ERROR:
    case VT_HRESULT: return 4;
    case VT_R8:
    case VT_DATE: return 8;
    case VT_I8:
    case VT_UI8: return 9;
    default: return 100 + (vt & ~VT_BYREF);
    }
}

bool IsPutKind(MemberKind k) noexcept { return k == MemberKind::Put || k == MemberKind::PutRef; }

}  // namespace

// ---- building and checking tables ----

namespace ordl_typeinfo_detail {

// Builds one table entry from the types deduced from the member's C++ signature and the names and
// types written in the table. A contradiction does not stop it: the first one found is kept in
// m.problem for CheckInterfaceTable to report, and the deduced type stays in force. The thunk and
// the slot are not filled in here.
MemberDesc BuildMember(MemberKind kind, const char16_t* name, DISPID id,
                       std::initializer_list<Param> names, uint32_t flags, VARTYPE resultVt,
                       const VARTYPE* deduced, const IID* const* iids, size_t inCount,
                       VARTYPE deducedResult, bool hasRetval) {
    MemberDesc m;
    m.name = name;
    m.dispid = id;
    m.kind = kind;
    m.flags = flags;
    m.hasRetval = hasRetval;
    std::string who = "member " + Narrow(m.name);
    size_t given = names.size();
    if (IsPutKind(kind) && inCount == 0) m.problem = who + ": a put needs a value parameter";
    // A put Item(index, value) has inCount 2 but may list only "index": given rises from 1 to 2,
    // the counts agree, and the loop below names the last parameter "Value".
    if (IsPutKind(kind) && given + 1 == inCount) ++given;  // the value's name left out
    if (given != inCount && m.problem.empty()) {
        m.problem = who + ": " + std::to_string(names.size()) + " parameter names for " +
                    std::to_string(inCount) + " parameters";
    }
    const Param* p = names.begin();
    // Runs over the deduced parameters, not the names, so the entry keeps the shape of the
    // signature even when the name count is wrong; "named" guards the reads of p[i].
    for (size_t i = 0; i < inCount; ++i) {
        ParamDesc d;
        bool named = i < names.size();
        d.name = named ? p[i].name : u"Value";
        d.vt = deduced[i];
        d.iid = iids[i];
        // The marker is replaced by a null IID, so it cannot be mistaken later for an interface to
        // ask for.
        if (d.iid == &kUndeclaredInterfaceId) {
            d.iid = nullptr;
            if (m.problem.empty())
                m.problem = who + ": parameter " + Narrow(d.name) +
                            " has an interface type without a declared kInterfaceId";
        }
        d.flags = PARAMFLAG_FIN | ((d.vt & VT_BYREF) ? PARAMFLAG_FOUT : 0);
        if (named && p[i].vt != VT_EMPTY) {
            // A written type may only rename the payload, not change its layout: VT_DATE over a
            // deduced VT_R8 passes (both class 8), VT_I4 over VT_R8 does not (4 against 8). The
            // thunk reads the union member of the C++ type, so a mismatch would make it read the
            // wrong bytes.
            if (StorageClass(p[i].vt) != StorageClass(d.vt) ||
                (p[i].vt & VT_BYREF) != (d.vt & VT_BYREF)) {
                if (m.problem.empty())
                    m.problem = who + ": parameter " + Narrow(d.name) + " cannot hold that type";
            } else {
                d.vt = p[i].vt;
            }
        }
        if (named && (p[i].flags & PARAMFLAG_FOPT)) {
            // A left-out argument reaches the member as a VARIANT holding DISP_E_PARAMNOTFOUND
            // (see PrepareArg), and no other parameter type could carry that.
            if (d.vt != VT_VARIANT && m.problem.empty())
                m.problem = who + ": only a VARIANT parameter can be optional";
            d.flags |= PARAMFLAG_FOPT;
        }
        m.params.push_back(std::move(d));
    }
    if (hasRetval) {
        // The result goes last in params. Invoke depends on this when it takes the result type
        // from params.back().
        ParamDesc r{u"retval", deducedResult, PARAMFLAG_FOUT | PARAMFLAG_FRETVAL, nullptr};
        if (resultVt != VT_EMPTY) {
            if (StorageClass(resultVt) != StorageClass(deducedResult) || (resultVt & VT_BYREF)) {
                if (m.problem.empty()) m.problem = who + ": the result cannot hold that type";
            } else {
                r.vt = resultVt;
            }
        }
        m.params.push_back(std::move(r));
    } else if (resultVt != VT_EMPTY && m.problem.empty()) {
        m.problem = who + ": a result type for a member without a result";
    }
    return m;
}

}  // namespace ordl_typeinfo_detail

// Answers the first problem as text, or an empty string for a consistent table. Each member is
// compared with those listed before it, so every pair is looked at once.
std::string CheckInterfaceTable(const InterfaceDesc& desc) {
    const auto& ms = desc.members;
    for (size_t i = 0; i < ms.size(); ++i) {
        const MemberDesc& m = ms[i];
        std::string who = Narrow(desc.name) + "." + Narrow(m.name);
        if (!m.problem.empty()) return Narrow(desc.name) + " " + m.problem;
        if (!m.thunk) return who + ": no thunk";
        // A negative slot is not checked. Otherwise table order must equal vtable order: with
        // firstSlot 7 the third member (i = 2) has to sit in slot 9.
        if (m.slot >= 0 && m.slot != desc.firstSlot + int(i)) {
            return who + ": listed as slot " + std::to_string(desc.firstSlot + i) +
                   " but the interface has it in slot " + std::to_string(m.slot);
        }
        for (size_t j = 0; j < i; ++j) {
            const MemberDesc& o = ms[j];
            bool sameName = SameName(o.name, m.name);
            // Fails in both directions: one name with two DISPIDs, or one DISPID under two names.
            // Lookups by name and by DISPID would otherwise reach different members.
            if (sameName != (o.dispid == m.dispid)) {
                return who + ": a name and its DISPID must go together (see " + Narrow(o.name) +
                       ")";
            }
            if (sameName && o.kind == m.kind) return who + ": listed twice";
            // A get, a put and a putref may share a name, since the invoke flags tell them apart;
            // a method may not join them, because a call flagged as both method and get could mean
            // either.
            if (sameName && (o.kind == MemberKind::Method) != (m.kind == MemberKind::Method))
                return who + ": a method and a property share a name";
        }
        if (m.kind == MemberKind::Get) {
            for (size_t j = 0; j < i; ++j) {
                if (ms[j].dispid == m.dispid && IsPutKind(ms[j].kind))
                    return who + ": the get must come before its put";
            }
        }
    }
    return {};
}

// ---- GetIDsOfNames ----

HRESULT IDsOfNamesFromTable(const InterfaceDesc& desc, LPOLESTR* names, UINT count,
                            DISPID* ids) noexcept {
    if (!names || !ids || count == 0) return E_INVALIDARG;
    // Set before any lookup, so each name that is not found is already marked when the function
    // returns. The loop below also uses DISPID_UNKNOWN as its "not found yet" test.
    for (UINT i = 0; i < count; ++i) ids[i] = DISPID_UNKNOWN;
    const MemberDesc* found = nullptr;
    for (const MemberDesc& m : desc.members) {
        if (SameName(m.name, names[0])) {
            found = &m;
            break;
        }
    }
    if (!found) return DISP_E_UNKNOWNNAME;
    ids[0] = found->dispid;
    HRESULT hr = S_OK;
    // names[0] is the member and the rest are its parameters, whose ids are their zero-based
    // positions. One unknown parameter does not end the search: the others still get their ids,
    // and only the return code reports the failure.
    for (UINT k = 1; k < count; ++k) {
        // Parameter names of any member of that DISPID (a get and its put
        // share the index parameters).
        for (const MemberDesc& m : desc.members) {
            if (m.dispid != found->dispid) continue;
            for (size_t p = 0; p < m.InCount() && ids[k] == DISPID_UNKNOWN; ++p) {
                if (SameName(m.params[p].name, names[k])) ids[k] = DISPID(p);
            }
        }
        if (ids[k] == DISPID_UNKNOWN) hr = DISP_E_UNKNOWNNAME;
    }
    return hr;
}

// ---- Invoke ----

namespace {

// A put flag rules out methods and gets altogether. With both put flags set, a Put member is
// preferred and PutRef is the fallback. Callers that cannot tell f(x) from an indexed property set
// METHOD and PROPERTYGET together; the method is tried first, then the get.
const MemberDesc* FindForInvoke(const InterfaceDesc& desc, DISPID id, WORD flags) noexcept {
    auto find = [&](MemberKind k) -> const MemberDesc* {
        for (const MemberDesc& m : desc.members)
            if (m.dispid == id && m.kind == k) return &m;
        return nullptr;
    };
    const MemberDesc* m = nullptr;
    if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) {
        if (flags & DISPATCH_PROPERTYPUT) m = find(MemberKind::Put);
        if (!m && (flags & DISPATCH_PROPERTYPUTREF)) m = find(MemberKind::PutRef);
        return m;
    }
    if (flags & DISPATCH_METHOD) m = find(MemberKind::Method);
    if (!m && (flags & DISPATCH_PROPERTYGET)) m = find(MemberKind::Get);
    return m;
}

// The converted arguments of one call; owned temporaries are cleared at the end.
struct Prepared {
    // PrepareArg hands out pointers into temps and lent, so these vectors get their full size in
    // the constructor and must not grow afterwards.
    std::vector<VARIANT> temps;
    // True where the matching temp holds a copy or a reference of its own. The others borrow from
    // the caller's arguments, and clearing those would free what the caller still owns.
    std::vector<bool> owned;
    std::vector<VARIANT*> args;
    // A fixed-size array passed by reference (VT_ARRAY | VT_BYREF) to a
    // VARIANT reference parameter: the array is lent, locked, inside a
    // VARIANT of our own, so the member can write its elements but cannot
    // free it or swap it for another value.
    std::vector<VARIANT> lent;
    // The array locked for each parameter, or null. The lock is what keeps the member from
    // destroying the caller's array; the destructor undoes it.
    std::vector<SAFEARRAY*> locked;
    explicit Prepared(size_t n)
        : temps(n), owned(n, false), args(n, nullptr), lent(n), locked(n, nullptr) {
        for (VARIANT& v : temps) VariantInit(&v);
        for (VARIANT& v : lent) VariantInit(&v);
    }
    ~Prepared() {
        for (size_t i = 0; i < temps.size(); ++i)
            if (owned[i]) VariantClear(&temps[i]);
        for (size_t i = 0; i < locked.size(); ++i) {
            if (!locked[i]) continue;
            SafeArrayUnlock(locked[i]);
            // A value the member put in place of the array is not kept.
            if (!(lent[i].vt & VT_ARRAY) || lent[i].parray != locked[i]) VariantClear(&lent[i]);
        }
    }
    Prepared(const Prepared&) = delete;
    Prepared& operator=(const Prepared&) = delete;
};

// Converts one argument to the parameter's declared type.
HRESULT PrepareArg(const ParamDesc& p, VARIANT* src, Prepared& out, size_t i) noexcept {
    VARIANT& tmp = out.temps[i];
    if (!src) {  // a left-out optional VARIANT
        tmp.vt = VT_ERROR;
        tmp.scode = DISP_E_PARAMNOTFOUND;
        out.args[i] = &tmp;
        return S_OK;
    }
    if (p.vt & VT_BYREF) {
        if (src->vt == p.vt) {
            out.args[i] = src;
            return S_OK;
        }
        // A script variable passed by reference: a VARIANT holding the right type.
        if (src->vt == (VT_BYREF | VT_VARIANT) && src->pvarVal &&
            src->pvarVal->vt == (p.vt & ~VT_BYREF)) {
            tmp.vt = p.vt;
            tmp.byref = &src->pvarVal->llVal;
            out.args[i] = &tmp;
            return S_OK;
        }
        if (p.vt == (VT_BYREF | VT_VARIANT) && (src->vt & VT_ARRAY) && (src->vt & VT_BYREF) &&
            src->pparray) {
            SAFEARRAY* psa = *src->pparray;
            // Without the lock the member could free the array through the VARIANT it is given. A
            // failed lock refuses the argument.
            if (psa && FAILED(SafeArrayLock(psa))) return DISP_E_TYPEMISMATCH;
            out.locked[i] = psa;
            out.lent[i].vt = VARTYPE(src->vt & ~VT_BYREF);
            out.lent[i].parray = psa;
            tmp.vt = p.vt;
            tmp.pvarVal = &out.lent[i];
            out.args[i] = &tmp;
            return S_OK;
        }
        return DISP_E_TYPEMISMATCH;
    }
    // Follow a reference to the value it names.
    const VARIANT* s = src;
    // Exactly one level is followed. The value behind it may itself be a reference such as
    // VT_BYREF | VT_I4, which the branches below still have to handle.
    if (s->vt == (VT_BYREF | VT_VARIANT)) {
        if (!s->pvarVal) return DISP_E_TYPEMISMATCH;
        s = s->pvarVal;
    }
    if (p.vt == VT_VARIANT) {
        if (s->vt & VT_BYREF) {
            // A by-value VARIANT parameter should not see a reference, so VT_BYREF | VT_I4 is
            // copied into a plain VT_I4 that this call owns.
            HRESULT hr = VariantCopyInd(&tmp, s);
            if (FAILED(hr)) return DISP_E_TYPEMISMATCH;
            out.owned[i] = true;
            out.args[i] = &tmp;
        } else {
            // No copy is made: the member gets a pointer to the caller's own VARIANT.
            out.args[i] = const_cast<VARIANT*>(s);
        }
        return S_OK;
    }
    if (p.vt == VT_DISPATCH || p.vt == VT_UNKNOWN) {
        IUnknown* given = nullptr;
        if (s->vt == VT_DISPATCH)
            given = s->pdispVal;
        else if (s->vt == VT_UNKNOWN)
            given = s->punkVal;
        else if (s->vt == (VT_BYREF | VT_DISPATCH) && s->ppdispVal)
            given = *s->ppdispVal;
        else if (s->vt == (VT_BYREF | VT_UNKNOWN) && s->ppunkVal)
            given = *s->ppunkVal;
        else
            return DISP_E_TYPEMISMATCH;
        // The interface to ask the object for. With no declared IID, an object given as VT_UNKNOWN
        // to a VT_DISPATCH parameter must still be asked for IDispatch, because its pointer is not
        // known to be one.
        const IID* want = p.iid;
        if (!want && p.vt == VT_DISPATCH && s->vt != VT_DISPATCH &&
            s->vt != (VT_BYREF | VT_DISPATCH)) {
            want = &IID_IDispatch;
        }
        tmp.vt = p.vt;
        out.args[i] = &tmp;
        if (!given || !want) {  // Nothing, or taken as given
            // A borrowed pointer with owned left false: there was no AddRef, so there must be no
            // Release.
            tmp.byref = given;
            return S_OK;
        }
        void* q = nullptr;
        if (FAILED(given->QueryInterface(*want, &q)) || !q) return DISP_E_TYPEMISMATCH;
        tmp.byref = q;
        out.owned[i] = true;  // VariantClear releases the reference QueryInterface gave
        return S_OK;
    }
    VARIANT ind;
    VariantInit(&ind);
    // The conversion below works on a plain value, so a typed reference is first resolved into
    // ind, which this function must clear or hand over.
    if (s->vt & VT_BYREF) {
        if (FAILED(VariantCopyInd(&ind, s))) return DISP_E_TYPEMISMATCH;
        s = &ind;
    }
    HRESULT hr = S_OK;
    if (s->vt == p.vt) {
        if (s == &ind) {
            tmp = ind;  // take over the copy
            // Emptying ind after the move keeps the VariantClear at the end from freeing a string
            // or array that tmp now owns.
            VariantInit(&ind);
            out.owned[i] = true;
            out.args[i] = &tmp;
        } else {
            out.args[i] = const_cast<VARIANT*>(s);
        }
    } else {
        hr = VariantChangeType(&tmp, s, 0, p.vt);
        if (SUCCEEDED(hr)) {
            out.owned[i] = true;
            // Overflow keeps its own code, so 70000 given to a VT_I2 parameter answers
            // DISP_E_OVERFLOW; other conversion failures become DISP_E_TYPEMISMATCH.
            out.args[i] = &tmp;
        } else if (hr != DISP_E_OVERFLOW) {
            hr = DISP_E_TYPEMISMATCH;
        }
    }
    VariantClear(&ind);
    return hr;
}

// What the member now running said of its failure.
thread_local std::u16string t_errorText;

// Runs in a fixed order: check the call, find the member, map arguments to parameters, convert
// them, call the thunk, settle the result. The member does not run unless all arguments were
// mapped and converted. May throw; InvokeFromTable turns that into a code.
HRESULT Invoke(const InterfaceDesc& desc, void* self, DISPID id, WORD flags, DISPPARAMS* dp,
               VARIANT* result, EXCEPINFO* excep, UINT* argErr) {
    if (!dp || !self) return E_INVALIDARG;
    if ((dp->cArgs && !dp->rgvarg) || dp->cNamedArgs > dp->cArgs ||
        (dp->cNamedArgs && !dp->rgdispidNamedArgs)) {
        return E_INVALIDARG;
    }
    if (!desc.problem.empty()) return E_UNEXPECTED;
    const MemberDesc* m = FindForInvoke(desc, id, flags);
    // A member marked MEMBER_NOLATEBIND looks to the caller as if it did not exist.
    if (!m || (m->flags & MEMBER_NOLATEBIND)) return DISP_E_MEMBERNOTFOUND;

    const size_t nIn = m->InCount();
    const UINT cArgs = dp->cArgs, cNamed = dp->cNamedArgs, cPos = cArgs - cNamed;
    const bool isPut = IsPutKind(m->kind);
    // Reports which argument was at fault as an index into rgvarg, not as a parameter number.
    auto fail = [&](HRESULT hr, UINT index) {
        if (argErr) *argErr = index;
        return hr;
    };
    // Which rgvarg entry each parameter takes, -1 for none.
    std::vector<long> from(nIn, -1);
    // Named arguments come first in rgvarg and positional ones follow in reverse. With three
    // parameters and three arguments, one of them named 2, from[2] becomes 0 here, and the
    // positional loop then sets from[0] to 2 and from[1] to 1.
    for (UINT k = 0; k < cNamed; ++k) {
        DISPID named = dp->rgdispidNamedArgs[k];
        long p;
        // The new value of a put is named by DISPID_PROPERTYPUT and is the last parameter. Naming
        // it by its index is refused below. The subtraction needs a put to have at least one
        // parameter, which BuildMember records as a problem otherwise.
        if (named == DISPID_PROPERTYPUT) {
            if (!isPut) return fail(DISP_E_PARAMNOTFOUND, k);
            p = long(nIn) - 1;
        } else if (named >= 0 && size_t(named) < nIn && !(isPut && size_t(named) == nIn - 1)) {
            p = named;
        } else {
            return fail(DISP_E_PARAMNOTFOUND, k);
        }
        // Two names for one parameter are refused; the second would silently replace the first.
        if (from[p] != -1) return fail(DISP_E_PARAMNOTFOUND, k);
        from[p] = long(k);
    }
    // Must precede the loop, which indexes from[] by the positional count.
    if (cPos > nIn) return DISP_E_BADPARAMCOUNT;
    for (UINT i = 0; i < cPos; ++i) {
        // A positional argument falls on a parameter that was already given by name.
        if (from[i] != -1) return DISP_E_BADPARAMCOUNT;
        from[i] = long(cArgs - 1 - i);
    }
    // Only optional parameters may remain unfilled. The value of a put normally arrives as a named
    // argument, so named arguments there say nothing about how the caller passed the rest, and the
    // plain count error is answered.
    for (size_t p = 0; p < nIn; ++p) {
        if (from[p] == -1 && !(m->params[p].flags & PARAMFLAG_FOPT))
            return cNamed && !isPut ? DISP_E_PARAMNOTOPTIONAL : DISP_E_BADPARAMCOUNT;
    }

    Prepared prep(nIn);
    for (size_t p = 0; p < nIn; ++p) {
        VARIANT* src = from[p] >= 0 ? &dp->rgvarg[from[p]] : nullptr;
        HRESULT hr = PrepareArg(m->params[p], src, prep, p);
        // from[p] cannot be -1 here: PrepareArg succeeds at once for a left-out argument.
        if (FAILED(hr)) return fail(hr, UINT(from[p]));
    }

    VARIANT local;
    // A result the caller does not want still needs somewhere to go; it lands in local and is
    // freed at the end.
    VARIANT* res = (result && m->hasRetval) ? result : &local;
    VariantInit(&local);
    // Initialised, not cleared: whatever the caller's VARIANT held before is overwritten without
    // being freed. For a member without a result it stays VT_EMPTY.
    if (result) VariantInit(result);
    // Drops text left by an earlier call on this thread. A nested Invoke does the same, so a
    // member has to set its error text after any such calls.
    t_errorText.clear();
    HRESULT hr = m->thunk(self, prep.args.data(), res);
    if (FAILED(hr)) {
        VariantClear(res);
        std::u16string text;
        // Taken out even when there is no excep to fill, so the text cannot show up with a later
        // failure.
        text.swap(t_errorText);
        if (!excep) return hr;
        *excep = EXCEPINFO{};
        excep->scode = hr;
        excep->bstrSource = SysAllocString(std::u16string_view(desc.name));
        if (!text.empty()) excep->bstrDescription = SysAllocString(std::u16string_view(text));
        return DISP_E_EXCEPTION;
    }
    if (m->hasRetval) {
        // The tag must be set before local is cleared below: VariantClear goes by vt, and an
        // unwanted string result would leak if it were still marked empty. A VARIANT result
        // already carries its own tag.
        VARTYPE rvt = m->params.back().vt;
        if (rvt != VT_VARIANT) res->vt = rvt;
    }
    VariantClear(&local);
    return hr;
}

}  // namespace

// For a member to call before it returns a failure; Invoke on the same thread then puts the text
// in EXCEPINFO.
void SetDispatchErrorText(std::u16string_view text) { t_errorText.assign(text); }

HRESULT InvokeFromTable(const InterfaceDesc& desc, void* self, DISPID id, WORD flags,
                        DISPPARAMS* params, VARIANT* result, EXCEPINFO* excep,
                        UINT* argErr) noexcept {
    // The function is noexcept, so an exception from a member or an allocation would end the
    // process if it got past here.
    try {
        return Invoke(desc, self, id, flags, params, result, excep, argErr);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_UNEXPECTED;
    }
}

HRESULT DispInvoke(void* self, ITypeInfo* typeInfo, DISPID id, WORD flags, DISPPARAMS* params,
                   VARIANT* result, EXCEPINFO* excep, UINT* argErr) noexcept {
    if (!typeInfo) return E_INVALIDARG;
    return typeInfo->Invoke(self, id, flags, params, result, excep, argErr);
}

HRESULT DispGetIDsOfNames(ITypeInfo* typeInfo, LPOLESTR* names, UINT count, DISPID* ids) noexcept {
    if (!typeInfo) return E_INVALIDARG;
    return typeInfo->GetIDsOfNames(names, count, ids);
}

// ---- type information and libraries ----

namespace {

// Type information and library objects live as long as the process: callers
// AddRef and Release them by COM's rules, but nothing frees them.
class CTableTypeInfo final : public ITypeInfo {
public:
    // lib is null for a table outside any library; its locale and version are then reported as 0.
    CTableTypeInfo(const InterfaceDesc& desc, const TypeLibDesc* lib) : m_desc(desc), m_lib(lib) {}

    HRESULT QueryInterface(REFIID iid, void** ppv) noexcept override {
        if (!ppv) return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_ITypeInfo) {
            *ppv = static_cast<ITypeInfo*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() noexcept override { return ++m_refs; }
    ULONG Release() noexcept override { return m_refs ? --m_refs : 0; }

    HRESULT GetTypeAttr(TYPEATTR** out) noexcept override {
        if (!out) return E_INVALIDARG;
        *out = new (std::nothrow) TYPEATTR{};
        if (!*out) return E_OUTOFMEMORY;
        TYPEATTR& a = **out;
        a.guid = m_desc.iid;
        a.lcid = m_lib ? m_lib->lcid : 0;
        a.typekind = TKIND_INTERFACE;
        a.cFuncs = WORD(m_desc.members.size());
        // Counts the inherited slots too: firstSlot 7 with 5 members gives 12 pointers, which is
        // 96 bytes on a 64-bit system.
        a.cbSizeVft = WORD((m_desc.firstSlot + m_desc.members.size()) * sizeof(void*));
        constexpr WORD kDual = TYPEFLAG_FDUAL | TYPEFLAG_FOLEAUTOMATION | TYPEFLAG_FDISPATCHABLE;
        // Slot 7 is the first one after the three methods of IUnknown and the four of IDispatch,
        // so members starting there mean a dual interface.
        a.wTypeFlags = m_desc.firstSlot == 7 ? kDual : WORD(0);
        a.wMajorVerNum = m_lib ? m_lib->major : 0;
        a.wMinorVerNum = m_lib ? m_lib->minor : 0;
        return S_OK;
    }
    void ReleaseTypeAttr(TYPEATTR* attr) noexcept override { delete attr; }

    HRESULT GetNames(MEMBERID id, BSTR* names, UINT maxNames, UINT* count) noexcept override {
        if (!names || !count) return E_INVALIDARG;
        *count = 0;
        const MemberDesc* m = nullptr;
        for (const MemberDesc& d : m_desc.members) {
            // A get and its put share a DISPID; the one with more inputs is used, so the names
            // include the put's value. For Item(index) and its put the answer is Item, index and
            // the value's name.
            if (d.dispid == id && (!m || d.InCount() > m->InCount())) m = &d;
        }
        if (!m) return TYPE_E_ELEMENTNOTFOUND;
        if (maxNames == 0) return S_OK;
        names[(*count)++] = SysAllocString(std::u16string_view(m->name));
        for (size_t p = 0; p < m->InCount() && *count < maxNames; ++p)
            names[(*count)++] = SysAllocString(std::u16string_view(m->params[p].name));
        return S_OK;
    }

    HRESULT GetIDsOfNames(LPOLESTR* names, UINT count, MEMBERID* ids) noexcept override {
        return IDsOfNamesFromTable(m_desc, names, count, ids);
    }

    HRESULT Invoke(void* instance, MEMBERID id, WORD flags, DISPPARAMS* params, VARIANT* result,
                   EXCEPINFO* excep, UINT* argErr) noexcept override {
        return InvokeFromTable(m_desc, instance, id, flags, params, result, excep, argErr);
    }

    HRESULT GetDocumentation(MEMBERID id, BSTR* name, BSTR* doc, DWORD* helpContext,
                             BSTR* helpFile) noexcept override {
        const std::u16string* text = nullptr;
        if (id == MEMBERID_NIL) {
            text = &m_desc.name;
        } else {
            for (const MemberDesc& d : m_desc.members)
                if (d.dispid == id) {
                    text = &d.name;
                    break;
                }
        }
        if (!text) return TYPE_E_ELEMENTNOTFOUND;
        if (name) *name = SysAllocString(std::u16string_view(*text));
        if (doc) *doc = nullptr;
        if (helpContext) *helpContext = 0;
        if (helpFile) *helpFile = nullptr;
        return S_OK;
    }

private:
    // Held by reference while this object is never freed, so the table must live as long as the
    // process.
    const InterfaceDesc& m_desc;
    const TypeLibDesc* m_lib;
    std::atomic<ULONG> m_refs{1};
};

class CCompiledTypeLib final : public ITypeLib {
public:
    // One empty place per entry; GetTypeInfo fills each when it is first asked for.
    explicit CCompiledTypeLib(const TypeLibDesc& lib) : m_lib(lib), m_infos(lib.count) {}

    const TypeLibDesc& Desc() const noexcept { return m_lib; }

    HRESULT QueryInterface(REFIID iid, void** ppv) noexcept override {
        if (!ppv) return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_ITypeLib) {
            *ppv = static_cast<ITypeLib*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() noexcept override { return ++m_refs; }
    ULONG Release() noexcept override { return m_refs ? --m_refs : 0; }

    UINT GetTypeInfoCount() noexcept override { return UINT(m_lib.count); }

    HRESULT GetTypeInfo(UINT index, ITypeInfo** out) noexcept override {
        if (!out) return E_INVALIDARG;
        *out = nullptr;
        if (index >= m_lib.count) return TYPE_E_ELEMENTNOTFOUND;
        const TypeLibEntry& e = m_lib.entries[index];
        if (!e.table) return TYPE_E_ELEMENTNOTFOUND;
        // Two threads asking for the same entry must not both build it, since replacing the first
        // object would leave its caller with a dangling pointer.
        std::lock_guard guard(m_mutex);
        try {
            if (!m_infos[index])
                m_infos[index] = std::make_unique<CTableTypeInfo>(e.table(), &m_lib);
        } catch (...) {
            return E_OUTOFMEMORY;
        }
        *out = m_infos[index].get();
        (*out)->AddRef();
        return S_OK;
    }

    HRESULT GetTypeInfoOfGuid(REFGUID guid, ITypeInfo** out) noexcept override {
        if (!out) return E_INVALIDARG;
        *out = nullptr;
        for (size_t i = 0; i < m_lib.count; ++i)
            if (*m_lib.entries[i].iid == guid) return GetTypeInfo(UINT(i), out);
        return TYPE_E_ELEMENTNOTFOUND;
    }

    HRESULT GetLibAttr(TLIBATTR** out) noexcept override {
        if (!out) return E_INVALIDARG;
        *out = new (std::nothrow) TLIBATTR{m_lib.libid, m_lib.lcid, m_lib.major, m_lib.minor, 0};
        return *out ? S_OK : E_OUTOFMEMORY;
    }
    void ReleaseTLibAttr(TLIBATTR* attr) noexcept override { delete attr; }

    HRESULT GetDocumentation(INT index, BSTR* name, BSTR* doc, DWORD* helpContext,
                             BSTR* helpFile) noexcept override {
        const char16_t* text = nullptr;
        // Index -1 stands for the library itself; RegisterTypeLib relies on this to get the
        // library's name.
        if (index == -1)
            text = m_lib.name;
        else if (index >= 0 && size_t(index) < m_lib.count)
            text = m_lib.entries[index].name;
        if (!text) return TYPE_E_ELEMENTNOTFOUND;
        if (name) *name = SysAllocString(text);
        if (doc) *doc = nullptr;
        if (helpContext) *helpContext = 0;
        if (helpFile) *helpFile = nullptr;
        return S_OK;
    }

private:
    const TypeLibDesc& m_lib;
    std::mutex m_mutex;
    std::vector<std::unique_ptr<CTableTypeInfo>> m_infos;
    std::atomic<ULONG> m_refs{1};
};

struct Libraries {
    std::mutex mutex;
    std::vector<std::unique_ptr<CCompiledTypeLib>> libs;
    // Type information for tables used without a library, keyed by the table's address.
    std::vector<std::pair<const InterfaceDesc*, std::unique_ptr<CTableTypeInfo>>> loose;
};

Libraries& TheLibraries() {
    static Libraries* l = new Libraries;  // never destroyed: objects may be released at exit
    return *l;
}

// Lower-case hexadecimal without leading zeros, as the version and locale keys need it: 10 gives
// "a", 0x409 gives "409". The loop tests at its end so that 0 gives "0" and not an empty key name.
std::u16string HexText(uint32_t v) {
    static const char16_t digits[] = u"0123456789abcdef";
    std::u16string s;
    do {
        s.insert(s.begin(), digits[v & 0xF]);
        v >>= 4;
    } while (v);
    return s;
}

// The reverse of HexText for one half of a version key. At most four digits are taken, the width
// of a WORD; empty text or any other character is refused and leaves *out alone.
bool ParseHex(std::u16string_view s, uint32_t* out) {
    if (s.empty() || s.size() > 4) return false;
    uint32_t v = 0;
    for (char16_t c : s) {
        int d = (c >= u'0' && c <= u'9')   ? c - u'0'
                : (c >= u'a' && c <= u'f') ? c - u'a' + 10
                : (c >= u'A' && c <= u'F') ? c - u'A' + 10
                                           : -1;
        if (d < 0) return false;
        v = v * 16 + uint32_t(d);
    }
    *out = v;
    return true;
}

std::u16string LibKey(const GUID& libid) { return u"TypeLib\\" + GuidToString(libid); }

}  // namespace

// Answers the same object for the same table each time, without an AddRef: a caller that passes it
// on under COM's rules must add the reference itself. Null when memory runs out.
ITypeInfo* TypeInfoFromTable(const InterfaceDesc& desc) noexcept {
    Libraries& l = TheLibraries();
    std::lock_guard guard(l.mutex);
    try {
        for (auto& [d, ti] : l.loose)
            if (d == &desc) return ti.get();
        l.loose.emplace_back(&desc, std::make_unique<CTableTypeInfo>(desc, nullptr));
        return l.loose.back().second.get();
    } catch (...) {
        return nullptr;
    }
}

HRESULT LoadCompiledTypeLib(const TypeLibDesc& lib, ITypeLib** out) noexcept {
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    Libraries& l = TheLibraries();
    std::lock_guard guard(l.mutex);
    try {
        CCompiledTypeLib* found = nullptr;
        // Libraries are told apart by the address of their TypeLibDesc, so a second load of the
        // same description gives the same object with one more reference.
        for (auto& p : l.libs)
            if (&p->Desc() == &lib) found = p.get();
        if (!found) {
            l.libs.push_back(std::make_unique<CCompiledTypeLib>(lib));
            found = l.libs.back().get();
        }
        found->AddRef();
        *out = found;
        return S_OK;
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

HRESULT RegisterTypeLib(ITypeLib* lib, LPCOLESTR fullPath, LPCOLESTR helpDir) noexcept {
    if (!lib || !fullPath) return E_INVALIDARG;
    TLIBATTR* attr = nullptr;
    HRESULT hr = lib->GetLibAttr(&attr);
    if (FAILED(hr)) return hr;
    // Copied so that the attribute block can go back to the library at once and no later return
    // has to release it.
    TLIBATTR a = *attr;
    lib->ReleaseTLibAttr(attr);
    BSTR name = nullptr;
    hr = lib->GetDocumentation(-1, &name, nullptr, nullptr, nullptr);
    if (FAILED(hr)) return hr;
    try {
        std::u16string libName = BstrToU16(name);
        SysFreeString(name);
        // Version 1.10 gives TypeLib\{libid}\1.a, since both halves are written in hexadecimal.
        std::u16string key =
            LibKey(a.guid) + u"\\" + HexText(a.wMajorVerNum) + u"." + HexText(a.wMinorVerNum);
        // Stops at the first write that fails; keys written before it remain.
        bool ok = RegWriteString(HKEY_CLASSES_ROOT, key, u"", libName) &&
                  RegWriteString(HKEY_CLASSES_ROOT, key + u"\\FLAGS", u"", u"0") &&
                  RegWriteString(HKEY_CLASSES_ROOT, key + u"\\HELPDIR", u"",
                                 helpDir ? std::u16string(helpDir) : std::u16string()) &&
                  RegWriteString(HKEY_CLASSES_ROOT, key + u"\\" + HexText(a.lcid) + u"\\linux64",
                                 u"", fullPath);
        return ok ? S_OK : kRegistryAccessError;
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

// The registry only decides whether a suitable version is registered; the path stored there is not
// read. The library comes from those already created by LoadCompiledTypeLib, and without one the
// answer is TYPE_E_LIBNOTREGISTERED.
HRESULT LoadRegTypeLib(REFGUID libid, WORD major, WORD minor, LCID lcid, ITypeLib** out) noexcept {
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    try {
        HKEY key;
        std::u16string path = LibKey(libid);
        if (RegOpenKeyEx(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
            return TYPE_E_LIBNOTREGISTERED;
        bool registered = false;
        char16_t buf[64];
        for (DWORD i = 0;; ++i) {
            DWORD len = 64;
            LSTATUS rc = RegEnumKeyEx(key, i, buf, &len, nullptr, nullptr, nullptr, nullptr);
            // A key name too long for the buffer cannot be a version, so it is passed over and the
            // enumeration goes on.
            if (rc == ERROR_MORE_DATA) continue;
            if (rc != ERROR_SUCCESS) break;
            std::u16string_view v(buf, len);
            size_t dot = v.find(u'.');
            uint32_t ma = 0, mi = 0;
            // The major version must be equal and the minor at least the one asked for: a request
            // for 1.2 accepts "1.a" (minor 10) but not "1.1" or "2.2". Names that are not two
            // hexadecimal numbers around a dot are ignored.
            if (dot != v.npos && ParseHex(v.substr(0, dot), &ma) &&
                ParseHex(v.substr(dot + 1), &mi) && ma == major && mi >= minor) {
                registered = true;
            }
        }
        RegCloseKey(key);
        if (!registered) return TYPE_E_LIBNOTREGISTERED;
        Libraries& l = TheLibraries();
        std::lock_guard guard(l.mutex);
        for (auto& p : l.libs) {
            const TypeLibDesc& d = p->Desc();
            // The same version rule applied to the loaded libraries. The first match in load order
            // wins, and its minor version may differ from the registered one.
            if (d.libid == libid && d.major == major && d.minor >= minor) {
                p->AddRef();
                *out = p.get();
                return S_OK;
            }
        }
        return TYPE_E_LIBNOTREGISTERED;
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}
