// The engine object: IActiveScript and IActiveScriptParse over one
// interpreter, the script's dispatch object, and the error object handed to
// the site.
//
// States: UNINITIALIZED -> (InitNew) INITIALIZED -> (SetScriptState) STARTED /
// CONNECTED <-> DISCONNECTED -> (Close) CLOSED. Text parsed before the engine
// is started is kept and its global code runs when it starts; text parsed
// afterwards runs at once. Every method catches everything at its edge.
#include "platform/vbscript/ActiveScript.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/com/ComRuntime.h"
#include "platform/com/Registry.h"
#include "platform/com/StaticClassFactory.h"
#include "platform/com/UnknownImpl.h"
#include "platform/vbscript/Interpreter.h"
#include "platform/vbscript/Lexer.h"
#include "platform/vbscript/NativeObject.h"
#include "platform/vbscript/Parser.h"
#include "platform/vbscript/Prompts.h"
#include "platform/vbscript/TypelessDispatch.h"

// The site, the host and the registry know these interfaces and classes by their exact values, so
// a changed digit breaks QueryInterface or class creation without any compile error.
const IID IID_IActiveScript =
    ORDL_GUID(0xBB1A2AE1, 0xA4F9, 0x11CF, 0x8F, 0x20, 0x00, 0x80, 0x5F, 0x2C, 0xD0, 0x64);
const IID IID_IActiveScriptParse =
    ORDL_GUID(0xC7EF7658, 0xE1EE, 0x480E, 0x97, 0xEA, 0xD5, 0x2C, 0xB4, 0xD7, 0x6D, 0x17);
const IID IID_IActiveScriptSite =
    ORDL_GUID(0xDB01A1E3, 0xA42B, 0x11CF, 0x8F, 0x20, 0x00, 0x80, 0x5F, 0x2C, 0xD0, 0x64);
const IID IID_IActiveScriptSiteWindow =
    ORDL_GUID(0xD10F6761, 0x83E9, 0x11CF, 0x8F, 0x20, 0x00, 0x80, 0x5F, 0x2C, 0xD0, 0x64);
const IID IID_IActiveScriptError =
    ORDL_GUID(0xEAE1BA61, 0xA4ED, 0x11CF, 0x8F, 0x20, 0x00, 0x80, 0x5F, 0x2C, 0xD0, 0x64);
const CLSID CLSID_VBScript =
    ORDL_GUID(0xB54F3741, 0x5B07, 0x11CF, 0xA4, 0xB0, 0x00, 0xAA, 0x00, 0x4A, 0x55, 0xE8);
const CLSID CLSID_VBScriptRegExp =
    ORDL_GUID(0x95F647AF, 0x966A, 0x45C6, 0xB2, 0xA8, 0x7B, 0x08, 0x5C, 0x82, 0xD8, 0x83);

namespace vbs {
namespace {

// Shared by all engines of the process and null until SetVBScriptPrompts is called. The pointer is
// borrowed: nothing here deletes it, so it has to outlive every dialog that uses it.
std::atomic<VBScriptPrompts*> g_prompts{nullptr};

// The error object handed to OnScriptError.
class ErrorInfo final : public CUnknownImpl<ErrorInfo, IActiveScriptError> {
public:
    // Copies all it needs, because the site may keep this object long after the exception is gone.
    // Unknown positions (negative) become 0; otherwise GetSourcePosition would turn a line of -1
    // into 4294967295.
    ErrorInfo(const ScriptError& e, std::u16string lineText)
        : m_number(e.number),
          m_line(e.line < 0 ? 0 : e.line),
          m_column(e.column < 0 ? 0 : e.column),
          m_lineText(std::move(lineText)) {
        // A script can raise a number that belongs to a compile error; fromRaise keeps such an
        // error under the runtime source name.
        bool compile = IsCompileError(e.number) && !e.fromRaise;
        // The error's own text wins, then the standard text for its number, then the general one
        // below, so the description is never empty.
        m_description = e.description.empty() ? std::u16string(ErrorText(e.number)) : e.description;
        if (m_description.empty()) m_description = u"Unknown runtime error";
        m_source = !e.source.empty() ? e.source
                                     : std::u16string(compile ? kCompileSource : kRuntimeSource);
    }
    HRESULT GetExceptionInfo(EXCEPINFO* info) noexcept override {
        if (!info) return E_POINTER;
        *info = EXCEPINFO{};
        // Script error numbers from 1 to 65535 are wrapped as an HRESULT. Zero and negative values
        // pass unchanged: a negative number already is a failure HRESULT, as 0x80004005 is when
        // held in an int32_t.
        info->scode = (m_number > 0 && m_number <= 0xFFFF) ? ErrorHResult(m_number) : m_number;
        // Both strings are fresh allocations that the caller has to free, as is usual for
        // EXCEPINFO.
        info->bstrSource = SysAllocString(m_source);
        info->bstrDescription = SysAllocString(m_description);
        return S_OK;
    }
    HRESULT GetSourcePosition(DWORD* context, ULONG* line, LONG* character) noexcept override {
        if (context) *context = 0;
        if (line) *line = static_cast<ULONG>(m_line);
        if (character) *character = m_column;
        return S_OK;
    }
    HRESULT GetSourceLineText(BSTR* text) noexcept override {
        if (!text) return E_POINTER;
        *text = SysAllocString(m_lineText);
        return S_OK;
    }

private:
    int32_t m_number;
    int32_t m_line, m_column;
    std::u16string m_description, m_source, m_lineText;
};

std::u16string lineOf(const std::u16string& src, int32_t line) {
    size_t pos = 0;
    for (int32_t i = 0; i < line && pos != std::u16string::npos; ++i) {
        pos = src.find_first_of(u"\r\n", pos);
        if (pos == std::u16string::npos) return u"";
        if (src[pos] == '\r' && pos + 1 < src.size() && src[pos + 1] == '\n') ++pos;
        ++pos;
    }
    size_t end = src.find_first_of(u"\r\n", pos);
    return src.substr(pos, end == std::u16string::npos ? std::u16string::npos : end - pos);
}

class Engine;

// The script's global procedures and variables, for the host.
class ScriptDispatch final : public TypelessDispatch<CUnknownImpl<ScriptDispatch, IDispatch>> {
public:
    explicit ScriptDispatch(Engine* e);
    ~ScriptDispatch();
    HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) noexcept override;
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                   EXCEPINFO* excep, UINT* argErr) noexcept override;

private:
    Engine* m_engine;
};

// An item the host added by name. The object pointer owns one reference, which closeAll releases.
struct NamedItem {
    std::u16string name, lower;
    DWORD flags = 0;
    IDispatch* object = nullptr;  // resolved through the site on first use
    // Set on the first attempt even if that fails, so the site is asked for an item at most once.
    bool resolved = false;
};

// Both the COM face of the engine and the host that the interpreter calls back. Script runs
// through enter, which counts the nesting in m_depth; Close depends on that count to know whether
// it may tear down now or has to wait for the outermost call.
class Engine final : public CUnknownImpl<Engine, IActiveScript, IActiveScriptParse>,
                     public ScriptHost {
public:
    // The interpreter receives this object while the members declared after m_interp are not yet
    // constructed, so its constructor must not call back into the host.
    Engine() : m_interp(*this) {}
    // This may be the second closeAll, after an earlier Close, so each of its steps has to work on
    // an engine that is already empty.
    ~Engine() { closeAll(); }

    // ---- IActiveScript ----
    HRESULT SetScriptSite(IActiveScriptSite* site) noexcept override {
        if (!site) return E_POINTER;
        if (m_site) return E_UNEXPECTED;
        m_site = site;
        m_site->AddRef();
        LCID lcid = 0;
        m_site->GetLCID(&lcid);  // the engine formats in one fixed locale for now
        // SetScriptSite and InitNew may come in either order; the second of the two moves the
        // engine to INITIALIZED. m_site is stored first so that the site hears of the change.
        if (m_initialised) setState(SCRIPTSTATE_INITIALIZED);
        return S_OK;
    }
    HRESULT GetScriptSite(REFIID riid, void** ppv) noexcept override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        // S_FALSE is a success code, so a caller that tests only SUCCEEDED must also check the
        // pointer for null.
        if (!m_site) return S_FALSE;
        return m_site->QueryInterface(riid, ppv);
    }
    HRESULT SetScriptState(SCRIPTSTATE state) noexcept override {
        if (state_ == SCRIPTSTATE_CLOSED) return E_UNEXPECTED;
        switch (state) {
        case SCRIPTSTATE_STARTED:
        case SCRIPTSTATE_CONNECTED: {
            if (!m_site || !m_initialised) return E_UNEXPECTED;
            // The state changes before the waiting programs run: text that one of them causes to
            // be parsed then runs at once instead of joining the queue.
            setState(state);
            HRESULT hr = S_OK;
            while (!m_pending.empty()) {
                Program* p = m_pending.front();
                // Taken off the queue before it runs, so a nested SetScriptState can't run it
                // again. If the program closes the engine, closeAll empties the queue and the loop
                // ends.
                m_pending.erase(m_pending.begin());
                HRESULT r = run(*p);
                // A failure does not stop the programs behind it, and the last failure decides the
                // answer. If the first is interrupted, the second has an error and the third
                // succeeds, the result is SCRIPT_E_REPORTED.
                if (FAILED(r)) hr = r == E_ABORT ? E_ABORT : SCRIPT_E_REPORTED;
            }
            return hr;
        }
        case SCRIPTSTATE_DISCONNECTED:
            if (state_ != SCRIPTSTATE_CONNECTED && state_ != SCRIPTSTATE_STARTED) {
                return state_ == SCRIPTSTATE_DISCONNECTED ? S_FALSE : E_UNEXPECTED;
            }
            setState(state);
            return S_OK;
        case SCRIPTSTATE_INITIALIZED: setState(state); return S_OK;
        case SCRIPTSTATE_UNINITIALIZED:
        case SCRIPTSTATE_CLOSED: return state == SCRIPTSTATE_CLOSED ? Close() : E_NOTIMPL;
        }
        // Reached only for a value outside the cases above.
        return E_INVALIDARG;
    }
    HRESULT GetScriptState(SCRIPTSTATE* state) noexcept override {
        if (!state) return E_POINTER;
        *state = state_;
        return S_OK;
    }
    HRESULT Close() noexcept override {
        if (state_ == SCRIPTSTATE_CLOSED) return S_OK;
        if (m_depth > 0) {
            // Closing from inside a running script: stop it; the outermost
            // call finishes the close when it unwinds.
            m_interrupted = true;
            // Read by enter when m_depth is back to 0. Until then the state is not CLOSED, so S_OK
            // here means the close is accepted, not finished.
            m_closeRequested = true;
            return S_OK;
        }
        closeAll();
        return S_OK;
    }
    HRESULT AddNamedItem(LPCOLESTR name, DWORD flags) noexcept override {
        if (!name || !*name) return E_INVALIDARG;
        if (state_ == SCRIPTSTATE_CLOSED) return E_UNEXPECTED;
        try {
            NamedItem item;
            item.name = name;
            item.lower = LowerName(item.name);
            item.flags = flags;
            // Script names ignore case, so "Document" is refused once "document" exists.
            for (auto& i : m_items)
                if (i.lower == item.lower) return E_INVALIDARG;
            m_items.push_back(std::move(item));
            // The site is not asked for the object yet; the flag only makes GlobalMemberObjects
            // rebuild its list on the next request.
            m_globalsDirty = true;
            return S_OK;
        } catch (...) {
            return E_OUTOFMEMORY;
        }
    }
    HRESULT AddTypeLib(REFGUID, DWORD, DWORD, DWORD) noexcept override { return E_NOTIMPL; }
    HRESULT GetScriptDispatch(LPCOLESTR itemName, IDispatch** out) noexcept override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (state_ == SCRIPTSTATE_CLOSED || state_ == SCRIPTSTATE_UNINITIALIZED)
            return E_UNEXPECTED;
        if (itemName && *itemName) return E_INVALIDARG;  // one global module only
        // Each call makes a new object, yet ids obtained from one work on another, because they
        // are positions in the interpreter's one list of globals.
        try {
            *out = new ScriptDispatch(this);
            return S_OK;
        } catch (...) {
            return E_OUTOFMEMORY;
        }
    }
    // There is one script thread identity: both id queries answer 1, and the state query and the
    // interrupt ignore the id they are given.
    HRESULT GetCurrentScriptThreadID(SCRIPTTHREADID* id) noexcept override {
        if (!id) return E_POINTER;
        *id = 1;
        return S_OK;
    }
    HRESULT GetScriptThreadID(DWORD, SCRIPTTHREADID* id) noexcept override {
        if (!id) return E_POINTER;
        *id = 1;
        return S_OK;
    }
    HRESULT GetScriptThreadState(SCRIPTTHREADID, SCRIPTTHREADSTATE* state) noexcept override {
        if (!state) return E_POINTER;
        *state = m_depth > 0 ? SCRIPTTHREADSTATE_RUNNING : SCRIPTTHREADSTATE_NOTINSCRIPT;
        return S_OK;
    }
    // May be called from any thread: it only raises a flag that the running
    // script checks at every loop step and procedure call. Raised while no
    // script runs, it stops only what a Close that follows runs (the next
    // entry into the script starts afresh).
    HRESULT InterruptScriptThread(SCRIPTTHREADID, const EXCEPINFO*, DWORD) noexcept override {
        m_interrupted = true;
        return S_OK;
    }
    HRESULT Clone(IActiveScript** out) noexcept override {
        if (out) *out = nullptr;
        return E_NOTIMPL;
    }

    // ---- IActiveScriptParse ----
    HRESULT InitNew() noexcept override {
        if (m_initialised) return E_UNEXPECTED;
        m_initialised = true;
        if (m_site) setState(SCRIPTSTATE_INITIALIZED);
        return S_OK;
    }
    HRESULT AddScriptlet(LPCOLESTR, LPCOLESTR, LPCOLESTR, LPCOLESTR, LPCOLESTR, LPCOLESTR,
                         ULONGLONG, ULONG, DWORD, BSTR* name, EXCEPINFO*) noexcept override {
        if (name) *name = nullptr;
        return E_NOTIMPL;
    }
    HRESULT ParseScriptText(LPCOLESTR code, LPCOLESTR itemName, IUnknown*, LPCOLESTR, ULONGLONG,
                            ULONG startingLine, DWORD flags, VARIANT* result,
                            EXCEPINFO* info) noexcept override {
        // Cleared before the first check, so the caller finds valid empty values on every way out.
        // The text is run as statements, so result stays empty even on success.
        if (result) VariantInit(result);
        if (info) *info = EXCEPINFO{};
        if (!m_initialised || state_ == SCRIPTSTATE_CLOSED) return E_UNEXPECTED;
        if (itemName && *itemName) return E_INVALIDARG;
        if (flags & SCRIPTTEXT_ISEXPRESSION) return E_NOTIMPL;  // comes with Eval
        std::u16string text = code ? std::u16string(code) : std::u16string();
        Program* prog = nullptr;
        try {
            // The starting line shifts the line numbers of errors to those of the host's document;
            // report needs the same number to find the line in the text again. Text that fails to
            // parse is never queued.
            prog = &m_interp.Load(ParseProgram(text, static_cast<int32_t>(startingLine)));
        } catch (const ScriptError& e) {
            // This happens outside enter, so the site gets OnScriptError without OnEnterScript and
            // OnLeaveScript around it.
            report(e, text, static_cast<int32_t>(startingLine));
            return SCRIPT_E_REPORTED;
        } catch (...) {
            return E_OUTOFMEMORY;
        }
        // In any other state the text waits. That includes DISCONNECTED: it runs when the engine
        // is next started or connected.
        if (state_ == SCRIPTSTATE_STARTED || state_ == SCRIPTSTATE_CONNECTED) {
            return run(*prog);
        }
        m_pending.push_back(prog);
        return S_OK;
    }

    // ---- ScriptHost ----
    IDispatch* FindNamedItem(const std::u16string& lower) override {
        // Null stands both for a name nobody added and for an item whose object the site did not
        // supply.
        for (auto& item : m_items) {
            if (item.lower == lower) return resolve(item);
        }
        return nullptr;
    }
    // The list borrows the references held by m_items and keeps the order in which items were
    // added. The returned reference is to the cache itself, whose content changes at the next
    // rebuild.
    const std::vector<IDispatch*>& GlobalMemberObjects() override {
        if (m_globalsDirty) {
            m_globalsDirty = false;
            m_globalMembers.clear();
            for (auto& item : m_items) {
                if (item.flags & SCRIPTITEM_GLOBALMEMBERS) {
                    if (IDispatch* d = resolve(item)) m_globalMembers.push_back(d);
                }
            }
        }
        return m_globalMembers;
    }
    // Relaxed order is enough: the flag carries no other data with it, and the script looks at it
    // again and again.
    bool Interrupted() const override { return m_interrupted.load(std::memory_order_relaxed); }

    int32_t ShowMessage(const std::u16string& text, int32_t buttons,
                        const std::u16string& title) override {
        // Stays the answer when no prompts are installed, since modal then returns without calling
        // the function.
        int32_t answer = 1;  // vbOK
        modal([&](VBScriptPrompts* p, HWND owner) {
            answer = p->MessageBox(owner, text, buttons, title);
        });
        return answer;
    }
    bool ShowInput(const std::u16string& prompt, const std::u16string& title,
                   const std::u16string& initial, std::u16string* answer) override {
        // Without prompts the result is false and *answer is left untouched.
        bool ok = false;
        modal([&](VBScriptPrompts* p, HWND owner) {
            ok = p->InputBox(owner, prompt, title, initial, answer);
        });
        return ok;
    }

    // ---- for the script dispatch ----
    Interpreter& interp() { return m_interp; }
    bool closed() const { return state_ == SCRIPTSTATE_CLOSED; }

    // Runs fn as one entry into the script: site notifications, interrupt
    // flag, error report. Answers S_OK, SCRIPT_E_REPORTED or E_ABORT.
    template <class Fn>
    HRESULT enter(Fn fn, const Program* prog) {
        // Only the outermost entry clears the flag. A nested call that did so would wipe out an
        // interrupt meant for the script around it.
        if (m_depth == 0) m_interrupted = false;
        ++m_depth;
        if (m_site) m_site->OnEnterScript();
        HRESULT hr = S_OK;
        try {
            fn();
        } catch (const ScriptError& e) {
            // Without a program the error still reaches the site with its number and position, but
            // with an empty source line.
            const Program* p = prog;
            report(e, p ? p->source : std::u16string(), p ? p->firstLine : 0);
            hr = SCRIPT_E_REPORTED;
        } catch (const ScriptInterrupt&) {
            hr = E_ABORT;
        } catch (...) {
            hr = E_OUTOFMEMORY;
        }
        // Interrupted after the last point that looks at the flag: the script
        // was still stopped, never a success.
        if (hr == S_OK && m_interrupted.load()) hr = E_ABORT;
        // Told before the depth drops: a Close made from OnLeaveScript still counts as coming from
        // inside and is carried out just below.
        if (m_site) m_site->OnLeaveScript();
        if (--m_depth == 0) {
            if (m_closeRequested)
                closeAll();
            else
                m_interrupted = false;
        }
        return hr;
    }

    void report(const ScriptError& e, const std::u16string& source, int32_t firstLine) {
        if (!m_site) return;
        std::u16string text;
        try {
            if (e.line >= firstLine) text = lineOf(source, e.line - firstLine);
        } catch (...) {
        }
        auto* info = new (std::nothrow) ErrorInfo(e, text);
        if (!info) return;
        m_site->OnScriptError(info);
        // Drops the reference from creation; a site that wants to keep the object has to add its
        // own.
        info->Release();
    }

private:
    // Runs a dialog owned by the site's window with the host's modeless
    // windows switched off; the script may be re-entered meanwhile.
    template <class Fn>
    void modal(Fn fn) {
        VBScriptPrompts* prompts = g_prompts.load();
        // Checked before the site's window is touched, so nothing has to be restored on this path.
        if (!prompts) return;
        IActiveScriptSiteWindow* win = nullptr;
        HWND owner = nullptr;
        if (m_site &&
            SUCCEEDED(m_site->QueryInterface(IID_IActiveScriptSiteWindow,
                                             reinterpret_cast<void**>(&win))) &&
            win) {
            // The window interface is optional; without it the dialog runs with a null owner.
            win->GetWindow(&owner);
            win->EnableModeless(FALSE);
        }
        // Done in a destructor so that the modeless windows come back even if the dialog throws.
        // It also keeps the window interface referenced until the dialog has ended.
        struct Restore {
            IActiveScriptSiteWindow* w;
            ~Restore() {
                if (w) {
                    w->EnableModeless(TRUE);
                    w->Release();
                }
            }
        } restore{win};
        fn(prompts, owner);
    }

    HRESULT run(Program& p) {
        // Passing the program lets an error show the source line it came from.
        return enter([&] { m_interp.Run(p); }, &p);
    }

    IDispatch* resolve(NamedItem& item) {
        if (item.resolved) return item.object;
        // Marked before the site is asked: if GetItemInfo leads back to the same name, the inner
        // lookup answers null instead of recursing.
        item.resolved = true;
        if (!m_site) return nullptr;
        IUnknown* unk = nullptr;
        if (FAILED(m_site->GetItemInfo(item.name.c_str(), SCRIPTINFO_IUNKNOWN, &unk, nullptr)) ||
            !unk)
            return nullptr;
        IDispatch* d = nullptr;
        // d keeps null if the object has no IDispatch. The reference gained here is the one the
        // item owns; the IUnknown is no longer needed.
        unk->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&d));
        unk->Release();
        item.object = d;
        return d;
    }

    void setState(SCRIPTSTATE s) {
        if (state_ == s) return;
        // Stored before the call, so a site that asks for the state from within OnStateChange sees
        // the new one. Setting the same state again notifies nobody.
        state_ = s;
        if (m_site) m_site->OnStateChange(s);
    }

    void closeAll() noexcept {
        if (m_closing) return;  // Close from code that the close itself runs
        m_closing = true;
        m_closeRequested = false;
        // What the close runs (terminators and what they call) is script
        // running: an interrupt stops it as it stops any other.
        ++m_depth;
        try {
            // Comes before the items and the site are let go, because the code it runs may still
            // use both. Exceptions are swallowed so that the releases below always happen.
            m_interp.Reset();
        } catch (...) {
        }
        --m_depth;
        m_interrupted = false;
        // Cleared again because a Close made by the code above saw a depth over 0 and only left a
        // request, which this close already fulfils.
        m_closeRequested = false;
        m_closing = false;
        // Programs still waiting are dropped without being run.
        m_pending.clear();
        // These are the only references held; m_globalMembers has borrowed copies and is simply
        // cleared.
        for (auto& item : m_items) SafeRelease(item.object);
        m_items.clear();
        m_globalMembers.clear();
        if (m_site) {
            // Needs the site still in place, so that it receives this last state change. Without a
            // site the state is set directly at the end.
            setState(SCRIPTSTATE_CLOSED);
            m_site->Release();
            m_site = nullptr;
        }
        state_ = SCRIPTSTATE_CLOSED;
    }

    Interpreter m_interp;
    IActiveScriptSite* m_site = nullptr;
    SCRIPTSTATE state_ = SCRIPTSTATE_UNINITIALIZED;
    bool m_initialised = false;
    // Loaded programs in the order they were parsed. The pointers don't own them, so a program
    // must keep its address in the interpreter while it waits here.
    std::vector<Program*> m_pending;
    std::vector<NamedItem> m_items;
    std::vector<IDispatch*> m_globalMembers;
    // True at first, so the first request builds the list.
    bool m_globalsDirty = true;
    std::atomic<bool> m_interrupted{false};
    // The number of entries into the script now active, nested ones included. This and
    // m_interrupted are atomic; the other members are plain and must not be changed from another
    // thread while in use.
    std::atomic<int> m_depth{0};
    bool m_closeRequested = false;
    bool m_closing = false;
};

// The counted reference keeps the engine's memory valid for a host that holds only this object.
// After a Close, lookups and calls answer E_UNEXPECTED.
ScriptDispatch::ScriptDispatch(Engine* e) : m_engine(e) { m_engine->AddRef(); }
ScriptDispatch::~ScriptDispatch() { m_engine->Release(); }

HRESULT ScriptDispatch::GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID,
                                      DISPID* ids) noexcept {
    if (!names || !ids || count == 0) return E_INVALIDARG;
    // Set for all names first, so every failing way out leaves DISPID_UNKNOWN behind.
    for (UINT i = 0; i < count; ++i) ids[i] = DISPID_UNKNOWN;
    if (m_engine->closed()) return E_UNEXPECTED;
    try {
        std::u16string lower = LowerName(names[0] ? names[0] : u"");
        GlobalEntry* g = m_engine->interp().FindGlobal(lower);
        // Names after the first would be argument names, which are not supported: the whole
        // request fails, even if the global itself exists.
        if (!g || count > 1) return DISP_E_UNKNOWNNAME;
        auto& all = m_engine->interp().Globals();
        // The id is the position plus 1, because 0 is DISPID_VALUE, the default member. The third
        // global gets 3, and Invoke takes the 1 off again. Ids held by the host stay right only
        // while entries are neither removed nor reordered. The address comparison requires
        // FindGlobal to point into this same list.
        for (size_t i = 0; i < all.size(); ++i) {
            if (&all[i] == g) {
                ids[0] = static_cast<DISPID>(i + 1);
                return S_OK;
            }
        }
        return DISP_E_UNKNOWNNAME;
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

HRESULT ScriptDispatch::Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params,
                               VARIANT* result, EXCEPINFO* excep, UINT*) noexcept {
    if (m_engine->closed()) return E_UNEXPECTED;
    auto& all = m_engine->interp().Globals();
    if (id < 1 || static_cast<size_t>(id) > all.size()) return DISP_E_MEMBERNOTFOUND;
    GlobalEntry& g = all[static_cast<size_t>(id - 1)];
    UINT argc = params ? params->cArgs : 0;
    VARIANT* argv = params ? params->rgvarg : nullptr;
    // A property put carries its value as a named argument (DISPID_PROPERTYPUT), so only there are
    // named arguments accepted.
    if (params && params->cNamedArgs && !(flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)))
        return DISP_E_NONAMEDARGS;
    if (excep) *excep = EXCEPINFO{};
    Var out;
    HRESULT hr;
    if (g.kind == GlobalEntry::Procedure) {
        if (!(flags & (DISPATCH_METHOD | DISPATCH_PROPERTYGET))) return DISP_E_MEMBERNOTFOUND;
        // The count must match exactly; there are no optional parameters. The arguments go to Call
        // in the order of rgvarg, which is the last one first.
        if (argc != g.proc->params.size()) return DISP_E_BADPARAMCOUNT;
        const Program* owner = nullptr;
        hr = m_engine->enter([&] { out = m_engine->interp().Call(*g.proc, argv, argc); }, owner);
        (void)owner;
    } else if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) {
        // A put takes exactly one argument, the new value, and constants refuse it with the same
        // error as a wrong count.
        if (argc != 1 || g.kind == GlobalEntry::Constant) return DISP_E_BADPARAMCOUNT;
        hr = m_engine->enter([&] { g.value.assign(argv[0]); }, nullptr);
    } else {
        // Reading a variable takes no arguments, so an array element can't be fetched by passing
        // an index.
        if (argc != 0) return DISP_E_BADPARAMCOUNT;
        hr = m_engine->enter([&] { out.assign(g.value); }, nullptr);
    }
    // On failure result is left as it was. After SCRIPT_E_REPORTED the details have gone to the
    // site, and excep stays empty.
    if (FAILED(hr)) return hr;
    if (result) {
        // The old content is freed, so the caller must pass an initialised VARIANT. detach then
        // hands over the value without a copy.
        VariantClear(result);
        *result = out.detach();
    }
    return S_OK;
}

}  // namespace
}  // namespace vbs

HRESULT CreateVBScriptEngine(REFIID riid, void** ppv) noexcept {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    vbs::Engine* e = new (std::nothrow) vbs::Engine;
    if (!e) return E_OUTOFMEMORY;
    // On success the caller holds the reference added here. If the interface is not supported, the
    // Release below destroys the engine.
    HRESULT hr = e->QueryInterface(riid, ppv);
    e->Release();
    return hr;
}

void SetVBScriptPrompts(VBScriptPrompts* prompts) noexcept { vbs::g_prompts = prompts; }

namespace {
// The limit in bytes for the whole process; 1 shifted left by 30 is 1,073,741,824, or 1 GiB.
// Atomic, so it may be set and read from different threads.
std::atomic<uint64_t> g_memoryLimit{uint64_t(1) << 30};
}  // namespace

void SetVBScriptMemoryLimit(uint64_t bytes) noexcept { g_memoryLimit = bytes; }
uint64_t VBScriptMemoryLimit() noexcept { return g_memoryLimit.load(); }

namespace {

HRESULT CreateRegExpObject(REFIID riid, void** ppv) noexcept {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    try {
        // r owns the new object until the return; the caller's reference is the one QueryInterface
        // adds, and if that fails the object goes away with r.
        vbs::Var r = vbs::NewRegExp();
        return r.pdispVal->QueryInterface(riid, ppv);
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

// HKCR\<progId>\CLSID and HKCR\CLSID\{clsid} with its name and ProgID.
bool RegisterProgId(const CLSID& id, const std::u16string& progId, const std::u16string& name) {
    std::u16string clsid = GuidToString(id);
    // The writes stop at the first one that fails, and those before it stay in the registry.
    return RegWriteString(HKEY_CLASSES_ROOT, progId + u"\\CLSID", u"", clsid) &&
           RegWriteString(HKEY_CLASSES_ROOT, u"CLSID\\" + clsid + u"\\ProgID", u"", progId) &&
           RegWriteString(HKEY_CLASSES_ROOT, u"CLSID\\" + clsid, u"", name);
}

}  // namespace

HRESULT RegisterVBScriptEngine() noexcept {
    // Guards the cookies below, where 0 means not registered yet. The factories are static because
    // COM keeps using them after this function returns.
    static std::mutex lock;
    static DWORD cookie = 0, regExpCookie = 0;
    // The class objects registered for CLSID_VBScript and CLSID_VBScriptRegExp.
    static CStaticClassFactory<&CreateVBScriptEngine> factory;
    static CStaticClassFactory<&CreateRegExpObject> regExpFactory;
    std::lock_guard<std::mutex> guard(lock);
    try {
        // Written on every call, unlike the class objects, which are registered once per process.
        if (!RegisterProgId(CLSID_VBScript, u"VBScript", u"VB Script Language") ||
            !RegisterProgId(CLSID_VBScriptRegExp, u"VBScript.RegExp",
                            u"VBScript Regular Expression"))
            return E_FAIL;
    } catch (...) {
        return E_OUTOFMEMORY;
    }
    // Each class has its own check: if the engine was registered but the second class failed, the
    // next call skips this one and retries only the other.
    if (!cookie) {
        HRESULT hr = CoRegisterClassObject(CLSID_VBScript, &factory, CLSCTX_INPROC_SERVER,
                                           REGCLS_MULTIPLEUSE, &cookie);
        if (FAILED(hr)) return hr;
    }
    if (regExpCookie) return S_OK;
    return CoRegisterClassObject(CLSID_VBScriptRegExp, &regExpFactory, CLSCTX_INPROC_SERVER,
                                 REGCLS_MULTIPLEUSE, &regExpCookie);
}
