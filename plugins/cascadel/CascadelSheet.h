// The Cascadel's property sheet: Columns, Data, Appearance, Advanced and
// Dynamic pages over one point. Each page copies the point's fields into its
// controls when it is first shown and writes them back only on OK, and only
// when it was shown; Cancel leaves the point as it was.
#pragma once

namespace cascadel {

class CCascadelPoint;

// Runs the sheet modally over point; TRUE when it ended with OK.
bool RunCascadelSheet(CCascadelPoint& point);

}  // namespace cascadel
