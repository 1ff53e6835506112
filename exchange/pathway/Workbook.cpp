/*
 * Builds an .xlsx workbook through libxlsxwriter, whose functions are bound at run time. Create
 * makes the book and its first sheet, the writing calls act on the current sheet, and AddSheet
 * moves on to a new one. Close saves and ends the book; Discard drops it unsaved. Formats are
 * shared by the whole book, while column styles and text widths belong to the current sheet, so
 * FitColumn has to come after the sheet's texts and before AddSheet or Close.
 */
#include "exchange/pathway/Workbook.h"

#include "platform/com/LateBound.h"

#include <xlsxwriter.h>

#include <QDir>

#include <algorithm>

namespace {
// Character widths as a column's width counts them (the default font's digit
// width); bold text runs a little wider, text turned upright takes one line.
constexpr double kBoldFactor = 1.1;
constexpr double kUprightWidth = 2.7;
constexpr double kPadding = 1.0;
// Excel allows no column wider than 255 characters.
constexpr double kMaxWidth = 255.0;

// The library's calls, bound when the first workbook is made: it brings libcrypto and
// minizip, which a start that writes no workbook need not load.
#define ORDL_XLSXWRITER_CALLS(X)                                                          \
    X(format_set_align)                                                                   \
    X(format_set_bold)                                                                    \
    X(format_set_bottom) X(format_set_left) X(format_set_right) X(format_set_rotation)    \
        X(format_set_top) X(lxw_strerror) X(lxw_workbook_free) X(workbook_add_format)     \
            X(workbook_add_worksheet) X(workbook_close) X(workbook_new_opt)               \
                X(workbook_set_properties) X(worksheet_insert_image_buffer)               \
                    X(worksheet_merge_range) X(worksheet_set_column) X(worksheet_set_row) \
                        X(worksheet_write_blank) X(worksheet_write_string)

// The same list declares these members and is handed to the binding below, so a new library call
// is added in one place.
struct XlsxCalls {
    ORDL_XLSXWRITER_CALLS(ORDL_LATE_CALL)
};

// Null when the library cannot be loaded or lacks one of the calls.
const XlsxCalls* BoundXlsx() noexcept {
    ORDL_LATE_TABLE(XlsxCalls, ORDL_XLSXWRITER_CALLS, ORDL_XLSXWRITER_SONAME);
}

// Once a workbook exists, the calls are bound.
const XlsxCalls& Xlsx() noexcept { return *BoundXlsx(); }
}  // namespace

CWorkbook::CWorkbook() = default;

CWorkbook::~CWorkbook() { Discard(); }

// Turns a library result into a bool and, on failure, a message that starts with what, such as
// "Cell: ...". Success leaves m_error alone, so an earlier error stays readable until Create
// clears it.
bool CWorkbook::Check(int result, const char* what) {
    if (result == LXW_NO_ERROR) return true;
    m_error = QStringLiteral("%1: %2").arg(
        QString::fromLatin1(what), QString::fromUtf8(Xlsx().lxw_strerror(lxw_error(result))));
    return false;
}

bool CWorkbook::Create(const QString& path, const QString& sheetName, bool rowByRow) {
    Discard();
    m_error.clear();
    const QByteArray file = QFile::encodeName(path);
    // Named so that it outlives the statement: options.tmpdir points into it until
    // workbook_new_opt has run.
    const QByteArray tmp = QFile::encodeName(QDir::tempPath());
    lxw_workbook_options options{};
    // In constant memory mode the library writes a row out once a later one is begun, so cells
    // must then arrive in row order.
    options.constant_memory = rowByRow ? LXW_TRUE : LXW_FALSE;
    m_rowByRow = rowByRow;
    options.tmpdir = const_cast<char*>(tmp.constData());
    options.use_zip64 = LXW_TRUE;
    // Has to come before the first use of Xlsx(), which dereferences the table without a check.
    if (!BoundXlsx()) {
        m_error = QStringLiteral("The workbook library could not be loaded.");
        return false;
    }
    // The library only notes the path here and writes the file on closing, so an unwritable path
    // shows up as a failure of Close.
    m_book = Xlsx().workbook_new_opt(file.constData(), &options);
    if (!m_book) {
        m_error = QStringLiteral("The workbook could not be created.");
        return false;
    }
    m_sheet = Xlsx().workbook_add_worksheet(m_book, sheetName.toUtf8().constData());
    if (!m_sheet) {
        m_error = QStringLiteral("The worksheet could not be added.");
        Discard();
        return false;
    }
    return true;
}

// Makes a new sheet the current one. If the library refuses the name, for example one already used
// or longer than 31 characters, the earlier sheet stays current with its widths and styles.
bool CWorkbook::AddSheet(const QString& sheetName) {
    if (!m_book) return false;
    lxw_worksheet* sheet = Xlsx().workbook_add_worksheet(m_book, sheetName.toUtf8().constData());
    if (!sheet) {
        m_error = QStringLiteral("The worksheet could not be added.");
        return false;
    }
    m_sheet = sheet;
    // Both maps are keyed by column number alone, so old entries would otherwise size and style
    // the new sheet's columns. The formats stay, as they belong to the book.
    m_columnStyles.clear();
    m_widths.clear();
    return true;
}

bool CWorkbook::SetProperties(const QString& title, const QString& subject) {
    if (!m_book) return false;
    QByteArray t = title.toUtf8(), s = subject.toUtf8();
    lxw_doc_properties props{};
    props.title = t.data();
    props.subject = s.data();
    return Check(Xlsx().workbook_set_properties(m_book, &props), "Workbook properties");
}

// Finds or makes the book's format for a style. Key 0 gives null, which the library takes as its
// default format. Styles with equal keys share one format, so anything added to CellStyle that
// changes the look must also enter Key(). The book owns the formats, which is why the map is
// emptied whenever the book ends.
lxw_format* CWorkbook::Format(const CellStyle& style) {
    const uint32_t key = style.Key();
    if (key == 0) return nullptr;
    auto it = m_formats.find(key);
    if (it != m_formats.end()) return it->second;
    lxw_format* f = Xlsx().workbook_add_format(m_book);
    if (style.bold) Xlsx().format_set_bold(f);
    if (style.rotate90) Xlsx().format_set_rotation(f, 90);
    if (style.centreVertically) Xlsx().format_set_align(f, LXW_ALIGN_VERTICAL_CENTER);
    if (style.borders & CellStyle::kTop) Xlsx().format_set_top(f, LXW_BORDER_THIN);
    if (style.borders & CellStyle::kRight) Xlsx().format_set_right(f, LXW_BORDER_THIN);
    if (style.borders & CellStyle::kBottom) Xlsx().format_set_bottom(f, LXW_BORDER_THIN);
    if (style.borders & CellStyle::kLeft) Xlsx().format_set_left(f, LXW_BORDER_THIN);
    m_formats.emplace(key, f);
    return f;
}

QString CWorkbook::TruncationMarker() { return QStringLiteral(" [...]"); }

// Cuts a text longer than kMaxCellText UTF-16 units so that it fits with its marker. The marker
// takes 6 units, so kMaxCellText - 6 are kept, or one fewer when the cut would split a surrogate
// pair and leave half a character. A text exactly at the limit is returned whole.
QString CWorkbook::CellText(const QString& text) {
    if (text.size() <= kMaxCellText) return text;
    const QString marker = TruncationMarker();
    qsizetype keep = kMaxCellText - marker.size();
    if (text.at(keep - 1).isHighSurrogate()) --keep;
    return text.left(keep) + marker;
}

void CWorkbook::NoteWidth(int col, const QString& text, const CellStyle& style) {
    // Row by row the columns are laid down before the data: nothing to fit.
    if (m_rowByRow) return;
    double width = 0;
    if (style.rotate90) {
        width = kUprightWidth;
    } else {
        qsizetype longest = 0;
        for (const QStringView line : QStringView(text).split(u'\n'))
            longest = std::max(longest, line.size());
        width = double(longest) * (style.bold ? kBoldFactor : 1.0);
    }
    // Empty text notes nothing, so a column holding no other keeps its default width.
    if (width <= 0) return;
    double& widest = m_widths[col];
    widest = std::max(widest, std::min(width + kPadding, kMaxWidth));
}

bool CWorkbook::WriteText(int row, int col, const QString& text, const CellStyle& style) {
    if (!m_sheet) return false;
    const QString cell = CellText(text);
    if (!Check(Xlsx().worksheet_write_string(m_sheet, lxw_row_t(row), lxw_col_t(col),
                                             cell.toUtf8().constData(), Format(style)),
               "Cell"))
        return false;
    NoteWidth(col, cell, style);
    return true;
}

bool CWorkbook::Merge(int firstRow, int firstCol, int lastRow, int lastCol, const QString& text,
                      const CellStyle& style) {
    if (!m_sheet) return false;
    // The library refuses to merge a single cell. Written as text it also counts towards the
    // column's width, which merged text does not.
    if (firstRow == lastRow && firstCol == lastCol)
        return WriteText(firstRow, firstCol, text, style);
    // Each cell of the range carries the borders of the edges it lies on.
    auto cellStyle = [&](int r, int c) {
        // With all four borders on a 2 by 2 range, the top left cell gets top and left and the
        // bottom right cell gets bottom and right, so no lines run inside.
        CellStyle s = style;
        s.borders = 0;
        if (r == firstRow) s.borders |= style.borders & CellStyle::kTop;
        if (r == lastRow) s.borders |= style.borders & CellStyle::kBottom;
        if (c == firstCol) s.borders |= style.borders & CellStyle::kLeft;
        if (c == lastCol) s.borders |= style.borders & CellStyle::kRight;
        return s;
    };
    const QString cell = CellText(text);
    if (!Check(Xlsx().worksheet_merge_range(m_sheet, lxw_row_t(firstRow), lxw_col_t(firstCol),
                                            lxw_row_t(lastRow), lxw_col_t(lastCol),
                                            cell.toUtf8().constData(),
                                            Format(cellStyle(firstRow, firstCol))),
               "Merge"))
        return false;
    // The merge gave the whole range the first cell's format, so the other cells are written again
    // with their own. The first is skipped because a blank would erase the text.
    for (int r = firstRow; r <= lastRow; ++r)
        for (int c = firstCol; c <= lastCol; ++c) {
            if (r == firstRow && c == firstCol) continue;
            if (!Check(Xlsx().worksheet_write_blank(m_sheet, lxw_row_t(r), lxw_col_t(c),
                                                    Format(cellStyle(r, c))),
                       "Merge"))
                return false;
        }
    return true;
}

// encoded holds the bytes of a picture file, such as a PNG, not raw pixels: the library reads the
// type and size from its header.
bool CWorkbook::InsertPicture(int row, int col, const QByteArray& encoded) {
    if (!m_sheet) return false;
    return Check(
        Xlsx().worksheet_insert_image_buffer(
            m_sheet, lxw_row_t(row), lxw_col_t(col),
            reinterpret_cast<const unsigned char*>(encoded.constData()), size_t(encoded.size())),
        "Picture");
}

bool CWorkbook::SetRowStyle(int row, const CellStyle& style) {
    if (!m_sheet) return false;
    return Check(
        Xlsx().worksheet_set_row(m_sheet, lxw_row_t(row), LXW_DEF_ROW_HEIGHT, Format(style)),
        "Row");
}

bool CWorkbook::SetColumnStyle(int col, const CellStyle& style) {
    if (!m_sheet) return false;
    // Remembered because the library sets a column's width and format in one call: FitColumn has
    // to pass the style again or it would be lost.
    m_columnStyles[col] = style;
    return Check(Xlsx().worksheet_set_column(m_sheet, lxw_col_t(col), lxw_col_t(col),
                                             LXW_DEF_COL_WIDTH, Format(style)),
                 "Column");
}

bool CWorkbook::FitColumn(int col) {
    if (!m_sheet) return false;
    auto width = m_widths.find(col);
    // No noted width counts as success and changes nothing; row by row this holds for every
    // column.
    if (width == m_widths.end()) return true;
    auto style = m_columnStyles.find(col);
    return Check(Xlsx().worksheet_set_column(
                     m_sheet, lxw_col_t(col), lxw_col_t(col), width->second,
                     style == m_columnStyles.end() ? nullptr : Format(style->second)),
                 "Column width");
}

bool CWorkbook::Close() {
    if (!m_book) return false;
    lxw_workbook* book = m_book;
    // Cleared before saving, so that even after a failed save neither a second Close nor Discard
    // touches the freed book.
    m_book = nullptr;
    m_sheet = nullptr;
    m_formats.clear();
    m_columnStyles.clear();
    m_widths.clear();
    // workbook_close frees the workbook whatever it answers.
    return Check(Xlsx().workbook_close(book), "Saving the workbook");
}

// Also runs with no book open, from Create and the destructor. It leaves m_error alone, so Create
// can set its message before calling this.
void CWorkbook::Discard() {
    if (m_book) Xlsx().lxw_workbook_free(m_book);
    m_book = nullptr;
    m_sheet = nullptr;
    m_formats.clear();
    m_columnStyles.clear();
    m_widths.clear();
}
