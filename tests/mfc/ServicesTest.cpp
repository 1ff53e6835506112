/*
 * Exercises the replaceable services behind message boxes, string tables, text formatting, the
 * clock and random numbers. Scripted prompts, the string module scope and the fake clock take
 * effect for the life of an object and give way to the former behaviour when it is destroyed.
 * String tables and the random source are instead set by a call and must be undone by another, or
 * they would carry over into later tests. The random generator also has a state for each thread,
 * so those tests seed it before they compare a sequence.
 */
#include "platform/mfc/Services.h"
#include "platform/mfc/StringTable.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

// The low bits of the style choose the set of buttons and the MB_DEFBUTTON bits choose one by
// position. MB_YESNOCANCEL with MB_DEFBUTTON2 therefore gives No, and with MB_DEFBUTTON3 gives
// Cancel; without such a bit the first button counts. Icon bits do not alter the answer.
TEST(Prompts, DefaultButtonOfEachStyle) {
    struct Case {
        UINT type;
        int answer;
    } cases[] = {
        {MB_OK, IDOK},
        {MB_OK | MB_ICONERROR, IDOK},
        {MB_OKCANCEL, IDOK},
        {MB_OKCANCEL | MB_DEFBUTTON2, IDCANCEL},
        {MB_YESNO | MB_ICONQUESTION, IDYES},
        {MB_YESNO | MB_DEFBUTTON2, IDNO},
        {MB_YESNOCANCEL | MB_DEFBUTTON3, IDCANCEL},
        {MB_YESNOCANCEL | MB_DEFBUTTON2, IDNO},
        {MB_ABORTRETRYIGNORE | MB_DEFBUTTON2, IDRETRY},
        {MB_RETRYCANCEL, IDRETRY},
    };
    for (const Case& c : cases) EXPECT_EQ(DefaultButtonFor(c.type), c.answer) << std::hex << c.type;
}

TEST(Prompts, WithoutUserInterfaceTheDefaultIsLoggedAndAnswered) {
    testing::internal::CaptureStderr();
    int answer = AfxMessageBox("Delete the page?", MB_YESNO | MB_DEFBUTTON2);
    // Capturing ends here, before the checks, so that their own failure messages reach the real
    // stderr.
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(answer, IDNO);
    EXPECT_NE(err.find("Delete the page?"), std::string::npos) << err;
}

TEST(Prompts, ScriptedDoubleRecordsAndAnswers) {
    RegisterStringTable(kHostStringModule, {{258, "Unable to open the project %s."}});
    CScriptedPrompts prompts;
    // One answer is queued for two questions; the second one falls back to the default button of
    // its style, which is OK.
    prompts.Answer(IDCANCEL);
    EXPECT_EQ(AfxMessageBox("Save changes?", MB_YESNOCANCEL), IDCANCEL);
    EXPECT_EQ(AfxMessageBox(258, MB_OK | MB_ICONEXCLAMATION), IDOK);  // script used up
    ASSERT_EQ(prompts.Asked().size(), 2u);
    EXPECT_EQ(prompts.Asked()[0].text, "Save changes?");
    EXPECT_EQ(prompts.Asked()[0].caption, "Orrindale");
    // The message given by number is looked up in the host's table, and its %s stays as it is
    // because no argument is filled in.
    EXPECT_EQ(prompts.Asked()[1].text, "Unable to open the project %s.");
    EXPECT_EQ(prompts.Asked()[1].type, MB_OK | MB_ICONEXCLAMATION);
    UnregisterStringTable(kHostStringModule);
}

TEST(StringTables, EachModuleHasItsOwn) {
    RegisterStringTable(kHostStringModule, {{100, "host text"}, {129, "%s - Project"}});
    RegisterStringTable("Cascadel", {{100, "plug-in text"}});
    EXPECT_EQ(LoadString(100), "host text");
    EXPECT_TRUE(LoadString(999).isEmpty());
    {
        CStringModuleScope scope("Cascadel");
        EXPECT_EQ(LoadString(100), "plug-in text");
        // Text 129 exists only in the host's table: while a module is in scope, a number it lacks
        // is not looked up in the host.
        EXPECT_TRUE(LoadString(129).isEmpty());
        QString s = "x";
        EXPECT_FALSE(LoadString(129, &s));
        EXPECT_TRUE(s.isEmpty());
    }
    EXPECT_EQ(LoadString(100), "host text");
    EXPECT_EQ(LoadString("Cascadel", 100), "plug-in text");
    QString title;
    AfxFormatString1(title, 129, "Survey");
    EXPECT_EQ(title, "Survey - Project");
    UnregisterStringTable("Cascadel");
    UnregisterStringTable(kHostStringModule);
    EXPECT_TRUE(LoadString(100).isEmpty());
}

TEST(StringTables, FormatText) {
    struct Case {
        const char* format;
        std::vector<FormatArg> args;
        const char* result;
    };
    // Widths include the sign, so %05d turns -42 into -0042, and %u shows -1 as 4294967295.
    // Numbered places such as %1 may repeat. Missing arguments count as empty text or 0, and an
    // unknown code or a lone final % is kept.
    const Case cases[] = {
        {"%s - Session", {"Survey"}, "Survey - Session"},
        {"File%d", {3}, "File3"},
        {"%d of %d: %s", {2, 10, "x"}, "2 of 10: x"},
        {"%05d|%-4d|%4s|%x|%X|%u",
         {-42, 7, "ab", 255, 255, -1},
         "-0042|7   |  ab|ff|FF|4294967295"},
        {"%ld%%", {50L}, "50%"},
        {"%1 and %2, %1", {"a", "b"}, "a and b, a"},
        {"missing %s and %d", {}, "missing  and 0"},
        {"unknown %q kept, trailing %", {}, "unknown %q kept, trailing %"},
        {"%c%c", {65, 0x20AC}, "A€"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FormatText(QString::fromUtf8(c.format), c.args.data(), c.args.size()),
                  QString::fromUtf8(c.result))
            << c.format;
}

TEST(Clock, FakeClockReplacesTheSystemClock) {
    DWORD before = GetTickCount();
    SYSTEMTIME now{};
    GetLocalTime(&now);
    EXPECT_GE(now.wYear, 2024);
    {
        CFakeClock fake;
        fake.SetTicks(0xFFFFFFF0u);
        // 0xFFFFFFF0 + 0x20 is 0x100000010, of which the low 32 bits are 0x10.
        fake.Advance(0x20);  // wraps as the 32-bit tick count does
        EXPECT_EQ(GetTickCount(), 0x10u);
        // The third field is the day of the week and the fourth the day of the month: Tuesday, 15
        // July 2003, 9:30:05.250.
        SYSTEMTIME t{2003, 7, 2, 15, 9, 30, 5, 250};
        fake.SetLocalTime(t);
        SYSTEMTIME got{};
        GetLocalTime(&got);
        EXPECT_EQ(got.wYear, 2003);
        EXPECT_EQ(got.wDay, 15);
        EXPECT_EQ(got.wMilliseconds, 250);
    }
    EXPECT_GE(GetTickCount() - before, 0u);
    // Unsigned subtraction gives the right distance even if the tick count wraps between the two
    // readings; the limit is ten minutes.
    EXPECT_LT(GetTickCount() - before, 600000u) << "the system clock is back";
}

TEST(Random, CrtRandIsTheRuntimesGenerator) {
    // The C runtime's documented sequence for seed 1.
    CrtSrand(1);
    const int expected[] = {41, 18467, 6334, 26500, 19169, 15724, 11478, 29358};
    for (int e : expected) EXPECT_EQ(CrtRand(), e);
    CrtSrand(12345);
    int a = CrtRand();
    CrtSrand(12345);
    EXPECT_EQ(CrtRand(), a);
    EXPECT_LE(a, CRT_RAND_MAX);
    // 254 is the largest remainder of a division by 255, a result that a real sequence would reach
    // only by chance.
    SetRandSourceForTest([] { return 254; });
    EXPECT_EQ(CrtRand() % 255, 254);
    SetRandSourceForTest(nullptr);
    CrtSrand(1);
    EXPECT_EQ(CrtRand(), 41);
}

// Each thread has its own state, as the runtime keeps it: a new thread starts
// from seed 1, and seeding it leaves the other threads' sequences alone.
TEST(Random, EveryThreadHasItsOwnState) {
    CrtSrand(12345);
    const int mainFirst = CrtRand();
    // Seeded again so that the main thread stands before its first number; if the other thread
    // shared this state, the last check would get a different one.
    CrtSrand(12345);
    // CrtRand gives no negative numbers, so -1 marks a result the thread has not filled in. The
    // join makes the results ready to read.
    int fresh = -1, afterSeed = -1, again = -1;
    std::thread([&] {
        fresh = CrtRand();
        CrtSrand(777);
        afterSeed = CrtRand();
        CrtSrand(777);
        again = CrtRand();
    }).join();
    EXPECT_EQ(fresh, 41);
    EXPECT_EQ(afterSeed, again);
    EXPECT_EQ(CrtRand(), mainFirst);
}

}  // namespace
