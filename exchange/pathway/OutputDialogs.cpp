/*
 * Keeps one process-wide dialogs pointer, read afresh on each lookup.
 */
#include "exchange/pathway/OutputDialogs.h"

namespace {
COutputDialogs* g_dialogs = nullptr;
}  // namespace

void SetOutputDialogs(COutputDialogs* dialogs) noexcept { g_dialogs = dialogs; }

COutputDialogs& OutputDialogs() noexcept {
    // Static, so the returned reference outlives the call.
    static COutputDialogs none;
    return g_dialogs ? *g_dialogs : none;
}
