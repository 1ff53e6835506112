/*
 * Runs the server's side of a handheld's login. A hello picks the protocol: version 1 is judged at
 * once by the password it carries, version 2 is answered with a fresh random challenge and judged
 * when the proof comes back. The protocol, the compression wish and the challenge with its
 * enciphered flag are kept in the client between the two packets, so a proof needs a version 2
 * hello before it. Both checks report to LoginChecked, which may start a hold, and a successful
 * one sends the acceptance before the codec starts the session.
 */
#include "exchange/wireless/WirelessLogin.h"

#include "exchange/wireless/WirelessClient.h"

#include "exchange/device/VersionText.h"

#include "exchange/wireless/AesCipher.h"
#include "exchange/wireless/Packet.h"
#include "exchange/wireless/Sha1.h"
#include "exchange/wireless/WirelessCodes.h"
#include "exchange/wireless/WirelessLink.h"
#include "exchange/wireless/WirelessPassword.h"
#include "platform/crypt/Random.h"
#include "platform/mfc/Profile.h"
#include "platform/mfc/Services.h"

#include <QFileInfo>

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <string_view>

using namespace wireless;

namespace {

// Null means that NewChallenge draws from SystemRandomBytes.
SystemRandomSource g_systemRandom = nullptr;

// Equal without a timing that tells how many leading bytes matched.
bool EqualConstantTime(const BYTE* a, const BYTE* b, size_t n) {
    // Differences are gathered with OR, so a mismatch can't be undone by later bytes: 0x41 against
    // 0x43 leaves 0x02 whatever follows. volatile keeps the compiler from leaving the loop early.
    volatile BYTE diff = 0;
    for (size_t i = 0; i < n; ++i) diff = BYTE(diff | (a[i] ^ b[i]));
    return diff == 0;
}

bool TextEqualConstantTime(const QString& a, const QString& b) {
    // The length may show; the characters may not.
    if (a.size() != b.size()) return false;
    volatile char16_t diff = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        diff = char16_t(diff | (a[i].unicode() ^ b[i].unicode()));
    return diff == 0;
}

// Borrows the string's own buffer, so the view must not outlive the QString or a change to it.
std::u16string_view View(const QString& s) {
    return std::u16string_view(reinterpret_cast<const char16_t*>(s.utf16()), size_t(s.size()));
}

}  // namespace

void LoginKey(const QString& password, BYTE key[32]) {
    // For 7 characters half is 3: the first digest covers characters 0 to 2, the second 3 to 6.
    const qsizetype half = password.size() / 2;
    Sha1Digest first = Sha1StringUtf16(View(password).substr(0, size_t(half)));
    Sha1Digest second = Sha1StringUtf16(View(password).substr(size_t(half)));
    // A SHA-1 digest has 20 bytes; the last 4 of each are dropped so that two halves of 16 fill
    // the 32-byte key.
    std::memcpy(key, first.data(), 16);
    std::memcpy(key + 16, second.data(), 16);
    std::fill(first.begin(), first.end(), BYTE(0));
    std::fill(second.begin(), second.end(), BYTE(0));
}

Sha1Digest LoginProof(const BYTE challenge[32], bool challengeEnciphered, const QString& password) {
    CSha1 sha;
    sha.Update(challenge, 32);
    // An enciphered challenge can only be read with the key made from the password, so its plain
    // hash already proves the password. One sent in clear proves nothing by itself, and the
    // password digest has to be mixed in.
    if (!challengeEnciphered) {
        Sha1Digest passwordDigest = Sha1StringUtf16(View(password));
        sha.Update(passwordDigest.data(), passwordDigest.size());
        std::fill(passwordDigest.begin(), passwordDigest.end(), BYTE(0));
    }
    return sha.GetDigest();
}

#ifdef ORDL_TEST_HOOKS
void SetSystemRandomForTest(SystemRandomSource source) noexcept { g_systemRandom = source; }
#endif

void CWirelessClient::SendStatus(uint16_t status) {
    auto* answer = new CPacket(kLoginResult);
    answer->WriteUInt16(status);
    Send(answer);
}

// Asks the server about packets that would test a password, before they are handled; other packets
// pass without being counted. A protocol-1 hello is no attempt while encryption is required,
// because OnHello then refuses it without looking at the password. The version is matched as
// little-endian bytes, 01 00.
bool CWirelessClient::MayHandleAttempt(uint32_t type, const BYTE* payload, size_t length) {
    // A proof, or a protocol-1 hello, which carries the password.
    const bool attempt = type == kProof || (type == kHello && length >= 2 && payload[0] == 1 &&
                                            payload[1] == 0 && !m_server->GetEncryption());
    if (!attempt) return true;
    QString unit = m_unitId;
    // m_unitId is set only in OnHello, so here it can't yet be the one this hello names.
    if (type == kHello) {
        // A protocol-1 hello names its Unit ID beside the password.
        try {
            CPacket hello(type, payload, length);
            hello.ReadUInt16();
            unit = hello.ReadWideString();
        } catch (const std::exception&) {
            // A hello too malformed to name its unit is still put to the server, under the peer's
            // address and an empty Unit ID.
            unit.clear();
        }
    }
    if (m_server->AdmitLoginAttempt(PeerAddress(), unit)) return true;
    LogRepeatedF(kMsgAttemptsWaiting, QString());
    return false;
}

// Call this before SendStatus on a refusal: the hold must already be set when the answer is handed
// to Send. The server sets summed when this failure needs no log line of its own.
void CWirelessClient::LoginChecked(bool ok) {
    bool summed = false;
    const DWORD wait = m_server->OnLoginChecked(PeerAddress(), m_unitId, ok, &summed);
    if (ok) return;
    if (!summed) LogF(kMsgBadPassword);
    // The answer to the wrong one goes out once the wait is over; nothing more of the
    // peer's is read meanwhile.
    if (wait != 0) {
        m_holding = true;
        // In milliseconds of the tick count: a wait of 2000 begun at tick 5000 ends at 7000.
        m_holdUntil = GetTickCount() + wait;
    }
}

BOOL CWirelessClient::DispatchLogin(CPacket& packet) {
    switch (packet.m_nType) {
    case kPing: Send(new CPacket(kPong)); return TRUE;
    case kHello: return OnHello(packet);
    case kProof: return OnProof(packet);
    default: return TRUE;
    }
}

// The C runtime's bytes go in first and are replaced only when the system source reports success,
// so a failed or partial fill of the local buffer never reaches the challenge.
void CWirelessClient::NewChallenge() {
    FillCrtRandom(m_challenge, sizeof m_challenge);
    BYTE fresh[kChallengeSize];
    const BOOL ok = g_systemRandom ? g_systemRandom(fresh, sizeof fresh)
                                   : SystemRandomBytes(fresh, sizeof fresh);
    if (ok) std::memcpy(m_challenge, fresh, sizeof fresh);
    std::memset(fresh, 0, sizeof fresh);
}

// hello = u16 version, wide Unit ID,
//         version 1: wide password | version 2: wide client version [u16 flags]
BOOL CWirelessClient::OnHello(CPacket& packet) {
    const uint16_t version = packet.ReadUInt16();
    if (version == 1) {
        // OnProof refuses any proof while this is false, so a protocol-1 hello also cancels an
        // earlier challenge.
        m_protocol2 = false;
    } else if (version == 2) {
        m_protocol2 = true;
    } else {
        LogF(kMsgNewerProtocol, {int(version), 2});
        SendStatus(kStatusProtocolError);
        return TRUE;
    }
    m_unitId = packet.ReadWideString();
    if (m_unitId.isEmpty()) {
        LogF(kMsgProtocolException, {int(kHello)});
        SendStatus(kStatusProtocolError);
        return TRUE;
    }

    if (m_protocol2) {
        m_clientVersion = packet.ReadWideString();
        // Reset first, since the flags are optional and a choice from an earlier hello must not
        // survive. Only bit 0 counts: flags 3 turn compression on, flags 2 leave it off.
        m_compression = false;
        if (packet.Remaining() >= 2) m_compression = (packet.ReadUInt16() & 1) != 0;
        NewChallenge();
        // Kept for OnProof, which must judge the proof by the form the challenge really went out
        // in, even if the server's setting changes in between.
        m_challengeEncrypted = m_server->GetEncryption() != FALSE;
        auto* answer = new CPacket(kChallenge);
        answer->WriteUInt8(m_challengeEncrypted ? 1 : 0);
        if (m_challengeEncrypted) {
            BYTE key[32];
            LoginKey(LoginPasswordForm(m_server->GetPassword()), key);
            BYTE sealed[kChallengeSize];
            CAesCipher cipher(CAesCipher::kEncrypt, CAesCipher::kCbc, key, sizeof key, FALSE,
                              nullptr);
            std::memset(key, 0, sizeof key);
            // 32 bytes are exactly two AES blocks, so the enciphered challenge is as long as the
            // plain one.
            cipher.Encrypt(m_challenge, sizeof m_challenge, sealed);
            answer->WriteBytes(sealed, sizeof sealed);
        } else {
            answer->WriteBytes(m_challenge, sizeof m_challenge);
        }
        Send(answer);
        return TRUE;
    }

    // Protocol 1 sends the password in clear; older handhelds speak only this.
    if (m_server->GetEncryption()) {
        LogF(kMsgEncryptionRequired);
        // A protocol-1 hello carries no client version to log.
        LogF(kMsgOldClient, {"unknown"});
        SendStatus(kStatusDenied);
        return TRUE;
    }
    // In the code-page form the handheld holds it in, as the setting is compared.
    const QString password = LoginPasswordForm(packet.ReadWideString());
    if (!TextEqualConstantTime(password, LoginPasswordForm(m_server->GetPassword()))) {
        LoginChecked(false);
        SendStatus(kStatusDenied);
        return TRUE;
    }
    LoginChecked(true);
    SendStatus(kStatusAccepted);
    m_authenticated = true;
    // Protocol-1 framing goes on, with no compression and no key.
    m_codec.StartSession(false, false, nullptr);
    m_server->NotifyClientsChanged(this);
    LogF(kMsgOnline);
    LogF(kMsgOldClient, {"unknown"});
    return TRUE;
}

// proof = 20 bytes: SHA-1(challenge) when the challenge went out enciphered,
//         else SHA-1(challenge || SHA-1(password as UTF-16LE))
BOOL CWirelessClient::OnProof(CPacket& packet) {
    // A proof without a protocol-2 hello, or one shorter than a SHA-1 digest, counts as a wrong
    // attempt and can earn a wait like any other.
    if (!m_protocol2 || packet.Remaining() < 20) {
        LoginChecked(false);
        SendStatus(kStatusDenied);
        return TRUE;
    }
    BYTE proof[20];
    packet.ReadBytes(proof, sizeof proof);
    static_assert(kChallengeSize == 32);
    // The password may be left empty for an enciphered challenge because LoginProof doesn't read
    // it in that case.
    const Sha1Digest expected =
        LoginProof(m_challenge, m_challengeEncrypted,
                   m_challengeEncrypted ? QString() : LoginPasswordForm(m_server->GetPassword()));
    if (!EqualConstantTime(proof, expected.data(), sizeof proof)) {
        LoginChecked(false);
        SendStatus(kStatusDenied);
        return TRUE;
    }
    LoginChecked(true);

    auto* answer = new CPacket(kLoginResult);
    answer->WriteUInt16(kStatusAccepted);
    answer->WriteUInt16(m_compression ? 1 : 0);
    Send(answer);  // still a protocol-1 frame
    m_authenticated = true;
    // Every frame from now on is a protocol-2 one; the 32 challenge bytes are
    // the key of both directions' ciphers.
    m_codec.StartSession(true, m_compression, m_challengeEncrypted ? m_challenge : nullptr);

    m_server->NotifyClientsChanged(this);
    LogF(kMsgOnline);
    if (m_codec.IsEncrypted()) LogF(kMsgEncrypted);

    const QString desktopVersion = m_server->GetProgramVersion();
    // An older client is logged in all the same; it is only logged and offered the upgrade. A
    // nonzero SimulateUpgrade makes the offer go out whatever the versions.
    if (CompareVersionText(m_clientVersion, desktopVersion) < 0 ||
        GetProfileInt(QStringLiteral("Wireless"), QStringLiteral("SimulateUpgrade"), 0) != 0) {
        LogF(kMsgOldClient, {m_clientVersion});
        const QString cab =
            m_server->GetProgramFolder() + QStringLiteral("/MobileSetup/ORDL.arm.cab");
        // Without the installer on disk there is nothing to offer. The packet names only the new
        // version and doesn't carry the file.
        if (QFileInfo::exists(cab)) {
            auto* offer = new CPacket(kUpgradeAvailable);
            offer->WriteWideString(desktopVersion);
            Send(offer);
        }
    }
    return TRUE;
}
