// CApplication: the root of the automation model, one per process. It is the
// running `Application` object and the "ORDL.Application" class object, keeps
// the map of open projects by full path that IProjects serves, wraps the
// image service, and is the timer source through which plug-ins get periodic
// callbacks (timer ids 50 to 99 of the main window).
//
// Lifetime: the application class makes it at start-up (before the main
// frame exists) and ends it with Shutdown() in its exit step, after the main
// frame is gone. The registrations hold references of their own, so the
// object is never deleted by a plain Release while it is registered.
//
// User-interface thread only; DecodeImage refuses every other thread.
#pragma once

#include "core/ComObject.h"
#include "core/EnumPart.h"
#include "core/interfaces/IApplication.h"
#include "core/interfaces/IORDLTimer.h"
#include "core/interfaces/IProjects.h"
#include "platform/win/Gdi.h"

#include <QString>

#include <map>
#include <memory>
#include <thread>
#include <vector>

class CQuartoProject;

// The main window's timers, as the application object uses them. The main
// frame implements it while its window exists and passes every timer message
// with an id of 50 or more to CApplication::DispatchTimer; tests use a double.
class CTimerHost {
public:
    // Starts window timer id (restarting one of that id) every elapseMs.
    virtual BOOL SetTimer(UINT id, UINT elapseMs) = 0;
    virtual void KillTimer(UINT id) = 0;

protected:
    ~CTimerHost() = default;
};

// What the application object needs of the program around it. The defaults
// serve a process without the designer (tools, tests).
class CApplicationHost {
public:
    virtual ~CApplicationHost() = default;
    // The main program's file version, "%i.%i.%i.%i".
    virtual QString GetVersionString();
    // The point-type image list (index = type code, custom classes appended).
    virtual HIMAGELIST GetDesignImageList() { return nullptr; }
    // IApplication.MsgBox. The program shows an information box (returning when it is
    // closed) unless no user may be there; without the program nobody answers a box, so the
    // default shows the text as a notice (Notices.h) and returns at once.
    virtual void ShowMessage(const QString& text);
    // One line of the wireless activity log; FALSE when there is no wireless
    // server object.
    virtual BOOL PrintLine(const QString&) { return FALSE; }
    // A new project under path (from the template unless the user says
    // otherwise), or an opened file's project (a data, index or pathway file
    // opens its project; an open project's window is raised). NULL on failure.
    // The project stays the program's: no reference is handed over.
    virtual CQuartoProject* NewProject(const QString&) { return nullptr; }
    virtual CQuartoProject* OpenDocumentFile(const QString&) { return nullptr; }
};

class CApplication : public CComObject {
public:
    // Registers the class object and the running object (failures ignored).
    CApplication();
    ~CApplication() override;

    // The one application object of the process; nullptr when there is none.
    static CApplication* GetInstance() noexcept;
    // The one object's IApplication, AddRef'd; NULL when there is none.
    static IApplication* GetCurrentIApplication() noexcept;

    // Revokes both registrations, detaches the object (scripts that still hold
    // it get E_UNEXPECTED) and drops the creator's reference.
    void Shutdown() noexcept;

    // nullptr restores the defaults / means "no main window".
    void SetHost(CApplicationHost* host) noexcept;
    CApplicationHost& Host() noexcept;
    void SetTimerHost(CTimerHost* host) noexcept;

    // The automation interfaces (not AddRef'd).
    IApplication* GetIApplication() noexcept { return &m_xApplication; }
    IProjects* GetIProjects() noexcept { return &m_xProjects; }
    IORDLTimerSource* GetTimerSource() noexcept { return &m_xTimerSource; }

    // The map of open projects by full path (matched exactly); it does not
    // own them. Positions follow the map's order.
    void AddProject(CQuartoProject* project);
    void RemoveProject(CQuartoProject* project);
    CQuartoProject* FindProject(const QString& path) const;
    int GetFirstProjectPosition() const noexcept;  // -1 when the map is empty
    // The project at pos; pos moves on (-1 after the last).
    CQuartoProject* GetNextProject(int& pos) const noexcept;
    CQuartoProject* GetProjectAt(int index) const noexcept;  // 0-based; NULL out of range
    int GetProjectCount() const noexcept { return int(m_projects.size()); }

    // Decodes a picture through the image service (made on first use, again
    // after a failed attempt). NULL on a failure or on any thread but the one
    // that built the application object.
    HBITMAP DecodeImage(const BYTE* bytes, DWORD count, int width, int height, DWORD flags);

    // The main frame's timer message: calls the sink of the first timer with
    // that id; nothing when no timer has it.
    void DispatchTimer(UINT id);
    // Drops (and kills) every timer whose sink is the object owner (same COM
    // identity). The custom point host calls it when it releases a plug-in,
    // so that a sink whose owner forgot DeleteTimer is never called after it
    // is gone.
    void RemoveTimersOf(IUnknown* owner);
    // Ids of the timers in use, in creation order (tests, diagnostics).
    std::vector<UINT> GetTimerIds() const;

    // Writes HKCR\ORDL.Application\CLSID and HKCR\CLSID\{Application}\ProgID so
    // that the ProgID finds the class object. Answers the registry's success.
    static BOOL RegisterProgId();

    static constexpr UINT kFirstTimerId = 50;
    static constexpr UINT kLastTimerId = 99;

    // Refuses DesignImageList and LoadImage to late-bound callers with
    // E_ACCESSDENIED: their handles and addresses mean nothing outside.
    HRESULT DualInvoke(IUnknown* iface, DISPID id, REFIID iid, LCID lcid, WORD flags,
                       DISPPARAMS* params, VARIANT* result, EXCEPINFO* excep,
                       UINT* argErr) noexcept override;

protected:
    void OnDetach() noexcept override;

private:
    class XClassFactory : public CInterfacePart<IClassFactory> {
    public:
        using CInterfacePart::CInterfacePart;
        HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** ppv) noexcept override;
        HRESULT LockServer(BOOL lock) noexcept override;
    };
    class XApplication : public CDualPart<IApplication> {
    public:
        using CDualPart::CDualPart;
        HRESULT get_Application(IApplication** out) noexcept override;
        HRESULT get_Version(BSTR* out) noexcept override;
        HRESULT get_Projects(IProjects** out) noexcept override;
        HRESULT get_DesignImageList(UINT_PTR* out) noexcept override;
        HRESULT MsgBox(BSTR text) noexcept override;
        HRESULT Print(BSTR text) noexcept override;
        HRESULT CreateImageService(IImageService** out) noexcept override;
        HRESULT LoadImage(UINT_PTR source, DWORD count, int32_t width, int32_t height, DWORD flags,
                          UINT_PTR* bitmap) noexcept override;
    };
    class XProjects : public CDualPart<IProjects> {
    public:
        using CDualPart::CDualPart;
        HRESULT get_Application(IApplication** out) noexcept override;
        HRESULT get__NewEnum(IUnknown** out) noexcept override;
        HRESULT get_Item(VARIANT index, IProject** out) noexcept override;
        HRESULT get_Count(LONG* out) noexcept override;
        HRESULT Create(BSTR path, IProject** out) noexcept override;
        HRESULT Open(BSTR path, IProject** out) noexcept override;
    };
    // The open projects' IDispatch, in the map's order.
    using XEnum = CEnumPart<CApplication>;
    friend XEnum;
    class XTimerSource : public CInterfacePart<IORDLTimerSource> {
    public:
        using CInterfacePart::CInterfacePart;
        HRESULT CreateTimer(UINT durationMs, IORDLTimerSink* sink, UINT* timerId) noexcept override;
        HRESULT DeleteTimer(UINT timerId) noexcept override;
    };

    struct TimerRecord {
        UINT id;
        IORDLTimerSink* sink;  // no reference of its own
        IUnknown* identity;    // the sink's IUnknown when it was created, not held
    };

    void Revoke() noexcept;
    int EnumCount() const noexcept { return GetProjectCount(); }
    HRESULT EnumItem(int pos, VARIANT* out) const noexcept;

    std::map<QString, CQuartoProject*> m_projects;
    std::thread::id m_thread;
    IImageService* m_imageService = nullptr;
    DWORD m_classCookie = 0;
    DWORD m_runningCookie = 0;
    std::vector<TimerRecord> m_timers;
    CApplicationHost* m_host = nullptr;
    CTimerHost* m_timerHost = nullptr;
    XClassFactory m_xClassFactory{this};
    XApplication m_xApplication{this};
    XProjects m_xProjects{this};
    XEnum m_xEnum{this};
    XTimerSource m_xTimerSource{this};
};

// The CLSID of progId (its failure is returned), then CoCreateInstance without
// aggregation.
HRESULT CreateObjectByProgID(LPCOLESTR progId, DWORD clsctx, REFIID iid, void** out) noexcept;
