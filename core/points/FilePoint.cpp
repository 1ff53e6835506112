// CFilePoint.
//
// Record after the base point record (little-endian DWORDs; text in the
// archive string form):
//
//   field            width  read when the file's version is
//   FileTypeFilter   text   always
//   StoreFiles       4      >= 24 (below: 3 when the DWORD is not 0)
//   ExtractFiles     4      >= 24 (below: 3 when the DWORD is not 0)
//   OpenFiles        4      >= 24 (below: not stored, 3)
//
// Example (defaults): 0F "All Files|*.*||" 03 00 00 00 03 00 00 00 03 00 00 00
//
// Opening an attachment writes a copy of it for the desktop's default
// handler. The name comes with the data (handhelds, files, the wireless
// link): only its last component is used, "." and ".." and empty names are
// refused, and the copy goes into a folder made for it alone (mode 0700),
// readable and writable by the user only, never executable.
#include "core/points/FilePoint.h"

#include "core/FileBlob.h"
#include "core/Page.h"
#include "core/VisualStyle.h"
#include "platform/mfc/Archive.h"
#include "platform/mfc/Services.h"
#include "platform/mfc/StringTable.h"
#include "platform/win/FileDialog.h"
#include "platform/win/Launcher.h"
#include "platform/win/Window.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

namespace {

constexpr UINT kBoxText = DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS;

// Our own 16 x 16 pictures of the three actions: an arrow into a tray
// (store), an arrow out of it (extract), a page with a corner (open).
QImage IconImage(int which) {
    QImage image(16, 16, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing, false);
    const QColor ink(0, 0, 128);
    p.setPen(QPen(ink, 1));
    if (which == 2) {
        p.setBrush(Qt::white);
        p.drawPolygon(
            QPolygon({QPoint(3, 1), QPoint(10, 1), QPoint(13, 4), QPoint(13, 14), QPoint(3, 14)}));
        p.drawLine(10, 1, 10, 4);
        p.drawLine(10, 4, 13, 4);
        for (int y = 6; y <= 12; y += 2) p.drawLine(5, y, 11, y);
        return image;
    }
    // The tray.
    p.drawLine(1, 10, 1, 14);
    p.drawLine(1, 14, 14, 14);
    p.drawLine(14, 14, 14, 10);
    p.setBrush(ink);
    // The arrow: down into the tray, or up out of it.
    const bool down = which == 0;
    const int tip = down ? 11 : 1, tail = down ? 1 : 9;
    p.drawRect(6, std::min(tip, tail) + (down ? 0 : 3), 3, 7);
    p.drawPolygon(QPolygon({QPoint(3, down ? tip - 3 : tip + 3),
                            QPoint(12, down ? tip - 3 : tip + 3), QPoint(7, tip), QPoint(8, tip)}));
    return image;
}

// The last component of a name that arrived with the data, or empty when it
// names no file.
QString SafeFileName(const QString& stored) {
    const qsizetype cut = std::max(stored.lastIndexOf(u'/'), stored.lastIndexOf(u'\\'));
    const QString name = stored.mid(cut + 1);
    if (name == u"." || name == u"..") return QString();
    return name;
}

}  // namespace

CFilePoint::CFilePoint(CPage* page) : CBasePoint(page) {
    m_typeCode = POINT_FILE;
    m_typeName = "File";
}

CFilePoint::~CFilePoint() {
    DeleteTempCopy();
    if (m_font) DeleteObject(m_font);
    for (HICON icon : m_icons)
        if (icon) DestroyIcon(icon);
}

void CFilePoint::Serialize(CArchive& ar) {
    CBasePoint::Serialize(ar);
    if (ar.IsStoring()) {
        ar << m_fileTypeFilter << m_storeFiles << m_extractFiles << m_openFiles;
        return;
    }
    ar >> m_fileTypeFilter;
    if (IsFormatVersionAtLeast(24)) {
        ar >> m_storeFiles >> m_extractFiles >> m_openFiles;
        return;
    }
    int32_t store = 0, extract = 0;
    ar >> store >> extract;
    m_storeFiles = store ? 3 : 0;
    m_extractFiles = extract ? 3 : 0;
    m_openFiles = 3;
}

void CFilePoint::Show(CPageViewSite* view) {
    CBasePoint::Show(view);
    if (!m_font)
        m_font = CreateFont(-10, 0, 0, 0, FW_NORMAL, 0, 0, 0, ANSI_CHARSET, OUT_DEFAULT_PRECIS,
                            CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH, u"Tahoma");
    for (int i = 0; i < 3; ++i)
        if (!m_icons[i]) m_icons[i] = CreateIconFromImage(IconImage(i));
}

BOOL CFilePoint::Verify(BOOL validate) {
    DeleteTempCopy();
    return CBasePoint::Verify(validate);
}

int CFilePoint::GetHeight(HDC dc, int width) { return CBasePoint::GetHeight(dc, width) + 32; }

std::vector<int> CFilePoint::ShownIcons() const {
    std::vector<int> shown;
    if (m_storeFiles & kFileOnDesktop) shown.push_back(0);
    if (IsFileBlob(m_value)) {
        if (m_extractFiles & kFileOnDesktop) shown.push_back(1);
        if (m_openFiles & kFileOnDesktop) shown.push_back(2);
    }
    return shown;
}

int CFilePoint::Paint(HDC dc) {
    if (!dc) return 0;
    const int caption = CBasePoint::Paint(dc);
    RECT box{m_rect.left, m_rect.top + caption, m_rect.right, m_rect.bottom};
    HGDIOBJ oldPen = SelectObject(dc, GetStockObject(BLACK_PEN));
    HGDIOBJ oldBrush = SelectObject(dc, GetStockObject(WHITE_BRUSH));
    RoundRect(dc, box.left, box.top, box.right, box.bottom, 20, 20);
    SelectObject(dc, oldBrush);
    SelectObject(dc, oldPen);
    const int middle = (box.top + box.bottom) / 2 - 8;
    int x = box.right - 8;
    for (int icon : ShownIcons()) {
        x -= 16;
        if (m_icons[icon]) DrawIconEx(dc, x, middle, m_icons[icon], 16, 16, 0, nullptr, DI_NORMAL);
        x -= 4;
    }
    RECT text{box.left, box.top, x, box.bottom};
    const int oldMode = SetBkMode(dc, TRANSPARENT);
    const COLORREF oldColour = SetTextColor(dc, RGB(0, 0, 0));
    HGDIOBJ oldFont = SelectObject(dc, m_font ? HGDIOBJ(m_font) : GetCurrentObject(dc, OBJ_FONT));
    DrawText(dc, FormatFileBlobText(m_value), &text, kBoxText);
    SelectObject(dc, oldFont);
    SetTextColor(dc, oldColour);
    SetBkMode(dc, oldMode);
    return m_rect.bottom - m_rect.top;
}

void CFilePoint::OnTap(int x, int) {
    // The i-th icon shown from the right covers r - 24 - 20i .. r - 8 - 20i.
    const std::vector<int> shown = ShownIcons();
    for (size_t i = 0; i < shown.size(); ++i) {
        const int right = m_rect.right - 8 - 20 * int(i);
        if (x < right - 16 || x > right) continue;
        switch (shown[i]) {
        case 0: Attach(); break;
        case 1: Extract(); break;
        default: OpenFile(); break;
        }
        return;
    }
}

void CFilePoint::Attach() {
    if (!(m_storeFiles & kFileOnDesktop)) return;
    FileDialogRequest request;
    request.filter = m_fileTypeFilter;
    request.hideReadOnly = TRUE;
    const QString path = FileDialogs().Run(request, nullptr);
    if (!path.isEmpty()) {
        // Read aside, so that a failure leaves the value as it was.
        VARIANT loaded;
        VariantInit(&loaded);
        FileBlobRefusal why;
        if (LoadFileBlob(&loaded, path, &why)) {
            VariantClear(&m_value);
            m_value = loaded;
            UpdateDependents();
        } else if (why.tooLarge) {
            // A file no session can hold is refused here, not when the session is stored.
            AfxMessageBox(why.text, MB_OK | MB_ICONWARNING);
        } else {
            AfxMessageBox(FormatString(IDS_FILE_STORE_FAILED, {path}), MB_OK | MB_ICONWARNING);
        }
    } else if (IsFileBlob(m_value)) {
        if (AfxMessageBox(IDS_FILE_ERASE, MB_YESNO | MB_ICONQUESTION) == IDYES) {
            VariantClear(&m_value);
            UpdateDependents();
        }
    }
    Invalidate(nullptr);
}

void CFilePoint::Extract() {
    QString name;
    if (!(m_extractFiles & kFileOnDesktop) || !GetFileBlobInfo(m_value, &name, nullptr)) return;
    name = SafeFileName(name);
    FileDialogRequest request;
    request.save = TRUE;
    request.filter = m_fileTypeFilter;
    request.proposedName = name;
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot >= 0) request.defaultExt = name.mid(dot + 1);
    request.promptOverwrite = TRUE;
    const QString path = FileDialogs().Run(request, nullptr);
    if (path.isEmpty()) return;
    if (!SaveFileBlob(m_value, path))
        AfxMessageBox(FormatString(IDS_FILE_EXTRACT_FAILED, {path}), MB_OK | MB_ICONWARNING);
}

void CFilePoint::OpenFile() {
    if (!(m_openFiles & kFileOnDesktop)) return;
    DeleteTempCopy();
    QString stored;
    if (!GetFileBlobInfo(m_value, &stored, nullptr)) return;
    const QString name = SafeFileName(stored);
    auto folder =
        std::make_unique<QTemporaryDir>(QDir::temp().filePath(QStringLiteral("ORDLTemp_XXXXXX")));
    if (name.isEmpty() || !folder->isValid()) {
        AfxMessageBox(FormatString(IDS_FILE_EXTRACT_FAILED, {stored}), MB_OK | MB_ICONWARNING);
        return;
    }
    // Made 0700 by QTemporaryDir; the copy is the user's alone and never runs.
    QFile::setPermissions(folder->path(),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QString path = folder->filePath(name);
    bool written = false;
    {
        QFile file(path);
        written = file.open(QIODevice::WriteOnly | QIODevice::NewOnly) &&
                  file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
    written = written && SaveFileBlob(m_value, path) &&
              QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    m_tempFolder = std::move(folder);
    m_tempCopy = path;
    if (!written || !Launcher().Open(path))
        AfxMessageBox(FormatString(IDS_FILE_EXTRACT_FAILED, {path}), MB_OK | MB_ICONWARNING);
}

void CFilePoint::DeleteTempCopy() {
    if (!m_tempCopy.isEmpty()) QFile::remove(m_tempCopy);
    m_tempCopy.clear();
    m_tempFolder.reset();  // removes the folder with anything left in it
}
