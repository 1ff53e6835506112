/*
 * Draws a point with a value box and a hint line, and lets a tap near its bottom edge fetch a
 * position from the shared receiver. OnTap decides whether the point may change and runs the
 * Coordinates dialog; a saved fix goes to StoreFix, which writes the formatted text into the point
 * and, if asked to, single values into its child points. Each point counts as one user of the
 * receiver from construction to destruction.
 */
#include "plugins/gps/GpsPoint.h"

#include "core/interfaces/IPoint.h"
#include "core/interfaces/IProject.h"
#include "plugins/base/PluginModule.h"
#include "plugins/gps/GpsDevice.h"
#include "plugins/gps/GpsIds.h"
#include "platform/win/Window.h"

#include <QIcon>
#include <QPixmap>

namespace ordlgps {

namespace {

// A text the site answers through one of its BSTR getters.
QString SiteText(ICustomPointSite* site, HRESULT (ICustomPointSite::*get)(BSTR*)) {
    // A null site and a failed getter both give an empty string, which callers cannot tell from an
    // empty value. The BSTR is freed here once its text is in the QString.
    BSTR text = nullptr;
    if (!site || FAILED((site->*get)(&text))) return QString();
    const QString out = ordlplugin::FromBstr(text);
    SysFreeString(text);
    return out;
}

// The options, stored as whole numbers in this order after the format.
const struct {
    const char* key;
    bool CGPSSettings::*flag;
} kFlags[] = {{"Write", &CGPSSettings::write},
              {"Expand", &CGPSSettings::expand},
              {"KeepAlive", &CGPSSettings::keepAlive},
              {"CloseOnFix", &CGPSSettings::closeOnFix}};

// The property names of the Albers parameters, in the order of CGPSSettings::albers.
const char* const kAlbersKeys[7] = {"AlbersParallel1", "AlbersParallel2", "AlbersMeridian",
                                    "AlbersLatitude",  "AlbersLongitude", "AlbersEasting",
                                    "AlbersNorthing"};

}  // namespace

CGPSPoint::CGPSPoint() {
    m_pClsid = &kClsid;
    SharedDevice().ChangeUseCount(true);
}

CGPSPoint::~CGPSPoint() { SharedDevice().ChangeUseCount(false); }

// The entries point straight into m_settings, so the list must not outlive this point.
std::vector<ordlplugin::CPointProperty> CGPSPoint::Properties() {
    std::vector<ordlplugin::CPointProperty> list = {{"Format", &m_settings.format}};
    for (const auto& [key, flag] : kFlags) list.push_back({key, &(m_settings.*flag)});
    for (int i = 0; i < 7; ++i) list.push_back({kAlbersKeys[i], &m_settings.albers[i]});
    return list;
}

int CGPSPoint::GetHeight(HDC dc, UINT width) {
    return CCustomPoint::GetHeight(dc, width) + kExtraHeight;
}

void CGPSPoint::Paint(HDC dc, RECT* rect) {
    CCustomPoint::Paint(dc, rect);  // the caption; the top moves below it
    if (!dc) return;
    // With 42 units left below the caption, the box runs from 1 to 23 and the hint from 23 to 41.
    RECT box = *rect;
    InflateRect(&box, -1, -1);
    box.bottom -= kHintHeight;
    HGDIOBJ oldBrush = SelectObject(dc, GetStockObject(WHITE_BRUSH));
    HGDIOBJ oldPen = SelectObject(dc, GetStockObject(BLACK_PEN));
    Rectangle(dc, box.left, box.top, box.right, box.bottom);
    // The caller's pen and brush go back into the DC; the stock objects need no deletion.
    SelectObject(dc, oldPen);
    SelectObject(dc, oldBrush);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, RGB(0, 0, 0));
    DrawText(dc, SiteText(m_pSite, &ICustomPointSite::GetValue), &box,
             DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    RECT hint{rect->left, box.bottom, rect->right, rect->bottom - 1};
    SetTextColor(dc, RGB(128, 128, 128));
    DrawText(dc, QString::fromUtf16(kHintText), &hint,
             DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
}

void CGPSPoint::OnTap(UINT x, UINT y) {
    if (!m_pSite) return;
    HWND page = nullptr;
    m_pSite->GetHWND(&page);
    RECT r{};
    m_pSite->GetRect(&r);
    // With a bottom of 200, a tap at 147 goes to the base class and one at 148 goes on to the
    // dialog.
    if (int(y) < r.bottom - kTapZone) {
        CCustomPoint::OnTap(x, y);
        return;
    }
    // A stored session shown read-only is never changed, whatever "Write" says.
    VARIANT_BOOL readOnly = 0;
    m_pSite->GetReadOnly(&readOnly);
    if (readOnly) return;
    // With "Write" off, an empty point can still be filled once; after that its value blocks the
    // dialog.
    if (!m_settings.write && !SiteText(m_pSite, &ICustomPointSite::GetValue).isEmpty()) return;
    const QIcon icon(QPixmap::fromImage(ordlplugin::LoadModuleImage(kIconId)));
    CGPSCoordinatesDlg dialog(page ? GetWindowWidget(page) : nullptr, SharedDevice(), m_settings,
                              icon);
    if (dialog.Run()) StoreFix(dialog.Fix());
}

// Takes the fix by value because ComputeAlbers and the UTM getters write into it, while the dialog
// hands out a const reference.
void CGPSPoint::StoreFix(CGPSFix fix) {
    // The receiver delivers no Albers coordinates: they come from this point's projection.
    fix.ComputeAlbers(m_settings.albers[0], m_settings.albers[1], m_settings.albers[2]);
    SetValue(fix.FormatCoordinates(m_settings.format));
    Invalidate();
    if (!m_settings.expand || !m_pSite) return;
    IProject* project = nullptr;
    // From here on the project reference is held and must be released after the loop.
    if (FAILED(m_pSite->GetProject(&project)) || !project) return;
    const QString name = SiteText(m_pSite, &ICustomPointSite::GetName);
    // The suffix brings its own dot: a point named "Site" fills "Site.Lat", "Site.LatD" and so on.
    for (const auto& [suffix, value] : fix.ChildPointValues())
        SetChildPointValue(project, name + suffix, value);
    project->Release();
}

void CGPSPoint::SetChildPointValue(IProject* project, const QString& name, const QString& value) {
    BSTR key = ordlplugin::ToBstr(name);
    IPoint* point = nullptr;
    if (SUCCEEDED(project->get_Points(key, &point)) && point) {
        BSTR text = ordlplugin::ToBstr(value);
        point->put_Value(text);
        SysFreeString(text);
        point->Release();
    }  // a child the project does not have is skipped
    // Freed outside the branch, so the key is released whether or not the child was found.
    SysFreeString(key);
}

}  // namespace ordlgps
