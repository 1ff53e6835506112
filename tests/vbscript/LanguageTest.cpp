// Constructs real data scripts use that are easy to get wrong: spellings the
// parser must take, statement placement on a line, evaluation order under
// On Error Resume Next, and what the built-ins answer at their edges.
#include <gtest/gtest.h>

#include "tests/vbscript/ScriptCases.h"
#include "platform/mfc/Locale.h"
#include "platform/vbscript/ActiveScript.h"
#include "tests/vbscript/TestHost.h"

using vbstest::ErrCase;
using vbstest::OutCase;
using vbstest::runErr;
using vbstest::runOut;

// runOut and runErr build a new engine for a row, so names such as f and x can be reused between
// rows. P comes from text appended to the script; a row's own P would lose to it, as the later of
// two procedures wins.
TEST(VBScriptParser, AcceptsEverySpellingAndPlacement) {
    // In "3"&4 the ampersand joins, since an operand stands before it, while the second & in "&
    // &10" opens an octal literal, 8. &HFFFF wraps to -1 as an Integer; a trailing & makes it
    // 65535 as a Long. In the ElseIf row a statement after Then does not close the block, so P 3
    // still belongs to it.
    const OutCase cases[] = {
        // "&" before a name starting with h, and before a digit after an operand.
        {"hi = 1 : x = \"x\" &hi : P x", "x1"},
        {"P (\"3\"&4) & TypeName(\"3\"&4) & (1&2)", "34String12"},
        {"P &HFFFF & \" \" & TypeName(&HFFFF) & \" \" & &HFFFFFFFF & \" \" & "
         "TypeName(&HFFFFFFFF)",
         "-1 Integer -1 Integer"},
        {"P &HFFFF& & \" \" & TypeName(&HFFFF&) & \" \" & &H10000 & TypeName(&H10000) & \" \" "
         "& TypeName(&H7FFF) & &10",
         "65535 Long 65536Long Integer8"},
        {"P (2 => 1) & (1 =< 2) & (1 >< 2) & (1 >< 1)", "TrueTrueTrueFalse"},
        {"c = 2\r\nIf c = 1 Then\r\nP 1\r\nElseIf c = 2 Then P 2\r\nP 3\r\nEnd If", "2|3"},
        {"Select Case 1\r\nCase 1 P \"one\"\r\nCase 2 P \"two\"\r\nEnd Select", "one"},
        {"Sub f() P \"f\" End Sub\r\nf", "f"},
        {"Function g()\r\ng = 5 End Function\r\nP g()", "5"},
        {"Class C\r\nPublic v\r\nSub m() v = 7 End Sub\r\nPublic Property Get q\r\n"
         "q = v End Property\r\nEnd Class\r\nSet o = New C : o.m : P o.q",
         "7"},
        {"Class D\r\nPublic w End Class\r\nSet o = New D : o.w = 3 : P o.w", "3"},
        {"If True Then\r\nSub inIf()\r\nP \"in\"\r\nEnd Sub\r\nFunction fn2() : fn2 = 2 : "
         "End Function\r\nEnd If\r\ninIf : P fn2()",
         "in|2"},
        {"Sub s() : P 1 : End Sub\r\nSub s() : P 2 : End Sub\r\ns", "2"},
        {"Class E\r\nFunction m() : m = \"m\" : End Function\r\nEnd Class\r\n"
         "Call (New E).m() : v = (New E).m() : P v",
         "m"},
        {"Sub f(v) : P v : End Sub\r\nx = 4 : Call (((f))) ((x))", "4"},
        {"Function f(v) : f = v * 2 : End Function\r\ny = (f)(3) : P y", "6"},
        {"Class R\r\nPublic [rem]\r\nEnd Class\r\nSet o = New R : o.rem = 1 : P o.rem", "1"},
    };
    for (const auto& c : cases) runOut(c);
    // Lines count from 0, so 1 is the script's second line. Randomize has no value to assign and
    // gives 13.
    const ErrCase errors[] = {
        {"x = 1\r\nx = Randomize(0)", 13, 1, -1},
        {"Dim v\r\nSub v() : End Sub", 1041, 1, -1},
    };
    for (const auto& c : errors) runErr(c);
}

// Under On Error Resume Next an error in a statement's condition or heading
// resumes inside the construct.
TEST(VBScriptStatements, ErrorInAConditionResumesInsideTheConstruct) {
    // f fails with error 11. It has no handler of its own, so the error surfaces in the statement
    // that called it, where Resume Next applies.
    const char* fail = "Function f() : f = 1 / 0 : End Function\r\nOn Error Resume Next\r\n";
    // A failed If or ElseIf enters its branch and a failed loop heading enters the body. The Do
    // While row needs Exit Do, because the condition fails again on every pass and would keep the
    // loop going. A For or For Each whose heading failed runs its body once and leaves x at 7;
    // Err.Number then reads 92 or 451 instead of f's 11.
    const struct {
        const char* body;
        const char* output;
    } cases[] = {
        {"x = False : If f() Then x = True\r\nP x", "True"},
        {"x = 0\r\nIf False Then\r\nx = 1\r\nElseIf f() Then\r\nx = 2\r\nElse\r\nx = 3\r\n"
         "End If\r\nP x",
         "2"},
        {"n = 0\r\nDo While f()\r\nn = n + 1\r\nExit Do\r\nLoop\r\nP n", "1"},
        {"x = 0\r\nDo : x = x + 1 : Loop While f()\r\nP x", "1"},
        {"x = 0\r\nDo : x = x + 1 : Loop Until f()\r\nP x", "1"},
        {"x = 7 : n = 0\r\nFor Each x In f()\r\nn = n + 1\r\nNext\r\nP n & \" \" & x & \" \" & "
         "Err.Number",
         "1 7 451"},
        {"x = 7 : n = 0\r\nFor x = f() To 100\r\nn = n + 1\r\nNext\r\nP n & \" \" & x & \" \" & "
         "Err.Number",
         "1 7 92"},
        {"x = 7 : n = 0\r\nFor x = 100 To f()\r\nn = n + 1\r\nNext\r\nP n & \" \" & x & \" \" & "
         "Err.Number",
         "1 7 92"},
        {"Select Case 5\r\nCase 1\r\nP 1\r\nCase f()\r\nP \"f\"\r\nCase 5\r\nP 5\r\nEnd Select",
         "f"},
        {"With f()\r\nP \"body\"\r\nEnd With\r\nP Err.Number", "body|11"},
        {"With 42\r\nP \"body\"\r\nEnd With\r\nP Err.Number", "body|424"},
        // A selector that fails skips the whole block, Case Else included.
        {"Select Case f()\r\nCase 1\r\nP 1\r\nCase Else\r\nP \"else\"\r\nEnd Select\r\n"
         "P \"after \" & Err.Number",
         "after 11"},
        // A value that cannot become a Boolean fails the condition as an error in it does.
        {"x = 0\r\nIf \"abc\" Then x = 1 Else x = 2\r\nP x & \" \" & Err.Number", "1 13"},
        {"x = 0\r\nIf Array(1) Then\r\nx = 1\r\nEnd If\r\nP x & \" \" & Err.Number", "1 13"},
        {"n = 0\r\nDo While \"abc\"\r\nn = n + 1\r\nExit Do\r\nLoop\r\nP n & \" \" & Err.Number",
         "1 13"},
        {"x = 7 : n = 0\r\nFor Each x In Empty\r\nn = n + 1\r\nNext\r\nP n & \" \" & x & \" \" & "
         "Err.Number",
         "1 7 451"},
        {"n = 0\r\nFor Each x In 5\r\nn = n + 1\r\nNext\r\nP n & \" \" & Err.Number", "1 451"},
    };
    for (const auto& c : cases) {
        std::string script = std::string(fail) + c.body;
        runOut({script.c_str(), c.output});
    }
    // Without Resume Next the same kinds of heading end the script at their own line, 0.
    const ErrCase errors[] = {
        {"If \"abc\" Then x = 1", 13, 0, -1},  {"For Each x In Empty\r\nNext", 451, 0, -1},
        {"With 42\r\nEnd With", 424, 0, -1},   {"With \"text\"\r\nEnd With", 424, 0, -1},
        {"With Null\r\nEnd With", 424, 0, -1},
    };
    for (const auto& c : errors) runErr(c);
}

// CSng(0.1) widened to Double differs from 0.1, so True needs the comparison made in single
// precision. Not on a text naming a Boolean gives a Boolean; on "0" it works on the number and
// gives -1.
TEST(VBScriptStatements, ForCounterAndDeclarations) {
    // The counter steps before it is tested, so 10 To 1 Step -3 goes 10, 7, 4, 1 and ends at -2.
    // The start value is stored even when the body does not run, hence j is 1, not 99. A limit of
    // 2.5 does not widen an Integer counter. Const takes effect even in a branch not taken, and
    // ReDim counts as a declaration under Option Explicit.
    const OutCase cases[] = {
        {"For i = 1 To 3 : Next : P i", "4"},
        {"j = 99 : For j = 1 To 0 : Next : P j", "1"},
        {"For k = 1 To 2.5 : Next : P k & TypeName(k)", "3Integer"},
        {"For i = 10 To 1 Step -3 : Next : P i", "-2"},
        {"For d = 0.5 To 1 Step 0.25 : Next : P d & TypeName(d)", "1.25Double"},
        {"For Each v In Obj : Next : P IsEmpty(v)", "True"},
        {"If False Then Const cs = \"str\"\r\nP cs", "str"},
        {"Sub S()\r\nIf False Then Const c1 = 4, c2 = -2\r\nP c1 & c2\r\nEnd Sub\r\nS", "4-2"},
        {"Option Explicit\r\nReDim x(2) : x(1) = 5 : P x(1) & UBound(x)", "52"},
        {"Option Explicit\r\nSub S()\r\nReDim y(1) : y(0) = 3 : P y(0)\r\nEnd Sub\r\nS", "3"},
        {"Class RegExp\r\nPublic v\r\nEnd Class\r\nSet r = New RegExp : P TypeName(r)", "IRegExp2"},
        {"P (CSng(0.1) = 0.1) & (0.1 = CSng(0.1)) & (CSng(0.5) < 0.6)", "TrueTrueTrue"},
        {"P (Not \"#FALSE#\") & (Not \"true\") & (Not \"0\")", "TrueFalse-1"},
    };
    for (const auto& c : cases) runOut(c);
    // A bad bound is found before the fixed array is: f("abc") gives 13, f(4) gives 10.
    const ErrCase errors[] = {
        {"Dim f(2)\r\nf = 1", 13, 1, -1},
        {"Dim f(2)\r\nReDim Preserve f(\"abc\")", 13, 1, -1},
        {"Dim f(2)\r\nReDim Preserve f(4)", 10, 1, -1},
    };
    for (const auto& c : errors) runErr(c);
}

TEST(VBScriptConversions, CurrencyBytesAndTexts) {
    // CCur and Round send a half to the even digit: 1.00005 is 10000.5 units and becomes 1,
    // 1.00015 is 10001.5 and becomes 1.0002. The Format functions round away from zero, so 0.125
    // shows as $0.13. AscW answers a signed Integer: 40000 - 65536 = -25536. DateAdd rounds 1.7 to
    // 2 days, and one month after January 31 stops at February 29.
    const OutCase cases[] = {
        {"P CCur(922337203685477) & \" \" & CCur(92233720368547) & \" \" & "
         "CCur(\"922337203685477.5807\") & \" \" & CCur(\"-922337203685477.5808\")",
         "922337203685477 92233720368547 922337203685477.5807 -922337203685477.5808"},
        {"P CCur(92233720368547) + CCur(0.0001) & \" \" & CCur(2.5) * 3 & \" \" & "
         "TypeName(CCur(1) + 1) & \" \" & -CCur(\"922337203685477.5807\")",
         "92233720368547.0001 7.5 Currency -922337203685477.5807"},
        {"P CCur(\"1.00005\") & \" \" & CCur(\"1.00015\") & \" \" & CCur(0.00005)", "1 1.0002 0"},
        {"P CByte(True) & \" \" & CByte(False) & \" \" & TypeName(Asc(\"A\")) & "
         "TypeName(AscW(\"A\")) & \" \" & AscW(ChrW(40000))",
         "255 0 IntegerInteger -25536"},
        {"P FormatNumber(0.5, 0) & \" \" & FormatCurrency(0.125, 2) & \" \" & "
         "FormatNumber(-2.5, 0) & \" \" & FormatPercent(0.0125, 1) & \" \" & Round(0.125, 2)",
         "1 $0.13 -3 1.3% 0.12"},
        {"P DateAdd(\"d\", 1.7, #1/1/2000#) & \"|\" & DateAdd(\"m\", 0.6, #1/31/2000#)",
         "1/3/2000|2/29/2000"},
        {"P Round(1.5, 2147483647) & \" \" & Round(2.5, 400)", "1.5 2.5"},
        {"Set re = New RegExp : re.Pattern = \"b\" : P re.Replace(\"abc\", True) & \" \" & "
         "re.Replace(\"abc\", 2.5)",
         "a-1c a2.5c"},
    };
    for (const auto& c : cases) runOut(c);
    // With several bad arguments the number shows which check comes first: Mid(Null, -1, -1) gives
    // 5, so the negative position outranks the Null text. The compare mode is checked even when no
    // match is possible, as for four characters sought from position 2 of "abcd".
    const ErrCase errors[] = {
        {"x = CCur(922337203685478)", 6, 0, 0},
        {"x = CCur(\"922337203685477.5808\")", 6, 0, 0},
        {"x = InStr(2, \"abcd\", \"abcd\", 10)", 5, 0, 0},
        {"x = Replace(\"abc\", \"b\", \"x\", 1, -1, 8)", 5, 0, 0},
        {"x = Split(\"a,b\", \",\", -1, 2)", 5, 0, 0},
        {"x = Mid(Null, -1, -1)", 5, 0, 0},
        {"x = Mid(\"abc\", 1, Null)", 94, 0, 0},
        {"x = Mid(Null, Null)", 94, 0, 0},
        {"x = InStrRev(\"abc\", \"b\", Null)", 94, 0, 0},
        {"x = InStrRev(Null, \"b\", Null)", 94, 0, 0},
        {"x = DateSerial(2147483647, 2147483647, 2147483647)", 6, 0, 0},
    };
    for (const auto& c : errors) runErr(c);
}

TEST(VBScriptBuiltins, ByteFunctionsEscapeAndConstants) {
    // Texts are measured at two bytes a character and positions start at 1, so InStrB finds c at
    // byte 5, and LeftB("abc", 3) leaves an odd length of 3. ChrB(65) & ChrB(0) equals "A" because
    // the low byte comes first. In the last row f sets s to "xyz" while Mid already holds "abc",
    // so a is printed, then xyz, 3 and 2.
    const OutCase cases[] = {
        {"P LenB(\"abc\") & \" \" & LenB(LeftB(\"abc\", 3)) & \" \" & AscB(\"A\") & \" \" & "
         "LenB(ChrB(65)) & \" \" & IsNull(LenB(Null))",
         "6 3 65 1 True"},
        {"P LeftB(\"abc\", 2) & \"|\" & RightB(\"abc\", 4) & \"|\" & MidB(\"abc\", 3, 2) & \"|\" & "
         "MidB(\"abc\", 3) & \"|\" & InStrB(\"abc\", \"c\") & InStrB(2, \"abab\", \"b\") & "
         "InStrB(\"abc\", \"x\")",
         "a|bc|b|bc|530"},
        {"P LenB(ChrB(65) & ChrB(0)) & \" \" & (ChrB(65) & ChrB(0) = \"A\")", "2 True"},
        {"s = \"\" : s = s & ChrB(65) : s = s & ChrB(0) : P LenB(s) & (s = \"A\")", "2True"},
        {"P Escape(\"a b+c/d@e*f_g-h.i\") & \" \" & Escape(\"%&\" & ChrW(233) & ChrW(8364))",
         "a%20b+c/d@e*f_g-h.i %25%26%E9%u20AC"},
        {"P Unescape(\"a%20b%u20ACc%zz%\") = \"a b\" & ChrW(8364) & \"c%zz%\"", "True"},
        {"P IsNull(Escape(Null)) & IsNull(Unescape(Null))", "TrueTrue"},
        {"P vbMsgBoxRtlReading & \" \" & vbMsgBoxHelpButton & \" \" & vbMsgBoxSetForeground & "
         "\" \" & vbMsgBoxRight & \" \" & vbDatabaseCompare",
         "1048576 16384 65536 524288 2"},
        {"P IsNumeric(Obj) & \" \" & TypeName(Round(True)) & Round(True) & \" \" & "
         "IsNull(DateAdd(\"q\", 1, Null))",
         "True BooleanTrue True"},
        {"P Rnd(0)", "0.01953125"},
        // A variable lent to a built-in is read before later arguments run code.
        {"Function f() : s = \"xyz\" : f = 1 : End Function\r\ns = \"abc\"\r\n"
         "P Mid(s, f(), 1) & s & Len(s) & InStr(s, \"y\")",
         "axyz32"},
    };
    for (const auto& c : cases) runOut(c);
    // A negative count outranks a Null text in Left and Right, giving 5; MonthName reports its
    // Null second argument before the month that is no number.
    const ErrCase errors[] = {
        {"Call CByte(1)", 458, 0, -1},
        {"Call CInt(1)", 458, 0, -1},
        {"Call CLng(1)", 458, 0, -1},
        {"Call CDbl(1)", 458, 0, -1},
        {"Call CSng(1)", 458, 0, -1},
        {"Call CCur(1)", 458, 0, -1},
        {"Call CBool(1)", 458, 0, -1},
        {"Call CDate(1)", 458, 0, -1},
        {"x = Sgn(Null)", 94, 0, 0},
        {"x = Right(Null, -1)", 5, 0, 0},
        {"x = Left(Null, -1)", 5, 0, 0},
        {"x = Weekday(Null, -1)", 5, 0, 0},
        {"x = Weekday(Now, Null)", 94, 0, 0},
        {"x = Weekday(Now, \"a\")", 13, 0, 0},
        {"x = MonthName(\"a\", Null)", 94, 0, 0},
        {"x = ChrB(256)", 5, 0, 0},
        {"x = AscB(\"\")", 5, 0, 0},
    };
    for (const auto& c : errors) runErr(c);
}

// A text past the engine's limit is refused before its memory is taken.
TEST(VBScriptErrors, OverLongTextsAreRefusedBeforeAllocating) {
    // In the Replace row 20000 spaces, each replaced by 20000, would make 400,000,000 characters,
    // about 800 MB in UTF-16.
    const ErrCase errors[] = {
        {"x = Space(2000000000)", 7, 0, 0},
        {"x = String(2147483647, \"a\")", 7, 0, 0},
        {"x = Replace(Space(20000), \" \", Space(20000))", 7, 0, 0},
    };
    for (const auto& c : errors) runErr(c);
}

// What one script holds in texts and arrays together has a limit the host
// sets: past it the script gets error 7, whether the memory sits in one array
// or in objects it keeps; what it has let go no longer counts.
TEST(VBScriptErrors, WhatAScriptHoldsStaysUnderTheHostsLimit) {
    SetVBScriptMemoryLimit(8u << 20);
    const ErrCase errors[] = {
        {"s = Space(250000)\r\nReDim a(100)\r\nFor i = 0 To 100\r\na(i) = s & i\r\nNext", 7, 3, -1},
        {"ReDim a(400000)", 7, 0, -1},
        {"ReDim a(10)\r\nReDim Preserve a(400000)", 7, 1, -1},
        {"Class K\r\nPublic t, nxt\r\nEnd Class\r\nSet h = Nothing\r\nFor i = 0 To 40\r\n"
         "Set item = New K\r\nitem.t = Space(250000) & i\r\nSet item.nxt = h\r\nSet h = item\r\n"
         "Next",
         7, 6, -1},
    };
    for (const auto& c : errors) runErr(c);
    // About 50 MB is made in total, but assigning s frees the text before it. The length is 250000
    // plus the three digits of 100.
    runOut({"For i = 1 To 100\r\ns = Space(250000) & i\r\nNext\r\nP Len(s)", "250003"});
    // Counting what a long chain of instances holds takes no deep recursion.
    runOut(
        {"Class Node\r\nPublic NextNode, t\r\nEnd Class\r\nSet head = Nothing\r\n"
         "For i = 1 To 50000\r\nSet n = New Node\r\nSet n.NextNode = head\r\n"
         "Set head = n\r\nNext\r\nhead.t = \"end\"\r\n"
         "For i = 1 To 3\r\ns = Space(250000) & i\r\nNext\r\nP Len(s) & head.t",
         "250001end"});
    runOut(
        {"On Error Resume Next\r\nReDim a(400000)\r\nP Err.Number\r\nErr.Clear\r\n"
         "ReDim a(10)\r\nP Err.Number & UBound(a)",
         "7|010"});
    // Later tests would otherwise run under 8 MiB. An ASSERT that fails inside runErr returns from
    // runErr alone, so this line is still reached.
    SetVBScriptMemoryLimit(uint64_t(1) << 30);
}

// Texts inside Match objects, class instances and the texts of compiled
// constants count towards the limit as texts and arrays do.
TEST(VBScriptErrors, ObjectsAndCompiledTextsCountTowardsTheLimit) {
    SetVBScriptMemoryLimit(8u << 20);
    const ErrCase errors[] = {
        {"Set re = New RegExp\r\nre.Pattern = \"(.+)\"\r\ns = Space(250000)\r\n"
         "ReDim keep(40)\r\nFor i = 0 To 40\r\nSet keep(i) = re.Execute(s & i)\r\nNext",
         7, 5, -1},
        // One Execute whose matches together pass the limit.
        {"Set re = New RegExp\r\nre.Pattern = \"(( +)x)\"\r\nre.Global = True\r\n"
         "Set all = re.Execute(Replace(Space(20), \" \", Space(75000) & \"x\"))",
         7, 3, -1},
        {"Class K\r\nPublic nxt\r\nEnd Class\r\nSet h = Nothing\r\nFor i = 0 To 200000\r\n"
         "Set item = New K\r\nSet item.nxt = h\r\nSet h = item\r\nNext",
         7, 5, -1},
        {"For i = 1 To 12\r\nExecuteGlobal \"Const c\" & i & \" = \"\"\" & Space(250000) & \"\"\"\"\r\n"
         "Next",
         7, 1, -1},
    };
    for (const auto& c : errors) runErr(c);
    // What the script lets go stops counting.
    runOut(
        {"Class K\r\nPublic nxt\r\nEnd Class\r\nFor r = 1 To 2\r\nSet h = Nothing\r\n"
         "For i = 0 To 30000\r\nSet item = New K\r\nSet item.nxt = h\r\nSet h = item\r\nNext\r\n"
         "Next\r\nSet re = New RegExp\r\nre.Pattern = \"(.+)\"\r\n"
         "For i = 0 To 40\r\nSet m = re.Execute(Space(250000) & i)\r\nNext\r\n"
         "P Len(m(0).SubMatches(0))",
         "250002"});
    SetVBScriptMemoryLimit(uint64_t(1) << 30);
}

// Arrays and their elements reach host methods by reference, so the host can
// write back into them.
TEST(VBScriptLateBinding, ArraysAndElementsPassByReference) {
    // The numbers are VARTYPEs: 16396 is 16384 + 12, VT_BYREF | VT_VARIANT, the outer type Fill
    // answers. Shape looks one level further in: 24588 is 16384 + 8192 + 12, a reference to an
    // array of VARIANTs, and 8204 the array itself.
    const OutCase cases[] = {
        {"Dim f(1)\r\nP Obj.Fill(f) & f(0)", "16396filled"},
        // A fixed array stays fixed, and whole, through the call.
        {"Dim f(1)\r\nObj.Fill f\r\nOn Error Resume Next\r\nReDim f(5)\r\n"
         "P Err.Number & \" \" & UBound(f) & f(0)",
         "10 1filled"},
        {"a = Array(1, 2)\r\nP Obj.Fill(a) & a(0)", "16396filled"},
        {"a = Array(1, 2)\r\nObj.Twice a(1)\r\nP a(1)", "4"},
        // A fixed array is referenced through a reference to its array; a dynamic one directly.
        {"Dim f(1)\r\nP Obj.Shape(f) & \" \" & Obj.Fill(f) & f(0)", "24588 16396filled"},
        {"ReDim d(1)\r\nP Obj.Shape(d)", "8204"},
        {"Sub S(x) : P Obj.Shape(x) : End Sub\r\nDim f(1)\r\nS f", "24588"},
        {"Dim m(2) : m(2) = 5\r\nObj.Twice m(2)\r\nP m(2)", "10"},
        {"Set r = CreateObject(\"VBScript.RegExp\") : r.Pattern = \"b+\" : "
         "P TypeName(r) & r.Replace(\"abbc\", \"-\")",
         "IRegExp2a-c"},
    };
    for (const auto& c : cases) runOut(c);
    // x refers to a(0) itself, so the array is locked while S runs; a resize would free the
    // element x points at.
    const ErrCase errors[] = {
        {"ReDim a(1)\r\nSub S(x) : ReDim a(5) : End Sub\r\nS a(0)", 10, 1, -1},
    };
    for (const auto& c : errors) runErr(c);
}

TEST(VBScriptErrors, HostFailuresAndRaiseMapToTheLanguagesNumbers) {
    // &H800A0035& carries 53 in its low 16 bits, and 65536 is outside the range Raise takes and
    // becomes 5. A Raise that leaves out source, description and help keeps those of the one
    // before, as in 5srcdesch.chm9, until Err.Clear empties them. An error of the engine's own, 1
    // / 0, resets the help file and context.
    const OutCase cases[] = {
        {"On Error Resume Next\r\nObj.FailWith &H80070005&\r\nP Err.Number\r\n"
         "Obj.FailWith &H80004002&\r\nP Err.Number\r\n"
         "Obj.FailWith &H8007000E&\r\nP Err.Number & \" \" & Err.Description\r\n"
         "Obj.FailWith &H80070057&\r\nP Err.Number\r\nObj.FailWith &H80004001&\r\nP Err.Number",
         "70|430|7 Out of memory|5|445"},
        {"On Error Resume Next\r\nObj.FailHelp\r\nP Err.Number & Err.HelpFile & Err.HelpContext\r\n"
         "x = 1 / 0\r\nP Err.Number & \"[\" & Err.HelpFile & \"]\" & Err.HelpContext",
         "1234help.chm42|11[]0"},
        {"On Error Resume Next\r\nErr.Raise &H8007000E&\r\nP Err.Number\r\n"
         "Err.Raise &H10000&\r\nP Err.Number\r\nErr.Raise &H800A0035&\r\nP Err.Number",
         "7|5|53"},
        {"On Error Resume Next\r\nErr.Raise 6, \"src\", \"desc\", \"h.chm\", 9\r\nErr.Raise 5\r\n"
         "P Err.Number & Err.Source & Err.Description & Err.HelpFile & Err.HelpContext",
         "5srcdesch.chm9"},
        {"On Error Resume Next\r\nErr.Raise 6, \"src\"\r\nErr.Clear\r\nErr.Raise 5\r\n"
         "P Err.Description",
         "Invalid procedure call or argument"},
        // Storage, moniker, type library and server codes take the language's numbers.
        {"On Error Resume Next\r\nObj.FailWith &H80030002&\r\nP Err.Number\r\n"
         "Obj.FailWith &H800300FC&\r\nP Err.Number\r\nObj.FailWith &H80030003&\r\nP Err.Number\r\n"
         "Obj.FailWith &H80030020&\r\nP Err.Number\r\nObj.FailWith &H800300FB&\r\nP Err.Number",
         "432|53|76|75|321"},
        {"On Error Resume Next\r\nObj.FailWith &H80028CA0&\r\nP Err.Number\r\n"
         "Obj.FailWith &H80028CA1&\r\nP Err.Number\r\nObj.FailWith &H80028CA2&\r\nP Err.Number\r\n"
         "Obj.FailWith &H800401EA&\r\nP Err.Number\r\nObj.FailWith &H800401E3&\r\nP Err.Number",
         "13|9|57|432|429"},
        {"On Error Resume Next\r\nObj.FailWith &H800401F5&\r\nP Err.Number\r\n"
         "Obj.FailWith &H800401FE&\r\nP Err.Number\r\nObj.FailWith &H800706BA&\r\n"
         "P Err.Number & \" \" & Err.Description",
         "429|429|462 The remote server machine does not exist or is unavailable"},
    };
    for (const auto& c : cases) runOut(c);
}

// Assigning to a member of the host's global object sets it there.
TEST(VBScriptLateBinding, GlobalMemberAssignmentReachesTheHost) {
    vbstest::Session s;
    ASSERT_EQ(s.Run(vbstest::u16("HostMember = 5\r\nSub S() : HostMember = HostMember + 1 : "
                                 "End Sub\r\nS\r\nHost.Print HostMember")),
              S_OK);
    EXPECT_EQ(s.site.hostMember, 6);
    // The output would be 6 even if the engine had made its own variable called HostMember. Two
    // puts, one from global code and one from S, show that both assignments went to the host.
    EXPECT_EQ(s.site.hostMemberPuts, 2);
    EXPECT_EQ(vbstest::u8(s.Output()), "6");
}

// Numbers and dates in text follow the user's locale (en-US is pinned for the
// tests; a second locale shows the separators and names really come from it).
TEST(VBScriptConversions, TextsFollowTheUsersLocale) {
    // Parentheses mean a negative number, so "(12)" is -12, and they exclude a second sign, so
    // "(-1)" is refused. A currency sign may stand before or after the digits, but once.
    const OutCase enUs[] = {
        {"P CDbl(\"$12\") & \" \" & CDbl(\"(12)\") & \" \" & CDbl(\"-$1,000.5\") & \" \" & "
         "CCur(\"($2.5)\") & \" \" & CDbl(\" $ 3 \")",
         "12 -12 -1000.5 -2.5 3"},
        {"P IsNumeric(\"$1\") & IsNumeric(\"(1)\") & IsNumeric(\"($)\") & IsNumeric(\"(-1)\") & "
         "IsNumeric(\"$$1\") & IsNumeric(\"1$\")",
         "TrueTrueFalseFalseFalseTrue"},
        {"P FormatCurrency(-1234.5) & \" \" & FormatDateTime(#3/4/2021 13:05:09#, vbLongDate) & "
         "\" \" & FormatDateTime(#3/4/2021 13:05:09#, vbLongTime)",
         "($1,234.50) Thursday, March 4, 2021 1:05:09 PM"},
    };
    for (const auto& c : enUs) runOut(c);
    CLocaleInfo other = CLocaleInfo::EnUs();
    other.decimal = ",";
    other.thousand = ".";
    other.currency = "EUR";
    other.monthNames[0] = "Januar";
    other.monthAbbrev[0] = "Jan.";
    other.dayNames[0] = "Sonntag";
    other.shortDate = "dd.MM.yyyy";
    other.timeFormat = "HH:mm:ss";
    // The rows above have run by now; engines from here to the end of the test read this locale
    // instead of en-US.
    CPinnedLocale pinned(other);
    // Script source keeps its own notation: 0.5 has a point and #3/4/2021# is March 4, though they
    // print as 0,5 and 04.03.2021. Text given to CDbl follows the locale, so "1.234,5" plus 1 is
    // 1235,5.
    const OutCase local[] = {
        {"P CDbl(\"1.234,5\") + 1 & \" \" & CDbl(\"EUR 2\") & \" \" & 0.5", "1235,5 2 0,5"},
        {"P FormatNumber(1234.567) & \" \" & FormatCurrency(2) & \" \" & MonthName(1) & "
         "MonthName(1, True) & WeekdayName(1)",
         "1.234,57 EUR2,00 JanuarJan.Sonntag"},
        {"P CStr(#3/4/2021 13:05:09#)", "04.03.2021 13:05:09"},
    };
    for (const auto& c : local) runOut(c);
}

// Long built-ins give the host's interrupt a chance while they run.
TEST(VBScriptEngine, InterruptStopsALongBuiltin) {
    const char* const calls[] = {"Replace(s, \"a\", \"b\")", "Escape(s)", "Unescape(s)",
                                 "Split(s, \"a\")",
                                 "Join(Array(s, s, s), \"-\") & Join(Split(Space(9000)), \"\")"};
    for (const char* call : calls) {
        vbstest::Session s;
        // The interrupt is asked for inside the first Host.Print, on the script's own thread, so
        // it is pending before the built-in starts and the result does not depend on timing.
        s.site.onPrint = [&](const std::u16string&) {
            s.script->InterruptScriptThread(SCRIPTTHREADID_ALL, nullptr, 0);
        };
        std::string script = std::string("s = String(100000, \"a\")\r\nHost.Print \"go\"\r\nx = ") +
                             call + "\r\nHost.Print \"after\"\r\n";
        EXPECT_EQ(s.Run(vbstest::u16(script.c_str())), E_ABORT) << call;
        EXPECT_EQ(vbstest::u8(s.Output()), "go") << call;
    }
}

// One data script written with every construct above compiles and runs.
TEST(VBScriptParser, ADataScriptUsingEveryConstructRuns) {
    // hi => 2 sets total to 1, the ElseIf adds 1 and the line under it multiplies by 10, giving
    // 20. The second Pick wins, so n is Twice(2) = 4. The loop leaves i at 4, and parts(1) joins
    // Hex(65535), "3" and 1 into FFFF31. In (-3^2) the minus comes before the power, hence 9.
    const char* script =
        "Option Explicit\r\n"
        "Dim total, hi, label, parts, i, v, n\r\n"
        "Const kLimit = 3\r\n"
        "If False Then Const kUnit = \"pcs\"\r\n"
        "hi = 2 : label = \"n=\" &hi\r\n"
        "If hi => 2 Then total = 1\r\n"
        "If hi =< 1 Then\r\n  total = 0\r\nElseIf hi >< 3 Then total = total + 1\r\n"
        "  total = total * 10\r\nEnd If\r\n"
        "Select Case hi\r\nCase 2 label = label & \"!\"\r\nCase Else label = \"?\"\r\nEnd Select\r\n"
        "If True Then\r\nFunction Twice(x) Twice = x * 2 End Function\r\nEnd If\r\n"
        "Function Pick() : Pick = 1 : End Function\r\n"
        "Function Pick() : Pick = 2 : End Function\r\n"
        "Class Box\r\nPublic [rem]\r\nFunction Self() : Set Self = Me : End Function\r\n"
        "Public Property Get Size : Size = Twice(hi) End Property\r\nEnd Class\r\n"
        "Dim b : Set b = New Box : b.rem = \"note\"\r\n"
        "Call (New Box).Self()\r\n"
        "n = (Twice)(Pick())\r\n"
        "ReDim parts(kLimit)\r\n"
        "For i = 0 To kLimit : parts(i) = Hex(&HFFFF&) & \"3\"&i : Next\r\n"
        "On Error Resume Next\r\n"
        "v = Randomize(0)\r\n"
        "Host.Print Err.Number\r\n"
        "On Error GoTo 0\r\n"
        "Host.Print label & \" \" & total & \" \" & n & \" \" & b.Size & \" \" & b.rem & \" \" & "
        "i & \" \" & parts(1) & \" \" & kUnit & \" \" & (-3^2) & \" \" & (Not \"#FALSE#\") & "
        "\" \" & (CSng(0.1) = 0.1)\r\n";
    runOut({script, "13|n=2! 20 4 4 note 4 FFFF31 pcs 9 True True"});
}
