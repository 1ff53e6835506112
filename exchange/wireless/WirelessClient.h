// One accepted TCP connection of the wireless link, on the desktop's side:
// its framing, compression, encryption, receive pump with time-outs and
// keep-alive, the login, and the dispatch of packets to their handlers.
//
// The client is four parts, each in its own file: the frames with their
// compression and ciphers (FrameCodec.h, pure: no socket), the connection
// here (the socket's buffers and caps, the pump, the time-outs and the log),
// the login (WirelessLogin.h) and the packets after it (WirelessHandlers.h).
//
// States: accepted (protocol-1 framing; only ping, hello and proof act) ->
// challenged (protocol 2: packet 6 sent, waiting for 7; a new hello starts
// over) -> authenticated (encryption and compression fixed for good) -> gone.
//
// Receiving: the pump reads a chunk at a time and handles every frame completed
// before it reads the next (each only moves the receive buffer's read position),
// up to a budget per pump, then compacts and trims the buffers once, so a burst
// of frames costs the same per frame as a trickle and one peer's flood does not
// keep the others waiting. While the answers not yet sent pass the cap, nothing
// more is read or handled (a peer must read its answers to be served); before
// the login that ends the connection. A login attempt (a proof, or a protocol-1
// password) is checked when it arrives; the answer to a wrong one waits while the
// server says so, and nothing more of the peer's is handled meanwhile.
//
// Everything runs on the user-interface thread.
#pragma once

#include "exchange/wireless/ByteBuffer.h"
#include "exchange/wireless/FrameCodec.h"
#include "platform/com/Base.h"
#include "platform/mfc/StringTable.h"

#include <QString>

#include <netinet/in.h>

#include <initializer_list>
#include <memory>

class CPacket;
class CQuartoProject;
class CSession;
class CTelegram;
struct IWirelessLink;

// WinSock's notification codes, as the server hands them to its clients.
constexpr int FD_READ = 0x01;
constexpr int FD_WRITE = 0x02;
constexpr int FD_ACCEPT = 0x08;
constexpr int FD_CLOSE = 0x20;

// The system's random source for the login challenge: fills n bytes, FALSE
// when it cannot (the C runtime's bytes then stay). Tests install a double;
// nullptr restores getrandom(2).
using SystemRandomSource = BOOL (*)(BYTE* out, size_t n);
#ifdef ORDL_TEST_HOOKS
void SetSystemRandomForTest(SystemRandomSource source) noexcept;
#endif

// An IPv4 address (host byte order) as "%i.%i.%i.%i".
QString AddressText(uint32_t address);

// The text with its control characters (below 0x20) written as \r, \n, \t,
// \0 or \xNN, so that it stays on one line of the activity log.
QString EscapeLogText(const QString& text);

// The text of one of the wireless link's messages (the string table's, else
// the built-in one).
QString WirelessText(UINT id);

class CWirelessClient {
public:
    // Limits on what the peer sends (see FrameCodec.h).
    static constexpr uint32_t kMaxFrame1 = CFrameCodec::kMaxFrame1;
    static constexpr uint32_t kMaxLoginFrame = CFrameCodec::kMaxLoginFrame;
    static constexpr uint32_t kMaxFrame2 = CFrameCodec::kMaxFrame2;
    static constexpr size_t kMaxInflated = CFrameCodec::kMaxInflated;
    static constexpr size_t kChallengeSize = 32;
    // Answers not yet sent: past kSendCap the connection is no longer read
    // until the peer has taken them; one that has not logged in is closed
    // past kLoginSendCap. One answer may pass the cap on its own (a project),
    // so a connection holds at most the cap and one answer.
    static constexpr size_t kSendCap = 1u << 20;
    static constexpr size_t kLoginSendCap = 64u << 10;
    // Bytes read from one peer per pump before the others get their turn.
    static constexpr size_t kReadBudget = 64u << 10;

    // Activity states (the client list's overlays).
    enum Activity { kIdle = 0, kSending = 1, kReceiving = 2, kBoth = 3, kRemoteAssist = 4 };

    // Takes over the socket (closed by the destructor; -1 for none).
    CWirelessClient(IWirelessLink* server, int socket, const sockaddr_in& peer);
    ~CWirelessClient();
    CWirelessClient(const CWirelessClient&) = delete;
    CWirelessClient& operator=(const CWirelessClient&) = delete;

    // FD_READ and FD_WRITE pump; FD_CLOSE logs and answers FALSE. FALSE tells
    // the server to delete the client.
    BOOL OnSocketEvent(int event);
    // The receive pump; FALSE tells the server to delete the client.
    BOOL Poll();
    // Goes on once the upload's answer is queued: handles and reads what
    // followed it. FALSE tells the server to delete the client.
    BOOL Resume();
    // Whether the pump has anything to do now. Nothing, for a connection whose buffers are
    // empty, whose activity state stands, which is not holding a login attempt back and
    // whose time-outs and keep-alive are not due: what the peer sends is reported by its
    // socket and pumped then.
    bool IsPollDue(DWORD now) const noexcept;
    // Frames the packet as the connection requires and queues it; the bytes
    // go out at the end of the next Poll. Takes the packet and frees it.
    // FALSE only when the socket is already closed.
    BOOL Send(CPacket* packet);
    // What the desktop sends (each FALSE, nothing sent, unless authenticated):
    // a session for the handheld (23), a telegram (42), a project (14; FALSE
    // with a log line for a protocol-1 handheld, which cannot take one).
    BOOL SendSession(CSession* session);
    BOOL SendTelegram(CTelegram& telegram);
    BOOL SendProject(CQuartoProject* project);
    // Asks the handheld to take a new Unit ID (4; FALSE unless authenticated).
    BOOL RequestUnitId(const QString& unitId);
    // Sends the next session of that project queued for this handheld's
    // Unit ID (23), first deleting the acknowledged one (guid) when it was
    // queued for this Unit ID. FALSE when none was sent.
    BOOL SendNextMarkedSession(const QString& name, uint32_t id, const GUID* guid);

    // The handlers of the handheld's session upload (21, answered by 22) and
    // telegram (41). The server's packet handlers call them; a field cut
    // short throws, which the receive pump turns into the end of the
    // connection.
    BOOL OnSessionUpload(CPacket& packet);
    BOOL OnTelegram(CPacket& packet);
    // The Unit ID change (5; an empty one ends the connection), the project
    // check (11, answered by 12), the project request (13, answered by 14)
    // and the handheld's note that it took a project (15).
    BOOL OnNewUnitId(CPacket& packet);
    BOOL OnProjectStatus(CPacket& packet);
    BOOL OnProjectRequest(CPacket& packet);
    BOOL OnProjectAccepted(CPacket& packet);
    // The handheld took a session or has no such project (24), asks for its
    // next queued session (32), asks for the handheld software (52, answered
    // by 53), reports its remote assistance (68).
    BOOL OnSessionAccepted(CPacket& packet);
    BOOL OnPushRequest(CPacket& packet);
    BOOL OnUpgradeRequest(CPacket& packet);
    BOOL OnRemoteAssistance(CPacket& packet);

    // One log line: address, Unit ID, the string-table message id.
    void LogF(UINT id, std::initializer_list<FormatArg> args = {});
    // The same for a line that one cause may repeat many times a second (see
    // IWirelessLink::LogRepeated).
    void LogRepeatedF(UINT id, const QString& cause, std::initializer_list<FormatArg> args = {});

    // Steps 4 and 5 of the pump: handles every complete frame in the receive
    // buffer. FALSE ends the connection. Poll calls it after reading the
    // socket; the frame decoder's fuzz target and tests call it directly.
    BOOL HandleReceived();
    CByteBuffer& ReceiveBuffer() noexcept { return m_receive; }
    CByteBuffer& SendBuffer() noexcept { return m_send; }
    // Memory held by the receive, send and inflate buffers together.
    size_t BufferCapacity() const noexcept {
        return m_receive.Capacity() + m_send.Capacity() + m_codec.InflatedCapacity();
    }

    // Read by the server's windows and dialogs.
    IWirelessLink* GetServer() const noexcept { return m_server; }
    // The server's stable id of this client (0 until the server gives one);
    // windows and dialogs keep the id, never the pointer.
    uint32_t GetClientId() const noexcept { return m_clientId; }
    void SetClientId(uint32_t id) noexcept { m_clientId = id; }
    bool GetRemoteAssistance() const noexcept { return m_remoteAssistance; }
    int GetSocket() const noexcept { return m_socket; }
    const QString& GetAddressText() const noexcept { return m_addressText; }
    // The peer's IPv4 address in host byte order.
    uint32_t PeerAddress() const noexcept;
    const QString& GetUnitId() const noexcept { return m_unitId; }
    void SetUnitId(const QString& unitId) { m_unitId = unitId; }
    const QString& GetClientVersion() const noexcept { return m_clientVersion; }
    bool IsAuthenticated() const noexcept { return m_authenticated; }
    bool IsProtocol2() const noexcept { return m_protocol2; }
    // Compression was agreed at the login (its streams are made at first use).
    bool IsCompressed() const noexcept { return m_codec.IsCompressed(); }
    bool HasDeflateStream() const noexcept { return m_codec.HasDeflateStream(); }
    bool HasInflateStream() const noexcept { return m_codec.HasInflateStream(); }
    bool IsEncrypted() const noexcept { return m_codec.IsEncrypted(); }
    int GetActivityState() const noexcept { return m_activity; }
    void SetRemoteAssistance(bool active) noexcept { m_remoteAssistance = active; }
    DWORD GetConnectedAt() const noexcept { return m_connectedAt; }
    // Bytes wait for the socket to take them (not an answer held back on purpose: the
    // socket's readiness must not wake the loop for it).
    bool HasPendingSend() const noexcept { return !m_send.Empty() && !m_holding; }
    // Bytes queued for the peer, and when its socket last took some of them (the
    // accept when none was taken yet).
    size_t QueuedBytes() const noexcept { return m_send.Used(); }
    DWORD LastTaken() const noexcept { return m_lastDrain; }
    // When a packet was last queued for the peer (the keep-alive goes out after the idle
    // ping time without one).
    DWORD LastSent() const noexcept { return m_lastSend; }
    // The peer has sent at least one byte.
    bool HasReceived() const noexcept { return m_receivedAny; }
    // The socket must not be read now (its answers wait for the peer, or its
    // upload for the session database).
    bool IsReadPaused() const noexcept;
    // An upload of this handheld waits to be answered once the commit holding
    // its session ends. Nothing more of the peer's is handled meanwhile, so
    // that its answers keep the order of its requests.
    bool IsWaitingForStore() const noexcept { return m_awaitingCommit; }
    // The server is about to delete the client (a Disconnect inside one of its
    // handlers): nothing more of the peer's is read or handled.
    void Abandon() noexcept { m_abandoned = true; }

private:
    QString LogLine(UINT id, std::initializer_list<FormatArg> args) const;
    BOOL DispatchLogin(CPacket& packet);
    BOOL Dispatch(CPacket& packet);
    BOOL OnHello(CPacket& packet);
    BOOL OnProof(CPacket& packet);
    // A packet 3 with only a status.
    void SendStatus(uint16_t status);
    // Reads a project name and id; the open project with that name and id,
    // or NULL after log line 9107.
    CQuartoProject* ReadOpenProject(CPacket& packet, QString* name, uint32_t* id);
    // Hands one received packet to the login or the later dispatch, turning
    // an exception into message 9104.
    BOOL DispatchGuarded(CPacket& packet);
    // Ends the connection for a frame that breaks the rules.
    BOOL Malformed(uint32_t type);
    void NewChallenge();
    // The activity state as the buffers and the last send and receive make it now.
    int ActivityAt(DWORD now) const noexcept;
    void UpdateActivity(DWORD now);
    BOOL ReadAndHandle(DWORD now);
    // Whether the frame may be checked: FALSE (with a log line) for a login attempt the
    // server refuses unchecked, which ends the connection.
    bool MayHandleAttempt(uint32_t type, const BYTE* payload, size_t length);
    // A password or proof was checked; logs 9106 for a failure unless the
    // server counts it into its summary, and holds the failure's answer back as
    // long as the server says.
    void LoginChecked(bool ok);

    // The commit holding the upload's session ended (ok: written, else undone):
    // the handheld's answer; resume when told from the event loop.
    void OnUploadCommitted(BOOL ok, const QString& name, uint32_t id, const GUID& guid,
                           bool resume);

    // Sends what the socket takes; false (with a log line) when the socket failed, which
    // ends the connection.
    bool Drain(DWORD now);
    size_t SendCap() const noexcept;
    // Tells the server how the bytes queued changed since it was last told.
    void ReportQueued() noexcept;
    bool Backlogged() const noexcept;

    IWirelessLink* m_server;
    uint32_t m_clientId = 0;
    int m_socket;
    sockaddr_in m_peer;
    QString m_addressText;
    CByteBuffer m_receive;
    CByteBuffer m_send;
    bool m_authenticated = false;
    bool m_protocol2 = false;
    bool m_compression = false;
    DWORD m_connectedAt;
    DWORD m_lastReceive;
    DWORD m_lastSend;
    DWORD m_lastDrain;  // last time the socket took queued bytes
    bool m_abandoned = false;
    bool m_receivedAny = false;
    size_t m_reportedQueued = 0;  // what the server was told is queued
    // The answer to a wrong password waits in the send buffer until m_holdUntil.
    bool m_holding = false;
    DWORD m_holdUntil = 0;
    int m_activity = kIdle;
    bool m_remoteAssistance = false;
    QString m_unitId;
    QString m_clientVersion;
    BYTE m_challenge[kChallengeSize] = {};
    // Whether the challenge of the last hello went out enciphered: the proof
    // must be checked by the rule the peer was given.
    bool m_challengeEncrypted = false;
    // The frames of both directions; after the login its ciphers' key is the
    // challenge.
    CFrameCodec m_codec;
    // See IsWaitingForStore.
    bool m_awaitingCommit = false;
    // Lives as long as the client: what the session database tells later
    // finds the client through it, or finds it gone.
    std::shared_ptr<CWirelessClient*> m_self = std::make_shared<CWirelessClient*>(this);
};
