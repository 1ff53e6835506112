// The codes the parts of the wireless client share: the packet types, the
// status codes of the answers and the ids of the log lines (their built-in
// texts, for a program whose string table lacks them, are in
// WirelessClient.cpp: ORDER WIRELESS-MESSAGES). Private to the client's four
// files: WirelessClient.cpp (the connection), FrameCodec.cpp (the frames),
// WirelessLogin.cpp (the login) and WirelessHandlers.cpp (the packets after
// the login).
#pragma once

#include "platform/com/Base.h"

#include <cstddef>
#include <cstdint>

namespace wireless {

// Message ids of the connection, the login and the packets (ORDER WIRELESS-MESSAGES).
enum : UINT {
    kMsgConnected = 9100,
    kMsgClosed = 9101,
    kMsgTimedOut = 9103,
    kMsgProtocolException = 9104,
    kMsgNewerProtocol = 9105,
    kMsgBadPassword = 9106,
    kMsgProjectNotOpen = 9107,
    kMsgProjectLocked = 9108,
    kMsgOnline = 9109,
    kMsgSendingProject = 9110,
    kMsgSessionStored = 9111,
    kMsgSendingSession = 9117,
    kMsgSessionAccepted = 9118,
    kMsgNoSuchProject = 9119,
    kMsgProjectAccepted = 9120,
    kMsgPushRequest = 9121,
    kMsgUnitIdChanged = 9122,
    kMsgRequestingUnitId = 9123,
    kMsgCorruptedSession = 9124,
    kMsgEncrypted = 9125,
    kMsgEncryptionRequired = 9126,
    kMsgOldClient = 9127,
    kMsgProjectsNeedNewerClient = 9129,
    kMsgSendingUpgrade = 9130,
    kMsgSessionNotStored = 9140,
    kMsgAckNotSent = 9141,
    kMsgLoginTimedOut = 9142,
    kMsgSessionRefused = 9146,
    kMsgNotReading = 9147,
    kMsgSendFailed = 9151,
    kMsgAttemptsWaiting = 9152,
    kMsgSilent = 9153,
    kMsgPendingCap = 9154,
};

// Packet types the desktop handles or sends itself.
enum : uint32_t {
    kPing = 0,
    kPong = 1,
    kHello = 2,
    kLoginResult = 3,
    kChallenge = 6,
    kProof = 7,
    kNewUnitIdRequest = 4,
    kProjectStatusAnswer = 12,
    kProjectTransfer = 14,
    kUploadResult = 22,
    kSessionToHandheld = 23,
    kTelegramToHandheld = 42,
    kUpgradeAvailable = 51,
    kUpgrade = 53,
};

// Status codes of the project and session packets.
enum : uint16_t {
    kStatusNotOpen = 3,
    kStatusBusy = 4,
    kStatusCorrupted = 5,
    kStatusChanged = 6,
    kStatusNoSuchProject = 7,
};

enum : uint16_t { kStatusAccepted = 0, kStatusProtocolError = 1, kStatusDenied = 2 };

// The C runtime's pseudo-random bytes (the frames' pad, the first fill of a
// challenge).
void FillCrtRandom(BYTE* out, size_t n);

}  // namespace wireless
