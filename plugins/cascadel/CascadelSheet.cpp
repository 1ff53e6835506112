// The Cascadel's property sheet and its pages.
//
// Pages are built when the sheet opens but take the point's fields only when
// they first become the active page; only pages that did write back on OK, in
// page order (Columns before Data, so the items are already laid out for the
// new columns when the Data page's rows replace them).
//
// Columns keep their values: every row of the Columns page carries a key, the
// index of the point's column it started as (new rows get keys past those).
// The Data page keeps each row's texts by key, so deleting or reordering
// columns moves the values with them, and the Columns page's OK lays the
// point's items out in the new column order by the same keys.
#include "plugins/cascadel/CascadelSheet.h"

#include "core/interfaces/IApplication.h"
#include "core/interfaces/IPage.h"
#include "core/interfaces/IPages.h"
#include "core/interfaces/IPoint.h"
#include "core/interfaces/IPoints.h"
#include "core/interfaces/IProject.h"
#include "plugins/base/PluginModule.h"
#include "plugins/cascadel/CascadelIds.h"
#include "plugins/cascadel/CascadelPoint.h"
#include "platform/com/Unknown.h"
#include "platform/mfc/Services.h"
#include "platform/mfc/StringTable.h"
#include "platform/win/FileDialog.h"
#include "platform/win/Window.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFile>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <map>

namespace cascadel {

using ordlplugin::FromBstr;
using ordlplugin::ToBstr;

namespace {

// Runs the modal dialog in which a point is configured. The sheet holds the point by reference,
// and its pages copy fields into their controls on first activation and back in OnOK, so Cancel
// leaves the point as it was. In between, pages see each other's unsaved edits through the sheet:
// the Data page asks the Columns page for names and keys and the Advanced and Dynamic pages where
// the items come from. A page that was never activated has empty controls, so readers check
// Exists() and fall back on the point's fields.
constexpr int kKeyRole = Qt::UserRole;       // a Columns row's key
// The same number as kKeyRole, without a clash: one is set on rows of the Columns tree, the other
// on rows of the Data tree.
constexpr int kValuesRole = Qt::UserRole;    // a Data row's texts by key
constexpr int kNameRole = Qt::UserRole + 1;  // a Columns row's last accepted name

// The shared dialog font: "Tahoma", 11 pixels, normal weight.
const QFont& DialogFont() {
    // Built on the first call and kept; later calls return the same QFont.
    static const QFont font = [] {
        HFONT f =
            CreateFont(-11, 0, 0, 0, 400, 0, 0, 0, 1 /* DEFAULT_CHARSET */, 0, 0, 0, 0, u"Tahoma");
        QFont q = FontToQFont(f);
        // Pins the size in pixels, whatever unit the conversion from the font handle left in the
        // QFont.
        q.setPixelSize(11);
        // The handle was needed only for the conversion, so it is released here and the static
        // keeps just the QFont.
        DeleteObject(f);
        return q;
    }();
    return font;
}

// Reads the modifier state Qt has recorded from the input events processed so far.
// CDataPage::OnAdd asks after its dialog has returned, so a Shift held while pressing OK counts.
bool ShiftHeld() { return QGuiApplication::keyboardModifiers() & Qt::ShiftModifier; }

QIcon ModuleIcon(UINT id) { return QIcon(QPixmap::fromImage(ordlplugin::LoadModuleImage(id))); }

// Rows of the owner-drawn lists: 18 pixels, "-" a black line across the
// middle, else the icon at 1, 1 and the text 19 pixels from the left.
class CRowDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        // 18 pixels hold the 16-pixel icon with one pixel above and one below; the width stays the
        // base delegate's.
        return {QStyledItemDelegate::sizeHint(option, index).width(), 18};
    }
    void paint(QPainter* p, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        const QRect r = option.rect;
        const QString text = index.data(Qt::DisplayRole).toString();
        // A separator returns before the selection is looked at, so it keeps the plain background
        // even while it is the highlighted row.
        if (text == QLatin1String("-")) {
            p->fillRect(r, option.palette.base());
            p->setPen(Qt::black);
            p->drawLine(r.left(), r.center().y(), r.right(), r.center().y());
            return;
        }
        const bool selected = option.state & QStyle::State_Selected;
        p->fillRect(r, selected ? option.palette.highlight() : option.palette.base());
        const QIcon icon = index.data(Qt::DecorationRole).value<QIcon>();
        // The text starts at 19 whether or not there is an icon (1 of margin, 16 of icon, 2 of
        // gap), so entries without one, such as "None", line up with the rest.
        if (!icon.isNull())
            icon.paint(p, QRect(r.left() + 1, r.top() + 1, 16, 16), Qt::AlignCenter,
                       selected ? QIcon::Selected : QIcon::Normal);
        p->setFont(DialogFont());
        p->setPen(selected ? option.palette.highlightedText().color()
                           : option.palette.text().color());
        p->drawText(r.adjusted(19, 0, -2, 0), Qt::AlignVCenter | Qt::TextSingleLine, text);
    }
};

// A check box whose caption wraps: the box, and beside it the caption as a
// label that toggles it when clicked. The box's text() is the caption too.
class CWrappedCheck final : public QWidget {
public:
    // QCheckBox draws its caption on one line, hence the separate label with word wrap. The box is
    // created without text and gets the caption as its accessible name, so that it can still be
    // identified without the label.
    CWrappedCheck(const QString& text, const char* name, QWidget* parent) : QWidget(parent) {
        m_box = new QCheckBox(this);
        m_box->setObjectName(name);
        m_box->setAccessibleName(text);
        m_label = new QLabel(text, this);
        m_label->setWordWrap(true);
        m_label->installEventFilter(this);
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(m_box, 0, Qt::AlignTop);
        layout->addWidget(m_label, 1);
    }
    // The pages set and read the check state on this inner box, but enable or disable the whole
    // row.
    QCheckBox* Box() const { return m_box; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // click() acts like a press on the box itself: it toggles the state and emits clicked,
        // which a plain setChecked would not.
        if (watched == m_label && event->type() == QEvent::MouseButtonRelease && m_box->isEnabled())
            m_box->click();
        return QWidget::eventFilter(watched, event);
    }
    void changeEvent(QEvent* event) override {
        // The label must follow in both directions: setEnabled(false) marks it as explicitly
        // disabled, and Qt does not lift that mark when just the parent is enabled again.
        if (event->type() == QEvent::EnabledChange) m_label->setEnabled(isEnabled());
        QWidget::changeEvent(event);
    }

private:
    QCheckBox* m_box;
    QLabel* m_label;
};

QComboBox* OwnerDrawnList(QWidget* parent, const char* name) {
    auto* list = new QComboBox(parent);
    list->setObjectName(name);
    // The list is the delegate's parent, so the delegate is destroyed with it.
    list->setItemDelegate(new CRowDelegate(list));
    return list;
}

// The selection of a list: the last entry equal to text, case aside; kept
// when none is.
void SelectComboText(QComboBox* list, const QString& text) {
    for (int i = list->count() - 1; i >= 0; --i)
        if (list->itemText(i).compare(text, Qt::CaseInsensitive) == 0) {
            list->setCurrentIndex(i);
            return;
        }
}

// A point of the project as the pages list it.
struct CProjectPoint {
    QString name;
    // Also the index of the point's picture in the host's image list, see TypeIcon.
    int32_t typeCode = 0;
    // Set when CCascadelPoint::FromPoint found a live point of this module behind the entry; the
    // share list takes just these.
    bool cascadel = false;
};

// Builds the index argument of the collections' get_Item. A VT_I4 variant owns no memory, so
// callers need no VariantClear.
VARIANT Index(LONG n) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I4;
    v.lVal = n;
    return v;
}

// Every point of the project but the one named own, in page and point order.
std::vector<CProjectPoint> ProjectPoints(ICustomPointSite* site) {
    // A null site or a failure before the walk gives an empty list; a page or point that cannot be
    // fetched is skipped and the walk goes on. Each interface is released as soon as what it was
    // needed for has been obtained, so every early exit leaves nothing held.
    std::vector<CProjectPoint> out;
    if (!site) return out;
    // The point's own name is left out so that it cannot be offered as its own filter, share
    // source or output.
    BSTR ownName = nullptr;
    site->GetName(&ownName);
    const QString own = FromBstr(ownName);
    SysFreeString(ownName);
    IProject* project = nullptr;
    if (FAILED(site->GetProject(&project)) || !project) return out;
    IPages* pages = nullptr;
    // A failed call may leave the out pointer in doubt, so it is set to null and one test covers
    // both a failure and an empty answer. The same pattern is used for the points below.
    if (FAILED(project->get_Pages(&pages))) pages = nullptr;
    SafeRelease(project);
    if (!pages) return out;
    LONG pageCount = 0;
    pages->get_Count(&pageCount);
    // The host's collections count from 1, so the last index is the count itself.
    for (LONG p = 1; p <= pageCount; ++p) {
        IPage* page = nullptr;
        if (FAILED(pages->get_Item(Index(p), &page)) || !page) continue;
        IPoints* points = nullptr;
        if (FAILED(page->get_Points(&points))) points = nullptr;
        SafeRelease(page);
        if (!points) continue;
        LONG count = 0;
        points->get_Count(&count);
        for (LONG i = 1; i <= count; ++i) {
            IPoint* point = nullptr;
            if (FAILED(points->get_Item(Index(i), &point)) || !point) continue;
            BSTR name = nullptr;
            point->get_Name(&name);
            CProjectPoint entry;
            entry.name = FromBstr(name);
            SysFreeString(name);
            point->get_TypeCode(&entry.typeCode);
            if (entry.name != own) {
                // The type code is the cheap test and comes first; only entries with code 12 go on
                // to FromPoint, which queries the object and searches the module's live points.
                entry.cascadel = entry.typeCode == 12 && CCascadelPoint::FromPoint(point);
                out.push_back(entry);
            }
            SafeRelease(point);
        }
        SafeRelease(points);
    }
    SafeRelease(pages);
    return out;
}

// The host's point-type image list, from version 2.2.0.3 on; NULL before.
HIMAGELIST HostImages(CCascadelPoint& point) {
    // The version is checked before get_DesignImageList is called, so an older host is never asked
    // for it. A null result makes TypeIcon return empty icons.
    if (!point.Site() || !point.IsHostVersionAtLeast(QStringLiteral("2.2.0.3"))) return nullptr;
    IApplication* app = nullptr;
    if (FAILED(point.Site()->GetApplication(&app)) || !app) return nullptr;
    // The host passes the image list handle as an integer. The pages only read from the list and
    // do not destroy it.
    UINT_PTR list = 0;
    if (FAILED(app->get_DesignImageList(&list))) list = 0;
    SafeRelease(app);
    return reinterpret_cast<HIMAGELIST>(list);
}

QIcon TypeIcon(HIMAGELIST images, int32_t typeCode) {
    // Code 0 and codes past the end give an empty icon rather than a bad image index: with a list
    // of 12 images, codes 1 to 11 have a picture and 12 has none.
    if (!images || typeCode <= 0 || typeCode >= ImageList_GetImageCount(images)) return {};
    QIcon icon;
    // Two renderings of the same image, stored under the two icon modes CRowDelegate asks for when
    // it paints a plain or a selected row.
    icon.addPixmap(QPixmap::fromImage(ImageList_GetImage(images, typeCode, ILD_NORMAL)),
                   QIcon::Normal);
    icon.addPixmap(QPixmap::fromImage(ImageList_GetImage(images, typeCode, ILD_SELECTED)),
                   QIcon::Selected);
    return icon;
}

class CCascadelSheet;

// A page: filled from the point when first shown, written back on OK.
class CSheetPage : public QWidget {
public:
    // No parent is given here: the sheet's addTab puts the page under the tab widget, which then
    // owns it.
    CSheetPage(CCascadelSheet* sheet, const QString& title) : m_sheet(sheet), m_title(title) {}
    const QString& Title() const { return m_title; }
    // False until the page is first activated. While it is false the controls hold nothing from
    // the point, so they must be neither read nor written back.
    bool Exists() const { return m_exists; }
    // OnInitDialog runs once and before the first OnSetActive, so OnSetActive may rely on filled
    // controls. OnSetActive runs again each time the user returns to the tab, which is where a
    // page picks up changes made on others.
    void Activate() {
        if (!m_exists) {
            m_exists = true;
            OnInitDialog();
        }
        OnSetActive();
    }
    virtual void OnInitDialog() {}
    virtual void OnSetActive() {}
    // Called when the user leaves the tab, and for the current page once more before OK writes
    // anything back.
    virtual void OnKillActive() {}
    virtual void OnOK() {}

protected:
    CCascadelSheet* m_sheet;

private:
    QString m_title;
    bool m_exists = false;
};

class CColumnsPage;
class CDataPage;
class CAdvancedPage;
class CDynamicPage;

// The tabbed dialog itself: it activates pages as tabs change, passes the Columns page's state to
// the others and runs the write-back.
class CCascadelSheet final : public QDialog {
public:
    CCascadelSheet(CCascadelPoint& point, QWidget* parent);
    CCascadelPoint& Point() { return m_point; }
    CColumnsPage* Columns() { return m_columns; }
    CAdvancedPage* Advanced() { return m_advanced; }
    CDynamicPage* Dynamic() { return m_dynamic; }
    // The Columns page's rows (the point's columns before that page exists):
    // names and keys in order; and a list filled with those names.
    void CurrentColumns(QStringList* names, std::vector<int>* keys) const;
    // Leaves the list with no selection; a caller that wants to keep one reads it first and
    // restores it afterwards.
    void FillColumnList(QComboBox* list) const;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void OnTab(int index);
    void OnOk();

    // A reference, so the point must outlive the sheet; RunCascadelSheet sees to that by running
    // the sheet to its end inside one call.
    CCascadelPoint& m_point;
    QTabWidget* m_tabs;
    // Indexed by tab number, and walked in the same order by OnOk, so moving a page here changes
    // both the tabs and the order of the write-back.
    std::vector<CSheetPage*> m_pages;
    CColumnsPage* m_columns = nullptr;
    CAdvancedPage* m_advanced = nullptr;
    CDynamicPage* m_dynamic = nullptr;
    // -1 until the constructor opens the first tab.
    int m_current = -1;
};

// ---- Columns ----

class CColumnsPage final : public CSheetPage {
public:
    explicit CColumnsPage(CCascadelSheet* sheet) : CSheetPage(sheet, QStringLiteral("Columns")) {
        m_list = new QTreeWidget(this);
        m_list->setObjectName(ctl::kColumnList);
        m_list->setColumnCount(2);
        m_list->setHeaderLabels({QStringLiteral("Name"), QStringLiteral("Output To")});
        m_list->setColumnWidth(0, 200);
        m_list->setColumnWidth(1, 120);
        m_list->setRootIsDecorated(false);
        m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
        // Editing starts with the platform's edit key or with a click on a row that is already
        // selected, so a first click just selects.
        m_list->setEditTriggers(QAbstractItemView::EditKeyPressed |
                                QAbstractItemView::SelectedClicked);
        auto* add = new QPushButton(QStringLiteral("Add"), this);
        add->setObjectName(ctl::kColumnAdd);
        m_delete = new QPushButton(QStringLiteral("Delete"), this);
        m_delete->setObjectName(ctl::kColumnDelete);
        m_output = OwnerDrawnList(this, ctl::kOutputList);
        m_enforce = new QCheckBox(QStringLiteral("Enforce outputs"), this);
        m_enforce->setObjectName(ctl::kEnforce);
        auto* layout = new QGridLayout(this);
        layout->addWidget(m_list, 0, 0, 1, 3);
        layout->addWidget(add, 1, 0);
        layout->addWidget(m_delete, 1, 1);
        layout->addWidget(new QLabel(QStringLiteral("Output Selection To:"), this), 2, 0);
        layout->addWidget(m_output, 2, 1, 1, 2);
        layout->addWidget(m_enforce, 3, 0, 1, 3);
        connect(add, &QPushButton::clicked, this, [this] { OnAdd(); });
        connect(m_delete, &QPushButton::clicked, this, [this] { OnDelete(); });
        connect(m_list, &QTreeWidget::itemSelectionChanged, this, [this] { OnSelection(); });
        connect(m_list, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item, int c) {
            // Setting text or data here fires itemChanged again. That ends by itself, because
            // QTreeWidgetItem does not signal a value that stays the same. Example: clearing
            // "Display" puts "Display" back, while typing "Colour" makes "Colour" the name to
            // return to.
            if (c != 0) return;
            // A name may not be empty: the edit is refused.
            if (item->text(0).isEmpty()) item->setText(0, item->data(0, kNameRole).toString());
            item->setData(0, kNameRole, item->text(0));
        });
        // activated is emitted for a user's choice and not for setCurrentIndex, so OnSelection can
        // set the box to match a row without writing to the rows.
        connect(m_output, &QComboBox::activated, this, [this](int i) { OnOutputChosen(i); });
    }

    void OnInitDialog() override {
        CCascadelPoint& point = m_sheet->Point();
        // Each row's key is its column's index in the point, which is also where that column's
        // text sits in every item.
        for (size_t i = 0; i < point.m_columns.size(); ++i)
            AddRow(point.m_columns[i].name, point.m_columns[i].point, int(i));
        // New rows continue past the existing keys: with two columns the keys are 0 and 1, and the
        // first added row gets 2.
        m_nextKey = int(point.m_columns.size());
        m_images = HostImages(point);
        // "None" must stay the first entry: OnOutputChosen turns index 0 into an empty output, and
        // OnSelection shows index 0 for a row without one.
        m_output->addItem(QStringLiteral("None"), 0);
        for (const CProjectPoint& p : ProjectPoints(point.Site())) {
            m_output->addItem(TypeIcon(m_images, p.typeCode), p.name, p.typeCode);
        }
        // Adding to an empty combo box selects its first entry; with no row selected yet, the box
        // has to be blank.
        m_output->setCurrentIndex(-1);
        m_enforce->setChecked(point.m_expandLock != 0);
        m_delete->setEnabled(false);
        m_output->setEnabled(false);
    }

    void OnOK() override {
        CCascadelPoint& point = m_sheet->Point();
        point.m_expandLock = m_enforce->isChecked() ? 1 : 0;
        ColumnList columns;
        std::vector<int> keys;
        // Columns and keys are collected side by side, so position i in both describes the row now
        // standing at i.
        for (int i = 0; i < m_list->topLevelItemCount(); ++i) {
            const QTreeWidgetItem* row = m_list->topLevelItem(i);
            columns.push_back({row->text(0), row->text(1)});
            keys.push_back(row->data(0, kKeyRole).toInt());
        }
        // The items follow their columns by key.
        for (CCascadelItem& item : point.m_items) {
            // Built apart from the item, since the keys refer to the old layout, which must stay
            // readable until the last text is fetched. Example: with the two columns swapped the
            // keys are 1, 0, and the item (Red, r) becomes (r, Red).
            CCascadelItem moved;
            for (int key : keys) moved.append(ItemText(item, key));
            item = std::move(moved);
        }
        point.m_columns = std::move(columns);
        // Brings every item to the new number of columns, which the rest of the point's code
        // counts on.
        SizeItems(point.m_items, int(point.m_columns.size()));
    }

    // The rows as the other pages read them: names and keys in order.
    QStringList Names() const {
        // Includes edits not yet written to the point, which is how a renamed or added column
        // reaches the other pages before OK.
        QStringList names;
        for (int i = 0; i < m_list->topLevelItemCount(); ++i)
            names << m_list->topLevelItem(i)->text(0);
        return names;
    }
    // Parallel to Names(): entry i of both lists belongs to tree row i, so the two must be taken
    // together.
    std::vector<int> Keys() const {
        std::vector<int> keys;
        for (int i = 0; i < m_list->topLevelItemCount(); ++i)
            keys.push_back(m_list->topLevelItem(i)->data(0, kKeyRole).toInt());
        return keys;
    }

private:
    QTreeWidgetItem* AddRow(const QString& name, const QString& output, int key) {
        // Passing the tree to the constructor appends the row and hands it to the tree.
        auto* row = new QTreeWidgetItem(m_list, {name, output});
        row->setIcon(0, ModuleIcon(kColumnIconId));
        row->setData(0, kKeyRole, key);
        row->setData(0, kNameRole, name);
        // The flag belongs to the row as a whole, so it opens both cells for editing, not just the
        // name.
        row->setFlags(row->flags() | Qt::ItemIsEditable);
        return row;
    }
    void OnAdd() {
        // Keys are never reused while the sheet is open. If key 2 is added and deleted, the next
        // column gets 3; otherwise it would show the texts that the Data page's rows still hold
        // under 2.
        QTreeWidgetItem* row = AddRow(QStringLiteral("New Column"), QString(), m_nextKey++);
        // With the old selection gone, making the new row current leaves it as the one selected
        // row, so the output list applies to it alone.
        m_list->clearSelection();
        m_list->setCurrentItem(row);
        m_list->editItem(row, 0);
    }
    void OnDelete() {
        // selectedItems() returns a list of its own, so rows can be deleted while it is walked;
        // deleting a row also takes it out of the tree.
        for (QTreeWidgetItem* row : m_list->selectedItems()) delete row;
        m_delete->setEnabled(false);
        m_output->setEnabled(false);
        m_output->setCurrentIndex(-1);
    }
    void OnSelection() {
        const QList<QTreeWidgetItem*> selected = m_list->selectedItems();
        // An output is set for a single column, but any number of columns can be deleted at once.
        m_output->setEnabled(selected.size() == 1);
        m_delete->setEnabled(!selected.isEmpty());
        if (selected.size() != 1) {
            m_output->setCurrentIndex(-1);
            return;
        }
        const QString to = selected[0]->text(1);
        // A row without an output selects entry 0, "None".
        int found = 0;
        if (!to.isEmpty()) {
            // From here -1 means that no entry matches the row's output. The box then goes blank
            // while the row keeps its text, so the name survives unless the user picks another.
            found = -1;
            for (int i = 0; i < m_output->count() && found < 0; ++i)
                if (m_output->itemText(i).startsWith(to, Qt::CaseInsensitive)) found = i;
        }
        m_output->setCurrentIndex(found);
    }
    void OnOutputChosen(int index) {
        // "None" is stored as an empty text, which Init and PushOutputs take to mean that the
        // column has no output point.
        const QString name = index <= 0 ? QString() : m_output->itemText(index);
        for (QTreeWidgetItem* row : m_list->selectedItems()) row->setText(1, name);
    }

    QTreeWidget* m_list;
    QPushButton* m_delete;
    QComboBox* m_output;
    QCheckBox* m_enforce;
    HIMAGELIST m_images = nullptr;
    int m_nextKey = 0;
};

// ---- Item Properties ----

class CItemPropertiesDlg final : public QDialog {
public:
    CItemPropertiesDlg(QWidget* parent, const QStringList& names, const QStringList& values)
        : QDialog(parent) {
        setWindowTitle(QStringLiteral("Item Properties"));
        setFont(DialogFont());
        int top = 12;
        // One row per column, 26 pixels apart from 12 down. A value list shorter than the names,
        // such as the empty one OnAdd passes, leaves the remaining edits blank.
        for (qsizetype i = 0; i < names.size(); ++i, top += 26) {
            auto* label = new QLabel(names[i] + QLatin1Char(':'), this);
            label->setGeometry(16, top, 64, 18);
            label->setAlignment(Qt::AlignVCenter | Qt::AlignLeft);
            auto* edit = new QLineEdit(values.value(i), this);
            edit->setObjectName(ctl::kItemValue);
            edit->setGeometry(88, top, 256, 18);
            m_edits.push_back(edit);
        }
        auto* ok = new QPushButton(QStringLiteral("OK"), this);
        auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
        // Enter in any of the edits accepts the dialog, which lets a series of items be typed
        // without the mouse.
        ok->setDefault(true);
        ok->setGeometry(188, top, 75, 23);
        cancel->setGeometry(269, top, 75, 23);
        connect(ok, &QPushButton::clicked, this, &QDialog::accept);
        connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
        // The edits and the Cancel button both end at 344 (88 + 256 and 269 + 75), with a margin
        // of 16 beyond. Two columns put the buttons at 12 + 2 * 26 = 64 and make the dialog 64 +
        // 18 + 36 = 118 high.
        setFixedSize(344 + 16, top + 18 + 36);
        // Without columns there are no edits, and front() on an empty vector would be undefined.
        if (!m_edits.empty()) m_edits.front()->setFocus();
    }
    // One text per edit in the order of the names, so ByKey can pair them with the page's keys.
    QStringList Values() const {
        QStringList out;
        for (const QLineEdit* e : m_edits) out << TableText(e->text());
        return out;
    }

private:
    std::vector<QLineEdit*> m_edits;
};

// ---- Data ----

class CDataPage final : public CSheetPage {
public:
    explicit CDataPage(CCascadelSheet* sheet) : CSheetPage(sheet, QStringLiteral("Data")) {
        m_list = new QTreeWidget(this);
        m_list->setObjectName(ctl::kItemList);
        m_list->setRootIsDecorated(false);
        m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
        m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
        m_sharing = new QLabel(QStringLiteral("This Cascadel point is sharing data."), this);
        m_sharing->setObjectName(ctl::kSharingText);
        m_sharing->setAlignment(Qt::AlignCenter);
        auto button = [this](const char* name, const QString& text) {
            auto* b = new QPushButton(text, this);
            b->setObjectName(name);
            return b;
        };
        m_add = button(ctl::kItemAdd, QStringLiteral("Add..."));
        m_edit = button(ctl::kItemEdit, QStringLiteral("Edit..."));
        m_delete = button(ctl::kItemDelete, QStringLiteral("Delete"));
        m_up = button(ctl::kItemUp, QStringLiteral("Up"));
        m_down = button(ctl::kItemDown, QStringLiteral("Down"));
        m_import = button(ctl::kItemImport, QStringLiteral("Import..."));
        auto* buttons = new QHBoxLayout;
        for (QPushButton* b : {m_add, m_edit, m_delete, m_up, m_down, m_import})
            buttons->addWidget(b);
        auto* layout = new QVBoxLayout(this);
        layout->addWidget(m_list);
        layout->addWidget(m_sharing);
        layout->addLayout(buttons);
        connect(m_add, &QPushButton::clicked, this, [this] { OnAdd(); });
        connect(m_edit, &QPushButton::clicked, this, [this] { OnEdit(); });
        connect(m_list, &QTreeWidget::itemDoubleClicked, this, [this] { OnEdit(); });
        connect(m_delete, &QPushButton::clicked, this, [this] { OnDelete(); });
        connect(m_up, &QPushButton::clicked, this, [this] { Move(-1); });
        connect(m_down, &QPushButton::clicked, this, [this] { Move(1); });
        // The button has two uses: a plain click imports, a click with Shift held exports.
        connect(m_import, &QPushButton::clicked, this,
                [this] { ShiftHeld() ? OnExport() : OnImport(); });
        connect(m_list, &QTreeWidget::itemSelectionChanged, this, [this] { UpdateButtons(); });
    }

    void OnInitDialog() override;
    void OnSetActive() override;
    void OnOK() override;

private:
    void BuildListColumns();
    void ShowRow(QTreeWidgetItem* row) const {
        // Cell c shows the text stored under m_keys[c], not text c. A key the row has no text for,
        // such as that of a column just added, shows as blank.
        const QStringList values = row->data(0, kValuesRole).toStringList();
        for (size_t c = 0; c < m_keys.size(); ++c) row->setText(int(c), values.value(m_keys[c]));
    }
    // A row's texts by key from texts in list-column order.
    QStringList ByKey(const QStringList& inOrder, QStringList byKey = {}) const {
        // Texts under keys that are not in the list are left alone, so an edit does not disturb
        // what a row holds for other columns. Example: keys 1, 2 and texts (r, x) laid over (Red,
        // old) give (Red, r, x).
        for (size_t c = 0; c < m_keys.size(); ++c) {
            const int key = m_keys[c];
            // New keys lie past the end of older rows, so the list grows to reach them; the places
            // between are empty texts.
            if (byKey.size() <= key) byKey.resize(key + 1);
            byKey[key] = TableText(inOrder.value(qsizetype(c)));
        }
        return byKey;
    }
    QStringList InOrder(const QTreeWidgetItem* row) const {
        // The reverse of ByKey: with keys 1, 2 the stored (Red, r, x) comes out as (r, x). The
        // result has one text for each key, blank where the row has none.
        const QStringList values = row->data(0, kValuesRole).toStringList();
        QStringList out;
        for (int key : m_keys) out << values.value(key);
        return out;
    }
    QTreeWidgetItem* NewRow(const QStringList& byKey, int at) {
        auto* row = new QTreeWidgetItem;
        // The texts go in as data first, since ShowRow derives the visible cells from them; the
        // tree owns the row once it is inserted.
        row->setData(0, kValuesRole, byKey);
        m_list->insertTopLevelItem(at, row);
        ShowRow(row);
        return row;
    }
    void UpdateButtons() {
        // isVisible() is also false while the page has not been shown yet, so a hidden list counts
        // as having no selection only when the items come from elsewhere.
        const int n = m_list->isVisible() || !m_elsewhere ? int(m_list->selectedItems().size()) : 0;
        m_edit->setEnabled(!m_elsewhere && n == 1);
        m_delete->setEnabled(!m_elsewhere && n >= 1);
        m_up->setEnabled(!m_elsewhere && n >= 1);
        m_down->setEnabled(!m_elsewhere && n >= 1);
    }
    std::vector<QTreeWidgetItem*> SelectedInOrder() const {
        // Walks the tree from top to bottom because selectedItems() promises no row order, and
        // OnAdd, Move and the export depend on it.
        std::vector<QTreeWidgetItem*> rows;
        for (int i = 0; i < m_list->topLevelItemCount(); ++i)
            if (m_list->topLevelItem(i)->isSelected()) rows.push_back(m_list->topLevelItem(i));
        return rows;
    }
    void OnAdd();
    void OnEdit();
    void OnDelete();
    void Move(int step);
    void OnImport();
    void OnExport();

    QTreeWidget* m_list;
    QLabel* m_sharing;
    QPushButton *m_add, *m_edit, *m_delete, *m_up, *m_down, *m_import;
    // m_keys[c] is the key of list column c and m_names[c] its heading. Both are taken from the
    // sheet in one call, so their lengths agree.
    std::vector<int> m_keys;
    QStringList m_names;
    // Set while the items are shared or loaded from a file. It is worked out on each activation,
    // and it blocks editing, import, export and the write-back.
    bool m_elsewhere = false;
};

// ---- Appearance ----

class CAppearancePage final : public CSheetPage {
public:
    explicit CAppearancePage(CCascadelSheet* sheet)
        : CSheetPage(sheet, QStringLiteral("Appearance")) {
        m_display = new QLineEdit(this);
        m_display->setObjectName(ctl::kDisplayFormat);
        m_output = new QLineEdit(this);
        m_output->setObjectName(ctl::kOutputFormat);
        m_columns = OwnerDrawnList(this, ctl::kFormatColumns);
        m_width = new QComboBox(this);
        m_width->setObjectName(ctl::kWidth);
        m_width->addItem(QStringLiteral("Full Width"));
        // The position in this list is the stored size: entry 0 is full width, and entry n reads 2
        // * n characters. "10 characters" is entry 5, which the point turns into 5 * 15 + 10 = 85
        // pixels.
        for (int n = 2; n <= 26; n += 2) m_width->addItem(QStringLiteral("%1 characters").arg(n));
        m_multi = new QCheckBox(QStringLiteral("Enable multiple selection"), this);
        m_multi->setObjectName(ctl::kMultiSelect);
        auto* layout = new QGridLayout(this);
        layout->addWidget(
            new QLabel(QStringLiteral("Choose the text format that will appear in the drop list:"),
                       this),
            0, 0, 1, 2);
        layout->addWidget(m_display, 1, 0, 1, 2);
        layout->addWidget(
            new QLabel(
                QStringLiteral("Choose the text format that will be saved in the session data:"),
                this),
            2, 0, 1, 2);
        layout->addWidget(m_output, 3, 0, 1, 2);
        layout->addWidget(new QLabel(QStringLiteral("Add Column Value to Format:"), this), 4, 0);
        layout->addWidget(m_columns, 4, 1);
        layout->addWidget(new QLabel(QStringLiteral("Width:"), this), 5, 0);
        layout->addWidget(m_width, 5, 1);
        layout->addWidget(m_multi, 6, 0, 1, 2);
        layout->setRowStretch(7, 1);
        // Both format edits are watched for focus, so that the page knows which of them a chosen
        // column belongs in.
        m_display->installEventFilter(this);
        m_output->installEventFilter(this);
        connect(m_columns, &QComboBox::activated, this, [this](int i) { OnColumnChosen(i); });
    }
    void OnInitDialog() override {
        CCascadelPoint& point = m_sheet->Point();
        m_display->setText(point.m_displayFormat);
        m_output->setText(point.m_outputFormat);
        // The list ends at entry 13, while a loaded size may be as large as 1000; a larger one
        // shows as the widest entry.
        m_width->setCurrentIndex(std::clamp(int(point.m_size), 0, m_width->count() - 1));
        m_multi->setChecked(point.m_multiSelect != 0);
        // A target from the start, so a column can be chosen before either edit has had the focus.
        m_target = m_display;
    }
    void OnSetActive() override;
    void OnOK() override {
        CCascadelPoint& point = m_sheet->Point();
        point.m_displayFormat = m_display->text();
        point.m_outputFormat = m_output->text();
        point.m_size = m_width->currentIndex();
        point.m_multiSelect = m_multi->isChecked() ? 1 : 0;
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Opening the column list takes the focus away from the edit, so the last one focused has
        // to be remembered here.
        if (event->type() == QEvent::FocusIn && (watched == m_display || watched == m_output))
            m_target = static_cast<QLineEdit*>(watched);
        return CSheetPage::eventFilter(watched, event);
    }

private:
    void OnColumnChosen(int index) {
        if (index < 0) return;
        const QString name = m_columns->itemText(index);
        // Blank again after each choice: the list works as a menu and holds no setting of its own.
        m_columns->setCurrentIndex(-1);
        // insert() puts the text at the cursor, in place of any selected text. Choosing the column
        // Value adds "<% Value %>", the form the default formats have.
        m_target->insert(QStringLiteral("<% %1 %>").arg(name));
        m_target->setFocus();
    }

    QLineEdit* m_display;
    QLineEdit* m_output;
    QLineEdit* m_target = nullptr;
    QComboBox* m_columns;
    QComboBox* m_width;
    QCheckBox* m_multi;
};

// ---- Advanced ----

class CAdvancedPage final : public CSheetPage {
public:
    explicit CAdvancedPage(CCascadelSheet* sheet) : CSheetPage(sheet, QStringLiteral("Advanced")) {
        m_filter = new QCheckBox(QStringLiteral("Filter where point:"), this);
        m_filter->setObjectName(ctl::kFilterCheck);
        m_filterPoint = OwnerDrawnList(this, ctl::kFilterPoint);
        m_filterColumn = OwnerDrawnList(this, ctl::kFilterColumn);
        m_filterAll = new QCheckBox(
            QStringLiteral("Display all items when filter condition is empty."), this);
        m_filterAll->setObjectName(ctl::kFilterAll);
        m_share = new QCheckBox(QStringLiteral("Share data from another Cascadel point:"), this);
        m_share->setObjectName(ctl::kShareCheck);
        m_sharePoint = OwnerDrawnList(this, ctl::kSharePoint);
        auto* layout = new QGridLayout(this);
        layout->addWidget(m_filter, 0, 0);
        layout->addWidget(m_filterPoint, 0, 1);
        layout->addWidget(new QLabel(QStringLiteral("matches column:"), this), 1, 0);
        layout->addWidget(m_filterColumn, 1, 1);
        layout->addWidget(m_filterAll, 2, 0, 1, 2);
        layout->addWidget(m_share, 3, 0);
        layout->addWidget(m_sharePoint, 3, 1);
        layout->setRowStretch(4, 1);
        // clicked comes from the user alone, not from setChecked, which is why OnInitDialog calls
        // Enable() itself.
        connect(m_filter, &QCheckBox::clicked, this, [this] { Enable(); });
        connect(m_share, &QCheckBox::clicked, this, [this] { Enable(); });
    }
    void OnInitDialog() override {
        CCascadelPoint& point = m_sheet->Point();
        const HIMAGELIST images = HostImages(point);
        // One walk through the project fills both lists: any other point can filter, but just live
        // Cascadel points can share.
        for (const CProjectPoint& p : ProjectPoints(point.Site())) {
            m_filterPoint->addItem(TypeIcon(images, p.typeCode), p.name, p.typeCode);
            if (p.cascadel) m_sharePoint->addItem(ModuleIcon(kPointIconId), p.name, p.typeCode);
        }
        // The first entry added became current by itself; without this an unused filter or share
        // would appear to name that point.
        m_filterPoint->setCurrentIndex(-1);
        m_sharePoint->setCurrentIndex(-1);
        m_filter->setChecked(!point.m_filterPoint.isEmpty());
        m_share->setChecked(!point.m_sharePoint.isEmpty());
        m_filterAll->setChecked(point.m_filterAll != 0);
        // The filter column is not selected here, since its list is still empty; OnSetActive,
        // which follows directly, fills it and selects the stored column.
        if (m_filter->isChecked()) SelectComboText(m_filterPoint, point.m_filterPoint);
        if (m_share->isChecked()) SelectComboText(m_sharePoint, point.m_sharePoint);
        Enable();
    }
    void OnSetActive() override;
    void OnOK() override {
        CCascadelPoint& point = m_sheet->Point();
        point.m_filterAll = m_filterAll->isChecked() ? 1 : 0;
        // Cleared first, so an unticked box leaves its names empty. The point has no separate flag
        // for either feature: an empty name is what turns filtering or sharing off.
        point.m_filterPoint.clear();
        point.m_filterColumn.clear();
        point.m_sharePoint.clear();
        if (m_filter->isChecked()) {
            point.m_filterPoint = m_filterPoint->currentText();
            point.m_filterColumn = m_filterColumn->currentText();
        }
        if (m_share->isChecked()) point.m_sharePoint = m_sharePoint->currentText();
    }
    // The state of the box as it stands, before OK; the Data page uses it to decide whether its
    // rows apply.
    bool Sharing() const { return m_share->isChecked(); }

private:
    void Enable() {
        m_filterPoint->setEnabled(m_filter->isChecked());
        m_filterColumn->setEnabled(m_filter->isChecked());
        m_filterAll->setEnabled(m_filter->isChecked());
        m_sharePoint->setEnabled(m_share->isChecked());
    }

    QCheckBox* m_filter;
    QComboBox* m_filterPoint;
    QComboBox* m_filterColumn;
    QCheckBox* m_filterAll;
    QCheckBox* m_share;
    QComboBox* m_sharePoint;
};

// ---- Dynamic ----

class CDynamicPage final : public CSheetPage {
public:
    explicit CDynamicPage(CCascadelSheet* sheet) : CSheetPage(sheet, QStringLiteral("Dynamic")) {
        auto check = [this](const char* name, const QString& text) {
            auto* c = new QCheckBox(text, this);
            c->setObjectName(name);
            return c;
        };
        m_local = check(ctl::kLocalCheck,
                        QStringLiteral("Load data from a text file stored on the Pocket PC:"));
        m_localPath = new QLineEdit(this);
        m_localPath->setObjectName(ctl::kLocalPath);
        m_desktop = check(ctl::kDesktopCheck, QStringLiteral("Load data from a text file:"));
        m_desktopPath = new QLineEdit(this);
        m_desktopPath->setObjectName(ctl::kDesktopPath);
        m_saveRow = new CWrappedCheck(
            QStringLiteral(
                "Save the newly loaded data in the project.  Wireless Pocket PCs will be "
                "prompted to automatically download the latest version of the project, "
                "with the new data included."),
            ctl::kDesktopSave, this);
        m_save = m_saveRow->Box();
        m_monitorRow = new CWrappedCheck(
            QStringLiteral(
                "Monitor the text file on the PC for changes while the project is open."),
            ctl::kDesktopMonitor, this);
        m_monitor = m_monitorRow->Box();
        auto* layout = new QVBoxLayout(this);
        for (QWidget* w : std::initializer_list<QWidget*>{m_local, m_localPath, m_desktop,
                                                          m_desktopPath, m_saveRow, m_monitorRow})
            layout->addWidget(w);
        layout->addStretch(1);
        connect(m_local, &QCheckBox::clicked, this, [this] { Enable(); });
        connect(m_desktop, &QCheckBox::clicked, this, [this] { Enable(); });
    }
    void OnInitDialog() override {
        CCascadelPoint& point = m_sheet->Point();
        // The path doubles as the setting: a stored path ticks the box, and OnOK stores an empty
        // one when the box is not ticked.
        m_local->setChecked(!point.m_localPath.isEmpty());
        // The sample path is just a suggestion in a disabled edit; it reaches the point only if
        // the user ticks the box.
        m_localPath->setText(point.m_localPath.isEmpty()
                                 ? QStringLiteral("\\My Documents\\data.txt")
                                 : point.m_localPath);
        m_desktop->setChecked(!point.m_desktopPath.isEmpty());
        m_desktopPath->setText(point.m_desktopPath.isEmpty() ? QStringLiteral("C:\\data.txt")
                                                             : point.m_desktopPath);
        m_save->setChecked(point.m_desktopSave != 0);
        m_monitor->setChecked(point.m_desktopMonitor != 0);
        Enable();
    }
    void OnOK() override {
        CCascadelPoint& point = m_sheet->Point();
        point.m_localPath = m_local->isChecked() ? m_localPath->text() : QString();
        point.m_desktopPath = m_desktop->isChecked() ? m_desktopPath->text() : QString();
        point.m_desktopSave = m_save->isChecked() ? 1 : 0;
        // Monitoring needs the save setting too: StartOrStopMonitor starts the timer only when
        // both are on.
        point.m_desktopMonitor = m_monitor->isChecked() ? 1 : 0;
    }
    // Either file counts: with a handheld path alone, the Data page also treats the items as
    // coming from elsewhere.
    bool LoadsAFile() const { return m_local->isChecked() || m_desktop->isChecked(); }

private:
    void Enable() {
        m_localPath->setEnabled(m_local->isChecked());
        m_desktopPath->setEnabled(m_desktop->isChecked());
        // Disabling the row rather than its box greys the caption along with it.
        m_saveRow->setEnabled(m_desktop->isChecked());
        m_monitorRow->setEnabled(m_desktop->isChecked());
    }

    QCheckBox *m_local, *m_desktop, *m_save, *m_monitor;
    CWrappedCheck *m_saveRow, *m_monitorRow;
    QLineEdit *m_localPath, *m_desktopPath;
};

// ---- the pages that read the Columns page ----

void CCascadelSheet::CurrentColumns(QStringList* names, std::vector<int>* keys) const {
    // Once the page exists its rows are the truth, even before OK, including deleted, renamed and
    // reordered columns.
    if (m_columns->Exists()) {
        *names = m_columns->Names();
        *keys = m_columns->Keys();
        return;
    }
    names->clear();
    keys->clear();
    for (size_t i = 0; i < m_point.m_columns.size(); ++i) {
        *names << m_point.m_columns[i].name;
        // The same numbering the Columns page gives its first rows, so keys from either source
        // mean the same columns.
        keys->push_back(int(i));
    }
}

void CCascadelSheet::FillColumnList(QComboBox* list) const {
    QStringList names;
    std::vector<int> keys;
    CurrentColumns(&names, &keys);
    list->clear();
    const QIcon icon = ModuleIcon(kColumnIconId);
    for (const QString& n : names) list->addItem(icon, n);
    // addItem made the first column current; callers expect an empty selection.
    list->setCurrentIndex(-1);
}

void CDataPage::OnInitDialog() {
    // The keys must be in place before the first NewRow, because ShowRow uses them to fill the
    // cells.
    m_sheet->CurrentColumns(&m_names, &m_keys);
    BuildListColumns();
    // A point's item holds its texts by column index, which is each column's key.
    for (const CCascadelItem& item : m_sheet->Point().m_items)
        NewRow(item, m_list->topLevelItemCount());
}

void CDataPage::BuildListColumns() {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // A tree needs at least one column, so a point without any gets a single one with a blank
    // heading.
    m_list->setColumnCount(std::max<int>(1, int(m_names.size())));
    m_list->setHeaderLabels(m_names.isEmpty() ? QStringList{QString()} : m_names);
    // Until the list has been laid out its width may be 0, and 400 stands in for it. Three columns
    // then get 400 / 3 = 133 pixels each.
    const int width = m_list->viewport()->width() > 0 ? m_list->viewport()->width() - 4 : 400;
    for (qsizetype c = 0; c < m_names.size(); ++c)
        m_list->setColumnWidth(int(c), width / int(std::max<qsizetype>(1, m_names.size())));
    // The same cell may now stand for another key, so every row is drawn afresh from its stored
    // texts.
    for (int i = 0; i < m_list->topLevelItemCount(); ++i) ShowRow(m_list->topLevelItem(i));
    QApplication::restoreOverrideCursor();
}

void CDataPage::OnSetActive() {
    CCascadelPoint& point = m_sheet->Point();
    const CAdvancedPage* advanced = m_sheet->Advanced();
    const CDynamicPage* dynamic = m_sheet->Dynamic();
    // The other pages' boxes decide if those pages have been opened, since the user may have
    // changed them without pressing OK; otherwise the point's own fields do.
    const bool sharing =
        advanced && advanced->Exists() ? advanced->Sharing() : !point.m_sharePoint.isEmpty();
    const bool file = dynamic && dynamic->Exists()
                          ? dynamic->LoadsAFile()
                          : !point.m_localPath.isEmpty() || !point.m_desktopPath.isEmpty();
    m_elsewhere = sharing || file;
    m_list->setVisible(!m_elsewhere);
    m_sharing->setVisible(m_elsewhere);
    m_add->setEnabled(!m_elsewhere);
    m_import->setEnabled(!m_elsewhere);
    // The rows are hidden rather than removed, so they return, with the current columns, once
    // sharing and file loading are switched off.
    if (!m_elsewhere) {
        m_sheet->CurrentColumns(&m_names, &m_keys);
        BuildListColumns();
    }
    UpdateButtons();
}

void CDataPage::OnOK() {
    // With the items coming from elsewhere, the point's own list is not replaced by the hidden
    // rows.
    if (m_elsewhere) return;
    m_sheet->CurrentColumns(&m_names, &m_keys);  // the columns as the Columns page left them
    CCascadelPoint& point = m_sheet->Point();
    // Rebuilt from the rows, not from m_items: the Columns page has just put those in the new
    // order, whereas the rows still hold their texts by key. Texts under the key of a deleted
    // column are dropped here, as InOrder asks just for the listed keys.
    point.m_items.clear();
    for (int i = 0; i < m_list->topLevelItemCount(); ++i)
        point.m_items.push_back(InOrder(m_list->topLevelItem(i)));
    SizeItems(point.m_items, int(point.m_columns.size()));
}

void CDataPage::OnAdd() {
    const std::vector<QTreeWidgetItem*> selected = SelectedInOrder();
    // New rows go in above the topmost selected row, or at the end when none is selected.
    int at = selected.empty() ? m_list->topLevelItemCount()
                              : m_list->indexOfTopLevelItem(selected.front());
    m_list->clearSelection();
    for (;;) {
        CItemPropertiesDlg dialog(this, m_names, {});
        // Cancel ends the series but keeps the rows already added in it.
        if (dialog.exec() != QDialog::Accepted) return;
        // at moves on with each row, so a series keeps the order it was typed in: with A and B in
        // the list and B selected, adding X and Y gives A, X, Y, B.
        QTreeWidgetItem* row = NewRow(ByKey(dialog.Values()), at++);
        m_list->scrollToItem(row);
        // Shift held while accepting opens the dialog again for the next item.
        if (!ShiftHeld()) return;
    }
}

void CDataPage::OnEdit() {
    const std::vector<QTreeWidgetItem*> selected = SelectedInOrder();
    // Double-clicks come here without passing the Edit button's enabled state, so the conditions
    // are checked again. Of several selected rows the topmost is edited.
    if (m_elsewhere || selected.empty()) return;
    QTreeWidgetItem* row = selected.front();
    CItemPropertiesDlg dialog(this, m_names, InOrder(row));
    if (dialog.exec() != QDialog::Accepted) return;
    // The row's present texts are passed as the base, so those under keys that are not shown
    // outlast the edit.
    row->setData(0, kValuesRole, ByKey(dialog.Values(), row->data(0, kValuesRole).toStringList()));
    ShowRow(row);
}

void CDataPage::OnDelete() {
    const std::vector<QTreeWidgetItem*> selected = SelectedInOrder();
    if (selected.empty()) return;
    // A single row goes without a question; two or more need a Yes.
    if (selected.size() > 1 &&
        Prompts().MessageBox(FormatString(IDS_DELETE_ITEMS, {int(selected.size())}), QString(),
                             MB_YESNO | MB_ICONQUESTION) != IDYES)
        return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // Repainting is held back until the last row is gone, which matters for long selections.
    m_list->setUpdatesEnabled(false);
    for (QTreeWidgetItem* row : selected) delete row;
    m_list->setUpdatesEnabled(true);
    QApplication::restoreOverrideCursor();
    for (QPushButton* b : {m_edit, m_delete, m_up, m_down}) b->setEnabled(false);
}

void CDataPage::Move(int step) {
    const int count = m_list->topLevelItemCount();
    const std::vector<QTreeWidgetItem*> selected = SelectedInOrder();
    if (selected.empty()) return;
    const int first = m_list->indexOfTopLevelItem(selected.front());
    const int last = m_list->indexOfTopLevelItem(selected.back());
    // The selection moves as a whole or not at all: if its first row is already at the top, Up
    // does nothing, even when other selected rows below could still move.
    if ((step < 0 && first == 0) || (step > 0 && last == count - 1)) return;
    QTreeWidgetItem* current = m_list->currentItem();
    auto swap = [&](QTreeWidgetItem* row) {
        // Looked up anew for each row, because the moves before it have shifted positions.
        const int at = m_list->indexOfTopLevelItem(row);
        QTreeWidgetItem* taken = m_list->takeTopLevelItem(at);
        m_list->insertTopLevelItem(at + step, taken);
        // Taking a row out of the tree drops its selection, which has to be set again for the next
        // press of the button.
        taken->setSelected(true);
    };
    // The row on the leading side goes first, so selected neighbours never pass each other. Moving
    // B and C up in A, B, C gives B, A, C and then B, C, A; starting with C would give A, C, B and
    // then A, B, C again.
    if (step < 0)
        std::for_each(selected.begin(), selected.end(), swap);
    else
        std::for_each(selected.rbegin(), selected.rend(), swap);
    // Taking rows out also moves the current item; NoUpdate puts it back without touching the
    // selection just restored.
    if (current) m_list->setCurrentItem(current, 0, QItemSelectionModel::NoUpdate);
    m_list->scrollToItem(step < 0 ? selected.front() : selected.back());
}

void CDataPage::OnImport() {
    if (m_elsewhere) return;
    FileDialogRequest request;
    request.filter = LoadString(IDS_TEXT_FILTER);
    request.defaultExt = QStringLiteral("txt");
    request.hideReadOnly = TRUE;
    request.promptOverwrite = TRUE;
    const QString path = FileDialogs().Run(request, this);
    if (path.isEmpty()) return;
    // The items are read into a list of their own, so a file that is refused adds no rows.
    ItemList read;
    if (!ReadItemFile(path, int(m_keys.size()), read, [](const QString& text) {
            Prompts().MessageBox(text, QString(), MB_OK | MB_ICONWARNING);
        }))
        return;
    // The file's fields follow the columns as shown, so ByKey files them under the present keys;
    // the rows go after those already there.
    for (const CCascadelItem& item : read) NewRow(ByKey(item), m_list->topLevelItemCount());
}

void CDataPage::OnExport() {
    if (m_elsewhere) return;
    FileDialogRequest request;
    request.save = TRUE;
    request.filter = LoadString(IDS_TEXT_FILTER);
    request.defaultExt = QStringLiteral("txt");
    request.hideReadOnly = TRUE;
    request.promptOverwrite = TRUE;
    const QString path = FileDialogs().Run(request, this);
    if (path.isEmpty()) return;
    // A selection exports just its rows; with none selected, the whole list is written.
    std::vector<QTreeWidgetItem*> rows = SelectedInOrder();
    if (rows.empty())
        for (int i = 0; i < m_list->topLevelItemCount(); ++i)
            rows.push_back(m_list->topLevelItem(i));
    std::vector<QStringList> texts;
    for (const QTreeWidgetItem* row : rows) texts.push_back(InOrder(row));
    QFile file(path);
    // The steps stop at the first failure, and one message covers opening, writing and flushing.
    // flush() is part of the test because a write may only have reached QFile's buffer.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(FormatItemFile(texts)) < 0 || !file.flush()) {
        Prompts().MessageBox(FormatString(IDS_EXPORT_FAILED, {path}), QString(),
                             MB_OK | MB_ICONWARNING);
    }
}

// Refilled on every activation, so columns added or renamed meanwhile are offered.
void CAppearancePage::OnSetActive() { m_sheet->FillColumnList(m_columns); }

void CAdvancedPage::OnSetActive() {
    // Read before the list is refilled, which would clear it. An empty list means nothing has been
    // chosen here yet, so the stored column counts; later it is the user's current choice.
    const QString remembered = m_filterColumn->count() == 0 ? m_sheet->Point().m_filterColumn
                                                            : m_filterColumn->currentText();
    m_sheet->FillColumnList(m_filterColumn);
    SelectComboText(m_filterColumn, remembered);
}

// ---- the sheet ----

CCascadelSheet::CCascadelSheet(CCascadelPoint& point, QWidget* parent)
    : QDialog(parent), m_point(point) {
    setWindowTitle(LoadString(IDS_SHEET_CAPTION));
    setWindowIcon(ModuleIcon(kPointIconId));
    setFont(DialogFont());
    m_tabs = new QTabWidget(this);
    m_tabs->setObjectName(ctl::kTabs);
    // These three are kept by name because the sheet or the Data page asks them for their state;
    // the other two are reached through m_pages alone.
    m_columns = new CColumnsPage(this);
    m_advanced = new CAdvancedPage(this);
    m_dynamic = new CDynamicPage(this);
    m_pages = {m_columns, new CDataPage(this), new CAppearancePage(this), m_advanced, m_dynamic};
    for (CSheetPage* page : m_pages) m_tabs->addTab(page, page->Title());
    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    ok->setDefault(true);
    auto* buttons = new QHBoxLayout;
    // 6 - 11 is -5, which brings an outer margin of 11 pixels down to 6.
    buttons->setContentsMargins(6 - 11, 0, 0, 0);  // OK 6 pixels from the left
    buttons->addWidget(ok);
    buttons->addSpacing(5 - buttons->spacing());
    buttons->addWidget(cancel);
    buttons->addStretch(1);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_tabs);
    layout->addLayout(buttons);
    layout->addSpacing(10);  // room for the credit line
    connect(ok, &QPushButton::clicked, this, [this] { OnOk(); });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_tabs, &QTabWidget::currentChanged, this, [this](int i) { OnTab(i); });
    resize(460, 400);
    // The tab widget made its first tab current while the pages were added, before currentChanged
    // was connected, so the first page has to be activated by hand.
    OnTab(0);
}

void CCascadelSheet::OnTab(int index) {
    // currentChanged sends -1 when there is no current tab; an unchanged index needs no second
    // activation.
    if (index == m_current || index < 0) return;
    if (m_current >= 0) m_pages[size_t(m_current)]->OnKillActive();
    m_current = index;
    CSheetPage* page = m_pages[size_t(index)];
    // Tested before Activate() makes Exists() true, so the fonts are set once for each page,
    // before its controls are filled.
    if (!page->Exists()) {
        page->setFont(DialogFont());
        for (QWidget* child : page->findChildren<QWidget*>()) child->setFont(DialogFont());
    }
    page->Activate();
}

void CCascadelSheet::OnOk() {
    if (m_current >= 0) m_pages[size_t(m_current)]->OnKillActive();
    // Pages never opened are skipped: their controls hold defaults, and writing those back would
    // wipe the point's settings.
    for (CSheetPage* page : m_pages)
        if (page->Exists()) page->OnOK();
    accept();
}

void CCascadelSheet::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setFont(DialogFont());
    p.setPen(QColor(128, 128, 128));
    // The text is drawn on the dialog's own surface at the bottom right, where the constructor
    // keeps a strip free of child widgets.
    p.drawText(rect().adjusted(2, 2, -2, -2), Qt::AlignRight | Qt::AlignBottom | Qt::TextSingleLine,
               LoadString(IDS_CREDIT));
}

}  // namespace

// True means OK was pressed and the opened pages have written to the point. exec() handles events
// while it waits, so Configure sets m_busy around this call to keep OnTimer from reloading the
// items under the open sheet.
bool RunCascadelSheet(CCascadelPoint& point) {
    HWND page = nullptr;
    if (point.Site()) point.Site()->GetHWND(&page);
    // Without a page window the sheet has no parent and opens as a top-level window.
    CCascadelSheet sheet(point, page ? GetWindowWidget(page) : nullptr);
    return sheet.exec() == QDialog::Accepted;
}

}  // namespace cascadel
