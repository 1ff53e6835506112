/*
 * Tests the script editor widget by sending it real key and wheel events, and tests the colourer
 * and the line's colour runs on their own. A CodePos is column first, then line, both counted from
 * 0; columns count characters, so a tab is one column however wide it is drawn. Edits take effect
 * at once, but the change handler is called through a posted message, so tests pump messages
 * before they read its counter. Colouring happens when a line's runs are asked for, and that is
 * also when a word's spelling is corrected.
 */
#include "designer/script/CodeEdit.h"
#include "platform/win/Gdi.h"
#include "platform/win/Window.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QImage>
#include <QKeyEvent>
#include <QScrollBar>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <memory>

namespace {

// A command key has a code and no text; a typed character has code 0 and its text. The defaults
// allow a short {Qt::Key_Return} in the tables.
struct Key {
    int key;
    Qt::KeyboardModifiers mods = Qt::NoModifier;
    QString text = QString();
};

class CodeEditTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The 100 is the id that the change handler gets back.
        edit = std::make_unique<CCodeEdit>(nullptr, 100);
        edit->resize(400, 300);
        edit->show();
        edit->SetChangeHandler([this](int id) {
            ++changes;
            lastId = id;
        });
    }
    // sendEvent returns after the editor has handled the key, so its text and caret can be read
    // straight away.
    void Press(const Key& k) {
        QKeyEvent ev(QEvent::KeyPress, k.key, k.mods, k.text);
        QApplication::sendEvent(edit.get(), &ev);
    }
    void Type(const QString& s) {
        for (QChar c : s) Press({0, Qt::NoModifier, QString(c)});
    }
    // Line texts come without their line ends. An empty document has no lines at all, so the list
    // is then empty.
    QStringList Lines() const {
        QStringList out;
        for (int i = 0; i < edit->GetLineCount(); ++i) out << edit->GetLine(i);
        return out;
    }
    std::unique_ptr<CCodeEdit> edit;
    int changes = 0;
    int lastId = 0;
};

// A line end at the very end of the text adds no empty line after it. On the way out each line
// gets CR LF, even the last: "a\nb" comes back as "a\r\nb\r\n".
TEST_F(CodeEditTest, TextIsSplitAtEitherLineEndAndComesBackWithCrLf) {
    struct Case {
        QString in;
        QStringList lines;
    };
    const Case cases[] = {
        {u"a\r\nb\r\n"_qs, {u"a"_qs, u"b"_qs}},
        {u"a\nb\n"_qs, {u"a"_qs, u"b"_qs}},
        {u"a\nb"_qs, {u"a"_qs, u"b"_qs}},
        {u"a\r\n\r\nb"_qs, {u"a"_qs, u""_qs, u"b"_qs}},
        // With a CR LF anywhere, a lone LF stays inside its line.
        {u"a\nb\r\nc"_qs, {u"a\nb"_qs, u"c"_qs}},
        {u""_qs, {}},
    };
    for (const Case& c : cases) {
        edit->SetText(c.in);
        EXPECT_EQ(Lines(), c.lines) << c.in.toStdString();
        QString all;
        for (const QString& l : c.lines) all += l + QStringLiteral("\r\n");
        EXPECT_EQ(edit->GetAllText(), all);
    }
}

TEST_F(CodeEditTest, KeyboardEditing) {
    // The start caret may lie beyond the end of its line, because the editor allows a caret in
    // virtual space. The last field is where the caret must be once the keys are done.
    struct Case {
        const char* name;
        QString text;
        CodePos caret;
        std::vector<Key> keys;
        QStringList lines;
        CodePos after;
    };
    // Qt reports Shift+Tab as Key_Backtab, not as Key_Tab with Shift.
    const Key shiftTab{Qt::Key_Backtab, Qt::ShiftModifier};
    // Typed marks show where the caret went. In the Home row it goes from column 4 to 2, and "1"
    // is typed; the next two Homes go to 2 and then 0, where "2" is typed, giving "2  1ab". In the
    // last row the caret is at display column 6. Above it the tab fills columns 0 to 3 and x sits
    // at 4, so display column 6 is character 3, one past the end; one blank is added before "!".
    const Case cases[] = {
        {"typing past the end pads with blanks",
         u"abc"_qs,
         {10, 0},
         {{0, Qt::NoModifier, u"x"_qs}},
         {u"abc       x"_qs},
         {11, 0}},
        {"enter carries the indentation",
         u"    if x"_qs,
         {8, 0},
         {{Qt::Key_Return}},
         {u"    if x"_qs, u"    "_qs},
         {4, 1}},
        {"enter inside the indentation carries only what is before the caret",
         u"    x"_qs,
         {2, 0},
         {{Qt::Key_Return}},
         {u"  "_qs, u"    x"_qs},
         {2, 1}},
        {"enter beyond the end first goes back to it",
         u"\tab"_qs,
         {9, 0},
         {{Qt::Key_Return}},
         {u"\tab"_qs, u"\t"_qs},
         {1, 1}},
        {"backspace at column 0 joins the previous line",
         u"ab\r\ncd"_qs,
         {0, 1},
         {{Qt::Key_Backspace}},
         {u"abcd"_qs},
         {2, 0}},
        {"delete at the line's end joins the next line",
         u"ab\r\ncd"_qs,
         {2, 0},
         {{Qt::Key_Delete}},
         {u"abcd"_qs},
         {2, 0}},
        {"characters above 126 are not typed",
         u"ab"_qs,
         {2, 0},
         {{0, Qt::NoModifier, u"é"_qs}, {0, Qt::NoModifier, u"!"_qs}},
         {u"ab!"_qs},
         {3, 0}},
        {"overwrite replaces the character under the caret",
         u"abc"_qs,
         {1, 0},
         {{Qt::Key_Insert}, {0, Qt::NoModifier, u"X"_qs}},
         {u"aXc"_qs},
         {2, 0}},
        {"tab with no selection inserts a tab",
         u"ab"_qs,
         {1, 0},
         {{Qt::Key_Tab}},
         {u"a\tb"_qs},
         {2, 0}},
        {"home goes to the first non-blank, then column 0",
         u"  ab"_qs,
         {4, 0},
         {{Qt::Key_Home},
          {0, Qt::NoModifier, u"1"_qs},
          {Qt::Key_Home},
          {Qt::Key_Home},
          {0, Qt::NoModifier, u"2"_qs}},
         {u"2  1ab"_qs},
         {1, 0}},
        {"ctrl+right and ctrl+left move by word",
         u"ab  cd.e"_qs,
         {0, 0},
         {{Qt::Key_Right, Qt::ControlModifier},
          {0, Qt::NoModifier, u"|"_qs},
          {Qt::Key_End},
          {Qt::Key_Left, Qt::ControlModifier},
          {0, Qt::NoModifier, u"^"_qs}},
         {u"ab|  cd.^e"_qs},
         {9, 0}},
        {"shift+tab outdents a tab, four blanks, not three",
         u"\ta\r\n    b\r\n   c"_qs,
         {0, 0},
         {{Qt::Key_Down, Qt::ShiftModifier},
          {Qt::Key_Down, Qt::ShiftModifier},
          {Qt::Key_Down, Qt::ShiftModifier},
          shiftTab},
         {u"a"_qs, u"b"_qs, u"   c"_qs},
         {0, 3}},
        {"up keeps the display column across tabs",
         u"\tx\r\nabcdefgh"_qs,
         {6, 1},
         {{Qt::Key_Up}, {0, Qt::NoModifier, u"!"_qs}},
         {u"\tx !"_qs, u"abcdefgh"_qs},
         {4, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        edit->SetText(c.text);
        // All rows share one editor, so the selection left by the row before is collapsed first.
        edit->SetSelection(c.caret, c.caret);
        edit->SetCaret(c.caret);
        for (const Key& k : c.keys) Press(k);
        // Insert is a toggle and the mode outlives SetText. Without this, the rows after the
        // overwrite one would replace characters.
        if (edit->IsOverwrite()) Press({Qt::Key_Insert});
        EXPECT_EQ(Lines(), c.lines);
        EXPECT_EQ(edit->GetCaret().col, c.after.col);
        EXPECT_EQ(edit->GetCaret().line, c.after.line);
    }
}

TEST_F(CodeEditTest, InsertAndDeleteAcrossLines) {
    edit->SetText(u"first\r\nsecond\r\nthird"_qs);
    edit->SetSelection({2, 0}, {3, 1});
    edit->SetCaret({3, 1});
    // Replaces the selected "rst" and "sec". A CR breaks the line and an LF is dropped, so "Y\nZ"
    // becomes "YZ" and the final CR puts the rest, "ond", on a line of its own. SetText treats a
    // lone LF differently.
    edit->InsertText(u"X\r\nY\nZ\r"_qs);
    EXPECT_EQ(Lines(), (QStringList{u"fiX"_qs, u"YZ"_qs, u"ond"_qs, u"third"_qs}));
    EXPECT_EQ(edit->GetCaret(), (CodePos{0, 2}));

    // A selection that runs past the last line from column 0 takes the line break before it.
    edit->SetSelection({0, 2}, {0, 4});
    edit->DeleteSelection();
    EXPECT_EQ(Lines(), (QStringList{u"fiX"_qs, u"YZ"_qs}));

    // The text of a range pads a short line up to its columns, and the line keeps the blanks.
    EXPECT_EQ(edit->GetText({1, 1}, {5, 1}), u"Z   "_qs);
    EXPECT_EQ(edit->GetLine(1), u"YZ   "_qs);
    EXPECT_EQ(edit->GetText({1, 0}, {0, 2}), u"iX\r\nYZ   \r\n"_qs);
}

TEST_F(CodeEditTest, ChangesArePostedOnceClearTheMarkerAndSetModified) {
    edit->SetText(u"a\r\nb"_qs);
    // Loading text posts a change as well. It is delivered and the counter reset before typing
    // starts, so that the count below is for the typing alone.
    PumpMessages();
    changes = 0;
    edit->SetModified(FALSE);
    edit->SetMarkedLine(1);
    Type(u"xyz"_qs);
    EXPECT_EQ(changes, 0);  // posted, not sent
    EXPECT_EQ(edit->GetMarkedLine(), -1);
    EXPECT_TRUE(edit->IsModified());
    // Three characters were typed but one call arrives: changes made before the message is handled
    // share it.
    PumpMessages();
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(lastId, 100);
}

TEST_F(CodeEditTest, ClipboardKeepsWhatTheSingleByteTextCanHold) {
    edit->SetText(u"one\r\ntwo"_qs);
    edit->SetSelection({1, 0}, {2, 1});
    edit->Copy();
    EXPECT_EQ(QApplication::clipboard()->text(), u"ne\r\ntw"_qs);
    edit->Cut();
    // The cut takes the line break inside the selection too, so what is left of the two lines
    // becomes one.
    EXPECT_EQ(Lines(), (QStringList{u"oo"_qs}));
    QApplication::clipboard()->setText(u"é€Ω"_qs);
    edit->SetCaret({1, 0});
    edit->Paste();
    // é and € have a single-byte form and come through; Ω has none and turns into a question mark.
    // Pasting accepts é although typing it does not.
    EXPECT_EQ(edit->GetLine(0), u"oé€?o"_qs);
}

TEST_F(CodeEditTest, TabsMapDisplayColumnsBothWays) {
    // Tab stops are four columns apart. The tab starts at display column 2 and reaches to 4, where
    // c stands. The line ends at display column 5, and character 6, two past the end, is display
    // column 7.
    edit->SetText(u"ab\tc"_qs);
    EXPECT_EQ(edit->DisplayColumn(0, 2), 2);
    EXPECT_EQ(edit->DisplayColumn(0, 3), 4);
    EXPECT_EQ(edit->DisplayColumn(0, 6), 7);  // virtual space past the end
    const int cw = edit->CharWidth();
    // A click on display column 3, inside the tab's expansion, lands on the tab.
    const CodePos p = edit->PositionFromPoint({CCodeEdit::kGutter + 3 * cw, 1});
    EXPECT_EQ(p, (CodePos{2, 0}));
    // Display column 9 is four beyond the line's end at 5, so the position is character 4 + 4 = 8,
    // with no clamping to the text.
    const CodePos q = edit->PositionFromPoint({CCodeEdit::kGutter + 9 * cw, 1});
    EXPECT_EQ(q, (CodePos{8, 0}));
}

TEST_F(CodeEditTest, ScrollingByWheelAndTheHorizontalRange) {
    QString text;
    for (int i = 0; i < 100; ++i) text += QString::number(i) + QStringLiteral("\r\n");
    edit->SetText(text);
    // In Qt the maximum is the last start position, so adding one page gives the full extent. That
    // runs from 0 to kHorizontalRange inclusive, hence the + 1.
    EXPECT_EQ(edit->horizontalScrollBar()->maximum() + edit->horizontalScrollBar()->pageStep(),
              CCodeEdit::kHorizontalRange + 1);
    QWheelEvent down({50, 50}, {50, 50}, {}, {0, -120}, Qt::NoButton, Qt::NoModifier,
                     Qt::NoScrollPhase, false);
    QApplication::sendEvent(edit->viewport(), &down);
    EXPECT_EQ(edit->GetFirstLine(), 3);
    QWheelEvent up({50, 50}, {50, 50}, {}, {0, 240}, Qt::NoButton, Qt::NoModifier,
                   Qt::NoScrollPhase, false);
    QApplication::sendEvent(edit->viewport(), &up);
    EXPECT_EQ(edit->GetFirstLine(), 0);

    // Once every line fits, the view returns to the top and the bar is disabled.
    edit->ScrollTo(0, 50);
    edit->SetText(u"short"_qs);
    EXPECT_EQ(edit->GetFirstLine(), 0);
    EXPECT_FALSE(edit->verticalScrollBar()->isEnabled());
}

// The kinds seen here are 0 for plain text, 1 comment, 2 keyword, 3 object model word and 4
// string. Runs cover a line without gaps: in the fourth row 4 + 5 + 1 + 3 makes its 13 characters.
// The apostrophe inside the string starts no comment, and an open string runs to the line's end.
TEST(VBScriptColourerTest, LinesBecomeRunsOfKinds) {
    CVBScriptColourer c;
    c.AddWord(QString::fromLatin1(CVBScriptColourer::ObjectModelWords()));
    struct Case {
        QString text;
        std::vector<std::tuple<int, int, int>> runs;  // start, length, kind
        QString corrected;
    };
    const Case cases[] = {
        {u""_qs, {}, u""_qs},
        {u"dim x"_qs, {{0, 3, 2}, {3, 2, 0}}, u"Dim x"_qs},
        {u"' it's all comment"_qs, {{0, 18, 1}}, u"' it's all comment"_qs},
        {u"x = \"a'b\" ' c"_qs,
         {{0, 4, 0}, {4, 5, 4}, {9, 1, 0}, {10, 3, 1}},
         u"x = \"a'b\" ' c"_qs},
        {u"s = \"open"_qs, {{0, 4, 0}, {4, 5, 4}}, u"s = \"open"_qs},
        {u"application.unitid"_qs, {{0, 11, 3}, {11, 1, 0}, {12, 6, 3}}, u"Application.UnitID"_qs},
        {u"msgbox thetelegram.variantvalue"_qs,
         {{0, 6, 2}, {6, 1, 0}, {7, 11, 3}, {18, 1, 0}, {19, 12, 3}},
         u"MsgBox theTelegram.VariantValue"_qs},
        {u"foo_1 + 2"_qs, {{0, 9, 0}}, u"foo_1 + 2"_qs},
    };
    for (const Case& k : cases) {
        CCodeLine line(k.text);
        // Names the line that receives the runs, so it must come before ColourLine. The corrected
        // spelling comes back through the text argument instead.
        c.SetCurrentLine(&line, 0);
        // Starts at a value other than 0 to prove that ColourLine sets it.
        int state = 7;
        QString text = k.text;
        const BOOL changed = c.ColourLine(text, state, TRUE);
        EXPECT_EQ(state, 0);
        EXPECT_EQ(text, k.corrected);
        EXPECT_EQ(changed != FALSE, k.corrected != k.text);
        // Stops here if the counts differ, as the loop would otherwise index past the shorter
        // list.
        ASSERT_EQ(line.runs.size(), k.runs.size()) << k.text.toStdString();
        for (size_t i = 0; i < k.runs.size(); ++i) {
            EXPECT_EQ(line.runs[i].start, std::get<0>(k.runs[i])) << k.text.toStdString();
            EXPECT_EQ(line.runs[i].length, std::get<1>(k.runs[i])) << k.text.toStdString();
            EXPECT_EQ(line.runs[i].kind, std::get<2>(k.runs[i])) << k.text.toStdString();
        }
    }
    // Keywords added twice are stored once.
    BOOL keyword = FALSE;
    QString w = u"ELSEIF"_qs;
    // The lookup ignores case and rewrites the word to its stored spelling. The flag tells a
    // language keyword from an added object model word such as count.
    EXPECT_TRUE(c.LookupWord(w, &keyword));
    EXPECT_EQ(w, u"ElseIf"_qs);
    EXPECT_TRUE(keyword);
    w = u"count"_qs;
    EXPECT_TRUE(c.LookupWord(w, &keyword));
    EXPECT_FALSE(keyword);
    // The beginning of a known word is not a match.
    w = u"els"_qs;
    EXPECT_FALSE(c.LookupWord(w, &keyword));
}

TEST(CodeLineTest, RunsOfOneKindMergeAndLongLinesKeepTheirColumns) {
    CCodeLine line;
    // The arguments are start, end and kind, while a run stores its length. The first and third
    // calls touch and share a kind, so they become one run of length 5, and the empty one between
    // them must not keep them apart.
    line.AddRun(0, 3, 2);
    line.AddRun(3, 3, 1);  // empty: nothing
    line.AddRun(3, 5, 2);
    // Both values are above 65535, so a 16-bit field would lose them.
    line.AddRun(70000, 140000, 4);
    ASSERT_EQ(line.runs.size(), 2u);
    EXPECT_EQ(line.runs[0].length, 5);
    EXPECT_EQ(line.runs[1].start, 70000);
    EXPECT_EQ(line.runs[1].length, 70000);
}

TEST_F(CodeEditTest, TypedKeywordIsCorrectedAndPaintedInItsColour) {
    CVBScriptColourer colourer;
    edit->SetColourer(&colourer);
    EXPECT_EQ(colourer.m_useCount, 1);
    edit->SetText(u"x = 1\r\n"_qs);
    edit->SetCaret({0, 1});
    Type(u"di"_qs);
    // Asking for the runs colours the line as painting would. "di" is no known word and stays; the
    // m completes one.
    edit->RunsOf(1);
    EXPECT_EQ(edit->GetLine(1), u"di"_qs);
    Type(u"m"_qs);
    edit->RunsOf(1);
    EXPECT_EQ(edit->GetLine(1), u"Dim"_qs);
    edit->SetSelection({0, 0}, {1, 0});
    edit->SetMarkedLine(0);

    const QImage img = edit->viewport()->grab().toImage();
    QDir().mkpath(QStringLiteral(ORDL_SHOTS_DIR));
    img.save(QStringLiteral(ORDL_SHOTS_DIR "/codeedit.png"));
    const int lh = edit->LineHeight();
    const QColor keyword = ColorRefToQColor(colourer.m_foreground[CVBScriptColourer::kKeyword]);
    bool found = false;
    // Searches the second row across the width of three characters. One exact match is enough,
    // since smoothed glyph edges have mixed colours.
    for (int y = lh; y < 2 * lh && !found; ++y)
        for (int x = CCodeEdit::kGutter; x < CCodeEdit::kGutter + 3 * edit->CharWidth(); ++x)
            if (img.pixelColor(x, y) == keyword) found = true;
    EXPECT_TRUE(found) << "no pixel of the keyword colour in Dim";
    // The gutter's stripes, and the marker on line 0.
    EXPECT_EQ(img.pixelColor(16, 2 * lh + 2), ColorRefToQColor(0xD1D8DB));
    // Both stripes are sampled below the two text lines, away from the marker.
    EXPECT_EQ(img.pixelColor(3, 2 * lh + 2), ColorRefToQColor(0xF7F8F9));
    EXPECT_NE(img.pixelColor(8, lh / 2), ColorRefToQColor(0xF7F8F9));
    // The selected "x" is inverted: dark background.
    EXPECT_LT(img.pixelColor(CCodeEdit::kGutter, 1).lightness(), 64);
    // The colourer is local to this test and the editor belongs to the fixture, which lives
    // longer, so it has to be detached before the test returns.
    edit->SetColourer(nullptr);
    EXPECT_EQ(colourer.m_useCount, 0);
}

}  // namespace
