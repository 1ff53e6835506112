#include "exchange/pathway/ExcelOutput.h"

#include "core/BasePoint.h"
#include "core/ExportGlobals.h"
#include "core/Page.h"
#include "core/QuartoProject.h"
#include "core/Session.h"
#include "exchange/pathway/OutputDialogs.h"
#include "exchange/pathway/PathwayParts.h"
#include "exchange/pathway/Workbook.h"
#include "platform/mfc/Archive.h"
#include "platform/mfc/Locale.h"
#include "platform/mfc/Notices.h"
#include "platform/mfc/Services.h"
#include "platform/mfc/StringTable.h"
#include "platform/win/Launcher.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>

#include <cerrno>
#include <cstdio>

namespace {
const CellStyle kBold{true, false, false, 0};
constexpr uint8_t kTop = CellStyle::kTop, kRight = CellStyle::kRight, kBottom = CellStyle::kBottom,
                  kLeft = CellStyle::kLeft;

CellStyle Borders(uint8_t edges) { return CellStyle{false, false, false, edges}; }

const char* const kSystemNames[] = {"UnitID", "Date", "Created", "Last Saved"};

// Raised while a point makes a cell's text: a Sketch point then writes its
// picture with 8 bits per pixel.
class CExcelExportFlag {
public:
    CExcelExportFlag() { g_bExcelExport = TRUE; }
    ~CExcelExportFlag() { g_bExcelExport = FALSE; }
    CExcelExportFlag(const CExcelExportFlag&) = delete;
    CExcelExportFlag& operator=(const CExcelExportFlag&) = delete;
};

// The picture file as bytes the workbook takes (PNG, JPEG or GIF as they are,
// any other picture Qt reads, the Sketch point's BMP among them, as PNG);
// empty when the file is no picture the workbook can show.
QByteArray PictureBytes(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    const QByteArray bytes = file.readAll();
    QImage image;
    if (!image.loadFromData(bytes)) return {};
    const QString ext = QFileInfo(path).suffix().toLower();
    if (ext == QLatin1String("png") || ext == QLatin1String("jpg") ||
        ext == QLatin1String("jpeg") || ext == QLatin1String("gif"))
        return bytes;
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG")) return {};
    return png;
}

QString FolderOf(const QString& file) {
    const qsizetype cut = file.lastIndexOf(QLatin1Char('/'));
    return cut < 0 ? QString() : file.left(cut + 1);
}

// The last part of a name a point gave, so that it cannot name a file elsewhere.
QString BareName(const QString& name) {
    const qsizetype cut =
        std::max(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\')));
    return name.mid(cut + 1);
}

// Puts the built workbook under name in one step, replacing a file there, so that
// a workbook saved before stays whole when the new one cannot take its place. From
// another disk the bytes go through a hidden file beside the name first.
bool MoveOver(const QString& built, const QString& name) {
    if (std::rename(QFile::encodeName(built).constData(), QFile::encodeName(name).constData()) == 0)
        return true;
    if (errno != EXDEV) return false;
    QFile file(built);
    if (!file.open(QIODevice::ReadOnly)) return false;
    const qint64 size = file.size();
    const uchar* mapped = size > 0 ? file.map(0, size) : nullptr;
    const QByteArray bytes =
        mapped ? QByteArray::fromRawData(reinterpret_cast<const char*>(mapped), qsizetype(size))
               : file.readAll();
    return COutputFile::Write(name, bytes) != FALSE;
}
}  // namespace

CExcelOutput::CExcelOutput(CQuartoProject* project) : CPathwayOutput(project, "Excel") {
    m_folder.clear();
}

CExcelOutput::~CExcelOutput() = default;

void CExcelOutput::Serialize(CArchive& ar, int version) {
    CPathwayOutput::Serialize(ar, version);
    if (ar.IsStoring())
        ar << m_orientation;
    else
        ar >> m_orientation;
}

BOOL CExcelOutput::WorkbookName(QString& out, CSession* session) const {
    // The template is the whole path: its folder part may be absolute (the folder
    // member stays empty, as the pathway file keeps it), tokens count in the name.
    QString path = m_template;
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    const qsizetype cut = path.lastIndexOf(QLatin1Char('/'));
    return MakeFileName(path.left(cut + 1), path.mid(cut + 1), out, session);
}

BOOL CExcelOutput::Configure() { return OutputDialogs().ConfigureExcel(this); }

void CExcelOutput::Drop() {
    m_book.reset();
    m_work.reset();
}

namespace {
const QString& ReportKind() {
    static const QString kind = QStringLiteral("Excel");
    return kind;
}
}  // namespace

BOOL CExcelOutput::Fail() {
    QString why = m_book ? m_book->LastError() : QString();
    if (why.isEmpty()) why = QStringLiteral("The workbook could not be written.");
    Drop();
    if (IsUserCommandRunning()) {
        PathwayReport(ReportKind(), why, MB_OK);
        PathwayReport(ReportKind(), LoadString(IDS_EXCEL_FAILED), MB_ICONWARNING);
    } else {
        // Unattended, one line says both.
        PathwayReport(ReportKind(), why + QStringLiteral("\n") + LoadString(IDS_EXCEL_FAILED),
                      MB_ICONWARNING);
    }
    return FALSE;
}

BOOL CExcelOutput::Begin(CSession*) {
    Drop();
    m_pages.clear();
    int stored = 0;
    if (m_project) {
        for (int i = 0; i < m_project->GetPageCount(); ++i) {
            CPage* page = m_project->GetPage(i);
            if (!page) continue;
            StoredPage entry{page, {}};
            for (int j = 0; j < page->GetPointCount(); ++j) {
                CBasePoint* p = page->GetPoint(j);
                if (p && p->m_includeInDataStore && !p->m_name.isEmpty()) entry.points.push_back(p);
            }
            stored += int(entry.points.size());
            if (!entry.points.empty()) m_pages.push_back(std::move(entry));
        }
    }
    const bool vertical = m_orientation == 1;
    if (vertical && stored > kMaxVerticalPoints) {
        m_pages.clear();
        PathwayReport(ReportKind(), LoadString(IDS_EXCEL_TOO_MANY_COLUMNS), MB_ICONWARNING);
        return FALSE;
    }
    m_fileCounter = 0;
    m_sheets = 1;
    m_nameIsFixed = !m_template.contains(QLatin1Char('%'));
    m_fixedName.clear();
    if (m_nameIsFixed && !WorkbookName(m_fixedName, nullptr)) m_fixedName.clear();
    m_work = std::make_unique<QTemporaryDir>();
    m_book = std::make_unique<CWorkbook>();
    if (!m_work->isValid()) return Fail();
    if (!m_book->Create(m_work->filePath(QStringLiteral("Results.xlsx")), QStringLiteral("Results"),
                        vertical))
        return Fail();
    if (!m_book->SetProperties(m_project ? m_project->m_title : QString(),
                               QStringLiteral("Orrindale")))
        return Fail();
    return WriteHeadings() ? TRUE : Fail();
}

// The heading block. The workbook takes one format per cell when the cell is
// written, so each heading cell gets its own style joined with that of its row
// or column here (where the spreadsheet program would format the whole row or
// column afterwards).
bool CExcelOutput::WriteHeadings() {
    CWorkbook& book = *m_book;
    bool ok = true;
    if (m_orientation == 1) {
        const CellStyle row1 = kBold.With(Borders(kTop | kBottom));
        const CellStyle row2 = kBold.With(Borders(kBottom));
        // Rows are written one after the other, each styled before its first
        // cell (styling a row moves the workbook on to it).
        ok = book.SetRowStyle(0, row1);
        ok = ok && book.Merge(0, 0, 0, 3, QStringLiteral("System"), row1);
        int col = 4;
        for (const StoredPage& p : m_pages) {
            const int last = col + int(p.points.size()) - 1;
            ok = ok &&
                 book.Merge(0, col, 0, last, p.page->m_caption, row1.With(Borders(kLeft | kRight)));
            col = last + 1;
        }
        ok = ok && book.SetRowStyle(1, row2);
        for (int i = 0; i < 4; ++i)
            ok = ok && book.WriteText(1, i, QString::fromLatin1(kSystemNames[i]), row2);
        col = 4;
        for (const StoredPage& p : m_pages)
            for (CBasePoint* point : p.points)
                ok = ok &&
                     book.WriteText(1, col++, point->m_name, row2.With(Borders(kLeft | kRight)));
        m_nextRow = 3;
        m_nextColumn = 5;
        m_firstSession = m_nextRow;
    } else {
        const CellStyle colA = kBold.With(Borders(kLeft | kRight));
        const CellStyle colB = kBold.With(Borders(kRight));
        CellStyle upright;
        upright.rotate90 = true;
        upright.centreVertically = true;
        ok = book.SetColumnStyle(0, colA) && book.SetColumnStyle(1, colB);
        ok = ok && book.Merge(0, 0, 3, 0, QStringLiteral("System"), colA.With(upright));
        for (int i = 0; i < 4; ++i)
            ok = ok && book.WriteText(i, 1, QString::fromLatin1(kSystemNames[i]), colB);
        int row = 4;
        for (const StoredPage& p : m_pages) {
            const int last = row + int(p.points.size()) - 1;
            ok = ok && book.Merge(row, 0, last, 0, p.page->m_caption,
                                  colA.With(upright).With(Borders(kTop | kBottom)));
            for (CBasePoint* point : p.points)
                ok = ok &&
                     book.WriteText(row++, 1, point->m_name, colB.With(Borders(kTop | kBottom)));
        }
        m_nextRow = 5;
        m_nextColumn = 3;
        m_firstSession = m_nextColumn;
    }
    return ok;
}

BOOL CExcelOutput::ExportSession(CSession* session) {
    if (!m_book || !session) return FALSE;
    const QString system[4] = {
        session->GetUnitId(),
        FormatDatePicture(session->GetDate(), QStringLiteral("yyyy-M-d")),
        FormatTimePicture(session->GetDate(), QStringLiteral("HH:mm")),
        FormatTimePicture(session->GetLastSaved(), QStringLiteral("HH:mm")),
    };
    const bool vertical = m_orientation == 1;
    // A worksheet that is full goes on in the next one, under the same heading block.
    if ((vertical ? m_nextRow - 1 >= CWorkbook::kMaxRows
                  : m_nextColumn - 1 >= CWorkbook::kMaxColumns) &&
        !NextSheet())
        return Fail();
    // 0-based position of the session's first cell, and the step to the next.
    int row = vertical ? m_nextRow - 1 : 0;
    int col = vertical ? 0 : m_nextColumn - 1;
    auto advance = [&] { vertical ? ++col : ++row; };
    for (const QString& text : system) {
        if (!m_book->WriteText(row, col, text)) return Fail();
        advance();
    }
    // Files written for cells go next to the workbook; without a workbook name nothing
    // is saved, so no file is written anywhere for the cells.
    // A name without tokens is the same for every session: made once in Begin.
    QString base = m_fixedName;
    const BOOL named = m_nameIsFixed ? !base.isEmpty() : WorkbookName(base, session);
    for (const StoredPage& p : m_pages)
        for (CBasePoint* point : p.points) {
            if (named && !WriteCell(row, col, session, point, base)) return Fail();
            advance();
        }
    if (vertical)
        ++m_nextRow;
    else
        ++m_nextColumn;
    return TRUE;
}

bool CExcelOutput::FitColumns() {
    if (m_orientation == 1) return true;
    for (int col = 0; col < m_nextColumn - 1; ++col)
        if (!m_book->FitColumn(col)) return false;
    return true;
}

bool CExcelOutput::NextSheet() {
    if (!FitColumns()) return false;
    const int per = m_orientation == 1 ? CWorkbook::kMaxRows - (m_firstSession - 1)
                                       : CWorkbook::kMaxColumns - (m_firstSession - 1);
    const QString name = QStringLiteral("Results (%1)").arg(++m_sheets);
    if (!m_book->AddSheet(name) || !WriteHeadings()) return false;
    // Said once, however many rebuilds meet it.
    const QString line = QStringLiteral(
                             "The workbook holds %1 sessions on a worksheet: the "
                             "sessions that follow go on the worksheets \"Results "
                             "(2)\" and after.")
                             .arg(per);
    if (BeginReportInRun(QStringLiteral("Excel worksheets"), line)) PathwayLog(line);
    return true;
}

BOOL CExcelOutput::WriteCell(int row, int col, CSession* session, CBasePoint* point,
                             const QString& base) {
    QString text;
    {
        CExcelExportFlag flag;
        GetSessionPointOutput(session, point, base, text, m_fileCounter++);
    }
    if (text.isEmpty()) return TRUE;
    if (IsImageFileName(text)) {
        const QString path = FolderOf(base) + BareName(text);
        const QByteArray picture = PictureBytes(path);
        // A picture the workbook cannot show (a metafile, a damaged file)
        // stays a file next to the workbook, named in its cell.
        if (!picture.isEmpty() && m_book->InsertPicture(row, col, picture)) {
            QFile::remove(path);
            return TRUE;
        }
    }
    return m_book->WriteText(row, col, text) ? TRUE : FALSE;
}

BOOL CExcelOutput::End(BOOL display) { return EndInOneGo(display); }

std::function<bool()> CExcelOutput::EndInMemory() {
    m_ending = kEndNone;
    m_saveName.clear();
    if (!m_book) return {};
    m_ending = kEndFailed;
    if (!FitColumns()) {
        Fail();
        return {};
    }
    QString name;
    if (!WorkbookName(name, nullptr)) {
        Drop();
        m_ending = kEndUnnamed;
        return {};
    }
    m_ending = kEndSaving;
    m_saveName = name;
    // The job owns the workbook and its folder: nothing here is touched meanwhile.
    std::shared_ptr<CWorkbook> book(std::move(m_book));
    std::shared_ptr<QTemporaryDir> work(std::move(m_work));
    const QString built = work->filePath(QStringLiteral("Results.xlsx"));
    return [book, work, built, name] { return book->Close() && MoveOver(built, name); };
}

BOOL CExcelOutput::EndWritten(bool written, BOOL display) {
    const Ending ending = m_ending;
    m_ending = kEndNone;
    Drop();
    switch (ending) {
    case kEndUnnamed: return TRUE;
    case kEndSaving:
        if (!written) {
            PathwayReport(ReportKind(), FormatString(IDS_EXCEL_SAVE_FAILED, {m_saveName}),
                          MB_ICONWARNING);
            return FALSE;
        }
        EndReportRun(ReportKind());
        if (display) Launcher().Open(m_saveName);
        return TRUE;
    default: return FALSE;  // no Begin, or a failure already shown
    }
}
