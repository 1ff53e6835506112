// CQuartoProject: a project document: its descriptive properties and options,
// its ordered pages, its visual style, the project file (".orp", and the
// earlier product's ".hbp" at lower versions), sessions run through its
// points, value macros, change counting and IProject.
#pragma once

#include "core/ComObject.h"
#include "core/interfaces/IApplication.h"
#include "core/interfaces/IProject.h"
#include "platform/win/Gdi.h"

#include <QString>

#include <memory>
#include <vector>

class CArchive;
class CBasePoint;
class CPage;
class CQuartoProject;
class CSessionDatabase;
class CVisualStyle;

// The project file's current format version; the reader takes 1 to this.
inline constexpr int32_t kProjectFormatVersion = 32;

// Strings the project shows.
inline constexpr UINT IDS_PROJECT_OPEN_FAILED = 258;
inline constexpr UINT IDS_PROJECT_NEWER_VERSION = 283;
inline constexpr UINT IDS_PROJECT_SAVE_FAILED = 284;
inline constexpr UINT IDS_POINT_REQUIRED = 286;

// The project's data pathway as the project uses it (built by the host).
class CPathwayLink {
public:
    virtual ~CPathwayLink() = default;
    // Writes the pathway file beside the project; FALSE on failure.
    virtual BOOL SaveFile() = 0;
    // The data script's modified flag.
    virtual BOOL IsScriptModified() = 0;
};

// A session as a run of the project uses it.
class CRunSession {
public:
    // The stored value of name when it is not VT_EMPTY, else defaultText when
    // that is not empty, else VT_EMPTY. *out is taken as empty.
    virtual void GetValue(const QString& name, const QString& defaultText, VARIANT* out) = 0;
    virtual void SetValue(const QString& name, const VARIANT& value) = 0;
    // The session is in the session database.
    virtual BOOL IsStored() = 0;
    virtual void SetLastSaved(const SYSTEMTIME& when) = 0;

protected:
    ~CRunSession() = default;
};

// What the project needs of the application around it. The defaults serve a
// project without an application (tools, tests); the application installs
// its own.
class CProjectHost {
public:
    virtual ~CProjectHost() = default;
    // The application's IApplication (AddRef'd), NULL when none. Default:
    // the application object of the process.
    virtual IApplication* GetApplication();
    // The application's map of open projects by path. Default: that of the
    // application object of the process, when there is one.
    virtual void AddToProjectMap(CQuartoProject* project);
    virtual void RemoveFromProjectMap(CQuartoProject* project);
    // The desktop's Unit ID.
    virtual QString GetUnitId() { return QString(); }
    // Decodes a picture through the image service (default: the program's own).
    virtual HBITMAP DecodeImage(const BYTE* bytes, DWORD count, int width, int height, DWORD flags);
    // Builds the project's data pathway, loaded from its file (NULL: none).
    virtual CPathwayLink* CreateDataPathway(CQuartoProject*) { return nullptr; }
    // The database's IDatabase, AddRef'd. Default: the database's own.
    virtual IDispatch* GetDatabaseDispatch(CSessionDatabase* database);
    // The quiet cable synchronisation (Download Results) of a project, run
    // modally; FALSE when the main window is disabled and nothing ran.
    virtual BOOL RunQuietDownload(CQuartoProject*) { return FALSE; }
};
// The host in use (not owned); nullptr restores the default.
void SetProjectHost(CProjectHost* host) noexcept;
CProjectHost& ProjectHost() noexcept;

class CQuartoProject : public CComObject {
public:
    CQuartoProject();
    ~CQuartoProject() override;

    // Full path of the project file; empty for a project that was never saved.
    const QString& GetPathName() const;
    void SetPathName(const QString& path);
    // The path's last component.
    const QString& GetName() const { return m_name; }
    // The project id: four random bytes, stored in the project file and in the
    // headers of the session data and index files.
    uint32_t GetProjectId() const;
    // The project's revision, which handhelds compare with their copy's.
    uint32_t GetRevision() const { return m_revision; }
    void SetProjectId(uint32_t id);
    // The project's session database, opened on first use (created when no data
    // file exists yet); NULL when it can be neither opened nor created.
    CSessionDatabase* GetDatabase();
    // Set while a cable synchronisation of this project runs.
    BOOL IsSynchronising() const;
    void SetSynchronising(BOOL on);
    // The project's IProject, AddRef'd.
    IProject* GetIProject();

    // The project file.
    void Serialize(CArchive& ar);
    BOOL Open(const QString& path);
    BOOL InitNew(const QString& path);
    BOOL Save();

    void SetModified();
    BOOL IsModified();
    void ClearModified() { m_dirty = FALSE; }

    CPage* GetPage(int index) const;
    int GetPageCount() const { return int(m_pages.size()); }
    int IndexOfPage(const CPage* page) const;
    CPage* FindPageByUnique(uint32_t id) const;
    CPage* AddPage(int index = -1);
    void RemovePage(CPage* page);
    void MovePage(CPage* page, int index);
    CBasePoint* FindPointByName(const QString& name, const CBasePoint* skip) const;
    CBasePoint* FindPointByUnique(uint32_t id, const CBasePoint* skip) const;
    // Whether another point has the name (without regard to case) or the id.
    // While a file is read these look in an index of the points read so far,
    // so that reading stays linear in the file's size.
    BOOL IsPointNameTaken(const QString& name, const CBasePoint* skip) const;
    BOOL IsPointIdTaken(uint32_t id, const CBasePoint* skip) const;
    // A page reading its points makes each one here: a point made from a
    // record settles on the record's id (or a new one) when the record is
    // read, so it draws none when made; every other point, made while a file
    // is read or not, draws one at once.
    CBasePoint* CreateRecordPoint(int32_t code, CPage* page);
    bool IsMakingRecordPoint() const noexcept { return m_makingRecordPoint; }
    // A point settling on its name or an id: TRUE when no other point has it,
    // and then, while a file is read, the point holds it in the index (so one
    // look both checks and takes it).
    BOOL ClaimPointName(const CBasePoint* point);
    BOOL ClaimPointId(uint32_t id, CBasePoint* point);
    // A point that read its base record settles on a unique name and id
    // (CBasePoint::SettleNameAndId). While a file is read the points settle
    // in the order they came, each against those before it, but later: when
    // the read ends, or when SettleReadPoints is called (a custom point does
    // before its plug-in sees it), or something asks about names or ids.
    void SettleReadPoint(CBasePoint* point);
    void SettleReadPoints();
    // A page about to read its points says how many come, and how many the
    // bytes left could hold at most.
    void ExpectReadPoints(DWORD count, ULONGLONG atMost);
    // Whether a custom point whose class cannot be created may register the
    // plug-ins again: once per file read (always outside one).
    BOOL TakePluginRetry();
    // IsPointPluginClass, answered once per class while a file is read.
    BOOL IsPointPluginClassForRead(REFCLSID clsid);
    // A point settled on its id (EnsureUniqueId): IsPointIdTaken finds it
    // there without walking every point.
    void NoteUniqueId(CBasePoint* point);
    // A point was made on one of the project's pages (it has not been through
    // a walk that ends a run yet).
    void NoteNewPoint(CBasePoint* point);
    // Something a walk that ends a run would reset changed (a dependent was
    // added, a point was shown or hidden).
    void NoteRunStateChanged() noexcept { m_walkClean = false; }

    CPathwayLink* GetDataPathway();
    CPathwayLink* GetBuiltDataPathway() const { return m_pathway.get(); }

    BOOL BeginSession(CRunSession* session);
    void EndSession();
    CRunSession* GetCurrentSession() const { return m_session; }
    BOOL IsReadOnlyRun() const { return m_readOnlyRun; }
    QString ExpandMacros(const QString& text, CBasePoint* requester);
    void BroadcastTelegram(IDispatch* telegram);

    CVisualStyle* GetVisualStyle() const { return m_style.get(); }
    int32_t GetFormatVersion() const { return m_formatVersion; }
    uint32_t GetChangeCounter() const { return m_changeCounter; }
    int& DependencyDepth() { return m_depDepth; }
    BOOL& RefreshPending() { return m_refreshPending; }

    QString m_title, m_company, m_author, m_copyright, m_webUrl, m_notes;
    uint32_t m_created = 0;
    uint32_t m_saved = 0;
    uint32_t m_revision = 1;
    uint32_t m_reserved = 0;
    int32_t m_readOnly = 0;
    int32_t m_showInStartMenu = 0;
    int32_t m_lockDataPathway = 0;
    QString m_sessionListColumns;

protected:
    void OnDetach() noexcept override;

private:
    class XProject : public CDualPart<IProject> {
    public:
        using CDualPart::CDualPart;
        HRESULT get_Application(IApplication** out) noexcept override;
        HRESULT get_Pages(IPages** out) noexcept override;
        HRESULT get_Points(BSTR name, IPoint** out) noexcept override;
        HRESULT get_Database(IDispatch** out) noexcept override;
        HRESULT get_Dirty(VARIANT_BOOL* out) noexcept override;
        HRESULT put_Dirty(VARIANT_BOOL value) noexcept override;
        HRESULT get_Running(VARIANT_BOOL* out) noexcept override;
        HRESULT get_Title(BSTR* out) noexcept override;
        HRESULT put_Title(BSTR value) noexcept override;
        HRESULT get_Company(BSTR* out) noexcept override;
        HRESULT put_Company(BSTR value) noexcept override;
        HRESULT get_Author(BSTR* out) noexcept override;
        HRESULT put_Author(BSTR value) noexcept override;
        HRESULT get_Copyright(BSTR* out) noexcept override;
        HRESULT put_Copyright(BSTR value) noexcept override;
        HRESULT get_WebURL(BSTR* out) noexcept override;
        HRESULT put_WebURL(BSTR value) noexcept override;
        HRESULT get_Notes(BSTR* out) noexcept override;
        HRESULT put_Notes(BSTR value) noexcept override;
        HRESULT NewTelegram(ITelegram** out) noexcept override;
        HRESULT Synchronise(VARIANT_BOOL* out) noexcept override;
        HRESULT get_Path(BSTR* out) noexcept override;
        HRESULT Save() noexcept override;

    private:
        CQuartoProject* Self() const;
    };

    void DeletePages();
    // pageAdded: the change only added an empty page.
    void Changed(bool pageAdded = false);

    uint32_t m_projectId = 0;
    std::unique_ptr<CVisualStyle> m_style;
    std::vector<CPage*> m_pages;
    QString m_pathName;
    QString m_name;
    int32_t m_formatVersion = kProjectFormatVersion;
    BOOL m_dirty = FALSE;
    BOOL m_synchronising = FALSE;
    int m_depDepth = 0;
    BOOL m_refreshPending = FALSE;
    CSessionDatabase* m_database = nullptr;
    CRunSession* m_session = nullptr;
    BOOL m_readOnlyRun = FALSE;
    std::unique_ptr<CPathwayLink> m_pathway;
    uint32_t m_changeCounter = 0;
    struct ReadIndex;
    std::unique_ptr<ReadIndex> m_readIndex;  // only while a file is read
    struct IdIndex;
    mutable std::unique_ptr<IdIndex> m_idIndex;  // built at the first question
    // Every point as a walk without a session left it, and nothing reset by
    // that walk changed since, except in the points made since (m_unwalked).
    bool m_walkClean = false;
    bool m_makingRecordPoint = false;  // see CreateRecordPoint
    std::vector<IPoint*> m_unwalked;
    XProject m_xProject{this};
};
