// CGridCtrl: the table of a project's stored sessions against its stored
// points, in the Results window. Two views: vertical (one session per row,
// points as columns) and horizontal (one session per column, points as rows);
// two orders: oldest or newest first. The grid never changes a session or the
// database: navigation, hit tests and the selection use only the database's
// index entries (GUIDs and indexes); whole sessions are loaded only for the
// rows it paints, at most kCacheSize of them at a time.
//
// Geometry (client pixels, rows 16 high):
//
//   vertical view                         horizontal view
//   +------+---------------------        +----+--------+--------+--------
//   |corner| group headers  y 0-15       |corner (0..PW+15) | session hdrs y 0-15
//   | 0-39 | column headers y 16-31      +----+--------+--------+--------
//   +------+---------------------        |page|point   | values at x PW+16 +
//   | row  | value cells from y 32       |band|names   | k * SessionWidth
//   | hdrs | one row per session         |0-15|16..PW+15
//
// (PW = the point-name column width.) The session axis scrolls in sessions,
// the point axis in pixels.
//
// Session cache: entries (database index, session) sorted by index, found at
// a cursor that a paint walks in display order. When full, the entry farthest
// from the one coming in goes, so that scrolling in any direction loads each
// session once and a page in view is never evicted by its own paint. An entry
// handed out by GetSessionByGuid stays valid while its taker holds a reference
// (CSession::ExternalAddRef), whatever the cache does meanwhile.
#pragma once

#include "designer/shell/CommandTarget.h"
#include "platform/com/Base.h"

#include <QAbstractScrollArea>
#include <QFont>
#include <QString>

#include <functional>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <vector>

class CBasePoint;
class CPage;
class CQuartoProject;
class CSession;
class CSessionDatabase;
class QPainter;

struct CGridColumnGroup;

struct CGridColumn {
    CGridColumnGroup* group = nullptr;
    CBasePoint* point = nullptr;  // none for a system column
    QString caption;
    int extent = 0;
    int kind = 0;  // system columns: 2 (UnitID), 3 (Created), 4 (Saved)
};

struct CGridColumnGroup {
    CPage* page = nullptr;  // none for the System group
    QString caption;
    std::vector<std::unique_ptr<CGridColumn>> columns;
    int extent = 0;
};

class CGridCtrl : public QAbstractScrollArea, public CCommandTarget {
public:
    static constexpr int kRowHeight = 16;
    static constexpr int kHeaderBand = 32;
    static constexpr int kRowHeaderWidth = 40;
    static constexpr int kCacheSize = 160;
    static constexpr int kControlId = 100;

    struct CacheEntry {
        int index;
        CSession* session;  // one reference held by the cache
    };
    using Cursor = std::list<CacheEntry>::iterator;

    CGridCtrl();
    ~CGridCtrl() override;

    // Stores the project, reads the profile, makes the fonts.
    BOOL Create(CQuartoProject* project, QWidget* parent);
    // The project is going: the cached sessions go with it and the grid shows nothing more.
    void ReleaseProject();
    void RebuildColumns(BOOL rebuild);
    void Refresh(BOOL reload);

    // The selected GUIDs: in the order they were added, or (displayOrder) only
    // those still stored, in display order.
    void GetSelection(std::vector<GUID>& out, BOOL displayOrder) const;
    int GetSelectedCount() const { return int(m_selection.size()); }
    int GetSessionCount() const { return m_sessionCount; }
    BOOL IsSelected(const GUID& guid) const { return m_selected.count(guid) != 0; }
    const GUID& GetCurrent() const { return m_current; }
    // The session of guid from the cache (loaded when needed), owned by the
    // cache; NULL when it is not stored or cannot be loaded.
    CSession* GetSessionByGuid(const GUID& guid);
    CSession* GetSession(CSessionDatabase* db, int index, Cursor& cursor);
    Cursor NoCursor() { return m_cache.end(); }
    void SelectAll();
    // Moves the current session n places in display order; shift extends the
    // selection instead of starting a new one.
    void MoveCurrent(int n, BOOL shift);

    // Hit tests in client coordinates.
    int SessionIndexAt(QPoint p) const;
    GUID SessionAt(QPoint p) const;
    // TRUE on a resize border; with arm the resize target and origin are set.
    bool HitResizeBorder(QPoint p, bool arm);

    BOOL IsVertical() const { return m_vertical; }
    BOOL IsNewestFirst() const { return m_newestFirst; }
    void SetVertical(BOOL vertical);
    void SetNewestFirst(BOOL newest);
    int GetPointWidth() const { return m_pointWidth; }
    int GetSessionWidth() const { return m_sessionWidth; }
    int GetTotalExtent() const { return m_totalExtent; }
    const std::vector<std::unique_ptr<CGridColumnGroup>>& Groups() const { return m_groups; }
    // The session axis position (first session shown, in display places).
    int GetSessionPos() const;
    int GetPointPos() const;
    int CachedCount() const { return int(m_cache.size()); }
    // Sessions loaded from the database since the grid was made.
    int LoadCount() const { return m_loads; }

    // Where the grid posts its commands (Open, Mark, Delete) and its context
    // menu (screen position). Default: the parent window's command routing.
    std::function<void(UINT)> m_postCommand;
    std::function<void(QPoint)> m_contextMenu;

    // The grid's picture without a window system (tests).
    void PaintTo(QPainter& painter);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    CSessionDatabase* Database() const;
    void ClearCache();
    void UpdateScrollBars();
    int SessionPage() const;
    int FirstShown() const;
    int IndexAtPlace(int place) const;  // display place -> database index
    int PlaceOfIndex(int index) const;
    void Post(UINT id);
    void AddToSelection(const GUID& g);
    void RemoveFromSelection(const GUID& g);
    void ClearSelection();
    void SelectRange(int fromIndex, int toIndex);
    void EnsureCurrentVisible(int index);
    void ScrollSessions(int delta);
    void ScrollPoints(int delta);
    void DragTo(QPoint p);
    bool InSessionArea(QPoint p) const;
    int ColumnWidthFor(CBasePoint* point, const QString& name) const;
    void DrawCell(QPainter& p, const QRect& cell, const QString& text, QColor back, QColor fore,
                  const QFont& font, int align);
    void DrawValueCell(QPainter& p, const QRect& cell, CSession* s, const CGridColumn& c, int kind);
    int CellKind(const GUID& g, DWORD mark) const;
    // What both views share. ForEachColumn walks the point columns along the point axis,
    // the first starting at pos, while they start before end: group and column are called
    // with the first pixel of each group (group may be empty) and column that ends past from.
    void ForEachColumn(int pos, int from, int end,
                       const std::function<void(const CGridColumnGroup&, int)>& group,
                       const std::function<void(const CGridColumn&, int)>& column) const;
    // PaintSessions walks the sessions shown, from the session axis position, one every step
    // pixels from start while before end: it draws each one's header cell (at header(pos),
    // clipped to headerClip, a null rectangle for none) and calls cells with the position,
    // the session (NULL when it cannot be loaded) and its cells' kind, clipped to cellClip.
    void PaintSessions(QPainter& p, CSessionDatabase* db, int start, int end, int step,
                       const QRect& headerClip, const QRect& cellClip,
                       const std::function<QRect(int)>& header, int headerAlign,
                       const std::function<void(int, CSession*, int)>& cells);
    void PaintVertical(QPainter& p, CSessionDatabase* db);
    void PaintHorizontal(QPainter& p, CSessionDatabase* db);
    void ReadProfile();
    void WriteProfile() const;

    CQuartoProject* m_project = nullptr;
    BOOL m_vertical = TRUE;
    BOOL m_newestFirst = FALSE;
    std::vector<std::unique_ptr<CGridColumnGroup>> m_groups;
    int m_totalExtent = 0;
    std::list<CacheEntry> m_cache;
    int m_sessionCount = 0;
    int m_pointWidth = 180;
    int m_sessionWidth = 128;
    GUID m_current{};
    int m_currentHint = -1;
    std::vector<GUID> m_selection;
    std::set<GUID> m_selected;
    bool m_dragSelect = false;
    GUID m_anchor{};
    int m_resizeTarget = 0;
    int m_resizeOrigin = 0;
    DWORD m_lastScrollTick = 0;
    QFont m_headerFont, m_rotatedFont, m_sessionFont, m_valueFont;
    // Widths the user gave point columns, by the point's unique id.
    std::map<uint32_t, uint16_t> m_widths;
    int m_loads = 0;
    bool m_created = false;
};
