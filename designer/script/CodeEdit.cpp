/*
 * Keeps program text as a vector of lines and draws it on a fixed character grid, with caret and
 * selection held as column and line positions. Key and mouse handlers turn input into a selection
 * or caret move, then pass edits to InsertText, DeleteSelection or Indent. Those mark changed
 * lines stale, refresh the scroll bars and post one change notification through Notify. Colouring
 * is lazy: a stale line gets its runs when it is painted or asked for through RunsOf. Measure must
 * precede UpdateLayout, and scroll bar ranges must follow the line count before the caret is
 * scrolled into view.
 */
#include "designer/script/CodeEdit.h"

#include "platform/mfc/CodePage.h"
#include "platform/win/Gdi.h"

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QMimeData>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>

namespace {

// The width the system gives a vertical scroll bar; the visible columns leave room for two.
constexpr int kScrollBarWidth = 17;

QColor Colour(COLORREF c) { return ColorRefToQColor(c); }

// 1: letter, digit or underscore; 0: blank or tab; 2: anything else.
int CharClass(QChar c) {
    if (c.isLetterOrNumber() || c == u'_') return 1;
    if (c == u' ' || c == u'\t') return 0;
    return 2;
}

bool IsBlank(QChar c) { return c == u' ' || c == u'\t'; }

// Text as the clipboard's single-byte text would carry it.
QString ThroughAnsi(const QString& text) { return FromAnsi(ToAnsi(text)); }

}  // namespace

CCodeEdit::CCodeEdit(QWidget* parent, int controlId)
    : QAbstractScrollArea(parent), m_id(controlId) {
    // A monospaced face without kerning is needed because one character width, measured once,
    // places every column.
    m_font = QFont(QStringLiteral("DejaVu Sans Mono"));
    m_font.setStyleHint(QFont::Monospace);
    m_font.setKerning(false);
    // A bitmap face in the original: exact colours, no smoothing.
    m_font.setStyleStrategy(QFont::NoAntialias);
    m_font.setPixelSize(11);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled, false);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Without tracking, move events arrive only with a button down, and the pointer would not
    // change shape over the gutter.
    viewport()->setMouseTracking(true);
    viewport()->setCursor(Qt::IBeamCursor);
    // paintEvent fills the gutter and each row itself, so a background fill by Qt would be
    // repeated work.
    viewport()->setAutoFillBackground(false);
    // The order matters: UpdateLayout returns at once while the character size is still zero.
    Measure();
    UpdateLayout();
}

CCodeEdit::~CCodeEdit() {
    // The colourer is borrowed, not owned. It must outlive the editor, since its use count is
    // written here.
    if (m_colourer) --m_colourer->m_useCount;
}

// ---- colouriser and text ----

void CCodeEdit::SetColourer(CSyntaxColourer* colourer) {
    // The old count is released before the new one is taken, so passing the same colourer again
    // leaves its count unchanged.
    if (m_colourer) --m_colourer->m_useCount;
    m_colourer = colourer;
    if (m_colourer) {
        ++m_colourer->m_useCount;
        m_font.setPixelSize(std::max(1, m_colourer->m_fontSize));
        // Measure returns early when both sizes are set, so they are zeroed to force a new
        // measurement with the new font size.
        m_charWidth = 0;
        m_lineHeight = 0;
        Measure();
        UpdateLayout();
    }
    // Plain assignment leaves out kCorrectCase, so changing the colourer recolours the lines
    // without asking it to correct their spelling.
    for (CCodeLine& l : m_lines) l.flags = CCodeLine::kStale;
    viewport()->update();
}

void CCodeEdit::SetText(const QString& text) {
    m_lines.clear();
    // One CR LF anywhere makes CR LF the separator for the whole text; otherwise lines split at
    // LF.
    const QString sep = text.contains(u"\r\n"_qs) ? u"\r\n"_qs : u"\n"_qs;
    const QStringList pieces = text.split(sep);
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        // A final separator ends the last line and does not start another: "a\r\nb\r\n" splits
        // into "a", "b" and "", and two lines are stored. Empty text leaves no lines at all.
        if (i == pieces.size() - 1 && pieces[i].isEmpty()) break;
        m_lines.emplace_back(pieces[i]);
    }
    // The caret keeps its old place as far as the new text allows, and the selection collapses
    // onto it.
    m_caret = Clamp(m_caret);
    m_anchor = m_selEnd = m_caret;
    UpdateScrollBars();
    viewport()->update();
    // Loading counts as an edit too: it sets the modified flag and posts the change call.
    Notify();
}

QString CCodeEdit::GetAllText() const {
    QString out;
    qsizetype size = 0;
    for (const CCodeLine& l : m_lines) size += l.text.size() + 2;
    out.reserve(size);
    for (const CCodeLine& l : m_lines) {
        out += l.text;
        // Each line is ended, the last one included, so SetText gives back the same lines from
        // this text.
        out += QStringLiteral("\r\n");
    }
    return out;
}

QString CCodeEdit::GetText(CodePos from, CodePos to) {
    if (to < from) std::swap(from, to);
    // A position on the line just after the last has no stored text to pad. GetLine returns an
    // empty string for it, so a range reaching there ends in CR LF.
    if (from.line < GetLineCount()) PadLine(from.line, from.col);
    if (to.line < GetLineCount()) PadLine(to.line, to.col);
    if (from.line == to.line) return GetLine(from.line).mid(from.col, to.col - from.col);
    QString out = GetLine(from.line).mid(from.col);
    for (int l = from.line + 1; l < to.line; ++l) out += QStringLiteral("\r\n") + GetLine(l);
    out += QStringLiteral("\r\n") + GetLine(to.line).left(to.col);
    return out;
}

QString CCodeEdit::GetLine(int index) const {
    if (index < 0 || index >= GetLineCount()) return QString();
    return m_lines[index].text;
}

// Returns 0 outside the text, so callers may ask about the position just after the last line.
int CCodeEdit::LineLength(int line) const {
    return line >= 0 && line < GetLineCount() ? static_cast<int>(m_lines[line].text.size()) : 0;
}

// Turns virtual space into real blanks: "ab" padded to column 4 becomes "ab  ". The index must
// name an existing line. It neither marks the line stale nor notifies.
void CCodeEdit::PadLine(int index, int col) {
    QString& t = m_lines[index].text;
    if (t.size() < col) t += QString(col - t.size(), u' ');
}

// ---- selection and caret ----

void CCodeEdit::GetSelection(CodePos* start, CodePos* stop) const {
    // The anchor may lie after the moving end, as when selecting upwards, so the two are ordered
    // on copies and the stored direction survives.
    CodePos a = m_anchor, b = m_selEnd;
    if (b < a) std::swap(a, b);
    if (start) *start = a;
    if (stop) *stop = b;
}

// Stores the ends as given, unclamped and in their own order, and leaves the caret alone; callers
// move it separately. Both the old and the new range are repainted, since the highlight leaves one
// and enters the other.
void CCodeEdit::SetSelection(CodePos anchor, CodePos end) {
    CodePos s0, s1;
    GetSelection(&s0, &s1);
    const CodePos n0 = std::min(anchor, end), n1 = std::max(anchor, end);
    if (!(s0 == s1)) RepaintLines(s0.line, s1.line);
    if (!(n0 == n1)) RepaintLines(n0.line, n1.line);
    m_anchor = anchor;
    m_selEnd = end;
}

CodePos CCodeEdit::Clamp(CodePos p) const {
    // The line count itself is allowed: it is the position just after the last line.
    p.line = std::clamp(p.line, 0, GetLineCount());
    p.col = std::max(p.col, 0);
    if (!m_virtualSpace) p.col = std::min(p.col, LineLength(p.line));
    return p;
}

void CCodeEdit::SetCaret(CodePos pos) {
    RepaintLines(m_caret.line, m_caret.line);
    m_caret = Clamp(pos);
    // Scrolling comes before the second repaint because RepaintLines computes its rectangle from
    // the first visible line.
    EnsureVisible(m_caret.col, m_caret.line);
    RepaintLines(m_caret.line, m_caret.line);
}

void CCodeEdit::MoveCaret(CodePos p, bool extend) {
    p = Clamp(p);
    if (extend) {
        // Plain moves without a selection leave m_anchor and m_selEnd at an old, equal position. A
        // new selection must therefore start from the caret, before SetCaret moves it.
        const CodePos anchor = m_anchor == m_selEnd ? m_caret : m_anchor;
        SetSelection(anchor, p);
    } else if (!(m_anchor == m_selEnd)) {
        SetSelection(p, p);
    }
    SetCaret(p);
}

// ---- geometry ----

void CCodeEdit::Measure() {
    if (m_charWidth && m_lineHeight) return;
    const QFontMetrics fm(m_font);
    m_charWidth = std::max(1, fm.horizontalAdvance(u'X'));
    m_lineHeight = std::max(1, fm.height());
}

void CCodeEdit::UpdateLayout() {
    if (!m_charWidth || !m_lineHeight) return;
    // Division rounds down, so only whole lines count; a partly visible bottom row is painted but
    // not included.
    m_visibleLines = viewport()->height() / m_lineHeight;
    // With a 500-pixel viewport and 7-pixel characters this gives (500 - 34 - 19) / 7 = 63
    // columns.
    m_visibleCols =
        std::max(0, (viewport()->width() - 2 * kScrollBarWidth - kGutter) / m_charWidth);
    UpdateScrollBars();
}

void CCodeEdit::UpdateScrollBars() {
    // Setting ranges and values makes Qt call scrollContentsBy. The flag makes it ignore these
    // calls, so the bars follow m_firstLine and m_firstCol and do not overwrite them.
    m_scrolling = true;
    QScrollBar* v = verticalScrollBar();
    const bool fits = GetLineCount() <= m_visibleLines;
    // The extra 1 lets the position after the last line scroll into view: 100 lines with 30
    // visible give a top line from 0 to 71.
    v->setRange(0, std::max(0, GetLineCount() - m_visibleLines + 1));
    v->setPageStep(std::max(1, m_visibleLines - 1));
    v->setSingleStep(1);
    v->setValue(m_firstLine);
    v->setEnabled(!fits);
    QScrollBar* h = horizontalScrollBar();
    h->setRange(0, std::max(0, kHorizontalRange + 1 - m_visibleCols));
    h->setPageStep(std::max(1, m_visibleCols));
    h->setSingleStep(1);
    h->setValue(m_firstCol);
    m_scrolling = false;
    // After a deletion the text may fit while the view is still scrolled down, with the bar now
    // disabled, so the view returns to the top.
    if (fits && m_firstLine != 0) ScrollTo(m_firstCol, 0);
}

int CCodeEdit::DisplayColumn(int line, int col) const {
    const QString empty;
    const QString& t = line >= 0 && line < GetLineCount() ? m_lines[line].text : empty;
    int d = 0;
    const int n = std::min<int>(col, static_cast<int>(t.size()));
    // A tab advances to the next multiple of the tab width. In "ab\tc" the tab starts at display
    // column 2 and ends at (2 / 4 + 1) * 4 = 4, so character column 3 is display column 4.
    for (int i = 0; i < n; ++i) d = t[i] == u'\t' ? (d / m_tabWidth + 1) * m_tabWidth : d + 1;
    // Columns past the end of the text count one each, as virtual blanks.
    return d + std::max(0, col - n);
}

int CCodeEdit::CharColumnFromDisplay(int line, int displayCol) const {
    const QString empty;
    const QString& t = line >= 0 && line < GetLineCount() ? m_lines[line].text : empty;
    int d = 0;
    for (int i = 0; i < t.size(); ++i) {
        const int next = t[i] == u'\t' ? (d / m_tabWidth + 1) * m_tabWidth : d + 1;
        // A display column inside a tab maps to the tab itself: in "ab\tc", display column 3 gives
        // index 2. Past the text the surplus is added, so display column 7 gives 4 + (7 - 5) = 6.
        if (displayCol < next) return i;
        d = next;
    }
    return static_cast<int>(t.size()) + std::max(0, displayCol - d);
}

CodePos CCodeEdit::PositionFromPoint(QPoint p) const {
    CodePos pos;
    // Integer division rounds towards zero, so negative heights are handled apart to round down.
    // With 13-pixel lines, y from -1 to -13 is one line above the view and -14 is two.
    pos.line = std::clamp(
        m_firstLine + (p.y() < 0 ? -1 - (-p.y() - 1) / m_lineHeight : p.y() / m_lineHeight), 0,
        GetLineCount());
    // Half a character is added so that a click picks the nearer edge of a character rather than
    // its left edge.
    const int rel = p.x() - kGutter + m_charWidth / 2;
    const int display = std::max(0, (rel < 0 ? 0 : rel / m_charWidth) + m_firstCol);
    pos.col = CharColumnFromDisplay(pos.line, display);
    return pos;
}

QRect CCodeEdit::CaretRect() const {
    const int x = kGutter + m_charWidth * (DisplayColumn(m_caret.line, m_caret.col) - m_firstCol);
    const int y = m_lineHeight * (m_caret.line - m_firstLine);
    return QRect(x, y, m_overwrite ? m_charWidth : 2, m_lineHeight);
}

// ---- scrolling ----

void CCodeEdit::ScrollTo(int firstCol, int firstLine) {
    // The limit is the line count, looser than the scroll bar's maximum, so EnsureVisible can
    // reach the position after the last line.
    firstLine = std::clamp(firstLine, 0, GetLineCount());
    firstCol = std::max(0, firstCol);
    if (firstLine == m_firstLine && firstCol == m_firstCol) return;
    m_firstLine = firstLine;
    m_firstCol = firstCol;
    // setValue would otherwise re-enter ScrollTo by way of scrollContentsBy.
    m_scrolling = true;
    verticalScrollBar()->setValue(m_firstLine);
    horizontalScrollBar()->setValue(m_firstCol);
    m_scrolling = false;
    viewport()->update();
}

void CCodeEdit::EnsureVisible(int col, int line) {
    int first = m_firstLine;
    int firstCol = m_firstCol;
    if (line >= m_firstLine + m_visibleLines) first = line - m_visibleLines + 1;
    if (line < m_firstLine) first = line;
    // Tabs make character and display columns differ, and m_firstCol counts display columns.
    const int display = DisplayColumn(line, col);
    if (display > m_firstCol + m_visibleCols) firstCol = display - m_visibleCols;
    if (display < m_firstCol) firstCol = display;
    ScrollTo(firstCol, first);
}

void CCodeEdit::scrollContentsBy(int, int) {
    // Does not call the base class: the view is repainted at its new origin instead of having its
    // pixels shifted.
    if (m_scrolling) return;
    // A bar action: the result clamped to the bar's own limits.
    const int line = std::clamp(verticalScrollBar()->value(), 0,
                                std::max(0, GetLineCount() - m_visibleLines + 1));
    const int col = std::clamp(horizontalScrollBar()->value(), 0,
                               std::max(0, kHorizontalRange + 1 - m_visibleCols));
    ScrollTo(col, line);
}

void CCodeEdit::wheelEvent(QWheelEvent* event) {
    // Qt reports 120 for one notch of a common wheel, which gives 3 lines; a positive delta
    // scrolls towards the start.
    const int lines = event->angleDelta().y() * 3 / 120;
    const int target =
        std::clamp(m_firstLine - lines, 0, std::max(0, GetLineCount() - m_visibleLines + 1));
    ScrollTo(m_firstCol, target);
    event->accept();
}

void CCodeEdit::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    Measure();
    UpdateLayout();
}

// ---- change notification and colouring ----

void CCodeEdit::Notify() {
    // The marker is dropped on every edit, because line numbers may have shifted under it.
    SetMarkedLine(-1);
    m_modified = TRUE;
    if (m_notifyPending) return;
    m_notifyPending = true;
    // The call is queued, so the handler never runs in the middle of an edit or a paint. With this
    // as the context object, Qt drops the call if the editor is destroyed first.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared before the handler runs, so an edit made by the handler posts a notification
            // of its own.
            m_notifyPending = false;
            if (m_onChange) m_onChange(m_id);
        },
        Qt::QueuedConnection);
}

void CCodeEdit::MarkStale(int index) {
    if (index < 0 || index >= GetLineCount()) return;
    // Only an edited line gets kCorrectCase. When colouring state carries over line ends, the
    // later lines become stale as well but keep whatever case flag they had.
    m_lines[index].flags = CCodeLine::kStale | CCodeLine::kCorrectCase;
    if (m_colourer && !m_colourer->m_independentLines)
        for (int i = index + 1; i < GetLineCount(); ++i) m_lines[i].flags |= CCodeLine::kStale;
}

// Colours the line if it is stale, along with any stale lines before it whose end state it depends
// on. The index must be within the text.
void CCodeEdit::ColourLine(int index) {
    CCodeLine& target = m_lines[index];
    if (!(target.flags & CCodeLine::kStale)) return;
    if (!m_colourer) {
        target.runs.clear();
        target.AddRun(0, static_cast<int>(target.text.size()), 0);
        target.endState = 0;
        target.flags = 0;
        return;
    }
    int from = index;
    int state = 0;
    if (!m_colourer->m_independentLines) {
        while (from > 0 && (m_lines[from - 1].flags & CCodeLine::kStale)) --from;
        state = from > 0 ? m_lines[from - 1].endState : 0;
    }
    bool rewritten = false;
    for (int i = from; i <= index; ++i) {
        CCodeLine& l = m_lines[i];
        if (m_colourer->m_independentLines) state = 0;
        l.runs.clear();
        // The colourer is pointed at the line only while it works on it, and is released
        // afterwards so that it keeps no pointer into m_lines, which later edits may move.
        m_colourer->SetCurrentLine(&l, 0);
        if (m_colourer->ColourLine(l.text, state,
                                   (l.flags & CCodeLine::kCorrectCase) ? TRUE : FALSE))
            rewritten = true;
        m_colourer->SetCurrentLine(nullptr, 0);
        l.flags = 0;
        l.endState = static_cast<uint8_t>(state);
    }
    // A corrected spelling changes the text the owner mirrors.
    if (rewritten) Notify();
}

const std::vector<ColourRun>& CCodeEdit::RunsOf(int line) {
    static const std::vector<ColourRun> none;
    if (line < 0 || line >= GetLineCount()) return none;
    ColourLine(line);
    return m_lines[line].runs;
}

void CCodeEdit::RepaintLines(int from, int to) {
    // Before the first measurement there is no row height to work with. Lines outside the view
    // give a rectangle outside the viewport, which Qt clips.
    if (!m_lineHeight) return;
    if (to < from) std::swap(from, to);
    const int top = (from - m_firstLine) * m_lineHeight;
    const int bottom = (to - m_firstLine + 1) * m_lineHeight;
    viewport()->update(QRect(0, top, viewport()->width(), bottom - top));
}

void CCodeEdit::SetMarkedLine(int index) {
    if (index == m_markedLine) return;
    if (m_markedLine >= 0) RepaintLines(m_markedLine, m_markedLine);
    m_markedLine = index;
    if (index >= 0) RepaintLines(index, index);
}

// ---- editing ----

void CCodeEdit::InsertAtCaret(const QString& chars) {
    while (m_caret.line >= GetLineCount()) m_lines.emplace_back();
    // The caret may stand after the last line or past a line's end, so the line is created and
    // padded before the insertion. The characters must hold no line break.
    MarkStale(m_caret.line);
    PadLine(m_caret.line, m_caret.col);
    m_lines[m_caret.line].text.insert(m_caret.col, chars);
    m_caret.col += static_cast<int>(chars.size());
}

void CCodeEdit::InsertText(const QString& text) {
    // The selection is replaced: deleting it first moves the caret to its start.
    if (!(m_anchor == m_selEnd)) DeleteSelection();
    // A line break shifts the rows below, and carried colouring state may change their colours, so
    // in either case the repaint reaches the bottom of the view.
    const bool wide = text.contains(u'\r') || (m_colourer && !m_colourer->m_independentLines);
    RepaintLines(m_caret.line, wide ? m_firstLine + m_visibleLines + 1 : m_caret.line);

    QString gathered;
    QString setAside;
    for (QChar c : text) {
        // Only CR breaks a line. Skipping LF makes CR LF count as one break.
        if (c == u'\n') continue;
        if (c != u'\r') {
            gathered += c;
            continue;
        }
        // Called even when nothing was gathered, because it creates and pads the caret's line,
        // which the split below indexes.
        InsertAtCaret(gathered);
        gathered.clear();
        QString& line = m_lines[m_caret.line].text;
        // The text after the caret waits here until all pieces are in. Inserting "X\rY" between
        // "ab" and "cd" leaves "abX", sets "cd" aside and ends with "Ycd", the caret just after
        // the Y.
        setAside += line.mid(m_caret.col);
        line.truncate(m_caret.col);
        m_caret = {0, m_caret.line + 1};
        m_lines.insert(m_lines.begin() + m_caret.line, CCodeLine());
        MarkStale(m_caret.line);
    }
    InsertAtCaret(gathered);
    if (!setAside.isEmpty()) {
        m_lines[m_caret.line].text.insert(m_caret.col, setAside);
        MarkStale(m_caret.line);
    }
    m_anchor = m_selEnd = m_caret;
    // The bars need the new line count before SetCaret scrolls, or they would cut the new position
    // to the old range.
    UpdateScrollBars();
    SetCaret(m_caret);
    Notify();
}

void CCodeEdit::DeleteSelection() {
    CodePos start, stop;
    GetSelection(&start, &stop);
    if (start == stop) return;
    const int count = GetLineCount();
    // A selection lying wholly after the last line covers no stored text, so only the caret and
    // selection change.
    if (start.line < count) {
        // Both ends are padded first, so a selection in virtual space cuts at exact columns.
        PadLine(start.line, start.col);
        if (stop.line < count) {
            PadLine(stop.line, stop.col);
            m_lines[start.line].text =
                m_lines[start.line].text.left(start.col) + m_lines[stop.line].text.mid(stop.col);
        } else {
            if (start.col == 0 && start.line > 0) {
                // The whole last lines go, with the line break before them.
                start = {LineLength(start.line - 1), start.line - 1};
            }
            m_lines[start.line].text.truncate(start.col);
        }
        // The tail of the stop line has already been joined to the start line, so the lines after
        // start up to here can go. A stop after the last line is cut to the last real index.
        const int last = std::min(stop.line, count - 1);
        if (last > start.line)
            m_lines.erase(m_lines.begin() + start.line + 1, m_lines.begin() + last + 1);
        MarkStale(start.line);
    }
    RepaintLines(start.line, m_firstLine + m_visibleLines + 1);
    m_anchor = m_selEnd = start;
    m_caret = start;
    UpdateScrollBars();
    SetCaret(start);
    Notify();
}

void CCodeEdit::Indent(bool in) {
    CodePos start, stop;
    GetSelection(&start, &stop);
    if (start.col != 0 || stop.col != 0) {
        start.col = 0;
        if (stop.col > 0) stop = {0, stop.line + 1};
    }
    // Rounding up may put the stop beyond the line count, hence the second test.
    for (int l = start.line; l < stop.line && l < GetLineCount(); ++l) {
        QString& t = m_lines[l].text;
        if (in) {
            t.prepend(u'\t');
        } else if (t.startsWith(u'\t')) {
            // Outdenting takes one tab or exactly four blanks. A line with less is skipped and is
            // not marked stale.
            t.remove(0, 1);
        } else if (t.startsWith(u"    ")) {
            t.remove(0, 4);
        } else {
            continue;
        }
        MarkStale(l);
    }
    SetSelection(start, stop);
    m_caret = Clamp(stop);
    RepaintLines(start.line, stop.line);
    Notify();
}

void CCodeEdit::Copy() {
    CodePos start, stop;
    GetSelection(&start, &stop);
    if (start == stop) return;
    QApplication::clipboard()->setText(ThroughAnsi(GetText(start, stop)));
}

void CCodeEdit::Cut() {
    Copy();
    DeleteSelection();
}

void CCodeEdit::Paste() {
    const QMimeData* data = QApplication::clipboard()->mimeData();
    if (!data || !data->hasText()) return;
    const QString text = data->text();
    if (text.isEmpty()) return;
    InsertText(ThroughAnsi(text));
}

// ---- keyboard ----

void CCodeEdit::keyPressEvent(QKeyEvent* event) {
    const bool shift = event->modifiers() & Qt::ShiftModifier;
    const bool ctrl = event->modifiers() & Qt::ControlModifier;
    CodePos start, stop;
    GetSelection(&start, &stop);
    const bool empty = start == stop;
    // Taken before any change; Enter, End and Delete below rely on this length.
    const int len = LineLength(m_caret.line);

    // A plain move with a selection: left and up start from the selection's start, right
    // and down from its stop, and the selection ends there.
    auto step = [&](int dcol, int dline) {
        CodePos base = m_caret;
        if (!shift && !empty) base = (dcol < 0 || dline < 0) ? start : stop;
        CodePos p = base;
        if (dline) {
            // Vertical moves keep the display column, not the character index, so the caret holds
            // its place on screen across lines with tabs.
            const int x = DisplayColumn(base.line, base.col);
            p.line = std::clamp(base.line + dline, 0, GetLineCount());
            p.col = CharColumnFromDisplay(p.line, x);
        }
        p.col += dcol;
        MoveCaret(p, shift);
    };

    switch (event->key()) {
    case Qt::Key_Backspace:
        // With no selection, the character or line break before the caret is selected first, so
        // DeleteSelection does all removal. At the start of the text the selection stays empty and
        // nothing happens.
        if (empty) {
            if (m_caret.col > 0)
                SetSelection({m_caret.col - 1, m_caret.line}, m_caret);
            else if (m_caret.line > 0)
                SetSelection({LineLength(m_caret.line - 1), m_caret.line - 1}, m_caret);
        }
        DeleteSelection();
        break;
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        if (empty)
            InsertText(u"\t"_qs);
        else
            Indent(!(shift || event->key() == Qt::Key_Backtab));
        break;
    case Qt::Key_Return:
    case Qt::Key_Enter: {
        // A caret in virtual space returns to the line's end, so that Enter does not store padding
        // blanks.
        if (m_caret.col > len) m_caret.col = len;
        const QString line = GetLine(m_caret.line);
        int lead = 0;
        while (lead < line.size() && IsBlank(line[lead])) ++lead;
        // The new line repeats the indent, but no more than lies before the caret. In "    foo"
        // with the caret at column 2, two blanks are copied and the remaining two move down with
        // "foo".
        InsertText(u'\r' + line.left(std::min(lead, m_caret.col)));
        break;
    }
    case Qt::Key_PageUp:
    case Qt::Key_PageDown: {
        // View and caret move by the same number of lines, so the caret keeps its row except near
        // the ends of the text.
        const int d = event->key() == Qt::Key_PageUp ? -m_visibleLines : m_visibleLines;
        ScrollTo(m_firstCol,
                 std::clamp(m_firstLine + d, 0, std::max(0, GetLineCount() - m_visibleLines + 1)));
        const int x = DisplayColumn(m_caret.line, m_caret.col);
        const int target = std::clamp(m_caret.line + d, 0, GetLineCount());
        MoveCaret({CharColumnFromDisplay(target, x), target}, shift);
        break;
    }
    case Qt::Key_Home:
        if (ctrl) {
            MoveCaret({0, 0}, shift);
        } else {
            const QString line = GetLine(m_caret.line);
            int first = 0;
            while (first < line.size() && IsBlank(line[first])) ++first;
            // Goes to the first non-blank character, or to column 0 when already there, so
            // repeated presses alternate.
            MoveCaret({m_caret.col == first ? 0 : first, m_caret.line}, shift);
        }
        break;
    case Qt::Key_End:
        MoveCaret(ctrl ? CodePos{0, GetLineCount()} : CodePos{len, m_caret.line}, shift);
        break;
    case Qt::Key_Left:
    case Qt::Key_Right: {
        const bool left = event->key() == Qt::Key_Left;
        if (!ctrl) {
            step(left ? -1 : 1, 0);
            break;
        }
        const QString line = GetLine(m_caret.line);
        // Ctrl moves pass one run of equal class and stay on the line. In "foo  bar", going left
        // from the end stops at 5, 3 and 0. A caret in virtual space is first brought back to the
        // text.
        int col = std::min(m_caret.col, static_cast<int>(line.size()));
        if (left) {
            if (col > 0) {
                const int cls = CharClass(line[col - 1]);
                while (col > 0 && CharClass(line[col - 1]) == cls) --col;
            }
        } else if (col < line.size()) {
            const int cls = CharClass(line[col]);
            while (col < line.size() && CharClass(line[col]) == cls) ++col;
        } else {
            col = m_caret.col;
        }
        MoveCaret({col, m_caret.line}, shift);
        break;
    }
    case Qt::Key_Up:
    case Qt::Key_Down: {
        const bool up = event->key() == Qt::Key_Up;
        if (ctrl)
            ScrollTo(m_firstCol, std::clamp(m_firstLine + (up ? -1 : 1), 0,
                                            std::max(0, GetLineCount() - m_visibleLines + 1)));
        else
            step(0, up ? -1 : 1);
        break;
    }
    case Qt::Key_Insert:
        if (ctrl) {
            Copy();
        } else if (shift) {
            Paste();
        } else {
            m_overwrite = !m_overwrite;
            RepaintLines(m_caret.line, m_caret.line);
        }
        break;
    case Qt::Key_Delete:
        if (empty) {
            // At the exact end of a line the line break is selected, which joins the next line to
            // this one.
            if (m_caret.col == len && m_caret.line < GetLineCount())
                SetSelection(m_caret, {0, m_caret.line + 1});
            else
                SetSelection(m_caret, {m_caret.col + 1, m_caret.line});
        }
        // Shift+Delete is a cut, so the copy must come before the text is removed.
        if (shift) Copy();
        DeleteSelection();
        break;
    default: {
        // Typed characters: only the printable ASCII range is taken from the keyboard.
        const QString text = event->text();
        if (ctrl || text.size() != 1 || text[0].unicode() < 32 || text[0].unicode() > 126) {
            QAbstractScrollArea::keyPressEvent(event);
            return;
        }
        // Overwriting selects the next character and lets InsertText replace it. At a line's end
        // the selection covers one virtual blank, so the typed character is simply appended.
        if (m_overwrite && empty) SetSelection(m_caret, {m_caret.col + 1, m_caret.line});
        InsertText(text);
        break;
    }
    }
    event->accept();
}

// ---- mouse ----

void CCodeEdit::SelectWordAt(CodePos p) {
    const QString line = GetLine(p.line);
    // In virtual space there is no character to take a class from, so the selection stays as it
    // is.
    if (p.col >= line.size()) return;
    const int cls = CharClass(line[p.col]);
    int a = p.col, b = p.col;
    while (a > 0 && CharClass(line[a - 1]) == cls) --a;
    while (b < line.size() && CharClass(line[b]) == cls) ++b;
    SetSelection({a, p.line}, {b, p.line});
    SetCaret({b, p.line});
}

void CCodeEdit::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    setFocus(Qt::MouseFocusReason);
    const QPoint pt = event->position().toPoint();
    CodePos p = PositionFromPoint(pt);
    m_gutterDrag = pt.x() <= 17;
    if (m_gutterDrag) {
        p.col = 0;
        // The stop is the start of the next line, so the line break belongs to the selection.
        SetSelection(p, {0, p.line + 1});
        SetCaret({0, p.line + 1});
    } else {
        SetSelection(p, p);
        SetCaret(p);
    }
    m_dragging = true;
    event->accept();
}

void CCodeEdit::mouseMoveEvent(QMouseEvent* event) {
    const QPoint pt = event->position().toPoint();
    viewport()->setCursor(pt.x() <= 16 ? Qt::ArrowCursor : Qt::IBeamCursor);
    if (!m_dragging || !(event->buttons() & Qt::LeftButton)) return;
    // Outside the view each move event scrolls one line. This comes first because
    // PositionFromPoint depends on the first visible line.
    if (pt.y() < 0)
        ScrollTo(m_firstCol, m_firstLine - 1);
    else if (pt.y() >= viewport()->height())
        ScrollTo(m_firstCol,
                 std::min(m_firstLine + 1, std::max(0, GetLineCount() - m_visibleLines + 1)));
    CodePos p = PositionFromPoint(pt);
    if (m_gutterDrag && m_anchor.col == 0 && pt.x() <= 17)
        p = p.line >= m_anchor.line ? CodePos{0, std::min(p.line + 1, GetLineCount())}
                                    : CodePos{0, p.line};
    SetSelection(m_anchor, p);
    SetCaret(p);
}

void CCodeEdit::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) m_dragging = false;
    QAbstractScrollArea::mouseReleaseEvent(event);
}

void CCodeEdit::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    // Qt delivers an ordinary press before the double click, so in the text area the caret already
    // stands where the user clicked. m_dragging stays off, and moving the mouse afterwards does
    // not alter the word.
    SelectWordAt(m_caret);
    event->accept();
}

void CCodeEdit::focusInEvent(QFocusEvent* event) {
    m_focused = true;
    // The caret is painted only while the editor has focus, so its line is repainted on both focus
    // changes.
    RepaintLines(m_caret.line, m_caret.line);
    QAbstractScrollArea::focusInEvent(event);
}

void CCodeEdit::focusOutEvent(QFocusEvent* event) {
    m_focused = false;
    RepaintLines(m_caret.line, m_caret.line);
    QAbstractScrollArea::focusOutEvent(event);
}

// ---- painting ----

void CCodeEdit::paintEvent(QPaintEvent*) {
    QPainter p(viewport());
    const int h = viewport()->height();
    const int w = viewport()->width();
    p.fillRect(0, 0, 16, h, Colour(m_gutter));
    p.fillRect(16, 0, 1, h, Colour(m_gutterLine));
    p.fillRect(17, 0, 2, h, Colour(m_background));
    // Measure sets width and height together, so past this point the line height is at least 1 and
    // the row loop ends.
    if (!m_charWidth) return;

    p.setFont(m_font);
    const QFontMetrics fm(m_font);
    CodePos s0, s1;
    GetSelection(&s0, &s1);
    const bool selection = !(s0 == s1);
    for (int row = 0; row * m_lineHeight < h; ++row) {
        const int index = m_firstLine + row;
        const int y = row * m_lineHeight;
        // The clip keeps half-scrolled characters and selection out of the gutter.
        p.setClipRect(kGutter, y, w - kGutter, m_lineHeight);
        p.fillRect(kGutter, y, w - kGutter, m_lineHeight, Colour(m_background));
        if (index < GetLineCount()) {
            const CCodeLine& line = m_lines[index];
            // Colouring changes lines in place and never adds or removes them, so the reference
            // above stays valid.
            ColourLine(index);
            for (const ColourRun& run : line.runs) {
                int display = DisplayColumn(index, run.start);
                // The mask keeps the table index between 0 and 15.
                const QColor fg = m_colourer ? Colour(m_colourer->m_foreground[run.kind & 15])
                                             : QColor(Qt::black);
                const QColor bg = m_colourer ? Colour(m_colourer->m_background[run.kind & 15])
                                             : Colour(m_background);
                p.setPen(fg);
                for (int i = run.start; i < run.start + run.length && i < line.text.size(); ++i) {
                    const QChar c = line.text[i];
                    const int next =
                        c == u'\t' ? (display / m_tabWidth + 1) * m_tabWidth : display + 1;
                    const int x = kGutter + (display - m_firstCol) * m_charWidth;
                    if (x >= w) break;
                    // A tab partly scrolled off the left is still filled: with m_firstCol 2, one
                    // spanning columns 0 to 4 starts two characters left of the text area and is
                    // clipped there.
                    if (next > m_firstCol) {
                        p.fillRect(x, y, (next - display) * m_charWidth, m_lineHeight, bg);
                        // Characters are drawn singly so that each sits on its grid column
                        // whatever advance the font reports.
                        if (c != u'\t' && c != u' ') p.drawText(x, y + fm.ascent(), QString(c));
                    }
                    display = next;
                }
            }
        }
        if (selection && index >= s0.line && index <= s1.line) {
            const int x0 = index == s0.line
                               ? kGutter + (DisplayColumn(index, s0.col) - m_firstCol) * m_charWidth
                               : kGutter;
            const int x1 = index == s1.line
                               ? kGutter + (DisplayColumn(index, s1.col) - m_firstCol) * m_charWidth
                               : w;
            // A stop at column 0 gives no width, so the line after a whole-line selection is not
            // highlighted.
            if (x1 > x0) {
                // XOR with white inverts what is already drawn, so this must follow the text. The
                // normal mode is restored for the next row.
                p.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
                p.fillRect(QRect(x0, y, x1 - x0, m_lineHeight), Qt::white);
                p.setCompositionMode(QPainter::CompositionMode_SourceOver);
            }
        }
        // The marker lies in the gutter, outside the row's clip.
        p.setClipping(false);
        if (index == m_markedLine) {
            // The marker: a small arrow pointing at the line.
            const int my = y + (m_lineHeight - 16) / 2;
            const QPoint arrow[] = {{2, my + 5},  {8, my + 5},  {8, my + 2}, {14, my + 8},
                                    {8, my + 14}, {8, my + 11}, {2, my + 11}};
            p.setPen(QColor(0x80, 0x60, 0x00));
            p.setBrush(QColor(0xFF, 0xD0, 0x20));
            p.drawPolygon(arrow, 7);
            p.setBrush(Qt::NoBrush);
        }
    }
    // The extra row admits a caret on the partly visible bottom line.
    if (m_focused && m_caret.line >= m_firstLine &&
        m_caret.line < m_firstLine + m_visibleLines + 1) {
        const QRect caret = CaretRect();
        // A caret scrolled off to the left would otherwise be drawn over the gutter, since
        // clipping is off by now.
        if (caret.left() >= kGutter) {
            p.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
            p.fillRect(caret, Qt::white);
        }
    }
}
