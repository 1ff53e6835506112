/*
 * Turns vCard text into cards holding ordered property lists, and looks properties up by name and
 * type. ReadVCardFolder passes the decoded text of each file it could read to ParseVCards, which
 * joins folded lines and hands those inside a card to ParseLine. Escapes stay in place until a
 * value has been cut into components, because an escaped separator would otherwise look like a
 * real one.
 */
#include "platform/contacts/VCard.h"

#include "platform/mfc/File.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace {

// Splits at sep where it is not escaped by a backslash; the pieces keep their escapes.
QStringList SplitUnescaped(const QString& s, QChar sep) {
    QStringList out;
    QString piece;
    for (qsizetype i = 0; i < s.size(); ++i) {
        const QChar c = s.at(i);
        // An escaped pair is copied whole, so its second character is not tested as a separator:
        // "a\;b;c" gives "a\;b" and "c".
        if (c == u'\\' && i + 1 < s.size()) {
            piece += c;
            piece += s.at(++i);
        } else if (c == sep) {
            out << piece;
            piece.clear();
        } else {
            piece += c;
        }
    }
    // The last piece is added even when empty, so the result has at least one element, which
    // ParseLine relies on when it takes the name.
    out << piece;
    return out;
}

QString Unescape(const QString& s) {
    QString out;
    out.reserve(s.size());
    for (qsizetype i = 0; i < s.size(); ++i) {
        if (s.at(i) == u'\\' && i + 1 < s.size()) {
            const QChar n = s.at(++i);
            out += (n == u'n' || n == u'N') ? QChar(u'\n') : n;
        } else {
            out += s.at(i);
        }
    }
    return out;
}

// A parameter value without its surrounding double quotes.
QString Unquote(const QString& s) {
    // The size test keeps a lone quote from counting as both the opening and the closing one.
    if (s.size() >= 2 && s.startsWith(u'"') && s.endsWith(u'"')) return s.mid(1, s.size() - 2);
    return s;
}

// The position of the ":" that ends the name and parameters (not inside a quoted value).
qsizetype ValueStart(const QString& line) {
    bool quoted = false;
    for (qsizetype i = 0; i < line.size(); ++i) {
        if (line.at(i) == u'"')
            quoted = !quoted;
        else if (line.at(i) == u':' && !quoted)
            return i;
    }
    return -1;
}

bool ParseLine(const QString& line, VCardProperty* out) {
    const qsizetype colon = ValueStart(line);
    // Refuses a line with no colon (-1) as well as one with nothing before it (0).
    if (colon <= 0) return false;
    QStringList head = SplitUnescaped(line.left(colon), u';');
    QString name = head.takeFirst().trimmed();
    // Drops the group: "item1.EMAIL" becomes "EMAIL".
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot >= 0) name = name.mid(dot + 1);
    if (name.isEmpty()) return false;
    out->name = name.toUpper();
    out->types.clear();
    for (const QString& param : head) {
        const qsizetype eq = param.indexOf(u'=');
        // A parameter without "=" counts as a type, so "TEL;HOME:" and "TEL;TYPE=home:" both give
        // "home".
        const QString pname = eq < 0 ? QStringLiteral("TYPE") : param.left(eq).trimmed();
        if (pname.compare(u"TYPE", Qt::CaseInsensitive) != 0) continue;
        for (const QString& t : SplitUnescaped(eq < 0 ? param : param.mid(eq + 1), u','))
            out->types << Unquote(t.trimmed()).toLower();
    }
    out->components.clear();
    // An empty value still yields one empty component.
    for (const QString& c : SplitUnescaped(line.mid(colon + 1), u';'))
        out->components << Unescape(c);
    return true;
}

}  // namespace

// Both comparisons are exact, so callers pass the name in upper case and the types in lower case,
// as ParseLine stores them. The pointer leads into properties and is good only while that vector
// is unchanged.
const VCardProperty* VCard::Find(const QString& name, const QStringList& types) const {
    for (const VCardProperty& p : properties) {
        if (p.name != name) continue;
        bool all = true;
        for (const QString& t : types) all = all && p.types.contains(t);
        if (all) return &p;
    }
    return nullptr;
}

std::vector<const VCardProperty*> VCard::All(const QString& name) const {
    std::vector<const VCardProperty*> out;
    for (const VCardProperty& p : properties)
        if (p.name == name) out.push_back(&p);
    return out;
}

QString VCard::Text(const QString& name) const {
    const VCardProperty* p = Find(name);
    return p && !p->components.isEmpty() ? p->components.first() : QString();
}

std::vector<VCard> ParseVCards(const QString& text) {
    // Unfold, then read line by line.
    QStringList lines;
    for (QString raw : text.split(u'\n')) {
        // The carriage return goes first, or it would end up inside a value when the next line is
        // joined on.
        if (raw.endsWith(u'\r')) raw.chop(1);
        // Just one leading blank is removed: "NOTE:ab" followed by " cd" gives "NOTE:abcd".
        if (!lines.isEmpty() && !raw.isEmpty() && (raw.at(0) == u' ' || raw.at(0) == u'\t'))
            lines.last() += raw.mid(1);
        else
            lines << raw;
    }
    std::vector<VCard> cards;
    bool inCard = false;
    for (const QString& line : lines) {
        const QString trimmed = line.trimmed();
        if (trimmed.compare(u"BEGIN:VCARD", Qt::CaseInsensitive) == 0) {
            // A second BEGIN before any END simply starts another card.
            cards.emplace_back();
            inCard = true;
            continue;
        }
        if (trimmed.compare(u"END:VCARD", Qt::CaseInsensitive) == 0) {
            inCard = false;
            continue;
        }
        if (!inCard) continue;
        VCardProperty p;
        if (ParseLine(line, &p)) cards.back().properties.push_back(std::move(p));
    }
    return cards;
}

bool ReadVCardFolder(const QString& folder, std::vector<VCard>* cards, qint64 maxFileBytes) {
    QDir dir(folder);
    // QDir takes an empty path as the current directory, hence the separate test.
    if (folder.isEmpty() || !dir.exists()) return false;
    // System entries too (FIFOs, devices, links to them): each is refused
    // below in so many words rather than left out without a trace.
    const QStringList files = dir.entryList({QStringLiteral("*.vcf"), QStringLiteral("*.VCF")},
                                            QDir::Files | QDir::System, QDir::Name);
    for (const QString& name : files) {
        const QString path = dir.filePath(name);
        QByteArray bytes;
        // A negative limit becomes 0 before the unsigned cast, which would otherwise turn -1 into
        // a huge one.
        const FileRefusal why =
            ReadRegularFile(path, uint64_t(std::max<qint64>(maxFileBytes, 0)), &bytes);
        if (why != FileRefusal::none) {
            qWarning("contacts: skipped: %s",
                     qPrintable(FileRefusalText(why, path, uint64_t(maxFileBytes),
                                                uint64_t(QFileInfo(path).size()))));
            continue;
        }
        // Cards are appended, so whatever the caller's vector already held stays.
        for (VCard& c : ParseVCards(QString::fromUtf8(bytes))) cards->push_back(std::move(c));
    }
    // True even when no file matched or all were skipped.
    return true;
}
