// The wireless password: the server's setting, and the form in which the login uses it.
//
// The handheld holds its password in the ANSI code page. The login therefore hashes and
// compares the code-page form of the password on both sides (a protocol-1 password received
// is taken in that form too); a password is only accepted by the
// setter when the code page holds every character of it, so that form is the text itself.
#pragma once

#include "platform/com/Base.h"

#include <QString>

class CWirelessPassword {
public:
    // Takes the text; FALSE, with the password unchanged, when the code page cannot hold one
    // of its characters (such a password could never be typed on the handheld).
    BOOL Set(const QString& text);
    const QString& Get() const noexcept { return m_text; }

private:
    QString m_text;
};

// The password as the login hashes and compares it (a stored password from before the
// setter's check is taken in its code-page form too, as the handheld takes it).
QString LoginPasswordForm(const QString& password);
