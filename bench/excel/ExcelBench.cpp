// The Excel output at scale, vertical orientation, 40 stored points:
//
//   time    n sessions (default 10000) held in memory, through Begin / ExportSession /
//           End, against a plain libxlsxwriter loop in the same run writing the same cells
//           (the heading rows with their formats, then the four system texts and the 40
//           values of each session, read from the same sessions) in constant-memory mode;
//           rounds interleaved; prints both times and their ratio (goal: at most 1.5)
//   memory  m sessions (default 100000) stored in a session database and exported as the
//           results window does, each loaded, exported and freed; prints the process's
//           peak resident size (goal: under 600 MB)
//
// Run: build/release/bench/excel_bench [n] [m]
#include "core/BasePoint.h"
#include "core/Page.h"
#include "core/QuartoProject.h"
#include "core/Session.h"
#include "core/SessionDatabase.h"
#include "exchange/pathway/ExcelOutput.h"
#include "platform/mfc/Services.h"

#include <xlsxwriter.h>

#include <QTemporaryDir>

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// Four pages of ten points give the 40 values of each session; PlainLoop puts them after four
// system columns, so a row spans columns 0 to 43.
constexpr int kPages = 4;
constexpr int kPointsPerPage = 10;

// The point names must match PointNames() exactly, because MakeSession stores its values by name.
// The caller ends the project with Detach and then ExternalRelease.
CQuartoProject* MakeProject(const QString& path) {
    auto* project = new CQuartoProject();
    project->InitNew(path);
    project->m_title = "Bench";
    for (int p = 0; p < kPages; ++p) {
        CPage* page = project->AddPage();
        page->m_caption = QString("Page %1").arg(p);
        for (int i = 0; i < kPointsPerPage; ++i)
            page->CreatePoint(POINT_EDIT)->m_name = QString("P%1_%2").arg(p).arg(i);
    }
    return project;
}

// Lists the names page by page, in the order MakeProject creates the points, so that a value's
// index also gives its place in the sheet: k = 13 is "P1_3", the fourth point of the second page.
QStringList PointNames() {
    QStringList names;
    for (int p = 0; p < kPages; ++p)
        for (int i = 0; i < kPointsPerPage; ++i) names << QString("P%1_%2").arg(p).arg(i);
    return names;
}

// The caller owns the session and gives it up with ExternalRelease. Unit IDs repeat after 50
// sessions, but each answer text differs by session and point.
CSession* MakeSession(CQuartoProject* project, int i, const QStringList& names) {
    auto* s = new CSession(project, TRUE);
    s->SetUnitId(QString("PPC%1").arg(i % 50));
    // SYSTEMTIME holds the day of the week before the day of the month: here the weekday is 0, the
    // day 6 and the time 14:07.
    s->SetDate(SYSTEMTIME{2024, 5, 0, 6, 14, 7, 0, 0});
    s->SetLastSaved(SYSTEMTIME{2024, 5, 0, 6, 15, 30, 0, 0});
    for (int k = 0; k < names.size(); ++k)
        s->SetValueText(names[k], QString("answer %1 to %2").arg(i).arg(k));
    return s;
}

double Since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The clock covers Begin to End, so it includes finishing the file but not setting up the output.
// A failed step aborts, so no time is printed for a partial workbook.
double ThroughOutput(CQuartoProject* project, const std::vector<CSession*>& sessions,
                     const QString& file) {
    CExcelOutput output(project);
    output.m_orientation = 1;
    output.SetTemplate(file);
    const auto start = std::chrono::steady_clock::now();
    if (!output.Begin(nullptr)) std::abort();
    for (CSession* s : sessions)
        if (!output.ExportSession(s)) std::abort();
    if (!output.End(FALSE)) std::abort();
    return Since(start);
}

double PlainLoop(const std::vector<CSession*>& sessions, const QStringList& names,
                 const QString& file) {
    const auto start = std::chrono::steady_clock::now();
    lxw_workbook_options options{};
    // In this mode libxlsxwriter keeps only the current row in memory, so rows must be written in
    // ascending order; a cell for an earlier row would be lost.
    options.constant_memory = LXW_TRUE;
    lxw_workbook* book = workbook_new_opt(file.toUtf8().constData(), &options);
    lxw_worksheet* sheet = workbook_add_worksheet(book, "Results");
    // Every call makes a new format, which belongs to the workbook and is freed when the workbook
    // is closed.
    auto format = [&](bool left, bool right, bool top) {
        lxw_format* f = workbook_add_format(book);
        format_set_bold(f);
        format_set_bottom(f, LXW_BORDER_THIN);
        if (top) format_set_top(f, LXW_BORDER_THIN);
        if (left) format_set_left(f, LXW_BORDER_THIN);
        if (right) format_set_right(f, LXW_BORDER_THIN);
        return f;
    };
    lxw_format* row1 = format(false, false, true);
    lxw_format* row2 = format(false, false, false);
    worksheet_set_row(sheet, 0, LXW_DEF_ROW_HEIGHT, row1);
    worksheet_merge_range(sheet, 0, 0, 0, 3, "System", row1);
    int col = 4;
    for (int p = 0; p < kPages; ++p) {
        const QByteArray caption = QString("Page %1").arg(p).toUtf8();
        // The merge writes the caption in its first cell and blanks in the rest, all with a left
        // border.
        worksheet_merge_range(sheet, 0, lxw_col_t(col), 0, lxw_col_t(col + kPointsPerPage - 1),
                              caption.constData(), format(true, false, true));
        // These blanks replace those of the merge, so that the borders frame the whole block: for
        // page 0, column 4 keeps the left border, 5 to 12 have none at the sides and 13 gets the
        // right one.
        for (int c = col + 1; c < col + kPointsPerPage; ++c)
            worksheet_write_blank(sheet, 0, lxw_col_t(c),
                                  format(false, c == col + kPointsPerPage - 1, true));
        col += kPointsPerPage;
    }
    worksheet_set_row(sheet, 1, LXW_DEF_ROW_HEIGHT, row2);
    const char* system[] = {"UnitID", "Date", "Created", "Last Saved"};
    for (int i = 0; i < 4; ++i) worksheet_write_string(sheet, 1, lxw_col_t(i), system[i], row2);
    lxw_format* nameFormat = format(true, true, false);
    for (int k = 0; k < names.size(); ++k)
        worksheet_write_string(sheet, 1, lxw_col_t(4 + k), names[k].toUtf8().constData(),
                               nameFormat);
    // Rows 0 and 1 hold the headings, so session i goes into row 2 + i.
    lxw_row_t row = 2;
    for (CSession* s : sessions) {
        const SYSTEMTIME& d = s->GetDate();
        const SYSTEMTIME& l = s->GetLastSaved();
        // The date is not padded, so month 5 is written as "5", while the times always have two
        // digits, as in "14:07".
        const QString texts[4] = {s->GetUnitId(),
                                  QString::asprintf("%d-%d-%d", d.wYear, d.wMonth, d.wDay),
                                  QString::asprintf("%02d:%02d", d.wHour, d.wMinute),
                                  QString::asprintf("%02d:%02d", l.wHour, l.wMinute)};
        for (int i = 0; i < 4; ++i)
            worksheet_write_string(sheet, row, lxw_col_t(i), texts[i].toUtf8().constData(),
                                   nullptr);
        for (int k = 0; k < names.size(); ++k)
            worksheet_write_string(sheet, row, lxw_col_t(4 + k),
                                   s->GetValueText(names[k]).toUtf8().constData(), nullptr);
        ++row;
    }
    // Closing writes the remaining file parts and frees the workbook, so it has to come before the
    // time is taken.
    if (workbook_close(book) != LXW_NO_ERROR) std::abort();
    return Since(start);
}

// Linux gives ru_maxrss in kilobytes. It is a high-water mark that never falls, so a later reading
// shows more only if the process has grown past its earlier peak.
double PeakMegabytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

// Peak resident size of an export of m stored sessions, each freed once written.
double MemoryRun(int m, const QStringList& names) {
    QTemporaryDir dir;
    CQuartoProject* project = MakeProject(dir.filePath("memory.orp"));
    CSessionDatabase* db = project->GetDatabase();
    // The store is filled without the flush; the export then reads it as shipped.
    CSessionDatabase::SetFlushToDiskForTest(false);
    // Each session is released once saved, so that filling the store does not hold all m in memory
    // and raise the peak before the export.
    for (int i = 0; i < m; ++i) {
        CSession* s = MakeSession(project, i, names);
        if (!db->SaveSession(s)) std::abort();
        s->ExternalRelease();
    }
    CSessionDatabase::SetFlushToDiskForTest(true);
    const double before = PeakMegabytes();
    {
        // The inner block destroys the output before the project it was built on is detached and
        // released.
        CExcelOutput output(project);
        output.m_orientation = 1;
        output.SetTemplate(dir.filePath("memory.xlsx"));
        if (!output.Begin(nullptr)) std::abort();
        for (int i = 0; i < db->GetCount(); ++i) {
            CSession* s = db->LoadSession(i);
            if (!s || !output.ExportSession(s)) std::abort();
            // An output that keeps its sessions still needs them after ExportSession, so only the
            // others are released here.
            if (!output.KeepsSessions()) s->ExternalRelease();
        }
        if (!output.End(FALSE)) std::abort();
    }
    std::printf(
        "memory: %d sessions stored, peak %.0f MB before the export, %.0f MB after "
        "(goal: under 600 MB)\n",
        m, before, PeakMegabytes());
    project->Detach();
    project->ExternalRelease();
    return PeakMegabytes();
}

}  // namespace

int main(int argc, char** argv) {
    const int n = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int m = argc > 2 ? std::atoi(argv[2]) : 100000;
    CScriptedPrompts prompts;
    const QStringList names = PointNames();
    // The memory run first, so that its peak is its own.
    MemoryRun(m, names);

    QTemporaryDir dir;
    CQuartoProject* project = MakeProject(dir.filePath("time.orp"));
    std::vector<CSession*> sessions;
    for (int i = 0; i < n; ++i) sessions.push_back(MakeSession(project, i, names));
    double output = 0, plain = 0;
    // Both ways write the same sessions in each round, so a slow spell of the machine tends to hit
    // both. The sums are divided by 3 for the printed times; the ratio needs no division.
    for (int round = 0; round < 3; ++round) {
        plain += PlainLoop(sessions, names, dir.filePath("plain.xlsx"));
        output += ThroughOutput(project, sessions, dir.filePath("output.xlsx"));
    }
    std::printf(
        "time: %d sessions x %d values, plain libxlsxwriter loop %.3f s, Excel output "
        "%.3f s, ratio %.2f (goal: at most 1.5)\n",
        n, int(names.size()), plain / 3, output / 3, output / plain);
    // The sessions were created on the project, so they are released before it.
    for (CSession* s : sessions) s->ExternalRelease();
    project->Detach();
    project->ExternalRelease();
    // The exit code reports only whether a prompt came up; a missed goal shows in the printed
    // figures alone.
    return prompts.Asked().empty() ? 0 : 1;
}
