// Name binding: the second half of compiling. A procedure's locals (its
// parameters, its result, every Dim / ReDim / Const in its body) get frame
// slots; names a procedure assigns without declaring get an implicit slot
// that is used only when no global of that name exists at run time; every
// other name is looked up among the globals when first executed and cached.
#include <functional>
#include <unordered_map>

#include "platform/vbscript/Builtins.h"
#include "platform/vbscript/Lexer.h"
#include "platform/vbscript/Parser.h"
#include "platform/vbscript/ScriptError.h"

namespace vbs {
namespace {

class Binder {
public:
    Binder(Proc& p, bool optionExplicit, const ClassDef* cls)
        : proc_(p), explicit_(optionExplicit), cls_(cls) {}

    void run() {
        for (auto& prm : proc_.params)
            add(prm.lower, prm.name);
        if (proc_.kind == ProcKind::Function || proc_.kind == ProcKind::PropertyGet) {
            proc_.resultSlot = add(proc_.lower, proc_.name);
        }
        for (auto& s : proc_.body)
            declarations(*s);
        // Under Option Explicit an undeclared name is an error, never a
        // local; only ReDim declares the name it sizes.
        for (auto& s : proc_.body)
            implicits(*s);
        for (auto& s : proc_.body)
            bindStmt(*s);
        proc_.slotCount = static_cast<int32_t>(proc_.slotNames.size());
    }

private:
    int32_t add(const std::u16string& lower, const std::u16string& name) {
        auto it = slots_.find(lower);
        if (it != slots_.end()) return it->second;
        int32_t slot = static_cast<int32_t>(proc_.slotNames.size());
        proc_.slotNames.push_back(name);
        slots_.emplace(lower, slot);
        return slot;
    }

    void eachBlock(Stmt& s, const std::function<void(Stmt&)>& f) {
        for (auto& x : s.body)
            f(*x);
        for (auto& x : s.elseBody)
            f(*x);
        for (auto& a : s.arms)
            for (auto& x : a.body)
                f(*x);
        for (auto& c : s.cases)
            for (auto& x : c.body)
                f(*x);
    }

    void declarations(Stmt& s) {
        // ReDim names an existing variable when one is visible, so it declares
        // nothing here (implicits gives it a slot for when none is).
        if (s.kind == SK::Dim || s.kind == SK::Const) {
            for (auto& d : s.dims) {
                int32_t slot = add(d.target->lower, d.target->name);
                const Expr* v = d.value.get();
                if (s.kind != SK::Const || !v) continue;
                if (v->kind == EK::Literal) {
                    proc_.constants.emplace_back(slot, v->value);
                } else if (v->kind == EK::Neg && v->a->kind == EK::Literal) {
                    try {
                        proc_.constants.emplace_back(slot, Negate(v->a->value));
                    } catch (const ScriptError&) {
                        // reported when the statement runs
                    }
                }
            }
        }
        eachBlock(s, [this](Stmt& x) { declarations(x); });
    }

    void implicits(Stmt& s) {
        auto mark = [this](Expr* e) {
            if (e && e->kind == EK::Name && !slots_.count(e->lower) &&
                !implicit_.count(e->lower) && !(cls_ && cls_->Find(e->lower) >= 0)) {
                int32_t slot = static_cast<int32_t>(proc_.slotNames.size());
                proc_.slotNames.push_back(e->name);
                implicit_.emplace(e->lower, slot);
            }
        };
        if (!explicit_ && (s.kind == SK::Assign || s.kind == SK::Set || s.kind == SK::For ||
                           s.kind == SK::ForEach))
            mark(s.target.get());
        if (s.kind == SK::ReDim)
            for (auto& d : s.dims)
                mark(d.target.get());
        eachBlock(s, [this](Stmt& x) { implicits(x); });
    }

    void bindExpr(Expr* e, bool callee = false) {
        if (!e) return;
        if (e->kind == EK::Name) {
            // A Function calling itself with arguments means recursion, not its result.
            if (callee && e->lower == proc_.lower && proc_.resultSlot >= 0) {
                if (cls_) {
                    e->bind = Bind::Member;
                    e->slot = cls_->Find(e->lower);
                }
                return;
            }
            auto it = slots_.find(e->lower);
            if (it != slots_.end()) {
                e->bind = Bind::Local;
                e->slot = it->second;
                return;
            }
            if (cls_) {
                int32_t m = cls_->Find(e->lower);
                if (m >= 0) {
                    e->bind = Bind::Member;
                    e->slot = m;
                    return;
                }
            }
            auto im = implicit_.find(e->lower);
            if (im != implicit_.end()) {
                e->bind = Bind::Implicit;
                e->slot = im->second;
            }
            return;
        }
        bindExpr(e->a.get(), e->kind == EK::Call);
        bindExpr(e->b.get());
        for (auto& x : e->args)
            bindExpr(x.get());
    }

    void bindStmt(Stmt& s) {
        bindExpr(s.target.get(), s.kind == SK::Call);
        bindExpr(s.value.get());
        bindExpr(s.to.get());
        bindExpr(s.step.get());
        for (auto& a : s.args)
            bindExpr(a.get());
        for (auto& d : s.dims) {
            bindExpr(d.target.get());
            for (auto& b : d.bounds)
                bindExpr(b.get());
            bindExpr(d.value.get());
        }
        for (auto& a : s.arms)
            bindExpr(a.cond.get());
        for (auto& c : s.cases)
            for (auto& t : c.tests) {
                bindExpr(t.a.get());
                bindExpr(t.b.get());
            }
        eachBlock(s, [this](Stmt& x) { bindStmt(x); });
    }

    Proc& proc_;
    bool explicit_;
    const ClassDef* cls_;
    std::unordered_map<std::u16string, int32_t> slots_;
    std::unordered_map<std::u16string, int32_t> implicit_;
};

class ScopeBinder {
public:
    ScopeBinder(const Proc* proc, const ClassDef* cls, std::vector<std::u16string>* added)
        : proc_(proc), cls_(cls), added_(added) {
        if (proc)
            for (size_t i = 0; i < proc->slotNames.size(); ++i)
                slots_.emplace(LowerName(proc->slotNames[i]), static_cast<int32_t>(i));
        base_ = static_cast<int32_t>(proc ? proc->slotNames.size() : 0);
        if (added)
            for (size_t i = 0; i < added->size(); ++i)
                slots_.emplace((*added)[i], base_ + static_cast<int32_t>(i));
    }

    // A new local of this call (Dim, Const, or an undeclared assignment).
    void declare(const Expr* e, bool implicit) {
        if (!e || e->kind != EK::Name || slots_.count(e->lower) || implicit_.count(e->lower))
            return;
        if (cls_ && cls_->Find(e->lower) >= 0) return;
        int32_t slot = base_ + static_cast<int32_t>(added_->size());
        added_->push_back(e->lower);
        (implicit ? implicit_ : slots_).emplace(e->lower, slot);
    }

    // Declarations first, as in a procedure: a Dim anywhere counts for all.
    void declarations(Stmt& s, bool implicits, bool redimOnly = false) {
        if (!implicits && (s.kind == SK::Dim || s.kind == SK::Const))
            for (auto& d : s.dims)
                declare(d.target.get(), false);
        if (implicits) {
            if (!redimOnly && (s.kind == SK::Assign || s.kind == SK::Set || s.kind == SK::For ||
                               s.kind == SK::ForEach))
                declare(s.target.get(), true);
            if (s.kind == SK::ReDim)
                for (auto& d : s.dims)
                    declare(d.target.get(), true);
        }
        auto each = [&](Block& b) {
            for (auto& x : b)
                declarations(*x, implicits, redimOnly);
        };
        each(s.body);
        each(s.elseBody);
        for (auto& a : s.arms)
            each(a.body);
        for (auto& c : s.cases)
            each(c.body);
    }
    void expr(Expr* e, bool callee = false) {
        if (!e) return;
        if (e->kind == EK::Name && e->bind == Bind::Unbound) {
            // As in the procedure itself: a Function calling its own name
            // with arguments recurses, it does not index its result.
            if (callee && proc_ && proc_->resultSlot >= 0 && e->lower == proc_->lower) {
                if (cls_) {
                    e->bind = Bind::Member;
                    e->slot = cls_->Find(e->lower);
                }
                return;
            }
            auto it = slots_.find(e->lower);
            if (it != slots_.end()) {
                e->bind = Bind::Local;
                e->slot = it->second;
            } else if (cls_ && cls_->Find(e->lower) >= 0) {
                e->bind = Bind::Member;
                e->slot = cls_->Find(e->lower);
            } else if (auto im = implicit_.find(e->lower); im != implicit_.end()) {
                // A global of that name, when one exists at run time, else the local.
                e->bind = Bind::Implicit;
                e->slot = im->second;
            }
            return;
        }
        expr(e->a.get(), e->kind == EK::Call);
        expr(e->b.get());
        for (auto& x : e->args)
            expr(x.get());
    }
    void stmt(Stmt& s) {
        expr(s.target.get(), s.kind == SK::Call);
        expr(s.value.get());
        expr(s.to.get());
        expr(s.step.get());
        for (auto& a : s.args)
            expr(a.get());
        for (auto& d : s.dims) {
            expr(d.target.get());
            for (auto& b : d.bounds)
                expr(b.get());
            expr(d.value.get());
        }
        for (auto& a : s.arms) {
            expr(a.cond.get());
            for (auto& x : a.body)
                stmt(*x);
        }
        for (auto& c : s.cases) {
            for (auto& t : c.tests) {
                expr(t.a.get());
                expr(t.b.get());
            }
            for (auto& x : c.body)
                stmt(*x);
        }
        for (auto& x : s.body)
            stmt(*x);
        for (auto& x : s.elseBody)
            stmt(*x);
    }

private:
    const Proc* proc_;
    const ClassDef* cls_;
    std::vector<std::u16string>* added_;
    int32_t base_ = 0;
    std::unordered_map<std::u16string, int32_t> slots_;
    std::unordered_map<std::u16string, int32_t> implicit_;
};

// Built-ins that may run other code (prompts fire host events, objects run
// their own code when made or turned into text).
bool callsOut(const std::u16string& lower) {
    static const char16_t* const names[] = {u"eval",         u"msgbox",    u"inputbox",
                                            u"createobject", u"getobject", u"getref",
                                            u"err"};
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
    for (auto& x : e->args)
        args = markPure(x.get()) && args;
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
    for (auto& s : code) {
        markPure(s->target.get());
        markPure(s->value.get());
        markPure(s->to.get());
        markPure(s->step.get());
        for (auto& a : s->args)
            markPure(a.get());
        for (auto& d : s->dims) {
            markPure(d.target.get());
            for (auto& b : d.bounds)
                markPure(b.get());
            markPure(d.value.get());
        }
        for (auto& a : s->arms) {
            markPure(a.cond.get());
            markPure(a.body);
        }
        for (auto& c : s->cases) {
            for (auto& t : c.tests) {
                markPure(t.a.get());
                markPure(t.b.get());
            }
            markPure(c.body);
        }
        markPure(s->body);
        markPure(s->elseBody);
    }
}

}  // namespace

void BindToScope(Block& code, Expr* expr, const Proc* proc, const ClassDef* cls,
                 std::vector<std::u16string>* added, bool optionExplicit) {
    ScopeBinder b(proc, cls, added);
    if (added) {
        for (auto& s : code)
            b.declarations(*s, false);
        for (auto& s : code)
            b.declarations(*s, true, optionExplicit);
    }
    for (auto& s : code)
        b.stmt(*s);
    b.expr(expr);
    markPure(code);
    markPure(expr);
}

void Resolve(Program& program) {
    for (auto& p : program.procs)
        Binder(*p, program.optionExplicit, nullptr).run();
    for (auto& c : program.classes)
        for (auto& p : c->procs)
            Binder(*p, program.optionExplicit, c.get()).run();
    for (auto& p : program.procs)
        markPure(p->body);
    for (auto& c : program.classes)
        for (auto& p : c->procs)
            markPure(p->body);
    markPure(program.code);
}

}  // namespace vbs
