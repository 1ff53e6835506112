// The undo of a failed step. Every byte and length a save, a delete or a
// group's commit changes in a file goes through a FileJournal, which keeps
// what it replaced; SaveUndo adds the entries in memory as they were. A step
// that fails is put back from them, the last change first, so that both files
// and the entries are exactly as they were before it (CSessionDatabase::
// RestoreAfterFailedSave).
#pragma once

#include "core/sessiondb/StoreFormat.h"
#include "core/sessiondb/StoreIndex.h"

#include <algorithm>
#include <optional>
#include <vector>

namespace sessiondb {

// Every byte and length a save changes in one file, taken before the change,
// so that a failed save can put the file back exactly as it was.
class FileJournal {
public:
    // Writes n bytes at pos, keeping the bytes of the file they replace.
    void Write(CFile& f, uint64_t pos, const void* buf, UINT n) {
        Step step;
        step.length = f.GetLength();
        step.at = pos;
        if (pos < step.length) {
            step.old.resize(size_t(std::min<uint64_t>(n, step.length - pos)));
            if (ReadAt(f, pos, step.old.data(), UINT(step.old.size())) != step.old.size())
                throw CFileException(CFileException::hardIO);
        }
        m_steps.push_back(std::move(step));
        WriteAt(f, pos, buf, n);
    }
    // Sets the length, keeping the bytes it cuts off.
    void SetLength(CFile& f, uint64_t n) {
        Step step;
        step.length = f.GetLength();
        if (step.length == n) return;
        step.at = n;
        if (n < step.length) {
            step.old.resize(size_t(step.length - n));
            if (ReadAt(f, n, step.old.data(), UINT(step.old.size())) != step.old.size())
                throw CFileException(CFileException::hardIO);
        }
        m_steps.push_back(std::move(step));
        f.SetLength(n);
    }
    bool Empty() const noexcept { return m_steps.empty(); }
    // Undoes the steps, the last first, and pushes the file to the disk.
    void Undo(CFile& f) const {
        if (m_steps.empty()) return;
        for (auto it = m_steps.rbegin(); it != m_steps.rend(); ++it) {
            if (!it->old.empty()) WriteAt(f, it->at, it->old.data(), UINT(it->old.size()));
            if (f.GetLength() != it->length) f.SetLength(it->length);
        }
        f.Flush();
    }

private:
    struct Step {
        uint64_t length = 0;  // the file's length before the step
        uint64_t at = 0;
        std::vector<BYTE> old;
    };
    std::vector<Step> m_steps;
};

// What a failed save (or delete) puts back: both files through their
// journals, and the entries in memory as they were.
struct SaveUndo {
    FileJournal data, index;
    // Each entry a save changed, as it was before, in the order of the saves:
    // an existing one at its place, or (existed false) the new one appended.
    struct EntryStep {
        size_t index = 0;
        SessionIndexEntry old{};
        bool existed = false;
    };
    std::vector<EntryStep> saved;
    // A delete: oldEntry was taken out at entryIndex.
    bool removed = false;
    size_t entryIndex = 0;
    SessionIndexEntry oldEntry{};
    // A delete moved the index entries behind entryIndex up without keeping
    // their old bytes: the file held them as memory does (none was waiting to
    // be written), so they are written again from memory once it is restored.
    bool movedUp = false;
    bool layoutTouched = false;
    std::optional<DirtySet> dirtyBefore;  // only when some entry waited to be written
};

}  // namespace sessiondb
