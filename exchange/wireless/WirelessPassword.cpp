/*
 * Admits only passwords the ANSI code page can hold, and converts them for login.
 */
#include "exchange/wireless/WirelessPassword.h"

#include "platform/mfc/CodePage.h"

BOOL CWirelessPassword::Set(const QString& text) {
    if (!FitsAnsi(text)) return FALSE;
    m_text = text;
    return TRUE;
}

QString LoginPasswordForm(const QString& password) { return AnsiForm(password); }
