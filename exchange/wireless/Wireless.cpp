#include "exchange/wireless/Wireless.h"

#include "core/QuartoProject.h"
#include "core/Session.h"
#include "exchange/pathway/DataPathway.h"
#include "exchange/wireless/ByteBuffer.h"
#include "exchange/wireless/Packet.h"
#include "exchange/wireless/WirelessClient.h"
#include "exchange/wireless/WirelessSocket.h"
#include "platform/crypt/DataProtection.h"
#include "platform/mfc/Profile.h"
#include "platform/mfc/Services.h"
#include "platform/mfc/StringTable.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QTimer>

#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <malloc.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace {

enum : UINT {
    kMsgClosed = 9101,
    kMsgStarting = 9112,
    kMsgStopping = 9113,
    kMsgPasswordUnreadable = 9143,
    kMsgCannotListen = 9144,
    kMsgPasswordNotStored = 9145,
    kMsgFailedLogins = 9148,
    kMsgNoDescriptors = 9149,
    kMsgTooManyPending = 9150,
    kMsgPendingCap = 9154,
    kMsgQueuedCap = 9155,
    kMsgPendingTotal = 9156,
};

// The clients deleted after which the pump gives the freed heap back to the system, once
// they are also at least as many as those still connected.
constexpr size_t kTrimAfterClientsGone = 1000;

// How long the listener rests when no descriptor is left for a connection.
constexpr int kAcceptRestMs = 200;
// Connections refused at a cap are closed at once, and their peers may come straight back:
// after a round of accepts that refused any (or this many, a few more than the listen
// backlog holds), the listener rests this long, so that refusals cost the server a bounded
// number of accepts a second however fast the refused come back; the others waiting
// meanwhile are accepted after the rest.
constexpr int kRefusedPerRound = 16;
constexpr int kRefusedRestMs = 50;
// The longest one step of giving back the mappings the clients let go goes on.
constexpr auto kReleaseBite = std::chrono::microseconds(500);
// The longest one slice of the pump goes on (a client with an upload waiting costs the pump
// far more than an idle one whose clock came due).
constexpr auto kPollSliceTime = std::chrono::microseconds(100);

constexpr DWORD kFirstLoginDelay = 1000;
constexpr DWORD kMostLoginDelay = 60000;
constexpr DWORD kSummaryPeriod = 60000;
// Lines that one cause repeats are written at most once in this time.
constexpr DWORD kRepeatPeriod = 1000;
// The Unit IDs remembered per address as having logged in from it.
constexpr size_t kKnownUnitsPerAddress = 16;
// An address without attempts for this long starts afresh.
constexpr DWORD kForgetLogins = 600000;

const QString kSection = QStringLiteral("Wireless");

QString Message(UINT id, std::initializer_list<FormatArg> args = {}) {
    return FormatText(WirelessText(id), args.begin(), args.size());
}

// The calling thread's own time.
std::chrono::nanoseconds ThreadTime() noexcept {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

// The line of a run of repeated ones: the last of them, with the count of the others.
QString CountedLine(const QString& last, int count) {
    return count == 1 ? last : last + QStringLiteral(" (and %1 more like it)").arg(count - 1);
}

// The wait of the n-th attempt past the limit (n from 1).
DWORD LoginDelay(int n) {
    return n > 7 ? kMostLoginDelay : std::min(kMostLoginDelay, kFirstLoginDelay << (n - 1));
}


}  // namespace

CWireless::CWireless() {
    m_settings.enabled = GetProfileInt(kSection, QStringLiteral("Enabled"), 0) != 0;
    m_settings.port = int(GetProfileInt(kSection, QStringLiteral("Port"), 2001));
    m_settings.encryption = GetProfileInt(kSection, QStringLiteral("Encryption"), 0) != 0;
    m_idleTimeout = GetProfileInt(kSection, QStringLiteral("IdleTimeout"), 140000);
    m_idlePing = GetProfileInt(kSection, QStringLiteral("IdlePing"), 40000);
    m_pendingPerAddress =
        std::max(1, int(GetProfileInt(kSection, QStringLiteral("PendingPerAddress"), 64)));
    m_pendingTotalSetting = int(GetProfileInt(kSection, QStringLiteral("PendingTotal"), 0));
    m_silentTimeout = GetProfileInt(kSection, QStringLiteral("SilentTimeout"), 10000);
    m_queuedCap = std::max<size_t>(
        1u << 20, GetProfileInt(kSection, QStringLiteral("QueuedTotal"), 256u << 20));
    m_failedLoginLimit =
        std::max(0, int(GetProfileInt(kSection, QStringLiteral("FailedLoginLimit"), 5)));
    m_waitingLoginsPerAddress =
        std::max(1, int(GetProfileInt(kSection, QStringLiteral("WaitingLoginsPerAddress"), 4)));
    m_logPath = GetProfileString(kSection, QStringLiteral("LogFile"));
    QByteArray stored;
    if (GetProfileBinary(kSection, QStringLiteral("Password"), &stored)) {
        QByteArray clear;
        if (UnprotectData(stored, &clear)) {
            m_settings.password = QString::fromUtf8(clear);
        } else {
            // Not the empty password: that would let every handheld in.
            m_passwordUnreadable = true;
        }
        std::fill(clear.begin(), clear.end(), '\0');
    }
    m_folder = QCoreApplication::applicationDirPath();
}

CWireless::~CWireless() {
    Stop();
    // The server goes with the program: no handler runs any more.
    m_running = 0;
    while (!m_clients.empty()) Erase(m_clients.begin());
}

void CWireless::SetProgram(const QString& version, const QString& folder) {
    m_version = version;
    m_folder = folder;
}

void CWireless::AddObserver(CWirelessObserver* observer) {
    if (std::find(m_observers.begin(), m_observers.end(), observer) == m_observers.end())
        m_observers.push_back(observer);
}

void CWireless::RemoveObserver(CWirelessObserver* observer) {
    m_observers.erase(std::remove(m_observers.begin(), m_observers.end(), observer),
                      m_observers.end());
}

// ---- start and stop ----

BOOL CWireless::Start() {
    if (!m_settings.enabled) return TRUE;
    Stop();
    Log(Message(kMsgStarting));
    if (m_passwordUnreadable) {
        Log(Message(kMsgPasswordUnreadable));
        return FALSE;
    }
    int error = 0;
    const int s =
        WirelessSocket::ListenOrFail(uint16_t(m_settings.port & 0xFFFF), m_address, &error);
    if (s < 0) {
        Log(Message(kMsgCannotListen,
                    {m_settings.port & 0xFFFF, QString::fromLocal8Bit(std::strerror(error))}));
        return FALSE;
    }
    m_listener = s;
    MappingRelease::Hold();
    m_pendingTotal = m_pendingTotalSetting;
    if (m_pendingTotal <= 0) {
        // Well under the descriptor limit: connections that never log in cannot take every
        // descriptor from the handhelds that do.
        rlimit lim{};
        const rlim_t most = getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY
                                ? lim.rlim_cur
                                : 1024;
        m_pendingTotal = int(std::clamp<rlim_t>(most / 4, 16, 1 << 20));
    }
    // Made with the listener: when it is needed no descriptor may be left for anything new.
    m_acceptRest = std::make_unique<QTimer>();
    m_acceptRest->setSingleShot(true);
    QObject::connect(m_acceptRest.get(), &QTimer::timeout, [this] {
        if (m_acceptNotifier) m_acceptNotifier->SetReadWanted(true);
    });
    m_trimTimer = std::make_unique<QTimer>();
    m_trimTimer->setSingleShot(true);
    m_trimTimer->setInterval(0);
    QObject::connect(m_trimTimer.get(), &QTimer::timeout, [this] { ReturnFreedMemory(); });
    m_pollRest = std::make_unique<QTimer>();
    m_pollRest->setSingleShot(true);
    m_pollRest->setInterval(0);
    QObject::connect(m_pollRest.get(), &QTimer::timeout, [this] { PollSlice(); });
    m_repeatTimer = std::make_unique<QTimer>();
    m_repeatTimer->setSingleShot(true);
    m_repeatTimer->setInterval(int(kRepeatPeriod));
    QObject::connect(m_repeatTimer.get(), &QTimer::timeout, [this] { FlushRepeats(false); });
    m_acceptNotifier =
        std::make_unique<CSocketNotifier>(s, CSocketNotifier::kListening, [this](int, int event) {
            if (event == FD_ACCEPT) OnAccept();
        });
    return TRUE;
}

void CWireless::Stop() {
    if (m_listener < 0) return;
    FlushRepeats(true);
    Log(Message(kMsgStopping));
    m_acceptRest.reset();
    m_pollRest.reset();
    m_trimTimer.reset();
    m_acceptNotifier.reset();
    m_outOfDescriptors = false;
    WirelessSocket::Close(m_listener);
    m_listener = -1;
    for (Iter it = m_clients.begin(); it != m_clients.end();) {
        Iter next = std::next(it);
        Remove(it);
        it = next;
    }
    NotifyClientsChanged(nullptr);
    // What they let go is given back now (those still in a handler let go of theirs when
    // they are deleted).
    MappingRelease::Unhold();
}

uint16_t CWireless::GetListeningPort() const noexcept {
    return m_listener < 0 ? 0 : WirelessSocket::LocalPort(m_listener);
}

// ---- accept and socket events ----

void CWireless::OnAccept() {
    if (m_listener < 0) return;
    // Every pending connection: the notifier reports a listening socket once
    // for all of them.
    int refused = 0;
    const auto refuse = [&](int s) {
        WirelessSocket::Close(s);
        return ++refused >= kRefusedPerRound;
    };
    for (;;) {
        sockaddr_in peer{};
        const int s = WirelessSocket::Accept(m_listener, &peer);
        if (s < 0) {
            const int error = errno;
            if (error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM) {
                // The connection stays in the backlog; the listener stays readable.
                if (!m_outOfDescriptors)
                    Log(Message(kMsgNoDescriptors, {QString::fromLocal8Bit(std::strerror(error))}));
                m_outOfDescriptors = true;
                RestListener(kAcceptRestMs);
            } else if (refused > 0) {
                RestListener(kRefusedRestMs);
            }
            return;
        }
        m_outOfDescriptors = false;
        const uint32_t address = ntohl(peer.sin_addr.s_addr);
        int& waiting = m_pending[address];
        if (waiting >= m_pendingPerAddress) {
            bool& refusing = m_refusing[address];
            if (!refusing) Log(Message(kMsgTooManyPending, {AddressText(address), waiting}));
            refusing = true;
            if (refuse(s)) {
                RestListener(kRefusedRestMs);
                return;
            }
            continue;
        }
        if (int(m_pendingOrder.size()) >= m_pendingTotal) {
            if (waiting > 0) {
                // At the cap an address that has one waiting already gets no more: closed
                // at once, it costs next to nothing however fast it comes back.
                LogRepeated(
                    kMsgPendingTotal, QString(),
                    Message(kMsgPendingTotal, {AddressText(address), int(m_pendingOrder.size())}));
                if (refuse(s)) {
                    RestListener(kRefusedRestMs);
                    return;
                }
                continue;
            }
            MakePendingRoom();
        }
        ++waiting;
        m_refusing.erase(address);
        // Frames are small and answered one by one: none may wait for the
        // previous one's acknowledgement.
        const int one = 1;
        setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        m_clients.push_back(Entry{});
        Iter it = std::prev(m_clients.end());
        it->client = std::make_unique<CWirelessClient>(this, s, peer);
        it->pending = true;
        it->pendingAt = m_pendingOrder.insert(m_pendingOrder.end(), it);
        const uint32_t id = m_nextId++;
        if (m_nextId == 0) m_nextId = 1;
        it->client->SetClientId(id);
        it->notifier = std::make_unique<CSocketNotifier>(
            s, CSocketNotifier::kConnection,
            [this](int socket, int event) { OnClientSocketEvent(socket, event); });
        m_bySocket[s] = it;
        m_byId[id] = it;
        NotifyClientsChanged(it->client.get());
    }
}

void CWireless::MakePendingRoom() {
    // From the address that holds the most: the others keep theirs, and the one closed
    // does not make room for its own address to come back.
    int most = 0;
    for (const auto& [address, count] : m_pending) most = std::max(most, count);
    Iter victim = m_clients.end();
    for (Iter candidate : m_pendingOrder) {
        if (candidate->busy || candidate->doomed ||
            m_pending[candidate->client->PeerAddress()] != most)
            continue;
        if (!candidate->client->HasReceived()) {
            victim = candidate;
            break;
        }
        if (victim == m_clients.end()) victim = candidate;
    }
    if (victim == m_clients.end()) return;
    victim->client->LogRepeatedF(kMsgPendingCap, QString(), {int(m_pendingOrder.size())});
    Uncount(*victim);
    Remove(victim);
    NotifyClientsChanged(nullptr);
}

void CWireless::RestListener(int ms) {
    if (!m_acceptNotifier) return;
    m_acceptNotifier->SetReadWanted(false);
    m_acceptRest->start(ms);
}

void CWireless::Uncount(Entry& e) {
    if (!e.pending) return;
    e.pending = false;
    m_pendingOrder.erase(e.pendingAt);
    auto found = m_pending.find(e.client->PeerAddress());
    if (found != m_pending.end() && --found->second <= 0) m_pending.erase(found);
}

void CWireless::OnClientSocketEvent(int socket, int event) {
    auto found = m_bySocket.find(socket);
    if (found == m_bySocket.end()) return;
    Iter it = found->second;
    RunGuarded(it, [&](CWirelessClient& c) { return c.OnSocketEvent(event); });
}

void CWireless::OnQueuedChanged(CWirelessClient*, ptrdiff_t delta) noexcept {
    m_queued = size_t(ptrdiff_t(m_queued) + delta);
    if (m_queued <= m_queuedCap || delta < 0) return;
    // Not here: the client that queued is inside its own handler, or the pathway's.
    if (!m_queuedCapTimer) {
        m_queuedCapTimer = std::make_unique<QTimer>();
        m_queuedCapTimer->setSingleShot(true);
        m_queuedCapTimer->setInterval(0);
        QObject::connect(m_queuedCapTimer.get(), &QTimer::timeout, [this] { CapQueued(); });
    }
    if (!m_queuedCapTimer->isActive()) m_queuedCapTimer->start();
}

void CWireless::CapQueued() {
    if (m_queued <= m_queuedCap) return;
    const DWORD now = GetTickCount();
    struct Reader {
        Iter it;
        DWORD idle;  // since its peer last took any of its answers
        size_t queued;
    };
    std::vector<Reader> readers;
    for (Iter it = m_clients.begin(); it != m_clients.end(); ++it) {
        if (it->doomed || it->client->QueuedBytes() == 0) continue;
        readers.push_back({it, DWORD(now - it->client->LastTaken()), it->client->QueuedBytes()});
    }
    // The slowest first: the one whose peer has taken nothing for longest, then the most
    // queued.
    std::sort(readers.begin(), readers.end(), [](const Reader& a, const Reader& b) {
        return a.idle != b.idle ? a.idle > b.idle : a.queued > b.queued;
    });
    size_t left = m_queued;
    for (const Reader& r : readers) {
        if (left <= m_queuedCap) break;
        left -= std::min(left, r.queued);
        r.it->client->LogRepeatedF(kMsgQueuedCap, QString(), {int(m_queuedCap >> 10)});
        Remove(r.it);
    }
    NotifyClientsChanged(nullptr);
}

void CWireless::ResumeClient(CWirelessClient* client) {
    auto found = m_bySocket.find(client->GetSocket());
    if (found == m_bySocket.end() || found->second->client.get() != client) return;
    RunGuarded(found->second, [](CWirelessClient& c) { return c.Resume(); });
}

template <class F>
void CWireless::RunGuarded(Iter it, F&& handler) {
    if (it->doomed) return;
    if (it->busy) {
        // A modal loop inside this client's handler: its socket must not keep
        // waking the loop until the handler is done.
        it->notifier->SetSuspended(true);
        it->heldOff = true;
        return;
    }
    it->busy = true;
    ++m_running;
    const BOOL ok = handler(*it->client);
    --m_running;
    Done(it, ok);
    Sweep();
}

// After a handler of the client: FALSE, or a removal asked for meanwhile,
// removes it; otherwise its notifier reports again.
void CWireless::Done(Iter it, BOOL ok) {
    it->busy = false;
    if (it->client->IsAuthenticated()) Uncount(*it);
    if (!ok || it->doomed) {
        it->doomed = false;
        const bool atOnce = m_running == 0;
        Remove(it);
        // Deleted now: the windows must drop it (a deferred removal tells
        // them from the sweep).
        if (atOnce) NotifyClientsChanged(nullptr);
        return;
    }
    if (it->heldOff) {
        it->heldOff = false;
        it->notifier->SetSuspended(false);
    }
    if (it->client->HasPendingSend()) it->notifier->SetWriteWanted(true);
    it->notifier->SetReadWanted(!it->client->IsReadPaused());
    GiveBackSoon();  // a buffer that shrank
}

void CWireless::GiveBackSoon() {
    if (MappingRelease::Waiting() > 0 && m_trimTimer && !m_trimTimer->isActive())
        m_trimTimer->start();
}

void CWireless::Remove(Iter it) {
    if (it->doomed) return;
    if (m_running > 0) {
        // A handler runs (perhaps this client's own, or the pump is going
        // through the list): the client stays until it is done.
        it->doomed = true;
        it->client->Abandon();
        it->notifier->SetSuspended(true);
        m_doomedIds.push_back(it->client->GetClientId());
        return;
    }
    Erase(it);
}

void CWireless::Erase(Iter it) {
    CWirelessClient* client = it->client.get();
    if (m_pollNext == it) ++m_pollNext;
    Uncount(*it);
    it->notifier.reset();
    m_bySocket.erase(client->GetSocket());
    m_byId.erase(client->GetClientId());
    std::unique_ptr<CWirelessClient> gone = std::move(it->client);
    m_clients.erase(it);
    gone.reset();
    ++m_clientsGone;
    GiveBackSoon();
}

void CWireless::Sweep() {
    if (m_running > 0 || m_doomedIds.empty()) return;
    std::vector<uint32_t> ids;
    ids.swap(m_doomedIds);
    bool any = false;
    for (uint32_t id : ids) {
        const auto found = m_byId.find(id);
        if (found == m_byId.end() || !found->second->doomed)
            continue;  // gone already, or kept after all
        if (found->second->busy) {
            m_doomedIds.push_back(id);  // its handler is still under way
            continue;
        }
        Erase(found->second);
        any = true;
    }
    if (any) NotifyClientsChanged(nullptr);
}

void CWireless::PollClients() {
    if (m_pollNext == m_clients.end()) m_pollNext = m_clients.begin();  // a new pass
    PollSlice();
}

void CWireless::PollSlice() {
    // Connections that came together come due together (their activity clocks, the
    // keep-alive): thousands of them in one go would keep an accept or an upload waiting
    // for the whole pass.
    bool removed = false;
    bool erased = false;
    const DWORD now = GetTickCount();
    const auto start = std::chrono::steady_clock::now();
    const std::chrono::nanoseconds work = ThreadTime();
    const auto deadline = start + kPollSliceTime;
    int handled = 0;
    int looked = 0;
    ++m_running;  // nothing leaves the list while it is walked
    // The time is read after every client looked at, handled or not: a look at thousands of
    // idle clocks costs as much as handling a few.
    while (m_pollNext != m_clients.end() && handled < kPollSlice &&
           (looked == 0 || std::chrono::steady_clock::now() < deadline)) {
        const Iter it = m_pollNext++;
        ++looked;
        // An idle connection costs the pump a look at its clock: its socket reports what
        // its peer sends.
        if (it->busy || it->doomed || !it->client->IsPollDue(now)) continue;
        ++handled;
        it->busy = true;
        const BOOL ok = it->client->Poll();
        if (!ok || it->doomed) removed = true;
        Done(it, ok);  // m_running > 0: a removal is only marked
        // One that goes is deleted now, within this look, so that the slice's bound covers
        // it too: a sweep of the hundreds that went together would not be bounded.
        if (it->doomed && !it->busy && m_running == 1) {
            Erase(it);
            erased = true;
        }
    }
    --m_running;
    Sweep();
    if ((removed && m_running > 0) || erased) NotifyClientsChanged(nullptr);
    m_longestSlice = std::max(m_longestSlice, std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                  std::chrono::steady_clock::now() - start));
    m_longestSliceWork = std::max(m_longestSliceWork, ThreadTime() - work);
    if (m_pollNext != m_clients.end()) {
        if (m_pollRest && !m_pollRest->isActive()) m_pollRest->start();
        return;
    }
    SweepLogins(GetTickCount());
    FlushRepeats(false);
    // Not inside the pass: it costs milliseconds among thousands of connections, and the
    // events waiting go first.
    if (m_clientsGone >= kTrimAfterClientsGone && m_clientsGone >= m_clients.size() &&
        m_trimTimer && !m_trimTimer->isActive())
        m_trimTimer->start();
}

void CWireless::ReturnFreedMemory() {
    // First the mappings the clients let go, a bite at a time: the events waiting go between
    // the bites, and no pump slice waits for them.
    if (MappingRelease::UnmapSome(kReleaseBite) > 0) {
        m_trimTimer->start();
        return;
    }
    // The allocator keeps what many connections freed for the process; once enough have
    // gone, it goes back to the system. Giving it back costs a system call for each stretch
    // of freed memory between those still in use, tens of milliseconds among thousands of
    // connections: while more stay than went, what they left is not worth it.
    if (m_clientsGone < kTrimAfterClientsGone || m_clientsGone < m_clients.size()) return;
    m_clientsGone = 0;
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

// ---- failed logins ----

namespace {

bool IsKnownUnit(const std::vector<QString>& known, const QString& unit) {
    return !unit.isEmpty() && std::any_of(known.begin(), known.end(), [&](const QString& k) {
        return k.compare(unit, Qt::CaseInsensitive) == 0;
    });
}

}  // namespace

bool CWireless::AdmitLoginAttempt(uint32_t address, const QString& unitId) noexcept {
    const DWORD now = GetTickCount();
    LoginRecord& r = m_logins[address];
    r.lastAt = now;
    // A wrong one holds its place until its answer is due, whether or not its connection
    // waits for it: closing and trying again does not get an answer sooner.
    r.waiting.erase(
        std::remove_if(r.waiting.begin(), r.waiting.end(),
                       [now](const LoginRecord::Waiting& w) { return int32_t(now - w.due) >= 0; }),
        r.waiting.end());
    // A Unit ID that logged in from here before has places of its own: a guesser under
    // other names does not keep that handheld out.
    const QString unit = IsKnownUnit(r.known, unitId) ? unitId : QString();
    const auto taken =
        std::count_if(r.waiting.begin(), r.waiting.end(), [&](const LoginRecord::Waiting& w) {
            return w.unit.compare(unit, Qt::CaseInsensitive) == 0;
        });
    return int(taken) < m_waitingLoginsPerAddress;
}

DWORD CWireless::OnLoginChecked(uint32_t address, const QString& unitId, bool ok,
                                bool* summed) noexcept {
    *summed = false;
    const DWORD now = GetTickCount();
    LoginRecord& r = m_logins[address];
    r.lastAt = now;
    const bool known = IsKnownUnit(r.known, unitId);
    if (ok) {
        // The right password never waits, nor does it make the guesses cheaper.
        if (!known && !unitId.isEmpty()) {
            if (r.known.size() >= kKnownUnitsPerAddress) r.known.erase(r.known.begin());
            r.known.push_back(unitId);
        }
        return 0;
    }
    ++r.failures;
    if (r.failures <= m_failedLoginLimit) return 0;
    const DWORD wait = LoginDelay(r.failures - m_failedLoginLimit);
    r.waiting.push_back({now + wait, known ? unitId : QString()});
    if (r.unlogged++ == 0) r.windowStart = now;
    *summed = true;
    return wait;
}

void CWireless::SweepLogins(DWORD now) {
    for (auto it = m_logins.begin(); it != m_logins.end();) {
        LoginRecord& r = it->second;
        if (r.unlogged > 0 && DWORD(now - r.windowStart) >= kSummaryPeriod) {
            // The wait the next wrong one gets.
            const int next = std::max(1, r.failures + 1 - m_failedLoginLimit);
            Log(Message(kMsgFailedLogins,
                        {AddressText(it->first), r.unlogged, int(LoginDelay(next) / 1000)}));
            r.unlogged = 0;
        }
        const bool answered =
            std::all_of(r.waiting.begin(), r.waiting.end(),
                        [now](const LoginRecord::Waiting& w) { return int32_t(now - w.due) >= 0; });
        if (r.unlogged == 0 && DWORD(now - r.lastAt) >= kForgetLogins && answered)
            it = m_logins.erase(it);
        else
            ++it;
    }
}

// ---- clients ----

std::vector<CWirelessClient*> CWireless::Clients() const {
    std::vector<CWirelessClient*> list;
    list.reserve(m_clients.size());
    for (const Entry& e : m_clients)
        if (!e.doomed) list.push_back(e.client.get());
    return list;
}

size_t CWireless::ClientCount() const noexcept {
    size_t n = 0;
    for (const Entry& e : m_clients) n += e.doomed ? 0 : 1;
    return n;
}

CWirelessClient* CWireless::ClientById(uint32_t id) const {
    auto it = m_byId.find(id);
    return it == m_byId.end() || it->second->doomed ? nullptr : it->second->client.get();
}

CWirelessClient* CWireless::FindClient(const QString& unitId) const {
    for (const Entry& e : m_clients)
        if (!e.doomed && e.client->GetUnitId().compare(unitId, Qt::CaseInsensitive) == 0)
            return e.client.get();
    return nullptr;
}

BOOL CWireless::SendSessionToAll(CSession* session) { return SendToAllClients(session) > 0; }

CWirelessClient* CWireless::PickRandomClient() const {
    std::vector<CWirelessClient*> ready;
    for (const Entry& e : m_clients)
        if (!e.doomed && e.client->IsAuthenticated()) ready.push_back(e.client.get());
    if (ready.empty()) return nullptr;
    return ready[size_t(CrtRand()) % ready.size()];
}

BOOL CWireless::Disconnect(CWirelessClient* client) {
    return client ? Disconnect(client->GetClientId()) : FALSE;
}

BOOL CWireless::Disconnect(uint32_t clientId) {
    auto found = m_byId.find(clientId);
    if (found == m_byId.end() || found->second->doomed) return FALSE;
    Iter it = found->second;
    it->client->LogF(kMsgClosed);
    Remove(it);
    NotifyClientsChanged(nullptr);
    return TRUE;
}

// ---- settings ----

BOOL CWireless::Configure() {
    if (!m_configure) return FALSE;
    CWirelessSettings edited = m_settings;
    if (!m_configure(edited)) return FALSE;
    WriteProfileInt(kSection, QStringLiteral("Enabled"), edited.enabled ? 1 : 0);
    WriteProfileInt(kSection, QStringLiteral("Port"), edited.port);
    WriteProfileInt(kSection, QStringLiteral("Encryption"), edited.encryption ? 1 : 0);
    QByteArray clear = edited.password.toUtf8();
    QByteArray sealed;
    if (ProtectData(clear, &sealed))
        WriteProfileBinary(kSection, QStringLiteral("Password"), sealed);
    else
        Log(Message(kMsgPasswordNotStored));
    std::fill(clear.begin(), clear.end(), '\0');
    // The password given now is in effect, stored or not.
    m_settings = edited;
    m_passwordUnreadable = false;
    Stop();
    return Start();
}

BOOL CWireless::ShowClientProperties(uint32_t clientId) {
    if (!m_properties || !ClientById(clientId)) return FALSE;
    m_properties(*this, clientId);
    return TRUE;
}

void CWireless::SetLogFile(const QString& path) {
    // The same path chosen again after a failed open is tried again at once.
    if (path == m_logPath && !m_logFileFailed) return;
    m_logFile.close();
    m_logFileFailed = false;
    m_logPath = path;
}

// ---- the log ----

void CWireless::Log(const QString& text) noexcept {
    // A copy: an observer may remove itself while it is told.
    const std::vector<CWirelessObserver*> observers = m_observers;
    for (CWirelessObserver* o : observers) o->OnWirelessLog(text);
    WriteLogFile(text);
}

void CWireless::LogRepeated(UINT kind, const QString& cause, const QString& text) noexcept {
    const DWORD now = GetTickCount();
    Repeat& r = m_repeats[std::make_pair(kind, cause)];
    if (r.started && DWORD(now - r.since) < kRepeatPeriod) {
        ++r.count;
        r.last = text;
        if (m_repeatTimer && !m_repeatTimer->isActive()) m_repeatTimer->start();
        return;
    }
    if (r.started && r.count > 0) {
        // The second is over but its count is not written yet (the timer comes late on a
        // busy loop): this line goes out with the count of those held back.
        const QString line = CountedLine(text, r.count + 1);
        r.since = now;
        r.count = 0;
        r.last.clear();
        Log(line);
        return;
    }
    r.started = true;
    r.since = now;
    r.count = 0;
    r.last.clear();
    Log(text);
}

void CWireless::FlushRepeats(bool all) {
    const DWORD now = GetTickCount();
    std::vector<QString> lines;
    for (auto it = m_repeats.begin(); it != m_repeats.end();) {
        Repeat& r = it->second;
        if (!all && DWORD(now - r.since) < kRepeatPeriod) {
            ++it;
            continue;
        }
        if (r.count == 0) {
            it = m_repeats.erase(it);  // a quiet second: the next one goes out at once
            continue;
        }
        lines.push_back(CountedLine(r.last, r.count));
        r.since = now;
        r.count = 0;
        r.last.clear();
        ++it;
    }
    for (const QString& line : lines) Log(line);
    if (m_repeatTimer && !m_repeats.empty() && !m_repeatTimer->isActive()) m_repeatTimer->start();
}

// The file stays open between lines; a line finds it again when it was moved
// or deleted meanwhile (a new one is made under the path), and after a failed
// open the next line tries again, at most once a second.
void CWireless::WriteLogFile(const QString& text) {
    if (m_logPath.isEmpty()) return;
    if (m_logFile.isOpen()) {
        struct stat named {
        }, open{};
        if (::stat(QFile::encodeName(m_logPath).constData(), &named) != 0 ||
            ::fstat(m_logFile.handle(), &open) != 0 || named.st_dev != open.st_dev ||
            named.st_ino != open.st_ino)
            m_logFile.close();
    }
    if (!m_logFile.isOpen()) {
        const DWORD now = GetTickCount();
        if (m_logFileFailed && now - m_logFileFailedAt < 1000)
            return;  // the window still has the line
        m_logFile.setFileName(m_logPath);
        if (!m_logFile.open(QIODevice::ReadWrite)) {
            m_logFileFailed = true;
            m_logFileFailedAt = now;
            return;
        }
        m_logFileFailed = false;
        m_logFile.seek(m_logFile.size());
    }
    const QDateTime now = QDateTime::currentDateTime();
    const QString line = now.toString(QStringLiteral("yyyy-M-d")) + u' ' +
                         now.toString(QStringLiteral("HH:mm")) + QStringLiteral(" : ") + text +
                         QStringLiteral("\r\n");
    m_logFile.write(line.toUtf8());
    m_logFile.flush();
}

void CWireless::NotifyClientsChanged(CWirelessClient* client) noexcept {
    const uint32_t id = client ? client->GetClientId() : 0;
    const std::vector<CWirelessObserver*> observers = m_observers;
    for (CWirelessObserver* o : observers) o->OnClientsChanged(id);
}

void CWireless::OnClientGone(CWirelessClient* client) noexcept {
    const std::vector<CWirelessObserver*> observers = m_observers;
    for (CWirelessObserver* o : observers) o->OnClientGone(client->GetClientId());
}

void CWireless::OnSessionDelivered(CWirelessClient* client, const QString& projectName,
                                   uint32_t projectId, const GUID& guid) noexcept {
    if (CQuartoProject* project = FindOpenProjectWithId(m_desktop, projectName, projectId))
        if (CDataPathway* pathway = CDataPathway::Of(project)) pathway->OnSessionAccepted(guid);
    const std::vector<CWirelessObserver*> observers = m_observers;
    for (CWirelessObserver* o : observers) o->OnSessionAccepted(client->GetClientId(), guid);
}

// ---- packets ----

BOOL CWireless::OnPacket(CWirelessClient& client, CPacket& packet) {
    switch (packet.m_nType) {
    case 5: return client.OnNewUnitId(packet);
    case 11: return client.OnProjectStatus(packet);
    case 13: return client.OnProjectRequest(packet);
    case 15: return client.OnProjectAccepted(packet);
    case 21: return client.OnSessionUpload(packet);
    case 24: return client.OnSessionAccepted(packet);
    case 32: return client.OnPushRequest(packet);
    case 41: return client.OnTelegram(packet);
    case 52: return client.OnUpgradeRequest(packet);
    default: break;
    }
    if (packet.m_nType >= 61 && packet.m_nType <= 68) {
        // The activity state shows remote assistance whether or not a remote
        // screen window is open.
        if (packet.m_nType == 68) {
            if (!client.OnRemoteAssistance(packet)) return FALSE;
            packet.SeekToBegin();
        }
        return m_remoteScreen ? m_remoteScreen->OnPacket(client, packet) : TRUE;
    }
    return TRUE;
}

// ---- the data pathway's dispatch ----

BOOL CWireless::SendToRandomClient(CQuartoProject*, CSession* session) {
    CWirelessClient* client = PickRandomClient();
    return client && client->SendSession(session);
}

int CWireless::SendToAllClients(CSession* session) {
    int sent = 0;
    for (CWirelessClient* c : Clients())
        if (c->IsAuthenticated() && c->SendSession(session)) ++sent;
    return sent;
}

BOOL CWireless::SendToUnit(const QString& unitId, CSession* session) {
    CWirelessClient* client = FindClient(unitId);
    return client && client->SendSession(session);
}
