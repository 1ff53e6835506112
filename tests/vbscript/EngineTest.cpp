// The VBScript engine through its public interfaces: scripts run in a test
// host, checked on what they print (P x prints CStr(x), "Null", "Empty"...)
// or on the error the site receives (number, line, character).
#include <gtest/gtest.h>

#include <chrono>
#include <string_view>
#include <thread>

#include "platform/com/ComRuntime.h"
#include "platform/com/Registry.h"
#include "platform/mfc/Services.h"
#include "platform/vbscript/Prompts.h"
#include "tests/vbscript/ScriptCases.h"
#include "tests/vbscript/TestHost.h"

using vbstest::CallByName;
using vbstest::ErrCase;
using vbstest::IdOf;
using vbstest::InvokeNoArgs;
using vbstest::OutCase;
using vbstest::runErr;
using vbstest::runOut;
using vbstest::Session;
using vbstest::u8;


// Precedence is pinned by results that differ under another grouping. A minus before a literal
// binds tighter than ^, so -2 ^ 2 is 4, while the parentheses in -(2 ^ 2) give -4. Repeated ^
// groups from the left: 2 ^ 3 ^ 2 is 8 ^ 2 = 64, not 2 ^ 9 = 512. Not sits below comparison, so
// Not 1 = 2 negates a False.
TEST(VBScriptOperators, PrecedenceAndCoercion) {
    // The coercion cases rest on a few number rules. True is -1, so True + True is -2 and Not 0 is
    // -1. And, Or and Xor work on bits: 5 And 3 is 101 with 011, giving 1. A four-digit hex
    // literal is a 16-bit Integer, so &HFFFF is -1. Doubles print with 15 significant digits,
    // which hides the error in 0.1 + 0.2. Strings compare by character code, so "B" (66) sorts
    // before "a" (97).
    const OutCase cases[] = {
        {"P 1 + 2 * 3", "7"},
        {"P -2 ^ 2 & \" \" & -3 ^ 2 & \" \" & 2 ^ -1 & \" \" & -(2 ^ 2)", "4 9 0.5 -4"},
        {"P 2 ^ 3 ^ 2", "64"},
        {"P 7 \\ 2 & \"|\" & 7 Mod 3 & \"|\" & -7 Mod 3", "3|1|-1"},
        {"P 10 / 4", "2.5"},
        {"P 1 / 3", "0.333333333333333"},
        {"P 0.1 + 0.2", "0.3"},
        {"P \"1\" + 2", "3"},
        {"P \"a\" + \"b\"", "ab"},
        {"P 1 & 2", "12"},
        {"P Not 1 = 2", "True"},
        {"P 5 And 3", "1"},
        {"P 5 Or 3", "7"},
        {"P 5 Xor 3", "6"},
        {"P True And False", "False"},
        {"P Not 0", "-1"},
        {"P True + True", "-2"},
        {"P 1 = 1 And 2 > 1", "True"},
        {"P \"abc\" < \"abd\"", "True"},
        {"P \"B\" < \"a\"", "True"},
        {"P 1E+20 * 10", "1E+21"},
        {"P 12345678901234567", "1.23456789012346E+16"},
        {"P 0.00001", "1E-05"},
        {"P &HFF & \"|\" & &HFFFF & \"|\" & &O17", "255|-1|15"},
        {"P 2.5 = 5 / 2", "True"},
        {"x = Empty : P x + 1", "1"},
        {"P Empty & \"z\"", "z"},
    };
    for (const auto& c : cases) runOut(c);
}

// Arithmetic keeps the operands' type until the result no longer fits, then moves to a wider one
// instead of failing: Byte 200 + 100 becomes Integer 300, Integer 32767 + 1 becomes Long, and Long
// 2147483647 + 1 becomes Double. Negation follows the same rule, since 32768 does not fit in 16
// bits.
TEST(VBScriptOperators, OverflowPromotionAndTypes) {
    const OutCase cases[] = {
        {"P TypeName(32767 + 1)", "Long"},
        {"P TypeName(1 + 1)", "Integer"},
        {"P TypeName(2147483647 + 1) & \" \" & (2147483647 + 1)", "Double 2147483648"},
        {"P TypeName(CByte(200) + CByte(100)) & \" \" & (CByte(200) + CByte(100))", "Integer 300"},
        {"P TypeName(CByte(2) + CByte(3))", "Byte"},
        {"P TypeName(-(-32768))", "Long"},
        {"P TypeName(1.5 + 1)", "Double"},
        {"P TypeName(\"1\" + 1)", "Double"},
        {"P TypeName(10 / 2)", "Double"},
        {"P TypeName(7 \\ 2)", "Integer"},
        {"P TypeName(100000 \\ 2)", "Long"},
        {"P VarType(Null) & VarType(Empty) & VarType(\"\")", "108"},
        {"P TypeName(Nothing)", "Nothing"},
        {"P TypeName(Array())", "Variant()"},
    };
    for (const auto& c : cases) runOut(c);
}

// Null spreads through arithmetic and comparison, but logic yields a value where the other operand
// settles the answer: Null And False is False and Null Or True is True, while Null And True stays
// Null. The & operator takes Null as an empty text. A Null condition is not an error in If; it
// goes to the Else branch.
TEST(VBScriptOperators, NullPropagation) {
    const OutCase cases[] = {
        {"P Null + 1", "Null"},         {"P Null & \"a\"", "a"},
        {"P Null = Null", "Null"},      {"P Null And False", "False"},
        {"P Null And True", "Null"},    {"P Null Or True", "True"},
        {"P Not Null", "Null"},         {"If Null Then\r\nP 1\r\nElse\r\nP 2\r\nEnd If", "2"},
        {"P IsNull(Null * 2)", "True"},
    };
    for (const auto& c : cases) runOut(c);
}

// Output of successive P calls is compared joined by "|", so "1|2|3" means three prints. The loops
// cover where the condition is tested: Loop While runs its body before the first test, so i goes
// from 10 to 11 although 11 < 5 is false, and For i = 5 To 1 skips its body.
TEST(VBScriptStatements, ControlFlow) {
    // Exit For and Exit Do leave the counter at the value it had on leaving, 3 and 4 here. The end
    // value of a For belongs to the range even with a fractional step: 0 To 1 Step 0.5 prints 0,
    // 0.5 and 1. Select Case takes lists, ranges and Is comparisons, so 5 falls in 3 To 6.
    const OutCase cases[] = {
        {"For i = 1 To 3 : P i : Next", "1|2|3"},
        {"For i = 3 To 1 Step -1 : P i : Next", "3|2|1"},
        {"For i = 0 To 1 Step 0.5 : P i : Next", "0|0.5|1"},
        {"For i = 1 To 10\r\nIf i = 3 Then Exit For\r\nNext\r\nP i", "3"},
        {"For i = 5 To 1 : P i : Next : P \"done\"", "done"},
        {"i = 0\r\nDo While i < 3\r\ni = i + 1\r\nLoop\r\nP i", "3"},
        {"i = 0\r\nDo\r\ni = i + 1\r\nLoop Until i >= 5\r\nP i", "5"},
        {"i = 10\r\nDo\r\ni = i + 1\r\nLoop While i < 5\r\nP i", "11"},
        {"i = 0\r\nDo\r\ni = i + 1\r\nIf i = 4 Then Exit Do\r\nLoop\r\nP i", "4"},
        {"i = 0\r\nWhile i < 2\r\ni = i + 1\r\nWend\r\nP i", "2"},
        {"x = 5\r\nIf x > 3 Then P \"big\" Else P \"small\"", "big"},
        {"x = 2\r\nIf x = 1 Then\r\nP 1\r\nElseIf x = 2 Then\r\nP 2\r\nElse\r\nP 3\r\nEnd If", "2"},
        {"If 1 Then P 1 : P 2", "1|2"},
        {"For Each v In Array(3, \"a\", Null) : P v : Next", "3|a|Null"},
        {"Select Case 5\r\nCase 1, 2\r\nP \"a\"\r\nCase 3 To 6\r\nP \"b\"\r\nCase Else\r\nP "
         "\"c\"\r\n"
         "End Select",
         "b"},
        {"Select Case \"x\"\r\nCase \"y\"\r\nP 1\r\nCase Else\r\nP 2\r\nEnd Select", "2"},
        {"Select Case 10\r\nCase Is > 5\r\nP \"gt\"\r\nEnd Select", "gt"},
        {"x = 1 : y = 2 : P x + y", "3"},
        {"x = 1 + _\r\n  2\r\nP x", "3"},
        {"Rem a comment\r\nP 1 ' another", "1"},
    };
    for (const auto& c : cases) runOut(c);
}

// Parameters are by reference unless marked ByVal, so Inc a turns 1 into 2. The parentheses
// matter: in Inc (a) they make an expression, whose value is passed and a stays 1, while in Call
// Inc(a) they belong to the call and a becomes 2. An array element is passed by reference too, so
// a(1) goes from 5 to 6.
TEST(VBScriptStatements, ProceduresAndParameters) {
    // Inside a Function its bare name is the result variable, but the name with arguments is a
    // recursive call, which is how F(10) reaches 3628800. Procedures are known before global code
    // starts, so P G(2) may stand above the Function. A Dim inside a Sub hides a global of the
    // same name; without it, the global is changed.
    const OutCase cases[] = {
        {"Function Sq(x)\r\nSq = x * x\r\nEnd Function\r\nP Sq(7)", "49"},
        {"Sub Inc(n)\r\nn = n + 1\r\nEnd Sub\r\na = 1 : Inc a : P a", "2"},
        {"Sub Inc(ByVal n)\r\nn = n + 1\r\nEnd Sub\r\na = 1 : Inc a : P a", "1"},
        {"Sub Inc(n)\r\nn = n + 1\r\nEnd Sub\r\na = 1 : Inc (a) : P a", "1"},
        {"Sub Inc(n)\r\nn = n + 1\r\nEnd Sub\r\na = 1 : Call Inc(a) : P a", "2"},
        {"Sub Inc(n)\r\nn = n + 1\r\nEnd Sub\r\nDim a(2) : a(1) = 5 : Inc a(1) : P a(1)", "6"},
        {"Function F(n)\r\nIf n <= 1 Then\r\nF = 1\r\nElse\r\nF = n * F(n - 1)\r\nEnd If\r\n"
         "End Function\r\nP F(10)",
         "3628800"},
        {"Function F()\r\nF = 1\r\nExit Function\r\nF = 2\r\nEnd Function\r\nP F()", "1"},
        {"Sub S()\r\nP \"in\"\r\nExit Sub\r\nP \"after\"\r\nEnd Sub\r\nS", "in"},
        {"x = 1\r\nSub S()\r\nx = 2\r\nEnd Sub\r\nS : P x", "2"},
        {"Sub S()\r\nDim x\r\nx = 5\r\nEnd Sub\r\nx = 1 : S : P x", "1"},
        {"Function NoArgs\r\nNoArgs = \"n\"\r\nEnd Function\r\nP NoArgs", "n"},
        {"Const A = 3, B = \"q\"\r\nP A & B", "3q"},
        {"P G(2)\r\nFunction G(x)\r\nG = x + 1\r\nEnd Function", "3"},
    };
    for (const auto& c : cases) runOut(c);
}

// A declared bound is the highest index, not a count, so Dim a(2) has elements 0 to 2. Assigning
// an array copies it: b(0) = 9 leaves a(0) at 1, printed as "19". ReDim without Preserve empties
// the elements. Erase on a fixed array empties the elements but keeps the bounds, and an empty
// Array() has upper bound -1.
TEST(VBScriptStatements, Arrays) {
    const OutCase cases[] = {
        {"Dim a(2)\r\na(0) = 1 : a(2) = 3\r\nP UBound(a) & LBound(a) & a(0) & a(2)", "2013"},
        {"Dim m(1, 2)\r\nm(1, 2) = 7\r\nP UBound(m, 2) & m(1, 2)", "27"},
        {"ReDim a(1)\r\na(1) = \"x\"\r\nReDim Preserve a(3)\r\nP UBound(a) & a(1)", "3x"},
        {"ReDim a(1)\r\na(1) = \"x\"\r\nReDim a(3)\r\nP IsEmpty(a(1))", "True"},
        {"a = Array(1, 2, 3)\r\nb = a\r\nb(0) = 9\r\nP a(0) & b(0)", "19"},
        {"a = Split(\"a,b,c\", \",\")\r\nP UBound(a) & Join(a, \"-\")", "2a-b-c"},
        {"Dim a()\r\nReDim a(0)\r\na(0) = 1\r\nP a(0)", "1"},
        {"Dim a(1)\r\na(0) = 5\r\nErase a\r\nP IsEmpty(a(0)) & UBound(a)", "True1"},
        {"P IsArray(Array()) & UBound(Array())", "True-1"},
    };
    for (const auto& c : cases) runOut(c);
}

// When a procedure without its own handler fails, the error goes to the caller's On Error Resume
// Next. Execution resumes after the call, not inside the procedure, so Bad leaves "not here"
// unprinted and Err holds 11. On Error GoTo 0 clears Err as well as ending the handling, which is
// why 0 is printed after it.
TEST(VBScriptStatements, ErrorHandling) {
    // vbObjectError is -2147221504, so adding 1 gives the -2147221503 expected here. An error
    // raised by the host's own object arrives with its number and description intact, as Obj.Fail
    // shows with 1234. Err is an object whose default value is its number, so x = Err stores 0
    // when nothing has failed.
    const OutCase cases[] = {
        {"On Error Resume Next\r\nx = 1 / 0\r\nP Err.Number & \" \" & Err.Description",
         "11 Division by zero"},
        {"On Error Resume Next\r\nx = 1 / 0\r\nP \"go on\"", "go on"},
        {"On Error Resume Next\r\nErr.Raise 5\r\nP Err.Number\r\nErr.Clear\r\nP Err.Number", "5|0"},
        {"On Error Resume Next\r\nErr.Raise vbObjectError + 1, \"me\", \"custom\"\r\n"
         "P Err.Number & \" \" & Err.Source & \" \" & Err.Description",
         "-2147221503 me custom"},
        {"On Error Resume Next\r\nx = 1 / 0\r\nOn Error GoTo 0\r\nP Err.Number", "0"},
        {"Sub Bad()\r\nx = 1 / 0\r\nP \"not here\"\r\nEnd Sub\r\nOn Error Resume Next\r\nBad\r\n"
         "P Err.Number",
         "11"},
        {"On Error Resume Next\r\nObj.Fail\r\nP Err.Number & \" \" & Err.Description",
         "1234 it failed"},
        {"x = Err : P x", "0"},
        {"P IsObject(Err)", "True"},
    };
    for (const auto& c : cases) runOut(c);
}

// Results are joined into one text so that a single case checks several calls. CInt rounds halves
// to the even neighbour: 2.5 gives 2, 3.5 gives 4 and -2.5 gives -2, read together as "24-2".
// String positions count from 1, with 0 for not found, so the first InStr line prints 3, 3 and 0.
TEST(VBScriptBuiltins, StringsAndConversions) {
    // Edge values are accepted rather than refused: Mid from beyond the end is empty, Left of more
    // characters than there are returns the whole text, and month 13 in DateSerial rolls over to
    // January of the next year. A date at midnight prints without a time. Hex(-1) is FFFF because
    // -1 is a 16-bit Integer.
    const OutCase cases[] = {
        {"P Len(\"hello\") & Len(123)", "53"},
        {"P Mid(\"abcdef\", 2, 3) & Mid(\"abc\", 2) & \"|\" & Mid(\"abc\", 9) & \"|\"", "bcdbc||"},
        {"P Left(\"abc\", 2) & Right(\"abc\", 2) & Left(\"a\", 5)", "abbca"},
        {"P InStr(\"hello\", \"l\") & InStr(3, \"hello\", \"l\") & InStr(\"a\", \"z\")", "330"},
        {"P InStr(1, \"ABC\", \"b\", 1) & InStrRev(\"abcabc\", \"b\")", "25"},
        {"P Replace(\"aXbXc\", \"X\", \"-\") & Replace(\"aaa\", \"a\", \"b\", 1, 2)", "a-b-cbba"},
        {"P UCase(\"abC\") & LCase(\"ABc\")", "ABCabc"},
        {"P \"[\" & Trim(\"  a  \") & LTrim(\" b \") & RTrim(\" c \") & \"]\"", "[ab  c]"},
        {"P Chr(65) & Asc(\"a\") & Space(2) & String(3, \"z\")", "A97  zzz"},
        {"P StrReverse(\"abc\") & StrComp(\"a\", \"b\") & StrComp(\"A\", \"a\", 1)", "cba-10"},
        {"P CInt(2.5) & CInt(3.5) & CInt(-2.5)", "24-2"},
        {"P CLng(\"12\") + 1", "13"},
        {"P CDbl(\"1.5\") * 2", "3"},
        {"P CBool(\"true\") & CBool(0) & CBool(\"1\")", "TrueFalseTrue"},
        {"P CStr(True) & CStr(1.25)", "True1.25"},
        {"P IsNumeric(\"12.5\") & IsNumeric(\"abc\") & IsNumeric(Empty)", "TrueFalseTrue"},
        {"P Hex(255) & Oct(8) & Hex(-1)", "FF10FFFF"},
        {"P CDate(\"1/15/2020\")", "1/15/2020"},
        {"P CDate(\"2020-01-15 13:05:00\")", "1/15/2020 1:05:00 PM"},
        {"P Year(#3/4/2021#) & Month(#3/4/2021#) & Day(#3/4/2021#)", "202134"},
        {"P DateSerial(2020, 13, 1)", "1/1/2021"},
        {"P Weekday(#1/1/2023#)", "1"},
        {"P IsDate(\"1/1/2000\") & IsDate(\"nope\")", "TrueFalse"},
    };
    for (const auto& c : cases) runOut(c);
}

// Int rounds down and Fix cuts towards zero, so -2.5 gives -3 and -2, and with Int(2.7) the line
// reads "-3-22". Round sends halves to the even digit: 2 and 4. RGB packs red lowest: 1 + 2 * 256
// + 3 * 65536 = 197121. Rnd is checked by range alone, so the case does not depend on the
// generator's sequence.
TEST(VBScriptBuiltins, Maths) {
    const OutCase cases[] = {
        {"P Abs(-3) & Abs(2.5)", "32.5"},
        {"P Int(-2.5) & Fix(-2.5) & Int(2.7)", "-3-22"},
        {"P Round(2.5) & Round(3.5) & Round(2.567, 2)", "242.57"},
        {"P Sgn(-4) & Sgn(0) & Sgn(9)", "-101"},
        {"P Sqr(16) & Exp(0) & Log(1)", "410"},
        {"P RGB(1, 2, 3)", "197121"},
        {"Randomize 1 : x = Rnd : P (x >= 0 And x < 1)", "True"},
    };
    for (const auto& c : cases) runOut(c);
}

TEST(VBScriptLateBinding, NamedItemsAndDispatch) {
    const OutCase cases[] = {
        {"P Obj.Add(2, 3)", "5"},
        {"P obj.ADD(2, 3)", "5"},
        {"Obj.Name = \"n1\" : P Obj.Name", "n1"},
        {"Obj = 42 : P Obj.Value", "42"},
        {"Obj.Value = 7 : x = Obj + 1 : P x", "8"},
        {"P Obj(4)", "40"},
        {"P Obj.Item(2)", "200"},
        {"For Each v In Obj : P v : Next", "1|2|3"},
        {"Set o = Obj : P o.Add(1, 1) & TypeName(o)", "2Object"},
        {"Set o = Obj : P o Is Obj", "True"},
        {"Set o = Nothing : P o Is Nothing", "True"},
        {"x = 4 : Obj.Twice x : P x", "8"},
        {"With Obj\r\n.Name = \"w\"\r\nP .Name\r\nEnd With", "w"},
        {"Host.Print \"direct\"", "direct"},
    };
    for (const auto& c : cases) runOut(c);
}

TEST(VBScriptErrors, RuntimeNumbersAndPositions) {
    // Without Option Explicit an unknown name is just an empty variable, so calling Nope 1 gives a
    // type mismatch (13). A member the object lacks is 438, and a member asked of a plain value is
    // 424. With Option Explicit the undeclared b gives 500, at run time when the statement is
    // reached.
    const ErrCase cases[] = {
        {"x = 1\r\ny = x / 0", 11, 1, 0},
        {"Dim a(2)\r\n  a(5) = 1", 9, 1, 2},
        {"x = \"abc\" * 2", 13, 0, 0},
        {"x = CInt(40000)", 6, 0, 0},
        {"Obj.Nope", 438, 0, 0},
        {"x = 5\r\nx.Foo", 424, 1, 0},
        {"Option Explicit\r\nDim a\r\nb = 1", 500, 2, 0},
        {"Sub S(a)\r\nEnd Sub\r\nS 1, 2", 450, 2, 0},
        {"x = Len()", 450, 0, 0},
        {"Obj.Add 1, \"z\"", 13, 0, 0},
        {"For Each v In 5 : Next", 451, 0, 0},
        {"x = Obj.Item(9)", 9, 0, 0},
        {"Err.Raise 6", 6, 0, 0},
        {"Const C = 1\r\nC = 2", 501, 1, 0},
        {"Sub Deep(n)\r\nDeep n + 1\r\nEnd Sub\r\nDeep 1", 28, 1, 0},
        {"Nope 1", 13, 0, 0},
        {"x = Mid(\"a\", 0)", 5, 0, 0},
        {"Obj.Fail", 1234, 0, 0},
    };
    for (const auto& c : cases) runErr(c);
}

// A compile error points at the place where the parser could not go on, which is often the end of
// the text: "x = (1 + 2" is ten characters long and reports character 10. When a surplus token is
// at fault its own start is given, as in "x = 1 2" with character 6.
TEST(VBScriptErrors, CompileNumbersAndPositions) {
    // Nesting and naming rules decide the less obvious rows. Exit must match the procedure it
    // stands in, so Exit Sub inside a Function is 1039. Classes and procedures share one set of
    // names, so Function A after Class A is 1041, and a parameter counts as declared, so Dim p
    // inside Sub A(p) is 1041 too. A call statement with two arguments in parentheses needs Call,
    // hence 1044.
    const ErrCase cases[] = {
        {"x = ", 1023, 0, 4},
        {"Sub T()\r\nIf x Then\r\nP 1", 1014, 3, -1},
        {"x = (1 + 2", 1006, 0, 10},
        {"For i = 1\r\nNext", 1013, 0, 9},
        {"x = \"abc", 1033, 0, 8},
        {"Sub S(a)\r\nEnd Function", 1016, 1, 4},
        {"Do\r\nx = 1", 1019, 2, -1},
        {"Loop", 1038, 0, 0},
        {"x = 1 2", 1025, 0, 6},
        {"Exit For", 1039, 0, 0},
        {"Function F()\r\nExit Sub\r\nEnd Function", 1039, 1, 0},
        {"Dim a(x)", 1026, 0, 6},
        {"x = 1 ? 2", 1032, 0, 6},
        {"While True\r\nx = 1", 1018, 2, -1},
        {"Foo(1, 2)", 1044, 0, 0},
        {"Select Case 1\r\nx = 1\r\nEnd Select", 1021, 1, 0},
        {"Dim x\r\nDim y, x", 1041, 1, 7},
        {"Class A\r\nEnd Class\r\nFunction A\r\nEnd Function", 1041, 2, 9},
        {"Sub A(p)\r\nDim p\r\nEnd Sub", 1041, 1, 4},
    };
    for (const auto& c : cases) runErr(c);
}

TEST(VBScriptErrors, CompileErrorCarriesSourceAndLineText) {
    Session s;
    HRESULT hr = s.Run(u"x = 1\r\ny = (2\r\n");
    // The site has already been given the details of the error, so the return code says just that
    // it was reported. The text of the error is found in the site's record.
    EXPECT_EQ(hr, SCRIPT_E_REPORTED);
    ASSERT_EQ(s.site.errors.size(), 1u);
    EXPECT_EQ(s.site.errors[0].description, u"Expected ')'");
    EXPECT_EQ(s.site.errors[0].source, u"VBScript compilation error");
    // The line text is the faulty line alone, without its line break, so a host can show it beside
    // the message.
    EXPECT_EQ(s.site.errors[0].lineText, u"y = (2");
    EXPECT_TRUE(s.site.output.empty());
}

// The host's sequence: parse, connect, then events through the script dispatch.
TEST(VBScriptEngine, HostCallsProceduresThroughScriptDispatch) {
    Session s;
    // Connecting runs the global code, so counter is 10 before the host makes its first call. The
    // two procedures are compiled but wait for calls made through the dispatch.
    ASSERT_EQ(s.Run(u"counter = 10\r\n"
                    u"Function OnIncomingSession(theSession)\r\n"
                    u"  OnIncomingSession = (theSession <> \"take\")\r\n"
                    u"End Function\r\n"
                    u"Sub OnIdle\r\n  counter = counter + 1\r\nEnd Sub\r\n"),
              S_OK);
    IDispatch* d = nullptr;
    ASSERT_EQ(s.script->GetScriptDispatch(nullptr, &d), S_OK);
    // The name is given in lower case on purpose: lookup through the dispatch ignores case just as
    // the script does. The const_cast is there because GetIDsOfNames takes a non-const pointer.
    LPOLESTR name = const_cast<LPOLESTR>(u"onincomingsession");
    DISPID id = 0;
    ASSERT_EQ(d->GetIDsOfNames(IID_NULL, &name, 1, LOCALE_USER_DEFAULT, &id), S_OK);
    VARIANT arg;
    arg.vt = VT_BSTR;
    arg.bstrVal = SysAllocString(u"take");
    DISPPARAMS dp{&arg, nullptr, 1, 0};
    VARIANT result;
    // The result starts out as True, the opposite of what the function returns for "take". If
    // Invoke left the variant alone, the check for VARIANT_FALSE below would fail.
    result.vt = VT_BOOL;
    result.boolVal = VARIANT_TRUE;
    EXCEPINFO ei{};
    ASSERT_EQ(
        d->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &dp, &result, &ei, nullptr),
        S_OK);
    EXPECT_EQ(result.vt, VT_BOOL);
    EXPECT_EQ(result.boolVal, VARIANT_FALSE);
    // The caller still owns the argument after Invoke, so its string is freed here.
    VariantClear(&arg);

    LPOLESTR idle = const_cast<LPOLESTR>(u"OnIdle");
    ASSERT_EQ(d->GetIDsOfNames(IID_NULL, &idle, 1, LOCALE_USER_DEFAULT, &id), S_OK);
    // Globals live on between calls from the host: three OnIdle events take counter from 10 to 13,
    // which is read back below as a property of the same dispatch. The value still fits in 16
    // bits, so it comes back as VT_I2.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(InvokeNoArgs(d, id, DISPATCH_METHOD), S_OK);
    ASSERT_EQ(IdOf(d, u"Counter", &id), S_OK);
    VariantInit(&result);
    ASSERT_EQ(InvokeNoArgs(d, id, DISPATCH_PROPERTYGET, &result), S_OK);
    EXPECT_EQ(result.vt, VT_I2);
    EXPECT_EQ(result.iVal, 13);

    // A host can probe for an optional event handler this way: a name the script does not define
    // is answered with an error code and no id, and nothing is reported to the site.
    EXPECT_EQ(IdOf(d, u"OnTelegram", &id), DISP_E_UNKNOWNNAME);
    d->Release();
    // The site counts entries into and exits from script code. They must balance after a mix of
    // global code, calls and property reads, since a host may rely on the pair to know when script
    // is running.
    EXPECT_EQ(s.site.enters, s.site.leaves);
}

TEST(VBScriptEngine, RuntimeErrorInEventIsReportedAndFailsTheCall) {
    Session s;
    ASSERT_EQ(s.Run(u"Sub OnIdle\r\n  x = 1 / 0\r\nEnd Sub\r\n"), S_OK);
    IDispatch* d = nullptr;
    ASSERT_EQ(s.script->GetScriptDispatch(nullptr, &d), S_OK);
    DISPID id;
    ASSERT_EQ(IdOf(d, u"OnIdle", &id), S_OK);
    // The failure reaches the host twice, as a failing result of the call and as an error recorded
    // by the site. The caller can stop waiting for a result while the site shows the cause.
    EXPECT_TRUE(FAILED(InvokeNoArgs(d, id, DISPATCH_METHOD)));
    ASSERT_EQ(s.site.errors.size(), 1u);
    EXPECT_EQ(s.site.errors[0].number, 11);
    EXPECT_EQ(s.site.errors[0].line, 1u);
    EXPECT_EQ(s.site.errors[0].source, u"VBScript runtime error");
    d->Release();
}

TEST(VBScriptEngine, GlobalCodeRunsWhenConnectedAndStatesAreReported) {
    Session s;
    // Parsing while the engine is not yet connected compiles the text and holds its global code
    // back. The empty output checked next shows that nothing ran. Once the engine is connected, a
    // later ParseScriptText runs its text at once, as the input box test relies on.
    ASSERT_EQ(s.parse->ParseScriptText(u"Host.Print \"ran\"", nullptr, nullptr, nullptr, 0, 0,
                                       SCRIPTTEXT_ISVISIBLE, nullptr, nullptr),
              S_OK);
    EXPECT_TRUE(s.site.output.empty());
    ASSERT_EQ(s.script->SetScriptState(SCRIPTSTATE_CONNECTED), S_OK);
    EXPECT_EQ(s.Output(), u"ran");
    SCRIPTSTATE st;
    s.script->GetScriptState(&st);
    EXPECT_EQ(st, SCRIPTSTATE_CONNECTED);
    EXPECT_EQ(s.script->Close(), S_OK);
    // At least three changes are required, for initialized, connected and closed, and just the
    // first and last are pinned. An engine may therefore report further states in between.
    ASSERT_GE(s.site.states.size(), 3u);
    EXPECT_EQ(s.site.states.front(), SCRIPTSTATE_INITIALIZED);
    EXPECT_EQ(s.site.states.back(), SCRIPTSTATE_CLOSED);
}

TEST(VBScriptEngine, InterruptStopsARunningLoop) {
    Session s;
    // The print callback runs on the script's thread and the waiting loop on another, so the flag
    // has to be atomic. It holds the interrupt back until the script is really running.
    std::atomic<bool> started{false};
    s.site.onPrint = [&](const std::u16string&) { started = true; };
    std::thread stopper([&] {
        while (!started) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // After the print the script still has to enter its loop. The short wait makes it likely
        // that the interrupt arrives in the middle of the loop rather than just before it.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        s.script->InterruptScriptThread(SCRIPTTHREADID_ALL, nullptr, 0);
    });
    // On Error Resume Next is in force when the stop arrives. If an interrupt were treated as an
    // ordinary script error, this script would swallow it and loop on, and the join below would
    // follow a call that does not return.
    HRESULT hr = s.Run(u"On Error Resume Next\r\nHost.Print \"go\"\r\nDo\r\nx = x + 1\r\nLoop\r\n");
    stopper.join();
    EXPECT_EQ(hr, E_ABORT);
    // A stop requested by the host is not a script error, so the site receives none. E_ABORT alone
    // carries the news.
    EXPECT_TRUE(s.site.errors.empty());
}

// What Close runs is script running: a terminator that loops there is
// stopped by an interrupt from another thread, and Close returns.
TEST(VBScriptEngine, InterruptStopsATerminatorRunAtClose) {
    Session s;
    // The instance is kept in a global, so it is still alive when Run returns and its terminator
    // has not started. Closing the engine lets the global go, and that is what starts the endless
    // loop.
    ASSERT_EQ(s.Run(u"Class Stuck\r\n  Sub Class_Terminate\r\n    Host.Print \"closing\"\r\n"
                    u"    Do\r\n    Loop\r\n  End Sub\r\nEnd Class\r\nSet held = New Stuck\r\n"),
              S_OK);
    std::atomic<bool> started{false};
    SCRIPTTHREADSTATE during = SCRIPTTHREADSTATE_NOTINSCRIPT;
    s.site.onPrint = [&](const std::u16string&) {
        // This callback runs inside the terminator's print, so it records how the thread looks
        // from within Close. The starting value NOTINSCRIPT would remain if the terminator did not
        // print, and the check for RUNNING would then fail.
        s.script->GetScriptThreadState(SCRIPTTHREADID_CURRENT, &during);
        started = true;
    };
    std::thread stopper([&] {
        while (!started) std::this_thread::yield();
        s.script->InterruptScriptThread(SCRIPTTHREADID_ALL, nullptr, 0);
    });
    // The stop ends the terminator but not the closing: Close goes on to release the rest and
    // answers S_OK, unlike Run, which reports an interrupt as E_ABORT.
    EXPECT_EQ(s.script->Close(), S_OK);
    stopper.join();
    EXPECT_EQ(u8(s.Output()), "closing");
    EXPECT_EQ(during, SCRIPTTHREADSTATE_RUNNING);
    EXPECT_TRUE(s.site.errors.empty());
}

// An event fired while another script call is under way (as from inside a
// message box) runs to completion and the outer call goes on.
// A stop asked for after the last point the script looks at it still ends
// the run as stopped, never as a success.
TEST(VBScriptEngine, InterruptNearTheEndStillAnswersAbort) {
    Session s;
    // The interrupt is asked for from inside the script's own print, on the same thread, so the
    // test needs no timing. After it there is just one plain assignment left, with no loop in
    // which the engine might notice the request.
    s.site.onPrint = [&](const std::u16string&) {
        s.script->InterruptScriptThread(SCRIPTTHREADID_ALL, nullptr, 0);
    };
    EXPECT_EQ(s.Run(u"Host.Print \"go\"\r\nx = 1\r\n"), E_ABORT);
    EXPECT_TRUE(s.site.errors.empty());
    // The next entry starts afresh.
    IDispatch* disp = nullptr;
    ASSERT_EQ(s.script->GetScriptDispatch(nullptr, &disp), S_OK);
    DISPID id;
    ASSERT_EQ(IdOf(disp, u"x", &id), S_OK);
    VARIANT v;
    VariantInit(&v);
    EXPECT_EQ(InvokeNoArgs(disp, id, DISPATCH_PROPERTYGET, &v), S_OK);
    // VT_I2 shows that x holds the 1 assigned after the interrupt was asked for; an unassigned
    // variable would read as VT_EMPTY. The last statement did run, yet Run answered E_ABORT. That
    // the read succeeds also shows that the stop request did not carry over to the next entry.
    EXPECT_EQ(v.vt, VT_I2);
    disp->Release();
}

TEST(VBScriptEngine, NestedCallsFromTheHost) {
    Session s;
    IDispatch* d = nullptr;
    bool nested = false;
    // Every print comes back through this callback, also the one made by Inner. The test on the
    // line's text and the flag together let Inner be called once, so the callback does not feed
    // itself.
    s.site.onPrint = [&](const std::u16string& line) {
        if (line != u"outer" || nested) return;
        nested = true;
        // The callback captures d by reference while it is still null. That works because the
        // script's global code prints nothing: the first print comes from Outer, which is called
        // after d has been fetched.
        CallByName(d, u"Inner");
    };
    ASSERT_EQ(
        s.parse->ParseScriptText(u"Sub Inner\r\nHost.Print \"inner\"\r\nEnd Sub\r\n"
                                 u"Sub Outer\r\nHost.Print \"outer\"\r\nHost.Print \"after\"\r\n"
                                 u"End Sub\r\n",
                                 nullptr, nullptr, nullptr, 0, 0, 0, nullptr, nullptr),
        S_OK);
    ASSERT_EQ(s.script->SetScriptState(SCRIPTSTATE_CONNECTED), S_OK);
    ASSERT_EQ(s.script->GetScriptDispatch(nullptr, &d), S_OK);
    DISPID id;
    ASSERT_EQ(IdOf(d, u"Outer", &id), S_OK);
    EXPECT_EQ(InvokeNoArgs(d, id, DISPATCH_METHOD), S_OK);
    // The order shows the nesting. Inner runs to its end while Outer is still inside its first
    // Print, and then Outer continues with its second.
    EXPECT_EQ(s.Output(), u"outer|inner|after");
    EXPECT_EQ(s.site.enters, s.site.leaves);
    d->Release();
}

TEST(VBScriptEngine, StartingLineOffsetsReportedPositions) {
    Session s;
    HRESULT hr = s.parse->ParseScriptText(u"x = 1\r\nx = x / 0\r\n", nullptr, nullptr, nullptr, 0,
                                          10, 0, nullptr, nullptr);
    ASSERT_EQ(hr, S_OK);
    // The text parsed without trouble; the division fails when connecting runs the global code.
    // The error is therefore returned by SetScriptState and not by ParseScriptText.
    EXPECT_EQ(s.script->SetScriptState(SCRIPTSTATE_CONNECTED), SCRIPT_E_REPORTED);
    ASSERT_EQ(s.site.errors.size(), 1u);
    EXPECT_EQ(s.site.errors[0].line, 11u);
    // The offset applies to the number and not to the lookup: the quoted line is still the second
    // line of the text handed in.
    EXPECT_EQ(s.site.errors[0].lineText, u"x = x / 0");
}

// Texts whose tree would take the native stack if walked recursively: each
// is refused with "Out of stack space" (28), never a crash.
TEST(VBScriptEngine, OverDeepTextIsRefusedNotCrashing) {
    auto repeat = [](std::u16string_view piece, int times) {
        std::u16string out;
        for (int i = 0; i < times; ++i) out += piece;
        return out;
    };
    // Chains nested under "^-", where a negated exponent must still count
    // the height of what it negates.
    std::u16string negated = u"1" + repeat(u"+1", 600);
    // Each of the two rounds wraps what is there in 2^-( ) and adds another 600 additions around
    // it, so the heights add up to about 1800 while the text holds just two levels of parentheses.
    // A count that started again at the negated exponent would see about 600 and let the text
    // through.
    for (int level = 0; level < 2; ++level) negated = u"2^-(" + negated + u")" + repeat(u"+1", 600);
    const std::u16string texts[] = {
        u"x = " + repeat(u"(", 5000) + u"1" + repeat(u")", 5000),  // nesting in the text
        u"x = 1" + repeat(u" + 1", 5000),                          // a deep tree without nesting
        u"x = " + negated,
    };
    for (const auto& text : texts) {
        // The trace shows the first 40 characters, enough to tell the three texts apart without
        // printing thousands.
        SCOPED_TRACE(u8(text.substr(0, 40)));
        Session s;
        EXPECT_EQ(s.Run(text), SCRIPT_E_REPORTED);
        ASSERT_EQ(s.site.errors.size(), 1u);
        EXPECT_EQ(s.site.errors[0].number, 28);
    }
    // One such negated chain stays within the limit and computes.
    runOut({"P 2^-(1+1) + 1", "1.25"});
}

TEST(VBScriptEngine, CreatedByProgIdThroughTheRuntime) {
    // Registration has to come first, since both the ProgID lookup and the creation below depend
    // on it.
    ASSERT_EQ(RegisterVBScriptEngine(), S_OK);
    ASSERT_EQ(RegisterVBScriptEngine(), S_OK);  // a second start changes nothing
    CLSID clsid;
    ASSERT_EQ(CLSIDFromProgID(u"VBScript", &clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_VBScript);
    IActiveScript* engine = nullptr;
    ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IActiveScript,
                               reinterpret_cast<void**>(&engine)),
              S_OK);
    IActiveScriptParse* parse = nullptr;
    ASSERT_EQ(engine->QueryInterface(IID_IActiveScriptParse, reinterpret_cast<void**>(&parse)),
              S_OK);
    vbstest::TestSite site;
    // The engine is built up by hand here in the order a host uses: site, InitNew, named items,
    // text, and then the connected state that runs it. The named item has to be added before the
    // text runs, as the script refers to it.
    ASSERT_EQ(engine->SetScriptSite(&site), S_OK);
    ASSERT_EQ(parse->InitNew(), S_OK);
    // The name is in capitals while the script writes it in lower case. The script's spelling does
    // not matter, but the site gets the capitals and does not know them, so the reference fails
    // when the code runs.
    ASSERT_EQ(engine->AddNamedItem(u"HOST", SCRIPTITEM_ISVISIBLE | SCRIPTITEM_ISSOURCE), S_OK);
    // The site is asked with the name as added; the script may spell it any way.
    ASSERT_EQ(parse->ParseScriptText(u"host.Print ScriptEngine", nullptr, nullptr, nullptr, 0, 0, 0,
                                     nullptr, nullptr),
              S_OK);
    EXPECT_EQ(engine->SetScriptState(SCRIPTSTATE_CONNECTED), SCRIPT_E_REPORTED);
    // "HOST" is unknown to this site (it answers "Host" only): error 424, as
    // for any reference to an object that is not there.
    ASSERT_EQ(site.errors.size(), 1u);
    EXPECT_EQ(site.errors[0].number, 424);
    // Close comes before the two releases. The site is a local declared after the engine was
    // created, and it must outlive the engine's use of it.
    engine->Close();
    parse->Release();
    engine->Release();
}

TEST(VBScriptBuiltins, CreateObjectReachesOnlyTheRegistry) {
    ASSERT_EQ(RegisterVBScriptEngine(), S_OK);
    // The first four ProgIDs lead to no class that could be created here, and GetObject with an
    // empty first argument fails in the same way as CreateObject. Scripts get the same error, 429,
    // whether a class is unknown or known but unusable from a script.
    const ErrCase cases[] = {
        {"Set x = CreateObject(\"No.Such.Thing\")", 429, 0, 0},
        {"Set x = GetObject(, \"No.Such.Thing\")", 429, 0, 0},
        {"Set d = CreateObject(\"Scripting.Dictionary\")", 429, 0, 0},
        {"Set f = CreateObject(\"Scripting.FileSystemObject\")", 429, 0, 0},
        // The engine is registered but answers no IDispatch: creating it
        // for a script gives 429, which keeps scripts from driving engines.
        {"Set e = CreateObject(\"VBScript\") : P TypeName(e)", 429, 0, -1},
    };
    for (const auto& c : cases) runErr(c);
    // The engine's RegExp is registered under its ProgID with it.
    CLSID clsid;
    ASSERT_EQ(CLSIDFromProgID(u"VBScript.RegExp", &clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_VBScriptRegExp);
    // The script sees the object under the name of its interface, the same text TypeName gives for
    // one made with New RegExp.
    runOut({"Set r = CreateObject(\"VBScript.RegExp\") : P TypeName(r)", "IRegExp2"});
}

// The engine's RegExp comes from the engine itself, whatever the registry
// holds for its ProgID: nothing, or the key another process's registration
// left, naming a class this process never registered.
TEST(VBScriptBuiltins, CreateObjectRegExpWhateverTheRegistryHolds) {
    const OutCase made = {
        "Set r = CreateObject(\"VBScript.RegExp\") : r.Pattern = \"b+\" : "
        "P TypeName(r) & r.Test(\"abbc\")",
        "IRegExp2True"};
    // This prepares the first of three states of the registry. The key names a class that cannot
    // be created, so a CreateObject that trusted it would fail. After that the key is deleted, and
    // last it is written by the engine's own registration; the same script has to give the same
    // text in all three.
    ASSERT_TRUE(RegWriteString(HKEY_CLASSES_ROOT, u"VBScript.RegExp\\CLSID", u"",
                               u"{5B0E8C3A-1D2F-4E6B-9A7C-3F1E2D4C5B6A}"));
    runOut(made);
    RegDeleteTree(HKEY_CLASSES_ROOT, u"VBScript.RegExp");
    runOut(made);
    ASSERT_EQ(RegisterVBScriptEngine(), S_OK);
    runOut(made);
}

TEST(VBScriptClasses, MembersPropertiesAndLifetime) {
    // The class is shared by the cases below, which append their own lines to it. Its Count is the
    // default property, its mCount is private, and its terminator prints, so the moment an
    // instance ends can be seen in the output.
    const char* counter =
        "Class Counter\r\n"
        "  Private mCount\r\n"
        "  Public Name\r\n"
        "  Dim items(2)\r\n"
        "  Private Sub Class_Initialize\r\n    mCount = 10\r\n  End Sub\r\n"
        "  Private Sub Class_Terminate\r\n    Host.Print \"bye \" & Name\r\n  End Sub\r\n"
        "  Public Default Property Get Count\r\n    Count = mCount\r\n  End Property\r\n"
        "  Public Property Let Count(v)\r\n    If v < 0 Then Err.Raise 5\r\n    mCount = v\r\n"
        "  End Property\r\n"
        "  Public Function Bump(by)\r\n    mCount = mCount + by\r\n    Bump = Me\r\n"
        "  End Function\r\n"
        "  Sub Store(i, v)\r\n    items(i) = v\r\n  End Sub\r\n"
        "  Function Item(i)\r\n    Item = items(i)\r\n  End Function\r\n"
        "End Class\r\n";
    // Without Set an object is replaced by its default value: x = c stores 10, and Bump = Me
    // returns the new count, 15, rather than the instance. With Set both names share one instance,
    // so b.Count = 1 shows in a.Count. A negative Count raises error 5 before mCount is assigned,
    // so the count is still 10 afterwards.
    const OutCase cases[] = {
        {"Set c = New Counter\r\nP c.Count", "10"},
        {"Set c = New Counter\r\nc.Count = 3\r\nP c.Count + 1", "4"},
        {"Set c = New Counter\r\nP c.Bump(5)", "15"},
        {"Set c = New Counter\r\nx = c\r\nP x", "10"},
        {"Set c = New Counter\r\nc.Store 1, \"a\"\r\nP c.Item(1)", "a"},
        {"Set c = New Counter\r\nc.Name = \"n\"\r\nSet c = Nothing\r\nP \"after\"", "bye n|after"},
        {"Set c = New Counter\r\nP TypeName(c) & IsObject(c)", "CounterTrue"},
        {"Set a = New Counter\r\nSet b = a\r\nb.Count = 1\r\nP a.Count & (a Is b)", "1True"},
        {"On Error Resume Next\r\nSet c = New Counter\r\nc.Count = -1\r\nP Err.Number & \" \" & "
         "c.Count",
         "5 10"},
    };
    for (const auto& c : cases) {
        // The case holds a bare pointer to its script, so the joined string must stay alive until
        // runOut has returned. The same pattern is used wherever a shared beginning is put before
        // a case.
        std::string script = std::string(counter) + c.script;
        runOut({script.c_str(), c.output});
    }
    // A private member asked for from outside is answered with 438, as if it did not exist. The
    // other rows are mostly compile errors in the shape of a class: two members of one name, a
    // Property Let without a parameter for the value, Class_Initialize with a parameter, and a Sub
    // closed as a Function.
    const ErrCase errors[] = {
        {"Set c = New Counter\r\nx = c.mCount", 438, 1, 0},
        {"Set c = New Nope", 506, 0, 0},
        {"Class A\r\nSub S\r\nEnd Sub\r\nSub S\r\nEnd Sub\r\nEnd Class", 1041, 3, -1},
        {"Class A\r\nProperty Let P\r\nEnd Property\r\nEnd Class", 1054, 1, -1},
        {"Class A\r\nSub Class_Initialize(x)\r\nEnd Sub\r\nEnd Class", 1053, 1, -1},
        {"Class A\r\nSub S\r\nEnd Function\r\nEnd Class", 1016, 2, -1},
    };
    for (const auto& e : errors) {
        std::string script = std::string(counter) + e.script;
        // Positions count from the start of the appended lines.
        ErrCase shifted = e;
        shifted.line += 28;
        shifted.script = script.c_str();
        runErr(shifted);
    }
}

TEST(VBScriptClasses, HostCallsAnInstanceThroughIDispatch) {
    Session s;
    ASSERT_EQ(s.Run(u"Class Point\r\n  Public X\r\n  Function Twice()\r\n    Twice = X * 2\r\n"
                    u"  End Function\r\nEnd Class\r\n"
                    u"Set pt = New Point\r\npt.X = 21\r\n"),
              S_OK);
    IDispatch* d = nullptr;
    ASSERT_EQ(s.script->GetScriptDispatch(nullptr, &d), S_OK);
    DISPID id;
    ASSERT_EQ(IdOf(d, u"pt", &id), S_OK);
    VARIANT v;
    VariantInit(&v);
    ASSERT_EQ(InvokeNoArgs(d, id, DISPATCH_PROPERTYGET, &v), S_OK);
    ASSERT_EQ(v.vt, VT_DISPATCH);
    // The same id variable now holds an id of the instance. Ids belong to the object that gave
    // them out, so this one may not be used on d.
    ASSERT_EQ(IdOf(v.pdispVal, u"TWICE", &id), S_OK);
    VARIANT r;
    VariantInit(&r);
    ASSERT_EQ(InvokeNoArgs(v.pdispVal, id, DISPATCH_METHOD, &r), S_OK);
    EXPECT_EQ(r.vt, VT_I2);
    EXPECT_EQ(r.iVal, 42);
    // The variant holds its own reference to the instance, so the script dispatch can go first.
    d->Release();
    // The host may keep an instance past Close: it then refuses politely.
    s.script->Close();
    // The id was valid before Close and the instance is still allocated, but there is no engine
    // left to run its code. The call must fail without touching what the engine has already freed.
    EXPECT_EQ(InvokeNoArgs(v.pdispVal, id, DISPATCH_METHOD, &r), E_UNEXPECTED);
    VariantClear(&v);
}

// Dropping a long chain of instances must not recurse once per link.
TEST(VBScriptClasses, LongChainIsFreedWithoutDeepRecursion) {
    // Each new node holds the previous one, so head ends up as the owner of 200000 links. The
    // variable n also refers to the newest node and has to be cleared first; after that, Set head
    // = Nothing drops the last outside reference and the whole chain goes at once. Freeing it by
    // nested calls would need 200000 levels of native stack.
    runOut(
        {"Class Node\r\n  Public NextNode\r\nEnd Class\r\n"
         "Set head = Nothing\r\n"
         "For i = 1 To 200000\r\n  Set n = New Node\r\n  Set n.NextNode = head\r\n"
         "  Set head = n\r\nNext\r\n"
         "Set n = Nothing\r\nSet head = Nothing\r\nP \"freed\"",
         "freed"});
}

// A Class_Terminate that clears, resizes or refills the very holder being
// cleared finds it already empty: every instance ends once, and nothing is
// released twice.
TEST(VBScriptClasses, TerminatorsThatTouchTheHolderBeingClearedRunOnce) {
    // The terminator counts itself in ran and then calls Touch, which each case defines in its own
    // way. In this way one class can attack its holder by Erase, by assignment or by ReDim.
    const char* cls =
        "Dim ran : ran = 0\r\n"
        "Class T\r\n  Public tag\r\n  Sub Class_Terminate\r\n    ran = ran + 1\r\n"
        "    Touch tag\r\n  End Sub\r\nEnd Class\r\n";
    // In the last case ReDim Preserve a(1) cuts off elements 2 to 5, so four terminators run. Each
    // enlarges the array to 9 again and stores its tag there. The end state is "4 9 5T": four
    // runs, upper bound 9, the tag 5 of the last element to end, and element 1 still holding its
    // instance.
    const OutCase cases[] = {
        // Erase of a fixed array whose elements' terminators erase it again.
        {"Dim a(2)\r\nSub Touch(t) : Erase a : End Sub\r\n"
         "For i = 0 To 2 : Set a(i) = New T : Next\r\nErase a\r\nP ran & UBound(a)",
         "32"},
        // The element's own slot assigned while it is being cleared.
        {"Dim a(2)\r\nSub Touch(t) : Set a(t) = Nothing : End Sub\r\n"
         "For i = 0 To 2 : Set a(i) = New T : a(i).tag = i : Next\r\nErase a\r\nP ran",
         "3"},
        // ReDim Preserve from the terminators of the elements a ReDim Preserve cuts off.
        {"ReDim a(5)\r\nSub Touch(t) : ReDim Preserve a(9) : a(9) = t : End Sub\r\n"
         "For i = 0 To 5 : Set a(i) = New T : a(i).tag = i : Next\r\n"
         "ReDim Preserve a(1)\r\nP ran & \" \" & UBound(a) & \" \" & a(9) & TypeName(a(1))",
         "4 9 5T"},
    };
    for (const auto& c : cases) {
        std::string script = std::string(cls) + c.script;
        runOut({script.c_str(), c.output});
    }
    // A long chain of instances, each terminator clearing its own slot and the next one's.
    runOut(
        {"Dim ran(99999), slots(99999)\r\n"
         "Class N\r\n  Public idx\r\n  Sub Class_Terminate\r\n"
         "    ran(idx) = ran(idx) + 1\r\n    Set slots(idx) = Nothing\r\n"
         "    If idx < 99999 Then Set slots(idx + 1) = Nothing\r\n"
         "  End Sub\r\nEnd Class\r\n"
         "For i = 0 To 99999\r\n  Set slots(i) = New N\r\n  slots(i).idx = i\r\n  ran(i) = 0\r\nNext\r\n"
         "Set slots(0) = Nothing\r\nErase slots\r\n"
         "most = 0\r\nFor i = 0 To 99999\r\n  If ran(i) > most Then most = ran(i)\r\nNext\r\n"
         "P most",
         "1"});
}

// The engine closing: a terminator that assigns its own global runs once, and
// the global's new value is let go with the rest.
TEST(VBScriptClasses, TerminatorAssigningItsGlobalAtCloseRunsOnce) {
    // The four lines leave the global empty, holding a text, holding a fresh instance, or holding
    // the dying instance itself. The last two are the hard ones: a new instance could start the
    // terminator over again, and Me could bring back an object that is already ending.
    const char* scripts[] = {
        "Set g = Nothing",
        "g = \"again\"",
        "Set g = New T",
        "Set g = Me",
    };
    for (const char* touch : scripts) {
        SCOPED_TRACE(touch);
        Session s;
        // The instance is held by g and also by a(1), so it ends only after both have been let go.
        // This puts an array among the things Close has to clear while a terminator is changing
        // the global.
        std::u16string text = vbstest::u16(
            (std::string("Class T\r\n  Sub Class_Terminate\r\n    Host.Print \"bye\"\r\n    ") +
             touch + "\r\n  End Sub\r\nEnd Class\r\nSet g = New T\r\nDim a(1)\r\nSet a(1) = g\r\n")
                .c_str());
        ASSERT_EQ(s.Run(text), S_OK);
        EXPECT_EQ(s.script->Close(), S_OK);
        // The output is read after Close, since the terminator runs there. A single "bye" means
        // that the instance assigned by the terminator does not get to print one of its own.
        EXPECT_EQ(u8(s.Output()), "bye");
    }
}

TEST(VBScriptStatements, ExecuteEvalAndGetRef) {
    // Eval reads x = 2 as a comparison and gives True, where Execute would assign. The recursive
    // texts can be traced: F(1) calls F(2), F(3) and F(4), which returns 4, and three
    // multiplications by 10 give 4000. G(3) is 3, and one is added on each of the two ways back,
    // giving 5.
    const OutCase cases[] = {
        {"x = 2\r\nP Eval(\"x * 3 + 1\")", "7"},
        {"x = 2\r\nP Eval(\"x = 2\")", "True"},
        {"P Eval(\"\"\"a\"\" & \"\"b\"\"\")", "ab"},
        {"Sub S()\r\nDim loc\r\nloc = 5\r\nExecute \"loc = loc + 1\"\r\nP Eval(\"loc\")\r\nEnd "
         "Sub\r\nS",
         "6"},
        {"Execute \"Function Tripled(n) : Tripled = 3 * n : End Function\"\r\nP Tripled(3)", "9"},
        {"ExecuteGlobal \"g = 42\"\r\nP g", "42"},
        {"Function Inc(n)\r\nInc = n + 1\r\nEnd Function\r\nSet f = GetRef(\"Inc\")\r\nP f(4)",
         "5"},
        {"Class K\r\nPrivate v\r\nSub SetIt()\r\nExecute \"v = 9\"\r\nEnd Sub\r\n"
         "Function GetIt()\r\nGetIt = v\r\nEnd Function\r\nEnd Class\r\n"
         "Set kk = New K\r\nkk.SetIt\r\nP kk.GetIt()",
         "9"},
        // Inside an Eval or Execute text a Function's own name with
        // arguments calls it again, as in its body.
        {"Function F(n)\r\nIf n > 3 Then\r\nF = n\r\nElse\r\nF = Eval(\"F(n + 1)\") * 10\r\n"
         "End If\r\nEnd Function\r\nP F(1)",
         "4000"},
        {"Class C\r\nFunction G(n)\r\nIf n > 2 Then\r\nG = n\r\nElse\r\n"
         "Execute \"G = G(n + 1) + 1\"\r\nEnd If\r\nEnd Function\r\nEnd Class\r\n"
         "Set o = New C\r\nP o.G(1)",
         "5"},
    };
    for (const auto& c : cases) runOut(c);
    // A compile error inside an evaluated text is placed within that text: "1 +" is three
    // characters long, so character 3 is its end and not a column of the outer line. A name
    // unknown to GetRef is a bad argument, error 5.
    const ErrCase errors[] = {
        {"x = Eval(\"1 +\")", 1023, 0, 3},
        {"Set f = GetRef(\"NoSuch\")", 5, 0, 0},
        // Endless recursion through Eval and Execute runs out of stack space.
        {"Function F(n)\r\nF = Eval(\"F(n + 1)\")\r\nEnd Function\r\nx = F(1)", 28, 1, -1},
        {"Function F(n) : Execute \"F = F(n + 1)\" : End Function\r\nx = F(1)", 28, 0, -1},
    };
    for (const auto& c : errors) runErr(c);
}

// Scripts come from users: any text must compile or be refused with a
// reported compile error, never crash. Mutations of a real script, parsed
// only (never run, so a mutation cannot loop forever).
TEST(VBScriptErrors, MutatedTextCompilesOrIsRefused) {
    // The base text touches many parts of the grammar, among them a class with a default property,
    // by-value and by-reference parameters, date and hex literals, Select Case with ranges, and
    // With, so that a small change can land in many different parser paths.
    const std::u16string base =
        u"Option Explicit\r\nDim a(3), s\r\nClass C\r\n  Public Default Property Get V\r\n"
        u"    V = \"x\" & 1.5e3 & &HFF\r\n  End Property\r\nEnd Class\r\n"
        u"Function F(ByVal n, ByRef m)\r\n  If n > 0 Then F = F(n - 1, m) Else F = m\r\n"
        u"End Function\r\nFor Each s In Array(1, #1/2/2003#)\r\n  Select Case s\r\n"
        u"  Case 1, 2 To 3, Is > 4 : a(0) = (s + 1) * -2 ^ 2 \\ 3 Mod 2\r\n"
        u"  Case Else\r\n    With New C : Host.Print .V : End With\r\n  End Select\r\nNext\r\n";
    const char16_t pieces[] = u" ()\"'_:.,&#[]\r\nEndIfSubClass";
    // A fixed seed makes each run produce the same 600 texts, so a failure can be repeated. The
    // low bits of this kind of generator repeat after short periods, which is why the lambda below
    // drops eight of them before the remainders are taken.
    uint32_t seed = 12345;
    auto rnd = [&] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 8;
    };
    for (int round = 0; round < 600; ++round) {
        std::u16string text = base;
        int edits = 1 + static_cast<int>(rnd() % 4);
        for (int k = 0; k < edits; ++k) {
            // The remainder needs a text that is not empty. Up to four edits remove at most 24
            // characters from a base of several hundred, so that holds.
            size_t at = rnd() % text.size();
            switch (rnd() % 3) {
            case 0: text.erase(at, 1 + rnd() % 6); break;
            // Dividing the array's size by 2, the bytes in a char16_t, gives its length; the 1
            // taken off leaves out the closing NUL, which would otherwise be inserted into the
            // text.
            case 1: text.insert(at, 1, pieces[rnd() % (sizeof(pieces) / 2 - 1)]); break;
            default: text[at] = pieces[rnd() % (sizeof(pieces) / 2 - 1)]; break;
            }
        }
        Session s;
        // The session is not connected here, so a text that compiles is kept but not run.
        HRESULT hr = s.parse->ParseScriptText(text.c_str(), nullptr, nullptr, nullptr, 0, 0, 0,
                                              nullptr, nullptr);
        if (FAILED(hr)) {
            // A refused text must give exactly one error, and with a number from 1001 up, where
            // the compile errors lie. An internal failure such as error 28 would not pass. The
            // mutated text is printed on failure, as it cannot be read off the source.
            ASSERT_EQ(s.site.errors.size(), 1u) << u8(text);
            EXPECT_GE(s.site.errors[0].number, 1001);
        }
    }
}

TEST(VBScriptBuiltins, FormattingAndDateArithmetic) {
    // Rounding happens before the digits are grouped, so -999.96 with one decimal carries into a
    // new digit and prints as -1,000.0. DateAdd keeps to the month it lands in: one month after
    // January 31, 2020 is February 29. DateDiff counts boundaries crossed, so one night over New
    // Year is already 1 year. From January 1 to March 1, 2020 there are 31 + 29 = 60 days.
    const OutCase cases[] = {
        {"P FormatNumber(1234.5)", "1,234.50"},
        {"P FormatNumber(-0.5, 1, 0)", "-.5"},
        {"P FormatNumber(1234567, 0, , , 0)", "1234567"},
        {"P FormatNumber(1234567.891, 2) & \"|\" & FormatNumber(0.004, 2) & \"|\" & "
         "FormatNumber(1E+15, 0) & \"|\" & FormatNumber(-999.96, 1) & \"|\" & FormatNumber(7, 0)",
         "1,234,567.89|0.00|1,000,000,000,000,000|-1,000.0|7"},
        {"P FormatCurrency(-12.345)", "($12.35)"},
        // A negative value keeps its sign where it rounds to zero.
        {"P FormatNumber(-0.4, 0) & \" \" & FormatCurrency(-0.001) & \" \" & "
         "FormatPercent(-0.00001) & \" \" & FormatNumber(0.4, 0)",
         "-0 ($0.00) -0.00% 0"},
        {"P FormatPercent(0.256, 1)", "25.6%"},
        {"P FormatDateTime(#1/15/2020 13:05#, vbLongDate)", "Wednesday, January 15, 2020"},
        {"P FormatDateTime(#1/15/2020 13:05#, vbShortTime)", "13:05"},
        {"P FormatDateTime(#1/15/2020 13:05#, 3)", "1:05:00 PM"},
        {"P MonthName(2) & MonthName(12, True) & WeekdayName(1, True)", "FebruaryDecSun"},
        {"P DateAdd(\"m\", 1, #1/31/2020#)", "2/29/2020"},
        {"P DateAdd(\"d\", -1, #3/1/2021#)", "2/28/2021"},
        {"P DateAdd(\"h\", 25, #1/1/2020#)", "1/2/2020 1:00:00 AM"},
        {"P DateDiff(\"d\", #1/1/2020#, #3/1/2020#)", "60"},
        {"P DateDiff(\"yyyy\", #12/31/2019#, #1/1/2020#)", "1"},
        {"P DatePart(\"q\", #8/1/2020#) & DatePart(\"y\", #2/1/2020#)", "332"},
        {"P Join(Filter(Array(\"apple\", \"Banana\", \"cherry\"), \"an\"), \",\")", "Banana"},
        {"P Join(Filter(Array(\"a1\", \"b2\"), \"A\", False, vbTextCompare), \",\")", "b2"},
        {"P DateValue(\"2/3/2004 10:00\") & \"|\" & TimeValue(\"2/3/2004 10:00\")",
         "2/3/2004|10:00:00 AM"},
    };
    for (const auto& c : cases) runOut(c);
}

TEST(VBScriptBuiltins, RegExp) {
    // FirstIndex counts from 0: in "1-2 and 33-44" the second match starts at 8. SubMatches also
    // counts from 0 but leaves out the whole match, so index 1 is the second pair of parentheses.
    // Without Global, Replace changes the first hit alone, turning "foo" into "f0o".
    const OutCase cases[] = {
        {"Set re = New RegExp\r\nre.Pattern = \"^a.c$\"\r\nP re.Test(\"abc\") & re.Test(\"abd\")",
         "TrueFalse"},
        {"Set re = New RegExp\r\nre.Pattern = \"B\"\r\nre.IgnoreCase = True\r\nP re.Test(\"abc\")",
         "True"},
        {"Set re = New RegExp\r\nre.Pattern = \"(\\d+)-(\\d+)\"\r\nre.Global = True\r\n"
         "Set ms = re.Execute(\"1-2 and 33-44\")\r\nP ms.Count\r\n"
         "For Each m In ms\r\nP m.Value & \"@\" & m.FirstIndex & \":\" & m.SubMatches(1)\r\nNext",
         "2|1-2@0:2|33-44@8:44"},
        {"Set re = New RegExp\r\nre.Pattern = \"o\"\r\nP re.Replace(\"foo\", \"0\")", "f0o"},
        {"Set re = New RegExp\r\nre.Pattern = \"(\\w+)@(\\w+)\"\r\nre.Global = True\r\n"
         "P re.Replace(\"a@b c@d\", \"$2#$1\")",
         "b#a d#c"},
        {"Set re = New RegExp\r\nre.Pattern = \"^x\"\r\nre.Multiline = True\r\nre.Global = "
         "True\r\n"
         "P re.Execute(\"x1\" & vbLf & \"x2\").Count",
         "2"},
        {"Set re = New RegExp\r\nP TypeName(re)", "IRegExp2"},
        // With Multiline, ^ and $ match at every CR, LF and CR LF.
        {"Set re = New RegExp\r\nre.Pattern = \"^\\w+$\"\r\nre.Multiline = True\r\n"
         "re.Global = True\r\nP re.Execute(\"ab\" & vbCrLf & \"cd\").Count & "
         "re.Execute(\"ab\" & vbCr & \"cd\").Count & re.Execute(\"ab\" & vbLf & \"cd\").Count & "
         "re.Replace(\"ab\" & vbCr & \"cd\", \"<$&>\")",
         "222<ab>\r<cd>"},
        // Without it, $ is only the very end and ^ only the start.
        {"Set re = New RegExp\r\nre.Pattern = \"^\\d+$\"\r\n"
         "P re.Test(\"12\" & vbLf) & re.Test(\"12\" & vbCrLf) & re.Test(\"12\") & "
         "re.Test(\"x\" & vbLf & \"12\")",
         "FalseFalseTrueFalse"},
        // Escaped anchors and anchors inside a set are characters.
        {"Set re = New RegExp\r\nre.Pattern = \"[$^]x\\$\"\r\n"
         "P re.Test(\"$x$\") & re.Test(\"^x$\") & re.Test(\"ax$\")",
         "TrueTrueFalse"},
        // An argument that runs code may drop the object being called.
        {"Function Swap()\r\nSet re = Nothing\r\nSwap = \"abc\"\r\nEnd Function\r\n"
         "Set re = New RegExp\r\nre.Pattern = \"b\"\r\nP re.Test(Swap()) & TypeName(re)",
         "TrueNothing"},
        {"Function Swap()\r\nSet m = Nothing\r\nSwap = 1\r\nEnd Function\r\n"
         "Set re = New RegExp\r\nre.Pattern = \"(a)(b)\"\r\nSet m = re.Execute(\"ab\")(0)\r\n"
         "P m.SubMatches(Swap()) & TypeName(m)",
         "bNothing"},
        // SubMatches(i) is SubMatches.Item(i), its default member.
        {"Set re = New RegExp\r\nre.Pattern = \"(\\d+)-(\\d*)\"\r\n"
         "Set m = re.Execute(\"a 12- b\")(0)\r\n"
         "P m.SubMatches(0) & \"|\" & m.SubMatches.Item(0) & \"|\" & m.SubMatches(1) & \"|\" & "
         "m.SubMatches.Count & \"|\" & m & \"|\" & re.Execute(\"7-8\").Item(0).SubMatches(1)",
         "12|12||2|12-|8"},
    };
    for (const auto& c : cases) runOut(c);
    runErr({"Set re = New RegExp\r\nre.Pattern = \"(a\"\r\nx = re.Test(\"a\")", 5017, 2, 0});
    // Each row misuses the objects in a different way: an index past the last group (5), a missing
    // argument (450), a member that does not exist (438) and an argument given to Count (13).
    const ErrCase errors[] = {
        {"Set re = New RegExp\r\nre.Pattern = \"(a)\"\r\nx = re.Execute(\"a\")(0).SubMatches(1)", 5,
         2, 0},
        {"Set re = New RegExp\r\nx = re.Test()", 450, 1, 0},
        {"Set re = New RegExp\r\nx = re.Nothing(1)", 438, 1, 0},
        {"Set re = New RegExp\r\nx = re.Execute(\"a\").Count(1)", 13, 1, 0},
    };
    for (const auto& c : errors) runErr(c);
}

namespace {

// Answers every message box with vbYes and every input box with "typed";
// while a box is up it can run something (an event the host fires).
struct PromptDouble final : VBScriptPrompts {
    int32_t MessageBox(HWND, const std::u16string& text, int32_t buttons,
                       const std::u16string& title) override {
        // The record is one text per box, with the title, the message and the last decimal digit
        // of the button flags. vbYesNo is 4, so the first box in the test below is recorded as
        // "Ask:Sure?:4".
        shown.push_back(title + u":" + text + u":" + std::u16string(1, u'0' + buttons % 10));
        // The hook runs before the answer is returned, so the script is still waiting inside its
        // MsgBox call when the host's event arrives. The 6 returned afterwards is vbYes.
        if (whileShown) whileShown();
        return 6;
    }
    bool InputBox(HWND, const std::u16string& prompt, const std::u16string&,
                  const std::u16string& initial, std::u16string* answer) override {
        shown.push_back(prompt + u"[" + initial + u"]");
        // On cancel the answer is left untouched and False is returned. The script then sees Empty
        // rather than an empty text, which the IsEmpty case below checks.
        if (cancel) return false;
        *answer = u"typed";
        return true;
    }
    std::vector<std::u16string> shown;
    std::function<void()> whileShown;
    bool cancel = false;
};

}  // namespace

// A match the matcher cannot finish within its own stack is found by the
// library's interpreter instead; one neither can finish is an error, never
// "no match".
TEST(VBScriptBuiltins, RegExpOnLongTextsAnswersOrFails) {
    const char* setup =
        "Function Many(c, n) : Many = Replace(Space(n), \" \", c) : End Function\r\n"
        "Set re = New RegExp\r\n";
    // In the first case the group matches one character at a time over 30000 characters, so it
    // ends up holding the last one, "b". The whole text is one match, and "[$1]" turns it into
    // "[b]", of length 3, which gives "True1b3". In the last case the trailing line feed is
    // matched neither by the dot nor by $, so Test says False.
    const OutCase cases[] = {
        {"re.Pattern = \"^(.)*$\"\r\ns = Many(\"a\", 29999) & \"b\"\r\n"
         "Set ms = re.Execute(s)\r\n"
         "P re.Test(s) & ms.Count & ms(0).SubMatches(0) & Len(re.Replace(s, \"[$1]\"))",
         "True1b3"},
        {"re.Pattern = \"(x|y|z)*end\"\r\nP re.Test(Many(\"xy\", 10000) & \"end\")", "True"},
        {"re.Pattern = \"^(a|aa)+$\"\r\nP re.Test(Many(\"a\", 20000))", "True"},
        {"re.Pattern = \"^(.)*$\"\r\nre.Global = True\r\n"
         "P re.Execute(Many(\"a\", 100000)).Count & re.Test(Many(\"a\", 100000) & vbLf)",
         "1False"},
    };
    for (const auto& c : cases) {
        std::string script = std::string(setup) + c.script;
        runOut({script.c_str(), c.output});
    }
    // Backtracking without end, on every method that matches.
    const char* hopeless[] = {"x = re.Test(s)", "x = re.Execute(s).Count",
                              "x = re.Replace(s, \"-\")"};
    for (const char* call : hopeless) {
        std::string script = std::string(setup) +
                             "re.Pattern = \"^(\\w+\\s?)*$\"\r\ns = Many(\"a\", 5000) & \"!\"\r\n" +
                             call;
        runErr({script.c_str(), 28, 4, -1});
    }
}

// A group repeated by * keeps the last text it matched: an iteration that
// matches nothing does not count.
TEST(VBScriptBuiltins, RegExpRepeatedGroupKeepsItsLastText) {
    // In the first case the group takes "ab ", then "cd", and could then match nothing at the end
    // of the text. That empty round must not replace "cd". In the last case the two matches are
    // "1,22,3(" and "4(", and printing the count, "22,", "3" and "4" together gives "222,34".
    const OutCase cases[] = {
        {"Set re = New RegExp\r\nre.Pattern = \"^([A-Za-z]*\\s*)*$\"\r\n"
         "P re.Execute(\"ab cd\")(0).SubMatches(0)",
         "cd"},
        {"Set re = New RegExp\r\nre.Pattern = \"(.*)*x\"\r\nP re.Execute(\"abx\")(0).SubMatches(0)",
         "ab"},
        {"Set re = New RegExp\r\nre.Pattern = \"^(\\d*,?)*$\"\r\n"
         "P re.Execute(\"12,34\")(0).SubMatches(0) & \"|\" & re.Replace(\"12,34\", \"<$1>\")",
         "34|<34>"},
        {"Set re = New RegExp\r\nre.Pattern = \"^(\\d*,?){0,}$\"\r\n"
         "P re.Execute(\"1,2\")(0).SubMatches(0)",
         "2"},
        // Nothing matched at all: the group took no part.
        {"Set re = New RegExp\r\nre.Pattern = \"^(a*)*$\"\r\n"
         "P IsEmpty(re.Execute(\"\")(0).SubMatches(0)) & re.Execute(\"aa\")(0).SubMatches(0)",
         "Trueaa"},
        // Groups that cannot match empty, and sets and escapes that look like groups.
        {"Set re = New RegExp\r\nre.Pattern = \"(\\d+,)*(\\d+)[(]\\)*\"\r\nre.Global = True\r\n"
         "Set m = re.Execute(\"1,22,3( 4(\")\r\n"
         "P m.Count & m(0).SubMatches(0) & m(0).SubMatches(1) & m(1).SubMatches(1)",
         "222,34"},
    };
    for (const auto& c : cases) runOut(c);
}

TEST(VBScriptBuiltins, MsgBoxAndInputBoxGoThroughThePromptService) {
    PromptDouble prompts;
    // The double replaces the prompt service for the whole process, so it is removed again at the
    // end of the test, before the local object is gone.
    SetVBScriptPrompts(&prompts);
    {
        Session s;
        ASSERT_EQ(s.Run(u"r = MsgBox(\"Sure?\", vbYesNo, \"Ask\")\r\nHost.Print r = vbYes\r\n"
                        u"Host.Print InputBox(\"Name\", \"T\", \"def\")\r\n"),
                  S_OK);
        EXPECT_EQ(s.Output(), u"True|typed");
        ASSERT_EQ(prompts.shown.size(), 2u);
        EXPECT_EQ(prompts.shown[0], u"Ask:Sure?:4");
        EXPECT_EQ(prompts.shown[1], u"Name[def]");
        // Modeless windows off and on again around each box.
        EXPECT_EQ(s.site.modeless, (std::vector<BOOL>{FALSE, TRUE, FALSE, TRUE}));
        prompts.cancel = true;
        // The session is already connected, so this text runs as soon as it is parsed and its
        // output is added to what the first script printed.
        ASSERT_EQ(s.parse->ParseScriptText(u"Host.Print IsEmpty(InputBox(\"x\"))", nullptr, nullptr,
                                           nullptr, 0, 0, 0, nullptr, nullptr),
                  S_OK);
        EXPECT_EQ(s.Output(), u"True|typed|True");
    }
    {
        // An event fired while the box is up runs and the script goes on.
        Session s;
        IDispatch* d = nullptr;
        prompts.whileShown = [&] {
            // The lambda sees d by reference, and d is filled in after this point. The null check
            // covers a box shown before the dispatch has been fetched.
            if (d) CallByName(d, u"OnIdle");
        };
        ASSERT_EQ(s.parse->ParseScriptText(u"Sub OnIdle\r\nHost.Print \"idle\"\r\nEnd Sub\r\n"
                                           u"Sub Ask\r\nMsgBox \"q\"\r\nHost.Print \"asked\"\r\n"
                                           u"End Sub\r\n",
                                           nullptr, nullptr, nullptr, 0, 0, 0, nullptr, nullptr),
                  S_OK);
        ASSERT_EQ(s.script->SetScriptState(SCRIPTSTATE_CONNECTED), S_OK);
        ASSERT_EQ(s.script->GetScriptDispatch(nullptr, &d), S_OK);
        DISPID id;
        ASSERT_EQ(IdOf(d, u"Ask", &id), S_OK);
        EXPECT_EQ(InvokeNoArgs(d, id, DISPATCH_METHOD), S_OK);
        // The word "idle" comes first because the event runs to its end while MsgBox is still
        // open; Ask prints when the box has returned.
        EXPECT_EQ(s.Output(), u"idle|asked");
        d->Release();
    }
    SetVBScriptPrompts(nullptr);
}

// Faults a careless or hostile script could turn into a crash.
TEST(VBScriptErrors, ScriptsCannotCrashTheHost) {
    const ErrCase cases[] = {
        // The callee resizes the array whose element it holds by reference.
        {"Dim a()\r\nReDim a(2)\r\nSub S(x)\r\n  ReDim a(100)\r\n  x = 1\r\nEnd Sub\r\nS a(1)", 10,
         3, 2},
        {"ReDim a(2)\r\nSub S(x)\r\n  a = 5\r\nEnd Sub\r\nS a(0)", 10, 2, 2},
        // Recursion through a default property, with no procedure call in sight.
        {"Class R\r\n  Public Default Property Get V\r\n    V = Me + 1\r\n  End Property\r\n"
         "End Class\r\nSet r1 = New R\r\nx = r1 + 1",
         28, 6, -1},
    };
    for (const auto& c : cases) runErr(c);
}

// Texts built by "s = s & ..." grow in their variable's own buffer; every
// reader must still see exactly the text a plain evaluation gives.
TEST(VBScriptStatements, AppendingToATextKeepsItsValue) {
    // An append must give what a plain evaluation would. In s = s & s & s all three reads see
    // "ab", even though the buffer grows. After t = s the two must not share a buffer, so t stays
    // "ab" while s becomes "abc". In the loop the last three letters come from 198, 199 and 200
    // Mod 26, that is 16, 17 and 18: Q, R and S.
    const OutCase cases[] = {
        {"s = \"ab\" : s = s & \"c\" & 1 & Null & True : P s", "abc1True"},
        {"s = \"\"\r\nFor i = 1 To 200 : s = s & Chr(65 + i Mod 26) : Next\r\n"
         "P Len(s) & Right(s, 3)",
         "200QRS"},
        {"s = \"a\" : s = s & \"b\" : t = s : s = s & \"c\" : P t & \"/\" & s", "ab/abc"},
        {"s = \"ab\" : s = s & s & s : P s", "ababab"},
        {"s = Null : s = s & \"a\" : P s & TypeName(s)", "aString"},
        {"Sub Add(x)\r\nx = x & \"!\"\r\nEnd Sub\r\ns = \"hi\" : Add s : Add s : P s", "hi!!"},
        {"Dim a(1) : a(0) = \"p\"\r\nSub Add(x)\r\nx = x & \"q\"\r\nEnd Sub\r\nAdd a(0) : P a(0)",
         "pq"},
        {"Class K\r\nPublic t\r\nSub Add(x)\r\nt = t & x\r\nEnd Sub\r\nEnd Class\r\n"
         "Set h = New K\r\nh.t = \"\" : h.Add \"a\" : h.Add \"b\" : P h.t",
         "ab"},
        {"Obj.Value = 7 : s = \"v\" : s = s & Obj & Obj : P s", "v77"},
        // s is read after its first piece ran, as in a plain evaluation ...
        {"Function F()\r\ns = \"new\" : F = \"x\"\r\nEnd Function\r\n"
         "s = \"old\" : s = s & F() : P s",
         "newx"},
        // ... and before a later piece that runs code.
        {"Function F()\r\ns = \"new\" : F = \"x\"\r\nEnd Function\r\n"
         "s = \"old\" : s = s & \"-\" & F() : P s",
         "old-x"},
        {"s = \"ab\" : s = s & Len(s) & UCase(s) : P s", "ab2AB"},
        // A failing piece leaves the text as it was.
        {"On Error Resume Next\r\ns = \"a\" : s = s & \"b\" & (1 / 0)\r\nP s & Err.Number", "a11"},
    };
    for (const auto& c : cases) runOut(c);
    runErr({"s = \"a\"\r\ns = s & \"b\" & CLng(\"x\")", 13, 1, 0});
}

// The host reads a built text through the script dispatch: its BSTR must
// carry the exact length and end in a NUL, whatever room it has left.
TEST(VBScriptStatements, BuiltTextReachesTheHostWhole) {
    Session s;
    ASSERT_EQ(s.Run(u"s = \"\"\r\nFor i = 1 To 1000\r\n  s = s & \"xy\"\r\nNext\r\n"
                    u"s = s & \"z\"\r\n"),
              S_OK);
    IDispatch* d = nullptr;
    ASSERT_EQ(s.script->GetScriptDispatch(nullptr, &d), S_OK);
    DISPID id;
    ASSERT_EQ(IdOf(d, u"s", &id), S_OK);
    VARIANT v;
    VariantInit(&v);
    ASSERT_EQ(InvokeNoArgs(d, id, DISPATCH_PROPERTYGET, &v), S_OK);
    ASSERT_EQ(v.vt, VT_BSTR);
    // A thousand times "xy" and one "z" make 2001 characters. The length stored in the string must
    // be that number and not the size of the larger buffer in which the text was built.
    ASSERT_EQ(SysStringLen(v.bstrVal), 2001u);
    EXPECT_EQ(v.bstrVal[2000], u'z');
    // Reading one place past the length is valid, since a BSTR has a terminating NUL there.
    EXPECT_EQ(v.bstrVal[2001], u'\0');
    EXPECT_EQ(std::u16string(v.bstrVal, 4), u"xyxy");
    VariantClear(&v);
    d->Release();
}

// Every variable is a Variant: assigning without Set replaces the object it
// holds (its default property is not assigned); named items are objects,
// not variables, so "Item = v" still sets their default property.
TEST(VBScriptStatements, AssignmentWithoutSetReplacesAnObject) {
    // In the class case the output has "gone" and no "let": h = 7 releases the instance and stores
    // the number without calling the Property Let. In the first case o loses its object but Obj,
    // which the host owns, is still an object.
    const OutCase cases[] = {
        {"Set o = Obj : o = 5 : P TypeName(o) & o & TypeName(Obj)", "Integer5Object"},
        {"Class K\r\nPublic Default Property Get V\r\nV = 1\r\nEnd Property\r\n"
         "Public Property Let V(x)\r\nHost.Print \"let\"\r\nEnd Property\r\n"
         "Sub Class_Terminate\r\nHost.Print \"gone\"\r\nEnd Sub\r\nEnd Class\r\n"
         "Set h = New K\r\nh = 7\r\nP TypeName(h) & h",
         "gone|Integer7"},
        {"Dim a(0)\r\nSet a(0) = Obj\r\na(0) = \"t\"\r\nP TypeName(a(0))", "String"},
        {"Obj = 42 : P Obj.Value", "42"},
    };
    for (const auto& c : cases) runOut(c);
}

// Execute runs in the current scope: inside a procedure the names it
// declares or creates are locals of that call; ExecuteGlobal's are global.
TEST(VBScriptStatements, ExecuteInAProcedureMakesLocals) {
    // A name made by Execute lasts for one call: n is created afresh each time S runs, so two
    // calls print 1 and 1, not 1 and 2. A plain assignment reaches a global that already exists,
    // so g becomes 2, while a Dim in the executed text makes a local that hides it, so S sees 9
    // and the global stays 1.
    const OutCase cases[] = {
        {"Sub S()\r\nExecute \"Dim loc : loc = 5\"\r\nP Eval(\"loc\")\r\nEnd Sub\r\n"
         "S\r\nP IsEmpty(loc)",
         "5|True"},
        {"Sub S()\r\nExecute \"fresh = 3\"\r\nExecute \"fresh = fresh + 1\"\r\n"
         "P Eval(\"fresh\")\r\nEnd Sub\r\nS\r\nP IsEmpty(fresh)",
         "4|True"},
        {"Sub S()\r\nExecute \"n = n + 1\"\r\nP Eval(\"n\")\r\nEnd Sub\r\nS\r\nS", "1|1"},
        {"g = 1\r\nSub S()\r\nExecute \"g = 2\"\r\nEnd Sub\r\nS\r\nP g", "2"},
        {"g = 1\r\nSub S()\r\nExecute \"Dim g : g = 9\"\r\nP Eval(\"g\")\r\nEnd Sub\r\n"
         "S\r\nP g",
         "9|1"},
        {"Sub S()\r\nExecuteGlobal \"gg = 5\"\r\nEnd Sub\r\nS\r\nP gg", "5"},
        {"Execute \"Dim q : q = 4\"\r\nP q", "4"},
        {"Function F(a)\r\nExecute \"Dim b : b = a * 2\"\r\nF = Eval(\"b + 1\")\r\n"
         "End Function\r\nP F(4)",
         "9"},
    };
    for (const auto& c : cases) runOut(c);
    runErr({"Option Explicit\r\nSub S()\r\nExecute \"zz = 1\"\r\nEnd Sub\r\nS", 500, 0, -1});
}

// Now, Date, Time, Timer and Randomize read the clock service.
TEST(VBScriptBuiltins, ClockFunctionsReadTheClockService) {
    CFakeClock clock;
    // The fields are year, month, day of the week, day, hour, minute, second and milliseconds, so
    // this is Friday, March 15, 2024, at 14:05:09.250.
    clock.SetLocalTime(SYSTEMTIME{2024, 3, 5, 15, 14, 5, 9, 250});
    // Timer is the number of seconds since midnight: 14 * 3600 + 5 * 60 + 9.25 = 50709.25. The
    // last print joins hour 14, minute 5, second 9 and weekday 6, as Sunday counts as 1, into
    // "14596". Now leaves out the fraction of the second that Timer shows.
    runOut(
        {"P Now : P Date : P Time : P Timer : P TypeName(Timer)\r\n"
         "P Hour(Now) & Minute(Now) & Second(Now) & Weekday(Date)",
         "3/15/2024 2:05:09 PM|3/15/2024|2:05:09 PM|50709.25|Single|14596"});
    // Each call uses a new session, so the generator starts from the same state and the clock is
    // the one thing that can change the first Rnd after Randomize.
    auto firstRnd = [] {
        Session s;
        s.Run(u"Randomize\r\nHost.Print Rnd");
        return s.Output();
    };
    std::u16string a = firstRnd();
    EXPECT_EQ(firstRnd(), a);
    // Moving the clock on by three quarters of a second is enough to give another seed. Together
    // with the equality above, this shows that Randomize without an argument takes its seed from
    // the clock service.
    clock.SetLocalTime(SYSTEMTIME{2024, 3, 5, 15, 14, 5, 10, 0});
    EXPECT_NE(firstRnd(), a);
}
