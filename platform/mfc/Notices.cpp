/*
 * Hands notices to the installed service, or to stderr when none is installed, and keeps per kind
 * the failure texts already said, so that a repeated one can be held back until its run ends. It
 * also counts the user commands under way through nested scopes.
 */
#include "platform/mfc/Notices.h"

#include "platform/mfc/Services.h"

#include <atomic>
#include <cstdio>
#include <map>
#include <set>

namespace {
class CLogNotices : public CNoticeService {
public:
    void Notice(const QString& kind, const QString& text, const QString& caption, UINT) override {
        fprintf(stderr, "notice (no user interface) \"%s\" [%s]: %s\n",
                caption.toLocal8Bit().constData(), kind.toLocal8Bit().constData(),
                text.toLocal8Bit().constData());
    }
};

CLogNotices g_logNotices;
std::atomic<CNoticeService*> g_notices{nullptr};
unsigned g_noticeCount = 0;
int g_userCommands = 0;
// The texts said in the run of failures of each kind.
std::map<QString, std::set<QString>> g_runs;
constexpr size_t kMaxTextsPerRun = 256;
}  // namespace

void SetNoticeService(CNoticeService* service) noexcept {
    g_notices.store(service);
    g_runs.clear();
}

void AfxNotice(const QString& kind, const QString& text, UINT type) {
    ++g_noticeCount;
    // Loaded once, so that the null test and the call use the same pointer.
    CNoticeService* service = g_notices.load();
    (service ? *service : g_logNotices).Notice(kind, text, MessageBoxCaption(), type);
}

unsigned NoticeCount() noexcept { return g_noticeCount; }

bool BeginReportInRun(const QString& kind, const QString& text) {
    std::set<QString>& said = g_runs[kind];
    // The size test comes first, so a full run refuses a 257th text without storing it.
    return said.size() < kMaxTextsPerRun && said.insert(text).second;
}

void EndReportRun(const QString& kind) {
    if (!g_runs.empty()) g_runs.erase(kind);
}

void EndReportRun(const QString& kind, const QString& text) {
    if (g_runs.empty()) return;
    const auto it = g_runs.find(kind);
    // The kind's other texts stay said, and the erased one frees a place under the limit.
    if (it != g_runs.end()) it->second.erase(text);
}

bool IsUserCommandRunning() noexcept { return g_userCommands > 0; }
CUserCommandScope::CUserCommandScope() noexcept { ++g_userCommands; }
CUserCommandScope::~CUserCommandScope() { --g_userCommands; }
