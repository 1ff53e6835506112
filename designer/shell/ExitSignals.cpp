#include "designer/shell/ExitSignals.h"

#include "designer/shell/MainFrame.h"
#include "designer/shell/OrdlApp.h"
#include "platform/mfc/Services.h"

#include <QApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <QWidget>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {
int g_pipe[2] = {-1, -1};

void OnSignal(int) {
    const int saved = errno;  // the code the signal interrupted may be about to read it
    const char byte = 1;
    // Nothing else is safe in a handler; a full pipe already holds a request.
    [[maybe_unused]] const ssize_t n = ::write(g_pipe[1], &byte, 1);
    errno = saved;
}

// The answers of the way out when nobody may be there.
class CExitPrompts : public CPromptService {
public:
    int MessageBox(const QString& text, const QString&, UINT type) override {
        const UINT buttons = type & MB_TYPEMASK;
        const int answer =
            buttons == MB_YESNO || buttons == MB_YESNOCANCEL ? IDNO : DefaultButtonFor(type);
        fprintf(stderr, "ending: \"%s\" -> %d\n", text.toLocal8Bit().constData(), answer);
        return answer;
    }
};

void EndProgram() {
    static CExitPrompts prompts;
    SetPromptService(&prompts);
    // A box or dialog up when the signal came is closed first, and its event loop left;
    // the frame closes from the loop that remains.
    if (QWidget* modal = QApplication::activeModalWidget()) {
        modal->close();
        QTimer::singleShot(0, [] { EndProgram(); });
        return;
    }
    static bool ending = false;
    if (ending) return;
    ending = true;
    COrdlApp* app = COrdlApp::Instance();
    if (CMainFrame* frame = app ? app->GetMainFrame() : nullptr) frame->close();
    QCoreApplication::exit(0);
}
}  // namespace

bool InstallExitSignals() {
    static bool installed = false;
    if (installed) return true;
    if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    auto* notifier =
        new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, [] {
        char bytes[16];
        while (::read(g_pipe[0], bytes, sizeof bytes) > 0) {
        }
        EndProgram();
    });
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    if (sigaction(SIGTERM, &action, nullptr) != 0 || sigaction(SIGINT, &action, nullptr) != 0)
        return false;
    installed = true;
    return true;
}
