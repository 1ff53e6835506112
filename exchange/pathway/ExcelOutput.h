// CExcelOutput: the data-window output that puts sessions into a new workbook
// (through CWorkbook, Workbook.h): a heading block on the worksheet "Results",
// then one column (horizontal) or one row (vertical) per session, pictures for
// image values; saved under the output's file name in End.
//
// The file name is the whole path (the folder is empty; the options dialog's
// "Save as F&ilename:"). The workbook is built in a private temporary folder
// and moved to that name in End, so that a failed run never leaves half a
// file there and a second export replaces the first.
//
// Horizontal (orientation 0), one column per session from column C:
//   A1:A4 "System" merged, upright; B1..B4 "UnitID", "Date", "Created",
//   "Last Saved"; then per page with stored points its caption in column A
//   merged over its points' rows (upright, top and bottom border) and one row
//   per point with its Name in column B. Column A bold with left and right
//   borders, column B bold with a right border; columns fitted to their text.
// Vertical (orientation 1), one row per session from row 3:
//   A1:D1 "System" merged; A2..D2 the four system names; from column E the
//   page captions in row 1 merged over their points' columns (left and right
//   border) and the point Names in row 2 (left and right border). Row 1 bold
//   with top and bottom borders, row 2 bold with a bottom border. Rows are
//   written one after the other, so the workbook keeps only the current row
//   in memory whatever the number of sessions.
// A session's system cells: Unit ID, Date as "yyyy-M-d", Date's time and
// LastSaved's time as "HH:mm".
//
// A worksheet that is full (the last column across, the last row down) goes
// on in a further worksheet "Results (2)", "Results (3)"... under the same
// heading block; the activity log says so once.
#pragma once

#include "exchange/pathway/PathwayOutput.h"

#include <memory>
#include <vector>

class CPage;
class CWorkbook;
class QTemporaryDir;

// Strings the Excel output shows.
inline constexpr UINT IDS_EXCEL_FAILED = 265;
inline constexpr UINT IDS_EXCEL_SAVE_FAILED = 266;
inline constexpr UINT IDS_EXCEL_TOO_MANY_COLUMNS = 267;

class CExcelOutput : public CPathwayOutput {
public:
    // The most stored points the vertical orientation takes (the classic
    // worksheet's 256 columns less the four system columns, less the margin
    // the format has always kept).
    static constexpr int kMaxVerticalPoints = 249;

    explicit CExcelOutput(CQuartoProject* project);
    ~CExcelOutput() override;
    void Serialize(CArchive& ar, int version) override;
    // The Excel Output Options dialog; TRUE on OK.
    BOOL Configure() override;
    BOOL Begin(CSession* session) override;
    BOOL ExportSession(CSession* session) override;
    BOOL End(BOOL display) override;
    // The workbook is finished in memory; the job saves it.
    std::function<bool()> EndInMemory() override;
    BOOL EndWritten(bool written, BOOL display) override;
    // Each session is written as it comes; none is looked at again.
    BOOL KeepsSessions() const override { return FALSE; }

    int32_t m_orientation = 0;

private:
    struct StoredPage {
        CPage* page;
        std::vector<CBasePoint*> points;
    };
    // The workbook's path for session (NULL: none), as MakeOutputFileName
    // makes it; FALSE when there is no name.
    BOOL WorkbookName(QString& out, CSession* session) const;
    // false on a workbook error (LastError() names it).
    bool WriteHeadings();
    // base: the workbook's name for the session, beside which files are written.
    BOOL WriteCell(int row, int col, CSession* session, CBasePoint* point, const QString& base);
    // An error of the workbook: its text, then string 265; the run is over.
    BOOL Fail();
    // Horizontal: fits the current worksheet's columns to their text.
    bool FitColumns();
    // The current worksheet is full: the next one ("Results (2)", ...) with the
    // heading block; false on a workbook error.
    bool NextSheet();
    void Drop();

    std::vector<StoredPage> m_pages;
    int m_nextRow = 1;  // 1-based, as the layout counts
    int m_nextColumn = 1;
    int m_fileCounter = 0;
    int m_sheets = 1;            // worksheets so far
    int m_firstSession = 1;      // the row (vertical) or column of a sheet's first session
    bool m_nameIsFixed = false;  // the template holds no token
    QString m_fixedName;         // then its name (empty: none)
    // How EndInMemory left the run, for EndWritten.
    enum Ending { kEndNone, kEndFailed, kEndUnnamed, kEndSaving } m_ending = kEndNone;
    QString m_saveName;
    std::unique_ptr<CWorkbook> m_book;
    std::unique_ptr<QTemporaryDir> m_work;
};
