// CSnapwellPoint: the camera point. A tap on its picture area attaches a
// picture (a file picked by the user, standing in for the handheld's camera,
// or else the newest JPEG file under the point's folder) as a file attachment
// value, and the point shows a thumbnail of it; an attachment that is not a
// picture the host can decode shows as its name and size.
#pragma once

#include "plugins/base/CustomPoint.h"

#include <filesystem>
#include <optional>

struct IApplication;

namespace snapwell {

// The newest ".jpg" / ".jpeg" file (any case) under folder: names that begin
// with "." are skipped, symbolic links are neither followed nor counted, and
// among equal times the one listed last wins. Nothing when there is none.
std::optional<std::filesystem::path> FindNewestJpeg(const std::filesystem::path& folder);
// A folder setting as a path here (the handheld's "\" separators become "/").
std::filesystem::path FolderPath(const QString& setting);

class CSnapwellPoint final : public ordlplugin::CCustomPoint {
public:
    CSnapwellPoint();
    ~CSnapwellPoint() override;

    std::vector<ordlplugin::CPointProperty> Properties() override;
    BOOL Configure() override;
    void Init() override;
    void Show() override;
    void Hide() override;
    void SetValue(const QString&) override {}
    int GetHeight(HDC dc, UINT width) override;
    void Paint(HDC dc, RECT* rect) override;
    void OnTap(UINT x, UINT y) override;

    QString m_path = QStringLiteral("\\My Documents\\My Pictures");
    int32_t m_delete = 0;
    int32_t m_remove = 0;
    int32_t m_thumbWidth = 220;
    int32_t m_thumbHeight = 160;
    int32_t m_shell = 1;
    int32_t m_shellWidth = 640;
    int32_t m_shellHeight = 480;

protected:
    // The point needs the host's second site interface (GetValueV/SetValueV).
    HRESULT AcceptSite(ICustomPointSite* site) override;

private:
    bool AcquireImage();
    // TRUE when the user picked a file (attached) or cancelled the picker.
    std::optional<bool> TakePicture();
    bool AttachImageFile(const QString& path);
    void LoadThumbnail();
    void DeleteThumbnail();
    void Warn(const QString& text);

    ICustomPointSite2* m_site2 = nullptr;
    IApplication* m_application = nullptr;
    HBITMAP m_thumbnail = nullptr;
    int m_thumbnailWidth = 0;
    int m_thumbnailHeight = 0;
    // The text shown for an attachment that is not a picture.
    QString m_fileText;
};

}  // namespace snapwell
