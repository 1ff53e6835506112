// Opening an address or a file with the desktop's default handler: the one
// way the program hands something to another program. The target is passed
// as one argument (an address with a scheme, or a local file path), never
// through a shell, so nothing in it is interpreted as a command.
#pragma once

#include <QString>

#include <vector>

class CLauncher {
public:
    virtual ~CLauncher() = default;
    // Answers whether the desktop accepted the target.
    virtual bool Open(const QString& target) = 0;
};

// The launcher in use: the installed one, else the desktop's (QDesktopServices).
CLauncher& Launcher();
#ifdef ORDL_TEST_HOOKS
// Installs a launcher (not owned); nullptr restores the default.
void SetLauncherForTest(CLauncher* launcher) noexcept;

// Test double: installs itself, records every target and answers `result`.
class CRecordingLauncher : public CLauncher {
public:
    CRecordingLauncher();
    ~CRecordingLauncher() override;
    CRecordingLauncher(const CRecordingLauncher&) = delete;
    CRecordingLauncher& operator=(const CRecordingLauncher&) = delete;

    bool Open(const QString& target) override;

    std::vector<QString> opened;
    bool result = true;
};
#endif
