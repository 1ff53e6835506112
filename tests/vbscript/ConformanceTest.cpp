// Documented behaviour of the built-in functions and operators, one table per
// family: the edge cases real data scripts meet (lengths past the end, Null,
// negative numbers, rounding halves, out-of-range date parts).
#include <gtest/gtest.h>

#include "tests/vbscript/ScriptCases.h"

using vbstest::ErrCase;
using vbstest::OutCase;
using vbstest::runErr;
using vbstest::runOut;

// Positions count from 1, and a length past the end is cut to what is there: Mid("abc", 2, 10)
// gives "bc" and Mid("abc", 4) an empty text. A negative length is an error instead and stands in
// the second table.
TEST(VBScriptStrings, EdgeCases) {
    // Several answers are joined into one expected text, so read it call by call. "|0343" is an
    // empty text for Len(Null), the bar, then 0 for Empty, 3 for "1.5", 4 for "True" and 3 for
    // "-12". A Null written alone shows as Null, but joined to a text it adds nothing. Replace
    // with a start returns the text from there on: from position 3, "abcabc" is "cabc" and becomes
    // "caXc", without the first two characters.
    const OutCase cases[] = {
        {"P Mid(\"abc\", 2, 10) & \"|\" & Mid(\"abc\", 4) & \"|\" & Mid(\"abc\", 1, 0)", "bc||"},
        {"P Mid(Null, 1) & Left(Null, 1) & Right(Null, 1)", "Null"},
        {"P Left(\"abc\", 0) & \"|\" & Right(\"abc\", 10) & \"|\" & Left(123, 2)", "|abc|12"},
        {"P Len(Null) & \"|\" & Len(Empty) & Len(1.5) & Len(True) & Len(-12)", "|0343"},
        {"P IsNull(Len(Null)) & IsNull(LCase(Null)) & IsNull(UCase(Null))", "TrueTrueTrue"},
        {"P InStr(\"abc\", \"\") & InStr(2, \"abc\", \"\") & InStr(\"\", \"a\")", "120"},
        {"P InStr(5, \"abc\", \"a\") & InStr(2, \"abab\", \"ab\")", "03"},
        {"P InStr(1, \"aBc\", \"b\") & InStr(1, \"aBc\", \"b\", vbTextCompare)", "02"},
        {"P IsNull(InStr(Null, \"a\")) & IsNull(InStr(\"a\", Null))", "TrueTrue"},
        {"P InStrRev(\"abcabc\", \"b\", 4) & InStrRev(\"abc\", \"c\", 2)", "20"},
        {"P InStrRev(\"aBcB\", \"b\", -1, 1) & InStrRev(\"abc\", \"x\")", "40"},
        {"P Replace(\"abcabc\", \"b\", \"X\", 3)", "caXc"},
        {"P Replace(\"ABab\", \"a\", \"x\", 1, -1, vbTextCompare)", "xBxb"},
        {"P Replace(\"aaaa\", \"a\", \"b\", 2, 2)", "bba"},
        {"P Replace(\"abc\", \"\", \"x\") & Replace(\"abc\", \"b\", \"\")", "abcac"},
        {"P \"[\" & Replace(\"abc\", \"b\", \"x\", 5) & \"]\" & "
         "Replace(\"aaa\", \"a\", \"b\", 1, 0)",
         "[]aaa"},
        {"a = Split(\"a,b,c\", \",\", 2) : P UBound(a) & a(1)", "1b,c"},
        {"a = Split(\"aXbxc\", \"x\", -1, vbTextCompare) : P UBound(a) & a(2)", "2c"},
        {"a = Split(\"a b  c\") : P UBound(a) & \"[\" & a(2) & \"]\"", "3[]"},
        {"a = Split(\"\") : P UBound(a) & \"|\" & UBound(Split(\"abc\", \"\"))", "-1|0"},
        {"P Join(Array(1, 2, 3)) & \"|\" & Join(Array(1, 2), \"\") & \"|\" & Join(Array())",
         "1 2 3|12|"},
        {"P StrComp(\"a\", \"A\") & StrComp(\"abc\", \"ab\") & StrComp(\"A\", \"a\", 1)", "110"},
        {"P IsNull(StrComp(\"a\", Null)) & StrComp(\"\", \"a\")", "True-1"},
        {"P String(3, \"abc\") & String(2, 65) & \"[\" & String(0, \"x\") & Space(0) & \"]\"",
         "aaaAA[]"},
        {"P \"[\" & Trim(vbTab & \" a \") & \"]\" & Len(LTrim(\"  a  \")) & Len(RTrim(\"  a  \"))",
         "[\t a]33"},
        {"P \"[\" & StrReverse(\"\") & \"]\" & StrReverse(\"ab c\")", "[]c ba"},
        {"P Asc(\"ABC\") & AscW(\"A\") & ChrW(66) & (Chr(0) = Chr(0))", "6565BTrue"},
        {"P AscW(Chr(128)) & \" \" & Asc(ChrW(8364)) & \" \" & AscW(ChrW(8364)) & \" \" & _\n"
         "  Asc(ChrW(937)) & \" \" & AscW(Chr(233))",
         "8364 128 8364 63 233"},
        {"P UCase(12) & LCase(True) & TypeName(UCase(1))", "12trueString"},
    };
    // InStrRev looks for matches that end at or before its start: in "abcabc" from 4 the "b" at 2
    // is found, while "c" in "abc" from 2 gives 0. Split with a limit leaves the rest unsplit in
    // the last part, so "a,b,c" with 2 gives "a" and "b,c".
    for (const auto& c : cases) runOut(c);
    // In this table 94 goes with a Null argument, 13 with a value of the wrong kind, and 5 with a
    // number out of range or a text that may not be empty. StrReverse refuses a Null text, where
    // LCase, Left and Mid pass it on as Null.
    const ErrCase errors[] = {
        {"x = Mid(\"abc\", 1, -1)", 5, 0, 0},
        {"x = Left(\"abc\", -1)", 5, 0, 0},
        {"x = Right(\"abc\", -1)", 5, 0, 0},
        {"x = InStr(0, \"abc\", \"a\")", 5, 0, 0},
        {"x = InStrRev(\"abc\", \"a\", 0)", 5, 0, 0},
        {"x = Replace(\"abc\", \"b\", \"x\", 0)", 5, 0, 0},
        {"x = Replace(\"abc\", \"b\", \"x\", 1, -2)", 5, 0, 0},
        {"x = Split(\"a,b\", \",\", -2)", 5, 0, 0},
        {"x = String(-1, \"a\")", 5, 0, 0},
        {"x = String(2, \"\")", 5, 0, 0},
        {"x = Space(-1)", 5, 0, 0},
        {"x = Asc(\"\")", 5, 0, 0},
        {"x = Chr(256)", 5, 0, 0},
        {"x = StrReverse(Null)", 94, 0, 0},
        {"x = Join(5)", 13, 0, 0},
        {"x = Mid(\"abc\", Null)", 94, 0, 0},
        {"x = Mid(\"abc\", 1, Null)", 94, 0, 0},
        {"x = InStrRev(Null, \"a\")", 94, 0, 0},
    };
    for (const auto& c : errors) runErr(c);
}

// Halves go to the even neighbour: 0.5 becomes 0, 1.5 becomes 2, -1.5 becomes -2 and 254.5 becomes
// 254. The range is checked after the rounding, so -32768.4 is still an Integer.
TEST(VBScriptConversions, RoundingOverflowAndTexts) {
    // A date is a count of days from 12/30/1899 with the time as its fraction: 1.5 is noon on
    // 12/31/1899 and -1 is 12/29/1899, while 0 shows as a time alone. In "31/12/2020" the first
    // number cannot be a month, so it is taken as the day. Hex and Oct write 16 bits where the
    // value fits an Integer and 32 where it does not: Oct(-1) is 177777, but Hex(-32769) is
    // FFFF7FFF.
    const OutCase cases[] = {
        {"P CInt(0.5) & CInt(1.5) & CInt(-1.5) & CInt(-0.5)", "02-20"},
        {"P CInt(\"  12  \") & CInt(True) & CInt(Empty) & CInt(\"&H10\")", "12-1016"},
        {"P CInt(-32768.4) & \" \" & CLng(2.5) & \" \" & CLng(\"1e3\")", "-32768 2 1000"},
        {"P CByte(254.5) & \" \" & TypeName(CByte(1)) & \" \" & TypeName(CInt(1.5))",
         "254 Byte Integer"},
        {"P CCur(1.23456) & \" \" & CCur(\"12.5\") * 2 & \" \" & TypeName(CCur(1))",
         "1.2346 25 Currency"},
        {"P CSng(1.1) & \" \" & TypeName(CSng(1))", "1.1 Single"},
        {"P CDbl(\" 1.5 \") + CDbl(\"1,000\") & \" \" & CDbl(\".5\") & \" \" & CDbl(\"-1e2\")",
         "1001.5 0.5 -100"},
        {"P CBool(\"False\") & CBool(-0.1) & CBool(\" true \")", "FalseTrueTrue"},
        {"P CStr(1E+15) & \" \" & CStr(1E+16) & \" \" & CStr(-0.000123)", "1E+15 1E+16 -0.000123"},
        {"P CDate(\"March 4, 2021\") & \"|\" & CDate(\"4 Mar 2021\") & \"|\" & "
         "CDate(\"2021-03-04\")",
         "3/4/2021|3/4/2021|3/4/2021"},
        {"P CDate(\"13:30\")", "1:30:00 PM"},
        {"P CDate(\"1:30 pm\")", "1:30:00 PM"},
        {"P CDate(\"31/12/2020\")", "12/31/2020"},
        {"P CDate(0) & \"|\" & CDate(1) & \"|\" & CDate(1.5) & \"|\" & CDate(-1)",
         "12:00:00 AM|12/31/1899|12/31/1899 12:00:00 PM|12/29/1899"},
        {"P CDate(\"1/2/03\") & \"|\" & CDate(\"Jan 5 1999 8:05:03 AM\")",
         "1/2/2003|1/5/1999 8:05:03 AM"},
        {"P Hex(-32769) & \" \" & Hex(65536) & \" \" & Hex(1.5) & Hex(2.5) & \" \" & Hex(Empty)",
         "FFFF7FFF 10000 22 0"},
        {"P Oct(-1) & \" \" & Oct(-32769) & \" \" & IsNull(Hex(Null))", "177777 37777677777 True"},
        {"P Hex(CByte(255)) & \" \" & Hex(-2147483648)", "FF 80000000"},
        {"P IsNumeric(\" 12 \") & IsNumeric(\"1e5\") & IsNumeric(\"&H1F\") & IsNumeric(\".5\")",
         "TrueTrueTrueTrue"},
        {"P IsNumeric(\"\") & IsNumeric(\"12abc\") & IsNumeric(Null) & IsNumeric(\"-\") & "
         "IsNumeric(\"1.2.3\")",
         "FalseFalseFalseFalseFalse"},
        {"P IsNumeric(True) & IsNumeric(\"1,000\") & IsNumeric(#1/1/2000#) & IsNumeric(\"-3.5\")",
         "TrueTrueFalseTrue"},
        {"P IsDate(\"2/30/2020\") & IsDate(\"12:00\") & IsDate(#1/1/2000#) & IsDate(36000) & "
         "IsDate(Null)",
         "FalseTrueTrueFalseFalse"},
        {"P IsDate(\"Jan 1, 2020\") & IsDate(\"2020-13-01\") & IsDate(\"\")", "TrueFalseFalse"},
        // What FormatDateTime writes reads back: the long date, month and
        // year, month and day (of the current year).
        {"P CDate(\"Friday, March 15, 2024\") & \"|\" & CDate(\"March 2024\") & \"|\" & "
         "(CDate(\"1/2\") = DateSerial(Year(Date), 1, 2)) & \"|\" & "
         "(CDate(\"March 15\") = DateSerial(Year(Date), 3, 15))",
         "3/15/2024|3/1/2024|True|True"},
        {"d = #3/15/2024#\r\nP (CDate(FormatDateTime(d, vbLongDate)) = d) & "
         "IsDate(FormatDateTime(d, vbLongDate)) & IsDate(\"March 2024\") & IsDate(\"1/2\") & "
         "IsDate(\"Sunday\") & IsDate(\"1.5\")",
         "TrueTrueTrueTrueFalseFalse"},
        // Hexadecimal text converts in 32 bits; an Integer takes 16 of them.
        {"P CLng(\"&HFFFF\") & \" \" & CDbl(\"&HFFFF\") & \" \" & CInt(\"&HFFFF\") & \" \" & "
         "CLng(\"&HFFFFFFFF\") & \" \" & (\"&H10\" + 0)",
         "65535 65535 -1 -1 16"},
        {"P CDbl(\"1.5-\") & \" \" & CDbl(ChrW(160) & \"12\") & \" \" & CDbl(\"1,,5\") & \" \" & "
         "IsNumeric(\"2+\") & IsNumeric(\"-2-\") & IsNumeric(\"1E400\")",
         "-1.5 12 15 TrueFalseFalse"},
        // A Single writes its own precision: seven digits.
        {"P CStr(CSng(12345678)) & \" \" & CStr(CSng(1234567)) & \" \" & CSng(10000000) & "
         "\" \" & CStr(123456789012345)",
         "1.234568E+07 1234567 1E+07 123456789012345"},
    };
    for (const auto& c : cases) runOut(c);
    // The limits are met just beyond the edge. 32767.5 rounds to 32768, which no Integer holds,
    // and 255.5 rounds to 256, past the largest Byte; both give 6. A text that is no number gives
    // 13, whereas "1E400" reads as a number and is too large, so it gives 6.
    const ErrCase errors[] = {
        {"x = CInt(32767.5)", 6, 0, 0},
        {"x = CInt(\"\")", 13, 0, 0},
        {"x = CInt(Null)", 94, 0, 0},
        {"x = CLng(2147483647.5)", 6, 0, 0},
        {"x = CByte(255.5)", 6, 0, 0},
        {"x = CByte(-1)", 6, 0, 0},
        {"x = CCur(1E+20)", 6, 0, 0},
        {"x = CSng(1E+39)", 6, 0, 0},
        {"x = CDbl(\"1e\")", 13, 0, 0},
        {"x = CDate(\"x\")", 13, 0, 0},
        {"x = Hex(2147483648)", 6, 0, 0},
        {"x = CBool(\"maybe\")", 13, 0, 0},
        {"x = CDbl(\"1E400\")", 6, 0, 0},
        {"x = CLng(\"&H1FFFFFFFF\")", 6, 0, 0},
        // A conversion as a statement raises its own error before 458.
        {"Call CByte(\"x\")", 13, 0, 0},
        {"CStr Null", 94, 0, 0},
        {"Call CStr(Null)", 94, 0, 0},
        {"CByte 300", 6, 0, 0},
        {"Call CInt(\"1\")", 458, 0, 0},
    };
    for (const auto& c : errors) runErr(c);
}

// A whole literal takes the smallest type that holds it, starting at Integer: 1 is an Integer and
// 100000 a Long. Int, Round and Fix keep the type they are given, so Int(2.5) is a Double, Int(2)
// an Integer and Fix of a Currency a Currency.
TEST(VBScriptConversions, TypeNameVarTypeAndRounding) {
    // Where VarType calls are joined, each contributes one digit: "012345678" runs from Empty and
    // Null through Integer, Long, Single, Double, Currency and Date to String. Int goes down and
    // Fix towards zero, so Int(-0.5) is -1 and Fix(-1.5) is -1 too. Round takes halves to the even
    // digit, hence "-2-40" for -2.5, -3.5 and 0.5, and 0.12 for 0.125 with two places.
    const OutCase cases[] = {
        {"P TypeName(Empty) & TypeName(Null) & TypeName(True) & TypeName(CByte(1)) & "
         "TypeName(1) & TypeName(100000)",
         "EmptyNullBooleanByteIntegerLong"},
        {"P TypeName(CSng(1)) & TypeName(1.5) & TypeName(CCur(1)) & TypeName(Now) & "
         "TypeName(\"\") & TypeName(Nothing) & TypeName(Obj)",
         "SingleDoubleCurrencyDateStringNothingObject"},
        {"P VarType(Empty) & VarType(Null) & VarType(1) & VarType(100000) & VarType(CSng(1)) & "
         "VarType(1.5) & VarType(CCur(1)) & VarType(Now) & VarType(\"\")",
         "012345678"},
        {"P VarType(Nothing) & \" \" & VarType(True) & \" \" & VarType(CByte(1)) & \" \" & "
         "VarType(Array())",
         "9 11 17 8204"},
        {"Dim a(2) : P TypeName(a) & VarType(a)", "Variant()8204"},
        // An object with a default property answers the type of that value.
        {"Class K\r\nPublic Default Property Get V\r\nV = \"s\"\r\nEnd Property\r\nEnd Class\r\n"
         "Set k1 = New K : P VarType(k1) & TypeName(k1) & VarType(New RegExp)",
         "8K9"},
        {"P Int(-0.5) & \" \" & Fix(-1.5) & \" \" & Int(\"2.5\") & \" \" & TypeName(Int(2.5)) & "
         "\" \" & TypeName(Int(2)) & \" \" & TypeName(Fix(CCur(2.5)))",
         "-1 -1 2 Double Integer Currency"},
        {"P Round(-2.5) & Round(-3.5) & Round(0.5) & \" \" & Round(0.125, 2) & \" \" & "
         "Round(-1.005, 1)",
         "-2-40 0.12 -1"},
        {"P TypeName(Round(2.5)) & TypeName(Round(CInt(2))) & IsNull(Int(Null)) & "
         "IsNull(Round(Null))",
         "DoubleIntegerTrueTrue"},
        {"P Abs(-32768) & TypeName(Abs(-32768)) & Sgn(-0.5) & IsNull(Abs(Null))",
         "32768Long-1True"},
        // Hexadecimal literals with "&" are Integers where the value fits.
        {"P TypeName(&h10&) & TypeName(&HFFFF&) & TypeName(&H7FFF&) & TypeName(&O777&) & "
         "&HFFFF& & \" \" & TypeName(vbMsgBoxHelpButton) & vbMsgBoxHelpButton",
         "IntegerLongIntegerInteger65535 Long16384"},
    };
    for (const auto& c : cases) runOut(c);
    // Int accepts a text that reads as a number, as "2.5" above shows, so "a" fails for its
    // content and not for being a text.
    const ErrCase errors[] = {
        {"x = Round(1.5, -1)", 5, 0, 0},
        {"x = Sqr(-1)", 5, 0, 0},
        {"x = Log(0)", 5, 0, 0},
        {"x = Int(\"a\")", 13, 0, 0},
    };
    for (const auto& c : errors) runErr(c);
}

// InStrRev and Mid refuse a Null argument before looking at the others; a
// Null text alone gives Null from Mid.
TEST(VBScriptStrings, NullArgumentsComeFirst) {
    // Several cases hold two wrong arguments, and the number tells which one is looked at first.
    // Mid("test", 0) alone gives 5, but with a Null length the same start gives 94. Likewise a
    // start of 0 in InStrRev would give 5, yet the Null text wins.
    const ErrCase errors[] = {
        {"x = InStrRev(\"abcd\", Null)", 94, 0, 0},
        {"x = InStrRev(Null, \"a\", 0)", 94, 0, 0},
        {"x = InStrRev(\"abcd\", \"b\", Null)", 94, 0, 0},
        {"x = Mid(\"test\", \"a\", Null)", 94, 0, 0},
        {"x = Mid(\"test\", 0, Null)", 94, 0, 0},
        {"x = Mid(\"test\", Null)", 94, 0, 0},
        {"x = Mid(\"test\", 0)", 5, 0, 0},
    };
    for (const auto& c : errors) runErr(c);
    // The calls that must still work: a Null text gives Null, the last "b" of "abcb" is at 4, and
    // two characters from position 2 of "test" are "es".
    runOut({"P IsNull(Mid(Null, 2)) & InStrRev(\"abcb\", \"b\") & Mid(\"test\", 2, 2)", "True4es"});
}

// DatePart answers an Integer for every interval, as Year, Month and Weekday do.
TEST(VBScriptDates, DatePartAnswersIntegers) {
    // The loop adds one digit for each of the ten intervals, and 2 is the VarType of an Integer.
    // The closing 195 is the day of the year: 181 days to the end of June 2021 plus 14.
    runOut(
        {"d = #7/14/2021 13:45:30#\r\n"
         "For Each i In Array(\"yyyy\", \"q\", \"m\", \"y\", \"d\", \"w\", \"ww\", \"h\", \"n\", "
         "\"s\")\r\n  t = t & VarType(DatePart(i, d))\r\nNext\r\n"
         "P t & \" \" & VarType(Year(d)) & VarType(Weekday(d)) & \" \" & DatePart(\"y\", d)",
         "2222222222 22 195"});
}

// DateSerial carries surplus parts over: 30 February 2020 is one day past the 29th and becomes
// 3/1/2020, and month 14 of 2019 with day 31 becomes 3/2/2020. DateAdd stops at the end of the
// month instead: one quarter after 1/31/2020 is 4/30/2020. Two-digit years split between 29, read
// as 2029, and 30, read as 1930.
TEST(VBScriptDates, SerialsRollOverAndParts) {
    // DateDiff counts the borders crossed, not the time elapsed: 23:59 to 0:01 is one hour but two
    // minutes. "ww" counts the week starts crossed, so Saturday 1/4/2020 to Sunday 1/5/2020 gives
    // 1, or 0 when weeks start on Monday. "w" counts full spans of seven days: 14 days give 2 and
    // 6 days give 0.
    const OutCase cases[] = {
        {"P DateSerial(2020, 2, 30) & \"|\" & DateSerial(2020, 0, 1) & \"|\" & "
         "DateSerial(2020, 1, 0)",
         "3/1/2020|12/1/2019|12/31/2019"},
        {"P DateSerial(2020, -1, 1) & \"|\" & DateSerial(2020, 1, -1) & \"|\" & "
         "DateSerial(2019, 14, 31)",
         "11/1/2019|12/30/2019|3/2/2020"},
        {"P DateSerial(99, 1, 1) & \"|\" & DateSerial(29, 1, 1) & \"|\" & DateSerial(30, 1, 1)",
         "1/1/1999|1/1/2029|1/1/1930"},
        {"P TimeSerial(12, 90, 0) & \"|\" & TimeSerial(0, 0, 3661) & \"|\" & TimeSerial(25, 0, 0)",
         "1:30:00 PM|1:01:01 AM|12/31/1899 1:00:00 AM"},
        {"P TypeName(DateSerial(2020, 1, 1)) & TypeName(TimeSerial(1, 0, 0))", "DateDate"},
        {"P DateAdd(\"yyyy\", 1, #2/29/2020#) & \"|\" & DateAdd(\"q\", 1, #1/31/2020#) & \"|\" & "
         "DateAdd(\"ww\", 2, #1/1/2020#)",
         "2/28/2021|4/30/2020|1/15/2020"},
        {"P DateAdd(\"w\", 3, #1/1/2020#) & \"|\" & DateAdd(\"y\", 3, #1/1/2020#) & \"|\" & "
         "DateAdd(\"n\", 90, #1/1/2020#)",
         "1/4/2020|1/4/2020|1/1/2020 1:30:00 AM"},
        {"P DateAdd(\"s\", -1, #1/1/2020#) & \"|\" & DateAdd(\"m\", -13, #3/31/2020#)",
         "12/31/2019 11:59:59 PM|2/28/2019"},
        {"P DateAdd(\"d\", 1, \"1/31/2020\")", "2/1/2020"},
        {"P DateDiff(\"m\", #1/31/2020#, #2/1/2020#) & DateDiff(\"d\", #1/2/2020#, #1/1/2020#) & "
         "DateDiff(\"q\", #3/31/2020#, #4/1/2020#)",
         "1-11"},
        {"P DateDiff(\"ww\", #1/1/2020#, #1/15/2020#) & DateDiff(\"ww\", #1/4/2020#, #1/5/2020#) "
         "& DateDiff(\"ww\", #1/4/2020#, #1/5/2020#, vbMonday)",
         "210"},
        {"P DateDiff(\"w\", #1/1/2020#, #1/15/2020#) & DateDiff(\"w\", #1/1/2020#, #1/7/2020#)",
         "20"},
        {"P DateDiff(\"h\", #1/1/2020 23:59#, #1/2/2020 0:01#) & \" \" & "
         "DateDiff(\"n\", #1/1/2020 23:59#, #1/2/2020 0:01#) & \" \" & "
         "DateDiff(\"s\", #0:00:00#, #0:01:00#) & \" \" & DateDiff(\"y\", #1/1/2020#, #1/3/2020#)",
         "1 2 60 2"},
        {"P DateDiff(\"yyyy\", #1/1/2020#, #12/31/2020#) & TypeName(DateDiff(\"d\", Now, Now))",
         "0Long"},
        {"P DatePart(\"ww\", #1/4/2020#) & DatePart(\"ww\", #1/5/2020#) & "
         "DatePart(\"ww\", #1/5/2020#, vbMonday)",
         "121"},
        {"P DatePart(\"ww\", #1/1/2021#, vbMonday, vbFirstFourDays) & \" \" & "
         "DatePart(\"ww\", #1/4/2021#, vbMonday, vbFirstFourDays) & \" \" & "
         "DatePart(\"ww\", #1/1/2022#, vbSunday, vbFirstFullWeek)",
         "53 1 52"},
        {"P DatePart(\"w\", #1/1/2020#) & DatePart(\"w\", #1/1/2020#, vbMonday) & "
         "DatePart(\"d\", #1/9/2020#) & DatePart(\"h\", #1/1/2020 15:00#) & "
         "DatePart(\"m\", #7/1/2020#)",
         "439157"},
        {"P Weekday(#1/1/2020#, vbMonday) & Weekday(#1/1/2020#, 0) & IsNull(Weekday(Null))",
         "34True"},
        {"P WeekdayName(1, False, vbMonday) & WeekdayName(7) & WeekdayName(2, True, 0)",
         "MondaySaturdayMon"},
        {"P Hour(#1:30:45 PM#) & Minute(#1:30:45 PM#) & Second(#1:30:45 PM#) & Hour(\"14:05\")",
         "13304514"},
        {"P Year(0) & Month(Empty) & Day(36526.75) & IsNull(Year(Null))", "1899121True"},
        {"P #1/1/2020# + 1 & \"|\" & TypeName(#1/1/2020# + 1) & \"|\" & (#1/3/2020# - #1/1/2020#)",
         "1/2/2020|Date|2"},
        {"P DateValue(\"March 4, 2021 10:00\") & \"|\" & TimeValue(\"17:45\")",
         "3/4/2021|5:45:00 PM"},
    };
    // A week at the turn of the year can belong to the year before. 1/1/2021 is a Friday, so under
    // the four-day rule it still lies in week 53 and week 1 starts on Monday 1/4. With the first
    // full week as the rule, Saturday 1/1/2022 lies in week 52.
    for (const auto& c : cases) runOut(c);
    // Names of months and weekdays are not carried over as the parts of DateSerial are: month 13
    // or 0 and weekday 8 are errors. An unknown interval gives 5, and a text that is no date or
    // number gives 13.
    const ErrCase errors[] = {
        {"x = DateAdd(\"x\", 1, Now)", 5, 0, 0},
        {"x = DateDiff(\"z\", Now, Now)", 5, 0, 0},
        {"x = Weekday(Now, 8)", 5, 0, 0},
        {"x = WeekdayName(8)", 5, 0, 0},
        {"x = MonthName(13)", 5, 0, 0},
        {"x = MonthName(0)", 5, 0, 0},
        {"x = Day(\"x\")", 13, 0, 0},
        {"x = DateSerial(2020, 1, \"x\")", 13, 0, 0},
    };
    for (const auto& c : errors) runErr(c);
}

// Whether an operand is a variable or a literal decides how it is compared, so putting a value in
// place of a variable changes what a case tests: with a = "5" and b = 5, a = b is False while a =
// 5 is True.
TEST(VBScriptOperators, ComparisonRules) {
    // In the first case the text "9" is greater than the number 10 because both are variables.
    // Beside the literal "9", 10 is compared as "10", which sorts before "9", so b > "9" is False.
    // Texts compare by character code, which puts "B" before "a", and True is -1 and therefore
    // less than False. The labels of Select Case follow the rule for literals, so the text "5"
    // reaches Case 5.
    const OutCase cases[] = {
        // Two variables: a number is less than any text ...
        {"a = \"9\" : b = 10 : P (a > b) & (a = \"9\") & (b < a)", "TrueTrueTrue"},
        {"a = \"5\" : b = 5 : P a = b", "False"},
        // ... against a literal the text is compared as a number.
        {"a = \"5\" : P (a = 5) & (5 = a) & (a < 10)", "TrueTrueTrue"},
        // A number beside a text literal is compared as a text.
        {"b = 10 : P (b > \"9\") & (b = \"10\")", "FalseTrue"},
        {"x = \"5\"\r\nSelect Case x\r\nCase 1 To 4\r\nP \"low\"\r\nCase 5\r\nP \"five\"\r\n"
         "End Select",
         "five"},
        {"x = Empty : P (x = 0) & (x = \"\") & (x < 1) & (Empty = Empty)", "TrueTrueTrueTrue"},
        {"P (\"a\" < \"B\") & (\"10\" < \"9\") & (True = -1) & (True > False)",
         "FalseTrueTrueFalse"},
        {"d = #1/2/2020# : P (d > #1/1/2020#) & (d = 43832)", "TrueTrue"},
        {"Set o = Obj : P (o Is Obj) & (Nothing Is Nothing) & (Obj Is Nothing)", "TrueTrueFalse"},
    };
    for (const auto& c : cases) runOut(c);
    // Is needs objects on both sides, and a number there raises 424. The field after the error
    // number is the line of the failing statement counted from 0, so 1 means the second line of
    // the script.
    runErr({"x = 1\r\nP x Is Nothing", 424, 1, -1});
}

// Null stands for an unknown, and the answer is Null unless the other operand settles it: Null And
// 0 is 0 and Null Or -1 is -1, but Null And 1 and Null Or 0 stay Null. Imp works alike: anything
// implies True, and False implies anything.
TEST(VBScriptOperators, LogicAndArithmeticEdges) {
    const OutCase cases[] = {
        {"P (Null Or False) & \"|\" & (Null Xor True) & \"|\" & (Null Eqv True)", "||"},
        {"P IsNull(Null Or False) & IsNull(Null Xor True) & IsNull(Null Eqv True)", "TrueTrueTrue"},
        {"P (Null Imp True) & \" \" & (False Imp Null) & \" \" & IsNull(True Imp Null) & \" \" & "
         "IsNull(Null Imp False)",
         "True True True True"},
        {"P (Null And 0) & \" \" & IsNull(Null And 1) & \" \" & IsNull(Null Or 0) & \" \" & "
         "(Null Or -1)",
         "0 True True -1"},
        {"P (True Eqv True) & (False Eqv True) & (5 Eqv 3) & (5 Imp 3) & (True Imp False)",
         "TrueFalse-7-5False"},
        {"P 7.5 \\ 2 & 6.5 \\ 2 & 5.5 Mod 2 & -7.5 Mod 2 & 7 Mod -3 & 10.4 Mod 3", "430011"},
        {"P TypeName(5.5 \\ 2) & TypeName(5 Mod 2) & TypeName(5.5 Mod 2) & "
         "TypeName(CByte(5) \\ 2)",
         "LongIntegerLongInteger"},
        {"P (-2) ^ 3 & \" \" & (-2) ^ 2 & \" \" & 2 ^ -1 & \" \" & TypeName(2 ^ 2) & \" \" & "
         "4 ^ 0.5",
         "-8 4 0.5 Double 2"},
        {"P IsNull(Null & Null) & (1 & Null) & TypeName(1 & 2)", "True1String"},
        {"P \"1\" + \"2\" & \" \" & TypeName(\"1\" + \"2\") & \" \" & IsNull(Null + \"a\")",
         "12 String True"},
        {"P TypeName(#1/1/2020# - #1/1/2019#) & TypeName(CCur(1) * 2) & "
         "TypeName(CSng(1) + 100000)",
         "DoubleCurrencyDouble"},
        {"P TypeName(CSng(1) + 1) & TypeName(CByte(1) + 1) & TypeName(True + 1)",
         "SingleIntegerInteger"},
        {"P -32768 - 1 & TypeName(-32768 - 1) & TypeName(32767 * 2)", "-32769LongLong"},
        {"P (Not \"0\") & (Not True) & TypeName(Not CByte(1))", "-1FalseByte"},
    };
    for (const auto& c : cases) runOut(c);
    // The divisor is rounded before it is tested, so 0.4 and 0.1 count as 0 and give the same 11
    // as a plain zero. A negative base with a fractional exponent has no real answer here and
    // gives 5.
    const ErrCase errors[] = {
        {"x = 5 \\ 0", 11, 0, 0},        {"x = 5 Mod 0.4", 11, 0, 0},
        {"x = (-8) ^ (1 / 3)", 5, 0, 0}, {"x = 1 + \"a\"", 13, 0, 0},
        {"x = \"a\" And 1", 13, 0, 0},   {"x = 2147483647 \\ 0.1", 11, 0, 0},
    };
    for (const auto& c : errors) runErr(c);
}

// An array without elements has the upper bound -1 and the lower bound 0. Erase depends on how the
// array was made: one with fixed bounds keeps them and has its elements emptied, while one made by
// ReDim loses its bounds, so UBound fails afterwards.
TEST(VBScriptArrays, BoundsEraseRedimAndFilter) {
    // ReDim Preserve may change the last dimension: m(1, 2) keeps its 7 when the second bound
    // grows from 2 to 5, and shrinking a(3) to a(0) keeps the first element. Filter looks for the
    // text anywhere in an element and reads numbers as texts, so 2 finds 22 among 1, 22 and 3.
    const OutCase cases[] = {
        {"Dim m(1, 2, 3) : P UBound(m) & UBound(m, 2) & UBound(m, 3) & LBound(m, 3)", "1230"},
        {"P UBound(Array(), 1) & LBound(Array())", "-10"},
        {"a = Array(Array(1, 2), 3) : P a(0)(1) & UBound(a(0))", "21"},
        {"Dim a(1) : a(0) = \"s\" : Erase a : P IsEmpty(a(0)) & UBound(a)", "True1"},
        {"ReDim m(1, 2) : m(1, 2) = 7 : ReDim Preserve m(1, 5) : P m(1, 2) & UBound(m, 2)", "75"},
        {"ReDim a(3) : a(0) = 1 : a(3) = 4 : ReDim Preserve a(0) : P UBound(a) & a(0)", "01"},
        {"Dim a() : P IsArray(a) & IsArray(Empty) & IsArray(\"a\")", "TrueFalseFalse"},
        {"P Join(Filter(Array(\"a\", \"b\", \"ab\"), \"a\"), \",\") & \"|\" & "
         "Join(Filter(Array(\"a\", \"b\", \"ab\"), \"a\", False), \",\")",
         "a,ab|b"},
        {"P UBound(Filter(Array(\"x\"), \"y\")) & UBound(Filter(Array(), \"y\"))", "-1-1"},
        {"P Join(Filter(Array(1, 22, 3), 2), \",\")", "22"},
        {"Dim a(2) : For Each v In a : n = n + 1 : Next : P n", "3"},
        {"ReDim a(-1) : P UBound(a)", "-1"},
    };
    for (const auto& c : cases) runOut(c);
    // Dimensions are numbered from 1, so for an array of two both 0 and 3 give 9. The same number
    // answers a subscript below 0, one subscript where two are needed, and a ReDim Preserve that
    // changes the first dimension. A value that is no array at all gives 13.
    const ErrCase errors[] = {
        {"Dim m(1, 2)\r\nP UBound(m, 3)", 9, 1, -1},
        {"Dim m(1, 2)\r\nP UBound(m, 0)", 9, 1, -1},
        {"x = 5\r\nP UBound(x)", 13, 1, -1},
        {"ReDim a(2)\r\nErase a\r\nP UBound(a)", 9, 2, -1},
        {"Dim a()\r\nP UBound(a)", 9, 1, -1},
        {"ReDim m(1, 2)\r\nReDim Preserve m(2, 2)", 9, 1, -1},
        {"x = Filter(5, \"a\")", 13, 0, -1},
        {"Dim a(2)\r\nP a(-1)", 9, 1, -1},
        {"Dim m(1, 1)\r\nP m(1)", 9, 1, -1},
    };
    for (const auto& c : errors) runErr(c);
}

// A procedure that Execute creates inside a procedure is global in scope (it
// sees globals, not the caller's locals) but can be called only from the call
// that created it.
TEST(VBScriptStatements, ExecuteInAProcedureDefinesAContextProcedure) {
    // Peek returns "global" although the procedure that created it has a local x with the value
    // "local". Top is created outside any procedure and so can be called from within S, and
    // ExecuteGlobal gives the same reach to a procedure created inside one.
    const OutCase cases[] = {
        {"Sub S()\r\nExecute \"Sub Inner : P \"\"in\"\" : End Sub\"\r\nInner\r\nEnd Sub\r\nS",
         "in"},
        {"x = \"global\"\r\nSub S()\r\nDim x : x = \"local\"\r\n"
         "Execute \"Function Peek() : Peek = x : End Function\"\r\nP Peek()\r\nEnd Sub\r\nS",
         "global"},
        {"Execute \"Sub Top : P \"\"top\"\" : End Sub\"\r\nSub S()\r\nTop\r\nEnd Sub\r\nS", "top"},
        {"Sub S()\r\nExecuteGlobal \"Sub Anywhere : P 1 : End Sub\"\r\nEnd Sub\r\nS\r\nAnywhere",
         "1"},
    };
    for (const auto& c : cases) runOut(c);
    // S has returned by the time the last line runs, so the name Inner no longer leads to a
    // procedure. The error belongs to that call, the fifth line, which is 4 when counted from 0,
    // and not to the Execute that created Inner.
    runErr({"Sub S()\r\nExecute \"Sub Inner : End Sub\"\r\nEnd Sub\r\nS\r\nInner", 13, 4, -1});
}
