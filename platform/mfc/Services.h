// Services that tests must control: prompts (message boxes), the clock and
// the C runtime's random numbers. Each has a default and can be replaced; the
// user interface installs its own prompt service (platform/win), tests
// install the doubles below. GUIDs come from CoCreateGuid (platform/com/Base.h)
// with its own test source.
#pragma once

#include "platform/com/Base.h"
#include "platform/com/Variant.h"

#include <QString>

#include <deque>
#include <vector>

// ---- prompts ----
constexpr UINT MB_OK = 0x00000000;
constexpr UINT MB_OKCANCEL = 0x00000001;
constexpr UINT MB_ABORTRETRYIGNORE = 0x00000002;
constexpr UINT MB_YESNOCANCEL = 0x00000003;
constexpr UINT MB_YESNO = 0x00000004;
constexpr UINT MB_RETRYCANCEL = 0x00000005;
constexpr UINT MB_ICONHAND = 0x00000010;
constexpr UINT MB_ICONSTOP = MB_ICONHAND;
constexpr UINT MB_ICONERROR = MB_ICONHAND;
constexpr UINT MB_ICONQUESTION = 0x00000020;
constexpr UINT MB_ICONEXCLAMATION = 0x00000030;
constexpr UINT MB_ICONWARNING = MB_ICONEXCLAMATION;
constexpr UINT MB_ICONASTERISK = 0x00000040;
constexpr UINT MB_ICONINFORMATION = MB_ICONASTERISK;
constexpr UINT MB_DEFBUTTON1 = 0x00000000;
constexpr UINT MB_DEFBUTTON2 = 0x00000100;
constexpr UINT MB_DEFBUTTON3 = 0x00000200;
constexpr UINT MB_APPLMODAL = 0x00000000;
constexpr UINT MB_SYSTEMMODAL = 0x00001000;
constexpr UINT MB_TASKMODAL = 0x00002000;
constexpr UINT MB_SETFOREGROUND = 0x00010000;
constexpr UINT MB_TOPMOST = 0x00040000;
constexpr UINT MB_TYPEMASK = 0x0000000F;
constexpr UINT MB_ICONMASK = 0x000000F0;
constexpr UINT MB_DEFMASK = 0x00000F00;

constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDABORT = 3;
constexpr int IDRETRY = 4;
constexpr int IDIGNORE = 5;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

// The answer a box of this style gives when its default button is chosen.
int DefaultButtonFor(UINT type) noexcept;

class CPromptService {
public:
    virtual ~CPromptService() = default;
    // Shows a message box and answers the button chosen (IDOK, IDYES, ...).
    virtual int MessageBox(const QString& text, const QString& caption, UINT type) = 0;
};

// The service in use: the installed one, else the default that writes the
// text to stderr and answers the default button.
CPromptService& Prompts();
// Installs a service (not owned); nullptr restores the default.
void SetPromptService(CPromptService* service) noexcept;

// Message boxes with the program's title as caption.
int AfxMessageBox(const QString& text, UINT type = MB_OK, UINT helpId = 0);
// The text is string id of the current module (see StringTable.h).
int AfxMessageBox(UINT stringId, UINT type = MB_OK, UINT helpId = (UINT)-1);
// The caption of AfxMessageBox ("Orrindale" unless set).
void SetMessageBoxCaption(const QString& caption);

// Message boxes and the program's modal dialogs count themselves here while
// they run, so that work arriving meanwhile (a handheld's upload, a failing
// output) can tell that the user is being asked something and not open a box
// inside the box.
int ModalDepth() noexcept;
// The number of message boxes AfxMessageBox has shown so far.
unsigned MessageBoxCount() noexcept;
class CModalScope {
public:
    CModalScope() noexcept;
    ~CModalScope();
    CModalScope(const CModalScope&) = delete;
    CModalScope& operator=(const CModalScope&) = delete;
};

// Test double: records every box and answers from a script; when the script
// is used up it answers the default button.
class CScriptedPrompts : public CPromptService {
public:
    struct Prompt {
        QString text;
        QString caption;
        UINT type;
    };
    CScriptedPrompts() { SetPromptService(this); }
    ~CScriptedPrompts() override { SetPromptService(nullptr); }
    CScriptedPrompts(const CScriptedPrompts&) = delete;
    CScriptedPrompts& operator=(const CScriptedPrompts&) = delete;

    void Answer(int id) { m_answers.push_back(id); }
    const std::vector<Prompt>& Asked() const { return m_asked; }
    void Clear() {
        m_asked.clear();
        m_answers.clear();
    }
    int MessageBox(const QString& text, const QString& caption, UINT type) override;

private:
    std::deque<int> m_answers;
    std::vector<Prompt> m_asked;
};

// ---- clock ----
class CClock {
public:
    virtual ~CClock() = default;
    // Milliseconds since some start, wrapping at 2^32 like the Windows call.
    virtual DWORD GetTickCount() = 0;
    virtual void GetLocalTime(SYSTEMTIME* out) = 0;
};

#ifdef ORDL_TEST_HOOKS
// Installs a clock (not owned); nullptr restores the system clock.
void SetClockForTest(CClock* clock) noexcept;
#endif
DWORD GetTickCount() noexcept;

// ---- process limits ----
// Raises the soft limit on open files to the hard one, since every handheld connection
// takes a descriptor; answers the soft limit in effect afterwards.
uint64_t RaiseOpenFileLimit() noexcept;
void GetLocalTime(SYSTEMTIME* out) noexcept;

#ifdef ORDL_TEST_HOOKS
// Test double: time stands still until the test moves it.
class CFakeClock : public CClock {
public:
    CFakeClock() { SetClockForTest(this); }
    ~CFakeClock() override { SetClockForTest(nullptr); }
    CFakeClock(const CFakeClock&) = delete;
    CFakeClock& operator=(const CFakeClock&) = delete;

    void Advance(DWORD ms) { m_ticks += ms; }
    void SetTicks(DWORD ticks) { m_ticks = ticks; }
    void SetLocalTime(const SYSTEMTIME& t) { m_local = t; }
    DWORD GetTickCount() override { return m_ticks; }
    void GetLocalTime(SYSTEMTIME* out) override { *out = m_local; }

private:
    DWORD m_ticks = 0;
    SYSTEMTIME m_local{2024, 1, 1, 1, 12, 0, 0, 0};
};
#endif

// ---- random numbers ----
// The C runtime's rand() as the program relies on it: a linear congruential
// generator, state = state * 214013 + 2531011, result (state >> 16) & 0x7FFF,
// seeded 1 at start. One state per thread, as the runtime keeps it (a new
// thread starts from seed 1; CrtSrand seeds the calling thread only). Named
// apart from the C library's rand() so as not to replace it for everyone.
constexpr int CRT_RAND_MAX = 0x7FFF;
int CrtRand() noexcept;
void CrtSrand(UINT seed) noexcept;
#ifdef ORDL_TEST_HOOKS
// Test double: every CrtRand calls source(); nullptr restores the generator.
void SetRandSourceForTest(int (*source)()) noexcept;
#endif
