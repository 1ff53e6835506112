// The login of a wireless client (CWirelessClient's OnHello, OnProof and
// their checks, in WirelessLogin.cpp).
//
// hello (2) -> protocol 1: the password in clear, answered by 3; protocol 2:
// the challenge (6), the proof (7), answered by 3 with the compression flag.
// Before the login only ping, hello and proof act; a new hello starts over
// with a new challenge. The challenge is 32 bytes of the system's random
// source (the C runtime's where it fails); it travels enciphered under the
// login key when the server requires encryption, and after the login it is
// the AES-256 key of both directions (FrameCodec.h).
//
// The password is hashed and compared in its ANSI code-page form, the form in
// which the handheld holds it and in which every received text arrives;
// passwords and proofs are compared in a time that does not tell how much of
// them matched. A wrong attempt is answered only once the server's penalty
// for its address is over, and nothing more of the peer's is handled
// meanwhile; attempts the server refuses unchecked end the connection.
//
// Everything runs on the user-interface thread.
#pragma once

#include "exchange/wireless/Sha1.h"
#include "platform/com/Base.h"

#include <QString>

// The key under which the challenge of an encrypted login travels: the first
// 16 bytes of SHA-1 (UTF-16LE) of each half of the password, the first half
// the shorter for an odd length. The caller wipes it after use.
void LoginKey(const QString& password, BYTE key[32]);

// The proof a handheld answers the challenge with: SHA-1 of the 32 challenge
// bytes when the challenge went out enciphered, else SHA-1 of the challenge
// followed by SHA-1 (UTF-16LE) of the password.
Sha1Digest LoginProof(const BYTE challenge[32], bool challengeEnciphered, const QString& password);
