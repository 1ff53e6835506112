// Notices: reports that nobody has to answer, for work no user started (a
// handheld's upload, a cable download once under way, the watched folder, a
// rebuild on the idle tick, the data script's events on arrivals). A notice
// holds nothing: no modal box, no event loop of its own, and it is no modal
// dialog for ModalDepth (Services.h), so work goes on while it is on screen.
// At most one notice of a kind is on screen: a newer one of the same kind takes
// its place. The user interface installs its own service (non-modal boxes);
// tests install the double below; the default writes to stderr.
//
// Commands the user runs (a send through the pathway, an export) count
// themselves with CUserCommandScope while they run: what goes wrong inside them
// is said in message boxes as before, since the user waits for the command.
#pragma once

#include "platform/com/Base.h"

#include <QString>

#include <vector>

class CNoticeService {
public:
    virtual ~CNoticeService() = default;
    // Shows the notice and returns at once. type: the MB_ICON* of the text.
    virtual void Notice(const QString& kind, const QString& text, const QString& caption,
                        UINT type) = 0;
};
// Installs a service (not owned); nullptr restores the default. Installing one
// also ends every run of failures (below).
void SetNoticeService(CNoticeService* service) noexcept;

// The notice, captioned as AfxMessageBox's boxes (MessageBoxCaption).
void AfxNotice(const QString& kind, const QString& text, UINT type);
// The caption of AfxMessageBox's boxes ("Orrindale" unless set; Services.cpp).
QString MessageBoxCaption();
// The number of notices AfxNotice has shown so far.
unsigned NoticeCount() noexcept;

// Runs of failures of a kind, for reports said once per run: TRUE when text
// was not yet said in the kind's run (it is now); a run that goes on with ever
// new texts is said 256 times at most. EndReportRun: the kind succeeded, its
// run is over. User-interface thread only.
bool BeginReportInRun(const QString& kind, const QString& text);
void EndReportRun(const QString& kind);
// The same for one text of the kind (a file that could be written after all).
void EndReportRun(const QString& kind, const QString& text);

// TRUE while a command the user runs is under way (user-interface thread).
bool IsUserCommandRunning() noexcept;
class CUserCommandScope {
public:
    CUserCommandScope() noexcept;
    ~CUserCommandScope();
    CUserCommandScope(const CUserCommandScope&) = delete;
    CUserCommandScope& operator=(const CUserCommandScope&) = delete;
};

// Test double: records every notice.
class CScriptedNotices : public CNoticeService {
public:
    struct Shown {
        QString kind;
        QString text;
        UINT type;
    };
    CScriptedNotices() { SetNoticeService(this); }
    ~CScriptedNotices() override { SetNoticeService(nullptr); }
    CScriptedNotices(const CScriptedNotices&) = delete;
    CScriptedNotices& operator=(const CScriptedNotices&) = delete;

    void Notice(const QString& kind, const QString& text, const QString& caption,
                UINT type) override {
        m_shown.push_back({kind, text, type});
    }
    const std::vector<Shown>& All() const { return m_shown; }
    void Clear() { m_shown.clear(); }

private:
    std::vector<Shown> m_shown;
};
