// Globals that the outputs set around a point's output-text call and that the
// points read while they produce that text.
#pragma once

#include "platform/com/Base.h"

class CSession;

// The session whose point value is being turned into output text; NULL at all
// other times (set and cleared by GetSessionPointOutput).
extern CSession* g_pOutputSession;
// Raised only while the Excel output asks a point for a cell's text.
extern BOOL g_bExcelExport;
