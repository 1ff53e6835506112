/*
 * Moves table rows between memory, the stored TAB-ended text and item files, and filters them into
 * drop-list entries. ParseItemFile decodes a whole file and appends its lines as items;
 * JoinItemText and SplitChunks produce the stored form, which ParseItemText reads back once the
 * chunks are joined. The result of ResolveSingleColumn can travel through BuildEntries to
 * ExpandFormat, so that a plain one-column format needs no scan per item. No state is kept between
 * calls, but the stored form depends on texts without TABs, which TableText provides.
 */
#include "plugins/cascadel/CascadelTable.h"

#include "platform/mfc/CodePage.h"

namespace cascadel {

namespace {

const QLatin1String kOpen("<%");
const QLatin1String kClose("%>");

bool Blank(QChar c) { return c.isSpace(); }

}  // namespace

// A TAB left inside a text would end its field early in JoinItemText's output and shift every
// later field by one column.
QString TableText(QString text) {
    text.replace(QLatin1Char('\t'), QLatin1Char(' '));
    return text;
}

void SizeItems(ItemList& items, int count) {
    // Shrinking drops the texts of the last columns, growing adds empty ones; a negative count is
    // taken as 0 and empties the items.
    for (CCascadelItem& item : items) item.resize(std::max(count, 0));
}

int FindColumn(const ColumnList& columns, const QString& name) {
    for (size_t i = 0; i < columns.size(); ++i)
        if (columns[i].name.compare(name, Qt::CaseInsensitive) == 0) return int(i);
    return -1;
}

// The index found is what ExpandFormat takes as cached. Text around the reference, as in "<% Name
// %>!", gives -1, and the format then has to be scanned for each item.
int ResolveSingleColumn(const ColumnList& columns, const QString& format) {
    for (size_t i = 0; i < columns.size(); ++i) {
        const QString& n = columns[i].name;
        if (format.compare(QStringLiteral("<% %1 %>").arg(n), Qt::CaseInsensitive) == 0 ||
            format.compare(QStringLiteral("<%%1%>").arg(n), Qt::CaseInsensitive) == 0)
            return int(i);
    }
    return -1;
}

QString ExpandFormat(const ColumnList& columns, const CCascadelItem& item, const QString& format,
                     int cached) {
    if (cached >= 0) return ItemText(item, cached);
    QString out;
    qsizetype at = 0;
    for (;;) {
        const qsizetype open = format.indexOf(kOpen, at);
        const qsizetype close = format.indexOf(kClose, at);
        if (open < 0 || close < 0 || close < open) break;
        // "<%>" is an opening whose "%>" shares its "%": look for the closing after it.
        const qsizetype end = close < open + 2 ? format.indexOf(kClose, open + 2) : close;
        if (end < 0) break;
        out += QStringView(format).mid(at, open - at);
        // With "<% Value %>" the name is "Value": the blanks inside the marks are trimmed, so any
        // number of them may stand there.
        const QString name = format.mid(open + 2, end - open - 2).trimmed();
        const int column = FindColumn(columns, name);
        out += column >= 0 ? ItemText(item, column) : QStringLiteral("(%1: not found)").arg(name);
        at = end + 2;
    }
    // Text after the last complete reference, an unclosed "<%" included, is copied unchanged.
    out += QStringView(format).mid(at);
    return out;
}

// Tries each place where entry occurs, steps outwards over blanks and accepts it only between
// semicolons or the ends of value. For "Red" in "Dark Red; Red;" the match at 5 fails because "k"
// stands before the blank, and the one at 10 succeeds. Unlike column names, entries are compared
// with case.
bool HasEntry(const QString& value, const QString& entry) {
    const QString e = entry.trimmed();
    if (e.isEmpty()) return false;
    for (qsizetype at = value.indexOf(e); at >= 0; at = value.indexOf(e, at + 1)) {
        qsizetype left = at;
        while (left > 0 && Blank(value.at(left - 1))) --left;
        qsizetype right = at + e.size();
        while (right < value.size() && Blank(value.at(right))) ++right;
        if ((left == 0 || value.at(left - 1) == u';') &&
            (right == value.size() || value.at(right) == u';'))
            return true;
    }
    return false;
}

// A first pass adds up the lengths, one extra per TAB, so that the text is allocated once even for
// a large table.
QString JoinItemText(const ItemList& items, int columnCount) {
    qsizetype size = 0;
    for (const CCascadelItem& item : items)
        for (int c = 0; c < columnCount; ++c) size += ItemText(item, c).size() + 1;
    QString text;
    text.reserve(size);
    for (const CCascadelItem& item : items)
        for (int c = 0; c < columnCount; ++c) {
            text += ItemText(item, c);
            text += QLatin1Char('\t');
        }
    return text;
}

void ParseItemText(const QString& text, int32_t count, int columnCount, ItemList& out) {
    if (columnCount <= 0) return;  // an item without fields would consume no text
    qsizetype at = 0;
    for (int32_t n = 0; n < count && at < text.size(); ++n) {
        CCascadelItem item;
        item.reserve(columnCount);
        for (int c = 0; c < columnCount; ++c) {
            // The text ended inside this item. With two columns, "Red\tr\tBlue" gives ("Red", "r")
            // and ("Blue", "").
            if (at >= text.size()) {
                item.append(QString());
                continue;
            }
            qsizetype tab = text.indexOf(QLatin1Char('\t'), at);
            // A last field without its TAB runs to the end; at then becomes size + 1, which is why
            // the tests use >= and < instead of equality.
            if (tab < 0) tab = text.size();
            item.append(text.mid(at, tab - at));
            at = tab + 1;
        }
        out.push_back(std::move(item));
    }
}

QStringList SplitChunks(const QString& text) {
    QStringList chunks;
    // A cut may fall inside a field, so chunks have to be joined again before parsing. 65521
    // characters give chunks of 65520 and 1; an empty text gives no chunk.
    for (qsizetype at = 0; at < text.size(); at += kChunkSize)
        chunks.append(text.mid(at, kChunkSize));
    return chunks;
}

namespace {

// The file's text: 2-byte units in the order the byte-order mark gives (an odd
// last byte dropped), else every byte a Windows-1252 character.
QString DecodeItemFile(const QByteArray& bytes) {
    const auto* p = reinterpret_cast<const uchar*>(bytes.constData());
    const qsizetype n = bytes.size();
    const bool little = n >= 2 && p[0] == 0xFF && p[1] == 0xFE;
    const bool big = n >= 2 && p[0] == 0xFE && p[1] == 0xFF;
    if (!little && !big) return FromAnsi(bytes);
    // The division drops an odd last byte, and the loop's i + 1 < n stops at the same unit: 5
    // bytes give one character, so the uninitialized text is filled exactly.
    QString text((n - 2) / 2, Qt::Uninitialized);
    char16_t* out = reinterpret_cast<char16_t*>(text.data());
    for (qsizetype i = 2; i + 1 < n; i += 2)
        *out++ = little ? char16_t(p[i] | p[i + 1] << 8) : char16_t(p[i] << 8 | p[i + 1]);
    return text;
}

}  // namespace

ItemFileResult ParseItemFile(const QByteArray& bytes, int columnCount, ItemList& out,
                             const CItemFileLimits& limits) {
    if (bytes.size() > limits.maxBytes) return ItemFileResult::TooLarge;
    const QString text = DecodeItemFile(bytes);
    const QStringView all(text);
    // Items collect here first, so that a limit exceeded on a late line leaves out untouched.
    ItemList read;
    // Only an estimate for the allocation: in UTF-16 a byte 0A can also be half of another
    // character.
    read.reserve(size_t(std::min<qsizetype>(bytes.count('\n') + 1, limits.maxItems)));
    QChar separator;
    // Declared outside the loop body because line may be a view into it until the fields have been
    // copied.
    QString cleaned;
    for (qsizetype at = 0; at < all.size();) {
        qsizetype end = all.indexOf(QLatin1Char('\n'), at);
        const bool last = end < 0;
        if (last) end = all.size();
        QStringView line = all.mid(at, end - at);
        at = end + 1;
        // Carriage returns are dropped: the one before the LF without a copy.
        if (line.endsWith(QLatin1Char('\r'))) line.chop(1);
        if (line.contains(QLatin1Char('\r'))) {
            cleaned = line.toString();
            cleaned.remove(QLatin1Char('\r'));
            line = cleaned;
        }
        // Reached when the text after the last LF held nothing but carriage returns; a file that
        // simply ends in LF leaves the loop through its condition.
        if (last && line.isEmpty()) break;  // an empty remainder is no line
        if (line.size() > limits.maxLineChars || qsizetype(read.size()) >= limits.maxItems)
            return ItemFileResult::TooLarge;
        // Set by the first line and kept for the rest: "a,b" selects the comma, "a,b\tc" the TAB.
        // A later line without the separator becomes one field.
        if (separator.isNull())
            separator = line.contains(QLatin1Char('\t')) || !line.contains(QLatin1Char(','))
                            ? QChar(u'\t')
                            : QChar(u',');
        CCascadelItem item;
        item.reserve(columnCount);
        for (qsizetype from = 0; item.size() < columnCount && from < line.size();) {
            qsizetype stop = line.indexOf(separator, from);
            if (stop < 0) stop = line.size();
            QString field = line.mid(from, stop - from).trimmed().toString();
            // Only a comma file can still hold a TAB inside a field; it has to become a blank
            // before the text enters the table.
            if (separator != u'\t' && field.contains(QLatin1Char('\t'))) field = TableText(field);
            item.append(std::move(field));
            from = stop + 1;
        }
        // Fills up short lines: "a," with three columns gives "a" and two empty texts.
        item.resize(std::max(columnCount, 0));
        read.push_back(std::move(item));
    }
    out.insert(out.end(), std::make_move_iterator(read.begin()),
               std::make_move_iterator(read.end()));
    return ItemFileResult::Loaded;
}

// Builds the whole text before choosing the encoding, since one character outside Windows-1252
// turns the entire file into UTF-16. Fields are joined as they stand, so a TAB or LF within one
// would read back as a break.
QByteArray FormatItemFile(const std::vector<QStringList>& rows) {
    QString text;
    for (const QStringList& row : rows) {
        text += row.join(QLatin1Char('\t'));
        text += QLatin1String("\r\n");
    }
    if (FitsAnsi(text)) return ToAnsi(text);
    QByteArray bytes("\xFF\xFE", 2);
    for (const QChar c : text) {
        // Low byte first, to match the FF FE mark: U+0416 is written as 16 04.
        bytes.append(char(c.unicode() & 0xFF));
        bytes.append(char(c.unicode() >> 8));
    }
    return bytes;
}

std::vector<CListEntry> BuildEntries(const ColumnList& columns, const ItemList& items,
                                     int filterColumn, const QString& filterValue,
                                     const QString& displayFormat, int displayCache) {
    std::vector<CListEntry> entries;
    for (size_t i = 0; i < items.size(); ++i) {
        const CCascadelItem& item = items[i];
        // Column -1 is not "no filter": its text reads as empty, so items pass only when
        // filterValue is empty too.
        if (filterColumn != kNoFilter &&
            ItemText(item, filterColumn).compare(filterValue, Qt::CaseInsensitive) != 0)
            continue;
        // The index refers to items, not to the position in the list: if only the third item
        // passes, entry 0 carries item 2.
        entries.push_back({int(i), ExpandFormat(columns, item, displayFormat, displayCache)});
    }
    return entries;
}

}  // namespace cascadel
