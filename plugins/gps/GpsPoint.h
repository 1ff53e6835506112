// CGPSPoint: the point that stores the receiver's position in the form. Its
// value shows in a box above a hint; a tap on its lower part opens the GPS
// Coordinates dialog, whose Save writes the position into the value in the
// point's format and, with Expand, into the child points named after it
// ("<name>.Lat", "<name>.Zone", ...).
#pragma once

#include "plugins/base/CustomPoint.h"
#include "plugins/gps/GpsDialogs.h"

namespace ordlgps {

class CGPSDevice;

// The receiver every GPS point of the process shares (the module's).
CGPSDevice& SharedDevice();

class CGPSPoint final : public ordlplugin::CCustomPoint {
public:
    CGPSPoint();
    ~CGPSPoint() override;

    std::vector<ordlplugin::CPointProperty> Properties() override;
    // The settings come from the point's stored properties: nothing to show.
    BOOL Configure() override { return FALSE; }
    int GetHeight(HDC dc, UINT width) override;
    void Paint(HDC dc, RECT* rect) override;
    void OnTap(UINT x, UINT y) override;

    // The fix into the value (and the child points).
    void StoreFix(CGPSFix fix);

    CGPSSettings m_settings;

private:
    void SetChildPointValue(struct IProject* project, const QString& name, const QString& value);
};

}  // namespace ordlgps
