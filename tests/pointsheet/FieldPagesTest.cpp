// The pages of the Boolean, Selection, Edit, Drop List, Link, Timestamp and File points:
// what each shows, what it refuses and what OK writes.
#include "core/points/BooleanPoint.h"
#include "core/points/DropListPoint.h"
#include "core/points/EditPoint.h"
#include "core/points/FilePoint.h"
#include "core/points/LinkPoint.h"
#include "core/points/SelectionPoint.h"
#include "core/points/TimestampPoint.h"
#include "designer/design/ListItemDlg.h"
#include "designer/design/PointSheetPages.h"
#include "platform/mfc/StringTable.h"
#include "tests/pointsheet/PointSheetFixture.h"
#include "tests/support/FileFaults.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QRadioButton>
#include <QSpinBox>
#include <QTest>

#include <sys/stat.h>

namespace {

using FieldPagesTest = PointSheetTest;
using L = CItemListPage;

// The rows of the active page's item list.
QStringList Rows(CPropertiesSheet* s) {
    // The cast is unchecked: the caller must first have made the item list page the active one,
    // index 1 in these sheets.
    return static_cast<CItemListPage*>(s->GetActivePage())->Rows();
}
QListWidget* List(CPropertiesSheet* s) { return PointSheetTest::Ctl<QListWidget>(s, L::kList); }
void Select(CPropertiesSheet* s, std::initializer_list<int> rows) {
    QListWidget* list = List(s);
    // Clearing first makes the given rows the whole selection. setSelected does not move the
    // list's current row, so tests that depend on the caret call setCurrentRow instead. Each row
    // must exist, as item() gives null for one that does not.
    list->clearSelection();
    for (int r : rows) list->item(r)->setSelected(true);
}
void Click(CPropertiesSheet* s, UINT id) {
    auto* b = PointSheetTest::Ctl<QPushButton>(s, id);
    // click() on a disabled button does nothing, which would let a test go on as if the command
    // had run. The ASSERT leaves only this helper; the calling step continues after the failure is
    // recorded.
    ASSERT_TRUE(b->isEnabled()) << id;
    b->click();
}
std::vector<int> SelectedRows(CPropertiesSheet* s) {
    std::vector<int> out;
    // Walks the list from the top, so the result is in ascending row order however the rows came
    // to be selected and can be compared with a plain vector.
    for (int i = 0; i < List(s)->count(); ++i)
        if (List(s)->item(i)->isSelected()) out.push_back(i);
    return out;
}

// A step that plays the Edit List Item dialog: checks its hint, types text and confirms.
ScriptedUi::Step ItemDialog(const QString& expectText, bool expectHint, const QString& type) {
    // The strings are captured by value because the step is queued now and runs only when a later
    // Add or Edit opens the dialog. Text goes in and out through m_text, not through the edit
    // control.
    return [=](QDialog* d) {
        auto* dialog = dynamic_cast<CListItemDlg*>(d);
        EXPECT_NE(dialog, nullptr);
        if (!dialog) return int(QDialog::Rejected);
        EXPECT_EQ(dialog->m_text, expectText);
        EXPECT_EQ(dialog->m_codeBased != FALSE, expectHint);
        dialog->m_text = type;
        return int(QDialog::Accepted);
    };
}

TEST_F(FieldPagesTest, TheListItemLabelShowsItsMnemonicAndLeadsToTheEdit) {
    CListItemDlg dialog;
    dialog.show();
    // The dialog is shown without being executed, so events are pumped by hand to get its window
    // up before windowHandle() is used.
    PumpEvents(20);
    QLabel* label = nullptr;
    for (QLabel* l : dialog.findChildren<QLabel*>())
        if (l->text() == "&Item text:") label = l;
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->buddy(), dialog.Edit()) << "the '&' is a mnemonic, not a character";
    // Focus is taken away first; otherwise the final check would also pass if the edit had simply
    // had the focus since the dialog opened.
    dialog.Edit()->clearFocus();
    QTest::keyClick(dialog.windowHandle(), Qt::Key_I, Qt::AltModifier);
    EXPECT_TRUE(dialog.Edit()->hasFocus());
}

TEST_F(FieldPagesTest, BooleanDefaultRadioFromTheValues) {
    struct Case {
        const char* tick;
        const char* cross;
        const char* na;
        const char* def;
        UINT radio;
    };
    using B = CBooleanPage;
    // The point stores its default as text, and the page finds the radio by comparing that text
    // with the three values. The tick is tried before the cross, so "Same" for both picks the
    // tick. The comparison respects case: "yes" does not match "Yes" and shows as no default, as
    // does an empty text.
    const Case cases[] = {
        {"Yes", "No", "NA", "", B::kNoDefault},
        {"Yes", "No", "NA", "Yes", B::kTickDefault},
        {"Yes", "No", "NA", "No", B::kCrossDefault},
        {"Yes", "No", "NA", "NA", B::kNADefault},
        {"Same", "Same", "NA", "Same", B::kTickDefault},
        {"Yes", "No", "NA", "yes", B::kNoDefault},
    };
    for (const Case& c : cases) {
        auto* point = static_cast<CBooleanPoint*>(AddPoint(m_page, POINT_BOOLEAN, "B", "B"));
        // Style 2 is the one that uses tick, cross and NA together (see the table in the next
        // test), so each of the default radios can be shown.
        point->m_style = 2;
        point->m_tick = c.tick;
        point->m_cross = c.cross;
        point->m_na = c.na;
        point->m_default = c.def;
        Run(
            point,
            [&](CPropertiesSheet* s) {
                s->SetActivePage(1);
                EXPECT_TRUE(Ctl<QRadioButton>(s, c.radio)->isChecked()) << c.def;
            },
            CPropertySheet::kCancel);
        // Each case gets a fresh point and removes it again; the sheet was cancelled, so nothing
        // of one case carries over into the next.
        m_page->RemovePoint(point);
    }
}

TEST_F(FieldPagesTest, BooleanStyleEnablesItsGroupsAndKeepsTheDefaultShown) {
    using B = CBooleanPage;
    struct Case {
        int style;
        bool tick, cross, na;
    };
    // Which values each style uses: 0 the tick alone, 1 tick and cross, 2 all three, 3 the cross
    // alone. The cases run in this order on one open sheet, so every click also has to undo the
    // enabling left by the style before.
    const Case cases[] = {{0, true, false, false},
                          {1, true, true, false},
                          {2, true, true, true},
                          {3, false, true, false}};
    auto* point = static_cast<CBooleanPoint*>(AddPoint(m_page, POINT_BOOLEAN, "B", "B"));
    point->m_style = 2;
    point->m_na = "N/A";
    point->m_default = "N/A";
    EXPECT_TRUE(Run(
        point,
        [&](CPropertiesSheet* s) {
            s->SetActivePage(1);
            for (const Case& c : cases) {
                // click() is used and not setChecked(), because only a click emits the clicked
                // signal that a user's choice would give.
                Ctl<QRadioButton>(s, B::kStyles[c.style])->click();
                EXPECT_EQ(Ctl<QComboBox>(s, B::kTick)->isEnabled(), c.tick) << c.style;
                EXPECT_EQ(Ctl<QComboBox>(s, B::kCross)->isEnabled(), c.cross) << c.style;
                EXPECT_EQ(Ctl<QComboBox>(s, B::kNA)->isEnabled(), c.na) << c.style;
                EXPECT_EQ(Ctl<QRadioButton>(s, B::kNADefault)->isEnabled(), c.na) << c.style;
            }
            // Style 3 left only the cross: the NA default it no longer shows was dropped.
            EXPECT_TRUE(Ctl<QRadioButton>(s, B::kNoDefault)->isChecked());
            // The cross is made the default before its text changes. What is stored at OK must be
            // the text the cross has by then, "Unsafe", and not the one it had when the radio was
            // clicked. Going to style 1 keeps the choice, since that style still uses the cross.
            Ctl<QRadioButton>(s, B::kCrossDefault)->click();
            Ctl<QComboBox>(s, B::kCross)->setCurrentText("Unsafe");
            Ctl<QRadioButton>(s, B::kStyles[1])->click();
            EXPECT_TRUE(Ctl<QRadioButton>(s, B::kCrossDefault)->isChecked());
            Ctl<QComboBox>(s, B::kTick)->setCurrentText("Safe");
            Shot(s, "boolean");
        },
        CPropertySheet::kOk));
    EXPECT_EQ(point->m_style, 1);
    EXPECT_EQ(point->m_tick, "Safe");
    EXPECT_EQ(point->m_cross, "Unsafe");
    // Style 1 leaves the NA value disabled, but its text is kept and not cleared, so it is still
    // there if the style is changed back.
    EXPECT_EQ(point->m_na, "N/A");
    EXPECT_EQ(point->m_default, "Unsafe");
}

TEST_F(FieldPagesTest, TimestampAndFileWriteEveryField) {
    auto* stamp = static_cast<CTimestampPoint*>(AddPoint(m_page, POINT_TIMESTAMP, "T", "When"));
    using T = CTimestampPage;
    EXPECT_TRUE(Run(
        stamp,
        [this](CPropertiesSheet* s) {
            s->SetActivePage(1);
            // A timestamp point that has just been added opens with entry 1 of the date formats,
            // before anything is chosen.
            EXPECT_EQ(Ctl<QComboBox>(s, T::kDate)->currentIndex(), 1);
            EXPECT_EQ(Ctl<QComboBox>(s, T::kSize)->count(), 11);
            EXPECT_EQ(Ctl<QComboBox>(s, T::kSize)->itemText(10), "20 characters");
            Ctl<QComboBox>(s, T::kDate)->setCurrentIndex(4);
            Ctl<QComboBox>(s, T::kTime)->setCurrentIndex(2);
            Ctl<QComboBox>(s, T::kSize)->setCurrentIndex(3);
            Ctl<QCheckBox>(s, T::kAutoSet)->setChecked(true);
            Ctl<QCheckBox>(s, T::kNoChange)->setChecked(true);
            Shot(s, "timestamp");
        },
        CPropertySheet::kOk));
    // The date, time and size fields hold the combo indexes unchanged: 4, 2 and 3 are the entries
    // picked above.
    EXPECT_EQ(stamp->m_dateFormat, 4);
    EXPECT_EQ(stamp->m_timeFormat, 2);
    EXPECT_EQ(stamp->m_displaySize, 3);
    EXPECT_EQ(stamp->m_autoSet, 1);
    EXPECT_EQ(stamp->m_noChange, 1);

    // A time format the combo has no entry for (with milliseconds) survives OK.
    stamp->m_timeFormat = 3;
    // The step only shows the page, so that its controls are filled from the point and read back
    // at OK without a choice by the user.
    EXPECT_TRUE(Run(
        stamp, [](CPropertiesSheet* s) { s->SetActivePage(1); }, CPropertySheet::kOk));
    EXPECT_EQ(stamp->m_timeFormat, 3);

    auto* file = static_cast<CFilePoint*>(AddPoint(m_page, POINT_FILE, "F", "File"));
    struct Case {
        int32_t store, extract, open;
    };
    using F = CFilePage;
    // Each field is a pair of bits, one per check box in its row. With {0, 1, 2} the store row
    // starts with both boxes clear, the extract row with only the first set and the open row with
    // only the second. Between them the three cases put different values in each row, so mixed-up
    // rows or bits show.
    for (const Case& c : {Case{0, 1, 2}, Case{3, 2, 1}, Case{1, 0, 3}}) {
        file->m_storeFiles = c.store;
        file->m_extractFiles = c.extract;
        file->m_openFiles = c.open;
        EXPECT_TRUE(Run(
            file,
            [&](CPropertiesSheet* s) {
                s->SetActivePage(1);
                const int32_t flags[3] = {c.store, c.extract, c.open};
                for (int r = 0; r < 3; ++r)
                    for (int b = 0; b < 2; ++b) {
                        EXPECT_EQ(Ctl<QCheckBox>(s, F::kChecks[r][b])->isChecked(),
                                  (flags[r] & (1 << b)) != 0);
                        // Toggling happens right after the check of the same box, so each box is
                        // first compared with the stored bit and then flipped.
                        Ctl<QCheckBox>(s, F::kChecks[r][b])->toggle();
                    }
                Ctl<QComboBox>(s, F::kFilter)->setCurrentText("Maps|*.map||");
            },
            CPropertySheet::kOk));
        // Flipping both bits of a value from 0 to 3 is the same as taking it from 3: 0 becomes 3,
        // 1 becomes 2, 2 becomes 1.
        EXPECT_EQ(file->m_storeFiles, 3 - c.store);
        EXPECT_EQ(file->m_extractFiles, 3 - c.extract);
        EXPECT_EQ(file->m_openFiles, 3 - c.open);
        EXPECT_EQ(file->m_fileTypeFilter, "Maps|*.map||");
    }
}

TEST_F(FieldPagesTest, SelectionListEditing) {
    auto* point = static_cast<CSelectionPoint*>(AddPoint(m_page, POINT_SELECTION, "S", "Pick"));
    for (const char* item : {"A", "B", "C", "D"}) point->AddItem(item);
    point->m_single = TRUE;
    EXPECT_TRUE(Run(
        point,
        [&](CPropertiesSheet* s) {
            s->SetActivePage(1);
            EXPECT_EQ(Rows(s), QStringList({"A", "B", "C", "D"}));
            EXPECT_TRUE(Ctl<QRadioButton>(s, CSelectionPage::kSingle)->isChecked());
            // Buttons follow the selection.
            Select(s, {});
            EXPECT_FALSE(Ctl<QPushButton>(s, L::kEdit)->isEnabled());
            EXPECT_FALSE(Ctl<QPushButton>(s, L::kDelete)->isEnabled());
            // Two selected rows switch Edit off, as it works on a single row, but leave the move
            // buttons on.
            Select(s, {1, 2});
            EXPECT_FALSE(Ctl<QPushButton>(s, L::kEdit)->isEnabled());
            EXPECT_TRUE(Ctl<QPushButton>(s, L::kUp)->isEnabled());
            // A block of rows moves as a block; moved rows lose their selection here.
            Click(s, L::kUp);
            // B and C, rows 1 and 2, have passed A together and kept their own order.
            EXPECT_EQ(Rows(s), QStringList({"B", "C", "A", "D"}));
            EXPECT_EQ(SelectedRows(s), std::vector<int>());
            // The block is already at the top: Up stays enabled but changes nothing, and because
            // no row moved the selection stays too.
            Select(s, {0, 1});
            Click(s, L::kUp);
            EXPECT_EQ(Rows(s), QStringList({"B", "C", "A", "D"}));
            EXPECT_EQ(SelectedRows(s), std::vector<int>({0, 1}));
            // The same at the other end: the last row cannot go further down.
            Select(s, {3});
            Click(s, L::kDown);
            EXPECT_EQ(Rows(s), QStringList({"B", "C", "A", "D"}));
            // Add appends; the hint shows with Code-based checked.
            Ctl<QCheckBox>(s, CSelectionPage::kCodeBased)->setChecked(true);
            m_ui.steps.push_back(ItemDialog("", true, "5;Excellent"));
            Click(s, L::kAdd);
            EXPECT_EQ(Rows(s).back(), "5;Excellent");
            // Edit works on the row with the caret, also from a double click.
            List(s)->setCurrentRow(1, QItemSelectionModel::ClearAndSelect);
            m_ui.steps.push_back(ItemDialog("C", true, "2;Cee"));
            Click(s, L::kEdit);
            EXPECT_EQ(Rows(s)[1], "2;Cee");
            // Two rows that are not neighbours, B and D, go in one command. Both numbers count
            // from before the deletion, so removing row 0 must not make the second removal hit the
            // row after D.
            Select(s, {0, 3});
            Click(s, L::kDelete);
            EXPECT_EQ(Rows(s), QStringList({"2;Cee", "A", "5;Excellent"}));
            Ctl<QRadioButton>(s, CSelectionPage::kMultiple)->setChecked(true);
            Shot(s, "selection");
        },
        CPropertySheet::kOk));
    ASSERT_EQ(point->GetItemCount(), 3);
    EXPECT_EQ(point->GetItem(0)->m_text, "2;Cee");
    EXPECT_EQ(point->GetItem(2)->m_text, "5;Excellent");
    // m_text keeps the whole entry "2;Cee" as typed, while GetText(1) gives only the part after
    // the semicolon.
    EXPECT_EQ(point->GetItem(0)->GetText(1), "Cee");
    EXPECT_FALSE(point->m_single);
    EXPECT_TRUE(point->m_codeBased);
}

TEST_F(FieldPagesTest, ItemListImport) {
    struct Case {
        const char* name;
        QByteArray bytes;  // empty name: no file
        QStringList rows;
    };
    // Lines may end in CRLF or LF, a last line without an ending still counts, and blank lines are
    // dropped, so "blank.txt" gives two rows. The single byte E9 has to come out as é, which it
    // would not if the file were read as UTF-8.
    const Case cases[] = {
        {"crlf.txt", "One\r\nTwo\r\n", {"One", "Two"}},
        {"lf.txt", "One\nTwo\n", {"One", "Two"}},
        {"last.txt", "One\nTwo", {"One", "Two"}},
        {"blank.txt", "\r\nOne\r\n\r\n\nTwo\r\n\r\n", {"One", "Two"}},
        {"empty.txt", "", {}},
        {"latin.txt", "Caf\xE9\n", {QString::fromUtf8("Café")}},
    };
    for (int32_t type : {POINT_SELECTION, POINT_DROPLIST}) {
        for (const Case& c : cases) {
            QFile f(Path(c.name));
            // Opened without the Text flag, so that the line endings reach the disk exactly as the
            // table has them.
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(c.bytes);
            f.close();
            CBasePoint* point = AddPoint(m_page, type, "L", "List");
            m_ui.openName = Path(c.name);
            Run(
                point,
                [&](CPropertiesSheet* s) {
                    s->SetActivePage(1);
                    // One row is added first, so that the check below shows the imported rows
                    // going after what is already in the list instead of replacing it. The hint is
                    // not expected, as a fresh point is not code-based.
                    m_ui.steps.push_back(ItemDialog("", false, "First"));
                    Click(s, L::kAdd);
                    Click(s, L::kImport);
                    EXPECT_EQ(m_ui.lastFilter, "Text Files|*.txt|All Files|*.*||");
                    EXPECT_EQ(m_ui.lastExt, "txt");
                    EXPECT_EQ(Rows(s), QStringList({"First"}) + c.rows) << c.name;
                },
                CPropertySheet::kCancel);
            m_page->RemovePoint(point);
        }
    }
    // A file that cannot be opened: string 282, the list as it was.
    CBasePoint* point = AddPoint(m_page, POINT_SELECTION, "L", "List");
    m_ui.openName = Path("missing.txt");
    // Old prompts are dropped so that the count of one below belongs to this import alone.
    m_prompts.Clear();
    Run(
        point,
        [&](CPropertiesSheet* s) {
            s->SetActivePage(1);
            Click(s, L::kImport);
            EXPECT_TRUE(Rows(s).isEmpty());
        },
        CPropertySheet::kCancel);
    ASSERT_EQ(m_prompts.Asked().size(), 1u);
    EXPECT_EQ(m_prompts.Asked()[0].text, "Unable to open the import file.");
    // The mask 0xF0 leaves only the icon bits of the message box type, so the check does not
    // depend on which buttons the box has.
    EXPECT_EQ(m_prompts.Asked()[0].type & 0xF0, MB_ICONWARNING);
    m_page->RemovePoint(point);
}

// The item file is whatever the user names: a FIFO with no writer, a device or a folder is
// refused without waiting on it (each tried in a child given ten seconds), with string 282
// and the list as it was.
TEST_F(FieldPagesTest, ItemListImportReadsOnlyRegularFiles) {
    const QString fifo = Path("fifo.txt");
    // Opening a FIFO for reading normally blocks until some process opens it for writing, and here
    // none does.
    ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // The link is there so that the test also covers a name that is not a FIFO itself but leads to
    // one.
    ASSERT_TRUE(QFile::link(fifo, Path("to-fifo.txt")));
    // /dev/zero can be opened but never reaches an end, so an import that read until the end of
    // the file would not come back.
    ASSERT_TRUE(QFile::link("/dev/zero", Path("zero.txt")));
    ASSERT_TRUE(QDir(Path("")).mkdir("folder.txt"));
    for (int32_t type : {POINT_SELECTION, POINT_DROPLIST}) {
        for (const char* name : {"fifo.txt", "to-fifo.txt", "zero.txt", "folder.txt"}) {
            SCOPED_TRACE(name);
            CBasePoint* point = AddPoint(m_page, type, "L", "List");
            m_ui.openName = Path(name);
            m_prompts.Clear();
            // What the child finds out comes back only as its number, so the lambda sums up its
            // checks in the answer: 1 when the list is unchanged and exactly one prompt with the
            // right text was shown, 2 for anything else.
            const int answer = ordltest::InChild(10, [&] {
                // Starts as false, so that a sheet that never opens counts as a failure and not as
                // an unchanged list.
                bool unchanged = false;
                Run(
                    point,
                    [&](CPropertiesSheet* s) {
                        s->SetActivePage(1);
                        m_ui.steps.push_back(ItemDialog("", false, "First"));
                        Click(s, L::kAdd);
                        Click(s, L::kImport);
                        unchanged = Rows(s) == QStringList({"First"});
                    },
                    CPropertySheet::kCancel);
                const bool told = m_prompts.Asked().size() == 1 &&
                                  m_prompts.Asked()[0].text == "Unable to open the import file.";
                return unchanged && told ? 1 : 2;
            });
            EXPECT_EQ(answer, 1) << "0 or -1: the import waited on the file; 2: it read it";
            m_page->RemovePoint(point);
        }
    }
}

TEST_F(FieldPagesTest, DropListStylesRoundTrip) {
    using D = CDropListPage;
    struct Case {
        BOOL multiple, editable, save, code;
    };
    // The place in this table is the index in the style combo. Code-based goes with the two styles
    // that are not editable, at index 1 and 5, and saving goes only with an editable list, at
    // index 3.
    const Case styles[6] = {{0, 0, 0, 0}, {0, 0, 0, 1}, {0, 1, 0, 0},
                            {0, 1, 1, 0}, {1, 0, 0, 0}, {1, 0, 0, 1}};
    auto* point = static_cast<CDropListPoint*>(AddPoint(m_page, POINT_DROPLIST, "D", "Drop"));
    for (int index = 0; index < 6; ++index) {
        // The same point goes through all six styles, so each OK must also clear what the one
        // before had set: going from index 3 to 4 turns multiple on and has to switch editable and
        // save off.
        EXPECT_TRUE(Run(
            point,
            [&](CPropertiesSheet* s) {
                s->SetActivePage(1);
                Ctl<QComboBox>(s, D::kStyle)->setCurrentIndex(index);
                Ctl<QComboBox>(s, D::kSize)->setCurrentIndex(16);
            },
            CPropertySheet::kOk));
        const Case& c = styles[index];
        EXPECT_EQ(point->m_multiple, c.multiple) << index;
        EXPECT_EQ(point->m_editable, c.editable) << index;
        EXPECT_EQ(point->m_editAndSave, c.save) << index;
        EXPECT_EQ(point->m_codeBased, c.code) << index;
        EXPECT_EQ(point->m_size, 16);
        // A second sheet proves the way back, from the four flags to one combo index. It is
        // cancelled, so it cannot change the point for the next round.
        Run(
            point,
            [&](CPropertiesSheet* s) {
                s->SetActivePage(1);
                EXPECT_EQ(Ctl<QComboBox>(s, D::kStyle)->currentIndex(), index);
                EXPECT_EQ(Ctl<QComboBox>(s, D::kSize)->currentText(), "32 characters");
            },
            CPropertySheet::kCancel);
    }
}

TEST_F(FieldPagesTest, DropListAddInsertsBeforeTheCaretAndMovesKeepSelection) {
    auto* point = static_cast<CDropListPoint*>(AddPoint(m_page, POINT_DROPLIST, "D", "Drop"));
    // Items and flag are set directly on the point; code-based is why the item dialogs below
    // expect the hint.
    point->m_items = {"A", "B", "C"};
    point->m_codeBased = TRUE;
    EXPECT_TRUE(Run(
        point,
        [&](CPropertiesSheet* s) {
            s->SetActivePage(1);
            struct Case {
                int caret;
                const char* text;
                QStringList rows;
                int at;
            };
            // The cases build on each other's list. With the caret on row 2 of x, A, B, C the new
            // "y" goes before B. Row 4 of the five rows is then the last, so "z" goes after it and
            // lands at 5. Without a caret, row -1, the text is appended as well.
            const Case cases[] = {
                {0, "x", {"x", "A", "B", "C"}, 0},
                {2, "y", {"x", "A", "y", "B", "C"}, 2},
                {4, "z", {"x", "A", "y", "B", "C", "z"}, 5},  // the last row: appended
                {-1, "w", {"x", "A", "y", "B", "C", "z", "w"}, 6},
            };
            for (const Case& c : cases) {
                List(s)->setCurrentRow(c.caret);
                m_ui.steps.push_back(ItemDialog("", true, c.text));
                Click(s, L::kAdd);
                EXPECT_EQ(Rows(s), c.rows) << c.text;
                // The new row becomes both the only selected row and the current one, wherever it
                // was inserted.
                EXPECT_EQ(SelectedRows(s), std::vector<int>({c.at})) << c.text;
                EXPECT_EQ(List(s)->currentRow(), c.at) << c.text;
            }
            // A and y, rows 1 and 2, move below B as a block. Unlike on the Selection page, the
            // selection goes with them, to rows 2 and 3.
            Select(s, {1, 2});
            Click(s, L::kDown);
            EXPECT_EQ(Rows(s), QStringList({"x", "B", "A", "y", "C", "z", "w"}));
            EXPECT_EQ(SelectedRows(s), std::vector<int>({2, 3}));
            Shot(s, "droplist");
        },
        CPropertySheet::kOk));
    EXPECT_EQ(point->m_items, std::vector<QString>({"x", "B", "A", "y", "C", "z", "w"}));
}

TEST_F(FieldPagesTest, EditPhysicalSizeIndexes) {
    using E = CEditPage;
    auto* point = static_cast<CEditPoint*>(AddPoint(m_page, POINT_EDIT, "E", "Edit"));
    // One number holds two kinds of size. Widths in characters are stored as zero or less, as 1
    // minus half the width: 32 gives 1 - 16 = -15, 20 gives -9 and 2 gives 0. Heights in lines are
    // stored as the positive number of lines, with a single line as 1.
    const std::pair<const char*, int32_t> cases[] = {{"32 characters", -15}, {"2 characters", 0},
                                                     {"Single line", 1},     {"2 lines", 2},
                                                     {"16 lines", 16},       {"20 characters", -9}};
    for (const auto& c : cases) {
        // Named outside the bindings: lambdas may not capture those before clang 16.
        const char* text = c.first;
        const int32_t stored = c.second;
        EXPECT_TRUE(Run(
            point,
            [&](CPropertiesSheet* s) {
                s->SetActivePage(1);
                auto* size = Ctl<QComboBox>(s, E::kSize);
                ASSERT_EQ(size->count(), 32);
                // The entry is found by its text, so the cases do not depend on the order of the
                // combo. A text that is not there would give -1 and leave the combo without a
                // choice.
                size->setCurrentIndex(size->findText(text));
            },
            CPropertySheet::kOk));
        EXPECT_EQ(point->m_physicalSize, stored) << text;
        Run(
            point,
            [&](CPropertiesSheet* s) {
                s->SetActivePage(1);
                EXPECT_EQ(Ctl<QComboBox>(s, E::kSize)->currentText(), text);
            },
            CPropertySheet::kCancel);
    }
}

TEST_F(FieldPagesTest, EditLeaveCheck) {
    using E = CEditPage;
    struct Case {
        int style;
        bool range;
        int low, high;
        const char* def;
        UINT refusal;
    };
    // A refusal of 0 means the page may be left. Style 0 is plain text and nothing is checked, not
    // even a reversed range. Style 1 wants a number, and the limits count only with the range
    // switched on. An empty default passes without a range but is outside 1 to 10 with one. With a
    // range a comma is let through: "1,5" lies inside and "0,5" below, while "1,000" without a
    // range is refused. A reversed range is reported as such, not as a default outside it.
    const Case cases[] = {
        {0, false, 0, 100, "12a", 0},
        {0, true, 5, 1, "anything", 0},
        {1, false, 0, 100, "12a", IDS_DEFAULT_NOT_NUMERIC},
        {1, false, 0, 100, "1-2", IDS_DEFAULT_NOT_NUMERIC},
        {1, false, 0, 100, "..", IDS_DEFAULT_NOT_NUMERIC},
        {1, false, 0, 100, "1,000", IDS_DEFAULT_NOT_NUMERIC},
        {1, false, 0, 100, "-12.5", 0},
        {1, false, 0, 100, "", 0},
        {1, true, 1, 10, "11", IDS_DEFAULT_OUT_OF_RANGE},
        {1, true, 1, 10, "", IDS_DEFAULT_OUT_OF_RANGE},
        {1, true, 1, 10, "0,5", IDS_DEFAULT_OUT_OF_RANGE},
        {1, true, 1, 10, "1x", IDS_DEFAULT_NOT_NUMERIC},
        {1, true, 1, 10, "1,5", 0},
        {1, true, 1, 10, "10", 0},
        {1, true, 10, 1, "5", IDS_RANGE_REVERSED},
        {1, false, 10, 1, "5", 0},
    };
    auto* point = static_cast<CEditPoint*>(AddPoint(m_page, POINT_EDIT, "E", "Edit"));
    for (const Case& c : cases) {
        m_prompts.Clear();
        // With a refusal the step presses Cancel itself, so Run is given 0 and no button of its
        // own to press.
        const BOOL ok = Run(
            point,
            [&](CPropertiesSheet* s) {
                s->SetActivePage(1);
                Ctl<QComboBox>(s, E::kStyle)->setCurrentIndex(c.style);
                Ctl<QCheckBox>(s, E::kRange)->setChecked(c.range);
                Ctl<QSpinBox>(s, E::kMin)->setValue(c.low);
                Ctl<QSpinBox>(s, E::kMax)->setValue(c.high);
                Ctl<QLineEdit>(s, E::kDefault)->setText(c.def);
                // Moving to another page is what triggers the check. When it refuses,
                // SetActivePage gives FALSE and the sheet stays where it is.
                EXPECT_EQ(s->SetActivePage(2) != FALSE, c.refusal == 0) << c.def;
                if (c.refusal) s->PressButton(CPropertySheet::kCancel);
            },
            c.refusal ? 0 : CPropertySheet::kOk);
        EXPECT_EQ(ok != FALSE, c.refusal == 0) << c.def;
        if (!c.refusal) {
            // The text is stored just as typed, so "1,5" keeps its comma and a text field keeps
            // "12a".
            EXPECT_EQ(point->m_default, c.def);
            continue;
        }
        ASSERT_EQ(m_prompts.Asked().size(), 1u) << c.def;
        // The two range messages have places for the limits and must be formatted with them; the
        // message about a text that is not numeric is used as it is.
        const QString expected =
            c.refusal == IDS_RANGE_REVERSED || c.refusal == IDS_DEFAULT_OUT_OF_RANGE
                ? FormatString(c.refusal, {c.low, c.high})
                : LoadString(c.refusal);
        EXPECT_EQ(m_prompts.Asked()[0].text, expected);
        EXPECT_EQ(m_prompts.Asked()[0].type & 0xF0, MB_ICONWARNING);
    }
    // An out-of-range default is told so, with the range.
    EXPECT_EQ(FormatString(IDS_DEFAULT_OUT_OF_RANGE, {1, 10}),
              "The default value you have specified is outside the range (1 to 10).  Please "
              "enter a default value within the range.");
    // The reversed range names both numbers.
    EXPECT_TRUE(FormatString(IDS_RANGE_REVERSED, {10, 1}).contains("(10)"));
    EXPECT_TRUE(FormatString(IDS_RANGE_REVERSED, {10, 1}).contains("(1)"));
}

TEST_F(FieldPagesTest, EditEnablingAndEveryFieldWritten) {
    using E = CEditPage;
    auto* point = static_cast<CEditPoint*>(AddPoint(m_page, POINT_EDIT, "E", "Edit"));
    EXPECT_TRUE(Run(
        point,
        [&](CPropertiesSheet* s) {
            s->SetActivePage(1);
            auto enabled = [&](UINT id) { return Ctl<QWidget>(s, id)->isEnabled(); };
            // Style 0 is text, so everything that belongs to numbers is off, the limits included.
            Ctl<QComboBox>(s, E::kStyle)->setCurrentIndex(0);
            for (UINT id : {E::kRange, E::kArrows, E::kPadTo, E::kMin, E::kMax})
                EXPECT_FALSE(enabled(id)) << id;
            Ctl<QComboBox>(s, E::kStyle)->setCurrentIndex(1);
            for (UINT id : {E::kRange, E::kArrows, E::kPadTo}) EXPECT_TRUE(enabled(id)) << id;
            // The limits depend on two things: style 1 alone does not enable them, the range box
            // must be checked as well.
            EXPECT_FALSE(enabled(E::kMin));
            Ctl<QCheckBox>(s, E::kRange)->click();
            EXPECT_TRUE(enabled(E::kMin));
            EXPECT_TRUE(enabled(E::kMax));
            EXPECT_EQ(Ctl<QSpinBox>(s, E::kMin)->minimum(), -10000);
            EXPECT_EQ(Ctl<QSpinBox>(s, E::kMax)->maximum(), 10000);
            EXPECT_EQ(Ctl<QSpinBox>(s, E::kPadTo)->maximum(), 32);
            EXPECT_EQ(Ctl<QSpinBox>(s, E::kLimit)->maximum(), 10240);
            Ctl<QSpinBox>(s, E::kMin)->setValue(-5);
            Ctl<QSpinBox>(s, E::kMax)->setValue(50);
            Ctl<QCheckBox>(s, E::kArrows)->setChecked(true);
            Ctl<QSpinBox>(s, E::kPadTo)->setValue(4);
            Ctl<QSpinBox>(s, E::kLimit)->setValue(12);
            // 7 lies between the limits of -5 and 50 set above; a default outside them would be
            // refused and OK would not close the sheet.
            Ctl<QLineEdit>(s, E::kDefault)->setText("7");
            Ctl<QComboBox>(s, E::kSize)->setCurrentIndex(10);
            Shot(s, "edit");
        },
        CPropertySheet::kOk));
    EXPECT_EQ(point->m_styleNumbers, 1);
    EXPECT_TRUE(point->m_range);
    EXPECT_EQ(point->m_rangeMin, -5);
    EXPECT_EQ(point->m_rangeMax, 50);
    EXPECT_TRUE(point->m_upDownArrows);
    EXPECT_EQ(point->m_padTo, 4);
    EXPECT_EQ(point->m_limit, 12);
    EXPECT_EQ(point->m_default, "7");
    // Entry 10 of the size combo is stored as -5, which by the rule for widths stands for 12
    // characters: 1 - 12 / 2 = -5.
    EXPECT_EQ(point->m_physicalSize, -5);
}

TEST_F(FieldPagesTest, LinkPageChecksAndWrites) {
    using K = CLinkPage;
    CPage* target = AddPage("Results");
    auto* link = static_cast<CLinkPoint*>(AddPoint(m_page, POINT_LINK, "", "Go"));
    const uint32_t targetId = target->m_unique;
    // 0 is what a link without a target page stores, as checked further down, so a real page must
    // have another number for the comparison to mean anything.
    ASSERT_NE(targetId, 0u);
    // Page checked with the empty item: refused with string 276.
    m_prompts.Clear();
    // Run gets 0 because the step presses the buttons itself: the refused OK leaves the sheet
    // open, and Cancel then ends it. No page is activated first, since the link's controls are on
    // the page the sheet opens with.
    EXPECT_FALSE(Run(
        link,
        [&](CPropertiesSheet* s) {
            EXPECT_TRUE(Ctl<QCheckBox>(s, K::kPageCheck)->isChecked());
            EXPECT_FALSE(Ctl<QCheckBox>(s, K::kUrlCheck)->isChecked());
            EXPECT_FALSE(Ctl<QLineEdit>(s, K::kUrl)->isEnabled());
            EXPECT_FALSE(s->PressButton(CPropertySheet::kOk));
            s->PressButton(CPropertySheet::kCancel);
        },
        0));
    ASSERT_EQ(m_prompts.Asked().size(), 1u);
    EXPECT_EQ(m_prompts.Asked()[0].text, LoadString(IDS_NO_JUMP_PAGE));
    EXPECT_EQ(m_prompts.Asked()[0].type & 0xF0, MB_ICONWARNING);

    // Choosing a page takes its caption; the colour comes from the colour dialog.
    m_ui.colours.push_back(0x00FF00);
    EXPECT_TRUE(Run(
        link,
        [&](CPropertiesSheet* s) {
            auto* pages = Ctl<QComboBox>(s, K::kPageCombo);
            // The empty item, the fixture's own page and "Results", in that order. Only real pages
            // have an icon, so the empty item must have none.
            ASSERT_EQ(pages->count(), 3);
            EXPECT_TRUE(pages->itemIcon(0).isNull());
            EXPECT_FALSE(pages->itemIcon(2).isNull());
            pages->setCurrentIndex(2);
            // setCurrentIndex() does not emit activated, which Qt keeps for a choice made by the
            // user, so the signal is sent by hand to make the page take over the caption.
            emit pages->activated(2);
            EXPECT_EQ(Ctl<QLineEdit>(s, K::kCaption)->text(), "Results");
            Ctl<QCheckBox>(s, K::kAutomatic)->setChecked(true);
            Ctl<QPushButton>(s, K::kColour)->click();
            Shot(s, "link");
        },
        CPropertySheet::kOk));
    EXPECT_EQ(link->m_targetPage, targetId);
    EXPECT_EQ(link->m_caption, "Results");
    // The field is the reverse of the check box: Automatic checked is stored as not visible on the
    // page.
    EXPECT_EQ(link->m_visibleOnPage, 0);
    EXPECT_EQ(link->m_colour, 0x00FF00u);
    EXPECT_TRUE(link->m_url.isEmpty());

    // Unchecking Page and checking URL stores target 0 and the address.
    EXPECT_TRUE(Run(
        link,
        [&](CPropertiesSheet* s) {
            // The stored page number has to lead back to the same entry, so the combo opens on
            // "Results".
            EXPECT_EQ(Ctl<QComboBox>(s, K::kPageCombo)->currentIndex(), 2);
            Ctl<QCheckBox>(s, K::kPageCheck)->click();
            EXPECT_FALSE(Ctl<QComboBox>(s, K::kPageCombo)->isEnabled());
            Ctl<QCheckBox>(s, K::kUrlCheck)->click();
            Ctl<QLineEdit>(s, K::kUrl)->setText("http://example.org/");
        },
        CPropertySheet::kOk));
    EXPECT_EQ(link->m_targetPage, 0u);
    EXPECT_EQ(link->m_url, "http://example.org/");

    // An empty caption is refused with string 260.
    m_prompts.Clear();
    EXPECT_FALSE(Run(
        link,
        [&](CPropertiesSheet* s) {
            // The Page box now starts unchecked, as the last OK stored an address and no page,
            // while the new link at the start showed it checked. With no page needed, the cleared
            // caption is the only thing left to refuse, hence the single prompt below.
            EXPECT_FALSE(Ctl<QCheckBox>(s, K::kPageCheck)->isChecked());
            Ctl<QLineEdit>(s, K::kCaption)->clear();
            EXPECT_FALSE(s->PressButton(CPropertySheet::kOk));
            s->PressButton(CPropertySheet::kCancel);
        },
        0));
    ASSERT_EQ(m_prompts.Asked().size(), 1u);
    EXPECT_EQ(m_prompts.Asked()[0].text, LoadString(IDS_NO_CAPTION));
}

}  // namespace
