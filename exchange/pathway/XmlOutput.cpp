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
#include "exchange/pathway/OutputDialogs.h"

#include <QSet>

namespace {

bool IsXmlChar(char32_t c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
           (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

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

QString Element(const QString& indent, const QString& name, const QString& text) {
    return indent + QLatin1Char('<') + name + QLatin1Char('>') + text + QStringLiteral("</") +
           name + QLatin1Char('>');
}

}  // namespace

QString EscapeXml(const QString& text, BOOL value) {
    QString out;
    out.reserve(text.size() + text.size() / 8);
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar ch = text.at(i);
        char32_t c = ch.unicode();
        if (ch.isHighSurrogate() && i + 1 < n && text.at(i + 1).isLowSurrogate()) {
            c = QChar::surrogateToUcs4(ch, text.at(i + 1));
            ++i;
        } else if (ch.isSurrogate()) {
            continue;  // half a pair is no character
        }
        switch (c) {
        case '\n': out += QLatin1String("<br/>"); continue;
        case '\r': continue;
        case '"': out += QLatin1String("&quot;"); continue;
        case '&': out += QLatin1String("&amp;"); continue;
        case '\'': out += QLatin1String("&apos;"); continue;
        case '<': out += QLatin1String("&lt;"); continue;
        case '>': out += QLatin1String("&gt;"); continue;
        default: break;
        }
        if (!IsXmlChar(c)) continue;
        if (c >= 128 && value) {
            out += QStringLiteral("&#%1;").arg(uint(c));
        } else if (c > 0xFFFF) {
            out += QChar(QChar::highSurrogate(c));
            out += QChar(QChar::lowSurrogate(c));
        } else {
            out += QChar(char16_t(c));
        }
    }
    return out;
}

QString MakeXmlElementName(const QString& caption) {
    QString out;
    for (QChar ch : caption) {
        const char16_t c = ch.unicode();
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
            out += ch;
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

struct CXmlOutput::RunLayout {
    std::vector<XmlPage> pages;
};

BOOL CXmlOutput::Begin(CSession*) {
    auto run = std::make_shared<RunLayout>();
    run->pages = Layout(m_project, m_pagesAsElements != 0);
    m_run = std::move(run);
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
    const QString root = MakeXmlName(m_rootName);
    CXmlWriter w;
    w.Header();
    w.Line(QStringLiteral("<%1 UUID=\"%2\">").arg(root, SessionGuidText(session->GetGuid())));
    w.Line(Element(QString(), QStringLiteral("UnitID"), EscapeXml(session->GetUnitId(), FALSE)));
    QString text;
    // Outside a run (a caller that did not Begin) the layout is made here.
    const std::vector<XmlPage> own = m_run ? std::vector<XmlPage>() : Layout(m_project, m_pagesAsElements != 0);
    for (const XmlPage& page : m_run ? m_run->pages : own) {
        const bool open = !page.element.isEmpty();
        if (open) w.Line(QLatin1Char('<') + page.element + QLatin1Char('>'));
        const QString indent = open ? QStringLiteral(" ") : QString();
        for (const XmlPoint& p : page.points) {
            if (!GetSessionPointOutput(session, p.point, path, text, 0) && !p.point->m_required)
                continue;
            w.Line(Element(indent, p.name, EscapeXml(text, TRUE)));
        }
        if (open) w.Line(QStringLiteral("</") + page.element + QLatin1Char('>'));
    }
    w.Line(QStringLiteral("</") + root + QLatin1Char('>'));
    // Sent on through WriteFile: the caller may write it later.
    return WriteFile(path, w.Bytes());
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
        return QStringLiteral(" <ElementType name=\"%1\" content=\"textOnly\" model=\"closed\">"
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
