// The application's profile functions: settings kept in the registry store
// under HKEY_CURRENT_USER\Software\Tallowfen\Orrindale\<section>. A section of
// "" names values directly under that key. Integers are REG_DWORD, texts
// REG_SZ, byte blocks REG_BINARY; a value of another type reads as missing.
#pragma once

#include "platform/com/Base.h"

#include <QByteArray>
#include <QString>

UINT GetProfileInt(const QString& section, const QString& entry, int defaultValue);
QString GetProfileString(const QString& section, const QString& entry,
                         const QString& defaultValue = QString());
// FALSE (and *data emptied) when the value is missing or not REG_BINARY.
BOOL GetProfileBinary(const QString& section, const QString& entry, QByteArray* data);

// TRUE when the value reached the store.
BOOL WriteProfileInt(const QString& section, const QString& entry, int value);
BOOL WriteProfileString(const QString& section, const QString& entry, const QString& value);
BOOL WriteProfileBinary(const QString& section, const QString& entry, const QByteArray& data);

// The key the profile lives under, relative to HKEY_CURRENT_USER.
QString GetProfileRoot();
#ifdef ORDL_TEST_HOOKS
// Points the profile at another key (an empty text restores the default).
void SetRegistryRootForTest(const QString& keyPath);
#endif
