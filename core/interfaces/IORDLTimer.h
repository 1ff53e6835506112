// IORDLTimerSource and IORDLTimerSink: periodic callbacks for plug-ins
// (IUnknown-based; called through their virtual tables only). The source is
// reached by QueryInterface on IApplication.
#pragma once

#include "core/interfaces/TypeLibrary.h"
#include "platform/com/Unknown.h"

struct IORDLTimerSink : IUnknown {
    // Called on the user-interface thread at every tick of the timer; the
    // result is not used.
    virtual HRESULT OnTimerSink(UINT timerId) noexcept = 0;
};

struct IORDLTimerSource : IUnknown {
    // Starts a timer of durationMs that calls sink. The source keeps no
    // reference to the sink: its owner calls DeleteTimer before the sink goes
    // (the host also drops a plug-in's timers when it releases the plug-in).
    // E_FAIL without a main window or when all 50 timer ids are in use.
    virtual HRESULT CreateTimer(UINT durationMs, IORDLTimerSink* sink, UINT* timerId) noexcept = 0;
    // S_FALSE when no timer has the id.
    virtual HRESULT DeleteTimer(UINT timerId) noexcept = 0;
};
