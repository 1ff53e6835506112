/*
 * Attaches a picture file to a point as its value and shows a thumbnail of it under the caption. A
 * tap on the thumbnail area either clears the value or, through AcquireImage, takes a file the
 * user picks or the newest JPEG in the configured folder, which AttachImageFile hands to the site.
 * LoadThumbnail then reads the value back and sets the bitmap or the text that Paint draws. Init
 * must have fetched the application before a bitmap can be made, since the application decodes the
 * image.
 */
#include "plugins/snapwell/SnapwellPoint.h"

#include "core/interfaces/IApplication.h"
#include "plugins/base/PluginModule.h"
#include "plugins/snapwell/SnapwellDialog.h"
#include "plugins/snapwell/SnapwellIds.h"
#include "platform/com/FileBlob.h"
#include "platform/mfc/File.h"
#include "platform/mfc/Services.h"
#include "platform/win/FileDialog.h"
#include "platform/win/Window.h"


#include <system_error>

#include <unistd.h>

namespace fs = std::filesystem;

namespace snapwell {

namespace {

bool IsJpegName(const fs::path& name) {
    const QString ext = QString::fromStdString(name.extension().string()).toLower();
    return ext == QLatin1String(".jpg") || ext == QLatin1String(".jpeg");
}

void Search(const fs::path& folder, std::optional<fs::file_time_type>& newest,
            std::optional<fs::path>& result) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    // A folder that cannot be opened is passed over, and the search goes on with the others.
    if (ec) return;
    for (const fs::directory_entry& entry : it) {
        const std::string name = entry.path().filename().string();
        // Names starting with a dot are skipped, folders as well as files.
        if (name.empty() || name[0] == '.') continue;
        if (entry.is_symlink(ec)) continue;  // never leaves the folder tree
        if (entry.is_directory(ec)) {
            Search(entry.path(), newest, result);
        } else if (entry.is_regular_file(ec) && IsJpegName(entry.path())) {
            const fs::file_time_type t = entry.last_write_time(ec);
            if (ec) continue;
            // newest is shared by the whole recursion, so the result is the newest across the
            // subfolders too. Of files with equal times the one visited last wins, and the order
            // of visits is not defined.
            if (!newest || t >= *newest) {
                newest = t;
                result = entry.path();
            }
        }
    }
}

// Whether file lies inside folder (both resolved; links resolved too).
bool IsInside(const fs::path& file, const fs::path& folder) {
    std::error_code ec;
    const fs::path f = fs::weakly_canonical(file, ec);
    if (ec) return false;
    const fs::path d = fs::canonical(folder, ec);
    if (ec) return false;
    auto fi = f.begin();
    // Whole path parts are compared, not characters, so /pics2/a.jpg is not taken to lie in /pics.
    // The folder itself does not count as inside either, since a part must be left over.
    for (auto di = d.begin(); di != d.end(); ++di, ++fi)
        if (fi == f.end() || *fi != *di) return false;
    return fi != f.end();
}

}  // namespace

std::optional<fs::path> FindNewestJpeg(const fs::path& folder) {
    std::optional<fs::file_time_type> newest;
    std::optional<fs::path> result;
    Search(folder, newest, result);
    return result;
}

fs::path FolderPath(const QString& setting) {
    QString p = setting;
    // A setting may use backslashes, which do not separate folders here: \Photos\Work becomes
    // /Photos/Work.
    p.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return fs::path(p.toStdString());
}

CSnapwellPoint::CSnapwellPoint() { m_pClsid = &kClsid; }

CSnapwellPoint::~CSnapwellPoint() {
    DeleteThumbnail();
    if (m_application) m_application->Release();
}

HRESULT CSnapwellPoint::AcceptSite(ICustomPointSite* site) {
    // Cleared first so that a refused site leaves no old pointer behind. The second interface is
    // required because the value goes through SetValueV and GetValueV.
    m_pSite = nullptr;
    m_site2 = nullptr;
    ICustomPointSite2* site2 = nullptr;
    if (!site ||
        FAILED(site->QueryInterface(IID_ICustomPointSite2, reinterpret_cast<void**>(&site2))) ||
        !site2)
        return E_FAIL;
    site2->Release();  // kept without a reference, as every site is
    m_site2 = site2;
    m_pSite = site2;
    return S_OK;
}

std::vector<ordlplugin::CPointProperty> CSnapwellPoint::Properties() {
    // ShellWidth and ShellHeight are properties but not in the dialog, so Configure leaves them
    // alone.
    return {{"Path", &m_path},
            {"Delete", &m_delete},
            {"Remove", &m_remove},
            {"ThumbWidth", &m_thumbWidth},
            {"ThumbHeight", &m_thumbHeight},
            {"Shell", &m_shell},
            {"ShellWidth", &m_shellWidth},
            {"ShellHeight", &m_shellHeight}};
}

BOOL CSnapwellPoint::Configure() {
    HWND page = nullptr;
    if (m_pSite) m_pSite->GetHWND(&page);
    CSnapwellDialog dialog(page ? GetWindowWidget(page) : nullptr);
    // The order follows the fields of CSnapwellSettings; the three flags are all bool, so a swap
    // would compile unnoticed.
    CSnapwellSettings s{m_path,        m_shell != 0, m_delete != 0,
                        m_remove != 0, m_thumbWidth, m_thumbHeight};
    if (!dialog.Run(s)) return FALSE;
    m_path = s.path;
    m_shell = s.shell;
    m_delete = s.deleteSource;
    m_remove = s.remove;
    m_thumbWidth = s.thumbWidth;
    m_thumbHeight = s.thumbHeight;
    return TRUE;
}

void CSnapwellPoint::Init() {
    // Fetched once; the reference is held until the destructor releases it.
    if (!m_application && m_pSite) m_pSite->GetApplication(&m_application);
}

void CSnapwellPoint::Show() {
    CCustomPoint::Show();
    LoadThumbnail();
}

void CSnapwellPoint::Hide() {
    CCustomPoint::Hide();
    // The bitmap is freed here and loaded again by Show.
    DeleteThumbnail();
}

int CSnapwellPoint::GetHeight(HDC dc, UINT width) {
    return CCustomPoint::GetHeight(dc, width) + m_thumbHeight + 8;
}

void CSnapwellPoint::Paint(HDC dc, RECT* rect) {
    CCustomPoint::Paint(dc, rect);  // the caption; the top moves below it
    if (!dc) return;
    const int middle = (rect->left + rect->right) / 2;
    // The extra 8 is a border of 4 pixels on each side. With rect from 0 to 240 and a width of 160
    // the frame runs from 36 to 204, and after InflateRect from 40 to 200.
    RECT frame{middle - (m_thumbWidth + 8) / 2, rect->top, 0, rect->bottom};
    frame.right = frame.left + m_thumbWidth + 8;
    SetTextColor(dc, RGB(0, 0, 0));
    SetBkColor(dc, RGB(255, 255, 255));
    HGDIOBJ oldBrush = SelectObject(dc, GetStockObject(WHITE_BRUSH));
    HGDIOBJ oldPen = SelectObject(dc, GetStockObject(BLACK_PEN));
    RoundRect(dc, frame.left, frame.top, frame.right, frame.bottom, 14, 14);
    SelectObject(dc, oldPen);
    SelectObject(dc, oldBrush);
    SetBkMode(dc, TRANSPARENT);
    InflateRect(&frame, -4, -4);
    if (m_thumbnail) {
        HDC memory = CreateCompatibleDC(nullptr);
        HGDIOBJ old = SelectObject(memory, m_thumbnail);
        const int x = (frame.left + frame.right - m_thumbnailWidth) / 2;
        const int y = (frame.top + frame.bottom - m_thumbnailHeight) / 2;
        BitBlt(dc, x, y, m_thumbnailWidth, m_thumbnailHeight, memory, 0, 0, SRCCOPY);
        // A bitmap still selected into a DC cannot be deleted, so it is taken out here for the
        // sake of a later DeleteThumbnail.
        SelectObject(memory, old);
        DeleteDC(memory);
    } else {
        const QString text =
            m_fileText.isEmpty() ? QStringLiteral("Click to attach image") : m_fileText;
        DrawText(dc, text, &frame, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    }
}

void CSnapwellPoint::OnTap(UINT x, UINT y) {
    RECT r{};
    if (m_pSite) m_pSite->GetRect(&r);
    // With r.bottom at 300 and a height of 120, a tap above y 162 belongs to the caption.
    if (int(y) < r.bottom - m_thumbHeight - 18) {
        CCustomPoint::OnTap(x, y);
        return;
    }
    VARIANT_BOOL readOnly = 0;
    if (m_pSite) m_pSite->GetReadOnly(&readOnly);
    if (readOnly) return;
    // With Remove set, a tap on a filled point only empties it; the next tap attaches again. A
    // text shown in place of a picture counts as filled too.
    if (m_remove && (m_thumbnail || !m_fileText.isEmpty())) {
        VARIANT empty;
        VariantInit(&empty);
        VARIANT_BOOL stored = 0;
        if (m_site2) m_site2->SetValueV(empty, &stored);
        LoadThumbnail();
        Invalidate();
        return;
    }
    if (AcquireImage()) {
        LoadThumbnail();
        Invalidate();
    }
}

bool CSnapwellPoint::AcquireImage() {
    if (m_shell) {
        // An answer ends the attempt even when it is false, so a cancelled pick does not fall back
        // to the folder search.
        if (const std::optional<bool> taken = TakePicture()) return *taken;
    }
    const std::optional<fs::path> newest = FindNewestJpeg(FolderPath(m_path));
    if (!newest) {
        Warn(QStringLiteral("Unable to find any JPEG files in \"%1\".").arg(m_path));
        return false;
    }
    return AttachImageFile(QString::fromStdString(newest->string()));
}

std::optional<bool> CSnapwellPoint::TakePicture() {
    // The desktop has no camera: the user picks the picture's file instead.
    FileDialogRequest request;
    request.filter = QStringLiteral("Pictures (*.jpg;*.jpeg)|*.jpg;*.jpeg|All Files (*.*)|*.*||");
    request.hideReadOnly = TRUE;
    request.folder = QString::fromStdString(FolderPath(m_path).string());  // where pictures land
    HWND page = nullptr;
    if (m_pSite) m_pSite->GetHWND(&page);
    const QString picked = FileDialogs().Run(request, page ? GetWindowWidget(page) : nullptr);
    if (picked.isEmpty()) return false;  // cancelled: nothing attached, no search
    return AttachImageFile(picked);
}

bool CSnapwellPoint::AttachImageFile(const QString& path) {
    VARIANT value;
    VariantInit(&value);
    FileBlobRefusal why;
    if (!LoadFileBlob(&value, path, &why)) {
        if (why.tooLarge) {
            Warn(why.text);
            return false;
        }
        // Which message: asked without waiting, as LoadFileBlob opened it (a
        // FIFO or a device is no picture that can be opened).
        bool readable = false;
        if (!why.notRegular && !why.link) {
            FileRefusal refusal = FileRefusal::none;
            // Opened only to choose the message; the descriptor is closed at once.
            const int fd = OpenRegularFile(path, UINT64_MAX, &refusal);
            readable = fd >= 0;
            if (fd >= 0) ::close(fd);
        }
        Warn(readable ? QStringLiteral("Unknown error attaching file \"%1\".").arg(path)
                      : QStringLiteral("Unable to open image file \"%1\".").arg(path));
        return false;
    }
    VARIANT_BOOL stored = 0;
    const HRESULT hr = m_site2 ? m_site2->SetValueV(value, &stored) : E_FAIL;
    VariantClear(&value);
    if (FAILED(hr)) {
        Warn(QStringLiteral("Unknown error attaching file \"%1\".").arg(path));
        return false;
    }
    // Only the file attached, and only when it lies in the point's folder.
    const fs::path file(path.toStdString());
    std::error_code ec;
    // A file picked from elsewhere is kept, and so is a link, which IsInside would judge by its
    // target. A removal that fails does not throw, and the picture still counts as attached.
    if (m_delete && !fs::is_symlink(file, ec) && IsInside(file, FolderPath(m_path)))
        fs::remove(file, ec);
    return true;
}

void CSnapwellPoint::DeleteThumbnail() {
    if (m_thumbnail) DeleteObject(m_thumbnail);
    m_thumbnail = nullptr;
    m_thumbnailWidth = m_thumbnailHeight = 0;
    // The text goes too, because OnTap takes it as a sign that something is attached.
    m_fileText.clear();
}

void CSnapwellPoint::LoadThumbnail() {
    DeleteThumbnail();
    if (!m_site2) return;
    VARIANT value;
    VariantInit(&value);
    if (FAILED(m_site2->GetValueV(&value))) return;
    DWORD count = 0;
    const BYTE* data = GetFileBlobData(value, &count);
    if (data) {
        UINT_PTR bitmap = 0;
        if (m_application && count > 0 &&
            SUCCEEDED(m_application->LoadImage(UINT_PTR(data), count, m_thumbWidth, m_thumbHeight,
                                               0, &bitmap)) &&
            bitmap) {
            m_thumbnail = reinterpret_cast<HBITMAP>(bitmap);
            BITMAP info{};
            // The bitmap's real size is read back because Paint centres it by that size.
            GetObject(m_thumbnail, sizeof info, &info);
            m_thumbnailWidth = info.bmWidth;
            m_thumbnailHeight = info.bmHeight;
        } else {
            m_fileText = FormatFileBlobText(value);  // not a picture we can show
        }
    }
    // Cleared last, as the image bytes and the text are both taken from value.
    VariantClear(&value);
}

void CSnapwellPoint::Warn(const QString& text) {
    Prompts().MessageBox(text, QString(), MB_OK | MB_ICONWARNING);
}

}  // namespace snapwell
