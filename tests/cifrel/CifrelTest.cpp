// The keypad point through the host: the range rule, the tap zones, the
// keypad's keys and Save, read-only runs, notifications from its own box
// only, the properties dialog's OK and Cancel, the record and a rendered page.
#include "platform/mfc/Locale.h"
#include "platform/mfc/Services.h"
#include "plugins/cifrel/CifrelIds.h"
#include "tests/custompoint/PluginPointFixture.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

using namespace cifrel;

namespace {

// Drives the plugin through a real point host on a project page: a test creates a point, sets it
// up by filling in its own properties dialog, then looks at the value, the prompts, the child edit
// box, the drawn page or the saved bytes. SetUp has to load the plugin before a point can be made.
// Message boxes end up in the scripted prompts, where they can be counted and read. Tests that tap
// or look at the box lay out the page with Show first, and call it again after a change of size or
// of run state.
class CifrelTest : public PluginPointTest {
protected:
    void SetUp() override {
        ProgramFolderTest::SetUp();
        SetUpPlugin(ORDL_CIFREL_PLUGIN, kClsid);
    }
    // Hides the base version so that points made here carry a caption, which RangeRule then finds
    // in the prompt's text.
    CCustomPointHost* NewPoint() {
        CCustomPointHost* host = PluginPointTest::NewPoint();
        host->m_caption = "Weight";
        host->m_displayCaption = "Weight";  // as shown, macros expanded
        return host;
    }
    void Show() { ShowPage(); }
    // Looks the window up on each call. Fetch it again after another Show instead of keeping an
    // old handle, as the read-only test does.
    HWND Edit() const { return Child(kEditId); }
    // Runs fill on the open dialog and then closes it with OK, or with Cancel when cancel is set.
    // The result is true for OK and false for Cancel.
    BOOL Configure(CCustomPointHost* host, const std::function<void(QDialog*)>& fill,
                   bool cancel = false) {
        return ConfigureWith(host, "Cifrel Properties", fill, cancel);
    }
    // Goes through the dialog, not the properties, so the dialog's own code is covered too. The
    // range box is ticked before the bounds are filled in because their fields are disabled until
    // then. Size 0 is the "Full Size" entry. A failed ASSERT leaves only this helper, and the
    // calling test runs on.
    void SetRange(CCustomPointHost* host, const char* decimal, const char* low, const char* high,
                  int size = 0) {
        ASSERT_TRUE(Configure(host, [&](QDialog* d) {
            d->findChild<QComboBox*>("size")->setCurrentIndex(size);
            d->findChild<QComboBox*>("decimal")->setCurrentText(decimal);
            d->findChild<QCheckBox*>("range")->setChecked(true);
            d->findChild<QLineEdit*>("minimum")->setText(low);
            d->findChild<QLineEdit*>("maximum")->setText(high);
        }));
    }
    // Finds the button by object name. The click is handled before this returns, so the next line
    // can check its effect. A name that doesn't exist gives a null pointer and a crash, not a
    // failed check.
    static void Press(QDialog* d, const QString& name) {
        d->findChild<QPushButton*>(name)->click();
    }

    CScriptedPrompts prompts;
};

// Differs from en-US in the decimal separator alone, so a changed result under "Auto" can only
// come from that.
CLocaleInfo Comma() {
    CLocaleInfo info = CLocaleInfo::EnUs();
    info.decimal = ",";
    return info;
}

}  // namespace

// Each row checks one value on a fresh point. In the first, "Auto" under the comma locale reads
// 2,5 as two and a half, which lies between 1 and 3. The fourth runs "." under the comma locale:
// the explicit setting wins, and 0.5 is below 1.0.
TEST_F(CifrelTest, RangeRule) {
    struct Case {
        const char* decimal;
        bool commaLocale;
        const char* low;
        const char* high;
        const char* value;
        bool valid;
    } cases[] = {
        {"Auto", true, "1,0", "3,0", "2,5", true},
        {"Auto", true, "1,0", "3,0", "3,5", false},
        {"Auto", false, "1.0", "3.0", "2.5", true},
        {".", true, "1.0", "3.0", "0.5", false},
        {",", false, "-1", "1", "-0,5", true},
        {".", false, "1", "", "1000000", true},  // empty maximum: no upper bound
        {".", false, "", "", "-5", true},
        {".", false, "1", "", "0", false},
        {".", false, "1", "10", "", true},       // empty value: Required decides
        {".", false, "1", "10", "abc", false},   // not a number
        {".", false, "1", "10", "5abc", false},  // read whole
        {".", false, "1", "10", "1-2", false},
        {".", false, "x", "10", "5", false},  // a bound that is not a number
        {".", false, "1", "10", " 5 ", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.decimal) + " " + c.low + ".." + c.high + " " + c.value);
        // Pinned for one pass of the loop only, so a row's locale can't leak into the next.
        CPinnedLocale locale(c.commaLocale ? Comma() : CLocaleInfo::EnUs());
        CCustomPointHost* host = NewPoint();
        SetRange(host, c.decimal, c.low, c.high);
        host->SetValue(c.value);
        // Drops whatever was asked while the point was being set up, so that the counts below
        // belong to Verify alone.
        prompts.Clear();
        EXPECT_EQ(bool(host->Verify(TRUE)), c.valid);
        if (c.valid) {
            EXPECT_TRUE(prompts.Asked().empty());
        } else {
            ASSERT_EQ(prompts.Asked().size(), 1u);
            EXPECT_EQ(prompts.Asked()[0].text, "The value of \"Weight is out of range.");
            EXPECT_EQ(prompts.Asked()[0].caption, "");
        }
        page->RemovePoint(host);
    }
}

// Calls the plugin's interface directly, without the host's BOOL in between. VARIANT_TRUE is -1,
// so an answer of 1 would fail here though it is nonzero. The variable starts at 0 and holds
// VARIANT_TRUE before the second call, so both answers must really be written.
TEST_F(CifrelTest, VerifyAnswersTrueAsMinusOne) {
    CCustomPointHost* host = NewPoint();
    VARIANT_BOOL valid = 0;
    ASSERT_EQ(host->GetPlugin()->Verify(&valid), S_OK);
    EXPECT_EQ(valid, VARIANT_TRUE);
    SetRange(host, ".", "1", "2");
    host->SetValue("3");
    ASSERT_EQ(host->GetPlugin()->Verify(&valid), S_OK);
    EXPECT_EQ(valid, VARIANT_FALSE);
}

TEST_F(CifrelTest, TapZonesAndTheKeypad) {
    CPinnedLocale locale(Comma());
    CCustomPointHost* host = NewPoint();
    SetRange(host, "Auto", "1", "3");
    Show();
    // Full size: a tap on the caption is help, none of the keypad.
    EXPECT_FALSE(WithDialog(
        "Numeric Keypad", [](QDialog*) {},
        [&] { host->OnTap(host->m_rect.left + 5, host->m_rect.top + 2); }));
    // The bottom 20 pixels open it; keys append, "<" removes, Save checks the range.
    EXPECT_TRUE(WithDialog(
        "Numeric Keypad",
        [&](QDialog* d) {
            auto* number = d->findChild<QLineEdit*>("number");
            QDir().mkpath(ORDL_TEST_OUTPUT_DIR);
            d->grab().save(QDir(ORDL_TEST_OUTPUT_DIR).filePath("cifrel_keypad.png"));
            EXPECT_EQ(d->findChild<QPushButton*>("key331")->text(), ",")
                << "the locale's separator";
            Press(d, "back");
            EXPECT_EQ(number->text(), "") << "nothing to remove";
            // As the result shows, key300 types 1, key331 the separator, key311 a 5 and key301 a
            // 2.
            for (const char* key : {"key300", "key331", "key311", "key301"}) Press(d, key);
            EXPECT_EQ(number->text(), "1,52");
            // Takes the 2 off again, leaving "1,5". The minus key then simply appends its
            // character at the end and doesn't switch the sign, which makes "1,5-", a text that
            // can't be read as a number.
            Press(d, "back");
            Press(d, "key332");
            EXPECT_EQ(number->text(), "1,5-");
            Press(d, "save");
            EXPECT_TRUE(d->isVisible()) << "not a number: the keypad stays";
            ASSERT_EQ(prompts.Asked().size(), 1u);
            EXPECT_EQ(prompts.Asked()[0].text,
                      "The value is out of range.\r\n\r\nMinimum: 1\r\nMaximum: 3");
            // Without the minus the text is 1,5, inside 1 to 3, so this time Save closes the
            // dialog.
            Press(d, "back");
            Press(d, "save");
            EXPECT_FALSE(d->isVisible());
        },
        [&] { host->OnTap(host->m_rect.left + 5, host->m_rect.bottom - 5); }));
    EXPECT_EQ(host->GetValueText(), "1,5");
    EXPECT_EQ(GetWindowText(Edit()), "1,5");

    // Cancel keeps the value.
    EXPECT_TRUE(WithDialog(
        "Numeric Keypad",
        [&](QDialog* d) {
            // Changes the keypad's own text first, so that there is something for the rejected
            // dialog to throw away.
            Press(d, "key300");
            d->reject();
        },
        [&] { host->OnTap(host->m_rect.left + 5, host->m_rect.bottom - 5); }));
    EXPECT_EQ(host->GetValueText(), "1,5");

    // With a size, every tap opens it.
    SetRange(host, "Auto", "1", "3", 3);
    // Lays the page out again for the new size before tapping near the top left corner, where a
    // full-size point did not open the keypad.
    Show();
    EXPECT_TRUE(WithDialog(
        "Numeric Keypad", [](QDialog* d) { d->reject(); },
        [&] { host->OnTap(host->m_rect.left + 2, host->m_rect.top + 2); }));
}

TEST_F(CifrelTest, ReadOnlyRunAndNotificationsFromItsOwnBoxOnly) {
    CCustomPointHost* host = NewPoint();
    Show();
    HWND edit = Edit();
    ASSERT_NE(edit, nullptr);
    SetWindowText(edit, "42");
    PumpMessages();
    EXPECT_EQ(host->GetValueText(), "42") << "typing reaches the value";

    // Another control with the same id on the page is not this point's box.
    HWND stranger = CreateWindow("EDIT", "", WS_CHILD, 0, 0, 10, 10, view->GetHwnd(), kEditId);
    SetWindowText(stranger, "7");
    // Sends the notification by hand, with the id in the low word and EN_CHANGE in the high word.
    // Both match the point's own box, so only the window handle in the last argument tells the two
    // apart.
    host->OnCommand(MAKEWPARAM(kEditId, EN_CHANGE), LPARAM(stranger));
    PumpMessages();
    EXPECT_EQ(host->GetValueText(), "42");
    DestroyWindow(stranger);

    // A read-only run: the box cannot be typed into and taps open nothing.
    StoredSession stored;
    // Set before BeginSession so that the run starts as read-only. The Show that follows then
    // builds the box for that state.
    project->m_readOnly = 1;
    ASSERT_TRUE(project->BeginSession(&stored));
    Show();
    edit = Edit();
    ASSERT_NE(edit, nullptr);
    // The window's widget may be the line edit itself or a container around one, so both are
    // tried.
    QWidget* widget = GetWindowWidget(edit);
    auto* line = qobject_cast<QLineEdit*>(widget);
    if (!line) line = widget->findChild<QLineEdit*>();
    ASSERT_NE(line, nullptr);
    EXPECT_TRUE(line->isReadOnly());
    EXPECT_FALSE(WithDialog(
        "Numeric Keypad", [](QDialog*) {},
        [&] { host->OnTap(host->m_rect.left + 5, host->m_rect.bottom - 5); }));
    // Undoes the start in reverse order: the page leaves the view while the session is still open,
    // and then the session ends.
    view->SetPage(nullptr, FALSE);
    project->EndSession();
}

TEST_F(CifrelTest, PropertiesDialogOkCancelAndTheRecord) {
    CCustomPointHost* host = NewPoint();
    host->m_name = "W";
    // Comparing the whole project's bytes catches any change a cancelled dialog leaves behind, not
    // just one to the size.
    const std::vector<BYTE> before = ProjectBytes(project.get());
    EXPECT_FALSE(Configure(
        host, [](QDialog* d) { d->findChild<QComboBox*>("size")->setCurrentIndex(4); }, true));
    EXPECT_EQ(ProjectBytes(project.get()), before);

    ASSERT_TRUE(Configure(host, [](QDialog* d) {
        QDir().mkpath(ORDL_TEST_OUTPUT_DIR);
        d->grab().save(QDir(ORDL_TEST_OUTPUT_DIR).filePath("cifrel_properties.png"));
        // The defaults, with the bounds disabled until the range is ticked.
        EXPECT_EQ(d->findChild<QComboBox*>("size")->currentText(), "Full Size");
        EXPECT_EQ(d->findChild<QComboBox*>("size")->count(), 12);
        EXPECT_EQ(d->findChild<QComboBox*>("decimal")->currentText(), "Auto");
        auto* minimum = d->findChild<QLineEdit*>("minimum");
        EXPECT_FALSE(minimum->isEnabled());
        d->findChild<QCheckBox*>("range")->setChecked(true);
        EXPECT_TRUE(minimum->isEnabled());
        minimum->setText("0,5");
        d->findChild<QComboBox*>("decimal")->setCurrentText(",");
        d->findChild<QComboBox*>("size")->setCurrentIndex(4);
    }));
    // Loads the saved bytes into a second project, so the values below come from the record and
    // not from the live point.
    ProjectPtr again(new CQuartoProject());
    LoadProjectBytes(again.get(), ProjectBytes(project.get()));
    auto* back = static_cast<CCustomPointHost*>(again->GetPage(0)->GetPoint(0));
    ASSERT_NE(back->GetPlugin(), nullptr);
    // The size is stored as the index in the list, the separator as its text. The maximum that was
    // never filled in comes back empty, which the range rule takes as no upper bound.
    EXPECT_EQ(back->m_properties.GetValueText("size"), "4");
    EXPECT_EQ(back->m_properties.GetValueText("decimal"), ",");
    EXPECT_EQ(back->m_properties.GetValueText("range"), "1");
    EXPECT_EQ(back->m_properties.GetValueText("rangemin"), "0,5");
    EXPECT_EQ(back->m_properties.GetValueText("rangemax"), "");
    ASSERT_TRUE(Configure(back, [](QDialog* d) {
        EXPECT_EQ(d->findChild<QLineEdit*>("minimum")->text(), "0,5");
        EXPECT_TRUE(d->findChild<QLineEdit*>("minimum")->isEnabled());
    }));
}

TEST_F(CifrelTest, IsDrawnWithItsBoxAndKeypadIcon) {
    CCustomPointHost* host = NewPoint();
    host->SetValue("12,5");
    Show();
    view->GetWidget()->repaint();
    // A fixed pixel format lets the loop below compare colours as plain numbers once the top byte
    // is masked off.
    QImage image = view->GetWidget()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    QDir().mkpath(ORDL_TEST_OUTPUT_DIR);
    image.save(QDir(ORDL_TEST_OUTPUT_DIR).filePath("cifrel_page.png"));

    HWND edit = Edit();
    ASSERT_NE(edit, nullptr);
    EXPECT_TRUE(IsWindowVisible(edit));
    EXPECT_EQ(GetWindowText(edit), "12,5");
    RECT r;
    ASSERT_TRUE(GetWindowRectInParent(edit, &r));
    EXPECT_EQ(r.right, host->m_rect.right - 32);
    EXPECT_GT(r.top, host->m_rect.top) << "below the caption";
    int blue = 0;
    // The box ends 32 pixels before the point's right edge. The scan covers the 16 columns from 24
    // to 8 pixels before it, so it can't hit the box. It asks for a minimum of matching pixels,
    // not an exact shape.
    for (int y = r.top; y < host->m_rect.bottom; ++y)
        for (int x = host->m_rect.right - 24; x < host->m_rect.right - 8; ++x)
            blue += (image.pixel(x, y) & 0xFFFFFF) == 0x1E328C;
    EXPECT_GT(blue, 20) << "the keypad icon at the right";
}

TEST_F(CifrelTest, EverySettingIsKeptInTheRecord) {
    // These values differ from the dialog's defaults, so a setting lost on the way would show. The
    // bounds are strings and keep their comma as typed.
    ExpectEverySettingKept({{"Size", "7", VT_I4},
                            {"Decimal", ",", VT_BSTR},
                            {"Range", "1", VT_I4},
                            {"RangeMin", "-2,5", VT_BSTR},
                            {"RangeMax", "99", VT_BSTR}});
}
