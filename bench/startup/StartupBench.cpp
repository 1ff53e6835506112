// Start-up of the program against a minimal Qt window, each a process of its own started
// the same way and timed from its start until it says its first window is exposed; and the
// writes of the settings store (saves of a hive file, counted by the file system) at each
// start. The store is a folder on disk beside this program: the first start registers
// everything in it; every later start finds nothing to change.
// Goals: 0 writes of the store at a start where nothing changed; start to first window
// within 1.5x the minimal window's (medians of the same run).
//
// Run: build/release/bench/startup_bench [rounds]. Both start on the display in use, as a
// user's start does (xvfb-run -a build/release/bench/startup_bench for a real X server); with
// no display and no QT_QPA_PLATFORM, on Qt's offscreen platform.
// With --program <store folder> it is the program's start itself: the designer's main, over
// the build's program folder (its plug-ins), ending once the main frame is exposed.
#include "designer/ProgramApplication.h"
#include "designer/ProgramParts.h"
#include "designer/shell/MainFrame.h"
#include "designer/shell/OrdlApp.h"
#include "platform/mfc/Profile.h"
#include "tests/registry/StoreSaves.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QWindow>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

int RunProgram(int argc, char** argv, const QString& instanceFolder) {
    // As the designer's main does.
    const std::unique_ptr<QApplication> qapp = MakeProgramApplication(argc, argv);
    CProgramParts parts;
    COrdlApp app(&parts);
    app.SetProgramFileForTest(QStringLiteral(ORDL_BIN_DIR "/ORDL"));
    app.SetSingleInstanceFolderForTest(instanceFolder);
    if (!app.InitInstance({})) return 1;
    QWindow* window = app.GetMainFrame() ? app.GetMainFrame()->windowHandle() : nullptr;
    while (window && !window->isExposed())
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    std::printf("shown\n");
    std::fflush(stdout);
    app.ExitInstance();
    return window ? 0 : 1;
}

struct Run {
    double ms = -1;       // start to "shown"
    int startWrites = 0;  // saves of the store until then
    int allWrites = 0;    // saves until the process ended
};

Run Start(const QString& program, const QStringList& args, const QProcessEnvironment& env,
          CStoreSaves* saves) {
    Run r;
    if (saves) saves->Take();
    QProcess p;
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer t;
    t.start();
    p.start(program, args);
    if (!p.waitForStarted(30000)) return r;
    QByteArray out;
    while (!out.contains("shown\n") && p.state() == QProcess::Running) {
        p.waitForReadyRead(100);
        out += p.readAllStandardOutput();
    }
    out += p.readAllStandardOutput();
    if (out.contains("shown\n")) r.ms = double(t.nsecsElapsed()) / 1e6;
    if (saves) r.startWrites = saves->Take();
    p.waitForFinished(60000);
    if (saves) r.allWrites = r.startWrites + saves->Take();
    if (p.exitCode() != 0) r.ms = -1;
    return r;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 4 && std::strcmp(argv[1], "--program") == 0) {
        qputenv("ORDL_REGISTRY_DIR", argv[2]);
        return RunProgram(argc, argv, QString::fromLocal8Bit(argv[3]));
    }
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    const QString here = QCoreApplication::applicationDirPath();
    QTemporaryDir work(here + "/startup-XXXXXX");  // on the disk the build is on
    if (!work.isValid()) {
        std::fprintf(stderr, "cannot make a folder beside %s\n", qPrintable(here));
        return 1;
    }
    const QString store = work.filePath("store");
    const QString runtime = work.filePath("run");
    QDir().mkpath(store);
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (!env.contains("QT_QPA_PLATFORM") && !env.contains("DISPLAY") &&
        !env.contains("WAYLAND_DISPLAY"))
        env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("ORDL_REGISTRY_DIR", store);
    env.insert("XDG_RUNTIME_DIR", runtime);
    const QString self = QCoreApplication::applicationFilePath();
    const QStringList programArgs = {"--program", store, runtime};
    const QString minimal = here + "/startup_minimal_window";

    CStoreSaves saves(store.toStdString());
    if (!saves.Watching()) {
        std::fprintf(stderr, "cannot watch %s\n", qPrintable(store));
        return 1;
    }
    {
        // The Welcome dialog would open after the first window; it is not part of a start.
        qputenv("ORDL_REGISTRY_DIR", store.toLocal8Bit());
        WriteProfileInt(QString(), QStringLiteral("Show Welcome"), 0);
        saves.Take();
    }
    const Run first = Start(self, programArgs, env, &saves);
    if (first.ms < 0) {
        std::fprintf(stderr, "the program did not start\n");
        return 1;
    }
    Start(minimal, {}, env, nullptr);  // warm both before timing

    std::vector<double> program, plain, ratios;
    int worstStart = 0, worstAll = 0;
    for (int i = 0; i < rounds; ++i) {
        const Run m = Start(minimal, {}, env, nullptr);
        const Run p = Start(self, programArgs, env, &saves);
        if (m.ms < 0 || p.ms < 0) {
            std::fprintf(stderr, "round %d: a start failed\n", i + 1);
            return 1;
        }
        program.push_back(p.ms);
        plain.push_back(m.ms);
        ratios.push_back(p.ms / m.ms);
        worstStart = std::max(worstStart, p.startWrites);
        worstAll = std::max(worstAll, p.allWrites);
    }
    const double mp = Median(program), mm = Median(plain);
    std::printf("store on disk: %s\n", qPrintable(store));
    std::printf("platform: %s\n", qPrintable(env.value(QStringLiteral("QT_QPA_PLATFORM"),
                                                       QStringLiteral("the display's"))));
    std::printf(
        "first start (empty store): %d writes of the store until the first window, "
        "%d in all\n",
        first.startWrites, first.allWrites);
    std::printf(
        "later starts, nothing changed: at most %d writes until the first window, %d "
        "in all (goal 0)\n",
        worstStart, worstAll);
    std::printf(
        "start to first window, %d rounds: program median %.1f ms (%.1f-%.1f), "
        "minimal Qt window median %.1f ms (%.1f-%.1f)\n",
        rounds, mp, *std::min_element(program.begin(), program.end()),
        *std::max_element(program.begin(), program.end()), mm,
        *std::min_element(plain.begin(), plain.end()),
        *std::max_element(plain.begin(), plain.end()));
    std::printf("ratio program / minimal: %.2fx (medians; rounds %.2f-%.2fx) (goal <= 1.5x)\n",
                mp / mm, *std::min_element(ratios.begin(), ratios.end()),
                *std::max_element(ratios.begin(), ratios.end()));
    return 0;
}
