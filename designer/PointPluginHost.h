// The custom point host's plug-in registration as the program's shell drives
// it: the discovery functions of the object model, with the wait cursor shown
// while plug-in objects are loaded.
#pragma once

#include "designer/ShellParts.h"

class CPointPluginHost final : public IPointPluginHost {
public:
    void RegisterPointCategory(BOOL registerIt) noexcept override;
    void RegisterPointPlugins(const QString& folder, BOOL registerIt) noexcept override;
    void EnumeratePointPlugins(IPointClassSink* sink) noexcept override;
};

// The shell parts of the program as it ships: the plug-in host is real, the
// other parts are the null ones until their areas land.
class CProgramParts : public CShellParts {
public:
    IPointPluginHost* PluginHost() override { return &m_plugins; }

private:
    CPointPluginHost m_plugins;
};
