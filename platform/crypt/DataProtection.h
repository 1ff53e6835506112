// Per-user data protection: a secret of the user's (the wireless password) is
// kept encrypted under a key that only this user can read.
//
// The key is 32 random bytes in the file "protect.key" beside the registry
// store (so ORDL_REGISTRY_DIR moves it too), mode 0600, created by the first
// protection. A key file that is not a regular file of this user, or that
// others may read or write, is not used.
//
// Protected form (bytes):
//   offset  width  field
//   0       4      magic "ODP1"
//   4       12     nonce (random per protection)
//   16      n      the secret, AES-256-GCM under the key
//   16 + n  16     the GCM tag over the magic and the ciphertext
// A changed byte, another user's key or a lost key make unprotecting fail.
#pragma once

#include "platform/com/Base.h"

#include <QByteArray>
#include <QString>

// The secret in protected form; FALSE (out emptied) when the key cannot be
// read or made, or the cipher fails.
BOOL ProtectData(const QByteArray& secret, QByteArray* out);
// The secret back; FALSE (out emptied) for a damaged value or a key that is
// missing or not this value's.
BOOL UnprotectData(const QByteArray& data, QByteArray* out);
// The key file's path.
QString DataProtectionKeyPath();
