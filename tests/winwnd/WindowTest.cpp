// The window layer: controls and their notifications, the combo box messages,
// subclassing, posted messages, timers and stale handles.
#include "platform/win/Window.h"

#include <QComboBox>
#include <QLineEdit>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <vector>

namespace {

// Exercises the window functions on live windows and controls, acting on them through messages,
// API calls and simulated Qt input. The fixture's parent runs ParentProc, which appends command,
// timer and user messages to g_log; tests read that log directly or filter it with Commands. The
// log is global because a window procedure cannot reach the fixture, so SetUp clears it before the
// parent is created. Posted messages and timer ticks get there only once events are processed, so
// the tests pump or wait before looking for them.
struct Received {
    HWND wnd;
    UINT msg;
    WPARAM wParam;
    LPARAM lParam;
};
std::vector<Received> g_log;
// A handler may post from inside itself.
std::vector<UINT> g_postFromHandler;

LRESULT ParentProc(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    // Messages logged here are answered with 0 and do not reach DefWindowProc.
    if (msg == WM_COMMAND || msg == WM_TIMER || msg >= WM_USER) {
        g_log.push_back({wnd, msg, wParam, lParam});
        // The list is emptied after posting, so a later WM_USER does not post it again. The end
        // marker is pushed straight into the log, so it comes before the posted messages unless
        // PostMessage were to run the handler at once.
        if (msg == WM_USER && !g_postFromHandler.empty()) {
            for (UINT m : g_postFromHandler) PostMessage(wnd, m, 0, 0);
            g_postFromHandler.clear();
            g_log.push_back({wnd, WM_USER + 100, 0, 0});  // the handler's own end
        }
        return 0;
    }
    return DefWindowProc(wnd, msg, wParam, lParam);
}

// A parent that chooses the hand cursor for its children while g_handForChildren is set.
bool g_handForChildren = false;
LRESULT CursorParentProc(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    // wParam of WM_SETCURSOR is the window under the pointer, so the comparison leaves the
    // parent's own area alone. Returning TRUE ends the processing; without it the child would go
    // on to set its arrow.
    if (msg == WM_SETCURSOR && g_handForChildren && HWND(wParam) != wnd) {
        SetCursor(LoadCursor(IDC_HAND));
        return TRUE;
    }
    return DefWindowProc(wnd, msg, wParam, lParam);
}
// Leaves everything to DefWindowProc, which offers WM_SETCURSOR to the parent window before
// setting a cursor itself.
LRESULT PlainProc(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    return DefWindowProc(wnd, msg, wParam, lParam);
}

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_log.clear();
        // This runs before each test, so registering the same class name again in one process has
        // to succeed.
        ASSERT_TRUE(RegisterClass("WinTestParent", &ParentProc));
        parent = CreateWindowEx(0, "WinTestParent", "P", WS_VISIBLE, 0, 0, 300, 200, nullptr, 0);
        ASSERT_NE(parent, nullptr);
        GetWindowWidget(parent)->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(GetWindowWidget(parent)));
    }
    void TearDown() override {
        // Destroying the parent takes along the child controls that tests leave behind; what is
        // still queued then runs before the next SetUp clears the log.
        DestroyWindow(parent);
        PumpMessages();
    }
    // The sender's handle is in lParam and the code in the high word of wParam. Matching both
    // keeps apart controls that share an id. The result is a copy in order of arrival, so later
    // messages do not alter it.
    std::vector<Received> Commands(HWND from, WORD code) const {
        std::vector<Received> out;
        for (const Received& r : g_log)
            if (r.msg == WM_COMMAND && HWND(r.lParam) == from && HIWORD(r.wParam) == code)
                out.push_back(r);
        return out;
    }
    HWND parent = nullptr;
};

TEST_F(WindowTest, EditTellsItsParentWhatTheUserTypedWithItsIdAndHandle) {
    HWND edit = CreateWindowEx(0, "EDIT", "", WS_CHILD | WS_VISIBLE | WS_TABSTOP | ES_AUTOHSCROLL,
                               10, 10, 100, 20, parent, 321);
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(GetClassName(edit), "Edit");
    SetFocus(edit);
    QTest::keyClicks(GetWindowWidget(edit), "ab");
    EXPECT_EQ(GetWindowText(edit), "ab");
    // One notification comes per typed character. The log is not cleared during this test, so
    // later counts are running totals: the SetWindowText below makes it 3.
    auto changes = Commands(edit, EN_CHANGE);
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(LOWORD(changes[0].wParam), 321);
    EXPECT_EQ(changes[0].wnd, parent);
    EXPECT_EQ(Commands(edit, EN_SETFOCUS).size(), 1u);
    // Setting the text is also a change; moving the focus away kills it.
    SetWindowText(edit, "xyz");
    EXPECT_EQ(Commands(edit, EN_CHANGE).size(), 3u);
    SetFocus(parent);
    EXPECT_EQ(Commands(edit, EN_KILLFOCUS).size(), 1u);
    // Read-only refuses typing; a short buffer gets a terminated prefix.
    SendMessage(edit, EM_SETREADONLY, TRUE);
    SetFocus(edit);
    QTest::keyClicks(GetWindowWidget(edit), "q");
    EXPECT_EQ(GetWindowText(edit), "xyz");
    // The buffer starts with ones so that the zero checked at the end must come from the call:
    // three units take "xy" and the terminator, and 2 is returned.
    WCHAR buffer[3] = {1, 1, 1};
    EXPECT_EQ(GetWindowText(edit, buffer, 3), 2);
    EXPECT_EQ(buffer[2], 0);
}

TEST_F(WindowTest, MultiLineEditKeepsCrLfInItsText) {
    // Class names are matched without regard to case, so "edit" names the same class as "EDIT"
    // elsewhere.
    HWND edit =
        CreateWindowEx(0, "edit", "a\r\nb", WS_CHILD | ES_MULTILINE, 0, 0, 80, 60, parent, 1);
    EXPECT_EQ(GetWindowText(edit), "a\r\nb");
    // Text set by the program is not a change the parent hears of in a multi-line box.
    g_log.clear();
    SetWindowText(edit, "c\r\nd");
    EXPECT_EQ(GetWindowText(edit), "c\r\nd");
    EXPECT_TRUE(Commands(edit, EN_CHANGE).empty());
}

// The text limit bounds only what the user types: text set by the program, or already in the
// box when the limit is set, is kept whole, and typing into a full box adds nothing there
// while the text after the caret stays.
TEST_F(WindowTest, EditLimitBoundsTypingOnly) {
    struct Case {
        DWORD style;
        const char* name;
    };
    for (Case c : {Case{ES_AUTOHSCROLL, "single"}, Case{ES_MULTILINE, "multi"}}) {
        SCOPED_TRACE(c.name);
        HWND edit = CreateWindowEx(0, "EDIT", "abcdef", WS_CHILD | WS_VISIBLE | c.style, 0, 0, 120,
                                   40, parent, 7);
        ASSERT_NE(edit, nullptr);
        SendMessage(edit, EM_LIMITTEXT, 3);
        EXPECT_EQ(GetWindowText(edit), "abcdef");
        SetWindowText(edit, "uvwxyz");
        EXPECT_EQ(GetWindowText(edit), "uvwxyz");
        SetFocus(edit);
        // The caret goes to the end of six characters, already over the limit of 3, so the typed q
        // is refused and nothing is cut.
        SendMessage(edit, EM_SETSEL, 6, 6);
        QTest::keyClicks(GetWindowWidget(edit), "q");
        EXPECT_EQ(GetWindowText(edit), "uvwxyz");
        SetWindowText(edit, "ab");
        // With "ab" there is room for one more character: x goes in between a and b, y is refused,
        // and b is not pushed out.
        SendMessage(edit, EM_SETSEL, 1, 1);
        // Starting at 99 shows that the call writes both values. EM_GETSEL also packs them into
        // its result, the start in the low word and the end in the high word.
        DWORD start = 99, end = 99;
        EXPECT_EQ(SendMessage(edit, EM_GETSEL, WPARAM(&start), LPARAM(&end)),
                  LRESULT(MAKELPARAM(1, 1)));
        EXPECT_EQ(start, 1u);
        EXPECT_EQ(end, 1u);
        QTest::keyClicks(GetWindowWidget(edit), "xy");
        EXPECT_EQ(GetWindowText(edit), "axb");
        DestroyWindow(edit);
    }
}

TEST_F(WindowTest, ComboAnswersItsMessagesWithoutNotifying) {
    HWND combo = CreateWindowEx(0, "COMBOBOX", "", WS_CHILD | WS_VISIBLE | CBS_DROPDOWNLIST, 0, 0,
                                120, 150, parent, 100);
    ASSERT_NE(combo, nullptr);
    std::u16string a = u"Apple", b = u"Banana";
    EXPECT_EQ(SendMessage(combo, CB_INITSTORAGE, 2, 0), 2);
    // CB_ADDSTRING answers the index of the new item, so 0 is a success here and not a failure.
    EXPECT_EQ(SendMessage(combo, CB_ADDSTRING, 0, LPARAM(a.c_str())), 0);
    EXPECT_EQ(SendMessage(combo, CB_ADDSTRING, 0, LPARAM(b.c_str())), 1);
    EXPECT_EQ(SendMessage(combo, CB_GETCOUNT), 2);
    EXPECT_EQ(SendMessage(combo, CB_GETCURSEL), CB_ERR) << "adding selects nothing";
    EXPECT_EQ(SendMessage(combo, CB_SETITEMDATA, 1, 77), TRUE);
    EXPECT_EQ(SendMessage(combo, CB_GETITEMDATA, 1), 77);
    // An item whose data was not set answers 0, while an index outside the list answers CB_ERR.
    EXPECT_EQ(SendMessage(combo, CB_GETITEMDATA, 0), 0);
    EXPECT_EQ(SendMessage(combo, CB_GETITEMDATA, 5), CB_ERR);
    EXPECT_EQ(SendMessage(combo, CB_SETCURSEL, 1), 1);
    EXPECT_EQ(SendMessage(combo, CB_GETCURSEL), 1);
    EXPECT_EQ(GetWindowText(combo), "Banana");
    // An index past the end does more than fail: it also clears the selection, so Banana does not
    // stay selected.
    EXPECT_EQ(SendMessage(combo, CB_SETCURSEL, 9), CB_ERR);
    EXPECT_EQ(SendMessage(combo, CB_GETCURSEL), CB_ERR);
    WCHAR text[16];
    // The message carries no buffer size, so the caller must provide enough room; the answer is
    // the length without the terminator.
    EXPECT_EQ(SendMessage(combo, CB_GETLBTEXT, 0, LPARAM(text)), 5);
    EXPECT_EQ(QString::fromUtf16(text), "Apple");
    // A start of -1 searches from the first item. "Exact" refers to the whole string and not to
    // its case, so BANANA finds item 1.
    EXPECT_EQ(SendMessage(combo, CB_FINDSTRINGEXACT, WPARAM(-1), LPARAM(u"BANANA")), 1);
    EXPECT_TRUE(Commands(combo, CBN_SELCHANGE).empty());
    // The rectangle asked for includes the drop-down list; the widget is the field.
    RECT r;
    GetWindowRectInParent(combo, &r);
    EXPECT_EQ(r.bottom - r.top, 150);
    EXPECT_LE(GetWindowWidget(combo)->height(), 30);
    SendMessage(combo, CB_RESETCONTENT);
    EXPECT_EQ(SendMessage(combo, CB_GETCOUNT), 0);
}

TEST_F(WindowTest, ChoosingAComboItemWithTheKeyboardSendsSelChange) {
    HWND combo = CreateWindowEx(0, "COMBOBOX", "", WS_CHILD | WS_VISIBLE | CBS_DROPDOWNLIST, 0, 0,
                                120, 150, parent, 100);
    for (const char16_t* s : {u"One", u"Two"}) SendMessage(combo, CB_ADDSTRING, 0, LPARAM(s));
    // Key_Down needs a row to start from. Selecting by message notifies nobody, so the one
    // notification counted below comes from the key, which moves from item 0 to item 1.
    SendMessage(combo, CB_SETCURSEL, 0);
    SetFocus(combo);
    QTest::keyClick(GetWindowWidget(combo), Qt::Key_Down);
    EXPECT_EQ(SendMessage(combo, CB_GETCURSEL), 1);
    EXPECT_EQ(Commands(combo, CBN_SELCHANGE).size(), 1u);
}

TEST_F(WindowTest, EditableComboTellsEditChangeForTypingOnly) {
    HWND combo = CreateWindowEx(0, "COMBOBOX", "", WS_CHILD | WS_VISIBLE | CBS_DROPDOWN, 0, 0, 120,
                                150, parent, 7);
    SetWindowText(combo, "set");
    EXPECT_TRUE(Commands(combo, CBN_EDITCHANGE).empty());
    auto* box = static_cast<QComboBox*>(GetWindowWidget(combo));
    // An editable combo box takes its typing in an inner line edit, so the focus and the keys go
    // there and not to the box.
    box->lineEdit()->setFocus();
    QTest::keyClicks(box->lineEdit(), "x");
    EXPECT_EQ(GetWindowText(combo), "setx");
    EXPECT_EQ(Commands(combo, CBN_EDITCHANGE).size(), 1u);
}

WNDPROC g_previous = nullptr;
int g_swallowed = 0;
LRESULT NoDigits(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_CHAR && wParam >= '0' && wParam <= '9') {
        ++g_swallowed;
        return 0;
    }
    // The rest goes to the replaced procedure, not to DefWindowProc; otherwise the edit box would
    // lose its own behaviour, such as inserting characters. g_previous must therefore be set
    // before input arrives.
    return CallWindowProc(g_previous, wnd, msg, wParam, lParam);
}

TEST_F(WindowTest, ASubclassSeesInputFirstAndCanSwallowIt) {
    HWND edit = CreateWindowEx(0, "EDIT", "", WS_CHILD | WS_VISIBLE, 0, 0, 100, 20, parent, 2);
    // SetWindowLongPtr returns the procedure it replaces, the one NoDigits has to pass messages on
    // to.
    g_previous = reinterpret_cast<WNDPROC>(
        SetWindowLongPtr(edit, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&NoDigits)));
    ASSERT_NE(g_previous, nullptr);
    SetFocus(edit);
    QTest::keyClicks(GetWindowWidget(edit), "a1b2");
    EXPECT_EQ(GetWindowText(edit), "ab") << "the class procedure still answers WM_GETTEXT";
    EXPECT_EQ(g_swallowed, 2);
}

TEST_F(WindowTest, PostedMessagesRunAfterTheHandlerInOrder) {
    g_postFromHandler = {WM_USER + 1, WM_USER + 2};
    // The one message posted here leads to four log entries: itself, the handler's end marker, and
    // then the two messages posted from inside the handler.
    PostMessage(parent, WM_USER, 0, 0);
    EXPECT_TRUE(g_log.empty()) << "nothing runs before the event loop";
    PumpMessages();
    std::vector<UINT> order;
    for (const Received& r : g_log) order.push_back(r.msg);
    EXPECT_EQ(order, (std::vector<UINT>{WM_USER, WM_USER + 100, WM_USER + 1, WM_USER + 2}));
}

TEST_F(WindowTest, MessagesToADestroyedWindowAreDropped) {
    // This window also uses ParentProc, so a message or tick that got through would show in g_log.
    // The 0 from SendMessage proves little alone, as ParentProc answers 0 too; the empty log
    // settles it.
    HWND other = CreateWindowEx(0, "WinTestParent", "", WS_CHILD, 0, 0, 10, 10, parent, 3);
    PostMessage(other, WM_USER + 5, 0, 0);
    SetTimer(other, 4, 10, nullptr);
    DestroyWindow(other);
    EXPECT_FALSE(IsWindow(other));
    EXPECT_EQ(SendMessage(other, WM_USER + 6), 0);
    EXPECT_FALSE(ShowWindow(other, SW_SHOW));
    // Three times the timer's period of 10 ms, long enough for a timer that outlived its window to
    // fire.
    QTest::qWait(30);
    PumpMessages();
    EXPECT_TRUE(g_log.empty());
    EXPECT_EQ(GetWindow(parent, GW_CHILD), nullptr);
}

TEST_F(WindowTest, TimersSendWmTimerUntilKilled) {
    EXPECT_EQ(SetTimer(parent, 9, 10, nullptr), 9u);
    // Waits for the condition with a limit of 5 seconds instead of a fixed time, so a slow machine
    // does not fail the test.
    ASSERT_TRUE(QTest::qWaitFor([] { return !g_log.empty(); }, 5000));
    EXPECT_EQ(g_log[0].msg, UINT(WM_TIMER));
    EXPECT_EQ(g_log[0].wParam, 9u);
    EXPECT_TRUE(KillTimer(parent, 9));
    EXPECT_FALSE(KillTimer(parent, 9));
    // Ticks logged before the kill are dropped, so anything found after the next four periods
    // would come from a timer still running.
    g_log.clear();
    QTest::qWait(40);
    EXPECT_TRUE(g_log.empty());
}

TEST_F(WindowTest, ButtonsNotifyClicksAndChildrenKeepTheirOrder) {
    // Both buttons have id 5, so only the handle in lParam tells whose click was reported.
    HWND first = CreateWindowEx(0, "BUTTON", "Go", WS_CHILD | WS_VISIBLE, 0, 0, 60, 24, parent, 5);
    HWND second = CreateWindowEx(0, "BUTTON", "Box", WS_CHILD | WS_VISIBLE | BS_AUTOCHECKBOX, 0, 30,
                                 60, 24, parent, 5);
    QTest::mouseClick(GetWindowWidget(first), Qt::LeftButton);
    EXPECT_EQ(Commands(first, BN_CLICKED).size(), 1u);
    EXPECT_TRUE(Commands(second, BN_CLICKED).empty()) << "same id, other window";
    SendMessage(second, BM_SETCHECK, BST_CHECKED);
    EXPECT_EQ(SendMessage(second, BM_GETCHECK), BST_CHECKED);
    // Siblings are linked in order of creation: first leads to second, and second leads back.
    EXPECT_EQ(GetWindow(parent, GW_CHILD), first);
    EXPECT_EQ(GetWindow(first, GW_HWNDNEXT), second);
    EXPECT_EQ(GetWindow(second, GW_HWNDPREV), first);
}

TEST_F(WindowTest, GeometryIsInParentCoordinates) {
    HWND edit = CreateWindowEx(0, "EDIT", "", WS_CHILD, 5, 6, 50, 20, parent, 1);
    EXPECT_FALSE(IsWindowVisible(edit));
    // SWP_NOSIZE makes the zero width and height count for nothing: the 50 by 20 box moves to 15,
    // 16, so its right edge is 65 and its bottom 36.
    SetWindowPos(edit, nullptr, 15, 16, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_SHOWWINDOW);
    RECT r;
    ASSERT_TRUE(GetWindowRectInParent(edit, &r));
    EXPECT_EQ(r.left, 15);
    EXPECT_EQ(r.top, 16);
    EXPECT_EQ(r.right, 65);
    EXPECT_EQ(r.bottom, 36);
    EXPECT_TRUE(IsWindowVisible(edit));
    // Without SWP_SHOWWINDOW the visibility stays as it was; SWP_NOSIZE keeps the size.
    ShowWindow(edit, SW_HIDE);
    const UINT keep = SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOOWNERZORDER;
    // The 99s are ignored under SWP_NOSIZE, giving 30 + 50 = 80 and 31 + 20 = 51.
    SetWindowPos(edit, nullptr, 30, 31, 99, 99, keep | SWP_NOSIZE);
    ASSERT_TRUE(GetWindowRectInParent(edit, &r));
    EXPECT_EQ(r.left, 30);
    EXPECT_EQ(r.top, 31);
    EXPECT_EQ(r.right, 80);
    EXPECT_EQ(r.bottom, 51);
    EXPECT_FALSE(IsWindowVisible(edit));
    SetWindowPos(edit, nullptr, 1, 2, 40, 22, keep);
    ASSERT_TRUE(GetWindowRectInParent(edit, &r));
    EXPECT_EQ(r.right - r.left, 40);
    EXPECT_EQ(r.bottom - r.top, 22);
    EXPECT_FALSE(IsWindowVisible(edit));
    // EnableWindow answers whether the window was disabled before the call, so FALSE means it had
    // been enabled, not that the call failed.
    EXPECT_FALSE(EnableWindow(edit, FALSE));
    EXPECT_FALSE(IsWindowEnabled(edit));
}

TEST_F(WindowTest, AChildAsksItsParentForTheCursorBeforeTakingTheArrow) {
    ASSERT_TRUE(RegisterClass("WinTestCursorParent", &CursorParentProc));
    ASSERT_TRUE(RegisterClass("WinTestPlain", &PlainProc));
    HWND outer = CreateWindowEx(0, "WinTestCursorParent", "", WS_CHILD | WS_VISIBLE, 0, 0, 200, 150,
                                parent, 1);
    HWND inner =
        CreateWindowEx(0, "WinTestPlain", "", WS_CHILD | WS_VISIBLE, 10, 10, 80, 60, outer, 2);
    QWidget* w = GetWindowWidget(inner);
    // The cursor is chosen while a mouse move is handled, so the flag must be set before the
    // pointer moves.
    g_handForChildren = true;
    QTest::mouseMove(w, QPoint(20, 20));
    EXPECT_EQ(w->cursor().shape(), Qt::PointingHandCursor);
    POINT pt{20, 20};
    ASSERT_TRUE(ClientToScreen(inner, &pt));
    // The position is in screen coordinates, x in the low word and y in the high word. The casts
    // to short keep the sign, as coordinates can be negative with several screens.
    DWORD pos = GetMessagePos();
    EXPECT_EQ(short(LOWORD(pos)), pt.x);
    EXPECT_EQ(short(HIWORD(pos)), pt.y);
    // inner sits at 10, 10 within outer, so its point 20, 20 becomes 30, 30 there.
    ASSERT_TRUE(ScreenToClient(outer, &pt));
    EXPECT_EQ(pt.x, 30);
    EXPECT_EQ(pt.y, 30);
    g_handForChildren = false;
    // A move to a new point has the cursor chosen again; outer now declines, and the child falls
    // back to the arrow.
    QTest::mouseMove(w, QPoint(25, 25));
    EXPECT_EQ(w->cursor().shape(), Qt::ArrowCursor);
    DestroyWindow(outer);
}

}  // namespace
