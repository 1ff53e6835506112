// CQuartoProject and the project file.
//
// Project file (".orp"; the earlier product's ".hbp" is the same format at
// lower versions): a class-library archive, little-endian, texts in the
// archive string form (written 1-byte, read in either form).
//
//   #   field                    width   present when the version is
//   1   signature "Hollenby"     text    always
//   2   format version           4       always (1 .. 32 are read)
//   3   project id               4       always
//   4-8 Title, Company, Author,  text    always
//       Copyright, WebURL
//   9   Notes                    text    > 8
//   10  created                  4       always (seconds since 1970 UTC)
//   11  saved                    4       always
//   12  revision                 4       > 15
//   13  reserved                 4       > 14
//   14  Read Only                4       > 1
//   15  Show in Start Menu       4       > 1 (read as 0 below version 31)
//   16  Lock Data Pathway        4       > 28
//   17  Session List Columns     text    > 19
//   18  visual style record      ..      > 16 (VisualStyle.cpp)
//   19  page count               count   always
//   20  page records             ..      always (Page.cpp)
//
// The writer always writes version 32 with every field. Example, the start of
// a version 32 file with id 0x11223344 and Title "T":
//   08 'Hollenby'  20 00 00 00  44 33 22 11  01 'T'  00 00 00 00 ...
//
// Invariant: m_formatVersion is 32 except while Serialize reads a file, when
// it is that file's version (the page and point readers consult it).
#include "core/QuartoProject.h"

#include "core/AnyTwoEqual.h"
#include "core/Application.h"
#include "core/BasePoint.h"
#include "core/FlatSet.h"
#include "core/ImageService.h"
#include "core/ItemCollection.h"
#include "core/Page.h"
#include "core/PointFactory.h"
#include "core/PointBlocks.h"
#include "core/PointPlugins.h"
#include "core/SessionDatabase.h"
#include "core/Telegram.h"
#include "core/VisualStyle.h"
#include "platform/com/ComRuntime.h"
#include "platform/mfc/Archive.h"
#include "platform/mfc/File.h"
#include "platform/mfc/Services.h"

#include <QFile>
#include <QSet>

#include <algorithm>
#include <ctime>

namespace {

// A project file above this is none the program wrote (its counts are 32-bit).
constexpr uint64_t kMaxProjectFileBytes = uint64_t(1) << 32;

const QString kSignature = QStringLiteral("Hollenby");
// A page record is at least three texts and a count: bounds a page count.
constexpr ULONGLONG kMinPageBytes = 3 + 2;

CProjectHost g_defaultHost;
CProjectHost* g_host = nullptr;

uint32_t Now() { return uint32_t(std::time(nullptr)); }

QString LastComponent(const QString& path) {
    qsizetype cut = std::max(path.lastIndexOf(u'/'), path.lastIndexOf(u'\\'));
    return path.mid(cut + 1);
}

// Puts the format version back to the current one however a read ends.
class CVersionScope {
public:
    explicit CVersionScope(int32_t& version) : m_version(version) {}
    ~CVersionScope() { m_version = kProjectFormatVersion; }

private:
    int32_t& m_version;
};

}  // namespace

void SetProjectHost(CProjectHost* host) noexcept { g_host = host; }
CProjectHost& ProjectHost() noexcept { return g_host ? *g_host : g_defaultHost; }

IApplication* CProjectHost::GetApplication() { return CApplication::GetCurrentIApplication(); }

IDispatch* CProjectHost::GetDatabaseDispatch(CSessionDatabase* database) {
    if (!database) return nullptr;
    return static_cast<IDispatch*>(database->GetInterfacePtr(IID_IDatabase, TRUE));
}

void CProjectHost::AddToProjectMap(CQuartoProject* project) {
    if (CApplication* app = CApplication::GetInstance()) app->AddProject(project);
}

void CProjectHost::RemoveFromProjectMap(CQuartoProject* project) {
    if (CApplication* app = CApplication::GetInstance()) app->RemoveProject(project);
}

HBITMAP CProjectHost::DecodeImage(const BYTE* bytes, DWORD count, int width, int height,
                                  DWORD flags) {
    IImageService* service = nullptr;
    if (FAILED(CoCreateInstance(CLSID_CImageServices, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IImageService, reinterpret_cast<void**>(&service))) &&
        FAILED(CreateImageService(&service)))
        return nullptr;
    HBITMAP out = nullptr;
    if (FAILED(service->LoadImage(bytes, count, width, height, flags, &out))) out = nullptr;
    service->Release();
    return out;
}

// Point names as FindPointByName compares them: without regard to case
// (folded, as QString::compare folds), in a flat table (a read only adds
// names). A slot is the folded hash and the name's place in a list of the
// points' own names, so the table stays small enough for the caches, no name
// is copied, and a name is looked at only when its hash matches. The names
// are those of the points read so far, which live until the read ends.
class FoldedNameSet {
    struct Slot {
        uint32_t hash = 0;
        uint32_t place = 0;  // in m_names, plus one; 0: a free slot
    };
    struct Traits {
        static bool Free(const Slot& slot) noexcept { return slot.place == 0; }
        static Slot FreeSlot() noexcept { return Slot{}; }
        static uint64_t Hash(const Slot& slot) noexcept { return FibonacciHash(slot.hash); }
    };

public:
    // A name's key: equal for names that compare equal without regard to
    // case, and 64 bits, so that different names have different keys but
    // by rare chance.
    static uint64_t KeyOf(const QString& name) noexcept;
    static uint32_t HashOf(uint64_t key) noexcept { return uint32_t(key >> 32); }

    bool contains(const QString& name) const {
        if (name.isEmpty()) return false;
        const uint32_t hash = HashOf(KeyOf(name));
        return m_table.Lookup(FibonacciHash(hash), Matching(hash, name)) != nullptr;
    }

    // Adds a point's name unless it is there (without regard to case) or
    // empty; true when added. The set refers to name from then on.
    bool insert(const QString& name) { return insert(name, HashOf(KeyOf(name))); }
    // The same with the name's hash already worked out.
    bool insert(const QString& name, uint32_t hash) {
        if (name.isEmpty()) return false;
        if (!m_table.Insert(FibonacciHash(hash), Matching(hash, name),
                            Slot{hash, uint32_t(m_names.size() + 1)}))
            return false;
        m_names.push_back(&name);
        return true;
    }

    void prefetch(uint32_t hash) const noexcept { m_table.Prefetch(FibonacciHash(hash)); }
    void reserve(size_t count) {
        m_table.Reserve(count);
        m_names.reserve(count);
    }
    size_t size() const noexcept { return m_table.size(); }

private:
    struct Match {
        const std::vector<const QString*>& names;
        uint32_t hash;
        const QString& name;
        bool operator()(const Slot& slot) const {
            return slot.hash == hash &&
                   names[slot.place - 1]->compare(name, Qt::CaseInsensitive) == 0;
        }
    };
    Match Matching(uint32_t hash, const QString& name) const { return Match{m_names, hash, name}; }

    CProbeTable<Slot, Traits> m_table;
    std::vector<const QString*> m_names;
};

uint64_t FoldedNameSet::KeyOf(const QString& name) noexcept {
    uint64_t h = 0xCBF29CE484222325ull;
    for (QChar c : name) {
        const char16_t u = c.unicode();
        // ASCII folds to its lower case; surrogates are left out: a folded
        // supplementary character stays supplementary, so names that
        // compare equal still hash alike.
        if (u < 0x80)
            h = (h ^ (u >= 'A' && u <= 'Z' ? u + 32 : u)) * 0x100000001B3ull;
        else if (!c.isSurrogate())
            h = (h ^ QChar::toCaseFolded(u)) * 0x100000001B3ull;
    }
    return FibonacciHash(h ^ (h >> 32));
}

// While a file is read, the points read settle on their names and ids in
// the order they came (CBasePoint::SettleNameAndId), each against the points
// before it. Nearly always no point changes: the file was written with the
// names and ids made unique. So at first the points are only listed, with
// their names' keys and their ids; when the read ends, one check over the
// keys finds whether any two are alike (or an id is 0), and only then do the
// points settle one by one. Anything that needs them settled while the file
// is still read (a plug-in, a question about a name or an id, a point made
// otherwise) ends the listing: the points listed settle then, and those read
// after them as they come, in batches whose index entries are fetched from
// memory at once.
struct CQuartoProject::ReadIndex {
    static constexpr size_t kBatch = 16;

    // Listing.
    bool listing = true;
    std::vector<CBasePoint*> listed;
    std::vector<uint64_t> nameKeys;  // of the points listed that have a name
    std::vector<uint64_t> idKeys;    // FibonacciHash of each one's id: alike as the ids are
    bool listedZeroId = false;
    size_t expected = 0;  // points in all, as far as the pages read so far tell

    // Settling one by one.
    FoldedNameSet names;
    CFlatSet<uint32_t> ids;
    // Read, not settled yet, each with its name's hash.
    struct Waiting {
        CBasePoint* point;
        uint32_t nameHash;
    };
    Waiting waiting[kBatch] = {};
    size_t waitingCount = 0;
    DWORD pagesLeft = 0;  // the page being read and those after it
    bool pluginRetryTaken = false;
    // Answers of the plug-in category for the classes met so far: a file
    // holds many points of a few plug-in classes, and each answer costs
    // registry lookups.
    std::vector<std::pair<CLSID, bool>> pluginClasses;

    void List(CBasePoint* point, uint64_t nameKey) {
        listed.push_back(point);
        if (!point->m_name.isEmpty()) nameKeys.push_back(nameKey);
        idKeys.push_back(FibonacciHash(point->m_unique));
        listedZeroId |= point->m_unique == 0;
    }

    void Queue(CBasePoint* point, uint64_t nameKey) {
        if (waitingCount == kBatch) SettleQueued();
        const QString& name = point->m_name;
        const uint32_t hash = FoldedNameSet::HashOf(nameKey);
        if (!name.isEmpty()) names.prefetch(hash);
        ids.prefetch(point->m_unique);
        waiting[waitingCount++] = {point, hash};
    }

    // As CBasePoint::SettleNameAndId, the name's first claim made here with
    // the hash it was queued with: MakeNameUnique runs only for a name taken.
    void SettleQueued() {
        const size_t count = std::exchange(waitingCount, 0);
        for (size_t i = 0; i < count; ++i) {
            CBasePoint* point = waiting[i].point;
            if (!point->m_name.isEmpty() && !names.insert(point->m_name, waiting[i].nameHash))
                point->MakeNameUnique();
            point->EnsureUniqueId(FALSE);
        }
    }

    // The points listed settle, in order; those read from now on as they come.
    void StopListing() {
        if (!listing) return;
        listing = false;
        std::vector<CBasePoint*> points;
        points.swap(listed);
        nameKeys = std::vector<uint64_t>();
        idKeys = std::vector<uint64_t>();
        names.reserve(std::max(expected, points.size()));
        ids.reserve(std::max(expected, points.size()));
        for (CBasePoint* point : points) Queue(point, FoldedNameSet::KeyOf(point->m_name));
        SettleQueued();
    }

    // Every point read so far settled.
    void SettleAll() {
        StopListing();
        SettleQueued();
    }

    // The read has ended: the points listed settle only if one of them would
    // change.
    void Finish() {
        if (listing && !listedZeroId && !AnyTwoEqual(nameKeys) && !AnyTwoEqual(idKeys)) {
            listing = false;
            return;
        }
        SettleAll();
    }
};

// Points by the id they settled on. A point is listed when the index is made
// and again whenever EnsureUniqueId settles; an entry whose point has died or
// moved to another id since is passed over (and dropped), and one whose point
// has left the project is passed over. A flat table: an id may be listed for
// several points.
struct CQuartoProject::IdIndex {
    struct Slot {
        uint32_t id = 0;
        IPoint* point = nullptr;  // null: a free slot
    };
    struct Traits {
        static bool Free(const Slot& slot) noexcept { return !slot.point; }
        static Slot FreeSlot() noexcept { return Slot{}; }
        static uint64_t Hash(const Slot& slot) noexcept { return FibonacciHash(slot.id); }
    };
    CProbeTable<Slot, Traits> table;

    void Note(uint32_t id, IPoint* point) {
        table.Insert(
            FibonacciHash(id), [&](const Slot& s) { return s.id == id && s.point == point; },
            Slot{id, point});
    }
};

// ---- construction ----

CQuartoProject::CQuartoProject() : m_style(std::make_unique<CVisualStyle>()) {
    m_changeCounter = uint32_t(CrtRand());
    AddInterfacePart(IID_IProject, &m_xProject);
    RegisterDualInterface(IID_IProject);
}

CQuartoProject::~CQuartoProject() {
    m_pathway.reset();
    if (m_database) {
        m_database->Close();
        DetachAndRelease(m_database);
        m_database = nullptr;
    }
    m_style.reset();
    DeletePages();
    ProjectHost().RemoveFromProjectMap(this);
}

void CQuartoProject::OnDetach() noexcept {
    m_session = nullptr;
    // The pathway's script engine holds the project as its named item: closing it here
    // breaks that cycle.
    m_pathway.reset();
    DeletePages();
    // Closed: scripts that still hold it must not find it among the open ones.
    ProjectHost().RemoveFromProjectMap(this);
}

void CQuartoProject::DeletePages() {
    m_idIndex.reset();
    m_walkClean = false;
    m_unwalked.clear();
    std::vector<CPage*> pages;
    pages.swap(m_pages);
    for (CPage* p : pages) DetachAndRelease(p);
}

const QString& CQuartoProject::GetPathName() const { return m_pathName; }
void CQuartoProject::SetPathName(const QString& path) {
    m_pathName = path;
    m_name = LastComponent(path);
}
uint32_t CQuartoProject::GetProjectId() const { return m_projectId; }
void CQuartoProject::SetProjectId(uint32_t id) { m_projectId = id; }
BOOL CQuartoProject::IsSynchronising() const { return m_synchronising; }
void CQuartoProject::SetSynchronising(BOOL on) { m_synchronising = on; }

IProject* CQuartoProject::GetIProject() {
    m_xProject.AddRef();
    return &m_xProject;
}

CSessionDatabase* CQuartoProject::GetDatabase() {
    if (m_database) return m_database;
    m_database = new CSessionDatabase(this);
    if (m_database->OpenDatabase() || m_database->CreateDatabase()) return m_database;
    DetachAndRelease(m_database);
    m_database = nullptr;
    return nullptr;
}

CPathwayLink* CQuartoProject::GetDataPathway() {
    if (!m_pathway) m_pathway.reset(ProjectHost().CreateDataPathway(this));
    return m_pathway.get();
}

// ---- the project file ----

void CQuartoProject::Serialize(CArchive& ar) {
    if (ar.IsStoring()) {
        ar << kSignature << kProjectFormatVersion << m_projectId;
        ar << m_title << m_company << m_author << m_copyright << m_webUrl << m_notes;
        ar << m_created << m_saved << m_revision << m_reserved;
        ar << m_readOnly << m_showInStartMenu << m_lockDataPathway << m_sessionListColumns;
        m_style->Serialize(ar);
        ar.WriteCount(DWORD(m_pages.size()));
        for (CPage* page : m_pages) page->Serialize(ar);
        return;
    }

    DeletePages();
    CVersionScope restore(m_formatVersion);
    m_readIndex = std::make_unique<ReadIndex>();
    const point_blocks::CReadScope carvePoints;
    struct DropIndex {
        std::unique_ptr<ReadIndex>& index;
        ~DropIndex() { index.reset(); }
    } dropIndex{m_readIndex};
    QString signature;
    ar >> signature;
    if (signature != kSignature) throw CArchiveException(CArchiveException::badSchema);
    int32_t version = 0;
    ar >> version >> m_projectId;
    if (version > kProjectFormatVersion) {
        AfxMessageBox(IDS_PROJECT_NEWER_VERSION, MB_ICONWARNING);
        throw CUserException();
    }
    if (version < 1) throw CArchiveException(CArchiveException::badSchema);
    m_formatVersion = version;

    // Fields the file lacks keep their constructor values.
    m_notes.clear();
    m_revision = 1;
    m_reserved = 0;
    m_readOnly = m_showInStartMenu = m_lockDataPathway = 0;
    m_sessionListColumns.clear();

    ar >> m_title >> m_company >> m_author >> m_copyright >> m_webUrl;
    if (version > 8) ar >> m_notes;
    ar >> m_created >> m_saved;
    if (version > 15) ar >> m_revision;
    if (version > 14) ar >> m_reserved;
    if (version > 1) ar >> m_readOnly >> m_showInStartMenu;
    if (version < 31) m_showInStartMenu = 0;
    if (version > 28) ar >> m_lockDataPathway;
    if (version > 19) ar >> m_sessionListColumns;
    m_style = std::make_unique<CVisualStyle>();
    if (version > 16) m_style->Serialize(ar);
    m_style->Build();

    DWORD count = ar.ReadCount();
    if (count > ar.BytesRemaining() / kMinPageBytes)
        throw CArchiveException(CArchiveException::endOfFile);
    for (DWORD i = 0; i < count; ++i) {
        // In the list while it reads, so that its points' names and ids are
        // made unique against every point read so far.
        CPage* page = new CPage(this);
        m_pages.push_back(page);
        m_readIndex->pagesLeft = count - i;
        page->Serialize(ar);
    }
    m_readIndex->Finish();
}

BOOL CQuartoProject::Open(const QString& path) {
    ProjectHost().RemoveFromProjectMap(this);
    m_pathName.clear();
    m_name.clear();
    // Named by the user or a command line: a FIFO or a device there cannot
    // hold the program up, and only a regular file is read.
    CFile file;
    if (!file.OpenRegular(path, kMaxProjectFileBytes)) return FALSE;
    try {
        CArchive ar(&file, CArchive::load, 64 * 1024);
        Serialize(ar);
        ar.Close();
    } catch (const CException&) {
        DeletePages();
        AfxMessageBox(IDS_PROJECT_OPEN_FAILED, MB_ICONWARNING);
        return FALSE;
    } catch (const std::bad_alloc&) {
        DeletePages();
        AfxMessageBox(IDS_PROJECT_OPEN_FAILED, MB_ICONWARNING);
        return FALSE;
    }
    SetPathName(path);
    m_dirty = FALSE;
    ProjectHost().AddToProjectMap(this);
    return TRUE;
}

BOOL CQuartoProject::InitNew(const QString& path) {
    ProjectHost().RemoveFromProjectMap(this);
    CrtSrand(GetTickCount());
    uint32_t id = 0;
    for (int i = 0; i < 4; ++i) id = (id << 8) | uint32_t(CrtRand() % 255);
    m_projectId = id;
    m_created = Now();
    m_reserved = 0;
    m_revision = 1;
    SetPathName(path);
    m_dirty = FALSE;
    m_style->Build();
    ProjectHost().AddToProjectMap(this);
    return TRUE;
}

BOOL CQuartoProject::Save() {
    uint32_t previousSaved = m_saved;
    m_saved = Now();
    // Written beside the old file and renamed over it, so that a failed save
    // leaves the old project intact.
    CReplacingFile file;
    if (m_pathName.isEmpty() || !file.Create(m_pathName)) {
        m_saved = previousSaved;
        return FALSE;
    }
    try {
        CArchive ar(&file, CArchive::store, 4096);
        Serialize(ar);
        ar.Close();
        file.Commit(TRUE);
    } catch (const CException&) {
        file.Abort();
        m_saved = previousSaved;
        AfxMessageBox(IDS_PROJECT_SAVE_FAILED, MB_ICONWARNING);
        return FALSE;
    }
    if (m_pathway) m_pathway->SaveFile();
    m_dirty = FALSE;
    return TRUE;
}

// ---- changes ----

void CQuartoProject::Changed(bool pageAdded) {
    if (m_pathName.isEmpty()) return;
    if (!m_dirty) {
        m_dirty = TRUE;
        ++m_revision;
    }
    ++m_changeCounter;
    // Adding an empty page to a project that no run touched since the last
    // such walk changes nothing the walk resets, but in the points made
    // since: only they go through it, so that building a project page by page
    // stays linear.
    if (pageAdded && m_walkClean && !m_session) {
        std::vector<IPoint*> fresh;
        fresh.swap(m_unwalked);
        for (IPoint* ip : fresh) {
            CBasePoint* p = CBasePoint::FromIPoint(ip);
            if (p && p->GetProject() == this) p->ClearDependents();
        }
        for (IPoint* ip : fresh) {
            CBasePoint* p = CBasePoint::FromIPoint(ip);
            if (p && p->GetProject() == this) p->Init();
        }
        m_readOnlyRun = FALSE;
        return;
    }
    BeginSession(nullptr);
}

void CQuartoProject::NoteNewPoint(CBasePoint* point) {
    if (m_walkClean) m_unwalked.push_back(point->GetIPoint());
}

void CQuartoProject::SetModified() { Changed(); }

BOOL CQuartoProject::IsModified() {
    return m_dirty || (m_pathway && m_pathway->IsScriptModified());
}

// ---- pages ----

CPage* CQuartoProject::GetPage(int index) const {
    if (index < 0 || index >= int(m_pages.size())) return nullptr;
    return m_pages[size_t(index)];
}

int CQuartoProject::IndexOfPage(const CPage* page) const {
    auto it = std::find(m_pages.begin(), m_pages.end(), page);
    return it == m_pages.end() ? -1 : int(it - m_pages.begin());
}

CPage* CQuartoProject::FindPageByUnique(uint32_t id) const {
    for (CPage* p : m_pages)
        if (p->m_unique == id) return p;
    return nullptr;
}

CPage* CQuartoProject::AddPage(int index) {
    CPage* page = new CPage(this);
    if (index < 0 || index > int(m_pages.size())) index = int(m_pages.size());
    m_pages.insert(m_pages.begin() + index, page);
    Changed(true);
    return page;
}

void CQuartoProject::RemovePage(CPage* page) {
    auto it = std::find(m_pages.begin(), m_pages.end(), page);
    if (it != m_pages.end()) {
        m_pages.erase(it);
        // Points of other pages may list its points as dependents.
        for (CPage* other : m_pages)
            for (int i = 0; i < other->GetPointCount(); ++i)
                for (int j = 0; j < page->GetPointCount(); ++j)
                    other->GetPoint(i)->RemoveDependent(page->GetPoint(j));
        DetachAndRelease(page);
    }
    Changed();
}

void CQuartoProject::MovePage(CPage* page, int index) {
    int from = IndexOfPage(page);
    if (from >= 0) {
        if (index < 0 || index > int(m_pages.size())) index = int(m_pages.size());
        m_pages.insert(m_pages.begin() + index, page);
        m_pages.erase(m_pages.begin() + (from < index ? from : from + 1));
    }
    Changed();
}

CBasePoint* CQuartoProject::FindPointByName(const QString& name, const CBasePoint* skip) const {
    // No Name is no reference: it never finds an unnamed point (and costs no project scan,
    // which every point with an empty reference would pay when a session begins).
    if (name.isEmpty()) return nullptr;
    for (CPage* page : m_pages) {
        for (int i = 0; i < page->GetPointCount(); ++i) {
            CBasePoint* p = page->GetPoint(i);
            if (p != skip && p->m_name.compare(name, Qt::CaseInsensitive) == 0) return p;
        }
    }
    return nullptr;
}

CBasePoint* CQuartoProject::FindPointByUnique(uint32_t id, const CBasePoint* skip) const {
    for (CPage* page : m_pages) {
        for (int i = 0; i < page->GetPointCount(); ++i) {
            CBasePoint* p = page->GetPoint(i);
            if (p != skip && p->m_unique == id) return p;
        }
    }
    return nullptr;
}

BOOL CQuartoProject::IsPointNameTaken(const QString& name, const CBasePoint* skip) const {
    if (m_readIndex) {
        m_readIndex->SettleAll();
        return m_readIndex->names.contains(name);
    }
    return FindPointByName(name, skip) != nullptr;
}

BOOL CQuartoProject::IsPointIdTaken(uint32_t id, const CBasePoint* skip) const {
    if (m_readIndex) {
        m_readIndex->SettleAll();
        return m_readIndex->ids.contains(id);
    }
    if (!m_idIndex) {
        m_idIndex = std::make_unique<IdIndex>();
        for (CPage* page : m_pages)
            for (int i = 0; i < page->GetPointCount(); ++i) {
                CBasePoint* p = page->GetPoint(i);
                m_idIndex->Note(p->m_unique, p->GetIPoint());
            }
    }
    auto& table = m_idIndex->table;
    if (table.Capacity() == 0) return FALSE;
    for (size_t i = table.Home(FibonacciHash(id)); !table.IsFree(i);) {
        const IdIndex::Slot slot = table.At(i);
        if (slot.id != id) {
            i = table.Next(i);
            continue;
        }
        CBasePoint* p = CBasePoint::FromIPoint(slot.point);
        if (!p || p->m_unique != id) {
            table.RemoveAt(i);  // slot i now holds the next entry of the run, if any
            continue;
        }
        CPage* page = p->GetPage();
        if (p != skip && page && page->GetProject() == this && IndexOfPage(page) >= 0 &&
            page->IndexOfPoint(p) >= 0)
            return TRUE;
        i = table.Next(i);
    }
    return FALSE;
}

void CQuartoProject::NoteUniqueId(CBasePoint* point) {
    if (m_idIndex) m_idIndex->Note(point->m_unique, point->GetIPoint());
}

void CQuartoProject::ExpectReadPoints(DWORD count, ULONGLONG atMost) {
    if (!m_readIndex) return;
    ReadIndex& index = *m_readIndex;
    // Pages tend to be alike: room for as many points on each page still to
    // come, as far as the bytes left could hold them, so that the tables grow
    // once rather than at every doubling.
    const ULONGLONG ahead = std::min<ULONGLONG>(ULONGLONG(count) * index.pagesLeft, atMost);
    const size_t room = size_t(std::max<ULONGLONG>(count, ahead));
    if (index.listing) {
        index.expected = index.listed.size() + room;
        index.listed.reserve(index.expected);
        index.nameKeys.reserve(index.expected);
        index.idKeys.reserve(index.expected);
        return;
    }
    index.names.reserve(index.names.size() + room);
    index.ids.reserve(index.ids.size() + room);
}

CBasePoint* CQuartoProject::CreateRecordPoint(int32_t code, CPage* page) {
    m_makingRecordPoint = true;
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{m_makingRecordPoint};
    return CreatePointOfType(code, page, nullptr);
}

void CQuartoProject::SettleReadPoint(CBasePoint* point) {
    if (!m_readIndex) {
        point->SettleNameAndId();
        return;
    }
    ReadIndex& index = *m_readIndex;
    const uint64_t key = FoldedNameSet::KeyOf(point->m_name);
    if (index.listing)
        index.List(point, key);
    else
        index.Queue(point, key);
}

void CQuartoProject::SettleReadPoints() {
    if (m_readIndex) m_readIndex->SettleAll();
}

BOOL CQuartoProject::ClaimPointName(const CBasePoint* point) {
    const QString& name = point->m_name;
    if (m_readIndex) {
        if (name.isEmpty()) return TRUE;
        m_readIndex->StopListing();
        return m_readIndex->names.insert(name);
    }
    return !IsPointNameTaken(name, point);
}

BOOL CQuartoProject::ClaimPointId(uint32_t id, CBasePoint* point) {
    if (m_readIndex) {
        m_readIndex->StopListing();
        return m_readIndex->ids.insert(id);
    }
    if (IsPointIdTaken(id, point)) return FALSE;
    NoteUniqueId(point);
    return TRUE;
}

BOOL CQuartoProject::TakePluginRetry() {
    if (!m_readIndex) return TRUE;
    if (m_readIndex->pluginRetryTaken) return FALSE;
    m_readIndex->pluginRetryTaken = true;
    m_readIndex->pluginClasses.clear();  // the plug-ins are about to be registered again
    return TRUE;
}

BOOL CQuartoProject::IsPointPluginClassForRead(REFCLSID clsid) {
    if (!m_readIndex) return IsPointPluginClass(clsid);
    for (const auto& [known, answer] : m_readIndex->pluginClasses)
        if (IsEqualGUID(known, clsid)) return answer;
    const bool answer = IsPointPluginClass(clsid);
    m_readIndex->pluginClasses.emplace_back(clsid, answer);
    return answer;
}

// ---- runs ----

BOOL CQuartoProject::BeginSession(CRunSession* session) {
    m_session = session;
    m_walkClean = false;
    m_unwalked.clear();
    for (CPage* page : m_pages) {
        for (int i = 0; i < page->GetPointCount(); ++i) {
            CBasePoint* p = page->GetPoint(i);
            p->ClearDependents();
            if (session && !p->m_name.isEmpty()) {
                VARIANT v;
                VariantInit(&v);
                session->GetValue(p->m_name, p->m_default, &v);
                VariantClear(&p->m_value);
                p->m_value = v;
            }
        }
    }
    for (CPage* page : m_pages)
        for (int i = 0; i < page->GetPointCount(); ++i) page->GetPoint(i)->Init();
    m_readOnlyRun = session && m_readOnly && session->IsStored();
    m_walkClean = !session;
    return m_readOnlyRun;
}

void CQuartoProject::EndSession() {
    if (m_session && !m_readOnlyRun) {
        for (CPage* page : m_pages) {
            for (int i = 0; i < page->GetPointCount(); ++i) {
                CBasePoint* p = page->GetPoint(i);
                if (p->m_retainSessionValue) p->m_default = p->GetValueText();
                if (p->m_includeInDataStore && !p->m_name.isEmpty())
                    m_session->SetValue(p->m_name, p->m_value);
            }
        }
        SYSTEMTIME now;
        GetLocalTime(&now);
        m_session->SetLastSaved(now);
    }
    m_session = nullptr;
    m_readOnlyRun = FALSE;
}

// ExpandMacros: text := { chars | "<%" name "%>" }. Inserted values are never
// expanded again.
QString CQuartoProject::ExpandMacros(const QString& text, CBasePoint* requester) {
    QString work = text;
    qsizetype resume = 0;
    for (;;) {
        qsizetype open = work.indexOf(QLatin1String("<%"), resume);
        if (open < 0) break;
        qsizetype close = work.indexOf(QLatin1String("%>"));
        if (close < 0 || close < open) break;
        qsizetype nameStart = open + 2;
        QString name =
            close > nameStart ? work.mid(nameStart, close - nameStart).trimmed() : QString();
        QString replacement;
        if (CBasePoint* found = FindPointByName(name, nullptr)) {
            if (requester) found->AddDependent(requester);
            replacement = found->GetValueText();
        } else if (name.compare(QLatin1String("_UnitID"), Qt::CaseInsensitive) == 0) {
            replacement = ProjectHost().GetUnitId();
        } else {
            replacement = u'(' + name + QStringLiteral(": not found)");
        }
        qsizetype end = std::max(close + 2, open + 2);
        work.replace(open, end - open, replacement);
        resume = open + replacement.size();
    }
    return work;
}

void CQuartoProject::BroadcastTelegram(IDispatch* telegram) {
    for (CPage* page : std::vector<CPage*>(m_pages)) {
        for (int i = 0; i < page->GetPointCount(); ++i) {
            CBasePoint* p = page->GetPoint(i);
            if (p->m_typeCode != POINT_CUSTOM) continue;
            if (auto* target = dynamic_cast<CTelegramTarget*>(p)) target->OnTelegram(telegram);
        }
    }
}

// ---- IProject ----

CQuartoProject* CQuartoProject::XProject::Self() const {
    return static_cast<CQuartoProject*>(Owner());
}

HRESULT CQuartoProject::XProject::get_Application(IApplication** out) noexcept {
    return Guard([&] {
        if (!out) return E_POINTER;
        *out = ProjectHost().GetApplication();
        return S_OK;
    });
}
HRESULT CQuartoProject::XProject::get_Pages(IPages** out) noexcept {
    return Guard([&] {
        if (!out) return E_POINTER;
        // A new collection each time; its first reference is the caller's.
        *out = (new CItemCollection(Self(), nullptr))->GetIPages();
        return S_OK;
    });
}
HRESULT CQuartoProject::XProject::get_Points(BSTR name, IPoint** out) noexcept {
    return Guard([&] {
        if (!out) return E_POINTER;
        *out = nullptr;
        CBasePoint* p = Self()->FindPointByName(BstrToQString(name), nullptr);
        if (!p) return E_FAIL;
        *out = p->GetIPoint();
        (*out)->AddRef();
        return S_OK;
    });
}
HRESULT CQuartoProject::XProject::get_Database(IDispatch** out) noexcept {
    return Guard([&] {
        if (!out) return E_POINTER;
        *out = nullptr;
        CSessionDatabase* db = Self()->GetDatabase();
        if (!db) return E_FAIL;
        *out = ProjectHost().GetDatabaseDispatch(db);
        return *out ? S_OK : E_FAIL;
    });
}
HRESULT CQuartoProject::XProject::get_Dirty(VARIANT_BOOL* out) noexcept {
    return Guard([&] {
        if (!out) return E_POINTER;
        *out = Self()->IsModified() ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    });
}
HRESULT CQuartoProject::XProject::put_Dirty(VARIANT_BOOL value) noexcept {
    return Guard([&] {
        if (!value) return E_INVALIDARG;
        Self()->SetModified();
        return S_OK;
    });
}
HRESULT CQuartoProject::XProject::get_Running(VARIANT_BOOL* out) noexcept {
    return Guard([&] {
        if (!out) return E_POINTER;
        *out = Self()->m_session ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    });
}

#define ORDL_PROJECT_TEXT(Prop, field)                                  \
    HRESULT CQuartoProject::XProject::get_##Prop(BSTR* out) noexcept {  \
        return Guard([&] {                                              \
            if (!out) return E_POINTER;                                 \
            *out = QStringToBstr(Self()->field);                        \
            return *out ? S_OK : E_OUTOFMEMORY;                         \
        });                                                             \
    }                                                                   \
    HRESULT CQuartoProject::XProject::put_##Prop(BSTR value) noexcept { \
        return Guard([&] {                                              \
            Self()->field = BstrToQString(value);                       \
            return S_OK;                                                \
        });                                                             \
    }
ORDL_PROJECT_TEXT(Title, m_title)
ORDL_PROJECT_TEXT(Company, m_company)
ORDL_PROJECT_TEXT(Author, m_author)
ORDL_PROJECT_TEXT(Copyright, m_copyright)
ORDL_PROJECT_TEXT(WebURL, m_webUrl)
ORDL_PROJECT_TEXT(Notes, m_notes)
#undef ORDL_PROJECT_TEXT

HRESULT CQuartoProject::XProject::NewTelegram(ITelegram** out) noexcept {
    return Guard([&] {
        if (!out) return E_POINTER;
        auto* telegram = new CTelegram(Self());
        telegram->SetUnitId(ProjectHost().GetUnitId());
        *out = telegram->GetITelegram();  // the new object's initial reference
        return S_OK;
    });
}
HRESULT CQuartoProject::XProject::Synchronise(VARIANT_BOOL* out) noexcept {
    return Guard([&] {
        if (!out) return E_POINTER;
        *out = VARIANT_FALSE;
        CQuartoProject* self = Self();
        if (self->m_synchronising) return S_OK;
        self->m_synchronising = TRUE;
        BOOL ran = ProjectHost().RunQuietDownload(self);
        self->m_synchronising = FALSE;
        if (ran) *out = VARIANT_TRUE;
        return S_OK;
    });
}
HRESULT CQuartoProject::XProject::get_Path(BSTR* out) noexcept {
    return Guard([&] {
        if (!out) return E_POINTER;
        *out = QStringToBstr(Self()->m_pathName);
        return *out ? S_OK : E_OUTOFMEMORY;
    });
}
HRESULT CQuartoProject::XProject::Save() noexcept {
    return Guard([&] { return Self()->Save() ? S_OK : E_FAIL; });
}
