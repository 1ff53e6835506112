#include "core/NumericText.h"

BOOL IsNumericText(const QString& text) {
    for (qsizetype i = 0; i < text.size(); ++i) {
        QChar c = text.at(i);
        if (c.isDigit() && c.unicode() < 128) continue;
        if (c == u'.' || c == u',' || c == u';' || c == u' ') continue;
        if (c == u'-' && i == 0) continue;
        return FALSE;
    }
    return TRUE;
}
