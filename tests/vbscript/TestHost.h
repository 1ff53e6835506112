// A small script host for the engine's tests and benchmarks: a site that
// records errors and site calls, the named item "Host" with Print (one
// output line per call), and "Obj", a late-bound test object.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "platform/com/UnknownImpl.h"
#include "platform/vbscript/ActiveScript.h"

namespace vbstest {

// A minimal IDispatch over a name table and one invoke function.
class TestDispatch final : public CUnknownImpl<TestDispatch, IDispatch> {
public:
    struct Member {
        const char16_t* name;
        DISPID id;
    };
    using InvokeFn = std::function<HRESULT(DISPID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*)>;

    TestDispatch(std::vector<Member> members, InvokeFn fn)
        : m_members(std::move(members)), m_fn(std::move(fn)) {}

    HRESULT GetTypeInfoCount(UINT* n) noexcept override {
        *n = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) noexcept override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT, LCID, DISPID* ids) noexcept override {
        std::u16string n(names[0]);
        for (auto& c : n)
            if (c >= 'A' && c <= 'Z') c += 32;
        for (auto& m : m_members) {
            std::u16string k(m.name);
            for (auto& c : k)
                if (c >= 'A' && c <= 'Z') c += 32;
            if (k == n) {
                ids[0] = m.id;
                return S_OK;
            }
        }
        ids[0] = DISPID_UNKNOWN;
        return DISP_E_UNKNOWNNAME;
    }
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* p, VARIANT* result,
                   EXCEPINFO* ei, UINT*) noexcept override {
        return m_fn(id, flags, p, result, ei);
    }

private:
    std::vector<Member> m_members;
    InvokeFn m_fn;
};

// Value of argument i (0 = first) of an Invoke, following VT_BYREF.
const VARIANT& Arg(DISPPARAMS* p, UINT i);
std::u16string Text(const VARIANT& v);

// The host's side of late binding, with locale 0: the DISPID of d's member
// `name`; an Invoke with no arguments; and both, as a host fires an event.
HRESULT IdOf(IDispatch* d, const char16_t* name, DISPID* id);
HRESULT InvokeNoArgs(IDispatch* d, DISPID id, WORD flags, VARIANT* result = nullptr);
HRESULT CallByName(IDispatch* d, const char16_t* name);

struct ReportedError {
    int32_t number = 0;  // VBScript number (low word of a facility-control HRESULT)
    std::u16string source, description, lineText;
    ULONG line = 0;
    LONG column = 0;
};

class TestSite final : public IActiveScriptSite, public IActiveScriptSiteWindow {
public:
    TestSite();
    ~TestSite();
    HRESULT QueryInterface(REFIID riid, void** ppv) noexcept override;
    ULONG AddRef() noexcept override { return ++m_refs; }
    ULONG Release() noexcept override { return --m_refs; }  // owned by the test
    HRESULT GetLCID(LCID*) noexcept override { return E_NOTIMPL; }
    HRESULT GetItemInfo(LPCOLESTR name, DWORD mask, IUnknown** item,
                        ITypeInfo** ti) noexcept override;
    HRESULT GetDocVersionString(BSTR*) noexcept override { return E_NOTIMPL; }
    HRESULT OnScriptTerminate(const VARIANT*, const EXCEPINFO*) noexcept override { return S_OK; }
    HRESULT OnStateChange(SCRIPTSTATE s) noexcept override {
        states.push_back(s);
        return S_OK;
    }
    HRESULT OnScriptError(IActiveScriptError* e) noexcept override;
    HRESULT OnEnterScript() noexcept override {
        ++enters;
        return S_OK;
    }
    HRESULT OnLeaveScript() noexcept override {
        ++leaves;
        return S_OK;
    }
    HRESULT GetWindow(HWND* w) noexcept override {
        *w = nullptr;
        return S_OK;
    }
    HRESULT EnableModeless(BOOL enable) noexcept override {
        modeless.push_back(enable);
        return S_OK;
    }

    std::vector<std::u16string> output;
    std::vector<ReportedError> errors;
    std::vector<SCRIPTSTATE> states;
    std::vector<BOOL> modeless;
    int enters = 0, leaves = 0;
    TestDispatch* host = nullptr;     // "Host": Print, and an OnPrint hook
    TestDispatch* obj = nullptr;      // "Obj"
    TestDispatch* globals = nullptr;  // "Globals": its members are global names
    int hostMember = 0, hostMemberPuts = 0;
    std::function<void(const std::u16string&)> onPrint;
    int objCalls = 0;
    int objValue = 0;
    std::u16string objName = u"obj";
    // Further named items a test adds (borrowed; the test keeps them alive).
    std::vector<std::pair<std::u16string, IDispatch*>> items;

private:
    std::atomic<ULONG> m_refs{1};
};

// One engine with the test site, its items added, ready for ParseScriptText.
struct Session {
    Session();
    ~Session();
    // Parses and connects; answers the HRESULT of the step that failed.
    HRESULT Run(const std::u16string& script);
    // Adds a named item the site answers with d (borrowed).
    void AddItem(const char16_t* name, IDispatch* d);
    // Output lines joined with '|'.
    std::u16string Output() const;
    TestSite site;
    IActiveScript* script = nullptr;
    IActiveScriptParse* parse = nullptr;
};

}  // namespace vbstest
