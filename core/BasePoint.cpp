// CBasePoint.
//
// Base point record (first in every point record), little-endian; texts in
// the archive string form (written 1-byte, read in either form):
//
//   field                   width  read when the file's version is
//   unique id               4      > 7
//   Name                    text   always
//   Caption                 text   always
//   Help                    text   always
//   Bold                    4      always
//   Required                4      > 5
//   Visible on Page         4      > 7
//   Include in Data Store   4      > 7
//   Retain Session Value    4      > 21
//   Default                 text   always
//
// Example (version 32): id 0x01020304, Name "Q1", the rest empty or default:
// 04 03 02 01  02 'Q' '1'  00  00  01 00 00 00  00 00 00 00  01 00 00 00
// 01 00 00 00  00 00 00 00  00
#include "core/BasePoint.h"

#include "core/FileBlob.h"
#include "core/FlatSet.h"
#include "core/Page.h"
#include "core/PointBlocks.h"
#include "core/QuartoProject.h"
#include "core/VariantMap.h"
#include "core/VisualStyle.h"
#include "platform/com/Variant.h"
#include "platform/mfc/Archive.h"
#include "platform/mfc/Services.h"
#include "platform/mfc/StringTable.h"
#include "platform/win/Window.h"

#include <QFile>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

namespace {

// Every live, attached point's IPoint part: lets automation tell our points
// from any other object without calling into it.
//
// New points wait in a short list and join the table a batch at a time, each
// one's slot fetched as it comes, so that a project read from a file does not
// wait for memory at every point it makes.
class CLivePoints {
public:
    // Up to 16 newcomers wait in m_batch. The 17th insert finds it full and settles those 16 into
    // the table, then takes the first slot itself, so a point is in either the batch or the table,
    // and both must be searched.
    void insert(const IPoint* point) {
        if (m_waiting == kBatch) Settle();
        m_set.prefetch(point);
        m_batch[m_waiting++] = point;
    }

    // The batch is searched first because a young point may not have reached the table. OnDetach
    // and the destructor both call this for the same point, so a pointer that is no longer listed
    // is an ordinary case.
    void erase(const IPoint* point) noexcept {
        for (size_t i = 0; i < m_waiting; ++i)
            if (m_batch[i] == point) {
                // The last waiting entry fills the gap. The order within the batch carries no
                // meaning, and for the last entry itself this is a harmless self-assignment.
                m_batch[i] = m_batch[--m_waiting];
                return;
            }
        m_set.erase(point);
    }

    bool contains(const IPoint* point) const noexcept {
        for (size_t i = 0; i < m_waiting; ++i)
            if (m_batch[i] == point) return true;
        return m_set.contains(point);
    }

private:
    static constexpr size_t kBatch = 16;

    void Settle() {
        // Grown ahead (for a whole batch of points) rather than here, where the
        // slots already fetched would be left behind.
        for (size_t i = 0; i < m_waiting; ++i) m_set.insert(m_batch[i]);
        m_waiting = 0;
        // Room for two more batches is made while nothing is waiting, because growing later would
        // move slots that were already prefetched. With 16 points settled, for instance, the table
        // is sized for 48.
        m_set.reserve(m_set.size() + 2 * kBatch);
    }

    CFlatSet<const IPoint*, nullptr> m_set;
    const IPoint* m_batch[kBatch] = {};
    size_t m_waiting = 0;
};

CLivePoints& LivePoints() {
    static CLivePoints live;
    return live;
}

// Measuring and drawing share these flags so that both wrap the text alike. DT_NOPREFIX keeps an
// ampersand in a caption visible instead of turning it into an underline.
constexpr UINT kDrawFlags = DT_WORDBREAK | DT_NOPREFIX;

// A stored flag may be 1 or -1, and either comes out as VARIANT_TRUE, which is -1, so scripts that
// compare with True work.
VARIANT_BOOL Bool(int32_t flag) { return flag ? VARIANT_TRUE : VARIANT_FALSE; }

// The last component of a name, cut at both kinds of separator.
QString LastComponent(const QString& path) {
    // Where a separator is missing, lastIndexOf gives -1. With neither kind present, cut + 1 is 0
    // and the whole name is kept. "a/b\c" gives "c", and a path that ends in a separator gives an
    // empty string.
    qsizetype cut = std::max(path.lastIndexOf(u'/'), path.lastIndexOf(u'\\'));
    return path.mid(cut + 1);
}

}  // namespace

// The length is passed explicitly, so embedded null characters survive. An empty string still
// yields an allocated BSTR, which is why callers can take a null result as out of memory. The
// caller owns the result.
BSTR QStringToBstr(const QString& s) {
    return SysAllocStringLen(reinterpret_cast<LPCOLESTR>(s.utf16()), UINT(s.size()));
}

// A null BSTR is the COM form of an empty string and gives one here. The length comes from the
// BSTR's own prefix, not from a terminator, so embedded nulls are kept.
QString BstrToQString(BSTR s) {
    if (!s) return QString();
    return QString::fromUtf16(reinterpret_cast<const char16_t*>(s), SysStringLen(s));
}

// Paired with the operator delete below: a block taken here must go back through
// point_blocks::Free with the same size, never to the general heap.
void* CBasePoint::operator new(size_t size) { return point_blocks::Allocate(size); }

void CBasePoint::operator delete(void* point, size_t size) noexcept {
    point_blocks::Free(point, size);
}

// The order matters. m_page must be set before GetProject can answer, the id is settled before the
// project is told of the point, and the point becomes visible to FromIPoint last.
CBasePoint::CBasePoint(CPage* page) : m_page(page) {
    VariantInit(&m_value);
    AddInterfacePart(IID_IPoint, &m_xPoint);
    RegisterDualInterface(IID_IPoint);
    CQuartoProject* project = GetProject();
    // One made from a file's record takes the record's id when it is read.
    if (!project || !project->IsMakingRecordPoint()) EnsureUniqueId(TRUE);
    if (project) project->NoteNewPoint(this);
    LivePoints().insert(&m_xPoint);
}

// The point is taken off the live list here too, for one that is destroyed without having been
// detached. A stale entry would let FromIPoint accept a dead address.
CBasePoint::~CBasePoint() {
    LivePoints().erase(&m_xPoint);
    VariantClear(&m_value);
}

// After this FromIPoint no longer finds the point. With m_page cleared GetProject answers null, so
// the helpers take their no-project paths. The value is kept until the destructor clears it.
void CBasePoint::OnDetach() noexcept {
    LivePoints().erase(&m_xPoint);
    m_dependents.clear();
    m_page = nullptr;
}

// The address is looked up before anything is read through it, since the downcast is valid only
// for an XPoint of ours. A foreign, null or detached object gives nullptr. No reference is added
// for the caller.
CBasePoint* CBasePoint::FromIPoint(IPoint* point) noexcept {
    if (!point || !LivePoints().contains(point)) return nullptr;
    return static_cast<XPoint*>(point)->Self();
}

CQuartoProject* CBasePoint::GetProject() const { return m_page ? m_page->GetProject() : nullptr; }

// Storing writes the full current layout whatever version the project was read from, while loading
// follows the file's version. A new field therefore needs the same place in both branches and a
// version test in the loading one.
void CBasePoint::Serialize(CArchive& ar) {
    if (ar.IsStoring()) {
        ar << m_unique << m_name << m_caption << m_help << m_bold << m_required << m_visibleOnPage
           << m_includeInDataStore << m_retainSessionValue << m_default;
        return;
    }
    // A version 7 record, for example, supplies Name, Caption, Help, Bold, Required and Default.
    // The four fields it lacks keep the values they had before the read.
    const int32_t version = FormatVersion();
    if (version >= 8) ar >> m_unique;
    ar >> m_name >> m_caption >> m_help >> m_bold;
    if (version >= 6) ar >> m_required;
    if (version >= 8) ar >> m_visibleOnPage >> m_includeInDataStore;
    if (version >= 22) ar >> m_retainSessionValue;
    ar >> m_default;
    // Name and id can be settled only once the whole record is in. With a project this is left to
    // it, because uniqueness is judged across its points.
    if (CQuartoProject* project = GetProject())
        project->SettleReadPoint(this);
    else
        SettleNameAndId();
}

// ---- virtual operations ----

void CBasePoint::Init() { m_shown = m_visibleOnPage != 0; }

// Macros are expanded here and the result is kept. Paint, GetHeight, OnTap and Verify read
// m_displayCaption, so a change to m_caption reaches them only after this has run again.
void CBasePoint::Show(CPageViewSite*) {
    CQuartoProject* project = GetProject();
    m_displayCaption = project ? project->ExpandMacros(m_caption, nullptr) : m_caption;
}

// TRUE lets the user go on. A required point without a value asks first: Yes accepts the gap, and
// No is the default button, so pressing Enter by habit keeps the user on the point.
BOOL CBasePoint::Verify(BOOL validate) {
    if (!validate || !m_required) return TRUE;
    if (!m_shown && m_visibleOnPage) return TRUE;  // hidden while the session runs
    if (!GetValueText().isEmpty()) return TRUE;
    QString text = FormatString(IDS_POINT_REQUIRED, {m_displayCaption});
    return AfxMessageBox(text, MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2) == IDYES;
}

// The value is turned into text and takes the same path as typed input through SetValue. One that
// cannot be converted is dropped and the old value stays.
void CBasePoint::SetValueV(const VARIANT& value) {
    VARIANT text;
    VariantInit(&text);
    if (SUCCEEDED(VariantChangeTypeEx(&text, &value, 0, 0, VT_BSTR))) {
        QString s = BstrToQString(text.bstrVal);
        VariantClear(&text);
        SetValue(s);
    }
}

void CBasePoint::SetValue(const QString& text) {
    if (StoreValue(text)) Invalidate(nullptr);
}

// The font belongs to the visual style, so callers must not delete it. Without a style the result
// is null, SelectObject then changes nothing, and the text uses the font already in the device
// context.
HFONT CBasePoint::CaptionFont() const {
    CVisualStyle* style = GetVisualStyle();
    if (!style) return nullptr;
    return m_bold ? style->m_boldFont : style->m_normalFont;
}

// DT_CALCRECT only measures: it returns the height of the caption wrapped at width and draws
// nothing. Two lines of 16 units give 32 + 2 = 34. Paint adds the same 2, so layout and drawing
// agree.
int CBasePoint::GetHeight(HDC dc, int width) {
    HGDIOBJ old = SelectObject(dc, CaptionFont());
    RECT r{0, 0, width, 0};
    int h = DrawText(dc, m_displayCaption, &r, kDrawFlags | DT_CALCRECT);
    SelectObject(dc, old);
    return h + 2;
}

int CBasePoint::Paint(HDC dc) {
    if (!dc) return 0;
    CVisualStyle* style = GetVisualStyle();
    int oldMode = SetBkMode(dc, TRANSPARENT);
    COLORREF oldColour = SetTextColor(dc, style ? style->m_textColour : 0);
    HGDIOBJ old = SelectObject(dc, CaptionFont());
    RECT r = m_rect;
    DrawText(dc, m_displayCaption, &r, kDrawFlags | DT_CALCRECT);
    // The measuring call sets the bottom edge but may also move the right edge to fit the text.
    // Restoring the right edge makes the drawing call wrap at the full width of the point.
    r.right = m_rect.right;
    int h = DrawText(dc, m_displayCaption, &r, kDrawFlags);
    SelectObject(dc, old);
    SetTextColor(dc, oldColour);
    SetBkMode(dc, oldMode);
    return h + 2;
}

void CBasePoint::OnTap(int, int) {
    if (!m_help.isEmpty() && m_page) m_page->ShowHelp(m_displayCaption, m_help);
}

void CBasePoint::OnCommand(WPARAM, LPARAM) {}

// UpdateDependents calls this on each listed point and passes the point whose value changed. The
// base type does not react.
void CBasePoint::OnDep(CBasePoint*) {}

BOOL CBasePoint::GetOutputString(const VARIANT& value, const QString& baseFile, int index,
                                 QString& out) {
    // Text goes out unchanged, an array is written as a file beside baseFile with out receiving
    // that file's name, and the rest is converted to text. If that conversion fails, out is left
    // as it was.
    if (value.vt == VT_BSTR) {
        out = BstrToQString(value.bstrVal);
        return TRUE;
    }
    if (value.vt & VT_ARRAY) return ExportFileBlob(value, baseFile, index, out);
    VARIANT text;
    VariantInit(&text);
    if (FAILED(VariantChangeTypeEx(&text, &value, 0, 0, VT_BSTR))) return FALSE;
    out = BstrToQString(text.bstrVal);
    VariantClear(&text);
    return TRUE;
}

// The caption is used as stored, with its macros unexpanded. One of 24 characters stays whole,
// while one of 25 is cut to 24 plus three dots. With no caption the type name stands in brackets.
void CBasePoint::GetDisplayName(QString& out, BOOL captionForm) {
    if (!captionForm && !m_name.isEmpty()) {
        out = m_name;
        return;
    }
    if (m_caption.isEmpty())
        out = u'[' + QString::fromLatin1(m_typeName) + u']';
    else if (m_caption.size() > 24)
        out = m_caption.left(24) + QStringLiteral("...");
    else
        out = m_caption;
}

int CBasePoint::GetImageIndex() { return m_typeCode; }

BOOL CBasePoint::UsesHandCursor() const { return FALSE; }
// Having no custom object is not an error: callers get S_OK and must test the pointer.
HRESULT CBasePoint::GetCustomObject(IDispatch** out) {
    *out = nullptr;
    return S_OK;
}
HRESULT CBasePoint::WriteSketchImage(const VARIANT&, const QString&) { return E_NOTIMPL; }

// ---- helpers ----

QString CBasePoint::GetValueText() const {
    if (m_value.vt == VT_BSTR) return BstrToQString(m_value.bstrVal);
    // Arrays, such as file attachments, have no text form here and read as empty, as does a value
    // whose conversion fails.
    if (m_value.vt & VT_ARRAY) return QString();
    VARIANT text;
    VariantInit(&text);
    if (FAILED(VariantChangeTypeEx(&text, &m_value, 0, 0, VT_BSTR))) return QString();
    QString s = BstrToQString(text.bstrVal);
    VariantClear(&text);
    return s;
}

// Returns TRUE only for a real change, which SetValue uses to decide on a redraw. The comparison
// is by text: a stored integer 5 equals "5", so it stays an integer and no dependent is told.
BOOL CBasePoint::StoreValue(const QString& text) {
    if (GetValueText() == text) return FALSE;
    // The new string is allocated before the old value is cleared, so running out of memory leaves
    // the point's value intact.
    BSTR b = QStringToBstr(text);
    if (!b) throw std::bad_alloc();
    VariantClear(&m_value);
    m_value.vt = VT_BSTR;
    m_value.bstrVal = b;
    UpdateDependents();
    return TRUE;
}

// Keeps the variant's own type, where SetValueV goes through text. It does not redraw, so a caller
// that needs that must act on the TRUE result.
BOOL CBasePoint::StoreVariantValue(const VARIANT& value) {
    // Without conversion: values of other types always differ, and types the
    // comparison cannot order (dates, arrays) always count as changed.
    if (CompareVariants(m_value, value, FALSE) == VARCMP_EQUAL) return FALSE;
    VARIANT copy;
    VariantInit(&copy);
    if (FAILED(VariantCopy(&copy, &value))) return FALSE;
    VariantClear(&m_value);
    // This bitwise assignment hands over what copy owns, so copy must not be cleared afterwards.
    // Copying into a separate variant first keeps the old value if VariantCopy fails.
    m_value = copy;
    UpdateDependents();
    return TRUE;
}

// Adding a point twice has no effect on the list, so one change gives it one OnDep call. The
// project is told of the run state change even for a duplicate. The list holds plain pointers
// without references.
void CBasePoint::AddDependent(CBasePoint* point) {
    if (!point) return;
    if (CQuartoProject* project = GetProject()) project->NoteRunStateChanged();
    for (CBasePoint* p : m_dependents)
        if (p == point) return;
    m_dependents.push_back(point);
}

void CBasePoint::RemoveDependent(CBasePoint* point) { std::erase(m_dependents, point); }

// An OnDep that stores a value comes back here for its own dependents, so one change can run down
// a chain. The depth counter belongs to the project and is shared by its points. A point without a
// project tells nobody.
void CBasePoint::UpdateDependents() {
    CQuartoProject* project = GetProject();
    if (!project) return;
    int& depth = project->DependencyDepth();
    // This ends cycles such as A updating B updating A. Calls that arrive at depth 0 to 10 walk
    // their lists, eleven nested levels in all. The twelfth finds 11 and returns, with its value
    // stored but its dependents not told.
    if (depth > 10) return;
    bool outermost = depth == 0;
    ++depth;
    // A dependent's OnDep may change this list (a point adding dependents):
    // walk a copy.
    std::vector<CBasePoint*> dependents = m_dependents;
    for (CBasePoint* p : dependents) p->OnDep(this);
    --depth;
    // Only the outermost call refreshes, so a chain of changes costs one page refresh instead of
    // one per point. The flag is cleared first, so that a request raised during Refresh is not
    // wiped out.
    if (outermost) {
        depth = 0;
        if (project->RefreshPending()) {
            project->RefreshPending() = FALSE;
            if (m_page) m_page->Refresh();
        }
    }
}

// A null rect means the point's whole area. A hidden point, or a page without a view, has nothing
// on screen to redraw.
void CBasePoint::Invalidate(const RECT* rect) {
    if (!m_shown || !m_page || !m_page->GetPageView()) return;
    m_page->GetPageView()->InvalidateRect(rect ? rect : &m_rect, TRUE);
}

BOOL CBasePoint::IsReadOnlyRun() const {
    CQuartoProject* project = GetProject();
    return project ? project->IsReadOnlyRun() : FALSE;
}

CVisualStyle* CBasePoint::GetVisualStyle() const {
    CQuartoProject* project = GetProject();
    return project ? project->GetVisualStyle() : nullptr;
}

// Without a project the current format version is assumed, so Serialize then expects every field
// in the record.
int32_t CBasePoint::FormatVersion() const {
    CQuartoProject* project = GetProject();
    return project ? project->GetFormatVersion() : kProjectFormatVersion;
}

int32_t CBasePoint::SizeFromSteps(int32_t steps) noexcept {
    // The product is formed in 64 bits and then clamped, so it cannot wrap: 10 steps give 50, and
    // 500000000 steps give 2147483647 instead of overflowing.
    return int32_t(std::clamp<int64_t>(int64_t(steps) * 5, INT32_MIN, INT32_MAX));
}

// Counts up until the project accepts the claim: "Q" becomes "Q1", then "Q2", and "Q9" becomes
// "Q10". Leading zeros are lost, so "Q007" becomes "Q8". An empty name is left empty and is not
// claimed.
void CBasePoint::MakeNameUnique() {
    CQuartoProject* project = GetProject();
    if (m_name.isEmpty() || !project) return;
    while (!project->ClaimPointName(this)) {
        qsizetype start = m_name.size();
        // isDigit also accepts digits of other scripts. The limit of 128 keeps to ASCII digits,
        // the form in which the new number is written back.
        while (start > 0 && m_name.at(start - 1).isDigit() && m_name.at(start - 1).unicode() < 128)
            --start;
        if (start == m_name.size()) {
            m_name += u'1';
            continue;
        }
        // A long run of digits would not fit a number: count it as digits.
        QString digits = m_name.mid(start);
        bool ok = false;
        qulonglong n = digits.toULongLong(&ok);
        if (!ok || n >= 0xFFFFFFFFFFFFFFFEULL) {
            m_name += u'1';
            continue;
        }
        m_name = m_name.left(start) + QString::number(n + 1);
    }
}

// With reset the old id is discarded and a new one is drawn. Otherwise a nonzero id is kept if the
// project grants the claim. Zero means no id and is never accepted, and without a project any
// nonzero id will do.
void CBasePoint::EnsureUniqueId(BOOL reset) {
    if (reset) m_unique = 0;
    CQuartoProject* project = GetProject();
    // The generator is seeded from the point and the tick count before the
    // first draw (a point that keeps its id draws nothing).
    bool seeded = false;
    for (;;) {
        if (m_unique != 0 && (!project || project->ClaimPointId(m_unique, this))) return;
        if (!std::exchange(seeded, true))
            CrtSrand(UINT(reinterpret_cast<uintptr_t>(this)) + GetTickCount());
        uint32_t id = 0;
        // Four draws form the id, highest byte first: 1, 2, 3, 4 give 0x01020304. The remainder by
        // 255 keeps each byte within 0 to 254. A result of zero or a refused claim leads to
        // another round.
        for (int i = 0; i < 4; ++i) id = (id << 8) | uint32_t(CrtRand() % 255);
        m_unique = id;
    }
}

// ---- file attachments ----
//
// A file attachment value is a VT_ARRAY | VT_UI1 holding: the 8 bytes
// "ORDLFILE", the file name's length n in UTF-16 units (32-bit LE), the name
// in UTF-16LE, then the file's bytes to the end.

QString OutputFileBeside(const QString& baseFile, int index, const QString& suffix) {
    // For "out.v2/data.csv", index 2 and suffix "a.png" the result is "out.v2/data_2_a.png". The
    // dot must lie after the last separator, so the folder's own dot is never taken for an
    // extension. Index 0 adds no number.
    QString target = baseFile;
    qsizetype dot = target.lastIndexOf(u'.');
    qsizetype sep = std::max(target.lastIndexOf(u'/'), target.lastIndexOf(u'\\'));
    if (dot > sep) target.truncate(dot);
    if (index > 0) target += QStringLiteral("_%1").arg(index);
    return target + u'_' + suffix;
}

BOOL ExportFileBlob(const VARIANT& value, const QString& baseFile, int index, QString& out) {
    QString name;
    DWORD size = 0;
    // An array that is not a file attachment stops here with out untouched, whereas a failed save
    // clears out.
    if (!GetFileBlobInfo(value, &name, &size)) return FALSE;
    // The name arrives with the data: only its last component names a file.
    name = LastComponent(name);
    const QString target = OutputFileBeside(baseFile, index, name);
    if (name.isEmpty() || !SaveFileBlob(value, target)) {
        out.clear();
        return FALSE;
    }
    // Only the bare file name is reported, so the output text refers to a file in the same folder
    // as baseFile.
    out = LastComponent(target);
    return TRUE;
}

// ---- IPoint ----

CBasePoint* CBasePoint::XPoint::Self() const { return static_cast<CBasePoint*>(Owner()); }

// The interface methods are noexcept while the work behind them can throw, as StoreValue does, so
// the bodies run inside Guard. New methods should keep to that pattern.
HRESULT CBasePoint::XPoint::get_Value(BSTR* out) noexcept {
    return Guard([&] {
        if (!out) return E_POINTER;
        *out = QStringToBstr(Self()->GetValueText());
        return *out ? S_OK : E_OUTOFMEMORY;
    });
}
HRESULT CBasePoint::XPoint::put_Value(BSTR value) noexcept {
    return Guard([&] {
        Self()->SetValue(BstrToQString(value));
        return S_OK;
    });
}
HRESULT CBasePoint::XPoint::get_Application(IDispatch** out) noexcept {
    return Guard([&] {
        if (!out) return E_POINTER;
        *out = ProjectHost().GetApplication();
        return S_OK;
    });
}
HRESULT CBasePoint::XPoint::get_Project(IProject** out) noexcept {
    return Guard([&] {
        if (!out) return E_POINTER;
        CQuartoProject* project = Self()->GetProject();
        *out = project ? project->GetIProject() : nullptr;
        return S_OK;
    });
}
HRESULT CBasePoint::XPoint::get_Page(IPage** out) noexcept {
    return Guard([&] {
        if (!out) return E_POINTER;
        CPage* page = Self()->GetPage();
        *out = page ? page->GetIPage() : nullptr;
        // The caller receives a reference of its own and must release it. A point without a page
        // gives null with S_OK.
        if (*out) (*out)->AddRef();
        return S_OK;
    });
}
HRESULT CBasePoint::XPoint::get_Unique(int32_t* out) noexcept {
    return Guard([&] {
        if (!out) return E_POINTER;
        *out = int32_t(Self()->m_unique);
        return S_OK;
    });
}
HRESULT CBasePoint::XPoint::get_TypeName(BSTR* out) noexcept {
    return Guard([&] {
        if (!out) return E_POINTER;
        *out = QStringToBstr(QString::fromLatin1(Self()->m_typeName));
        return *out ? S_OK : E_OUTOFMEMORY;
    });
}
HRESULT CBasePoint::XPoint::get_TypeCode(int32_t* out) noexcept {
    return Guard([&] {
        if (!out) return E_POINTER;
        *out = Self()->m_typeCode;
        return S_OK;
    });
}
HRESULT CBasePoint::XPoint::get_Custom(IDispatch** out) noexcept {
    return Guard([&] {
        if (!out) return E_POINTER;
        *out = nullptr;
        // The result was set to null beforehand, so an override that fails without touching it
        // still leaves the caller a defined pointer.
        return Self()->GetCustomObject(out);
    });
}

// Generates one text getter per property. It hands out the stored field as a new BSTR that the
// caller frees, so Caption comes back with its macros unexpanded.
#define ORDL_POINT_TEXT(Prop, field)                             \
    HRESULT CBasePoint::XPoint::get_##Prop(BSTR* out) noexcept { \
        return Guard([&] {                                       \
            if (!out) return E_POINTER;                          \
            *out = QStringToBstr(Self()->field);                 \
            return *out ? S_OK : E_OUTOFMEMORY;                  \
        });                                                      \
    }
ORDL_POINT_TEXT(Name, m_name)
ORDL_POINT_TEXT(Caption, m_caption)
ORDL_POINT_TEXT(Help, m_help)
ORDL_POINT_TEXT(Default, m_default)
#undef ORDL_POINT_TEXT

HRESULT CBasePoint::XPoint::put_Name(BSTR value) noexcept {
    return Guard([&] {
        CQuartoProject* project = Self()->GetProject();
        // The name is fixed while a session is current: the call fails and the old name stays.
        if (project && project->GetCurrentSession()) return E_UNEXPECTED;
        Self()->m_name = BstrToQString(value);
        return S_OK;
    });
}
HRESULT CBasePoint::XPoint::put_Caption(BSTR value) noexcept {
    return Guard([&] {
        Self()->m_caption = BstrToQString(value);
        if (Self()->m_page) Self()->m_page->Refresh();
        return S_OK;
    });
}
HRESULT CBasePoint::XPoint::put_Help(BSTR value) noexcept {
    return Guard([&] {
        Self()->m_help = BstrToQString(value);
        return S_OK;
    });
}
HRESULT CBasePoint::XPoint::put_Default(BSTR value) noexcept {
    return Guard([&] {
        Self()->m_default = BstrToQString(value);
        return S_OK;
    });
}

// Generates one flag getter per property. Visible reports m_shown, the present state, and not the
// design setting m_visibleOnPage, so the two can differ during a session.
#define ORDL_POINT_FLAG_GET(Prop, expr)                                  \
    HRESULT CBasePoint::XPoint::get_##Prop(VARIANT_BOOL* out) noexcept { \
        return Guard([&] {                                               \
            if (!out) return E_POINTER;                                  \
            *out = Bool(Self()->expr);                                   \
            return S_OK;                                                 \
        });                                                              \
    }
ORDL_POINT_FLAG_GET(Required, m_required)
ORDL_POINT_FLAG_GET(Visible, m_shown)
ORDL_POINT_FLAG_GET(Results, m_includeInDataStore)
ORDL_POINT_FLAG_GET(Bold, m_bold)
#undef ORDL_POINT_FLAG_GET

HRESULT CBasePoint::XPoint::put_Required(VARIANT_BOOL value) noexcept {
    return Guard([&] {
        // VARIANT_TRUE is stored as -1, not 1, so code that reads these flags must test for
        // nonzero and not compare with 1.
        Self()->m_required = value;
        return S_OK;
    });
}
HRESULT CBasePoint::XPoint::put_Visible(VARIANT_BOOL value) noexcept {
    return Guard([&] {
        CBasePoint* self = Self();
        self->m_shown = value != 0;
        if (CQuartoProject* project = self->GetProject()) project->NoteRunStateChanged();
        CQuartoProject* project = self->GetProject();
        // During a session only m_shown changes, so the design setting that Serialize writes is
        // not altered by a script. Outside a session both change together. Verify relies on the
        // difference to let a point hidden during the run pass.
        if (!project || !project->GetCurrentSession()) self->m_visibleOnPage = value;
        if (self->m_page) self->m_page->Refresh();
        return S_OK;
    });
}
HRESULT CBasePoint::XPoint::put_Results(VARIANT_BOOL value) noexcept {
    return Guard([&] {
        Self()->m_includeInDataStore = value;
        return S_OK;
    });
}
HRESULT CBasePoint::XPoint::put_Bold(VARIANT_BOOL value) noexcept {
    return Guard([&] {
        Self()->m_bold = value;
        if (Self()->m_page) Self()->m_page->Refresh();
        return S_OK;
    });
}
HRESULT CBasePoint::XPoint::AddDependent(IPoint* point) noexcept {
    return Guard([&] {
        // Only a live point of the same project: the list holds plain
        // pointers, and the project clears them all when a run begins.
        CBasePoint* other = FromIPoint(point);
        if (!other || other->GetProject() != Self()->GetProject()) return E_INVALIDARG;
        Self()->AddDependent(other);
        return S_OK;
    });
}
// Lets a script notify the dependents by hand, without any change of the point's value.
HRESULT CBasePoint::XPoint::UpdateDependents() noexcept {
    return Guard([&] {
        Self()->UpdateDependents();
        return S_OK;
    });
}
HRESULT CBasePoint::XPoint::get_VariantValue(VARIANT* out) noexcept {
    return Guard([&] {
        if (!out) return E_POINTER;
        // An output VARIANT arrives with undefined contents, and VariantCopy first clears its
        // target. Without this step it could try to free garbage. The caller must clear the copy
        // it receives.
        VariantInit(out);
        return VariantCopy(out, &Self()->m_value);
    });
}
HRESULT CBasePoint::XPoint::put_VariantValue(VARIANT value) noexcept {
    return Guard([&] {
        // The base SetValueV stores text, so an integer 5 put into an empty point reads back as
        // the string "5".
        Self()->SetValueV(value);
        return S_OK;
    });
}
HRESULT CBasePoint::XPoint::SaveSketchImage(VARIANT value, BSTR fileName) noexcept {
    // The base WriteSketchImage answers E_NOTIMPL, and that code reaches the caller unchanged for
    // a point type that does not override it.
    return Guard([&] { return Self()->WriteSketchImage(value, BstrToQString(fileName)); });
}
