/*
 * Draws a project's stored sessions against its data points as a scrolling grid, and handles
 * selecting, resizing, scrolling and opening them. RebuildColumns lays out the point axis in
 * pixels, Refresh takes the session count from the database, and painting pulls sessions through a
 * small cache. The vertical layout gives each session a row and the horizontal one gives it a
 * column, so most geometry swaps the two axes. A session has a stored index and a display place,
 * which run in opposite directions when the newest comes first. Current session, anchor and
 * selection are held as GUIDs, so they survive a change of index.
 */
#include "designer/results/GridCtrl.h"

#include "core/BasePoint.h"
#include "core/Page.h"
#include "core/QuartoProject.h"
#include "core/Session.h"
#include "core/SessionDatabase.h"
#include "designer/shell/CmdUI.h"
#include "platform/com/Variant.h"
#include "platform/mfc/Profile.h"
#include "platform/mfc/Services.h"
#include "platform/win/Gdi.h"
#include "resources/designer/DesignerResources.h"

#include <QFontMetrics>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>
#include <cstdlib>

namespace {
const QString kSection = QStringLiteral("Results");

// Cell colours.
const QColor kHeaderBack(239, 235, 222);
const QColor kGroupText(80, 80, 80);
const QColor kHeaderChosen(255, 192, 111);
const QColor kHeaderMarked(222, 245, 222);
const QColor kValuePlain(255, 255, 255);
const QColor kValueMarked(230, 255, 230);
const QColor kValueSelected(182, 202, 234);
const QColor kValueCurrent(202, 222, 234);
const QColor kDarkLine(126, 125, 104);
const QColor kLightLine(192, 192, 192);

// The kinds a session's cells take, in the order they are chosen.
enum CellKindValue { kCurrent = 0, kSelected = 1, kMarked = 2, kPlain = 3 };
// Tested as a bit of an entry's mark: a mark of 3 counts as queued, a mark of 1 does not.
constexpr DWORD kMarkQueued = 2;

QColor WindowColour() { return ColorRefToQColor(GetSysColor(COLOR_WINDOW)); }

// Only hour and minute are padded to two digits: month 3 prints as 3, but minute 5 prints as 05.
QString DateText(const SYSTEMTIME& t) {
    return QStringLiteral("%1-%2-%3 %4:%5")
        .arg(t.wYear)
        .arg(t.wMonth)
        .arg(t.wDay)
        .arg(t.wHour, 2, 10, QLatin1Char('0'))
        .arg(t.wMinute, 2, 10, QLatin1Char('0'));
}

// The date columns' width: 84, or wider where the value font needs it for the widest date
// ("yyyy-M-d HH:mm" with two-digit month and day) to show whole: the text starts 2 pixels
// in, and the cell's last pixel column is the grid line.
int DateColumnWidth(const QFont& valueFont) {
    const QFontMetrics fm(valueFont);
    int widest = 0;
    // Digits can differ in width in a proportional font, so each one is tried in all positions and
    // the widest string wins.
    for (char c = '0'; c <= '9'; ++c) {
        QString date = QStringLiteral("0000-00-00 00:00");
        date.replace(QLatin1Char('0'), QLatin1Char(c));
        widest = std::max(widest, fm.horizontalAdvance(date));
    }
    // DrawCell cuts text wider than the cell less 3 pixels, so 4 extra pixels keep the widest date
    // whole with one to spare.
    return std::max(84, widest + 4);
}

// The size is in pixels, not points, so text keeps its fit in the fixed 16-pixel header bands
// whatever the screen's resolution.
QFont GridFont(bool bold) {
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setPixelSize(10);
    f.setWeight(bold ? QFont::Bold : QFont::Normal);
    return f;
}
}  // namespace

CGridCtrl::CGridCtrl() {
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::StrongFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    viewport()->setMouseTracking(true);
    // Qt then skips clearing the background, so PaintTo has to cover the whole viewport itself.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    // The parent is looked up when a command is posted, not here, because Create sets it later. A
    // parent that is no command target gets nothing.
    m_postCommand = [this](UINT id) {
        if (dynamic_cast<CCommandTarget*>(parentWidget())) PostCommand(parentWidget(), id);
    };
    // The view and order commands, checked by the state in force.
    auto view = [this](BOOL vertical) {
        // Choosing the state already in force does nothing; otherwise it would rebuild the columns
        // and throw away the loaded sessions for no change.
        if (m_vertical == vertical) return;
        SetVertical(vertical);
    };
    auto order = [this](BOOL newest) {
        if (m_newestFirst == newest) return;
        SetNewestFirst(newest);
    };
    OnCommand(ID_VIEW_HORIZONTAL, [view] { view(FALSE); });
    OnCommand(ID_VIEW_VERTICAL, [view] { view(TRUE); });
    OnCommand(ID_SORT_OLDEST, [order] { order(FALSE); });
    OnCommand(ID_SORT_NEWEST, [order] { order(TRUE); });
    OnUpdate(ID_VIEW_HORIZONTAL, [this](CCmdUI* ui) { ui->SetCheck(!m_vertical); });
    OnUpdate(ID_VIEW_VERTICAL, [this](CCmdUI* ui) { ui->SetCheck(m_vertical ? 1 : 0); });
    OnUpdate(ID_SORT_OLDEST, [this](CCmdUI* ui) { ui->SetCheck(!m_newestFirst); });
    OnUpdate(ID_SORT_NEWEST, [this](CCmdUI* ui) { ui->SetCheck(m_newestFirst ? 1 : 0); });
}

CGridCtrl::~CGridCtrl() {
    // Settings are written only after Create has read them; a control that was never created would
    // otherwise overwrite the stored values with its initial ones.
    if (m_created) WriteProfile();
    ClearCache();
}

// Only settings, fonts and scroll positions are prepared here; columns and session count come from
// RebuildColumns and Refresh. The fonts must be in place before RebuildColumns, which measures
// captions and dates with them.
BOOL CGridCtrl::Create(CQuartoProject* project, QWidget* parent) {
    m_project = project;
    setParent(parent);
    setObjectName(QStringLiteral("id%1").arg(kControlId));
    ReadProfile();
    m_headerFont = GridFont(true);
    m_rotatedFont = GridFont(true);
    m_sessionFont = GridFont(true);
    m_valueFont = GridFont(false);
    horizontalScrollBar()->setValue(0);
    verticalScrollBar()->setValue(0);
    m_created = true;
    return TRUE;
}

// Cached sessions are released and the columns, which hold plain pointers to pages and points, are
// dropped before the project pointer goes. After this Database returns null and painting fills
// just the background. Widths in m_widths are kept.
void CGridCtrl::ReleaseProject() {
    ClearCache();
    ClearSelection();
    m_groups.clear();
    m_current = m_anchor = GUID_NULL;
    m_currentHint = -1;
    m_sessionCount = 0;
    m_project = nullptr;
}

void CGridCtrl::ReadProfile() {
    // Orientation is stored inverted, 0 meaning vertical, so a profile without the value starts
    // vertical. WriteProfile must keep the same inversion.
    m_vertical = GetProfileInt(kSection, QStringLiteral("Orientation"), 0) == 0;
    m_newestFirst = GetProfileInt(kSection, QStringLiteral("Order"), 0) != 0;
    // The floor of 16 matches the one used when dragging a border, so a small or negative stored
    // value can't collapse the column.
    m_pointWidth = std::max(16, int(GetProfileInt(kSection, QStringLiteral("PointWidth"), 180)));
    m_sessionWidth =
        std::max(16, int(GetProfileInt(kSection, QStringLiteral("SessionWidth"), 128)));
}

void CGridCtrl::WriteProfile() const {
    WriteProfileInt(kSection, QStringLiteral("Orientation"), m_vertical ? 0 : 1);
    WriteProfileInt(kSection, QStringLiteral("Order"), m_newestFirst ? 1 : 0);
    WriteProfileInt(kSection, QStringLiteral("PointWidth"), m_pointWidth);
    WriteProfileInt(kSection, QStringLiteral("SessionWidth"), m_sessionWidth);
}

CSessionDatabase* CGridCtrl::Database() const {
    return m_project ? m_project->GetDatabase() : nullptr;
}

// A column's extent is a width in one layout and a row height in the other, so the columns are
// rebuilt before Refresh sets the scroll ranges.
void CGridCtrl::SetVertical(BOOL vertical) {
    m_vertical = vertical ? TRUE : FALSE;
    RebuildColumns(TRUE);
    Refresh(TRUE);
}

// Stored indexes stay as they are; only the mapping between index and place, and the direction in
// which the cache cursor moves, depend on this flag.
void CGridCtrl::SetNewestFirst(BOOL newest) {
    m_newestFirst = newest ? TRUE : FALSE;
    RebuildColumns(TRUE);
    Refresh(TRUE);
}

// ---- columns and sessions ----

int CGridCtrl::ColumnWidthFor(CBasePoint* point, const QString& name) const {
    // A width recorded by dragging wins and is not clamped. Otherwise the caption decides, within
    // limits: a caption of 40 pixels gives 42, raised to 64, and one of 200 gives 202, cut to 160.
    const auto it = m_widths.find(point->m_unique);
    if (it != m_widths.end()) return it->second;
    const int w = QFontMetrics(m_headerFont).horizontalAdvance(name) + 2;
    return std::clamp(w, 64, 160);
}

// With TRUE the columns are made anew from the project; with FALSE they stay and only the sums and
// scroll bars are brought up to date, as needed after a border drag.
void CGridCtrl::RebuildColumns(BOOL rebuild) {
    if (rebuild) {
        m_groups.clear();
        auto system = std::make_unique<CGridColumnGroup>();
        system->caption = QStringLiteral("System");
        // The kinds 2, 3 and 4 tell DrawValueCell to read the session's own unit ID and dates
        // instead of a named value.
        const struct {
            const char* caption;
            int width;
            int kind;
        } fixed[] = {{"(UnitID)", 80, 2},
                     {"(Created)", DateColumnWidth(m_valueFont), 3},
                     {"(Saved)", DateColumnWidth(m_valueFont), 4}};
        for (const auto& f : fixed) {
            auto c = std::make_unique<CGridColumn>();
            // The plain back pointer stays good when the group is moved into m_groups, because
            // only the owning pointer moves and not the group itself.
            c->group = system.get();
            c->caption = QString::fromLatin1(f.caption);
            c->extent = m_vertical ? f.width : kRowHeight;
            c->kind = f.kind;
            system->columns.push_back(std::move(c));
        }
        m_groups.push_back(std::move(system));
        for (int i = 0; m_project && i < m_project->GetPageCount(); ++i) {
            CPage* page = m_project->GetPage(i);
            auto group = std::make_unique<CGridColumnGroup>();
            group->page = page;
            group->caption = page->m_caption;
            for (int j = 0; j < page->GetPointCount(); ++j) {
                CBasePoint* point = page->GetPoint(j);
                // DrawValueCell looks values up by caption, so a point without a name has no key
                // to look up. Points kept out of the data store get no column either.
                if (point->m_name.isEmpty() || !point->m_includeInDataStore) continue;
                auto c = std::make_unique<CGridColumn>();
                c->group = group.get();
                c->point = point;
                c->caption = point->m_name;
                c->extent = m_vertical ? ColumnWidthFor(point, point->m_name) : kRowHeight;
                group->columns.push_back(std::move(c));
            }
            // A page with no columns left gets no group, so no empty band is drawn for it.
            if (!group->columns.empty()) m_groups.push_back(std::move(group));
        }
    }
    m_totalExtent = 0;
    for (auto& g : m_groups) {
        g->extent = 0;
        for (auto& c : g->columns) g->extent += c->extent;
        m_totalExtent += g->extent;
    }
    UpdateScrollBars();
    viewport()->update();
}

// Each session gets one ExternalRelease when it leaves the cache, here or on eviction in
// GetSession. Session pointers and cursors obtained earlier must not be used afterwards.
void CGridCtrl::ClearCache() {
    for (CacheEntry& e : m_cache) e.session->ExternalRelease();
    m_cache.clear();
}

// With reload TRUE the count is read again and everything tied to old indexes is dropped; call it
// that way after sessions are added or removed. With FALSE only the scroll ranges and the picture
// are renewed.
void CGridCtrl::Refresh(BOOL reload) {
    CSessionDatabase* db = Database();
    if (reload && db) {
        m_sessionCount = db->GetCount();
        // Cache entries are keyed by stored index, and an index may now belong to another session.
        ClearCache();
        if (m_current != GUID_NULL && db->FindSession(m_current) < 0) {
            m_current = GUID_NULL;
            m_currentHint = -1;
        }
        std::vector<GUID> kept;
        kept.reserve(m_selection.size());
        for (const GUID& g : m_selection)
            if (db->FindSession(g) >= 0) kept.push_back(g);
        // The vector and the set must hold the same GUIDs, so the set is rebuilt whenever the
        // vector loses entries. The survivors keep the order in which they were picked.
        if (kept.size() != m_selection.size()) {
            m_selection.swap(kept);
            m_selected = std::set<GUID>(m_selection.begin(), m_selection.end());
        }
    }
    UpdateScrollBars();
    viewport()->update();
}

// Appends to out without clearing it. Without displayOrder the GUIDs come in the order they were
// picked. With it they are sorted by place and those no longer in the database are left out:
// indexes 7, 2, 5 come as 7, 5, 2 when the newest is first.
void CGridCtrl::GetSelection(std::vector<GUID>& out, BOOL displayOrder) const {
    if (!displayOrder) {
        out.insert(out.end(), m_selection.begin(), m_selection.end());
        return;
    }
    CSessionDatabase* db = Database();
    if (!db) return;
    std::vector<std::pair<int, GUID>> stored;
    for (const GUID& g : m_selection) {
        const int i = db->FindSession(g);
        if (i >= 0) stored.emplace_back(i, g);
    }
    std::sort(stored.begin(), stored.end(), [this](const auto& a, const auto& b) {
        return m_newestFirst ? a.first > b.first : a.first < b.first;
    });
    for (const auto& s : stored) out.push_back(s.second);
}

CSession* CGridCtrl::GetSessionByGuid(const GUID& guid) {
    CSessionDatabase* db = Database();
    if (!db) return nullptr;
    const int i = db->FindSession(guid);
    if (i < 0) return nullptr;
    // An end cursor carries no guess, so GetSession goes straight to searching the cache. The
    // cache keeps the reference to the result, and a later load or reload may release it.
    Cursor cursor = m_cache.end();
    return GetSession(db, i, cursor);
}

// Returns the session at a stored index, loading it on a miss, or null if the index is out of
// range or the load fails. The cursor is the caller's guess at where the entry sits; it is moved
// on to the next entry in display order, so a caller walking the places in turn finds cached
// sessions without a search.
CSession* CGridCtrl::GetSession(CSessionDatabase* db, int index, Cursor& cursor) {
    if (!db || index < 0 || index >= m_sessionCount) return nullptr;
    // The entry after `it` in display order (end: none).
    auto next = [this](Cursor it) {
        if (!m_newestFirst) return std::next(it);
        return it == m_cache.begin() ? m_cache.end() : std::prev(it);
    };
    if (cursor != m_cache.end()) {
        const Cursor at = cursor;
        // The cursor moves on even if the guess proves wrong; the search or the insertion below
        // then sets it afresh.
        cursor = next(at);
        if (at->index == index) return at->session;
    }
    // The search starts from the end that is displayed first, so the entries are tried in display
    // order.
    if (!m_newestFirst) {
        for (Cursor it = m_cache.begin(); it != m_cache.end(); ++it)
            if (it->index == index) {
                cursor = next(it);
                return it->session;
            }
    } else {
        for (auto it = m_cache.rbegin(); it != m_cache.rend(); ++it)
            if (it->index == index) {
                // A reverse iterator's base lies one element past the one it refers to, so one
                // step back gives the matching entry.
                const Cursor hit = std::prev(it.base());
                cursor = next(hit);
                return hit->session;
            }
    }
    CSession* s = db->LoadSession(index);
    if (!s) return nullptr;
    ++m_loads;
    // The cache is sorted by index, so the farthest entry is at one of its ends. Loading 50 into a
    // cache spanning 10 to 60 compares 40 with 10 and drops the front; a tie drops the front too.
    if (int(m_cache.size()) >= kCacheSize) {
        // The entry farthest from the newcomer goes.
        const bool front =
            std::abs(index - m_cache.front().index) >= std::abs(m_cache.back().index - index);
        const Cursor victim = front ? m_cache.begin() : std::prev(m_cache.end());
        // The cursor may stand on the entry about to be erased, and moving it from there would be
        // undefined.
        if (cursor == victim) cursor = m_cache.end();
        victim->session->ExternalRelease();
        m_cache.erase(victim);
    }
    // Inserting before the first larger index keeps the cache in ascending order, on which the
    // cursor steps and the choice of victim both rely.
    Cursor pos = std::find_if(m_cache.begin(), m_cache.end(),
                              [index](const CacheEntry& e) { return e.index > index; });
    const Cursor added = m_cache.insert(pos, CacheEntry{index, s});
    cursor = next(added);
    return s;
}

// ---- selection ----

void CGridCtrl::AddToSelection(const GUID& g) {
    // The set answers membership quickly and the vector keeps the picking order. The null GUID and
    // duplicates are refused here, so callers may pass an empty hit or a session already selected.
    if (g == GUID_NULL || !m_selected.insert(g).second) return;
    m_selection.push_back(g);
}

void CGridCtrl::RemoveFromSelection(const GUID& g) {
    // Once the set has confirmed the GUID, the search in the vector is sure to find it, since both
    // hold the same entries.
    if (!m_selected.erase(g)) return;
    m_selection.erase(std::find(m_selection.begin(), m_selection.end(), g));
}

void CGridCtrl::ClearSelection() {
    m_selection.clear();
    m_selected.clear();
}

void CGridCtrl::SelectAll() {
    ClearSelection();
    if (CSessionDatabase* db = Database()) {
        const int n = db->GetCount();
        m_selection.reserve(size_t(n));
        for (int i = 0; i < n; ++i) AddToSelection(db->GetEntry(i)->guid);
    }
    viewport()->update();
}

// Replaces the selection with both ends and everything between, picked in the direction of travel:
// 5 to 3 adds 5, 4, 3. The caller must have made sure that there is a database.
void CGridCtrl::SelectRange(int fromIndex, int toIndex) {
    CSessionDatabase* db = Database();
    ClearSelection();
    const int step = toIndex >= fromIndex ? 1 : -1;
    for (int i = fromIndex;; i += step) {
        if (const SessionIndexEntry* e = db->GetEntry(i)) AddToSelection(e->guid);
        // The end is tested after adding, so a range of one session still selects it.
        if (i == toIndex) break;
    }
}

// With 10 sessions and the newest first, place 0 is index 9 and place 9 is index 0. A place past
// the last session then gives a negative index, so callers check the result. PlaceOfIndex uses the
// same formula the other way.
int CGridCtrl::IndexAtPlace(int place) const {
    return m_newestFirst ? m_sessionCount - 1 - place : place;
}

int CGridCtrl::PlaceOfIndex(int index) const {
    return m_newestFirst ? m_sessionCount - 1 - index : index;
}

// Sessions scroll in whole sessions, while the point axis below scrolls in pixels.
int CGridCtrl::GetSessionPos() const {
    return (m_vertical ? verticalScrollBar() : horizontalScrollBar())->value();
}

int CGridCtrl::GetPointPos() const {
    return (m_vertical ? horizontalScrollBar() : verticalScrollBar())->value();
}

int CGridCtrl::FirstShown() const { return IndexAtPlace(GetSessionPos()); }

// Moves the current session by n places, stopping at either end; Home and End rely on that by
// passing the whole session count. With shift the sessions passed over join the selection, without
// it only the new current session stays selected.
void CGridCtrl::MoveCurrent(int n, BOOL shift) {
    CSessionDatabase* db = Database();
    if (n == 0 || !db) return;
    if (!shift) ClearSelection();
    if (m_current != GUID_NULL) {
        // m_currentHint is the index last known for m_current. It can be stale after a reload, so
        // it counts only if the entry there still has the same GUID; otherwise the database is
        // searched.
        const SessionIndexEntry* e = db->GetEntry(m_currentHint);
        if (!e || e->guid != m_current) {
            m_currentHint = db->FindSession(m_current);
            if (m_currentHint < 0) m_current = GUID_NULL;
        }
    }
    int index = -1;
    if (m_current == GUID_NULL) {
        // With no current session the first place displayed is taken, whatever the size or
        // direction of the move.
        index = m_newestFirst ? m_sessionCount - 1 : 0;
        ClearSelection();
    } else {
        int place = PlaceOfIndex(m_currentHint);
        const int step = n < 0 ? -1 : 1;
        // Walking one place at a time lets shift pick up each session on the way; from place 3, a
        // move of -10 ends at place 0 after three steps.
        for (int k = 0; k < std::abs(n); ++k) {
            if (place + step < 0 || place + step >= m_sessionCount) break;
            place += step;
            if (shift)
                if (const SessionIndexEntry* e = db->GetEntry(IndexAtPlace(place)))
                    AddToSelection(e->guid);
        }
        index = IndexAtPlace(place);
    }
    if (const SessionIndexEntry* e = db->GetEntry(index)) {
        m_current = e->guid;
        m_currentHint = index;
        AddToSelection(m_current);
        EnsureCurrentVisible(index);
    } else {
        // No entry at the index, as in an empty list, leaves neither a current session nor a
        // selection.
        m_current = GUID_NULL;
        m_currentHint = -1;
        ClearSelection();
    }
    viewport()->update();
}

// Scrolls no farther than needed: with a page of 10 at position 0, place 12 moves the bar to 3,
// which makes it the last full row or column.
void CGridCtrl::EnsureCurrentVisible(int index) {
    QScrollBar* bar = m_vertical ? verticalScrollBar() : horizontalScrollBar();
    const int place = PlaceOfIndex(index);
    const int page = SessionPage();
    if (place < bar->value())
        bar->setValue(place);
    else if (place >= bar->value() + page)
        bar->setValue(place - page + 1);
}

// ---- scroll bars ----

int CGridCtrl::SessionPage() const {
    // Counts only sessions that fit whole; a viewport smaller than the headers gives 0.
    const QSize c = viewport()->size();
    const int page = m_vertical ? (c.height() - kHeaderBand) / kRowHeight
                                : (c.width() - m_pointWidth - 16) / std::max(1, m_sessionWidth);
    return std::max(0, page);
}

void CGridCtrl::UpdateScrollBars() {
    const QSize c = viewport()->size();
    QScrollBar* sessions = m_vertical ? verticalScrollBar() : horizontalScrollBar();
    QScrollBar* points = m_vertical ? horizontalScrollBar() : verticalScrollBar();
    // Positions run from 0 to maximum - page + 1, as the window's own bars do.
    const int page = SessionPage();
    // With 100 sessions and a page of 20 the last position is 81, which leaves one empty place
    // after the last session.
    sessions->setRange(0, std::max(0, m_sessionCount - page + 1));
    sessions->setPageStep(std::max(1, page));
    sessions->setSingleStep(1);
    const int pointPage = std::max(0, m_vertical ? c.width() - kRowHeaderWidth : c.height() - 16);
    points->setRange(0, std::max(0, m_totalExtent - pointPage + 1));
    points->setPageStep(std::max(1, pointPage));
    points->setSingleStep(32);
}

void CGridCtrl::ScrollSessions(int delta) {
    QScrollBar* bar = m_vertical ? verticalScrollBar() : horizontalScrollBar();
    // The scroll bar limits the value to its range, so a delta past either end is harmless.
    bar->setValue(bar->value() + delta);
}

void CGridCtrl::ScrollPoints(int delta) {
    QScrollBar* bar = m_vertical ? horizontalScrollBar() : verticalScrollBar();
    bar->setValue(bar->value() + delta);
}

void CGridCtrl::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    UpdateScrollBars();
}

// Headers stay put while the cells move beneath them, so the whole viewport is redrawn.
void CGridCtrl::scrollContentsBy(int, int) { viewport()->update(); }

// ---- hit tests ----

int CGridCtrl::SessionIndexAt(QPoint p) const {
    // Only the position along the session axis counts, so a row's header hits its session as well.
    // The other headers and the space past the last session give -1.
    int place = 0;
    if (m_vertical) {
        if (p.y() < kHeaderBand) return -1;
        place = GetSessionPos() + (p.y() - kHeaderBand) / kRowHeight;
    } else {
        const int left = m_pointWidth + 16;
        if (p.x() < left) return -1;
        place = GetSessionPos() + (p.x() - left) / std::max(1, m_sessionWidth);
    }
    const int index = IndexAtPlace(place);
    return index >= 0 && index < m_sessionCount ? index : -1;
}

GUID CGridCtrl::SessionAt(QPoint p) const {
    const int index = SessionIndexAt(p);
    CSessionDatabase* db = index >= 0 ? Database() : nullptr;
    const SessionIndexEntry* e = db ? db->GetEntry(index) : nullptr;
    return e ? e->guid : GUID_NULL;
}

// Finds the border within 4 pixels of the point. The target is -1 for the point name column, -2
// for the shared session width, or a column's number counted from 1 across all groups. With arm
// TRUE the target and the left edge of what is resized are kept, and mouseMoveEvent works from
// them.
bool CGridCtrl::HitResizeBorder(QPoint p, bool arm) {
    const QSize c = viewport()->size();
    if (p.x() < 0 || p.y() < 0 || p.x() >= c.width() || p.y() >= c.height()) return false;
    int target = 0, origin = 0;
    if (!m_vertical) {
        const int line = m_pointWidth + 16;
        if (std::abs(p.x() - line) <= 4) {
            target = -1;
            origin = 16;
        } else if (p.y() < 16 && p.x() > line) {
            // All sessions share one width, so any of their borders can be dragged; the new width
            // is measured from the left edge of the session whose border was caught.
            for (int k = 1;; ++k) {
                const int border = line + k * m_sessionWidth;
                if (border - m_sessionWidth >= c.width()) break;
                if (std::abs(p.x() - border) <= 4) {
                    target = -2;
                    origin = border - m_sessionWidth;
                    break;
                }
            }
        }
    } else if (p.y() >= 16 && p.y() <= 31 && p.x() >= kRowHeaderWidth) {
        int x = kRowHeaderWidth - GetPointPos();
        int n = 0;
        for (auto& g : m_groups) {
            for (auto& col : g->columns) {
                // mouseMoveEvent counts columns in the same order to find the target again, so
                // both loops must visit them alike.
                ++n;
                if (x >= c.width()) break;
                if (std::abs(p.x() - (x + col->extent)) <= 4) {
                    target = n;
                    origin = x;
                    break;
                }
                x += col->extent;
            }
            // The breaks above leave only the inner loop; this ends the search once a border is
            // found or the columns run off the right edge.
            if (target || x >= c.width()) break;
        }
    }
    if (!target) return false;
    if (arm) {
        m_resizeTarget = target;
        m_resizeOrigin = origin;
    }
    return true;
}

bool CGridCtrl::InSessionArea(QPoint p) const {
    const QSize c = viewport()->size();
    if (m_vertical) return p.y() >= kHeaderBand && p.y() < c.height();
    return p.x() >= m_pointWidth + 16 && p.x() < c.width();
}

// ---- keyboard and mouse ----

void CGridCtrl::Post(UINT id) {
    if (m_postCommand) m_postCommand(id);
}

void CGridCtrl::keyPressEvent(QKeyEvent* event) {
    const BOOL shift = (event->modifiers() & Qt::ShiftModifier) ? TRUE : FALSE;
    // The arrow keys follow the layout: the pair along the session axis moves the current session,
    // the other pair scrolls the points by 32 pixels.
    const int back = m_vertical ? Qt::Key_Up : Qt::Key_Left;
    const int forward = m_vertical ? Qt::Key_Down : Qt::Key_Right;
    const int pointBack = m_vertical ? Qt::Key_Left : Qt::Key_Up;
    const int pointForward = m_vertical ? Qt::Key_Right : Qt::Key_Down;
    const int key = event->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter)
        Post(ID_RESULTS_OPEN);
    else if (key == Qt::Key_Space)
        Post(ID_RESULTS_MARK);
    else if (key == Qt::Key_Delete)
        Post(ID_RESULTS_DELETE);
    else if (key == Qt::Key_A && (event->modifiers() & Qt::ControlModifier))
        SelectAll();
    else if (key == Qt::Key_Home)
        MoveCurrent(-m_sessionCount, shift);
    else if (key == Qt::Key_End)
        MoveCurrent(m_sessionCount, shift);
    else if (key == Qt::Key_PageUp)
        MoveCurrent(-10, shift);
    else if (key == Qt::Key_PageDown)
        MoveCurrent(10, shift);
    else if (key == back)
        MoveCurrent(-1, shift);
    else if (key == forward)
        MoveCurrent(1, shift);
    else if (key == pointBack)
        ScrollPoints(-32);
    else if (key == pointForward)
        ScrollPoints(32);
    else
        return QAbstractScrollArea::keyPressEvent(event);
    event->accept();
}

void CGridCtrl::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    setFocus();
    const QPoint p = event->position().toPoint();
    // Borders are tested first because their 4-pixel margin reaches into the cells; a press there
    // must not change the selection.
    if (HitResizeBorder(p, true)) return;
    const bool corner = m_vertical ? (p.x() <= kRowHeaderWidth && p.y() <= kHeaderBand)
                                   : (p.x() <= m_pointWidth + 16 && p.y() <= 16);
    if (corner) {
        SelectAll();
        return;
    }
    // A press outside the sessions leaves no current session, and without modifiers it also clears
    // the selection and the anchor.
    m_current = SessionAt(p);
    m_currentHint = m_current == GUID_NULL ? -1 : SessionIndexAt(p);
    const Qt::KeyboardModifiers mods = event->modifiers();
    bool drag = true;
    // Control toggles one session and drops the anchor, so no range can grow from it until a plain
    // press sets a new one.
    if (mods & Qt::ControlModifier) {
        if (m_current != GUID_NULL) {
            if (IsSelected(m_current)) {
                RemoveFromSelection(m_current);
                m_current = GUID_NULL;
                m_currentHint = -1;
            } else {
                AddToSelection(m_current);
            }
        }
        m_anchor = GUID_NULL;
        drag = false;
    } else if (mods & Qt::ShiftModifier) {
        // If an anchor exists, DragTo below replaces the selection with the range from it to here;
        // without one, this session simply joins the selection.
        AddToSelection(m_current);
    } else {
        ClearSelection();
        AddToSelection(m_current);
        m_anchor = m_current;
    }
    if (drag) {
        m_dragSelect = true;
        // Starting the clock at the press keeps it from scrolling at once.
        m_lastScrollTick = GetTickCount();
        DragTo(p);
    }
    viewport()->update();
}

void CGridCtrl::DragTo(QPoint p) {
    CSessionDatabase* db = Database();
    if (m_anchor == GUID_NULL || !db) return;
    // The anchor is held as a GUID and its index looked up each time, so the range starts at the
    // right session even if indexes have shifted.
    const int anchorIndex = db->FindSession(m_anchor);
    if (anchorIndex >= 0) {
        m_current = SessionAt(p);
        m_currentHint = m_current == GUID_NULL ? -1 : SessionIndexAt(p);
        if (m_current != GUID_NULL) {
            // The range is selected afresh on each move, so dragging back towards the anchor
            // deselects what was passed. Outside the sessions the last range stays.
            SelectRange(anchorIndex, m_currentHint);
            viewport()->update();
        }
    }
    const DWORD now = GetTickCount();
    // Scrolls at most one session per 50 milliseconds, however quickly move events arrive.
    if (now - m_lastScrollTick < 50) return;
    if (!InSessionArea(p)) {
        const bool before = m_vertical ? p.y() < kHeaderBand : p.x() < m_pointWidth + 16;
        ScrollSessions(before ? -1 : 1);
    }
    m_lastScrollTick = now;
}

void CGridCtrl::mouseMoveEvent(QMouseEvent* event) {
    const QPoint p = event->position().toPoint();
    if (m_resizeTarget) {
        const int extent = std::max(16, p.x() - m_resizeOrigin);
        if (m_resizeTarget == -1) {
            m_pointWidth = extent;
        } else if (m_resizeTarget == -2) {
            m_sessionWidth = extent;
        } else {
            // The sums are adjusted in place so the picture follows the mouse; the scroll ranges
            // wait for the release.
            int n = 0;
            for (auto& g : m_groups)
                for (auto& c : g->columns)
                    if (++n == m_resizeTarget) {
                        // Both sums need the old extent for the difference, so they change before
                        // it is overwritten.
                        g->extent += extent - c->extent;
                        m_totalExtent += extent - c->extent;
                        c->extent = extent;
                        // The width is stored under the point's m_unique, so ColumnWidthFor finds
                        // it at the next rebuild. The fixed columns have no point and return to
                        // their standard widths then.
                        if (c->point) m_widths[c->point->m_unique] = uint16_t(extent);
                    }
        }
        viewport()->repaint();
        return;
    }
    if (m_dragSelect) {
        DragTo(p);
        return;
    }
    viewport()->setCursor(HitResizeBorder(p, false) ? Qt::SizeHorCursor : Qt::ArrowCursor);
}

void CGridCtrl::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::RightButton) {
        if (m_contextMenu) m_contextMenu(event->globalPosition().toPoint());
        return;
    }
    if (event->button() != Qt::LeftButton) return;
    m_dragSelect = false;
    if (m_resizeTarget) {
        m_resizeTarget = 0;
        // FALSE keeps the columns with their new extents, and the Refresh after it keeps the
        // loaded sessions.
        RebuildColumns(FALSE);
        Refresh(FALSE);
    }
    viewport()->update();
}

void CGridCtrl::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) Post(ID_RESULTS_OPEN);
}

// ---- painting ----

int CGridCtrl::CellKind(const GUID& g, DWORD mark) const {
    // The first match wins, so a current session that is also selected and queued is drawn as
    // current. The null test stops an empty GUID from matching when there is no current session.
    if (g != GUID_NULL && g == m_current) return kCurrent;
    if (IsSelected(g)) return kSelected;
    if (mark & kMarkQueued) return kMarked;
    return kPlain;
}

// One cell: its last pixel column and row are the light grid lines; the text
// is clipped to the rest, centred vertically, cut with an ellipsis when wide.
void CGridCtrl::DrawCell(QPainter& p, const QRect& cell, const QString& text, QColor back,
                         QColor fore, const QFont& font, int align) {
    // The whole cell is painted in the line colour and then all but its last column and row
    // covered, which leaves the grid lines.
    p.fillRect(cell, kLightLine);
    const QRect inner = cell.adjusted(0, 0, -1, -1);
    p.fillRect(inner, back);
    if (text.isEmpty() || inner.width() <= 0) return;
    const QFontMetrics fm(font);
    QString shown = text;
    int width = fm.horizontalAdvance(text);
    int x = inner.left() + 2;
    if (width > inner.width() - 2) {
        const QString ellipsis(QChar(0x2026));
        // Text that does not fit is cut to leave 12 pixels for the lead-in and the ellipsis: a
        // cell 64 wide has 63 inside, cuts text wider than 61 and keeps a beginning narrower than
        // 51. Cut text starts at the left whatever the alignment.
        int n = int(text.size()) - 1;
        while (n > 0 && fm.horizontalAdvance(text.left(n)) >= inner.width() - 12) --n;
        shown = text.left(std::max(0, n)) + ellipsis;
    } else if (align == Qt::AlignHCenter) {
        x = inner.left() + (inner.width() - width) / 2;
    } else if (align == Qt::AlignRight) {
        x = inner.left() + inner.width() - 2 - width;
    }
    const int top = inner.top() + inner.height() / 2 - fm.height() / 2;
    p.save();
    // Intersecting keeps the caller's clip in force, so a cell scrolled partly under a header does
    // not draw over it.
    p.setClipRect(inner, Qt::IntersectClip);
    p.setFont(font);
    p.setPen(fore);
    // drawText expects the baseline, so the ascent is added to the top of the line.
    p.drawText(x, top + fm.ascent(), shown);
    p.restore();
}

void CGridCtrl::DrawValueCell(QPainter& p, const QRect& cell, CSession* s, const CGridColumn& c,
                              int kind) {
    // A session that could not be loaded, or a value that is absent or cannot be turned into a
    // string, leaves the text empty; the cell is still drawn in its colour.
    QString text;
    if (s && c.kind == 2) {
        text = s->GetUnitId();
    } else if (s && c.kind == 3) {
        text = DateText(s->GetDate());
    } else if (s && c.kind == 4) {
        text = DateText(s->GetLastSaved());
    } else if (s) {
        VARIANT v;
        VariantInit(&v);
        if (s->GetValue(c.caption, &v)) {
            // An array has no single text form, so a placeholder is shown instead of a conversion.
            if (v.vt & VT_ARRAY) {
                text = QStringLiteral("(Data)");
            } else {
                VARIANT t;
                VariantInit(&t);
                if (SUCCEEDED(VariantChangeType(&t, &v, 0, VT_BSTR)))
                    text = QString::fromUtf16(t.bstrVal, SysStringLen(t.bstrVal));
                VariantClear(&t);
            }
        }
        // Both variants are cleared on every path, since they may own strings or arrays.
        VariantClear(&v);
    }
    // Indexed by the cell kind, so the order must match CellKindValue.
    static const QColor* const backs[] = {&kValueCurrent, &kValueSelected, &kValueMarked,
                                          &kValuePlain};
    DrawCell(p, cell, text, *backs[kind], Qt::black, m_valueFont, Qt::AlignLeft);
}

void CGridCtrl::paintEvent(QPaintEvent*) {
    QPainter p(viewport());
    PaintTo(p);
}

void CGridCtrl::PaintTo(QPainter& p) {
    const QSize c = viewport()->size();
    p.fillRect(QRect(QPoint(0, 0), c), WindowColour());
    CSessionDatabase* db = Database();
    if (!db) return;
    if (m_vertical)
        PaintVertical(p, db);
    else
        PaintHorizontal(p, db);
}

// Walks the columns along the point axis from pixel pos, calling back only for those that overlap
// the span from from to end. Earlier ones are skipped but still advance the position: with from at
// 100, a column at 20 with extent 64 ends at 84 and is passed over. The group callback may be
// empty, as it is when cells are drawn.
void CGridCtrl::ForEachColumn(int pos, int from, int end,
                              const std::function<void(const CGridColumnGroup&, int)>& group,
                              const std::function<void(const CGridColumn&, int)>& column) const {
    for (const auto& g : m_groups) {
        if (pos >= end) break;
        if (group && pos + g->extent > from) group(*g, pos);
        int at = pos;
        for (const auto& col : g->columns) {
            if (at >= end) break;
            if (at + col->extent > from) column(*col, at);
            at += col->extent;
        }
        pos += g->extent;
    }
}

// Draws the sessions in view for either layout, stepping along the session axis; the header and
// cells callbacks turn a position into rectangles. A null headerClip means the headers are not
// clipped.
void CGridCtrl::PaintSessions(QPainter& p, CSessionDatabase* db, int start, int end, int step,
                              const QRect& headerClip, const QRect& cellClip,
                              const std::function<QRect(int)>& header, int headerAlign,
                              const std::function<void(int, CSession*, int)>& cells) {
    // One cursor serves the whole walk, so neighbouring cached sessions are found without
    // searching.
    Cursor cursor = m_cache.end();
    int place = GetSessionPos();
    for (int pos = start; pos < end && place < m_sessionCount; pos += step, ++place) {
        const int index = IndexAtPlace(place);
        const SessionIndexEntry* e = db->GetEntry(index);
        if (!e) break;
        CSession* s = GetSession(db, index, cursor);
        // Colour and mark come from the database entry, so the header is right even if the session
        // itself fails to load.
        const int kind = CellKind(e->guid, e->mark);
        const bool marked = (e->mark & kMarkQueued) != 0;
        // The number is the stored index plus one, so it counts down when the newest comes first.
        // Brackets show a queued session.
        const QString text = QString::asprintf(marked ? "[%i]" : "%i", index + 1);
        if (headerClip.isNull())
            p.setClipping(false);
        else
            p.setClipRect(headerClip);
        DrawCell(p, header(pos), text,
                 kind <= kSelected ? kHeaderChosen
                 : kind == kMarked ? kHeaderMarked
                                   : kHeaderBack,
                 Qt::black, m_sessionFont, headerAlign);
        p.setClipRect(cellClip);
        // The cells are drawn before the next GetSession call, which may evict and release this
        // session.
        cells(pos, s, kind);
    }
}

void CGridCtrl::PaintVertical(QPainter& p, CSessionDatabase* db) {
    const int w = viewport()->width(), h = viewport()->height();
    const int left = kRowHeaderWidth;
    // Scrolling moves the start of the columns left: at a scroll position of 30 the first one
    // begins 30 pixels behind the row headers.
    const int first = left - GetPointPos();
    // Headers along the point axis.
    p.setClipRect(QRect(left, 0, std::max(0, w - left), h));
    ForEachColumn(
        first, left, w,
        [&](const CGridColumnGroup& g, int x) {
            DrawCell(p, QRect(x, 0, g.extent, 16), g.caption, kHeaderBack, kGroupText, m_headerFont,
                     Qt::AlignHCenter);
        },
        [&](const CGridColumn& c, int x) {
            DrawCell(p, QRect(x, 16, c.extent, 16), c.caption, kHeaderBack, Qt::black, m_headerFont,
                     Qt::AlignLeft);
        });
    // Sessions, one per row.
    PaintSessions(
        p, db, kHeaderBand, h, kRowHeight, QRect(),
        QRect(left, kHeaderBand, std::max(0, w - left), h - kHeaderBand),
        [&](int y) { return QRect(0, y, left, kRowHeight); }, Qt::AlignRight,
        [&](int y, CSession* s, int kind) {
            // Uses the same start and limits as the headers above, so values stay lined up with
            // their captions.
            ForEachColumn(first, left, w, nullptr, [&](const CGridColumn& c, int x) {
                DrawValueCell(p, QRect(x, y, c.extent, kRowHeight), s, c, kind);
            });
        });
    // The corner and the dark lines come last and unclipped, so they lie on top of the cells'
    // light grid lines.
    p.setClipping(false);
    p.fillRect(QRect(0, 0, left, kHeaderBand), kHeaderBack);
    p.setPen(kDarkLine);
    p.drawLine(left, 15, w, 15);
    p.drawLine(0, 31, w, 31);
    p.drawLine(left - 1, 0, left - 1, h);
}

void CGridCtrl::PaintHorizontal(QPainter& p, CSessionDatabase* db) {
    const int w = viewport()->width(), h = viewport()->height();
    const int left = m_pointWidth + 16;
    // Below the 16-pixel session header, moved up by the scroll position in pixels.
    const int first = 16 - GetPointPos();
    // Page bands and point names along the point axis.
    p.setClipRect(QRect(0, 16, left, std::max(0, h - 16)));
    ForEachColumn(
        first, 16, h,
        [&](const CGridColumnGroup& g, int y) {
            const QRect band(0, y, 16, g.extent);
            DrawCell(p, band, QString(), kHeaderBack, kGroupText, m_rotatedFont, Qt::AlignLeft);
            const QFontMetrics fm(m_rotatedFont);
            const int tw = fm.horizontalAdvance(g.caption);
            // A page caption that does not fit its band is left out rather than cut.
            if (tw < g.extent - 2) {
                p.save();
                p.setClipRect(band.adjusted(0, 0, -1, -1), Qt::IntersectClip);
                // The caption reads upwards, so it starts at its lower end: a band 100 high and a
                // text 40 long start 70 below the band's top and finish at 30. With ascent 10 and
                // descent 2 the baseline lies at 12, which centres the text on pixel 8 of the
                // band.
                p.translate(band.left() + 8 + (fm.ascent() - fm.descent()) / 2,
                            band.top() + (g.extent + tw) / 2);
                p.rotate(-90);
                p.setFont(m_rotatedFont);
                p.setPen(kGroupText);
                p.drawText(0, 0, g.caption);
                p.restore();
            }
        },
        [&](const CGridColumn& c, int y) {
            DrawCell(p, QRect(16, y, m_pointWidth, c.extent), c.caption, kHeaderBack, Qt::black,
                     m_headerFont, Qt::AlignLeft);
        });
    // Sessions, one per column.
    PaintSessions(
        p, db, left, w, m_sessionWidth, QRect(left, 0, std::max(0, w - left), h),
        QRect(left, 16, std::max(0, w - left), std::max(0, h - 16)),
        [&](int x) { return QRect(x, 0, m_sessionWidth, 16); }, Qt::AlignLeft,
        [&](int x, CSession* s, int kind) {
            ForEachColumn(first, 16, h, nullptr, [&](const CGridColumn& c, int y) {
                DrawValueCell(p, QRect(x, y, m_sessionWidth, c.extent), s, c, kind);
            });
        });
    p.setClipping(false);
    p.fillRect(QRect(0, 0, left, 16), kHeaderBack);
    p.setPen(kDarkLine);
    p.drawLine(0, 15, w, 15);
    p.drawLine(15, 16, 15, h);
    p.drawLine(left - 1, 0, left - 1, h);
}
