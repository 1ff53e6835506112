// Built-in functions and vb* constants of the language. Each takes its
// evaluated arguments; optional ones left out arrive as VT_ERROR (missing).
#include "platform/vbscript/Builtins.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <unordered_map>

#include "platform/com/ComRuntime.h"
#include "platform/com/RunningObjects.h"
#include "platform/com/UnknownImpl.h"
#include "platform/mfc/CodePage.h"
#include "platform/mfc/Locale.h"
#include "platform/mfc/Services.h"
#include "platform/vbscript/ActiveScript.h"
#include "platform/vbscript/Interpreter.h"
#include "platform/vbscript/Lexer.h"
#include "platform/vbscript/NativeObject.h"
#include "platform/vbscript/ScriptError.h"
#include "platform/vbscript/TypelessDispatch.h"

namespace vbs {
namespace {

using Str = std::u16string;

// Tells an omitted argument from an ordinary error value by its code as well as its type: a
// VT_ERROR holding some other scode counts as a real argument.
bool missing(const Var& v) { return v.vt == VT_ERROR && v.scode == DISP_E_PARAMNOTFOUND; }
// The bound is tested first, so a[i] is not read past the n arguments passed. An optional argument
// can be absent in two ways, left off the end or skipped between commas, and both answer false
// here.
bool given(Var* a, int n, int i) { return i < n && !missing(a[i]); }
// Looks through a by-reference variant, so a variable that holds Null is recognised as well as a
// literal Null.
bool nullArg(const Var& v) { return Deref(v).vt == VT_NULL; }

int32_t longArg(const Var& v) { return ToLong(v); }
Str text(const Var& v) { return ToString(v); }

Var asVar(double d) { return Var::R8(d); }

// ---- strings ----

Var fLen(Interpreter&, Var* a, int) {
    // Null in gives Null out, the rule of most text functions here. StrReverse, Asc and InStrRev
    // raise error 94 instead, so check which rule applies before sharing code between them.
    if (nullArg(a[0])) return Var::Null();
    const VARIANT& v = Deref(a[0]);
    // The length comes from the BSTR's own count and not from a terminator, so a text with
    // embedded zero characters is measured whole.
    if (v.vt == VT_BSTR) return Var::I4(static_cast<int32_t>(SysStringLen(v.bstrVal)));
    // Anything that is not a text is measured by its converted text: Len(123) makes "123" and
    // answers 3.
    return Var::I4(static_cast<int32_t>(text(a[0]).size()));
}

// The text of an argument without copying it when it already is one (long
// texts are passed to Mid, InStr ... at every call of a loop).
std::u16string_view textOf(const Var& v, Str& hold) {
    // The view returned points either into the argument's own BSTR or into `hold`. The caller must
    // therefore keep both alive and unchanged while it uses the view, which is why each caller
    // declares its `hold` beside it.
    const VARIANT& d = Deref(v);
    if (d.vt == VT_BSTR) return BstrView(d.bstrVal);
    hold = ToString(v);
    return hold;
}

// A length or position argument: Null is 94, below `least` is 5.
int32_t countArg(const Var& v, int32_t least) {
    // Null is tested before the conversion so that it gives error 94 whatever the conversion would
    // make of it.
    if (nullArg(v)) Throw(kErrInvalidNull);
    int32_t n = longArg(v);
    if (n < least) Throw(kErrInvalidCall);
    return n;
}

Var fLeft(Interpreter&, Var* a, int) {
    // The count is validated before the text is looked at, so Left(Null, -1) raises error 5 and
    // does not answer Null.
    int32_t n = countArg(a[1], 0);
    if (nullArg(a[0])) return Var::Null();
    Str hold;
    std::u16string_view s = textOf(a[0], hold);
    // A count past the end takes the whole text: Left("abc", 10) clamps 10 to 3.
    return Var::Str(s.substr(0, std::min<size_t>(s.size(), static_cast<size_t>(n))));
}

Var fRight(Interpreter&, Var* a, int) {
    int32_t n = countArg(a[1], 0);
    if (nullArg(a[0])) return Var::Null();
    Str hold;
    std::u16string_view s = textOf(a[0], hold);
    size_t k = std::min<size_t>(s.size(), static_cast<size_t>(n));
    // Counts back from the end: for Right("hello", 2), k is 2 and the cut starts at 5 - 2 = 3,
    // giving "lo". The clamp on k keeps the unsigned subtraction from wrapping.
    return Var::Str(s.substr(s.size() - k));
}

Var fMid(Interpreter&, Var* a, int n) {
    // Both numbers are tested for Null before either is range-checked, so Mid("x", 0, Null) is
    // error 94 and not error 5.
    if (nullArg(a[1]) || (given(a, n, 2) && nullArg(a[2]))) Throw(kErrInvalidNull);
    int32_t start = countArg(a[1], 1);
    // An omitted length becomes INT32_MAX, which substr cuts down to what is left of the text.
    int32_t len = given(a, n, 2) ? countArg(a[2], 0) : INT32_MAX;
    if (nullArg(a[0])) return Var::Null();
    Str hold;
    std::u16string_view s = textOf(a[0], hold);
    // A start past the end is an empty text and not an error. The test also protects the substr
    // below, which throws when its offset lies beyond the size.
    if (static_cast<size_t>(start) > s.size()) return Var::Str(u"");
    // Positions are 1-based in the language and 0-based in the view: Mid("hello", 2, 3) becomes
    // substr(1, 3), "ell".
    return Var::Str(s.substr(static_cast<size_t>(start - 1), static_cast<size_t>(len)));
}

// The text of v made into a new one and changed in place, character by character.
template <class Change>
Var changedText(const Var& v, Change change) {
    // The text is copied into the result first and the copy is changed, so the caller's variable
    // keeps its own characters. The length is fixed at that point: `change` must map one UTF-16
    // unit to exactly one unit.
    Str hold;
    Var r = Var::Str(textOf(v, hold));
    for (UINT i = 0, n = SysStringLen(r.bstrVal); i < n; ++i) r.bstrVal[i] = change(r.bstrVal[i]);
    return r;
}

Var fUCase(Interpreter&, Var* a, int) {
    if (nullArg(a[0])) return Var::Null();
    return changedText(a[0], [](char16_t c) -> char16_t {
        // Besides a-z this raises the Latin-1 letters, 0xE9 to 0xC9 for instance. 0xF7 is the
        // division sign, which would turn into the multiplication sign 0xD7, so it is left out;
        // 0xFF is left out because its capital lies outside Latin-1. Units above 0xFF stay as they
        // are.
        return (c >= 'a' && c <= 'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7) ? c - 32 : c;
    });
}

Var fLCase(Interpreter&, Var* a, int) {
    if (nullArg(a[0])) return Var::Null();
    return changedText(a[0], [](char16_t c) { return LowerChar(c); });
}

// Removes the space character U+0020 alone; tabs, line ends and non-breaking spaces stay. The two
// loops share the bounds b and e, so a text of nothing but spaces ends with b equal to e and gives
// an empty text.
Var trimmed(Var* a, bool left, bool right) {
    if (nullArg(a[0])) return Var::Null();
    Str s = text(a[0]);
    size_t b = 0, e = s.size();
    if (left)
        while (b < e && s[b] == ' ') ++b;
    if (right)
        while (e > b && s[e - 1] == ' ') --e;
    return Var::Str(s.substr(b, e - b));
}
Var fTrim(Interpreter&, Var* a, int) { return trimmed(a, true, true); }
Var fLTrim(Interpreter&, Var* a, int) { return trimmed(a, true, false); }
Var fRTrim(Interpreter&, Var* a, int) { return trimmed(a, false, true); }

// A text of n copies of c, refused (error 7) before anything is allocated
// when it would pass the engine's text limit.
Var repeated(int32_t n, char16_t c) {
    // n must not be negative, which Space and String check beforehand: cast to size_t, a negative
    // count would become an enormous length.
    CheckTextLength(static_cast<size_t>(n));
    NoteHeld(size_t(n) * 2);
    Var r;
    r.bstrVal = SysAllocStringLen(nullptr, static_cast<UINT>(n));
    if (!r.bstrVal) Throw(kErrOutOfMemory);
    // The type is set once the allocation has succeeded. Until then r is still Empty, so the throw
    // above leaves nothing for its destructor to free.
    r.vt = VT_BSTR;
    std::fill(r.bstrVal, r.bstrVal + n, c);
    return r;
}

Var fSpace(Interpreter&, Var* a, int) {
    int32_t n = longArg(a[0]);
    if (n < 0) Throw(kErrInvalidCall);
    return repeated(n, u' ');
}

Var fString(Interpreter&, Var* a, int) {
    int32_t n = longArg(a[0]);
    if (n < 0) Throw(kErrInvalidCall);
    // Tested after the count, so String(-1, Null) is error 5 while String(3, Null) is Null.
    if (nullArg(a[1])) return Var::Null();
    char16_t c;
    const VARIANT& v = Deref(a[1]);
    if (v.vt == VT_BSTR) {
        Str s = text(a[1]);
        if (s.empty()) Throw(kErrInvalidCall);
        // A text contributes its first character alone: String(3, "abc") is "aaa".
        c = s[0];
    } else {
        // A number is a character code reduced to its low byte: 321 is 256 + 65, so String(2, 321)
        // gives "AA".
        c = static_cast<char16_t>(longArg(a[1]) & 0xFF);
    }
    return repeated(n, c);
}

Var fStrReverse(Interpreter&, Var* a, int) {
    // Unlike the case and trim functions, Null is an error here and not a Null result.
    if (nullArg(a[0])) Throw(kErrInvalidNull);
    Str s = text(a[0]);
    std::reverse(s.begin(), s.end());
    return Var::Str(s);
}

// Used by StrComp and Filter. Exactly 1 selects the text compare and other numbers mean binary,
// with no range check; compareArg below is the strict form.
bool textMode(Var* a, int n, int i) { return given(a, n, i) && longArg(a[i]) == 1; }

// The compare argument of InStr, InStrRev, Replace and Split: 0 (binary) or 1
// (text); Null is 94, any other value 5.
bool compareArg(Var* a, int n, int i) {
    if (!given(a, n, i)) return false;
    int32_t mode = countArg(a[i], 0);
    if (mode > 1) Throw(kErrInvalidCall);
    return mode == 1;
}

size_t findText(std::u16string_view hay, std::u16string_view needle, size_t from,
                bool textCompare) {
    // Both sides are lowered and the position found in the lowered text is handed back as one in
    // the original. This holds as long as LowerName gives one unit for each unit it reads.
    if (!textCompare) return hay.find(needle, from);
    return LowerName(hay).find(LowerName(needle), from);
}

// InStr([start, ]string1, string2[, compare])
Var fInStr(Interpreter&, Var* a, int n) {
    int32_t start = 1;
    int i = 0;
    // With three or more arguments the first one is the start and the texts move up by one place,
    // so i marks where string1 stands. InStr(2, "abcabc", "a") searches from index 1, finds index
    // 3 and answers 4.
    if (n >= 3) {
        start = countArg(a[0], 1);
        i = 1;
    }
    // A compare argument can be told apart only in the four-argument form; a third argument on its
    // own belongs to the form that begins with a start.
    bool tc = n == 4 && compareArg(a, n, 3);
    if (nullArg(a[i]) || nullArg(a[i + 1])) return Var::Null();
    Str holdHay, holdNeedle;
    std::u16string_view hay = textOf(a[i], holdHay), needle = textOf(a[i + 1], holdNeedle);
    // This test comes before the one for an empty needle, so searching an empty text gives 0 even
    // for an empty needle. In a longer text an empty needle is found at the start position.
    if (static_cast<size_t>(start) > hay.size()) return Var::I4(0);
    if (needle.empty()) return Var::I4(start);
    size_t p = findText(hay, needle, static_cast<size_t>(start - 1), tc);
    return Var::I4(p == Str::npos ? 0 : static_cast<int32_t>(p + 1));
}

// InStrRev(string1, string2[, start[, compare]])
Var fInStrRev(Interpreter&, Var* a, int n) {
    // A Null among the arguments is error 94 here, where InStr answers Null for a Null text.
    for (int i = 0; i < n; ++i)
        if (given(a, n, i) && nullArg(a[i])) Throw(kErrInvalidNull);
    // -1, given or by default, means the end of the text. countArg lets 0 through because its
    // lower limit is -1, so 0 is refused separately below.
    int32_t start = given(a, n, 2) ? countArg(a[2], -1) : -1;
    if (start == 0) Throw(kErrInvalidCall);
    bool tc = compareArg(a, n, 3);
    Str hay = text(a[0]), needle = text(a[1]);
    if (tc) {
        hay = LowerName(hay);
        needle = LowerName(needle);
    }
    if (start == -1) start = static_cast<int32_t>(hay.size());
    if (static_cast<size_t>(start) > hay.size()) return Var::I4(0);
    if (needle.empty()) return Var::I4(start);
    // Without this the unsigned subtraction below would wrap to a huge position.
    if (needle.size() > static_cast<size_t>(start)) return Var::I4(0);
    // A match must end at or before `start`, so the last index it may begin at is start less the
    // needle's length. With "abcabc", "bc" and start 5 that is 3: the match at index 4 is passed
    // over, the one at index 1 is found, and the answer is 2.
    size_t p = hay.rfind(needle, static_cast<size_t>(start) - needle.size());
    return Var::I4(p == Str::npos ? 0 : static_cast<int32_t>(p + 1));
}

// Replace(expression, find, replacewith[, start[, count[, compare]]])
// Long loops of the built-ins give the host's interrupt a chance every few
// thousand steps.
void checkInterrupt(Interpreter& in, size_t step) {
    // The host is asked first at step 4095 and then once in every 4096 steps, so short loops do
    // not pay for the call. The exception unwinds through the built-in, whose locals must free
    // themselves.
    if ((step & 0xFFF) == 0xFFF && in.Host().Interrupted()) throw ScriptInterrupt{};
}

// Works in two passes over the same matches: the first counts them so the final size can be
// checked and reserved, the second builds the text. Matching uses `key` and `pat`, while the
// output is cut from `s`, so the original letter case survives a text compare.
Var fReplace(Interpreter& in, Var* a, int n) {
    for (int i = 0; i < 3; ++i)
        if (nullArg(a[i])) Throw(kErrInvalidNull);
    Str holdS, holdFind, holdWith;
    std::u16string_view s = textOf(a[0], holdS), find = textOf(a[1], holdFind),
                        with = textOf(a[2], holdWith);
    int32_t start = given(a, n, 3) ? longArg(a[3]) : 1;
    int32_t count = given(a, n, 4) ? longArg(a[4]) : -1;
    if (start < 1 || count < -1) Throw(kErrInvalidCall);
    bool tc = compareArg(a, n, 5);
    if (static_cast<size_t>(start) > s.size()) return Var::Str(u"");
    // What stands before `start` is dropped from the result and not merely skipped:
    // Replace("abcabc", "a", "x", 2) gives "bcxbc".
    s = s.substr(static_cast<size_t>(start - 1));
    // An empty search text must leave here: it would match at each position without moving `pos`
    // forward, and with an unlimited count the loop below would not end.
    if (find.empty() || count == 0) return Var::Str(s);
    // Under a text compare both sides are matched in lower case.
    Str lowerKey, lowerPat;
    if (tc) {
        lowerKey = LowerName(s);
        lowerPat = LowerName(find);
    }
    std::u16string_view key = tc ? std::u16string_view(lowerKey) : s,
                        pat = tc ? std::u16string_view(lowerPat) : find;
    // Counted first: the result's length is checked against the text limit
    // before anything is built.
    auto eachHit = [&](auto&& onHit) {
        // Calls onHit with the start of the untouched stretch and the position of the match, and
        // returns where the tail begins. For "aXbX" and "X" the calls are (0, 1) and (2, 3) and
        // the result is 4.
        size_t pos = 0, step = 0;
        for (int32_t left = count; left != 0; ++step) {
            checkInterrupt(in, step);
            size_t hit = key.find(pat, pos);
            if (hit == Str::npos) break;
            onHit(pos, hit);
            // Moving past the whole match keeps matches from overlapping.
            pos = hit + find.size();
            // A count of -1 is not lowered, so it does not reach 0 and the loop runs until no
            // match is left.
            if (left > 0) --left;
        }
        return pos;
    };
    size_t hits = 0;
    eachHit([&](size_t, size_t) { ++hits; });
    // Written as a division because the product hits * with.size() could itself overflow.
    if (!with.empty() && hits > kMaxTextLength / with.size()) Throw(kErrOutOfMemory);
    // Matches do not overlap, so hits * find.size() cannot exceed s.size() and the subtraction
    // does not wrap. Replacing "X" by "--" in "aXbX" gives 4 - 2 + 4 = 6.
    const size_t total = s.size() - hits * find.size() + hits * with.size();
    CheckTextLength(total);
    Str out;
    out.reserve(total);
    size_t rest = eachHit([&](size_t pos, size_t hit) {
        out.append(s.substr(pos, hit - pos));
        out.append(with);
    });
    out.append(s.substr(rest));
    return Var::Str(out);
}

Var fStrComp(Interpreter&, Var* a, int n) {
    if (nullArg(a[0]) || nullArg(a[1])) return Var::Null();
    // Both sides become texts first, so numbers are compared by their characters: 10 and 9 are
    // compared as "10" and "9".
    Var x = Var::Str(text(a[0])), y = Var::Str(text(a[1]));
    return Var::I2(static_cast<int16_t>(Compare(x, y, textMode(a, n, 2))));
}

Var fChrW(Interpreter&, Var* a, int) {
    int32_t c = longArg(a[0]);
    // The range joins the signed and the unsigned reading of a 16-bit code. AscW answers codes
    // past 32767 as negative Integers, and accepting them here lets ChrW(AscW(c)) give c back.
    if (c < -32768 || c > 65535) Throw(kErrInvalidCall);
    char16_t ch = static_cast<char16_t>(c & 0xFFFF);
    return Var::Str(Str(1, ch));
}

// Chr and Asc speak the single-byte character set (Windows-1252, where 128 is
// the euro sign); ChrW and AscW the UTF-16 code.
Var fChr(Interpreter&, Var* a, int) {
    int32_t c = longArg(a[0]);
    if (c < 0 || c > 255) Throw(kErrInvalidCall);
    return Var::Str(Str(1, CharFromAnsi(static_cast<unsigned char>(c))));
}

// Shared by Asc and AscW: Null is error 94, and an empty text, which has no first character, is
// error 5.
char16_t firstChar(Var* a) {
    if (nullArg(a[0])) Throw(kErrInvalidNull);
    Str s = text(a[0]);
    if (s.empty()) Throw(kErrInvalidCall);
    return s[0];
}

Var fAsc(Interpreter&, Var* a, int) {
    return Var::I2(static_cast<int16_t>(AnsiFromChar(firstChar(a))));
}

// The UTF-16 code as an Integer: codes past 32767 read negative.
Var fAscW(Interpreter&, Var* a, int) { return Var::I2(static_cast<int16_t>(firstChar(a))); }

Var radixText(Var* a, int base) {
    if (nullArg(a[0])) return Var::Null();
    int32_t v = longArg(a[0]);
    uint32_t u = static_cast<uint32_t>(v);
    const VARIANT& d = Deref(a[0]);
    // A negative value of a 16-bit type shows four hex digits and not eight: Hex of the Integer -1
    // is "FFFF", of the Long -1 "FFFFFFFF".
    if ((d.vt == VT_I2 || d.vt == VT_UI1 || d.vt == VT_BOOL) && v < 0) u &= 0xFFFF;
    std::string s;
    // Digits come out lowest first and are put in front of the ones before. The test stands at the
    // end so that zero still yields one digit, "0".
    do {
        s.insert(s.begin(), "0123456789ABCDEF"[u % base]);
        u /= base;
    } while (u);
    return Var::Str(Str(s.begin(), s.end()));
}
Var fHex(Interpreter&, Var* a, int) { return radixText(a, 16); }
Var fOct(Interpreter&, Var* a, int) { return radixText(a, 8); }

// ---- byte functions ----
// A text seen as its bytes: each UTF-16 unit is two bytes, low byte first; a
// text made by the byte functions may hold an odd number of bytes.

std::string_view bytesOf(const Var& v, Str& hold) {
    // As with textOf, the view points into the argument or into `hold`, and both must outlive it.
    // The byte length is read from the BSTR, which keeps an odd count exact; a null BSTR reads as
    // no bytes.
    const VARIANT& d = Deref(v);
    BSTR b = d.vt == VT_BSTR ? d.bstrVal : nullptr;
    if (d.vt != VT_BSTR) {
        hold = ToString(v);
        return {reinterpret_cast<const char*>(hold.data()), hold.size() * 2};
    }
    return {reinterpret_cast<const char*>(b), b ? SysStringByteLen(b) : 0};
}

Var byteText(std::string_view bytes) {
    // The engine's limit counts characters while this text is measured in bytes, hence the
    // halving.
    CheckTextLength(bytes.size() / 2);
    NoteHeld(bytes.size());
    Var r;
    // Copies the bytes as they are, without converting a character set, so a result with an odd
    // number of bytes is possible.
    r.bstrVal = SysAllocStringByteLen(bytes.data(), static_cast<UINT>(bytes.size()));
    if (!r.bstrVal) Throw(kErrOutOfMemory);
    r.vt = VT_BSTR;
    return r;
}

Var fLenB(Interpreter&, Var* a, int) {
    if (nullArg(a[0])) return Var::Null();
    Str hold;
    // Two bytes for each UTF-16 unit: LenB("abc") is 6.
    return Var::I4(static_cast<int32_t>(bytesOf(a[0], hold).size()));
}

Var fLeftB(Interpreter&, Var* a, int) {
    int32_t n = countArg(a[1], 0);
    if (nullArg(a[0])) return Var::Null();
    Str hold;
    std::string_view b = bytesOf(a[0], hold);
    return byteText(b.substr(0, static_cast<size_t>(n)));
}

Var fRightB(Interpreter&, Var* a, int) {
    int32_t n = countArg(a[1], 0);
    if (nullArg(a[0])) return Var::Null();
    Str hold;
    std::string_view b = bytesOf(a[0], hold);
    size_t k = std::min<size_t>(b.size(), static_cast<size_t>(n));
    return byteText(b.substr(b.size() - k));
}

Var fMidB(Interpreter&, Var* a, int n) {
    int32_t start = countArg(a[1], 1);
    int32_t len = given(a, n, 2) ? countArg(a[2], 0) : INT32_MAX;
    if (nullArg(a[0])) return Var::Null();
    Str hold;
    std::string_view b = bytesOf(a[0], hold);
    if (static_cast<size_t>(start) > b.size()) return byteText({});
    // Positions are bytes and may fall inside a character. In "abc" the unit for "b" is bytes 3
    // and 4, so MidB("abc", 3, 2) is "b".
    return byteText(b.substr(static_cast<size_t>(start - 1), static_cast<size_t>(len)));
}

// InStrB([start, ]string1, string2[, compare]): a byte position.
Var fInStrB(Interpreter&, Var* a, int n) {
    int32_t start = 1;
    int i = 0;
    if (n >= 3) {
        start = countArg(a[0], 1);
        i = 1;
    }
    // Called for its checks: a Null or out-of-range compare argument raises its error, and the
    // search below compares raw bytes in both modes.
    if (n == 4) compareArg(a, n, 3);
    if (nullArg(a[i]) || nullArg(a[i + 1])) return Var::Null();
    Str h1, h2;
    std::string_view hay = bytesOf(a[i], h1), needle = bytesOf(a[i + 1], h2);
    if (static_cast<size_t>(start) > hay.size()) return Var::I4(0);
    if (needle.empty()) return Var::I4(start);
    size_t p = hay.find(needle, static_cast<size_t>(start - 1));
    // The answer counts bytes from 1. "ab" is the bytes 61 00 62 00, so InStrB("ab", "b") finds
    // offset 2 and answers 3.
    return Var::I4(p == std::string_view::npos ? 0 : static_cast<int32_t>(p + 1));
}

Var fAscB(Interpreter&, Var* a, int) {
    if (nullArg(a[0])) Throw(kErrInvalidNull);
    Str hold;
    std::string_view b = bytesOf(a[0], hold);
    if (b.empty()) Throw(kErrInvalidCall);
    // Going through unsigned char keeps bytes from 128 up positive: 0xE9 answers 233.
    return Var::I2(static_cast<unsigned char>(b[0]));
}

Var fChrB(Interpreter&, Var* a, int) {
    int32_t c = longArg(a[0]);
    if (c < 0 || c > 255) Throw(kErrInvalidCall);
    char byte = static_cast<char>(c);
    return byteText(std::string_view(&byte, 1));
}

// ---- Escape / Unescape ----
// Letters, digits and @*_+-./ stay; other codes below 256 become %XX, the
// rest %uXXXX.

Var fEscape(Interpreter& in, Var* a, int) {
    if (nullArg(a[0])) return Var::Null();
    Str hold;
    std::u16string_view s = textOf(a[0], hold);
    // Six units, as in %u20AC, is the most one character can grow to, so the worst case is checked
    // before the loop starts.
    CheckTextLength(s.size() * 6);
    static const char kHex[] = "0123456789ABCDEF";
    Str out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        if ((i & 0xFFFF) == 0xFFFF && in.Host().Interrupted()) throw ScriptInterrupt{};
        char16_t c = s[i];
        // The test c < 128 must come before the cast to char, which would cut a wider code down to
        // an unrelated letter. strchr also matches the terminator of its list, so zero is excluded
        // by hand and comes out as %00.
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                     (c < 128 && std::strchr("@*_+-./", static_cast<char>(c)) && c != 0);
        if (plain) {
            out.push_back(c);
        } else if (c < 256) {
            out += {u'%', char16_t(kHex[c >> 4]), char16_t(kHex[c & 15])};
        } else {
            // Codes from 256 up need four digits, taken from the top four bits down: the euro
            // sign, U+20AC, becomes %u20AC.
            out += {u'%',
                    u'u',
                    char16_t(kHex[c >> 12]),
                    char16_t(kHex[(c >> 8) & 15]),
                    char16_t(kHex[(c >> 4) & 15]),
                    char16_t(kHex[c & 15])};
        }
    }
    return Var::Str(out);
}

Var fUnescape(Interpreter& in, Var* a, int) {
    if (nullArg(a[0])) return Var::Null();
    Str hold;
    std::u16string_view s = textOf(a[0], hold);
    // Reads `count` hex digits of either case. It answers false, leaving *out alone, when the text
    // ends too early or a character is not a hex digit, and the caller then treats the % as plain
    // text.
    auto hexAt = [&](size_t at, size_t count, char16_t* out) {
        if (at + count > s.size()) return false;
        unsigned v = 0;
        for (size_t k = at; k < at + count; ++k) {
            char16_t c = s[k];
            int d = c >= '0' && c <= '9'   ? c - '0'
                    : c >= 'a' && c <= 'f' ? c - 'a' + 10
                    : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                           : -1;
            if (d < 0) return false;
            v = v * 16 + static_cast<unsigned>(d);
        }
        *out = static_cast<char16_t>(v);
        return true;
    };
    Str out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        if ((i & 0xFFFF) == 0xFFFF && in.Host().Interrupted()) throw ScriptInterrupt{};
        char16_t c = s[i], decoded;
        // The six-character form is tried first. If its digits are bad the two-digit form fails as
        // well, since "u" is no hex digit, and the sequence is copied through unchanged.
        if (c == '%' && i + 1 < s.size() && s[i + 1] == 'u' && hexAt(i + 2, 4, &decoded)) {
            out.push_back(decoded);
            // Five here and one from the loop's own step pass the six characters of %uXXXX; the
            // shorter form below adds two for the same reason.
            i += 5;
        } else if (c == '%' && hexAt(i + 1, 2, &decoded)) {
            out.push_back(decoded);
            i += 2;
        } else {
            out.push_back(c);
        }
    }
    return Var::Str(out);
}

// ---- conversions ----

template <VARTYPE VT>
Var fConvert(Interpreter&, Var* a, int) {
    // One instance exists for each target type, and IsConversionBuiltin recognises the conversions
    // by the addresses of these instances.
    return ConvertTo(a[0], VT);
}

Var fCStr(Interpreter&, Var* a, int) { return ConvertTo(a[0], VT_BSTR); }

// ---- type tests ----

Var fIsNumeric(Interpreter&, Var* a, int) {
    const VARIANT& v = Deref(a[0]);
    if (v.vt == VT_DATE) return Var::Bool(false);
    if (IsObject(v)) {
        // An object answers for its default value.
        try {
            // Reading the default value can run code of the object. A ScriptError from it means
            // "not numeric" and is not passed on to the script.
            Var d = ValueOf(v);
            return Var::Bool(d.vt != VT_DATE && IsNumericValue(d));
        } catch (const ScriptError&) {
            return Var::Bool(false);
        }
    }
    return Var::Bool(IsNumericValue(v));
}
Var fIsEmpty(Interpreter&, Var* a, int) { return Var::Bool(Deref(a[0]).vt == VT_EMPTY); }
Var fIsNull(Interpreter&, Var* a, int) { return Var::Bool(Deref(a[0]).vt == VT_NULL); }
Var fIsObject(Interpreter&, Var* a, int) { return Var::Bool(IsObject(a[0])); }
Var fIsArray(Interpreter&, Var* a, int) { return Var::Bool(IsArray(a[0])); }
Var fIsDate(Interpreter&, Var* a, int) {
    const VARIANT& v = Deref(a[0]);
    if (v.vt == VT_DATE) return Var::Bool(true);
    double d;
    // Only the question whether the text parses matters here, so the date in d is dropped. A plain
    // number is not a date for this test.
    return Var::Bool(v.vt == VT_BSTR && ParseDate(BstrView(v.bstrVal), &d));
}
Var fTypeName(Interpreter&, Var* a, int) {
    // The specific names come first: an instance of a script class answers with its class name and
    // a native object with its own; TypeNameOf serves the remaining values.
    if (ClassInstance* inst = AsInstance(a[0])) return Var::Str(inst->def.name);
    if (NativeObject* native = AsNative(a[0])) return Var::Str(native->ClassName());
    return Var::Str(TypeNameOf(a[0]));
}
Var fVarType(Interpreter&, Var* a, int) {
    const VARIANT& v = Deref(a[0]);
    // Nothing is a null object pointer, so it skips the lookup and reports 9, as does an object
    // whose default value cannot be read.
    if (v.vt == VT_DISPATCH && v.pdispVal) {
        // An object with a default value reports that value's type.
        try {
            Var d = ValueOf(v);
            return Var::I2(static_cast<int16_t>(d.vt));
        } catch (const ScriptError&) {
        }
    }
    // The by-reference bit is removed but the array bit stays, so an array of variants reports
    // 8192 + 12 = 8204.
    return Var::I2(static_cast<int16_t>(v.vt & ~VT_BYREF));
}

// ---- arrays ----

SAFEARRAY* arrayArg(const Var& v) {
    // A value that is no array is a type mismatch; an array with no storage behind it is a
    // subscript error. The SAFEARRAY returned still belongs to the argument, so callers must not
    // free it.
    const VARIANT& d = Deref(v);
    if (!(d.vt & VT_ARRAY)) Throw(kErrTypeMismatch);
    // A by-reference array holds a pointer to the variable's array pointer and needs one more
    // step.
    SAFEARRAY* psa = (d.vt & VT_BYREF) ? *d.pparray : d.parray;
    if (!psa) Throw(kErrSubscript);
    return psa;
}

Var bound(Var* a, int n, bool upper) {
    SAFEARRAY* psa = arrayArg(a[0]);
    int32_t dim = given(a, n, 1) ? longArg(a[1]) : 1;
    // Dimensions count from 1, and 1 is the default.
    if (dim < 1 || static_cast<UINT>(dim) > psa->cDims) Throw(kErrSubscript);
    LONG v = 0;
    if (upper)
        SafeArrayGetUBound(psa, static_cast<UINT>(dim), &v);
    else
        SafeArrayGetLBound(psa, static_cast<UINT>(dim), &v);
    return Var::I4(v);
}
Var fUBound(Interpreter&, Var* a, int n) { return bound(a, n, true); }
Var fLBound(Interpreter&, Var* a, int n) { return bound(a, n, false); }

// Builds the zero-based array that Array, Split and Filter answer. With no items it has no
// elements, and its upper bound is -1.
Var vectorOf(std::vector<Var>& items) {
    NoteHeld(items.size() * sizeof(VARIANT));
    SAFEARRAY* psa = SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(items.size()));
    if (!psa) Throw(kErrOutOfMemory);
    auto* data = static_cast<VARIANT*>(psa->pvData);
    // detach hands the value over and leaves the source empty, so each value has one owner and the
    // vector can be destroyed afterwards without freeing what the array now holds.
    for (size_t i = 0; i < items.size(); ++i) data[i] = items[i].detach();
    Var r;
    r.vt = VT_ARRAY | VT_VARIANT;
    r.parray = psa;
    return r;
}

Var fArray(Interpreter&, Var* a, int n) {
    std::vector<Var> items;
    // The arguments are moved and not copied, so a[i] holds nothing useful once this has run.
    for (int i = 0; i < n; ++i) items.push_back(std::move(a[i]));
    return vectorOf(items);
}

// Split(expression[, delimiter[, count[, compare]]])
Var fSplit(Interpreter& in, Var* a, int n) {
    if (nullArg(a[0])) Throw(kErrInvalidNull);
    Str s = text(a[0]);
    Str delim = given(a, n, 1) ? text(a[1]) : Str(u" ");
    int32_t count = given(a, n, 2) ? longArg(a[2]) : -1;
    if (count < -1) Throw(kErrInvalidCall);
    bool tc = compareArg(a, n, 3);
    std::vector<Var> items;
    // An empty text or a count of 0 gives an array without elements, not an array holding one
    // empty text.
    if (!s.empty() && count != 0) {
        // An empty delimiter cannot cut anything, so the whole text is the single item; searching
        // for it below would not advance.
        if (delim.empty()) {
            items.push_back(Var::Str(s));
        } else {
            // Matches are looked up in `key`, and the items are cut from s at the same positions,
            // so they keep their letter case under a text compare.
            Str key = tc ? LowerName(s) : s, d = tc ? LowerName(delim) : delim;
            size_t pos = 0;
            for (;;) {
                checkInterrupt(in, items.size());
                // Stops one short of the count so that the last item takes the rest uncut:
                // Split("a,b,c", ",", 2) gives "a" and "b,c".
                if (count > 0 && static_cast<int32_t>(items.size()) == count - 1) break;
                size_t hit = key.find(d, pos);
                if (hit == Str::npos) break;
                items.push_back(Var::Str(s.substr(pos, hit - pos)));
                pos = hit + d.size();
            }
            // The rest is added even when it is empty, so "a," splits into "a" and "".
            items.push_back(Var::Str(s.substr(pos)));
        }
    }
    return vectorOf(items);
}

Var fJoin(Interpreter& in, Var* a, int n) {
    SAFEARRAY* psa = arrayArg(a[0]);
    if (psa->cDims != 1) Throw(kErrInvalidCall);
    Str delim = given(a, n, 1) ? text(a[1]) : Str(u" ");
    Str out;
    ULONG count = psa->rgsabound[0].cElements;
    for (ULONG i = 0; i < count; ++i) {
        checkInterrupt(in, i);
        CheckTextLength(out.size() + delim.size());
        // The delimiter goes before each item but the first, so none trails at the end.
        if (i) out += delim;
        if (psa->vt == VT_VARIANT) {
            const VARIANT& v = static_cast<VARIANT*>(psa->pvData)[i];
            // A Null element adds no text, but its delimiter is still written, so the places of
            // the others stay recognisable.
            if (Deref(v).vt != VT_NULL) out += ToString(v);
        } else if (psa->vt == VT_BSTR) {
            out += BstrView(static_cast<BSTR*>(psa->pvData)[i]);
        } else {
            Throw(kErrTypeMismatch);
        }
    }
    return Var::Str(out);
}

// ---- maths ----

Var numericArg(const Var& v) {
    // Brings an argument to one of the numeric types: text becomes a Double, Empty the Integer 0
    // and True the Integer -1. Null passes through for the caller to deal with, and other types
    // are error 13. The `default` branches of fAbs and rounded rely on this: only a Double can
    // reach them.
    Var r = ValueOf(v);
    if (r.vt == VT_BSTR) return Var::R8(ToDouble(r));
    if (r.vt == VT_EMPTY) return Var::I2(0);
    if (r.vt == VT_BOOL) return Var::I2(r.boolVal ? -1 : 0);
    if (r.vt != VT_NULL && r.vt != VT_UI1 && r.vt != VT_I2 && r.vt != VT_I4 && r.vt != VT_R4 &&
        r.vt != VT_R8 && r.vt != VT_CY && r.vt != VT_DATE)
        Throw(kErrTypeMismatch);
    return r;
}

Var fAbs(Interpreter&, Var* a, int) {
    Var v = numericArg(a[0]);
    switch (v.vt) {
    case VT_NULL: return v;
    case VT_UI1: return v;
    case VT_I2: return v.iVal < 0 ? Negate(v) : v;
    case VT_I4: return v.lVal < 0 ? Negate(v) : v;
    case VT_CY:
        if (v.cyVal.int64 < 0) v.cyVal.int64 = -v.cyVal.int64;
        return v;
    case VT_R4: v.fltVal = std::fabs(v.fltVal); return v;
    case VT_DATE: return Var::Date(std::fabs(v.date));
    default: return Var::R8(std::fabs(v.dblVal));
    }
}

// Shared by Int and Fix, which differ in f. Types that are already whole come back unchanged, and
// the others keep their type.
Var rounded(Var* a, double (*f)(double)) {
    Var v = numericArg(a[0]);
    switch (v.vt) {
    case VT_NULL:
    case VT_UI1:
    case VT_I2:
    case VT_I4: return v;
    case VT_R4: v.fltVal = static_cast<float>(f(v.fltVal)); return v;
    case VT_CY: {
        // Currency is an integer count of ten-thousandths. -2.5 is stored as -25000; Int makes it
        // -3, stored as -30000, and Fix makes it -2, stored as -20000.
        double d = f(static_cast<double>(v.cyVal.int64) / 10000.0);
        v.cyVal.int64 = static_cast<int64_t>(d) * 10000;
        return v;
    }
    case VT_DATE: return Var::Date(f(v.date));
    default: return Var::R8(f(v.dblVal));
    }
}
Var fInt(Interpreter&, Var* a, int) {
    // Int goes down and Fix goes toward zero, so they differ for negative numbers: Int(-2.5) is
    // -3, Fix(-2.5) is -2.
    return rounded(a, [](double d) { return std::floor(d); });
}
Var fFix(Interpreter&, Var* a, int) {
    return rounded(a, [](double d) { return std::trunc(d); });
}

Var fRound(Interpreter&, Var* a, int n) {
    // A Boolean stays one (its value is already whole).
    if (Deref(a[0]).vt == VT_BOOL) return Var(Deref(a[0]));
    Var v = numericArg(a[0]);
    if (v.vt == VT_NULL) return v;
    int32_t places = given(a, n, 1) ? longArg(a[1]) : 0;
    if (places < 0) Throw(kErrInvalidCall);
    if (v.vt == VT_I2 || v.vt == VT_I4 || v.vt == VT_UI1) return v;
    // Past about 308 places the power is infinite, so capping the exponent at 400 changes no
    // result. The product is then infinite, or not a number for 0, and the check below puts the
    // original value back.
    double d = ToDouble(v), scale = std::pow(10.0, std::min(places, 400));
    // Halves go to the even neighbour: Round(0.125, 2) scales to 12.5, rounds to 12 and gives
    // 0.12.
    double r = RoundBankers(d * scale) / scale;
    // Past what a double holds, the value is already rounded.
    if (!std::isfinite(d * scale) || !std::isfinite(r)) r = d;
    if (places == 0) r = RoundBankers(d);
    if (v.vt == VT_R4) {
        Var f;
        f.vt = VT_R4;
        f.fltVal = static_cast<float>(r);
        return f;
    }
    // Single and Currency keep their type; what is left, dates and numeric texts included, comes
    // back as a Double.
    if (v.vt == VT_CY) return ConvertTo(Var::R8(r), VT_CY);
    return Var::R8(r);
}

Var fSgn(Interpreter&, Var* a, int) {
    Var v = numericArg(a[0]);
    // Null is an error here, whereas Abs, Int and Round pass it through.
    if (v.vt == VT_NULL) Throw(kErrInvalidNull);
    double d = ToDouble(v);
    return Var::I2(d > 0 ? 1 : d < 0 ? -1 : 0);
}

Var fSqr(Interpreter&, Var* a, int) {
    double d = ToDouble(a[0]);
    if (d < 0) Throw(kErrInvalidCall);
    return asVar(std::sqrt(d));
}
Var fExp(Interpreter&, Var* a, int) {
    double r = std::exp(ToDouble(a[0]));
    // Too large a result is infinite in C++ and error 6 in the language; Exp(710) already passes
    // the largest double.
    if (!std::isfinite(r)) Throw(kErrOverflow);
    return asVar(r);
}
Var fLog(Interpreter&, Var* a, int) {
    double d = ToDouble(a[0]);
    // Zero is refused along with the negatives, as its logarithm would be minus infinity.
    if (d <= 0) Throw(kErrInvalidCall);
    return asVar(std::log(d));
}
Var fSin(Interpreter&, Var* a, int) { return asVar(std::sin(ToDouble(a[0]))); }
Var fCos(Interpreter&, Var* a, int) { return asVar(std::cos(ToDouble(a[0]))); }
Var fTan(Interpreter&, Var* a, int) { return asVar(std::tan(ToDouble(a[0]))); }
Var fAtn(Interpreter&, Var* a, int) { return asVar(std::atan(ToDouble(a[0]))); }

Var fRnd(Interpreter& in, Var* a, int n) {
    Var r;
    r.vt = VT_R4;
    // Rnd without an argument is the same as Rnd(1). The state of the sequence lives in the
    // interpreter and not in this function.
    r.fltVal = in.NextRandom(n > 0 && !missing(a[0]) ? ToDouble(a[0]) : 1.0);
    return r;
}

Var fRGB(Interpreter&, Var* a, int) {
    int32_t c[3];
    for (int i = 0; i < 3; ++i) {
        c[i] = longArg(a[i]);
        if (c[i] < 0) Throw(kErrInvalidCall);
        // A part that is too large is cut to 255, while a negative one is error 5.
        if (c[i] > 255) c[i] = 255;
    }
    // Red is the lowest byte: RGB(255, 128, 0) is 255 + 32768 = 33023. The colour constants in the
    // table use the same layout.
    return Var::I4(c[0] | (c[1] << 8) | (c[2] << 16));
}

// ---- date and time ----

// The clock service (tests pin it): the local date and time, to the millisecond.
double localNow() {
    // SystemTimeToVariantTime does not carry milliseconds. So the time of day is taken out as a
    // count of them, the bare date is converted, and the count is added as a fraction of a day:
    // 06:00 is 21600000 ms, or 0.25.
    SYSTEMTIME st{};
    ::GetLocalTime(&st);
    int32_t ms = st.wHour * 3600000 + st.wMinute * 60000 + st.wSecond * 1000 + st.wMilliseconds;
    st.wHour = st.wMinute = st.wSecond = st.wMilliseconds = 0;
    double d = 0;
    SystemTimeToVariantTime(&st, &d);
    return d + ms / 86400000.0;
}

// Now, Date and Time keep whole seconds; Timer has the fraction.
double wholeSeconds(double d) {
    double day = std::floor(d);
    // The small addition keeps a whole second that the double stores a hair too low, such as
    // 35999.9999999, from being cut to the second before.
    return day + std::floor((d - day) * 86400.0 + 1e-6) / 86400.0;
}

Var fNow(Interpreter&, Var*, int) { return Var::Date(wholeSeconds(localNow())); }
Var fDate(Interpreter&, Var*, int) { return Var::Date(std::floor(localNow())); }
Var fTime(Interpreter&, Var*, int) {
    double d = wholeSeconds(localNow());
    // A time alone is a date serial with day 0, so just the fraction is kept.
    return Var::Date(d - std::floor(d));
}
Var fTimer(Interpreter&, Var*, int) {
    double d = localNow();
    Var r;
    r.vt = VT_R4;
    // Seconds since midnight, fraction included, as a Single.
    r.fltVal = static_cast<float>((d - std::floor(d)) * 86400.0);
    return r;
}

SYSTEMTIME partsOf(const Var& v) {
    SYSTEMTIME st{};
    double d = ToDate(v);
    // Fails for a serial outside the range of dates, which the script sees as error 5.
    if (!VariantTimeToSystemTime(d, &st)) Throw(kErrInvalidCall);
    return st;
}
Var datePart(Var* a, int which) {
    if (nullArg(a[0])) return Var::Null();
    SYSTEMTIME st = partsOf(a[0]);
    int v = 0;
    switch (which) {
    case 0: v = st.wYear; break;
    case 1: v = st.wMonth; break;
    case 2: v = st.wDay; break;
    case 3: v = st.wHour; break;
    case 4: v = st.wMinute; break;
    case 5: v = st.wSecond; break;
    default: v = st.wDayOfWeek + 1; break;
    }
    return Var::I2(static_cast<int16_t>(v));
}
Var fYear(Interpreter&, Var* a, int) { return datePart(a, 0); }
Var fMonth(Interpreter&, Var* a, int) { return datePart(a, 1); }
Var fDay(Interpreter&, Var* a, int) { return datePart(a, 2); }
Var fHour(Interpreter&, Var* a, int) { return datePart(a, 3); }
Var fMinute(Interpreter&, Var* a, int) { return datePart(a, 4); }
Var fSecond(Interpreter&, Var* a, int) { return datePart(a, 5); }
// The firstdayofweek argument: 1 (Sunday) to 7; 0, the system's, is Sunday.
int firstDayArg(Var* a, int n, int i) {
    int first = given(a, n, i) ? countArg(a[i], 0) : 1;
    if (first > 7) Throw(kErrInvalidCall);
    return first == 0 ? 1 : first;
}

// The serial of the first day of the week holding the day d.
int64_t weekStart(double d, int first) {
    int64_t day = static_cast<int64_t>(std::floor(d));
    // The second modulo step keeps the result within 0 to 6 for serials before day 0 too. For
    // serial 4, a Wednesday, and weeks starting on Monday (2), `back` is 2 and the week starts at
    // serial 2.
    int64_t back = ((day - first) % 7 + 7) % 7;  // serial 1 is a Sunday
    return day - back;
}

Var fWeekday(Interpreter&, Var* a, int n) {
    int first = firstDayArg(a, n, 1);
    if (nullArg(a[0])) return Var::Null();
    int wd = partsOf(a[0]).wDayOfWeek + 1;  // 1 = Sunday
    // Renumbers the day so that `first` becomes 1. A Wednesday is 4; with Monday (2) first it is
    // (4 - 2 + 7) % 7 + 1 = 3.
    return Var::I2(static_cast<int16_t>((wd - first + 7) % 7 + 1));
}

// The parts are Integers (a part past 32767 is an overflow).
Var fDateSerial(Interpreter&, Var* a, int) {
    int32_t y = ToInteger(a[0]), m = ToInteger(a[1]), d = ToInteger(a[2]);
    // Years of one or two digits are placed in a century: 29 is 2029 and 30 is 1930.
    if (y >= 0 && y < 100) y += y < 30 ? 2000 : 1900;
    // Months and days outside their range roll over, as the language allows.
    int32_t m0 = m - 1;
    // Whole years are carried out of the month. Month 14 gives m0 = 13, one year more and
    // February. Month 0 gives m0 = -1, one year less and December; the separate negative branch is
    // needed because C++ division rounds toward zero.
    y += m0 >= 0 ? m0 / 12 : -((11 - m0) / 12);
    m0 = ((m0 % 12) + 12) % 12;
    SYSTEMTIME st{};
    st.wYear = static_cast<WORD>(y);
    st.wMonth = static_cast<WORD>(m0 + 1);
    st.wDay = 1;
    // The range applies to the year after the century and the month carry have been worked in.
    if (y < 100 || y > 9999) Throw(kErrInvalidCall);
    double base;
    if (!SystemTimeToVariantTime(&st, &base)) Throw(kErrInvalidCall);
    // The day is added to the serial of the 1st, so any day number rolls over: day 0 of March 2024
    // is February 29th.
    return Var::Date(base + d - 1);
}

Var fTimeSerial(Interpreter&, Var* a, int) {
    // The sum is in seconds, so parts outside their usual range carry over: TimeSerial(1, -30, 0)
    // is 3600 - 1800 seconds, half past midnight. Working in doubles keeps large hours from
    // overflowing an integer.
    double secs = longArg(a[0]) * 3600.0 + longArg(a[1]) * 60.0 + longArg(a[2]);
    return Var::Date(secs / 86400.0);
}

// ---- formatting and more dates, in the user's locale (separators, the
// currency sign, month and day names, date and time pictures) ----

Str ascii(const std::string& s) { return Str(s.begin(), s.end()); }
Str fromQ(const QString& q) {
    // A QString holds UTF-16 already, so its units are copied by count without conversion.
    return Str(reinterpret_cast<const char16_t*>(q.utf16()), size_t(q.size()));
}

// -1 / 0 / -2 (use default) tristate arguments.
bool tristate(Var* a, int n, int i, bool dflt) {
    if (!given(a, n, i)) return dflt;
    int32_t v = longArg(a[i]);
    // -2 asks for the default, as leaving the argument out does. Any other number except 0 means
    // true.
    if (v == -2) return dflt;
    return v != 0;
}

// Rounded half away from zero at `digits` decimals (the Format functions
// round that way; Round and the conversions round half to even).
double powerOfTen(int digits) {
    // The powers up to 1e15 are exact as doubles, and the lookup spares a call to pow for the
    // usual digit counts.
    static const double table[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                   1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    return digits >= 0 && digits <= 15 ? table[digits] : std::pow(10.0, digits);
}

double roundHalfAway(double v, int digits) {
    if (digits > 15) return v;
    double scale = powerOfTen(digits), scaled = std::fabs(v) * scale;
    // At this size a double has no fraction left, so there is nothing to round.
    if (!std::isfinite(scaled) || scaled >= 1e17) return v;
    // Rounds the size and then puts the sign back, so -2.5 becomes -3 and not -2.
    return std::copysign(std::floor(scaled + 0.5) / scale, v);
}

Str groupedNumber(double value, int digits, bool leadingZero, bool group) {
    // Writes the size of the value without its sign, which formatCommon adds. The digits are made
    // first with a plain point as a marker, then copied out with the separators of the user's
    // locale.
    const CLocaleInfo& locale = UserLocale();
    // Large enough for the longest case: 309 whole digits of the biggest double, the point and the
    // 255 decimals formatCommon allows come to 565.
    char buf[700];
    int len;
    double scaled = digits <= 15 ? std::fabs(value) * powerOfTen(digits) : 1e300;
    if (scaled < 1e15) {
        // Rounded to a whole count of the last digit: its digits, with the point placed.
        auto units = static_cast<uint64_t>(std::floor(scaled + 0.5));
        char digitsBuf[24];
        // Padding to digits + 1 places guarantees one whole digit: 0.05 with two decimals is 5
        // units, written "005" and split into "0" and "05".
        int d = std::snprintf(digitsBuf, sizeof digitsBuf, "%0*llu", digits + 1,
                              static_cast<unsigned long long>(units));
        int whole = d - digits;
        std::memcpy(buf, digitsBuf, static_cast<size_t>(whole));
        len = whole;
        if (digits > 0) {
            buf[len++] = '.';
            std::memcpy(buf + len, digitsBuf + whole, static_cast<size_t>(digits));
            len += digits;
        }
        buf[len] = 0;
    } else {
        len =
            std::snprintf(buf, sizeof buf, "%.*f", digits, std::fabs(roundHalfAway(value, digits)));
    }
    if (len < 0) len = 0;
    size_t n = std::min(static_cast<size_t>(len), sizeof buf - 1);
    const char* dot = static_cast<const char*>(std::memchr(buf, '.', n));
    size_t whole = dot ? static_cast<size_t>(dot - buf) : n;
    auto append = [](Str& out, const QString& q) {
        out.append(reinterpret_cast<const char16_t*>(q.utf16()), size_t(q.size()));
    };
    Str out;
    out.reserve(n + n / 3 + 4);
    // "0.5" loses its zero when the leading digit is not wanted.
    if (!(dot && whole == 1 && buf[0] == '0' && !leadingZero)) {
        for (size_t i = 0; i < whole; ++i) {
            // A separator goes before a digit when a multiple of three digits is still to come.
            // For 1234567 that is at i = 1 and i = 4: 1,234,567.
            if (group && i > 0 && (whole - i) % 3 == 0) append(out, locale.thousand);
            out.push_back(static_cast<char16_t>(buf[i]));
        }
    }
    if (dot) {
        append(out, locale.decimal);
        for (size_t i = whole + 1; i < n; ++i) out.push_back(static_cast<char16_t>(buf[i]));
    }
    return out;
}


Var formatCommon(Var* a, int n, const Str& prefix, const Str& suffix, double factor,
                 bool parensDefault) {
    // The shared body of FormatNumber, FormatCurrency and FormatPercent. Null is error 13 here and
    // not a Null result.
    if (nullArg(a[0])) Throw(kErrTypeMismatch);
    double v = ToDouble(a[0]) * factor;
    int digits = given(a, n, 1) ? longArg(a[1]) : -1;
    // -1 stands for the default of two decimals, the same as leaving the argument out.
    if (digits == -1) digits = 2;
    if (digits < 0 || digits > 255) Throw(kErrInvalidCall);
    bool leading = tristate(a, n, 2, true);
    bool parens = tristate(a, n, 3, parensDefault);
    bool group = tristate(a, n, 4, true);
    Str body = groupedNumber(v, digits, leading, group);
    // Prefix and suffix go on before the sign, so a negative amount reads "-$5.00" or "($5.00)"
    // with the minus or the parentheses outside.
    if (!prefix.empty() || !suffix.empty()) body = prefix + body + suffix;
    // The sign is the value's, also where it rounds to zero ("-0", "($0.00)").
    if (v < 0) body = parens ? u"(" + body + u")" : u"-" + body;
    return Var::Str(body);
}

Var fFormatNumber(Interpreter&, Var* a, int n) { return formatCommon(a, n, {}, {}, 1, false); }
Var fFormatCurrency(Interpreter&, Var* a, int n) {
    return formatCommon(a, n, fromQ(UserLocale().currency), {}, 1, true);
}
// The factor turns a fraction into percent before rounding: 0.256 becomes 25.6 and is shown with
// two decimals as 25.60%.
Var fFormatPercent(Interpreter&, Var* a, int n) { return formatCommon(a, n, {}, u"%", 100, false); }

Var fFormatDateTime(Interpreter&, Var* a, int n) {
    if (nullArg(a[0])) Throw(kErrTypeMismatch);
    double d = ToDate(a[0]);
    int32_t form = given(a, n, 1) ? longArg(a[1]) : 0;
    SYSTEMTIME st{};
    if (!VariantTimeToSystemTime(d, &st)) Throw(kErrInvalidCall);
    char buf[128];
    const CLocaleInfo& locale = UserLocale();
    switch (form) {
    case 0: return Var::Str(DateText(d));
    case 1: return Var::Str(fromQ(FormatDatePicture(st, locale.longDate, locale)));
    case 2: return Var::Str(fromQ(FormatDatePicture(st, locale.shortDate, locale)));
    case 3: return Var::Str(fromQ(FormatTimePicture(st, locale.timeFormat, locale)));
    case 4:
        // The short time is the 24-hour hh:mm in every locale, unlike the forms above that follow
        // the locale's pictures.
        std::snprintf(buf, sizeof buf, "%02u:%02u", st.wHour, st.wMinute);
        return Var::Str(ascii(buf));
    default: Throw(kErrInvalidCall);
    }
}

Var fMonthName(Interpreter&, Var* a, int n) {
    if (given(a, n, 1) && nullArg(a[1])) Throw(kErrInvalidNull);
    bool abbreviate = given(a, n, 1) && ToBool(a[1]);
    int32_t m = longArg(a[0]);
    if (m < 1 || m > 12) Throw(kErrInvalidCall);
    const CLocaleInfo& locale = UserLocale();
    return Var::Str(fromQ(abbreviate ? locale.monthAbbrev[m - 1] : locale.monthNames[m - 1]));
}

Var fWeekdayName(Interpreter&, Var* a, int n) {
    int32_t w = longArg(a[0]);
    int32_t first = given(a, n, 2) ? longArg(a[2]) : 1;
    if (first == 0) first = 1;
    if (w < 1 || w > 7 || first < 1 || first > 7) Throw(kErrInvalidCall);
    const CLocaleInfo& locale = UserLocale();
    // Both numbers count from 1, and the name lists are read as starting with Sunday. Day 1 of a
    // week starting on Monday (2) is (0 + 1) % 7 = 1, the second name.
    int day = (w - 1 + first - 1) % 7;
    bool abbreviate = given(a, n, 1) && ToBool(a[1]);
    return Var::Str(fromQ(abbreviate ? locale.dayAbbrev[day] : locale.dayNames[day]));
}

Var fDateValue(Interpreter&, Var* a, int) {
    if (nullArg(a[0])) return Var::Null();
    // Before day 0 the sign belongs to the day and the fraction still counts forward: -1.25 is day
    // -1 at 06:00. Cutting toward zero gives -1, the right day, where rounding down would give -2.
    return Var::Date(std::trunc(ToDate(a[0])));
}

Var fTimeValue(Interpreter&, Var* a, int) {
    if (nullArg(a[0])) return Var::Null();
    double d = ToDate(a[0]);
    // Drops the sign along with the day, so -1.25 gives 0.25, 06:00.
    return Var::Date(std::fabs(d - std::trunc(d)));
}

// Interval codes of DateAdd / DateDiff / DatePart.
enum Interval {
    kYear,
    kQuarter,
    kMonth,
    kDayOfYear,
    kDay,
    kWeekday,
    kWeek,
    kHour,
    kMinute,
    kSecond
};
Interval intervalOf(const Var& v) {
    // Case does not matter, but some codes are easy to confuse: "yyyy" is the year and "y" the day
    // of the year, "m" is the month and "n" the minute, "w" is the weekday and "ww" the week.
    Str s = LowerName(text(v));
    static const std::pair<const char16_t*, Interval> names[] = {
        {u"yyyy", kYear}, {u"q", kQuarter}, {u"m", kMonth}, {u"y", kDayOfYear}, {u"d", kDay},
        {u"w", kWeekday}, {u"ww", kWeek},   {u"h", kHour},  {u"n", kMinute},    {u"s", kSecond}};
    for (auto& [name, iv] : names)
        if (s == name) return iv;
    Throw(kErrInvalidCall);
}

double fromParts(int64_t y, int64_t m, int d, double timeFraction) {
    // Carries months into years as fDateSerial does, but differs in two ways: a day past the end
    // of the month is cut to its last day instead of rolling over, and a year below 100 is an
    // error and gets no century.
    int64_t m0 = m - 1;
    y += m0 >= 0 ? m0 / 12 : -((11 - m0) / 12);
    m0 = ((m0 % 12) + 12) % 12;
    SYSTEMTIME st{};
    if (y < 100 || y > 9999) Throw(kErrInvalidCall);
    // The year was checked above, before this narrowing to 16 bits could turn a bad year into a
    // valid one.
    st.wYear = static_cast<WORD>(y);
    st.wMonth = static_cast<WORD>(m0 + 1);
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    int dim = days[m0] + (m0 == 1 && leap ? 1 : 0);
    st.wDay = static_cast<WORD>(std::min(d, dim));  // Jan 31 + 1 month is Feb 28/29
    double base;
    if (!SystemTimeToVariantTime(&st, &base)) Throw(kErrInvalidCall);
    return base + timeFraction;
}

Var fDateAdd(Interpreter&, Var* a, int) {
    Interval iv = intervalOf(a[0]);
    if (nullArg(a[2])) return Var::Null();
    // A fractional count rounds to the nearest whole one (half to even).
    double n = RoundBankers(ToDouble(a[1]));
    double d = ToDate(a[2]);
    SYSTEMTIME st = partsOf(Var::Date(d));
    // The fraction keeps the sign of the serial. Added to a whole serial before day 0 it therefore
    // still means the same time of day.
    double frac = d - std::trunc(d);
    double r;
    switch (iv) {
    case kYear: r = fromParts(st.wYear + static_cast<int64_t>(n), st.wMonth, st.wDay, frac); break;
    case kQuarter:
        r = fromParts(st.wYear, st.wMonth + 3 * static_cast<int64_t>(n), st.wDay, frac);
        break;
    case kMonth: r = fromParts(st.wYear, st.wMonth + static_cast<int64_t>(n), st.wDay, frac); break;
    // All three codes add plain days; "w" does not skip weekends.
    case kDayOfYear:
    case kDay:
    case kWeekday: r = d + n; break;
    case kWeek: r = d + 7 * n; break;
    case kHour: r = d + n / 24.0; break;
    case kMinute: r = d + n / 1440.0; break;
    // Seconds have no case of their own in the interval switches and fall to `default`. A new
    // interval code needs a case in DateAdd, DateDiff and DatePart, or it would be treated as
    // seconds.
    default: r = d + n / 86400.0; break;
    }
    // The limits are January 1st of the year 100 and the end of the year 9999. The condition is
    // written as a negation so that a result that is not a number fails it too.
    if (!(r >= -657434.0 && r < 2958466.0)) Throw(kErrInvalidCall);
    return Var::Date(r);
}

Var fDateDiff(Interpreter&, Var* a, int n) {
    Interval iv = intervalOf(a[0]);
    if (nullArg(a[1]) || nullArg(a[2])) return Var::Null();
    int first = firstDayArg(a, n, 3);
    double d1 = ToDate(a[1]), d2 = ToDate(a[2]);
    SYSTEMTIME s1 = partsOf(Var::Date(d1)), s2 = partsOf(Var::Date(d2));
    // Rounding to whole seconds first keeps a time stored a hair below the hour from counting as
    // the hour before.
    auto secs = [](double d) { return std::llround(d * 86400.0); };
    int64_t r = 0;
    switch (iv) {
    // Counts the boundaries crossed and not the time elapsed: from December 31st 2023 to January
    // 1st 2024 is one year, one quarter and one month.
    case kYear: r = s2.wYear - s1.wYear; break;
    case kQuarter:
        // Quarters are numbered across years: December 2023 is 8092 + 3 = 8095 and January 2024 is
        // 8096, a difference of 1.
        r = (s2.wYear * 4 + (s2.wMonth - 1) / 3) - (s1.wYear * 4 + (s1.wMonth - 1) / 3);
        break;
    case kMonth: r = (s2.wYear * 12 + s2.wMonth) - (s1.wYear * 12 + s1.wMonth); break;
    case kDayOfYear:
    case kDay: r = static_cast<int64_t>(std::floor(d2) - std::floor(d1)); break;
    // "w" counts full spans of seven days, so ten days apart is 1. "ww" below counts week starts
    // passed, so a Saturday and the Sunday after it are already 1 apart.
    case kWeekday: r = static_cast<int64_t>(std::floor(d2) - std::floor(d1)) / 7; break;
    case kWeek: r = (weekStart(d2, first) - weekStart(d1, first)) / 7; break;  // weeks crossed
    // Also a count of boundaries: 10:59 to 11:01 is one hour.
    case kHour: r = secs(d2) / 3600 - secs(d1) / 3600; break;
    case kMinute: r = secs(d2) / 60 - secs(d1) / 60; break;
    default: r = secs(d2) - secs(d1); break;
    }
    return Var::Integral4(r);
}

Var fDatePart(Interpreter&, Var* a, int n) {
    // An Integer, as Year, Month and Weekday answer.
    auto i2 = [](int64_t v) { return Var::I2(static_cast<int16_t>(v)); };
    Interval iv = intervalOf(a[0]);
    if (nullArg(a[1])) return Var::Null();
    int first = firstDayArg(a, n, 2);
    int firstWeek = given(a, n, 3) ? longArg(a[3]) : 1;
    // 0, the system's choice, is accepted and behaves like 1, since the week rule below changes
    // its result for 2 and 3 alone.
    if (firstWeek < 0 || firstWeek > 3) Throw(kErrInvalidCall);
    double d = ToDate(a[1]);
    SYSTEMTIME st = partsOf(Var::Date(d));
    switch (iv) {
    case kYear: return i2(st.wYear);
    case kQuarter: return i2((st.wMonth - 1) / 3 + 1);
    case kMonth: return i2(st.wMonth);
    case kDayOfYear:
        return i2(static_cast<int32_t>(std::floor(d) - fromParts(st.wYear, 1, 1, 0)) + 1);
    case kDay: return i2(st.wDay);
    case kWeekday: return i2((st.wDayOfWeek + 1 - first + 7) % 7 + 1);
    case kWeek: {
        // Week 1 holds January 1st (vbFirstJan1), or is the first with four days
        // of the year (vbFirstFourDays) or the first whole one (vbFirstFullWeek);
        // days before it belong to the last week of the year before.
        auto weekOne = [&](int year) {
            int64_t jan1 = static_cast<int64_t>(fromParts(year, 1, 1, 0));
            int64_t start = weekStart(static_cast<double>(jan1), first);
            // jan1 - start is how many days of that week fall in the old year. More than 3 leaves
            // the new year fewer than four, so week 1 is the next one.
            if (firstWeek == 2 && jan1 - start > 3) start += 7;
            if (firstWeek == 3 && start != jan1) start += 7;
            return start;
        };
        int64_t day = static_cast<int64_t>(std::floor(d));
        int64_t one = weekOne(st.wYear);
        // January 1st 2023 is a Sunday. With weeks from Monday and the four-day rule, week 1
        // starts on January 2nd, so the day is counted from the year before, whose week 1 starts
        // on January 3rd 2022: 363 / 7 + 1 = 52.
        if (day < one) one = weekOne(st.wYear - 1);
        return i2(static_cast<int32_t>((day - one) / 7 + 1));
    }
    case kHour: return i2(st.wHour);
    case kMinute: return i2(st.wMinute);
    default: return i2(st.wSecond);
    }
}

// Filter(array, match[, include[, compare]])
Var fFilter(Interpreter&, Var* a, int n) {
    SAFEARRAY* psa = arrayArg(a[0]);
    if (psa->cDims != 1) Throw(kErrInvalidCall);
    if (nullArg(a[1])) Throw(kErrInvalidNull);
    Str match = text(a[1]);
    bool include = given(a, n, 2) ? ToBool(a[2]) : true;
    bool tc = textMode(a, n, 3);
    std::vector<Var> out;
    for (ULONG i = 0; i < psa->rgsabound[0].cElements; ++i) {
        Str item;
        if (psa->vt == VT_VARIANT)
            item = ToString(static_cast<VARIANT*>(psa->pvData)[i]);
        else if (psa->vt == VT_BSTR)
            item = Str(BstrView(static_cast<BSTR*>(psa->pvData)[i]));
        else
            Throw(kErrTypeMismatch);
        // An empty match is found in each item, so it keeps them all, or none when `include` is
        // False.
        bool hit = findText(item, match, 0, tc) != Str::npos;
        if (hit == include) out.push_back(Var::Str(item));
    }
    return vectorOf(out);
}

// ---- objects and engine ----

// Objects come only from what our registry and running-object table hold:
// an unknown ProgID is error 429, never a search elsewhere.
CLSID classOf(const Var& progId) {
    Str name = text(progId);
    CLSID clsid;
    // The empty name is tested first, so the lookup is not asked about it.
    if (name.empty() || FAILED(CLSIDFromProgID(name.c_str(), &clsid))) Throw(kErrCantCreate);
    return clsid;
}

Var dispatchResult(IUnknown* unk) {
    IDispatch* d = nullptr;
    // Takes over the caller's reference to unk. The interface is asked for before the release,
    // because the release may destroy an object nobody else holds; afterwards the reference in d
    // keeps it alive and passes to the result.
    HRESULT hr = unk->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&d));
    unk->Release();
    if (FAILED(hr) || !d) Throw(kErrCantCreate);
    Var r;
    r.vt = VT_DISPATCH;
    r.pdispVal = d;
    return r;
}

Var fCreateObject(Interpreter&, Var* a, int) {
    CLSID clsid;
    Str name = text(a[0]);
    // The engine's own RegExp, whatever the registry says of its ProgID (it
    // may list it for another process that registered the engine).
    if (LowerName(name) == u"vbscript.regexp") return NewRegExp();
    if (name.empty() || FAILED(CLSIDFromProgID(name.c_str(), &clsid))) Throw(kErrCantCreate);
    // Catches another ProgID that leads to the same class, after the name test above has handled
    // the usual one.
    if (clsid == CLSID_VBScriptRegExp) return NewRegExp();
    IUnknown* unk = nullptr;
    if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER,
                                IID_IUnknown, reinterpret_cast<void**>(&unk))) ||
        !unk)
        Throw(kErrCantCreate);
    return dispatchResult(unk);
}

// GetObject(, class): the running object of that class. Files are not opened.
Var fGetObject(Interpreter&, Var* a, int n) {
    // A non-empty first argument names a file and is refused with error 429, while leaving out the
    // class is error 5.
    if (given(a, n, 0) && !text(a[0]).empty()) Throw(kErrCantCreate);
    if (!given(a, n, 1)) Throw(kErrInvalidCall);
    CLSID clsid = classOf(a[1]);
    IUnknown* unk = nullptr;
    if (FAILED(GetActiveObject(clsid, nullptr, &unk)) || !unk) Throw(kErrCantCreate);
    return dispatchResult(unk);
}

Var fErr(Interpreter& in, Var*, int) { return Var::Disp(in.ErrDispatch()); }

// MsgBox(prompt[, buttons[, title[, helpfile, context]]])
Var fMsgBox(Interpreter& in, Var* a, int n) {
    // A Null prompt is shown as an empty message and raises no error.
    Str prompt = nullArg(a[0]) ? Str() : text(a[0]);
    int32_t buttons = given(a, n, 1) ? longArg(a[1]) : 0;
    Str title = given(a, n, 2) ? text(a[2]) : Str(u"VBScript");
    return Var::I2(static_cast<int16_t>(in.Host().ShowMessage(prompt, buttons, title)));
}

// InputBox(prompt[, title[, default[, xpos, ypos[, helpfile, context]]]]): Empty when cancelled.
Var fInputBox(Interpreter& in, Var* a, int n) {
    Str prompt = text(a[0]);
    Str title = given(a, n, 1) ? text(a[1]) : Str(u"VBScript");
    Str initial = given(a, n, 2) ? text(a[2]) : Str();
    Str answer;
    // A cancelled box answers Empty and a confirmed blank one an empty text, so a script can tell
    // the two apart with IsEmpty.
    if (!in.Host().ShowInput(prompt, title, initial, &answer)) return Var();
    return Var::Str(answer);
}

// GetRef's object: calling its default member calls the procedure.
class ProcRef final : public TypelessDispatch<CUnknownImpl<ProcRef, IDispatch>> {
public:
    // Keeps plain pointers to the interpreter and the procedure, which do not hold them alive. The
    // shared flag can outlive both and is what Invoke consults first.
    ProcRef(Interpreter& in, Proc& p) : m_in(&in), m_proc(&p), m_alive(in.Alive()) {}
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT count, LCID, DISPID* ids) noexcept override {
        // No member can be found by name; the procedure is reached through DISPID_VALUE alone.
        for (UINT i = 0; ids && i < count; ++i) ids[i] = DISPID_UNKNOWN;
        return DISP_E_UNKNOWNNAME;
    }
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* dp, VARIANT* result,
                   EXCEPINFO* excep, UINT*) noexcept override {
        // Must stay ahead of any use of m_in or m_proc, since a host may hold this object longer
        // than the interpreter lives.
        if (!*m_alive) return E_UNEXPECTED;
        if (id != DISPID_VALUE || !(flags & (DISPATCH_METHOD | DISPATCH_PROPERTYGET)))
            return DISP_E_MEMBERNOTFOUND;
        try {
            // The arguments go on in the order COM delivers them in DISPPARAMS, the last one
            // first.
            Var r = m_in->Call(*m_proc, dp ? dp->rgvarg : nullptr, dp ? dp->cArgs : 0);
            if (result) {
                VariantClear(result);
                *result = r.detach();
            }
            return S_OK;
        } catch (const ScriptError& e) {
            // Invoke is noexcept, so an exception that escaped would end the process. Each kind is
            // turned into an HRESULT: script errors with their details in excep, an interrupt as
            // E_ABORT, and anything else as out of memory.
            FillExcepInfo(excep, e, std::nullopt);
            return DISP_E_EXCEPTION;
        } catch (const ScriptInterrupt&) {
            return E_ABORT;
        } catch (...) {
            return E_OUTOFMEMORY;
        }
    }

private:
    Interpreter* m_in;
    Proc* m_proc;
    std::shared_ptr<bool> m_alive;
};

Var fGetRef(Interpreter& in, Var* a, int) {
    GlobalEntry* g = in.FindGlobal(LowerName(text(a[0])));
    // Variables and other globals of that name are refused; only a procedure can be referred to.
    if (!g || g->kind != GlobalEntry::Procedure) Throw(kErrInvalidCall);
    Var r;
    r.vt = VT_DISPATCH;
    r.pdispVal = new ProcRef(in, *g->proc);
    return r;
}
// Formatting and parsing follow the user's locale service; the id scripts
// set is kept per process and answered back.
std::atomic<int32_t> g_locale{1033};
Var fGetLocale(Interpreter&, Var*, int) { return Var::I4(g_locale.load()); }
Var fSetLocale(Interpreter&, Var* a, int n) {
    // The answer is the id in force before the call, so a script can put it back later. The value
    // is shared by all interpreters of the process.
    int32_t old = g_locale.load();
    if (n > 0 && !missing(a[0])) {
        const VARIANT& v = Deref(a[0]);
        int32_t id = 0;
        if (v.vt == VT_BSTR) {
            Str tag = LowerName(text(a[0]));
            // An empty name chooses the default, 1033, as the number 0 does below. Beyond the few
            // names listed here, a locale has to be given by its number.
            if (tag == u"en-us" || tag.empty())
                id = 1033;
            else if (tag == u"en-gb")
                id = 2057;
            else if (tag == u"de-de")
                id = 1031;
            else if (tag == u"fr-fr")
                id = 1036;
            else
                Throw(kErrInvalidCall);
        } else {
            id = longArg(a[0]);
            if (id == 0) id = 1033;
            if (id < 0 || id > 0xFFFF) Throw(kErrInvalidCall);
        }
        g_locale = id;
    }
    return Var::I4(old);
}

Var fScriptEngine(Interpreter&, Var*, int) { return Var::Str(u"VBScript"); }
Var fMajor(Interpreter&, Var*, int) { return Var::I4(5); }
Var fMinor(Interpreter&, Var*, int) { return Var::I4(8); }
Var fBuild(Interpreter&, Var*, int) { return Var::I4(1); }

// ---- constants ----

template <int V>
Var kInt(Interpreter&, Var*, int) {
    // Constants are functions without arguments, so they share the table and the lookup with the
    // real built-ins. This form answers a Long and kShort an Integer, a difference scripts can
    // see: VarType(vbRed) is 3 and VarType(vbOK) is 2.
    return Var::I4(V);
}
template <int V>
Var kShort(Interpreter&, Var*, int) {
    return Var::I2(static_cast<int16_t>(V));
}
Var kCrLf(Interpreter&, Var*, int) { return Var::Str(u"\r\n"); }
Var kCr(Interpreter&, Var*, int) { return Var::Str(u"\r"); }
Var kLf(Interpreter&, Var*, int) { return Var::Str(u"\n"); }
Var kTab(Interpreter&, Var*, int) { return Var::Str(u"\t"); }
// Built by count, because a literal holding just a zero character would be taken for an empty
// text.
Var kNullChar(Interpreter&, Var*, int) { return Var::Str(Str(1, u'\0')); }
Var kNullString(Interpreter&, Var*, int) {
    // A text with no buffer at all, assembled by hand. It reads as empty, and code handling a BSTR
    // in this file must allow for the null pointer.
    Var r;
    r.vt = VT_BSTR;
    r.bstrVal = nullptr;
    return r;
}
Var kFormFeed(Interpreter&, Var*, int) { return Var::Str(u"\f"); }
Var kVerticalTab(Interpreter&, Var*, int) { return Var::Str(u"\v"); }

// Each row gives the name, the fewest and most arguments, and the function. The functions read
// their required arguments without looking at n, so a minimum set too low would let them read past
// the end. Names must be in lower case, as FindBuiltin compares them exactly.
const Builtin kBuiltins[] = {
    {u"len", 1, 1, fLen, true},
    {u"left", 2, 2, fLeft, true},
    {u"right", 2, 2, fRight, true},
    {u"mid", 2, 3, fMid, true},
    {u"ucase", 1, 1, fUCase, true},
    {u"lcase", 1, 1, fLCase, true},
    {u"trim", 1, 1, fTrim, true},
    {u"ltrim", 1, 1, fLTrim, true},
    {u"rtrim", 1, 1, fRTrim, true},
    {u"space", 1, 1, fSpace},
    {u"string", 2, 2, fString},
    {u"strreverse", 1, 1, fStrReverse, true},
    {u"instr", 2, 4, fInStr, true},
    {u"instrrev", 2, 4, fInStrRev, true},
    {u"replace", 3, 6, fReplace, true},
    {u"strcomp", 2, 3, fStrComp, true},
    {u"chr", 1, 1, fChr},
    {u"chrw", 1, 1, fChrW},
    {u"asc", 1, 1, fAsc, true},
    {u"ascw", 1, 1, fAscW, true},
    {u"lenb", 1, 1, fLenB, true},
    {u"leftb", 2, 2, fLeftB, true},
    {u"rightb", 2, 2, fRightB, true},
    {u"midb", 2, 3, fMidB, true},
    {u"instrb", 2, 4, fInStrB, true},
    {u"ascb", 1, 1, fAscB, true},
    {u"chrb", 1, 1, fChrB},
    {u"escape", 1, 1, fEscape, true},
    {u"unescape", 1, 1, fUnescape, true},
    {u"hex", 1, 1, fHex},
    {u"oct", 1, 1, fOct},
    {u"cstr", 1, 1, fCStr, true},
    {u"cint", 1, 1, fConvert<VT_I2>, true},
    {u"clng", 1, 1, fConvert<VT_I4>, true},
    {u"cbyte", 1, 1, fConvert<VT_UI1>, true},
    {u"cdbl", 1, 1, fConvert<VT_R8>, true},
    {u"csng", 1, 1, fConvert<VT_R4>, true},
    {u"ccur", 1, 1, fConvert<VT_CY>, true},
    {u"cbool", 1, 1, fConvert<VT_BOOL>, true},
    {u"cdate", 1, 1, fConvert<VT_DATE>, true},
    {u"isnumeric", 1, 1, fIsNumeric, true},
    {u"isempty", 1, 1, fIsEmpty, true},
    {u"isnull", 1, 1, fIsNull, true},
    {u"isobject", 1, 1, fIsObject},
    {u"isarray", 1, 1, fIsArray, true},
    {u"isdate", 1, 1, fIsDate, true},
    {u"typename", 1, 1, fTypeName, true},
    {u"vartype", 1, 1, fVarType, true},
    {u"ubound", 1, 2, fUBound, true},
    {u"lbound", 1, 2, fLBound, true},
    {u"array", 0, 127, fArray},
    {u"split", 1, 4, fSplit, true},
    {u"join", 1, 2, fJoin},
    {u"abs", 1, 1, fAbs},
    {u"int", 1, 1, fInt},
    {u"fix", 1, 1, fFix},
    {u"round", 1, 2, fRound},
    {u"sgn", 1, 1, fSgn},
    {u"sqr", 1, 1, fSqr},
    {u"exp", 1, 1, fExp},
    {u"log", 1, 1, fLog},
    {u"sin", 1, 1, fSin},
    {u"cos", 1, 1, fCos},
    {u"tan", 1, 1, fTan},
    {u"atn", 1, 1, fAtn},
    {u"rnd", 0, 1, fRnd},
    {u"rgb", 3, 3, fRGB},
    {u"now", 0, 0, fNow},
    {u"date", 0, 0, fDate},
    {u"time", 0, 0, fTime},
    {u"timer", 0, 0, fTimer},
    {u"year", 1, 1, fYear},
    {u"month", 1, 1, fMonth},
    {u"day", 1, 1, fDay},
    {u"hour", 1, 1, fHour},
    {u"minute", 1, 1, fMinute},
    {u"second", 1, 1, fSecond},
    {u"weekday", 1, 2, fWeekday},
    {u"dateserial", 3, 3, fDateSerial},
    {u"timeserial", 3, 3, fTimeSerial},
    {u"formatnumber", 1, 5, fFormatNumber},
    {u"formatcurrency", 1, 5, fFormatCurrency},
    {u"formatpercent", 1, 5, fFormatPercent},
    {u"formatdatetime", 1, 2, fFormatDateTime},
    {u"monthname", 1, 2, fMonthName},
    {u"weekdayname", 1, 3, fWeekdayName},
    {u"datevalue", 1, 1, fDateValue},
    {u"timevalue", 1, 1, fTimeValue},
    {u"dateadd", 3, 3, fDateAdd},
    {u"datediff", 3, 5, fDateDiff},
    {u"datepart", 2, 4, fDatePart},
    {u"filter", 2, 4, fFilter},
    {u"err", 0, 0, fErr},
    {u"getlocale", 0, 0, fGetLocale},
    {u"setlocale", 0, 1, fSetLocale},
    {u"msgbox", 1, 5, fMsgBox},
    {u"inputbox", 1, 7, fInputBox},
    {u"createobject", 1, 2, fCreateObject},
    {u"getref", 1, 1, fGetRef},
    {u"getobject", 0, 2, fGetObject},
    {u"scriptengine", 0, 0, fScriptEngine},
    {u"scriptenginemajorversion", 0, 0, fMajor},
    {u"scriptengineminorversion", 0, 0, fMinor},
    {u"scriptenginebuildversion", 0, 0, fBuild},
    // Constants.
    {u"vbcrlf", 0, 0, kCrLf},
    {u"vbnewline", 0, 0, kCrLf},
    {u"vbcr", 0, 0, kCr},
    {u"vblf", 0, 0, kLf},
    {u"vbtab", 0, 0, kTab},
    {u"vbnullchar", 0, 0, kNullChar},
    {u"vbnullstring", 0, 0, kNullString},
    {u"vbformfeed", 0, 0, kFormFeed},
    {u"vbverticaltab", 0, 0, kVerticalTab},
    {u"vbtrue", 0, 0, kShort<-1>},
    {u"vbfalse", 0, 0, kShort<0>},
    {u"vbusedefault", 0, 0, kShort<-2>},
    {u"vbbinarycompare", 0, 0, kShort<0>},
    {u"vbtextcompare", 0, 0, kShort<1>},
    {u"vbdatabasecompare", 0, 0, kShort<2>},
    {u"vbobjecterror", 0, 0, kInt<static_cast<int>(0x80040000u)>},
    {u"vbempty", 0, 0, kShort<0>},
    {u"vbnull", 0, 0, kShort<1>},
    {u"vbinteger", 0, 0, kShort<2>},
    {u"vblong", 0, 0, kShort<3>},
    {u"vbsingle", 0, 0, kShort<4>},
    {u"vbdouble", 0, 0, kShort<5>},
    {u"vbcurrency", 0, 0, kShort<6>},
    {u"vbdate", 0, 0, kShort<7>},
    {u"vbstring", 0, 0, kShort<8>},
    {u"vbobject", 0, 0, kShort<9>},
    {u"vberror", 0, 0, kShort<10>},
    {u"vbboolean", 0, 0, kShort<11>},
    {u"vbvariant", 0, 0, kShort<12>},
    {u"vbdataobject", 0, 0, kShort<13>},
    {u"vbdecimal", 0, 0, kShort<14>},
    {u"vbbyte", 0, 0, kShort<17>},
    {u"vbarray", 0, 0, kShort<8192>},
    {u"vbgeneraldate", 0, 0, kShort<0>},
    {u"vblongdate", 0, 0, kShort<1>},
    {u"vbshortdate", 0, 0, kShort<2>},
    {u"vblongtime", 0, 0, kShort<3>},
    {u"vbshorttime", 0, 0, kShort<4>},
    {u"vbusesystemdayofweek", 0, 0, kShort<0>},
    {u"vbusesystem", 0, 0, kShort<0>},
    {u"vbfirstjan1", 0, 0, kShort<1>},
    {u"vbfirstfourdays", 0, 0, kShort<2>},
    {u"vbfirstfullweek", 0, 0, kShort<3>},
    {u"vbdefaultbutton1", 0, 0, kShort<0>},
    {u"vbdefaultbutton2", 0, 0, kShort<256>},
    {u"vbdefaultbutton3", 0, 0, kShort<512>},
    {u"vbdefaultbutton4", 0, 0, kShort<768>},
    {u"vbokonly", 0, 0, kShort<0>},
    {u"vbokcancel", 0, 0, kShort<1>},
    {u"vbabortretryignore", 0, 0, kShort<2>},
    {u"vbyesnocancel", 0, 0, kShort<3>},
    {u"vbyesno", 0, 0, kShort<4>},
    {u"vbretrycancel", 0, 0, kShort<5>},
    {u"vbcritical", 0, 0, kShort<16>},
    {u"vbquestion", 0, 0, kShort<32>},
    {u"vbexclamation", 0, 0, kShort<48>},
    {u"vbinformation", 0, 0, kShort<64>},
    {u"vbdefaultbutton1", 0, 0, kShort<0>},
    {u"vbdefaultbutton2", 0, 0, kShort<256>},
    {u"vbdefaultbutton3", 0, 0, kShort<512>},
    {u"vbdefaultbutton4", 0, 0, kShort<768>},
    {u"vbapplicationmodal", 0, 0, kShort<0>},
    {u"vbsystemmodal", 0, 0, kShort<4096>},
    {u"vbmsgboxhelpbutton", 0, 0, kInt<16384>},
    {u"vbmsgboxsetforeground", 0, 0, kInt<65536>},
    {u"vbmsgboxright", 0, 0, kInt<524288>},
    {u"vbmsgboxrtlreading", 0, 0, kInt<1048576>},
    {u"vbok", 0, 0, kShort<1>},
    {u"vbcancel", 0, 0, kShort<2>},
    {u"vbabort", 0, 0, kShort<3>},
    {u"vbretry", 0, 0, kShort<4>},
    {u"vbignore", 0, 0, kShort<5>},
    {u"vbyes", 0, 0, kShort<6>},
    {u"vbno", 0, 0, kShort<7>},
    {u"vbsunday", 0, 0, kShort<1>},
    {u"vbmonday", 0, 0, kShort<2>},
    {u"vbtuesday", 0, 0, kShort<3>},
    {u"vbwednesday", 0, 0, kShort<4>},
    {u"vbthursday", 0, 0, kShort<5>},
    {u"vbfriday", 0, 0, kShort<6>},
    {u"vbsaturday", 0, 0, kShort<7>},
    {u"vbblack", 0, 0, kInt<0x000000>},
    {u"vbred", 0, 0, kInt<0x0000FF>},
    {u"vbgreen", 0, 0, kInt<0x00FF00>},
    {u"vbyellow", 0, 0, kInt<0x00FFFF>},
    {u"vbblue", 0, 0, kInt<0xFF0000>},
    {u"vbmagenta", 0, 0, kInt<0xFF00FF>},
    {u"vbcyan", 0, 0, kInt<0xFFFF00>},
    {u"vbwhite", 0, 0, kInt<0xFFFFFF>},
};

}  // namespace

// Expects a name already in lower case and answers its row in kBuiltins, or -1. The map is built
// at the first call and kept. Where a name stands twice in the table, emplace keeps the first row.
int FindBuiltin(const std::u16string& lower) {
    static const std::unordered_map<std::u16string, int> map = [] {
        std::unordered_map<std::u16string, int> m;
        for (size_t i = 0; i < sizeof(kBuiltins) / sizeof(kBuiltins[0]); ++i)
            m.emplace(kBuiltins[i].name, static_cast<int>(i));
        return m;
    }();
    auto it = map.find(lower);
    return it == map.end() ? -1 : it->second;
}

// The index is not checked, so the -1 of a failed FindBuiltin must not be passed on.
const Builtin& BuiltinAt(int index) { return kBuiltins[index]; }

bool IsConversionBuiltin(int index) {
    // Recognises the conversions by function address and not by name. A new conversion added to
    // the table has to be added here too, or it is not counted as one.
    BuiltinFn fn = kBuiltins[index].fn;
    return fn == fCStr || fn == fConvert<VT_I2> || fn == fConvert<VT_I4> ||
           fn == fConvert<VT_UI1> || fn == fConvert<VT_R8> || fn == fConvert<VT_R4> ||
           fn == fConvert<VT_CY> || fn == fConvert<VT_BOOL> || fn == fConvert<VT_DATE>;
}

}  // namespace vbs
