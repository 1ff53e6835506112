// Reads the input as a Cascadel item file (a desktop file or an import) and as
// the stored item text of a project, with small bounds so that the refusals are
// reached. Whatever is read must hold no TAB inside a text and exactly the
// columns asked for, and the stored text of it must read back the same; every
// display format expands in bounded time.
#include "plugins/cascadel/CascadelTable.h"

#include <cstdlib>

using namespace cascadel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const int columns = data[0] % 5;
    const QByteArray bytes(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    CItemFileLimits limits;
    limits.maxBytes = 1 << 16;
    limits.maxItems = 512;
    limits.maxLineChars = 4096;
    ItemList items;
    const ItemFileResult result = ParseItemFile(bytes, columns, items, limits);
    if (result != ItemFileResult::Loaded && !items.empty()) abort();
    if (qsizetype(items.size()) > limits.maxItems) abort();
    for (const CCascadelItem& item : items) {
        if (item.size() != columns) abort();
        for (const QString& text : item)
            if (text.contains(QLatin1Char('\t')) || text.size() > limits.maxLineChars) abort();
    }
    ItemList back;
    ParseItemText(JoinItemText(items, columns), int32_t(items.size()), columns, back);
    if (columns > 0 && back != items) abort();

    // The same bytes as stored text, and as a format over the first item.
    const QString text = QString::fromLatin1(bytes);
    ItemList stored;
    ParseItemText(text, 1 << 20, columns, stored);
    for (const CCascadelItem& item : stored)
        if (item.size() != columns) abort();
    const ColumnList named = {{QStringLiteral("A"), {}}, {QStringLiteral("b"), {}}};
    const CCascadelItem first = stored.empty() ? CCascadelItem{} : stored.front();
    const QString expanded = ExpandFormat(named, first, text);
    qsizetype longest = 0;
    for (const QString& t : first) longest = std::max(longest, t.size());
    // One pass: every reference gives at most its column's text or its own note.
    if (expanded.size() > text.size() * (longest + 16) + 16) abort();
    (void)HasEntry(text, first.value(0));
    return 0;
}
