/*
 * Turns script source into a syntax tree by recursive descent over a token vector made in advance.
 * One index walks the vector: program() sorts top-level declarations from running code, block()
 * and statement() call each other for nested statements, and expression() descends through the
 * precedence levels. Names are recorded as they are declared, so a redefinition surfaces while
 * parsing. The first error leaves through ThrowAt with a source position, and no partial tree
 * comes back. ParseProgram also runs Resolve over the finished tree, which ParseExpression does
 * not.
 */
#include "platform/vbscript/Parser.h"

#include <algorithm>
#include <unordered_set>

#include "platform/vbscript/Lexer.h"
#include "platform/vbscript/ScriptError.h"

namespace vbs {
namespace {

// Nesting deeper than this (parentheses, blocks) is refused instead of
// risking the native stack on hostile input.
constexpr int kMaxNesting = 400;
// Limit on Expr::height, separate from kMaxNesting because a left-associative chain such as a + b
// + c + ... grows one tree level per operator while the parser's own depth stays flat. Code that
// recurses over the tree, including its destruction, would otherwise go as deep as the chain is
// long.
constexpr int32_t kMaxHeight = 1000;

// Holds the state of one parse. The token vector is not changed after construction, so the Token
// references that cur() and expectName() hand out stay valid while m_p moves on, and the methods
// rely on that.
class Parser {
public:
    // The vector must end with a Tok::End token: next() refuses to step past it, and that alone
    // keeps cur() in range.
    explicit Parser(std::vector<Token> toks) : m_t(std::move(toks)) {}

    // Sorts each top-level item into procs, classes or code. Procedures and classes are taken out
    // of the statement flow, while Dim, Const and everything else stay in prog->code in source
    // order.
    std::unique_ptr<Program> program() {
        auto prog = std::make_unique<Program>();
        // Set before any statement is read, because declare(), block(), procedure() and primary()
        // all write to the program through this pointer. It stays null for wholeExpression().
        m_prog = prog.get();
        bool first = true;
        for (;;) {
            skipEnds();
            if (cur().kind == Tok::End) break;
            // Allowed only while nothing but Option lines has been read. `first` is cleared
            // further down, after this branch has continued, so a repeated Option Explicit still
            // passes.
            if (isKw(Kw::Option)) {
                if (!first) error(kErrMustBeFirst);
                next();
                if (!isKw(Kw::Explicit)) error(kErrSyntax);
                next();
                prog->optionExplicit = true;
                endOfStatement();
                continue;
            }
            first = false;
            // isPublic reaches only procedure(). For variables and constants the keyword merely
            // marks the line as a declaration, which `scoped` remembers.
            bool isPublic = true, scoped = false;
            if (isKw(Kw::Public) || isKw(Kw::Private)) {
                isPublic = isKw(Kw::Public);
                scoped = true;
                next();
                if (isKw(Kw::Default)) next();
            }
            if (isKw(Kw::Sub) || isKw(Kw::Function)) {
                prog->procs.push_back(procedure(isPublic));
                continue;
            }
            if (isKw(Kw::Property)) error(kErrInsideClass);
            if (isKw(Kw::Class)) {
                prog->classes.push_back(classDef());
                continue;
            }
            // After Public or Private, anything that is not a procedure, class or Const is read as
            // a list of variables, so "Public x, y(3)" goes through dimStmt just as a Dim line
            // does.
            if (scoped) {
                if (isKw(Kw::Const)) {
                    prog->code.push_back(constStmt());
                } else {
                    prog->code.push_back(dimStmt(SK::Dim));
                }
                endOfStatement();
                continue;
            }
            statementLine(prog->code);
        }
        return prog;
    }

    // Reads one expression that must fill the whole text. Line ends before and after it are
    // skipped; any other token left over is an error.
    ExprPtr wholeExpression() {
        while (cur().kind == Tok::Eol) next();
        ExprPtr e = expression();
        while (cur().kind == Tok::Eol) next();
        if (cur().kind != Tok::End) error(kErrExpEndOfStatement);
        return e;
    }

private:
    const Token& cur() const { return m_t[m_p]; }
    // Clamped to the last token, so looking ahead from the end yields Tok::End again instead of
    // reading past the vector.
    const Token& peek(size_t n = 1) const { return m_t[std::min(m_p + n, m_t.size() - 1)]; }
    void next() {
        if (m_t[m_p].kind != Tok::End) ++m_p;
    }
    bool isKw(Kw k) const { return cur().kind == Tok::Ident && cur().kw == k; }
    bool isOp(Op o) const { return cur().kind == Tok::Op && cur().op == o; }
    // The separator of a list: true (and past it) when another item follows.
    bool skipComma() {
        if (!isOp(Op::Comma)) return false;
        next();
        return true;
    }
    bool atEnd() const {
        Tok k = cur().kind;
        return k == Tok::Eol || k == Tok::Colon || k == Tok::End;
    }
    // Else also ends a statement, since in "If a Then b Else c" it follows b directly. Without it,
    // argument parsing for b would try to read Else as an expression.
    bool atStatementEnd() const { return atEnd() || isKw(Kw::Else); }
    [[noreturn]] void error(int32_t n) const { ThrowAt(n, cur().line, cur().column); }
    void expectKw(Kw k, int32_t err) {
        if (!isKw(k)) error(err);
        next();
    }
    void expectOp(Op o, int32_t err) {
        if (!isOp(o)) error(err);
        next();
    }
    void skipEnds() {
        while (cur().kind == Tok::Eol || cur().kind == Tok::Colon) next();
    }
    // Checks the position but consumes nothing: the separator is left for skipEnds(), and a
    // closing "End Sub" for the block that is waiting for it.
    void endOfStatement() {
        if (!atEnd() && !atClosingEnd()) error(kErrExpEndOfStatement);
    }
    // "End Sub" (Function, Class, Property) may follow a statement on its line.
    bool atClosingEnd() const {
        if (!isKw(Kw::End)) return false;
        Kw k = peek().kind == Tok::Ident ? peek().kw : Kw::None;
        return k == Kw::Sub || k == Kw::Function || k == Kw::Class || k == Kw::Property;
    }
    // A name that may not be a reserved word (variables, procedures).
    bool isNameToken() const {
        if (cur().kind != Tok::Ident) return false;
        switch (cur().kw) {
        case Kw::None:
        case Kw::Error:
        case Kw::Explicit:
        case Kw::Property:
        case Kw::Step:
        case Kw::Default: return true;
        default: return false;
        }
    }
    // The returned reference points into m_t, so it still names the identifier after the index has
    // moved past it.
    const Token& expectName() {
        if (!isNameToken()) error(kErrExpIdent);
        const Token& t = cur();
        next();
        return t;
    }

    // Counts one level of parser recursion for as long as it lives. Level 400 passes and 401
    // throws. A parenthesised expression costs two levels, one in primary() and one in
    // expression(): 199 nested pairs at top level reach 1 + 2 * 199 = 399, and a 200th pair would
    // reach 401.
    struct Depth {
        Parser& p;
        explicit Depth(Parser& pp) : p(pp) {
            if (++p.m_depth > kMaxNesting) p.error(kErrOutOfStack);
        }
        ~Depth() { --p.m_depth; }
    };

    // Takes the position of the current token, so it has to be called before the statement's
    // keyword is consumed if errors are to point at its start.
    StmtPtr stmt(SK k) {
        auto s = std::make_unique<Stmt>(k);
        s->line = cur().line;
        s->column = cur().column;
        return s;
    }
    ExprPtr expr(EK k, const Token& at) {
        auto e = std::make_unique<Expr>(k);
        e->line = at.line;
        e->column = at.column;
        return e;
    }
    ExprPtr nameExpr(const Token& t) {
        auto e = expr(EK::Name, t);
        e->name = t.text;
        e->lower = t.lower;
        return e;
    }

    // procedure := ("Sub" | "Function" | "Property" ("Get"|"Let"|"Set")) name
    //              ["(" params ")"] EOS block "End" ("Sub" | "Function" | "Property")
    ProcPtr procedure(bool isPublic) {
        Depth d(*this);
        auto proc = std::make_unique<Proc>();
        bool isFunction = isKw(Kw::Function);
        bool isProperty = isKw(Kw::Property);
        proc->kind = isFunction ? ProcKind::Function : ProcKind::Sub;
        proc->line = cur().line;
        proc->column = cur().column;
        proc->isPublic = isPublic;
        next();
        if (isProperty) {
            if (isKw(Kw::Get))
                proc->kind = ProcKind::PropertyGet;
            else if (isKw(Kw::Let))
                proc->kind = ProcKind::PropertyLet;
            else if (isKw(Kw::Set))
                proc->kind = ProcKind::PropertySet;
            else
                error(kErrExpLetSetGet);
            next();
        }
        const Token& n = expectName();
        proc->name = n.text;
        proc->lower = n.lower;
        // Class members are checked against the class's own table instead. For a global, a failed
        // insert means the name is taken: if a procedure holds it, that one is erased and the name
        // stays in the set; a variable, constant or class of that name raises the error.
        if (!m_inClass && !m_globalNames.insert(n.lower).second) {
            // A procedure defined again replaces the earlier one; any other
            // global of that name is a redefinition.
            auto& procs = m_prog->procs;
            auto old = std::find_if(procs.begin(), procs.end(),
                                    [&](const ProcPtr& q) { return q->lower == n.lower; });
            if (old == procs.end()) ThrowAt(kErrNameRedefined, n.line, n.column);
            procs.erase(old);
        }
        // Starts a fresh local scope. A Function or Property Get enters its own name first, so a
        // Dim of that name in the body is a redefinition. A Sub's name is not entered, and a local
        // may reuse it.
        m_procNames.clear();
        if (proc->kind == ProcKind::Function || proc->kind == ProcKind::PropertyGet)
            m_procNames.insert(n.lower);
        if (isOp(Op::LParen)) {
            next();
            if (!isOp(Op::RParen)) {
                do {
                    Param prm;
                    if (isKw(Kw::ByVal)) {
                        prm.byVal = true;
                        next();
                    } else if (isKw(Kw::ByRef))
                        next();
                    const Token& pn = expectName();
                    prm.name = pn.text;
                    prm.lower = pn.lower;
                    // Empty parentheses after a parameter name mark it as an array; a bound
                    // between them is an error.
                    if (isOp(Op::LParen)) {
                        next();
                        expectOp(Op::RParen, kErrExpRParen);
                        prm.isArray = true;
                    }
                    for (auto& other : proc->params)
                        if (other.lower == prm.lower)
                            ThrowAt(kErrNameRedefined, pn.line, pn.column);
                    m_procNames.insert(prm.lower);
                    proc->params.push_back(std::move(prm));
                } while (skipComma());
            }
            expectOp(Op::RParen, kErrExpRParen);
        }
        // A Let or Set must have at least one parameter, to receive the assigned value. The error
        // points at the procedure's header, not at the current token.
        if ((proc->kind == ProcKind::PropertyLet || proc->kind == ProcKind::PropertySet) &&
            proc->params.empty())
            ThrowAt(kErrPropertyArgs, proc->line, proc->column);
        // The body may start on the header's line: "Sub f() x = 1 End Sub".
        if (!atEnd() && cur().kind != Tok::Ident && !isOp(Op::Dot)) error(kErrExpEndOfStatement);
        // While this is set, declare() writes to the local scope, Exit Sub, Function and Property
        // are checked against this procedure's kind, and If blocks accept no procedures. It is set
        // only after the header, so none of that applies to the parameter list.
        m_inProc = proc.get();
        Kw endKw = isProperty ? Kw::Property : isFunction ? Kw::Function : Kw::Sub;
        int32_t endErr = isProperty ? kErrExpProperty : isFunction ? kErrExpFunction : kErrExpSub;
        // Stops at any End keyword. If, With and Select blocks consume their own End pairs, so one
        // seen here should close the procedure, and the two expectKw calls below verify which kind
        // it closes.
        block(
            proc->body, [&] { return isKw(Kw::End); }, endErr);
        m_inProc = nullptr;
        expectKw(Kw::End, kErrExpEnd);
        expectKw(endKw, endErr);
        endOfStatement();
        return proc;
    }

    // class := "Class" name EOS { member } "End" "Class"
    // member := ["Public" ["Default"] | "Private"] (field list | procedure) | "Dim" field list
    std::unique_ptr<ClassDef> classDef() {
        auto cls = std::make_unique<ClassDef>();
        next();
        const Token& n = expectName();
        cls->name = n.text;
        cls->lower = n.lower;
        // Classes share one name set with global variables, constants and procedures. Unlike a
        // procedure, a class cannot replace an earlier holder of its name.
        if (!m_globalNames.insert(n.lower).second) ThrowAt(kErrNameRedefined, n.line, n.column);
        m_inClass = true;
        // Clears m_inClass on every way out, exceptions included. While the flag is set,
        // procedure() keeps member names out of the global set.
        struct Leave {
            bool& f;
            ~Leave() { f = false; }
        } leave{m_inClass};
        endOfStatement();
        // Finds or creates the entry for a name, so that the Get, Let and Set of one property meet
        // in a single ClassMember. Use the returned reference before the next call, because adding
        // a member may move the others.
        auto member = [&](const std::u16string& name, const std::u16string& lower,
                          const Token& at) -> ClassMember& {
            int32_t i = cls->Find(lower);
            if (i >= 0) return cls->members[static_cast<size_t>(i)];
            ClassMember m;
            m.name = name;
            m.lower = lower;
            cls->members.push_back(std::move(m));
            (void)at;
            return cls->members.back();
        };
        for (;;) {
            skipEnds();
            if (cur().kind == Tok::End) error(kErrExpEnd);
            if (isKw(Kw::End)) break;
            bool isPublic = true, scoped = false, isDefault = false;
            const Token& start = cur();
            if (isKw(Kw::Public) || isKw(Kw::Private)) {
                isPublic = isKw(Kw::Public);
                scoped = true;
                next();
                if (isKw(Kw::Default)) {
                    if (!isPublic) error(kErrDefaultPublic);
                    isDefault = true;
                    next();
                }
            }
            // The procedure is parsed in full before its entry is looked up, so the owner, the
            // default flag and the clash checks are all applied to a finished Proc.
            if (isKw(Kw::Sub) || isKw(Kw::Function) || isKw(Kw::Property)) {
                ProcPtr p = procedure(isPublic);
                p->owner = cls.get();
                p->isDefault = isDefault;
                if (isDefault && p->kind != ProcKind::PropertyGet &&
                    p->kind != ProcKind::Function && p->kind != ProcKind::Sub)
                    ThrowAt(kErrDefaultGet, p->line, p->column);
                ClassMember& m = member(p->name, p->lower, start);
                // Tested before the slot is filled. A Sub or Function needs the name to itself;
                // each property accessor clashes only with the same accessor, a method or a field.
                // Get P followed by Let P passes, while a second Get P is a redefinition.
                bool clash = false;
                switch (p->kind) {
                case ProcKind::Sub:
                case ProcKind::Function:
                    clash = m.method || m.get || m.let || m.set || m.field >= 0;
                    // These slots are plain pointers. The Proc is owned by cls->procs, and moving
                    // its owning pointer there below does not change its address.
                    m.method = p.get();
                    break;
                case ProcKind::PropertyGet:
                    clash = m.get || m.method || m.field >= 0;
                    m.get = p.get();
                    break;
                case ProcKind::PropertyLet:
                    clash = m.let || m.method || m.field >= 0;
                    m.let = p.get();
                    break;
                case ProcKind::PropertySet:
                    clash = m.set || m.method || m.field >= 0;
                    m.set = p.get();
                    break;
                }
                if (clash) ThrowAt(kErrNameRedefined, p->line, p->column);
                // The Get decides a property's visibility whatever the order. With a private Let
                // followed by a public Get, the Get overwrites the flag and P is public; with the
                // Get first, the later Let finds m.get set and leaves the flag alone.
                if (p->kind != ProcKind::PropertyLet && p->kind != ProcKind::PropertySet)
                    m.isPublic = isPublic;
                else if (!m.get)
                    m.isPublic = isPublic;
                // One Default per class. It is stored as an index into the members, which stays
                // right when the list grows; a negative value means none has been seen.
                if (isDefault) {
                    if (cls->defaultMember >= 0) ThrowAt(kErrMultipleDefault, p->line, p->column);
                    cls->defaultMember = cls->Find(p->lower);
                }
                // The names are compared in lower case, so any spelling matches. Both procedures
                // stay ordinary members as well, and either one is refused if it declares
                // parameters.
                if (p->lower == u"class_initialize" || p->lower == u"class_terminate") {
                    if (!p->params.empty()) ThrowAt(kErrInitArgs, p->line, p->column);
                    (p->lower == u"class_initialize" ? cls->initialize : cls->terminate) = p.get();
                }
                cls->procs.push_back(std::move(p));
                continue;
            }
            // Only procedures can be the default member, so "Public Default x" stops here.
            if (isDefault) error(kErrDefaultPlace);
            if (isKw(Kw::Dim)) {
                next();
            } else if (!scoped) {
                error(kErrExpStatement);
            }
            do {
                const Token& fn = expectName();
                // A field clashes with any earlier member of the same name, property accessors
                // included, unlike the accessors, which may share an entry.
                if (cls->Find(fn.lower) >= 0) ThrowAt(kErrNameRedefined, fn.line, fn.column);
                ClassMember& m = member(fn.text, fn.lower, fn);
                m.isPublic = isPublic;
                // Fields are numbered from the class's running count in declaration order, and the
                // number doubles as the sign that the member is a field: the checks above test
                // m.field >= 0.
                m.field = cls->fieldCount++;
                if (isOp(Op::LParen)) {
                    next();
                    // Set even when the parentheses are empty, which is how "a()" with no bounds
                    // is told apart from a plain "a". Bounds must be integer literals; an
                    // expression is refused.
                    m.hasBounds = true;
                    if (!isOp(Op::RParen)) {
                        do {
                            if (cur().kind != Tok::Integer) error(kErrExpInteger);
                            m.bounds.push_back(cur().ival);
                            next();
                        } while (skipComma());
                    }
                    expectOp(Op::RParen, kErrExpRParen);
                }
            } while (skipComma());
            endOfStatement();
        }
        next();
        expectKw(Kw::Class, kErrExpClass);
        endOfStatement();
        return cls;
    }

    // block := { statementLine } up to a terminator at the start of a statement.
    template <class Stop>
    void block(Block& out, Stop stop, int32_t missing, bool procsAllowed = false) {
        Depth d(*this);
        for (;;) {
            skipEnds();
            if (cur().kind == Tok::End) error(missing);
            // Tested before the checks below, so that a block's own terminator is never mistaken
            // for a misplaced keyword.
            if (stop()) return;
            // Sub and Function inside an If block of global code are global
            // procedures; anywhere else a procedure cannot start inside a
            // block: the block was not closed.
            if ((isKw(Kw::Sub) || isKw(Kw::Function)) && procsAllowed) {
                m_prog->procs.push_back(procedure(true));
                continue;
            }
            if (isKw(Kw::Sub) || isKw(Kw::Function) || isKw(Kw::Class)) error(missing);
            if ((isKw(Kw::Public) || isKw(Kw::Private)) && m_inProc) error(kErrSyntax);
            if (isKw(Kw::Next) && !m_inFor) error(kErrUnexpectedNext);
            if (isKw(Kw::Loop) && !m_inDo) error(kErrLoopWithoutDo);
            statementLine(out);
        }
    }

    // statementLine := statement { ":" statement } EOS
    void statementLine(Block& out) {
        out.push_back(statement());
        endOfStatement();
    }

    // Dispatches on the first token, which must be an identifier or the leading dot of a With
    // member. The statement's terminator is not consumed, except for the closing keywords of block
    // statements such as Wend or End With.
    StmtPtr statement() {
        const Token& t = cur();
        if (t.kind != Tok::Ident && !(t.kind == Tok::Op && t.op == Op::Dot))
            error(kErrExpStatement);
        switch (t.kw) {
        case Kw::Dim: return dimStmt(SK::Dim);
        case Kw::ReDim: return redimStmt();
        case Kw::Erase: {
            auto s = stmt(SK::Erase);
            next();
            DimItem it;
            it.target = nameExpr(expectName());
            s->dims.push_back(std::move(it));
            return s;
        }
        case Kw::Const: return constStmt();
        case Kw::Set: {
            auto s = stmt(SK::Set);
            next();
            s->target = reference();
            expectOp(Op::Eq, kErrExpEqual);
            s->value = expression();
            return s;
        }
        case Kw::Let: {
            next();
            auto s = stmt(SK::Assign);
            s->target = reference();
            expectOp(Op::Eq, kErrExpEqual);
            s->value = expression();
            return s;
        }
        // Parentheses after the callee enclose the whole argument list here, so "Call foo(1, 2)"
        // is valid where the bare "foo(1, 2)" is not; the `true` tells splitCall so.
        case Kw::Call: {
            auto s = stmt(SK::Call);
            next();
            // The callee may be parenthesised: "Call (New C).m()".
            ExprPtr e = isOp(Op::LParen) ? primary() : reference();
            splitCall(*s, std::move(e), true);
            return s;
        }
        case Kw::If: return ifStmt();
        case Kw::Select: return selectStmt();
        case Kw::For: return forStmt();
        case Kw::Do: return doStmt();
        case Kw::While: {
            auto s = stmt(SK::While);
            next();
            s->value = expression();
            endOfStatement();
            bool saved = m_inDo;
            block(
                s->body, [&] { return isKw(Kw::Wend); }, kErrExpWend);
            m_inDo = saved;
            next();
            return s;
        }
        case Kw::Exit: {
            auto s = stmt(SK::Exit);
            next();
            if (isKw(Kw::Do))
                s->exit = ExitKind::Do;
            else if (isKw(Kw::For))
                s->exit = ExitKind::For;
            else if (isKw(Kw::Sub))
                s->exit = ExitKind::Sub;
            else if (isKw(Kw::Function))
                s->exit = ExitKind::Function;
            else if (isKw(Kw::Property))
                s->exit = ExitKind::Property;
            else
                error(kErrInvalidExit);
            // Reports the position of the Exit keyword, since the current token is already the
            // word after it.
            auto invalidExit = [&] { ThrowAt(kErrInvalidExit, s->line, s->column); };
            // Do and For need only some enclosing loop of that kind, not the innermost one: Exit
            // Do inside a For inside a Do passes. While...Wend does not raise m_doDepth, so it
            // gives Exit Do nothing to leave.
            bool ok = (s->exit == ExitKind::Do && m_doDepth > 0) ||
                      (s->exit == ExitKind::For && m_forDepth > 0) ||
                      (s->exit == ExitKind::Sub && m_inProc && m_inProc->kind == ProcKind::Sub) ||
                      (s->exit == ExitKind::Function && m_inProc &&
                       m_inProc->kind == ProcKind::Function) ||
                      (s->exit == ExitKind::Property && m_inProc &&
                       (m_inProc->kind == ProcKind::PropertyGet ||
                        m_inProc->kind == ProcKind::PropertyLet ||
                        m_inProc->kind == ProcKind::PropertySet));
            if (!ok) invalidExit();
            next();
            return s;
        }
        case Kw::On: {
            auto s = stmt(SK::OnError);
            next();
            expectKw(Kw::Error, kErrSyntax);
            if (isKw(Kw::Resume)) {
                next();
                expectKw(Kw::Next, kErrSyntax);
                // True stands for Resume Next. The GoTo form leaves the flag unset and accepts
                // only the literal 0.
                s->flag = true;
            } else if (isKw(Kw::GoTo)) {
                next();
                if (cur().kind != Tok::Integer || cur().ival != 0) error(kErrSyntax);
                next();
            } else {
                error(kErrSyntax);
            }
            return s;
        }
        case Kw::With: {
            auto s = stmt(SK::With);
            next();
            s->value = expression();
            endOfStatement();
            block(
                s->body, [&] { return isKw(Kw::End) && peek().kw == Kw::With; }, kErrExpWith);
            // The stop condition has already seen both End and With, so the two tokens can be
            // skipped without another check.
            next();
            next();
            return s;
        }
        case Kw::Randomize: {
            auto s = stmt(SK::Randomize);
            next();
            if (!atStatementEnd()) s->value = expression();
            return s;
        }
        case Kw::Stop: {
            auto s = stmt(SK::Nop);
            next();
            return s;
        }
        case Kw::Execute:
        case Kw::ExecuteGlobal: {
            auto s = stmt(t.kw == Kw::Execute ? SK::Execute : SK::ExecuteGlobal);
            next();
            s->value = expression();
            return s;
        }
        // The words isNameToken() accepts, plus Me. primary() has the same list, and the three
        // must stay in step, or a word could be declared as a name but not used as one.
        case Kw::None:
        case Kw::Me:
        case Kw::Error:
        case Kw::Explicit:
        case Kw::Property:
        case Kw::Step:
        case Kw::Default: return simpleStatement();
        default:
            if (t.kind == Tok::Op) return simpleStatement();
            if (t.kw == Kw::Loop) error(kErrLoopWithoutDo);
            if (t.kw == Kw::Next) error(kErrUnexpectedNext);
            error(kErrExpStatement);
        }
    }

    // assignment := reference "=" expression
    // callStmt   := reference [ arg { "," arg } ]
    StmtPtr simpleStatement() {
        auto s = stmt(SK::Assign);
        size_t start = m_p;
        (void)start;
        // Forgets any parenthesis of an earlier statement, so the rewind below can only go back to
        // one that this reference opened.
        m_lastParen = SIZE_MAX;
        ExprPtr ref = reference();
        if (isOp(Op::Eq)) {
            next();
            s->target = std::move(ref);
            s->value = expression();
            return s;
        }
        s->kind = SK::Call;
        if (atStatementEnd()) {
            splitCall(*s, std::move(ref), false);
            return s;
        }
        // Arguments follow. When the reference ended in "(...)", those
        // parentheses open the first argument instead: "foo (1) + 2, 3".
        if (ref->kind == EK::Call && ref->parens && m_lastParen != SIZE_MAX) {
            ExprPtr callee = std::move(ref->a);
            m_p = m_lastParen;
            ref = std::move(callee);
        }
        s->target = std::move(ref);
        argumentList(s->args);
        return s;
    }

    // A call statement without further arguments: "foo", "foo(x)", "Call foo(a, b)".
    void splitCall(Stmt& s, ExprPtr ref, bool explicitCall) {
        ref = unwrapCallee(std::move(ref));
        if (ref->kind == EK::Call && ref->parens) {
            if (!explicitCall && ref->args.size() > 1) {
                ThrowAt(kErrParensOnSubCall, ref->line, ref->column);
            }
            if (!explicitCall && ref->args.size() == 1 && ref->args[0]) {
                // "foo (x)": the parentheses make x a value.
                auto paren = std::make_unique<Expr>(EK::Paren);
                paren->line = ref->args[0]->line;
                paren->column = ref->args[0]->column;
                paren->a = std::move(ref->args[0]);
                ref->args[0] = std::move(paren);
            }
            s.args = std::move(ref->args);
            s.target = std::move(ref->a);
        } else {
            // "Call foo 1" ends here: with Call, arguments need parentheses.
            if (explicitCall && !atStatementEnd()) error(kErrExpEndOfStatement);
            s.target = std::move(ref);
        }
        // A lone Me, or an expression in parentheses that is not a callee, gets this far but
        // cannot be called.
        if (s.target->kind != EK::Name && s.target->kind != EK::Member &&
            s.target->kind != EK::Call)
            ThrowAt(kErrExpStatement, s.line, s.column);
    }

    // arguments := [arg] { "," [arg] }  (an omitted argument stays null)
    void argumentList(std::vector<ExprPtr>& out) {
        do {
            if (isOp(Op::Comma)) {
                out.push_back(nullptr);
            } else if (atStatementEnd()) {
                out.push_back(nullptr);
                break;
            } else {
                out.push_back(expression());
            }
        } while (skipComma());
    }

    // dim := "Dim" name ["(" [bounds] ")"] { "," name ["(" [bounds] ")"] }
    StmtPtr dimStmt(SK k) {
        auto s = stmt(k);
        // Optional, because program() also comes here for "Public x" with the scope word already
        // consumed.
        if (isKw(Kw::Dim)) next();
        do {
            DimItem it;
            const Token& n = expectName();
            it.target = nameExpr(n);
            declare(n);
            if (isOp(Op::LParen)) {
                next();
                it.hasBounds = true;
                if (!isOp(Op::RParen)) {
                    do {
                        // Only integer literals are accepted as bounds; ReDim is the form that
                        // takes expressions. They are still stored as Literal nodes, so both
                        // statements fill DimItem::bounds with the same type.
                        if (cur().kind != Tok::Integer) error(kErrExpInteger);
                        auto lit = expr(EK::Literal, cur());
                        lit->value = Var::I4(cur().ival);
                        next();
                        it.bounds.push_back(std::move(lit));
                    } while (skipComma());
                }
                expectOp(Op::RParen, kErrExpRParen);
            }
            s->dims.push_back(std::move(it));
        } while (skipComma());
        return s;
    }

    // Dim / Const / parameter / procedure names: each once per scope (1041).
    void declare(const Token& n) {
        auto& names = m_inProc ? m_procNames : m_globalNames;
        if (!names.insert(n.lower).second) ThrowAt(kErrNameRedefined, n.line, n.column);
        if (!m_inProc) m_prog->globalDims.push_back(n.lower);
    }

    // redim := "ReDim" ["Preserve"] name "(" expr {"," expr} ")" { "," ... }
    StmtPtr redimStmt() {
        auto s = stmt(SK::ReDim);
        next();
        if (isKw(Kw::Preserve)) {
            s->flag = true;
            next();
        }
        do {
            DimItem it;
            const Token& n = expectName();
            it.target = nameExpr(n);
            expectOp(Op::LParen, kErrExpLParen);
            it.hasBounds = true;
            do {
                it.bounds.push_back(expression());
            } while (skipComma());
            expectOp(Op::RParen, kErrExpRParen);
            s->dims.push_back(std::move(it));
        } while (skipComma());
        return s;
    }

    // const := "Const" name "=" expression { "," name "=" expression }
    StmtPtr constStmt() {
        auto s = stmt(SK::Const);
        next();
        do {
            DimItem it;
            const Token& n = expectName();
            it.target = nameExpr(n);
            declare(n);
            expectOp(Op::Eq, kErrExpEqual);
            it.value = expression();
            s->dims.push_back(std::move(it));
        } while (skipComma());
        return s;
    }

    // if := "If" expr "Then" (EOL block {"ElseIf" expr "Then" block} ["Else" block] "End" "If"
    //                         | statements ["Else" statements])
    StmtPtr ifStmt() {
        auto s = stmt(SK::If);
        next();
        IfArm arm;
        arm.cond = expression();
        expectKw(Kw::Then, kErrExpThen);
        // What follows Then picks the form: a line end starts the block form, anything else, even
        // a colon, the single-line form.
        if (cur().kind != Tok::Eol && cur().kind != Tok::End) {
            // Single-line form: statements separated by ':' up to the line end.
            singleLine(arm.body);
            s->arms.push_back(std::move(arm));
            // In a nested single-line If the innermost one reaches this test first, so in "If a
            // Then If b Then c Else d" the Else belongs to b.
            if (isKw(Kw::Else)) {
                next();
                singleLine(s->elseBody);
            }
            // A closing End If is accepted on the single-line form but not required. After it the
            // line must end.
            if (isKw(Kw::End) && peek().kw == Kw::If) {
                next();
                next();
            }
            if (cur().kind != Tok::Eol && cur().kind != Tok::End) error(kErrExpEndOfStatement);
            return s;
        }
        auto stop = [&] {
            return isKw(Kw::ElseIf) || isKw(Kw::Else) || (isKw(Kw::End) && peek().kw == Kw::If);
        };
        const bool procs = !m_inProc && !m_inClass;
        block(arm.body, stop, kErrExpEnd, procs);
        s->arms.push_back(std::move(arm));
        while (isKw(Kw::ElseIf)) {
            next();
            IfArm a;
            a.cond = expression();
            expectKw(Kw::Then, kErrExpThen);
            // A statement may follow on the same line; the block goes on below.
            block(a.body, stop, kErrExpEnd, procs);
            s->arms.push_back(std::move(a));
        }
        if (isKw(Kw::Else)) {
            next();
            // The Else block stops only at End If. A second Else or an ElseIf therefore reaches
            // statement(), which refuses it.
            block(
                s->elseBody, [&] { return isKw(Kw::End) && peek().kw == Kw::If; }, kErrExpEnd,
                procs);
        }
        next();
        expectKw(Kw::If, kErrExpIf);
        return s;
    }

    // Reads statements joined by colons and stays on the line. An empty body is fine, as in "If a
    // Then Else b", where the loop ends at Else before reading anything.
    void singleLine(Block& out) {
        for (;;) {
            while (cur().kind == Tok::Colon) next();
            if (cur().kind == Tok::Eol || cur().kind == Tok::End || isKw(Kw::Else)) break;
            if (isKw(Kw::End) && peek().kw == Kw::If) break;
            out.push_back(statement());
            if (cur().kind != Tok::Colon) break;
        }
    }

    // select := "Select" "Case" expr EOS { "Case" tests EOS block } ["Case" "Else" block]
    //           "End" "Select"
    StmtPtr selectStmt() {
        auto s = stmt(SK::Select);
        next();
        expectKw(Kw::Case, kErrExpCase);
        s->value = expression();
        endOfStatement();
        skipEnds();
        auto stop = [&] { return isKw(Kw::Case) || (isKw(Kw::End) && peek().kw == Kw::Select); };
        while (isKw(Kw::Case)) {
            next();
            if (isKw(Kw::Else)) {
                next();
                // Records that a Case Else is present even if its body is empty. Its block runs up
                // to End Select, so no further Case can follow it.
                s->flag = true;
                block(
                    s->elseBody, [&] { return isKw(Kw::End) && peek().kw == Kw::Select; },
                    kErrExpEnd);
                break;
            }
            CaseArm arm;
            do {
                CaseTest test;
                if (isKw(Kw::Is)) {
                    next();
                    test.kind = CaseTest::Is;
                    // A comparison symbol; the keyword Is does not compare here.
                    if (cur().kind != Tok::Op || !opAt(kCompare, &test.op)) error(kErrSyntax);
                    next();
                    // Starts above the comparison level, so the operand may hold arithmetic and &
                    // but stops at a comparison or logical operator: "Case Is > a + 1" compares
                    // with a + 1.
                    test.a = level(kConcat);
                } else {
                    test.a = expression();
                    // "Case 1 To 5" stores 1 in a and 5 in b. Each entry of the comma list becomes
                    // its own test, so values, ranges and Is comparisons can be mixed in one Case.
                    if (isKw(Kw::To)) {
                        next();
                        test.kind = CaseTest::Range;
                        test.b = expression();
                    }
                }
                arm.tests.push_back(std::move(test));
            } while (skipComma());
            // "Case 1 x = 2": a statement may follow the tests without a colon.
            if (!atEnd() && cur().kind != Tok::Ident && !isOp(Op::Dot))
                error(kErrExpEndOfStatement);
            block(arm.body, stop, kErrExpEnd);
            s->cases.push_back(std::move(arm));
        }
        // Reached without End Select when the loop met something other than Case. At the end of
        // the text, or at a new procedure, the Select was left open; anything else stands where a
        // Case belongs.
        if (!(isKw(Kw::End) && peek().kw == Kw::Select)) {
            error(cur().kind == Tok::End || isKw(Kw::Sub) || isKw(Kw::Function) ? kErrExpEnd
                                                                                : kErrExpCase);
        }
        next();
        next();
        return s;
    }

    // for := "For" name "=" expr "To" expr ["Step" expr] EOS block "Next" [name]
    //      | "For" "Each" name "In" expr EOS block "Next" [name]
    StmtPtr forStmt() {
        auto s = stmt(SK::For);
        next();
        bool each = false;
        if (isKw(Kw::Each)) {
            each = true;
            s->kind = SK::ForEach;
            next();
        }
        // The loop variable is a plain name. Members are not possible, since the next token must
        // be In or "=".
        if (!isNameToken()) error(kErrInvalidForVar);
        s->target = nameExpr(cur());
        next();
        if (each) {
            expectKw(Kw::In, kErrExpIn);
            s->value = expression();
        } else {
            expectOp(Op::Eq, kErrExpEqual);
            s->value = expression();
            expectKw(Kw::To, kErrExpTo);
            s->to = expression();
            if (isKw(Kw::Step)) {
                next();
                s->step = expression();
            }
        }
        endOfStatement();
        // The count is what Exit For is checked against, so it has to cover exactly the body:
        // raised after the header and lowered once the block is done.
        ++m_forDepth;
        bool saved = m_inFor;
        m_inFor = true;
        block(
            s->body, [&] { return isKw(Kw::Next); }, kErrExpNext);
        m_inFor = saved;
        --m_forDepth;
        next();
        // The name after Next is optional; it is consumed without being compared with the loop
        // variable.
        if (isNameToken()) next();
        return s;
    }

    // do := "Do" [("While"|"Until") expr] EOS block "Loop" [("While"|"Until") expr]
    StmtPtr doStmt() {
        auto s = stmt(SK::Do);
        next();
        if (isKw(Kw::While) || isKw(Kw::Until)) {
            // The flag marks a condition written at the top. A condition after Loop sets `value`
            // but not the flag, and a loop with neither leaves `value` null.
            s->flag = true;
            s->until = isKw(Kw::Until);
            next();
            s->value = expression();
        }
        if (!atEnd()) error(kErrExpWhileUntilEos);
        ++m_doDepth;
        bool saved = m_inDo;
        m_inDo = true;
        block(
            s->body, [&] { return isKw(Kw::Loop); }, kErrExpLoop);
        m_inDo = saved;
        --m_doDepth;
        next();
        if (isKw(Kw::While) || isKw(Kw::Until)) {
            // A loop takes a condition at one end only; with one already read after Do, the
            // statement should have ended at Loop.
            if (s->flag) error(kErrExpEndOfStatement);
            s->until = isKw(Kw::Until);
            next();
            s->value = expression();
        }
        return s;
    }

    // reference := (name | "." name | "Me") { "." name | "(" args ")" }
    ExprPtr reference() {
        const Token& t = cur();
        ExprPtr e;
        if (isOp(Op::Dot)) {
            next();
            // A null object stands for the object of the enclosing With.
            e = memberName(nullptr, t);
        } else if (isKw(Kw::Me)) {
            e = expr(EK::Me, t);
            next();
        } else {
            e = nameExpr(expectName());
        }
        return postfix(std::move(e));
    }

    ExprPtr memberName(ExprPtr obj, const Token& at) {
        // Any identifier will do after a dot, reserved words included, so x.Next and x.End are
        // valid members though neither could name a variable.
        if (cur().kind != Tok::Ident) error(kErrExpIdent);
        auto m = expr(EK::Member, at);
        m->a = std::move(obj);
        m->name = cur().text;
        m->lower = cur().lower;
        next();
        return m;
    }

    // Parentheses around a callee change nothing: "(f)(x)" calls f.
    static ExprPtr unwrapCallee(ExprPtr e) {
        while (e->kind == EK::Paren && (e->a->kind == EK::Name || e->a->kind == EK::Member ||
                                        e->a->kind == EK::Call || e->a->kind == EK::Paren))
            e = std::move(e->a);
        return e;
    }

    // Wraps `e` in one node for each "(...)" or ".name" that follows, innermost first: a.b(1)
    // becomes a Call whose callee is the Member b of a.
    ExprPtr postfix(ExprPtr e) {
        for (;;) {
            if (isOp(Op::LParen)) {
                e = unwrapCallee(std::move(e));
                const size_t open = m_p;
                const Token& at = cur();
                next();
                auto c = expr(EK::Call, at);
                // The call reports its callee's position, not that of the parenthesis given by
                // expr().
                c->line = e->line;
                c->column = e->column;
                c->parens = true;
                if (!isOp(Op::RParen)) {
                    Depth d(*this);
                    // A comma or closing parenthesis where an argument should start means an
                    // omitted one: "f(1,)" holds 1 and null. "f()" never enters the loop and holds
                    // no arguments.
                    do {
                        if (isOp(Op::Comma) || isOp(Op::RParen))
                            c->args.push_back(nullptr);
                        else
                            c->args.push_back(expression());
                    } while (skipComma());
                }
                expectOp(Op::RParen, kErrExpRParen);
                // Set after the arguments, whose own calls pass through here.
                m_lastParen = open;
                c->height = 1 + heightOf(e.get());
                for (auto& arg : c->args) c->height = std::max(c->height, 1 + heightOf(arg.get()));
                if (c->height > kMaxHeight) error(kErrOutOfStack);
                c->a = std::move(e);
                e = std::move(c);
                continue;
            }
            // A space before the dot ends the reference. Inside a With, "foo .bar" passes the With
            // object's bar to foo, while "foo.bar" is a member of foo.
            if (isOp(Op::Dot) && !cur().spaceBefore) {
                const Token& at = cur();
                next();
                // Computed first, because the next statement moves `e` away.
                int32_t h = 1 + heightOf(e.get());
                e = memberName(std::move(e), at);
                e->height = h;
                if (h > kMaxHeight) error(kErrOutOfStack);
                // The reference now ends in a member, so there is no final pair of parentheses for
                // simpleStatement() to go back to.
                m_lastParen = SIZE_MAX;
                continue;
            }
            return e;
        }
    }

    // Expressions, loosest first: Imp, Eqv, Xor, Or, And, Not, comparisons,
    // &, + -, Mod, \, * /, unary -, ^.
    enum Prec : int {
        kImp,
        kEqv,
        kXor,
        kOr,
        kAnd,
        kNot,
        kCompare,
        kConcat,
        kAdd,
        kMod,
        kIntDiv,
        kMul,
        kUnary,
        kPow,
    };
    ExprPtr expression() {
        Depth d(*this);
        return level(kImp);
    }

    // Long operator chains make deep trees without nesting in the text:
    // bound the tree's height too.
    static int32_t heightOf(const Expr* e) { return e ? e->height : 0; }
    // The node takes the operator's position, so an error in "a + b" points at the "+". Its height
    // is one more than that of the taller operand.
    ExprPtr binary(BinOp op, ExprPtr a, ExprPtr b, const Token& at) {
        auto e = expr(EK::Binary, at);
        e->height = 1 + std::max(heightOf(a.get()), heightOf(b.get()));
        if (e->height > kMaxHeight) error(kErrOutOfStack);
        e->op = op;
        e->a = std::move(a);
        e->b = std::move(b);
        return e;
    }

    // The binary operators by level: a keyword (kw set) or a symbol (op set).
    struct OpRow {
        Prec prec;
        Kw kw;
        Op op;
        BinOp bin;
    };
    static constexpr OpRow kOpRows[] = {
        {kImp, Kw::Imp, Op::None, BinOp::Imp},
        {kEqv, Kw::Eqv, Op::None, BinOp::Eqv},
        {kXor, Kw::Xor, Op::None, BinOp::Xor},
        {kOr, Kw::Or, Op::None, BinOp::Or},
        {kAnd, Kw::And, Op::None, BinOp::And},
        {kCompare, Kw::Is, Op::None, BinOp::Is},
        {kCompare, Kw::None, Op::Eq, BinOp::Eq},
        {kCompare, Kw::None, Op::Ne, BinOp::Ne},
        {kCompare, Kw::None, Op::Lt, BinOp::Lt},
        {kCompare, Kw::None, Op::Gt, BinOp::Gt},
        {kCompare, Kw::None, Op::Le, BinOp::Le},
        {kCompare, Kw::None, Op::Ge, BinOp::Ge},
        {kConcat, Kw::None, Op::Amp, BinOp::Concat},
        {kAdd, Kw::None, Op::Plus, BinOp::Add},
        {kAdd, Kw::None, Op::Minus, BinOp::Sub},
        {kMod, Kw::Mod, Op::None, BinOp::Mod},
        {kIntDiv, Kw::None, Op::Backslash, BinOp::IntDiv},
        {kMul, Kw::None, Op::Star, BinOp::Mul},
        {kMul, Kw::None, Op::Slash, BinOp::Div},
        {kPow, Kw::None, Op::Caret, BinOp::Pow},
    };
    // Whether the current token is an operator of level prec, and which.
    bool opAt(Prec prec, BinOp* bin) const {
        for (const OpRow& r : kOpRows) {
            if (r.prec == prec && (r.kw != Kw::None ? isKw(r.kw) : isOp(r.op))) {
                *bin = r.bin;
                return true;
            }
        }
        return false;
    }

    // One level and everything tighter; the binary levels are left-associative.
    // Every level recurses straight into the next, so that a nesting in the
    // text costs one native frame per level.
    ExprPtr level(Prec prec) {
        if (prec == kNot) return notExpr();
        // No operator row has this level; signs are read in signedOperand(), below kPow.
        if (prec == kUnary) return level(kPow);
        const auto tighter = static_cast<Prec>(prec + 1);
        ExprPtr e = prec == kPow ? signedOperand() : level(tighter);
        BinOp op;
        while (opAt(prec, &op)) {
            const Token& at = cur();
            next();
            e = binary(op, std::move(e), prec == kPow ? signedOperand() : level(tighter), at);
        }
        return e;
    }

    // Its operand starts at the comparison level, so "Not a = b" negates the comparison, and in
    // "Not a And b" only a is negated.
    ExprPtr notExpr() {
        if (isKw(Kw::Not)) {
            Depth d(*this);
            const Token& at = cur();
            next();
            auto e = expr(EK::Not, at);
            e->a = notExpr();
            e->height = 1 + heightOf(e->a.get());
            return e;
        }
        return level(kCompare);
    }

    // A run of signs folds into at most one negation, which binds tighter
    // than ^ on either side: -3^2 is (-3)^2 = 9, 2^-1 is 0.5.
    ExprPtr signedOperand() {
        if (isOp(Op::Minus) || isOp(Op::Plus)) {
            Depth d(*this);
            bool neg = isOp(Op::Minus);
            const Token& at = cur();
            next();
            ExprPtr operand = signedOperand();
            if (!neg) return operand;
            auto e = expr(EK::Neg, at);
            // Counted on the right of ^ too: a parenthesised chain there
            // would otherwise hide its height.
            e->height = 1 + heightOf(operand.get());
            e->a = std::move(operand);
            return e;
        }
        return primary();
    }

    // Consumes the literal's token, which must still be the current one when this is called.
    ExprPtr literal(Var v, const Token& at) {
        auto e = expr(EK::Literal, at);
        e->value = std::move(v);
        next();
        return e;
    }

    ExprPtr primary() {
        const Token& t = cur();
        switch (t.kind) {
        case Tok::Integer:
            return literal(t.vt == 2 ? Var::I2(static_cast<int16_t>(t.ival)) : Var::I4(t.ival), t);
        case Tok::Float: return literal(Var::R8(t.dval), t);
        case Tok::String:
            // Counts two bytes for each UTF-16 unit towards the program's held memory.
            if (m_prog) m_prog->heldBytes += t.text.size() * 2;  // none for Eval
            return literal(Var::Str(t.text), t);
        case Tok::Date: {
            double d;
            if (!ParseDate(t.text, &d)) error(kErrSyntax);
            return literal(Var::Date(d), t);
        }
        case Tok::Op:
            if (t.op == Op::LParen) {
                Depth d(*this);
                next();
                // The parentheses stay in the tree as a Paren node, because they can turn a
                // variable into a plain value. postfix() removes the node again when it encloses a
                // callee.
                auto e = expr(EK::Paren, t);
                e->a = expression();
                e->height = 1 + heightOf(e->a.get());
                expectOp(Op::RParen, kErrExpRParen);
                return postfix(std::move(e));
            }
            if (t.op == Op::Dot) return reference();
            error(kErrExpExpression);
        case Tok::Ident:
            switch (t.kw) {
            case Kw::True: return literal(Var::Bool(true), t);
            case Kw::False: return literal(Var::Bool(false), t);
            case Kw::Empty: return literal(Var(), t);
            case Kw::Null: return literal(Var::Null(), t);
            // Nothing is an object value without an object: VT_DISPATCH with a null pointer,
            // distinct from Empty and Null.
            case Kw::Nothing: {
                Var v;
                v.vt = VT_DISPATCH;
                v.pdispVal = nullptr;
                return literal(std::move(v), t);
            }
            // Returns without postfix(), so a member of the new object needs parentheses: (New
            // C).m.
            case Kw::New: {
                next();
                auto e = expr(EK::New, t);
                const Token& n = expectName();
                e->name = n.text;
                e->lower = n.lower;
                return e;
            }
            case Kw::Randomize: {
                // A statement, not a function: compiles as a name
                // and fails when called (type mismatch).
                ExprPtr e = nameExpr(t);
                next();
                return postfix(std::move(e));
            }
            case Kw::Me:
            case Kw::None:
            case Kw::Error:
            case Kw::Explicit:
            case Kw::Property:
            case Kw::Step:
            case Kw::Default: return reference();
            default: error(kErrExpExpression);
            }
        default: error(kErrExpExpression);
        }
    }

    std::vector<Token> m_t;
    size_t m_p = 0;
    // Not owned. Null while a lone expression is parsed, so code reachable from expression() has
    // to test it.
    Program* m_prog = nullptr;
    Proc* m_inProc = nullptr;
    int m_depth = 0;
    int m_forDepth = 0, m_doDepth = 0;
    bool m_inFor = false, m_inDo = false;
    // Token index of the "(" that opened the last argument list of the current reference; SIZE_MAX
    // when there is none.
    size_t m_lastParen = SIZE_MAX;
    bool m_inClass = false;
    // Names in lower case, as scripts ignore case. The first set lasts for the whole parse, the
    // second is cleared at each procedure header.
    std::unordered_set<std::u16string> m_globalNames, m_procNames;
};

}  // namespace

// Takes a bare expression, as Eval needs. There is no Program, so nothing is added to heldBytes
// and Resolve is not run.
ExprPtr ParseExpression(const std::u16string& source) {
    Parser parser(Tokenize(source, 0));
    return parser.wholeExpression();
}

std::unique_ptr<Program> ParseProgram(const std::u16string& source, int32_t firstLine) {
    Parser parser(Tokenize(source, firstLine));
    auto prog = parser.program();
    prog->source = source;
    prog->firstLine = firstLine;
    // Added to what the string literals have already contributed, since the program keeps its own
    // copy of the source besides them: 100 characters add 200 bytes.
    prog->heldBytes += source.size() * 2;
    // Comes last because it needs the finished tree: a later procedure may have replaced an
    // earlier one right up to the end of the text.
    Resolve(*prog);
    return prog;
}

}  // namespace vbs
