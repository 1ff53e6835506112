// CSessionDatabase: opening, loading, saving, deleting and marking over the
// pieces of core/sessiondb/ (the file layouts in StoreFormat.h, the entries in
// StoreIndex.h, free space in FreeSpace.h, the undo of a failed step in
// Journal.h, groups and the committer thread in Committer.h, the older
// layouts in Legacy.h).
#include "core/SessionDatabase.h"

#include "core/Crc32.h"
#include "core/QuartoProject.h"
#include "core/Session.h"
#include "core/sessiondb/Committer.h"
#include "core/sessiondb/FreeSpace.h"
#include "core/sessiondb/Journal.h"
#include "core/sessiondb/Settings.h"
#include "core/sessiondb/StoreFormat.h"
#include "core/sessiondb/StoreIndex.h"
#include "platform/mfc/Archive.h"
#include "platform/mfc/Services.h"

#include <QFileInfo>

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

using namespace sessiondb;

namespace sessiondb {
bool g_flushToDisk = true;
CSessionDatabaseWatch* g_watch = nullptr;
}  // namespace sessiondb

// ---- construction ----

CSessionDatabase::CSessionDatabase(CQuartoProject* project)
    : m_project(project),
      m_entries(std::make_unique<Index>()),
      m_changes(DWORD(CrtRand())),
      m_layout(std::make_unique<Layout>()) {
    AddInterfacePart(IID_IDatabase, &m_xDatabase);
    AddInterfacePart(IID_IEnumVARIANT, &m_xEnum);
    RegisterDualInterface(IID_IDatabase);
}

CSessionDatabase::~CSessionDatabase() {
    Close();
    WaitForCommit();
    StopCommitter();
    if (g_watch) g_watch->OnDatabaseReset(this);
}

void SetSessionDatabaseWatch(CSessionDatabaseWatch* watch) noexcept { g_watch = watch; }

#ifdef ORDL_TEST_HOOKS
void CSessionDatabase::SetFlushToDiskForTest(bool on) noexcept { g_flushToDisk = on; }
#endif

namespace {
std::function<std::unique_ptr<CFile>()>& FileFactory() {
    static std::function<std::unique_ptr<CFile>()> factory;
    return factory;
}
}  // namespace

#ifdef ORDL_TEST_HOOKS
void CSessionDatabase::SetFileFactoryForTest(std::function<std::unique_ptr<CFile>()> factory) {
    FileFactory() = std::move(factory);
}
#endif

std::unique_ptr<CFile> CSessionDatabase::NewFile() {
    if (FileFactory()) return FileFactory()();
    return std::make_unique<CFile>();
}

IDatabase* CSessionDatabase::GetIDatabase() {
    m_xDatabase.AddRef();
    return &m_xDatabase;
}

QString CSessionDatabase::ProjectPath() const {
    return m_project ? m_project->GetPathName() : QString();
}

DWORD CSessionDatabase::ProjectId() const { return m_project ? m_project->GetProjectId() : 0; }

void CSessionDatabase::Message(const char* text) {
    AfxMessageBox(QString::fromLatin1(text), MB_OK);
}

void CSessionDatabase::FlushIfAsked(CFile& f) {
    if (g_flushToDisk) f.Flush();
}

BOOL CSessionDatabase::IsOpen() const { return m_open; }

int CSessionDatabase::GetCount() const noexcept { return m_open ? int(m_entries->e.size()) : 0; }

const SessionIndexEntry* CSessionDatabase::GetEntry(int i) const noexcept {
    if (!m_open || i < 0 || size_t(i) >= m_entries->e.size()) return nullptr;
    return &m_entries->e[size_t(i)];
}

int CSessionDatabase::FindSession(const GUID& guid) const {
    if (!m_open) return -1;
    return m_entries->Find(guid);
}

void CSessionDatabase::CloseFiles() noexcept {
    if (m_data) m_data->Abort();
    if (m_index) m_index->Abort();
    m_data.reset();
    m_index.reset();
    m_layout->Invalidate();
}

void CSessionDatabase::Close() {
    ORDL_CHECK_COMMIT_STATE_ON_EXIT();
    if (!m_open) return;
    // What a group holds is committed first.
    WaitForCommit();
    if (m_groupOpen)
        FinishGroupNow(nullptr);
    else if (m_group)
        CommitPartNow(nullptr);
    StopCommitter();
    m_open = FALSE;
    ++m_changes;
    if (g_watch) g_watch->OnDatabaseReset(this);
    try {
        if (m_index) m_index->Close();
        if (m_data) m_data->Close();
    } catch (const CException&) {
    }
    CloseFiles();
    m_entries->Clear();
}

void CSessionDatabase::SetEntries(std::vector<SessionIndexEntry> entries) {
    m_entries->Assign(std::move(entries));
    m_layout->Invalidate();
}

// ---- index writing ----

void CSessionDatabase::WriteIndexHeader() {
    BYTE h[20];
    std::memcpy(h, "HBIX", 4);
    PutU32(h + 4, 3);
    PutU32(h + 8, ProjectId());
    PutU32(h + 12, DWORD(m_entries->e.size()));
    PutU32(h + 16, m_entries->crc.Root());
    IndexWrite(0, h, 20);
}

void CSessionDatabase::WriteEntry(size_t i) {
    IndexWrite(kIndexHeader + 36 * uint64_t(i), &m_entries->e[i], 36);
    m_entries->dirty.Erase(i);
}

// The index file's length after a write; it is only set when it differs, so
// that a save that rewrites an entry in place does not change the file's size
// information and its flush has only data to push.
void CSessionDatabase::SetIndexLength() {
    const uint64_t want = kIndexHeader + 36 * uint64_t(m_entries->e.size());
    if (m_index->GetLength() == want) return;
    if (m_indexJournal)
        m_indexJournal->SetLength(*m_index, want);
    else
        m_index->SetLength(want);
}

// Entries changed in memory only go out with every header write, so the
// header's CRC always describes the entries in the file.
void CSessionDatabase::WriteDirtyEntries() {
    while (!m_entries->dirty.Empty()) WriteEntry(m_entries->dirty.First());
}

// ---- opening ----

BOOL CSessionDatabase::OpenFiles(const QString& base) {
    m_dataPath = base + QStringLiteral(".ord");
    m_indexPath = base + QStringLiteral(".ori");
    m_data = NewFile();
    if (!m_data->Open(m_dataPath, CFile::modeReadWrite | CFile::shareExclusive)) {
        m_data.reset();
        return FALSE;
    }
    return TRUE;
}

BOOL CSessionDatabase::ReadIndexEntries(DWORD count, int* failure) {
    // failure: 1 truncated, 2 CRC mismatch
    const uint64_t bytes = uint64_t(count) * 36;
    const uint64_t len = m_index->GetLength();
    if (len < kIndexHeader || len - kIndexHeader < bytes || bytes > 0xFFFFFFFFull) {
        *failure = 1;
        return FALSE;
    }
    std::vector<SessionIndexEntry> e(count);
    if (count && ReadAt(*m_index, kIndexHeader, e.data(), UINT(bytes)) != bytes) {
        *failure = 1;
        return FALSE;
    }
    // The header's CRC sits just before the entries; read again by the caller.
    BYTE h[20] = {};
    ReadAt(*m_index, 0, h, 20);
    // The check builds the CRC tree that later changes keep up to date.
    CrcChunks chunks;
    chunks.Build(e);
    if (chunks.Root() != GetU32(h + 16)) {
        *failure = 2;
        return FALSE;
    }
    m_entries->Assign(std::move(e), std::move(chunks));
    m_layout->Invalidate();
    return TRUE;
}

BOOL CSessionDatabase::OpenDatabase(const QString& path) {
    ORDL_CHECK_COMMIT_STATE_ON_EXIT();
    if (m_open) return TRUE;
    ++m_changes;
    if (g_watch) g_watch->OnDatabaseReset(this);
    QString base = path.isEmpty() ? ProjectPath() : path;
    const qsizetype dot = base.lastIndexOf(u'.');
    const qsizetype slash = base.lastIndexOf(u'/');
    if (dot > 0 && dot > slash + 1) base.truncate(dot);
    try {
        if (!OpenFiles(base)) return FALSE;
        BYTE dh[12] = {};
        ReadAt(*m_data, 0, dh, 12);
        m_dataVersion = GetU32(dh + 4);
        if (std::memcmp(dh, "HBDB", 4) != 0 || m_dataVersion > 2 || GetU32(dh + 8) != ProjectId()) {
            CloseFiles();
            Message(
                "OpenDatabase: Unrecognized ORD file.  The ORD file is not a Orrindale "
                "database, or does not belong to this project.");
            return FALSE;
        }
        m_index = NewFile();
        if (!m_index->Open(m_indexPath, CFile::modeReadWrite | CFile::shareExclusive)) {
            if (!m_index->Open(m_indexPath,
                               CFile::modeCreate | CFile::modeReadWrite | CFile::shareExclusive)) {
                CloseFiles();
                Message("OpenDatabase: Unable to create ORI file.");
                return FALSE;
            }
            BYTE ih[20] = {};
            std::memcpy(ih, "HBIX", 4);
            PutU32(ih + 8, ProjectId());
            if (m_dataVersion == 2) {
                Message("OpenDatabase: ORI file missing, will now rebuild index.");
                PutU32(ih + 4, 3);
                WriteAt(*m_index, 0, ih, 20);
                RebuildIndex();
            } else {
                Message(
                    "OpenDatabase: ORI file missing, will now rebuild legacy index (this "
                    "will take a long time).");
                PutU32(ih + 4, 2);
                WriteAt(*m_index, 0, ih, 16);
                RebuildLegacyIndex();
            }
        }
        BYTE ih[20] = {};
        ReadAt(*m_index, 0, ih, 20);
        // An index cut short inside the first 12 bytes of its header (a rebuild
        // whose write failed leaves it empty) whose bytes agree with this
        // project's current header as far as they go is a truncated index, as
        // one cut after them is: it is rebuilt, not refused, so that the
        // project keeps its sessions.
        if (const uint64_t length = m_index->GetLength(); length < 12) {
            BYTE sound[12];
            std::memcpy(sound, "HBIX", 4);
            PutU32(sound + 4, 3);
            PutU32(sound + 8, ProjectId());
            if (std::memcmp(ih, sound, size_t(length)) == 0) std::memcpy(ih, sound, 12);
        }
        DWORD indexVersion = GetU32(ih + 4);
        if (std::memcmp(ih, "HBIX", 4) != 0 || indexVersion > 3 || GetU32(ih + 8) != ProjectId()) {
            CloseFiles();
            Message("OpenDatabase: Unrecognized ORI file.");
            return FALSE;
        }
        if (indexVersion == 1) {
            if (!ConvertLegacyIndex()) {
                CloseFiles();
                return FALSE;
            }
            indexVersion = 2;
        }
        if (m_dataVersion == 1) {
            if (indexVersion != 2) {
                CloseFiles();
                Message("OpenDatabase: The ORD and ORI files do not match.");
                return FALSE;
            }
            if (!ConvertDatabaseToV3(m_dataPath)) {
                CloseFiles();
                Message("OpenDatabase: Error converting database to v3.");
                return FALSE;
            }
            m_dataVersion = 2;
            std::memset(ih, 0, sizeof ih);
            ReadAt(*m_index, 0, ih, 20);
            indexVersion = GetU32(ih + 4);
        } else if (m_dataVersion != 2 || indexVersion != 3) {
            CloseFiles();
            Message("OpenDatabase: The ORD and ORI files do not match.");
            return FALSE;
        }
        int failure = 0;
        if (ReadIndexEntries(GetU32(ih + 12), &failure)) {
            m_open = TRUE;
            TidyAfterOpen();
            return TRUE;
        }
        Message(failure == 1
                    ? "OpenDatabase: The ORI file is truncated.  Will now rebuild the index."
                    : "OpenDatabase: The ORI file is corrupt.  Will now rebuild the index.");
        m_entries->Clear();
        RebuildIndex();
        std::memset(ih, 0, sizeof ih);
        ReadAt(*m_index, 0, ih, 20);
        const bool headerOk =
            std::memcmp(ih, "HBIX", 4) == 0 && GetU32(ih + 4) == 3 && GetU32(ih + 8) == ProjectId();
        if (headerOk && ReadIndexEntries(GetU32(ih + 12), &failure)) {
            m_open = TRUE;
            TidyAfterOpen();
            return TRUE;
        }
        CloseFiles();
        m_entries->Clear();
        if (headerOk) {
            Message("OpenDatabase: Unable to rebuild the index.");
            try {
                CFile::Remove(m_indexPath);
            } catch (const CException&) {
            }
        } else {
            Message("OpenDatabase: Unrecognized ORI file.");
        }
        return FALSE;
    } catch (const CException&) {
        CloseFiles();
        m_entries->Clear();
        return FALSE;
    }
}

// What a save or a delete cut short (the program ended between writing the
// data and the index) leaves behind: used blocks that no entry holds, and an
// index file longer than its count. The blocks become free space for the next
// saves: each gets a free header, which also takes in the unreadable bytes
// right after it (a block written at the start of a free run whose free
// header for the rest never came); a block cut off by the end of the file is
// cut away. The index is cut to its entries. Nothing an entry holds or
// overlaps is touched; a write that fails leaves the rest for the next open.
void CSessionDatabase::TidyAfterOpen() noexcept {
    Index& ix = *m_entries;
    Layout& lay = *m_layout;
    try {
        EnsureLayout();
        std::vector<std::pair<uint64_t, uint64_t>> frees;  // (offset, length after the header)
        std::optional<uint64_t> cut;
        for (const auto& [o, length] : lay.Unindexed()) {
            const uint64_t end = o + kBlockHeader + length;
            if (end > lay.fileLen) {
                // Its end is missing: the last thing in the file.
                if (!lay.odd.Overlaps(o, lay.fileLen)) cut = o;
                continue;
            }
            uint64_t body = length;
            const auto bad = lay.segs.find(end);
            if (bad != lay.segs.end() && bad->second.kind == Layout::Bad &&
                !lay.odd.Overlaps(end, end + bad->second.ext) &&
                body + bad->second.ext <= 0xFFFFFFFFull)
                body += bad->second.ext;
            frees.emplace_back(o, body);
        }
        if (!frees.empty() || cut) lay.Invalidate();  // built again by the next save
        for (const auto& [o, body] : frees) {
            BYTE fh[36];
            MakeFreeHeader(fh, DWORD(body));
            WriteAt(*m_data, o, fh, 36);
        }
        if (cut) m_data->SetLength(*cut);
        if (!frees.empty() || cut) FlushIfAsked(*m_data);
        if (m_index->GetLength() > kIndexHeader + 36 * uint64_t(ix.e.size())) {
            SetIndexLength();
            FlushIfAsked(*m_index);
        }
    } catch (const CException&) {
        lay.Invalidate();
    } catch (const std::bad_alloc&) {
        lay.Invalidate();
    }
}

BOOL CSessionDatabase::CreateDatabase() {
    if (m_open) return FALSE;
    QString base = ProjectPath();
    const qsizetype dot = base.lastIndexOf(u'.');
    const qsizetype slash = base.lastIndexOf(u'/');
    if (dot > 0 && dot > slash + 1) base.truncate(dot);
    const QString data = base + QStringLiteral(".ord");
    if (QFileInfo::exists(data)) return FALSE;
    try {
        const UINT flags = CFile::modeCreate | CFile::modeReadWrite | CFile::shareExclusive;
        std::unique_ptr<CFile> f = NewFile();
        if (!f->Open(base + QStringLiteral(".ori"), flags)) return FALSE;
        BYTE ih[20] = {};
        std::memcpy(ih, "HBIX", 4);
        PutU32(ih + 4, 3);
        PutU32(ih + 8, ProjectId());
        f->Write(ih, 20);
        f->Close();
        f = NewFile();
        if (!f->Open(data, flags)) return FALSE;
        BYTE dh[12];
        std::memcpy(dh, "HBDB", 4);
        PutU32(dh + 4, 2);
        PutU32(dh + 8, ProjectId());
        f->Write(dh, 12);
        f->Close();
    } catch (const CException&) {
        return FALSE;
    }
    return OpenDatabase();
}

// ---- rebuilding ----

BOOL CSessionDatabase::RebuildIndex() {
    std::vector<SessionIndexEntry> found;
    const uint64_t fileLen = m_data->GetLength();
    uint64_t p = kDataHeader;
    std::vector<BYTE> payload;
    BYTE h[36];
    for (;;) {
        p = ResyncToBlock(*m_data, p, fileLen);
        if (p + kBlockHeader > fileLen || ReadAt(*m_data, p, h, 36) < 36) break;
        const uint64_t at = p;
        p += kBlockHeader;
        const DWORD L = GetU32(h + 4);
        if (GetU32(h) == kUsedMagic) {
            if (L > kMaxRebuildLength) continue;
            // A payload the file cannot hold is short: nothing is allocated for it.
            if (L > fileLen - p) {
                p = fileLen;
                continue;
            }
            payload.resize(L);
            const UINT got = L ? ReadAt(*m_data, p, payload.data(), L) : 0;
            p += got;
            if (got < L) continue;
            CCrc32 crc;
            crc.Update(h + 12, 24);
            crc.Update(payload.data(), L);
            if (crc.GetValue() != GetU32(h + 8)) continue;
            SessionIndexEntry e{};
            e.guid = GuidFromBytes(h + 12);
            e.date.dwLowDateTime = GetU32(h + 28);
            e.date.dwHighDateTime = GetU32(h + 32);
            e.offset = DWORD(at);
            e.length = L;
            found.push_back(e);
        } else if (IsFreeHeader(h)) {
            p += L;
        }
    }
    SetEntries(std::move(found));
    try {
        WriteIndexHeader();
        if (!m_entries->e.empty())
            WriteAt(*m_index, kIndexHeader, m_entries->e.data(), UINT(36 * m_entries->e.size()));
        m_index->SetLength(kIndexHeader + 36 * uint64_t(m_entries->e.size()));
        m_index->Flush();
    } catch (const CException&) {
        try {
            m_index->SetLength(0);
        } catch (const CException&) {
        }
        return FALSE;
    }
    return TRUE;
}

// ---- loading ----

CSession* CSessionDatabase::LoadSession(int i) {
    const SessionIndexEntry* e = GetEntry(i);
    if (!e) return nullptr;
    try {
        const uint64_t fileLen = m_data->GetLength();
        // The entry's length is checked against the file before anything is read.
        if (uint64_t(e->offset) + kBlockHeader + e->length > fileLen) return nullptr;
        std::vector<BYTE> block(size_t(kBlockHeader + e->length));
        if (ReadAt(*m_data, e->offset, block.data(), UINT(block.size())) != block.size())
            return nullptr;
        const BYTE* h = block.data();
        if (GetU32(h) != kUsedMagic || GuidFromBytes(h + 12) != e->guid ||
            GetU32(h + 4) != e->length)
            return nullptr;
        CCrc32 crc;
        crc.Update(h + 12, 24);
        crc.Update(h + 36, e->length);
        if (crc.GetValue() != GetU32(h + 8)) return nullptr;
        auto* s = new CSession(m_project, FALSE);
        try {
            CMemFile mem(h + 36, e->length);
            CArchive ar(&mem, CArchive::load);
            s->Serialize(ar);
        } catch (...) {
            s->ExternalRelease();
            return nullptr;
        }
        if (s->GetGuid() != e->guid) {
            s->ExternalRelease();
            return nullptr;
        }
        s->SetStored();
        s->SetMarkInMemory(e->mark);
        return s;
    } catch (const CException&) {
        return nullptr;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

CSession* CSessionDatabase::LoadSessionByGuid(const GUID& guid) {
    const int i = FindSession(guid);
    return i < 0 ? nullptr : LoadSession(i);
}

void CSessionDatabase::EnsureLayout() {
    if (!m_layout->valid) m_layout->Build(*m_data, m_entries->e);
}

void CSessionDatabase::IndexWrite(uint64_t pos, const void* buf, UINT n) {
    if (m_indexJournal)
        m_indexJournal->Write(*m_index, pos, buf, n);
    else
        WriteAt(*m_index, pos, buf, n);
}

// The record, made before anything of the files or the entries changes: a
// value the record cannot hold refuses the session as it is. FALSE (with the
// failure set) when it is refused.
bool CSessionDatabase::MakeRecord(CSession* session, CMemFile& mem) {
    QString refused;
    try {
        CArchive ar(&mem, CArchive::store, 1024);
        session->Serialize(ar);
        ar.Close();
        if (mem.GetLength() > 0xFFFFFFFFull - 2 * kBlockHeader)
            refused = QStringLiteral("its record is larger than a session database can hold");
    } catch (const CArchiveException&) {
        refused = session->Values().DescribeUnwritableValue();
        if (refused.isEmpty()) refused = QStringLiteral("its record cannot be written");
    } catch (const std::bad_alloc&) {
        refused = QStringLiteral("there is not enough memory to write its record");
    } catch (const CException&) {
        refused = QStringLiteral("its record cannot be written");
    }
    if (refused.isEmpty()) return true;
    m_saveFailure = SaveFailure::Refused;
    m_saveCause = refused;
    m_saveError =
        QStringLiteral("The session %1 cannot be stored: %2.").arg(SessionName(*session), refused);
    return false;
}

BOOL CSessionDatabase::SaveSession(CSession* session) {
    ORDL_CHECK_COMMIT_STATE_ON_EXIT();
    m_saveFailure = SaveFailure::None;
    m_saveError.clear();
    m_saveCause.clear();
    if (!m_open || !session) {
        m_saveFailure = SaveFailure::FileError;
        m_saveCause = QStringLiteral("the session database is not open");
        m_saveError = QStringLiteral("The session %1 could not be stored: %2.")
                          .arg(session ? SessionName(*session) : QString(), m_saveCause);
        return FALSE;
    }
    const SYSTEMTIME lastSaved = session->GetLastSaved();
    SYSTEMTIME now;
    GetLocalTime(&now);
    session->SetLastSaved(now);
    CMemFile mem(1024);
    if (!MakeRecord(session, mem)) {
        session->SetLastSaved(lastSaved);
        return FALSE;
    }
    // Outside an open group the save is committed at once, together with a
    // group whose commit is still to come.
    const bool joining = m_groupOpen && m_groupJoinable;
    // A group's saves go on while the commit before it writes; any other
    // save waits for that commit.
    if (!joining) WaitForCommit();
    QString why;
    bool ok = false;
    if (joining && m_lostGroupPart) {
        // The group failed already: it keeps nothing more, so that the
        // database stays as it was before it.
        why = QStringLiteral("an earlier write of the sessions saved with it failed");
    } else
        try {
            WriteSessionBlock(session, mem, OpenPart());
            ok = true;
        } catch (...) {
            why = CauseOf(std::current_exception());
            // Nothing of the part is kept: both files go back to where it began.
            std::unique_ptr<Group> part = std::move(m_group);
            if (part) RestoreGroup(*part);
            if (m_groupOpen) m_lostGroupPart = true;
            if (!joining && m_groupOpen) CloseGroup(FALSE, why);
        }
    if (ok) {
        if (m_groupOpen) ++m_groupSaves;
        if (joining) return TRUE;
        ok = m_groupOpen ? FinishGroupNow(&why) : CommitPartNow(&why);
    }
    if (ok) return TRUE;
    session->SetLastSaved(lastSaved);
    m_saveFailure = SaveFailure::FileError;
    m_saveCause = why.isEmpty() ? QStringLiteral("a write failed") : why;
    m_saveError =
        Sentence(QStringLiteral("The session %1 could not be written to the session database: %2")
                     .arg(SessionName(*session), m_saveCause));
    return FALSE;
}

namespace {

// The free headers that wait, of this part and of the commit running before
// it, over [a, b): written now, through the part's journal. The blocks that
// the index on the disk still names are left as they are.
void WriteFreesUnder(CFile& data, Flight* running, Group& part, uint64_t a, uint64_t b) {
    if (running && running->group)
        sessiondb::WriteFreesUnder(data, part.undo.data, *running->group, a, b, false);
    sessiondb::WriteFreesUnder(data, part.undo.data, part, a, b, false);
}

}  // namespace

// Steps 2 to 8 of a save: the block in the data file, not synced, and the
// entry in memory, waiting to be written with the group's index.
void CSessionDatabase::WriteSessionBlock(CSession* session, const CMemFile& mem, Group& group) {
    Index& ix = *m_entries;
    Layout& lay = *m_layout;
    SaveUndo& undo = group.undo;
    const DWORD L = DWORD(mem.GetLength());
    // 2. The used header.
    const GUID guid = session->GetGuid();
    const FILETIME ft = DateFileTime(session->GetDate());
    BYTE header[36];
    MakeUsedHeader(header, guid, ft, mem.GetData(), L);
    if (!group.end) group.end = m_data->GetLength();
    undo.layoutTouched = true;

    // 3. The old version's block becomes free space.
    const int found = FindSession(guid);
    SessionIndexEntry oldEntry{};
    if (found >= 0) {
        oldEntry = ix.e[size_t(found)];
        undo.saved.push_back({size_t(found), oldEntry, true});
        const SessionIndexEntry& e = oldEntry;
        // Its old block counts as unindexed for the search.
        lay.RemoveEntry(e);
        ix.e[size_t(found)].offset = 0;
        ix.e[size_t(found)].length = 0;
        BYTE h[36];
        if (e.offset >= kDataHeader && ReadAt(*m_data, e.offset, h, 36) == 36 &&
            GetU32(h) == kUsedMagic && GuidFromBytes(h + 12) == e.guid &&
            GetU32(h + 4) == e.length) {
            // Its free header waits for the commit's index (Group::freeLater).
            // A block the index on the disk names stays used until then: the
            // new version goes elsewhere, so that a power failure before the
            // index is on the disk finds the old one whole.
            const bool held = !group.placed.contains(e.offset);
            group.freeLater.push_back({e.offset, e.length, held});
            if (!held && (!lay.valid || !lay.FreeUsed(e.offset, ix.e, SIZE_MAX))) lay.Invalidate();
        }
    }

    // 4, 5. The search; a run at the end of the file is given back. The cut
    // itself is made by the commit, once the index is written: until then
    // those bytes stay, so that a failure has nothing of them to put back.
    // A picture built again from the file sees the free headers that wait.
    if (!lay.valid) WriteFreesUnder(*m_data, m_flight.get(), group, 0, UINT64_MAX);
    EnsureLayout();
    uint64_t end = *group.end;
    auto trailing = lay.TrailingRun();
    if (trailing != lay.segs.end() && trailing->first >= kDataHeader) {
        end = trailing->first;
        group.cut = true;
        lay.TruncateAt(end, ix.e, SIZE_MAX);
    }
    uint64_t bestAt = 0, bestLen = 0;
    const bool haveBest = lay.Best(L, &bestAt, &bestLen);

    // 6, 7. Write the block.
    const uint64_t at = haveBest ? bestAt : end;
    if (at + kBlockHeader + L > 0xFFFFFFFFull) throw CFileException(CFileException::diskFull);
    const uint64_t waste = haveBest ? bestLen - kBlockHeader - L : 0;
    // Free headers that wait under these bytes go first, so that the block
    // and the rest of the run end as if they had been written at once.
    WriteFreesUnder(*m_data, m_flight.get(), group, at,
                    at + kBlockHeader + L + (waste ? kBlockHeader : 0));
    {
        std::vector<BYTE> block(size_t(kBlockHeader + L));
        std::memcpy(block.data(), header, 36);
        if (L) std::memcpy(block.data() + 36, mem.GetData(), L);
        undo.data.Write(*m_data, at, block.data(), UINT(block.size()));
    }
    if (waste) {
        BYTE fh[36];
        MakeFreeHeader(fh, DWORD(waste - kBlockHeader));
        undo.data.Write(*m_data, at + kBlockHeader + L, fh, 36);
    }
    if (!haveBest) end = at + kBlockHeader + L;
    group.end = end;
    group.placed.insert(at);
    if (haveBest) {
        lay.FillRun(at, L);
    } else if (!lay.Append(L)) {
        lay.Invalidate();
    }

    // 8. The entry, in memory.
    SessionIndexEntry entry{};
    entry.guid = guid;
    // Only a new entry takes the Date; a replaced one keeps the date it had.
    entry.date = found >= 0 ? oldEntry.date : ft;
    entry.offset = DWORD(at);
    entry.length = L;
    entry.mark = session->GetMark();
    if (found >= 0) {
        ix.e[size_t(found)] = entry;
        ix.Changed(size_t(found));
    } else {
        undo.saved.push_back({ix.e.size(), SessionIndexEntry{}, false});
        ix.Append(entry);
    }
    lay.AddEntry(entry);

    // 9.
    ++group.sessions;
    session->SetStored();
    ++m_changes;
    if (g_watch) g_watch->OnSessionSaved(this, *session);
}

// ---- deleting ----

BOOL CSessionDatabase::DeleteSession(int i, const GUID& guid) {
    ORDL_CHECK_COMMIT_STATE_ON_EXIT();
    if (!GetEntry(i)) return FALSE;
    // A delete is written at once: the saves of an open group before it are
    // committed first.
    WaitForCommit();
    if (m_group && CommitPartNow(nullptr)) TellWrittenPart();
    const SessionIndexEntry* pe = GetEntry(i);
    if (!pe || pe->guid != guid) return FALSE;
    Index& ix = *m_entries;
    Layout& lay = *m_layout;
    const SessionIndexEntry e = *pe;
    // As a save: every change goes through the journals, so that a failure
    // leaves both files and the entries as they were.
    SaveUndo undo;
    undo.layoutTouched = true;
    if (!ix.dirty.Empty()) undo.dirtyBefore = ix.dirty;
    bool removed = false;
    bool freed = false;
    // The block is given back once the index without it is on the disk: until
    // then the index on the disk still finds it where it was.
    bool cutBlock = false;
    try {
        lay.RemoveEntry(e);
        BYTE h[36];
        if (e.offset >= kDataHeader && ReadAt(*m_data, e.offset, h, 36) == 36 &&
            GetU32(h) == kUsedMagic && GuidFromBytes(h + 12) == e.guid &&
            GetU32(h + 4) == e.length) {
            const uint64_t fileLen = m_data->GetLength();
            if (fileLen == SpanEnd(e)) {
                cutBlock = true;
                if (lay.valid) {
                    if (lay.IsLastUsed(e.offset))
                        lay.TruncateAt(e.offset, ix.e, size_t(i));
                    else
                        lay.Invalidate();
                }
            } else if (lay.valid && !lay.FreeUsed(e.offset, ix.e, size_t(i))) {
                lay.Invalidate();
            }
            freed = true;
        }
        // Entries from i on move up and are written anyway; earlier dirty ones stay.
        ix.Remove(size_t(i));
        removed = true;
        m_indexJournal = &undo.index;
        WriteDirtyEntries();
        WriteIndexHeader();
        if (size_t(i) < ix.e.size()) {
            const uint64_t at = kIndexHeader + 36 * uint64_t(i);
            const UINT bytes = UINT(36 * (ix.e.size() - size_t(i)));
            if (undo.dirtyBefore) {
                IndexWrite(at, &ix.e[size_t(i)], bytes);
            } else {
                // Their old bytes are the entries in memory: nothing to read back.
                undo.movedUp = true;
                WriteAt(*m_index, at, &ix.e[size_t(i)], bytes);
            }
        }
        SetIndexLength();
        FlushIfAsked(*m_index);
        m_indexJournal = nullptr;
        if (cutBlock) {
            undo.data.SetLength(*m_data, e.offset);
        } else if (freed) {
            BYTE fh[36];
            MakeFreeHeader(fh, e.length);
            undo.data.Write(*m_data, e.offset, fh, 36);
        }
        // The last session gone, the data file keeps only its header: cut
        // last, so that a cut that fails leaves it as it was and undoes the rest.
        if (freed && ix.e.empty()) {
            m_data->SetLength(kDataHeader);
            lay.SetEmpty();
        }
    } catch (const CException&) {
        m_indexJournal = nullptr;
        if (removed) {
            undo.removed = true;
            undo.entryIndex = size_t(i);
            undo.oldEntry = e;
        }
        RestoreAfterFailedSave(undo);
        if (g_watch) g_watch->OnDatabaseReset(this);
        return FALSE;
    }
    ++m_changes;
    if (g_watch) g_watch->OnSessionDeleted(this, e.guid);
    return TRUE;
}

BOOL CSessionDatabase::DeleteSessionByGuid(const GUID& guid) {
    const int i = FindSession(guid);
    return i < 0 ? FALSE : DeleteSession(i, guid);
}

// ---- marks ----

DWORD CSessionDatabase::GetSessionMark(int i) const noexcept {
    const SessionIndexEntry* e = GetEntry(i);
    return e ? e->mark : 0;
}

DWORD CSessionDatabase::GetSessionMarkByGuid(const GUID& guid) const {
    return GetSessionMark(FindSession(guid));
}

BOOL CSessionDatabase::SetSessionMark(int i, DWORD mark, BOOL writeEntry, BOOL writeAll) {
    ORDL_CHECK_COMMIT_STATE_ON_EXIT();
    if (!m_open) return TRUE;
    WaitForCommit();
    Index& ix = *m_entries;
    const bool exists = i >= 0 && size_t(i) < ix.e.size();
    if (exists) {
        SessionIndexEntry& e = ix.e[size_t(i)];
        if (e.mark != mark)
            ++m_changes;
        else if (!writeAll)
            return TRUE;
        if (e.mark != mark) {
            e.mark = mark;
            ix.Changed(size_t(i));
            if (m_groupOpen) OpenPart().marked.push_back(size_t(i));
            if (g_watch) g_watch->OnSessionMarked(this, e.guid, mark);
        }
    }
    if (!writeEntry && !writeAll) return TRUE;
    if (!writeAll && !exists) return TRUE;  // nothing to write but the write-all form
    if (m_groupOpen) {
        // Written with the group's index.
        if (writeAll) {
            ix.dirty.All(ix.e.size());
            OpenPart().marked.push_back(SIZE_MAX);
        } else {
            ix.dirty.Insert(size_t(i));
            OpenPart().marked.push_back(size_t(i));
        }
        return TRUE;
    }
    try {
        if (writeAll) {
            ix.dirty.All(ix.e.size());
        } else if (exists) {
            ix.dirty.Insert(size_t(i));
        }
        WriteIndexHeader();
        if (writeAll && !ix.e.empty()) {
            WriteAt(*m_index, kIndexHeader, ix.e.data(), UINT(36 * ix.e.size()));
            ix.dirty.Reset(ix.e.size());
        }
        WriteDirtyEntries();
    } catch (const CException&) {
    }
    return TRUE;
}

BOOL CSessionDatabase::SetSessionMarkByGuid(const GUID& guid, DWORD mark, BOOL writeEntry,
                                            BOOL writeAll) {
    return SetSessionMark(FindSession(guid), mark, writeEntry, writeAll);
}
