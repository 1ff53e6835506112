// The pages of the Layout (Text, Image), Outlook, Math, Logic and Sketch points.
#include "core/points/CustomPointHost.h"
#include "core/points/LayoutPoint.h"
#include "core/points/LogicPoint.h"
#include "core/points/MathPoint.h"
#include "core/points/OutlookPoint.h"
#include "core/points/SketchPoint.h"
#include "designer/design/PointSheetMore.h"
#include "platform/contacts/ContactsServer.h"
#include "platform/mfc/Profile.h"
#include "platform/mfc/StringTable.h"
#include "tests/pointsheet/PointSheetFixture.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFontDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTest>

namespace {

using MorePagesTest = PointSheetTest;

// A file that does not open gives an empty vector, the same result as an empty file, so a
// comparison with these bytes means something only for files the test has written itself.
std::vector<BYTE> FileBytes(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    const QByteArray all = f.readAll();
    return std::vector<BYTE>(all.begin(), all.end());
}

// A picture file of the given size in one colour.
void WritePicture(const QString& path, int w, int h, QColor colour, const char* format) {
    // QImage leaves new pixels uninitialised, so the fill has to come before the save.
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(colour);
    // ASSERT_TRUE returns from this helper alone; the calling test carries on after a failed save
    // and then fails at its later checks.
    ASSERT_TRUE(image.save(path, format));
}

// The entries in order as plain strings, with each separator shown as "--". One list comparison
// then checks the names, their order and the place of the separator together.
QStringList ComboTexts(QComboBox* combo) {
    QStringList out;
    for (int i = 0; i < combo->count(); ++i)
        out << (combo->itemData(i, CPointComboDelegate::kSeparatorRole).toBool()
                    ? QStringLiteral("--")
                    : combo->itemText(i));
    return out;
}

// Both runs edit the same point, so the second starts from the text, font and colour that the
// first one stored.
TEST_F(MorePagesTest, TextPageWritesTheFontAndTakesItsCaptionFromTheText) {
    using T = CTextPage;
    auto* layout = static_cast<CLayoutPoint*>(AddPoint(m_page, POINT_LAYOUT, "", ""));
    layout->m_fontHeight = -12;
    layout->m_bold = 0;
    // Zeroing the structure also terminates the face name: the copy below writes the 12 characters
    // of "DejaVu Serif" without a terminator, and the rest of lfFaceName stays zero.
    LOGFONT chosen{};
    // In a LOGFONT a negative height is the character height, and the sign has to survive the way
    // into m_fontHeight.
    chosen.lfHeight = -17;
    chosen.lfWeight = 700;
    chosen.lfItalic = 1;
    chosen.lfUnderline = 0;
    const std::u16string face = u"DejaVu Serif";
    std::copy(face.begin(), face.end(), chosen.lfFaceName);
    // Queued before Run, because the click on the font button inside the callback takes its answer
    // from this list.
    m_ui.fonts.push_back({chosen, 0x0000C0});
    const QString text = "Welcome to the survey of river birds\nPlease begin";
    EXPECT_TRUE(Run(
        layout,
        [&](CPropertiesSheet* s) {
            EXPECT_EQ(s->GetActiveIndex(), 0);
            Ctl<QPlainTextEdit>(s, T::kText)->setPlainText(text);
            Ctl<QComboBox>(s, T::kFormatting)->setCurrentIndex(2);
            Ctl<QPushButton>(s, T::kFont)->click();
            Shot(s, "text");
        },
        CPropertySheet::kOk));
    // The dialog started at the point's font: its height and normal weight.
    ASSERT_EQ(m_ui.fontOffered.size(), 1u);
    // Height and weight come from the fields set above: -12 is passed on as it is, and m_bold 0
    // becomes weight 400.
    EXPECT_EQ(m_ui.fontOffered[0].lfHeight, -12);
    EXPECT_EQ(m_ui.fontOffered[0].lfWeight, 400);
    // The test sets no face on the point, so Tahoma is what a newly added point offers.
    EXPECT_EQ(QString::fromUtf16(m_ui.fontOffered[0].lfFaceName), "Tahoma");
    // The edit control works with "\n"; the point stores the text with "\r\n" line ends.
    EXPECT_EQ(layout->m_text, "Welcome to the survey of river birds\r\nPlease begin");
    // The caption is cut at 32 characters, even inside a word: the first line has 36, so "birds"
    // keeps just its "b".
    EXPECT_EQ(layout->m_caption, "Welcome to the survey of river b");
    EXPECT_EQ(layout->m_formatting, 2);
    EXPECT_EQ(layout->m_fontName, "DejaVu Serif");
    EXPECT_EQ(layout->m_fontHeight, -17);
    EXPECT_EQ(layout->m_bold, 1);
    EXPECT_EQ(layout->m_fontItalic, 1);
    EXPECT_EQ(layout->m_fontUnderline, 0);
    EXPECT_EQ(layout->m_colour, 0x0000C0u);

    // Bold is a weight of exactly 700; a point with a picture keeps its caption.
    chosen.lfWeight = 600;
    // The first run used up the queued font, so the second click needs its own entry.
    m_ui.fonts.push_back({chosen, 0});
    // Three bytes that are no real picture are enough: what matters for the caption is that the
    // data is not empty. The long text is still set, so without this rule the caption would again
    // be taken from it.
    layout->m_imageData = {1, 2, 3};
    layout->m_caption = "logo.bmp";
    EXPECT_TRUE(Run(
        layout, [&](CPropertiesSheet* s) { Ctl<QPushButton>(s, T::kFont)->click(); },
        CPropertySheet::kOk));
    EXPECT_EQ(layout->m_bold, 0);
    EXPECT_EQ(layout->m_caption, "logo.bmp");
}

// The program's own font dialog as a user drives it: every effect ticked there is kept.
TEST_F(MorePagesTest, TextPageKeepsTheEffectsTickedInTheFontDialog) {
    using T = CTextPage;
    auto* layout = static_cast<CLayoutPoint*>(AddPoint(m_page, POINT_LAYOUT, "", "Note"));
    layout->m_fontHeight = -13;
    m_ui.realFontDialog = true;
    // Finds a tick box by its label with the "&" shortcut marks removed, so "&Underline" matches
    // "Underline". It returns null when no label fits, which is why callers assert before they use
    // the result.
    auto effect = [](QFontDialog* d, const char* name) -> QCheckBox* {
        for (QCheckBox* box : d->findChildren<QCheckBox*>())
            if (box->text().remove('&') == QLatin1String(name)) return box;
        return nullptr;
    };
    // Starts as the opposite of the expected value, so the check after the run also fails if the
    // dialog handler was never called.
    bool shownUnderlined = true;
    // The handler must be in place before Run, since the click that opens the dialog happens
    // inside it.
    OnNextFontDialog([&](QFontDialog* d) {
        QCheckBox* underline = effect(d, "Underline");
        ASSERT_NE(underline, nullptr);
        // Read before the click below, which flips the box; afterwards the state offered by the
        // page would be lost.
        shownUnderlined = underline->isChecked();
        underline->click();
    });
    EXPECT_TRUE(Run(
        layout, [&](CPropertiesSheet* s) { Ctl<QPushButton>(s, T::kFont)->click(); },
        CPropertySheet::kOk));
    EXPECT_FALSE(shownUnderlined);
    EXPECT_EQ(layout->m_fontUnderline, 1);
    EXPECT_EQ(layout->m_fontName, "Tahoma") << "the face was not changed";
    // The height comes back unchanged from a dialog in which just a tick box was touched.
    EXPECT_EQ(layout->m_fontHeight, -13);

    // Offered again underlined; unticking it is kept too.
    OnNextFontDialog([&](QFontDialog* d) {
        QCheckBox* underline = effect(d, "Underline");
        ASSERT_NE(underline, nullptr);
        // The variable still holds false from the first dialog, so the true expected below can
        // come from this one alone.
        shownUnderlined = underline->isChecked();
        underline->click();
    });
    EXPECT_TRUE(Run(
        layout, [&](CPropertiesSheet* s) { Ctl<QPushButton>(s, T::kFont)->click(); },
        CPropertySheet::kOk));
    EXPECT_TRUE(shownUnderlined);
    EXPECT_EQ(layout->m_fontUnderline, 0);
}

// One Layout point goes through all the imports in turn, so each step relies on the picture and
// caption the step before it left. The Sketch point at the end uses the same page for a different
// field.
TEST_F(MorePagesTest, ImagePageImportsPreviewsAndHandsOverTheBytes) {
    using I = CImagePage;
    // JPEG is lossy, so the colour of this picture is checked with a tolerance further down. The
    // BMP keeps its pixels exactly and is compared for equality.
    WritePicture(Path("logo.jpg"), 37, 23, QColor(0, 0, 255), "JPG");
    WritePicture(Path("wide.bmp"), 300, 20, QColor(255, 0, 0), "BMP");
    // Bytes that no decoder reads as a picture.
    const QByteArray text = "BM this is not a picture at all";
    const std::vector<BYTE> cut(text.begin(), text.end());
    {
        // The inner block closes the file, and so writes out its buffer, before the page imports
        // it.
        QFile f(Path("cut.bmp"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(reinterpret_cast<const char*>(cut.data()), qint64(cut.size()));
    }
    auto* layout = static_cast<CLayoutPoint*>(AddPoint(m_page, POINT_LAYOUT, "", "Text"));
    // If the Text page did write back on OK, it would have this text to take a caption from, and
    // the check for "logo.jpg" below would fail.
    layout->m_text = "Text";

    // Import logo.jpg: its size shows, OK stores its bytes and names the point after it.
    m_ui.openName = Path("logo.jpg");
    EXPECT_TRUE(Run(
        layout,
        [&](CPropertiesSheet* s) {
            // A failed ASSERT leaves the callback but not the test; the EXPECT_TRUE around Run and
            // the checks after it still follow.
            ASSERT_TRUE(s->SetActivePage(1));
            EXPECT_TRUE(Ctl<QLabel>(s, I::kWidth)->text().isEmpty());
            Ctl<QPushButton>(s, I::kImport)->click();
            EXPECT_EQ(m_ui.lastFilter, I::kFilter);
            // The default extension stays "bmp" even though the chosen file is a JPEG.
            EXPECT_EQ(m_ui.lastExt, "bmp");
            EXPECT_EQ(Ctl<QLabel>(s, I::kWidth)->text(), "37");
            EXPECT_EQ(Ctl<QLabel>(s, I::kHeight)->text(), "23");
            auto* page = static_cast<CImagePage*>(s->GetActivePage());
            const QImage preview = page->RenderPreview();
            const QColor centre = preview.pixelColor(preview.width() / 2, preview.height() / 2);
            // Nearly pure blue is enough after JPEG compression. The differing pixel at (2, 2)
            // shows that the 37 by 23 picture sits in the middle and is not stretched over the
            // whole preview.
            EXPECT_LT(centre.red(), 40);
            EXPECT_GT(centre.blue(), 200);
            EXPECT_NE(preview.pixelColor(2, 2), centre);  // outside the picture
            Shot(s, "image");
        },
        CPropertySheet::kOk));
    // The stored bytes are those of the file itself, not a picture decoded and encoded again.
    EXPECT_EQ(layout->m_imageData, FileBytes(Path("logo.jpg")));
    // The Text page was never shown: it wrote nothing, the import named the point.
    EXPECT_EQ(layout->m_caption, "logo.jpg");

    // A picture wider than the preview is clipped to it; one that does not decode shows
    // no size but is stored all the same.
    m_ui.openName = Path("wide.bmp");
    Run(
        layout,
        [&](CPropertiesSheet* s) {
            s->SetActivePage(1);
            Ctl<QPushButton>(s, I::kImport)->click();
            const QImage preview = static_cast<CImagePage*>(s->GetActivePage())->RenderPreview();
            // Red at both the left and the right edge means the 300 pixel wide picture leaves no
            // margin at the sides.
            EXPECT_EQ(preview.pixelColor(0, preview.height() / 2), QColor(255, 0, 0));
            EXPECT_EQ(preview.pixelColor(preview.width() - 1, preview.height() / 2),
                      QColor(255, 0, 0));
        },
        CPropertySheet::kCancel);
    // Cancel drops the import, so the point still has the bytes of the first picture although the
    // preview showed the wide one.
    EXPECT_EQ(layout->m_imageData, FileBytes(Path("logo.jpg")));
    m_ui.openName = Path("cut.bmp");
    EXPECT_TRUE(Run(
        layout,
        [&](CPropertiesSheet* s) {
            s->SetActivePage(1);
            // The page shows the size of the picture already stored as soon as it opens. This also
            // proves that the labels below are cleared by the import and were not empty from the
            // start.
            EXPECT_EQ(Ctl<QLabel>(s, I::kWidth)->text(), "37");
            Ctl<QPushButton>(s, I::kImport)->click();
            EXPECT_TRUE(Ctl<QLabel>(s, I::kWidth)->text().isEmpty());
            EXPECT_TRUE(Ctl<QLabel>(s, I::kHeight)->text().isEmpty());
        },
        CPropertySheet::kOk));
    EXPECT_EQ(layout->m_imageData, cut);
    EXPECT_EQ(layout->m_caption, "cut.bmp");

    // A file that cannot be read leaves no picture; Remove does the same.
    m_ui.openName = Path("missing.jpg");
    EXPECT_TRUE(Run(
        layout,
        [&](CPropertiesSheet* s) {
            s->SetActivePage(1);
            Ctl<QPushButton>(s, I::kImport)->click();
        },
        CPropertySheet::kOk));
    EXPECT_TRUE(layout->m_imageData.empty());
    // An import that reads nothing takes away the picture but does not rename the point after the
    // missing file.
    EXPECT_EQ(layout->m_caption, "cut.bmp");

    // The Sketch point's background picture.
    auto* sketch = static_cast<CSketchPoint*>(AddPoint(m_page, POINT_SKETCH, "S", "Draw"));
    sketch->m_backgroundImage = FileBytes(Path("logo.jpg"));
    EXPECT_TRUE(Run(
        sketch,
        [&](CPropertiesSheet* s) {
            // On the Sketch point the picture page is the third one, index 2, where the Layout
            // point has it at index 1.
            ASSERT_TRUE(s->SetActivePage(2));
            EXPECT_EQ(Ctl<QLabel>(s, I::kWidth)->text(), "37");
            Ctl<QPushButton>(s, I::kRemove)->click();
            EXPECT_TRUE(Ctl<QLabel>(s, I::kWidth)->text().isEmpty());
        },
        CPropertySheet::kOk));
    EXPECT_TRUE(sketch->m_backgroundImage.empty());
    // Taking the background away leaves the caption as it was.
    EXPECT_EQ(sketch->m_caption, "Draw");
}

// The steps build on one page whose point count goes 2, 5, 5, 3, 4: three fields are created, the
// first removal is refused, the second takes two points away, and the renamed Outlook point adds
// one. Changing a step shifts the counts and indices of those after it.
TEST_F(MorePagesTest, OutlookContactsCreatesInFieldOrderAndAsksBeforeRemoving) {
    using O = COutlookContactsPage;
    // The loops over the rows below run to 50, so this has to hold before they start.
    ASSERT_EQ(O::FieldNames().size(), 50);
    auto* outlook = static_cast<COutlookPoint*>(AddPoint(m_page, POINT_OUTLOOK, "Contact", "C"));
    AddPoint(m_page, POINT_EDIT, "After", "After");
    // Rows are looked up by field name, so the test does not depend on fixed positions. An unknown
    // name would give -1.
    auto row = [](const char* field) { return int(O::FieldNames().indexOf(field)); };
    auto fields = [](CPropertiesSheet* s) {
        return static_cast<CContactFieldList*>(Ctl<QListWidget>(s, O::kFields));
    };
    EXPECT_TRUE(Run(
        outlook,
        [&](CPropertiesSheet* s) {
            ASSERT_TRUE(s->SetActivePage(1));
            for (int r = 0; r < 50; ++r) EXPECT_FALSE(fields(s)->IsChecked(r));
            // Ticked as LastName, FirstName, JobTitle, but the points are created as JobTitle,
            // FirstName, LastName: the order of the field list counts, not the order of the ticks.
            fields(s)->SetChecked(row("LastName"), true);
            fields(s)->SetChecked(row("FirstName"), true);
            fields(s)->SetChecked(row("JobTitle"), true);
            Ctl<QCheckBox>(s, O::kAllowNew)->setChecked(false);
            Shot(s, "outlook");
        },
        CPropertySheet::kOk));
    EXPECT_EQ(outlook->m_allowNewContacts, 0);
    ASSERT_EQ(m_page->GetPointCount(), 5);
    const char* created[3][2] = {{"Contact.JobTitle", "JobTitle:"},
                                 {"Contact.FirstName", "FirstName:"},
                                 {"Contact.LastName", "LastName:"}};
    // The new points start at index 2, behind "After" at index 1, so they are added at the end of
    // the page and not directly after the Outlook point.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(m_page->GetPoint(2 + i)->m_typeCode, POINT_EDIT);
        EXPECT_EQ(m_page->GetPoint(2 + i)->m_name, created[i][0]);
        EXPECT_EQ(m_page->GetPoint(2 + i)->m_caption, created[i][1]);
    }
    // The created points are those a contact fills.
    ASSERT_EQ(RegisterContactsServer(), S_OK);
    // The contact is looked up in the fixtures folder, so the test needs ORDL_FIXTURES in the
    // environment, and the settings must be written before ApplyContact.
    WriteProfileString("Contacts", "Folder",
                       QDir(qEnvironmentVariable("ORDL_FIXTURES")).filePath("contacts"));
    WriteProfileString("Outlook", "Category", "");
    EXPECT_TRUE(outlook->ApplyContact("Okafor, Ada"));
    EXPECT_EQ(m_page->GetPoint(2)->GetValueText(), "Chief Chemist");
    EXPECT_EQ(m_page->GetPoint(3)->GetValueText(), "Ada");
    EXPECT_EQ(m_page->GetPoint(4)->GetValueText(), "Okafor");
    UnregisterContactsServer();

    // Unchecking lists the points that would go and asks; No keeps them.
    m_prompts.Answer(IDNO);
    // Used for both runs. Its first two checks show in the second run that answering No really
    // kept the points, since a row is ticked when its point exists.
    auto uncheck = [&](CPropertiesSheet* s) {
        s->SetActivePage(1);
        EXPECT_TRUE(fields(s)->IsChecked(row("FirstName")));
        EXPECT_TRUE(fields(s)->IsChecked(row("JobTitle")));
        fields(s)->SetChecked(row("FirstName"), false);
        fields(s)->SetChecked(row("JobTitle"), false);
    };
    // Answering No does not hold the sheet open: OK still goes through and only the removal is
    // dropped.
    EXPECT_TRUE(Run(outlook, uncheck, CPropertySheet::kOk));
    ASSERT_EQ(m_prompts.Asked().size(), 1u);
    // JobTitle comes first although FirstName was unticked first. Each name ends in "\n", and
    // LastName is missing because its row stayed ticked.
    EXPECT_EQ(m_prompts.Asked()[0].text,
              FormatString(IDS_REMOVE_CONTACT_POINTS, {"Contact.JobTitle\nContact.FirstName\n"}));
    EXPECT_EQ(m_prompts.Asked()[0].type, UINT(MB_YESNO | MB_ICONQUESTION));
    EXPECT_EQ(m_page->GetPointCount(), 5);
    m_prompts.Clear();
    m_prompts.Answer(IDYES);
    EXPECT_TRUE(Run(outlook, uncheck, CPropertySheet::kOk));
    ASSERT_EQ(m_page->GetPointCount(), 3);
    EXPECT_EQ(m_page->GetPoint(2)->m_name, "Contact.LastName");

    // A new ID name given on General is the prefix the page then works with.
    EXPECT_TRUE(Run(
        outlook,
        [&](CPropertiesSheet* s) {
            s->SetActivePage(1);
            EXPECT_TRUE(fields(s)->IsChecked(row("LastName")));
            s->SetActivePage(0);
            Ctl<QLineEdit>(s, CPointGeneralPage::kName)->setText("Client");
            ASSERT_TRUE(s->SetActivePage(1));
            // With the prefix "Client" the page looks for "Client.LastName", which does not exist,
            // so the row is clear. "Contact.LastName" belongs to the old prefix and is left alone,
            // as the count of 4 shows.
            EXPECT_FALSE(fields(s)->IsChecked(row("LastName")));
            fields(s)->SetChecked(row("Suffix"), true);
        },
        CPropertySheet::kOk));
    ASSERT_EQ(m_page->GetPointCount(), 4);
    EXPECT_EQ(m_page->GetPoint(2)->m_name, "Contact.LastName");
    EXPECT_EQ(m_page->GetPoint(3)->m_name, "Client.Suffix");

    // A dotted name keeps its prefix up to the last "."; a point of that name on another
    // page counts as there.
    CPage* other = AddPage("Other");
    AddPoint(other, POINT_EDIT, "a.Email1Address", "Mail");
    // The name "A.B" gives the prefix "A", so the row stands for "A.Email1Address". It matches
    // "a.Email1Address" because the case of letters is ignored.
    outlook->m_name = "A.B";
    m_prompts.Clear();
    Run(
        outlook,
        [&](CPropertiesSheet* s) {
            s->SetActivePage(1);
            for (int r = 0; r < 50; ++r)
                EXPECT_EQ(fields(s)->IsChecked(r), r == row("Email1Address")) << r;
        },
        CPropertySheet::kCancel);
}

TEST_F(MorePagesTest, OutlookPointNamedAsAFieldIsNotRemovedByItsOwnRow) {
    // A dotted name may itself be prefix + field: its row shows checked, and unchecking
    // every row removes the other field points but never the Outlook point being edited.
    using O = COutlookContactsPage;
    auto* outlook =
        static_cast<COutlookPoint*>(AddPoint(m_page, POINT_OUTLOOK, "Contact.Body", "C"));
    AddPoint(m_page, POINT_EDIT, "Contact.FirstName", "First");
    m_prompts.Answer(IDYES);
    EXPECT_TRUE(Run(
        outlook,
        [&](CPropertiesSheet* s) {
            ASSERT_TRUE(s->SetActivePage(1));
            auto* fields = static_cast<CContactFieldList*>(Ctl<QListWidget>(s, O::kFields));
            EXPECT_TRUE(fields->IsChecked(int(O::FieldNames().indexOf("Body"))));
            // This also unticks Body, the row that stands for the edited point's own name.
            for (int r = 0; r < 50; ++r) fields->SetChecked(r, false);
            s->SetActivePage(2);
            Ctl<QPlainTextEdit>(s, CPointGuidancePage::kHelp)->setPlainText("Pick a contact");
        },
        CPropertySheet::kOk));
    ASSERT_EQ(m_prompts.Asked().size(), 1u);
    // The question leaves out "Contact.Body" too, so the user is not told that the Outlook point
    // would go.
    EXPECT_EQ(m_prompts.Asked()[0].text,
              FormatString(IDS_REMOVE_CONTACT_POINTS, {"Contact.FirstName\n"}));
    ASSERT_EQ(m_page->GetPointCount(), 1);
    // Checked before m_help is read through the same pointer. The help text then shows that the
    // sheet went on to store the later page into the point that survived.
    EXPECT_EQ(m_page->GetPoint(0), outlook);
    EXPECT_EQ(outlook->m_help, "Pick a contact");
}

TEST_F(MorePagesTest, MathOperatorsAndPointNames) {
    using M = CMathPage;
    // The last word of an item is what gets inserted. Function names gain "()", as "Log10 log"
    // gives "log()", while signs such as "+" or "?x:y" go in as they are. An empty item inserts
    // nothing.
    const std::pair<const char*, const char*> inserts[] = {
        {"Square Root sqrt", "sqrt()"},   {"Add +", "+"},
        {"If/Else ?x:y", "?x:y"},         {"Absolute abs", "abs()"},
        {"Log10 log", "log()"},           {"Not Equal !=", "!="},
        {"Convert deg2rad", "deg2rad()"}, {"", ""}};
    for (const auto& [item, text] : inserts) EXPECT_EQ(M::OperatorInsertion(item), text) << item;
    EXPECT_EQ(M::Operators().size(), 33);

    auto* math = static_cast<CMathPoint*>(AddPoint(m_page, POINT_MATH, "Total", "Total"));
    AddPoint(m_page, POINT_EDIT, "Width", "Width");
    AddPoint(m_page, POINT_LAYOUT, "", "Unnamed");
    AddPoint(m_page, POINT_EDIT, "Height", "Height");
    CPage* other = AddPage("Other");
    AddPoint(other, POINT_EDIT, "Depth", "Depth");
    math->m_expression = "Width*";
    math->m_size = 4;
    math->m_decimalAccuracy = 2;
    EXPECT_TRUE(Run(
        math,
        [&](CPropertiesSheet* s) {
            s->SetActivePage(1);
            auto* points = Ctl<QComboBox>(s, M::kPoints);
            // Named points of the same page come first, then a separator, then those of other
            // pages. The Math point itself and the Layout point without a name are left out.
            EXPECT_EQ(ComboTexts(points), QStringList({"Width", "Height", "--", "Depth"}));
            EXPECT_EQ(points->currentIndex(), -1);
            EXPECT_EQ(Ctl<QComboBox>(s, M::kAccuracy)->currentText(), "2 digit");
            EXPECT_EQ(Ctl<QComboBox>(s, M::kSize)->currentText(), "8 characters");
            auto* page = static_cast<CMathPage*>(s->GetActivePage());
            auto* edit = Ctl<QPlainTextEdit>(s, M::kExpression);
            EXPECT_EQ(edit->textCursor().position(), 6);  // the caret at the end
            // Appends "Height" at the caret, giving "Width*Height". The combo then goes back to no
            // selection.
            page->ChoosePoint(1);
            EXPECT_EQ(points->currentIndex(), -1);
            page->ChooseOperator(int(M::Operators().indexOf("Add +")));
            page->ChoosePoint(2);  // the separator inserts nothing
            // With the "+" before it, the text is now "Width*Height+Depth".
            page->ChoosePoint(3);
            // A selection is replaced.
            QTextCursor c = edit->textCursor();
            c.setPosition(0);
            // Selects the first five characters, "Width", which the square root then replaces.
            c.setPosition(5, QTextCursor::KeepAnchor);
            edit->setTextCursor(c);
            page->ChooseOperator(int(M::Operators().indexOf("Square Root sqrt")));
            // Item 6 inserts nothing: the expression stored at the end is exactly what the steps
            // before this one produce.
            page->ChooseOperator(6);
            Ctl<QComboBox>(s, M::kAccuracy)->setCurrentIndex(0);
            Ctl<QComboBox>(s, M::kSize)->setCurrentIndex(0);
            Shot(s, "math");
        },
        CPropertySheet::kOk));
    EXPECT_EQ(math->m_expression, "sqrt()*Height+Depth");
    // The first accuracy entry is stored as -1, not 0, whereas the first size entry is stored as
    // 0.
    EXPECT_EQ(math->m_decimalAccuracy, -1);
    EXPECT_EQ(math->m_size, 0);
}

TEST_F(MorePagesTest, LogicMarksShowPointsAndWarnsAboutSharedOnes) {
    using G = CLogicPage;
    auto* other = static_cast<CLogicPoint*>(AddPoint(m_page, POINT_LOGIC, "Other", ""));
    auto* logic = static_cast<CLogicPoint*>(AddPoint(m_page, POINT_LOGIC, "Rule", ""));
    CBasePoint* a = AddPoint(m_page, POINT_EDIT, "Age", "Age");
    CBasePoint* b = AddPoint(m_page, POINT_EDIT, "", "Reason for leaving the survey early");
    CBasePoint* c = AddPoint(m_page, POINT_BOOLEAN, "Smoker", "Smoker?");
    CPage* second = AddPage("Second");
    AddPoint(second, POINT_EDIT, "Far", "Far");
    // Points to show are held by their unique number, so the unnamed point b can be marked as
    // well. The condition below is held by name.
    other->m_showPoints = {c->m_unique};
    logic->m_showPoints = {b->m_unique};
    logic->m_conditionPoint = "Age";
    logic->m_test = 3;
    logic->m_testValue = "17";
    // Answers are used in order: Cancel goes to the OK pressed inside the callback, OK to the one
    // Run presses afterwards.
    m_prompts.Answer(IDCANCEL);
    m_prompts.Answer(IDOK);
    EXPECT_TRUE(Run(
        logic,
        [&](CPropertiesSheet* s) {
            EXPECT_EQ(s->GetActiveIndex(), 1);
            auto* list = Ctl<QListWidget>(s, G::kShow);
            auto* page = static_cast<CLogicPage*>(s->GetActivePage());
            // Five points are on this page and the edited one is left out. "Far" is missing
            // because the list covers this page alone, unlike the condition combo. The rows are
            // Other, Age, the unnamed point and Smoker.
            ASSERT_EQ(list->count(), 4);
            QString otherName;
            other->GetDisplayName(otherName, FALSE);
            EXPECT_EQ(list->item(0)->text(), otherName);
            // A point without a name is listed by its caption, cut to 24 characters plus "...".
            EXPECT_EQ(list->item(2)->text(), "Reason for leaving the s...");
            EXPECT_TRUE(page->IsMarked(2));
            EXPECT_EQ(list->item(2)->foreground().color(), QColor(255, 0, 0));
            EXPECT_FALSE(page->IsMarked(1));
            auto* condition = Ctl<QComboBox>(s, G::kCondition);
            // The unnamed point is not offered here, because a condition refers to a point by
            // name.
            EXPECT_EQ(ComboTexts(condition), QStringList({"Other", "Age", "Smoker", "--", "Far"}));
            EXPECT_EQ(condition->currentText(), "Age");
            EXPECT_EQ(Ctl<QComboBox>(s, G::kTest)->currentText(), "is greater than");
            // The separator clears the choice.
            condition->setCurrentIndex(3);
            // Qt sends activated for a user's choice, not for setCurrentIndex, so the test has to
            // emit it by hand.
            emit condition->activated(3);
            EXPECT_EQ(condition->currentIndex(), -1);
            condition->setCurrentIndex(4);
            // A double click toggles every selected row; so does a key.
            list->clearSelection();
            list->item(1)->setSelected(true);
            list->item(3)->setSelected(true);
            // The signal names row 1, yet row 3 changes too, because the toggle works on the
            // selection.
            emit list->itemDoubleClicked(list->item(1));
            EXPECT_TRUE(page->IsMarked(1));
            EXPECT_TRUE(page->IsMarked(3));
            list->clearSelection();
            list->item(1)->setSelected(true);
            QKeyEvent space(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, " ");
            // Row 3 keeps its mark since it is no longer selected; Smoker has to stay marked for
            // the question further down.
            QApplication::sendEvent(list, &space);
            EXPECT_FALSE(page->IsMarked(1));
            // Walking the list with the arrows marks nothing.
            QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
            QApplication::sendEvent(list, &down);
            EXPECT_FALSE(page->IsMarked(1));
            EXPECT_TRUE(page->IsMarked(2));
            Shot(s, "logic");
            // Smoker is also shown by Other: the question lists it; Cancel stays.
            EXPECT_FALSE(s->PressButton(CPropertySheet::kOk));
            ASSERT_EQ(m_prompts.Asked().size(), 1u);
            // The unnamed point is marked as well but is shown by no other Logic point, so Smoker
            // stands alone in the list.
            EXPECT_EQ(m_prompts.Asked()[0].text, LoadString(IDS_SHARED_DEPENDENTS) + "Smoker\r\n");
            EXPECT_EQ(m_prompts.Asked()[0].type, UINT(MB_OKCANCEL | MB_ICONQUESTION));
            EXPECT_EQ(s->GetActiveIndex(), 1);
        },
        CPropertySheet::kOk));
    // b was marked from the start and c was added. Age was marked and unmarked again, so it leaves
    // no trace.
    EXPECT_EQ(logic->m_showPoints, std::vector<uint32_t>({b->m_unique, c->m_unique}));
    EXPECT_EQ(logic->m_conditionPoint, "Far");
    EXPECT_EQ(logic->m_test, 3);
    EXPECT_EQ(logic->m_testValue, "17");
    (void)a;
}

TEST_F(MorePagesTest, SketchBackgroundListsPicturePointsOnly) {
    using K = CSketchPage;
    auto* sketch = static_cast<CSketchPoint*>(AddPoint(m_page, POINT_SKETCH, "S", "Draw"));
    AddPoint(m_page, POINT_FILE, "Photo", "Photo");
    AddPoint(m_page, POINT_EDIT, "Note", "Note");
    CPage* second = AddPage("Second");
    AddPoint(second, POINT_FILE, "Plan", "Plan");
    // A custom point of the camera plug-in's class (not loaded here) and of another class.
    const CLSID camera =
        ORDL_GUID(0x6722D125, 0x9222, 0x40E2, 0xAE, 0xE2, 0xB0, 0xA5, 0xB8, 0x6A, 0x4E, 0xC6);
    const CLSID counter = ORDL_GUID(0x1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9);
    auto* shot = static_cast<CCustomPointHost*>(AddPoint(second, POINT_CUSTOM, "Camera", "Cam"));
    // The class is set after the point is created. It decides whether a custom point counts as a
    // source of pictures, and the combo check below relies on it.
    shot->m_classId = camera;
    auto* count = static_cast<CCustomPointHost*>(AddPoint(second, POINT_CUSTOM, "Count", "N"));
    count->m_classId = counter;
    // Written in lower case on purpose: the page still finds "Plan", the entry at index 2.
    sketch->m_backgroundPoint = "plan";
    sketch->m_canvasSize = 7;
    sketch->m_clearing = 0;
    sketch->m_colourPalette = 2;
    EXPECT_TRUE(Run(
        sketch,
        [&](CPropertiesSheet* s) {
            s->SetActivePage(1);
            auto* background = Ctl<QComboBox>(s, K::kBackground);
            // File points and the camera point are listed in page order, here without a separator
            // between the pages. Note and Count are left out.
            EXPECT_EQ(ComboTexts(background), QStringList({"None", "Photo", "Plan", "Camera"}));
            EXPECT_TRUE(background->itemIcon(0).isNull());
            EXPECT_EQ(background->currentIndex(), 2);
            EXPECT_EQ(Ctl<QComboBox>(s, K::kCanvas)->currentText(), "7 lines (full)");
            EXPECT_EQ(Ctl<QComboBox>(s, K::kClearing)->currentText(), "Can't be cleared");
            EXPECT_EQ(Ctl<QComboBox>(s, K::kPalette)->currentText(), "Eight colours");
            background->setCurrentIndex(3);
            Ctl<QComboBox>(s, K::kCanvas)->setCurrentIndex(0);
            Shot(s, "sketch");
        },
        CPropertySheet::kOk));
    // The stored name is replaced by the one from the list.
    EXPECT_EQ(sketch->m_backgroundPoint, "Camera");
    // The first canvas entry is stored as 1, so the sizes count from one and not from the combo's
    // index 0.
    EXPECT_EQ(sketch->m_canvasSize, 1);
    // "None" stores an empty name.
    EXPECT_TRUE(Run(
        sketch,
        [&](CPropertiesSheet* s) {
            s->SetActivePage(1);
            Ctl<QComboBox>(s, K::kBackground)->setCurrentIndex(0);
        },
        CPropertySheet::kOk));
    EXPECT_TRUE(sketch->m_backgroundPoint.isEmpty());
}

}  // namespace
