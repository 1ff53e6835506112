/*
 * Gives the program its message boxes, clock and random numbers, each behind an atomic pointer
 * where null selects the built-in behaviour. A message box takes its caption under a mutex, raises
 * the modal depth and the box count, and then goes to the installed prompt service. Installed
 * objects are not owned, so they must outlive their use here.
 */
#include "platform/mfc/Services.h"

#include "platform/mfc/Notices.h"
#include "platform/mfc/StringTable.h"

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>

// ---- prompts ----

namespace {

class CLogPrompts : public CPromptService {
public:
    int MessageBox(const QString& text, const QString& caption, UINT type) override {
        int answer = DefaultButtonFor(type);
        fprintf(stderr, "message box (no user interface) \"%s\": %s -> %d\n",
                caption.toLocal8Bit().constData(), text.toLocal8Bit().constData(), answer);
        return answer;
    }
};

CLogPrompts g_logPrompts;
std::atomic<CPromptService*> g_prompts{nullptr};
std::mutex g_captionMutex;
QString g_caption;

}  // namespace

int DefaultButtonFor(UINT type) noexcept {
    // Rows follow the button set, columns the default button. Shorter sets repeat their last
    // button, so a third default on a two-button box still answers a button the box has. MB_YESNO
    // | MB_DEFBUTTON2 is 0x104: row 4, column 1, IDNO.
    static const int buttons[6][3] = {
        {IDOK, IDOK, IDOK},      {IDOK, IDCANCEL, IDCANCEL}, {IDABORT, IDRETRY, IDIGNORE},
        {IDYES, IDNO, IDCANCEL}, {IDYES, IDNO, IDNO},        {IDRETRY, IDCANCEL, IDCANCEL},
    };
    UINT set = type & MB_TYPEMASK;
    UINT def = (type & MB_DEFMASK) >> 8;
    // Values outside the table fall back to the plain OK row or the first button, which keeps the
    // index in range.
    if (set > 5) set = 0;
    if (def > 2) def = 0;
    return buttons[set][def];
}

CPromptService& Prompts() {
    CPromptService* p = g_prompts.load();
    return p ? *p : g_logPrompts;
}

void SetPromptService(CPromptService* service) noexcept { g_prompts.store(service); }

void SetMessageBoxCaption(const QString& caption) {
    std::lock_guard lock(g_captionMutex);
    g_caption = caption;
}

namespace {
int g_modalDepth = 0;  // the user-interface thread's
unsigned g_boxes = 0;
}  // namespace

QString MessageBoxCaption() {
    std::lock_guard lock(g_captionMutex);
    return g_caption.isEmpty() ? QStringLiteral("Orrindale") : g_caption;
}

int AfxMessageBox(const QString& text, UINT type, UINT) {
    const QString caption = MessageBoxCaption();
    // Lives until the service has answered, so ModalDepth is above zero for as long as the box is
    // open.
    const CModalScope modal;
    ++g_boxes;
    return Prompts().MessageBox(text, caption, type);
}

int ModalDepth() noexcept { return g_modalDepth; }
unsigned MessageBoxCount() noexcept { return g_boxes; }
CModalScope::CModalScope() noexcept { ++g_modalDepth; }
CModalScope::~CModalScope() { --g_modalDepth; }

int AfxMessageBox(UINT stringId, UINT type, UINT helpId) {
    return AfxMessageBox(LoadString(stringId), type, helpId);
}

int CScriptedPrompts::MessageBox(const QString& text, const QString& caption, UINT type) {
    m_asked.push_back({text, caption, type});
    // The box is recorded before this test, so Asked lists it even when the script has run out.
    if (m_answers.empty()) return DefaultButtonFor(type);
    int a = m_answers.front();
    m_answers.pop_front();
    return a;
}

// ---- clock ----

namespace {
std::atomic<CClock*> g_clock{nullptr};
}

#ifdef ORDL_TEST_HOOKS
void SetClockForTest(CClock* clock) noexcept { g_clock.store(clock); }
#endif

uint64_t RaiseOpenFileLimit() noexcept {
    rlimit lim{};
    if (getrlimit(RLIMIT_NOFILE, &lim) != 0) return 0;
    if (lim.rlim_cur < lim.rlim_max) {
        rlimit raised = lim;
        raised.rlim_cur = lim.rlim_max;
        // When raising fails, lim keeps the old values and the function answers the unchanged soft
        // limit; 0 means the limit could not be read.
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0) lim = raised;
    }
    return uint64_t(lim.rlim_cur);
}

DWORD GetTickCount() noexcept {
    if (CClock* c = g_clock.load()) return c->GetTickCount();
    // The coarse clock is enough for a millisecond count (its step is the
    // scheduler tick, finer than the tick count's usual 10-16 ms) and costs no
    // clock read: points are seeded from the tick count as they are made.
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    // The cast wraps after 2^32 ms, about 49.7 days. Unsigned DWORD differences stay right across
    // one wrap.
    return DWORD(uint64_t(ts.tv_sec) * 1000 + uint64_t(ts.tv_nsec) / 1000000);
}

void GetLocalTime(SYSTEMTIME* out) noexcept {
    if (CClock* c = g_clock.load()) {
        c->GetLocalTime(out);
        return;
    }
    timespec ts;
    // Seconds and milliseconds come from this single reading, so they belong to the same moment.
    clock_gettime(CLOCK_REALTIME, &ts);
    time_t secs = ts.tv_sec;
    struct tm tmv;
    localtime_r(&secs, &tmv);
    // struct tm counts years from 1900 and months from 0, while SYSTEMTIME holds the full year and
    // months from 1.
    out->wYear = WORD(tmv.tm_year + 1900);
    out->wMonth = WORD(tmv.tm_mon + 1);
    out->wDayOfWeek = WORD(tmv.tm_wday);
    out->wDay = WORD(tmv.tm_mday);
    out->wHour = WORD(tmv.tm_hour);
    out->wMinute = WORD(tmv.tm_min);
    // tm_sec can be 60 in a leap second, so it is held at 59 to stay within the range of
    // SYSTEMTIME.
    out->wSecond = WORD(tmv.tm_sec > 59 ? 59 : tmv.tm_sec);
    out->wMilliseconds = WORD(ts.tv_nsec / 1000000);
}

// ---- random numbers ----

namespace {
// Initial-exec: the library is loaded with the program, and every point draws
// from it, so reaching it costs no lookup call.
thread_local uint32_t g_seed __attribute__((tls_model("initial-exec"))) = 1;
std::atomic<int (*)()> g_randSource{nullptr};
}  // namespace

int CrtRand() noexcept {
    // A test source bypasses the generator and leaves the thread's seed as it was.
    if (auto source = g_randSource.load()) return source();
    // Unsigned arithmetic wraps modulo 2^32, as the generator needs. From seed 1 the state becomes
    // 2745024, and shifted right by 16 bits that gives 41 as the first number.
    g_seed = g_seed * 214013u + 2531011u;
    return int((g_seed >> 16) & 0x7FFF);
}

void CrtSrand(UINT seed) noexcept { g_seed = seed; }

#ifdef ORDL_TEST_HOOKS
void SetRandSourceForTest(int (*source)()) noexcept { g_randSource.store(source); }
#endif
