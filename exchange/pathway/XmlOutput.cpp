// The XML output: one document per session, and the XSD and XDR schemas that
// describe those documents. Every line ends in CR LF; the files are UTF-8, as
// their declaration says.
//
// Document:
//   <?xml version="1.0" encoding="UTF-8"?>
//   (empty line)
//   <ROOT UUID="GUID">
//   <UnitID>unit</UnitID>
//   <Page>                      a page with stored points, when pages are
//    <Point>value</Point>       elements and its caption gives a name
//   </Page>
//   </ROOT>
// Points of a page without an element stand directly under the root, with no
// leading blank. Line breaks in values are written as "<br/>".
#include "exchange/pathway/PathwayOutputs.h"

#include "core/BasePoint.h"
#include "core/Page.h"
#include "core/QuartoProject.h"
#include "core/Session.h"
#include "exchange/pathway/MarkupText.h"
#include "exchange/pathway/OutputDialogs.h"

#include <QSet>

#include <algorithm>
#include <cstring>
#include <functional>

namespace {

bool IsNameStart(char32_t c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' ||
           (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) ||
           (c >= 0x370 && c <= 0x37D) || (c >= 0x37F && c <= 0x1FFF) ||
           (c >= 0x200C && c <= 0x200D) || (c >= 0x2070 && c <= 0x218F) ||
           (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) ||
           (c >= 0xF900 && c <= 0xFDCF) || (c >= 0xFDF0 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0xEFFFF);
}

bool IsNameChar(char32_t c) {
    return IsNameStart(c) || c == '-' || c == '.' || (c >= '0' && c <= '9') || c == 0xB7 ||
           (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

// One stored point and the element name it is written under.
struct XmlPoint {
    CBasePoint* point;
    QString name;
};

// One page with stored points; element is empty when its points stand under
// the root.
struct XmlPage {
    QString element;
    std::vector<XmlPoint> points;
};

// The pages and points every document and schema lists, with their element
// names. Two points whose names come out the same (without regard to case, as
// session values are keyed) get "_2", "_3"... in page and point order, so that
// each keeps its own element and the source can tell them apart; pages do the
// same among themselves and against the points that stand directly under the
// root, so the schema never declares one element twice in a sequence.
// "UnitID" is taken.
std::vector<XmlPage> Layout(CQuartoProject* project, bool pagesAsElements) {
    std::vector<XmlPage> pages;
    if (!project) return pages;
    const std::vector<XmlPointElement> points = XmlPointElements(project);
    size_t next = 0;
    // The pages with stored points, in order, with their points and the base of
    // their element names.
    std::vector<QString> bases;
    QSet<QString> used{QStringLiteral("UnitID")};
    for (int i = 0; i < project->GetPageCount(); ++i) {
        CPage* page = project->GetPage(i);
        if (!page || page->GetStoredPointCount() == 0) continue;
        XmlPage out;
        while (next < points.size() && points[next].page == page) {
            out.points.push_back({points[next].point, points[next].name});
            ++next;
        }
        const QString base = pagesAsElements ? MakeXmlElementName(page->m_caption) : QString();
        if (base.isEmpty())
            for (const XmlPoint& p : out.points) used.insert(p.name);
        bases.push_back(base);
        pages.push_back(std::move(out));
    }
    for (size_t i = 0; i < pages.size(); ++i) {
        if (bases[i].isEmpty()) continue;
        QString name = bases[i];
        for (int n = 2; used.contains(name); ++n)
            name = bases[i] + QLatin1Char('_') + QString::number(n);
        used.insert(name);
        pages[i].element = name;
    }
    return pages;
}

// Lines of one file, written whole when it is closed.
class CXmlWriter {
public:
    void Line(const QString& text) {
        m_bytes += text.toUtf8();
        m_bytes += "\r\n";
    }
    void Header() {
        Line(QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"));
        Line(QString());
    }
    // A new file of that name (an existing one is replaced); it appears only
    // once it is complete, so a watched folder never sees half a document.
    BOOL Save(const QString& path) const { return COutputFile::Write(path, m_bytes); }
    const QByteArray& Bytes() const { return m_bytes; }

private:
    QByteArray m_bytes;
};

}  // namespace

QString EscapeXml(const QString& text, BOOL value) {
    QByteArray out;
    AppendMarkupText<XmlTextRules>(out, text, value != FALSE);
    return QString::fromUtf8(out);
}

QString MakeXmlElementName(const QString& caption) {
    QString out;
    for (QChar ch : caption) {
        const char16_t c = ch.unicode();
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) out += ch;
    }
    if (!out.isEmpty() && out.at(0).isDigit()) out.prepend(QLatin1Char('_'));
    return out;
}

QString MakeXmlName(const QString& name) {
    const QList<uint> chars = name.toUcs4();
    QString out;
    out.reserve(name.size() + 1);
    for (uint c : chars) {
        if (out.isEmpty() && !IsNameStart(c) && IsNameChar(c)) out += QLatin1Char('_');
        if (!IsNameChar(c)) {
            out += QLatin1Char('_');
        } else if (c > 0xFFFF) {
            out += QChar(QChar::highSurrogate(c));
            out += QChar(QChar::lowSurrogate(c));
        } else {
            out += QChar(char16_t(c));
        }
    }
    if (out.isEmpty()) out = QStringLiteral("_");
    return out;
}

std::vector<XmlPointElement> XmlPointElements(CQuartoProject* project) {
    std::vector<XmlPointElement> out;
    if (!project) return out;
    QSet<QString> used{CVariantMap::NormalizeKey(u"UnitID")};
    for (int i = 0; i < project->GetPageCount(); ++i) {
        CPage* page = project->GetPage(i);
        for (int j = 0; page && j < page->GetPointCount(); ++j) {
            CBasePoint* p = page->GetPoint(j);
            if (!p || !p->m_includeInDataStore || p->m_name.isEmpty()) continue;
            const QString base = MakeXmlName(p->m_name);
            QString name = base;
            for (int n = 2; used.contains(CVariantMap::NormalizeKey(name)); ++n)
                name = base + QLatin1Char('_') + QString::number(n);
            used.insert(CVariantMap::NormalizeKey(name));
            out.push_back({page, p, name});
        }
    }
    return out;
}

namespace {

// What a document is made of, apart from the session: the root and the
// element tags, as the bytes they are written as. It reaches nothing of the
// program, so that a document may be assembled on the file writer's thread.
struct CXmlShape {
    QByteArray root;
    struct Page {
        QByteArray open, close;  // "<Page>\r\n", "</Page>\r\n"; empty without an element
        size_t points = 0;       // how many of the points below are its own
    };
    struct Point {
        QByteArray open, close;  // " <Point>" (the blank inside a page), "</Point>\r\n"
    };
    std::vector<Page> pages;
    std::vector<Point> points;
};

// One session's part of a document, taken on the user-interface thread: the
// Unit ID and every written point's text one after the other in one buffer.
struct CXmlSnapshot {
    std::shared_ptr<const CXmlShape> shape;
    char guid[36];
    std::u16string text;
    size_t unitLength = 0;
    // Per point of the shape: where its text starts and how long it is; a
    // length of -1 leaves the point out.
    std::vector<std::pair<size_t, qsizetype>> spans;

    // The size of its document when every character is one byte and none is
    // escaped: what it is for the common text, and what the pathway's bounds
    // count as on its way.
    size_t DocumentSize() const {
        const CXmlShape& sh = *shape;
        size_t size = 96 + 2 * size_t(sh.root.size()) + text.size();
        for (const CXmlShape::Page& p : sh.pages) size += size_t(p.open.size() + p.close.size());
        for (size_t i = 0; i < spans.size(); ++i)
            if (spans[i].second >= 0)
                size += size_t(sh.points[i].open.size() + sh.points[i].close.size());
        return size;
    }
};

void Append(QByteArray& out, const QByteArray& bytes) { out.append(bytes); }

// The document of a snapshot, every byte as the lines of the document say.
QByteArray MakeDocument(const CXmlSnapshot& s) {
    const CXmlShape& shape = *s.shape;
    QByteArray out;
    // Room for a few escapes; the rest grows as it must.
    out.reserve(qsizetype(s.DocumentSize() + s.text.size() / 4));
    out.append("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<");
    Append(out, shape.root);
    out.append(" UUID=\"");
    out.append(s.guid, 36);
    out.append("\">\r\n<UnitID>");
    AppendMarkupText<XmlTextRules>(out, s.text.data(), qsizetype(s.unitLength), false);
    out.append("</UnitID>\r\n");
    size_t point = 0;
    for (const CXmlShape::Page& page : shape.pages) {
        Append(out, page.open);
        for (const size_t end = point + page.points; point < end; ++point) {
            const auto [at, length] = s.spans[point];
            if (length < 0) continue;
            Append(out, shape.points[point].open);
            AppendMarkupText<XmlTextRules>(out, s.text.data() + at, length, true);
            Append(out, shape.points[point].close);
        }
        Append(out, page.close);
    }
    out.append("</");
    Append(out, shape.root);
    out.append(">\r\n");
    return out;
}

}  // namespace

// The pages and points of the documents (the project cannot change while a
// run goes on), kept from run to run while the project's pages and points,
// their names and flags and the output's own options stay as they were.
struct CXmlOutput::RunLayout {
    std::vector<XmlPage> pages;
    std::shared_ptr<const CXmlShape> shape;
    // Per point of the shape: its point, and whether its text is the value
    // itself when that is a text (its class writes no file and has no text
    // of its own for it).
    struct Point {
        CBasePoint* point;
        bool plainText;
    };
    std::vector<Point> points;
    // The points' value keys in the value map's order, with their places in
    // points: a session's values are found in one walk along its map.
    std::vector<std::pair<QString, size_t>> keys;
    // What the layout was made from.
    QString rootName;
    int32_t pagesAsElements = 0;
    struct Seen {
        const void* object;
        QString text;
        int32_t flags;
    };
    std::vector<Seen> seen;

    static void Walk(CQuartoProject* project, const std::function<void(const Seen&)>& visit) {
        for (int i = 0; project && i < project->GetPageCount(); ++i) {
            CPage* page = project->GetPage(i);
            if (!page) continue;
            visit({page, page->m_caption, -1});
            for (int j = 0; j < page->GetPointCount(); ++j) {
                const CBasePoint* p = page->GetPoint(j);
                if (!p) continue;
                visit({p, p->m_name,
                       (p->m_includeInDataStore ? 1 : 0) | (p->m_required ? 2 : 0) |
                           (p->m_typeCode << 2)});
            }
        }
    }
    bool Fits(CQuartoProject* project, const QString& root, int32_t asElements) const {
        if (root != rootName || asElements != pagesAsElements) return false;
        size_t i = 0;
        bool same = true;
        Walk(project, [&](const Seen& now) {
            same = same && i < seen.size() && seen[i].object == now.object &&
                   seen[i].flags == now.flags && seen[i].text == now.text;
            ++i;
        });
        return same && i == seen.size();
    }
};

std::shared_ptr<const CXmlOutput::RunLayout> CXmlOutput::CurrentLayout() {
    if (m_layout && m_layout->Fits(m_project, m_rootName, m_pagesAsElements)) return m_layout;
    auto run = std::make_shared<RunLayout>();
    run->rootName = m_rootName;
    run->pagesAsElements = m_pagesAsElements;
    RunLayout::Walk(m_project, [&](const RunLayout::Seen& s) { run->seen.push_back(s); });
    run->pages = Layout(m_project, m_pagesAsElements != 0);
    auto shape = std::make_shared<CXmlShape>();
    shape->root = MakeXmlName(m_rootName).toUtf8();
    for (const XmlPage& page : run->pages) {
        const bool open = !page.element.isEmpty();
        CXmlShape::Page out;
        if (open) {
            out.open = '<' + page.element.toUtf8() + ">\r\n";
            out.close = "</" + page.element.toUtf8() + ">\r\n";
        }
        out.points = page.points.size();
        for (const XmlPoint& p : page.points) {
            const QByteArray name = p.name.toUtf8();
            shape->points.push_back({(open ? " <" : "<") + name + '>', "</" + name + ">\r\n"});
            run->keys.emplace_back(CVariantMap::NormalizeKey(p.point->m_name), run->points.size());
            run->points.push_back({p.point, p.point->m_typeCode != POINT_SKETCH &&
                                                p.point->m_typeCode != POINT_CUSTOM});
        }
        shape->pages.push_back(std::move(out));
    }
    std::sort(run->keys.begin(), run->keys.end());
    run->shape = std::move(shape);
    m_layout = std::move(run);
    return m_layout;
}

BOOL CXmlOutput::Begin(CSession*) {
    m_run = CurrentLayout();
    return TRUE;
}

BOOL CXmlOutput::Configure() { return OutputDialogs().ConfigureXml(this); }

BOOL CXmlOutput::End(BOOL) {
    m_run.reset();
    return TRUE;
}

BOOL CXmlOutput::ExportSession(CSession* session) {
    if (!session) return FALSE;
    QString path;
    if (!MakeOutputFileName(path, session)) return FALSE;
    // Outside a run (a caller that did not Begin) the layout is taken here.
    const std::shared_ptr<const RunLayout> run = m_run ? m_run : CurrentLayout();
    auto snap = std::make_shared<CXmlSnapshot>();
    snap->shape = run->shape;
    const QByteArray guid = SessionGuidText(session->GetGuid()).toLatin1();
    std::memcpy(snap->guid, guid.constData(), sizeof snap->guid);
    const QString& unit = session->GetUnitId();
    snap->text.assign(reinterpret_cast<const char16_t*>(unit.utf16()), size_t(unit.size()));
    snap->unitLength = snap->text.size();
    // The session's value of each point, found in one walk along both orders.
    std::vector<const VARIANT*> values(run->points.size(), nullptr);
    const CVariantMap& map = session->Values();
    auto key = run->keys.begin();
    for (auto at = map.GetStartPosition(); !map.IsEnd(at) && key != run->keys.end();) {
        if (at->first < key->first) {
            ++at;
        } else if (key->first < at->first) {
            ++key;
        } else {
            values[key->second] = &at->second;
            ++key;
        }
    }
    snap->spans.reserve(run->points.size());
    QString text;
    for (size_t i = 0; i < run->points.size(); ++i) {
        const RunLayout::Point& p = run->points[i];
        const VARIANT* v = values[i];
        const size_t at = snap->text.size();
        if (v && v->vt == VT_BSTR && p.plainText) {
            snap->text.append(reinterpret_cast<const char16_t*>(v->bstrVal),
                              SysStringLen(v->bstrVal));
        } else if (!v || v->vt == VT_EMPTY || v->vt == VT_NULL) {
            // No value: an empty element when the point is required.
            snap->spans.emplace_back(at, p.point->m_required ? 0 : -1);
            continue;
        } else if (GetSessionPointOutput(session, p.point, path, text, 0) || p.point->m_required) {
            snap->text.append(reinterpret_cast<const char16_t*>(text.utf16()), size_t(text.size()));
        } else {
            snap->spans.emplace_back(at, -1);
            continue;
        }
        snap->spans.emplace_back(at, qsizetype(snap->text.size() - at));
    }
    // Sent on through WriteFile: the caller may assemble and write it later,
    // on another thread.
    const size_t bytes = snap->DocumentSize();
    return WriteFile(
        path, [snap = std::move(snap)] { return MakeDocument(*snap); }, bytes);
}

BOOL CXmlOutput::WriteXsdSchema(const QString& path) {
    CXmlWriter w;
    w.Header();
    w.Line(QStringLiteral("<xsd:schema xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\">"));
    // Text elements hold line breaks as empty "br" elements, so their type is
    // mixed content rather than a plain string (which would refuse them).
    w.Line(QStringLiteral(" <xsd:complexType name=\"Text\" mixed=\"true\">"));
    w.Line(QStringLiteral("  <xsd:sequence>"));
    w.Line(QStringLiteral(
        "   <xsd:element name=\"br\" minOccurs=\"0\" maxOccurs=\"unbounded\"><xsd:complexType/>"
        "</xsd:element>"));
    w.Line(QStringLiteral("  </xsd:sequence>"));
    w.Line(QStringLiteral(" </xsd:complexType>"));
    w.Line(QStringLiteral(" <xsd:element name=\"%1\">").arg(MakeXmlName(m_rootName)));
    w.Line(QStringLiteral("  <xsd:complexType>"));
    w.Line(QStringLiteral("   <xsd:sequence>"));
    w.Line(QStringLiteral(
        "    <xsd:element name=\"UnitID\" type=\"Text\" minOccurs=\"0\" maxOccurs=\"1\"/>"));
    for (const XmlPage& page : Layout(m_project, m_pagesAsElements != 0)) {
        const bool open = !page.element.isEmpty();
        if (open) {
            w.Line(QStringLiteral("    <xsd:element name=\"%1\" minOccurs=\"0\" maxOccurs=\"1\">")
                       .arg(page.element));
            w.Line(QStringLiteral("     <xsd:complexType>"));
            w.Line(QStringLiteral("      <xsd:sequence>"));
        }
        for (const XmlPoint& p : page.points)
            w.Line(QStringLiteral("       <xsd:element name=\"%1\" type=\"Text\" "
                                  "minOccurs=\"0\" maxOccurs=\"1\"/>")
                       .arg(p.name));
        if (open) {
            w.Line(QStringLiteral("      </xsd:sequence>"));
            w.Line(QStringLiteral("     </xsd:complexType>"));
            w.Line(QStringLiteral("    </xsd:element>"));
        }
    }
    w.Line(QStringLiteral("   </xsd:sequence>"));
    w.Line(QStringLiteral("   <xsd:attribute name=\"UUID\" type=\"xsd:NMTOKEN\"/>"));
    w.Line(QStringLiteral("  </xsd:complexType>"));
    w.Line(QStringLiteral(" </xsd:element>"));
    w.Line(QStringLiteral("</xsd:schema>"));
    return w.Save(path);
}

BOOL CXmlOutput::WriteBizTalkSchema(const QString& path) {
    const QString root = MakeXmlName(m_rootName);
    const auto textType = [](const QString& name) {
        return QStringLiteral(
                   " <ElementType name=\"%1\" content=\"textOnly\" model=\"closed\">"
                   "<b:RecordInfo/></ElementType>")
            .arg(name);
    };
    const auto member = [](const QString& name) {
        return QStringLiteral("  <element type=\"%1\" maxOccurs=\"1\" minOccurs=\"0\"/>").arg(name);
    };
    const std::vector<XmlPage> pages = Layout(m_project, m_pagesAsElements != 0);
    CXmlWriter w;
    w.Header();
    w.Line(QStringLiteral("<Schema name=\"%1\" b:root_reference=\"%1\" b:standard=\"XML\" ")
               .arg(root) +
           QStringLiteral("xmlns=\"urn:schemas-microsoft-com:xml-data\" "
                          "xmlns:b=\"urn:schemas-microsoft-com:BizTalkServer\" "
                          "xmlns:d=\"urn:schemas-microsoft-com:datatypes\">"));
    w.Line(QStringLiteral(" <b:SelectionFields/>"));
    w.Line(textType(QStringLiteral("UnitID")));
    for (const XmlPage& page : pages) {
        for (const XmlPoint& p : page.points) w.Line(textType(p.name));
        if (page.element.isEmpty()) continue;
        w.Line(QStringLiteral(" <ElementType name=\"%1\" content=\"eltOnly\" model=\"closed\">")
                   .arg(page.element));
        w.Line(QStringLiteral("  <b:RecordInfo/>"));
        for (const XmlPoint& p : page.points) w.Line(member(p.name));
        w.Line(QStringLiteral(" </ElementType>"));
    }
    w.Line(QStringLiteral(" <ElementType name=\"%1\" content=\"eltOnly\" model=\"closed\">")
               .arg(root));
    w.Line(QStringLiteral("  <b:RecordInfo/>"));
    w.Line(QStringLiteral("  <AttributeType name=\"UUID\"><b:FieldInfo/></AttributeType>"));
    w.Line(QStringLiteral("  <attribute type=\"UUID\" required=\"no\"/>"));
    w.Line(member(QStringLiteral("UnitID")));
    for (const XmlPage& page : pages) {
        if (!page.element.isEmpty()) {
            w.Line(member(page.element));
            continue;
        }
        for (const XmlPoint& p : page.points) w.Line(member(p.name));
    }
    w.Line(QStringLiteral(" </ElementType>"));
    w.Line(QStringLiteral("</Schema>"));
    return w.Save(path);
}
