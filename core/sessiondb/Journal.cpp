// Putting a failed step back: both files through their journals, then the
// entries in memory and what is kept beside them.
#include "core/SessionDatabase.h"

#include "core/sessiondb/FreeSpace.h"
#include "core/sessiondb/Journal.h"

using namespace sessiondb;

// Puts both files back byte for byte as they were before the save, and the
// entries in memory with them.
void CSessionDatabase::RestoreAfterFailedSave(SaveUndo& undo) noexcept {
    Index& ix = *m_entries;
    try {
        undo.index.Undo(*m_index);
    } catch (...) {
    }
    try {
        undo.data.Undo(*m_data);
    } catch (...) {
    }
    if (!undo.layoutTouched) return;
    m_layout->Invalidate();
    for (auto it = undo.saved.rbegin(); it != undo.saved.rend(); ++it) {
        if (it->existed)
            ix.e[it->index] = it->old;
        else
            ix.e.pop_back();
    }
    if (undo.removed) ix.e.insert(ix.e.begin() + long(undo.entryIndex), undo.oldEntry);
    if (undo.movedUp && undo.entryIndex + 1 < ix.e.size()) {
        try {
            WriteAt(*m_index, kIndexHeader + 36 * uint64_t(undo.entryIndex), &ix.e[undo.entryIndex],
                    UINT(36 * (ix.e.size() - 1 - undo.entryIndex)));
            m_index->Flush();
        } catch (...) {
        }
    }
    ix.Reindex();
    // What was waiting to be written is waiting again, no more and no less.
    if (undo.dirtyBefore)
        ix.dirty = std::move(*undo.dirtyBefore);
    else
        ix.dirty.Reset(ix.e.size());
    ix.dirty.Grow(ix.e.size());
}
