// The custom point host's plug-in registration as the program's shell drives
// it: the discovery functions of the object model, with the wait cursor shown
// while plug-in objects are loaded.
#pragma once

#include "designer/shell/ShellParts.h"

class CPointPluginHost final : public IPointPluginHost {
public:
    void RegisterPointCategory(BOOL registerIt) noexcept override;
    void RegisterPointPlugins(const QString& folder, BOOL registerIt) noexcept override;
    void EnumeratePointPlugins(IPointClassSink* sink) noexcept override;
};
