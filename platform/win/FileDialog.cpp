/*
 * Asks the user for a file path through a replaceable service. FileDialogs hands out the installed
 * service or else the built-in one, whose Run passes the request to RunQtFileDialog; that sets up
 * a QFileDialog, runs it modally and returns the first chosen path, or an empty text on cancel.
 * QtFileFilter converts the request's filter on the way. WithDefaultExtension works on a path
 * alone and shows nothing.
 */
#include "platform/win/FileDialog.h"

#include <QDialog>
#include <QFileDialog>
#include <QFileInfo>
#include <QStringList>

#include <atomic>

namespace {

class CQtFileDialogs : public CFileDialogService {
public:
    QString Run(const FileDialogRequest& request, QWidget* owner) override {
        return RunQtFileDialog(request, owner);
    }
};

CQtFileDialogs g_default;
std::atomic<CFileDialogService*> g_service{nullptr};

}  // namespace

CFileDialogService& FileDialogs() {
    CFileDialogService* s = g_service.load();
    return s ? *s : g_default;
}

void SetFileDialogService(CFileDialogService* service) noexcept { g_service.store(service); }

QString RunQtFileDialog(const FileDialogRequest& request, QWidget* owner) {
    QFileDialog dialog(owner);
    dialog.setAcceptMode(request.save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog.setFileMode(request.save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    // The name is what the user reads ("Pictures (*.jpg;*.jpeg)"); the patterns Qt appends
    // to it only do the filtering.
    dialog.setOption(QFileDialog::HideNameFilterDetails);
    dialog.setNameFilter(QtFileFilter(request.filter));
    if (!request.folder.isEmpty()) dialog.setDirectory(request.folder);
    dialog.setDefaultSuffix(request.defaultExt);
    if (!request.proposedName.isEmpty()) dialog.selectFile(request.proposedName);
    if (request.save && !request.promptOverwrite)
        dialog.setOption(QFileDialog::DontConfirmOverwrite);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    return dialog.selectedFiles().first();
}

QString QtFileFilter(const QString& mfcFilter) {
    QStringList parts = mfcFilter.split(QLatin1Char('|'));
    QStringList filters;
    // Parts go in pairs of name and patterns: "Pictures|*.jpg;*.jpeg||" gives "Pictures (*.jpg
    // *.jpeg)", and the empty name left by the closing bars ends the list.
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        if (parts[i].isEmpty()) break;
        QString patterns = parts[i + 1];
        patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
        // As a wildcard "*.*" wants a dot in the name; "*" also takes files without one.
        if (patterns == QLatin1String("*.*")) patterns = QStringLiteral("*");
        filters << QStringLiteral("%1 (%2)").arg(parts[i], patterns);
    }
    return filters.join(QStringLiteral(";;"));
}

QString WithDefaultExtension(const QString& path, const QString& defaultExt) {
    if (path.isEmpty() || defaultExt.isEmpty() || !QFileInfo(path).suffix().isEmpty()) return path;
    return path + QLatin1Char('.') + defaultExt;
}
