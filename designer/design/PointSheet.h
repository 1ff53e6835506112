// The Point Properties sheet: EditPointProperties builds a CPropertiesSheet with the pages of
// the point's type and runs it, and the two pages every type but Link and Layout has:
// General (caption, ID name and the common flags) and Guidance (the help text).
//
// Pages by type code (the start page is 1 when Shift is held or for a Logic point, else 0,
// never past the type's last page):
//   1 Boolean     General, Boolean, Guidance
//   2 Selection   General, Selection, Guidance
//   3 Edit        General, Edit, Guidance
//   4 Drop List   General, Drop List, Guidance
//   5 Link        Link
//   6 Timestamp   General, Timestamp, Guidance
//   7 Layout      Text, Image, Guidance
//   8 Outlook     General, Outlook Contacts, Guidance
//   9 Math        General, Math, Guidance
//   10 Logic      General, Logic
//   11 Sketch     General, Sketch, Image, Guidance
//   12 Custom     General, Custom, Guidance
//   13 File       General, File, Guidance
//
// Pages copy the point's fields into their controls when first shown, may refuse to be
// left with a message, and write back on OK; Cancel writes nothing, with two exceptions the
// user can see: an Outlook point's new ID name is written (and the project marked modified)
// as soon as General is left, because the Outlook Contacts page names its points after it;
// and a custom point's plug-in applies its own settings at once, after which the sheet can
// only be closed, which counts as OK.
#pragma once

#include "designer/shell/PropertiesSheet.h"

#include <QImage>
#include <QStyledItemDelegate>

class CBasePoint;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

// String ids of the point sheet's messages.
enum : UINT {
    IDS_INVALID_ID_NAME = 261,
    IDS_ID_NAME_IN_USE = 262,
    IDS_DEFAULT_NOT_NUMERIC = 264,
    IDS_NO_JUMP_PAGE = 276,
    IDS_IMPORT_OPEN_FAILED = 282,
    IDS_SHARED_DEPENDENTS = 292,
    IDS_RANGE_REVERSED = 340,
    IDS_REMOVE_CONTACT_POINTS = 341,
    IDS_DEFAULT_OUT_OF_RANGE = 342,
};
// Adds the point sheet's strings to the program's table (idempotent).
void RegisterPointSheetStrings();

// ---- the rules the pages share ----

// The ID name a caption gives: its ASCII letters and digits before the first "<".
QString IdFromCaption(const QString& caption);
// An ID name without any character that a name may not hold (blank, operators,
// brackets, quotes and punctuation that expressions and references use).
BOOL IsValidIdName(const QString& name);
// A default, minimum or step typed as a number: an optional "-", digits with at most one
// decimal point ("." or "," - a "," reads as the decimal point, as the handheld reads it),
// and nothing else. An empty text is 0. A "," followed by exactly three digits and nothing
// else ("1,000") is refused: it reads as a thousands group to a person and as a decimal
// point to the handheld.
BOOL ParseWholeNumber(const QString& text, double* out);
// Block moves of the selected rows of a list (the flags of each row): a selected row moves
// one place when the row it moves over is not selected, so that a run of selected rows
// moves as one block and stops, unchanged, at the edge. Answers the rows' new order as old
// row indexes; selected is updated to the new order.
std::vector<int> MoveSelectedRows(std::vector<bool>& selected, BOOL up);

// The look of the combo boxes that list points or pages: 18-pixel rows, a 16 x 16 image at
// left + 1, top + 1, the text from left + 19 to right - 2, the highlight only on the chosen
// row. A row flagged kSeparatorRole is a black line across its middle.
class CPointComboDelegate : public QStyledItemDelegate {
public:
    static constexpr int kSeparatorRole = Qt::UserRole + 1;
    static constexpr int kItemHeight = 18;
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};
// Gives combo the look above.
void UsePointComboLook(QComboBox* combo);
// Fills combo with the named points that may be picked from point's sheet: those of its
// own page (but itself), a separator row, then those of every other page, in page and point
// order; each row's data (Qt::UserRole) is the point, its image the point's type image.
void FillPointCombo(QComboBox* combo, CBasePoint* point);
// The point of a row filled by FillPointCombo (NULL for the separator).
CBasePoint* PointOfRow(const QComboBox* combo, int row);
// Image index of the program's point images (flags: an overlay mask); a null image when
// the program has none.
QImage PointImage(int index, UINT flags = 0);
// The point-type image of a point as an icon, with overlay image overlay (0: none).
QIcon PointIcon(CBasePoint* point, int overlay = 0);

// A swatch filled with a colour over its whole rectangle (the Link and Text pages).
class CColourSwatch : public QWidget {
public:
    explicit CColourSwatch(QWidget* parent);
    COLORREF GetColour() const { return m_colour; }
    void SetColour(COLORREF colour);
    // The colour dialog starting at the swatch's colour; OK takes the choice.
    BOOL Choose();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    COLORREF m_colour = 0;
};

// A push button of a page, by its resource number.
QPushButton* PageButton(const QString& text, UINT id, QWidget* parent);

// ---- General and Guidance ----

// Dialog 106.
class CPointGeneralPage : public CPropertiesPage {
public:
    static constexpr UINT kDialogId = 106;
    static constexpr UINT kCaption = 1000, kName = 1001, kBold = 1002, kRequired = 1003,
                          kVisible = 1004, kDataStore = 1005, kRetain = 1006;
    CPointGeneralPage();

protected:
    BOOL OnInitDialog() override;
    BOOL OnKillActive() override;
    void OnOK() override;

private:
    void OnCaptionChanged(const QString& caption);

    QLineEdit* m_captionEdit;
    QLineEdit* m_nameEdit;
    QCheckBox* m_checks[5];  // bold, required, visible, data store, retain
    QString m_lastCaption;
    bool m_loading = false;
};

// Dialog 110. A point without help shows an example text (string 274); leaving it as it is
// keeps the help empty.
class CPointGuidancePage : public CPropertiesPage {
public:
    static constexpr UINT kDialogId = 110;
    static constexpr UINT kHelp = 1019;
    CPointGuidancePage();

protected:
    BOOL OnInitDialog() override;
    void OnOK() override;

private:
    QPlainTextEdit* m_helpEdit;
};

// Runs the sheet on point. TRUE when the point changed: the sheet ended with OK, or a
// custom point's plug-in applied its settings.
BOOL EditPointProperties(CBasePoint* point);
// Puts EditPointProperties into the design window's hook (nullptr-safe to call twice);
// FALSE takes it out again.
void InstallPointSheet(BOOL install);
