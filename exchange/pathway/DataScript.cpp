/*
 * Runs a project's data script in the VBScript engine and turns what the script returns into
 * decisions for the pathway. CompileScript builds a fresh engine around the script text, and the
 * engine reaches the project and reports errors through the Site object. The FireOn... methods all
 * go through FireEvent, which finds the handler by name, calls it and reads its result. A runtime
 * error sets m_error, which stops further events until the next compile. A failed compile closes
 * the engine instead, and events then stop at the missing engine. Boxes, log lines and the main
 * window come from a replaceable CDataScriptUi.
 */
#include "exchange/pathway/DataScript.h"

#include "exchange/pathway/DataPathway.h"

#include "core/QuartoProject.h"
#include "core/Session.h"
#include "core/interfaces/ITelegram.h"
#include "core/interfaces/TypeLibrary.h"
#include "platform/com/ComRuntime.h"
#include "platform/com/Dispatch.h"
#include "platform/mfc/Archive.h"
#include "platform/mfc/CodePage.h"
#include "platform/mfc/Notices.h"
#include "platform/mfc/Services.h"

#include <atomic>

namespace {
// Events of every project's data script running now (the script's own events nest).
int g_eventsRunning = 0;
}  // namespace

bool IsDataScriptEventRunning() noexcept { return g_eventsRunning > 0; }

// The answer tells whether the text was reported here. False means that no data script event runs
// or that a user command is under way, and nothing has been shown or logged then.
bool ReportUnattendedScriptMessage(const QString& text) {
    if (!IsDataScriptEventRunning() || IsUserCommandRunning()) return false;
    PathwayReport(QStringLiteral("Data Script"), QStringLiteral("Data Script: ") + text,
                  MB_ICONINFORMATION, QString());
    return true;
}

namespace {

// Borrowed, not owned: the object given to SetDataScriptUi must stay alive until another one or
// null replaces it.
CDataScriptUi* g_ui = nullptr;

const char kDefaultScript[] =
    "' Process incoming sessions from Pocket PCs\n"
    "Function OnIncomingSession (theSession)\n"
    "\tOnIncomingSession = True ' Default processing\n"
    "End Function\n"
    "\n"
    "' Process source sessions from XML\n"
    "Function OnSourceSession (theSession)\n"
    "\tOnSourceSession = True ' Default processing\n"
    "End Function\n"
    "\n"
    "' Idle processing\n"
    "Sub OnIdle\n"
    "\t' Insert code\n"
    "End Sub\n"
    "\n"
    "' Process incoming telegrams\n"
    "Sub OnTelegram (theTelegram)\n"
    "\t' Insert code\n"
    "End Sub\n"
    "\n"
    "' Session dispatched and accepted by client\n"
    "Sub OnAcceptSession (sGUID)\n"
    "\t' Acknowledged\n"
    "End Sub\n";

// Logged for a script that compiled but failed later in an event: its engine still exists, but
// m_error blocks it. FireEvent writes it once per error, not once per skipped event.
const char kSkipped[] =
    "Data script processing skipped because of a previous script error.  Edit your data script "
    "or re-open the project to re-enable script processing.";
// Logged when the text does not compile. The engine is closed by then, so later events return
// before they reach the kSkipped line.
const char kSwitchedOff[] =
    "Data script processing is off until the script compiles without errors.  Edit your data "
    "script and save the project to switch it on again.";
const char kNoEngine[] = "The VBScript engine could not be started: the data script does not run.";

// A Boolean False or a numeric 0 takes the object; everything else (True, Empty, text...)
// leaves it to the default processing.
bool IsTakenResult(const VARIANT& v) {
    switch (v.vt) {
    // A Variant True is -1, so only False matches. The default handlers return True and therefore
    // leave the session to the pathway.
    case VT_BOOL: return v.boolVal == VARIANT_FALSE;
    case VT_I1: return v.cVal == 0;
    case VT_UI1: return v.bVal == 0;
    // A plain 0 assigned in VBScript arrives as this 16-bit type; the other widths cover values
    // converted in the script or handed over by other objects.
    case VT_I2: return v.iVal == 0;
    case VT_UI2: return v.uiVal == 0;
    case VT_I4: return v.lVal == 0;
    case VT_UI4: return v.ulVal == 0;
    case VT_INT: return v.intVal == 0;
    case VT_UINT: return v.uintVal == 0;
    case VT_I8: return v.llVal == 0;
    case VT_UI8: return v.ullVal == 0;
    case VT_R4: return v.fltVal == 0;
    case VT_R8: return v.dblVal == 0;
    case VT_CY: return v.cyVal.int64 == 0;
    // A Function that never assigns its result returns Empty and lands here, so a handler with an
    // empty body does not swallow sessions.
    default: return false;
    }
}

QString BstrText(BSTR b) { return b ? QString::fromUtf16(b, SysStringLen(b)) : QString(); }

}  // namespace

void CDataScriptUi::NoticeScriptError(CQuartoProject*, ULONG, LONG, const QString& text) {
    AfxNotice(QStringLiteral("script"), text, MB_ICONWARNING);
}

CDataScriptUi& DataScriptUi() noexcept {
    // Stands in while no interface is set, so callers can use the returned reference without a
    // null check.
    static CDataScriptUi none;
    return g_ui ? *g_ui : none;
}

void SetDataScriptUi(CDataScriptUi* ui) noexcept { g_ui = ui; }

// The engine's view of the host: the named item "Project", errors and the main window. The
// object belongs to its CDataScript; the engine's references only count.
class CDataScript::Site final : public IActiveScriptSite, public IActiveScriptSiteWindow {
public:
    explicit Site(CDataScript* owner) : m_owner(owner) {}

    HRESULT QueryInterface(REFIID riid, void** ppv) noexcept override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        // Both bases derive from IUnknown, so the cast must name one of them. Using the same one
        // each time keeps the object's COM identity stable.
        if (riid == IID_IUnknown || riid == IID_IActiveScriptSite)
            *ppv = static_cast<IActiveScriptSite*>(this);
        else if (riid == IID_IActiveScriptSiteWindow)
            *ppv = static_cast<IActiveScriptSiteWindow*>(this);
        else
            return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    ULONG AddRef() noexcept override { return ++m_refs; }
    // Reaching zero deletes nothing: the CDataScript destructor deletes the site, after the engine
    // has been closed.
    ULONG Release() noexcept override { return --m_refs; }

    // E_NOTIMPL makes the engine use the system's default locale.
    HRESULT GetLCID(LCID*) noexcept override { return E_NOTIMPL; }
    HRESULT GetItemInfo(LPCOLESTR name, DWORD mask, IUnknown** item,
                        ITypeInfo** typeInfo) noexcept override {
        // The requested out pointers are cleared before the name is checked, so that each error
        // return below leaves them null for the engine.
        if (mask & SCRIPTINFO_ITYPEINFO) {
            if (!typeInfo) return E_INVALIDARG;
            *typeInfo = nullptr;
        }
        if (mask & SCRIPTINFO_IUNKNOWN) {
            if (!item) return E_INVALIDARG;
            *item = nullptr;
        }
        if (!name || QString::fromUtf16(name).compare(u"Project", Qt::CaseInsensitive) != 0)
            return TYPE_E_ELEMENTNOTFOUND;
        CQuartoProject* project = m_owner->m_project;
        if (!project) return E_FAIL;
        if (mask & SCRIPTINFO_ITYPEINFO) {
            const HRESULT hr = project->GetTypeInfoOfGuid(0, CLSID_Project, typeInfo);
            if (FAILED(hr)) return hr;
        }
        if (mask & SCRIPTINFO_IUNKNOWN) {
            *item = project->GetInterfacePtr(IID_IUnknown, TRUE);
            if (!*item) {
                // A failed call must hand out nothing, so the type information obtained above is
                // released again; otherwise its reference would leak.
                if (typeInfo && *typeInfo) {
                    (*typeInfo)->Release();
                    *typeInfo = nullptr;
                }
                return E_FAIL;
            }
        }
        return S_OK;
    }
    HRESULT GetDocVersionString(BSTR*) noexcept override { return E_NOTIMPL; }
    HRESULT OnScriptTerminate(const VARIANT*, const EXCEPINFO*) noexcept override { return S_OK; }
    HRESULT OnStateChange(SCRIPTSTATE) noexcept override { return S_OK; }
    HRESULT OnScriptError(IActiveScriptError* error) noexcept override {
        // The method is noexcept and is called by the engine: an exception leaving it would end
        // the program.
        try {
            m_owner->OnScriptError(error);
        } catch (...) {
        }
        return S_OK;
    }
    HRESULT OnEnterScript() noexcept override { return S_OK; }
    HRESULT OnLeaveScript() noexcept override { return S_OK; }

    HRESULT GetWindow(HWND* window) noexcept override {
        if (!window) return E_POINTER;
        *window = DataScriptUi().MainWindow();
        return *window ? S_OK : E_FAIL;
    }
    HRESULT EnableModeless(BOOL enable) noexcept override {
        const HRESULT hr = DataScriptUi().EnableModeless(enable);
        // Success codes such as S_FALSE are flattened to S_OK; failures pass through unchanged.
        return FAILED(hr) ? hr : S_OK;
    }

private:
    CDataScript* m_owner;
    std::atomic<ULONG> m_refs{0};
};

QString CDataScript::DefaultText() {
    // The literal uses bare line feeds; the script text uses CR LF, the line ends that Windows
    // edit controls expect.
    return QString::fromLatin1(kDefaultScript).replace(u'\n', QStringLiteral("\r\n"));
}

const char* CDataScript::SkippedLine() { return kSkipped; }

CDataScript::CDataScript(CQuartoProject* project) : m_project(project), m_site(new Site(this)) {
    m_text = DefaultText();
}

CDataScript::~CDataScript() {
    // The engine holds a pointer to the site and may call it while closing, so it has to be gone
    // before the site is deleted.
    CloseScriptEngine();
    delete m_site;
}

void CDataScript::Serialize(CArchive& ar) {
    CPathwayScript::Serialize(ar);  // loading clears the flag and compiles
    if (ar.IsStoring()) {
        m_modified = FALSE;
        // Saving also restarts the script: the engine is rebuilt from the current text, and an
        // earlier error no longer blocks events.
        CompileScript();
    }
}

void CDataScript::Report(const QString& line) {
    if (DataScriptUi().HasLog()) DataScriptUi().Log(line);
}

// TRUE only when a connected engine is left running. The old engine is closed first in every case,
// so a disabled or blank script ends with none, and FireEvent then answers FALSE.
BOOL CDataScript::CompileScript() {
    CloseScriptEngine();
    if (!m_enabled) return FALSE;
    static const QString blanks = QStringLiteral(" \t\r\n");
    qsizetype from = 0, to = m_text.size();
    while (from < to && blanks.contains(m_text[from])) ++from;
    while (to > from && blanks.contains(m_text[to - 1])) --to;
    // The trimmed text replaces the member itself. For example, "\r\nSub OnIdle\r\nEnd Sub\r\n"
    // becomes "Sub OnIdle\r\nEnd Sub", and a text of blanks only becomes empty and is not
    // compiled.
    m_text = m_text.mid(from, to - from);
    if (m_text.isEmpty()) return FALSE;
    // Cleared before parsing, because the site's OnScriptError may set it again during the calls
    // below.
    m_error = FALSE;
    m_skipLogged = false;
    if (!CreateScriptEngine()) {
        // The script stays switched on: it runs once an engine can be made.
        CloseScriptEngine();
        // Said once per script object, since each further compile would otherwise repeat the
        // message.
        if (!m_engineMissingSaid) {
            m_engineMissingSaid = true;
            if (DataScriptUi().HasLog())
                DataScriptUi().Log(QString::fromLatin1(kNoEngine));
            else
                AfxMessageBox(QString::fromLatin1(kNoEngine), MB_OK | MB_ICONEXCLAMATION);
        }
        return FALSE;
    }
    // The round trip through the ANSI code page limits what the engine sees to characters that
    // code page can hold.
    const std::u16string code = FromAnsi(ToAnsi(m_text)).toStdU16String();
    HRESULT hr = m_parser->ParseScriptText(code.c_str(), nullptr, nullptr, nullptr, 0, 0,
                                           SCRIPTTEXT_ISVISIBLE, nullptr, nullptr);
    // Parsing alone is not enough: connecting runs the script's global code and makes its handlers
    // callable.
    if (SUCCEEDED(hr)) hr = m_engine->SetScriptState(SCRIPTSTATE_CONNECTED);
    // The result code and m_error are both checked, as an error may reach the site even though the
    // calls report success.
    if (SUCCEEDED(hr) && !m_error) return TRUE;
    CloseScriptEngine();
    Report(QString::fromLatin1(kSwitchedOff));
    return FALSE;
}

// A failure part way leaves m_engine, and perhaps m_parser, set; the caller must then run
// CloseScriptEngine, as CompileScript does.
BOOL CDataScript::CreateScriptEngine() {
    CLSID clsid{};
    if (FAILED(CLSIDFromProgID(u"VBScript", &clsid))) return FALSE;
    IActiveScript* engine = nullptr;
    if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IActiveScript,
                                reinterpret_cast<void**>(&engine))) ||
        !engine)
        return FALSE;
    // Stored before the next step can fail, so that CloseScriptEngine can release it.
    m_engine = engine;
    if (FAILED(
            engine->QueryInterface(IID_IActiveScriptParse, reinterpret_cast<void**>(&m_parser))) ||
        !m_parser)
        return FALSE;
    if (FAILED(engine->SetScriptSite(m_site)) || FAILED(m_parser->InitNew())) return FALSE;
    // Visible puts the name "Project" in the script's global scope; source lets the script handle
    // its events. The engine resolves the name through Site::GetItemInfo.
    return SUCCEEDED(engine->AddNamedItem(u"Project", SCRIPTITEM_ISVISIBLE | SCRIPTITEM_ISSOURCE));
}

// Copes with a half-built engine or none, and may be called repeatedly. Close comes before Release
// because it makes the engine drop its references to the site.
void CDataScript::CloseScriptEngine() {
    if (m_parser) {
        m_parser->Release();
        m_parser = nullptr;
    }
    if (m_engine) {
        m_engine->SetScriptState(SCRIPTSTATE_DISCONNECTED);
        m_engine->InterruptScriptThread(SCRIPTTHREADID_ALL, nullptr, 0);
        m_engine->Close();
        m_engine->Release();
        m_engine = nullptr;
    }
}

// For a cancellable event, TRUE means that the handler took the object; for the others, that the
// handler ran without failing. No engine, an earlier error, a missing handler or a failed call all
// give FALSE, which leaves a session to default processing.
BOOL CDataScript::FireEvent(const char16_t* name, BOOL cancellable, IDispatch* object,
                            const QString* text, bool idle) {
    if (!m_engine) return FALSE;
    if (m_error) {
        if (!m_skipLogged) {
            m_skipLogged = true;
            Report(QString::fromLatin1(kSkipped));
        }
        return FALSE;
    }
    // A box an event shows keeps the one-second tick going: no idle event inside another.
    if (idle && m_running > 0) return FALSE;
    IDispatch* dispatch = nullptr;
    if (FAILED(m_engine->GetScriptDispatch(nullptr, &dispatch)) || !dispatch) return FALSE;
    DISPID id = DISPID_UNKNOWN;
    LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
    // A script need not define every handler; an absent one is no error and is not logged.
    if (FAILED(dispatch->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id))) {
        dispatch->Release();
        return FALSE;
    }
    VARIANT arg;
    VariantInit(&arg);
    DISPPARAMS params{nullptr, nullptr, 0, 0};
    if (object) {
        arg.vt = VT_DISPATCH;
        arg.pdispVal = object;  // lent for the call
        params.rgvarg = &arg;
        params.cArgs = 1;
    } else if (text) {
        arg.vt = VT_BSTR;
        arg.bstrVal = SysAllocStringLen(reinterpret_cast<const OLECHAR*>(text->utf16()),
                                        static_cast<UINT>(text->size()));
        params.rgvarg = &arg;
        params.cArgs = 1;
    }
    VARIANT result;
    VariantInit(&result);
    EXCEPINFO info{};
    UINT argErr = 0;
    // Counted around the call alone: m_running lets OnScriptError and the idle check see this
    // script's events, while the global count covers all projects.
    ++m_running;
    ++g_eventsRunning;
    const HRESULT hr = dispatch->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params,
                                        &result, &info, &argErr);
    --g_eventsRunning;
    --m_running;
    // Only the string was allocated here. The object was lent without a reference of its own, so
    // clearing its variant would release one too many.
    if (text) VariantClear(&arg);
    SysFreeString(info.bstrSource);
    SysFreeString(info.bstrDescription);
    SysFreeString(info.bstrHelpFile);
    dispatch->Release();
    if (FAILED(hr)) {
        VariantClear(&result);
        return FALSE;
    }
    const bool taken = IsTakenResult(result);
    VariantClear(&result);
    // With OnIncomingSession, a result of False gives taken and TRUE, while True or Empty gives
    // FALSE. OnIdle gives TRUE whatever its result.
    return !cancellable || taken ? TRUE : FALSE;
}

void CDataScript::OnScriptError(IActiveScriptError* error) {
    m_error = TRUE;
    // Lets the next event that is skipped log the reason once for this new error.
    m_skipLogged = false;
    EXCEPINFO info{};
    DWORD context = 0;
    ULONG line = 0;
    LONG character = 0;
    if (error) {
        error->GetExceptionInfo(&info);
        error->GetSourcePosition(&context, &line, &character);
    }
    QString source = BstrText(info.bstrSource);
    QString description = BstrText(info.bstrDescription);
    // GetExceptionInfo hands these strings to the caller, so they are freed once copied. Freeing
    // null is allowed, which covers a missing error object.
    SysFreeString(info.bstrSource);
    SysFreeString(info.bstrDescription);
    SysFreeString(info.bstrHelpFile);
    if (source.isEmpty()) source = QStringLiteral("Script Engine");
    if (description.isEmpty()) description = QStringLiteral("Error");
    const QString text = QStringLiteral("%1:\n\n%2\n\nPosition: %3:%4")
                             .arg(source, description)
                             .arg(line)
                             .arg(character);
    // The log first: it is written even while the error is still on screen.
    Report(QStringLiteral("Data Script error: ") + source + QStringLiteral(": ") + description);
    // An error inside an event that no command of the user's runs (a handheld's upload, the
    // idle tick) must not hold the upload behind a box.
    if (m_running > 0 && !IsUserCommandRunning())
        DataScriptUi().NoticeScriptError(m_project, line, character, text);
    else
        DataScriptUi().ShowScriptError(m_project, line, character, text);
}

BOOL CDataScript::FireOnIncomingSession(CSession* session) {
    if (!session) return FALSE;
    ISession* s = session->GetISession();
    const BOOL r = FireEvent(u"OnIncomingSession", TRUE, s, nullptr);
    // Gives back the reference from GetISession only after the event has returned, since FireEvent
    // merely lends the pointer to the script.
    s->Release();
    return r;
}

BOOL CDataScript::FireOnSourceSession(CSession* session) {
    if (!session) return FALSE;
    ISession* s = session->GetISession();
    const BOOL r = FireEvent(u"OnSourceSession", TRUE, s, nullptr);
    s->Release();
    return r;
}

void CDataScript::FireOnIdle() { FireEvent(u"OnIdle", FALSE, nullptr, nullptr, true); }

void CDataScript::FireOnAcceptSession(const GUID& guid) {
    QString text = QString::fromStdU16String(GuidToString(guid));
    // The script gets the bare GUID: 38 characters with braces become 36.
    if (text.startsWith(u'{') && text.endsWith(u'}')) text = text.mid(1, text.size() - 2);
    FireEvent(u"OnAcceptSession", FALSE, nullptr, &text);
}

BOOL CDataScript::FireOnTelegram(ITelegram* telegram) {
    if (!telegram) return FALSE;
    // Not cancellable, so TRUE says that the handler ran, not that it claimed the telegram.
    return FireEvent(u"OnTelegram", FALSE, telegram, nullptr);
}

// Does nothing when the project has no pathway or its script is not a CDataScript. Asking for the
// pathway may build and load it on first use.
void CScriptTelegramHost::FireOnTelegram(CQuartoProject* project, ITelegram* telegram) {
    if (CDataPathway* pathway = CDataPathway::Of(project))
        if (auto* script = dynamic_cast<CDataScript*>(pathway->GetScript()))
            script->FireOnTelegram(telegram);
}
