// The results grid over a real session database: columns, geometry and hit
// tests in both views and orders, clicks and keys, drag-select, the cache,
// and the painted pixels.
#include "designer/results/GridCtrl.h"

#include "core/BasePoint.h"
#include "designer/shell/CmdUI.h"
#include "platform/mfc/Profile.h"
#include "platform/mfc/Services.h"
#include "platform/win/Gdi.h"
#include "resources/designer/DesignerResources.h"
#include "tests/results/ResultsFixture.h"

#include <QPainter>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace {

// The date columns' width: 84, or what the widest date needs in the value font (10-pixel
// DejaVu Sans) with the cell's 2 pixels before the text and the grid line after it.
int DateWidth() {
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(10);
    const int text = QFontMetrics(font).horizontalAdvance(QStringLiteral("2024-12-28 23:59"));
    return std::max(84, text + 4);
}

class GridTest : public ::testing::Test {
protected:
    void Make(int sessions, QSize size = QSize(600, 32 + 16 * 10)) {
        fx = std::make_unique<ResultsFixture>(sessions);
        grid = std::make_unique<CGridCtrl>();
        grid->Create(fx->project.get(), nullptr);
        grid->m_postCommand = [this](UINT id) { posted.push_back(id); };
        // The viewport gets exactly `size`: the bars stay outside it.
        grid->resize(size + QSize(grid->verticalScrollBar()->sizeHint().width(),
                                  grid->horizontalScrollBar()->sizeHint().height()));
        grid->show();
        grid->viewport()->resize(size);
        grid->RebuildColumns(TRUE);
        grid->Refresh(TRUE);
    }
    void Click(QPoint p, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QTest::mousePress(grid->viewport(), Qt::LeftButton, mods, p);
        QTest::mouseRelease(grid->viewport(), Qt::LeftButton, mods, p);
    }
    void Key(int key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QTest::keyClick(grid.get(), Qt::Key(key), mods);
    }
    // The centre of the row (vertical view) of display place k.
    static QPoint Row(int k) { return QPoint(100, 32 + 16 * k + 8); }
    std::vector<GUID> Selection(BOOL displayOrder = FALSE) {
        std::vector<GUID> out;
        grid->GetSelection(out, displayOrder);
        return out;
    }
    std::vector<GUID> Guids(std::initializer_list<int> indexes) {
        std::vector<GUID> out;
        for (int i : indexes) out.push_back(fx->Guid(i));
        return out;
    }
    QImage Picture() {
        QImage img(grid->viewport()->size(), QImage::Format_RGB32);
        QPainter p(&img);
        grid->PaintTo(p);
        return img;
    }

    CFakeClock clock;
    std::unique_ptr<ResultsFixture> fx;
    std::unique_ptr<CGridCtrl> grid;
    std::vector<UINT> posted;
};

TEST_F(GridTest, ColumnsFollowTheStoredNamedPoints) {
    Make(0);
    const auto& g = grid->Groups();
    ASSERT_EQ(g.size(), 2u);  // the page without stored points has no group
    EXPECT_EQ(g[0]->caption, "System");
    EXPECT_EQ(g[1]->caption, "First");
    ASSERT_EQ(g[0]->columns.size(), 3u);
    EXPECT_EQ(g[0]->columns[0]->caption, "(UnitID)");
    EXPECT_EQ(g[0]->columns[0]->extent, 80);
    EXPECT_EQ(g[0]->columns[1]->extent, DateWidth());
    EXPECT_EQ(g[0]->columns[2]->extent, DateWidth());
    EXPECT_EQ(g[0]->columns[2]->kind, 4);
    ASSERT_EQ(g[1]->columns.size(), 3u);
    EXPECT_EQ(g[1]->columns[0]->caption, "Name");
    EXPECT_EQ(g[1]->columns[0]->extent, 64);   // short names get the minimum
    EXPECT_EQ(g[1]->columns[2]->extent, 160);  // long ones the maximum
    EXPECT_EQ(grid->GetTotalExtent(), 80 + 2 * DateWidth() + 64 + 64 + 160);
    grid->SetVertical(FALSE);
    EXPECT_EQ(grid->Groups()[1]->columns[0]->extent, 16);
    EXPECT_EQ(grid->Groups()[1]->extent, 48);
}

struct HitCase {
    BOOL vertical;
    BOOL newest;
    int x, y;
    int index;
};

TEST_F(GridTest, SessionIndexAtInBothViewsAndOrders) {
    Make(5);
    const HitCase cases[] = {
        {TRUE, FALSE, 100, 31, -1},  {TRUE, FALSE, 100, 32, 0},  {TRUE, FALSE, 5, 47, 0},
        {TRUE, FALSE, 100, 48, 1},   {TRUE, FALSE, 100, 111, 4}, {TRUE, FALSE, 100, 112, -1},
        {TRUE, TRUE, 100, 32, 4},    {TRUE, TRUE, 100, 111, 0},  {TRUE, TRUE, 100, 112, -1},
        {FALSE, FALSE, 195, 50, -1}, {FALSE, FALSE, 196, 50, 0}, {FALSE, FALSE, 323, 5, 0},
        {FALSE, FALSE, 324, 50, 1},  {FALSE, TRUE, 196, 50, 4},  {FALSE, TRUE, 324, 50, 3},
    };
    for (const HitCase& c : cases) {
        if (grid->IsVertical() != c.vertical) grid->SetVertical(c.vertical);
        if (grid->IsNewestFirst() != c.newest) grid->SetNewestFirst(c.newest);
        EXPECT_EQ(grid->SessionIndexAt(QPoint(c.x, c.y)), c.index)
            << c.vertical << c.newest << " " << c.x << "," << c.y;
        const GUID g = grid->SessionAt(QPoint(c.x, c.y));
        EXPECT_EQ(g, c.index < 0 ? GUID_NULL : fx->Guid(c.index));
    }
}

TEST_F(GridTest, ScrolledRowsStartAtTheScrollPosition) {
    Make(30);
    EXPECT_EQ(grid->verticalScrollBar()->maximum(), 30 - 10 + 1);
    grid->verticalScrollBar()->setValue(7);
    EXPECT_EQ(grid->SessionIndexAt(Row(0)), 7);
    grid->SetNewestFirst(TRUE);
    grid->verticalScrollBar()->setValue(7);
    EXPECT_EQ(grid->SessionIndexAt(Row(0)), 22);
}

TEST_F(GridTest, ResizeBordersAndResizingAColumn) {
    Make(3);
    // Vertical: right edges of the columns in the column header row.
    EXPECT_TRUE(grid->HitResizeBorder(QPoint(40 + 80 + 3, 20), false));
    EXPECT_FALSE(grid->HitResizeBorder(QPoint(40 + 80 + 6, 20), false));
    EXPECT_FALSE(grid->HitResizeBorder(QPoint(40 + 80, 8), false));  // group header row
    const int nameRight = 40 + 80 + 2 * DateWidth() + 64;
    QTest::mousePress(grid->viewport(), Qt::LeftButton, {}, QPoint(nameRight, 20));
    QTest::mouseMove(grid->viewport(), QPoint(nameRight + 36, 20));
    QTest::mouseRelease(grid->viewport(), Qt::LeftButton, {}, QPoint(nameRight + 36, 20));
    EXPECT_EQ(grid->Groups()[1]->columns[0]->extent, 100);
    // The width stays through rebuilds; system columns go back to theirs.
    QTest::mousePress(grid->viewport(), Qt::LeftButton, {}, QPoint(120, 20));
    QTest::mouseMove(grid->viewport(), QPoint(41, 20));  // narrower than 16
    QTest::mouseRelease(grid->viewport(), Qt::LeftButton, {}, QPoint(41, 20));
    EXPECT_EQ(grid->Groups()[0]->columns[0]->extent, 16);
    grid->SetNewestFirst(TRUE);
    EXPECT_EQ(grid->Groups()[1]->columns[0]->extent, 100);
    EXPECT_EQ(grid->Groups()[0]->columns[0]->extent, 80);
    // Horizontal: the point-name column anywhere, session columns in the header row.
    grid->SetVertical(FALSE);
    EXPECT_TRUE(grid->HitResizeBorder(QPoint(196 + 2, 100), false));
    EXPECT_TRUE(grid->HitResizeBorder(QPoint(196 + 128 - 4, 8), false));
    EXPECT_FALSE(grid->HitResizeBorder(QPoint(196 + 128, 30), false));
    QTest::mousePress(grid->viewport(), Qt::LeftButton, {}, QPoint(196 + 128, 8));
    QTest::mouseMove(grid->viewport(), QPoint(196 + 60, 8));
    QTest::mouseRelease(grid->viewport(), Qt::LeftButton, {}, QPoint(196 + 60, 8));
    EXPECT_EQ(grid->GetSessionWidth(), 60);
    grid.reset();  // destroying the window writes the profile
    EXPECT_EQ(GetProfileInt("Results", "SessionWidth", 0), 60u);
    EXPECT_EQ(GetProfileInt("Results", "Orientation", 9), 1u);
    EXPECT_EQ(GetProfileInt("Results", "Order", 9), 1u);
}

TEST_F(GridTest, ClicksWithCtrlAndShift) {
    Make(8);
    Click(Row(2));
    EXPECT_EQ(grid->GetCurrent(), fx->Guid(2));
    EXPECT_EQ(Selection(), Guids({2}));
    Click(Row(5), Qt::ShiftModifier);
    EXPECT_EQ(Selection(), Guids({2, 3, 4, 5}));
    // Ctrl+click on the current session removes it and leaves no current one.
    Click(Row(5), Qt::ControlModifier);
    EXPECT_EQ(grid->GetCurrent(), GUID_NULL);
    EXPECT_EQ(Selection(), Guids({2, 3, 4}));
    Click(Row(7), Qt::ControlModifier);
    EXPECT_EQ(Selection(), Guids({2, 3, 4, 7}));
    // After a Ctrl+click the anchor is gone: Shift+click only adds.
    Click(Row(0), Qt::ShiftModifier);
    EXPECT_EQ(Selection(), Guids({2, 3, 4, 7, 0}));
    EXPECT_EQ(Selection(TRUE), Guids({0, 2, 3, 4, 7}));
    // Below the last session: nothing, and the selection goes.
    Click(Row(9));
    EXPECT_TRUE(Selection().empty());
    EXPECT_EQ(grid->GetCurrent(), GUID_NULL);
    // The corner selects every session.
    Click(QPoint(10, 10));
    EXPECT_EQ(grid->GetSelectedCount(), 8);
    QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, Row(1));
    EXPECT_EQ(posted.back(), UINT(ID_RESULTS_OPEN));
}

TEST_F(GridTest, KeysMoveTheCurrentSessionAndPostCommands) {
    Make(25, QSize(400, 32 + 16 * 10));
    Key(Qt::Key_Down);  // no current session yet: the first shown
    EXPECT_EQ(grid->GetCurrent(), fx->Guid(0));
    Key(Qt::Key_Down);
    Key(Qt::Key_Down);
    EXPECT_EQ(grid->GetCurrent(), fx->Guid(2));
    Key(Qt::Key_End, Qt::ShiftModifier);
    EXPECT_EQ(grid->GetSelectedCount(), 23);  // 2 .. 24
    EXPECT_EQ(grid->GetCurrent(), fx->Guid(24));
    EXPECT_EQ(grid->GetSessionPos(), 24 - 10 + 1);  // the current row is the page's last
    Key(Qt::Key_Home);
    EXPECT_EQ(Selection(), Guids({0}));
    EXPECT_EQ(grid->GetSessionPos(), 0);
    Key(Qt::Key_PageDown);
    EXPECT_EQ(grid->GetCurrent(), fx->Guid(10));
    Key(Qt::Key_Up, Qt::ShiftModifier);
    EXPECT_EQ(Selection(), Guids({10, 9}));
    Key(Qt::Key_Right);
    EXPECT_EQ(grid->GetPointPos(), 32);
    Key(Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(grid->GetSelectedCount(), 25);
    Key(Qt::Key_Return);
    Key(Qt::Key_Space);
    Key(Qt::Key_Delete);
    EXPECT_EQ(posted, std::vector<UINT>({ID_RESULTS_OPEN, ID_RESULTS_MARK, ID_RESULTS_DELETE}));
    // Newest first: Page Down goes towards lower indexes.
    grid->SetNewestFirst(TRUE);
    Key(Qt::Key_Home);
    EXPECT_EQ(grid->GetCurrent(), fx->Guid(24));
    Key(Qt::Key_PageDown);
    EXPECT_EQ(grid->GetCurrent(), fx->Guid(14));
    // The horizontal view steps with Left and Right.
    grid->SetVertical(FALSE);
    Key(Qt::Key_Right);
    EXPECT_EQ(grid->GetCurrent(), fx->Guid(13));
}

TEST_F(GridTest, AnEmptyDatabaseIgnoresMoves) {
    Make(0);
    EXPECT_EQ(grid->verticalScrollBar()->maximum(), 0);
    for (int key : {Qt::Key_Home, Qt::Key_End, Qt::Key_Down, Qt::Key_Up}) Key(key);
    EXPECT_EQ(grid->GetCurrent(), GUID_NULL);
    EXPECT_EQ(grid->GetSelectedCount(), 0);
    Click(Row(1));
    EXPECT_EQ(grid->GetSelectedCount(), 0);
}

TEST_F(GridTest, DragSelectScrollsOneSessionPer50Milliseconds) {
    Make(40);
    QTest::mousePress(grid->viewport(), Qt::LeftButton, {}, Row(1));
    QTest::mouseMove(grid->viewport(), Row(4));
    EXPECT_EQ(Selection(), Guids({1, 2, 3, 4}));
    const QPoint below(100, grid->viewport()->height() + 20);
    QTest::mouseMove(grid->viewport(), below);  // 0 ms since the press: no step
    EXPECT_EQ(grid->GetSessionPos(), 0);
    for (int i = 0; i < 4; ++i) {
        clock.Advance(25);
        QTest::mouseMove(grid->viewport(), below + QPoint(i % 2, 0));
    }
    EXPECT_EQ(grid->GetSessionPos(), 2);  // 100 ms: two steps
    // The selection runs from the anchor to the session under the pointer
    // (a move selects before it scrolls).
    QTest::mouseMove(grid->viewport(), below);
    const int last = grid->SessionIndexAt(below);
    EXPECT_EQ(last, 2 + (below.y() - 32) / 16);
    EXPECT_EQ(grid->GetSelectedCount(), last);
    QTest::mouseRelease(grid->viewport(), Qt::LeftButton, {}, below);
    // Moves after the release do not select.
    QTest::mouseMove(grid->viewport(), Row(8));
    EXPECT_EQ(grid->GetSelectedCount(), last);
}

TEST_F(GridTest, CacheStaysBoundedAndScrollingLoadsEachSessionAtMostTwice) {
    const int n = 600;
    Make(n);
    for (BOOL newest : {FALSE, TRUE}) {
        grid->SetNewestFirst(newest);
        const int before = grid->LoadCount();
        for (int pos = 0; pos <= n - 10 + 1; ++pos) {
            grid->verticalScrollBar()->setValue(pos);
            (void)Picture();
            ASSERT_LE(grid->CachedCount(), CGridCtrl::kCacheSize);
        }
        EXPECT_LE(grid->LoadCount() - before, 2 * n) << newest;
        EXPECT_GE(grid->LoadCount() - before, n) << newest;
    }
    // An entry handed to a command outlives the cache's own reference.
    CSession* held = grid->GetSessionByGuid(fx->Guid(3));
    ASSERT_NE(held, nullptr);
    held->ExternalAddRef();
    grid->Refresh(TRUE);
    EXPECT_EQ(held->GetUnitId(), "U3");
    held->ExternalRelease();
}

TEST_F(GridTest, ViewCommandsAreCheckedAndTheViewInForceDoesNotRebuild) {
    Make(2);
    // A rebuild makes the groups anew: a caption only this test gives the
    // first one lives exactly as long as the group (a new group may well take
    // the freed one's address, so addresses tell nothing).
    const QString marker = QStringLiteral("kept by this test");
    grid->Groups()[0]->caption = marker;
    EXPECT_TRUE(grid->ExecuteCommand(ID_VIEW_VERTICAL));
    EXPECT_EQ(grid->Groups()[0]->caption, marker);
    CCmdUI ui(ID_VIEW_VERTICAL);
    ui.DoUpdate(grid.get(), TRUE);
    EXPECT_EQ(ui.GetCheck(), 1);
    EXPECT_TRUE(grid->ExecuteCommand(ID_SORT_NEWEST));
    EXPECT_TRUE(grid->IsNewestFirst());
    EXPECT_EQ(grid->Groups()[0]->caption, QStringLiteral("System"));
}

TEST_F(GridTest, StaleSelectionIsSkippedThenDroppedOnReload) {
    Make(4);
    Click(Row(1));
    Click(Row(3), Qt::ShiftModifier);
    ASSERT_TRUE(fx->Db()->DeleteSessionByGuid(fx->Guid(2)));
    EXPECT_EQ(grid->GetSelectedCount(), 3);
    EXPECT_EQ(Selection(TRUE).size(), 2u);
    grid->Refresh(TRUE);
    EXPECT_EQ(grid->GetSelectedCount(), 2);
    EXPECT_EQ(grid->GetSessionCount(), 3);
}

QRgb Rgb(int r, int g, int b) { return qRgb(r, g, b) & 0xFFFFFF; }

TEST_F(GridTest, PaintedCellsTakeTheColoursOfTheirKind) {
    Make(6);
    ASSERT_TRUE(fx->Db()->SetSessionMark(4, 2, TRUE, FALSE));
    ASSERT_TRUE(fx->Db()->SetSessionMark(1, 2, TRUE, FALSE));
    grid->Refresh(TRUE);
    Click(Row(1));                       // selected (and marked)
    Click(Row(2), Qt::ControlModifier);  // selected and current
    const QImage img = Picture();
    SaveShot(img, "grid-vertical");
    // A value cell's inside, its light right/bottom edges, the dark band lines.
    auto at = [&](int x, int y) { return img.pixel(x, y) & 0xFFFFFF; };
    const int valueX = 40 + 80 + 2 * DateWidth() + 58;           // right of the Name column's text
    EXPECT_EQ(at(valueX, 32 + 16 * 0 + 3), Rgb(255, 255, 255));  // plain
    EXPECT_EQ(at(valueX, 32 + 16 * 1 + 3), Rgb(182, 202, 234));  // selected
    EXPECT_EQ(at(valueX, 32 + 16 * 2 + 3), Rgb(202, 222, 234));  // current
    EXPECT_EQ(at(valueX, 32 + 16 * 4 + 3), Rgb(230, 255, 230));  // marked
    EXPECT_EQ(at(valueX, 32 + 16 * 0 + 15), Rgb(192, 192, 192));
    EXPECT_EQ(at(40 + 79, 40), Rgb(192, 192, 192));
    EXPECT_EQ(at(200, 31), Rgb(126, 125, 104));
    EXPECT_EQ(at(39, 60), Rgb(126, 125, 104));
    EXPECT_EQ(at(200, 15), Rgb(126, 125, 104));
    // Session headers: chosen orange, marked green, plain header colour.
    EXPECT_EQ(at(3, 32 + 16 * 1 + 3), Rgb(255, 192, 111));
    EXPECT_EQ(at(3, 32 + 16 * 4 + 3), Rgb(222, 245, 222));
    EXPECT_EQ(at(3, 32 + 16 * 3 + 3), Rgb(239, 235, 222));
    EXPECT_EQ(at(10, 10), Rgb(239, 235, 222));  // corner
    // Text is drawn: the Name cell of the plain row holds dark pixels.
    int dark = 0;
    for (int x = 40 + 248; x < 40 + 248 + 63; ++x)
        for (int y = 33; y < 46; ++y)
            if (qGray(img.pixel(x, y)) < 100) ++dark;
    EXPECT_GT(dark, 10);
    // Below the last session: the window colour, no cells.
    const QRgb window = ColorRefToQColor(GetSysColor(COLOR_WINDOW)).rgb() & 0xFFFFFF;
    EXPECT_EQ(at(valueX, 32 + 16 * 7 + 3), window);
    grid->SetVertical(FALSE);
    const QImage h = Picture();
    SaveShot(h, "grid-horizontal");
    auto hat = [&](int x, int y) { return h.pixel(x, y) & 0xFFFFFF; };
    EXPECT_EQ(hat(15, 40), Rgb(126, 125, 104));
    EXPECT_EQ(hat(195, 40), Rgb(126, 125, 104));
    EXPECT_EQ(hat(300, 15), Rgb(126, 125, 104));
    EXPECT_EQ(hat(196 + 128 + 60, 16 + 16 * 4 + 3), Rgb(182, 202, 234));
    EXPECT_EQ(hat(196 + 256 + 60, 16 + 16 * 4 + 3), Rgb(202, 222, 234));
    EXPECT_EQ(hat(196 + 60, 16 + 16 * 4 + 3), Rgb(255, 255, 255));
    EXPECT_EQ(hat(196 + 128 - 1, 16 + 16 * 4 + 3), Rgb(192, 192, 192));
}

}  // namespace
