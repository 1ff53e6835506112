// The Incrementor through the host: numbering across sessions, the format
// with the Unit ID, typing a number, the tap rule against a driven clock, the
// dialog's OK and Cancel, the settings in the record, and a rendered page.
#include "platform/mfc/Profile.h"
#include "platform/mfc/Services.h"
#include "plugins/incrementor/IncrementorIds.h"
#include "tests/custompoint/PluginPointFixture.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QImage>
#include <QSpinBox>

#include <gtest/gtest.h>

using namespace incrementor;

namespace {

int StoredNext(const QString& name) {
    return int(GetProfileInt("Incrementor", name + ".Next", -999));
}

class IncrementorTest : public PluginPointTest {
protected:
    void SetUp() override {
        ProgramFolderTest::SetUp();
        SetUpPlugin(ORDL_INCREMENTOR_PLUGIN, kClsid);
        clock.SetTicks(100000);
    }
    // Shows the page as a new session would: empty values take new numbers.
    void NewSession(CCustomPointHost* host) {
        if (view) view->SetPage(nullptr, FALSE);
        host->SetValue(QString());
        ShowPage();
    }
    HWND Edit() const { return Child(kEditId); }
    void TapIcon(CCustomPointHost* host) {
        host->OnTap(host->m_rect.right - 5, host->m_rect.bottom - 5);
    }
    void Notify(CCustomPointHost* host, HWND from, WORD code) {
        host->OnCommand(MAKEWPARAM(kEditId, code), LPARAM(from));
    }
    BOOL Configure(CCustomPointHost* host, const std::function<void(QDialog*)>& fill,
                   bool cancel = false) {
        return ConfigureWith(host, "Incrementor Properties", fill, cancel);
    }
    static void Set(QDialog* d, const char* name, const QString& text) {
        d->findChild<QComboBox*>(name)->setEditText(text);
    }
    static void Set(QDialog* d, const char* name, int n) {
        d->findChild<QSpinBox*>(name)->setValue(n);
    }
    static void Writable(QDialog* d) { d->findChild<QCheckBox*>(kReadOnlyBox)->setChecked(false); }

    CFakeClock clock;
};

}  // namespace

TEST_F(IncrementorTest, NumbersEachNewSessionFromTheSharedCounter) {
    CCustomPointHost* host = NewPoint();
    NewSession(host);
    EXPECT_EQ(host->GetValueText(), "1");
    NewSession(host);
    EXPECT_EQ(host->GetValueText(), "2");
    EXPECT_EQ(StoredNext("Unnamed"), 3);

    // A value the session holds is kept when the page is shown again.
    view->SetPage(nullptr, FALSE);
    view->SetPage(page, FALSE);
    EXPECT_EQ(host->GetValueText(), "2");

    // A second point with the same name shares the counter.
    CCustomPointHost* other = NewPoint();
    NewSession(other);
    EXPECT_EQ(other->GetValueText(), "3");
}

TEST_F(IncrementorTest, ValueTable) {
    struct Case {
        const char* unique;
        int initial, increment;
        const char* format;
        const char* unitId;  // nullptr: none stored
        std::vector<QString> values;
        int next;
    } cases[] = {
        {"Step", 10, 5, "%value%", nullptr, {"10", "15", "20"}, 25},
        {"Unit", 1, 1, "A-%value%-%unitid%/%value%", nullptr, {"A-1-Local/1", "A-2-Local/2"}, 3},
        {"Down", 3, -2, "n%value%", nullptr, {"n3", "n1", "n-1"}, -3},
        // A format without the whole mark, or no name, numbers nothing.
        {"Half", 1, 1, "%value", nullptr, {"Error", "Error"}, -999},
        {"", 1, 1, "%value%", nullptr, {"Error"}, -999},
        // A Unit ID holding the mark is put in once (last: it stays stored).
        {"Once", 7, 1, "%unitid%:%value%", "X%unitid%", {"X%unitid%:7"}, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        if (c.unitId) WriteProfileString("Unit", "ID", c.unitId);
        CCustomPointHost* host = NewPoint();
        ASSERT_TRUE(Configure(host, [&](QDialog* d) {
            Set(d, kUniqueBox, QString(c.unique));
            Set(d, kInitialBox, c.initial);
            Set(d, kIncrementBox, c.increment);
            Set(d, kFormatBox, QString(c.format));
        }));
        for (const QString& expected : c.values) {
            NewSession(host);
            EXPECT_EQ(host->GetValueText(), expected);
        }
        EXPECT_EQ(StoredNext(c.unique), c.next);
        page->RemovePoint(host);
    }
}

TEST_F(IncrementorTest, TheCounterStopsInsteadOfWrappingRound) {
    WriteProfileInt("Incrementor", "Top.Next", 2147483646);
    CCustomPointHost* host = NewPoint();
    ASSERT_TRUE(Configure(host, [](QDialog* d) { Set(d, kUniqueBox, QString("Top")); }));
    NewSession(host);
    EXPECT_EQ(host->GetValueText(), "2147483646");
    NewSession(host);
    EXPECT_EQ(host->GetValueText(), "Error");
    EXPECT_EQ(StoredNext("Top"), 2147483647) << "left where it was";
}

TEST_F(IncrementorTest, TypingANumberRestartsTheCounterFromIt) {
    CCustomPointHost* host = NewPoint();
    ASSERT_TRUE(Configure(host, [](QDialog* d) {
        Writable(d);
        Set(d, kIncrementBox, 3);
    }));
    NewSession(host);
    ASSERT_EQ(host->GetValueText(), "1");
    HWND edit = Edit();
    ASSERT_NE(edit, nullptr);

    // Focus in shows the bare next number; out again without typing keeps
    // the value and the counter.
    Notify(host, edit, EN_SETFOCUS);
    EXPECT_EQ(GetWindowText(edit), "4");
    Notify(host, edit, EN_KILLFOCUS);
    EXPECT_EQ(GetWindowText(edit), "1");
    EXPECT_EQ(host->GetValueText(), "1");
    EXPECT_EQ(StoredNext("Unnamed"), 4);

    struct Typed {
        const char* text;
        const char* value;  // the value afterwards
        int next;
    } typed[] = {
        {"100", "100", 103}, {"010", "10", 13},  // decimal, not octal
        {"12abc", "10", 13},                     // not a number: value and counter unchanged
        {"1-2", "10", 13},   {"", "10", 13},     // empty: the earlier text comes back
        {" 7 ", "7", 10},
    };
    for (const Typed& t : typed) {
        SCOPED_TRACE(t.text);
        clock.Advance(1000);
        Notify(host, edit, EN_SETFOCUS);
        SetWindowText(edit, t.text);
        Notify(host, edit, EN_KILLFOCUS);
        EXPECT_EQ(host->GetValueText(), t.value);
        EXPECT_EQ(StoredNext("Unnamed"), t.next);
    }
    EXPECT_EQ(GetWindowText(edit), "7");

    // Another window's notifications under the same id are not the box's.
    HWND stranger = CreateWindow("EDIT", "", WS_CHILD, 0, 0, 10, 10, view->GetHwnd(), kEditId);
    Notify(host, stranger, EN_SETFOCUS);
    EXPECT_EQ(GetWindowText(edit), "7");
    DestroyWindow(stranger);
}

TEST_F(IncrementorTest, ATapRightAfterAnEditDoesNotAdvance) {
    CCustomPointHost* host = NewPoint();
    ASSERT_TRUE(Configure(host, [](QDialog* d) { Writable(d); }));
    NewSession(host);
    ASSERT_EQ(host->GetValueText(), "1");
    TapIcon(host);
    EXPECT_EQ(host->GetValueText(), "2") << "a tap on the icon takes a number";
    // Taps beside the icon go to the default (help), not to the counter.
    host->OnTap(host->m_rect.left + 2, host->m_rect.bottom - 5);
    EXPECT_EQ(host->GetValueText(), "2");

    HWND edit = Edit();
    Notify(host, edit, EN_SETFOCUS);
    SetWindowText(edit, "100");
    Notify(host, edit, EN_KILLFOCUS);
    EXPECT_EQ(host->GetValueText(), "100");
    clock.Advance(249);
    TapIcon(host);
    EXPECT_EQ(host->GetValueText(), "100") << "the tap that ended the edit";
    clock.Advance(1);
    TapIcon(host);
    EXPECT_EQ(host->GetValueText(), "101");
}

TEST_F(IncrementorTest, ReadOnlyBoxIgnoresEditing) {
    CCustomPointHost* host = NewPoint();  // ReadOnly by default
    NewSession(host);
    HWND edit = Edit();
    ASSERT_NE(edit, nullptr);
    Notify(host, edit, EN_SETFOCUS);
    SetWindowText(edit, "50");
    Notify(host, edit, EN_KILLFOCUS);
    EXPECT_EQ(host->GetValueText(), "1");
    EXPECT_EQ(StoredNext("Unnamed"), 2);
}

TEST_F(IncrementorTest, DialogOkRemembersCancelChangesNothing) {
    CCustomPointHost* host = NewPoint();
    host->m_name = "Counter";
    const std::vector<BYTE> before = ProjectBytes(project.get());
    EXPECT_FALSE(Configure(
        host, [](QDialog* d) { Set(d, kUniqueBox, QString("Lost")); }, true));
    EXPECT_EQ(ProjectBytes(project.get()), before);
    EXPECT_EQ(GetProfileInt("Incrementor", "Unique.Count", 0), 0u);

    ASSERT_TRUE(Configure(host, [](QDialog* d) {
        QDir().mkpath(ORDL_TEST_OUTPUT_DIR);
        d->grab().save(QDir(ORDL_TEST_OUTPUT_DIR).filePath("incrementor_dialog.png"));
        // The dialog shows the defaults.
        EXPECT_EQ(d->findChild<QComboBox*>(kUniqueBox)->currentText(), "Unnamed");
        EXPECT_EQ(d->findChild<QComboBox*>(kFormatBox)->currentText(), "%value%");
        EXPECT_EQ(d->findChild<QComboBox*>(kSizeBox)->currentText(), "10 characters");
        EXPECT_EQ(d->findChild<QComboBox*>(kSizeBox)->count(), 11);
        EXPECT_TRUE(d->findChild<QCheckBox*>(kReadOnlyBox)->isChecked());
        Set(d, kUniqueBox, QString("Plots"));
        Set(d, kFormatBox, QString("P%value%"));
        d->findChild<QComboBox*>(kSizeBox)->setCurrentIndex(0);
    }));
    ASSERT_TRUE(Configure(host, [](QDialog* d) {
        auto* names = d->findChild<QComboBox*>(kUniqueBox);
        ASSERT_EQ(names->count(), 1);
        EXPECT_EQ(names->itemText(0), "Plots");
        Set(d, kUniqueBox, QString("PLOTS"));  // known already, without regard to case
    }));
    EXPECT_EQ(GetProfileInt("Incrementor", "Unique.Count", 0), 1u);
    EXPECT_EQ(GetProfileString("Incrementor", "Format.1"), "P%value%");

    // The settings are in the point's record and come back with the project.
    ProjectPtr again(new CQuartoProject());
    LoadProjectBytes(again.get(), ProjectBytes(project.get()));
    auto* back = static_cast<CCustomPointHost*>(again->GetPage(0)->GetPoint(0));
    ASSERT_NE(back->GetPlugin(), nullptr);
    EXPECT_EQ(back->m_properties.GetValueText("unique"), "PLOTS");
    EXPECT_EQ(back->m_properties.GetValueText("format"), "P%value%");
    EXPECT_EQ(back->m_properties.GetValueText("size"), "0");
    EXPECT_EQ(back->m_properties.GetValueText("readonly"), "1");
    EXPECT_EQ(back->m_properties.GetValueText("initial"), "1");
    EXPECT_EQ(back->m_properties.GetValueText("increment"), "1");
    ASSERT_TRUE(Configure(back, [](QDialog* d) {
        EXPECT_EQ(d->findChild<QComboBox*>(kFormatBox)->currentText(), "P%value%");
        EXPECT_EQ(d->findChild<QComboBox*>(kSizeBox)->currentIndex(), 0);
    }));
}

TEST_F(IncrementorTest, IsDrawnWithItsBoxAndIcon) {
    CCustomPointHost* host = NewPoint();
    host->m_caption = "Plot number";
    NewSession(host);
    view->GetWidget()->repaint();
    QImage image = view->GetWidget()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    QDir().mkpath(ORDL_TEST_OUTPUT_DIR);
    image.save(QDir(ORDL_TEST_OUTPUT_DIR).filePath("incrementor_page.png"));

    HWND edit = Edit();
    ASSERT_NE(edit, nullptr);
    EXPECT_TRUE(IsWindowVisible(edit));
    RECT r;
    ASSERT_TRUE(GetWindowRectInParent(edit, &r));
    // Size 5: the box and icon take 5 x 15 + 28 pixels at the right.
    EXPECT_EQ(r.left, host->m_rect.right - 103);
    EXPECT_EQ(r.right, host->m_rect.right - 18);
    EXPECT_EQ(r.bottom - r.top, 20);
    EXPECT_EQ(GetWindowText(edit), "1");
    // The icon's green beside the box.
    int green = 0;
    for (int y = host->m_rect.top; y < host->m_rect.bottom; ++y)
        for (int x = host->m_rect.right - 16; x < host->m_rect.right; ++x)
            green += (image.pixel(x, y) & 0xFFFFFF) == 0x28963C;
    EXPECT_GT(green, 50);

    // Leaving the page removes the box.
    view->SetPage(nullptr, FALSE);
    EXPECT_EQ(Edit(), nullptr);
}

TEST_F(IncrementorTest, EverySettingIsKeptInTheRecord) {
    ExpectEverySettingKept({{"Unique", "Visits", VT_BSTR},
                            {"Initial", "40", VT_I4},
                            {"Increment", "-3", VT_I4},
                            {"Format", "V-%value%", VT_BSTR},
                            {"Size", "9", VT_I4},
                            {"ReadOnly", "0", VT_I4}});
}
