// The Cascadel's table: named columns and the items (rows) under them, the
// format texts that refer to columns as "<% Name %>", the stored form of the
// items and the item text files. Nothing here knows about the host: the point,
// the property pages, the benchmark and the fuzz target share it.
//
// Stored item text (the project keeps it in chunks, see CascadelPoint.cpp):
// for every item, for every column in order, the item's text for that column
// followed by one TAB, so an item takes exactly as many TAB-ended fields as
// there are columns. A TAB never stands inside a text (it becomes a blank
// wherever a text enters the table), so the handheld splits the same fields.
//
//   columns Display, Value; items ("Red", "r"), ("Blue", "b")
//   -> "Red\tr\tBlue\tb\t"
//
// Item text files: lines ended by LF (CR dropped); a first two bytes FF FE or
// FE FF mark UTF-16 (little- or big-endian) after them, else the bytes are
// Windows-1252 text. The separator is chosen on the first line: TAB when it
// holds one, else a comma when it holds one, else TAB. Every line, an empty one
// too, is one item; its fields are trimmed, those beyond the column count
// dropped; quotation marks mean nothing. A last line without LF counts.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

namespace cascadel {

struct CCascadelColumn {
    QString name;
    // The point that receives this column's value of the chosen items; empty = none.
    QString point;
};

// One text per column, in column order; a missing text reads as empty.
using CCascadelItem = QStringList;

using ColumnList = std::vector<CCascadelColumn>;
using ItemList = std::vector<CCascadelItem>;

// The text of column (empty for a column the item lacks or -1).
inline const QString& ItemText(const CCascadelItem& item, int column) {
    static const QString empty;
    return column >= 0 && column < item.size() ? item[column] : empty;
}
// A text as the table keeps it: every TAB a blank.
QString TableText(QString text);
// Sizes every item to count texts.
void SizeItems(ItemList& items, int count);

// The first column whose name equals name, case aside; -1 when none.
int FindColumn(const ColumnList& columns, const QString& name);
// The column format consists of ("<% Name %>" or "<%Name%>", case aside), else -1.
int ResolveSingleColumn(const ColumnList& columns, const QString& format);
// The text of format for item: with cached >= 0 the item's text of that column;
// otherwise every "<% name %>" replaced by the text of the column of that name
// (or "(name: not found)"), in one pass from left to right, so that a text put
// in is never read again as a reference. Scanning stops where no "%>" follows
// the next "<%".
QString ExpandFormat(const ColumnList& columns, const CCascadelItem& item, const QString& format,
                     int cached = -1);

// Whether entry is one whole entry of a multiple selection's value (entries
// each followed by ";", blanks aside). An empty entry is never one.
bool HasEntry(const QString& value, const QString& entry);

// The stored item text, and the items read back from it (at most count items,
// columnCount fields each; a text that ends inside an item leaves that item's
// remaining fields empty and ends the items; without columns there are none).
QString JoinItemText(const ItemList& items, int columnCount);
void ParseItemText(const QString& text, int32_t count, int columnCount, ItemList& out);
// The text cut into chunks of at most kChunkSize characters.
inline constexpr qsizetype kChunkSize = 65520;
QStringList SplitChunks(const QString& text);

// Bounds of an item file: what the point refuses to load.
struct CItemFileLimits {
    qint64 maxBytes = qint64(256) << 20;
    qsizetype maxItems = 2'000'000;
    qsizetype maxLineChars = qsizetype(1) << 20;
};
enum class ItemFileResult { Loaded, TooLarge };
// Appends one item per line of bytes (the file's whole contents) to out, each
// sized to columnCount. Beyond the limits nothing is appended.
ItemFileResult ParseItemFile(const QByteArray& bytes, int columnCount, ItemList& out,
                             const CItemFileLimits& limits = {});
// The rows as an item file: fields joined by TAB, lines ended by CR LF; in
// Windows-1252 when every text fits it, else UTF-16LE after FF FE.
QByteArray FormatItemFile(const std::vector<QStringList>& rows);

// Filtering: the entries of the drop list, each an item's index and display text.
struct CListEntry {
    int item;
    QString display;
};
// filterColumn -2: no filter; otherwise an item passes when its text of that
// column equals filterValue, case aside.
inline constexpr int kNoFilter = -2;
std::vector<CListEntry> BuildEntries(const ColumnList& columns, const ItemList& items,
                                     int filterColumn, const QString& filterValue,
                                     const QString& displayFormat, int displayCache);

}  // namespace cascadel
