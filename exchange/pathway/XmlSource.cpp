// The XML folder source: documents of the XML output's shape dropped into a
// folder become sessions. Each element's own text goes under the point it
// stands for (the name the XML output makes of the point's, or the point's
// own) in the session's values ("br" elements are line breaks); an element
// of a point with a "file" attribute names an attachment in the document's
// own folder. A document stays on disk until its session has been accepted.
#include "exchange/pathway/DataPathway.h"
#include "exchange/pathway/PathwayOutputs.h"
#include "exchange/pathway/PathwayParts.h"

#include "core/BasePoint.h"
#include "core/Page.h"
#include "core/QuartoProject.h"
#include "core/Session.h"
#include "core/SessionDatabase.h"
#include "platform/com/FileBlob.h"
#include "platform/com/Variant.h"
#include "platform/mfc/File.h"
#include "platform/mfc/Services.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QUuid>
#include <QXmlStreamReader>

#include <dirent.h>
#include <sys/stat.h>

#include <cstring>
#include <map>
#include <set>

namespace {

// Documents larger than this are no session of ours; they are set aside.
constexpr qint64 kMaxDocumentBytes = 16 * 1024 * 1024;
// A malformed document left unchanged this long is taken to be complete, and
// is set aside; until then its writer may still be at work on it.
constexpr DWORD kSettleMs = 5000;
// Elements nested deeper than this end the read as a bad document.
constexpr int kMaxDepth = 64;

// Windows-1252 for the bytes 0x80-0x9F; the rest are Latin-1.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

QString FromWindows1252(const QByteArray& bytes) {
    QString out(bytes.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const unsigned char b = static_cast<unsigned char>(bytes[i]);
        out[i] = QChar(b >= 0x80 && b < 0xA0 ? kCp1252High[b - 0x80] : char16_t(b));
    }
    return out;
}

// The document's text: UTF-8 as declared, or Windows-1252 when the bytes are
// no valid UTF-8 (what older writers produced under a UTF-8 declaration).
QString DocumentText(const QByteArray& bytes) {
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(bytes);
    if (!utf8.hasError()) return text;
    return FromWindows1252(bytes);
}

// A "file" attribute may only name a file in the document's own folder.
bool IsPlainFileName(const QString& name) {
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')) &&
           !name.contains(QChar(0)) && !name.contains(QLatin1Char(':'));
}

// The project's point names by the element names the XML output gives them
// (lower-cased, as value keys compare). An element named exactly like a point
// is that point; a name the output makes of two points' names is neither.
class CPointNames {
public:
    explicit CPointNames(CQuartoProject* project) {
        if (!project) return;
        std::map<QString, QString> made;
        std::set<QString> twice;
        for (int i = 0; i < project->GetPageCount(); ++i) {
            const CPage* page = project->GetPage(i);
            for (int j = 0; page && j < page->GetPointCount(); ++j) {
                const CBasePoint* p = page->GetPoint(j);
                if (!p || p->m_name.isEmpty()) continue;
                const QString own = CVariantMap::NormalizeKey(p->m_name);
                m_exact.insert(own);
                const QString xml = CVariantMap::NormalizeKey(MakeXmlName(p->m_name));
                auto [it, fresh] = made.emplace(xml, p->m_name);
                if (!fresh && CVariantMap::NormalizeKey(it->second) != own) twice.insert(xml);
            }
        }
        for (const auto& [xml, name] : made)
            if (!twice.count(xml)) m_byElement.emplace(xml, name);
    }
    // The point an element stands for, or an empty text.
    QString PointOf(const QString& element) const {
        const QString key = CVariantMap::NormalizeKey(element);
        if (m_exact.count(key)) return element;
        auto it = m_byElement.find(key);
        return it == m_byElement.end() ? QString() : it->second;
    }

private:
    std::set<QString> m_exact;
    std::map<QString, QString> m_byElement;
};

class CDocumentReader {
public:
    CDocumentReader(QXmlStreamReader& xml, CQuartoProject* project, const QString& folder,
                    CVariantMap& values)
        : m_xml(xml), m_names(project), m_folder(folder), m_values(values) {}

    // The element the reader stands on, up to its end tag; FALSE on a bad
    // document. Its value goes under the point it stands for (else under its
    // own name): its own text with its line breaks; an element that holds
    // other elements has an empty value, the space between them being layout.
    bool ReadElement(int depth) {
        if (depth > kMaxDepth) return false;
        const QString element = m_xml.name().toString();
        const QString point = m_names.PointOf(element);
        const QString name = point.isEmpty() ? element : point;
        const QXmlStreamAttributes attrs = m_xml.attributes();
        if (attrs.hasAttribute(QLatin1String("file")) && !point.isEmpty()) {
            const FileRead read = ReadFile(name, attrs);
            if (read == FileRead::Refused) return false;
            if (read == FileRead::Read) {
                m_xml.skipCurrentElement();
                return !m_xml.hasError();
            }
        }
        QString text;
        bool holdsElements = false;
        while (!m_xml.atEnd()) {
            switch (m_xml.readNext()) {
            case QXmlStreamReader::StartElement:
                if (m_xml.name() == QLatin1String("br")) {
                    m_xml.skipCurrentElement();
                    text += QStringLiteral("\r\n");
                } else {
                    if (!ReadElement(depth + 1)) return false;
                    holdsElements = true;
                }
                break;
            case QXmlStreamReader::Characters:
                text += m_xml.text();
                break;
            case QXmlStreamReader::EndElement:
                Contribute(name, holdsElements ? QString() : text);
                return true;
            default:
                break;
            }
        }
        return false;
    }

    // What the document refused for, when ReadElement answered FALSE for it.
    const QString& Refusal() const { return m_refusal; }

private:
    void Contribute(const QString& name, const QString& text) {
        const VARIANT* have = m_values.Lookup(name);
        if (!have) {
            m_values.SetValueText(name, text);
        } else if (have->vt == VT_BSTR) {
            m_values.SetValueText(name, m_values.GetValueText(name) + text);
        }
    }

    enum class FileRead { Read, NotRead, Refused };

    FileRead ReadFile(const QString& name, const QXmlStreamAttributes& attrs) {
        const QString file = attrs.value(QLatin1String("file")).toString();
        if (!IsPlainFileName(file)) {
            qWarning("XML source: refused the file \"%s\" of element %s: only a file in the "
                     "document's folder may be named",
                     qPrintable(file), qPrintable(name));
            return FileRead::NotRead;
        }
        const QString path = QDir(m_folder).filePath(file);
        VARIANT v;
        VariantInit(&v);
        FileBlobRefusal why;
        // A link would let a document pull in any file its writer can name.
        if (!LoadFileBlob(&v, path, &why, false)) {
            // A file no session can hold, one that is no regular file, or a link
            // refuses the document: importing it without its attachment would
            // lose it.
            if (why.tooLarge || why.notRegular || why.link) {
                m_refusal = QStringLiteral("the attachment of element %1: %2").arg(name, why.text);
                return FileRead::Refused;
            }
            return FileRead::NotRead;
        }
        m_values.SetValue(name, v);
        VariantClear(&v);
        if (attrs.hasAttribute(QLatin1String("delete"))) QFile::remove(path);
        return FileRead::Read;
    }

    QXmlStreamReader& m_xml;
    CPointNames m_names;
    QString m_folder;
    CVariantMap& m_values;
    QString m_refusal;
};

// The suffix of a document set aside as refused; such names are never offered.
const QLatin1String kRefusedSuffix(".refused");

}  // namespace

CXmlSource::~CXmlSource() {
    for (auto& [path, session] : m_imported) session->ExternalRelease();
}

// The names in folder that match mask (wildcards, without regard to case, as
// the folder's own listing would) and name files, unsorted. One pass over
// the folder: the type comes with each entry, so taken documents cost no
// look-up of their own on every tick.
static QStringList MatchingFiles(const QString& folder, const QString& mask) {
    QStringList out;
    DIR* dir = opendir(QFile::encodeName(folder).constData());
    if (!dir) return out;
    const QRegularExpression anchored(QRegularExpression::wildcardToRegularExpression(mask),
                                      QRegularExpression::CaseInsensitiveOption);
    while (const dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.') continue;  // hidden, as the listing leaves them out
        const QString name = QFile::decodeName(e->d_name);
        if (!anchored.match(name).hasMatch()) continue;
        bool file = e->d_type == DT_REG;
        if (e->d_type == DT_UNKNOWN || e->d_type == DT_LNK)
            file = QFileInfo(folder + QLatin1Char('/') + name).isFile();
        if (file) out << name;
    }
    closedir(dir);
    return out;
}

BOOL CXmlSource::Poll() {
    if (!m_enabled) return FALSE;
    const QDir dir(m_folder);
    QStringList fresh;
    std::map<QString, CMalformed> stillThere;
    for (const QString& name : MatchingFiles(m_folder, m_mask)) {
        const QString path = dir.filePath(name);
        if (m_imported.count(path) || m_setAside.count(path) ||
            name.endsWith(kRefusedSuffix, Qt::CaseInsensitive))
            continue;
        fresh << name;
        auto bad = m_malformed.find(path);
        if (bad != m_malformed.end()) stillThere.insert(*bad);
    }
    m_malformed.swap(stillThere);
    fresh.sort();
    int count = 0;
    for (const QString& name : fresh) {
        const QString path = dir.filePath(name);
        // A malformed document is parsed again only once it changed: it may
        // still be being written. Left alone long enough, it is set aside.
        const CMalformed now = MalformedStamp(path);
        auto bad = m_malformed.find(path);
        if (bad != m_malformed.end()) {
            if (bad->second.size == now.size && bad->second.mtime == now.mtime) {
                if (DWORD(now.since - bad->second.since) >= kSettleMs) {
                    m_malformed.erase(bad);
                    SetAside(path, QStringLiteral("it is not a well-formed document"));
                }
                continue;
            }
            m_malformed.erase(bad);
        }
        if (!LoadDocument(path)) {
            if (!m_refusal.isEmpty())
                SetAside(path, m_refusal);
            else if (m_malformedLast)
                m_malformed.emplace(path, now);
            continue;
        }
        if (AddSession(path)) ++count;
    }
    return count > 0 ? TRUE : FALSE;
}

CXmlSource::CMalformed CXmlSource::MalformedStamp(const QString& path) {
    CMalformed stamp;
    stamp.since = GetTickCount();
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) == 0) {
        stamp.size = qint64(st.st_size);
        stamp.mtime = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    }
    return stamp;
}

BOOL CXmlSource::LoadDocument(const QString& path) {
    m_refusal.clear();
    m_malformedLast = false;
    QByteArray bytes;
    switch (ReadRegularFile(path, kMaxDocumentBytes, &bytes)) {
    case FileRefusal::none:
        break;
    case FileRefusal::tooLarge:
        m_refusal = QStringLiteral("it holds more than the %1 bytes of a session document")
                        .arg(kMaxDocumentBytes);
        return FALSE;
    case FileRefusal::notRegular:
        m_refusal = QStringLiteral("it is not a regular file");
        return FALSE;
    default:
        return FALSE;  // gone, or not readable yet: looked at again next time
    }
    // Unless the reader finds a refusal of its own, a document that does not
    // read to its end is malformed.
    m_malformedLast = true;
    QXmlStreamReader xml(DocumentText(bytes));
    // Entities declared in a document could multiply its size; none are needed.
    xml.setEntityExpansionLimit(0);
    while (!xml.atEnd() && xml.readNext() != QXmlStreamReader::StartElement) {
    }
    if (!xml.isStartElement()) return FALSE;
    m_docGuid = GUID{};
    const QString uuid = xml.attributes().value(QLatin1String("UUID")).toString();
    if (!uuid.isEmpty()) {
        const QUuid parsed = QUuid::fromString(uuid);
        if (!parsed.isNull()) {
            m_docGuid.Data1 = parsed.data1;
            m_docGuid.Data2 = parsed.data2;
            m_docGuid.Data3 = parsed.data3;
            std::memcpy(m_docGuid.Data4, parsed.data4, 8);
        }
    }
    m_values.RemoveAll();
    CDocumentReader reader(xml, m_pathway ? m_pathway->GetProject() : nullptr,
                           QFileInfo(path).absolutePath(), m_values);
    if (!reader.ReadElement(0)) {
        m_refusal = reader.Refusal();
        return FALSE;
    }
    // Whatever follows the root must still be well-formed.
    while (!xml.atEnd()) xml.readNext();
    if (xml.hasError()) return FALSE;
    m_malformedLast = false;
    return TRUE;
}

BOOL CXmlSource::AddSession(const QString& path) {
    CQuartoProject* project = m_pathway ? m_pathway->GetProject() : nullptr;
    if (!project) return FALSE;
    auto* session = new CSession(project, TRUE);
    session->SetValues(m_values);
    if (m_values.Lookup(QStringLiteral("UnitID")))
        session->SetUnitId(m_values.GetValueText(QStringLiteral("UnitID")));
    if (m_docGuid != GUID{}) session->SetGuid(m_docGuid);
    m_imported[path] = session;
    // Accepting the session may take it back (RemoveByGuid) before returning.
    bool refused = false;
    if (m_pathway->AcceptSourceSession(session, &refused)) return TRUE;
    auto it = m_imported.find(path);
    if (it != m_imported.end()) {
        it->second->ExternalRelease();
        m_imported.erase(it);
    }
    if (refused) {
        CSessionDatabase* db = project->GetDatabase();
        SetAside(path, db ? db->GetSaveError() : QString());
    }
    return FALSE;
}

void CXmlSource::SetAside(const QString& path, const QString& why) {
    QString target = path + kRefusedSuffix;
    for (int n = 2; QFileInfo::exists(target) && n < 1000; ++n)
        target = path + kRefusedSuffix + u'.' + QString::number(n);
    QString line;
    if (!QFileInfo::exists(target) && QFile::rename(path, target)) {
        line = QStringLiteral("XML source: the document \"%1\" was refused and set aside as "
                              "\"%2\": %3")
                   .arg(QFileInfo(path).fileName(), QFileInfo(target).fileName(), why);
    } else {
        m_setAside.insert(path);
        line = QStringLiteral("XML source: the document \"%1\" was refused and is not read "
                              "again: %2")
                   .arg(QFileInfo(path).fileName(), why);
    }
    if (CPathwayDispatch* log = PathwayServices().Wireless())
        log->Log(line);
    else
        qWarning("%s", qPrintable(line));
}

BOOL CXmlSource::RemoveByGuid(const GUID& guid) {
    for (auto it = m_imported.begin(); it != m_imported.end(); ++it) {
        if (it->second->GetGuid() != guid) continue;
        it->second->ExternalRelease();
        QFile::remove(it->first);
        m_imported.erase(it);
        return TRUE;
    }
    return FALSE;
}
