/*
 * Defines both globals in their idle state: no session, flag down.
 */
#include "core/ExportGlobals.h"

CSession* g_pOutputSession = nullptr;
BOOL g_bExcelExport = FALSE;
