// The Cascadel's property sheet through Configure: the sheet's frame, OK and
// Cancel, the Columns page with values that keep their columns, the Data
// page's table, item dialog, import and export, the Appearance page's format
// helper, the Advanced page's point lists and the Dynamic page's paths, and
// the desktop file's watch while the sheet is open.
#include "tests/cascadel/CascadelFixture.h"

#include "platform/win/FileDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

using namespace cascadel;

namespace {

// Opens the sheet with RunSheet, works its live Qt widgets in a callback, closes it and compares
// what the point has saved. Configure is modal, so the callback runs inside that call, and the
// sheet member points to the dialog only for that time; Find and Page therefore work only within
// the callback. ItemDialog nests a second modal dialog in the same way, while scripted prompts and
// file dialogs supply the other answers, which must be queued before the click that asks for them.
class CascadelSheetTest : public CascadelTest {
protected:
    // Configure through the sheet, filled in by fill, then OK (its own button,
    // so the pages write back) or Cancel. Answers what Configure answered.
    BOOL RunSheet(CCustomPointHost* point, const std::function<void(QDialog*)>& fill,
                  bool cancel = false) {
        BOOL changed = FALSE;
        // WithDialog starts the call and passes the dialog with this title to the handler. Its
        // false answer means that no such dialog came up.
        EXPECT_TRUE(WithDialog(
            "Cascadel Properties",
            [&](QDialog* d) {
                // Set before fill runs, because Find searches from here.
                sheet = d;
                fill(d);
                // If fill has closed the dialog itself, no button is clicked. An ASSERT that fails
                // in fill leaves only fill, so the button is still clicked afterwards.
                if (d->isVisible()) Button(d, cancel ? "Cancel" : "OK")->click();
                // Cleared so that a later Find reports a missing widget instead of reaching into a
                // closed dialog.
                sheet = nullptr;
            },
            [&] { changed = point->Configure(); }))
            << "the sheet ran";
        return changed;
    }
    static QPushButton* Button(QWidget* w, const QString& text) {
        // Compares the whole text and answers nullptr when nothing matches, which is also how a
        // test shows that a button is absent.
        for (QPushButton* b : w->findChildren<QPushButton*>())
            if (b->text() == text) return b;
        return nullptr;
    }
    template <class W>
    W* Find(const char* name) const {
        // Searches the whole tree below the sheet, so widgets on pages not in front are found too.
        // Both the name and the type W must match. A miss is reported by name and still returned
        // as nullptr.
        W* w = sheet ? sheet->findChild<W*>(name) : nullptr;
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    // Indexes follow the tab order from 0: Columns, Data, Appearance, Advanced, Dynamic.
    void Page(int index) const { Find<QTabWidget>(ctl::kTabs)->setCurrentIndex(index); }
    static QStringList Texts(const QComboBox* list) {
        QStringList out;
        for (int i = 0; i < list->count(); ++i) out << list->itemText(i);
        return out;
    }
    static QStringList Row(const QTreeWidget* tree, int row) {
        QStringList out;
        // The row must exist, since topLevelItem answers nullptr outside the range.
        const QTreeWidgetItem* item = tree->topLevelItem(row);
        for (int c = 0; c < tree->columnCount(); ++c) out << item->text(c);
        return out;
    }
    static QStringList Headers(const QTreeWidget* tree) {
        QStringList out;
        for (int c = 0; c < tree->columnCount(); ++c) out << tree->headerItem()->text(c);
        return out;
    }
    // Runs call, whose item dialog gets values (OK) or is cancelled (no values).
    bool ItemDialog(const QStringList& values, const std::function<void()>& call,
                    QStringList* shown = nullptr) {
        return WithDialog(
            "Item Properties",
            [&](QDialog* d) {
                // The value fields share one object name, so they are told apart by their order,
                // which is taken to be the column order.
                const QList<QLineEdit*> edits = d->findChildren<QLineEdit*>(ctl::kItemValue);
                if (shown) {
                    // Taken before the fields are changed, so the caller gets what the dialog
                    // offered at first.
                    shown->clear();
                    for (QLineEdit* e : edits) *shown << e->text();
                }
                if (values.isEmpty()) return d->reject();
                // With fewer values than fields, the remaining fields keep what they showed.
                for (qsizetype i = 0; i < edits.size() && i < values.size(); ++i)
                    edits[i]->setText(values[i]);
                Button(d, "OK")->click();
            },
            call);
    }
    // The raw item text: values row after row, each closed by a TAB. Keys are read back in lower
    // case although Table writes them capitalised.
    QString Items(CCustomPointHost* point) { return Saved(point).GetValueText("chunk.1"); }

    QDialog* sheet = nullptr;
    CScriptedFileDialogs files;
};

}  // namespace

TEST_F(CascadelSheetTest, TheSheetAndItsOkAndCancel) {
    CCustomPointHost* point = NewList("List");
    // The whole project is compared byte by byte, so a stray write to another setting shows as
    // well.
    const std::vector<BYTE> before = ProjectBytes(project.get());
    EXPECT_FALSE(RunSheet(
        point,
        [&](QDialog* d) {
            // The pictures are for looking at; whether they could be saved is not checked.
            QDir().mkpath(ORDL_TEST_OUTPUT_DIR);
            d->grab().save(QDir(ORDL_TEST_OUTPUT_DIR).filePath("cascadel_sheet.png"));
            auto* tabs = Find<QTabWidget>(ctl::kTabs);
            QStringList titles;
            for (int i = 0; i < tabs->count(); ++i) titles << tabs->tabText(i);
            EXPECT_EQ(titles,
                      QStringList({"Columns", "Data", "Appearance", "Advanced", "Dynamic"}));
            EXPECT_EQ(Button(d, "Apply"), nullptr);
            EXPECT_EQ(Button(d, "Help"), nullptr);
            EXPECT_LT(Button(d, "OK")->x(), Button(d, "Cancel")->x());
            EXPECT_LT(Button(d, "Cancel")->x(), d->width() / 2) << "at the left";
            // Brings each page to the front once, so that merely showing a page is also covered by
            // the Cancel check.
            for (int i = 0; i < tabs->count(); ++i) {
                Page(i);
                d->grab().save(
                    QDir(ORDL_TEST_OUTPUT_DIR).filePath(QString("cascadel_sheet_%1.png").arg(i)));
            }
            // One change each on the Appearance, Advanced and Dynamic pages, all to be dropped by
            // Cancel.
            Find<QLineEdit>(ctl::kDisplayFormat)->setText("lost");
            Find<QCheckBox>(ctl::kFilterAll)->setChecked(true);
            Find<QCheckBox>(ctl::kDesktopCheck)->setChecked(true);
        },
        true));
    EXPECT_EQ(ProjectBytes(project.get()), before) << "Cancel changes nothing";

    EXPECT_TRUE(RunSheet(point, [&](QDialog*) {
        // Only the Appearance page is chosen this time, so the other settings must come through OK
        // untouched.
        Page(2);
        Find<QLineEdit>(ctl::kDisplayFormat)->setText("<% Value %>!");
        Find<QComboBox>(ctl::kWidth)->setCurrentIndex(3);
        Find<QCheckBox>(ctl::kMultiSelect)->setChecked(true);
    }));
    const CVariantMap saved = Saved(point);
    EXPECT_EQ(saved.GetValueText("format.display"), "<% Value %>!");
    EXPECT_EQ(saved.GetValueText("size"), "3");
    EXPECT_EQ(saved.GetValueText("multiselect"), "1");
    EXPECT_EQ(saved.GetValueText("expand.lock"), "1") << "pages never shown write nothing";
}

TEST_F(CascadelSheetTest, ColumnsKeepTheirValues) {
    // Gives the output list a point to offer besides "None".
    NewEdit("Total");
    CCustomPointHost* point =
        NewList("List", Table({"A", "B", "C"}, {{"a1", "b1", "c1"}, {"a2", "b2", "c2"}}));
    // Delete a middle column, add one, rename one: the Data page follows by name.
    ASSERT_TRUE(RunSheet(point, [&](QDialog*) {
        auto* columns = Find<QTreeWidget>(ctl::kColumnList);
        auto* output = Find<QComboBox>(ctl::kOutputList);
        EXPECT_FALSE(output->isEnabled());
        EXPECT_EQ(Texts(output), QStringList({"None", "Total"})) << "not the point itself";
        // Column B, at index 1. After the delete and the add, the columns are A, C and New Column,
        // so the new one stands at index 2.
        columns->topLevelItem(1)->setSelected(true);
        EXPECT_TRUE(output->isEnabled());
        EXPECT_EQ(output->currentText(), "None");
        Find<QPushButton>(ctl::kColumnDelete)->click();
        Find<QPushButton>(ctl::kColumnAdd)->click();
        EXPECT_EQ(columns->topLevelItem(2)->text(0), "New Column");
        // Setting the text stands in for editing it in place; the sheet has to put the old name
        // back.
        columns->topLevelItem(2)->setText(0, "");
        EXPECT_EQ(columns->topLevelItem(2)->text(0), "New Column") << "an empty name is refused";
        columns->topLevelItem(0)->setText(0, "Alpha");
        // Drops the selection left by the steps before, so that the output point goes to the first
        // column alone.
        columns->clearSelection();
        columns->topLevelItem(0)->setSelected(true);
        output->setCurrentIndex(1);
        // Qt emits activated only for a choice by the user, not for setCurrentIndex, so the test
        // emits it. Index 1 is "Total", after "None".
        emit output->activated(1);
        EXPECT_EQ(columns->topLevelItem(0)->text(1), "Total");
        Page(1);
        auto* items = Find<QTreeWidget>(ctl::kItemList);
        // The other pages must already follow the pending columns here, before OK has saved
        // anything.
        EXPECT_EQ(Headers(items), QStringList({"Alpha", "C", "New Column"}));
        EXPECT_EQ(Row(items, 0), QStringList({"a1", "c1", ""}));
        Page(2);
        EXPECT_EQ(Texts(Find<QComboBox>(ctl::kFormatColumns)),
                  QStringList({"Alpha", "C", "New Column"}));
        Page(3);
        EXPECT_EQ(Texts(Find<QComboBox>(ctl::kFilterColumn)),
                  QStringList({"Alpha", "C", "New Column"}));
    }));
    CVariantMap saved = Saved(point);
    EXPECT_EQ(saved.GetValueText("column.count"), "3");
    EXPECT_EQ(saved.GetValueText("column.1.name"), "Alpha");
    EXPECT_EQ(saved.GetValueText("column.1.point"), "Total");
    // Row one is a1, c1 and an empty value for the new column: "a1", TAB, "c1", TAB, TAB. The b
    // values went with their column.
    EXPECT_EQ(saved.GetValueText("chunk.1"), "a1\tc1\t\ta2\tc2\t\t");

    // The same without showing the Data page: the items still follow.
    ASSERT_TRUE(RunSheet(point, [&](QDialog*) {
        auto* columns = Find<QTreeWidget>(ctl::kColumnList);
        // Removes Alpha, which leaves C and New Column; the first row shrinks from a1, c1, empty
        // to c1, empty.
        columns->topLevelItem(0)->setSelected(true);
        Find<QPushButton>(ctl::kColumnDelete)->click();
    }));
    EXPECT_EQ(Items(point), "c1\t\tc2\t\t");
}

TEST_F(CascadelSheetTest, TheDataPage) {
    CCustomPointHost* point = NewList(
        "List",
        Table({"Display", "Value"}, {{"One", "1"}, {"Two", "2"}, {"Three", "3"}, {"Four", "4"}}));
    const QString all = Path("all.txt"), some = Path("some.txt"), in = Path("in.txt");
    QFile input(in);
    ASSERT_TRUE(input.open(QIODevice::WriteOnly));
    // The first line has one value more than the two columns. The second has a TAB but no comma,
    // so it counts as a single value.
    input.write("Five,5,extra\nSix\tmore\n");
    input.close();
    ASSERT_TRUE(RunSheet(point, [&](QDialog*) {
        Page(1);
        auto* items = Find<QTreeWidget>(ctl::kItemList);
        auto* edit = Find<QPushButton>(ctl::kItemEdit);
        EXPECT_FALSE(edit->isEnabled());
        items->topLevelItem(1)->setSelected(true);
        EXPECT_TRUE(edit->isEnabled());
        QStringList shown;
        // A TAB inside a value would read as the end of that value in the saved text, so it must
        // not survive the dialog.
        EXPECT_TRUE(ItemDialog(
            {"Deux", "2\t2"}, [&] { edit->click(); }, &shown));
        EXPECT_EQ(shown, QStringList({"Two", "2"}));
        EXPECT_EQ(Row(items, 1), QStringList({"Deux", "2 2"})) << "a TAB typed becomes a blank";

        // Up from the top does nothing; Down moves the selected rows together.
        items->topLevelItem(0)->setSelected(true);
        Find<QPushButton>(ctl::kItemUp)->click();
        EXPECT_EQ(Row(items, 0), QStringList({"One", "1"}));
        // One, Deux, Three, Four becomes Three, One, Deux, Four. The selection travels with the
        // moved rows, to 1 and 2.
        Find<QPushButton>(ctl::kItemDown)->click();
        EXPECT_EQ(Row(items, 0), QStringList({"Three", "3"}));
        EXPECT_EQ(Row(items, 1), QStringList({"One", "1"}));
        EXPECT_EQ(Row(items, 2), QStringList({"Deux", "2 2"}));
        EXPECT_TRUE(items->topLevelItem(1)->isSelected());
        EXPECT_TRUE(items->topLevelItem(2)->isSelected());
        EXPECT_FALSE(items->topLevelItem(0)->isSelected());

        // Export: the selected rows; with none selected, all of them.
        files.Answer(some);
        // Shift turns Import into an export. mouseClick is used because click() carries no
        // modifier keys.
        QTest::mouseClick(Find<QPushButton>(ctl::kItemImport), Qt::LeftButton, Qt::ShiftModifier);
        items->clearSelection();
        files.Answer(all);
        QTest::mouseClick(Find<QPushButton>(ctl::kItemImport), Qt::LeftButton, Qt::ShiftModifier);
        ASSERT_EQ(files.Asked().size(), 2u);
        EXPECT_TRUE(files.Asked()[0].save);
        EXPECT_EQ(files.Asked()[0].filter, "Text Files|*.txt|All Files|*.*||");

        // Import appends; Add inserts before the first selected row.
        files.Answer(in);
        QTest::mouseClick(Find<QPushButton>(ctl::kItemImport), Qt::LeftButton);
        EXPECT_FALSE(files.Asked().back().save);
        // Four rows plus the two imported ones.
        EXPECT_EQ(items->topLevelItemCount(), 6);
        // "extra" has no column and is dropped.
        EXPECT_EQ(Row(items, 4), QStringList({"Five", "5"}));
        // The whole line lands in the first column, its TAB made a blank, and the second column
        // stays empty.
        EXPECT_EQ(Row(items, 5), QStringList({"Six more", ""}));
        // The new row goes before row 0, which makes seven: Zero, Three, One, Deux, Four, Five,
        // Six more.
        items->topLevelItem(0)->setSelected(true);
        EXPECT_TRUE(ItemDialog({"Zero", "0"}, [&] { Find<QPushButton>(ctl::kItemAdd)->click(); }));
        EXPECT_EQ(Row(items, 0), QStringList({"Zero", "0"}));
        // A call that opens nothing must answer false, which gives the true answers above their
        // meaning.
        EXPECT_FALSE(ItemDialog({}, [&] {}));

        // Deleting one asks nothing, three ask with the count; No keeps them.
        items->clearSelection();
        // Selects Zero alone; its deletion brings the count back to six.
        items->topLevelItem(0)->setSelected(true);
        Find<QPushButton>(ctl::kItemDelete)->click();
        EXPECT_TRUE(prompts.Asked().empty());
        // Three, One and Deux. They must stay selected after No, because the second Delete works
        // on the same selection.
        for (int i : {0, 1, 2}) items->topLevelItem(i)->setSelected(true);
        prompts.Answer(IDNO);
        Find<QPushButton>(ctl::kItemDelete)->click();
        ASSERT_EQ(prompts.Asked().size(), 1u);
        EXPECT_EQ(prompts.Asked()[0].text, "Are you sure you want to delete 3 items?");
        EXPECT_EQ(items->topLevelItemCount(), 6);
        prompts.Answer(IDYES);
        Find<QPushButton>(ctl::kItemDelete)->click();
        // Four, Five and Six more are left, and they are what OK saves.
        EXPECT_EQ(items->topLevelItemCount(), 3);
    }));
    EXPECT_EQ(ReadFile(some), QByteArray("One\t1\r\nDeux\t2 2\r\n"));
    // Exported after the move and before the import, so this has the four rows in their moved
    // order. Lines end in CR LF.
    EXPECT_EQ(ReadFile(all), QByteArray("Three\t3\r\nOne\t1\r\nDeux\t2 2\r\nFour\t4\r\n"));
    EXPECT_EQ(Items(point), "Four\t4\tFive\t5\tSix more\t\t");

    // A file that cannot be opened for import.
    ASSERT_FALSE(RunSheet(
        point,
        [&](QDialog*) {
            Page(1);
            // Forgets the delete questions asked earlier, so that the count of one below can only
            // be the import message.
            prompts.Clear();
            files.Answer(Path("missing.txt"));
            QTest::mouseClick(Find<QPushButton>(ctl::kItemImport), Qt::LeftButton);
            ASSERT_EQ(prompts.Asked().size(), 1u);
            EXPECT_EQ(prompts.Asked()[0].text,
                      QString("Unable to open file \"%1\" for import.").arg(Path("missing.txt")));
        },
        true));
}

TEST_F(CascadelSheetTest, AddWithShiftHeldKeepsAdding) {
    CCustomPointHost* point = NewList("List");
    ASSERT_TRUE(RunSheet(point, [&](QDialog*) {
        Page(1);
        int seen = 0;
        QTimer timer;
        // With an interval of 0 the timer fires whenever an event loop is idle, including the
        // nested loop of each item dialog.
        timer.setInterval(0);
        QObject::connect(&timer, &QTimer::timeout, [&] {
            auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            // The sheet itself may be the active modal window between two item dialogs, so other
            // titles are passed over.
            if (!d || d->windowTitle() != "Item Properties") return;
            ++seen;
            // Fills only the first value. The count doubles as the text, so the saved items show
            // the order in which they were added.
            d->findChildren<QLineEdit*>(ctl::kItemValue)[0]->setText(QString::number(seen));
            // Shift is let go on the third OK.
            QTest::mouseClick(Button(d, "OK"), Qt::LeftButton,
                              seen < 3 ? Qt::ShiftModifier : Qt::NoModifier);
        });
        timer.start();
        // Returns only after the third dialog has closed, so the timer has to be running before
        // this click.
        QTest::mouseClick(Find<QPushButton>(ctl::kItemAdd), Qt::LeftButton, Qt::ShiftModifier);
        timer.stop();
        EXPECT_EQ(seen, 3);
    }));
    // Three rows of two values, the second left empty each time.
    EXPECT_EQ(Items(point), "1\t\t2\t\t3\t\t");
}

TEST_F(CascadelSheetTest, ItemsFromElsewhereAreNotRewritten) {
    CCustomPointHost* other = NewList("Other", Table({"Display", "Value"}, {{"x", "y"}}));
    CCustomPointHost* point = NewList("List", Table({"Display", "Value"}, {{"Mine", "m"}}));
    NewEdit("Plain");
    ASSERT_TRUE(RunSheet(point, [&](QDialog*) {
        Page(3);
        // Sharing offers only the other Cascadel, while the filter list also takes the plain edit.
        // The point itself is in neither.
        EXPECT_EQ(Texts(Find<QComboBox>(ctl::kSharePoint)), QStringList({"Other"}));
        EXPECT_EQ(Texts(Find<QComboBox>(ctl::kFilterPoint)), QStringList({"Other", "Plain"}));
        EXPECT_FALSE(Find<QComboBox>(ctl::kSharePoint)->isEnabled());
        // click() toggles the box and emits clicked as a user would, where setChecked would emit
        // only the toggle.
        Find<QCheckBox>(ctl::kShareCheck)->click();
        EXPECT_TRUE(Find<QComboBox>(ctl::kSharePoint)->isEnabled());
        Find<QComboBox>(ctl::kSharePoint)->setCurrentIndex(0);
        // isVisible is true only when the parents are visible too, so the Data page must be in
        // front for these checks.
        Page(1);
        EXPECT_FALSE(Find<QTreeWidget>(ctl::kItemList)->isVisible());
        EXPECT_TRUE(Find<QLabel>(ctl::kSharingText)->isVisible());
        EXPECT_FALSE(Find<QPushButton>(ctl::kItemAdd)->isEnabled());
        EXPECT_FALSE(Find<QPushButton>(ctl::kItemImport)->isEnabled());
    }));
    EXPECT_EQ(Saved(point).GetValueText("share.point"), "Other");
    (void)other;
    // Sharing off again: the point's own items are still there.
    ASSERT_TRUE(RunSheet(point, [&](QDialog*) {
        Page(3);
        Find<QCheckBox>(ctl::kShareCheck)->click();
        Page(1);
        // While sharing was on, the point kept its own row although the page did not show it.
        EXPECT_EQ(Row(Find<QTreeWidget>(ctl::kItemList), 0), QStringList({"Mine", "m"}));
    }));
    CVariantMap saved = Saved(point);
    EXPECT_EQ(saved.GetValueText("share.point"), "");
    EXPECT_EQ(saved.GetValueText("chunk.1"), "Mine\tm\t");
}

TEST_F(CascadelSheetTest, AppearanceAdvancedAndDynamicPages) {
    NewEdit("Region");
    CCustomPointHost* point = NewList(
        "List",
        Table({"Name", "Price"}, {},
              {{"Filter.Point", "Region"}, {"Filter.Column", "price"}, {"Share.Point", "Gone"}}));
    ASSERT_TRUE(RunSheet(point, [&](QDialog*) {
        Page(2);
        auto* display = Find<QLineEdit>(ctl::kDisplayFormat);
        auto* output = Find<QLineEdit>(ctl::kOutputFormat);
        auto* columns = Find<QComboBox>(ctl::kFormatColumns);
        EXPECT_EQ(Texts(Find<QComboBox>(ctl::kWidth)).size(), 14);
        EXPECT_EQ(Find<QComboBox>(ctl::kWidth)->itemText(13), "26 characters");
        // The column helper writes into the format field that had the focus, so the output field
        // must get it first; processEvents lets the focus change arrive.
        output->setFocus();
        QApplication::processEvents();
        output->setText("[] x");
        // Puts the cursor between the brackets, where the placeholder for Price must be inserted.
        output->setCursorPosition(1);
        columns->setCurrentIndex(1);
        emit columns->activated(1);
        EXPECT_EQ(output->text(), "[<% Price %>] x");
        EXPECT_EQ(display->text(), "<% Display %>");
        // The choice is cleared after use, so the same column can be picked again.
        EXPECT_EQ(columns->currentIndex(), -1);

        Page(3);
        EXPECT_TRUE(Find<QCheckBox>(ctl::kFilterCheck)->isChecked());
        EXPECT_EQ(Find<QComboBox>(ctl::kFilterPoint)->currentText(), "Region");
        // Found despite the letter case, and shown as the column itself is written.
        EXPECT_EQ(Find<QComboBox>(ctl::kFilterColumn)->currentText(), "Price");
        // The check follows the saved name even though no point can be selected for it.
        EXPECT_TRUE(Find<QCheckBox>(ctl::kShareCheck)->isChecked());
        EXPECT_EQ(Find<QComboBox>(ctl::kSharePoint)->currentIndex(), -1) << "no such point";
        Find<QCheckBox>(ctl::kFilterCheck)->click();
        EXPECT_FALSE(Find<QComboBox>(ctl::kFilterColumn)->isEnabled());
        Find<QCheckBox>(ctl::kShareCheck)->click();

        Page(4);
        auto* local = Find<QLineEdit>(ctl::kLocalPath);
        auto* desktop = Find<QLineEdit>(ctl::kDesktopPath);
        // The fields show these paths although nothing is saved for them; as the checks are off,
        // OK must store neither.
        EXPECT_EQ(local->text(), "\\My Documents\\data.txt");
        EXPECT_EQ(desktop->text(), "C:\\data.txt");
        EXPECT_FALSE(local->isEnabled());
        EXPECT_FALSE(Find<QCheckBox>(ctl::kDesktopSave)->isEnabled());
        // setText also works on a disabled field, so this text is there when OK writes the page
        // back.
        local->setText("\\typed.txt");
    }));
    const CVariantMap saved = Saved(point);
    EXPECT_EQ(saved.GetValueText("format.output"), "[<% Price %>] x");
    EXPECT_EQ(saved.GetValueText("filter.point"), "");
    // Turning the filter off clears its column along with its point.
    EXPECT_EQ(saved.GetValueText("filter.column"), "");
    EXPECT_EQ(saved.GetValueText("share.point"), "");
    EXPECT_EQ(saved.GetValueText("dynamic.localpath"), "") << "its check is off";
    EXPECT_EQ(saved.GetValueText("dynamic.desktoppath"), "");
}

TEST_F(CascadelSheetTest, PointIconsOnlyFromHostsThatHaveThem) {
    HIMAGELIST images = ImageList_Create(16, 16, 0, 13, 0);
    QImage red(16, 16, QImage::Format_ARGB32);
    red.fill(Qt::red);
    for (int i = 0; i < 13; ++i) {
        HICON icon = CreateIconFromImage(red);
        // The image list keeps its own copy of the picture, so the icon can be destroyed at once.
        ImageList_AddIcon(images, icon);
        DestroyIcon(icon);
    }
    host.images = images;
    NewEdit("Edit");
    CCustomPointHost* point = NewList("List");
    // The images stay the same in both rounds, so the version alone decides whether an icon
    // appears.
    for (const char* version : {"2.2.0.3", "2.2.0.2"}) {
        SCOPED_TRACE(version);
        host.version = version;
        RunSheet(
            point,
            [&](QDialog*) {
                Page(3);
                const QIcon icon = Find<QComboBox>(ctl::kFilterPoint)->itemIcon(0);
                EXPECT_EQ(icon.isNull(), QString(version) == "2.2.0.2");
            },
            true);
    }
    // The host must let go of the list before it is destroyed, since the host stays attached until
    // TearDown.
    host.images = nullptr;
    ImageList_Destroy(images);
}

TEST_F(CascadelSheetTest, TheDesktopFileWhileTheSheetIsOpen) {
    const QString data = Path("data.txt");
    QFile file(data);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("A,a\n");
    file.close();
    CCustomPointHost* point = NewList("List", Table({"Display", "Value"}, {},
                                                    {{"Dynamic.DesktopPath", data},
                                                     {"Dynamic.DesktopSave", "1"},
                                                     {"Dynamic.DesktopMonitor", "1"}}));
    // Loading the settings has already read the file once and printed one line, the base for the
    // counts below.
    ASSERT_EQ(host.lines.size(), 1);
    ASSERT_EQ(app->GetTimerIds().size(), 1u);
    const UINT timer = app->GetTimerIds()[0];
    ASSERT_TRUE(RunSheet(point, [&](QDialog*) {
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("B,b\n");
        file.close();
        // Moves the file time a minute ahead, so that the change can be noticed even though the
        // two writes lie close together.
        std::filesystem::last_write_time(
            data.toStdString(),
            std::filesystem::file_time_type::clock::now() + std::chrono::minutes(1));
        // The tick is sent by hand. With the sheet open it must neither read the file nor print a
        // line.
        app->DispatchTimer(timer);
        EXPECT_EQ(host.lines.size(), 1) << "not while the sheet is open";
        Page(1);
        // Items that come from the desktop file hide the table behind the same notice as shared
        // ones.
        EXPECT_TRUE(Find<QLabel>(ctl::kSharingText)->isVisible());
    }));
    EXPECT_EQ(host.lines.size(), 2) << "OK reads the file again";
    // The rewritten file's row has reached the point's saved items, and nothing of "A,a" is left.
    EXPECT_EQ(Items(point), "B\tb\t");
}
