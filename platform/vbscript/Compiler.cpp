// Name binding: the second half of compiling. A procedure's locals (its
// parameters, its result, every Dim / ReDim / Const in its body) get frame
// slots; names a procedure assigns without declaring get an implicit slot
// that is used only when no global of that name exists at run time; every
// other name is looked up among the globals when first executed and cached.
#include <unordered_map>

#include "platform/vbscript/Builtins.h"
#include "platform/vbscript/Lexer.h"
#include "platform/vbscript/Parser.h"
#include "platform/vbscript/ScriptError.h"

namespace vbs {
namespace {

// ---- The walk over a block, shared by the binders and the purity marks ----

// Every statement of a block, each before the statements nested in it, which
// come in this order: the body, the Else part, the If arms, the Case arms.
// The binders give slots in this order.
template <class F>
void EachStatement(Block& code, F&& f) {
    for (auto& s : code) {
        f(*s);
        EachStatement(s->body, f);
        EachStatement(s->elseBody, f);
        for (auto& a : s->arms) EachStatement(a.body, f);
        for (auto& c : s->cases) EachStatement(c.body, f);
    }
}

// The expressions a statement holds itself (not those of the statements
// nested in it), each with whether it is the callee of a Call statement.
template <class F>
void EachExpression(Stmt& s, F&& f) {
    f(s.target.get(), s.kind == SK::Call);
    f(s.value.get(), false);
    f(s.to.get(), false);
    f(s.step.get(), false);
    for (auto& a : s.args) f(a.get(), false);
    for (auto& d : s.dims) {
        f(d.target.get(), false);
        for (auto& b : d.bounds) f(b.get(), false);
        f(d.value.get(), false);
    }
    for (auto& a : s.arms) f(a.cond.get(), false);
    for (auto& c : s.cases)
        for (auto& t : c.tests) {
            f(t.a.get(), false);
            f(t.b.get(), false);
        }
}

// The items a Dim or Const statement declares. ReDim names an existing
// variable when one is visible, so it declares nothing here.
template <class F>
void EachDeclared(Stmt& s, F&& f) {
    if (s.kind == SK::Dim || s.kind == SK::Const)
        for (auto& d : s.dims) f(d);
}

// The names a statement may bring into being undeclared: the variable it
// assigns or loops over (never under Option Explicit, where an undeclared
// name is an error), and the array a ReDim sizes.
template <class F>
void EachUndeclared(Stmt& s, bool optionExplicit, F&& f) {
    if (!optionExplicit &&
        (s.kind == SK::Assign || s.kind == SK::Set || s.kind == SK::For || s.kind == SK::ForEach))
        f(s.target.get());
    if (s.kind == SK::ReDim)
        for (auto& d : s.dims) f(d.target.get());
}

// The names a piece of code sees besides the globals: the locals of its frame
// and the undeclared names it assigns (by lower-case name, to their slots),
// and the members of its class. bind walks the code and binds every name that
// is still unbound.
class Scope {
public:
    Scope(const Proc* proc, const ClassDef* cls) : m_proc(proc), m_cls(cls) {}

    std::unordered_map<std::u16string, int32_t> locals;
    std::unordered_map<std::u16string, int32_t> implicits;

    bool isMember(const std::u16string& lower) const { return m_cls && m_cls->Find(lower) >= 0; }
    bool knows(const std::u16string& lower) const {
        return locals.count(lower) || implicits.count(lower) || isMember(lower);
    }

    void bind(Block& code) {
        EachStatement(code, [this](Stmt& s) {
            EachExpression(s, [this](Expr* e, bool callee) { bind(e, callee); });
        });
    }

    void bind(Expr* e, bool callee = false) {
        if (!e) return;
        if (e->kind == EK::Name) {
            if (e->bind != Bind::Unbound) return;
            // A Function calling itself with arguments means recursion, not
            // its result.
            if (callee && m_proc && m_proc->resultSlot >= 0 && e->lower == m_proc->lower) {
                if (m_cls) {
                    e->bind = Bind::Member;
                    e->slot = m_cls->Find(e->lower);
                }
                return;
            }
            if (auto it = locals.find(e->lower); it != locals.end()) {
                e->bind = Bind::Local;
                e->slot = it->second;
            } else if (int32_t m = m_cls ? m_cls->Find(e->lower) : -1; m >= 0) {
                e->bind = Bind::Member;
                e->slot = m;
            } else if (auto im = implicits.find(e->lower); im != implicits.end()) {
                // A global of that name, when one exists at run time, else the local.
                e->bind = Bind::Implicit;
                e->slot = im->second;
            }
            return;
        }
        bind(e->a.get(), e->kind == EK::Call);
        bind(e->b.get());
        for (auto& x : e->args) bind(x.get());
    }

private:
    const Proc* m_proc;
    const ClassDef* m_cls;
};

// A procedure's own binding: its slots are its parameters, its result, what
// its body declares anywhere, then what the body assigns undeclared.
class Binder {
public:
    Binder(Proc& p, bool optionExplicit, const ClassDef* cls)
        : m_proc(p), m_explicit(optionExplicit), m_scope(&p, cls) {}

    void run() {
        for (auto& prm : m_proc.params) add(prm.lower, prm.name);
        if (m_proc.kind == ProcKind::Function || m_proc.kind == ProcKind::PropertyGet) {
            m_proc.resultSlot = add(m_proc.lower, m_proc.name);
        }
        EachStatement(m_proc.body, [this](Stmt& s) {
            EachDeclared(s, [this, &s](DimItem& d) { declare(s, d); });
        });
        EachStatement(m_proc.body, [this](Stmt& s) {
            EachUndeclared(s, m_explicit, [this](Expr* e) {
                if (!e || e->kind != EK::Name || m_scope.knows(e->lower)) return;
                int32_t slot = static_cast<int32_t>(m_proc.slotNames.size());
                m_proc.slotNames.push_back(e->name);
                m_scope.implicits.emplace(e->lower, slot);
            });
        });
        m_scope.bind(m_proc.body);
        m_proc.slotCount = static_cast<int32_t>(m_proc.slotNames.size());
    }

private:
    int32_t add(const std::u16string& lower, const std::u16string& name) {
        auto it = m_scope.locals.find(lower);
        if (it != m_scope.locals.end()) return it->second;
        int32_t slot = static_cast<int32_t>(m_proc.slotNames.size());
        m_proc.slotNames.push_back(name);
        m_scope.locals.emplace(lower, slot);
        return slot;
    }

    // A Dim or Const item: a local even where a member has its name; a
    // constant with a literal value is set when the call starts.
    void declare(const Stmt& s, const DimItem& d) {
        int32_t slot = add(d.target->lower, d.target->name);
        const Expr* v = d.value.get();
        if (s.kind != SK::Const || !v) return;
        if (v->kind == EK::Literal) {
            m_proc.constants.emplace_back(slot, v->value);
        } else if (v->kind == EK::Neg && v->a->kind == EK::Literal) {
            try {
                m_proc.constants.emplace_back(slot, Negate(v->a->value));
            } catch (const ScriptError&) {
                // reported when the statement runs
            }
        }
    }

    Proc& m_proc;
    bool m_explicit;
    Scope m_scope;
};

// The binding of code run by Execute / Eval in a frame: the frame's slots,
// then the locals earlier texts added, then what this code adds.
class ScopeBinder {
public:
    ScopeBinder(const Proc* proc, const ClassDef* cls, std::vector<std::u16string>* added)
        : m_scope(proc, cls), m_added(added) {
        if (proc)
            for (size_t i = 0; i < proc->slotNames.size(); ++i)
                m_scope.locals.emplace(LowerName(proc->slotNames[i]), static_cast<int32_t>(i));
        m_base = static_cast<int32_t>(proc ? proc->slotNames.size() : 0);
        if (added)
            for (size_t i = 0; i < added->size(); ++i)
                m_scope.locals.emplace((*added)[i], m_base + static_cast<int32_t>(i));
    }

    // Declarations first, as in a procedure: a Dim anywhere counts for all.
    void declare(Block& code, bool optionExplicit) {
        EachStatement(code, [this](Stmt& s) {
            EachDeclared(s, [this](DimItem& d) { add(d.target.get(), false); });
        });
        EachStatement(code, [this, optionExplicit](Stmt& s) {
            EachUndeclared(s, optionExplicit, [this](Expr* e) { add(e, true); });
        });
    }

    Scope& scope() { return m_scope; }

private:
    // A new local of this call (Dim, Const, or an undeclared assignment).
    void add(const Expr* e, bool implicit) {
        if (!e || e->kind != EK::Name || m_scope.knows(e->lower)) return;
        int32_t slot = m_base + static_cast<int32_t>(m_added->size());
        m_added->push_back(e->lower);
        (implicit ? m_scope.implicits : m_scope.locals).emplace(e->lower, slot);
    }

    Scope m_scope;
    std::vector<std::u16string>* m_added;
    int32_t m_base = 0;
};

// Built-ins that may run other code (prompts fire host events, objects run
// their own code when made or turned into text).
bool callsOut(const std::u16string& lower) {
    static const char16_t* const names[] = {u"eval",      u"msgbox", u"inputbox", u"createobject",
                                            u"getobject", u"getref", u"err"};
    for (const char16_t* n : names)
        if (lower == n) return true;
    return false;
}

// Marks the expressions whose evaluation can run no other code (see
// Expr::pureShape), bottom up.
bool markPure(Expr* e) {
    if (!e) return true;
    bool a = markPure(e->a.get());
    bool b = markPure(e->b.get());
    bool args = true;
    for (auto& x : e->args) args = markPure(x.get()) && args;
    e->argsPure = args;
    switch (e->kind) {
    case EK::Literal:
    case EK::Name: e->pureShape = true; break;
    case EK::Paren:
    case EK::Neg:
    case EK::Not: e->pureShape = a; break;
    case EK::Binary: e->pureShape = e->op != BinOp::Is && a && b; break;
    case EK::Call: {
        const Expr& c = *e->a;
        e->pureShape = args && c.kind == EK::Name && c.bind == Bind::Unbound &&
                       FindBuiltin(c.lower) >= 0 && !callsOut(c.lower);
        break;
    }
    default: e->pureShape = false; break;
    }
    return e->pureShape;
}

void markPure(Block& code) {
    EachStatement(code, [](Stmt& s) { EachExpression(s, [](Expr* e, bool) { markPure(e); }); });
}

}  // namespace

void BindToScope(Block& code, Expr* expr, const Proc* proc, const ClassDef* cls,
                 std::vector<std::u16string>* added, bool optionExplicit) {
    ScopeBinder b(proc, cls, added);
    if (added) b.declare(code, optionExplicit);
    b.scope().bind(code);
    b.scope().bind(expr);
    markPure(code);
    markPure(expr);
}

void Resolve(Program& program) {
    for (auto& p : program.procs) Binder(*p, program.optionExplicit, nullptr).run();
    for (auto& c : program.classes)
        for (auto& p : c->procs) Binder(*p, program.optionExplicit, c.get()).run();
    for (auto& p : program.procs) markPure(p->body);
    for (auto& c : program.classes)
        for (auto& p : c->procs) markPure(p->body);
    markPure(program.code);
}

}  // namespace vbs
