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
                if (t.lower == u"rem") {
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
            if (c == '&' && pos_ + 1 < src_.size() &&
                (src_[pos_ + 1] == 'h' || src_[pos_ + 1] == 'H' || src_[pos_ + 1] == 'o' ||
                 src_[pos_ + 1] == 'O' || isDigit(src_[pos_ + 1]))) {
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

    // &Hxxxx, &Oooo and &ooo: at most 16 bits is an Integer, else a Long, both
    // reinterpreted as signed (so &HFFFF is -1).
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
            char16_t c = src_[pos_];
            int d = -1;
            if (isDigit(c)) d = c - '0';
            else if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
            else if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
            if (d < 0 || d >= base) break;
            v = v * base + d;
            if (v > 0xFFFFFFFFull) ThrowAt(kErrInvalidNumber, t.line, t.column);
            ++digits;
            ++pos_;
        }
        if (pos_ < src_.size() && src_[pos_] == '&') ++pos_;  // optional type suffix
        if (digits == 0) ThrowAt(kErrSyntax, t.line, t.column);
        t.kind = Tok::Integer;
        if (v <= 0xFFFF) {
            t.ival = static_cast<int16_t>(static_cast<uint16_t>(v));
            t.vt = 2;
        } else {
            t.ival = static_cast<int32_t>(static_cast<uint32_t>(v));
            t.vt = 3;
        }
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
        case '=': return Op::Eq;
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
