/*
 * Cuts a line of VBScript into coloured runs and corrects the case of words it knows. The word
 * lists are joined into blank-framed strings, one as written and one in lower case, and LookupWord
 * uses a position found in one to read the other. ColourLine scans from left to right and passes
 * its pieces to the current line, so the editor must call SetCurrentLine first; without a line the
 * runs are dropped.
 */
#include "designer/script/SyntaxColourer.h"

namespace {

// The spelling here is what case correction writes into the user's text. Each piece ends in a
// blank because adjacent literals are joined directly: without it, "Each" and "ElseIf"-style
// neighbours across a break would fuse into one unknown word.
const char kKeywordList[] =
    "And As Boolean ByRef Byte ByVal Call Case Class Const Currency Debug Dim Do Double Each "
    "Else ElseIf Empty End EndIf Enum Eqv Event Exit False For Function Get GoTo If Imp "
    "Implements In Integer Is Let Like Long Loop LSet Me Mod New Next Not Nothing Null On "
    "Option Optional Or ParamArray Preserve Private Public RaiseEvent ReDim Rem Resume RSet "
    "Select Set Shared Single Static Step Stop Sub Then To True Type TypeOf Until Variant Wend "
    "While With Xor";

const char kFunctionList[] =
    "Abs Array Asc Atn CBool CByte CCur CDate CDbl Chr CInt CLng Conversions Cos CreateObject "
    "CSng CStr Date DateAdd DateDiff DatePart DateSerial DateValue Day Derived Maths Eval Exp "
    "Filter FormatCurrency FormatTivenor FormatNumber FormatPercent GetLocale GetObject GetRef "
    "Hex Hour InputBox InStr InStrRev Int Fixs IsArray IsDate IsEmpty IsNull IsNumeric IsObject "
    "Join LBound LCase Left Len LoadPicture Log LTrim RTrim Trims Maths Mid Minute Month "
    "MonthName MsgBox Now Oct Replace RGB Right Rnd Round ScriptEngine ScriptEngineBuildVersion "
    "ScriptEngineMajorVersion ScriptEngineMinorVersion Second SetLocale Sgn Sin Space Split Sqr "
    "StrComp String Tan Time Timer TimeSerial TimeValue TypeName UBound UCase VarType Weekday "
    "WeekdayName Year";

const char kObjectModelList[] =
    "Application Projects Item Count Create Open Project Pages Points Database Dirty Title "
    "Company Author Copyright WebURL Notes Running NewTelegram Synchronise Page Unique Caption "
    "Text Help Activate Refresh ShowHelp Value TypeName TypeCode Custom Name Default Required "
    "Visible Results Bold AddDependent UpdateDependents Add Remove Key UnitID Archived Clone Save "
    "GUID Delete SendToClient SendToLocal SendToServer OnIncomingSession OnSourceSession OnIdle "
    "OnTelegram theSession theTelegram VariantValue";

// A digit may continue a word but not begin one: "x1" is one word, while in "1x" the digit is
// passed over and "x" is looked up.
bool IsWordStart(QChar c) { return c.isLetter() || c == u'_'; }
bool IsWordChar(QChar c) { return c.isLetterOrNumber() || c == u'_'; }

}  // namespace

// Runs join only when they touch. Plain [0, 3) followed by plain [3, 7) becomes one run of length
// 7.
void CCodeLine::AddRun(int start, int end, int kind) {
    if (end <= start) return;
    if (!runs.empty() && runs.back().kind == kind &&
        runs.back().start + runs.back().length == start) {
        runs.back().length += end - start;
        return;
    }
    runs.push_back({start, end - start, static_cast<uint8_t>(kind)});
}

// A COLORREF holds blue in its high byte and red in its low one, so 0xFF0000 is blue. Kinds 6 to
// 15 start as black, and the background is white throughout.
CSyntaxColourer::CSyntaxColourer() : m_fontFace(QStringLiteral("Courier")) {
    static const COLORREF base[6] = {0x000000, 0x008000, 0xFF0000, 0x404040, 0x000080, 0x808080};
    for (int i = 0; i < 16; ++i) {
        m_foreground[i] = i < 6 ? base[i] : 0x000000;
        m_background[i] = 0xFFFFFF;
    }
}

CVBScriptColourer::CVBScriptColourer() {
    m_caseSensitive = FALSE;
    m_fontFace = QStringLiteral("Fixedsys");
    m_fontSize = 11;
    m_foreground[kKeyword] = 0x800000;
    m_foreground[kKnownWord] = 0x202020;
    AddKeyword(QString::fromLatin1(kKeywordList));
    AddKeyword(QString::fromLatin1(kFunctionList));
}

const char* CVBScriptColourer::ObjectModelWords() { return kObjectModelList; }

// The check compares the whole framed list, so adding the same list twice changes nothing. The
// words go into all three stores, because LookupWord finds a word in the general stores before
// asking whether it is a keyword.
BOOL CVBScriptColourer::AddKeyword(const QString& list) {
    const QString framed = u' ' + list + u' ';
    if (!m_keywords.contains(framed)) {
        m_keywords += framed;
        m_words += framed;
        m_lowerWords += framed.toLower();
    }
    return TRUE;
}

BOOL CVBScriptColourer::AddWord(const QString& list) {
    const QString framed = u' ' + list + u' ';
    m_words += framed;
    m_lowerWords += framed.toLower();
    return TRUE;
}

// The framing blanks make whole words match, so "in" is not found inside "integer". For "msgbox"
// the framed text is 8 long; at + 1 skips the blank and 6 characters of m_words give "MsgBox".
// This needs both stores to keep equal lengths. On failure word is left unchanged.
BOOL CVBScriptColourer::LookupWord(QString& word, BOOL* keyword) const {
    const QString framed = u' ' + (m_caseSensitive ? word : word.toLower()) + u' ';
    const qsizetype at = (m_caseSensitive ? m_words : m_lowerWords).indexOf(framed);
    if (at < 0) return FALSE;
    word = m_words.mid(at + 1, framed.size() - 2);
    if (keyword) *keyword = m_keywords.contains(u' ' + word + u' ') ? TRUE : FALSE;
    return TRUE;
}

BOOL CVBScriptColourer::ColourLine(QString& text, int& state, BOOL correctCase) {
    // No string or comment is carried over a line end, so the incoming state is dropped.
    state = 0;
    BOOL changed = FALSE;
    const int n = static_cast<int>(text.size());
    int i = 0;
    int plainFrom = 0;  // end of the previous token
    auto token = [&](int start, int end, int kind) {
        AddRun(plainFrom, start, kPlain);
        AddRun(start, end, kind);
        plainFrom = end;
    };
    while (i < n) {
        const QChar c = text[i];
        if (c == u'\'') {
            token(i, n, kComment);
            i = n;
        } else if (c == u'"') {
            // A doubled quote needs no case of its own: "a""b" is read as two strings, [0, 3) and
            // [3, 6), which AddRun joins into one. A string left open runs to the end of the line.
            int j = i + 1;
            while (j < n && text[j] != u'"') ++j;
            j = j < n ? j + 1 : n;
            token(i, j, kString);
            i = j;
        } else if (IsWordStart(c)) {
            int j = i + 1;
            while (j < n && IsWordChar(text[j])) ++j;
            QString word = text.mid(i, j - i);
            BOOL isKeyword = FALSE;
            // An unknown word makes no token; it stays in the gap that the next token, or the last
            // AddRun, colours as plain.
            if (LookupWord(word, &isKeyword)) {
                token(i, j, isKeyword ? kKeyword : kKnownWord);
                if (correctCase && word != QStringView(text).mid(i, j - i)) {
                    // The correction changes case but not length, so n, j and the runs already
                    // added still fit the text.
                    text.replace(i, j - i, word);
                    changed = TRUE;
                }
            }
            i = j;
        } else {
            ++i;
        }
    }
    AddRun(plainFrom, n, kPlain);
    return changed;
}
