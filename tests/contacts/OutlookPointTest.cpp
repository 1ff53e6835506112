// The Outlook point against the contacts server over a small vCard address book
// (tests/fixtures/contacts), and with the server unregistered or the folder missing.
#include "core/BasePoint.h"
#include "core/Page.h"
#include "core/QuartoProject.h"
#include "core/points/OutlookPoint.h"
#include "platform/com/ComRuntime.h"
#include "platform/com/Variant.h"
#include "platform/contacts/ContactsServer.h"
#include "platform/mfc/Profile.h"
#include "platform/mfc/Services.h"
#include "platform/win/Window.h"
#include "tests/support/ProjectPtr.h"
#include "tests/support/TestPages.h"

#include "core/PageView.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QTest>

#include <gtest/gtest.h>

#include <vector>

namespace {

// Checks how a COutlookPoint turns a contact picked in its combo box into values of other points
// on the same page. The fixture registers the contacts server, sets the profile, and builds a
// page, the point and a fake page view over a host window. A test adds receiving points with
// Field, calls Show, reads the list with Entries and picks with Choose; the receivers are matched
// by name against the point's prefix. Choose imitates the notification of a closing list, and the
// two tests that click real widgets check that a pick is already the selection by then.
QString FixtureFolder() { return QDir(qEnvironmentVariable("ORDL_FIXTURES")).filePath("contacts"); }

class OutlookPointTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(RegisterContactsServer(), S_OK);
        WriteProfileString("Contacts", "Folder", FixtureFolder());
        // CategoryEntriesSetTheFilterAndRefill ends with "Suppliers" in the profile. Without this
        // reset a later test in the same process could start with that filter.
        WriteProfileString("Outlook", "Category", "");
        page = p->AddPage();
        outlook = static_cast<COutlookPoint*>(page->CreatePoint(POINT_OUTLOOK));
        // A name without a dot serves whole as the prefix, so the receivers are the points called
        // "Contact." plus a field name.
        outlook->m_name = "Contact";
        // SetUp runs again for the next test, so the class may already be registered. The result
        // is not looked at; the window made from the class is checked instead.
        RegisterClass(QStringLiteral("OutlookTestHost"), &DefWindowProc);
        host = CreateWindowEx(0, QStringLiteral("OutlookTestHost"), QString(), WS_VISIBLE, 0, 0,
                              240, 300, nullptr, 1);
        ASSERT_TRUE(host);
        site = std::make_unique<CFakePageView>();
        site->hwnd = host;
    }
    void TearDown() override {
        // Verify(FALSE) gives up the combo box, so that goes before its host window is destroyed.
        // Pumping afterwards handles what the destruction left in the queue, while the server is
        // still registered.
        outlook->Verify(FALSE);
        DestroyWindow(host);
        PumpMessages();
        UnregisterContactsServer();
    }
    CBasePoint* Field(const char* name) {
        CBasePoint* point = page->CreatePoint(POINT_EDIT);
        point->m_name = name;
        return point;
    }
    // Reads the list through the combo box's own messages. CB_GETLBTEXT is told no buffer size, so
    // a fixture entry must stay below 256 characters including its terminator.
    std::vector<QString> Entries() {
        std::vector<QString> out;
        HWND combo = outlook->GetComboControl();
        const int n = int(SendMessage(combo, CB_GETCOUNT));
        for (int i = 0; i < n; ++i) {
            WCHAR buffer[256] = {};
            SendMessage(combo, CB_GETLBTEXT, WPARAM(i), reinterpret_cast<LPARAM>(buffer));
            out.push_back(QString::fromUtf16(buffer));
        }
        return out;
    }
    // Chooses an entry as the user does: selected, then the list closes.
    void Choose(const QString& entry) {
        HWND combo = outlook->GetComboControl();
        // A start of -1 searches from the first entry. The ASSERT below leaves only this helper,
        // so after a failed search the calling test goes on and its own expectations fail too.
        const LRESULT at = SendMessage(combo, CB_FINDSTRINGEXACT, WPARAM(-1),
                                       reinterpret_cast<LPARAM>(entry.utf16()));
        ASSERT_NE(at, CB_ERR) << entry.toStdString();
        // CB_SETCURSEL sends no notification to the parent, so the close-up is handed to the point
        // directly on the next line. The selection must be set first, because the close-up message
        // carries no entry.
        SendMessage(combo, CB_SETCURSEL, WPARAM(at));
        outlook->OnCommand(MAKEWPARAM(100, CBN_CLOSEUP), reinterpret_cast<LPARAM>(combo));
    }

    // Declared first and so destroyed last, after the view and the prompts. The page and outlook
    // pointers are plain pointers that the fixture does not delete.
    ProjectPtr p{new CQuartoProject()};
    CPage* page = nullptr;
    COutlookPoint* outlook = nullptr;
    HWND host = nullptr;
    std::unique_ptr<CFakePageView> site;
    CScriptedPrompts prompts;
};

TEST_F(OutlookPointTest, TheListHoldsEveryContactSortedAndNoGroups) {
    outlook->Show(site.get());
    ASSERT_TRUE(outlook->GetComboControl());
    EXPECT_EQ(Entries(), (std::vector<QString>{"", "Brandt, Jonas", "Okafor, Ada", "Zhou, Wei"}));
    // The point has no stored value, so nothing is preselected, not even the blank first row. With
    // a value the row is selected, as OutOfReachShowsOnlyTheValueAndChangesNothing expects.
    EXPECT_EQ(SendMessage(outlook->GetComboControl(), CB_GETCURSEL), CB_ERR);
    EXPECT_TRUE(prompts.Asked().empty());
}

TEST_F(OutlookPointTest, ChoosingAContactFillsThePrefixedPointsCaseSensitively) {
    CBasePoint* first = Field("Contact.FirstName");
    CBasePoint* email = Field("Contact.Email1Address");
    CBasePoint* unknown = Field("Contact.Unknown");
    // This name differs from the prefix in case and the next one differs in the field part, so
    // both halves of the comparison are covered.
    CBasePoint* otherCase = Field("contact.FirstName");
    CBasePoint* lowerField = Field("Contact.firstname");
    // Despite the variable's name this receives the city, hence "Bristol" below.
    CBasePoint* street = Field("Contact.BusinessAddressCity");
    CBasePoint* body = Field("Contact.Body");
    CBasePoint* categories = Field("Contact.Categories");
    // A value stored beforehand shows the difference between a point that is left alone and one
    // that is overwritten with empty text.
    unknown->StoreValue("keep");
    outlook->Show(site.get());
    Choose("Okafor, Ada");
    EXPECT_EQ(first->GetValueText(), "Ada");
    EXPECT_EQ(email->GetValueText(), "ada@example.org");
    EXPECT_EQ(unknown->GetValueText(), "keep");
    EXPECT_EQ(otherCase->GetValueText(), "");
    EXPECT_EQ(lowerField->GetValueText(), "");
    EXPECT_EQ(street->GetValueText(), "Bristol");
    EXPECT_EQ(body->GetValueText(), "Met at the trade fair, 2019.\nPrefers e-mail.");
    EXPECT_EQ(categories->GetValueText(), "Suppliers, Friends");
    // The point's own value is not changed by a choice.
    EXPECT_EQ(outlook->GetValueText(), "");
}

// In the page view, through the combo box as the user drives it: open the list, click an
// entry. The entry clicked is the one filled in, the first time and every time.
TEST_F(OutlookPointTest, TheContactClickedInTheOpenListIsTheOneFilledIn) {
    CBasePoint* first = Field("Contact.FirstName");
    CPageView view;
    ASSERT_TRUE(view.Create(nullptr, 1));
    view.GetWidget()->resize(240, 300);
    view.GetWidget()->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.GetWidget()));
    view.SetPage(page, FALSE);
    // Painting is what places and shows the combo box, so it has to happen before the visibility
    // check.
    view.GetWidget()->repaint();
    auto* combo = qobject_cast<QComboBox*>(GetWindowWidget(outlook->GetComboControl()));
    ASSERT_NE(combo, nullptr);
    ASSERT_TRUE(combo->isVisible());
    auto pick = [&](const QString& entry) {
        QTest::mouseClick(combo, Qt::LeftButton, {}, combo->rect().center());
        QAbstractItemView* list = combo->view();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(list->window()));
        // The click that opened the list is over: the next one picks.
        QTest::qWait(QApplication::doubleClickInterval() + 50);
        const QModelIndex at = list->model()->index(combo->findText(entry), 0);
        ASSERT_TRUE(at.isValid()) << entry.toStdString();
        // The row may lie outside the visible part of the list. Scrolling first makes visualRect
        // name a spot in the viewport that a click can hit.
        list->scrollTo(at);
        QTest::mouseMove(list->viewport(), list->visualRect(at).center());
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(at).center());
        // Runs the event loop for a moment so that the closing of the list and its notifications
        // reach the point before the caller looks at the values.
        QTest::qWait(20);
        EXPECT_FALSE(list->isVisible());
    };
    pick("Okafor, Ada");
    EXPECT_EQ(first->GetValueText(), "Ada");
    pick("Brandt, Jonas");
    EXPECT_EQ(first->GetValueText(), "Jonas");
    pick("");
    EXPECT_EQ(first->GetValueText(), "Jonas") << "the empty entry fills nothing";
    pick("Zhou, Wei");
    EXPECT_EQ(first->GetValueText(), "Wei");
    view.SetPage(nullptr, FALSE);
    // The view is a local and is gone before TearDown runs, so the combo box is given up here
    // while its parent still exists. TearDown then calls Verify(FALSE) a second time.
    outlook->Verify(FALSE);
}

// The order and the state the receivers of the combo box's notifications read: a pick is
// already the selection when the list's close-up is told.
LRESULT RecordNotifications(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam);
// The window procedure is a plain function without test state, so it reaches the running test's
// vector through this pointer. Null turns recording off.
std::vector<std::pair<WORD, LRESULT>>* g_notified = nullptr;
LRESULT RecordNotifications(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    // The selection is asked for while the notification is being handled, so the recorded pair
    // holds what a receiver would read at that moment. The lParam of the message is the combo
    // box's handle.
    if (msg == WM_COMMAND && g_notified &&
        (HIWORD(wParam) == CBN_SELCHANGE || HIWORD(wParam) == CBN_CLOSEUP))
        g_notified->push_back(
            {HIWORD(wParam), SendMessage(reinterpret_cast<HWND>(lParam), CB_GETCURSEL)});
    return DefWindowProc(wnd, msg, wParam, lParam);
}

TEST(ComboNotifications, APickIsSelectedBeforeTheCloseUpAndEscapeKeepsTheSelection) {
    std::vector<std::pair<WORD, LRESULT>> notified;
    g_notified = &notified;
    RegisterClass(QStringLiteral("ComboNotifyHost"), &RecordNotifications);
    HWND host = CreateWindowEx(0, QStringLiteral("ComboNotifyHost"), QString(), WS_VISIBLE, 0, 0,
                               200, 200, nullptr, 0);
    GetWindowWidget(host)->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(GetWindowWidget(host)));
    HWND wnd = CreateWindowEx(0, QStringLiteral("COMBOBOX"), QString(),
                              WS_CHILD | WS_VISIBLE | CBS_DROPDOWNLIST, 0, 0, 180, 150, host, 100);
    // The style has no CBS_SORT, so the strings keep this order and row 1 is Green.
    for (const char16_t* t : {u"Red", u"Green", u"Blue"})
        SendMessage(wnd, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(t));
    auto* combo = qobject_cast<QComboBox*>(GetWindowWidget(wnd));
    QAbstractItemView* list = combo->view();
    auto open = [&] {
        QTest::mouseClick(combo, Qt::LeftButton, {}, combo->rect().center());
        ASSERT_TRUE(QTest::qWaitForWindowExposed(list->window()));
        QTest::qWait(QApplication::doubleClickInterval() + 50);
        // Drops what the previous round recorded, so the comparisons below see one opening at a
        // time.
        notified.clear();
    };
    open();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      list->visualRect(list->model()->index(1, 0)).center());
    QTest::qWait(20);
    using N
    = std::vector<std::pair<WORD, LRESULT>>;
    EXPECT_EQ(notified, (N{{CBN_SELCHANGE, 1}, {CBN_CLOSEUP, 1}}));
    open();
    // Down moves the highlight from row 1 to row 2, and Escape then closes the list. The close-up
    // still reads 1, and no CBN_SELCHANGE comes.
    QTest::keyClick(list, Qt::Key_Down);
    QTest::keyClick(list, Qt::Key_Escape);
    QTest::qWait(20);
    EXPECT_EQ(notified, (N{{CBN_CLOSEUP, 1}})) << "Escape picks nothing";
    // Closed by the program, the close-up is told at once.
    SendMessage(wnd, CB_SHOWDROPDOWN, TRUE);
    notified.clear();
    SendMessage(wnd, CB_SHOWDROPDOWN, FALSE);
    EXPECT_EQ(notified, (N{{CBN_CLOSEUP, 1}}));
    DestroyWindow(wnd);
    DestroyWindow(host);
    PumpMessages();
    // Cleared after the windows are gone, since destroying them and pumping can still send
    // messages to the procedure. It must happen before the vector goes out of scope.
    g_notified = nullptr;
}

TEST_F(OutlookPointTest, ThePrefixIsTheNameUpToItsLastDot) {
    outlook->m_name = "Person.Pick";
    EXPECT_EQ(outlook->FieldPrefix(), "Person.");
    CBasePoint* last = Field("Person.LastName");
    // This name also begins with "Person.", but what remains is "Pick.LastName", which is no field
    // name.
    CBasePoint* nested = Field("Person.Pick.LastName");
    outlook->Show(site.get());
    Choose("Brandt, Jonas");
    EXPECT_EQ(last->GetValueText(), "Brandt");
    EXPECT_EQ(nested->GetValueText(), "");
}

TEST_F(OutlookPointTest, DatesAreWholeDaysAndTheNotSetDateIsEmpty) {
    struct Case {
        const char* contact;
        const char* field;
        VARTYPE vt;
        DATE date;
    };
    // The members run year, month, day of week, day, so these are 17 May 1980 and 11 June 2005. As
    // DATE values they are 29358 and 38514, with no fraction for a time of day.
    SYSTEMTIME birthday{1980, 5, 0, 17, 0, 0, 0, 0}, wedding{2005, 6, 0, 11, 0, 0, 0, 0};
    DATE b = 0, w = 0;
    SystemTimeToVariantTime(&birthday, &b);
    SystemTimeToVariantTime(&wedding, &w);
    const Case cases[] = {
        {"Okafor, Ada", "Birthday", VT_DATE, b},
        {"Okafor, Ada", "Anniversary", VT_EMPTY, 0},  // 949998 from the server
        {"Brandt, Jonas", "Anniversary", VT_DATE, w},
        {"Zhou, Wei", "Birthday", VT_EMPTY, 0},  // a date without a year
    };
    CLSID clsid;
    ASSERT_EQ(CLSIDFromProgID(u"Outlook.Application", &clsid), S_OK);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.contact << " " << c.field);
        CBasePoint* point = Field("Contact.Birthday");
        point->m_name = QStringLiteral("Contact.") + c.field;
        outlook->Show(site.get());
        Choose(c.contact);
        if (c.vt == VT_EMPTY) {
            EXPECT_EQ(point->GetValueText(), "");
        } else {
            VARIANT d;
            VariantInit(&d);
            d.vt = VT_DATE;
            d.date = c.date;
            VARIANT text;
            VariantInit(&text);
            // The expected text comes from the same kind of conversion, so the test does not
            // depend on how a locale writes dates.
            ASSERT_EQ(VariantChangeType(&text, &d, 0, VT_BSTR), S_OK);
            EXPECT_EQ(point->GetValueText(), BstrToQString(text.bstrVal));
            VariantClear(&text);
        }
        // Without the removal the next round would have a second receiver on the page, and would
        // not be looking at a lone, freshly created point.
        page->RemovePoint(point);
    }
}

TEST_F(OutlookPointTest, UnknownFieldNamesAreRefused) {
    VARIANT out;
    VariantInit(&out);
    // No contact is passed, so the refusal has to come without reading one. Two of the names
    // differ from the accepted "FirstName" in case alone.
    for (const char* name : {"Unknown", "firstname", "FIRSTNAME", "Class", ""})
        EXPECT_FALSE(COutlookPoint::ReadContactField(nullptr, name, &out)) << name;
    EXPECT_EQ(out.vt, VT_EMPTY);
}

TEST_F(OutlookPointTest, CategoryEntriesSetTheFilterAndRefill) {
    outlook->Show(site.get());
    HWND combo = outlook->GetComboControl();
    const auto add = [combo](const QString& s) {
        SendMessage(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s.utf16()));
    };
    // The bracketed entries are not in the list of the fixture's contacts, so the test adds them
    // itself. The filter is the text between the brackets without its padding: "[ Friends ]" gives
    // "Friends".
    add("[ Friends ]");
    Choose("[ Friends ]");
    EXPECT_EQ(outlook->GetCategoryFilter(), "Friends");
    EXPECT_EQ(GetProfileString("Outlook", "Category"), "Friends");
    EXPECT_EQ(Entries().size(), 4u);  // refilled: the added entry is gone
    add("[  Show All  ]");
    Choose("[  Show All  ]");
    EXPECT_EQ(outlook->GetCategoryFilter(), "");
    // The default "x" tells a stored empty string from a missing key, which would come back as
    // "x".
    EXPECT_EQ(GetProfileString("Outlook", "Category", "x"), "");
    add("[  Create New...  ]");
    Choose("[  Create New...  ]");
    // Row 0 is the blank entry, so this choice does not stay selected.
    EXPECT_EQ(SendMessage(combo, CB_GETCURSEL), 0);
    EXPECT_EQ(Entries()[0], "");
    // The filter is read from the profile when the point is shown.
    WriteProfileString("Outlook", "Category", "Suppliers");
    outlook->Show(site.get());
    EXPECT_EQ(outlook->GetCategoryFilter(), "Suppliers");
}

TEST_F(OutlookPointTest, OutOfReachShowsOnlyTheValueAndChangesNothing) {
    CBasePoint* first = Field("Contact.FirstName");
    outlook->StoreValue("Okafor, Ada");
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "unregistered" : "folder missing");
        if (round == 0) {
            UnregisterContactsServer();
            CLSID clsid;
            EXPECT_NE(CLSIDFromProgID(u"Outlook.Application", &clsid), S_OK);
        } else {
            // Registering again leaves the missing folder as the one obstacle in this round, and
            // gives TearDown a server to unregister.
            ASSERT_EQ(RegisterContactsServer(), S_OK);
            WriteProfileString("Contacts", "Folder", FixtureFolder() + "/missing");
        }
        outlook->Show(site.get());
        // The stored value is listed without being looked up, after the blank row, which is why
        // the selection below is 1.
        EXPECT_EQ(Entries(), (std::vector<QString>{"", "Okafor, Ada"}));
        EXPECT_EQ(SendMessage(outlook->GetComboControl(), CB_GETCURSEL), 1);
        Choose("Okafor, Ada");
        EXPECT_EQ(first->GetValueText(), "");
        EXPECT_FALSE(outlook->ApplyContact("Okafor, Ada"));
    }
    EXPECT_TRUE(prompts.Asked().empty());
    // Without a value the list stays empty.
    outlook->StoreValue("");
    outlook->Show(site.get());
    EXPECT_TRUE(Entries().empty());
}

TEST_F(OutlookPointTest, HeightPlacementAndHiding) {
    outlook->Show(site.get());
    // The qualified call skips the override and gives the caption's height alone; the combo box
    // adds 20 to it.
    const int caption = outlook->CBasePoint::GetHeight(nullptr, 200);
    EXPECT_EQ(outlook->GetHeight(nullptr, 200), caption + 20);
    // With a caption 16 high, the rectangle would run from 10 to 46 and the combo box would start
    // at 26.
    outlook->m_rect = RECT{4, 10, 204, 10 + caption + 20};
    HDC dc = GetDC(host);
    outlook->Paint(dc);
    ReleaseDC(host, dc);
    RECT placed;
    ASSERT_TRUE(GetWindowRectInParent(outlook->GetComboControl(), &placed));
    EXPECT_EQ(placed.left, 4);
    EXPECT_EQ(placed.top, 10 + caption);
    EXPECT_EQ(placed.right, 204);
    // Painting without a device context hides the combo box but keeps it; Verify(FALSE) below is
    // what gives it up.
    outlook->Paint(nullptr);
    EXPECT_FALSE(GetWindowLongPtr(outlook->GetComboControl(), GWL_STYLE) & WS_VISIBLE);
    outlook->Verify(FALSE);
    EXPECT_EQ(outlook->GetComboControl(), nullptr);
}

}  // namespace
