// CWorkbook: the small spreadsheet interface the Excel output writes through,
// over libxlsxwriter. One workbook with one worksheet; cells hold text only.
//
// The library keeps one format per cell, fixed when the cell is written, and
// has no notion of formatting a whole row or column after the data is in (as
// a spreadsheet program's automation does). So a caller gives each cell its
// whole style when it writes it; SetRowStyle / SetColumnStyle only style the
// cells of that row or column that are never written.
//
// Row-by-row mode (the library's constant-memory mode) keeps one row in
// memory: cells must then be written row after row (a row once left cannot be
// written again), and a row's style must be set before its first cell.
//
// Rows and columns are 0-based. Every call answers true when it worked; after
// a failure LastError() names it and the workbook stays usable for Discard.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <map>
#include <memory>

struct lxw_workbook;
struct lxw_worksheet;
struct lxw_format;

struct CellStyle {
    enum Border : uint8_t { kTop = 1, kRight = 2, kBottom = 4, kLeft = 8 };
    bool bold = false;
    bool rotate90 = false;  // text turned 90 degrees (reading upwards)
    bool centreVertically = false;
    uint8_t borders = 0;  // thin continuous lines on these edges

    uint32_t Key() const {
        return uint32_t(bold) | uint32_t(rotate90) << 1 | uint32_t(centreVertically) << 2 |
               uint32_t(borders) << 3;
    }
    CellStyle With(const CellStyle& more) const {
        CellStyle s = *this;
        s.bold = bold || more.bold;
        s.rotate90 = rotate90 || more.rotate90;
        s.centreVertically = centreVertically || more.centreVertically;
        s.borders = uint8_t(borders | more.borders);
        return s;
    }
};

class CWorkbook {
public:
    // The most characters one cell holds.
    static constexpr int kMaxCellText = 32767;
    // The worksheet's size.
    static constexpr int kMaxRows = 1048576;
    static constexpr int kMaxColumns = 16384;

    CWorkbook();
    ~CWorkbook();  // discards a workbook not closed
    CWorkbook(const CWorkbook&) = delete;
    CWorkbook& operator=(const CWorkbook&) = delete;

    // A new workbook that Close writes to path, with one worksheet of that name.
    bool Create(const QString& path, const QString& sheetName, bool rowByRow);
    // Adds a worksheet of that name after the others; the calls below write it
    // from now on (the sheets before keep what they hold, widths included).
    bool AddSheet(const QString& sheetName);
    bool SetProperties(const QString& title, const QString& subject);

    // text longer than a cell holds is cut, ending in TruncationMarker().
    bool WriteText(int row, int col, const QString& text, const CellStyle& style = {});
    // Merges the range and writes text into its first cell; style's borders
    // go on the outer edges of the range only, its other parts on every cell.
    // A one-cell range is written as a plain cell.
    bool Merge(int firstRow, int firstCol, int lastRow, int lastCol, const QString& text,
               const CellStyle& style);
    // Encoded PNG, JPEG or GIF bytes, placed at the cell's top left corner
    // (the library keeps its own copy).
    bool InsertPicture(int row, int col, const QByteArray& encoded);
    bool SetRowStyle(int row, const CellStyle& style);
    bool SetColumnStyle(int col, const CellStyle& style);
    // Widens col to its widest text not in a merged range, as a spreadsheet's
    // column AutoFit does, estimated from character counts (the library
    // measures nothing); a column without such text keeps its width. Not in
    // row-by-row mode, where columns take no widths after the data.
    bool FitColumn(int col);

    // Writes the file; the workbook is gone afterwards whatever the answer.
    bool Close();
    // Drops the workbook without writing it.
    void Discard();

    QString LastError() const { return m_error; }
    static QString TruncationMarker();
    // text as it is stored in a cell: cut to kMaxCellText UTF-16 units with
    // the marker at its end when it is longer (never inside a surrogate pair).
    static QString CellText(const QString& text);

private:
    bool Check(int result, const char* what);
    lxw_format* Format(const CellStyle& style);
    void NoteWidth(int col, const QString& text, const CellStyle& style);

    lxw_workbook* m_book = nullptr;
    lxw_worksheet* m_sheet = nullptr;
    std::map<uint32_t, lxw_format*> m_formats;  // owned by the workbook
    std::map<int, CellStyle> m_columnStyles;
    std::map<int, double> m_widths;  // widest unmerged text per column
    QString m_error;
    bool m_rowByRow = false;
};
