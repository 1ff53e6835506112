// The HTML output. Two modes:
//
// Table: Begin creates the page, ExportSession writes the session's cells
// into the table's rows (kept in memory), End writes header, the rows and
// footer: a run spread over many steps pays for each session as it comes,
// and End only joins what is made. Horizontal puts one column per session
// (rows UnitID, Date, Created, Last Saved, then a section line per page and a
// row per stored point); vertical puts one row per session under two heading
// rows. Lines end in CR LF; every text in the page passes EscapeHtml, so the
// page is plain ASCII.
//
// Template: Begin loads the template's bytes, each ExportSession writes one
// page for its session with every "<% name %>" tag replaced by the escaped
// value of that point (or session value); the rest of the template is copied
// byte for byte, in whatever encoding it was written.
//
// Files appear whole: each page is built in memory and committed with
// COutputFile (hidden temporary name, then rename). A page that could not be
// made or saved fails its step (ExportSession in template mode, End in table
// mode), so that the pathway neither counts the session as written nor lets
// it go.
#include "exchange/pathway/PathwayOutputs.h"

#include "core/BasePoint.h"
#include "core/Page.h"
#include "core/QuartoProject.h"
#include "core/Session.h"
#include "exchange/pathway/MarkupText.h"
#include "platform/mfc/CodePage.h"
#include "platform/win/Launcher.h"

#include <QFile>
#include <QUrl>

namespace {

// Cells, with their text already escaped.
QString SectionCell(int span, const QString& text) {
    return QStringLiteral(
               "<TD BGCOLOR=\"#FFFFFF\" COLSPAN=\"%1\"><FONT FACE=\"Verdana\" "
               "SIZE=\"2\"><B>%2</B></FONT></TD>")
        .arg(span)
        .arg(text);
}
QString HeadingCell(const QString& text) {
    return QStringLiteral(
               "<TD BGCOLOR=\"#202020\"><FONT FACE=\"Verdana\" SIZE=\"2\" "
               "COLOR=\"#FFFFFF\"><B>%1</B></FONT></TD>")
        .arg(text);
}
QString PlainCell(const QString& text) {
    return QStringLiteral("<TD><FONT FACE=\"Verdana\" SIZE=\"2\">%1</FONT></TD>").arg(text);
}

void Line(QByteArray& page, const QString& text) {
    page += text.toUtf8();
    page += "\r\n";
}

// A line of a table row kept in chunks of about kChunk bytes: a row of many
// sessions never moves its bytes as it grows.
constexpr qsizetype kChunk = 64 * 1024;
void RowLine(std::vector<QByteArray>& row, const QString& text) {
    if (row.empty() || row.back().size() >= kChunk) {
        row.emplace_back();
        row.back().reserve(kChunk + 1024);
    }
    Line(row.back(), text);
}

// The row's chunks moved to the end of pieces, then a new piece for what follows.
void MoveRow(std::vector<QByteArray>& row, std::vector<QByteArray>& pieces) {
    for (QByteArray& chunk : row) pieces.push_back(std::move(chunk));
    row.clear();
    pieces.emplace_back();
}

// The four system cells of one session.
QStringList SystemCells(const CSession* s) {
    const QChar colon = QLatin1Char(':');
    return {EscapeHtml(s->GetUnitId()), OutputDateText(s->GetDate()),
            OutputTimeText(s->GetDate(), colon), OutputTimeText(s->GetLastSaved(), colon)};
}

// A page's stored points, in project order.
std::vector<CBasePoint*> StoredPoints(const CPage* page) {
    std::vector<CBasePoint*> out;
    for (int j = 0; j < page->GetPointCount(); ++j) {
        CBasePoint* p = page->GetPoint(j);
        if (p && p->m_includeInDataStore && !p->m_name.isEmpty()) out.push_back(p);
    }
    return out;
}

// The value or picture cell of point in session number n (from 1).
QString ValueCell(CSession* s, CBasePoint* point, const QString& page, int n) {
    QString text;
    GetSessionPointOutput(s, point, page, text, n);
    if (IsImageFileName(text))
        return QStringLiteral("<TD><IMG SRC=\"%1\"></TD>").arg(HtmlPictureSource(text));
    return QStringLiteral("<TD><FONT FACE=\"Verdana\" SIZE=\"2\">%1&nbsp;</FONT></TD>")
        .arg(EscapeHtml(text));
}

}  // namespace

QString EscapeHtml(const QString& text) {
    QByteArray out;
    AppendMarkupText<HtmlTextRules>(out, text, true);
    return QString::fromLatin1(out);
}

QString HtmlPictureSource(const QString& fileName) {
    QString name = fileName;
    const qsizetype cut =
        std::max(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\')));
    if (cut >= 0) name = name.mid(cut + 1);
    // Everything but letters, digits and "-._~" is encoded: no quote, "<",
    // "&", "#" or "?" reaches the attribute.
    return QString::fromLatin1(QUrl::toPercentEncoding(name));
}

CHtmlOutput::~CHtmlOutput() = default;

BOOL CHtmlOutput::Begin(CSession* session) {
    m_count = 0;
    m_rows.clear();
    m_points.clear();
    m_file.reset();
    m_outputFile.clear();  // End opens only a page of this run
    if (m_useTemplate) {
        QString path = m_templateFile;
        path.replace(QLatin1Char('\\'), QLatin1Char('/'));
        ReplaceAllText(path, QStringLiteral("%ORDL_PATH%"), ProgramFolder());
        QFile file(path);
        if (path.isEmpty() || !file.open(QIODevice::ReadOnly)) return FALSE;
        m_templateText = file.readAll();
        m_cursor = 0;
        return TRUE;
    }
    QString name;
    if (!MakeOutputFileName(name, session)) return FALSE;
    auto file = std::make_unique<COutputFile>();
    if (!file->Open(name)) return FALSE;
    m_outputFile = name;
    m_file = std::move(file);
    // The stored points of every page, in project order; the table has the
    // four system rows, then one row per point (horizontal), or one body of
    // session rows (vertical).
    for (int i = 0; m_project && i < m_project->GetPageCount(); ++i) {
        const std::vector<CBasePoint*> points = StoredPoints(m_project->GetPage(i));
        m_points.insert(m_points.end(), points.begin(), points.end());
    }
    m_rows.assign(m_orientation == 1 ? 1 : 4 + m_points.size(), {});
    return TRUE;
}

BOOL CHtmlOutput::ExportSession(CSession* session) {
    if (!session) return FALSE;
    if (m_useTemplate) return WriteTemplatePage(session);
    if (!m_file) return FALSE;
    const int n = ++m_count;  // the session's number on the page, from 1
    const QStringList system = SystemCells(session);
    if (m_orientation == 1) {
        std::vector<QByteArray>& body = m_rows[0];
        RowLine(body, QStringLiteral("<TR>"));
        for (const QString& cell : system) RowLine(body, PlainCell(cell));
        for (CBasePoint* p : m_points) RowLine(body, ValueCell(session, p, m_outputFile, n));
        RowLine(body, QStringLiteral("</TR>"));
    } else {
        for (int r = 0; r < 4; ++r) RowLine(m_rows[size_t(r)], PlainCell(system.at(r)));
        for (size_t k = 0; k < m_points.size(); ++k)
            RowLine(m_rows[4 + k], ValueCell(session, m_points[k], m_outputFile, n));
    }
    return TRUE;
}

BOOL CHtmlOutput::End(BOOL display) { return EndInOneGo(display); }

std::function<bool()> CHtmlOutput::EndInMemory() {
    m_pageMade = false;
    if (m_useTemplate || !m_file) return {};
    // The page in pieces, the rows moved in whole; the job joins and saves them.
    std::vector<QByteArray> pieces(1);
    WriteHeader(pieces.back());
    if (m_orientation == 1)
        WriteVerticalTable(pieces);
    else
        WriteHorizontalTable(pieces);
    for (const char* line : {"</TABLE>", "", "</BODY>", "</HTML>"})
        Line(pieces.back(), QString::fromLatin1(line));
    m_rows.clear();
    m_points.clear();
    m_count = 0;
    m_pageMade = true;
    std::shared_ptr<COutputFile> file(std::move(m_file));
    return [file, pieces = std::move(pieces)] {
        qsizetype size = 0;
        for (const QByteArray& piece : pieces) size += piece.size();
        QByteArray page;
        page.reserve(size);
        for (const QByteArray& piece : pieces) page += piece;
        return file->Commit(page) != FALSE;
    };
}

BOOL CHtmlOutput::EndWritten(bool written, BOOL display) {
    BOOL ok = TRUE;
    if (m_useTemplate) {
        m_templateText.clear();
        m_cursor = 0;
    } else if (m_pageMade) {
        ok = written ? TRUE : FALSE;
        // A page that was not saved is neither opened nor counted as written.
        if (!written) m_outputFile.clear();
    } else {
        ok = FALSE;  // no Begin, or one that failed
    }
    m_pageMade = false;
    m_file.reset();
    m_count = 0;
    m_rows.clear();
    m_points.clear();
    if (display && !m_outputFile.isEmpty()) Launcher().Open(m_outputFile);
    return ok;
}

void CHtmlOutput::WriteHeader(QByteArray& page) const {
    const QString title = EscapeHtml(m_project ? m_project->m_title : QString());
    Line(page, QStringLiteral("<HTML>"));
    Line(page, QStringLiteral("<HEAD>"));
    Line(page, QStringLiteral(" <TITLE>%1</TITLE>").arg(title));
    Line(page, QStringLiteral(" <META NAME=\"GENERATOR\" CONTENT=\"Orrindale\">"));
    Line(page, QStringLiteral("</HEAD>"));
    Line(page, QStringLiteral("<BODY BGCOLOR=\"#FFFFFF\" TEXT=\"#000000\">"));
    Line(page, QString());
    Line(page,
         QStringLiteral(
             "<TABLE WIDTH=\"100%\" BORDER=\"2\" BORDERCOLOR=\"#000000\" CELLSPACING=\"0\">"));
    Line(page, QStringLiteral("<TR><TD ALIGN=\"CENTER\" BGCOLOR=\"#000000\">"));
    Line(page,
         QStringLiteral("<FONT FACE=\"Verdana\" SIZE=\"4\" COLOR=\"#FFFFFF\"><B>%1</B></FONT>")
             .arg(title));
    Line(page, QStringLiteral("</TD></TR>"));
    Line(page, QStringLiteral("</TABLE>"));
    Line(page, QString());
    Line(page, QStringLiteral("<BR><BR>"));
    Line(page, QString());
    Line(page,
         QStringLiteral(
             "<TABLE BORDER=\"1\" BORDERCOLOR=\"#000000\" CELLSPACING=\"0\" CELLPADDING=\"3\">"));
}

// The rows' cells go into pieces whole (moved, not copied), the lines
// around them into the piece between.
void CHtmlOutput::WriteHorizontalTable(std::vector<QByteArray>& pieces) {
    const int n = m_count;
    const auto section = [&](const QString& text) {
        Line(pieces.back(),
             QStringLiteral("<TR>") + SectionCell(n + 1, text) + QStringLiteral("</TR>"));
    };
    const auto row = [&](const QString& heading, std::vector<QByteArray>& cells) {
        Line(pieces.back(), QStringLiteral("<TR>"));
        Line(pieces.back(), HeadingCell(heading));
        MoveRow(cells, pieces);
        Line(pieces.back(), QStringLiteral("</TR>"));
    };
    section(QStringLiteral("System"));
    const char* rows[] = {"UnitID", "Date", "Created", "Last Saved"};
    for (int r = 0; r < 4; ++r) row(QString::fromLatin1(rows[r]), m_rows[size_t(r)]);
    if (!m_project) return;
    size_t k = 4;
    for (int i = 0; i < m_project->GetPageCount(); ++i) {
        const CPage* pg = m_project->GetPage(i);
        const std::vector<CBasePoint*> points = StoredPoints(pg);
        if (points.empty()) continue;
        section(EscapeHtml(pg->m_caption));
        for (CBasePoint* p : points) row(EscapeHtml(p->m_name), m_rows[k++]);
    }
}

void CHtmlOutput::WriteVerticalTable(std::vector<QByteArray>& pieces) {
    QByteArray& page = pieces.back();
    Line(page, QStringLiteral("<TR>"));
    Line(page, SectionCell(4, QStringLiteral("System")));
    for (int i = 0; m_project && i < m_project->GetPageCount(); ++i) {
        const CPage* pg = m_project->GetPage(i);
        const std::vector<CBasePoint*> points = StoredPoints(pg);
        if (points.empty()) continue;
        Line(page, SectionCell(int(points.size()), EscapeHtml(pg->m_caption)));
    }
    Line(page, QStringLiteral("</TR>"));
    Line(page, QStringLiteral("<TR>"));
    for (const char* h : {"UnitID", "Date", "Created", "Last Saved"})
        Line(page, HeadingCell(QString::fromLatin1(h)));
    for (CBasePoint* p : m_points) Line(page, HeadingCell(EscapeHtml(p->m_name)));
    Line(page, QStringLiteral("</TR>"));
    MoveRow(m_rows[0], pieces);
}

BOOL CHtmlOutput::WriteTemplatePage(CSession* session) {
    m_cursor = 0;
    QString name;
    if (!MakeOutputFileName(name, session)) return FALSE;
    COutputFile file;
    if (!file.Open(name)) return FALSE;
    QByteArray page;
    QString tag, text;
    for (;;) {
        const BOOL more = NextTemplateTag(tag, page);
        if (!more) break;
        if (CBasePoint* p = m_project ? m_project->FindPointByName(tag, nullptr) : nullptr)
            GetSessionPointOutput(session, p, name, text, 0);
        else
            text = session->GetValueText(tag, QString());
        AppendMarkupText<HtmlTextRules>(page, text, true);
    }
    if (!file.Commit(page)) return FALSE;
    m_outputFile = name;
    return TRUE;
}

BOOL CHtmlOutput::NextTemplateTag(QString& tag, QByteArray& out) {
    tag.clear();
    if (m_cursor >= m_templateText.size()) return FALSE;
    const qsizetype open = m_templateText.indexOf("<%", m_cursor);
    if (open < 0) {
        out += m_templateText.mid(m_cursor);
        m_cursor = m_templateText.size();
        return FALSE;
    }
    out += m_templateText.mid(m_cursor, open - m_cursor);
    m_cursor = open + 2;
    const qsizetype close = m_templateText.indexOf("%>", m_cursor);
    if (close < 0) {
        m_cursor = m_templateText.size();
        return FALSE;
    }
    const QByteArray raw = m_templateText.mid(m_cursor, close - m_cursor);
    // A name in a template saved as UTF-8 or in the ANSI code page.
    const QString name = QString::fromUtf8(raw);
    tag = (name.toUtf8() == raw ? name : FromAnsi(raw)).trimmed();
    m_cursor = close + 2;
    return TRUE;
}
