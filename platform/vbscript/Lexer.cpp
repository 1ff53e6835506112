/*
 * Scans the source once, front to back, and builds the token vector. Each pass of the loop in
 * run() picks a branch by the character at m_pos, and that branch moves m_pos forward or throws.
 * After construction only newline() changes m_line and m_lineStart, so a consumed line end must go
 * through it or later positions are wrong. The token emitted last settles some ambiguous
 * characters, such as '.' and '&'. A fault leaves through ThrowAt, so the caller gets a complete
 * vector or none.
 */
#include "platform/vbscript/Lexer.h"

#include <cmath>
#include <unordered_map>

#include "platform/vbscript/ScriptError.h"

namespace vbs {
namespace {

// ORDER KEYWORDS
const char* const kKeywordNames[] = {
    "",         "and",      "as",        "byref",    "byval",
    "call",     "case",     "class",     "const",    "default",
    "dim",      "do",       "each",      "else",     "elseif",
    "empty",    "end",      "eqv",       "erase",    "error",
    "exit",     "explicit", "false",     "for",      "function",
    "get",      "goto",     "if",        "imp",      "in",
    "is",       "let",      "loop",      "me",       "mod",
    "new",      "next",     "not",       "nothing",  "null",
    "on",       "option",   "or",        "preserve", "private",
    "property", "public",   "redim",     "resume",   "select",
    "set",      "step",     "stop",      "sub",      "then",
    "to",       "true",     "until",     "wend",     "while",
    "with",     "xor",      "randomize", "execute",  "executeglobal",
};
// Catches an entry added to only one of the two lists, but not two entries in swapped order: that
// would compile and give words the wrong code.
static_assert(sizeof(kKeywordNames) / sizeof(kKeywordNames[0]) == static_cast<size_t>(Kw::Count_));

// Built on first use and then shared; initialization of a function-local static is thread-safe.
const std::unordered_map<std::u16string, Kw>& keywordMap() {
    static const std::unordered_map<std::u16string, Kw> map = [] {
        std::unordered_map<std::u16string, Kw> m;
        // Starts at 1 because entry 0 is the empty name of Kw::None, which no word may match.
        for (size_t i = 1; i < static_cast<size_t>(Kw::Count_); ++i) {
            std::u16string k;
            for (const char* p = kKeywordNames[i]; *p; ++p) k.push_back(char16_t(*p));
            m.emplace(k, static_cast<Kw>(i));
        }
        return m;
    }();
    return map;
}

// From 0xC0 up every UTF-16 unit counts as a letter except the multiplication and division signs
// (0xD7, 0xF7), so names may use other scripts and surrogate pairs.
bool isLetter(char16_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           (c >= 0xC0 && c != 0xD7 && c != 0xF7);
}
bool isDigit(char16_t c) { return c >= '0' && c <= '9'; }
// Line ends are left out on purpose: they become tokens, while blanks only set spaceBefore.
bool isBlank(char16_t c) { return c == ' ' || c == '\t' || c == 0xA0 || c == 0x0B || c == 0x0C; }

constexpr size_t kMaxIdent = 255;

// Keeps a reference to the source, which must outlive the lexer. The position is never rewound, so
// one object serves one run().
class Lexer {
public:
    Lexer(const std::u16string& s, int32_t firstLine) : m_src(s), m_line(firstLine) {}

    std::vector<Token> run() {
        std::vector<Token> out;
        bool space = false;
        while (m_pos < m_src.size()) {
            char16_t c = m_src[m_pos];
            if (isBlank(c)) {
                ++m_pos;
                space = true;
                continue;
            }
            Token t;
            // The place is taken before anything is consumed, so it names the token's first
            // character even when the scan goes on from there.
            t.line = m_line;
            t.column = col();
            t.spaceBefore = space;
            space = false;
            if (c == '\r' || c == '\n') {
                newline();
                t.kind = Tok::Eol;
                // Line ends in a row collapse into one Eol, so blank and comment-only lines add no
                // further tokens; newline() has still counted them.
                if (out.empty() || out.back().kind != Tok::Eol) out.push_back(std::move(t));
                continue;
            }
            if (c == '\'') {
                // Stops in front of the line end, so the statement before the comment still gets
                // its Eol.
                skipToEol();
                continue;
            }
            // A '_' that does not continue the line falls through to punct() and is reported as an
            // invalid character, since names cannot start with it.
            if (c == '_' && continuation()) {
                space = true;
                continue;
            }
            if (isLetter(c)) {
                size_t start = m_pos;
                while (m_pos < m_src.size() &&
                       (isLetter(m_src[m_pos]) || isDigit(m_src[m_pos]) || m_src[m_pos] == '_'))
                    ++m_pos;
                if (m_pos - start > kMaxIdent) ThrowAt(kErrIdentTooLong, t.line, t.column);
                t.kind = Tok::Ident;
                t.text = m_src.substr(start, m_pos - start);
                t.lower = LowerName(t.text);
                // After a dot "rem" is a member name like any other keyword.
                bool afterDot =
                    !out.empty() && out.back().kind == Tok::Op && out.back().op == Op::Dot;
                // Compared as a whole word, so "remark" stays an ordinary name.
                if (t.lower == u"rem" && !afterDot) {
                    skipToEol();
                    continue;
                }
                auto it = keywordMap().find(t.lower);
                if (it != keywordMap().end()) t.kw = it->second;
                out.push_back(std::move(t));
                continue;
            }
            if (c == '[') {
                // Line ends are in the search set so that a missing ']' is reported here instead
                // of being matched on a later line. The token gets no keyword code: [end] is a
                // plain name.
                size_t end = m_src.find_first_of(u"]\r\n", m_pos + 1);
                if (end == std::u16string::npos || m_src[end] != ']')
                    ThrowAt(kErrExpRBracket, t.line, t.column);
                t.kind = Tok::Ident;
                t.text = m_src.substr(m_pos + 1, end - m_pos - 1);
                t.lower = LowerName(t.text);
                m_pos = end + 1;
                out.push_back(std::move(t));
                continue;
            }
            // ".5" is a number after an operator or a blank, but directly after a name or ')' the
            // dot is member access: "x = .5" gives a Float, "a.5" gives a, Dot and 5.
            if (isDigit(c) ||
                (c == '.' && m_pos + 1 < m_src.size() && isDigit(m_src[m_pos + 1]) &&
                 !(t.spaceBefore == false && !out.empty() && endsOperand(out.back())))) {
                number(t);
                out.push_back(std::move(t));
                continue;
            }
            if (c == '&' && startsRadixNumber(out)) {
                radixNumber(t);
                out.push_back(std::move(t));
                continue;
            }
            if (c == '"') {
                string(t);
                out.push_back(std::move(t));
                continue;
            }
            if (c == '#') {
                size_t end = m_src.find_first_of(u"#\r\n", m_pos + 1);
                if (end == std::u16string::npos || m_src[end] != '#')
                    ThrowAt(kErrSyntax, t.line, t.column);
                t.kind = Tok::Date;
                // The text is passed on as written; whether it forms a valid date is not checked
                // here.
                t.text = m_src.substr(m_pos + 1, end - m_pos - 1);
                m_pos = end + 1;
                out.push_back(std::move(t));
                continue;
            }
            if (c == ':') {
                ++m_pos;
                t.kind = Tok::Colon;
                out.push_back(std::move(t));
                continue;
            }
            t.kind = Tok::Op;
            t.op = punct();
            if (t.op == Op::None) ThrowAt(kErrInvalidChar, t.line, t.column);
            out.push_back(std::move(t));
        }
        // Even empty source yields Eol and End, so the last statement is always terminated and a
        // reader can stop at End.
        Token e;
        e.line = m_line;
        e.column = col();
        e.kind = Tok::Eol;
        if (out.empty() || out.back().kind != Tok::Eol) out.push_back(e);
        e.kind = Tok::End;
        out.push_back(e);
        return out;
    }

private:
    int32_t col() const { return static_cast<int32_t>(m_pos - m_lineStart); }

    // Keywords are Ident tokens too, so they count as operands here.
    static bool endsOperand(const Token& t) {
        return t.kind == Tok::Ident || (t.kind == Tok::Op && t.op == Op::RParen);
    }

    static int digitValue(char16_t c) {
        if (isDigit(c)) return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    // Whether the '&' at m_pos opens &H / &O / & octal literal rather than
    // being the concatenation operator: "&H" and "&O" need a digit of their
    // base after them ("x &hi" joins x and hi), and after an operand a bare
    // "&7" is a concatenation ("3"&4 is "34").
    bool startsRadixNumber(const std::vector<Token>& out) const {
        if (m_pos + 1 >= m_src.size()) return false;
        char16_t n = m_src[m_pos + 1];
        // Past the end of the text d is 0, which is no digit in either base, so a trailing "&H" is
        // not taken for a literal.
        char16_t d = m_pos + 2 < m_src.size() ? m_src[m_pos + 2] : 0;
        if (n == 'h' || n == 'H') return digitValue(d) >= 0;
        if (n == 'o' || n == 'O') return d >= '0' && d <= '7';
        if (!isDigit(n)) return false;
        bool afterOperand =
            !out.empty() && (endsOperand(out.back()) || out.back().kind == Tok::Integer ||
                             out.back().kind == Tok::Float || out.back().kind == Tok::String ||
                             out.back().kind == Tok::Date);
        return !afterOperand;
    }

    void newline() {
        // CR LF is one line end; a lone CR or LF also counts as one.
        if (m_src[m_pos] == '\r' && m_pos + 1 < m_src.size() && m_src[m_pos + 1] == '\n') ++m_pos;
        ++m_pos;
        ++m_line;
        m_lineStart = m_pos;
    }

    void skipToEol() {
        while (m_pos < m_src.size() && m_src[m_pos] != '\r' && m_src[m_pos] != '\n') ++m_pos;
    }

    // "_" followed only by blanks up to a line end joins the next line.
    bool continuation() {
        size_t p = m_pos + 1;
        while (p < m_src.size() && isBlank(m_src[p])) ++p;
        if (p < m_src.size() && m_src[p] != '\r' && m_src[p] != '\n') return false;
        m_pos = p;
        // At the end of the text there is no line to step over, and the '_' simply disappears.
        if (m_pos < m_src.size()) newline();
        return true;
    }

    // Reads digits, an optional fraction and an optional exponent, then converts the whole with
    // strtod. "1." and "1e3" are Floats although their values are whole. No sign is read: "-5" is
    // Minus and then 5.
    void number(Token& t) {
        size_t start = m_pos;
        bool real = false;
        while (m_pos < m_src.size() && isDigit(m_src[m_pos])) ++m_pos;
        if (m_pos < m_src.size() && m_src[m_pos] == '.') {
            real = true;
            ++m_pos;
            while (m_pos < m_src.size() && isDigit(m_src[m_pos])) ++m_pos;
        }
        if (m_pos < m_src.size() && (m_src[m_pos] == 'e' || m_src[m_pos] == 'E')) {
            size_t p = m_pos + 1;
            if (p < m_src.size() && (m_src[p] == '+' || m_src[p] == '-')) ++p;
            if (p < m_src.size() && isDigit(m_src[p])) {
                real = true;
                m_pos = p;
                while (m_pos < m_src.size() && isDigit(m_src[m_pos])) ++m_pos;
            } else {
                ThrowAt(kErrInvalidNumber, t.line, t.column);
            }
        }
        // Rejects a literal that runs into a word, such as "12ab", and places the error at the
        // 'a', not at the number.
        if (m_pos < m_src.size() && (isLetter(m_src[m_pos]) || m_src[m_pos] == '_'))
            ThrowAt(kErrExpEndOfStatement, m_line, col());
        std::string text;
        for (size_t i = start; i < m_pos; ++i) text.push_back(static_cast<char>(m_src[i]));
        double d = std::strtod(text.c_str(), nullptr);
        // An exponent too large for a double, as in 1e999, gives infinity and is refused.
        if (!std::isfinite(d)) ThrowAt(kErrInvalidNumber, t.line, t.column);
        // Whole numbers beyond 32 bits become Floats: 2147483647 is an Integer token, 2147483648 a
        // Float. Below that, 32767 gets VT_I2 and 32768 gets VT_I4.
        if (!real && d <= 2147483647.0) {
            t.kind = Tok::Integer;
            t.ival = static_cast<int32_t>(d);
            t.vt = t.ival <= 32767 ? 2 : 3;
        } else {
            t.kind = Tok::Float;
            t.dval = d;
        }
    }

    // &Hxxxx, &Oooo and &ooo. Up to four hex digits (or an octal value of
    // 16 bits) are a 16-bit pattern (&HFFFF is Integer -1); longer ones a
    // 32-bit pattern, an Integer when its signed value fits (&HFFFFFFFF is
    // -1), else a Long. The suffix '&' reads the pattern as 32 bits (&HFFFF&
    // is 65535); the literal is still an Integer when its value fits (&H10&).
    void radixNumber(Token& t) {
        ++m_pos;
        int base = 8;
        if (m_src[m_pos] == 'h' || m_src[m_pos] == 'H') {
            base = 16;
            ++m_pos;
        } else if (m_src[m_pos] == 'o' || m_src[m_pos] == 'O') {
            ++m_pos;
        }
        uint64_t v = 0;
        size_t digits = 0;
        while (m_pos < m_src.size()) {
            int d = digitValue(m_src[m_pos]);
            if (d < 0 || d >= base) break;
            v = v * base + d;
            // Checked after each digit, so v is at most 32 bits wide before the next
            // multiplication and the 64-bit arithmetic cannot wrap.
            if (v > 0xFFFFFFFFull) ThrowAt(kErrInvalidNumber, t.line, t.column);
            ++digits;
            ++m_pos;
        }
        bool longSuffix = m_pos < m_src.size() && m_src[m_pos] == '&';
        if (longSuffix) ++m_pos;
        // Reached by "&8" or "&9": startsRadixNumber accepts any decimal digit, but base 8 stops
        // at once.
        if (digits == 0) ThrowAt(kErrSyntax, t.line, t.column);
        t.kind = Tok::Integer;
        // Hex goes by the digits written, leading zeros included: &HFFFF is -1 but &H0FFFF is
        // 65535. Octal goes by the value, so &O177777 is -1.
        bool short16 = base == 16 ? digits <= 4 : v <= 0xFFFF;
        int32_t value = short16 ? static_cast<int16_t>(static_cast<uint16_t>(v))
                                : static_cast<int32_t>(static_cast<uint32_t>(v));
        if (longSuffix && short16) value = static_cast<int32_t>(v);
        t.ival = value;
        t.vt = value >= -32768 && value <= 32767 ? 2 : 3;
    }

    // A doubled quote stands for one quote: "a""b" gives a"b. A string cannot span lines, and an
    // unterminated one is reported where the line or text ends.
    void string(Token& t) {
        ++m_pos;
        std::u16string s;
        for (;;) {
            if (m_pos >= m_src.size() || m_src[m_pos] == '\r' || m_src[m_pos] == '\n')
                ThrowAt(kErrUnterminatedString, m_line, col());
            char16_t c = m_src[m_pos++];
            if (c == '"') {
                if (m_pos < m_src.size() && m_src[m_pos] == '"') {
                    s.push_back('"');
                    ++m_pos;
                    continue;
                }
                break;
            }
            s.push_back(c);
        }
        t.kind = Tok::String;
        t.text = std::move(s);
    }

    // Consumes one character, or two for a paired operator. For an unknown character it steps back
    // and returns Op::None, which run() turns into an error.
    Op punct() {
        char16_t c = m_src[m_pos++];
        char16_t n = m_pos < m_src.size() ? m_src[m_pos] : 0;
        switch (c) {
        case '+': return Op::Plus;
        case '-': return Op::Minus;
        case '*': return Op::Star;
        case '/': return Op::Slash;
        case '\\': return Op::Backslash;
        case '^': return Op::Caret;
        case '&': return Op::Amp;
        // "=>", "=<" and "><" are other spellings of ">=", "<=" and "<>".
        case '=':
            if (n == '>') {
                ++m_pos;
                return Op::Ge;
            }
            if (n == '<') {
                ++m_pos;
                return Op::Le;
            }
            return Op::Eq;
        case '(': return Op::LParen;
        case ')': return Op::RParen;
        case ',': return Op::Comma;
        case '.': return Op::Dot;
        case '<':
            if (n == '>') {
                ++m_pos;
                return Op::Ne;
            }
            if (n == '=') {
                ++m_pos;
                return Op::Le;
            }
            return Op::Lt;
        case '>':
            if (n == '=') {
                ++m_pos;
                return Op::Ge;
            }
            if (n == '<') {
                ++m_pos;
                return Op::Ne;
            }
            return Op::Gt;
        default: --m_pos; return Op::None;
        }
    }

    const std::u16string& m_src;
    size_t m_pos = 0;
    size_t m_lineStart = 0;
    int32_t m_line;
};

}  // namespace

// Upper and lower case lie 32 apart in both ranges. 0xD7 is skipped because it would turn into the
// division sign; letters beyond Latin-1 stay as they are, so their case matters in names.
char16_t LowerChar(char16_t c) noexcept {
    if (c >= 'A' && c <= 'Z') return c + 32;
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 32;
    return c;
}

std::u16string LowerName(std::u16string_view s) {
    std::u16string r(s);
    for (auto& c : r) c = LowerChar(c);
    return r;
}

// k must be below Kw::Count_, as the index is not checked; Kw::None gives an empty string.
const char* KeywordName(Kw k) noexcept { return kKeywordNames[static_cast<size_t>(k)]; }

// The tokens own their text, so they stay valid after source is gone. firstLine is the number
// given to the first line.
std::vector<Token> Tokenize(const std::u16string& source, int32_t firstLine) {
    return Lexer(source, firstLine).run();
}

}  // namespace vbs
