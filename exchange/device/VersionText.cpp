/*
 * Walks both texts from the left and stops at the first differing part, which alone decides.
 */
#include "exchange/device/VersionText.h"

#include <QStringList>

int CompareVersionText(const QString& a, const QString& b) {
    const QStringList pa = a.trimmed().split(u'.');
    const QStringList pb = b.trimmed().split(u'.');
    const qsizetype n = std::max(pa.size(), pb.size());
    for (qsizetype i = 0; i < n; ++i) {
        QString x = i < pa.size() ? pa[i].trimmed() : QString();
        QString y = i < pb.size() ? pb[i].trimmed() : QString();
        if (x.isEmpty()) x = QStringLiteral("0");
        if (y.isEmpty()) y = QStringLiteral("0");
        bool xn = false, yn = false;
        // Conversion also fails on a minus sign or 64-bit overflow, making that part text.
        const qulonglong vx = x.toULongLong(&xn);
        const qulonglong vy = y.toULongLong(&yn);
        int c;
        if (xn && yn)
            c = vx < vy ? -1 : vx > vy ? 1 : 0;
        else if (xn != yn)
            c = xn ? -1 : 1;  // numbers first
        else
            c = x.compare(y, Qt::CaseInsensitive);
        // QString::compare can return other magnitudes, so only the sign is kept.
        if (c) return c < 0 ? -1 : 1;
    }
    return 0;
}
