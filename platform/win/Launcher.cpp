#include "platform/win/Launcher.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>

#include <atomic>

namespace {

class CDesktopLauncher : public CLauncher {
public:
    bool Open(const QString& target) override {
        if (target.isEmpty()) return false;
        // A path that names an existing file is a file, whatever it looks like;
        // anything else is taken as an address as it stands.
        QUrl url;
        if (QFileInfo::exists(target)) {
            url = QUrl::fromLocalFile(QFileInfo(target).absoluteFilePath());
        } else {
            url = QUrl(target, QUrl::TolerantMode);
            if (!url.isValid() || url.scheme().isEmpty()) return false;
        }
        return QDesktopServices::openUrl(url);
    }
};

std::atomic<CLauncher*> g_launcher{nullptr};

}  // namespace

CLauncher& Launcher() {
    if (CLauncher* l = g_launcher.load()) return *l;
    static CDesktopLauncher desktop;
    return desktop;
}

#ifdef ORDL_TEST_HOOKS
void SetLauncherForTest(CLauncher* launcher) noexcept { g_launcher.store(launcher); }

CRecordingLauncher::CRecordingLauncher() { SetLauncherForTest(this); }
CRecordingLauncher::~CRecordingLauncher() { SetLauncherForTest(nullptr); }

bool CRecordingLauncher::Open(const QString& target) {
    opened.push_back(target);
    return result;
}
#endif
