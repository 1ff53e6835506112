// The compiled form of a script: a tree built once by the parser, with every
// name bound by the resolver (Compiler.cpp) to a local slot or to a global
// entry looked up once and cached. The interpreter walks this tree; nothing is
// parsed again when a procedure is called.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/vbscript/Value.h"

namespace vbs {

struct GlobalEntry;
struct Proc;
struct ClassDef;

enum class EK : uint8_t {
    Literal,  // value
    Name,     // name: a variable, constant, procedure, built-in or named item
    Member,   // obj.name (obj null: the innermost With object)
    Call,     // callee(args): call, array index or default member
    Paren,    // (expr): a value, never a reference
    Neg,
    Not,     // unary operators on a
    Binary,  // a op b
    Me,      // the current object (classes)
    New,     // New name (classes)
};

enum class Bind : uint8_t {
    Unbound,   // global scope: looked up at run time, cached in `global`
    Local,     // slot in the current frame
    Implicit,  // undeclared in a procedure: a global when one exists, else slot
    Member,    // inside a class: slot = index into ClassDef::members
};

struct Expr {
    EK kind;
    BinOp op = BinOp::Add;
    int32_t line = 0, column = 0;
    Var value;                                // Literal
    std::u16string name, lower;               // Name, Member, New
    std::unique_ptr<Expr> a, b;               // operands; Member: a = object; Call: a = callee
    std::vector<std::unique_ptr<Expr>> args;  // Call (null entries: omitted arguments)
    bool parens = false;                      // Call: written with parentheses
    int32_t height = 1;                       // levels of the tree below and including this node
    Bind bind = Bind::Unbound;
    int32_t slot = -1;
    mutable GlobalEntry* global = nullptr;  // cache of an Unbound / Implicit name
    mutable int32_t builtin = -1;           // cache: index of a built-in function
    mutable bool noHostMember = false;      // cache: the host's globals lack this name
    mutable uint32_t missedAt = 0;          // cache: generation of the globals that lacked it
    // Set when compiled: evaluating the expression runs no code of the script
    // or of an object so long as the variables it names hold no object and no
    // procedure of the script takes the place of a built-in it calls.
    bool pureShape = false;
    bool argsPure = false;  // Call: every argument has a pure shape
    explicit Expr(EK k) : kind(k) {}
};
using ExprPtr = std::unique_ptr<Expr>;

enum class SK : uint8_t {
    Assign,
    Set,
    Call,
    Dim,
    ReDim,
    Erase,
    Const,
    If,
    Select,
    For,
    ForEach,
    Do,
    While,
    Exit,
    OnError,
    With,
    Randomize,
    ExecuteGlobal,
    Execute,
    Nop,
};

enum class ExitKind : uint8_t { Do, For, Sub, Function, Property };

struct Stmt;
using StmtPtr = std::unique_ptr<Stmt>;
using Block = std::vector<StmtPtr>;

struct DimItem {
    ExprPtr target;               // a Name expression (bound like any other)
    std::vector<ExprPtr> bounds;  // upper bounds; empty with hasBounds: "Dim a()"
    bool hasBounds = false;
    ExprPtr value;  // Const
};

struct IfArm {
    ExprPtr cond;
    Block body;
};

// One test of a Case clause: a value, a range (a To b) or Is <op> a.
struct CaseTest {
    enum Kind : uint8_t { Value, Range, Is } kind = Value;
    BinOp op = BinOp::Eq;
    ExprPtr a, b;
};

struct CaseArm {
    std::vector<CaseTest> tests;
    Block body;
};

struct Stmt {
    SK kind;
    int32_t line = 0, column = 0;
    ExprPtr target;              // Assign, Set, Call, For/ForEach variable
    ExprPtr value;               // Assign/Set value, Select/With/Do/While subject
    ExprPtr to, step;            // For
    std::vector<ExprPtr> args;   // Call statement arguments (null: omitted)
    std::vector<DimItem> dims;   // Dim, ReDim, Erase, Const
    std::vector<IfArm> arms;     // If / ElseIf
    std::vector<CaseArm> cases;  // Select Case
    Block body;                  // loops, With
    Block elseBody;              // If, Select (Case Else)
    bool flag = false;           // ReDim Preserve; Do: test before the body;
                                 // OnError: Resume Next; Select: has Case Else
    bool until = false;          // Do ... Until
    ExitKind exit = ExitKind::Do;
    explicit Stmt(SK k) : kind(k) {}
};

enum class ProcKind : uint8_t { Sub, Function, PropertyGet, PropertyLet, PropertySet };

struct Param {
    std::u16string name, lower;
    bool byVal = false;
    bool isArray = false;
};

struct Proc {
    ProcKind kind = ProcKind::Sub;
    std::u16string name, lower;
    std::vector<Param> params;  // slots 0..n-1 (a Function's result follows)
    int32_t resultSlot = -1;    // Function / Property Get: its own name
    int32_t slotCount = 0;
    std::vector<std::u16string> slotNames;
    // Constants of the body with literal values: declared when the call
    // starts, wherever their Const statement stands (slot, value).
    std::vector<std::pair<int32_t, Var>> constants;
    Block body;
    bool isPublic = true;
    bool optionExplicit = false;  // of the program it belongs to
    bool isDefault = false;
    ClassDef* owner = nullptr;  // the class of a method or property
    int32_t line = 0, column = 0;
};
using ProcPtr = std::unique_ptr<Proc>;

// One name of a class: a field, a method, or a property with up to three
// procedures. Public members are what other code (and the host) can reach.
struct ClassMember {
    std::u16string name, lower;
    bool isPublic = true;
    int32_t field = -1;           // index into the instance's fields
    std::vector<int32_t> bounds;  // "Dim a(3)" in the class: a fixed array per instance
    bool hasBounds = false;
    Proc* method = nullptr;  // Sub or Function
    Proc* get = nullptr;
    Proc* let = nullptr;
    Proc* set = nullptr;
};

struct ClassDef {
    std::u16string name, lower;
    std::vector<ProcPtr> procs;
    std::vector<ClassMember> members;
    int32_t fieldCount = 0;
    int32_t defaultMember = -1;
    Proc* initialize = nullptr;
    Proc* terminate = nullptr;
    int32_t Find(const std::u16string& lower) const {
        for (size_t i = 0; i < members.size(); ++i)
            if (members[i].lower == lower) return static_cast<int32_t>(i);
        return -1;
    }
};

// One piece of text handed to ParseScriptText (or ExecuteGlobal).
struct Program {
    std::vector<ProcPtr> procs;
    std::vector<std::unique_ptr<ClassDef>> classes;
    Block code;                              // global code, in order
    std::vector<std::u16string> globalDims;  // names declared by global Dim / Const
    bool optionExplicit = false;
    std::u16string source;  // kept for the error's source line text
    int32_t firstLine = 0;
    uint64_t heldBytes = 0;  // the source kept and its text literals
};

}  // namespace vbs
