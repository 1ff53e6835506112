// CDataScript: the host of a project's data script, the VBScript program the data pathway runs
// in-process through the script-engine interfaces. The project is the script's named item
// "Project"; the host calls five procedures by name when they exist:
//
//   OnIncomingSession(theSession)   cancellable: the script takes the session
//   OnSourceSession(theSession)     cancellable: the same for a source's session
//   OnIdle                          every second, from the pathway's idle tick
//   OnTelegram(theTelegram)         a telegram sent to the server
//   OnAcceptSession(sGUID)          a dispatched session was accepted (GUID without braces)
//
// A cancellable event counts as taken only when its function returned a Boolean False or a
// numeric 0; Empty (a Sub, or a Function that never set its result) keeps the default path, so
// no session is swallowed by accident.
//
// States: no engine (disabled, blank, or compile failed) -> running (compiled and connected)
// -> error (a run-time error inside an event; the engine stays loaded, every event is skipped
// with one log line per error) until the next compile. A syntax error closes the engine and
// says once that the script is off until it compiles. User-interface thread only.
#pragma once

#include "core/Telegram.h"
#include "exchange/pathway/PathwayParts.h"
#include "platform/vbscript/ActiveScript.h"

#include <QString>

struct ITelegram;

// TRUE while a data script runs one of its events (a handheld's upload, the idle tick...):
// what the script would ask then (MsgBox, InputBox) goes to the log unless a command of the
// user's runs it (IsUserCommandRunning).
bool IsDataScriptEventRunning() noexcept;
// What a script asks while nobody may be there (an event that no command of the user's runs):
// the text goes to the log and a notice and TRUE is returned. FALSE: a user is there, the
// caller asks as usual.
bool ReportUnattendedScriptMessage(const QString& text);

// What the host reaches outside the pathway: the script window (to show an error at its line),
// the wireless activity log, the main window and the application's modeless windows. The
// program installs its own; the default shows nothing and has no log.
class CDataScriptUi {
public:
    virtual ~CDataScriptUi() = default;
    // Opens the project's script window when needed, marks the line and shows the text.
    virtual void ShowScriptError(CQuartoProject* project, ULONG line, LONG character,
                                 const QString& text) {}
    // The same for an error that no user waits for (an event of an arriving session, of the
    // idle tick): the line is marked as above, and the text is a notice (AfxNotice), not a box.
    virtual void NoticeScriptError(CQuartoProject* project, ULONG line, LONG character,
                                   const QString& text);
    // TRUE while the wireless server (and so its activity log) exists.
    virtual BOOL HasLog() { return FALSE; }
    virtual void Log(const QString& line) {}
    virtual HWND MainWindow() { return nullptr; }
    virtual HRESULT EnableModeless(BOOL enable) { return E_FAIL; }
};
CDataScriptUi& DataScriptUi() noexcept;
// Installs the program's (not owned); nullptr restores the default.
void SetDataScriptUi(CDataScriptUi* ui) noexcept;

class CDataScript : public CPathwayScript {
public:
    // The text a new project's script starts with (every line ending in CR LF).
    static QString DefaultText();

    explicit CDataScript(CQuartoProject* project);
    ~CDataScript() override;
    CDataScript(const CDataScript&) = delete;
    CDataScript& operator=(const CDataScript&) = delete;

    // The record; in both directions the modified flag is cleared and the script compiled.
    void Serialize(CArchive& ar) override;
    // Closes any engine, then compiles the stored text when enabled and not blank; TRUE when
    // the script runs.
    BOOL CompileScript();
    void Compile() override { CompileScript(); }

    BOOL FireOnIncomingSession(CSession* session) override;
    BOOL FireOnSourceSession(CSession* session) override;
    void FireOnIdle() override;
    void FireOnAcceptSession(const GUID& guid) override;
    BOOL FireOnTelegram(ITelegram* telegram);

    BOOL HasEngine() const { return m_engine != nullptr; }
    BOOL HasError() const { return m_error; }

    // The text of the skip line, written once per error.
    static const char* SkippedLine();

private:
    class Site;
    friend class Site;

    BOOL CreateScriptEngine();
    void CloseScriptEngine();
    BOOL FireEvent(const char16_t* name, BOOL cancellable, IDispatch* object, const QString* text,
                   bool idle = false);
    void OnScriptError(IActiveScriptError* error);
    void Report(const QString& line);

    CQuartoProject* m_project;
    BOOL m_error = FALSE;
    IActiveScript* m_engine = nullptr;
    IActiveScriptParse* m_parser = nullptr;
    Site* m_site;
    int m_running = 0;          // events on the stack
    bool m_skipLogged = false;  // the skip line for the current error was written
    bool m_engineMissingSaid = false;
};

// Telegrams sent to the server reach the project's data script (OnTelegram); the rest is the
// default host's. The program installs it (the wireless server's host derives from it).
class CScriptTelegramHost : public CTelegramHost {
public:
    void FireOnTelegram(CQuartoProject* project, ITelegram* telegram) override;
};
