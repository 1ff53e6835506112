// Fonts, text metrics and text output: DrawText's layout (line breaks, word breaks, prefixes,
// tabs, ellipsis, alignment) is ours, measured with Qt's font metrics or, for the test face,
// with exact integer metrics.
#include "platform/win/GdiObjects.h"
#include "platform/win/Painter.h"

#include <QFontDatabase>
#include <QString>

#include <algorithm>
#include <cmath>

using namespace ordlwin;

// Turns LOGFONT requests into font objects, measures text with them, and lays text out and draws
// it. NewFont builds either a Qt font or the integer-sized test face. MetricsOf, RunWidth and
// ForEachRun hide that difference, so the output functions share one set of measurements and what
// is drawn lands where it was measured. DrawText strips prefixes, splits the text into spans,
// turns these into measured lines and then draws them through a Painter, while the TextOut family
// passes one unbroken run to TextOutImpl. Measuring calls resolve a null context first and use the
// font selected in the context, or the system stock font.
const char16_t kTestFixedFace[] = u"ORDL Test Fixed";

namespace {

constexpr int kDefaultCharHeight = 12;

// The bound on n matters when a name fills the whole array and leaves no room for a terminator.
QString FaceOf(const LOGFONT& lf) {
    const WCHAR* f = lf.lfFaceName;
    int n = 0;
    while (n < LF_FACESIZE && f[n]) ++n;
    return QString::fromUtf16(f, n);
}

// Windows faces the program and its files name, mapped to the DejaVu families installed with
// it, so that layout does not depend on what else a machine has.
QString MapFace(const QString& face, BYTE pitch) {
    static const char* const sans[] = {"",
                                       "tahoma",
                                       "ms sans serif",
                                       "ms shell dlg",
                                       "ms shell dlg 2",
                                       "microsoft sans serif",
                                       "arial",
                                       "helvetica",
                                       "verdana",
                                       "segoe ui",
                                       "system",
                                       "trebuchet ms",
                                       "lucida sans unicode",
                                       "ms ui gothic"};
    static const char* const mono[] = {"courier",  "courier new", "fixedsys", "lucida console",
                                       "consolas", "terminal",    "ms gothic"};
    static const char* const serif[] = {"times new roman", "times",        "georgia",
                                        "garamond",        "book antiqua", "ms serif"};
    // The tables hold lower-case names, so only the trimmed, lowered key is compared with them;
    // the installed-family lookup further down gets the name as it was given.
    QString key = face.trimmed().toLower();
    // A name in the mono or serif table decides the family by itself. A name in the sans table
    // still gives way to a FIXED_PITCH request, so "Arial" with fixed pitch becomes DejaVu Sans
    // Mono.
    for (const char* s : mono)
        if (key == QLatin1String(s)) return QStringLiteral("DejaVu Sans Mono");
    for (const char* s : serif)
        if (key == QLatin1String(s)) return QStringLiteral("DejaVu Serif");
    for (const char* s : sans)
        if (key == QLatin1String(s))
            return (pitch & 0x3) == FIXED_PITCH ? QStringLiteral("DejaVu Sans Mono")
                                                : QStringLiteral("DejaVu Sans");
    // A name outside the tables is kept if the machine has that family; otherwise the pitch bits
    // alone choose the substitute.
    if (QFontDatabase::hasFamily(face)) return face;
    return (pitch & 0x3) == FIXED_PITCH ? QStringLiteral("DejaVu Sans Mono")
                                        : QStringLiteral("DejaVu Sans");
}

int CellHeight(const QFont& f) {
    QFontMetrics fm(f);
    return fm.ascent() + fm.descent();
}

// The sign of lfHeight selects the sizing rule: negative is the character height and is used
// directly as the pixel size, positive is a cell height that has to be searched for, and zero
// takes the default.
QFont MakeQFont(const LOGFONT& lf) {
    QFont f(MapFace(FaceOf(lf), lf.lfPitchAndFamily));
    f.setKerning(false);  // GDI does not kern, and sums of word widths must match lines
    // Zero or less means no preference and becomes normal weight; other values are held to 1 to
    // 1000, the range QFont accepts.
    LONG weight = lf.lfWeight <= 0 ? FW_NORMAL : std::clamp<LONG>(lf.lfWeight, 1, 1000);
    f.setWeight(static_cast<QFont::Weight>(weight));
    f.setItalic(lf.lfItalic != 0);
    f.setUnderline(lf.lfUnderline != 0);
    f.setStrikeOut(lf.lfStrikeOut != 0);
    if (lf.lfHeight < 0) {
        f.setPixelSize(std::max<LONG>(1, -lf.lfHeight));
    } else if (lf.lfHeight > 0) {
        // A positive height is the cell (ascent + descent): scale the character height to it.
        int want = lf.lfHeight;
        f.setPixelSize(want);
        int cell = std::max(CellHeight(f), 1);
        // The first guess assumes that the cell grows in proportion to the pixel size. For a
        // wanted cell of 16 that measures 19 at pixel size 16, it gives 16 * 16 / 19, rounded to
        // 13. Rounding and hinting can still leave the cell too tall, so the loop after it steps
        // down until the cell fits or the size reaches 1.
        int px = std::max(1, static_cast<int>(std::lround(double(want) * want / cell)));
        f.setPixelSize(px);
        while (px > 1 && CellHeight(f) > want) f.setPixelSize(--px);
    } else {
        f.setPixelSize(kDefaultCharHeight);
    }
    return f;
}

bool IsTestFace(const LOGFONT& lf) {
    return FaceOf(lf).compare(QString::fromUtf16(kTestFixedFace), Qt::CaseInsensitive) == 0;
}

// Heights past this are never drawn on a page and would only cost memory in the
// font engine; they arrive from files, so they are cut here, whatever the caller.
constexpr LONG kMaxFontHeight = 4096;

// Returns an unregistered object: the caller has to Register it before handing it out as a handle.
// The font keeps the clamped copy of the request, not the caller's values.
HFONT__* NewFont(const LOGFONT& request) {
    LOGFONT lf = request;
    // Clamping comes first so that the later negation of a negative height cannot overflow.
    lf.lfHeight = std::clamp<LONG>(lf.lfHeight, -kMaxFontHeight, kMaxFontHeight);
    auto* f = new HFONT__;
    f->lf = lf;
    f->fixed = IsTestFace(lf);
    if (f->fixed) {
        // The test face ignores the sign of the height. A height of -20 with no width gives cells
        // 20 high and 10 wide; a height of 1 would halve to 0, so the width is raised to 1.
        LONG h = lf.lfHeight < 0 ? -lf.lfHeight : lf.lfHeight;
        f->fixedHeight = h == 0 ? 16 : static_cast<int>(h);
        f->fixedWidth = lf.lfWidth > 0 ? static_cast<int>(std::min<LONG>(lf.lfWidth, 4096))
                                       : std::max(1, f->fixedHeight / 2);
    } else {
        f->qfont = MakeQFont(lf);
    }
    return f;
}

LOGFONT MakeLogFont(LONG height, LONG weight, const char16_t* face) {
    LOGFONT lf{};
    lf.lfHeight = height;
    lf.lfWeight = weight;
    lf.lfCharSet = DEFAULT_CHARSET;
    // Copying stops one short of the array, so the zeroed last element stays as the terminator and
    // a longer name is cut.
    for (int i = 0; face[i] && i < LF_FACESIZE - 1; ++i) lf.lfFaceName[i] = face[i];
    return lf;
}

}  // namespace

// Built on first use and then kept, so qfont must not change once this has been called. The test
// face never fills in qfont, which is why callers look at fixed before coming here.
const QFontMetrics& HFONT__::Metrics() {
    if (!metrics) metrics.emplace(qfont);
    return *metrics;
}

namespace ordlwin {

// Each case keeps its font in a function-local static: it is created and registered at the first
// request, and later requests return the same handle. An index without a case of its own,
// SYSTEM_FONT among them, gets the default font.
HFONT StockFont(int index) {
    auto make = [](LONG h, LONG w, const char16_t* face) {
        HFONT__* f = NewFont(MakeLogFont(h, w, face));
        f->stock = true;
        Register(ToHandle(f));
        return f;
    };
    switch (index) {
    case DEFAULT_GUI_FONT: {
        static HFONT__* f = make(-11, FW_NORMAL, u"Tahoma");
        return f;
    }
    case ANSI_VAR_FONT: {
        static HFONT__* f = make(-11, FW_NORMAL, u"MS Sans Serif");
        return f;
    }
    case ANSI_FIXED_FONT: {
        static HFONT__* f = make(-13, FW_NORMAL, u"Courier");
        return f;
    }
    default: {
        static HFONT__* f = make(16, FW_BOLD, u"System");
        return f;
    }
    }
}

// Reads through dc without a check, so callers resolve and validate the context first.
HFONT CurrentFont(HDC dc) { return dc->s.font ? dc->s.font : StockFont(SYSTEM_FONT); }

}  // namespace ordlwin

HFONT CreateFontIndirect(const LOGFONT* lf) {
    if (!lf) return nullptr;
    HFONT__* f = NewFont(*lf);
    Register(ToHandle(f));
    return f;
}

HFONT CreateFont(int height, int width, int escapement, int orientation, int weight, DWORD italic,
                 DWORD underline, DWORD strikeOut, DWORD charSet, DWORD outPrecision,
                 DWORD clipPrecision, DWORD quality, DWORD pitchAndFamily, LPCWSTR face) {
    // MakeLogFont reads the face up to its terminator, so a null face is replaced by an empty
    // name.
    LOGFONT lf = MakeLogFont(height, weight, face ? face : u"");
    lf.lfWidth = width;
    lf.lfEscapement = escapement;
    lf.lfOrientation = orientation;
    lf.lfItalic = static_cast<BYTE>(italic);
    lf.lfUnderline = static_cast<BYTE>(underline);
    lf.lfStrikeOut = static_cast<BYTE>(strikeOut);
    lf.lfCharSet = static_cast<BYTE>(charSet);
    lf.lfOutPrecision = static_cast<BYTE>(outPrecision);
    lf.lfClipPrecision = static_cast<BYTE>(clipPrecision);
    lf.lfQuality = static_cast<BYTE>(quality);
    lf.lfPitchAndFamily = static_cast<BYTE>(pitchAndFamily);
    return CreateFontIndirect(&lf);
}

// Always yields a usable font: a handle that ToObject refuses, or one of another kind, gives
// DejaVu Sans. The test face has no Qt font of its own, so a monospaced one of the same pixel
// height stands in, without its cell width, weight or decorations.
QFont FontToQFont(HFONT font) {
    GdiObject* o = ToObject(ToHandle(font));
    if (!o || o->kind != Kind::Font) return QFont(QStringLiteral("DejaVu Sans"));
    auto* f = static_cast<HFONT__*>(o);
    if (!f->fixed) return f->qfont;
    QFont q(QStringLiteral("DejaVu Sans Mono"));
    q.setPixelSize(f->fixedHeight);
    return q;
}

// ---- Metrics ----------------------------------------------------------------------------
namespace {

// All values are in pixels, and height is ascent plus descent for both kinds of font; external
// leading is kept apart from it.
struct Metrics {
    int height, ascent, descent, internalLeading, externalLeading, aveWidth, maxWidth;
};

Metrics MetricsOf(HFONT f) {
    if (f->fixed) {
        // The descent is a quarter of the height, rounded down, and the ascent takes the rest so
        // that the two still add up: 16 splits into 12 and 4, 10 into 8 and 2.
        int h = f->fixedHeight;
        return Metrics{h, h - h / 4, h / 4, 0, 0, f->fixedWidth, f->fixedWidth};
    }
    const QFontMetrics& fm = f->Metrics();
    int h = fm.ascent() + fm.descent();
    // Internal leading is what the cell has beyond the character height: a cell of 19 at pixel
    // size 16 gives 3. It is held at zero for fonts whose cell is smaller than their pixel size.
    int px = f->qfont.pixelSize();
    return Metrics{h,
                   fm.ascent(),
                   fm.descent(),
                   std::max(0, h - px),
                   std::max(0, fm.leading()),
                   std::max(1, fm.averageCharWidth()),
                   fm.maxWidth()};
}

// Measures without expanding tabs. In the test face a surrogate pair takes one cell, so a letter
// followed by an emoji is three code units but two cells, 16 pixels at a width of 8; an unpaired
// surrogate counts as a cell.
int RunWidth(HFONT f, QStringView s) {
    if (s.isEmpty()) return 0;
    if (f->fixed) {
        int n = 0;
        for (qsizetype i = 0; i < s.size(); ++i)
            if (!(s[i].isLowSurrogate() && i > 0 && s[i - 1].isHighSurrogate())) ++n;
        return n * f->fixedWidth;
    }
    return f->Metrics().horizontalAdvance(s.toString());
}

int TabStop(HFONT f) { return 8 * MetricsOf(f).aveWidth; }

// Calls run(x, piece) for each tab-free piece of a line at its offset from the line start.
template <class Fn>
int ForEachRun(HFONT f, QStringView s, bool expandTabs, Fn run) {
    // Without expansion the whole text is one piece at offset 0, with tabs left in it as ordinary
    // characters.
    if (!expandTabs) {
        run(0, s);
        return RunWidth(f, s);
    }
    int x = 0, stop = std::max(TabStop(f), 1);
    qsizetype start = 0;
    // The loop goes one step past the last character so that the piece after the final tab is
    // delivered too. The end test stands first because s[i] is not valid there. Pieces may be
    // empty, as between two tabs in a row.
    for (qsizetype i = 0; i <= s.size(); ++i) {
        if (i == s.size() || s[i] == u'\t') {
            QStringView piece = s.mid(start, i - start);
            run(x, piece);
            x += RunWidth(f, piece);
            // A tab moves to the next stop strictly beyond x: with stops every 64 pixels, 10 goes
            // to 64 and 64 goes to 128. A trailing tab therefore adds to the returned width.
            if (i < s.size()) x = (x / stop + 1) * stop;
            start = i + 1;
        }
    }
    return x;
}

}  // namespace

namespace ordlwin {

// Walks the same pieces as DrawRun with a callback that does nothing, so measured widths and drawn
// offsets follow the same tab rule.
int TextWidth(HFONT font, QStringView text, bool expandTabs) {
    return ForEachRun(font, text, expandTabs, [](int, QStringView) {});
}

}  // namespace ordlwin

BOOL GetTextMetrics(HDC dc, TEXTMETRIC* tm) {
    dc = Resolve(dc);
    if (!IsDc(dc) || !tm) return FALSE;
    HFONT f = CurrentFont(dc);
    Metrics m = MetricsOf(f);
    // Filled in locally and copied out at the end, so a refused call leaves the caller's structure
    // untouched.
    TEXTMETRIC t{};
    t.tmHeight = m.height;
    t.tmAscent = m.ascent;
    t.tmDescent = m.descent;
    t.tmInternalLeading = m.internalLeading;
    t.tmExternalLeading = m.externalLeading;
    t.tmAveCharWidth = m.aveWidth;
    t.tmMaxCharWidth = m.maxWidth;
    t.tmWeight = f->lf.lfWeight <= 0 ? FW_NORMAL : f->lf.lfWeight;
    t.tmDigitizedAspectX = 96;
    t.tmDigitizedAspectY = 96;
    t.tmFirstChar = 0x20;
    t.tmLastChar = 0xFFFC;
    t.tmDefaultChar = 0x1F;
    t.tmBreakChar = 0x20;
    t.tmItalic = f->lf.lfItalic ? 1 : 0;
    t.tmUnderlined = f->lf.lfUnderline ? 1 : 0;
    t.tmStruckOut = f->lf.lfStrikeOut ? 1 : 0;
    // Bit 0 set means variable pitch (the Windows sense); 0x06: an outline font.
    bool fixedPitch = f->fixed || QFontInfo(f->qfont).fixedPitch();
    t.tmPitchAndFamily = static_cast<BYTE>(0x06 | (fixedPitch ? 0 : 1));
    // DEFAULT_CHARSET is a request rather than a real character set, so the answer names
    // ANSI_CHARSET instead.
    t.tmCharSet = f->lf.lfCharSet == DEFAULT_CHARSET ? BYTE(ANSI_CHARSET) : f->lf.lfCharSet;
    *tm = t;
    return TRUE;
}

namespace {

// A negative count means the text runs up to its terminator; any other count is taken as given,
// without looking for a zero.
QString TextOf(LPCWSTR text, int count) {
    if (!text) return QString();
    if (count < 0) {
        count = 0;
        while (text[count]) ++count;
    }
    return QString::fromUtf16(text, count);
}

}  // namespace

BOOL GetTextExtentPoint32(HDC dc, LPCWSTR text, int count, SIZE* size) {
    // TextOf would read a negative count as zero-terminated text, a convention DrawText accepts
    // but this call does not, so it is refused here.
    if (count < 0 || (!text && count > 0)) return FALSE;
    return GetTextExtentPoint32(dc, TextOf(text, count), size);
}

// Empty text still reports the full cell height, with a width of 0.
BOOL GetTextExtentPoint32(HDC dc, const QString& text, SIZE* size) {
    dc = Resolve(dc);
    if (!IsDc(dc) || !size) return FALSE;
    HFONT f = CurrentFont(dc);
    *size = SIZE{RunWidth(f, text), MetricsOf(f).height};
    return TRUE;
}

// ---- Drawing text -----------------------------------------------------------------------
namespace {

// Draws one line of text with its top-left at (x, y) in the painter's coordinates.
void DrawRun(Painter& p, HFONT f, int x, int y, QStringView s, bool expandTabs, COLORREF colour) {
    Metrics m = MetricsOf(f);
    QColor c = p.Colour(colour);
    if (f->fixed) {
        int w = f->fixedWidth;
        ForEachRun(f, s, expandTabs, [&](int off, QStringView piece) {
            int cx = x + off;
            for (qsizetype i = 0; i < piece.size(); ++i) {
                // Skips the same half of a pair as RunWidth does, so the cells drawn match the
                // cells measured.
                if (piece[i].isLowSurrogate() && i > 0 && piece[i - 1].isHighSurrogate()) continue;
                // A box from the top to the baseline, one pixel narrower than the cell;
                // blanks and control characters leave their cell empty.
                if (piece[i].unicode() > 0x20)
                    p->fillRect(QRect(cx, y, std::max(w - 1, 1), m.ascent), c);
                // The test face paints its own underline and strike-out, cell by cell and under
                // blanks too; in the other branch the QFont already carries them.
                if (f->lf.lfUnderline) p->fillRect(QRect(cx, y + m.ascent, w, 1), c);
                if (f->lf.lfStrikeOut) p->fillRect(QRect(cx, y + m.ascent / 2, w, 1), c);
                cx += w;
            }
        });
        return;
    }
    p->setFont(f->qfont);
    p->setPen(c);
    // Qt places text by its baseline, hence the ascent added to the top coordinate.
    ForEachRun(f, s, expandTabs, [&](int off, QStringView piece) {
        if (!piece.isEmpty()) p->drawText(QPoint(x + off, y + m.ascent), piece.toString());
    });
}

void FillBackground(Painter& p, const QRect& r, COLORREF bk) {
    if (r.width() > 0 && r.height() > 0) p->fillRect(r, p.Colour(bk));
}

// One laid-out line, after prefixes and line breaks are removed and any ellipsis is applied; width
// always belongs to the text as stored.
struct Line {
    QString text;
    std::vector<int> underline;  // positions in text of prefixed characters
    int width = 0;
};

bool IsBlank(QChar c) { return c == u' ' || c == u'\t'; }

// Splits one paragraph into lines no wider than width, breaking only at blanks; a word wider
// than the width stands on a line of its own. The blanks at a break are dropped.
void WrapParagraph(HFONT f, const QString& text, qsizetype begin, qsizetype end, int width,
                   bool expandTabs, std::vector<std::pair<qsizetype, qsizetype>>& out) {
    // Appends half-open spans of positions in text. With 8-pixel characters and a width of 40, "aa
    // bb cc" gives [0, 5) and [6, 8): "aa bb" is exactly 40 wide, and adding " cc" would make 64.
    // The body runs at least once, so an empty paragraph still yields an empty span and keeps its
    // blank line.
    qsizetype i = begin;
    do {
        qsizetype lineEnd = i, j = i;
        // While this is false the next word is accepted whatever its width, which also guarantees
        // that each pass moves forward.
        bool any = false;
        while (j < end) {
            qsizetype ws = j;
            while (ws < end && IsBlank(text[ws])) ++ws;
            qsizetype we = ws;
            while (we < end && !IsBlank(text[we])) ++we;
            if (any && ws == end) break;  // only blanks remain: they end the line
            // Measured from the start of the line rather than by adding up words, because the
            // width of a tab depends on where it falls.
            int w = TextWidth(f, QStringView(text).mid(i, we - i), expandTabs);
            if (any && w > width) break;
            lineEnd = we;
            any = true;
            j = we;
        }
        out.emplace_back(i, lineEnd);
        i = lineEnd;
        while (i < end && IsBlank(text[i])) ++i;
    } while (i < end);
}

}  // namespace

int DrawText(HDC dc, LPCWSTR text, int count, RECT* rect, UINT format) {
    if (!text && count != 0) return 0;
    return DrawText(dc, TextOf(text, count), rect, format);
}

// Works in stages: strip prefixes, split into spans, build and measure lines, then either report
// the size or draw. The returned height is the same whether or not the context can paint.
int DrawText(HDC dc, const QString& input, RECT* rect, UINT format) {
    dc = Resolve(dc);
    if (!IsDc(dc) || !rect) return 0;
    HFONT f = CurrentFont(dc);
    Metrics m = MetricsOf(f);
    const bool single = format & DT_SINGLELINE;
    const bool tabs = format & DT_EXPANDTABS;
    const int width = rect->right - rect->left;

    // Prefix processing: "&x" underlines x, "&&" is one '&', a final '&' is dropped.
    QString text;
    // Positions refer to the stripped text. "&File && E&xit" becomes "File & Exit" with marks at 0
    // and 8.
    std::vector<int> marks;
    if (format & DT_NOPREFIX) {
        text = input;
    } else {
        text.reserve(input.size());
        for (qsizetype i = 0; i < input.size(); ++i) {
            if (input[i] != u'&') {
                text += input[i];
                continue;
            }
            if (++i >= input.size()) break;
            if (input[i] != u'&') marks.push_back(static_cast<int>(text.size()));
            text += input[i];
        }
    }

    // Paragraphs end at CR LF, CR or LF; a break at the very end starts no new line.
    std::vector<std::pair<qsizetype, qsizetype>> spans;
    // DT_SINGLELINE overrides DT_WORDBREAK: its text stays in one span, and any line breaks in it
    // are ordinary characters.
    auto addParagraph = [&](qsizetype b, qsizetype e) {
        if ((format & DT_WORDBREAK) && !single)
            WrapParagraph(f, text, b, e, width, tabs, spans);
        else
            spans.emplace_back(b, e);
    };
    if (single) {
        // Empty text produces no line at all, so its height is 0 rather than one line.
        if (!text.isEmpty()) addParagraph(0, text.size());
    } else {
        qsizetype b = 0;
        for (qsizetype i = 0; i < text.size(); ++i) {
            if (text[i] != u'\r' && text[i] != u'\n') continue;
            addParagraph(b, i);
            // CR LF is stepped over as a pair; otherwise the LF would add an empty line. "a", CR
            // LF, CR LF, "b" gives three spans, the middle one empty.
            if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ++i;
            b = i + 1;
        }
        if (b < text.size()) addParagraph(b, text.size());
    }

    std::vector<Line> lines;
    lines.reserve(spans.size());
    int maxWidth = 0;
    const QString dots = QStringLiteral("...");
    for (auto [b, e] : spans) {
        Line line;
        line.text = text.mid(b, e - b);
        // Marks are moved from positions in the whole text to positions in the line.
        for (int mk : marks)
            if (mk >= b && mk < e) line.underline.push_back(static_cast<int>(mk - b));
        line.width = TextWidth(f, line.text, tabs);
        if ((format & DT_END_ELLIPSIS) && line.width > width) {
            // The longest start that fits together with the dots.
            int dotsWidth = TextWidth(f, dots, false);
            qsizetype lo = 0, hi = line.text.size();
            while (lo < hi) {
                // Rounding up is needed for the search to end: with lo 0 and hi 1, rounding down
                // would give 0 again and lo would never move. With ten 8-pixel characters in a
                // width of 56, the dots take 24 and the search settles on 4 characters. If nothing
                // fits beside the dots, lo stays 0 and the dots stand alone, even when they are
                // wider than the rectangle.
                qsizetype mid = (lo + hi + 1) / 2;
                if (TextWidth(f, QStringView(line.text).left(mid), tabs) + dotsWidth <= width)
                    lo = mid;
                else
                    hi = mid - 1;
            }
            // A cut between the halves of a surrogate pair would leave a broken character before
            // the dots, so the first half goes too.
            if (lo > 0 && line.text[lo - 1].isHighSurrogate()) --lo;
            line.text = line.text.left(lo) + dots;
            // Marks at or beyond the cut would otherwise underline the dots.
            std::erase_if(line.underline, [&](int u) { return u >= lo; });
            line.width = TextWidth(f, line.text, tabs);
        }
        maxWidth = std::max(maxWidth, line.width);
        lines.push_back(std::move(line));
    }

    const int lineHeight = m.height + ((format & DT_EXTERNALLEADING) ? m.externalLeading : 0);
    const int total = static_cast<int>(lines.size()) * lineHeight;
    // Only right and bottom change, and right may move either way to match the widest line.
    // Returning here leaves vertical alignment out of the result and draws nothing.
    if (format & DT_CALCRECT) {
        rect->right = rect->left + maxWidth;
        rect->bottom = rect->top + total;
        return total;
    }

    // Vertical alignment applies to single lines only; other text starts at the top.
    int y = rect->top;
    if (single && (format & DT_VCENTER))
        y = rect->top + (rect->bottom - rect->top - total) / 2;
    else if (single && (format & DT_BOTTOM))
        y = rect->bottom - total;
    // With vertical alignment the result is the distance from the rectangle's top to the bottom of
    // the text. A 16-pixel line centred in a height of 30 starts at 7 and returns 23; aligned to
    // the bottom it starts at 14 and returns 30.
    const int result =
        single && (format & (DT_VCENTER | DT_BOTTOM)) ? y + total - rect->top : total;

    Painter p(dc);
    if (!p.Ok()) return result;  // measuring contexts answer the height and draw nothing
    if (!(format & DT_NOCLIP))
        p->setClipRect(QRect(rect->left, rect->top, width, rect->bottom - rect->top),
                       Qt::IntersectClip);
    // For each line the background goes first, since it would cover the glyphs. It spans the
    // line's own width, not the rectangle's, and includes any external leading.
    for (const Line& line : lines) {
        int x = rect->left;
        if (format & DT_CENTER)
            x = rect->left + (width - line.width) / 2;
        else if (format & DT_RIGHT)
            x = rect->right - line.width;
        if (dc->s.bkMode == OPAQUE)
            FillBackground(p, QRect(x, y, line.width, lineHeight), dc->s.bkColour);
        DrawRun(p, f, x, y, line.text, tabs, dc->s.textColour);
        if (!(format & DT_HIDEPREFIX)) {
            for (int u : line.underline) {
                // The text before the mark is measured from the line start with the same tab
                // setting, so the underline follows expanded tabs.
                int ux = TextWidth(f, QStringView(line.text).left(u), tabs);
                int uw = TextWidth(f, QStringView(line.text).mid(u, 1), tabs);
                p->fillRect(QRect(x + ux, y + m.ascent + 1, uw, 1), p.Colour(dc->s.textColour));
            }
        }
        y += lineHeight;
    }
    return result;
}

namespace {

// Shared by the TextOut and ExtTextOut overloads. Unlike DrawText it reports failure when the
// context cannot be painted on.
BOOL TextOutImpl(HDC dc, int x, int y, const QString& text, UINT options, const RECT* rect) {
    Painter p(dc);
    if (!p.Ok()) return FALSE;
    HDC d = p.Dc();
    HFONT f = CurrentFont(d);
    Metrics m = MetricsOf(f);
    // Done before the empty-text return, so a call with ETO_OPAQUE and no text is a plain
    // rectangle fill.
    if (rect && (options & ETO_OPAQUE))
        FillBackground(
            p, QRect(rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top),
            d->s.bkColour);
    if (rect && (options & ETO_CLIPPED))
        p->setClipRect(
            QRect(rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top),
            Qt::IntersectClip);
    if (text.isEmpty()) return TRUE;
    int w = RunWidth(f, text);
    // Offsets of the text's top-left from the reference point, by alignment.
    int dx = 0, dy = 0;
    // The combined alignments are tested first and for all their bits, because TA_CENTER contains
    // the TA_RIGHT bit and TA_BASELINE contains the TA_BOTTOM bit.
    UINT align = d->s.textAlign;
    if ((align & TA_CENTER) == TA_CENTER)
        dx = -w / 2;
    else if (align & TA_RIGHT)
        dx = -w;
    if ((align & TA_BASELINE) == TA_BASELINE)
        dy = -m.ascent;
    else if (align & TA_BOTTOM)
        dy = -m.height;
    // Moving the origin to the reference point before rotating makes the text turn about that
    // point, with dx and dy applied along the rotated axes. The clip was set earlier and so stays
    // unrotated.
    p->translate(x, y);
    // Escapement is in tenths of a degree counter-clockwise, while Qt rotates clockwise for
    // positive angles: 900 becomes -90.
    if (f->lf.lfEscapement != 0) p->rotate(-f->lf.lfEscapement / 10.0);
    // Skipped when the opaque rectangle has already supplied the background.
    if (d->s.bkMode == OPAQUE && !(rect && (options & ETO_OPAQUE)))
        FillBackground(p, QRect(dx, dy, w, m.height), d->s.bkColour);
    // Tabs stay unexpanded, to agree with the RunWidth used for alignment.
    DrawRun(p, f, dx, dy, text, false, d->s.textColour);
    return TRUE;
}

}  // namespace

BOOL TextOut(HDC dc, int x, int y, LPCWSTR text, int count) {
    if (count < 0 || (!text && count > 0)) return FALSE;
    return TextOutImpl(dc, x, y, TextOf(text, count), 0, nullptr);
}

BOOL TextOut(HDC dc, int x, int y, const QString& text) {
    return TextOutImpl(dc, x, y, text, 0, nullptr);
}

BOOL ExtTextOut(HDC dc, int x, int y, UINT options, const RECT* rect, LPCWSTR text, UINT count,
                const INT* dx) {
    // Per-character spacing is refused rather than ignored, so a caller passing dx gets FALSE and
    // nothing is drawn.
    if (dx || (!text && count > 0)) return FALSE;
    return TextOutImpl(dc, x, y, TextOf(text, static_cast<int>(count)), options, rect);
}

BOOL ExtTextOut(HDC dc, int x, int y, UINT options, const RECT* rect, const QString& text) {
    return TextOutImpl(dc, x, y, text, options, rect);
}
