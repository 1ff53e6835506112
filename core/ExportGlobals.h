// The two globals an output sets around a point's output-text call and the
// Sketch point reads while it writes its picture.
#pragma once

#include "platform/com/Base.h"

class CSession;

// The session whose value is being turned into output text; NULL at all other
// times. A Sketch point whose background comes from another point looks that
// point's value up in it.
extern CSession* g_pOutputSession;
// Raised only while the workbook output asks for a cell's text: a Sketch
// point then writes its bitmap with 8 bits per pixel instead of 4.
extern BOOL g_bExcelExport;
