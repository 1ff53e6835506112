/*
 * Keeps a numeric answer in step between the host's site and an edit box on the page window, and
 * checks it against an optional range. Show copies the site's value into the box, OnCommand sends
 * typing back to the site, and SetValue fills the box and passes the text to the base class, as
 * after a keypad entry. m_inSetValue marks the writes made here so that they do not come back as
 * typing. Show creates the box, Paint places or hides it, and Hide or the destructor destroys it.
 * The value and both bounds are parsed by the same rule, so one decimal character serves all
 * three.
 */
#include "plugins/cifrel/CifrelPoint.h"

#include "plugins/base/PluginModule.h"
#include "plugins/cifrel/CifrelDialogs.h"
#include "plugins/cifrel/CifrelIds.h"
#include "platform/mfc/Locale.h"
#include "platform/mfc/Services.h"
#include "platform/win/Window.h"

#include <QLocale>

#include <algorithm>
#include <cmath>

namespace cifrel {

namespace {

// A null BSTR gives an empty string; otherwise the length comes from the BSTR itself, not from a
// search for a terminator.
QString Text(BSTR b) {
    return b ? QString::fromUtf16(reinterpret_cast<const char16_t*>(b), SysStringLen(b))
             : QString();
}

// The width of the box beside the caption at display size n.
int BoxWidth(int size) { return size * 15 + 10; }

}  // namespace

// ---- the range rule ----

QString CRangeRule::DecimalCharacter() const {
    if (decimal != QLatin1String("Auto")) return decimal.isEmpty() ? QStringLiteral(".") : decimal;
    const QString local = UserLocale().decimal;
    return local.isEmpty() ? QStringLiteral(".") : local;
}

std::optional<double> CRangeRule::Read(const QString& text) const {
    QString t = text.trimmed();
    const QString mark = DecimalCharacter();
    const qsizetype at = t.indexOf(mark);
    // With "," in use, "12,5" becomes "12.5" and reads as 12.5.
    if (at >= 0) t.replace(at, mark.size(), QLatin1Char('.'));
    bool ok = false;
    const double n = QLocale::c().toDouble(t, &ok);
    if (!ok || !std::isfinite(n)) return std::nullopt;
    return n;
}

bool CRangeRule::Check(const QString& value) const {
    if (!enabled || value.trimmed().isEmpty()) return true;
    const std::optional<double> n = Read(value);
    if (!n) return false;
    // Both bounds are inclusive: with 1 and 10, the values 1 and 10 pass and 10.5 fails. A bound
    // that holds text but no number fails every value.
    if (!minimum.trimmed().isEmpty()) {
        const std::optional<double> low = Read(minimum);
        if (!low || *n < *low) return false;
    }
    if (!maximum.trimmed().isEmpty()) {
        const std::optional<double> high = Read(maximum);
        if (!high || *n > *high) return false;
    }
    return true;
}

// ---- the point ----

CCifrelPoint::CCifrelPoint() { m_pClsid = &kClsid; }

CCifrelPoint::~CCifrelPoint() {
    DestroyEdit();
    if (m_icon) DestroyIcon(m_icon);
}

std::vector<ordlplugin::CPointProperty> CCifrelPoint::Properties() {
    return {{"Size", &m_size},
            {"Decimal", &m_range.decimal},
            {"Range", &m_range.enabled},
            {"RangeMin", &m_range.minimum},
            {"RangeMax", &m_range.maximum}};
}

BOOL CCifrelPoint::Configure() {
    HWND page = nullptr;
    if (m_pSite) m_pSite->GetHWND(&page);
    CCifrelPropertiesDialog dialog(page ? GetWindowWidget(page) : nullptr);
    return dialog.Run(m_size, m_range) ? TRUE : FALSE;
}

QString CCifrelPoint::SiteValue() const {
    BSTR value = nullptr;
    if (m_pSite) m_pSite->GetValue(&value);
    const QString text = Text(value);
    // The string belongs to this caller and is freed once Text has copied it; freeing null is
    // harmless.
    SysFreeString(value);
    return text;
}

bool CCifrelPoint::SessionReadOnly() const {
    VARIANT_BOOL readOnly = 0;
    if (m_pSite) m_pSite->GetReadOnly(&readOnly);
    return readOnly != 0;
}

void CCifrelPoint::Show() {
    CCustomPoint::Show();
    HWND page = nullptr;
    if (m_pSite) m_pSite->GetHWND(&page);
    if (page && !m_edit) {
        // The position and size are placeholders until Paint places the box. A box left from an
        // earlier Show is kept and only refilled below.
        m_edit = CreateWindow(QStringLiteral("EDIT"), QString(),
                              WS_CHILD | WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, 0, 0, 10, 20,
                              page, kEditId);
        if (m_edit) SendMessage(m_edit, WM_SETFONT, WPARAM(SendMessage(page, WM_GETFONT)), 0);
    }
    if (m_edit) {
        m_inSetValue = true;  // filling the box is not the user's typing
        SetWindowText(m_edit, SiteValue());
        m_inSetValue = false;
        SendMessage(m_edit, EM_SETREADONLY, SessionReadOnly() ? 1 : 0, 0);
    }
    if (!m_icon) {
        const QImage image = ordlplugin::LoadModuleImage(kIconId);
        if (!image.isNull()) m_icon = CreateIconFromImage(image);
    }
}

int CCifrelPoint::Verify() {
    if (m_range.enabled && !CheckRange(SiteValue())) {
        BSTR caption = nullptr;
        if (m_pSite) m_pSite->GetCaption(&caption);
        Prompts().MessageBox(
            QStringLiteral("The value of \"%1 is out of range.").arg(Text(caption)), QString(),
            MB_OK);
        SysFreeString(caption);
        return FALSE;
    }
    return CCustomPoint::Verify() != 0;
}

void CCifrelPoint::Hide() {
    DestroyEdit();
    CCustomPoint::Hide();
}

void CCifrelPoint::DestroyEdit() {
    if (m_edit && IsWindow(m_edit)) DestroyWindow(m_edit);
    m_edit = nullptr;
}

void CCifrelPoint::SetValue(const QString& text) {
    // The box is filled under the flag, so the change notification it causes is ignored by
    // OnCommand.
    if (m_edit && GetWindowText(m_edit) != text) {
        m_inSetValue = true;
        SetWindowText(m_edit, text);
        m_inSetValue = false;
    }
    CCustomPoint::SetValue(text);
}

// Must pass the same box width as Paint, or the height would not fit what is drawn. Size 3 gives 3
// * 15 + 10 = 55; a size of 0 or less passes 0.
int CCifrelPoint::GetHeight(HDC dc, UINT width) {
    return CaptionBoxHeight(dc, width, m_size > 0 ? BoxWidth(m_size) : 0);
}

void CCifrelPoint::Paint(HDC dc, RECT* rect) {
    const RECT whole = *rect;
    RECT box = PaintCaptionBox(dc, whole, m_size > 0 ? BoxWidth(m_size) : 0);
    if (m_size <= 0) {
        // Room for the keypad icon right of the box.
        box.right -= 32;
        if (dc && m_icon)
            DrawIconEx(dc, whole.right - 24, box.top + 2, m_icon, 16, 16, 0, nullptr, DI_NORMAL);
    }
    if (!m_edit) return;
    // The box is a window of its own and would stay on screen, so a call without a dc hides it
    // instead of placing it.
    if (!dc) {
        if (IsWindowVisible(m_edit)) ShowWindow(m_edit, SW_HIDE);
        return;
    }
    PlaceChildControl(m_edit, &box);
}

void CCifrelPoint::OnTap(UINT x, UINT y) {
    RECT r{};
    if (m_pSite) m_pSite->GetRect(&r);
    // At full size only the bottom 20 pixels open the keypad: with a bottom of 200, y 179 goes to
    // the base class and y 180 goes on. The cast keeps the comparison signed, as bottom - 20 can
    // be negative.
    if (m_size <= 0 && int(y) < r.bottom - 20) {
        CCustomPoint::OnTap(x, y);
        return;
    }
    if (SessionReadOnly()) return;
    HWND page = nullptr;
    if (m_pSite) m_pSite->GetHWND(&page);
    CKeypadDialog keypad(page ? GetWindowWidget(page) : nullptr, m_range);
    QString value = SiteValue();
    if (keypad.Run(value)) SetValue(value);
}

void CCifrelPoint::OnCommand(WPARAM wParam, LPARAM lParam) {
    CCustomPoint::OnCommand(wParam, lParam);
    // Every point hears every child's notifications: only its own box counts.
    if (!m_edit || lParam != LPARAM(m_edit) || m_inSetValue) return;
    const QString text = GetWindowText(m_edit);
    // Goes straight to the site, not through SetValue, because the box already shows the text;
    // unchanged text is not sent again.
    if (text != SiteValue()) SetSiteValue(text);
}

}  // namespace cifrel
