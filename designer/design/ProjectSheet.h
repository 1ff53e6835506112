// The Project Properties sheet: Information (the descriptive texts), Options (read only,
// start menu, locked data pathway, the session list columns) and Visual Style (colours,
// fonts and the two images every page uses on the handheld). Pages copy when first shown,
// write on OK, and change nothing on Cancel.
#pragma once

#include "designer/shell/PropertiesSheet.h"
#include "platform/win/Gdi.h"

#include <vector>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPlainTextEdit;

// Dialog 113.
class CProjectInformationPage : public CPropertiesPage {
public:
    static constexpr UINT kDialogId = 113;
    static constexpr UINT kTitle = 1020, kCompany = 1021, kAuthor = 1022, kCopyright = 1023,
                          kWeb = 1024;
    CProjectInformationPage();

protected:
    BOOL OnInitDialog() override;
    void OnOK() override;

private:
    QLineEdit* m_edits[5];
};

// Dialog 157.
class CProjectOptionsPage : public CPropertiesPage {
public:
    static constexpr UINT kDialogId = 157;
    static constexpr UINT kReadOnly = 1046, kStartMenu = 1047, kLockPathway = 1048, kColumns = 1177,
                          kInsertPoint = 1167;
    CProjectOptionsPage();
    // Puts the Name of the combo's item index followed by ";" at the caret of the columns.
    void InsertPoint(int index);

protected:
    BOOL OnInitDialog() override;
    void OnOK() override;

private:
    QCheckBox* m_readOnly;
    QCheckBox* m_startMenu;
    QCheckBox* m_lockPathway;
    QLineEdit* m_columns;
    QComboBox* m_insert;
};

class CImagePreview;

// Dialog 189.
class CVisualStylePage : public CPropertiesPage {
public:
    static constexpr UINT kDialogId = 189;
    static constexpr UINT kBackground = 1150, kText = 1154, kCaptions = 1155, kGraphics = 1151,
                          kImport = 1152, kRemove = 1156, kPreview = 1062;
    CVisualStylePage();
    ~CVisualStylePage() override;

    void OnBackground();
    void OnTextFont();
    void OnCaptionFont();
    void OnImport();
    void OnRemove();
    // The image Import and Remove act on: 0 header, 1 background pattern.
    int ChosenImage() const;
    const std::vector<BYTE>& ImageBytes(int which) const { return m_images[which]; }
    // The preview as it draws now.
    QImage RenderPreview() const;

    COLORREF m_backgroundColour = 0, m_textColour = 0, m_captionColour = 0;
    QString m_textFace, m_captionFace;
    int32_t m_textSize = 0, m_captionSize = 0;

protected:
    BOOL OnInitDialog() override;
    void OnOK() override;

private:
    void ChooseFontFor(QString* face, int32_t* size, COLORREF* colour);

    QComboBox* m_graphics;
    CImagePreview* m_preview;
    std::vector<BYTE> m_images[2];
};

// Runs the sheet on project (start page Information). TRUE when it ended with OK.
BOOL EditProjectProperties(CQuartoProject* project);
