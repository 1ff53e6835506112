/*
 * Turns the texts of a project's pages and points into lines a translator can edit, and carries
 * edited lines back into the project. Export walks pages and points in order and escapes line
 * breaks so that a value stays on its line. Import works line by line: a section header chooses
 * the current page, and the key lines after it change that page or one of its points, so the order
 * of lines matters. Both directions use PositionOfKey, which lets the writer see which Names the
 * reader would take for a position.
 */
#include "designer/design/ProjectStrings.h"

#include "core/BasePoint.h"
#include "core/Page.h"
#include "core/QuartoProject.h"
#include "core/points/DropListPoint.h"
#include "core/points/LayoutPoint.h"
#include "core/points/SelectionPoint.h"
#include "designer/shell/OrdlApp.h"
#include "platform/mfc/CodePage.h"
#include "platform/mfc/File.h"


namespace {
const QString kLineEnd = QStringLiteral("\r\n");
const QString kBreak = QStringLiteral("{n}");

// Every kind of line break as "{n}": a bare LF or CR would end the line in the file.
QString Escape(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == u'\r') {
            // Steps over the LF of a CR LF pair, so the pair counts as one break: "a", CR LF, "b",
            // LF gives "a{n}b{n}".
            if (i + 1 < text.size() && text[i + 1] == u'\n') ++i;
            out += kBreak;
        } else if (c == u'\n') {
            out += kBreak;
        } else {
            out += c;
        }
    }
    return out;
}

// A text read back takes the place of the stored one only when it says something else: the
// file writes every kind of line break as "{n}" and reads it as CR LF, so a stored lone LF
// or CR that comes back as CR LF is kept as it was.
void TakeText(QString* stored, const QString& value) {
    // Both sides are compared in their escaped form: a stored "a", LF, "b" and a value "a", CR LF,
    // "b" both give "a{n}b", so nothing is assigned.
    if (Escape(*stored) == Escape(value)) return;
    *stored = value;
}

// Pads with zeros to at least three digits: 7 gives "Point007", which has the 8 characters
// PositionOfKey asks for.
QString PositionKey(int position) {
    return QStringLiteral("Point%1").arg(position, 3, 10, QLatin1Char('0'));
}
}  // namespace

// Expects the key in lower case already. "point012" gives 12 and "point 7x" gives 7, while
// "point000" and "point-12" give -1; "point12" is one character short and gives 0, a Name.
int CStringsImport::PositionOfKey(const QString& lowerKey) {
    if (lowerKey.size() != 8 || !lowerKey.startsWith(QLatin1String("point"))) return 0;
    qsizetype i = 5;
    // Past the end this gives a null character, which is no space, sign or digit, so the loops
    // below stop there without bounds checks of their own.
    const auto at = [&] { return i < lowerKey.size() ? lowerKey[i].unicode() : u'\0'; };
    while (at() == u' ' || (at() >= u'\t' && at() <= u'\r')) ++i;
    bool negative = false;
    if (at() == u'+' || at() == u'-') negative = lowerKey[i++] == u'-';
    int n = 0;
    for (; at() >= u'0' && at() <= u'9'; ++i) n = n * 10 + (at() - u'0');  // three digits at most
    return n > 0 && !negative ? n : -1;
}

// A null project gives an empty text, since the loop condition tests it first. The text is built
// in Unicode and turned into bytes once, at the end.
QByteArray ExportProjectStrings(CQuartoProject* project) {
    QString text;
    for (int i = 0; project && i < project->GetPageCount(); ++i) {
        CPage* page = project->GetPage(i);
        if (i > 0) text += kLineEnd;
        text += QStringLiteral("[Page:%1]").arg(page->m_unique) + kLineEnd;
        text += QStringLiteral("Caption=") + Escape(page->m_caption) + kLineEnd;
        text += QStringLiteral("Text=") + Escape(page->m_text) + kLineEnd;
        text += QStringLiteral("Help=") + Escape(page->m_help) + kLineEnd;
        for (int j = 0; j < page->GetPointCount(); ++j) {
            CBasePoint* point = page->GetPoint(j);
            // A Name the import would read as a position (8 characters, "point" first) is
            // written as the point's own position, so that its texts come back to it and
            // not to the point at the position its Name spells.
            const bool positional = point->m_name.isEmpty() ||
                                    CStringsImport::PositionOfKey(point->m_name.toLower()) != 0;
            // j counts from 0 and positions from 1: a point named "POINT003" that stands first on
            // its page is written as "Point001".
            const QString key = positional ? PositionKey(j + 1) : point->m_name;
            text += key + QStringLiteral(".Caption=") + Escape(point->m_caption) + kLineEnd;
            text += key + QStringLiteral(".Help=") + Escape(point->m_help) + kLineEnd;
            if (auto* layout = dynamic_cast<CLayoutPoint*>(point))
                text += key + QStringLiteral(".Text=") + Escape(layout->m_text) + kLineEnd;
        }
    }
    return ToAnsi(text);
}

// The number ends at the first character that is no digit, so the "]" still on the text does no
// harm: "0x1F]" gives 31 and "010]" gives 10. "-1" wraps to 4294967295. On FALSE *id is left as it
// was.
BOOL CStringsImport::ParsePageId(const QString& text, uint32_t* id) {
    qsizetype i = 0;
    while (i < text.size() && (text[i] == u' ' || text[i] == u'\t')) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == u'-' || text[i] == u'+')) negative = text[i++] == u'-';
    int base = 10;
    if (i + 1 < text.size() && text[i] == u'0' && (text[i + 1] == u'x' || text[i + 1] == u'X')) {
        base = 16;
        i += 2;
    }
    uint32_t value = 0;
    bool any = false;
    for (; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        int digit = -1;
        if (c >= u'0' && c <= u'9')
            digit = c - u'0';
        else if (base == 16 && c >= u'a' && c <= u'f')
            digit = c - u'a' + 10;
        else if (base == 16 && c >= u'A' && c <= u'F')
            digit = c - u'A' + 10;
        if (digit < 0) break;
        value = value * uint32_t(base) + uint32_t(digit);  // wraps into 32 bits
        any = true;
    }
    // "0x" alone ends here: its prefix was skipped but no digit followed.
    if (!any) return FALSE;
    *id = negative ? uint32_t(0u - value) : value;
    return TRUE;
}

void CStringsImport::ReadLine(const QString& line) {
    if (line.isEmpty() || line[0] == u';' || line[0] == u'#') return;
    if (line[0] == u'[') {
        // Cleared before the id is read: after a header with a bad or unknown id the page stays
        // null, and the lines below it are skipped instead of changing the previous page.
        m_page = nullptr;
        m_replace.clear();
        if (line.startsWith(QLatin1String("[Page:"))) {
            uint32_t id = 0;
            if (ParsePageId(line.mid(6), &id)) {
                BuildIndex();
                m_page = m_pagesById.value(id, nullptr);
            }
        }
        return;
    }
    // The search starts at 1 so that a key has at least one character. The first "=" after that
    // divides the line: "Help=a=b" gives the value "a=b".
    const qsizetype eq = line.indexOf(u'=', 1);
    if (eq < 0 || !m_page) return;
    const QString key = line.left(eq).trimmed().toLower();
    QString value = line.mid(eq + 1).trimmed();
    // Done after trimming, so a break at either end of a value survives: "{n}Yes" keeps its
    // leading CR LF.
    value.replace(kBreak, kLineEnd);
    if (key == QLatin1String("caption"))
        TakeText(&m_page->m_caption, value);
    else if (key == QLatin1String("text"))
        TakeText(&m_page->m_text, value);
    else if (key == QLatin1String("help"))
        TakeText(&m_page->m_help, value);
    else
        ReadPointLine(key, value);
}

// Needs a current page, which ReadLine has checked. "point002.caption" is divided into the point
// key "point002" and the attribute "caption"; an attribute not listed below changes nothing.
void CStringsImport::ReadPointLine(const QString& key, const QString& value) {
    const qsizetype dot = key.indexOf(u'.', 1);
    if (dot < 0) return;
    const QString pointKey = key.left(dot);
    const QString attribute = key.mid(dot + 1);
    CBasePoint* point = nullptr;
    if (const int position = PositionOfKey(pointKey); position != 0) {
        point = position > 0 ? m_page->GetPoint(position - 1) : nullptr;
    } else {
        BuildIndex();
        point = m_pointsByName.value(pointKey.toCaseFolded(), nullptr);
        // The table spans the whole project, so a Name may lead to a point of another page; such a
        // line does not count in this section.
        if (point && point->GetPage() != m_page) point = nullptr;
    }
    if (!point) return;
    if (attribute == QLatin1String("caption")) {
        TakeText(&point->m_caption, value);
    } else if (attribute == QLatin1String("help")) {
        TakeText(&point->m_help, value);
    } else if (attribute == QLatin1String("replace")) {
        // Not tied to this point: a later "with" line may name another point of the section, and
        // several may use the same search text.
        m_replace = value;
    } else if (attribute == QLatin1String("with")) {
        if (m_replace.isEmpty()) return;
        if (auto* drop = dynamic_cast<CDropListPoint*>(point))
            drop->ReplaceInItems(m_replace, value);
        else if (auto* selection = dynamic_cast<CSelectionPoint*>(point))
            selection->ReplaceInItems(m_replace, value);
    } else if (attribute == QLatin1String("text")) {
        if (auto* layout = dynamic_cast<CLayoutPoint*>(point)) TakeText(&layout->m_text, value);
    }
}

// The tables hold plain pointers and are filled once, so pages and points must not be removed or
// renamed while this importer is in use.
void CStringsImport::BuildIndex() {
    if (m_indexed) return;
    m_indexed = true;
    for (int i = 0; i < m_project->GetPageCount(); ++i) {
        CPage* page = m_project->GetPage(i);
        // Tested first because QHash::insert would replace the earlier entry, and the first one
        // has to win.
        if (!m_pagesById.contains(page->m_unique)) m_pagesById.insert(page->m_unique, page);
        for (int j = 0; j < page->GetPointCount(); ++j) {
            CBasePoint* point = page->GetPoint(j);
            const QString key = point->m_name.toCaseFolded();
            if (!key.isEmpty() && !m_pointsByName.contains(key)) m_pointsByName.insert(key, point);
        }
    }
}

// The reason for a refusal is dropped here; the caller learns only whether the bytes were read.
BOOL CStringsImport::ReadFile(const QString& path, QByteArray* bytes) {
    return ReadRegularFile(path, uint64_t(kMaxStringsFileBytes), bytes) == FileRefusal::none
               ? TRUE
               : FALSE;
}

// toLatin1 turns the characters back into the bytes they came from, so that FromAnsi can decode
// them: byte 0x80 becomes the euro sign.
void CStringsImport::ReadAll(const QByteArray& bytes) {
    CMemFile file(reinterpret_cast<const BYTE*>(bytes.constData()), size_t(bytes.size()));
    QString line;
    // The line reader gives one character per byte: the bytes are Windows-1252.
    while (ReadTextFileLine(file, line)) ReadLine(FromAnsi(line.toLatin1()));
}
