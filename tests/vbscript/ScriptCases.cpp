/*
 * Runs one table row in a new engine and compares the outcome. The row's text is widened, the P
 * procedure is appended, and the Session's site then supplies the printed lines or the reported
 * error to the gtest checks. The helper goes last because Option Explicit has to open a script.
 */
#include "tests/vbscript/ScriptCases.h"

#include <gtest/gtest.h>

#include "tests/vbscript/TestHost.h"

namespace vbstest {

// Appended to every script (procedures are global wherever they stand, and
// lines after the script do not move the positions of its errors).
const char16_t kHelper[] =
    u"\r\nSub P(v)\r\n"
    u"  If IsObject(v) Then\r\n    Host.Print \"Object\"\r\n"
    u"  ElseIf IsNull(v) Then\r\n    Host.Print \"Null\"\r\n"
    u"  ElseIf IsArray(v) Then\r\n    Host.Print \"Array\"\r\n"
    u"  ElseIf IsEmpty(v) Then\r\n    Host.Print \"Empty\"\r\n"
    u"  Else\r\n    Host.Print CStr(v)\r\n  End If\r\nEnd Sub\r\n";

// Bytes map one to one to code units, so non-ASCII UTF-8 in a script would arrive as separate
// characters.
std::u16string u16(const char* s) {
    std::u16string r;
    for (; *s; ++s) r.push_back(static_cast<unsigned char>(*s));
    return r;
}

// Code units from 128 up become '?', so expected texts stay ASCII.
std::string u8(const std::u16string& s) {
    std::string r;
    for (char16_t c : s) r.push_back(c < 128 ? static_cast<char>(c) : '?');
    return r;
}

void runOut(const OutCase& c) {
    Session s;
    HRESULT hr = s.Run(u16(c.script) + kHelper);
    std::string err;
    if (!s.site.errors.empty()) {
        const auto& e = s.site.errors[0];
        err = "error " + std::to_string(e.number) + " " + u8(e.description) + " at " +
              std::to_string(e.line) + ":" + std::to_string(e.column);
    }
    EXPECT_TRUE(SUCCEEDED(hr) && s.site.errors.empty()) << c.script << "\n" << err;
    EXPECT_EQ(u8(s.Output()), c.output) << c.script;
}

void runErr(const ErrCase& c) {
    Session s;
    HRESULT hr = s.Run(u16(c.script) + kHelper);
    EXPECT_TRUE(FAILED(hr)) << c.script;
    // Fatal, because errors[0] is read next and might not exist.
    ASSERT_EQ(s.site.errors.size(), 1u) << c.script << "\noutput: " << u8(s.Output());
    const auto& e = s.site.errors[0];
    EXPECT_EQ(e.number, c.number) << c.script << "\n" << u8(e.description);
    EXPECT_EQ(e.line, c.line) << c.script;
    if (c.column >= 0) {
        EXPECT_EQ(e.column, c.column) << c.script;
    }
    EXPECT_FALSE(e.description.empty());
}


}  // namespace vbstest
