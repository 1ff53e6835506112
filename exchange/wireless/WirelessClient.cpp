#include "exchange/wireless/WirelessClient.h"

#include "exchange/device/VersionText.h"

#include "core/QuartoProject.h"
#include "core/Session.h"
#include "core/SessionDatabase.h"
#include "core/Telegram.h"
#include "exchange/pathway/DataPathway.h"
#include "exchange/wireless/AesCipher.h"
#include "exchange/wireless/Packet.h"
#include "exchange/wireless/Sha1.h"
#include "exchange/wireless/WirelessLink.h"
#include "exchange/wireless/WirelessPassword.h"
#include "exchange/wireless/WirelessQueue.h"
#include "platform/crypt/Random.h"
#include "platform/mfc/Archive.h"
#include "platform/mfc/Profile.h"
#include "platform/mfc/Services.h"

#include <QFileInfo>

#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>

namespace {

// Message ids of the connection and login (ORDER WIRELESS-MESSAGES).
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

// The texts, for a program whose string table does not carry them (tests,
// tools); the string table's text wins (ORDER WIRELESS-MESSAGES).
const StringTableEntry kDefaultTexts[] = {
    {9100, "Connection established"},
    {9101, "Connection closed"},
    {9103, "Connection timed out"},
    {9104, "Protocol exception processing packet type %i, closing connection"},
    {9105, "Client using newer protocol %i (not %i), please upgrade local machine"},
    {9106, "Incorrect password, access denied"},
    {9107, "Project \"%s\" is not open, and cannot be accessed via the network"},
    {9108, "Project \"%s\" is locked, can't synchronise data"},
    {9109, "Handshake successful, unit online"},
    {9110, "Sending latest revision of project \"%s\" to client"},
    {9111, "Received and processed session \"%s\" for project \"%s\""},
    {9112, "Starting the wireless synchronisation server"},
    {9113, "Shutting down the wireless synchronisation server"},
    {9114, "The wireless synchronisation server is running"},
    {9115, "The wireless synchronisation server is not running"},
    {9116, "No Pocket PCs connected"},
    {9117, "Sending session \"%s\" for project \"%s\""},
    {9118, "Client accepted session \"%s\" for project \"%s\""},
    {9119, "Client does not have project \"%s\", can't receive session"},
    {9120, "Client accepted \"%s\" project"},
    {9121, "Push session request for project \"%s\""},
    {9122, "Client changed Unit ID from \"%s\" to \"%s\""},
    {9123, "Requesting a Unit ID change to \"%s\""},
    {9124, "Received a corrupted session, ignoring it (it will remain on the client)"},
    {9125, "This connection is encrypted with 256 bit AES"},
    {9126, "You have selected to require encrypted connections, but this client does not "
           "support encryption and cannot connect"},
    {9127, "This client is using an old version of ORDL (%s) and should be upgraded"},
    {9129, "Projects cannot be sent to this client because its version of ORDL is too old.  "
           "Please upgrade the ORDL software on this client."},
    {9130, "Sending ORDL upgrade (%i KB)..."},
    {9140, "Session \"%s\" for project \"%s\" could not be stored; the client keeps it and "
           "will send it again"},
    {9141, "Client acknowledged session \"%s\" for project \"%s\", which was not sent to "
           "it; ignoring it"},
    {9142, "Connection did not log in within the time-out, closing it"},
    {9143, "The stored wireless password cannot be read (it is damaged or its key is lost); "
           "the server does not start until the password is set again in the Wireless "
           "Options"},
    {9144, "The wireless synchronisation server cannot listen on port %i: %s"},
    {9145, "The wireless password could not be stored protected; it was not saved"},
    {9146, "Session \"%s\" for project \"%s\" cannot be stored and was refused (it remains "
           "on the client): %s"},
    {9147, "Connection does not read what is sent to it before logging in, closing it"},
    {9148, "%s: %i failed logins in the last minute; a wrong password from this address is now "
           "answered after %i seconds"},
    {9149, "The program has no file descriptor left for a new connection (%s); new connections "
           "wait until one is free"},
    {9150, "%s: %i connections from this address have not logged in; further ones are closed "
           "at once"},
    {9151, "Connection failed while sending (%s), closing it"},
    {9152, "Too many wrong passwords from this address wait for their answer; the attempt is "
           "closed unchecked"},
    {9153, "Connection sent nothing within the time-out, closing it"},
    {9154, "%i connections have not logged in; closing the oldest of them"},
    {9155, "The answers queued for all connections pass %i KB; closing this connection, the "
           "slowest to read its answers"},
    {9156, "%s: %i connections from all addresses have not logged in; further ones from an "
           "address that has one of them are closed at once"},
};

constexpr BYTE kMagic[4] = {'O', 'R', 'D', 'L'};
constexpr size_t kHeader1 = 12;
constexpr size_t kMaxLogChars = 255;
constexpr DWORD kActivityWindow = 500;

// Packet types of the connection layer.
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

SystemRandomSource g_systemRandom = nullptr;

void FillCrtRandom(BYTE* out, size_t n) {
    for (size_t i = 0; i < n; ++i)
        out[i] = BYTE(CrtRand());
}

void PutU32(BYTE* at, uint32_t v) {
    at[0] = BYTE(v);
    at[1] = BYTE(v >> 8);
    at[2] = BYTE(v >> 16);
    at[3] = BYTE(v >> 24);
}

uint32_t GetU32(const BYTE* at) {
    return uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 |
           uint32_t(at[3]) << 24;
}

// Equal without a timing that tells how many leading bytes matched.
bool EqualConstantTime(const BYTE* a, const BYTE* b, size_t n) {
    volatile BYTE diff = 0;
    for (size_t i = 0; i < n; ++i)
        diff = BYTE(diff | (a[i] ^ b[i]));
    return diff == 0;
}

bool TextEqualConstantTime(const QString& a, const QString& b) {
    // The length may show; the characters may not.
    if (a.size() != b.size())
        return false;
    volatile char16_t diff = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        diff = char16_t(diff | (a[i].unicode() ^ b[i].unicode()));
    return diff == 0;
}

std::u16string_view View(const QString& s) {
    return std::u16string_view(reinterpret_cast<const char16_t*>(s.utf16()), size_t(s.size()));
}

// The key under which the challenge of an encrypted login travels: the first
// 16 bytes of the digests of the password's two halves (the first half the
// shorter for an odd length). Built when needed and wiped after use.
void LoginKey(const QString& password, BYTE key[32]) {
    const qsizetype half = password.size() / 2;
    Sha1Digest first = Sha1StringUtf16(View(password).substr(0, size_t(half)));
    Sha1Digest second = Sha1StringUtf16(View(password).substr(size_t(half)));
    std::memcpy(key, first.data(), 16);
    std::memcpy(key + 16, second.data(), 16);
    std::fill(first.begin(), first.end(), BYTE(0));
    std::fill(second.begin(), second.end(), BYTE(0));
}

// The GUID as the log lines show it.
QString GuidText(const GUID& g) {
    return QString::asprintf("{%.8X-%.4X-%.4X-%.2X%.2X-%.2X%.2X%.2X%.2X%.2X%.2X}", g.Data1,
                             unsigned(g.Data2), unsigned(g.Data3), unsigned(g.Data4[0]),
                             unsigned(g.Data4[1]), unsigned(g.Data4[2]), unsigned(g.Data4[3]),
                             unsigned(g.Data4[4]), unsigned(g.Data4[5]), unsigned(g.Data4[6]),
                             unsigned(g.Data4[7]));
}

// One reference to a COM object, let go at the end of the scope.
template <class T>
struct Held {
    T* p;
    ~Held() {
        if (p)
            p->ExternalRelease();
    }
};

// A packet that begins with the project's file name and id.
CPacket* ProjectPacket(uint32_t type, CQuartoProject* project) {
    auto* packet = new CPacket(type);
    packet->WriteWideString(project->GetName());
    packet->WriteUInt32(project->GetProjectId());
    return packet;
}

}  // namespace

void SetSystemRandomForTest(SystemRandomSource source) noexcept { g_systemRandom = source; }

CWirelessClient::CWirelessClient(IWirelessLink* server, int socket, const sockaddr_in& peer)
    : server_(server), socket_(socket), peer_(peer) {
    addressText_ = AddressText(ntohl(peer.sin_addr.s_addr));
    connectedAt_ = lastReceive_ = lastSend_ = lastDrain_ = GetTickCount();
    LogF(kMsgConnected);
    FillCrtRandom(challenge_, sizeof challenge_);
}

CWirelessClient::~CWirelessClient() {
    if (server_ && reportedQueued_)
        server_->OnQueuedChanged(this, -ptrdiff_t(reportedQueued_));
    if (socket_ != -1)
        ::close(socket_);
    socket_ = -1;
    encryptor_.reset();  // the cipher wipes its key schedule
    decryptor_.reset();
    FreeCompression();
    std::memset(challenge_, 0, sizeof challenge_);
    if (server_)
        server_->OnClientGone(this);
}

QString WirelessText(UINT id) {
    QString format = LoadString(id);
    if (format.isEmpty()) {
        for (const StringTableEntry& e : kDefaultTexts)
            if (e.id == id)
                format = QString::fromUtf8(e.text);
    }
    return format;
}

QString AddressText(uint32_t a) {
    return QString::asprintf("%i.%i.%i.%i", int(a >> 24), int((a >> 16) & 0xFF),
                             int((a >> 8) & 0xFF), int(a & 0xFF));
}

QString EscapeLogText(const QString& text) {
    qsizetype i = 0;
    while (i < text.size() && text[i].unicode() >= 0x20)
        ++i;
    if (i == text.size())
        return text;
    QString out = text.left(i);
    for (; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        switch (c) {
        case u'\r': out += QStringLiteral("\\r"); break;
        case u'\n': out += QStringLiteral("\\n"); break;
        case u'\t': out += QStringLiteral("\\t"); break;
        case u'\0': out += QStringLiteral("\\0"); break;
        default:
            if (c < 0x20)
                out += QString::asprintf("\\x%02X", unsigned(c));
            else
                out += QChar(c);
        }
    }
    return out;
}

QString CWirelessClient::LogLine(UINT id, std::initializer_list<FormatArg> args) const {
    const QString format = WirelessText(id);
    QString line = addressText_ + QStringLiteral(": ");
    if (!unitId_.isEmpty())
        line += unitId_ + QStringLiteral(": ");
    line += FormatText(format, args.begin(), args.size()).left(kMaxLogChars);
    // The Unit ID and the names in a line come from the handheld: a CR LF of
    // theirs must not start a line of their choosing in the log.
    return EscapeLogText(line);
}

void CWirelessClient::LogF(UINT id, std::initializer_list<FormatArg> args) {
    if (server_)
        server_->Log(LogLine(id, args));
}

void CWirelessClient::LogRepeatedF(UINT id, const QString& cause,
                                   std::initializer_list<FormatArg> args) {
    if (server_)
        server_->LogRepeated(id, cause, LogLine(id, args));
}

BOOL CWirelessClient::OnSocketEvent(int event) {
    switch (event) {
    case FD_READ:
    case FD_WRITE:
        return Poll();
    case FD_CLOSE:
        LogF(kMsgClosed);
        return FALSE;
    default:
        return TRUE;
    }
}

// ---- sending ----

BOOL CWirelessClient::Send(CPacket* packet) {
    std::unique_ptr<CPacket> owned(packet);
    if (socket_ == -1)
        return FALSE;
    packet->SeekToBegin();
    const BYTE* bytes = packet->GetData();
    const size_t length = size_t(packet->GetLength());

    if (authenticated_ && protocol2_) {
        const size_t start = send_.Used();
        const size_t head = encryptor_ ? 6 : 5;
        send_.Reserve(head, true);
        size_t payload = 0;
        if (IsCompressed()) {
            if (!deflate_ && !MakeDeflate()) {
                // No memory for the stream: the frame cannot go out in the agreed form, so
                // the connection ends (the peer's hang-up removes it at the next pump).
                send_.Truncate(start);
                ::shutdown(socket_, SHUT_RDWR);
                return FALSE;
            }
            // Straight into the send buffer's free space, growing it while
            // deflate fills all of it.
            send_.Reserve(std::max<size_t>(length, 8), false);
            deflate_->next_in = const_cast<Bytef*>(bytes);
            deflate_->avail_in = uInt(length);
            for (;;) {
                const size_t room = send_.FreeBytes();
                deflate_->next_out = send_.Data() + send_.Used();
                deflate_->avail_out = uInt(room);
                const int r = ::deflate(deflate_, Z_SYNC_FLUSH);
                const size_t produced = room - deflate_->avail_out;
                send_.Reserve(produced, true);
                payload += produced;
                if (r != Z_OK && r != Z_BUF_ERROR) {
                    // Cannot happen with a sound stream; drop the frame
                    // rather than queue half of it.
                    send_.Truncate(start);
                    return FALSE;
                }
                if (deflate_->avail_out != 0)
                    break;
                send_.Reserve(512, false);
            }
        } else {
            send_.Append(bytes, length);
            payload = length;
        }
        if (encryptor_) {
            const size_t n = (payload + 2 + 15) / 16 * 16;
            const size_t pad = n - payload - 2;
            BYTE* padAt = send_.Reserve(pad, true);
            FillCrtRandom(padAt, pad);
            BYTE* frame = send_.Data() + start;
            PutU32(frame, uint32_t(n));
            frame[4] = BYTE(pad);
            frame[5] = BYTE(packet->m_nType);
            encryptor_->Encrypt(frame + 4, n, frame + 4);
        } else {
            BYTE* frame = send_.Data() + start;
            PutU32(frame, uint32_t(payload + 1));
            frame[4] = BYTE(packet->m_nType);
        }
    } else {
        BYTE header[kHeader1];
        std::memcpy(header, kMagic, 4);
        PutU32(header + 4, packet->m_nType);
        PutU32(header + 8, uint32_t(length));
        send_.Append(header, sizeof header);
        send_.Append(bytes, length);
    }
    lastSend_ = GetTickCount();
    ReportQueued();
    return TRUE;
}

void CWirelessClient::ReportQueued() noexcept {
    const size_t now = send_.Used();
    if (now == reportedQueued_)
        return;
    const ptrdiff_t delta = ptrdiff_t(now) - ptrdiff_t(reportedQueued_);
    reportedQueued_ = now;
    if (server_)
        server_->OnQueuedChanged(this, delta);
}


void CWirelessClient::SendStatus(uint16_t status) {
    auto* answer = new CPacket(kLoginResult);
    answer->WriteUInt16(status);
    Send(answer);
}

// ---- receiving ----

BOOL CWirelessClient::Poll() {
    if (socket_ == -1)
        return FALSE;
    DWORD now = GetTickCount();
    // What the peer has read makes room for more answers.
    if (!Drain(now) || !ReadAndHandle(now))
        return FALSE;
    // The frames handled left a read position behind: the rest moves down once here, and a
    // buffer that one large frame swelled gives its memory back while the peer idles.
    receive_.Trim();
    inflated_.Reset();
    inflated_.Trim();

    now = GetTickCount();
    // While the peer's answers wait for it to read them, its requests are not read: what it
    // takes of the answers counts as its activity then.
    DWORD quiet = DWORD(now - lastReceive_);
    if (Backlogged())
        quiet = std::min(quiet, DWORD(now - lastDrain_));
    if (quiet > server_->GetIdleTimeout()) {
        LogF(kMsgTimedOut);
        return FALSE;
    }
    // A connection that holds a descriptor without saying anything is not a handheld
    // trying to log in.
    if (!receivedAny_ && DWORD(now - connectedAt_) > server_->GetSilentTimeout()) {
        LogF(kMsgSilent);
        return FALSE;
    }
    // A peer that trickles bytes keeps its last-receive tick fresh: the login
    // itself must be done within the same time from the accept.
    if (!authenticated_ && DWORD(now - connectedAt_) > server_->GetIdleTimeout()) {
        LogF(kMsgLoginTimedOut);
        return FALSE;
    }
    if (authenticated_ && DWORD(now - lastSend_) > server_->GetIdlePing())
        Send(new CPacket(kPong));
    UpdateActivity(now);
    if (!Drain(now))
        return FALSE;
    send_.Trim();
    return TRUE;
}

BOOL CWirelessClient::Resume() {
    if (socket_ == -1 || abandoned_)
        return TRUE;
    const DWORD now = GetTickCount();
    if (!IsWaitingForStore() && !ReadAndHandle(now))
        return FALSE;
    return Drain(now) ? TRUE : FALSE;
}

bool CWirelessClient::IsPollDue(DWORD now) const noexcept {
    // A buffer that holds memory holds bytes to handle or send, or room the pump's trim
    // gives back.
    if (socket_ == -1 || holding_ || receive_.Capacity() != 0 || send_.Capacity() != 0 ||
        inflated_.Capacity() != 0)
        return true;
    if (ActivityAt(now) != activity_)
        return true;
    const DWORD timeout = server_->GetIdleTimeout();
    return DWORD(now - lastReceive_) > timeout ||
           (!receivedAny_ && DWORD(now - connectedAt_) > server_->GetSilentTimeout()) ||
           (!authenticated_ && DWORD(now - connectedAt_) > timeout) ||
           (authenticated_ && DWORD(now - lastSend_) > server_->GetIdlePing());
}

bool CWirelessClient::Drain(DWORD now) {
    if (holding_ && int32_t(now - holdUntil_) >= 0)
        holding_ = false;
    if (send_.Empty() || holding_)
        return true;
    const size_t before = send_.Used();
    const BOOL ok = send_.SendAll(socket_);
    const int error = errno;
    if (send_.Used() != before) {
        lastDrain_ = now;
        ReportQueued();
    }
    if (ok)
        return true;
    // The peer reset or went: what is queued can never go out, and a socket in error
    // reports itself writable at once, again and again.
    LogF(kMsgSendFailed, {QString::fromLocal8Bit(std::strerror(error))});
    return false;
}

size_t CWirelessClient::SendCap() const noexcept {
    return authenticated_ ? kSendCap : kLoginSendCap;
}

bool CWirelessClient::Backlogged() const noexcept { return send_.Used() > SendCap(); }

bool CWirelessClient::IsReadPaused() const noexcept {
    return Backlogged() || holding_ || IsWaitingForStore();
}

uint32_t CWirelessClient::PeerAddress() const noexcept { return ntohl(peer_.sin_addr.s_addr); }

bool CWirelessClient::MayHandleAttempt(uint32_t type, const BYTE* payload, size_t length) {
    // A proof, or a protocol-1 hello, which carries the password.
    const bool attempt =
        type == kProof || (type == kHello && length >= 2 && payload[0] == 1 && payload[1] == 0 &&
                           !server_->GetEncryption());
    if (!attempt)
        return true;
    QString unit = unitId_;
    if (type == kHello) {
        // A protocol-1 hello names its Unit ID beside the password.
        try {
            CPacket hello(type, payload, length);
            hello.ReadUInt16();
            unit = hello.ReadWideString();
        } catch (const std::exception&) {
            unit.clear();
        }
    }
    if (server_->AdmitLoginAttempt(PeerAddress(), unit))
        return true;
    LogRepeatedF(kMsgAttemptsWaiting, QString());
    return false;
}

void CWirelessClient::LoginChecked(bool ok) {
    bool summed = false;
    const DWORD wait = server_->OnLoginChecked(PeerAddress(), unitId_, ok, &summed);
    if (ok)
        return;
    if (!summed)
        LogF(kMsgBadPassword);
    // The answer to the wrong one goes out once the wait is over; nothing more of the
    // peer's is read meanwhile.
    if (wait != 0) {
        holding_ = true;
        holdUntil_ = GetTickCount() + wait;
    }
}

// A chunk at a time, each handled before the next is read: what is buffered stays within
// one frame and a chunk, and a request's answer is queued before the next request is read.
// Reading stops while the answers not yet sent pass the cap (the peer must read them
// first; one that has not logged in is closed then), and after the read budget, so that
// one peer's flood does not keep the others waiting.
BOOL CWirelessClient::ReadAndHandle(DWORD now) {
    size_t budget = kReadBudget;
    for (;;) {
        if (!HandleReceived())
            return FALSE;
        if (holding_ || abandoned_ || IsWaitingForStore())
            return TRUE;  // a login attempt or an upload waits, or the client goes
        if (Backlogged()) {
            if (!Drain(now))
                return FALSE;
            if (Backlogged()) {
                if (authenticated_)
                    return TRUE;
                LogF(kMsgNotReading);
                return FALSE;
            }
            continue;
        }
        if (budget == 0)
            return TRUE;
        const ptrdiff_t got = receive_.Receive(socket_, budget);
        if (got == 0) {
            LogF(kMsgClosed);
            return FALSE;
        }
        if (got < 0)
            return TRUE;
        budget -= size_t(got);
        lastReceive_ = now;
        receivedAny_ = true;
    }
}

int CWirelessClient::ActivityAt(DWORD now) const noexcept {
    if (remoteAssistance_)
        return kRemoteAssist;
    int state = kIdle;
    if (!send_.Empty() || DWORD(now - lastSend_) < kActivityWindow)
        state |= kSending;
    if (!receive_.Empty() || DWORD(now - lastReceive_) < kActivityWindow)
        state |= kReceiving;
    return state;
}

void CWirelessClient::UpdateActivity(DWORD now) {
    const int state = ActivityAt(now);
    if (state != activity_) {
        activity_ = state;
        server_->NotifyClientsChanged(this);
    }
}

BOOL CWirelessClient::HandleReceived() {
    // A protocol-2 login completes inside the first loop; the second then
    // takes the frames that followed it in the same read.
    if (!HandleFrames1())
        return FALSE;
    return HandleFrames2();
}

BOOL CWirelessClient::Malformed(uint32_t type) {
    LogF(kMsgProtocolException, {int(type)});
    return FALSE;
}

BOOL CWirelessClient::DispatchGuarded(CPacket& packet) {
    try {
        return authenticated_ ? Dispatch(packet) : DispatchLogin(packet);
    } catch (const std::exception&) {
        // CException (a field cut short, an archive error) or an allocation
        // that failed: the packet is unusable and so is the stream behind it.
        LogF(kMsgProtocolException, {int(packet.m_nType)});
        return FALSE;
    }
}

BOOL CWirelessClient::HandleFrames1() {
    while (!(authenticated_ && protocol2_) && receive_.Used() >= kHeader1 && !Backlogged() &&
           !abandoned_ && !holding_ && !IsWaitingForStore()) {
        const BYTE* head = receive_.Data();
        if (std::memcmp(head, kMagic, 4) != 0)
            return Malformed(0);
        const uint32_t type = GetU32(head + 4);
        const uint32_t length = GetU32(head + 8);
        if (length > kMaxFrame1 || (!authenticated_ && length > kMaxLoginFrame))
            return Malformed(type);
        if (receive_.Used() - kHeader1 < length)
            break;
        if (!authenticated_ && !MayHandleAttempt(type, head + kHeader1, length))
            return FALSE;
        CPacket packet(type, head + kHeader1, length);
        if (!DispatchGuarded(packet))
            return FALSE;
        receive_.Consume(kHeader1 + length);
    }
    return TRUE;
}

BOOL CWirelessClient::HandleFrames2() {
    while (authenticated_ && protocol2_ && receive_.Used() >= 4 && !Backlogged() &&
           !abandoned_ && !IsWaitingForStore()) {
        const uint32_t n = GetU32(receive_.Data());
        if (n == 0 || n > kMaxFrame2)
            return Malformed(0);
        if (receive_.Used() - 4 < n)
            break;
        BYTE* body = receive_.Data() + 4;
        const BYTE* payload;
        size_t length;
        uint32_t type;
        if (decryptor_) {
            if (n % 16 != 0)
                return Malformed(0);
            decryptor_->Decrypt(body, n, body);
            const uint32_t pad = body[0];
            if (pad > 15 || pad + 2 > n)
                return Malformed(0);
            type = body[1];
            payload = body + 2;
            length = n - 2 - pad;
        } else {
            type = body[0];
            payload = body + 1;
            length = n - 1;
        }
        if (IsCompressed()) {
            if (!inflate_ && !MakeInflate())
                return Malformed(type);
            inflated_.Reset();
            inflate_->next_in = const_cast<Bytef*>(payload);
            inflate_->avail_in = uInt(length);
            for (;;) {
                // Growing with what is there already keeps a large inflation
                // to a few reallocations.
                inflated_.Reserve(std::max({length, inflated_.Used(), size_t(1024)}), false);
                // Never more room than the cap allows, plus one byte to see
                // that it was passed.
                const size_t room =
                    std::min(inflated_.FreeBytes(), kMaxInflated + 1 - inflated_.Used());
                inflate_->next_out = inflated_.Data() + inflated_.Used();
                inflate_->avail_out = uInt(room);
                const int r = ::inflate(inflate_, Z_SYNC_FLUSH);
                inflated_.Reserve(room - inflate_->avail_out, true);
                if (r != Z_OK && r != Z_BUF_ERROR)
                    return Malformed(type);
                if (inflated_.Used() > kMaxInflated)
                    return Malformed(type);
                if (inflate_->avail_out != 0)
                    break;
            }
            payload = inflated_.Data();
            length = inflated_.Used();
        }
        CPacket packet(type, payload, length);
        receive_.Consume(4 + size_t(n));
        if (!DispatchGuarded(packet))
            return FALSE;
    }
    return TRUE;
}

// ---- dispatch ----

BOOL CWirelessClient::DispatchLogin(CPacket& packet) {
    switch (packet.m_nType) {
    case kPing:
        Send(new CPacket(kPong));
        return TRUE;
    case kHello:
        return OnHello(packet);
    case kProof:
        return OnProof(packet);
    default:
        return TRUE;
    }
}

BOOL CWirelessClient::Dispatch(CPacket& packet) {
    switch (packet.m_nType) {
    case kPing:
        Send(new CPacket(kPong));
        return TRUE;
    // The packets of projects, sessions, telegrams, upgrades and the remote
    // screen view (ORDER WIRELESS-PACKETS).
    case 5:
    case 11:
    case 13:
    case 15:
    case 21:
    case 24:
    case 32:
    case 41:
    case 52:
    case 65:
    case 66:
    case 67:
    case 68:
        if (CWirelessPacketHandlers* handlers = server_->GetPacketHandlers())
            return handlers->OnPacket(*this, packet);
        return TRUE;
    default:
        // Hello and proof after the login, and types nobody knows.
        return TRUE;
    }
}

void CWirelessClient::NewChallenge() {
    FillCrtRandom(challenge_, sizeof challenge_);
    BYTE fresh[kChallengeSize];
    const BOOL ok = g_systemRandom ? g_systemRandom(fresh, sizeof fresh)
                                   : SystemRandomBytes(fresh, sizeof fresh);
    if (ok)
        std::memcpy(challenge_, fresh, sizeof fresh);
    std::memset(fresh, 0, sizeof fresh);
}

// hello = u16 version, wide Unit ID,
//         version 1: wide password | version 2: wide client version [u16 flags]
BOOL CWirelessClient::OnHello(CPacket& packet) {
    const uint16_t version = packet.ReadUInt16();
    if (version == 1) {
        protocol2_ = false;
    } else if (version == 2) {
        protocol2_ = true;
    } else {
        LogF(kMsgNewerProtocol, {int(version), 2});
        SendStatus(kStatusProtocolError);
        return TRUE;
    }
    unitId_ = packet.ReadWideString();
    if (unitId_.isEmpty()) {
        LogF(kMsgProtocolException, {int(kHello)});
        SendStatus(kStatusProtocolError);
        return TRUE;
    }

    if (protocol2_) {
        clientVersion_ = packet.ReadWideString();
        compression_ = false;
        if (packet.Remaining() >= 2)
            compression_ = (packet.ReadUInt16() & 1) != 0;
        NewChallenge();
        challengeEncrypted_ = server_->GetEncryption() != FALSE;
        auto* answer = new CPacket(kChallenge);
        answer->WriteUInt8(challengeEncrypted_ ? 1 : 0);
        if (challengeEncrypted_) {
            BYTE key[32];
            LoginKey(LoginPasswordForm(server_->GetPassword()), key);
            BYTE sealed[kChallengeSize];
            CAesCipher cipher(CAesCipher::kEncrypt, CAesCipher::kCbc, key, sizeof key, FALSE,
                              nullptr);
            std::memset(key, 0, sizeof key);
            cipher.Encrypt(challenge_, sizeof challenge_, sealed);
            answer->WriteBytes(sealed, sizeof sealed);
        } else {
            answer->WriteBytes(challenge_, sizeof challenge_);
        }
        Send(answer);
        return TRUE;
    }

    // Protocol 1 sends the password in clear; older handhelds speak only this.
    if (server_->GetEncryption()) {
        LogF(kMsgEncryptionRequired);
        LogF(kMsgOldClient, {"unknown"});
        SendStatus(kStatusDenied);
        return TRUE;
    }
    // In the code-page form the handheld holds it in, as the setting is compared.
    const QString password = LoginPasswordForm(packet.ReadWideString());
    if (!TextEqualConstantTime(password, LoginPasswordForm(server_->GetPassword()))) {
        LoginChecked(false);
        SendStatus(kStatusDenied);
        return TRUE;
    }
    LoginChecked(true);
    SendStatus(kStatusAccepted);
    authenticated_ = true;
    server_->NotifyClientsChanged(this);
    LogF(kMsgOnline);
    LogF(kMsgOldClient, {"unknown"});
    return TRUE;
}

namespace {

// A zlib stream and the memory zlib asks of it, in one mapping of its own: it goes back to
// the system when the stream ends, and thousands of streams never make the heap large (a
// heap holding them made giving freed memory back cost tens of milliseconds). What zlib
// asks beyond the mapping comes from the heap.
struct StreamMapping {
    z_stream stream;  // first: the stream's address is the mapping's
    size_t size = 0;
    size_t used = 0;  // from the mapping's start
};

voidpf MappedAlloc(voidpf opaque, uInt items, uInt size) {
    auto* m = static_cast<StreamMapping*>(opaque);
    const size_t n = (size_t(items) * size + 15) & ~size_t(15);
    if (m->size - m->used >= n) {
        void* p = reinterpret_cast<char*>(m) + m->used;
        m->used += n;
        return p;
    }
    return std::malloc(n);
}

void MappedFree(voidpf opaque, voidpf address) {
    auto* m = static_cast<StreamMapping*>(opaque);
    const auto* p = static_cast<const char*>(address);
    const auto* base = reinterpret_cast<const char*>(m);
    if (p < base || p >= base + m->size) std::free(address);  // freed with the mapping
}

// After zlib's end of the stream: the mapping (or the heap's stream) goes.
void FreeStream(z_stream* stream) noexcept {
    if (stream->zalloc != MappedAlloc) {
        delete stream;
        return;
    }
    auto* m = reinterpret_cast<StreamMapping*>(stream);
    MappingRelease::Unmap(m, m->size);
}

// A zlib stream that init set up, its memory of about bytes in its mapping (on the heap
// when no mapping can be made); null when zlib cannot make it.
template <class Init>
z_stream* NewStream(Init init, size_t bytes) {
    const size_t size = (sizeof(StreamMapping) + 15) / 16 * 16 + bytes;
    void* base = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    z_stream* stream = nullptr;
    if (base != MAP_FAILED) {
        auto* m = new (base) StreamMapping{};
        m->size = size;
        m->used = (sizeof(StreamMapping) + 15) / 16 * 16;
        m->stream.zalloc = MappedAlloc;
        m->stream.zfree = MappedFree;
        m->stream.opaque = m;
        stream = &m->stream;
    } else {
        stream = new (std::nothrow) z_stream{};
    }
    if (stream && init(stream) != Z_OK) {
        FreeStream(stream);
        stream = nullptr;
    }
    return stream;
}

}  // namespace

// Each direction's stream is made when that direction first carries a compressed frame: a
// deflate stream at level 9 holds about 256 KiB (its window, hash chains and pending
// output, 64 KiB each, and its state), an inflate stream its state and a 32 KiB window;
// a connection that stays idle after its login needs neither.
bool CWirelessClient::MakeDeflate() {
    deflate_ = NewStream([](z_stream* s) { return deflateInit(s, 9); }, (256 + 8) << 10);
    return deflate_ != nullptr;
}

bool CWirelessClient::MakeInflate() {
    inflate_ = NewStream([](z_stream* s) { return inflateInit(s); }, (32 + 8) << 10);
    return inflate_ != nullptr;
}

void CWirelessClient::FreeCompression() noexcept {
    if (deflate_) {
        deflateEnd(deflate_);
        FreeStream(deflate_);
        deflate_ = nullptr;
    }
    if (inflate_) {
        inflateEnd(inflate_);
        FreeStream(inflate_);
        inflate_ = nullptr;
    }
}

// proof = 20 bytes: SHA-1(challenge) when the challenge went out enciphered,
//         else SHA-1(challenge || SHA-1(password as UTF-16LE))
BOOL CWirelessClient::OnProof(CPacket& packet) {
    if (!protocol2_ || packet.Remaining() < 20) {
        LoginChecked(false);
        SendStatus(kStatusDenied);
        return TRUE;
    }
    BYTE proof[20];
    packet.ReadBytes(proof, sizeof proof);
    CSha1 sha;
    sha.Update(challenge_, sizeof challenge_);
    if (!challengeEncrypted_) {
        const QString form = LoginPasswordForm(server_->GetPassword());
        Sha1Digest passwordDigest = Sha1StringUtf16(View(form));
        sha.Update(passwordDigest.data(), passwordDigest.size());
    }
    const Sha1Digest expected = sha.GetDigest();
    if (!EqualConstantTime(proof, expected.data(), sizeof proof)) {
        LoginChecked(false);
        SendStatus(kStatusDenied);
        return TRUE;
    }
    LoginChecked(true);

    if (challengeEncrypted_) {
        encryptor_ = std::make_unique<CAesCipher>(CAesCipher::kEncrypt, CAesCipher::kCbc,
                                                  challenge_, 32, TRUE, nullptr);
        decryptor_ = std::make_unique<CAesCipher>(CAesCipher::kDecrypt, CAesCipher::kCbc,
                                                  challenge_, 32, TRUE, nullptr);
    }
    auto* answer = new CPacket(kLoginResult);
    answer->WriteUInt16(kStatusAccepted);
    answer->WriteUInt16(compression_ ? 1 : 0);
    Send(answer);  // still a protocol-1 frame
    authenticated_ = true;

    server_->NotifyClientsChanged(this);
    LogF(kMsgOnline);
    if (encryptor_)
        LogF(kMsgEncrypted);

    const QString desktopVersion = server_->GetProgramVersion();
    if (CompareVersionText(clientVersion_, desktopVersion) < 0 ||
        GetProfileInt(QStringLiteral("Wireless"), QStringLiteral("SimulateUpgrade"), 0) != 0) {
        LogF(kMsgOldClient, {clientVersion_});
        const QString cab = server_->GetProgramFolder() +
                            QStringLiteral("/MobileSetup/ORDL.arm.cab");
        if (QFileInfo::exists(cab)) {
            auto* offer = new CPacket(kUpgradeAvailable);
            offer->WriteWideString(desktopVersion);
            Send(offer);
        }
    }
    return TRUE;
}

CQuartoProject* FindOpenProjectWithId(CWirelessDesktop* desktop, const QString& name,
                                      uint32_t id) {
    CQuartoProject* project = desktop ? desktop->FindOpenProject(name) : nullptr;
    return project && project->GetProjectId() == id ? project : nullptr;
}

CQuartoProject* CWirelessClient::ReadOpenProject(CPacket& packet, QString* name, uint32_t* id) {
    *name = packet.ReadWideString();
    *id = packet.ReadUInt32();
    CQuartoProject* project =
        FindOpenProjectWithId(server_ ? server_->GetDesktop() : nullptr, *name, *id);
    if (!project)
        LogF(kMsgProjectNotOpen, {*name});
    return project;
}

// 21 = name, id, session record -> 22 = name, id as received, u16 status
// (0 then the session's GUID; 3 not open; 4 busy or not stored; 5 corrupted,
// or a record the store refuses).
BOOL CWirelessClient::OnSessionUpload(CPacket& packet) {
    QString name;
    uint32_t id = 0;
    CQuartoProject* project = ReadOpenProject(packet, &name, &id);
    auto answer = [&](uint16_t status, const GUID* guid) {
        auto* reply = new CPacket(kUploadResult);
        reply->WriteWideString(name);
        reply->WriteUInt32(id);
        reply->WriteUInt16(status);
        if (guid) {
            BYTE bytes[16];
            GuidToBytes(*guid, bytes);
            reply->WriteBytes(bytes, sizeof bytes);
        }
        Send(reply);
        return TRUE;
    };
    if (!project)
        return answer(kStatusNotOpen, nullptr);
    CWirelessDesktop* desktop = server_->GetDesktop();
    CDataPathway* pathway = CDataPathway::Of(project);
    if (project->IsSynchronising() || (desktop && desktop->IsMainWindowDisabled()) || !pathway) {
        LogF(kMsgProjectLocked, {name});
        return answer(kStatusBusy, nullptr);
    }
    Held<CSession> session{new CSession(project, FALSE)};
    try {
        CArchive ar(&packet, CArchive::load);
        session.p->Serialize(ar);
        ar.Close();
    } catch (const std::exception&) {
        LogF(kMsgCorruptedSession);
        return answer(kStatusCorrupted, nullptr);
    }
    const GUID guid = session.p->GetGuid();
    SessionOutcome outcome = SessionOutcome::Taken;
    // The sessions that arrive before the event loop turns (or while the
    // commit before them writes) are stored together: one commit, the
    // handheld answered once it is on the disk.
    CSessionDatabase* db = project->GetDatabase();
    int grouped = 0;
    if (db) {
        db->BeginGroup();
        grouped = db->GetGroupSize();
    }
    // The data-window outputs follow once the uploads pause, not per session.
    const BOOL taken = pathway->ProcessSession(session.p, &outcome);
    if (db) {
        grouped = db->IsGroupOpen() ? db->GetGroupSize() - grouped : 0;
        if (grouped > 0 && outcome != SessionOutcome::Refused && outcome != SessionOutcome::Failed) {
            awaitingCommit_ = true;
            std::weak_ptr<CWirelessClient*> weak = self_;
            db->WhenGroupCommitted([weak, name, id, guid](BOOL ok, const QString&) {
                if (std::shared_ptr<CWirelessClient*> self = weak.lock())
                    (*self)->OnUploadCommitted(ok, name, id, guid);
            });
        }
        inUpload_ = true;
        db->EndGroup();
        inUpload_ = false;
    }
    if (taken) pathway->AskDataWindowOutputs();
    if (outcome == SessionOutcome::Refused) {
        // Its record cannot be stored: trying again later would not help.
        const QString cause = db ? db->GetSaveCause() : QString();
        LogRepeatedF(kMsgSessionRefused, name + u'\n' + cause, {GuidText(guid), name, cause});
        return answer(kStatusCorrupted, nullptr);
    }
    if (outcome == SessionOutcome::Failed) {
        // Neither stored nor written anywhere: the handheld must keep it, and
        // "busy" is the answer it already takes as "try again later".
        LogRepeatedF(kMsgSessionNotStored, name, {GuidText(guid), name});
        return answer(kStatusBusy, nullptr);
    }
    if (grouped > 0)
        return TRUE;  // answered by OnUploadCommitted
    LogF(kMsgSessionStored, {GuidText(guid), name});
    return answer(0, &guid);
}

void CWirelessClient::OnUploadCommitted(BOOL ok, const QString& name, uint32_t id,
                                        const GUID& guid) {
    awaitingCommit_ = false;
    auto* reply = new CPacket(kUploadResult);
    reply->WriteWideString(name);
    reply->WriteUInt32(id);
    if (ok) {
        LogF(kMsgSessionStored, {GuidText(guid), name});
        reply->WriteUInt16(0);
        BYTE bytes[16];
        GuidToBytes(guid, bytes);
        reply->WriteBytes(bytes, sizeof bytes);
    } else {
        // Undone with the others stored with it: the handheld keeps it.
        LogRepeatedF(kMsgSessionNotStored, name, {GuidText(guid), name});
        reply->WriteUInt16(kStatusBusy);
    }
    Send(reply);
    // Told from the event loop, the client goes on at once; told from inside
    // its own upload (a commit made at once), the handler goes on by itself.
    if (!inUpload_)
        server_->ResumeClient(this);
}

// 41 = name, id, telegram record; no answer.
BOOL CWirelessClient::OnTelegram(CPacket& packet) {
    QString name;
    uint32_t id = 0;
    CQuartoProject* project = ReadOpenProject(packet, &name, &id);
    if (!project)
        return TRUE;
    Held<CTelegram> telegram{new CTelegram(project)};
    try {
        CArchive ar(&packet, CArchive::load);
        telegram.p->Serialize(ar);
        ar.Close();
    } catch (const std::exception&) {
        // A telegram that cannot be read is dropped.
        return TRUE;
    }
    TelegramHost().FireOnTelegram(project, telegram.p->GetITelegram());
    return TRUE;
}

BOOL CWirelessClient::SendSession(CSession* session) {
    if (!authenticated_ || !session || !session->GetProject())
        return FALSE;
    CQuartoProject* project = session->GetProject();
    std::unique_ptr<CPacket> packet(ProjectPacket(kSessionToHandheld, project));
    {
        CArchive ar(packet.get(), CArchive::store);
        session->Serialize(ar);
        ar.Close();
    }
    if (!Send(packet.release()))
        return FALSE;
    // Its acknowledgement counts only from this Unit ID.
    if (CWirelessDeliveries* deliveries = server_->GetDeliveries())
        deliveries->RecordSent(unitId_, session->GetGuid());
    LogF(kMsgSendingSession,
         {GuidText(session->GetGuid()), project->GetName()});
    return TRUE;
}

BOOL CWirelessClient::SendTelegram(CTelegram& telegram) {
    CQuartoProject* project = telegram.GetProject();
    if (!authenticated_ || !project)
        return FALSE;
    std::unique_ptr<CPacket> packet(ProjectPacket(kTelegramToHandheld, project));
    {
        CArchive ar(packet.get(), CArchive::store);
        telegram.Serialize(ar);
        ar.Close();
    }
    return Send(packet.release());
}

BOOL CWirelessClient::SendProject(CQuartoProject* project) {
    if (!authenticated_ || !project)
        return FALSE;
    if (!protocol2_) {
        LogF(kMsgProjectsNeedNewerClient);
        return FALSE;
    }
    std::unique_ptr<CPacket> packet(ProjectPacket(kProjectTransfer, project));
    packet->WriteUInt16(0);
    {
        CArchive ar(packet.get(), CArchive::store);
        project->Serialize(ar);
        ar.Close();
    }
    LogF(kMsgSendingProject, {project->GetName()});
    return Send(packet.release());
}

BOOL CWirelessClient::OnNewUnitId(CPacket& packet) {
    const QString unitId = packet.ReadWideString();
    if (unitId.isEmpty())
        return FALSE;
    LogF(kMsgUnitIdChanged, {unitId_, unitId});
    unitId_ = unitId;
    server_->NotifyClientsChanged(this);
    return TRUE;
}

// 11 = name, id, u32 revision -> 12 = name, id as received, u16 status
// (0 current; 3 not open; 4 busy; 6 changed, then the desktop's revision).
BOOL CWirelessClient::OnProjectStatus(CPacket& packet) {
    QString name;
    uint32_t id = 0;
    CQuartoProject* project = ReadOpenProject(packet, &name, &id);
    const uint32_t revision = packet.ReadUInt32();
    auto* reply = new CPacket(kProjectStatusAnswer);
    reply->WriteWideString(name);
    reply->WriteUInt32(id);
    CWirelessDesktop* desktop = server_->GetDesktop();
    if (!project) {
        reply->WriteUInt16(kStatusNotOpen);
    } else if (project->IsSynchronising() || (desktop && desktop->IsMainWindowDisabled())) {
        LogF(kMsgProjectLocked, {name});
        reply->WriteUInt16(kStatusBusy);
    } else if (revision == project->GetRevision()) {
        reply->WriteUInt16(0);
    } else {
        reply->WriteUInt16(kStatusChanged);
        reply->WriteUInt32(project->GetRevision());
    }
    Send(reply);
    return TRUE;
}

// 13 = name, id -> 14 = name, id as received, u16 status (0 then the project
// record; 1 handheld too old; 3 not open). A cable synchronisation does not
// stop it: the project file is not what it changes.
BOOL CWirelessClient::OnProjectRequest(CPacket& packet) {
    if (!protocol2_) {
        const QString name = packet.ReadWideString();
        const uint32_t id = packet.ReadUInt32();
        std::unique_ptr<CPacket> reply(new CPacket(kProjectTransfer));
        reply->WriteWideString(name);
        reply->WriteUInt32(id);
        reply->WriteUInt16(kStatusProtocolError);
        LogF(kMsgProjectsNeedNewerClient);
        Send(reply.release());
        return TRUE;
    }
    QString name;
    uint32_t id = 0;
    CQuartoProject* project = ReadOpenProject(packet, &name, &id);
    std::unique_ptr<CPacket> reply(new CPacket(kProjectTransfer));
    reply->WriteWideString(name);
    reply->WriteUInt32(id);
    if (!project) {
        reply->WriteUInt16(kStatusNotOpen);
    } else {
        reply->WriteUInt16(0);
        CArchive ar(reply.get(), CArchive::store);
        project->Serialize(ar);
        ar.Close();
        LogF(kMsgSendingProject, {project->GetName()});
    }
    Send(reply.release());
    return TRUE;
}

// 15 = name, id, u16 status: only logged.
BOOL CWirelessClient::OnProjectAccepted(CPacket& packet) {
    LogF(kMsgProjectAccepted, {packet.ReadWideString()});
    return TRUE;
}

BOOL CWirelessClient::RequestUnitId(const QString& unitId) {
    if (!authenticated_)
        return FALSE;
    LogF(kMsgRequestingUnitId, {unitId});
    auto* packet = new CPacket(kNewUnitIdRequest);
    packet->WriteWideString(unitId);
    return Send(packet);
}

// 24 = name, id, u16 status (0 then the session's GUID; 7 no such project).
BOOL CWirelessClient::OnSessionAccepted(CPacket& packet) {
    const QString name = packet.ReadWideString();
    const uint32_t id = packet.ReadUInt32();
    const uint16_t status = packet.ReadUInt16();
    if (status == kStatusNoSuchProject) {
        LogF(kMsgNoSuchProject, {name});
        return TRUE;
    }
    if (status != 0)
        return TRUE;
    BYTE bytes[16];
    packet.ReadBytes(bytes, sizeof bytes);
    const GUID guid = GuidFromBytes(bytes);
    // Only a session that went to this Unit ID, or is queued for it, may be
    // acknowledged: another handheld must not make the desktop forget or
    // delete a session it never had.
    CQuartoProject* project = FindOpenProjectWithId(server_->GetDesktop(), name, id);
    CSessionDatabase* db = project ? project->GetDatabase() : nullptr;
    CWirelessDeliveries* deliveries = server_->GetDeliveries();
    if (!deliveries || !deliveries->TakeAcknowledged(db, unitId_, guid)) {
        LogF(kMsgAckNotSent, {GuidText(guid), name});
        return TRUE;
    }
    server_->OnSessionDelivered(this, name, id, guid);
    LogF(kMsgSessionAccepted, {GuidText(guid), name});
    SendNextMarkedSession(name, id, &guid);
    return TRUE;
}

// 32 = nothing, or name and id.
BOOL CWirelessClient::OnPushRequest(CPacket& packet) {
    if (packet.Remaining() == 0)
        return TRUE;
    const QString name = packet.ReadWideString();
    const uint32_t id = packet.ReadUInt32();
    if (name.isEmpty())
        return TRUE;
    LogF(kMsgPushRequest, {name});
    SendNextMarkedSession(name, id, nullptr);
    return TRUE;
}

BOOL CWirelessClient::SendNextMarkedSession(const QString& name, uint32_t id, const GUID* guid) {
    CQuartoProject* project = FindOpenProjectWithId(server_->GetDesktop(), name, id);
    if (!project) {
        LogF(kMsgProjectNotOpen, {name});
        return FALSE;
    }
    CSessionDatabase* db = project->IsSynchronising() ? nullptr : project->GetDatabase();
    if (!db || !db->IsOpen()) {
        LogF(kMsgProjectLocked, {name});
        return FALSE;
    }
    CWirelessDeliveries* deliveries = server_->GetDeliveries();
    if (!deliveries)
        return FALSE;
    // The handheld holds the acknowledged session now.
    if (guid && (db->GetSessionMarkByGuid(*guid) & CWirelessDeliveries::kQueuedMark) &&
        deliveries->IsQueuedFor(db, unitId_, *guid))
        db->DeleteSessionByGuid(*guid);
    GUID next{};
    while (deliveries->NextQueued(db, unitId_, &next)) {
        Held<CSession> session{db->LoadSessionByGuid(next)};
        if (session.p && session.p->GetUnitId().compare(unitId_, Qt::CaseInsensitive) == 0)
            return SendSession(session.p);
        // The picture was wrong about this one (cannot happen while the
        // watch sees every change): forget it and look again.
        deliveries->OnSessionMarked(db, next, 0);
    }
    return FALSE;
}

namespace {

// The handheld software at the path, whole; false when it is missing,
// unreadable, or too large for the one frame the handheld accepts.
bool ReadUpgradeFile(const QString& path, QByteArray* bytes) {
    try {
        CFile file;
        if (!file.Open(path, CFile::modeRead | CFile::shareDenyWrite) ||
            file.GetLength() + 64 > CWirelessClient::kMaxFrame2)
            return false;
        bytes->resize(qsizetype(file.GetLength()));
        return file.Read(bytes->data(), UINT(bytes->size())) == UINT(bytes->size());
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace

// 52 = processor name -> 53 = u16 status (0 then SHA-1 and the file; 5 not
// available).
BOOL CWirelessClient::OnUpgradeRequest(CPacket& packet) {
    const QString processor = packet.ReadWideString().toLower();
    const bool known = processor == QLatin1String("arm") || processor == QLatin1String("mips") ||
                       processor == QLatin1String("sh3");
    QByteArray bytes;
    auto* reply = new CPacket(kUpgrade);
    if (known && ReadUpgradeFile(server_->GetProgramFolder() +
                                     QStringLiteral("/MobileSetup/ORDL.") + processor +
                                     QStringLiteral(".cab"),
                                 &bytes)) {
        const Sha1Digest digest = Sha1Bytes(bytes.constData(), size_t(bytes.size()));
        reply->WriteUInt16(0);
        reply->WriteBytes(digest.data(), UINT(digest.size()));
        reply->WriteBytes(reinterpret_cast<const BYTE*>(bytes.constData()), UINT(bytes.size()));
        LogF(kMsgSendingUpgrade, {int(bytes.size() / 1024)});
    } else {
        reply->WriteUInt16(kStatusCorrupted);
    }
    Send(reply);
    return TRUE;
}

// 68 = u8 remote assistance active.
BOOL CWirelessClient::OnRemoteAssistance(CPacket& packet) {
    remoteAssistance_ = packet.ReadUInt8() != 0;
    return TRUE;
}
