/*
 * Plays the application around the script engine, so tests can run a script and see what it did.
 * Session creates the engine, gives it a TestSite and registers the names Host, Obj and Globals;
 * Run parses a text and then connects the engine, which executes it. The engine fetches the named
 * objects through GetItemInfo, and their handlers write printed lines, property values and call
 * counts into the site. Errors arrive in OnScriptError, and tests read the site after Run returns.
 * The site must outlive the engine, because the handlers point back to it.
 */
#include "tests/vbscript/TestHost.h"

#include "platform/mfc/Locale.h"

#include <cstring>

namespace vbstest {

// DISPPARAMS holds its arguments last to first: with two of them, argument 0 is rgvarg[1]. i must
// be below cArgs, or the unsigned index wraps. One level of VARIANT reference is followed.
const VARIANT& Arg(DISPPARAMS* p, UINT i) {
    const VARIANT& v = p->rgvarg[p->cArgs - 1 - i];
    return v.vt == (VT_BYREF | VT_VARIANT) ? *v.pvarVal : v;
}

HRESULT IdOf(IDispatch* d, const char16_t* name, DISPID* id) {
    LPOLESTR n = const_cast<LPOLESTR>(name);
    return d->GetIDsOfNames(IID_NULL, &n, 1, 0, id);
}

HRESULT InvokeNoArgs(IDispatch* d, DISPID id, WORD flags, VARIANT* result) {
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    return d->Invoke(id, IID_NULL, 0, flags, &none, result, nullptr, nullptr);
}

HRESULT CallByName(IDispatch* d, const char16_t* name) {
    DISPID id;
    HRESULT hr = IdOf(d, name, &id);
    return FAILED(hr) ? hr : InvokeNoArgs(d, id, DISPATCH_METHOD);
}

// Objects, Null and arrays are named before the conversion, which for an object could run its
// default property. VARIANT_ALPHABOOL gives True and False as words, not -1 and 0.
std::u16string Text(const VARIANT& v0) {
    const VARIANT& v = v0.vt == (VT_BYREF | VT_VARIANT) ? *v0.pvarVal : v0;
    VARIANT t;
    VariantInit(&t);
    if (v.vt == VT_DISPATCH) return v.pdispVal ? u"<object>" : u"<nothing>";
    if (v.vt == VT_NULL) return u"<null>";
    if (v.vt & VT_ARRAY) return u"<array>";
    if (FAILED(VariantChangeType(&t, &v, VARIANT_ALPHABOOL, VT_BSTR))) return u"<?>";
    std::u16string s = BstrToU16(t.bstrVal);
    VariantClear(&t);
    return s;
}

namespace {

// An enumerator over 1, 2, 3.
class CountEnum final : public CUnknownImpl<CountEnum, IEnumVARIANT> {
public:
    HRESULT Next(ULONG celt, VARIANT* out, ULONG* fetched) noexcept override {
        ULONG got = 0;
        // With celt 2 the first call gives 1 and 2 with S_OK, the second gives 3 alone with
        // S_FALSE, which tells the caller the run has ended.
        while (got < celt && m_next <= 3) {
            out[got].vt = VT_I4;
            out[got].lVal = m_next++;
            ++got;
        }
        if (fetched) *fetched = got;
        return got == celt ? S_OK : S_FALSE;
    }
    HRESULT Skip(ULONG n) noexcept override {
        m_next += static_cast<int>(n);
        return S_OK;
    }
    HRESULT Reset() noexcept override {
        m_next = 1;
        return S_OK;
    }
    HRESULT Clone(IEnumVARIANT**) noexcept override { return E_NOTIMPL; }

private:
    int m_next = 1;
};

// Every engine in the tests and benchmarks formats and parses in en-US,
// whatever the machine's locale.
const CPinnedLocale kEnUs;

void setResult(VARIANT* r, int32_t v) {
    if (!r) return;
    VariantClear(r);
    r->vt = VT_I4;
    r->lVal = v;
}

}  // namespace

TestSite::TestSite() {
    host = new TestDispatch(
        {{u"Print", 1}}, [this](DISPID id, WORD, DISPPARAMS* p, VARIANT*, EXCEPINFO*) -> HRESULT {
            if (id != 1) return DISP_E_MEMBERNOTFOUND;
            if (p->cArgs != 1) return DISP_E_BADPARAMCOUNT;
            output.push_back(Text(Arg(p, 0)));
            // Runs while the script is still inside Print, which lets a test interrupt it at a
            // known point.
            if (onPrint) onPrint(output.back());
            return S_OK;
        });
    // Globals: HostMember, a property scripts reach without qualification.
    globals = new TestDispatch(
        {{u"HostMember", 1}},
        [this](DISPID id, WORD flags, DISPPARAMS* p, VARIANT* r, EXCEPINFO*) -> HRESULT {
            if (id != 1) return DISP_E_MEMBERNOTFOUND;
            if (flags & DISPATCH_PROPERTYPUT) {
                // Counted before the conversion, so a put that fails with a type mismatch counts
                // too. The new value of a put is rgvarg[0].
                ++hostMemberPuts;
                VARIANT t;
                VariantInit(&t);
                if (FAILED(VariantChangeType(&t, &p->rgvarg[0], 0, VT_I4)))
                    return DISP_E_TYPEMISMATCH;
                hostMember = t.lVal;
                return S_OK;
            }
            setResult(r, hostMember);
            return S_OK;
        });
    // Obj: Value (default), Name, Add(a, b), Item(i), Items (_NewEnum), Fail, Twice(ByRef x),
    // FailWith(hr): that HRESULT; FailHelp: an exception with help; Fill(a): writes "filled"
    // into a(0) of the array passed by reference and answers the argument's VARTYPE; Shape(a):
    // the VARTYPE of what a VT_BYREF | VT_VARIANT argument points at.
    obj = new TestDispatch(
        {{u"Value", 0},
         {u"Name", 1},
         {u"Add", 2},
         {u"Item", 3},
         {u"Fail", 4},
         {u"Twice", 5},
         {u"_NewEnum", DISPID_NEWENUM},
         {u"Calls", 6},
         {u"FailWith", 7},
         {u"FailHelp", 8},
         {u"Fill", 9},
         {u"Shape", 10}},
        [this](DISPID id, WORD flags, DISPPARAMS* p, VARIANT* r, EXCEPINFO* ei) -> HRESULT {
            bool put = flags & DISPATCH_PROPERTYPUT;
            switch (id) {
            case 0:
                if (put) {
                    VARIANT t;
                    VariantInit(&t);
                    if (FAILED(VariantChangeType(&t, &p->rgvarg[0], 0, VT_I4)))
                        return DISP_E_TYPEMISMATCH;
                    objValue = t.lVal;
                    return S_OK;
                }
                if (p->cArgs == 1) {  // obj(i): the item i * 10
                    VARIANT t;
                    VariantInit(&t);
                    VariantChangeType(&t, &Arg(p, 0), 0, VT_I4);
                    setResult(r, t.lVal * 10);
                    return S_OK;
                }
                setResult(r, objValue);
                return S_OK;
            case 1:
                if (put) {
                    objName = Text(p->rgvarg[0]);
                    return S_OK;
                }
                if (r) {
                    r->vt = VT_BSTR;
                    r->bstrVal = SysAllocString(objName);
                }
                return S_OK;
            case 2: {
                // Counted before the arguments are checked, so a call with the wrong number of
                // them still shows in Calls.
                ++objCalls;
                if (p->cArgs != 2) return DISP_E_BADPARAMCOUNT;
                VARIANT a, b;
                VariantInit(&a);
                VariantInit(&b);
                if (FAILED(VariantChangeType(&a, &Arg(p, 0), 0, VT_I4)) ||
                    FAILED(VariantChangeType(&b, &Arg(p, 1), 0, VT_I4)))
                    return DISP_E_TYPEMISMATCH;
                setResult(r, a.lVal + b.lVal);
                return S_OK;
            }
            case 3: {
                if (p->cArgs != 1) return DISP_E_BADPARAMCOUNT;
                VARIANT t;
                VariantInit(&t);
                VariantChangeType(&t, &Arg(p, 0), 0, VT_I4);
                if (t.lVal < 1 || t.lVal > 3) return DISP_E_BADINDEX;
                setResult(r, t.lVal * 100);
                return S_OK;
            }
            case 4:
                if (ei) {
                    *ei = EXCEPINFO{};
                    // 0x800A0000 is the facility of script errors; OnScriptError strips it and
                    // 1234 remains.
                    ei->scode = static_cast<SCODE>(0x800A0000u | 1234);
                    ei->bstrSource = SysAllocString(u"TestObject");
                    ei->bstrDescription = SysAllocString(u"it failed");
                }
                return DISP_E_EXCEPTION;
            case 5: {
                // Argument 0 is taken raw, without Arg, because the handler writes back through
                // the reference; a plain value is refused.
                VARIANT& a = p->rgvarg[p->cArgs - 1];
                if (a.vt != (VT_BYREF | VT_VARIANT)) return DISP_E_TYPEMISMATCH;
                VARIANT t;
                VariantInit(&t);
                // The number is converted into t first, since VariantClear wipes the source: 2
                // becomes 4 in place.
                VariantChangeType(&t, a.pvarVal, 0, VT_I4);
                VariantClear(a.pvarVal);
                a.pvarVal->vt = VT_I4;
                a.pvarVal->lVal = t.lVal * 2;
                return S_OK;
            }
            case 6: setResult(r, objCalls); return S_OK;
            case 7: {
                VARIANT t;
                VariantInit(&t);
                VariantChangeType(&t, &Arg(p, 0), 0, VT_I4);
                // A script's &H80070005& arrives as a negative 32-bit number, and the cast keeps
                // its bits.
                return static_cast<HRESULT>(t.lVal);
            }
            case 8:
                if (ei) {
                    *ei = EXCEPINFO{};
                    // The error number goes in wCode here and scode stays 0, the other way an
                    // EXCEPINFO can carry it.
                    ei->wCode = 1234;
                    ei->bstrDescription = SysAllocString(u"with help");
                    ei->bstrHelpFile = SysAllocString(u"help.chm");
                    ei->dwHelpContext = 42;
                }
                return DISP_E_EXCEPTION;
            case 9: {
                VARIANT& a = p->rgvarg[p->cArgs - 1];
                SAFEARRAY* psa = nullptr;
                // The wrapper is optional and the array inside may come directly or by one more
                // reference, as fixed arrays do; other types leave psa null and are refused.
                const VARIANT* inner = a.vt == (VT_BYREF | VT_VARIANT) ? a.pvarVal : &a;
                if (inner->vt == (VT_ARRAY | VT_BYREF | VT_VARIANT))
                    psa = *inner->pparray;
                else if (inner->vt == (VT_ARRAY | VT_VARIANT))
                    psa = inner->parray;
                if (!psa) return DISP_E_TYPEMISMATCH;
                LONG at = 0;
                VARIANT v;
                v.vt = VT_BSTR;
                v.bstrVal = SysAllocString(u"filled");
                // The array stores its own copy of the element, so v is cleared on success and
                // failure alike.
                HRESULT hr = SafeArrayPutElement(psa, &at, &v);
                VariantClear(&v);
                if (FAILED(hr)) return hr;
                setResult(r, a.vt);
                return S_OK;
            }
            case 10: {
                const VARIANT& a = p->rgvarg[p->cArgs - 1];
                if (a.vt != (VT_BYREF | VT_VARIANT)) return DISP_E_TYPEMISMATCH;
                setResult(r, a.pvarVal->vt);
                return S_OK;
            }
            case DISPID_NEWENUM:
                if (r) {
                    r->vt = VT_UNKNOWN;
                    // A new enumerator for each request, so nested or repeated loops over Obj
                    // start at 1.
                    r->punkVal = new CountEnum;
                }
                return S_OK;
            default: return DISP_E_MEMBERNOTFOUND;
            }
        });
}

TestSite::~TestSite() {
    globals->Release();
    host->Release();
    obj->Release();
}

HRESULT TestSite::QueryInterface(REFIID riid, void** ppv) noexcept {
    // IUnknown is answered through IActiveScriptSite so that its pointer stays the same whichever
    // interface is asked; the two bases have different addresses, hence the casts.
    if (riid == IID_IUnknown || riid == IID_IActiveScriptSite) {
        *ppv = static_cast<IActiveScriptSite*>(this);
    } else if (riid == IID_IActiveScriptSiteWindow) {
        *ppv = static_cast<IActiveScriptSiteWindow*>(this);
    } else {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

HRESULT TestSite::GetItemInfo(LPCOLESTR name, DWORD mask, IUnknown** item,
                              ITypeInfo** ti) noexcept {
    if (ti) *ti = nullptr;
    // Objects are handed out but not type information; a request for ITypeInfo alone is refused,
    // with ti already cleared.
    if (!(mask & SCRIPTINFO_IUNKNOWN) || !item) return E_INVALIDARG;
    *item = nullptr;
    std::u16string n(name);
    if (n == u"Host")
        *item = host;
    else if (n == u"Obj")
        *item = obj;
    else if (n == u"Globals")
        *item = globals;
    // Comes after the fixed names and does not stop at a hit, so an added item replaces a built-in
    // one and the last of two equal names wins.
    for (const auto& [itemName, d] : items)
        if (n == itemName) *item = d;
    if (!*item) return TYPE_E_ELEMENTNOTFOUND;
    (*item)->AddRef();
    return S_OK;
}

HRESULT TestSite::OnScriptError(IActiveScriptError* e) noexcept {
    ReportedError r;
    EXCEPINFO ei{};
    e->GetExceptionInfo(&ei);
    uint32_t sc = static_cast<uint32_t>(ei.scode);
    // 0x800A000B becomes 11, while an HRESULT of another facility, such as E_ABORT, is kept whole
    // as a negative number.
    r.number = (sc & 0xFFFF0000u) == 0x800A0000u ? static_cast<int32_t>(sc & 0xFFFF)
                                                 : static_cast<int32_t>(sc);
    r.source = BstrToU16(ei.bstrSource);
    r.description = BstrToU16(ei.bstrDescription);
    // GetExceptionInfo leaves these strings to the caller; they are freed once copied.
    SysFreeString(ei.bstrSource);
    SysFreeString(ei.bstrDescription);
    SysFreeString(ei.bstrHelpFile);
    DWORD ctx;
    e->GetSourcePosition(&ctx, &r.line, &r.column);
    BSTR text = nullptr;
    e->GetSourceLineText(&text);
    r.lineText = BstrToU16(text);
    SysFreeString(text);
    errors.push_back(r);
    return S_OK;
}

Session::Session() {
    CreateVBScriptEngine(IID_IActiveScript, reinterpret_cast<void**>(&script));
    script->QueryInterface(IID_IActiveScriptParse, reinterpret_cast<void**>(&parse));
    // The site is set before items are named and before text is parsed, so the engine has someone
    // to ask for them.
    script->SetScriptSite(&site);
    parse->InitNew();
    script->AddNamedItem(u"Host", SCRIPTITEM_ISVISIBLE | SCRIPTITEM_ISSOURCE);
    script->AddNamedItem(u"Obj", SCRIPTITEM_ISVISIBLE);
    // GLOBALMEMBERS lets scripts write HostMember without a prefix; Host and Obj need their names.
    script->AddNamedItem(u"Globals", SCRIPTITEM_ISVISIBLE | SCRIPTITEM_GLOBALMEMBERS);
}

// The engine is closed and released in the body, before the site member is destroyed, because its
// objects call back into that site.
Session::~Session() {
    if (script) {
        script->SetScriptState(SCRIPTSTATE_DISCONNECTED);
        script->InterruptScriptThread(SCRIPTTHREADID_ALL, nullptr, 0);
        script->Close();
    }
    if (parse) parse->Release();
    if (script) script->Release();
}

// A text that does not parse ends Run early and nothing of it runs. Global code runs on the change
// to CONNECTED, so that call's result carries run-time failures.
HRESULT Session::Run(const std::u16string& text) {
    HRESULT hr = parse->ParseScriptText(text.c_str(), nullptr, nullptr, nullptr, 0, 0,
                                        SCRIPTTEXT_ISVISIBLE, nullptr, nullptr);
    if (FAILED(hr)) return hr;
    return script->SetScriptState(SCRIPTSTATE_CONNECTED);
}

void Session::AddItem(const char16_t* name, IDispatch* d) {
    // Stored first, so GetItemInfo can answer as soon as the engine learns the name. Items have to
    // be added before Run.
    site.items.emplace_back(name, d);
    script->AddNamedItem(name, SCRIPTITEM_ISVISIBLE);
}

std::u16string Session::Output() const {
    std::u16string s;
    for (size_t i = 0; i < site.output.size(); ++i) {
        if (i) s += u'|';
        s += site.output[i];
    }
    return s;
}

}  // namespace vbstest
