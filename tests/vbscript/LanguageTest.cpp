// Constructs real data scripts use that are easy to get wrong: spellings the
// parser must take, statement placement on a line, evaluation order under
// On Error Resume Next, and what the built-ins answer at their edges.
#include <gtest/gtest.h>

#include "tests/vbscript/ScriptCases.h"

using vbstest::ErrCase;
using vbstest::OutCase;
using vbstest::runErr;
using vbstest::runOut;

TEST(VBScriptParser, AcceptsEverySpellingAndPlacement) {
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
    for (const auto& c : cases)
        runOut(c);
    const ErrCase errors[] = {
        {"x = 1\r\nx = Randomize(0)", 13, 1, -1},
        {"Dim v\r\nSub v() : End Sub", 1041, 1, -1},
    };
    for (const auto& c : errors)
        runErr(c);
}
