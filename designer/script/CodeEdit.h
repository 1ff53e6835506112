// CCodeEdit: the self-drawn editor of program text. One font, an array of lines, a caret and a
// selection in (column, line) positions where blanks beyond a line's end belong to the line
// (virtual space), tab stops every four columns, a 19-pixel gutter with a marker for one
// line, colouring through a CSyntaxColourer, clipboard as text, block indent and outdent.
// There is no undo.
//
// Positions: a column indexes the line's text and may pass its end; a line index may equal
// the line count (just after the last line). Display columns expand tabs.
#pragma once

#include "designer/script/SyntaxColourer.h"

#include <QAbstractScrollArea>
#include <QFont>

#include <functional>
#include <vector>

struct CodePos {
    int col = 0;
    int line = 0;
    friend bool operator==(const CodePos&, const CodePos&) = default;
    friend bool operator<(const CodePos& a, const CodePos& b) {
        return a.line != b.line ? a.line < b.line : a.col < b.col;
    }
};

class CCodeEdit : public QAbstractScrollArea {
public:
    static constexpr int kGutter = 19;
    static constexpr int kHorizontalRange = 1024;

    explicit CCodeEdit(QWidget* parent = nullptr, int controlId = 100);
    ~CCodeEdit() override;

    int GetDlgCtrlID() const { return m_id; }
    // Called (posted, once per burst of edits) after every edit: the EN_CHANGE notification.
    void SetChangeHandler(std::function<void(int controlId)> handler) {
        m_onChange = std::move(handler);
    }

    void SetColourer(CSyntaxColourer* colourer);
    CSyntaxColourer* GetColourer() const { return m_colourer; }

    void SetText(const QString& text);
    QString GetAllText() const;
    // The characters between two positions, lines joined by CR LF; lines shorter than an end
    // column are padded with blanks first (the stored line keeps them).
    QString GetText(CodePos from, CodePos to);
    QString GetLine(int index) const;
    int GetLineCount() const { return static_cast<int>(m_lines.size()); }

    void GetSelection(CodePos* start, CodePos* stop) const;
    void SetSelection(CodePos anchor, CodePos end);
    CodePos GetCaret() const { return m_caret; }
    void SetCaret(CodePos pos);

    void InsertText(const QString& text);
    void DeleteSelection();
    void Indent(bool in);
    void Copy();
    void Cut();
    void Paste();

    void SetMarkedLine(int index);
    int GetMarkedLine() const { return m_markedLine; }
    void EnsureVisible(int col, int line);
    void ScrollTo(int firstCol, int firstLine);
    int GetFirstLine() const { return m_firstLine; }
    int GetFirstColumn() const { return m_firstCol; }
    int GetVisibleLines() const { return m_visibleLines; }
    int GetVisibleColumns() const { return m_visibleCols; }

    BOOL IsModified() const { return m_modified; }
    void SetModified(BOOL modified) { m_modified = modified; }
    bool IsOverwrite() const { return m_overwrite; }
    void SetVirtualSpace(bool on) { m_virtualSpace = on; }

    // Geometry, for hit tests and tests.
    int CharWidth() const { return m_charWidth; }
    int LineHeight() const { return m_lineHeight; }
    int DisplayColumn(int line, int col) const;
    CodePos PositionFromPoint(QPoint p) const;
    // The line's colour runs, colouring it first when stale.
    const std::vector<ColourRun>& RunsOf(int line);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    bool focusNextPrevChild(bool) override { return false; }

private:
    void Measure();
    void UpdateLayout();
    void UpdateScrollBars();
    void Notify();
    void ColourLine(int index);
    void MarkStale(int index);
    void RepaintLines(int from, int to);
    void PadLine(int index, int col);
    void InsertAtCaret(const QString& chars);
    void MoveCaret(CodePos p, bool extend);
    CodePos Clamp(CodePos p) const;
    int CharColumnFromDisplay(int line, int displayCol) const;
    void SelectWordAt(CodePos p);
    int LineLength(int line) const;
    QRect CaretRect() const;

    std::vector<CCodeLine> m_lines;
    QFont m_font;
    CSyntaxColourer* m_colourer = nullptr;
    int m_id;
    int m_tabWidth = 4;
    bool m_virtualSpace = true;
    int m_markedLine = -1;
    int m_charWidth = 0;
    int m_lineHeight = 0;
    int m_visibleCols = 0;
    int m_visibleLines = 0;
    int m_firstCol = 0;
    int m_firstLine = 0;
    CodePos m_caret;
    CodePos m_anchor;
    CodePos m_selEnd;
    COLORREF m_background = 0xFFFFFF;
    COLORREF m_gutter = 0xF7F8F9;
    COLORREF m_gutterLine = 0xD1D8DB;
    bool m_focused = false;
    bool m_overwrite = false;
    BOOL m_modified = FALSE;
    bool m_dragging = false;
    bool m_gutterDrag = false;
    bool m_notifyPending = false;
    bool m_scrolling = false;  // our own scroll-bar updates, not the user's
    std::function<void(int)> m_onChange;
};
