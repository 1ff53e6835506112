#include "designer/PointPluginHost.h"

#include "core/PointPlugins.h"

#include <QCursor>
#include <QGuiApplication>

void CPointPluginHost::RegisterPointCategory(BOOL registerIt) noexcept {
    try {
        ::RegisterPointCategory(registerIt);
    } catch (...) {
        // Without the category no plug-in is listed; the program runs on.
    }
}

void CPointPluginHost::RegisterPointPlugins(const QString& folder, BOOL registerIt) noexcept {
    const bool cursor = qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr;
    if (cursor) QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    try {
        ::RegisterPointPlugins(folder, registerIt);
    } catch (...) {
        // A plug-in that cannot be registered is not listed.
    }
    if (cursor) QGuiApplication::restoreOverrideCursor();
}

void CPointPluginHost::EnumeratePointPlugins(IPointClassSink* sink) noexcept {
    if (!sink) return;
    try {
        ::EnumeratePointPlugins([sink](REFCLSID clsid) { sink->RegisterPointClass(clsid); });
    } catch (...) {
        // The classes listed so far stay listed.
    }
}
