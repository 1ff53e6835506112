#include "platform/vbscript/Lexer.h"

#include <cmath>
#include <unordered_map>

#include "platform/vbscript/ScriptError.h"

namespace vbs {
namespace {

// ORDER KEYWORDS
const char* const kKeywordNames[] = {
    "",
    "and", "as", "byref", "byval", "call", "case", "class", "const", "default", "dim", "do",
    "each", "else", "elseif", "empty", "end", "eqv", "erase", "error", "exit", "explicit",
    "false", "for", "function", "get", "goto", "if", "imp", "in", "is", "let", "loop", "me",
    "mod", "new", "next", "not", "nothing", "null", "on", "option", "or", "preserve",
    "private", "property", "public", "redim", "resume", "select", "set", "step", "stop",
    "sub", "then", "to", "true", "until", "wend", "while", "with", "xor", "randomize",
    "execute", "executeglobal",
};
static_assert(sizeof(kKeywordNames) / sizeof(kKeywordNames[0]) ==
              static_cast<size_t>(Kw::Count_));

const std::unordered_map<std::u16string, Kw>& keywordMap() {
    static const std::unordered_map<std::u16string, Kw> map = [] {
        std::unordered_map<std::u16string, Kw> m;
        for (size_t i = 1; i < static_cast<size_t>(Kw::Count_); ++i) {
            std::u16string k;
            for (const char* p = kKeywordNames[i]; *p; ++p) k.push_back(char16_t(*p));
            m.emplace(k, static_cast<Kw>(i));
        }
        return m;
    }();
    return map;
}

bool isLetter(char16_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           (c >= 0xC0 && c != 0xD7 && c != 0xF7);
}
bool isDigit(char16_t c) { return c >= '0' && c <= '9'; }
bool isBlank(char16_t c) { return c == ' ' || c == '\t' || c == 0xA0 || c == 0x0B || c == 0x0C; }

constexpr size_t kMaxIdent = 255;

class Lexer {
public:
    Lexer(const std::u16string& s, int32_t firstLine) : src_(s), line_(firstLine) {}

    std::vector<Token> run() {
        std::vector<Token> out;
        bool space = false;
        while (pos_ < src_.size()) {
            char16_t c = src_[pos_];
            if (isBlank(c)) {
                ++pos_;
                space = true;
                continue;
            }
            Token t;
            t.line = line_;
            t.column = col();
            t.spaceBefore = space;
            space = false;
            if (c == '\r' || c == '\n') {
                newline();
                t.kind = Tok::Eol;
                if (out.empty() || out.back().kind != Tok::Eol) out.push_back(std::move(t));
                continue;
            }
            if (c == '\'') {
                skipToEol();
                continue;
            }
            if (c == '_' && continuation()) {
                space = true;
                continue;
            }
            if (isLetter(c)) {
                size_t start = pos_;
                while (pos_ < src_.size() &&
                       (isLetter(src_[pos_]) || isDigit(src_[pos_]) || src_[pos_] == '_'))
                    ++pos_;
                if (pos_ - start > kMaxIdent) ThrowAt(kErrIdentTooLong, t.line, t.column);
                t.kind = Tok::Ident;
                t.text = src_.substr(start, pos_ - start);
                t.lower = LowerName(t.text);
                // After a dot "rem" is a member name like any other keyword.
                bool afterDot = !out.empty() && out.back().kind == Tok::Op &&
                                out.back().op == Op::Dot;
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
                size_t end = src_.find_first_of(u"]\r\n", pos_ + 1);
                if (end == std::u16string::npos || src_[end] != ']')
                    ThrowAt(kErrExpRBracket, t.line, t.column);
                t.kind = Tok::Ident;
                t.text = src_.substr(pos_ + 1, end - pos_ - 1);
                t.lower = LowerName(t.text);
                pos_ = end + 1;
                out.push_back(std::move(t));
                continue;
            }
            if (isDigit(c) || (c == '.' && pos_ + 1 < src_.size() && isDigit(src_[pos_ + 1]) &&
                               !(t.spaceBefore == false && !out.empty() &&
                                 endsOperand(out.back())))) {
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
                size_t end = src_.find_first_of(u"#\r\n", pos_ + 1);
                if (end == std::u16string::npos || src_[end] != '#')
                    ThrowAt(kErrSyntax, t.line, t.column);
                t.kind = Tok::Date;
                t.text = src_.substr(pos_ + 1, end - pos_ - 1);
                pos_ = end + 1;
                out.push_back(std::move(t));
                continue;
            }
            if (c == ':') {
                ++pos_;
                t.kind = Tok::Colon;
                out.push_back(std::move(t));
                continue;
            }
            t.kind = Tok::Op;
            t.op = punct();
            if (t.op == Op::None) ThrowAt(kErrInvalidChar, t.line, t.column);
            out.push_back(std::move(t));
        }
        Token e;
        e.line = line_;
        e.column = col();
        e.kind = Tok::Eol;
        if (out.empty() || out.back().kind != Tok::Eol) out.push_back(e);
        e.kind = Tok::End;
        out.push_back(e);
        return out;
    }

private:
    int32_t col() const { return static_cast<int32_t>(pos_ - lineStart_); }

    static bool endsOperand(const Token& t) {
        return t.kind == Tok::Ident || (t.kind == Tok::Op && t.op == Op::RParen);
    }

    static int digitValue(char16_t c) {
        if (isDigit(c)) return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    // Whether the '&' at pos_ opens &H / &O / & octal literal rather than
    // being the concatenation operator: "&H" and "&O" need a digit of their
    // base after them ("x &hi" joins x and hi), and after an operand a bare
    // "&7" is a concatenation ("3"&4 is "34").
    bool startsRadixNumber(const std::vector<Token>& out) const {
        if (pos_ + 1 >= src_.size()) return false;
        char16_t n = src_[pos_ + 1];
        char16_t d = pos_ + 2 < src_.size() ? src_[pos_ + 2] : 0;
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
        if (src_[pos_] == '\r' && pos_ + 1 < src_.size() && src_[pos_ + 1] == '\n') ++pos_;
        ++pos_;
        ++line_;
        lineStart_ = pos_;
    }

    void skipToEol() {
        while (pos_ < src_.size() && src_[pos_] != '\r' && src_[pos_] != '\n') ++pos_;
    }

    // "_" followed only by blanks up to a line end joins the next line.
    bool continuation() {
        size_t p = pos_ + 1;
        while (p < src_.size() && isBlank(src_[p])) ++p;
        if (p < src_.size() && src_[p] != '\r' && src_[p] != '\n') return false;
        pos_ = p;
        if (pos_ < src_.size()) newline();
        return true;
    }

    void number(Token& t) {
        size_t start = pos_;
        bool real = false;
        while (pos_ < src_.size() && isDigit(src_[pos_])) ++pos_;
        if (pos_ < src_.size() && src_[pos_] == '.') {
            real = true;
            ++pos_;
            while (pos_ < src_.size() && isDigit(src_[pos_])) ++pos_;
        }
        if (pos_ < src_.size() && (src_[pos_] == 'e' || src_[pos_] == 'E')) {
            size_t p = pos_ + 1;
            if (p < src_.size() && (src_[p] == '+' || src_[p] == '-')) ++p;
            if (p < src_.size() && isDigit(src_[p])) {
                real = true;
                pos_ = p;
                while (pos_ < src_.size() && isDigit(src_[pos_])) ++pos_;
            } else {
                ThrowAt(kErrInvalidNumber, t.line, t.column);
            }
        }
        if (pos_ < src_.size() && (isLetter(src_[pos_]) || src_[pos_] == '_'))
            ThrowAt(kErrExpEndOfStatement, line_, col());
        std::string text;
        for (size_t i = start; i < pos_; ++i) text.push_back(static_cast<char>(src_[i]));
        double d = std::strtod(text.c_str(), nullptr);
        if (!std::isfinite(d)) ThrowAt(kErrInvalidNumber, t.line, t.column);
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
        ++pos_;
        int base = 8;
        if (src_[pos_] == 'h' || src_[pos_] == 'H') {
            base = 16;
            ++pos_;
        } else if (src_[pos_] == 'o' || src_[pos_] == 'O') {
            ++pos_;
        }
        uint64_t v = 0;
        size_t digits = 0;
        while (pos_ < src_.size()) {
            int d = digitValue(src_[pos_]);
            if (d < 0 || d >= base) break;
            v = v * base + d;
            if (v > 0xFFFFFFFFull) ThrowAt(kErrInvalidNumber, t.line, t.column);
            ++digits;
            ++pos_;
        }
        bool longSuffix = pos_ < src_.size() && src_[pos_] == '&';
        if (longSuffix) ++pos_;
        if (digits == 0) ThrowAt(kErrSyntax, t.line, t.column);
        t.kind = Tok::Integer;
        bool short16 = base == 16 ? digits <= 4 : v <= 0xFFFF;
        int32_t value = short16 ? static_cast<int16_t>(static_cast<uint16_t>(v))
                                : static_cast<int32_t>(static_cast<uint32_t>(v));
        if (longSuffix && short16) value = static_cast<int32_t>(v);
        t.ival = value;
        t.vt = value >= -32768 && value <= 32767 ? 2 : 3;
    }

    void string(Token& t) {
        ++pos_;
        std::u16string s;
        for (;;) {
            if (pos_ >= src_.size() || src_[pos_] == '\r' || src_[pos_] == '\n')
                ThrowAt(kErrUnterminatedString, line_, col());
            char16_t c = src_[pos_++];
            if (c == '"') {
                if (pos_ < src_.size() && src_[pos_] == '"') {
                    s.push_back('"');
                    ++pos_;
                    continue;
                }
                break;
            }
            s.push_back(c);
        }
        t.kind = Tok::String;
        t.text = std::move(s);
    }

    Op punct() {
        char16_t c = src_[pos_++];
        char16_t n = pos_ < src_.size() ? src_[pos_] : 0;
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
            if (n == '>') { ++pos_; return Op::Ge; }
            if (n == '<') { ++pos_; return Op::Le; }
            return Op::Eq;
        case '(': return Op::LParen;
        case ')': return Op::RParen;
        case ',': return Op::Comma;
        case '.': return Op::Dot;
        case '<':
            if (n == '>') { ++pos_; return Op::Ne; }
            if (n == '=') { ++pos_; return Op::Le; }
            return Op::Lt;
        case '>':
            if (n == '=') { ++pos_; return Op::Ge; }
            if (n == '<') { ++pos_; return Op::Ne; }
            return Op::Gt;
        default: --pos_; return Op::None;
        }
    }

    const std::u16string& src_;
    size_t pos_ = 0;
    size_t lineStart_ = 0;
    int32_t line_;
};

}  // namespace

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

const char* KeywordName(Kw k) noexcept { return kKeywordNames[static_cast<size_t>(k)]; }

std::vector<Token> Tokenize(const std::u16string& source, int32_t firstLine) {
    return Lexer(source, firstLine).run();
}

}  // namespace vbs
