// CCascadelPoint.
//
// Settings (the host's property bag; integers VT_I4, texts VT_BSTR), written
// in this order:
//
//   key                       type  default          meaning
//   Share.Point               text  ""               Cascadel point whose items this one uses
//   Format.Display            text  "<% Display %>"  what the list shows for an item
//   Format.Output             text  "<% Value %>"    what the point stores for a chosen item
//   Filter.Point              text  ""               point whose value filters the list
//   Filter.Column             text  ""               column compared with that value
//   Filter.All                int   0                empty filter value: show every item
//   Expand.Lock               int   1                push the outputs when the list is filled
//   Size                      int   0                0 full width; n: n * 15 + 10 pixels
//   MultiSelect               int   0                check-box list
//   Dynamic.LocalPath         text  ""               handheld's item file (kept for it)
//   Dynamic.DesktopPath       text  ""               desktop item file
//   Dynamic.DesktopSave       int   0                keep the desktop file's items in the project
//   Dynamic.DesktopMonitor    int   0                watch the desktop file (30 s)
//   Column.Count              int   2                then Column.<i>.Name / .Point, i from 1
//   Items.Count               int   0                } only without sharing, and without a
//   Chunk.<i>, Chunks.Count   text  -                } desktop file unless its items are kept:
//   Dynamic.DesktopFileTime   text  ""               } see below
//
// The items are the stored item text (CascadelTable.h) cut into chunks of at
// most 65520 characters, "Chunk.1" .. "Chunk.<Chunks.Count>"; a chunk may end
// inside a field. Older projects hold "Items.<i>.<c>" (item, then column, from
// 1) and no "Chunks.Count". The file time is the desktop file's last-write
// time as when its items were stored: 100 ns since 1601-01-01 UTC, high and
// low 32 bits as "%.8x.%.8x".
//
//   two columns, items (Red, r) (Blue, b): Items.Count 2, Chunk.1
//   "Red\tr\tBlue\tb\t", Chunks.Count 1
#include "plugins/cascadel/CascadelPoint.h"

#include "core/interfaces/IApplication.h"
#include "core/interfaces/IPoint.h"
#include "core/interfaces/IProject.h"
#include "platform/com/Unknown.h"
#include "platform/mfc/File.h"
#include "platform/mfc/Services.h"
#include "platform/mfc/StringTable.h"
#include "platform/win/CheckCombo.h"
#include "platform/win/Window.h"
#include "plugins/base/PluginModule.h"
#include "plugins/cascadel/CascadelIds.h"
#include "plugins/cascadel/CascadelSheet.h"


#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace cascadel {

using ordlplugin::FromBstr;
using ordlplugin::ToBstr;

namespace {

// The module's live points (all on the user-interface thread).
std::vector<CCascadelPoint*>& LivePoints() {
    static std::vector<CCascadelPoint*> points;
    return points;
}

// A BSTR argument for the length of a call.
class CArg {
public:
    explicit CArg(const QString& s) : m_b(ToBstr(s)) {}
    ~CArg() { SysFreeString(m_b); }
    CArg(const CArg&) = delete;
    CArg& operator=(const CArg&) = delete;
    operator BSTR() const { return m_b; }

private:
    BSTR m_b;
};

// What a BSTR out parameter received (freed).
QString Take(BSTR b) {
    QString s = FromBstr(b);
    SysFreeString(b);
    return s;
}

// The desktop file's last-write time in our stored form; empty when the file
// cannot be opened or is no regular file (a FIFO there must not hold the
// program up).
QString FileTimeText(const QString& path) {
    const int fd = path.isEmpty() ? -1 : OpenRegularFile(path, UINT64_MAX, nullptr);
    if (fd < 0) return QString();
    struct stat st {};
    const bool known = fstat(fd, &st) == 0;
    close(fd);
    if (!known) return QString();
    constexpr uint64_t kEpochOffset = 116444736000000000ull;  // 1601 to 1970 in 100 ns
    const uint64_t ticks = uint64_t(st.st_mtim.tv_sec) * 10000000ull +
                           uint64_t(st.st_mtim.tv_nsec) / 100 + kEpochOffset;
    return QString::asprintf("%.8x.%.8x", unsigned(ticks >> 32), unsigned(ticks & 0xFFFFFFFFu));
}

}  // namespace

CCascadelPoint::CCascadelPoint() {
    m_pClsid = &kClsid;
    AnswerDispatch();
    m_columns = {{QStringLiteral("Display"), QString()}, {QStringLiteral("Value"), QString()}};
    LivePoints().push_back(this);
}

CCascadelPoint::~CCascadelPoint() {
    std::erase(LivePoints(), this);
    DestroyList();
    StopMonitor();
}

void* CCascadelPoint::QueryPointInterface(REFIID iid) {
    return iid == IID_IORDLTimerSink ? static_cast<IORDLTimerSink*>(&m_xTimerSink) : nullptr;
}

CCascadelPoint* CCascadelPoint::FromPoint(IPoint* point) {
    IDispatch* custom = nullptr;
    if (!point || FAILED(point->get_Custom(&custom))) custom = nullptr;
    if (!custom) return nullptr;
    IPersistPropertyBag* persist = nullptr;
    if (FAILED(custom->QueryInterface(IID_IPersistPropertyBag, reinterpret_cast<void**>(&persist))))
        persist = nullptr;
    SafeRelease(custom);
    if (!persist) return nullptr;
    // The class id is only what the object says: the answer is a point of this
    // module that is alive, found by its own interface.
    CLSID clsid{};
    CCascadelPoint* found = nullptr;
    if (SUCCEEDED(persist->GetClassID(&clsid)) && clsid == kClsid) {
        for (CCascadelPoint* p : LivePoints()) {
            IPersistPropertyBag* own = nullptr;
            if (FAILED(p->ExternalQueryInterface(IID_IPersistPropertyBag,
                                                 reinterpret_cast<void**>(&own))))
                continue;
            const bool same = own == persist;
            own->Release();
            if (same) {
                found = p;
                break;
            }
        }
    }
    SafeRelease(persist);
    return found;
}

// ---- settings ----

std::vector<ordlplugin::CPointProperty> CCascadelPoint::Properties() {
    return {{"Share.Point", &m_sharePoint},
            {"Format.Display", &m_displayFormat},
            {"Format.Output", &m_outputFormat},
            {"Filter.Point", &m_filterPoint},
            {"Filter.Column", &m_filterColumn},
            {"Filter.All", &m_filterAll},
            {"Expand.Lock", &m_expandLock},
            {"Size", &m_size},
            {"MultiSelect", &m_multiSelect},
            {"Dynamic.LocalPath", &m_localPath},
            {"Dynamic.DesktopPath", &m_desktopPath},
            {"Dynamic.DesktopSave", &m_desktopSave},
            {"Dynamic.DesktopMonitor", &m_desktopMonitor}};
}

BOOL CCascadelPoint::LoadProperties() {
    m_columns.clear();
    m_items.clear();
    ReadProperties(Properties());
    m_size = std::clamp(m_size, 0, 1000);
    int32_t columns = 0;
    ReadIntProperty("Column.Count", columns);
    // Counts are taken only as far as the record holds what they count.
    for (int32_t i = 1; i <= columns; ++i) {
        CCascadelColumn column;
        if (!ReadStringProperty(QStringLiteral("Column.%1.Name").arg(i), column.name)) break;
        ReadStringProperty(QStringLiteral("Column.%1.Point").arg(i), column.point);
        m_columns.push_back(column);
    }
    if (!m_sharePoint.isEmpty()) return TRUE;  // the items come from that point at Init
    if (!m_desktopPath.isEmpty() && !m_desktopSave) {
        ReloadDesktopFile();  // the items are not in the project
        return TRUE;
    }
    const int columnCount = int(m_columns.size());
    int32_t count = 0;
    int32_t chunks = 0;
    if (ReadIntProperty("Chunks.Count", chunks)) {
        QString text;
        for (int32_t i = 1; i <= chunks; ++i) {
            QString chunk;
            if (!ReadStringProperty(QStringLiteral("Chunk.%1").arg(i), chunk)) break;
            text += chunk;
        }
        ReadIntProperty("Items.Count", count);
        ParseItemText(text, count, columnCount, m_items);
    } else {
        ReadIntProperty("Items.Count", count);
        for (int32_t i = 1; i <= count; ++i) {
            CCascadelItem item;
            bool any = false;
            for (int c = 1; c <= columnCount; ++c) {
                QString text;
                any |= bool(ReadStringProperty(QStringLiteral("Items.%1.%2").arg(i).arg(c), text));
                item.append(TableText(text));
            }
            if (!any) break;
            m_items.push_back(std::move(item));
        }
    }
    SizeItems(m_items, columnCount);
    ReadStringProperty("Dynamic.DesktopFileTime", m_desktopFileTime);
    if (!m_desktopPath.isEmpty()) ReloadDesktopFile();  // only when the file changed
    return TRUE;
}

BOOL CCascadelPoint::SaveProperties() {
    WriteProperties(Properties());
    WriteIntProperty("Column.Count", int32_t(m_columns.size()));
    for (size_t i = 0; i < m_columns.size(); ++i) {
        WriteStringProperty(QStringLiteral("Column.%1.Name").arg(i + 1), m_columns[i].name);
        WriteStringProperty(QStringLiteral("Column.%1.Point").arg(i + 1), m_columns[i].point);
    }
    if (!m_sharePoint.isEmpty() || (!m_desktopPath.isEmpty() && !m_desktopSave)) return TRUE;
    WriteIntProperty("Items.Count", int32_t(m_items.size()));
    const QStringList chunks = SplitChunks(JoinItemText(m_items, int(m_columns.size())));
    for (qsizetype i = 0; i < chunks.size(); ++i)
        WriteStringProperty(QStringLiteral("Chunk.%1").arg(i + 1), chunks[i]);
    WriteIntProperty("Chunks.Count", int32_t(chunks.size()));
    WriteStringProperty("Dynamic.DesktopFileTime", m_desktopFileTime);
    return TRUE;
}

BOOL CCascadelPoint::Configure() {
    m_busy = true;
    const bool ok = RunCascadelSheet(*this);
    if (ok && !m_desktopPath.isEmpty()) {
        m_desktopFileTime.clear();  // read the file again, changed or not
        ReloadDesktopFile();
    }
    m_busy = false;
    return ok ? TRUE : FALSE;
}

// ---- the run ----

void CCascadelPoint::Init() {
    if (!m_sharePoint.isEmpty())
        LoadSharedItems();
    else if (!m_desktopPath.isEmpty())
        ReloadDesktopFile();
    if (m_pSite) {
        if (!m_filterPoint.isEmpty() && !m_filterColumn.isEmpty())
            m_pSite->AddPrecedent(CArg(m_filterPoint));
        for (const CCascadelColumn& c : m_columns)
            if (!c.point.isEmpty()) m_pSite->AddDependent(CArg(c.point));
    }
    m_outputsHeld = false;
}

HWND CCascadelPoint::ListWindow() const { return m_checkCombo ? m_checkCombo->GetHwnd() : m_combo; }

void CCascadelPoint::DestroyList() {
    m_entryItems.clear();
    if (m_checkCombo) {
        m_checkCombo->DestroyWindow();
        m_checkCombo.reset();
    }
    if (m_combo) DestroyWindow(std::exchange(m_combo, nullptr));
}

void CCascadelPoint::Show() {
    CCustomPoint::Show();
    DestroyList();
    VARIANT_BOOL readOnly = 0;
    HWND page = nullptr;
    if (m_pSite) {
        m_pSite->GetReadOnly(&readOnly);
        m_pSite->GetHWND(&page);
    }
    if (!page) return;
    constexpr DWORD kStyle = WS_CHILD | WS_BORDER | WS_VSCROLL | WS_TABSTOP;
    if (m_multiSelect) {
        m_checkCombo = std::make_unique<CCheckCombo>();
        if (!m_checkCombo->Create(kStyle, RECT{0, 0, 0, 0}, page, kListId)) {
            m_checkCombo.reset();
            return;
        }
    } else {
        m_combo = CreateWindowEx(0, QStringLiteral("COMBOBOX"), QString(),
                                 kStyle | CBS_DROPDOWNLIST, 0, 0, 0, 0, page, kListId);
        if (!m_combo) return;
    }
    HWND list = ListWindow();
    SendMessage(list, WM_SETFONT, WPARAM(SendMessage(page, WM_GETFONT)), FALSE);
    EnableWindow(list, readOnly ? FALSE : TRUE);
    m_outputsHeld = !m_expandLock;
    FillDropList();
    m_outputsHeld = false;
}

void CCascadelPoint::Hide() {
    DestroyList();
    CCustomPoint::Hide();
}

QString CCascadelPoint::SiteValue() const {
    BSTR value = nullptr;
    if (m_pSite) m_pSite->GetValue(&value);
    return Take(value);
}

void CCascadelPoint::ResolveSingleColumns() {
    m_outputCache = ResolveSingleColumn(m_columns, m_outputFormat);
    m_displayCache = ResolveSingleColumn(m_columns, m_displayFormat);
}

void CCascadelPoint::FillDropList() {
    HWND list = ListWindow();
    if (!list) return;
    int filterColumn = kNoFilter;
    QString filterValue;
    if (m_pSite && !m_filterPoint.isEmpty() && !m_filterColumn.isEmpty()) {
        BSTR value = nullptr;
        m_pSite->GetPointValue(CArg(m_filterPoint), &value);
        filterValue = Take(value);
        if (!filterValue.isEmpty() || !m_filterAll) filterColumn = FindColumn(m_filterColumn);
    }
    ResolveSingleColumns();
    const QString current = SiteValue();
    const BOOL wasVisible = ShowWindow(list, SW_HIDE);
    SendMessage(list, CB_RESETCONTENT);
    m_entryItems.clear();
    const std::vector<CListEntry> entries = BuildEntries(
        m_columns, m_items, filterColumn, filterValue, m_displayFormat, m_displayCache);
    SendMessage(list, CB_INITSTORAGE, WPARAM(entries.size()), LPARAM(entries.size() * 128));
    m_entryItems.reserve(entries.size());
    std::vector<int> chosen;
    for (const CListEntry& e : entries) {
        const QString output = ExpandFormat(m_items[size_t(e.item)], m_outputFormat, m_outputCache);
        m_entryItems.push_back(e.item);
        if (m_checkCombo) {
            const int at = m_checkCombo->AddString(e.display);
            if (HasEntry(current, output)) {
                m_checkCombo->SetCheck(at, TRUE);
                chosen.push_back(e.item);
            }
        } else {
            const int at = int(
                SendMessage(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(e.display.utf16())));
            if (chosen.empty() && output.compare(current, Qt::CaseInsensitive) == 0) {
                SendMessage(list, CB_SETCURSEL, WPARAM(at));
                chosen.push_back(e.item);
            }
        }
    }
    PushOutputs(chosen);
    if (wasVisible) ShowWindow(list, SW_SHOW);
}

IProject* CCascadelPoint::Project() const {
    IProject* project = nullptr;
    if (m_pSite && FAILED(m_pSite->GetProject(&project))) project = nullptr;
    return project;
}

IApplication* CCascadelPoint::Application() const {
    IApplication* app = nullptr;
    if (m_pSite && FAILED(m_pSite->GetApplication(&app))) app = nullptr;
    return app;
}

void CCascadelPoint::PushOutputs(const std::vector<int>& chosen) {
    if (m_outputsHeld || m_pushing) return;
    IProject* project = Project();
    if (!project) return;
    m_pushing = true;
    for (size_t c = 0; c < m_columns.size(); ++c) {
        const QString& name = m_columns[c].point;
        if (name.isEmpty()) continue;
        IPoint* point = nullptr;
        if (FAILED(project->get_Points(CArg(name), &point)) || !point) continue;
        QString value;
        for (int i : chosen) {
            value += ItemText(m_items[size_t(i)], int(c));
            if (m_multiSelect) value += QStringLiteral("; ");
        }
        point->put_Value(CArg(value));
        SafeRelease(point);
    }
    m_pushing = false;
    SafeRelease(project);
}

std::vector<int> CCascadelPoint::ChosenForValue(const QString& value, QString* stored) {
    std::vector<int> order = m_entryItems;
    if (!ListWindow()) {
        order.resize(m_items.size());
        for (size_t i = 0; i < order.size(); ++i) order[i] = int(i);
    }
    std::vector<int> chosen;
    stored->clear();
    for (size_t at = 0; at < order.size(); ++at) {
        const QString output = ExpandFormat(m_items[size_t(order[at])], m_outputFormat);
        if (m_multiSelect) {
            const bool ticked = HasEntry(value, output);
            if (m_checkCombo) m_checkCombo->SetCheck(int(at), ticked ? TRUE : FALSE);
            if (!ticked) continue;
            chosen.push_back(order[at]);
            *stored += output + QStringLiteral("; ");
        } else if (output.compare(value, Qt::CaseInsensitive) == 0) {
            chosen.push_back(order[at]);
            *stored = value;
            if (m_combo) SendMessage(m_combo, CB_SETCURSEL, WPARAM(at));
            break;
        }
    }
    if (m_combo && chosen.empty()) SendMessage(m_combo, CB_SETCURSEL, WPARAM(-1));
    return chosen;
}

void CCascadelPoint::SetValue(const QString& text) {
    QString stored;
    const std::vector<int> chosen = ChosenForValue(text, &stored);
    SetSiteValue(stored);
    PushOutputs(chosen);
}

void CCascadelPoint::OnCommand(WPARAM wParam, LPARAM lParam) {
    HWND list = ListWindow();
    if (!list || reinterpret_cast<HWND>(lParam) != list) return;
    const WORD code = HIWORD(wParam);
    std::vector<int> chosen;
    QString value;
    if (m_checkCombo) {
        if (code != CBN_CLOSEUP) return;
        for (size_t at = 0; at < m_entryItems.size(); ++at) {
            if (!m_checkCombo->GetCheck(int(at))) continue;
            chosen.push_back(m_entryItems[at]);
            value += ExpandFormat(m_items[size_t(m_entryItems[at])], m_outputFormat) +
                     QStringLiteral("; ");
        }
    } else {
        if (code != CBN_SELCHANGE) return;
        const int sel = int(SendMessage(list, CB_GETCURSEL));
        if (sel >= 0 && size_t(sel) < m_entryItems.size()) {
            chosen.push_back(m_entryItems[size_t(sel)]);
            value = ExpandFormat(m_items[size_t(chosen[0])], m_outputFormat);
        }
    }
    SetSiteValue(value);
    PushOutputs(chosen);
}

void CCascadelPoint::OnDep(IPoint*) {
    if (ListWindow()) FillDropList();
}

int CCascadelPoint::GetHeight(HDC dc, UINT width) {
    return CaptionBoxHeight(dc, width, m_size > 0 ? m_size * 15 + 10 : 0);
}

void CCascadelPoint::Paint(HDC dc, RECT* rect) {
    RECT box = PaintCaptionBox(dc, *rect, m_size > 0 ? m_size * 15 + 10 : 0);
    HWND list = ListWindow();
    if (!list) return;
    if (!dc) {
        if (IsWindowVisible(list)) ShowWindow(list, SW_HIDE);
        return;
    }
    box.bottom += 128;  // the drop-down part
    PlaceChildControl(list, &box);
}

// ---- where the items come from ----

void CCascadelPoint::Warn(const QString& text) const {
    Prompts().MessageBox(text, QString(), MB_OK | MB_ICONWARNING);
}

BOOL CCascadelPoint::LoadItemsFromFile(const QString& path) {
    ItemList read;
    if (!ReadItemFile(path, int(m_columns.size()), read, [this](const QString& t) { Warn(t); }))
        return FALSE;
    m_items.insert(m_items.end(), std::make_move_iterator(read.begin()),
                   std::make_move_iterator(read.end()));
    return TRUE;
}

BOOL CCascadelPoint::CopyItemsFrom(const CCascadelPoint& other) {
    if (&other == this) return FALSE;
    const int count = int(m_columns.size());
    for (CCascadelItem item : other.m_items) {
        item.resize(count);
        m_items.push_back(std::move(item));
    }
    return TRUE;
}

BOOL CCascadelPoint::LoadSharedItems() {
    m_items.clear();
    IProject* project = Project();
    if (!project) return FALSE;
    IPoint* point = nullptr;
    if (FAILED(project->get_Points(CArg(m_sharePoint), &point))) point = nullptr;
    SafeRelease(project);
    CCascadelPoint* other = FromPoint(point);
    SafeRelease(point);
    return other ? CopyItemsFrom(*other) : FALSE;
}

void CCascadelPoint::Print(const QString& text) const {
    IApplication* app = Application();
    if (!app) return;
    app->Print(CArg(text));
    SafeRelease(app);
}

void CCascadelPoint::StartOrStopMonitor() {
    const bool wanted = m_desktopSave && m_desktopMonitor;
    if (wanted && !m_timerId) {
        IApplication* app = Application();
        if (!app) return;
        IORDLTimerSource* source = nullptr;
        if (FAILED(app->QueryInterface(IID_IORDLTimerSource, reinterpret_cast<void**>(&source))))
            source = nullptr;
        SafeRelease(app);
        if (!source) return;
        UINT id = 0;
        if (SUCCEEDED(source->CreateTimer(kMonitorMs, &m_xTimerSink, &id))) m_timerId = id;
        SafeRelease(source);
    } else if (!wanted && m_timerId) {
        StopMonitor();
    }
}

void CCascadelPoint::StopMonitor() {
    if (!m_timerId) return;
    const UINT id = std::exchange(m_timerId, 0);
    IApplication* app = Application();
    if (!app) return;
    IORDLTimerSource* source = nullptr;
    if (SUCCEEDED(app->QueryInterface(IID_IORDLTimerSource, reinterpret_cast<void**>(&source))) &&
        source) {
        source->DeleteTimer(id);
        SafeRelease(source);
    }
    SafeRelease(app);
}

BOOL CCascadelPoint::ReloadDesktopFile() {
    StartOrStopMonitor();
    QString time;
    if (m_desktopSave) {
        time = FileTimeText(m_desktopPath);
        if (time == m_desktopFileTime) return TRUE;  // nothing changed
        Print(
            QStringLiteral("Cascadel detected a change in \"%1\", reloading and resaving project.")
                .arg(m_desktopPath));
    }
    // The items go first: a file that cannot be loaded leaves none (the warning says why).
    m_items.clear();
    const bool loaded = ReadItemFile(m_desktopPath, int(m_columns.size()), m_items,
                                     [this](const QString& t) { Warn(t); });
    if (!loaded) m_items.clear();
    if (m_desktopSave) {
        if (loaded) {
            m_desktopFileTime = time;
            if (IProject* project = Project()) {
                project->put_Dirty(VARIANT_TRUE);
                project->Save();
                project->Release();
            }
        } else {
            m_desktopFileTime.clear();  // read again as soon as its time can be read
        }
    }
    return loaded ? TRUE : FALSE;
}

void CCascadelPoint::OnTimer(UINT) {
    if (m_desktopPath.isEmpty() || !m_desktopSave || !m_desktopMonitor || ListWindow() || m_busy)
        return;
    m_busy = true;
    ReloadDesktopFile();
    m_busy = false;
}

HRESULT CCascadelPoint::XTimerSink::OnTimerSink(UINT timerId) noexcept {
    try {
        ordlplugin::CModuleScope scope;
        static_cast<CCascadelPoint*>(Self())->OnTimer(timerId);
    } catch (...) {
    }
    return S_OK;
}

bool ReadItemFile(const QString& path, int columnCount, ItemList& out,
                  const std::function<void(const QString&)>& warn) {
    // Opened without waiting and read only when it is a regular file within
    // the size an item list may have.
    const CItemFileLimits limits;
    QByteArray bytes;
    const FileRefusal why = path.isEmpty()
                                ? FileRefusal::cannotOpen
                                : ReadRegularFile(path, uint64_t(limits.maxBytes), &bytes);
    if (why == FileRefusal::tooLarge) {
        warn(FormatString(IDS_FILE_REFUSED, {path}));
        return false;
    }
    if (why != FileRefusal::none) {
        warn(FormatString(IDS_IMPORT_FAILED, {path}));
        return false;
    }
    if (ParseItemFile(bytes, columnCount, out, limits) != ItemFileResult::Loaded) {
        warn(FormatString(IDS_FILE_REFUSED, {path}));
        return false;
    }
    return true;
}

}  // namespace cascadel
