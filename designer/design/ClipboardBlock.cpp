/*
 * Turns pages or points into a self-contained block of bytes and back into objects of a project.
 * Both writers go through WriteBlock, which puts the kind and the count ahead of the records.
 * PasteBlock reads the same order, creating each object in the project before loading its record
 * into it. CPasteUndo notes the project's state before the first change and removes the objects
 * again when reading throws.
 */
#include "designer/design/ClipboardBlock.h"

#include "core/BasePoint.h"
#include "core/Page.h"
#include "core/QuartoProject.h"
#include "platform/mfc/Archive.h"
#include "platform/mfc/File.h"

#include <new>

namespace {
// The fewest bytes a page record and a point entry can take: a count n larger than the
// remaining bytes over these cannot be real.
constexpr ULONGLONG kMinPageBytes = 4 + 3 + 4 + 2;
constexpr ULONGLONG kMinPointEntryBytes = 4 + 4 + 4 + 4;

template <class T, class Write>
QByteArray WriteBlock(ClipKind kind, const std::vector<T*>& items, Write write) {
    CMemFile file(1024);
    {
        CArchive ar(&file, CArchive::store, 4096);
        ar.WriteCount(DWORD(kind));
        ar.WriteCount(DWORD(items.size()));
        for (T* item : items) write(ar, item);
        // The archive buffers its output, so it must be closed before the memory file's data and
        // length are read below.
        ar.Close();
    }
    // QByteArray copies the bytes here, so the result does not depend on file, which goes away on
    // return.
    return QByteArray(reinterpret_cast<const char*>(file.GetData()), qsizetype(file.GetLength()));
}

// Puts the project back as it was when a paste fails half-way.
class CPasteUndo {
public:
    // Must be built before the first change, as it records the modified flag and the revision to
    // return to.
    explicit CPasteUndo(CQuartoProject* project)
        : m_project(project), m_dirty(project->IsModified()), m_revision(project->m_revision) {}
    void Undo(PasteResult& r) {
        for (CBasePoint* point : r.points)
            if (CPage* page = point->GetPage()) page->RemovePoint(point);
        for (CPage* page : r.pages) m_project->RemovePage(page);
        r.points.clear();
        r.pages.clear();
        // A project that already had unsaved changes keeps its modified mark; one that was clean
        // becomes clean again.
        if (!m_dirty) m_project->ClearModified();
        m_project->m_revision = m_revision;
    }

private:
    CQuartoProject* m_project;
    BOOL m_dirty;
    uint32_t m_revision;
};
}  // namespace

QByteArray WritePageBlock(const std::vector<CPage*>& pages) {
    return WriteBlock(ClipKind::kPages, pages,
                      [](CArchive& ar, CPage* page) { page->Serialize(ar); });
}

QByteArray WritePointBlock(const std::vector<CBasePoint*>& points) {
    return WriteBlock(ClipKind::kPoints, points, [](CArchive& ar, CBasePoint* point) {
        ar << point->m_typeCode;
        point->Serialize(ar);
    });
}

// Returns kNothing for a null project, an unknown kind or points without a page, all before
// anything is changed. A valid block with a count of 0 returns kPasted with empty lists.
PasteResult PasteBlock(const QByteArray& block, CQuartoProject* project, CPage* page,
                       int position) {
    PasteResult r;
    if (!project) return r;
    CMemFile file(reinterpret_cast<const BYTE*>(block.constData()), size_t(block.size()));
    CPasteUndo undo(project);
    try {
        CArchive ar(&file, CArchive::load, 4096);
        const DWORD kind = ar.ReadCount();
        if (kind != DWORD(ClipKind::kPages) && kind != DWORD(ClipKind::kPoints)) return r;
        r.kind = ClipKind(kind);
        if (r.kind == ClipKind::kPoints && !page) return r;
        const DWORD n = ar.ReadCount();
        const ULONGLONG least = r.kind == ClipKind::kPages ? kMinPageBytes : kMinPointEntryBytes;
        // Checked before the loops so that a false count creates no objects. With 20 bytes left
        // and 16 as the least for a point entry, 20 / 16 is 1, so a count of 2 is refused.
        if (n > ar.BytesRemaining() / least) throw CArchiveException(CArchiveException::endOfFile);
        if (r.kind == ClipKind::kPages) {
            if (position < 0 || position > project->GetPageCount())
                position = project->GetPageCount();
            // Adding i keeps the block's order: three pages pasted at position 2 land at 2, 3 and
            // 4.
            for (DWORD i = 0; i < n; ++i) {
                CPage* added = project->AddPage(position + int(i));
                // Noted before its record is read, so that a page whose loading throws is among
                // those Undo removes.
                r.pages.push_back(added);
                added->Serialize(ar);
                // Must follow Serialize, which would otherwise put the stored id over the new one.
                added->NewUniqueId();
            }
        } else {
            if (position < 0 || position > page->GetPointCount()) position = page->GetPointCount();
            for (DWORD i = 0; i < n; ++i) {
                int32_t code = 0;
                // The type code comes ahead of the record because the point has to exist before it
                // can read its own data.
                ar >> code;
                CBasePoint* point = page->CreatePoint(code, position + int(i), nullptr);
                if (!point) throw CArchiveException(CArchiveException::badClass);
                r.points.push_back(point);
                point->Serialize(ar);
            }
        }
        // Set after the last record; an exception on the way leads to Undo and kDamaged instead.
        r.status = PasteStatus::kPasted;
    } catch (const CException&) {
        undo.Undo(r);
        r.status = PasteStatus::kDamaged;
    } catch (const std::bad_alloc&) {
        undo.Undo(r);
        r.status = PasteStatus::kDamaged;
    }
    return r;
}
