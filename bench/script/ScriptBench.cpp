// Two figures, each against its own comparison in the same run:
//  1. typing one character into a script and repainting the editor, at 20,000 lines against
//     200 lines (only the lines shown are coloured, so the two should cost the same);
//  2. raising OnIncomingSession with an empty handler through the data script host against
//     calling the same function straight through the engine's dispatch.
#include "core/QuartoProject.h"
#include "core/Session.h"
#include "core/interfaces/TypeLibrary.h"
#include "designer/script/CodeEdit.h"
#include "exchange/pathway/DataPathway.h"
#include "exchange/pathway/DataScript.h"
#include "platform/com/Dispatch.h"
#include "platform/vbscript/ActiveScript.h"

#include <QApplication>
#include <QKeyEvent>

#include <chrono>
#include <cstdio>

namespace {

using Clock = std::chrono::steady_clock;

// Builds a fresh editor over a document of the given size and returns the mean microseconds per
// key. Only the key loop is timed, not the filling of the text. The total is divided by keys, so
// keys must be above zero.
double TypingMicros(int lines, int keys) {
    CVBScriptColourer colourer;
    CCodeEdit edit(nullptr, 100);
    edit.resize(600, 400);
    edit.show();
    edit.SetColourer(&colourer);
    QString text;
    for (int i = 0; i < lines; ++i)
        text += QStringLiteral("  If x(%1) > 0 Then y = \"text\" ' comment\r\n").arg(i);
    edit.SetText(text);
    edit.SetCaret({2, lines / 2});
    edit.EnsureVisible(2, lines / 2);
    // The first paint and the events left over from the set-up are done here, or the first key
    // would be charged for them.
    edit.viewport()->repaint();
    QCoreApplication::processEvents();
    const auto start = Clock::now();
    for (int k = 0; k < keys; ++k) {
        // The key code is 0, so the character reaches the editor only as the event's text.
        // sendEvent delivers at once and takes no ownership, which is why the event can live on
        // the stack.
        QKeyEvent ev(QEvent::KeyPress, 0, Qt::NoModifier, QStringLiteral("a"));
        QApplication::sendEvent(&edit, &ev);
        // repaint() paints before it returns. update() would only queue a paint, and the cost
        // could fall outside the key that caused it.
        edit.viewport()->repaint();
        QCoreApplication::processEvents();  // the change notification
    }
    const double us =
        std::chrono::duration<double, std::micro>(Clock::now() - start).count() / keys;
    edit.SetColourer(nullptr);
    return us;
}

// Both loops use the same session, script source and number of calls, so the ratio shows what the
// host adds to a bare Invoke.
void EventFigures() {
    RegisterVBScriptEngine();
    RegisterOrdlTypeLibrary(u"/opt/ordl/bin/ORDL");
    auto* project = new CQuartoProject();
    {
        CDataPathway pathway(project);
        auto* script = static_cast<CDataScript*>(pathway.GetScript());
        script->SetText(u"Function OnIncomingSession(theSession)\r\nEnd Function\r\n"_qs);
        script->SetEnabled(TRUE);
        script->Compile();
        CSession* session = new CSession(project, TRUE);
        // The elapsed nanoseconds are divided by this count: a loop of 0.1 s is 100,000,000 /
        // 200,000 = 500 ns per call.
        const int n = 200000;
        auto start = Clock::now();
        for (int i = 0; i < n; ++i) script->FireOnIncomingSession(session);
        const double viaHost =
            std::chrono::duration<double, std::nano>(Clock::now() - start).count() / n;

        // The same call made by hand: a fresh engine with the same script, its dispatch held.
        IActiveScript* engine = nullptr;
        IActiveScriptParse* parse = nullptr;
        CreateVBScriptEngine(IID_IActiveScript, reinterpret_cast<void**>(&engine));
        engine->QueryInterface(IID_IActiveScriptParse, reinterpret_cast<void**>(&parse));
        // The site lives on the stack and its reference counts are constants, so no Release ever
        // deletes it. It must outlive the engine's use of it.
        struct NullSite : IActiveScriptSite {
            HRESULT QueryInterface(REFIID, void** p) noexcept override {
                *p = this;
                return S_OK;
            }
            ULONG AddRef() noexcept override { return 2; }
            ULONG Release() noexcept override { return 1; }
            HRESULT GetLCID(LCID*) noexcept override { return E_NOTIMPL; }
            HRESULT GetItemInfo(LPCOLESTR, DWORD, IUnknown**, ITypeInfo**) noexcept override {
                return TYPE_E_ELEMENTNOTFOUND;
            }
            HRESULT GetDocVersionString(BSTR*) noexcept override { return E_NOTIMPL; }
            HRESULT OnScriptTerminate(const VARIANT*, const EXCEPINFO*) noexcept override {
                return S_OK;
            }
            HRESULT OnStateChange(SCRIPTSTATE) noexcept override { return S_OK; }
            HRESULT OnScriptError(IActiveScriptError*) noexcept override { return S_OK; }
            HRESULT OnEnterScript() noexcept override { return S_OK; }
            HRESULT OnLeaveScript() noexcept override { return S_OK; }
        } site;
        // The order matters: the site is set first, InitNew readies the parser before it takes
        // text, and the connected state comes before the dispatch is asked for the function.
        engine->SetScriptSite(&site);
        parse->InitNew();
        parse->ParseScriptText(u"Function OnIncomingSession(theSession)\r\nEnd Function\r\n",
                               nullptr, nullptr, nullptr, 0, 0, SCRIPTTEXT_ISVISIBLE, nullptr,
                               nullptr);
        engine->SetScriptState(SCRIPTSTATE_CONNECTED);
        IDispatch* d = nullptr;
        engine->GetScriptDispatch(nullptr, &d);
        DISPID id = 0;
        LPOLESTR names[] = {const_cast<LPOLESTR>(u"OnIncomingSession")};
        // The name is looked up once, outside the clock, so the loop below measures Invoke and its
        // arguments alone.
        d->GetIDsOfNames(IID_NULL, names, 1, 0, &id);
        ISession* s = session->GetISession();
        start = Clock::now();
        for (int i = 0; i < n; ++i) {
            VARIANT arg;
            arg.vt = VT_DISPATCH;
            // The argument borrows the pointer held by s: no AddRef here, and so no VariantClear
            // of arg after the call.
            arg.pdispVal = s;
            DISPPARAMS dp{&arg, nullptr, 1, 0};
            VARIANT r;
            VariantInit(&r);
            d->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &dp, &r, nullptr, nullptr);
            VariantClear(&r);
        }
        const double direct =
            std::chrono::duration<double, std::nano>(Clock::now() - start).count() / n;
        s->Release();
        d->Release();
        parse->Release();
        // Close comes while site is still in scope, so the engine can let go of it properly.
        engine->Close();
        engine->Release();
        session->ExternalRelease();
        std::printf(
            "OnIncomingSession, empty handler: host %.0f ns, direct dispatch %.0f ns, "
            "ratio %.2f (goal: at most 3)\n",
            viaHost, direct, viaHost / direct);
    }
    // The inner block has ended by now, so the pathway built on this project is destroyed before
    // the project is released.
    project->Detach();
    project->ExternalRelease();
}

}  // namespace

int main(int argc, char** argv) {
    // Qt picks its platform when QApplication is constructed, so this has to come first. A value
    // already set by the user is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // The result is dropped. Without this run, one-time costs would land in small, the divisor,
    // and make the ratio look better than it is.
    TypingMicros(200, 50);  // warm-up
    const double small = TypingMicros(200, 400);
    const double large = TypingMicros(20000, 400);
    std::printf(
        "typing and repainting: 200 lines %.1f us, 20,000 lines %.1f us, ratio %.2f "
        "(goal: at most 2)\n",
        small, large, large / small);
    EventFigures();
    return 0;
}
