// The XML folder source: documents of the XML output's shape dropped into a
// folder become sessions. Each element's own text goes under the point it
// stands for (the element the XML output gives the point, or the point's own
// name) in the session's values ("br" elements are line breaks), in the type
// the stored session of the document's UUID holds for it; an element of a
// point with a "file" attribute, or a File point's element naming a file,
// names an attachment in the document's own folder. A document is read in
// the encoding its byte-order mark or its declaration names. It stays on
// disk until its session has been accepted.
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
#include <QXmlStreamReader>

#include <dirent.h>
#include <sys/stat.h>

#include <cstring>
#include <map>
#include <memory>
#include <optional>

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

// Decodes bytes whole in one encoding; nothing when they are not valid in it.
std::optional<QString> DecodeWhole(QStringConverter::Encoding encoding, QByteArrayView bytes) {
    QStringDecoder decoder(encoding, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) return std::nullopt;
    return text;
}

// The encoding named in the XML declaration of an ASCII-compatible document,
// lower-cased; empty when it names none.
QByteArray DeclaredEncoding(const QByteArray& bytes) {
    if (!bytes.startsWith("<?xml")) return {};
    const qsizetype end = bytes.indexOf("?>");
    if (end < 0) return {};
    static const QRegularExpression encoding(
        QStringLiteral("\\sencoding\\s*=\\s*([\"'])([A-Za-z][A-Za-z0-9._-]*)\\1"));
    const QRegularExpressionMatch m = encoding.match(QString::fromLatin1(bytes.left(end)));
    return m.hasMatch() ? m.captured(2).toLatin1().toLower() : QByteArray();
}

// The document's text. A byte-order mark decides (UTF-8, UTF-16 or UTF-32 of
// either order), else the first characters of a declaration in UTF-16
// without its mark, else the declared encoding; UTF-8, and a document that
// declares nothing or an encoding this reader does not know, is read as
// UTF-8 or, when the bytes are no valid UTF-8, as Windows-1252 (what older
// writers produced under a UTF-8 declaration). Nothing when the bytes are
// not valid in the encoding they name.
std::optional<QString> DocumentText(const QByteArray& bytes) {
    using E = QStringConverter::Encoding;
    const struct {
        QByteArrayView start;
        E encoding;
    } marks[] = {
        {QByteArrayView("\xEF\xBB\xBF", 3), E::Utf8},
        {QByteArrayView("\xFF\xFE\x00\x00", 4), E::Utf32LE},
        {QByteArrayView("\x00\x00\xFE\xFF", 4), E::Utf32BE},
        {QByteArrayView("\xFF\xFE", 2), E::Utf16LE},
        {QByteArrayView("\xFE\xFF", 2), E::Utf16BE},
        {QByteArrayView("<\x00?\x00", 4), E::Utf16LE},
        {QByteArrayView("\x00<\x00?", 4), E::Utf16BE},
    };
    for (const auto& m : marks) {
        if (!QByteArrayView(bytes).startsWith(m.start)) continue;
        // The mark itself is no character of the text.
        const bool mark = m.start.at(0) != '<' && m.start.at(1) != '<';
        return DecodeWhole(m.encoding, QByteArrayView(bytes).sliced(mark ? m.start.size() : 0));
    }
    const QByteArray declared = DeclaredEncoding(bytes);
    if (declared == "windows-1252" || declared == "cp1252") return FromWindows1252(bytes);
    if (declared == "iso-8859-1" || declared == "latin1" || declared == "iso_8859-1" ||
        declared == "us-ascii" || declared == "ascii")
        return DecodeWhole(E::Latin1, bytes);
    if (declared == "utf-16" || declared == "utf-16le" || declared == "utf-16be" ||
        declared == "utf-32")
        return std::nullopt;  // two bytes a character, yet the declaration was read as one
    if (std::optional<QString> text = DecodeWhole(E::Utf8, bytes)) return text;
    return FromWindows1252(bytes);
}

// The attachment *blob under another name: its file part kept, the name
// replaced (left as it is when the array cannot be made).
void RenameFileBlob(VARIANT* blob, const QString& name) {
    DWORD size = 0;
    const BYTE* data = GetFileBlobData(*blob, &size);
    if (!data || name.isEmpty()) return;
    const size_t n = size_t(name.size());
    SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, ULONG(12 + 2 * n + size));
    if (!array) return;
    auto* out = static_cast<BYTE*>(array->pvData);
    std::memcpy(out, "ORDLFILE", 8);
    for (int i = 0; i < 4; ++i) out[8 + i] = BYTE((n >> (8 * i)) & 0xFF);
    for (size_t i = 0; i < n; ++i) {
        out[12 + 2 * i] = BYTE(name.at(qsizetype(i)).unicode() & 0xFF);
        out[13 + 2 * i] = BYTE(name.at(qsizetype(i)).unicode() >> 8);
    }
    std::memcpy(out + 12 + 2 * n, data, size);
    VariantClear(blob);
    blob->vt = VT_ARRAY | VT_UI1;
    blob->parray = array;
}

// A "file" attribute may only name a file in the document's own folder.
bool IsPlainFileName(const QString& name) {
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')) &&
           !name.contains(QChar(0)) && !name.contains(QLatin1Char(':'));
}

// The project's point names by the element names the XML output gives them
// (lower-cased, as value keys compare), so that two points the output had to
// tell apart ("x y" and "x_y") come back each under its own Name. An element
// named exactly like some other point (a document written by hand) is that
// point, and so is the plain XML name of a point the output does not write.
class CPointNames {
public:
    explicit CPointNames(CQuartoProject* project) {
        if (!project) return;
        for (const XmlPointElement& e : XmlPointElements(project))
            m_byElement.emplace(CVariantMap::NormalizeKey(e.name), e.point);
        std::vector<const CBasePoint*> named;
        for (int i = 0; i < project->GetPageCount(); ++i) {
            const CPage* page = project->GetPage(i);
            for (int j = 0; page && j < page->GetPointCount(); ++j) {
                const CBasePoint* p = page->GetPoint(j);
                if (p && !p->m_name.isEmpty()) named.push_back(p);
            }
        }
        for (const CBasePoint* p : named)
            m_byElement.emplace(CVariantMap::NormalizeKey(p->m_name), p);
        for (const CBasePoint* p : named)
            m_byElement.emplace(CVariantMap::NormalizeKey(MakeXmlName(p->m_name)), p);
    }
    // The point an element stands for, or NULL.
    const CBasePoint* PointOf(const QString& element) const {
        auto it = m_byElement.find(CVariantMap::NormalizeKey(element));
        return it == m_byElement.end() ? nullptr : it->second;
    }

private:
    std::map<QString, const CBasePoint*> m_byElement;
};

class CDocumentReader {
public:
    // path: the document's; stored: the stored session of its UUID, or NULL.
    CDocumentReader(QXmlStreamReader& xml, CQuartoProject* project, const QString& path,
                    const CSession* stored, CVariantMap& values)
        : m_xml(xml),
          m_names(project),
          m_folder(QFileInfo(path).absolutePath()),
          m_stored(stored),
          m_values(values) {
        // The XML output names an attachment's file after the document, up to
        // its last dot, "_" and the attachment's own name.
        const QString name = QFileInfo(path).fileName();
        const qsizetype dot = name.lastIndexOf(u'.');
        m_attachmentPrefix = (dot >= 0 ? name.left(dot) : name) + u'_';
    }

    // The element the reader stands on, up to its end tag; FALSE on a bad
    // document. Its value goes under the point it stands for (else under its
    // own name): its own text with its line breaks; an element that holds
    // other elements has an empty value, the space between them being layout.
    bool ReadElement(int depth) {
        if (depth > kMaxDepth) return false;
        const QString element = m_xml.name().toString();
        const CBasePoint* point = m_names.PointOf(element);
        const QString name = point ? point->m_name : element;
        const QXmlStreamAttributes attrs = m_xml.attributes();
        if (attrs.hasAttribute(QLatin1String("file")) && point) {
            const FileRead read = ReadFile(name, attrs.value(QLatin1String("file")).toString(),
                                           attrs.hasAttribute(QLatin1String("delete")));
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
            case QXmlStreamReader::Characters: text += m_xml.text(); break;
            case QXmlStreamReader::EndElement:
                if (point && !holdsElements) return ContributePoint(*point, text);
                Contribute(name, holdsElements ? QString() : text);
                return true;
            default: break;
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

    // A point's text as the value its point keeps, the way the XML output
    // wrote it: a File point's text (or that of a point whose stored value is
    // an attachment) naming a file beside the document is that file, and the
    // stored attachment stays when the file is gone; a Sketch point's text
    // naming its picture keeps the stored sketch (a picture cannot be turned
    // back into strokes), or gives no value; any other text takes the type
    // the stored session holds for the point. Without a stored value, text is
    // what the desktop's points keep. FALSE when the document is refused.
    bool ContributePoint(const CBasePoint& point, const QString& text) {
        const QString& name = point.m_name;
        const VARIANT* have = m_values.Lookup(name);
        if (have && have->vt != VT_BSTR) return true;  // taken already
        VARIANT stored;
        VariantInit(&stored);
        const bool hasStored = m_stored && m_stored->GetValue(name, &stored) &&
                               stored.vt != VT_EMPTY && stored.vt != VT_NULL;
        const bool storedFile = hasStored && IsFileBlob(stored);
        bool ok = true;
        if (!have && (point.m_typeCode == POINT_FILE || storedFile) && IsPlainFileName(text)) {
            const FileRead read = ReadFile(name, text, false, AttachmentName(text));
            if (read == FileRead::Refused)
                ok = false;
            else if (read == FileRead::NotRead && storedFile)
                m_values.SetValue(name, stored);
            else if (read == FileRead::NotRead)
                Contribute(name, text);
        } else if (!have && point.m_typeCode == POINT_SKETCH && IsPlainFileName(text) &&
                   IsImageFileName(text)) {
            if (hasStored) m_values.SetValue(name, stored);
        } else if (!have && hasStored && stored.vt != VT_BSTR && !(stored.vt & VT_ARRAY)) {
            VARIANT in, typed;
            VariantInit(&in);
            VariantInit(&typed);
            in.vt = VT_BSTR;
            in.bstrVal = QStringToBstr(text);
            // The conversion the output wrote the value with, the other way.
            if (in.bstrVal && SUCCEEDED(VariantChangeTypeEx(&typed, &in, 0, 0, stored.vt)))
                m_values.SetValue(name, typed);
            else
                Contribute(name, text);
            VariantClear(&in);
            VariantClear(&typed);
        } else {
            Contribute(name, text);
        }
        VariantClear(&stored);
        return ok;
    }

    enum class FileRead { Read, NotRead, Refused };

    // The attachment's own name in the name of a file the output wrote beside
    // the document; empty for any other name.
    QString AttachmentName(const QString& file) const {
        if (file.size() <= m_attachmentPrefix.size() || !file.startsWith(m_attachmentPrefix))
            return QString();
        return file.mid(m_attachmentPrefix.size());
    }

    // The file beside the document as the attachment of name, the attachment
    // named attached (its file's own name when that is empty).
    FileRead ReadFile(const QString& name, const QString& file, bool deleteIt,
                      const QString& attached = QString()) {
        if (!IsPlainFileName(file)) {
            qWarning(
                "XML source: refused the file \"%s\" of element %s: only a file in the "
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
        if (!attached.isEmpty()) RenameFileBlob(&v, attached);
        m_values.SetValue(name, v);
        VariantClear(&v);
        if (deleteIt) QFile::remove(path);
        return FileRead::Read;
    }

    QXmlStreamReader& m_xml;
    CPointNames m_names;
    QString m_folder;
    QString m_attachmentPrefix;
    const CSession* m_stored;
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
    case FileRefusal::none: break;
    case FileRefusal::tooLarge:
        m_refusal = QStringLiteral("it holds more than the %1 bytes of a session document")
                        .arg(kMaxDocumentBytes);
        return FALSE;
    case FileRefusal::notRegular:
        m_refusal = QStringLiteral("it is not a regular file");
        return FALSE;
    default: return FALSE;  // gone, or not readable yet: looked at again next time
    }
    // Unless the reader finds a refusal of its own, a document that does not
    // read to its end is malformed.
    m_malformedLast = true;
    const std::optional<QString> text = DocumentText(bytes);
    if (!text) return FALSE;
    QXmlStreamReader xml(*text);
    // Entities declared in a document could multiply its size; none are needed.
    xml.setEntityExpansionLimit(0);
    while (!xml.atEnd() && xml.readNext() != QXmlStreamReader::StartElement) {
    }
    if (!xml.isStartElement()) return FALSE;
    m_docGuid = GUID{};
    // The 36 characters the output writes, without braces; any other text
    // (one with more after them among it) is no GUID, and the session gets a
    // new one rather than replacing another's.
    const QString uuid = xml.attributes().value(QLatin1String("UUID")).toString();
    if (uuid.size() == 36) {
        const QString braced = QLatin1Char('{') + uuid + QLatin1Char('}');
        GuidFromString(std::u16string_view(reinterpret_cast<const char16_t*>(braced.utf16()),
                                           size_t(braced.size())),
                       &m_docGuid);
    }
    m_values.RemoveAll();
    CQuartoProject* project = m_pathway ? m_pathway->GetProject() : nullptr;
    // The stored session this document would replace: the types of its values.
    CSessionDatabase* db = project && m_docGuid != GUID{} ? project->GetDatabase() : nullptr;
    const std::unique_ptr<CSession, void (*)(CSession*)> stored(
        db ? db->LoadSessionByGuid(m_docGuid) : nullptr, [](CSession* s) {
            if (s) s->ExternalRelease();
        });
    CDocumentReader reader(xml, project, path, stored.get(), m_values);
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
        line = QStringLiteral(
                   "XML source: the document \"%1\" was refused and set aside as "
                   "\"%2\": %3")
                   .arg(QFileInfo(path).fileName(), QFileInfo(target).fileName(), why);
    } else {
        m_setAside.insert(path);
        line = QStringLiteral(
                   "XML source: the document \"%1\" was refused and is not read "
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
