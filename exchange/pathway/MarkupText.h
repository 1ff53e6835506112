// Text for the HTML pages and the XML documents of the outputs, escaped in
// one pass straight into the bytes of the page or document: the five markup
// characters as references, line feed as the language's line break tag,
// carriage return dropped, every other character either as itself in UTF-8 or,
// above 127, as a numeric character reference of its code point (a surrogate
// pair as the one code point it encodes). The two languages differ only in
// what their rules below say.
#pragma once

#include <QByteArray>
#include <QChar>
#include <QString>

#include <cstring>

// HTML 3.2 pages: the page is plain ASCII (every character above 127 as a
// reference), control characters pass as they are.
struct HtmlTextRules {
    static constexpr char kLineBreak[] = "<br>\r\n";
    static constexpr char kApostrophe[] = "&#39;";
    static constexpr bool kXmlCharsOnly = false;
};

// XML 1.0 element content: control characters other than tab, half surrogate
// pairs and the non-characters U+FFFE and U+FFFF cannot be carried at all and
// are dropped.
struct XmlTextRules {
    static constexpr char kLineBreak[] = "<br/>";
    static constexpr char kApostrophe[] = "&apos;";
    static constexpr bool kXmlCharsOnly = true;
};

inline bool IsXmlChar(char32_t c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
           (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

// The n UTF-16 units at s escaped by Rules and appended to out; numeric:
// characters above 127 as references, else as UTF-8.
template <class Rules>
void AppendMarkupText(QByteArray& out, const char16_t* s, qsizetype n, bool numeric) {
    const qsizetype start = out.size();
    // At most 8 bytes a unit: "&#65533;" for one, "&#1114111;" for a pair,
    // "<br>\r\n" for a line feed.
    out.resize(start + 8 * n);
    char* o = out.data() + start;
    const auto put = [&o](const char* text, size_t size) {
        std::memcpy(o, text, size);
        o += size;
    };
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t ch = s[i];
        if (ch < 0x80) {
            switch (ch) {
            case '\n': put(Rules::kLineBreak, sizeof Rules::kLineBreak - 1); continue;
            case '\r': continue;
            case '"': put("&quot;", 6); continue;
            case '&': put("&amp;", 5); continue;
            case '\'': put(Rules::kApostrophe, sizeof Rules::kApostrophe - 1); continue;
            case '<': put("&lt;", 4); continue;
            case '>': put("&gt;", 4); continue;
            default: break;
            }
            if (!Rules::kXmlCharsOnly || ch >= 0x20 || ch == '\t') *o++ = char(ch);
            continue;
        }
        char32_t c = ch;
        if (QChar::isHighSurrogate(ch) && i + 1 < n && QChar::isLowSurrogate(s[i + 1])) {
            c = QChar::surrogateToUcs4(ch, s[i + 1]);
            ++i;
        }
        if (Rules::kXmlCharsOnly && !IsXmlChar(c)) continue;  // half a pair is none either
        if (numeric) {
            char digits[8];
            int d = 0;
            for (char32_t v = c; v; v /= 10) digits[d++] = char('0' + v % 10);
            *o++ = '&';
            *o++ = '#';
            while (d) *o++ = digits[--d];
            *o++ = ';';
        } else if (c < 0x800) {
            *o++ = char(0xC0 | (c >> 6));
            *o++ = char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            *o++ = char(0xE0 | (c >> 12));
            *o++ = char(0x80 | ((c >> 6) & 0x3F));
            *o++ = char(0x80 | (c & 0x3F));
        } else {
            *o++ = char(0xF0 | (c >> 18));
            *o++ = char(0x80 | ((c >> 12) & 0x3F));
            *o++ = char(0x80 | ((c >> 6) & 0x3F));
            *o++ = char(0x80 | (c & 0x3F));
        }
    }
    out.resize(o - out.data());
}

template <class Rules>
void AppendMarkupText(QByteArray& out, const QString& text, bool numeric) {
    AppendMarkupText<Rules>(out, reinterpret_cast<const char16_t*>(text.utf16()), text.size(),
                            numeric);
}
