// The interpreter: runs compiled programs over VARIANT values.
//
// Globals (variables, constants, procedures of every program loaded into one
// engine) live in one table whose entries never move, so that name nodes can
// cache the entry they found. Each procedure call gets a frame with its slots;
// a ByRef parameter's slot points at the caller's storage. Errors travel as
// ScriptError exceptions: a frame with On Error Resume Next stores them in Err
// and goes on with the next statement; otherwise they leave the frame.
#pragma once

#include <atomic>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/com/UnknownImpl.h"
#include "platform/vbscript/Ast.h"
#include "platform/vbscript/ScriptError.h"
#include "platform/vbscript/TypelessDispatch.h"

namespace vbs {

struct GlobalEntry {
    enum Kind : uint8_t { Variable, Constant, Procedure, Class } kind = Variable;
    std::u16string name;
    Var value;
    Proc* proc = nullptr;
    ClassDef* cls = nullptr;
    uint64_t context = 0;  // a procedure callable only from this frame (0: anywhere)
};

// What the interpreter needs from the engine around it.
class ScriptHost {
public:
    // The named item's object (borrowed), or null when there is none.
    virtual IDispatch* FindNamedItem(const std::u16string& lower) = 0;
    // Objects whose members are visible without qualification.
    virtual const std::vector<IDispatch*>& GlobalMemberObjects() = 0;
    // Set by InterruptScriptThread (read from the script thread).
    virtual bool Interrupted() const = 0;
    // MsgBox and InputBox, through the installed prompt service.
    virtual int32_t ShowMessage(const std::u16string& text, int32_t buttons,
                                const std::u16string& title) = 0;
    virtual bool ShowInput(const std::u16string& prompt, const std::u16string& title,
                           const std::u16string& initial, std::u16string* answer) = 0;

protected:
    ~ScriptHost() = default;
};

class ErrObject;
class ClassInstance;
struct Frame;

class Interpreter {
public:
    explicit Interpreter(ScriptHost& host);
    ~Interpreter();
    Interpreter(const Interpreter&) = delete;
    Interpreter& operator=(const Interpreter&) = delete;

    // Makes the program's procedures and global declarations known; the
    // interpreter keeps the program. Returns it for Run.
    Program& Load(std::unique_ptr<Program> program);
    // Runs a loaded program's global code. Throws ScriptError (placed at its
    // statement) or ScriptInterrupt.
    void Run(Program& program);
    // Calls a global procedure with arguments in DISPPARAMS order (reversed).
    Var Call(Proc& proc, VARIANT* argsReversed, UINT count);
    // Calls a method or property procedure of an instance; extra (Property
    // Let / Set) is the assigned value, passed after the arguments.
    Var CallMethod(ClassInstance& me, Proc& proc, VARIANT* argsReversed, UINT count,
                   const VARIANT* extra);
    // False once the programs are gone: instances outliving them do nothing.
    const std::shared_ptr<bool>& Alive() const { return m_alive; }

    GlobalEntry* FindGlobal(const std::u16string& lower);
    // A new global entry, indexed under lower.
    GlobalEntry& AddGlobal(const std::u16string& name, const std::u16string& lower);
    // The entry of lower, added (named lower) when there is none yet.
    GlobalEntry& FindOrAddGlobal(const std::u16string& lower);
    std::deque<GlobalEntry>& Globals() { return m_globals; }
    // Changes whenever a global is added: a name found missing stays missing till then.
    uint32_t Generation() const { return m_generation; }

    // The Err object (owned; one reference for as long as the interpreter lives).
    ErrObject& Err() { return *m_err; }
    IDispatch* ErrDispatch();
    // Stores e in Err as On Error Resume Next does.
    void SetErr(const ScriptError& e);

    // Drops every global, program and the error state.
    void Reset();

    // Native stack limit for the current entry: set by the outermost entry,
    // which also makes this script's memory total the thread's current one.
    struct StackGuard {
        explicit StackGuard(Interpreter& in);
        ~StackGuard();
        Interpreter& in;
        bool outer;
        HeldMemory* previousHeld = nullptr;
    };

    // Bytes the script holds: its programs, its globals, the variables of the
    // calls under way, and the instances and objects of the engine they reach.
    uint64_t CountHeld();

    // Random numbers for Rnd / Randomize (the language's own generator).
    float NextRandom(double arg);
    void Randomize(double seed, bool useTimer);

    ScriptHost& Host() { return m_host; }

private:
    friend class Exec;
    void DeclareConstants(const Block& code);
    ScriptHost& m_host;
    std::deque<GlobalEntry> m_globals;
    std::unordered_map<std::u16string, GlobalEntry*> m_index;
    uint32_t m_generation = 1;
    std::vector<std::unique_ptr<Program>> m_programs;
    uint64_t m_programBytes = 0;  // what the programs hold (heldBytes)
    ErrObject* m_err = nullptr;
    char* m_stackLimit = nullptr;
    int m_entryDepth = 0;
    Frame* m_topFrame = nullptr;  // the innermost call under way (each links the one below)
    struct Held final : HeldMemory {
        explicit Held(Interpreter& i) : in(i) {}
        uint64_t CountHeld() override { return in.CountHeld(); }
        Interpreter& in;
    } m_held{*this};
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    // The generator's documented seed; Rnd(0) before any other call answers it.
    uint32_t m_rndSeed = 327680;
    float m_lastRnd = 327680 / 16777216.0f;

public:
    void CheckStack() const;
};

// An instance of a script class. The script reaches its members directly
// (AsInstance); the host and default-member uses go through IDispatch, whose
// DISPIDs are the member index + 1 and 0 for the default member.
class ClassInstance final : public TypelessDispatch<> {
public:
    // What an instance of def takes, as the script's memory counts it.
    static uint64_t Footprint(const ClassDef& def);
    ClassInstance(Interpreter& in, ClassDef& def);
    HRESULT QueryInterface(REFIID riid, void** ppv) noexcept override;
    ULONG AddRef() noexcept override { return ++m_refs; }
    // Runs Class_Terminate before the last reference goes, and deletes
    // chains of instances without recursing.
    ULONG Release() noexcept override;
    HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) noexcept override;
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                   EXCEPINFO* excep, UINT* argErr) noexcept override;

    ClassDef& def;
    std::vector<Var> fields;
    Interpreter* in;
    std::shared_ptr<bool> alive;

private:
    std::atomic<ULONG> m_refs{1};
};

// The instance v holds when it is one of ours, else null (no reference kept).
ClassInstance* AsInstance(const VARIANT& v) noexcept;

// Err: Number (default), Description, Source, HelpFile, HelpContext, Raise, Clear.
class ErrObject final : public TypelessDispatch<CUnknownImpl<ErrObject, IDispatch>> {
public:
    HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) noexcept override;
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                   EXCEPINFO* excep, UINT* argErr) noexcept override;

    void Clear() {
        number = 0;
        description.clear();
        source.clear();
        helpFile.clear();
        helpContext = 0;
    }
    int32_t number = 0;
    std::u16string description, source, helpFile;
    int32_t helpContext = 0;
};

}  // namespace vbs
