// Sent and posted messages and timers over Qt's event loop.
#include "platform/win/WindowObjects.h"

#include <QCoreApplication>
#include <QTimer>

#include "platform/mfc/Services.h"

using namespace ordlwin;

LRESULT SendMessage(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (!IsLiveWindow(wnd) || !wnd->proc) return 0;
    return wnd->proc(wnd, msg, wParam, lParam);
}

BOOL PostMessage(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!IsLiveWindow(wnd) || !app) return FALSE;
    uint64_t serial = wnd->serial;
    // Queued calls run in the order posted, once the handler running now has returned.
    QMetaObject::invokeMethod(
        app,
        [wnd, serial, msg, wParam, lParam] {
            if (IsLiveWindow(wnd) && wnd->serial == serial) SendMessage(wnd, msg, wParam, lParam);
        },
        Qt::QueuedConnection);
    return TRUE;
}

void PumpMessages() {
    if (!QCoreApplication::instance()) return;
    // Messages posted by a handler run in the same pump.
    for (int round = 0; round < 8; ++round) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

UINT_PTR SetTimer(HWND wnd, UINT_PTR id, UINT elapse, TIMERPROC proc) {
    if (!IsLiveWindow(wnd) || !wnd->widget || !QCoreApplication::instance()) return 0;
    if (id == 0) id = 1;
    KillTimer(wnd, id);
    auto* timer = new QTimer(wnd->widget);
    timer->setInterval(int(std::min<UINT>(std::max<UINT>(elapse, 10), 0x7FFFFFFF)));
    uint64_t serial = wnd->serial;
    QObject::connect(timer, &QTimer::timeout, wnd->widget, [wnd, serial, id, proc] {
        if (!IsLiveWindow(wnd) || wnd->serial != serial) return;
        if (proc)
            proc(wnd, WM_TIMER, id, GetTickCount());
        else
            SendMessage(wnd, WM_TIMER, id, 0);
    });
    wnd->timers[id] = timer;
    timer->start();
    return id;
}

BOOL KillTimer(HWND wnd, UINT_PTR id) {
    if (!IsLiveWindow(wnd)) return FALSE;
    auto it = wnd->timers.find(id);
    if (it == wnd->timers.end()) return FALSE;
    // The timer may be the one whose handler runs now: stop it, delete it later.
    it->second->stop();
    it->second->deleteLater();
    wnd->timers.erase(it);
    return TRUE;
}
