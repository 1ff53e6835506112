// The pages of the point types that collect a value by a tap or by typing (Boolean,
// Selection, Edit, Drop List), and of the Link, Timestamp and File points. Each copies the
// point's fields when first shown, may refuse to be left, and writes them back on OK.
#pragma once

#include "designer/design/PointSheet.h"

#include <vector>

class QButtonGroup;
class QGridLayout;
class QGroupBox;
class QListWidget;
class QRadioButton;
class QSpinBox;

// Dialog 107. Style pictures 1009, 1006, 1007, 1011 (styles 0-3); the Tick, Cross and NA
// groups each hold a value combo and a Default radio; "No Default" is 1010.
class CBooleanPage : public CPropertiesPage {
public:
    static constexpr UINT kDialogId = 107;
    static constexpr UINT kStyles[4] = {1009, 1006, 1007, 1011};
    static constexpr UINT kTick = 1079, kCross = 1080, kNA = 1081;
    static constexpr UINT kNoDefault = 1010, kTickDefault = 1004, kCrossDefault = 1005,
                          kNADefault = 1008;
    CBooleanPage();
    int GetStyle() const;

protected:
    BOOL OnInitDialog() override;
    void OnOK() override;

private:
    // Enables the groups the style uses; a Default in a group the style does not show
    // falls back to No Default.
    void Enable();

    QButtonGroup* m_style;
    QButtonGroup* m_default;  // ids 0 none, 1 tick, 2 cross, 3 NA
    QGroupBox* m_groups[3];
    QComboBox* m_values[3];
};

// Dialog 160.
class CTimestampPage : public CPropertiesPage {
public:
    static constexpr UINT kDialogId = 160;
    static constexpr UINT kDate = 1174, kTime = 1175, kAutoSet = 1077, kNoChange = 1076,
                          kSize = 1105;
    CTimestampPage();

protected:
    BOOL OnInitDialog() override;
    void OnOK() override;

private:
    QComboBox* m_date;
    QComboBox* m_time;
    QComboBox* m_size;
    QCheckBox* m_autoSet;
    QCheckBox* m_noChange;
};

// Dialog 193.
class CFilePage : public CPropertiesPage {
public:
    static constexpr UINT kDialogId = 193;
    static constexpr UINT kFilter = 1185;
    // Store, Extract and Open, each for the PC (bit 1) and the Pocket PC (bit 2).
    static constexpr UINT kChecks[3][2] = {{1187, 1188}, {1189, 1190}, {1191, 1192}};
    CFilePage();

protected:
    BOOL OnInitDialog() override;
    void OnOK() override;

private:
    QComboBox* m_filter;
    QCheckBox* m_checks[3][2];
};

// The item list of the Selection and Drop List pages: list 1005 with Add, Edit, Delete,
// Up, Down and Import.
class CItemListPage : public CPropertiesPage {
public:
    static constexpr UINT kList = 1005, kAdd = 1070, kEdit = 1071, kDelete = 1072, kUp = 1073,
                          kDown = 1074, kImport = 1075;
    static constexpr const char* kImportFilter = "Text Files|*.txt|All Files|*.*||";
    CItemListPage(UINT dialogId, const QString& caption);

    void OnAdd();
    void OnEdit();
    void OnDelete();
    void OnMove(BOOL up);
    void OnImport();
    QStringList Rows() const;
    QListWidget* List() const { return m_list; }

protected:
    void SetRows(const std::vector<QString>& rows);
    // Whether the Edit List Item dialog shows its code-based hint.
    virtual BOOL CodeBasedHint() const = 0;
    // Puts a new row in its place.
    virtual void InsertNewRow(const QString& text) = 0;
    // Whether rows moved by Up and Down stay selected.
    virtual BOOL KeepsMovedSelected() const = 0;
    // The page's grid: "Items:" above the list, the Add ... Import buttons in a column at
    // its right; the options go in row 2.
    QGridLayout* ListLayout();

private:
    void EnableButtons();
    BOOL RunItemDialog(QString* text);

    QListWidget* m_list;
    QWidget* m_buttons;
};

// Dialog 108.
class CSelectionPage : public CItemListPage {
public:
    static constexpr UINT kDialogId = 108;
    static constexpr UINT kMultiple = 1011, kSingle = 1012, kCodeBased = 1048;
    CSelectionPage();

protected:
    BOOL OnInitDialog() override;
    void OnOK() override;
    BOOL CodeBasedHint() const override;
    void InsertNewRow(const QString& text) override;
    BOOL KeepsMovedSelected() const override { return FALSE; }

private:
    QRadioButton* m_multiple;
    QRadioButton* m_single;
    QCheckBox* m_codeBased;
};

// Dialog 158. The style combo's six entries stand for four flags of the point.
class CDropListPage : public CItemListPage {
public:
    static constexpr UINT kDialogId = 158;
    static constexpr UINT kStyle = 1186, kSize = 1105;
    CDropListPage();
    // The style index of the four flags, and back.
    static int StyleIndex(BOOL multiple, BOOL editable, BOOL editAndSave, BOOL codeBased);
    static void StyleFlags(int index, BOOL* multiple, BOOL* editable, BOOL* editAndSave,
                           BOOL* codeBased);

protected:
    BOOL OnInitDialog() override;
    void OnOK() override;
    BOOL CodeBasedHint() const override;
    void InsertNewRow(const QString& text) override;
    BOOL KeepsMovedSelected() const override { return TRUE; }

private:
    QComboBox* m_style;
    QComboBox* m_size;
};

// Dialog 109.
class CEditPage : public CPropertiesPage {
public:
    static constexpr UINT kDialogId = 109;
    static constexpr UINT kStyle = 1104, kSize = 1105, kRange = 1012, kMin = 1013, kMax = 1015,
                          kArrows = 1017, kPadTo = 1020, kDefault = 1018, kLimit = 1019;
    CEditPage();

protected:
    BOOL OnInitDialog() override;
    BOOL OnKillActive() override;
    void OnOK() override;

private:
    void Enable();

    QComboBox* m_style;
    QComboBox* m_size;
    QCheckBox* m_range;
    QSpinBox* m_min;
    QSpinBox* m_max;
    QCheckBox* m_arrows;
    QSpinBox* m_padTo;
    QLineEdit* m_default;
    QSpinBox* m_limit;
};

// Dialog 159.
class CLinkPage : public CPropertiesPage {
public:
    static constexpr UINT kDialogId = 159;
    static constexpr UINT kCaption = 1000, kPageCheck = 1048, kPageCombo = 1047, kUrlCheck = 1049,
                          kUrl = 1117, kAutomatic = 1168, kColour = 1114, kSwatch = 1115;
    CLinkPage();

protected:
    BOOL OnInitDialog() override;
    BOOL OnKillActive() override;
    void OnOK() override;

private:
    void Enable();

    QLineEdit* m_caption;
    QCheckBox* m_pageCheck;
    QComboBox* m_pages;
    QCheckBox* m_urlCheck;
    QLineEdit* m_url;
    QCheckBox* m_automatic;
    CColourSwatch* m_swatch;
};
