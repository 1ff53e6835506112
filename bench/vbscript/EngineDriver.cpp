// The script side of the engine comparison (EngineGoals.cpp): the same three
// loads run on whichever engine this file is compiled against. It is built
// twice, once with today's engine and once with the earlier one under other
// names, and ENGINE_DRIVER names the namespace each build answers in.
#include "bench/vbscript/EngineDriver.h"

#include <ctime>
#include <string>

#include "tests/vbscript/TestHost.h"

namespace ENGINE_DRIVER {
namespace {

double threadSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// A session as the data script sees it: Item(i) (the default member) answers
// the i-th of the forty values, as texts.
vbstest::TestDispatch* newSession() {
    return new vbstest::TestDispatch(
        {{u"Item", 0}}, [](DISPID id, WORD, DISPPARAMS* p, VARIANT* r, EXCEPINFO*) -> HRESULT {
            if (id != 0 || !p || p->cArgs != 1) return DISP_E_MEMBERNOTFOUND;
            VARIANT idx;
            VariantInit(&idx);
            if (FAILED(VariantChangeType(&idx, &vbstest::Arg(p, 0), 0, VT_I4)))
                return DISP_E_TYPEMISMATCH;
            const std::u16string& v = SessionValue(idx.lVal);
            if (r) {
                r->vt = VT_BSTR;
                r->bstrVal = SysAllocStringLen(v.data(), static_cast<UINT>(v.size()));
            }
            return S_OK;
        });
}

}  // namespace

double DataScriptSeconds(int sessions, std::u16string* result) {
    vbstest::Session s;
    if (FAILED(s.Run(kDataScript))) return -1;
    IDispatch* disp = nullptr;
    if (FAILED(s.script->GetScriptDispatch(nullptr, &disp)) || !disp) return -1;
    DISPID id;
    if (FAILED(vbstest::IdOf(disp, u"OnIncomingSession", &id))) return -1;
    vbstest::TestDispatch* session = newSession();
    double t0 = threadSeconds();
    HRESULT hr = S_OK;
    VARIANT out;
    VariantInit(&out);
    for (int k = 0; k < sessions && SUCCEEDED(hr); ++k) {
        VARIANT arg;
        arg.vt = VT_DISPATCH;
        arg.pdispVal = session;
        DISPPARAMS dp{&arg, nullptr, 1, 0};
        VariantClear(&out);
        hr = disp->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &dp, &out, nullptr, nullptr);
    }
    double t = threadSeconds() - t0;
    DISPID last;
    if (SUCCEEDED(hr) && result && SUCCEEDED(vbstest::IdOf(disp, u"lastText", &last))) {
        VARIANT v;
        VariantInit(&v);
        vbstest::InvokeNoArgs(disp, last, DISPATCH_PROPERTYGET, &v);
        *result = vbstest::Text(v);
        VariantClear(&v);
    }
    VariantClear(&out);
    session->Release();
    disp->Release();
    return SUCCEEDED(hr) && s.site.errors.empty() ? t : -1;
}

double ScriptSeconds(const std::u16string& text, std::u16string* output) {
    vbstest::Session s;
    double t0 = threadSeconds();
    HRESULT hr = s.Run(text);
    double t = threadSeconds() - t0;
    if (output) *output = s.Output();
    return SUCCEEDED(hr) && s.site.errors.empty() ? t : -1;
}

}  // namespace ENGINE_DRIVER
