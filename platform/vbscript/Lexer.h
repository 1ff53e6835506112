// VBScript lexer: turns source text into tokens, each with its 0-based line
// and character so that every later error can name its place.
//
// Statement ends (line ends and ':') are tokens; comments ('..., Rem ...) and
// line continuations (" _" before a line end) disappear here. Keywords are
// identifiers with a keyword code, because after a '.' any word is a member
// name (obj.End, Err.Raise).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vbs {

enum class Tok : uint8_t {
    End,      // end of text
    Eol,      // line end
    Colon,    // ':' statement separator
    Ident,    // word (kw says whether it is a keyword)
    Integer,  // integer literal: ival, with vt VT_I2 or VT_I4
    Float,    // real literal: dval
    String,   // text literal: text
    Date,     // #...# literal: text between the hashes
    Op,       // operator or punctuation: op
};

// Keyword codes. ORDER KEYWORDS: kKeywordNames in Lexer.cpp follows this enum.
enum class Kw : uint8_t {
    None,
    And,
    As,
    ByRef,
    ByVal,
    Call,
    Case,
    Class,
    Const,
    Default,
    Dim,
    Do,
    Each,
    Else,
    ElseIf,
    Empty,
    End,
    Eqv,
    Erase,
    Error,
    Exit,
    Explicit,
    False,
    For,
    Function,
    Get,
    GoTo,
    If,
    Imp,
    In,
    Is,
    Let,
    Loop,
    Me,
    Mod,
    New,
    Next,
    Not,
    Nothing,
    Null,
    On,
    Option,
    Or,
    Preserve,
    Private,
    Property,
    Public,
    ReDim,
    Resume,
    Select,
    Set,
    Step,
    Stop,
    Sub,
    Then,
    To,
    True,
    Until,
    Wend,
    While,
    With,
    Xor,
    Randomize,
    Execute,
    ExecuteGlobal,
    Count_
};

// Operator codes for Tok::Op.
enum class Op : uint8_t {
    None,
    Plus,
    Minus,
    Star,
    Slash,
    Backslash,
    Caret,
    Amp,
    Eq,
    Ne,
    Lt,
    Gt,
    Le,
    Ge,
    LParen,
    RParen,
    Comma,
    Dot,
};

struct Token {
    Tok kind = Tok::End;
    Kw kw = Kw::None;
    Op op = Op::None;
    bool spaceBefore = false;  // blank between this token and the previous one
    int32_t line = 0;
    int32_t column = 0;
    int32_t ival = 0;
    uint16_t vt = 0;  // VT_I2 / VT_I4 for Tok::Integer
    double dval = 0;
    std::u16string text;   // identifier as written, string or date text
    std::u16string lower;  // identifier in lower case (lookup key)
};

// Throws ScriptError (1030, 1031, 1032, 1033) with the position of the fault.
std::vector<Token> Tokenize(const std::u16string& source, int32_t firstLine);

// Lower-cases a name the way the engine compares names (ASCII and Latin-1).
std::u16string LowerName(std::u16string_view s);
char16_t LowerChar(char16_t c) noexcept;

const char* KeywordName(Kw k) noexcept;

}  // namespace vbs
