// Template tokens of MakeOutputFileName (compared without regard to case,
// blanks trimmed at both ends):
//
//   token                            with a session                  no session
//   uuid, guid, tracking_id, .guid   its GUID, 36 upper-case hex     a new GUID
//                                    digits with hyphens, no braces
//   recdate, .date                   its Date as "yyyy-M-d"          the token
//   rectime, .time                   its Date as "HH-mm"             the token
//   recname                          value of the first point of     the token
//                                    the Session List Columns,
//                                    else "NOSESSIONNAME"
//   .unitID                          its Unit ID                     the token
//   any other name                   that point's value, else        "NOSESSION"
//                                    "EMPTY"
//
// Example: folder "/data", template "<%.unitID%>-%.date%.xml", a session of
// unit "PPC 2" made on 2024-03-07 gives "/data/PPC 2-2024-3-7.xml". A "%"
// without a partner stays in the name. "%ORDL_PATH%" in the folder is the
// program's folder.
#include "exchange/pathway/PathwayOutput.h"

#include "core/BasePoint.h"
#include "core/ExportGlobals.h"
#include "core/QuartoProject.h"
#include "core/Session.h"
#include "exchange/pathway/PathwayParts.h"
#include "platform/com/FileBlob.h"
#include "platform/com/Variant.h"
#include "platform/mfc/Archive.h"
#include "platform/mfc/Notices.h"
#include "platform/mfc/Services.h"
#include "platform/mfc/StringTable.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <cerrno>
#include <cstdio>

namespace {
QString g_programFolderForTest;

bool Is(const QString& token, const char* name) {
    return token.compare(QLatin1String(name), Qt::CaseInsensitive) == 0;
}

// The text one token stands for (not yet made safe for a path).
QString TokenText(const QString& token, const CSession* s, const CQuartoProject* project) {
    if (Is(token, "uuid") || Is(token, "guid") || Is(token, "tracking_id") || Is(token, ".guid")) {
        GUID g = s ? s->GetGuid() : GUID_NULL;
        if (!s) CoCreateGuid(&g);
        return SessionGuidText(g);
    }
    const bool date = Is(token, "recdate") || Is(token, ".date");
    const bool time = Is(token, "rectime") || Is(token, ".time");
    const bool name = Is(token, "recname");
    const bool unit = Is(token, ".unitID");
    if (!s) return (date || time || name || unit) ? token : QStringLiteral("NOSESSION");
    if (date) return OutputDateText(s->GetDate());
    if (time) return OutputTimeText(s->GetDate(), QLatin1Char('-'));
    if (unit) return s->GetUnitId();
    if (name) {
        QString first = project ? project->m_sessionListColumns : QString();
        const int cut = first.indexOf(QRegularExpression(QStringLiteral("[; ]")));
        if (cut >= 0) first.truncate(cut);
        const QString text = first.isEmpty() ? QString() : s->GetValueText(first, QString());
        return text.isEmpty() ? QStringLiteral("NOSESSIONNAME") : text;
    }
    VARIANT v;
    VariantInit(&v);
    const BOOL has = s->GetValue(token, &v);
    VariantClear(&v);
    return has ? s->GetValueText(token) : QStringLiteral("EMPTY");
}

// The folder as a native path: separators of files written on Windows become
// "/", "%ORDL_PATH%" the program's folder.
QString NativeFolder(QString folder) {
    folder.replace(QLatin1Char('\\'), QLatin1Char('/'));
    const QString token = QStringLiteral("%ORDL_PATH%");
    // Most folders name no token: the program's folder is looked up only for those that do.
    if (folder.contains(token)) ReplaceAllText(folder, token, CPathwayOutput::ProgramFolder());
    return folder;
}
}  // namespace

CPathwayOutput::CPathwayOutput(CQuartoProject* project, const char* displayName)
    : m_project(project), m_displayName(displayName), m_folder(DefaultFolder()) {}

CPathwayOutput::~CPathwayOutput() = default;

void CPathwayOutput::Serialize(CArchive& ar, int /*version*/) {
    SerializeFlag(ar, m_enabled);
    if (ar.IsStoring())
        ar << m_folder << m_template;
    else
        ar >> m_folder >> m_template;
}

BOOL CPathwayOutput::Configure() { return FALSE; }
BOOL CPathwayOutput::Begin(CSession*) { return FALSE; }
BOOL CPathwayOutput::ExportSession(CSession*) { return FALSE; }
BOOL CPathwayOutput::End(BOOL) { return FALSE; }

BOOL CPathwayOutput::EndWritten(bool, BOOL display) { return End(display); }

BOOL CPathwayOutput::EndInOneGo(BOOL display) {
    const std::function<bool()> job = EndInMemory();
    return EndWritten(job ? job() : true, display);
}

BOOL CPathwayOutput::ExportOne(CSession* session, std::function<bool()>* later,
                               size_t* laterBytes) {
    if (later) *later = {};
    if (laterBytes) *laterBytes = 0;
    if (!Begin(session)) return FALSE;
    BOOL exported = FALSE;
    {
        // Only this ExportSession may hand its file over, even if it throws.
        struct Handing {
            std::function<bool()>*& slot;
            ~Handing() { slot = nullptr; }
        } handing{m_later};
        m_later = later;
        m_laterBytes = 0;
        exported = ExportSession(session);
    }
    const BOOL ended = End(FALSE);
    if (exported && ended) {
        if (laterBytes && later && *later) *laterBytes = m_laterBytes;
        return TRUE;
    }
    if (later) *later = {};
    return FALSE;
}

BOOL CPathwayOutput::WriteFile(const QString& path, QByteArray bytes) {
    if (!m_later) return COutputFile::Write(path, bytes);
    m_laterBytes = size_t(bytes.size()) + size_t(path.size()) * sizeof(QChar);
    *m_later = [path, bytes = std::move(bytes)] {
        return COutputFile::Write(path, bytes) != FALSE;
    };
    return TRUE;
}

BOOL CPathwayOutput::WriteFile(const QString& path, std::function<QByteArray()> make,
                               size_t bytes) {
    if (!m_later) return COutputFile::Write(path, make());
    m_laterBytes = bytes + size_t(path.size()) * sizeof(QChar);
    *m_later = [path, make = std::move(make)] { return COutputFile::Write(path, make()) != FALSE; };
    return TRUE;
}

BOOL CPathwayOutput::MakeOutputFileName(QString& out, CSession* session) const {
    return MakeFileName(m_folder, m_template, out, session);
}

BOOL CPathwayOutput::MakeFileName(const QString& folder, const QString& nameTemplate, QString& out,
                                  CSession* session) const {
    if (nameTemplate.isEmpty()) return FALSE;
    QString name = nameTemplate;
    name.replace(QStringLiteral("<%"), QStringLiteral("%"));
    name.replace(QStringLiteral("%>"), QStringLiteral("%"));
    // Templates written on Windows name sub-folders with "\".
    name.replace(QLatin1Char('\\'), QLatin1Char('/'));
    // Each pass consumes one token and resumes behind the text it inserted,
    // so a value holding "%" can neither form a token nor make this loop on.
    qsizetype from = 0;
    for (;;) {
        const qsizetype open = name.indexOf(QLatin1Char('%'), from);
        if (open < 0) break;
        const qsizetype close = name.indexOf(QLatin1Char('%'), open + 1);
        if (close < 0) break;
        const QString token = name.mid(open + 1, close - open - 1).trimmed();
        const QString text = SanitizeFileNamePart(TokenText(token, session, m_project));
        name.replace(open, close - open + 1, text);
        from = open + text.size();
    }
    // Only the template itself can name sub-folders; it may not climb out.
    const QString clean = QDir::cleanPath(name);
    if (clean.startsWith(QLatin1Char('/')) || clean == QLatin1String("..") ||
        clean.startsWith(QLatin1String("../")))
        return FALSE;
    if (folder.isEmpty()) {
        out = name;
        return TRUE;
    }
    QString native = NativeFolder(folder);
    if (!native.endsWith(QLatin1Char('/'))) native += QLatin1Char('/');
    out = native + name;
    return TRUE;
}

QString CPathwayOutput::DefaultFolder() { return QDir::homePath(); }

QString CPathwayOutput::ProgramFolder() {
    if (!g_programFolderForTest.isEmpty()) return g_programFolderForTest;
    if (QCoreApplication::instance()) return QCoreApplication::applicationDirPath();
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath().section('/', 0, -2);
}

#ifdef ORDL_TEST_HOOKS
void CPathwayOutput::SetProgramFolderForTest(const QString& folder) {
    g_programFolderForTest = folder;
}
#endif

// ---- helpers ----

BOOL GetSessionPointOutput(CSession* session, CBasePoint* point, const QString& baseFile,
                           QString& out, int index) {
    out.clear();
    if (!session || !point) return FALSE;
    VARIANT v;
    VariantInit(&v);
    if (!session->GetValue(point->m_name, &v) || v.vt == VT_EMPTY || v.vt == VT_NULL) {
        VariantClear(&v);
        return FALSE;
    }
    g_pOutputSession = session;
    BOOL ok = FALSE;
    try {
        ok = point->GetOutputString(v, baseFile, index, out);
    } catch (...) {
        g_pOutputSession = nullptr;
        VariantClear(&v);
        throw;
    }
    g_pOutputSession = nullptr;
    // A file the session holds that could not be written beside the output (a name too long
    // for the folder, a full disk) is said, not left out without a word.
    // Unattended, each session's file is said once (wherever a rebuild puts it) until it
    // can be written after all.
    QString name;
    if ((v.vt & VT_ARRAY) && GetFileBlobInfo(v, &name, nullptr)) {
        static const QString kind = QStringLiteral("attachment");
        const QString key = QString::fromStdU16String(GuidToString(session->GetGuid())) +
                            QLatin1Char(' ') + point->m_name;
        if (ok) {
            EndReportRun(kind, key);
        } else {
            const qsizetype cut = std::max(name.lastIndexOf(u'/'), name.lastIndexOf(u'\\'));
            PathwayReport(kind,
                          FormatString(IDS_ATTACHMENT_NOT_WRITTEN,
                                       {OutputFileBeside(baseFile, index, name.mid(cut + 1))}),
                          MB_ICONWARNING, key);
        }
    }
    VariantClear(&v);
    return ok;
}

void SerializeFlag(CArchive& ar, BOOL& flag) {
    if (ar.IsStoring()) {
        ar << int32_t(flag);
    } else {
        int32_t v = 0;
        ar >> v;
        flag = v;
    }
}

BOOL IsImageFileName(const QString& name) {
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0) return FALSE;
    const QString ext = name.mid(dot).toLower();
    for (const char* e : {".bmp", ".jpg", ".gif", ".jpeg", ".png", ".wmf"})
        if (ext == QLatin1String(e)) return TRUE;
    return FALSE;
}

int ReplaceAllText(QString& text, const QString& find, const QString& replacement) {
    if (find.isEmpty()) return 0;
    int count = 0;
    qsizetype at = 0;
    while ((at = text.indexOf(find, at)) >= 0) {
        text.replace(at, find.size(), replacement);
        at += replacement.size();
        ++count;
    }
    return count;
}

QString SanitizeFileNamePart(const QString& text) {
    QString out = text;
    ReplaceAllText(out, QStringLiteral(".."), QStringLiteral("_"));
    for (QChar& c : out) {
        const char16_t u = c.unicode();
        if (u == u'/' || u == u'\\' || u < 0x20 || u == 0x7F) c = QLatin1Char('_');
    }
    return out;
}

QString OutputDateText(const SYSTEMTIME& t) {
    return QStringLiteral("%1-%2-%3").arg(t.wYear).arg(t.wMonth).arg(t.wDay);
}

QString OutputTimeText(const SYSTEMTIME& t, QChar separator) {
    return QStringLiteral("%1%2%3")
        .arg(t.wHour, 2, 10, QLatin1Char('0'))
        .arg(separator)
        .arg(t.wMinute, 2, 10, QLatin1Char('0'));
}

QString SessionGuidText(const GUID& g) {
    // The braced form without its braces.
    const std::u16string braced = GuidToString(g);
    return QString::fromStdU16String(braced).mid(1, 36);
}

// ---- output files ----

BOOL COutputFile::Open(const QString& path) {
    Cancel();
    if (QFileInfo(path).fileName().isEmpty()) return FALSE;
    return m_file.Create(path);
}

BOOL COutputFile::Commit(const QByteArray& bytes) {
    if (!m_file.IsOpen()) return FALSE;
    try {
        if (!bytes.isEmpty()) m_file.Write(bytes.constData(), UINT(bytes.size()));
        m_file.Commit(FALSE);
    } catch (const CException&) {
        Cancel();
        return FALSE;
    }
    return TRUE;
}

BOOL COutputFile::Write(const QString& path, const QByteArray& bytes) {
    COutputFile file;
    return file.Open(path) && file.Commit(bytes);
}
