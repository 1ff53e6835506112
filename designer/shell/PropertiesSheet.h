// CPropertiesSheet: the one property sheet of the designer (page, point and project
// properties, the data pathway). It knows what it edits through four pointers, none owned,
// all NULL after construction; the function that runs a sheet sets those that apply:
//   project  - every sheet;
//   page     - the page and point sheets;
//   point    - the point sheet;
//   pathway  - the data pathway sheet.
// From them it dresses itself when it opens (OnInitDialog), by the first pointer set:
//   point:   small icon = the type's image in the point-type image list; title = the type
//            name followed by the caption ("Boolean" + " Point Properties");
//   page:    small icon 142; title = the caption;
//   pathway: large icon 132; title = the caption followed by the project's Title;
//   project: large icon 146; title = the caption followed by the project's Title.
// Every page gets the application's dialog font when it is first shown (a control flagged
// with the property "keepsFont", such as a rich-text edit, keeps its own). OK sits at x = 6,
// Cancel right after it at x = OK's width + 11; Apply and Help are hidden.
//
// A page reaches the edited object through Sheet() (its sheet's pointers).
#pragma once

#include "designer/shell/PropertySheet.h"

class CBasePoint;
class CDataPathway;
class CPage;
class CQuartoProject;

class CPropertiesSheet : public CPropertySheet {
public:
    // Which icon the sheet shows.
    enum class IconSize { kNone, kSmall, kLarge };

    CPropertiesSheet();
    CPropertiesSheet(const QString& caption, QWidget* parent = nullptr, UINT selectPage = 0);
    CPropertiesSheet(UINT captionId, QWidget* parent = nullptr, UINT selectPage = 0);

    CQuartoProject* m_project = nullptr;
    CPage* m_page = nullptr;
    CBasePoint* m_point = nullptr;
    CDataPathway* m_pathway = nullptr;

    // What OnInitDialog chose (tests and renders read these back).
    IconSize GetIconSize() const { return m_iconSize; }
    const QImage& GetIconImage() const { return m_iconImage; }

    // The sheet a page was added to, as a CPropertiesSheet (NULL for another sheet).
    static CPropertiesSheet* Of(const CPropertyPage* page);

protected:
    BOOL OnInitDialog() override;
    void OnPageActivated(CPropertyPage* page) override;

private:
    void SetIcon(const QImage& image, IconSize size);

    IconSize m_iconSize = IconSize::kNone;
    QImage m_iconImage;
};

// A page of a CPropertiesSheet: its sheet's pointers at hand.
class CPropertiesPage : public CPropertyPage {
public:
    using CPropertyPage::CPropertyPage;
    CPropertiesSheet* Sheet() const { return CPropertiesSheet::Of(this); }
};

// Gives a control and its children the application's dialog font, except those flagged
// "keepsFont" (and what lies inside them).
void SetDialogFont(QWidget* control);
