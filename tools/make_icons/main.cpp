// make_icons: writes the program's icon for the desktop's icon theme, drawn as the program
// draws it for its own windows, in the sizes the desktop asks a theme for:
//
//   make_icons <folder>   writes <folder>/<n>x<n>/apps/orrindale.png for each size
#include "designer/shell/Icons.h"

#include <QDir>
#include <QGuiApplication>
#include <QImage>

#include <cstdio>

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_icons <folder>\n");
        return 2;
    }
    const QString root = QString::fromLocal8Bit(argv[1]);
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        const QString folder = QStringLiteral("%1/%2x%2/apps").arg(root).arg(size);
        const QImage icon = DrawIconResource(IDI_PROGRAM, size);
        if (icon.isNull() || !QDir().mkpath(folder) ||
            !icon.save(folder + QStringLiteral("/orrindale.png"), "PNG")) {
            std::fprintf(stderr, "make_icons: cannot write %s\n", qPrintable(folder));
            return 1;
        }
    }
    return 0;
}
