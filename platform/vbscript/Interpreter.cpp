#include "platform/vbscript/Interpreter.h"

#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <unordered_set>

#include "platform/mfc/Services.h"
#include "platform/vbscript/ActiveScript.h"
#include "platform/vbscript/Builtins.h"
#include "platform/vbscript/Lexer.h"
#include "platform/vbscript/NativeObject.h"
#include "platform/vbscript/Parser.h"

namespace vbs {

// ---------------------------------------------------------------- frames

// A call's own variables: a procedure's few live inside its frame, more on
// the heap (a call then costs no allocation).
class FrameSlots {
public:
    explicit FrameSlots(size_t n) : m_n(n) {
        if (n > kInline) {
            m_heap = std::make_unique<Var[]>(n);
            m_data = m_heap.get();
        }
    }
    FrameSlots(const FrameSlots&) = delete;
    FrameSlots& operator=(const FrameSlots&) = delete;
    Var& operator[](size_t i) { return m_data[i]; }
    size_t size() const { return m_n; }
    const Var* begin() const { return m_data; }
    const Var* end() const { return m_data + m_n; }

private:
    static constexpr size_t kInline = 8;
    Var m_inline[kInline];
    std::unique_ptr<Var[]> m_heap;
    Var* m_data = m_inline;
    size_t m_n;
};

// Where each slot's value lives: its own storage, or the caller's for a
// ByRef parameter. Grows when an Execute text adds locals.
class FrameRefs {
public:
    explicit FrameRefs(size_t n) : m_n(n) {
        if (n > kInline) {
            m_heap.resize(n);
            m_data = m_heap.data();
        }
    }
    FrameRefs(const FrameRefs&) = delete;
    FrameRefs& operator=(const FrameRefs&) = delete;
    VARIANT*& operator[](size_t i) { return m_data[i]; }
    void push_back(VARIANT* p) {
        if (m_heap.empty() && m_n < kInline) {
            m_inline[m_n++] = p;
            return;
        }
        if (m_heap.empty()) m_heap.assign(m_inline, m_inline + m_n);
        m_heap.push_back(p);
        m_data = m_heap.data();
        ++m_n;
    }

private:
    static constexpr size_t kInline = 8;
    VARIANT* m_inline[kInline];
    std::vector<VARIANT*> m_heap;
    VARIANT** m_data = m_inline;
    size_t m_n;
};

struct Frame {
    Proc* proc = nullptr;
    FrameSlots own;
    FrameRefs refs;
    std::vector<Var> with;
    ClassInstance* me = nullptr;
    bool resumeNext = false;
    bool optionExplicit = false;
    // Locals that Execute texts run in this call declared; their slots follow
    // the procedure's own (refs grows, the storage of each never moves).
    std::vector<std::u16string> addedNames;
    std::vector<std::unique_ptr<Var>> added;
    Frame* up = nullptr;  // the call below, while this one runs

    // Tells calls apart, even at one stack address (procedures an Execute text
    // defines inside a call can be called only from that call).
    uint64_t serial = nextSerial();

    // Each thread counts in a range of its own, without a shared counter.
    static uint64_t nextSerial() {
        static std::atomic<uint64_t> threads{0};
        thread_local uint64_t next = (threads.fetch_add(1) + 1) << 40;
        return ++next;
    }

    explicit Frame(int32_t count) : own(static_cast<size_t>(count)), refs(own.size()) {
        for (size_t i = 0; i < own.size(); ++i) refs[i] = &own[i];
    }
    // A call of p: its slots, with its constants already declared.
    explicit Frame(Proc& p) : Frame(p.slotCount) {
        proc = &p;
        optionExplicit = p.optionExplicit;
        for (const auto& [slot, value] : p.constants) own[static_cast<size_t>(slot)] = value;
    }
};

enum class Flow : uint8_t { Normal, ExitDo, ExitFor, ExitProc };

namespace {

bool truth(const VARIANT& v) {
    if (Deref(v).vt == VT_NULL) return false;
    return ToBool(v);
}

void store(VARIANT* dst, Var&& v) {
    VARIANT old = *dst;
    *dst = v.detach();
    if (old.vt >= VT_BSTR) VariantClear(&old);
}

// Appends the pieces to a BSTR owned by one variable, in place when it has
// room (see SysAppendStrings).
void AppendText(BSTR& b, const std::u16string_view* pieces, size_t n) {
    size_t total = SysStringLen(b);
    for (size_t i = 0; i < n; ++i) total += pieces[i].size();
    CheckTextLength(total);
    NoteHeld((total - SysStringLen(b)) * 2);
    if (!SysAppendStrings(&b, pieces, n)) Throw(kErrOutOfMemory);
}

IDispatch* dispatchOf(const VARIANT& v0, Var& keep) {
    const VARIANT& v = Deref(v0);
    if (v.vt == VT_DISPATCH && v.pdispVal) return v.pdispVal;
    if (v.vt == VT_UNKNOWN && v.punkVal) {
        IDispatch* d = nullptr;
        if (SUCCEEDED(v.punkVal->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&d)))) {
            keep.clear();
            keep.vt = VT_DISPATCH;
            keep.pdispVal = d;
            return d;
        }
    }
    Throw(kErrObjectRequired);
}

Var missingArg() {
    Var v;
    v.vt = VT_ERROR;
    v.scode = DISP_E_PARAMNOTFOUND;
    return v;
}

SAFEARRAY* arrayOf(const VARIANT& v) {
    const VARIANT& d = Deref(v);
    if (!(d.vt & VT_ARRAY)) return nullptr;
    return (d.vt & VT_BYREF) ? *d.pparray : d.parray;
}

}  // namespace

// Arrays locked while an element of theirs is passed by reference.
struct ArrayLocks {
    std::vector<SAFEARRAY*> held;
    ~ArrayLocks() {
        for (SAFEARRAY* p : held) SafeArrayUnlock(p);
    }
};

// The arguments of one late-bound call in DISPPARAMS order (out), the values
// evaluated for them (vals, first argument first) and the arrays locked for
// the call; a few fit inside the call itself. `front` places left before the
// arguments take a property's new value.
struct DispArgs {
    static constexpr size_t kInline = 6;
    Var valsInline[kInline];
    VARIANT outInline[kInline + 1];
    std::vector<Var> valsHeap;
    std::vector<VARIANT> outHeap;
    Var* vals = valsInline;
    VARIANT* out = outInline;
    size_t count = 0;
    ArrayLocks locks;

    void resize(size_t n, size_t front) {
        count = n + front;
        if (n > kInline) {
            valsHeap.resize(n);
            vals = valsHeap.data();
        }
        if (count > kInline + 1) {
            outHeap.resize(count);
            out = outHeap.data();
        }
    }
};

// A variable whose array is locked cannot be given another value.
void checkUnlocked(const VARIANT& v) {
    SAFEARRAY* psa = arrayOf(v);
    if (psa && psa->cLocks) Throw(kErrArrayLocked);
}

// Executes statements and evaluates expressions in one frame.
class Exec {
public:
    Exec(Interpreter& in, Frame& f) : m_in(in), m_f(f) {}

    Flow block(const Block& b) {
        for (const auto& s : b) {
            Flow flow;
            try {
                try {
                    flow = stmt(*s);
                } catch (const std::exception&) {
                    // Allocation failures (a huge String(n, c), a runaway text)
                    // are the script's error 7, catchable like any other.
                    Throw(kErrOutOfMemory);
                }
            } catch (ScriptError& e) {
                if (e.line < 0) {
                    e.line = s->line;
                    e.column = s->column;
                }
                if (!m_f.resumeNext) throw;
                m_in.SetErr(e);
                continue;
            }
            if (flow != Flow::Normal) return flow;
        }
        return Flow::Normal;
    }

    Var eval(const Expr& e) {
        m_in.CheckStack();
        switch (e.kind) {
        case EK::Literal: return e.value;
        case EK::Name: return evalName(e);
        case EK::Member: {
            Var obj = memberObject(e.a.get());
            return memberCall(obj, e, m_noArgs, DISPATCH_METHOD | DISPATCH_PROPERTYGET);
        }
        case EK::Call: return evalCall(e, DISPATCH_METHOD | DISPATCH_PROPERTYGET);
        case EK::Paren: return eval(*e.a);
        case EK::Neg: {
            Var t;
            const VARIANT& a = operand(*e.a, t);
            if (a.vt == VT_I4 && a.lVal != INT32_MIN) return Var::I4(-a.lVal);
            return Negate(a);
        }
        case EK::Not: {
            Var t;
            return Not(operand(*e.a, t));
        }
        case EK::Binary: {
            Var ta, tb;
            const VARIANT& a = operand(*e.a, ta);
            const VARIANT& b = operand(*e.b, tb);
            if (a.vt == VT_I4 && b.vt == VT_I4) return fastI4(e.op, a.lVal, b.lVal, a, b);
            if ((a.vt == VT_I2 || a.vt == VT_I4) && (b.vt == VT_I2 || b.vt == VT_I4)) {
                int32_t x = a.vt == VT_I2 ? a.iVal : a.lVal, y = b.vt == VT_I2 ? b.iVal : b.lVal;
                if (a.vt == VT_I4 || b.vt == VT_I4) return fastI4(e.op, x, y, a, b);
                if (e.op == BinOp::Add || e.op == BinOp::Sub || e.op == BinOp::Mul) {
                    int64_t r = e.op == BinOp::Add   ? int64_t(x) + y
                                : e.op == BinOp::Sub ? int64_t(x) - y
                                                     : int64_t(x) * y;
                    return Var::Integral(r);
                }
            }
            if ((a.vt == VT_R8 || b.vt == VT_R8) &&
                (e.op == BinOp::Add || e.op == BinOp::Sub || e.op == BinOp::Mul)) {
                auto num = [](const VARIANT& v, double* d) {
                    switch (v.vt) {
                    case VT_R8: *d = v.dblVal; return true;
                    case VT_I4: *d = v.lVal; return true;
                    case VT_I2: *d = v.iVal; return true;
                    default: return false;
                    }
                };
                double x, y;
                if (num(a, &x) && num(b, &y)) {
                    double r = e.op == BinOp::Add ? x + y : e.op == BinOp::Sub ? x - y : x * y;
                    if (std::isfinite(r)) return Var::R8(r);
                }
            }
            if (e.op >= BinOp::Eq && e.op <= BinOp::Ge) {
                Var h;
                if (literalHint(*e.a, b, &h)) return Binary(e.op, a, h);
                if (literalHint(*e.b, a, &h)) return Binary(e.op, h, b);
            }
            return Binary(e.op, a, b);
        }
        case EK::Me:
            if (!m_f.me) Throw(kErrObjectRequired);
            return Var::Disp(m_f.me);
        case EK::New: return instantiate(e);
        }
        Throw(kErrSyntax);
    }

    // Evaluates a statement's condition or subject. Under On Error Resume
    // Next an error there is stored in Err and execution resumes inside the
    // construct: *failed tells the caller which way to go on.
    Var guarded(const Expr& e, bool* failed) {
        *failed = false;
        try {
            return eval(e);
        } catch (ScriptError& err) {
            if (!m_f.resumeNext) throw;
            m_in.SetErr(err);
            *failed = true;
            return Var();
        }
    }
    // A condition; onError is its value when evaluating it, or making a
    // Boolean of its value ("abc", an array), failed.
    bool condition(const Expr& e, bool onError) {
        bool failed;
        Var v = guarded(e, &failed);
        if (failed) return onError;
        try {
            return truth(v);
        } catch (ScriptError& err) {
            if (!m_f.resumeNext) throw;
            m_in.SetErr(err);
            return onError;
        }
    }
    // A loop whose heading failed runs its body once, then reports `number`.
    Flow bodyOnceThen(const Block& body, int32_t number) {
        Flow f = block(body);
        ScriptError err;
        err.number = number;
        m_in.SetErr(err);
        return f == Flow::ExitFor ? Flow::Normal : f;
    }

    // Arguments for a procedure of the script or a late-bound call.
    Var callProc(Proc& p, const std::vector<ExprPtr>& args, ClassInstance* me = nullptr,
                 Var* extra = nullptr) {
        m_in.CheckStack();
        if (m_in.Host().Interrupted()) throw ScriptInterrupt{};
        size_t n = args.size();
        if (n == 1 && !args[0] && p.params.size() == (extra ? 1u : 0u)) n = 0;
        if (n + (extra ? 1 : 0) != p.params.size()) Throw(kErrWrongArgs);
        Frame f(p);
        Var keepMe = me ? Var::Disp(me) : Var();
        f.me = me;
        if (extra) f.own[n] = std::move(*extra);
        ArrayLocks locks;
        for (size_t i = 0; i < n; ++i) {
            const Expr* a = args[i].get();
            if (!a) Throw(kErrWrongArgs);
            VARIANT* ref = p.params[i].byVal ? nullptr : reference(*a, &locks);
            if (ref)
                f.refs[i] = ref;
            else
                f.own[i] = eval(*a);
        }
        return run(m_in, f, p);
    }

    // Links f as the innermost call under way while it lives.
    struct Linked {
        Linked(Interpreter& i, Frame& f) : in(i), frame(f) {
            f.up = in.m_topFrame;
            in.m_topFrame = &f;
        }
        ~Linked() { in.m_topFrame = frame.up; }
        Interpreter& in;
        Frame& frame;
    };

    static Var run(Interpreter& in, Frame& f, Proc& p) {
        Linked link(in, f);
        Exec x(in, f);
        x.block(p.body);
        if (p.resultSlot >= 0) {
            Var r;
            r.assign(*f.refs[static_cast<size_t>(p.resultSlot)]);
            return r;
        }
        return Var();
    }

private:
    // ---- names ----

    GlobalEntry* global(const Expr& e) {
        GlobalEntry* g = e.global;
        if (!g) {
            // A name no global had stays missing until globals are added.
            if (e.missedAt == m_in.Generation()) return nullptr;
            g = m_in.FindGlobal(e.lower);
            if (g)
                e.global = g;
            else
                e.missedAt = m_in.Generation();
        }
        // A procedure that Execute defined inside a call exists only there
        // (and in its own recursive calls).
        if (g && g->context && g->context != m_f.serial && m_f.proc != g->proc) return nullptr;
        return g;
    }

    int builtin(const Expr& e) {
        if (e.builtin == -1) {
            int b = FindBuiltin(e.lower);
            e.builtin = b < 0 ? -2 : b;
        }
        return e.builtin;
    }

    // Storage of a variable named by e, or null when e names no variable.
    VARIANT* storage(const Expr& e) {
        if (e.bind == Bind::Local) return m_f.refs[static_cast<size_t>(e.slot)];
        if (e.bind == Bind::Member) {
            const ClassMember& m = m_f.me->def.members[static_cast<size_t>(e.slot)];
            return m.field >= 0 ? &m_f.me->fields[static_cast<size_t>(m.field)] : nullptr;
        }
        GlobalEntry* g = global(e);
        if (g) return g->kind == GlobalEntry::Variable ? &g->value : nullptr;
        if (e.bind == Bind::Implicit) return m_f.refs[static_cast<size_t>(e.slot)];
        return nullptr;
    }

    // Storage to assign to, creating an undeclared global when allowed
    // (always when `declare`: ReDim).
    VARIANT* target(const Expr& e, bool declare = false) {
        VARIANT* p = storage(e);
        if (p) return p;
        if (e.bind == Bind::Member) Throw(kErrIllegalAssign);
        GlobalEntry* g = global(e);
        if (g || m_in.FindGlobal(e.lower)) Throw(kErrIllegalAssign);
        if (m_f.optionExplicit && !declare) Throw(kErrUndefined);
        if (builtin(e) >= 0 || m_in.Host().FindNamedItem(e.lower)) Throw(kErrIllegalAssign);
        GlobalEntry& n = m_in.AddGlobal(e.name, e.lower);
        e.global = &n;
        return &n.value;
    }

    // Reference for a ByRef argument: a variable or an array element; null
    // for anything that is passed as a value.
    // An element reference locks its array until `locks` is released, so
    // that the callee cannot resize or free it under the reference (error 10).
    VARIANT* reference(const Expr& e, ArrayLocks* locks = nullptr) {
        if (e.kind == EK::Name) return storage(e);
        if (locks && e.kind == EK::Call && e.a->kind == EK::Name && !e.args.empty()) {
            VARIANT* arr = storage(*e.a);
            if (arr && IsArray(*arr)) {
                VARIANT* el = element(*arr, e.args);
                if (el == &m_scratch) return nullptr;
                SAFEARRAY* psa = arrayOf(*arr);
                if (FAILED(SafeArrayLock(psa))) Throw(kErrArrayLocked);
                locks->held.push_back(psa);
                return el;
            }
        }
        return nullptr;
    }

    const VARIANT& operand(const Expr& e, Var& tmp) {
        if (e.kind == EK::Name) {
            if (e.bind == Bind::Local) {
                const VARIANT& v = *m_f.refs[static_cast<size_t>(e.slot)];
                if (v.vt != VT_DISPATCH) return v;
            } else if (e.global && e.global->kind != GlobalEntry::Procedure &&
                       e.global->value.vt != VT_DISPATCH) {
                return e.global->value;
            }
        } else if (e.kind == EK::Literal) {
            return e.value;
        }
        tmp = eval(e);
        return tmp;
    }

    // The host's global object that has a member named e (its id in *id),
    // or null. Names it lacks are remembered on the node.
    IDispatch* hostGlobal(const Expr& e, DISPID* id) {
        if (e.noHostMember) return nullptr;
        for (IDispatch* d : m_in.Host().GlobalMemberObjects()) {
            LPOLESTR n = const_cast<LPOLESTR>(e.name.c_str());
            if (SUCCEEDED(d->GetIDsOfNames(IID_NULL, &n, 1, LOCALE_USER_DEFAULT, id))) return d;
        }
        e.noHostMember = true;
        return nullptr;
    }

    Var evalName(const Expr& e) {
        if (e.bind == Bind::Local) return Var(*m_f.refs[static_cast<size_t>(e.slot)]);
        if (e.bind == Bind::Member)
            return memberGet(*m_f.me, e.slot, m_noArgs, DISPATCH_PROPERTYGET);
        if (GlobalEntry* g = global(e)) {
            if (g->kind == GlobalEntry::Procedure) return callProc(*g->proc, m_noArgs);
            return g->value;
        }
        if (e.bind == Bind::Implicit) {
            // An undeclared name of a procedure is the host's global member
            // when it has one, as any global comes before the local.
            DISPID id;
            if (IDispatch* d = hostGlobal(e, &id))
                return InvokeDispatch(d, id, DISPATCH_METHOD | DISPATCH_PROPERTYGET, nullptr, 0);
            return Var(*m_f.refs[static_cast<size_t>(e.slot)]);
        }
        int b = builtin(e);
        if (b >= 0) return callBuiltin(b, m_noArgs, true);
        if (IDispatch* item = m_in.Host().FindNamedItem(e.lower)) return Var::Disp(item);
        for (IDispatch* d : m_in.Host().GlobalMemberObjects()) {
            DISPID id;
            LPOLESTR n = const_cast<LPOLESTR>(e.name.c_str());
            if (SUCCEEDED(d->GetIDsOfNames(IID_NULL, &n, 1, LOCALE_USER_DEFAULT, &id)))
                return InvokeDispatch(d, id, DISPATCH_METHOD | DISPATCH_PROPERTYGET, nullptr, 0);
        }
        if (m_f.optionExplicit) Throw(kErrUndefined);
        return Var();
    }

    // argsPure: the call's arguments have a pure shape (Expr::argsPure).
    Var callBuiltin(int index, const std::vector<ExprPtr>& args, bool argsPure) {
        const Builtin& b = BuiltinAt(index);
        // A function that only reads its arguments is lent the variables
        // among them, when evaluating the others runs no code that could
        // change those variables.
        bool lend = b.borrows && argsPure;
        for (size_t i = 0; lend && i < args.size(); ++i) lend = !args[i] || holdsNoCode(*args[i]);
        Var values[8];
        std::vector<Var> more;
        Var* vals = values;
        if (args.size() > 8) {
            more.resize(args.size());
            vals = more.data();
        }
        for (size_t i = 0; i < args.size(); ++i) {
            const Expr* a = args[i].get();
            VARIANT* held = lend && a && a->kind == EK::Name ? storage(*a) : nullptr;
            // A literal text cannot change: it is always lent.
            if (b.borrows && a && a->kind == EK::Literal && a->value.vt == VT_BSTR)
                held = const_cast<Var*>(&a->value);
            if (held && !IsObject(*held)) {
                vals[i].vt = VT_BYREF | VT_VARIANT;
                vals[i].pvarVal = held;
            } else {
                vals[i] = a ? eval(*a) : missingArg();
            }
        }
        if (args.size() == 1 && !args[0] && b.minArgs == 0) return b.fn(m_in, vals, 0);
        int n = static_cast<int>(args.size());
        if (n < b.minArgs || n > b.maxArgs) Throw(kErrWrongArgs);
        return b.fn(m_in, vals, n);
    }

    // ---- late-bound calls ----

    // Builds DISPPARAMS arguments (reversed): variables and array elements
    // go by reference (an element's array stays locked while `locks` lives).
    // An array variable arrives as a reference to a VARIANT holding it: a
    // dynamic one as VT_BYREF | VT_VARIANT around the variable itself
    // (VT_ARRAY | VT_VARIANT), a fixed-size one around a reference to the
    // variable's array (VT_ARRAY | VT_BYREF | VT_VARIANT). A fixed-size one
    // stays locked for the call, so that the callee can change its elements
    // but can neither free nor resize it.
    void dispArgs(const std::vector<ExprPtr>& args, DispArgs& d, size_t front = 0) {
        size_t n = args.size();
        if (n == 1 && !args[0]) n = 0;
        d.resize(n, front);
        for (size_t i = 0; i < n; ++i) {
            VARIANT& slot = d.out[front + n - 1 - i];
            const Expr* a = args[i].get();
            VARIANT* ref = a ? reference(*a, &d.locks) : nullptr;
            if (ref) {
                SAFEARRAY* psa = ref->vt == (VT_ARRAY | VT_VARIANT) ? ref->parray : nullptr;
                slot.vt = VT_BYREF | VT_VARIANT;
                if (psa && (psa->fFeatures & FADF_FIXEDSIZE)) {
                    if (FAILED(SafeArrayLock(psa))) Throw(kErrArrayLocked);
                    d.locks.held.push_back(psa);
                    Var& inner = d.vals[i];
                    inner.clear();
                    inner.vt = VT_ARRAY | VT_BYREF | VT_VARIANT;
                    inner.pparray = &ref->parray;
                    slot.pvarVal = &inner;
                    continue;
                }
                slot.pvarVal = ref;
                continue;
            }
            d.vals[i] = a ? eval(*a) : missingArg();
            slot = d.vals[i];
        }
    }

    Var invoke(IDispatch* disp, DISPID id, WORD flags, const std::vector<ExprPtr>& args) {
        DispArgs d;
        dispArgs(args, d);
        return InvokeDispatch(disp, id, flags, d.out, static_cast<UINT>(d.count));
    }

    Var memberObject(const Expr* obj) {
        if (!obj) {
            if (m_f.with.empty()) Throw(kErrUnqualified);
            return m_f.with.back();
        }
        return eval(*obj);
    }

    // Element of an array variable (VT_VARIANT arrays only); throws 9.
    VARIANT* element(VARIANT& arr, const std::vector<ExprPtr>& args, bool write = false) {
        LONG idx[64];
        if (args.size() > 64) Throw(kErrSubscript);
        // Indices first: evaluating them may run code that resizes the array.
        for (size_t i = 0; i < args.size(); ++i) {
            if (!args[i]) Throw(kErrSubscript);
            idx[i] = ToLong(eval(*args[i]));
        }
        SAFEARRAY* psa = arrayOf(arr);
        if (!psa) Throw(kErrSubscript);
        if (args.size() != psa->cDims) Throw(kErrSubscript);
        if (write && psa->vt != VT_VARIANT) Throw(kErrTypeMismatch);
        void* p = nullptr;
        if (FAILED(SafeArrayPtrOfIndex(psa, idx, &p))) Throw(kErrSubscript);
        if (psa->vt != VT_VARIANT) {
            // Typed arrays from outside: read a copy (assignment needs VARIANT arrays).
            m_scratch.clear();
            if (psa->vt == VT_BSTR || psa->vt == VT_DISPATCH || psa->vt == VT_UNKNOWN ||
                (psa->fFeatures & FADF_HAVEVARTYPE)) {
                VARIANT tmp;
                VariantInit(&tmp);
                if (FAILED(SafeArrayGetElement(psa, idx, &tmp.llVal))) Throw(kErrSubscript);
                tmp.vt = psa->vt;
                m_scratch.take(tmp);
                return &m_scratch;
            }
            Throw(kErrTypeMismatch);
        }
        return static_cast<VARIANT*>(p);
    }

    Var indexOrDefault(const VARIANT& v, const std::vector<ExprPtr>& args, WORD flags) {
        const VARIANT& d = Deref(v);
        if (d.vt & VT_ARRAY) {
            if (args.empty()) return Var(d);
            return Var(*element(const_cast<VARIANT&>(d), args));
        }
        if (d.vt == VT_DISPATCH || d.vt == VT_UNKNOWN) {
            if (NativeObject* nat = AsNative(d)) return nativeCall(*nat, DISPID_VALUE, flags, args);
            Var keep;
            IDispatch* disp = dispatchOf(d, keep);
            return invoke(disp, DISPID_VALUE, flags, args);
        }
        if (args.empty()) return Var(d);
        Throw(kErrTypeMismatch);
    }

    Var evalCall(const Expr& e, WORD flags) {
        return callParts(*e.a, e.args, e.parens, flags, e.argsPure);
    }

    Var callParts(const Expr& c, const std::vector<ExprPtr>& args, bool parens, WORD flags,
                  bool argsPure = false) {
        if (c.kind == EK::Name && c.bind == Bind::Member)
            return memberGet(*m_f.me, c.slot, args, flags);
        if (c.kind == EK::Name) {
            if (c.bind == Bind::Local)
                return indexOrDefault(*m_f.refs[size_t(c.slot)], args, flags);
            if (GlobalEntry* g = global(c)) {
                if (g->kind == GlobalEntry::Procedure) return callProc(*g->proc, args);
                return indexOrDefault(g->value, args, flags);
            }
            if (c.bind == Bind::Implicit)
                return indexOrDefault(*m_f.refs[size_t(c.slot)], args, flags);
            // Eval is no entry of the built-ins' table: it runs in this frame.
            int b = builtin(c);
            if (b >= 0) return callBuiltin(b, args, argsPure);
            if (c.lower == u"eval") {
                if (args.size() != 1 || !args[0]) Throw(kErrWrongArgs);
                return evalText(ToString(eval(*args[0])));
            }
            if (IDispatch* item = m_in.Host().FindNamedItem(c.lower))
                return invoke(item, DISPID_VALUE, flags, args);
            for (IDispatch* d : m_in.Host().GlobalMemberObjects()) {
                DISPID id;
                LPOLESTR n = const_cast<LPOLESTR>(c.name.c_str());
                if (SUCCEEDED(d->GetIDsOfNames(IID_NULL, &n, 1, LOCALE_USER_DEFAULT, &id)))
                    return invoke(d, id, flags, args);
            }
            if (m_f.optionExplicit && !parens) Throw(kErrUndefined);
            ScriptError err;
            err.number = kErrTypeMismatch;
            err.description = std::u16string(ErrorText(kErrTypeMismatch)) + u": '" + c.name + u"'";
            throw err;
        }
        if (c.kind == EK::Member) {
            // One of our own objects in a variable, called with arguments that
            // run no code (so cannot change the variable): used where it is.
            if (argsPure && c.a && c.a->kind == EK::Name) {
                VARIANT* p = storage(*c.a);
                if (p && p->vt == VT_DISPATCH && p->pdispVal) {
                    NativeObject* nat = AsNative(*p);
                    bool still = nat != nullptr;
                    for (size_t i = 0; still && i < args.size(); ++i)
                        still = !args[i] || holdsNoCode(*args[i]);
                    if (still) return nativeMemberCall(*nat, c, args, flags, true);
                }
            }
            // A named item is held by the engine for as long as it runs.
            if (const Expr* o = c.a.get(); o && o->kind == EK::Name && o->bind == Bind::Unbound &&
                                           !global(*o) && builtin(*o) < 0) {
                if (IDispatch* item = m_in.Host().FindNamedItem(o->lower)) {
                    VARIANT v;
                    v.vt = VT_DISPATCH;
                    v.pdispVal = item;
                    return memberCall(v, c, args, flags, argsPure);
                }
            }
            Var obj = memberObject(c.a.get());
            return memberCall(obj, c, args, flags, argsPure);
        }
        Var v = eval(c);
        return indexOrDefault(v, args, flags);
    }

    // ---- classes ----

    // A call of one of the engine's own objects, straight to the member. The
    // objects only read their arguments: variables among them are lent when
    // evaluating the others runs no code (argsPure: their shape allows that),
    // literal texts always. keepAlive: hold a reference for the call (the
    // object may sit in a variable that evaluating the arguments changes).
    Var nativeCall(NativeObject& nat, DISPID id, WORD flags, const std::vector<ExprPtr>& args,
                   bool argsPure = false, bool keepAlive = true) {
        size_t n = args.size();
        if (n == 1 && !args[0]) n = 0;
        bool lend = argsPure;
        for (size_t i = 0; lend && i < n; ++i) lend = !args[i] || holdsNoCode(*args[i]);
        Var values[4];
        const VARIANT* pointers[4];
        std::vector<Var> more;
        std::vector<const VARIANT*> morePointers;
        Var* vals = values;
        const VARIANT** ptrs = pointers;
        if (n > 4) {
            more.resize(n);
            morePointers.resize(n);
            vals = more.data();
            ptrs = morePointers.data();
        }
        for (size_t i = 0; i < n; ++i) {
            const Expr* a = args[i].get();
            VARIANT* held = lend && a && a->kind == EK::Name ? storage(*a) : nullptr;
            if (a && a->kind == EK::Literal && a->value.vt == VT_BSTR)
                held = const_cast<Var*>(&a->value);
            if (held && !IsObject(*held)) {
                vals[i].vt = VT_BYREF | VT_VARIANT;
                vals[i].pvarVal = held;
            } else {
                vals[i] = a ? eval(*a) : missingArg();
            }
            ptrs[i] = &Deref(vals[i]);
        }
        Var keep = keepAlive ? Var::Disp(&nat) : Var();
        return nat.CallMember(id, flags, NativeObject::Args(ptrs, n));
    }

    // obj.name(args) on one of the engine's own objects.
    Var nativeMemberCall(NativeObject& nat, const Expr& m, const std::vector<ExprPtr>& args,
                         WORD flags, bool argsPure) {
        bool hasArgs = !args.empty() && !(args.size() == 1 && !args[0]);
        const NativeObject::Member* mem = nat.FindMember(m.lower);
        if (!mem) Throw(kErrNoMember);
        // obj.Prop(i) on a property without parameters indexes its value
        // (m.SubMatches(0)).
        if (hasArgs && (flags & DISPATCH_PROPERTYGET) && mem->maxArgs == 0) {
            Var v = nativeCall(nat, mem->id, DISPATCH_PROPERTYGET | DISPATCH_METHOD, m_noArgs,
                               false, false);
            return indexOrDefault(v, args, flags);
        }
        // The caller holds the object, or its arguments cannot change where it is held.
        return nativeCall(nat, mem->id, flags, args, argsPure, false);
    }

    // obj.name(args): our own instances and objects directly, anything else late-bound.
    Var memberCall(const VARIANT& obj, const Expr& m, const std::vector<ExprPtr>& args, WORD flags,
                   bool argsPure = false) {
        if (ClassInstance* inst = AsInstance(obj)) {
            return memberGet(*inst, accessible(*inst, m.lower), args, flags);
        }
        bool hasArgs = !args.empty() && !(args.size() == 1 && !args[0]);
        if (NativeObject* nat = AsNative(obj))
            return nativeMemberCall(*nat, m, args, flags, argsPure);
        Var keep;
        IDispatch* d = dispatchOf(obj, keep);
        DISPID id = LookupName(d, m.name);
        if (!hasArgs || !(flags & DISPATCH_PROPERTYGET)) return invoke(d, id, flags, args);
        Var r;
        EXCEPINFO ei;
        HRESULT hr;
        {
            DispArgs a;
            dispArgs(args, a);
            hr = TryInvokeDispatch(d, id, flags, a.out, static_cast<UINT>(a.count), &r, &ei);
        }
        if (SUCCEEDED(hr)) return r;
        // obj.Prop(i) on a property without parameters indexes its value
        // (obj.Items(2)): the object refused the argument count itself.
        if (hr == DISP_E_EXCEPTION || ErrorFromHResult(hr) != kErrWrongArgs) ThrowHResult(hr, &ei);
        Var v = InvokeDispatch(d, id, DISPATCH_PROPERTYGET | DISPATCH_METHOD, nullptr, 0);
        return indexOrDefault(v, args, flags);
    }

    // A member the current code may use: public ones, or any from inside the class.
    int32_t accessible(ClassInstance& inst, const std::u16string& lower) {
        int32_t i = inst.def.Find(lower);
        if (i < 0) Throw(kErrNoMember);
        if (!inst.def.members[static_cast<size_t>(i)].isPublic &&
            (!m_f.me || &m_f.me->def != &inst.def))
            Throw(kErrNoMember);
        return i;
    }

    Var memberGet(ClassInstance& inst, int32_t index, const std::vector<ExprPtr>& args,
                  WORD flags) {
        const ClassMember& m = inst.def.members[static_cast<size_t>(index)];
        if (m.field >= 0) {
            VARIANT& v = inst.fields[static_cast<size_t>(m.field)];
            if (args.empty() || (args.size() == 1 && !args[0])) return Var(v);
            return indexOrDefault(v, args, flags);
        }
        if (m.method) return callProc(*m.method, args, &inst);
        if (m.get) return callProc(*m.get, args, &inst);
        Throw(kErrNoMember);
    }

    void memberPut(ClassInstance& inst, int32_t index, const std::vector<ExprPtr>& args, Var& value,
                   bool isSet) {
        const ClassMember& m = inst.def.members[static_cast<size_t>(index)];
        if (m.field >= 0) {
            VARIANT* p = &inst.fields[static_cast<size_t>(m.field)];
            if (args.empty()) {
                store(p, std::move(value));
            } else if (IsArray(*p)) {
                store(element(*p, args, true), std::move(value));
            } else if (IsObject(*p)) {
                Var keep;
                putWithArgs(dispatchOf(*p, keep), DISPID_VALUE, args, value, isSet);
            } else {
                Throw(kErrTypeMismatch);
            }
            return;
        }
        Proc* p = isSet ? (m.set ? m.set : m.let) : m.let;
        if (!p) Throw(m.method ? kErrIllegalAssign : kErrNoMember);
        callProc(*p, args, &inst, &value);
    }

    Var instantiate(const Expr& e) {
        // New RegExp is the built-in object even beside a script class of that name.
        if (e.lower == u"regexp") return NewRegExp();
        GlobalEntry* g = m_in.FindGlobal(e.lower);
        if (!g || g->kind != GlobalEntry::Class) Throw(kErrClassNotDefined);
        NoteHeld(ClassInstance::Footprint(*g->cls));
        ClassInstance* inst = new ClassInstance(m_in, *g->cls);
        Var r;
        r.vt = VT_DISPATCH;
        r.pdispVal = inst;
        for (const ClassMember& m : g->cls->members) {
            if (m.field >= 0 && m.hasBounds) {
                std::vector<ExprPtr> bounds;
                for (int32_t b : m.bounds) {
                    auto lit = std::make_unique<Expr>(EK::Literal);
                    lit->value = Var::I4(b);
                    bounds.push_back(std::move(lit));
                }
                store(&inst->fields[static_cast<size_t>(m.field)],
                      newArray(bounds, !bounds.empty()));
            }
        }
        if (g->cls->initialize) callProc(*g->cls->initialize, m_noArgs, inst);
        return r;
    }

    // Compared with a literal, a value of the other kind takes the literal's
    // kind: x = 5 holds for the text "5" (two variables "5" and 5 differ, a
    // number being less than any text), and n = "10" compares n as a text.
    static bool literalHint(const Expr& lit, const VARIANT& other, Var* out) {
        auto numeric = [](VARTYPE t) {
            return t == VT_I2 || t == VT_I4 || t == VT_R4 || t == VT_R8 || t == VT_CY ||
                   t == VT_UI1;
        };
        const Expr* p = lit.kind == EK::Neg ? lit.a.get() : &lit;
        if (p->kind != EK::Literal) return false;
        const VARIANT& o = Deref(other);
        if (p->value.vt == VT_BSTR && p == &lit && numeric(o.vt)) {
            *out = Var::Str(ToString(o));
            return true;
        }
        double d;
        if (numeric(p->value.vt) && o.vt == VT_BSTR && ParseNumber(BstrView(o.bstrVal), &d)) {
            *out = Var::R8(d);
            return true;
        }
        return false;
    }

    static Var fastI4(BinOp op, int32_t x, int32_t y, const VARIANT& a, const VARIANT& b) {
        switch (op) {
        case BinOp::Add: return Var::Integral4(int64_t(x) + y);
        case BinOp::Sub: return Var::Integral4(int64_t(x) - y);
        case BinOp::Mul: return Var::Integral4(int64_t(x) * y);
        case BinOp::Eq: return Var::Bool(x == y);
        case BinOp::Ne: return Var::Bool(x != y);
        case BinOp::Lt: return Var::Bool(x < y);
        case BinOp::Gt: return Var::Bool(x > y);
        case BinOp::Le: return Var::Bool(x <= y);
        case BinOp::Ge: return Var::Bool(x >= y);
        default: return Binary(op, a, b);
        }
    }

    // ---- assignment ----

    void assign(const Expr& t, Var value, bool isSet) {
        if (isSet) {
            if (!IsObject(value)) Throw(kErrObjectRequired);
        } else if (IsObject(value)) {
            value = ValueOf(value);
        }
        switch (t.kind) {
        case EK::Name: {
            if (t.bind == Bind::Member &&
                m_f.me->def.members[static_cast<size_t>(t.slot)].field < 0) {
                memberPut(*m_f.me, t.slot, m_noArgs, value, isSet);
                return;
            }
            if ((t.bind == Bind::Unbound || t.bind == Bind::Implicit) && !global(t)) {
                // "Item = v" on a named item sets its default property.
                if (IDispatch* item = m_in.Host().FindNamedItem(t.lower)) {
                    putWithArgs(item, DISPID_VALUE, m_noArgs, value, isSet);
                    return;
                }
                // A member of the host's global object is set there, not
                // shadowed by a new script variable.
                DISPID id;
                if (IDispatch* d = hostGlobal(t, &id)) {
                    putWithArgs(d, id, m_noArgs, value, isSet);
                    return;
                }
            }
            VARIANT* p = target(t);
            checkUnlocked(*p);
            // A fixed-size array variable keeps its array.
            if (SAFEARRAY* fixed = arrayOf(*p); fixed && (fixed->fFeatures & FADF_FIXEDSIZE))
                Throw(kErrTypeMismatch);
            // A copied array is dynamic whatever its source was.
            if (SAFEARRAY* psa = arrayOf(value)) psa->fFeatures &= ~FADF_FIXEDSIZE;
            store(p, std::move(value));
            return;
        }
        case EK::Member: {
            Var keep, obj = memberObject(t.a.get());
            if (ClassInstance* inst = AsInstance(obj)) {
                memberPut(*inst, accessible(*inst, t.lower), m_noArgs, value, isSet);
                return;
            }
            IDispatch* d = dispatchOf(obj, keep);
            DISPID id = LookupName(d, t.name);
            VARIANT arg = value;
            InvokeDispatch(d, id, isSet ? DISPATCH_PROPERTYPUTREF : DISPATCH_PROPERTYPUT, &arg, 1,
                           true);
            return;
        }
        case EK::Call: {
            const Expr& c = *t.a;
            if (c.kind == EK::Name && c.bind == Bind::Member &&
                m_f.me->def.members[static_cast<size_t>(c.slot)].field < 0) {
                memberPut(*m_f.me, c.slot, t.args, value, isSet);
                return;
            }
            if (c.kind == EK::Name) {
                VARIANT* p = storage(c);
                if (p && IsArray(*p)) {
                    store(element(*p, t.args, true), std::move(value));
                    return;
                }
                if (p && IsObject(*p)) {
                    Var keep;
                    putWithArgs(dispatchOf(*p, keep), DISPID_VALUE, t.args, value, isSet);
                    return;
                }
                if (!p) {
                    if (IDispatch* item = m_in.Host().FindNamedItem(c.lower)) {
                        putWithArgs(item, DISPID_VALUE, t.args, value, isSet);
                        return;
                    }
                }
                Throw(p ? kErrTypeMismatch : kErrIllegalAssign);
            }
            if (c.kind == EK::Member) {
                Var keep, obj = memberObject(c.a.get());
                if (ClassInstance* inst = AsInstance(obj)) {
                    int32_t i = accessible(*inst, c.lower);
                    const ClassMember& m = inst->def.members[static_cast<size_t>(i)];
                    if (m.field >= 0 && m.hasBounds) {
                        store(element(inst->fields[static_cast<size_t>(m.field)], t.args, true),
                              std::move(value));
                    } else {
                        memberPut(*inst, i, t.args, value, isSet);
                    }
                    return;
                }
                IDispatch* d = dispatchOf(obj, keep);
                putWithArgs(d, LookupName(d, c.name), t.args, value, isSet);
                return;
            }
            Var keep, obj = eval(c);
            putWithArgs(dispatchOf(obj, keep), DISPID_VALUE, t.args, value, isSet);
            return;
        }
        default: Throw(kErrIllegalAssign);
        }
    }

    // ---- building texts ----

    // "s = s & a & b ...": the pieces go into s's own buffer, which grows
    // geometrically, so a text built piece by piece costs linear time instead
    // of copying the whole text at every step. The result is the one a plain
    // evaluation gives: s is read after its first piece (which may run any
    // code), and the later pieces must be pure (they run no code, so cannot
    // change s); otherwise the statement is evaluated the plain way.
    bool appendInPlace(const Stmt& s) {
        const Expr& t = *s.target;
        const Expr* v = s.value.get();
        if (t.kind != EK::Name || v->kind != EK::Binary || v->op != BinOp::Concat) return false;
        const Expr* pieces[16];
        size_t n = 0;
        const Expr* leaf = v;
        for (; leaf->kind == EK::Binary && leaf->op == BinOp::Concat; leaf = leaf->a.get()) {
            if (n == 16) return false;
            pieces[n++] = leaf->b.get();
        }
        std::reverse(pieces, pieces + n);
        if (leaf->kind != EK::Name) return false;
        VARIANT* p = storage(t);
        if (!p || p->vt != VT_BSTR || storage(*leaf) != p) return false;

        Var vals[16];
        vals[0] = eval(*pieces[0]);
        bool rest = true;
        for (size_t k = 1; k < n && rest; ++k) rest = pure(*pieces[k]);
        if (rest) {
            // Its default value, before s is read (that may run code too).
            if (IsObject(vals[0])) vals[0] = ValueOf(vals[0]);
            for (size_t k = 1; k < n; ++k) vals[k] = eval(*pieces[k]);
        }
        // Texts of an odd number of bytes (the byte functions') join the plain way.
        auto oddBytes = [](const VARIANT& x) {
            const VARIANT& d = Deref(x);
            return d.vt == VT_BSTR && d.bstrVal && (SysStringByteLen(d.bstrVal) & 1);
        };
        bool odd = p->vt == VT_BSTR && oddBytes(*p);
        for (size_t k = 0; k < n && rest && !odd; ++k) odd = oddBytes(vals[k]);
        if (!rest || p->vt != VT_BSTR || odd) {
            // The plain way, from the same point on.
            Var acc = Binary(BinOp::Concat, Deref(*p), Deref(vals[0]));
            for (size_t k = 1; k < n; ++k) {
                if (!rest) {
                    Var tmp;
                    acc = Binary(BinOp::Concat, acc, operand(*pieces[k], tmp));
                } else {
                    acc = Binary(BinOp::Concat, acc, vals[k]);
                }
            }
            assign(t, std::move(acc), false);
            return true;
        }
        std::u16string_view views[16];
        for (size_t k = 0; k < n; ++k) {
            const VARIANT& x = Deref(vals[k]);
            if (x.vt == VT_BSTR) {
                views[k] = BstrView(x.bstrVal);
            } else if (x.vt != VT_NULL) {
                vals[k] = Var::Str(ToString(x));
                views[k] = BstrView(vals[k].bstrVal);
            }
        }
        AppendText(p->bstrVal, views, n);
        return true;
    }

    // Evaluating e runs no code of the script or of an object, so it cannot
    // change any variable: literals, constants and variables that hold no
    // object, operators over those, and built-ins that call nothing outside.
    // The shape is settled when the code is compiled; what is left to see is
    // what the variables hold now.
    bool pure(const Expr& e) { return e.pureShape && holdsNoCode(e); }

    bool holdsNoCode(const Expr& e) {
        switch (e.kind) {
        case EK::Literal: return true;
        case EK::Paren:
        case EK::Neg:
        case EK::Not: return holdsNoCode(*e.a);
        case EK::Binary: return holdsNoCode(*e.a) && holdsNoCode(*e.b);
        case EK::Name: {
            if (e.bind == Bind::Local) return !IsObject(*m_f.refs[static_cast<size_t>(e.slot)]);
            if (e.bind == Bind::Member) {
                const ClassMember& m = m_f.me->def.members[static_cast<size_t>(e.slot)];
                if (m.field < 0) return false;
            }
            if (const VARIANT* v = storage(e)) return !IsObject(*v);
            GlobalEntry* g = global(e);
            return g && g->kind == GlobalEntry::Constant && !IsObject(g->value);
        }
        case EK::Call:
            // A procedure of the script in place of the built-in runs code.
            if (global(*e.a)) return false;
            for (const auto& a : e.args)
                if (a && !holdsNoCode(*a)) return false;
            return true;
        default: return false;
        }
    }

    void putWithArgs(IDispatch* d, DISPID id, const std::vector<ExprPtr>& args, Var& value,
                     bool isSet) {
        DispArgs a;
        dispArgs(args, a, 1);
        a.out[0] = value;
        InvokeDispatch(d, id, isSet ? DISPATCH_PROPERTYPUTREF : DISPATCH_PROPERTYPUT, a.out,
                       static_cast<UINT>(a.count), true);
    }

    // ---- statements ----

    Flow stmt(const Stmt& s) {
        switch (s.kind) {
        case SK::Assign:
            if (!appendInPlace(s)) assign(*s.target, eval(*s.value), false);
            return Flow::Normal;
        case SK::Set: assign(*s.target, eval(*s.value), true); return Flow::Normal;
        case SK::Call: callStatement(s); return Flow::Normal;
        case SK::Dim:
            for (const auto& d : s.dims) {
                VARIANT* p = target(*d.target);
                if (d.hasBounds) store(p, newArray(d.bounds, true));
            }
            return Flow::Normal;
        case SK::ReDim: redim(s); return Flow::Normal;
        case SK::Erase: erase(*s.dims[0].target); return Flow::Normal;
        case SK::Const:
            for (const auto& d : s.dims) {
                Var v = eval(*d.value);
                if (d.target->bind == Bind::Local) {
                    store(m_f.refs[size_t(d.target->slot)], std::move(v));
                } else {
                    GlobalEntry* g = global(*d.target);
                    if (!g) g = &m_in.AddGlobal(d.target->name, d.target->lower);
                    g->kind = GlobalEntry::Constant;
                    g->value = std::move(v);
                }
            }
            return Flow::Normal;
        case SK::If:
            for (const auto& arm : s.arms) {
                if (condition(*arm.cond, true)) return block(arm.body);
            }
            return block(s.elseBody);
        case SK::Select: return select(s);
        case SK::For: return forLoop(s);
        case SK::ForEach: return forEach(s);
        case SK::Do: {
            for (;;) {
                if (m_in.Host().Interrupted()) throw ScriptInterrupt{};
                // A failing test resumes into the body before it, and
                // leaves the loop after it.
                if (s.flag && condition(*s.value, !s.until) == s.until) break;
                Flow f = block(s.body);
                if (f == Flow::ExitDo) break;
                if (f != Flow::Normal) return f;
                if (!s.flag && s.value && condition(*s.value, s.until) == s.until) break;
            }
            return Flow::Normal;
        }
        case SK::While:
            while (condition(*s.value, true)) {
                if (m_in.Host().Interrupted()) throw ScriptInterrupt{};
                Flow f = block(s.body);
                if (f != Flow::Normal) return f;
            }
            return Flow::Normal;
        case SK::Exit:
            switch (s.exit) {
            case ExitKind::Do: return Flow::ExitDo;
            case ExitKind::For: return Flow::ExitFor;
            default: m_in.Err().Clear(); return Flow::ExitProc;
            }
        case SK::OnError:
            m_f.resumeNext = s.flag;
            m_in.Err().Clear();
            return Flow::Normal;
        case SK::With: {
            bool failed;
            Var subject = guarded(*s.value, &failed);
            if (!failed && !IsObject(subject)) {
                ScriptError err;
                err.number = kErrObjectRequired;
                if (!m_f.resumeNext) throw err;
                m_in.SetErr(err);
            }
            m_f.with.push_back(std::move(subject));
            struct Pop {
                Frame& f;
                ~Pop() { f.with.pop_back(); }
            } pop{m_f};
            return block(s.body);
        }
        case SK::Randomize:
            if (s.value)
                m_in.Randomize(ToDouble(eval(*s.value)), false);
            else
                m_in.Randomize(0, true);
            return Flow::Normal;
        case SK::ExecuteGlobal: {
            std::u16string code = ToString(eval(*s.value));
            m_in.Run(m_in.Load(ParseProgram(code, 0)));
            return Flow::Normal;
        }
        case SK::Execute: execute(ToString(eval(*s.value))); return Flow::Normal;
        case SK::Nop: return Flow::Normal;
        }
        return Flow::Normal;
    }

    // Execute: the text's statements run in this frame, seeing its locals
    // and Me. Inside a procedure, names the text declares or assigns without
    // declaring are locals of this call (seen by later Execute and Eval texts
    // of the same call, gone when it returns); at global level they are
    // globals. Procedures and classes it defines are global in scope; inside
    // a procedure, the procedures can be called from that call only.
    void execute(const std::u16string& code) {
        std::unique_ptr<Program> prog = ParseProgram(code, 0);
        bindHere(prog->code, nullptr);
        Block* body = &prog->code;
        std::unique_ptr<Program> transient;
        if (m_f.proc) {
            prog->globalDims.clear();  // its Dims made locals of this call
        } else {
            for (auto& name : prog->globalDims) m_in.FindOrAddGlobal(name);
        }
        if (!prog->procs.empty() || !prog->classes.empty()) {
            std::vector<std::u16string> defined;
            if (m_f.proc) {
                for (const auto& p : prog->procs) defined.push_back(p->lower);
            }
            body = &m_in.Load(std::move(prog)).code;
            // Global in scope, but callable only from this call.
            for (const auto& name : defined) m_in.FindGlobal(name)->context = m_f.serial;
        } else
            transient = std::move(prog);  // nothing refers to it after the run
        Exec(m_in, m_f).block(*body);
    }

    // Binds Execute / Eval text to this frame, growing it by the locals it adds.
    void bindHere(Block& code, Expr* expr) {
        BindToScope(code, expr, m_f.proc, m_f.me ? &m_f.me->def : nullptr,
                    m_f.proc ? &m_f.addedNames : nullptr, m_f.optionExplicit);
        while (m_f.added.size() < m_f.addedNames.size()) {
            m_f.added.push_back(std::make_unique<Var>());
            m_f.refs.push_back(m_f.added.back().get());
        }
    }

    Var evalText(const std::u16string& code) {
        ExprPtr e = ParseExpression(code);
        Block none;
        bindHere(none, e.get());
        return eval(*e);
    }

    void callStatement(const Stmt& s) {
        const Expr& t = *s.target;
        if (t.kind == EK::Name && t.bind == Bind::Member) {
            memberGet(*m_f.me, t.slot, s.args, DISPATCH_METHOD);
            return;
        }
        if (t.kind == EK::Name) {
            GlobalEntry* g = t.bind == Bind::Local ? nullptr : global(t);
            if (g && g->kind == GlobalEntry::Procedure) {
                callProc(*g->proc, s.args);
                return;
            }
            if (!g && t.bind == Bind::Unbound) {
                int b = builtin(t);
                if (b >= 0) {
                    // The conversions return a typed value and cannot be
                    // called as statements: once the conversion itself has
                    // run (raising its own error first).
                    callBuiltin(b, s.args, false);
                    if (IsConversionBuiltin(b)) Throw(kErrUnsupportedType);
                    return;
                }
            }
            callParts(t, s.args, false, DISPATCH_METHOD);
            return;
        }
        if (t.kind == EK::Member) {
            Var obj = memberObject(t.a.get());
            memberCall(obj, t, s.args, DISPATCH_METHOD);
            return;
        }
        Var v = eval(t);
        if (!s.args.empty()) indexOrDefault(v, s.args, DISPATCH_METHOD);
    }

    Var newArray(const std::vector<ExprPtr>& bounds, bool fixed) {
        Var r;
        r.vt = VT_ARRAY | VT_VARIANT;
        r.parray = nullptr;
        if (bounds.empty()) return r;
        if (bounds.size() > 60) Throw(kErrSubscript);
        std::vector<SAFEARRAYBOUND> b(bounds.size());
        for (size_t i = 0; i < bounds.size(); ++i) {
            int32_t ub = ToLong(eval(*bounds[i]));
            if (ub < -1) Throw(kErrSubscript);
            b[i].lLbound = 0;
            b[i].cElements = static_cast<ULONG>(ub + 1);
        }
        uint64_t count = 1;
        for (const SAFEARRAYBOUND& x : b) count *= x.cElements;
        // Refused before anything is allocated when past what the script may hold.
        if (count > (uint64_t(1) << 40)) Throw(kErrOutOfMemory);
        NoteHeld(count * sizeof(VARIANT));
        SAFEARRAY* psa = SafeArrayCreate(VT_VARIANT, static_cast<UINT>(b.size()), b.data());
        if (!psa) Throw(kErrOutOfMemory);
        if (fixed) psa->fFeatures |= FADF_FIXEDSIZE;
        r.parray = psa;
        return r;
    }

    void redim(const Stmt& s) {
        for (const auto& d : s.dims) {
            // ReDim declares the name it sizes, Option Explicit or not.
            VARIANT* p = target(*d.target, true);
            std::vector<int32_t> ubs;
            if (s.flag) {
                for (const auto& b : d.bounds) ubs.push_back(ToLong(eval(*b)));
            }
            SAFEARRAY* old = arrayOf(*p);
            if (old && ((old->fFeatures & FADF_FIXEDSIZE) || old->cLocks)) Throw(kErrArrayLocked);
            if (s.flag && old) {
                if (old->cDims != d.bounds.size()) Throw(kErrSubscript);
                // Only the last dimension may change size.
                for (size_t i = 0; i + 1 < ubs.size(); ++i) {
                    LONG ub;
                    SafeArrayGetUBound(old, static_cast<UINT>(i + 1), &ub);
                    if (ub != ubs[i]) Throw(kErrSubscript);
                }
                if (ubs.back() < -1) Throw(kErrSubscript);
                SAFEARRAYBOUND nb{static_cast<ULONG>(ubs.back() + 1), 0};
                uint64_t now = ArrayElementCount(old), last = old->rgsabound[0].cElements;
                uint64_t after = last ? now / last * nb.cElements : nb.cElements;
                if (after > now) NoteHeld((after - now) * old->cbElements);
                HRESULT hr = SafeArrayRedim(old, &nb);
                if (FAILED(hr))
                    Throw(hr == DISP_E_ARRAYISLOCKED ? kErrArrayLocked : kErrOutOfMemory);
                continue;
            }
            store(p, newArray(d.bounds, false));
        }
    }

    void erase(const Expr& name) {
        VARIANT* p = storage(name);
        if (!p) Throw(kErrTypeMismatch);
        SAFEARRAY* psa = arrayOf(*p);
        if (!IsArray(*p)) Throw(kErrTypeMismatch);
        if (psa && psa->cLocks) Throw(kErrArrayLocked);
        if (psa && (psa->fFeatures & FADF_FIXEDSIZE)) {
            // A fixed array keeps its size; its elements become Empty.
            uint64_t n = 1;
            for (UINT i = 0; i < psa->cDims; ++i) n *= psa->rgsabound[i].cElements;
            auto* v = static_cast<VARIANT*>(psa->pvData);
            for (uint64_t i = 0; i < n; ++i) VariantClear(&v[i]);
            return;
        }
        Var empty;
        empty.vt = VT_ARRAY | VT_VARIANT;
        empty.parray = nullptr;
        store(p, std::move(empty));
    }

    Flow select(const Stmt& s) {
        bool failed;
        Var v = guarded(*s.value, &failed), hv;
        // A selector that failed skips the whole block, Case Else included.
        if (failed) return Flow::Normal;
        // A Case literal takes the selector as a literal beside it does.
        auto hinted = [](const Expr& lit, const Var& sel, Var& held) -> const VARIANT& {
            return literalHint(lit, sel, &held) ? held : sel;
        };
        for (const auto& arm : s.cases) {
            for (const auto& t : arm.tests) {
                bool hit = false;
                try {
                    if (t.kind == CaseTest::Value) {
                        hit = Compare(hinted(*t.a, v, hv), eval(*t.a)) == 0;
                    } else if (t.kind == CaseTest::Range) {
                        int lo = Compare(hinted(*t.a, v, hv), eval(*t.a)),
                            hi = Compare(hinted(*t.b, v, hv), eval(*t.b));
                        hit = lo != 2 && hi != 2 && lo >= 0 && hi <= 0;
                    } else {
                        hit = truth(Binary(t.op, hinted(*t.a, v, hv), eval(*t.a)));
                    }
                } catch (ScriptError& err) {
                    // Resuming after a failing test enters its case.
                    if (!m_f.resumeNext) throw;
                    m_in.SetErr(err);
                    hit = true;
                }
                if (hit) return block(arm.body);
            }
        }
        return block(s.elseBody);
    }

    // The counter takes the type of the start and step (the end is only
    // compared with), and after the loop holds the first value past the end.
    Flow forLoop(const Stmt& s) {
        Var from, to, step = Var::I2(1);
        try {
            from = ValueOf(eval(*s.value));
            to = ValueOf(eval(*s.to));
            if (s.step) step = ValueOf(eval(*s.step));
        } catch (ScriptError& err) {
            if (!m_f.resumeNext) throw;
            m_in.SetErr(err);
            return bodyOnceThen(s.body, kErrForNotInit);
        }
        auto integral = [](const VARIANT& v) {
            return v.vt == VT_I2 || v.vt == VT_I4 || v.vt == VT_UI1 || v.vt == VT_BOOL;
        };
        VARIANT* var = target(*s.target);
        if (integral(from) && integral(step)) {
            bool longs = from.vt == VT_I4 || to.vt == VT_I4 || step.vt == VT_I4;
            int64_t i = ToLong(from), st = ToLong(step);
            double end = ToDouble(to);
            auto counter = [&](int64_t v) {
                return longs || v < -32768 || v > 32767 ? Var::I4(static_cast<int32_t>(v))
                                                        : Var::I2(static_cast<int16_t>(v));
            };
            store(var, counter(i));
            for (;;) {
                if (st >= 0 ? double(i) > end : double(i) < end) break;
                if (m_in.Host().Interrupted()) throw ScriptInterrupt{};
                Flow f = block(s.body);
                if (f == Flow::ExitFor) break;
                if (f != Flow::Normal) return f;
                const VARIANT& cur = Deref(*var);
                int64_t now = (cur.vt == VT_I4)   ? cur.lVal
                              : (cur.vt == VT_I2) ? cur.iVal
                                                  : ToLong(cur);
                i = now + st;
                if (i > INT32_MAX || i < INT32_MIN) Throw(kErrOverflow);
                store(var, counter(i));
            }
            return Flow::Normal;
        }
        double i = ToDouble(from), end = ToDouble(to), st = ToDouble(step);
        store(var, Var::R8(i));
        for (;;) {
            if (st >= 0 ? i > end : i < end) break;
            if (m_in.Host().Interrupted()) throw ScriptInterrupt{};
            Flow f = block(s.body);
            if (f == Flow::ExitFor) break;
            if (f != Flow::Normal) return f;
            i = ToDouble(*var) + st;
            store(var, Var::R8(i));
        }
        return Flow::Normal;
    }

    Flow forEach(const Stmt& s) {
        bool failed;
        Var coll = guarded(*s.value, &failed);
        if (failed) return bodyOnceThen(s.body, kErrNotCollection);
        VARIANT* var = target(*s.target);
        if (IsArray(coll)) {
            SAFEARRAY* psa = arrayOf(coll);
            if (!psa) return Flow::Normal;
            uint64_t n = 1;
            for (UINT i = 0; i < psa->cDims; ++i) n *= psa->rgsabound[i].cElements;
            for (uint64_t i = 0; i < n; ++i) {
                if (m_in.Host().Interrupted()) throw ScriptInterrupt{};
                Var item;
                if (psa->vt == VT_VARIANT) {
                    item.assign(static_cast<VARIANT*>(psa->pvData)[i]);
                } else {
                    VARIANT tmp;
                    VariantInit(&tmp);
                    std::memcpy(&tmp.llVal, static_cast<char*>(psa->pvData) + i * psa->cbElements,
                                psa->cbElements);
                    tmp.vt = psa->vt;
                    item.assign(tmp);
                }
                store(var, std::move(item));
                Flow f = block(s.body);
                if (f == Flow::ExitFor) break;
                if (f != Flow::Normal) return f;
            }
            return Flow::Normal;
        }
        if (!IsObject(coll)) {
            if (!m_f.resumeNext) Throw(kErrNotCollection);
            return bodyOnceThen(s.body, kErrNotCollection);
        }
        Var keep;
        IDispatch* d = dispatchOf(coll, keep);
        Var e;
        try {
            e = InvokeDispatch(d, DISPID_NEWENUM, DISPATCH_METHOD | DISPATCH_PROPERTYGET, nullptr,
                               0);
        } catch (ScriptError& err) {
            if (err.number == kErrNoMember) Throw(kErrNotCollection);
            throw;
        }
        IEnumVARIANT* en = nullptr;
        if (!IsObject(e) || !Deref(e).punkVal ||
            FAILED(
                Deref(e).punkVal->QueryInterface(IID_IEnumVARIANT, reinterpret_cast<void**>(&en))))
            Throw(kErrNotCollection);
        struct Rel {
            IEnumVARIANT* p;
            ~Rel() { p->Release(); }
        } rel{en};
        for (;;) {
            if (m_in.Host().Interrupted()) throw ScriptInterrupt{};
            VARIANT v;
            VariantInit(&v);
            ULONG got = 0;
            HRESULT hr = en->Next(1, &v, &got);
            if (hr != S_OK || got != 1) {
                VariantClear(&v);
                // Run through to the end, the variable is left Empty.
                store(var, Var());
                break;
            }
            Var item;
            item.take(v);
            store(var, std::move(item));
            Flow f = block(s.body);
            if (f == Flow::ExitFor) break;
            if (f != Flow::Normal) return f;
        }
        return Flow::Normal;
    }

    Interpreter& m_in;
    Frame& m_f;
    Var m_scratch;
    const std::vector<ExprPtr> m_noArgs;
};

// ---------------------------------------------------------------- interpreter

Interpreter::Interpreter(ScriptHost& host) : m_host(host), m_err(new ErrObject) {}

Interpreter::~Interpreter() {
    Reset();
    m_err->Release();
}

void Interpreter::Reset() {
    // Release values first: an object's last Release may call back into us.
    // By index: a Class_Terminate run by a release may add globals.
    for (size_t i = 0; i < m_globals.size(); ++i) m_globals[i].value.clear();
    // Instances still held elsewhere must no longer run code of ours.
    *m_alive = false;
    m_alive = std::make_shared<bool>(true);
    m_index.clear();
    m_globals.clear();
    ++m_generation;
    m_programs.clear();
    m_programBytes = 0;
    m_err->Clear();
}

IDispatch* Interpreter::ErrDispatch() { return m_err; }

GlobalEntry* Interpreter::FindGlobal(const std::u16string& lower) {
    auto it = m_index.find(lower);
    return it == m_index.end() ? nullptr : it->second;
}

GlobalEntry& Interpreter::AddGlobal(const std::u16string& name, const std::u16string& lower) {
    GlobalEntry& g = m_globals.emplace_back();
    ++m_generation;
    g.name = name;
    m_index.emplace(lower, &g);
    return g;
}

GlobalEntry& Interpreter::FindOrAddGlobal(const std::u16string& lower) {
    GlobalEntry* g = FindGlobal(lower);
    return g ? *g : AddGlobal(lower, lower);
}

// Constants are declared when the text is compiled, wherever their Const
// statement stands in the global code ("If False Then Const c = 1" still
// declares c). Their values are literals, so no code runs here.
void Interpreter::DeclareConstants(const Block& code) {
    for (const auto& st : code) {
        if (st->kind == SK::Const) {
            for (const auto& d : st->dims) {
                const Expr* v = d.value.get();
                bool negate = v && v->kind == EK::Neg;
                if (negate) v = v->a.get();
                if (!v || v->kind != EK::Literal) continue;
                GlobalEntry& g = FindOrAddGlobal(d.target->lower);
                if (g.kind != GlobalEntry::Variable && g.kind != GlobalEntry::Constant) continue;
                try {
                    g.value = negate ? Negate(v->value) : v->value;
                } catch (const ScriptError&) {
                    continue;  // reported when the statement runs
                }
                g.name = d.target->name;
                g.kind = GlobalEntry::Constant;
            }
        }
        DeclareConstants(st->body);
        DeclareConstants(st->elseBody);
        for (const auto& arm : st->arms) DeclareConstants(arm.body);
        for (const auto& c : st->cases) DeclareConstants(c.body);
    }
}

Program& Interpreter::Load(std::unique_ptr<Program> program) {
    // Programs stay for the engine's life (Execute adds one at every call).
    NoteHeld(program->heldBytes);
    for (auto& p : program->procs) {
        p->optionExplicit = program->optionExplicit;
        GlobalEntry* g = &FindOrAddGlobal(p->lower);
        g->name = p->name;
        g->kind = GlobalEntry::Procedure;
        g->value.clear();
        g->proc = p.get();
        g->context = 0;
    }
    for (auto& c : program->classes) {
        GlobalEntry* g = &FindOrAddGlobal(c->lower);
        g->name = c->name;
        g->kind = GlobalEntry::Class;
        g->value.clear();
        g->cls = c.get();
        for (auto& p : c->procs) p->optionExplicit = program->optionExplicit;
    }
    for (auto& name : program->globalDims) FindOrAddGlobal(name);
    DeclareConstants(program->code);
    m_programBytes += program->heldBytes;
    m_programs.push_back(std::move(program));
    return *m_programs.back();
}

void Interpreter::Run(Program& program) {
    StackGuard guard(*this);
    Frame f(0);
    f.optionExplicit = program.optionExplicit;
    Exec::Linked link(*this, f);
    Exec(*this, f).block(program.code);
}

namespace {

// Counts the bytes values hold in texts, arrays, instances and the engine's
// own objects, following arrays of VARIANTs, the fields of instances and what
// the objects hold without recursing (a chain of a million instances is
// counted on the heap); each array and object once.
class HeldCounter {
public:
    void Add(const VARIANT& v) {
        m_pending.push_back(&v);
        while (!m_pending.empty()) {
            const VARIANT* x = m_pending.back();
            m_pending.pop_back();
            one(*x);
        }
    }
    uint64_t total = 0;

private:
    void one(const VARIANT& v) {
        if (v.vt == VT_BSTR) {
            total += v.bstrVal ? SysStringByteLen(v.bstrVal) : 0;
            return;
        }
        if ((v.vt & VT_ARRAY) && !(v.vt & VT_BYREF)) {
            SAFEARRAY* psa = v.parray;
            if (!psa || !m_seen.insert(psa).second) return;
            uint64_t n = ArrayElementCount(psa);
            total += n * psa->cbElements;
            if (psa->vt == VT_VARIANT) {
                const auto* items = static_cast<const VARIANT*>(psa->pvData);
                for (uint64_t i = 0; i < n; ++i) m_pending.push_back(&items[i]);
            } else if (psa->vt == VT_BSTR) {
                const auto* items = static_cast<const BSTR*>(psa->pvData);
                for (uint64_t i = 0; i < n; ++i) total += items[i] ? SysStringByteLen(items[i]) : 0;
            }
            return;
        }
        if (ClassInstance* inst = AsInstance(v)) {
            if (!m_seen.insert(inst).second) return;
            total += ClassInstance::Footprint(inst->def);
            for (const Var& field : inst->fields) m_pending.push_back(&field);
            return;
        }
        if (NativeObject* native = AsNative(v); native && m_seen.insert(native).second)
            total += native->HeldBytes(m_pending);
    }
    std::vector<const VARIANT*> m_pending;
    std::unordered_set<const void*> m_seen;
};

}  // namespace

uint64_t Interpreter::CountHeld() {
    HeldCounter count;
    count.total = m_programBytes;
    for (const GlobalEntry& g : m_globals) count.Add(g.value);
    for (const Frame* f = m_topFrame; f; f = f->up) {
        for (const Var& v : f->own) count.Add(v);
        for (const auto& v : f->added) count.Add(*v);
        for (const Var& v : f->with) count.Add(v);
    }
    return count.total;
}

Var Interpreter::Call(Proc& proc, VARIANT* args, UINT count) {
    StackGuard guard(*this);
    CheckStack();
    if (count != proc.params.size()) Throw(kErrWrongArgs);
    Frame f(proc);
    for (UINT i = 0; i < count; ++i) {
        VARIANT& a = args[count - 1 - i];
        if (a.vt == (VT_BYREF | VT_VARIANT) && !proc.params[i].byVal)
            f.refs[i] = a.pvarVal;
        else
            f.own[i].assign(a);
    }
    return Exec::run(*this, f, proc);
}

void Interpreter::SetErr(const ScriptError& e) {
    m_err->number = e.number;
    m_err->description =
        e.description.empty() ? std::u16string(ErrorText(e.number)) : e.description;
    if (m_err->description.empty()) m_err->description = u"Unknown runtime error";
    m_err->source = e.source.empty() ? std::u16string(kRuntimeSource) : e.source;
    // Only an object's error information carries help; a run-time error clears it.
    m_err->helpFile = e.helpFile;
    m_err->helpContext = e.helpContext;
}

Interpreter::StackGuard::StackGuard(Interpreter& i) : in(i), outer(i.m_entryDepth == 0) {
    ++in.m_entryDepth;
    if (!outer) return;
    in.m_held.SetLimit(VBScriptMemoryLimit());
    previousHeld = HeldMemory::MakeCurrent(&in.m_held);
    char* sp = static_cast<char*>(__builtin_frame_address(0));
    char* limit = sp - (32u << 20);
    // The thread's stack is found once per thread: on the main thread the lookup reads the
    // process's memory map, far too slow for every call a host makes into the script.
    struct ThreadStack {
        bool known = false;
        char* low = nullptr;
        size_t size = 0;
    };
    thread_local ThreadStack stack;
    if (!stack.known) {
        stack.known = true;
        pthread_attr_t attr;
        if (pthread_getattr_np(pthread_self(), &attr) == 0) {
            void* low = nullptr;
            size_t size = 0;
            if (pthread_attr_getstack(&attr, &low, &size) == 0 && low) {
                stack.low = static_cast<char*>(low);
                stack.size = size;
            }
            pthread_attr_destroy(&attr);
        }
    }
    if (stack.low) {
        size_t margin = std::min<size_t>(stack.size / 4, 512u << 10);
        char* l = stack.low + margin;
        if (l > limit) limit = l;
    }
    in.m_stackLimit = limit;
}

Interpreter::StackGuard::~StackGuard() {
    if (--in.m_entryDepth == 0) {
        in.m_stackLimit = nullptr;
        HeldMemory::MakeCurrent(previousHeld);
    }
}

void Interpreter::CheckStack() const {
    char* sp = static_cast<char*>(__builtin_frame_address(0));
    if (m_stackLimit && sp < m_stackLimit) Throw(kErrOutOfStack);
}

// The generator of the language: x1 = (x0 * 0x43FD43FD + 0xC39EC3) mod 2^24.
float Interpreter::NextRandom(double arg) {
    if (arg < 0) {
        float f = static_cast<float>(arg);
        uint32_t bits;
        std::memcpy(&bits, &f, 4);
        m_rndSeed = (bits + (bits >> 24)) & 0xFFFFFF;
    } else if (arg == 0) {
        return m_lastRnd;
    }
    m_rndSeed = (m_rndSeed * 0x43FD43FDu + 0xC39EC3u) & 0xFFFFFF;
    m_lastRnd = static_cast<float>(m_rndSeed) / 16777216.0f;
    return m_lastRnd;
}

void Interpreter::Randomize(double seed, bool useTimer) {
    if (useTimer) {
        // Timer's value, from the clock service (tests pin it).
        SYSTEMTIME st{};
        ::GetLocalTime(&st);
        seed = (st.wHour * 3600000 + st.wMinute * 60000 + st.wSecond * 1000 + st.wMilliseconds) /
               1000.0;
    }
    uint64_t bits;
    std::memcpy(&bits, &seed, 8);
    uint32_t v = static_cast<uint32_t>(bits >> 32);
    v ^= v >> 16;
    m_rndSeed = (m_rndSeed & 0xFF) | ((v & 0xFFFF) << 8);
}

Var Interpreter::CallMethod(ClassInstance& me, Proc& proc, VARIANT* args, UINT count,
                            const VARIANT* extra) {
    StackGuard guard(*this);
    CheckStack();
    if (count + (extra ? 1u : 0u) != proc.params.size()) Throw(kErrWrongArgs);
    Frame f(proc);
    f.me = &me;
    Var keep = Var::Disp(&me);
    for (UINT i = 0; i < count; ++i) {
        VARIANT& a = args[count - 1 - i];
        if (a.vt == (VT_BYREF | VT_VARIANT) && !proc.params[i].byVal)
            f.refs[i] = a.pvarVal;
        else
            f.own[i].assign(a);
    }
    if (extra) f.own[count].assign(*extra);
    return Exec::run(*this, f, proc);
}

// ---------------------------------------------------------------- class instances

namespace {
// Private interface id: answers the instance itself, for the engine only.
const IID IID_VbsClassInstance =
    ORDL_GUID(0x6F1C2B7A, 0x3D4E, 0x4A51, 0x9B, 0x2C, 0x71, 0x0E, 0x5D, 0x8A, 0x44, 0x19);
}  // namespace

ClassInstance* AsInstance(const VARIANT& v0) noexcept {
    const VARIANT& v = Deref(v0);
    if (v.vt != VT_DISPATCH || !v.pdispVal) return nullptr;
    void* p = nullptr;
    if (FAILED(v.pdispVal->QueryInterface(IID_VbsClassInstance, &p)) || !p) return nullptr;
    auto* inst = static_cast<ClassInstance*>(p);
    inst->Release();  // the VARIANT keeps it alive
    return inst;
}

uint64_t ClassInstance::Footprint(const ClassDef& def) {
    return sizeof(ClassInstance) + uint64_t(def.fieldCount) * sizeof(Var);
}

ClassInstance::ClassInstance(Interpreter& i, ClassDef& d)
    : def(d), fields(static_cast<size_t>(d.fieldCount)), in(&i), alive(i.Alive()) {}

HRESULT ClassInstance::QueryInterface(REFIID riid, void** ppv) noexcept {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IDispatch || riid == IID_VbsClassInstance) {
        *ppv = static_cast<IDispatch*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

ULONG ClassInstance::Release() noexcept {
    ULONG n = --m_refs;
    if (n) return n;
    if (*alive && def.terminate) {
        // Class_Terminate runs with the instance alive again; its errors stop
        // only itself, as nothing is left to report them to.
        m_refs = 1;
        try {
            in->CallMethod(*this, *def.terminate, nullptr, 0, nullptr);
        } catch (...) {
        }
        if (--m_refs) return m_refs;
    }
    // Deleting an instance releases its fields, which may hold the next
    // instance of a long chain: delete iteratively, never recursively.
    thread_local std::vector<ClassInstance*>* pending = nullptr;
    if (pending) {
        pending->push_back(this);
        return 0;
    }
    std::vector<ClassInstance*> queue{this};
    pending = &queue;
    while (!queue.empty()) {
        ClassInstance* next = queue.back();
        queue.pop_back();
        delete next;
    }
    pending = nullptr;
    return 0;
}

HRESULT ClassInstance::GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID,
                                     DISPID* ids) noexcept {
    if (!names || !ids || !count) return E_INVALIDARG;
    for (UINT i = 0; i < count; ++i) ids[i] = DISPID_UNKNOWN;
    if (!*alive) return E_UNEXPECTED;
    try {
        int32_t i = def.Find(LowerName(names[0] ? names[0] : u""));
        if (i < 0 || !def.members[static_cast<size_t>(i)].isPublic || count > 1)
            return DISP_E_UNKNOWNNAME;
        ids[0] = i + 1;
        return S_OK;
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

HRESULT ClassInstance::Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* dp, VARIANT* result,
                              EXCEPINFO* excep, UINT*) noexcept {
    if (!*alive) return E_UNEXPECTED;
    int32_t index = id == DISPID_VALUE ? def.defaultMember : id - 1;
    if (index < 0 || static_cast<size_t>(index) >= def.members.size()) return DISP_E_MEMBERNOTFOUND;
    const ClassMember& m = def.members[static_cast<size_t>(index)];
    if (!m.isPublic) return DISP_E_MEMBERNOTFOUND;
    UINT n = dp ? dp->cArgs : 0;
    VARIANT* args = dp ? dp->rgvarg : nullptr;
    bool put = flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF);
    try {
        Var out;
        if (put) {
            if (n < 1) return DISP_E_BADPARAMCOUNT;
            const VARIANT& value = args[0];  // the named DISPID_PROPERTYPUT argument
            if (m.field >= 0) {
                if (n != 1) return DISP_E_BADPARAMCOUNT;
                fields[static_cast<size_t>(m.field)].assign(value);
                return S_OK;
            }
            Proc* p = (flags & DISPATCH_PROPERTYPUTREF) && m.set ? m.set : m.let ? m.let : m.set;
            if (!p) return DISP_E_MEMBERNOTFOUND;
            in->CallMethod(*this, *p, args + 1, n - 1, &value);
            return S_OK;
        }
        if (m.field >= 0) {
            if (n != 0) return DISP_E_BADPARAMCOUNT;
            out.assign(fields[static_cast<size_t>(m.field)]);
        } else {
            Proc* p = m.method ? m.method : m.get;
            if (!p) return DISP_E_MEMBERNOTFOUND;
            out = in->CallMethod(*this, *p, args, n, nullptr);
        }
        if (result) {
            VariantClear(result);
            *result = out.detach();
        }
        return S_OK;
    } catch (const ScriptError& e) {
        FillExcepInfo(
            excep, e,
            e.source.empty() ? std::u16string_view(kRuntimeSource) : std::u16string_view(e.source));
        return DISP_E_EXCEPTION;
    } catch (const ScriptInterrupt&) {
        return E_ABORT;
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

// ---------------------------------------------------------------- Err

namespace {
enum ErrMember : DISPID {
    kNumber = 0,
    kDescription,
    kSource,
    kHelpFile,
    kHelpContext,
    kRaise,
    kClear
};
const char16_t* const kErrNames[] = {u"number",      u"description", u"source", u"helpfile",
                                     u"helpcontext", u"raise",       u"clear"};
}  // namespace

HRESULT ErrObject::GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) noexcept {
    if (!names || !ids || count == 0) return E_INVALIDARG;
    try {
        std::u16string n = LowerName(names[0]);
        for (DISPID i = 0; i < 7; ++i) {
            if (n == kErrNames[i]) {
                ids[0] = i;
                for (UINT k = 1; k < count; ++k) ids[k] = DISPID_UNKNOWN;
                return count > 1 ? DISP_E_UNKNOWNNAME : S_OK;
            }
        }
    } catch (...) {
        return E_OUTOFMEMORY;
    }
    ids[0] = DISPID_UNKNOWN;
    return DISP_E_UNKNOWNNAME;
}

HRESULT ErrObject::Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* dp, VARIANT* result,
                          EXCEPINFO* excep, UINT*) noexcept {
    try {
        UINT n = dp ? dp->cArgs : 0;
        auto arg = [&](UINT i) -> const VARIANT& { return dp->rgvarg[n - 1 - i]; };
        bool put = flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF);
        auto give = [&](Var v) {
            if (result) {
                VariantClear(result);
                *result = v.detach();
            }
        };
        switch (id) {
        case kNumber:
        case kDescription:
        case kSource:
        case kHelpFile:
        case kHelpContext:
            if (put) {
                if (n != 1) return DISP_E_BADPARAMCOUNT;
                const VARIANT& v = arg(0);
                if (id == kNumber)
                    number = ToLong(v);
                else if (id == kHelpContext)
                    helpContext = ToLong(v);
                else
                    (id == kDescription ? description
                     : id == kSource    ? source
                                        : helpFile) = ToString(v);
                return S_OK;
            }
            if (n != 0) return DISP_E_BADPARAMCOUNT;
            if (id == kNumber)
                give(Var::I4(number));
            else if (id == kHelpContext)
                give(Var::I4(helpContext));
            else
                give(Var::Str(id == kDescription ? description
                              : id == kSource    ? source
                                                 : helpFile));
            return S_OK;
        case kClear:
            Clear();
            give(Var());
            return S_OK;
        case kRaise: {
            if (n < 1 || n > 5) return DISP_E_BADPARAMCOUNT;
            auto given = [&](UINT i) { return i < n && Deref(arg(i)).vt != VT_ERROR; };
            int32_t num = ToLong(arg(0));
            // Raise 0, or a positive number past a word, is itself an
            // invalid call; an HRESULT stands for its error number.
            if (num == 0 || num > 0xFFFF) num = kErrInvalidCall;
            if (num < 0) num = ErrorFromHResult(num);
            // What this Raise does not set keeps its earlier value.
            number = num;
            if (given(1))
                source = ToString(arg(1));
            else if (source.empty())
                source = kRuntimeSource;
            if (given(2))
                description = ToString(arg(2));
            else if (description.empty())
                description = ErrorText(num);
            if (description.empty()) description = u"Unknown runtime error";
            if (given(3)) helpFile = ToString(arg(3));
            if (given(4)) helpContext = ToLong(arg(4));
            FillExcepInfo(excep, num, description, std::u16string_view(source));
            if (excep) {
                if (!helpFile.empty()) excep->bstrHelpFile = SysAllocString(helpFile);
                excep->dwHelpContext = static_cast<DWORD>(helpContext);
            }
            return DISP_E_EXCEPTION;
        }
        default: return DISP_E_MEMBERNOTFOUND;
        }
    } catch (const ScriptError& e) {
        if (excep) {
            *excep = EXCEPINFO{};
            excep->wCode = static_cast<WORD>(e.number);
        }
        return DISP_E_EXCEPTION;
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

}  // namespace vbs
