// The comparison of the start-up benchmark: a Qt program that shows one window, says
// "shown" on its output once the window is exposed, and ends.
#include <QApplication>
#include <QWidget>
#include <QWindow>

#include <cstdio>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QWidget window;
    window.resize(800, 600);
    window.setWindowTitle(QStringLiteral("Minimal"));
    window.show();
    while (!window.windowHandle() || !window.windowHandle()->isExposed())
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    std::printf("shown\n");
    std::fflush(stdout);
    return 0;
}
