// The Cascadel's table on its own: format expansion, whole entries of a
// multiple selection, the stored item text and the item files with their
// encodings, separators and bounds.
#include "plugins/cascadel/CascadelTable.h"

#include <gtest/gtest.h>

using namespace cascadel;

namespace {

// Checks the table functions with literal input and exact expected results, with no window, host
// or project involved. A column's index in this list is also the index of its text in an item, so
// Value is 1 and reads "r" from {"Red", "r"}. Two round trips tie writers to readers: JoinItemText
// to ParseItemText for the stored record, FormatItemFile to ParseItemFile for files. Formats,
// filters and multiple selections are then checked against items of this same shape.
const ColumnList kColumns = {{"Display", ""}, {"Value", ""}, {"Price", ""}};

// Writes the byte order mark, then two bytes for each UTF-16 unit, the high one first when big is
// set: "a" becomes 61 00 in the little form and 00 61 in the big one.
QByteArray Utf16(const QString& text, bool big) {
    QByteArray b = big ? QByteArray("\xFE\xFF", 2) : QByteArray("\xFF\xFE", 2);
    for (QChar c : text) {
        const char hi = char(c.unicode() >> 8), lo = char(c.unicode() & 0xFF);
        b.append(big ? hi : lo);
        b.append(big ? lo : hi);
    }
    return b;
}

}  // namespace

TEST(CascadelTable, ExpandFormat) {
    const CCascadelItem item = {"Red", "r", "<% Display %>"};
    // A name starts right after the opening and runs to the next closing, so in "<%>x%>" the first
    // ">" belongs to the name ">x". White space around a name and its case do not count, and an
    // unknown name leaves a visible note.
    struct Case {
        const char* format;
        const char* expected;
    } cases[] = {
        {"<% Display %>", "Red"},
        {"<%display%>", "Red"},
        {"<%   VALUE\t%> = <% Display %>", "r = Red"},
        {"<% Colour %>", "(Colour: not found)"},
        {"plain text", "plain text"},
        {"", ""},
        {"a %> b <% Value %>", "a %> b <% Value %>"},  // a closing before the opening stops
        {"<% Value %> and <% Value", "r and <% Value"},
        {"<%>x%>", "(>x: not found)"},
        // A text put in is never read again as a reference: no loop, no growth.
        {"[<% Price %>]", "[<% Display %>]"},
        {"<%%>", "(: not found)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        EXPECT_EQ(ExpandFormat(kColumns, item, c.format), QString(c.expected));
    }
    // The item has one text while Price is column 2, so the reference gives nothing and only "!"
    // remains.
    EXPECT_EQ(ExpandFormat(kColumns, {"x"}, "<% Price %>!"), "!") << "missing text reads empty";
    // With a column index given the format is not read at all: index 1 returns "r", not the word
    // "ignored".
    EXPECT_EQ(ExpandFormat(kColumns, item, "ignored", 1), "r") << "the cached column";
}

// ResolveSingleColumn gives an index only when one reference is the whole format. It is stricter
// than ExpandFormat: two spaces before the name or one after the closing already give -1.
TEST(CascadelTable, SingleColumnAndFindColumn) {
    struct Case {
        const char* format;
        int column;
    } cases[] = {
        {"<% Display %>", 0},
        {"<%value%>", 1},
        {"<% PRICE %>", 2},
        {"<%  Price %>", -1},
        {"<% Price %> ", -1},
        {"<% Display %><% Value %>", -1},
        {"", -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ResolveSingleColumn(kColumns, c.format), c.column) << c.format;
    EXPECT_EQ(ResolveSingleColumn({}, "<% Display %>"), -1);
    EXPECT_EQ(FindColumn(kColumns, "price"), 2);
    // Names match whole, case aside; a prefix is not enough.
    EXPECT_EQ(FindColumn(kColumns, "Pric"), -1);
}

// "ba; " contains "a; " as plain text, so a substring search would tick the wrong entry. Entries
// are compared between separators, the space after ";" is optional, and an empty entry never
// matches.
TEST(CascadelTable, WholeEntriesOfAMultipleSelection) {
    struct Case {
        const char* value;
        const char* entry;
        bool found;
    } cases[] = {
        {"ba; ", "ba", true},   {"ba; ", "a", false},      {"ba; ", "b", false},
        {"a; ba; ", "a", true}, {"x; a b; ", "a b", true}, {"x;a;", "a", true},
        {"a", "a", true},       {"", "a", false},          {"a; ", "", false},
        {"ab; ", "a", false},   {"; ; ", " ", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(HasEntry(c.value, c.entry), c.found) << c.value << " / " << c.entry;
}

TEST(CascadelTable, StoredItemText) {
    ItemList items = {{"Red", "r"}, {"Blue"}, {}};
    // Each text is followed by a TAB and short items are filled up: three items of two columns
    // give six TABs.
    EXPECT_EQ(JoinItemText(items, 2), "Red\tr\tBlue\t\t\t\t");
    ItemList back;
    ParseItemText(JoinItemText(items, 2), 3, 2, back);
    ASSERT_EQ(back.size(), 3u);
    EXPECT_EQ(back[0], QStringList({"Red", "r"}));
    EXPECT_EQ(back[1], QStringList({"Blue", ""}));
    EXPECT_EQ(back[2], QStringList({"", ""}));

    // The count bounds the items; a text that ends inside an item ends them.
    back.clear();
    // Five texts in two columns make two full items and a third begun by "e", its second text
    // empty.
    ParseItemText("a\tb\tc\td\te", 5, 2, back);
    ASSERT_EQ(back.size(), 3u);
    EXPECT_EQ(back[2], QStringList({"e", ""}));
    back.clear();
    ParseItemText("a\tb\tc\td\t", 1, 2, back);
    EXPECT_EQ(back.size(), 1u);
    back.clear();
    ParseItemText("", 1000000, 2, back);
    EXPECT_TRUE(back.empty());
    // An item of no columns would take nothing from the text, so the end of the text could not
    // stop the count.
    ParseItemText("a\tb\t", 2000000000, 0, back);
    EXPECT_TRUE(back.empty()) << "no columns: no items, however many the count says";

    const QString text = QString(kChunkSize * 2 + 5, QLatin1Char('x'));
    const QStringList chunks = SplitChunks(text);
    ASSERT_EQ(chunks.size(), 3);
    EXPECT_EQ(chunks[0].size(), kChunkSize);
    EXPECT_EQ(chunks[2].size(), 5);
    // No text gives no chunk, not one empty chunk.
    EXPECT_TRUE(SplitChunks(QString()).isEmpty());
    EXPECT_EQ(TableText("a\tb\t"), "a b ");
}

TEST(CascadelTable, ItemFiles) {
    // The euro sign and the Cyrillic letters have two nonzero bytes, so a swapped byte order
    // shows; the comma splits the text into two columns.
    const QString wide =
        QString::fromUtf16(u"Z\u00fcrich\u20ac,\u041c\u043e\u0441\u043a\u0432\u0430");
    // The mark selects UTF-16, and without one the bytes are Windows-1252. A first line with
    // neither separator selects TAB. Comma fields are trimmed, texts beyond the column count are
    // dropped and missing ones read empty.
    struct Case {
        const char* name;
        QByteArray bytes;
        std::vector<QStringList> items;
    } cases[] = {
        {"tabs", "a\tb\tc\r\nd\te\n", {{"a", "b"}, {"d", "e"}}},
        {"commas", "a, b ,c\nd,e\n", {{"a", "b"}, {"d", "e"}}},
        {"first line decides", "a b\nc,d\te\n", {{"a b", ""}, {"c,d", "e"}}},
        {"comma file keeps no TAB", "a,b\nc\td,e\n", {{"a", "b"}, {"c d", "e"}}},
        {"empty line and no last LF", "a\tb\n\nc", {{"a", "b"}, {"", ""}, {"c", ""}}},
        {"separator at the end", "a,\n", {{"a", ""}}},
        {"quotes mean nothing", "\"a,b\",c\n", {{"\"a", "b\""}}},
        {"Windows-1252",
         "caf\xe9\t\x80\n",
         {{QString::fromUtf16(u"caf\u00e9"), QString::fromUtf16(u"\u20ac")}}},
        {"UTF-16LE",
         Utf16(wide + "\r\nx\n", false),
         {{wide.section(',', 0, 0), wide.section(',', 1)}, {"x", ""}}},
        {"UTF-16BE", Utf16(wide + "\n", true), {{wide.section(',', 0, 0), wide.section(',', 1)}}},
        {"mark alone", QByteArray("\xFF\xFE", 2), {}},
        {"odd byte at the end", Utf16("ab", false) + "c", {{"ab", ""}}},
        {"empty", "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ItemList out = {{"kept", "x"}};
        ASSERT_EQ(ParseItemFile(c.bytes, 2, out), ItemFileResult::Loaded);
        // A file with no text still counts as loaded and adds no item.
        ASSERT_EQ(out.size(), c.items.size() + 1);
        EXPECT_EQ(out[0], QStringList({"kept", "x"})) << "appended after what was there";
        for (size_t i = 0; i < c.items.size(); ++i) EXPECT_EQ(out[i + 1], c.items[i]) << i;
    }
}

// Line length counts characters, not bytes: "12345678" in UTF-16 takes 16 bytes and still fits the
// limit of 8, while nine characters do not.
TEST(CascadelTable, ItemFileBounds) {
    CItemFileLimits limits;
    limits.maxBytes = 64;
    limits.maxItems = 3;
    limits.maxLineChars = 8;
    struct Case {
        const char* name;
        QByteArray bytes;
        bool loaded;
    } cases[] = {
        {"within", "a\nb\nc\n", true},
        {"too many lines", "a\nb\nc\nd\n", false},
        {"line too long", "123456789\n", false},
        {"wide line too long", Utf16("123456789", false), false},
        {"wide within", Utf16("12345678\n", false), true},
        {"too many bytes", QByteArray(65, '\n'), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ItemList out = {{"kept"}};
        EXPECT_EQ(ParseItemFile(c.bytes, 1, out, limits) == ItemFileResult::Loaded, c.loaded);
        if (!c.loaded) {
            EXPECT_EQ(out.size(), 1u) << "nothing appended";
        }
    }
}

TEST(CascadelTable, ExportedFilesReadBack) {
    const std::vector<QStringList> ansi = {{"a", "caf\u00e9"}, {"", "b"}};
    // Every character here fits Windows-1252, so no mark is written; the empty first text still
    // leaves its TAB.
    EXPECT_EQ(FormatItemFile(ansi), QByteArray("a\tcaf\xe9\r\n\tb\r\n"));
    const std::vector<QStringList> wide = {{QString::fromUtf16(u"\u041c"), "x"}};
    const QByteArray bytes = FormatItemFile(wide);
    EXPECT_TRUE(bytes.startsWith("\xFF\xFE")) << "not lost to the code page";
    ItemList back;
    ASSERT_EQ(ParseItemFile(bytes, 2, back), ItemFileResult::Loaded);
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0], wide[0]);
}

TEST(CascadelTable, Entries) {
    const ItemList items = {{"Red", "r", "FR"}, {"Blue", "b", "fr"}, {"Green", "g", ""}};
    // Shows each entry as item index and text, since a filtered list must still lead back to the
    // right item: Green stays 2 when it is the only entry.
    auto displays = [&](int column, const QString& value) {
        QStringList out;
        for (const CListEntry& e : BuildEntries(kColumns, items, column, value, "<% Display %>", 0))
            out << QString("%1:%2").arg(e.item).arg(e.display);
        return out;
    };
    EXPECT_EQ(displays(kNoFilter, ""), QStringList({"0:Red", "1:Blue", "2:Green"}));
    EXPECT_EQ(displays(2, "fr"), QStringList({"0:Red", "1:Blue"}));
    // An empty value is a filter of its own, matching items whose text is empty; only kNoFilter
    // turns filtering off.
    EXPECT_EQ(displays(2, ""), QStringList({"2:Green"}));
    // A missing column reads empty for every item, so the empty value matches all of them and "x"
    // matches none.
    EXPECT_EQ(displays(-1, ""), QStringList({"0:Red", "1:Blue", "2:Green"})) << "no such column";
    EXPECT_EQ(displays(-1, "x"), QStringList());
}
