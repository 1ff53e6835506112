// The script-engine interfaces a host drives a script engine through, and the
// factory of our VBScript engine.
//
// Interfaces are abstract structs in slot order (after the IUnknown methods),
// with the standard IIDs. Positions are 0-based lines (counted from the
// host's starting line) and 0-based characters.
#pragma once

#include "platform/com/Variant.h"

#ifndef ORDL_HWND_DEFINED
#define ORDL_HWND_DEFINED
struct HWND__;
using HWND = HWND__*;
#endif

struct ITypeInfo;

enum SCRIPTSTATE : int32_t {
    SCRIPTSTATE_UNINITIALIZED = 0,
    SCRIPTSTATE_STARTED = 1,
    SCRIPTSTATE_CONNECTED = 2,
    SCRIPTSTATE_DISCONNECTED = 3,
    SCRIPTSTATE_CLOSED = 4,
    SCRIPTSTATE_INITIALIZED = 5,
};

enum SCRIPTTHREADSTATE : int32_t {
    SCRIPTTHREADSTATE_NOTINSCRIPT = 0,
    SCRIPTTHREADSTATE_RUNNING = 1,
};

using SCRIPTTHREADID = DWORD;
constexpr SCRIPTTHREADID SCRIPTTHREADID_CURRENT = static_cast<SCRIPTTHREADID>(-1);
constexpr SCRIPTTHREADID SCRIPTTHREADID_BASE = static_cast<SCRIPTTHREADID>(-2);
constexpr SCRIPTTHREADID SCRIPTTHREADID_ALL = static_cast<SCRIPTTHREADID>(-3);

// AddNamedItem flags.
constexpr DWORD SCRIPTITEM_ISVISIBLE = 0x00000002;
constexpr DWORD SCRIPTITEM_ISSOURCE = 0x00000004;
constexpr DWORD SCRIPTITEM_GLOBALMEMBERS = 0x00000008;
constexpr DWORD SCRIPTITEM_ISPERSISTENT = 0x00000040;
constexpr DWORD SCRIPTITEM_CODEONLY = 0x00000200;
constexpr DWORD SCRIPTITEM_NOCODE = 0x00000400;

// GetItemInfo masks.
constexpr DWORD SCRIPTINFO_IUNKNOWN = 0x00000001;
constexpr DWORD SCRIPTINFO_ITYPEINFO = 0x00000002;

// ParseScriptText flags.
constexpr DWORD SCRIPTTEXT_DELAYEXECUTION = 0x00000001;
constexpr DWORD SCRIPTTEXT_ISVISIBLE = 0x00000002;
constexpr DWORD SCRIPTTEXT_ISEXPRESSION = 0x00000020;
constexpr DWORD SCRIPTTEXT_ISPERSISTENT = 0x00000040;
constexpr DWORD SCRIPTTEXT_HOSTMANAGESSOURCE = 0x00000080;

// InterruptScriptThread flags.
constexpr DWORD SCRIPTINTERRUPT_DEBUG = 0x00000001;
constexpr DWORD SCRIPTINTERRUPT_RAISEEXCEPTION = 0x00000002;

// The engine reported the failure to the site's OnScriptError already.
constexpr HRESULT SCRIPT_E_REPORTED = MAKE_HRESULT_(0x80020101);

struct IActiveScriptError : IUnknown {
    virtual HRESULT GetExceptionInfo(EXCEPINFO* info) noexcept = 0;
    virtual HRESULT GetSourcePosition(DWORD* sourceContext, ULONG* line,
                                      LONG* character) noexcept = 0;
    virtual HRESULT GetSourceLineText(BSTR* line) noexcept = 0;
};

struct IActiveScriptSite : IUnknown {
    virtual HRESULT GetLCID(LCID* lcid) noexcept = 0;
    virtual HRESULT GetItemInfo(LPCOLESTR name, DWORD returnMask, IUnknown** item,
                                ITypeInfo** typeInfo) noexcept = 0;
    virtual HRESULT GetDocVersionString(BSTR* version) noexcept = 0;
    virtual HRESULT OnScriptTerminate(const VARIANT* result, const EXCEPINFO* info) noexcept = 0;
    virtual HRESULT OnStateChange(SCRIPTSTATE state) noexcept = 0;
    virtual HRESULT OnScriptError(IActiveScriptError* error) noexcept = 0;
    virtual HRESULT OnEnterScript() noexcept = 0;
    virtual HRESULT OnLeaveScript() noexcept = 0;
};

struct IActiveScriptSiteWindow : IUnknown {
    virtual HRESULT GetWindow(HWND* window) noexcept = 0;
    virtual HRESULT EnableModeless(BOOL enable) noexcept = 0;
};

struct IActiveScript : IUnknown {
    virtual HRESULT SetScriptSite(IActiveScriptSite* site) noexcept = 0;
    virtual HRESULT GetScriptSite(REFIID riid, void** site) noexcept = 0;
    virtual HRESULT SetScriptState(SCRIPTSTATE state) noexcept = 0;
    virtual HRESULT GetScriptState(SCRIPTSTATE* state) noexcept = 0;
    virtual HRESULT Close() noexcept = 0;
    virtual HRESULT AddNamedItem(LPCOLESTR name, DWORD flags) noexcept = 0;
    virtual HRESULT AddTypeLib(REFGUID libid, DWORD major, DWORD minor, DWORD flags) noexcept = 0;
    virtual HRESULT GetScriptDispatch(LPCOLESTR itemName, IDispatch** dispatch) noexcept = 0;
    virtual HRESULT GetCurrentScriptThreadID(SCRIPTTHREADID* id) noexcept = 0;
    virtual HRESULT GetScriptThreadID(DWORD systemThreadId, SCRIPTTHREADID* id) noexcept = 0;
    virtual HRESULT GetScriptThreadState(SCRIPTTHREADID id, SCRIPTTHREADSTATE* state) noexcept = 0;
    virtual HRESULT InterruptScriptThread(SCRIPTTHREADID id, const EXCEPINFO* info,
                                          DWORD flags) noexcept = 0;
    virtual HRESULT Clone(IActiveScript** script) noexcept = 0;
};

struct IActiveScriptParse : IUnknown {
    virtual HRESULT InitNew() noexcept = 0;
    virtual HRESULT AddScriptlet(LPCOLESTR defaultName, LPCOLESTR code, LPCOLESTR itemName,
                                 LPCOLESTR subItemName, LPCOLESTR eventName, LPCOLESTR delimiter,
                                 ULONGLONG sourceContext, ULONG startingLine, DWORD flags,
                                 BSTR* name, EXCEPINFO* info) noexcept = 0;
    virtual HRESULT ParseScriptText(LPCOLESTR code, LPCOLESTR itemName, IUnknown* context,
                                    LPCOLESTR delimiter, ULONGLONG sourceContext,
                                    ULONG startingLine, DWORD flags, VARIANT* result,
                                    EXCEPINFO* info) noexcept = 0;
};

extern const IID IID_IActiveScript;
extern const IID IID_IActiveScriptParse;
extern const IID IID_IActiveScriptSite;
extern const IID IID_IActiveScriptSiteWindow;
extern const IID IID_IActiveScriptError;
extern const CLSID CLSID_VBScript;
// The engine's RegExp object, ProgID "VBScript.RegExp".
extern const CLSID CLSID_VBScriptRegExp;

ORDL_INTERFACE_ID(IActiveScript, IID_IActiveScript);
ORDL_INTERFACE_ID(IActiveScriptParse, IID_IActiveScriptParse);
ORDL_INTERFACE_ID(IActiveScriptSite, IID_IActiveScriptSite);
ORDL_INTERFACE_ID(IActiveScriptSiteWindow, IID_IActiveScriptSiteWindow);
ORDL_INTERFACE_ID(IActiveScriptError, IID_IActiveScriptError);

// A new engine, answering riid (IActiveScript, IActiveScriptParse, IUnknown).
HRESULT CreateVBScriptEngine(REFIID riid, void** ppv) noexcept;

// Makes the engine creatable by CoCreateInstance with ProgID "VBScript", and
// its RegExp object with "VBScript.RegExp": class objects registered in this
// process and the ProgIDs' keys in HKEY_CLASSES_ROOT. Idempotent.
HRESULT RegisterVBScriptEngine() noexcept;

// The most one script may hold in texts and arrays together, in bytes
// (default 1 GB): past it the script gets error 7 (out of memory).
void SetVBScriptMemoryLimit(uint64_t bytes) noexcept;
uint64_t VBScriptMemoryLimit() noexcept;
