// The connection of a wireless client: the socket's buffers and their caps,
// the receive pump with its time-outs and keep-alive, the activity state and
// the log lines. The frames are FrameCodec.cpp's, the login WirelessLogin.cpp's,
// the packets after it WirelessHandlers.cpp's.
#include "exchange/wireless/WirelessClient.h"

#include "exchange/wireless/Packet.h"
#include "exchange/wireless/WirelessCodes.h"
#include "exchange/wireless/WirelessLink.h"
#include "platform/mfc/Services.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <memory>

using namespace wireless;

namespace {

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
    {9126,
     "You have selected to require encrypted connections, but this client does not "
     "support encryption and cannot connect"},
    {9127, "This client is using an old version of ORDL (%s) and should be upgraded"},
    {9129,
     "Projects cannot be sent to this client because its version of ORDL is too old.  "
     "Please upgrade the ORDL software on this client."},
    {9130, "Sending ORDL upgrade (%i KB)..."},
    {9140,
     "Session \"%s\" for project \"%s\" could not be stored; the client keeps it and "
     "will send it again"},
    {9141,
     "Client acknowledged session \"%s\" for project \"%s\", which was not sent to "
     "it; ignoring it"},
    {9142, "Connection did not log in within the time-out, closing it"},
    {9143,
     "The stored wireless password cannot be read (it is damaged or its key is lost); "
     "the server does not start until the password is set again in the Wireless "
     "Options"},
    {9144, "The wireless synchronisation server cannot listen on port %i: %s"},
    {9145, "The wireless password could not be stored protected; it was not saved"},
    {9146,
     "Session \"%s\" for project \"%s\" cannot be stored and was refused (it remains "
     "on the client): %s"},
    {9147, "Connection does not read what is sent to it before logging in, closing it"},
    {9148,
     "%s: %i failed logins in the last minute; a wrong password from this address is now "
     "answered after %i seconds"},
    {9149,
     "The program has no file descriptor left for a new connection (%s); new connections "
     "wait until one is free"},
    {9150,
     "%s: %i connections from this address have not logged in; further ones are closed "
     "at once"},
    {9151, "Connection failed while sending (%s), closing it"},
    {9152,
     "Too many wrong passwords from this address wait for their answer; the attempt is "
     "closed unchecked"},
    {9153, "Connection sent nothing within the time-out, closing it"},
    {9154, "%i connections have not logged in; closing the oldest of them"},
    {9155,
     "The answers queued for all connections pass %i KB; closing this connection, the "
     "slowest to read its answers"},
    {9156,
     "%s: %i connections from all addresses have not logged in; further ones from an "
     "address that has one of them are closed at once"},
};

constexpr size_t kMaxLogChars = 255;

constexpr DWORD kActivityWindow = 500;

}  // namespace

namespace wireless {

void FillCrtRandom(BYTE* out, size_t n) {
    for (size_t i = 0; i < n; ++i) out[i] = BYTE(CrtRand());
}

}  // namespace wireless

CWirelessClient::CWirelessClient(IWirelessLink* server, int socket, const sockaddr_in& peer)
    : m_server(server), m_socket(socket), m_peer(peer) {
    m_addressText = AddressText(ntohl(peer.sin_addr.s_addr));
    m_connectedAt = m_lastReceive = m_lastSend = m_lastDrain = GetTickCount();
    LogF(kMsgConnected);
    FillCrtRandom(m_challenge, sizeof m_challenge);
}

CWirelessClient::~CWirelessClient() {
    if (m_server && m_reportedQueued) m_server->OnQueuedChanged(this, -ptrdiff_t(m_reportedQueued));
    if (m_socket != -1) ::close(m_socket);
    m_socket = -1;
    m_codec.Clear();  // the ciphers wipe their key schedules
    std::memset(m_challenge, 0, sizeof m_challenge);
    if (m_server) m_server->OnClientGone(this);
}

QString WirelessText(UINT id) {
    QString format = LoadString(id);
    if (format.isEmpty()) {
        for (const StringTableEntry& e : kDefaultTexts)
            if (e.id == id) format = QString::fromUtf8(e.text);
    }
    return format;
}

QString AddressText(uint32_t a) {
    return QString::asprintf("%i.%i.%i.%i", int(a >> 24), int((a >> 16) & 0xFF),
                             int((a >> 8) & 0xFF), int(a & 0xFF));
}

QString EscapeLogText(const QString& text) {
    qsizetype i = 0;
    while (i < text.size() && text[i].unicode() >= 0x20) ++i;
    if (i == text.size()) return text;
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
    QString line = m_addressText + QStringLiteral(": ");
    if (!m_unitId.isEmpty()) line += m_unitId + QStringLiteral(": ");
    line += FormatText(format, args.begin(), args.size()).left(kMaxLogChars);
    // The Unit ID and the names in a line come from the handheld: a CR LF of
    // theirs must not start a line of their choosing in the log.
    return EscapeLogText(line);
}

void CWirelessClient::LogF(UINT id, std::initializer_list<FormatArg> args) {
    if (m_server) m_server->Log(LogLine(id, args));
}

void CWirelessClient::LogRepeatedF(UINT id, const QString& cause,
                                   std::initializer_list<FormatArg> args) {
    if (m_server) m_server->LogRepeated(id, cause, LogLine(id, args));
}

BOOL CWirelessClient::OnSocketEvent(int event) {
    switch (event) {
    case FD_READ:
    case FD_WRITE: return Poll();
    case FD_CLOSE: LogF(kMsgClosed); return FALSE;
    default: return TRUE;
    }
}

// ---- sending ----

BOOL CWirelessClient::Send(CPacket* packet) {
    std::unique_ptr<CPacket> owned(packet);
    if (m_socket == -1) return FALSE;
    packet->SeekToBegin();
    switch (
        m_codec.Encode(packet->m_nType, packet->GetData(), size_t(packet->GetLength()), m_send)) {
    case CFrameCodec::Encoded::NoStream:
        // No memory for the deflate stream: the frame cannot go out in the agreed form,
        // so the connection ends (the peer's hang-up removes it at the next pump).
        ::shutdown(m_socket, SHUT_RDWR);
        return FALSE;
    case CFrameCodec::Encoded::Failed: return FALSE;
    case CFrameCodec::Encoded::Ok: break;
    }
    m_lastSend = GetTickCount();
    ReportQueued();
    return TRUE;
}

void CWirelessClient::ReportQueued() noexcept {
    const size_t now = m_send.Used();
    if (now == m_reportedQueued) return;
    const ptrdiff_t delta = ptrdiff_t(now) - ptrdiff_t(m_reportedQueued);
    m_reportedQueued = now;
    if (m_server) m_server->OnQueuedChanged(this, delta);
}

// ---- receiving ----

BOOL CWirelessClient::Poll() {
    if (m_socket == -1) return FALSE;
    DWORD now = GetTickCount();
    // What the peer has read makes room for more answers.
    if (!Drain(now) || !ReadAndHandle(now)) return FALSE;
    // The frames handled left a read position behind: the rest moves down once here, and a
    // buffer that one large frame swelled gives its memory back while the peer idles.
    m_receive.Trim();
    m_codec.ReleaseInflated();

    now = GetTickCount();
    // While the peer's answers wait for it to read them, its requests are not read: what it
    // takes of the answers counts as its activity then.
    DWORD quiet = DWORD(now - m_lastReceive);
    if (Backlogged()) quiet = std::min(quiet, DWORD(now - m_lastDrain));
    if (quiet > m_server->GetIdleTimeout()) {
        LogF(kMsgTimedOut);
        return FALSE;
    }
    // A connection that holds a descriptor without saying anything is not a handheld
    // trying to log in.
    if (!m_receivedAny && DWORD(now - m_connectedAt) > m_server->GetSilentTimeout()) {
        LogF(kMsgSilent);
        return FALSE;
    }
    // A peer that trickles bytes keeps its last-receive tick fresh: the login
    // itself must be done within the same time from the accept.
    if (!m_authenticated && DWORD(now - m_connectedAt) > m_server->GetIdleTimeout()) {
        LogF(kMsgLoginTimedOut);
        return FALSE;
    }
    if (m_authenticated && DWORD(now - m_lastSend) > m_server->GetIdlePing())
        Send(new CPacket(kPong));
    UpdateActivity(now);
    if (!Drain(now)) return FALSE;
    m_send.Trim();
    return TRUE;
}

BOOL CWirelessClient::Resume() {
    if (m_socket == -1 || m_abandoned) return TRUE;
    const DWORD now = GetTickCount();
    if (!IsWaitingForStore() && !ReadAndHandle(now)) return FALSE;
    return Drain(now) ? TRUE : FALSE;
}

bool CWirelessClient::IsPollDue(DWORD now) const noexcept {
    // A buffer that holds memory holds bytes to handle or send, or room the pump's trim
    // gives back.
    if (m_socket == -1 || m_holding || m_receive.Capacity() != 0 || m_send.Capacity() != 0 ||
        m_codec.InflatedCapacity() != 0)
        return true;
    if (ActivityAt(now) != m_activity) return true;
    const DWORD timeout = m_server->GetIdleTimeout();
    return DWORD(now - m_lastReceive) > timeout ||
           (!m_receivedAny && DWORD(now - m_connectedAt) > m_server->GetSilentTimeout()) ||
           (!m_authenticated && DWORD(now - m_connectedAt) > timeout) ||
           (m_authenticated && DWORD(now - m_lastSend) > m_server->GetIdlePing());
}

bool CWirelessClient::Drain(DWORD now) {
    if (m_holding && int32_t(now - m_holdUntil) >= 0) m_holding = false;
    if (m_send.Empty() || m_holding) return true;
    const size_t before = m_send.Used();
    const BOOL ok = m_send.SendAll(m_socket);
    const int error = errno;
    if (m_send.Used() != before) {
        m_lastDrain = now;
        ReportQueued();
    }
    if (ok) return true;
    // The peer reset or went: what is queued can never go out, and a socket in error
    // reports itself writable at once, again and again.
    LogF(kMsgSendFailed, {QString::fromLocal8Bit(std::strerror(error))});
    return false;
}

size_t CWirelessClient::SendCap() const noexcept {
    return m_authenticated ? kSendCap : kLoginSendCap;
}

bool CWirelessClient::Backlogged() const noexcept { return m_send.Used() > SendCap(); }

bool CWirelessClient::IsReadPaused() const noexcept {
    return Backlogged() || m_holding || IsWaitingForStore();
}

uint32_t CWirelessClient::PeerAddress() const noexcept { return ntohl(m_peer.sin_addr.s_addr); }

// A chunk at a time, each handled before the next is read: what is buffered stays within
// one frame and a chunk, and a request's answer is queued before the next request is read.
// Reading stops while the answers not yet sent pass the cap (the peer must read them
// first; one that has not logged in is closed then), and after the read budget, so that
// one peer's flood does not keep the others waiting.
BOOL CWirelessClient::ReadAndHandle(DWORD now) {
    size_t budget = kReadBudget;
    for (;;) {
        if (!HandleReceived()) return FALSE;
        if (m_holding || m_abandoned || IsWaitingForStore())
            return TRUE;  // a login attempt or an upload waits, or the client goes
        if (Backlogged()) {
            if (!Drain(now)) return FALSE;
            if (Backlogged()) {
                if (m_authenticated) return TRUE;
                LogF(kMsgNotReading);
                return FALSE;
            }
            continue;
        }
        if (budget == 0) return TRUE;
        const ptrdiff_t got = m_receive.Receive(m_socket, budget);
        if (got == 0) {
            LogF(kMsgClosed);
            return FALSE;
        }
        if (got < 0) return TRUE;
        budget -= size_t(got);
        m_lastReceive = now;
        m_receivedAny = true;
    }
}

int CWirelessClient::ActivityAt(DWORD now) const noexcept {
    if (m_remoteAssistance) return kRemoteAssist;
    int state = kIdle;
    if (!m_send.Empty() || DWORD(now - m_lastSend) < kActivityWindow) state |= kSending;
    if (!m_receive.Empty() || DWORD(now - m_lastReceive) < kActivityWindow) state |= kReceiving;
    return state;
}

void CWirelessClient::UpdateActivity(DWORD now) {
    const int state = ActivityAt(now);
    if (state != m_activity) {
        m_activity = state;
        m_server->NotifyClientsChanged(this);
    }
}

BOOL CWirelessClient::HandleReceived() {
    // A protocol-2 login completes on the way; the frames that followed it in
    // the same read are protocol-2 frames then.
    for (;;) {
        const bool framing2 = m_codec.IsProtocol2();
        if (Backlogged() || m_abandoned || IsWaitingForStore() || (!framing2 && m_holding))
            return TRUE;
        CFrameCodec::Frame frame;
        switch (m_codec.Decode(m_receive, &frame)) {
        case CFrameCodec::Decoded::More: return TRUE;
        case CFrameCodec::Decoded::Malformed: return Malformed(frame.type);
        case CFrameCodec::Decoded::Frame: break;
        }
        if (!framing2) {
            if (!m_authenticated && !MayHandleAttempt(frame.type, frame.payload, frame.length))
                return FALSE;
            CPacket packet(frame.type, frame.payload, frame.length);
            if (!DispatchGuarded(packet)) return FALSE;
            m_receive.Consume(frame.size);
        } else {
            // Taken before it is handled: its body was deciphered in place.
            CPacket packet(frame.type, frame.payload, frame.length);
            m_receive.Consume(frame.size);
            if (!DispatchGuarded(packet)) return FALSE;
        }
    }
}

BOOL CWirelessClient::Malformed(uint32_t type) {
    LogF(kMsgProtocolException, {int(type)});
    return FALSE;
}

BOOL CWirelessClient::DispatchGuarded(CPacket& packet) {
    try {
        return m_authenticated ? Dispatch(packet) : DispatchLogin(packet);
    } catch (const std::exception&) {
        // CException (a field cut short, an archive error) or an allocation
        // that failed: the packet is unusable and so is the stream behind it.
        LogF(kMsgProtocolException, {int(packet.m_nType)});
        return FALSE;
    }
}
