// The application object: registrations, the project map, IApplication,
// IProjects with its enumerator, and the timer source.
#include "core/Application.h"

#include "core/BasePoint.h"
#include "core/ImageService.h"
#include "core/ItemCollection.h"
#include "core/QuartoProject.h"
#include "core/interfaces/IImageService.h"
#include "core/interfaces/IProject.h"
#include "platform/com/ComRuntime.h"
#include "platform/com/Registry.h"
#include "platform/com/RunningObjects.h"
#include "platform/mfc/Notices.h"
#include "platform/mfc/Services.h"

#include <QCoreApplication>
#include <QVersionNumber>

#include <algorithm>

namespace {

// The first application constructed, until it is detached or destroyed; a later one does not
// replace it.
CApplication* g_instance = nullptr;
// Stands in while no host is set, so Host() has an object to return at any time.
CApplicationHost g_defaultHost;

constexpr const char16_t* kProgId = u"ORDL.Application";

std::u16string GuidText(const GUID& g) {
    // A GUID in braces takes 38 characters and a terminator, 39 in all, so 40 is enough.
    OLECHAR buf[40] = {};
    StringFromGUID2(g, buf, 40);
    return std::u16string(buf);
}

// The object's COM identity, or nullptr; no reference is kept.
IUnknown* IdentityOf(IUnknown* p) noexcept {
    if (!p) return nullptr;
    IUnknown* id = nullptr;
    if (FAILED(p->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&id))) || !id)
        return nullptr;
    // Released at once because the pointer is only compared, not called through. COM gives one
    // object the same IUnknown pointer however it is asked, which makes the comparison valid.
    id->Release();
    return id;
}

// The registered image service class, else the program's own.
HRESULT NewImageService(IImageService** out) noexcept {
    *out = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_CImageServices, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_IImageService, reinterpret_cast<void**>(out));
    // A success code with a null pointer counts as a failure too, and the program's own service is
    // tried next.
    if (SUCCEEDED(hr) && *out) return hr;
    *out = nullptr;
    return CreateImageService(out);
}

}  // namespace

// ---- the host's defaults ----

QString CApplicationHost::GetVersionString() {
    const QVersionNumber v = QVersionNumber::fromString(QCoreApplication::applicationVersion());
    return QString::asprintf("%i.%i.%i.%i", v.segmentAt(0), v.segmentAt(1), v.segmentAt(2),
                             v.segmentAt(3));
}

void CApplicationHost::ShowMessage(const QString& text) {
    AfxNotice(QStringLiteral("Application"), text, MB_ICONINFORMATION);
}

// ---- construction ----

CApplication::CApplication() : m_thread(std::this_thread::get_id()) {
    AddInterfacePart(IID_IClassFactory, &m_xClassFactory);
    AddInterfacePart(IID_IApplication, &m_xApplication);
    AddInterfacePart(IID_IProjects, &m_xProjects);
    AddInterfacePart(IID_IEnumVARIANT, &m_xEnum);
    AddInterfacePart(IID_IORDLTimerSource, &m_xTimerSource);
    RegisterDualInterface(IID_IApplication);
    RegisterDualInterface(IID_IProjects);
    if (!g_instance) g_instance = this;
    // A second start finds the running designer through either registration;
    // without them the program still works, so failures are ignored.
    if (FAILED(CoRegisterClassObject(CLSID_Application, &m_xClassFactory, CLSCTX_LOCAL_SERVER,
                                     REGCLS_MULTIPLEUSE, &m_classCookie)))
        m_classCookie = 0;
    if (FAILED(RegisterActiveObject(&m_xApplication, CLSID_Application, ACTIVEOBJECT_STRONG,
                                    &m_runningCookie)))
        m_runningCookie = 0;
}

// Covers an object that goes away without Shutdown. After a Shutdown the cookies are already 0 and
// Revoke does nothing.
CApplication::~CApplication() {
    Revoke();
    SafeRelease(m_imageService);
    if (g_instance == this) g_instance = nullptr;
}

CApplication* CApplication::GetInstance() noexcept { return g_instance; }

// The caller receives a reference of its own and must release it. Null is returned before an
// application exists and once it is detached.
IApplication* CApplication::GetCurrentIApplication() noexcept {
    if (!g_instance || g_instance->IsDetached()) return nullptr;
    IApplication* app = g_instance->GetIApplication();
    app->AddRef();
    return app;
}

// Each cookie is cleared before the call that uses it up, so a repeated or nested Revoke finds 0
// and does not revoke the same registration twice. A cookie of 0 also marks a registration that
// failed in the constructor.
void CApplication::Revoke() noexcept {
    if (m_runningCookie) {
        DWORD c = m_runningCookie;
        m_runningCookie = 0;
        RevokeActiveObject(c, nullptr);
    }
    if (m_classCookie) {
        DWORD c = m_classCookie;
        m_classCookie = 0;
        CoRevokeClassObject(c);
    }
}

// The order matters: first no new caller can find the object through COM, then it is detached, and
// the external reference goes last. Nothing may touch a member after that release, since it may be
// the one that ends the object.
void CApplication::Shutdown() noexcept {
    Revoke();
    Detach();
    ExternalRelease();
}

void CApplication::OnDetach() noexcept {
    // Window timers of the remaining records end with the main window.
    m_timers.clear();
    // With no timer host, CreateTimer fails from here on, and the removal calls skip KillTimer.
    m_timerHost = nullptr;
    m_projects.clear();
    SafeRelease(m_imageService);
    if (g_instance == this) g_instance = nullptr;
}

void CApplication::SetHost(CApplicationHost* host) noexcept { m_host = host; }
// Setting a null host brings the default one back.
CApplicationHost& CApplication::Host() noexcept { return m_host ? *m_host : g_defaultHost; }
void CApplication::SetTimerHost(CTimerHost* host) noexcept { m_timerHost = host; }

// The entries link both ways, from ProgID to class id and back; CreateObjectByProgID depends on
// the first link. Writing stops at the first failure, and the entries written before it stay.
BOOL CApplication::RegisterProgId() {
    const std::u16string clsid = GuidText(CLSID_Application);
    const std::u16string progKey = std::u16string(kProgId);
    const std::u16string classKey = u"CLSID\\" + clsid;
    return RegWriteString(HKEY_CLASSES_ROOT, progKey, u"", u"Orrindale Application") &&
           RegWriteString(HKEY_CLASSES_ROOT, progKey + u"\\CLSID", u"", clsid) &&
           RegWriteString(HKEY_CLASSES_ROOT, classKey, u"", u"Orrindale Application") &&
           RegWriteString(HKEY_CLASSES_ROOT, classKey + u"\\ProgID", u"", progKey);
}

// ---- the project map ----

void CApplication::AddProject(CQuartoProject* project) {
    if (!project || IsDetached()) return;
    // The key is the path at this moment and does not follow a later change. A project added under
    // a path already present takes over that entry.
    m_projects[project->GetPathName()] = project;
}

void CApplication::RemoveProject(CQuartoProject* project) {
    if (!project) return;
    auto it = m_projects.find(project->GetPathName());
    // The entry under this path may by now belong to another project, which must stay; the pointer
    // check sees to that, and the search below then looks for this project under its old key.
    if (it != m_projects.end() && it->second == project) {
        m_projects.erase(it);
        return;
    }
    // The path may have changed since the project was added.
    for (it = m_projects.begin(); it != m_projects.end(); ++it) {
        if (it->second == project) {
            m_projects.erase(it);
            return;
        }
    }
}

// Looks up the path a project had when it was added, so one renamed since is still found under the
// old path, not the new one.
CQuartoProject* CApplication::FindProject(const QString& path) const {
    auto it = m_projects.find(path);
    return it == m_projects.end() ? nullptr : it->second;
}

int CApplication::GetFirstProjectPosition() const noexcept { return m_projects.empty() ? -1 : 0; }

// Returns the project at pos and moves pos on, or sets it to -1 after the last. With two projects,
// pos goes 0, 1, -1. A pos out of range gives null and -1, so the walk ends.
CQuartoProject* CApplication::GetNextProject(int& pos) const noexcept {
    CQuartoProject* p = GetProjectAt(pos);
    pos = (p && pos + 1 < GetProjectCount()) ? pos + 1 : -1;
    return p;
}

// The index counts along the map's own order, not the order of adding, so an index or position
// kept across AddProject or RemoveProject may mean another project.
CQuartoProject* CApplication::GetProjectAt(int index) const noexcept {
    if (index < 0 || index >= GetProjectCount()) return nullptr;
    return std::next(m_projects.begin(), index)->second;
}

// ---- images ----

HBITMAP CApplication::DecodeImage(const BYTE* bytes, DWORD count, int width, int height,
                                  DWORD flags) {
    // The service object belongs to the thread that made the application.
    if (std::this_thread::get_id() != m_thread || IsDetached()) return nullptr;
    // The service is made on the first decode and kept until the application is detached or
    // destroyed. A failure leaves the pointer null, so the next decode tries again.
    if (!m_imageService && FAILED(NewImageService(&m_imageService))) m_imageService = nullptr;
    if (!m_imageService) return nullptr;
    HBITMAP out = nullptr;
    if (FAILED(m_imageService->LoadImage(bytes, count, width, height, flags, &out))) return nullptr;
    return out;
}

// ---- timers ----

void CApplication::DispatchTimer(UINT id) {
    for (const TimerRecord& r : m_timers) {
        if (r.id == id) {
            IORDLTimerSink* sink = r.sink;  // the call may change the list
            sink->OnTimerSink(id);
            // The loop must not go on after the call, because the sink may have created or deleted
            // timers and so invalidated the iteration.
            return;
        }
    }
}

void CApplication::RemoveTimersOf(IUnknown* owner) {
    if (!owner) return;
    IUnknown* identity = IdentityOf(owner);
    for (auto it = m_timers.begin(); it != m_timers.end();) {
        // The owner may be passed through a different interface than the sink was, so the pointers
        // can differ for one object; the identity stored by CreateTimer settles it.
        const bool ours = it->sink == owner || (identity && it->identity == identity);
        if (!ours) {
            ++it;
            continue;
        }
        // Copied first, since erasing destroys the record. The record goes before the timer is
        // stopped, so a late tick for this id finds no sink in DispatchTimer.
        const UINT id = it->id;
        it = m_timers.erase(it);
        if (m_timerHost) m_timerHost->KillTimer(id);
    }
}

std::vector<UINT> CApplication::GetTimerIds() const {
    std::vector<UINT> ids;
    for (const TimerRecord& r : m_timers) ids.push_back(r.id);
    return ids;
}

HRESULT CApplication::XTimerSource::CreateTimer(UINT durationMs, IORDLTimerSink* sink,
                                                UINT* timerId) noexcept {
    return Guard([&]() -> HRESULT {
        auto* app = static_cast<CApplication*>(Owner());
        if (!timerId || !sink) return E_POINTER;
        *timerId = 0;
        if (!app->m_timerHost) return E_FAIL;
        // Takes the lowest free id in the range, so ids of deleted timers are used again: with the
        // first and third taken, the second is given. When all are taken, id ends one past
        // kLastTimerId and the call fails.
        UINT id = kFirstTimerId;
        for (; id <= kLastTimerId; ++id) {
            bool used = std::any_of(app->m_timers.begin(), app->m_timers.end(),
                                    [&](const TimerRecord& r) { return r.id == id; });
            if (!used) break;
        }
        if (id > kLastTimerId) return E_FAIL;
        // The record is in place before the timer starts, so even an immediate tick finds its
        // sink. The identity is worked out now, which spares RemoveTimersOf from calling into the
        // stored sink later.
        app->m_timers.push_back({id, sink, IdentityOf(sink)});
        if (!app->m_timerHost->SetTimer(id, durationMs)) {
            // Takes back the record just added, which relies on SetTimer leaving the list as it
            // was.
            app->m_timers.pop_back();
            return E_FAIL;
        }
        *timerId = id;
        return S_OK;
    });
}

HRESULT CApplication::XTimerSource::DeleteTimer(UINT timerId) noexcept {
    return Guard([&]() -> HRESULT {
        auto* app = static_cast<CApplication*>(Owner());
        auto it = std::find_if(app->m_timers.begin(), app->m_timers.end(),
                               [&](const TimerRecord& r) { return r.id == timerId; });
        // An unknown id is not an error, so deleting a timer twice is harmless and answers
        // S_FALSE.
        if (it == app->m_timers.end()) return S_FALSE;
        app->m_timers.erase(it);
        if (app->m_timerHost) app->m_timerHost->KillTimer(timerId);
        return S_OK;
    });
}

// ---- dispatch ----

HRESULT CApplication::DualInvoke(IUnknown* iface, DISPID id, REFIID iid, LCID lcid, WORD flags,
                                 DISPPARAMS* params, VARIANT* result, EXCEPINFO* excep,
                                 UINT* argErr) noexcept {
    // Refuses these two members to callers that come through IDispatch, such as scripts; they
    // carry handles and memory addresses as plain integers. Direct interface calls still reach
    // them. The interface is compared as well, since the same ids on IProjects may mean other
    // members.
    if (iface == static_cast<IApplication*>(&m_xApplication) &&
        (id == DISPID_APPLICATION_DESIGNIMAGELIST || id == DISPID_APPLICATION_LOADIMAGE))
        return E_ACCESSDENIED;
    return CComObject::DualInvoke(iface, id, iid, lcid, flags, params, result, excep, argErr);
}

// ---- IClassFactory ----

HRESULT CApplication::XClassFactory::CreateInstance(IUnknown* outer, REFIID iid,
                                                    void** ppv) noexcept {
    // Cleared before the other checks, so a refused aggregation also leaves the caller with null.
    if (ppv) *ppv = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    if (!ppv) return E_POINTER;
    return Guard([&]() -> HRESULT {
        // The one application object answers; no new object is made.
        IUnknown* p = Owner()->GetInterfacePtr(iid, TRUE);
        if (!p) return E_NOINTERFACE;
        *ppv = p;
        return S_OK;
    });
}

HRESULT CApplication::XClassFactory::LockServer(BOOL) noexcept {
    // The object lives until the exit step whatever the lock count says.
    return S_OK;
}

// ---- IApplication ----

#define APP static_cast<CApplication*>(Owner())

HRESULT CApplication::XApplication::get_Application(IApplication** out) noexcept {
    return Guard([&] {
        if (!out) return E_POINTER;
        AddRef();
        *out = this;
        return S_OK;
    });
}

HRESULT CApplication::XApplication::get_Version(BSTR* out) noexcept {
    return Guard([&] {
        if (!out) return E_POINTER;
        *out = QStringToBstr(APP->Host().GetVersionString());
        return *out ? S_OK : E_OUTOFMEMORY;
    });
}

HRESULT CApplication::XApplication::get_Projects(IProjects** out) noexcept {
    return Guard([&] {
        if (!out) return E_POINTER;
        *out = APP->GetIProjects();
        (*out)->AddRef();
        return S_OK;
    });
}

HRESULT CApplication::XApplication::get_DesignImageList(UINT_PTR* out) noexcept {
    return Guard([&] {
        if (!out) return E_POINTER;
        *out = reinterpret_cast<UINT_PTR>(APP->Host().GetDesignImageList());
        return S_OK;
    });
}

HRESULT CApplication::XApplication::MsgBox(BSTR text) noexcept {
    return Guard([&] {
        APP->Host().ShowMessage(BstrToQString(text));
        return S_OK;
    });
}

HRESULT CApplication::XApplication::Print(BSTR text) noexcept {
    // A host that returns false for the line is reported as E_NOTIMPL.
    return Guard([&] { return APP->Host().PrintLine(BstrToQString(text)) ? S_OK : E_NOTIMPL; });
}

// Makes a separate service on each call; the one DecodeImage keeps is not shared. The result is
// S_OK even when none could be made, so callers must test the pointer.
HRESULT CApplication::XApplication::CreateImageService(IImageService** out) noexcept {
    return Guard([&] {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (FAILED(NewImageService(out))) *out = nullptr;
        return S_OK;
    });
}

HRESULT CApplication::XApplication::LoadImage(UINT_PTR source, DWORD count, int32_t width,
                                              int32_t height, DWORD flags,
                                              UINT_PTR* bitmap) noexcept {
    return Guard([&] {
        if (!bitmap) return E_POINTER;
        *bitmap = 0;
        // The source integer is the address of count bytes in this process. A wrong thread, a
        // detached application and a failed decode all come back as null and so as E_FAIL.
        HBITMAP b =
            APP->DecodeImage(reinterpret_cast<const BYTE*>(source), count, width, height, flags);
        if (!b) return E_FAIL;
        *bitmap = reinterpret_cast<UINT_PTR>(b);
        return S_OK;
    });
}

// ---- IProjects ----

namespace {

// A null project means the host could not create or open one, and becomes E_FAIL with a null
// pointer.
HRESULT HandOut(CQuartoProject* project, IProject** out) {
    *out = project ? project->GetIProject() : nullptr;
    return *out ? S_OK : E_FAIL;
}

}  // namespace

HRESULT CApplication::XProjects::get_Application(IApplication** out) noexcept {
    return Guard([&] {
        if (!out) return E_POINTER;
        *out = APP->GetIApplication();
        (*out)->AddRef();
        return S_OK;
    });
}

HRESULT CApplication::XProjects::get__NewEnum(IUnknown** out) noexcept {
    return Guard([&] {
        if (!out) return E_POINTER;
        // One enumerator per application: a new enumeration restarts it.
        APP->m_xEnum.Restart();
        APP->m_xEnum.AddRef();
        *out = &APP->m_xEnum;
        return S_OK;
    });
}

HRESULT CApplication::XProjects::get_Item(VARIANT index, IProject** out) noexcept {
    return Guard([&] {
        if (!out) return E_POINTER;
        *out = nullptr;
        QString path;
        int32_t n = 0;
        CQuartoProject* p = nullptr;
        switch (ReadAutomationIndex(index, &path, &n)) {
        case AutomationIndex::Text: p = APP->FindProject(path); break;
        case AutomationIndex::Number:
            // Automation counts from 1 and GetProjectAt from 0: item 1 is index 0, and with two
            // projects item 3 gives null.
            if (n >= 1) p = APP->GetProjectAt(n - 1);  // INT32_MIN - 1 would overflow
            break;
        case AutomationIndex::None: break;
        }
        // No match is S_FALSE, which passes SUCCEEDED, so callers must look at the pointer or
        // compare with S_OK.
        if (!p) return S_FALSE;
        *out = p->GetIProject();
        return *out ? S_OK : S_FALSE;
    });
}

HRESULT CApplication::XProjects::get_Count(LONG* out) noexcept {
    return Guard([&] {
        if (!out) return E_POINTER;
        *out = APP->GetProjectCount();
        return S_OK;
    });
}

HRESULT CApplication::XProjects::Create(BSTR path, IProject** out) noexcept {
    return Guard([&] {
        if (!out) return E_POINTER;
        return HandOut(APP->Host().NewProject(BstrToQString(path)), out);
    });
}

HRESULT CApplication::XProjects::Open(BSTR path, IProject** out) noexcept {
    return Guard([&] {
        if (!out) return E_POINTER;
        return HandOut(APP->Host().OpenDocumentFile(BstrToQString(path)), out);
    });
}

// ---- the project enumerator ----

HRESULT CApplication::EnumItem(int pos, VARIANT* out) const noexcept {
    // Here pos counts from 0, unlike get_Item. Past the last project the answer is S_FALSE and the
    // VARIANT is left untouched; otherwise it is overwritten without being cleared, so it must not
    // hold a value that needs freeing.
    CQuartoProject* p = GetProjectAt(pos);
    if (!p) return S_FALSE;
    out->vt = VT_DISPATCH;
    out->pdispVal = static_cast<IDispatch*>(p->GetInterfacePtr(IID_IDispatch, TRUE));
    return S_OK;
}

#undef APP

// ---- creation by ProgID ----

HRESULT CreateObjectByProgID(LPCOLESTR progId, DWORD clsctx, REFIID iid, void** out) noexcept {
    if (!out) return E_POINTER;
    *out = nullptr;
    CLSID clsid{};
    // An unregistered ProgID ends here with the lookup's own error code, and out is already null.
    HRESULT hr = CLSIDFromProgID(progId, &clsid);
    if (FAILED(hr)) return hr;
    return CoCreateInstance(clsid, nullptr, clsctx, iid, out);
}
