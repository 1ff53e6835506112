// The pages of the Layout (Text, Image), Outlook (Outlook Contacts), Math, Logic, Sketch
// (Sketch, Image) and Custom points.
#pragma once

#include "designer/design/PointSheet.h"

#include "platform/win/Gdi.h"

#include <QListWidget>

#include <vector>

class QLabel;

// Dialog 163, Layout point.
class CTextPage : public CPropertiesPage {
public:
    static constexpr UINT kDialogId = 163;
    static constexpr UINT kText = 1001, kFormatting = 1057, kFont = 1116, kColour = 1114,
                          kSwatch = 1115;
    // How many characters of the text become the caption of a Layout point without picture.
    static constexpr int kCaptionLength = 32;
    CTextPage();
    void OnFont();

protected:
    BOOL OnInitDialog() override;
    void OnOK() override;

private:
    QPlainTextEdit* m_text;
    QComboBox* m_formatting;
    CColourSwatch* m_swatch;
    LOGFONT m_font{};
};

// Dialog 164: the Layout point's picture or the Sketch point's background picture. The page
// works on its own copy of the bytes; OK hands them to the point.
class CImagePage : public CPropertiesPage {
public:
    static constexpr UINT kDialogId = 164;
    static constexpr UINT kPreview = 1062, kImport = 1059, kRemove = 1063, kWidth = 1060,
                          kHeight = 1061;
    static constexpr const char* kFilter =
        "Image Files|*.bmp;*.jpg;*.jpeg|Bitmap Files|*.bmp|JPEG Files|*.jpg;*.jpeg|"
        "All Files|*.*||";
    CImagePage();
    ~CImagePage() override;
    void OnImport();
    void OnRemove();
    const std::vector<BYTE>& Bytes() const { return m_bytes; }
    // The preview as it paints now (empty where no picture decodes).
    QImage RenderPreview() const;

protected:
    BOOL OnInitDialog() override;
    void OnOK() override;

private:
    class Preview;
    void Decode();
    std::vector<BYTE>* PointBytes() const;

    std::vector<BYTE> m_bytes;
    QString m_importedName;
    QImage m_picture;
    Preview* m_preview;
    QLabel* m_width;
    QLabel* m_height;
};

// The check list of the Outlook Contacts page: one row per contact field.
class CContactFieldList : public QListWidget {
public:
    explicit CContactFieldList(QWidget* parent);
    void SetChecked(int row, bool checked);
    bool IsChecked(int row) const;
};

// Dialog 165.
class COutlookContactsPage : public CPropertiesPage {
public:
    static constexpr UINT kDialogId = 165;
    static constexpr UINT kAllowNew = 1064, kFields = 1045;
    // The contact item's fields, in the order the page lists them.
    static const QStringList& FieldNames();
    COutlookContactsPage();

protected:
    BOOL OnInitDialog() override;
    // After the ID name changed on General, the rows show the points of the new name.
    BOOL OnSetActive() override;
    void OnOK() override;

private:
    void CheckExistingFields();

    QCheckBox* m_allowNew;
    CContactFieldList* m_fields;
    QString m_prefix;  // the prefix the rows were checked for
};

// Dialog 166.
class CMathPage : public CPropertiesPage {
public:
    static constexpr UINT kDialogId = 166;
    static constexpr UINT kExpression = 1065, kPoints = 1066, kOperators = 1120, kAccuracy = 1119,
                          kSize = 1105;
    // The operator list; empty texts are separators.
    static const QStringList& Operators();
    // What choosing an operator item puts into the expression: the text after its last
    // blank, with "()" after a name that starts with a letter or digit ("" for a separator).
    static QString OperatorInsertion(const QString& item);
    CMathPage();
    void ChoosePoint(int row);
    void ChooseOperator(int row);

protected:
    BOOL OnInitDialog() override;
    void OnOK() override;

private:
    void Insert(const QString& text);

    QPlainTextEdit* m_expression;
    QComboBox* m_points;
    QComboBox* m_operators;
    QComboBox* m_accuracy;
    QComboBox* m_size;
};

// Dialog 169.
class CLogicPage : public CPropertiesPage {
public:
    static constexpr UINT kDialogId = 169;
    static constexpr UINT kCondition = 1086, kTest = 1085, kTestValue = 1089, kShow = 1066,
                          kTrue = 1192, kFalse = 1193, kIndeterminate = 1194;
    static constexpr int kMarkRole = Qt::UserRole + 2;
    CLogicPage();
    // Toggles the mark of every selected row of the list (a double click or a key does).
    void ToggleSelected();
    bool IsMarked(int row) const;

protected:
    BOOL OnInitDialog() override;
    BOOL OnKillActive() override;
    void OnOK() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void SetMarked(QListWidgetItem* item, bool marked);
    // The point a row of the list stands for.
    static CBasePoint* ShownPoint(const QListWidgetItem* item);

    QComboBox* m_condition;
    QComboBox* m_test;
    QComboBox* m_testValue;
    QListWidget* m_show;
    QComboBox* m_outputs[3];  // true, false, indeterminate
};

// Dialog 180.
class CSketchPage : public CPropertiesPage {
public:
    static constexpr UINT kDialogId = 180;
    static constexpr UINT kCanvas = 1109, kClearing = 1110, kPalette = 1111, kBackground = 1196;
    CSketchPage();

protected:
    BOOL OnInitDialog() override;
    void OnOK() override;

private:
    QComboBox* m_canvas;
    QComboBox* m_clearing;
    QComboBox* m_palette;
    QComboBox* m_background;
};

// Dialog 191. The plug-in's own configuration runs the first time the page shows and on
// Properties...; once it has applied settings the sheet can only be closed.
class CCustomPage : public CPropertiesPage {
public:
    static constexpr UINT kDialogId = 191;
    static constexpr UINT kProperties = 1165, kClassId = 1172, kClassName = 1171, kIcon = 1173;
    CCustomPage();
    void OnProperties();
    // TRUE once the plug-in applied settings (they cannot be cancelled).
    BOOL Applied() const { return m_applied; }

protected:
    BOOL OnInitDialog() override;
    BOOL OnSetActive() override;

private:
    QLabel* m_classId;
    QLabel* m_className;
    QLabel* m_icon;
    BOOL m_configured = FALSE;
    BOOL m_applied = FALSE;
};
