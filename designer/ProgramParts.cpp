#include "designer/ProgramParts.h"

#include "exchange/DataPathway.h"

BOOL CProgramParts::RunPathwayIdle(CQuartoProject* project) {
    CDataPathway* pathway = CDataPathway::Of(project);
    return pathway ? pathway->OnIdle() : FALSE;
}
