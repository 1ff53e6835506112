// CFilePoint (type code 13): a whole file as the point's value (a file
// attachment, see core/FileBlob.h), in a rounded box with store, extract and
// open icons.
#pragma once

#include "core/BasePoint.h"

#include <memory>

class QTemporaryDir;

// Strings the File point shows.
inline constexpr UINT IDS_FILE_ERASE = 270;
inline constexpr UINT IDS_FILE_STORE_FAILED = 271;
inline constexpr UINT IDS_FILE_EXTRACT_FAILED = 272;

// The bits of StoreFiles, ExtractFiles and OpenFiles.
inline constexpr int32_t kFileOnDesktop = 1;   // this program
inline constexpr int32_t kFileOnHandheld = 2;  // the handheld

class CFilePoint : public CBasePoint {
public:
    explicit CFilePoint(CPage* page);
    ~CFilePoint() override;

    void Serialize(CArchive& ar) override;
    void Show(CPageViewSite* view) override;
    BOOL Verify(BOOL validate) override;
    int GetHeight(HDC dc, int width) override;
    int Paint(HDC dc) override;
    void OnTap(int x, int y) override;

    // The icon actions.
    void Attach();
    void Extract();
    void OpenFile();

    // The icons shown now, from the right: 0 store, 1 extract, 2 open.
    std::vector<int> ShownIcons() const;
    // The temporary copy last opened (empty when none).
    const QString& GetTempCopy() const { return m_tempCopy; }

    QString m_fileTypeFilter = QStringLiteral("All Files|*.*||");
    int32_t m_storeFiles = 3;
    int32_t m_extractFiles = 3;
    int32_t m_openFiles = 3;

private:
    void DeleteTempCopy();

    HFONT m_font = nullptr;
    HICON m_icons[3] = {nullptr, nullptr, nullptr};
    QString m_tempCopy;
    std::unique_ptr<QTemporaryDir> m_tempFolder;
};
