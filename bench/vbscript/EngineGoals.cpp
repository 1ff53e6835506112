// Today's engine against the one it grew from (commit 2292423, built beside it
// under other names), on three loads, each also done by a plain C++ loop:
//  1. a data script's work for 4,000 sessions (goal: 1.6x faster than before);
//  2. calls: script functions and host methods (goal: 1.25x);
//  3. strings: Mid, InStr, Len, UCase, LCase, Replace and & (goal: 1.25x);
//  4. regular expressions that backtrack without end, each on a 100 KB text:
//     every one must end within 0.1 s (today's engine with an error where the
//     library gave up, the earlier one answering "no match"), printed beside
//     the earlier engine's time.
// The engines run in alternating rounds, so both meet the same load on the
// shared machine; the best round of each counts. Times are thread CPU time.
#include <QLocale>
#include <QRegularExpression>
#include <QString>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <string>

#include "bench/vbscript/EngineDriver.h"
#include "tests/vbscript/TestHost.h"

// The ten texts repeat four times over a session's forty indexes, so i = 39 gives "9.99". Taking
// the remainder on an unsigned value keeps the index within 0 to 9 even for a negative i. The
// array is static, so the returned reference stays valid.
const std::u16string& SessionValue(int i) {
    static const std::u16string values[] = {u"12.25", u"7",   u"1,234.5", u"-3.75", u"n/a",
                                            u"42",    u"0.5", u"100",     u"x12",   u"9.99"};
    return values[static_cast<unsigned>(i) % 10];
}

// Both RegExp objects are made when the script first runs, before DataScriptSeconds starts its
// clock. lastText is declared at script level and not inside the function, so the driver can still
// read it after the calls.
const char16_t kDataScript[] =
    u"Dim reNum, reStamp, lastText\r\n"
    u"Set reNum = New RegExp\r\n"
    u"reNum.Pattern = \"^-?[\\d,]+(\\.\\d+)?$\"\r\n"
    u"Set reStamp = New RegExp\r\n"
    u"reStamp.Pattern = \"(\\d{4})-(\\d{2})-(\\d{2})\"\r\n"
    u"Function OnIncomingSession(theSession)\r\n"
    u"  Dim i, v, d, total, text, ms, m\r\n"
    u"  total = 0\r\n"
    u"  text = \"\"\r\n"
    u"  For i = 0 To 39\r\n"
    u"    v = theSession(i)\r\n"
    u"    If reNum.Test(v) Then\r\n"
    u"      d = CDbl(v)\r\n"
    u"      total = total + d\r\n"
    u"      text = text & FormatNumber(d, 2) & \";\"\r\n"
    u"    Else\r\n"
    u"      text = text & \"-;\"\r\n"
    u"    End If\r\n"
    u"  Next\r\n"
    u"  Set ms = reStamp.Execute(\"stamp 2024-03-15 done\")\r\n"
    u"  Set m = ms(0)\r\n"
    u"  text = m.SubMatches(0) & m.SubMatches(1) & m.SubMatches(2) & \":\" & text\r\n"
    u"  lastText = Replace(text, \";\", \",\") & FormatNumber(total, 2)\r\n"
    u"  OnIncomingSession = True\r\n"
    u"End Function\r\n";

namespace {

constexpr int kSessions = 4000;
// Must equal the loop bound written out in kCalls, since the time per call is worked out from this
// constant.
constexpr int kCallRounds = 200000;  // two calls each
// Must equal the loop bound in kStrings, for the same reason.
constexpr int kStringRounds = 100000;

// Printing t at the end gives main a result to compare between the engines.
const char16_t kCalls[] =
    u"Function Add(a, b)\r\n"
    u"  Add = a + b\r\n"
    u"End Function\r\n"
    u"t = 0\r\n"
    u"For i = 1 To 200000\r\n"
    u"  t = Add(t, 1)\r\n"
    u"  t = Obj.Add(t, 1)\r\n"
    u"Next\r\n"
    u"Host.Print t\r\n";

// The start runs from 1 to 30 in a text of 43 characters, so w is always five long. Each round
// adds 36 (where "lazy" starts) + 5 = 41 to n. The last round, with 100000 Mod 30 = 10, cuts out
// "brown", so the output is "4100000br0wn|brown".
const char16_t kStrings[] =
    u"s = \"The quick brown fox jumps over the lazy dog\"\r\n"
    u"n = 0\r\n"
    u"For i = 1 To 100000\r\n"
    u"  w = Mid(s, (i Mod 30) + 1, 5)\r\n"
    u"  n = n + InStr(1, s, \"lazy\") + Len(UCase(w))\r\n"
    u"  t = Replace(w, \"o\", \"0\") & \"|\" & LCase(w)\r\n"
    u"Next\r\n"
    u"Host.Print n & t\r\n";

// Patterns whose matching backtracks beyond any bound, and the text each runs on.
struct Hopeless {
    // Pasted as it stands into a VBScript string literal, so it must not hold a double quote.
    const char16_t* pattern;
    const char16_t* text;  // repeated to 100 KB, then "!"
};
// The closing "!" makes each match fail: the patterns ending in $ cannot take it in, and the one
// that needs a "y" finds none. The matcher is thus driven through its alternatives.
const Hopeless kHopeless[] = {
    {u"^(a+)+$", u"a"},     {u"^(a|a)+$", u"a"}, {u"^(a|aa)+$", u"a"}, {u"^(\\w+\\s?)+$", u"a"},
    {u"^(.*a){12}$", u"a"}, {u"(x+x+)+y", u"x"}, {u"^(a*)*$", u"a"},
};

// Replace turns each of 102,400 spaces into the text, which must be one character to keep that
// size. Errors are tolerated only from just before Test, so a failing setup still fails the run.
// If Test raises an error, r stays empty and only the error number is printed.
std::u16string hopelessScript(const Hopeless& h) {
    return u"Set re = New RegExp\r\nre.Pattern = \"" + std::u16string(h.pattern) +
           u"\"\r\ns = Replace(Space(102400), \" \", \"" + h.text +
           u"\") & \"!\"\r\nOn Error Resume Next\r\nr = re.Test(s)\r\n"
           u"Host.Print Err.Number & \" \" & r\r\n";
}

double threadSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// QChar and char16_t are both 16 bits wide, so the units are read directly; the QString keeps its
// own copy.
QString q(const std::u16string& s) {
    return QString(reinterpret_cast<const QChar*>(s.data()), qsizetype(s.size()));
}

// ---- the same work in plain C++ ----

double plainDataScript(QString* last) {
    // Built before the clock starts, as the script's RegExp objects are.
    const QRegularExpression num(QStringLiteral("^-?[\\d,]+(\\.\\d+)?$"));
    const QRegularExpression stamp(QStringLiteral("(\\d{4})-(\\d{2})-(\\d{2})"));
    const QLocale locale(QLocale::English, QLocale::UnitedStates);
    double t0 = threadSeconds();
    for (int k = 0; k < kSessions; ++k) {
        double total = 0;
        QString text;
        for (int i = 0; i < 40; ++i) {
            QString v = q(SessionValue(i));
            if (num.match(v).hasMatch()) {
                // The US locale accepts the grouping comma: "1,234.5" becomes 1234.5 and is
                // written back as "1,234.50".
                double d = locale.toDouble(v);
                total += d;
                text += locale.toString(d, 'f', 2) + u';';
            } else {
                // Reached for "n/a" and "x12", eight times per session.
                text += QStringLiteral("-;");
            }
        }
        QRegularExpressionMatch m = stamp.match(QStringLiteral("stamp 2024-03-15 done"));
        // Puts "20240315:" in front. The total is appended after the separators are replaced; for
        // these values it is 4 x 1402.49 = 5609.96, written "5,609.96".
        text = m.captured(1) + m.captured(2) + m.captured(3) + u':' + text;
        *last = text.replace(u';', u',') + locale.toString(total, 'f', 2);
    }
    return threadSeconds() - t0;
}

// Without noinline the compiler could fold the call away, leaving no call to measure.
__attribute__((noinline)) int plainAdd(int a, int b) { return a + b; }

// Calls the host method straight through IDispatch, so the figure holds the cost of Invoke without
// a script engine. The handler writes to r unchecked, so a result must be passed.
double plainCalls(int* result) {
    auto* obj = new vbstest::TestDispatch(
        {{u"Add", 2}}, [](DISPID, WORD, DISPPARAMS* p, VARIANT* r, EXCEPINFO*) -> HRESULT {
            r->vt = VT_I4;
            r->lVal = vbstest::Arg(p, 0).lVal + vbstest::Arg(p, 1).lVal;
            return S_OK;
        });
    double t0 = threadSeconds();
    int t = 0;
    for (int i = 0; i < kCallRounds; ++i) {
        t = plainAdd(t, 1);
        VARIANT args[2], out;
        // DISPPARAMS holds arguments last first: args[1] is the first argument, t, and args[0] the
        // second.
        args[1].vt = VT_I4;
        args[1].lVal = t;
        args[0].vt = VT_I4;
        args[0].lVal = 1;
        VariantInit(&out);
        DISPPARAMS dp{args, nullptr, 2, 0};
        obj->Invoke(2, IID_NULL, 0, DISPATCH_METHOD, &dp, &out, nullptr, nullptr);
        t = out.lVal;
    }
    double s = threadSeconds() - t0;
    obj->Release();
    *result = t;
    return s;
}

double plainStrings(std::u16string* last) {
    const std::u16string s = u"The quick brown fox jumps over the lazy dog";
    double t0 = threadSeconds();
    int64_t n = 0;
    std::u16string t;
    for (int i = 1; i <= kStringRounds; ++i) {
        // Mid counts from 1 and substr from 0, so the script's + 1 is dropped here.
        std::u16string w = s.substr(size_t(i % 30), 5);
        std::u16string upper = w, lower = w, replaced = w;
        for (auto& c : upper)
            if (c >= 'a' && c <= 'z') c -= 32;
        for (auto& c : lower)
            if (c >= 'A' && c <= 'Z') c += 32;
        for (auto& c : replaced)
            if (c == 'o') c = '0';
        // Adding 1 turns the offset 35 into InStr's position 36; a missing text would give npos +
        // 1 = 0, as InStr does.
        n += int64_t(s.find(u"lazy") + 1) + int64_t(upper.size());
        t = replaced + u"|" + lower;
    }
    double sec = threadSeconds() - t0;
    *last = std::to_string(n).size() ? t : u"";
    return sec;
}

struct Figures {
    // Starts far above any real time, so the first round's std::min replaces it.
    double plain = 1e30, now = 1e30, before = 1e30;
};

// Takes seconds for a whole run and divides by ops: 0.02 s over 4,000 sessions is 5 us each. The
// goal is only printed beside the ratio, not enforced.
void report(const char* name, const Figures& f, double ops, const char* unit, double goal) {
    auto us = [&](double s) { return s / ops * 1e6; };
    std::printf(
        "%-12s plain %8.3f us, today %8.3f us, before %8.3f us per %s; "
        "before/today %.2fx (goal >= %.2fx), today/plain %.1fx\n",
        name, us(f.plain), us(f.now), us(f.before), unit, f.before / f.now, goal, f.now / f.plain);
}

}  // namespace

int main() {
    std::u16string a, b;
    // The two engines must do the same work.
    if (today::DataScriptSeconds(1, &a) < 0 || then::DataScriptSeconds(1, &b) < 0 || a != b) {
        std::printf("the data script failed or the engines disagree\n");
        return 1;
    }
    // Full-size runs of both scripts, untimed here, whose printed output must match before
    // anything is measured.
    for (const char16_t* text : {kCalls, kStrings}) {
        if (today::ScriptSeconds(text, &a) < 0 || then::ScriptSeconds(text, &b) < 0 || a != b) {
            std::printf("a script failed or the engines disagree\n");
            return 1;
        }
    }
    Figures data, calls, strings;
    QString lastText;
    int sum = 0;
    std::u16string lastPiece;
    for (int round = 0; round < 5; ++round) {
        data.plain = std::min(data.plain, plainDataScript(&lastText));
        data.now = std::min(data.now, today::DataScriptSeconds(kSessions, nullptr));
        data.before = std::min(data.before, then::DataScriptSeconds(kSessions, nullptr));
        calls.plain = std::min(calls.plain, plainCalls(&sum));
        calls.now = std::min(calls.now, today::ScriptSeconds(kCalls, nullptr));
        calls.before = std::min(calls.before, then::ScriptSeconds(kCalls, nullptr));
        strings.plain = std::min(strings.plain, plainStrings(&lastPiece));
        strings.now = std::min(strings.now, today::ScriptSeconds(kStrings, nullptr));
        strings.before = std::min(strings.before, then::ScriptSeconds(kStrings, nullptr));
    }
    report("data script", data, kSessions, "session", 1.6);
    // Each round makes one script call and one host call, hence the factor 2.
    report("calls", calls, 2.0 * kCallRounds, "call", 1.25);
    report("strings", strings, kStringRounds, "round", 1.25);
    // Follows today's engine only: the largest of its best times over the patterns.
    double worst = 0;
    for (const Hopeless& h : kHopeless) {
        std::u16string outNow, outThen;
        double now = 1e30, before = 1e30;
        for (int round = 0; round < 3; ++round) {
            // The script text is built before ScriptSeconds starts its clock, but filling the 100
            // KB text is part of the script and is counted.
            now = std::min(now, today::ScriptSeconds(hopelessScript(h), &outNow));
            before = std::min(before, then::ScriptSeconds(hopelessScript(h), &outThen));
        }
        worst = std::max(worst, now);
        // Narrows unit by unit for printf, which keeps the text intact only because the patterns
        // are plain ASCII.
        std::string p(h.pattern, h.pattern + std::char_traits<char16_t>::length(h.pattern));
        std::string a(outNow.begin(), outNow.end()), b(outThen.begin(), outThen.end());
        // The ratio is the other way round from report's: here below 1 means today's engine is
        // faster.
        std::printf("regexp %-14s today %7.4f s (%s), before %7.4f s (%s); today/before %.1fx\n",
                    p.c_str(), now, a.c_str(), before, b.c_str(), now / before);
    }
    std::printf("regexp       slowest %.4f s on 100 KB (goal <= 0.1 s)\n", worst);
    return 0;
}
