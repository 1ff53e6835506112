/*
 * Gives a point the next number of a counter in the user's profile, as formatted text. Show
 * creates an edit box and takes a number when the point has no value yet; a tap on the icon or a
 * number typed into the box leads to the same AssignNextValue. That method moves the counter on
 * and hands the text to SetValue, which updates both box and site. OnCommand keeps the text from
 * before an edit and the time the edit ended, which OnTap checks.
 */
#include "plugins/incrementor/IncrementorPoint.h"

#include "plugins/base/PluginModule.h"
#include "plugins/incrementor/IncrementorDialog.h"
#include "plugins/incrementor/IncrementorIds.h"
#include "platform/mfc/Profile.h"
#include "platform/mfc/Services.h"
#include "platform/win/Window.h"

#include <algorithm>
#include <limits>

namespace incrementor {

namespace {

const QString kValueMark = QStringLiteral("%value%");
const QString kUnitIdMark = QStringLiteral("%unitid%");

QString Text(BSTR b) {
    return b ? QString::fromUtf16(reinterpret_cast<const char16_t*>(b), SysStringLen(b))
             : QString();
}

// The width the edit box and its icon take at the right of the point.
int BoxWidth(int size) { return size * 15 + 28; }

QString UnitId() {
    return GetProfileString(QStringLiteral("Unit"), QStringLiteral("ID"), QStringLiteral("Local"));
}

}  // namespace

QString FormatValue(const QString& format, int n, const QString& unitId) {
    QString out = format;
    out.replace(kValueMark, QString::number(n));
    out.replace(kUnitIdMark, unitId);
    return out;
}

std::optional<int> ParseTypedNumber(const QString& text) {
    bool ok = false;
    const int n = text.trimmed().toInt(&ok, 10);
    if (!ok) return std::nullopt;
    return n;
}

CIncrementorPoint::CIncrementorPoint() { m_pClsid = &kClsid; }

CIncrementorPoint::~CIncrementorPoint() {
    DestroyEdit();
    if (m_icon) DestroyIcon(m_icon);
}

std::vector<ordlplugin::CPointProperty> CIncrementorPoint::Properties() {
    return {{"Unique", &m_unique}, {"Initial", &m_initial}, {"Increment", &m_increment},
            {"Format", &m_format}, {"Size", &m_size},       {"ReadOnly", &m_readOnly}};
}

BOOL CIncrementorPoint::Configure() {
    HWND page = nullptr;
    if (m_pSite) m_pSite->GetHWND(&page);
    CIncrementorDialog dialog(page ? GetWindowWidget(page) : nullptr);
    CIncrementorSettings settings{m_unique, m_initial, m_increment,
                                  m_format, m_size,    m_readOnly != 0};
    if (!dialog.Run(settings)) return FALSE;
    m_unique = settings.unique;
    m_initial = settings.initial;
    m_increment = settings.increment;
    m_format = settings.format;
    m_size = settings.size;
    m_readOnly = settings.readOnly ? 1 : 0;
    return TRUE;
}

void CIncrementorPoint::Show() {
    CCustomPoint::Show();
    HWND page = nullptr;
    if (m_pSite) m_pSite->GetHWND(&page);
    if (page && !m_edit) {
        m_edit = CreateWindow(QStringLiteral("EDIT"), QString(),
                              WS_CHILD | WS_BORDER | ES_AUTOHSCROLL, 0, 0, 10, 20, page, kEditId);
        if (m_edit) SendMessage(m_edit, WM_SETFONT, WPARAM(SendMessage(page, WM_GETFONT)), 0);
    }
    VARIANT_BOOL sessionReadOnly = 0;
    if (m_pSite) m_pSite->GetReadOnly(&sessionReadOnly);
    m_editReadOnly = sessionReadOnly != 0 || m_readOnly != 0;
    if (m_edit) SendMessage(m_edit, EM_SETREADONLY, m_editReadOnly ? 1 : 0, 0);
    m_textBeforeEdit.reset();

    BSTR value = nullptr;
    if (m_pSite) m_pSite->GetValue(&value);
    const QString current = Text(value);
    SysFreeString(value);
    // Only an empty point takes a number, so showing a filled one again does not move the counter
    // on. The box is created before this because SetValue writes into it.
    if (current.isEmpty())
        AssignNextValue();
    else if (m_edit)
        SetWindowText(m_edit, current);
}

void CIncrementorPoint::Hide() {
    m_textBeforeEdit.reset();
    DestroyEdit();
    CCustomPoint::Hide();
}

void CIncrementorPoint::DestroyEdit() {
    // Destroying the page also destroys its child windows, so the handle may be stale by now.
    if (m_edit && IsWindow(m_edit)) DestroyWindow(m_edit);
    m_edit = nullptr;
}

void CIncrementorPoint::SetValue(const QString& text) {
    // A call that comes back in while the site is being given the value is dropped, so the two
    // cannot call each other without end.
    if (m_inSetValue) return;
    m_inSetValue = true;
    if (m_edit) SetWindowText(m_edit, text);
    const HRESULT hr = SetSiteValue(text);
    m_inSetValue = false;
    (void)hr;
}

int CIncrementorPoint::GetHeight(HDC dc, UINT width) {
    return CaptionBoxHeight(dc, width, m_size > 0 ? BoxWidth(m_size) : 0);
}

void CIncrementorPoint::Paint(HDC dc, RECT* rect) {
    const RECT whole = *rect;
    RECT box = PaintCaptionBox(dc, whole, m_size > 0 ? BoxWidth(m_size) : 0);
    if (!m_edit) return;
    if (!dc) {
        if (IsWindowVisible(m_edit)) ShowWindow(m_edit, SW_HIDE);
        return;
    }
    if (!m_icon) {
        const QImage image = ordlplugin::LoadModuleImage(kIconId);
        if (!image.isNull()) m_icon = CreateIconFromImage(image);
    }
    const int middle = (box.top + box.bottom) / 2;
    if (m_icon) DrawIconEx(dc, box.right - 16, middle - 8, m_icon, 16, 16, 0, nullptr, DI_NORMAL);
    box.right -= 18;
    PlaceChildControl(m_edit, &box);
}

void CIncrementorPoint::OnTap(UINT x, UINT y) {
    RECT r{};
    if (m_pSite) m_pSite->GetRect(&r);
    // The icon takes 16 pixels at the right and a gap 2 more. With r.right at 240 a tap must have
    // x of 223 or more, and with a fixed size also y greater than r.bottom - 20; other taps go to
    // the base class.
    if (int(x) <= r.right - 18 || (m_size > 0 && int(y) <= r.bottom - 20)) {
        CCustomPoint::OnTap(x, y);
        return;
    }
    // The tap that takes the focus from the edit box ends the edit only.
    if (m_endOfEdit && GetTickCount() - *m_endOfEdit < kTapAfterEditMs) return;
    AssignNextValue();
}

void CIncrementorPoint::OnCommand(WPARAM wParam, LPARAM lParam) {
    if (!m_edit || lParam != LPARAM(m_edit) || m_editReadOnly) return;
    const WORD code = HIWORD(wParam);
    if (code == EN_SETFOCUS && !m_textBeforeEdit) {
        // With the value "A-6" and the counter at 7, the box changes to a bare 7. Leaving it so
        // brings back "A-6"; typing 20 gives "A-20" and, with a step of 1, stores 21 as the next
        // number.
        m_textBeforeEdit = GetWindowText(m_edit);
        m_shownOnFocus = m_unique.isEmpty() ? QString() : QString::number(StoredNext());
        SetWindowText(m_edit, m_shownOnFocus);
    } else if (code == EN_KILLFOCUS && m_textBeforeEdit) {
        const QString typed = GetWindowText(m_edit);
        const QString before = *m_textBeforeEdit;
        m_textBeforeEdit.reset();
        if (typed.isEmpty() || typed == m_shownOnFocus) {
            // Nothing typed: the value stays, the counter is not restarted.
            SetWindowText(m_edit, before);
        } else if (const std::optional<int> n = ParseTypedNumber(typed)) {
            AssignNextValue(*n);
        }
        m_endOfEdit = GetTickCount();
    }
}

// Points with the same name share one counter.
QString CIncrementorPoint::NextKey() const { return QStringLiteral("%1.Next").arg(m_unique); }

int CIncrementorPoint::StoredNext() const {
    // m_initial counts only while the profile has no entry for this name; once a number has been
    // taken, changing it does not move the counter.
    return int(GetProfileInt(QString::fromLatin1(kSection), NextKey(), m_initial));
}

bool CIncrementorPoint::SettingsUsable() const {
    // Without "%value%" in the format every number would give the same text.
    return !m_unique.isEmpty() && m_format.contains(kValueMark);
}

void CIncrementorPoint::AssignNextValue(std::optional<int> explicitNumber) {
    if (!SettingsUsable()) {
        SetValue(QStringLiteral("Error"));
        return;
    }
    const int n = explicitNumber ? *explicitNumber : StoredNext();
    // The counter stops rather than wrapping round to numbers already given.
    const int64_t next = int64_t(n) + int64_t(m_increment);
    // The sum is made in 64 bits so it cannot overflow. With n at 2147483647 and a step of 1 it is
    // 2147483648, so the value becomes "Error" and the stored counter stays.
    if (next > std::numeric_limits<int32_t>::max() || next < std::numeric_limits<int32_t>::min()) {
        SetValue(QStringLiteral("Error"));
        return;
    }
    // The counter moves before the value is set, so a failed store skips a number instead of
    // giving it twice.
    WriteProfileInt(QString::fromLatin1(kSection), NextKey(), int(next));
    SetValue(FormatValue(m_format, n, UnitId()));
}

}  // namespace incrementor
