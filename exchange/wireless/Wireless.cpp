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
    settings_.enabled = GetProfileInt(kSection, QStringLiteral("Enabled"), 0) != 0;
    settings_.port = int(GetProfileInt(kSection, QStringLiteral("Port"), 2001));
    settings_.encryption = GetProfileInt(kSection, QStringLiteral("Encryption"), 0) != 0;
    idleTimeout_ = GetProfileInt(kSection, QStringLiteral("IdleTimeout"), 140000);
    idlePing_ = GetProfileInt(kSection, QStringLiteral("IdlePing"), 40000);
    pendingPerAddress_ =
        std::max(1, int(GetProfileInt(kSection, QStringLiteral("PendingPerAddress"), 64)));
    pendingTotalSetting_ = int(GetProfileInt(kSection, QStringLiteral("PendingTotal"), 0));
    silentTimeout_ = GetProfileInt(kSection, QStringLiteral("SilentTimeout"), 10000);
    queuedCap_ = std::max<size_t>(
        1u << 20, GetProfileInt(kSection, QStringLiteral("QueuedTotal"), 256u << 20));
    failedLoginLimit_ =
        std::max(0, int(GetProfileInt(kSection, QStringLiteral("FailedLoginLimit"), 5)));
    waitingLoginsPerAddress_ =
        std::max(1, int(GetProfileInt(kSection, QStringLiteral("WaitingLoginsPerAddress"), 4)));
    logPath_ = GetProfileString(kSection, QStringLiteral("LogFile"));
    QByteArray stored;
    if (GetProfileBinary(kSection, QStringLiteral("Password"), &stored)) {
        QByteArray clear;
        if (UnprotectData(stored, &clear)) {
            settings_.password = QString::fromUtf8(clear);
        } else {
            // Not the empty password: that would let every handheld in.
            passwordUnreadable_ = true;
        }
        std::fill(clear.begin(), clear.end(), '\0');
    }
    folder_ = QCoreApplication::applicationDirPath();
}

CWireless::~CWireless() {
    Stop();
    // The server goes with the program: no handler runs any more.
    running_ = 0;
    while (!clients_.empty())
        Erase(clients_.begin());
}

void CWireless::SetProgram(const QString& version, const QString& folder) {
    version_ = version;
    folder_ = folder;
}

void CWireless::AddObserver(CWirelessObserver* observer) {
    if (std::find(observers_.begin(), observers_.end(), observer) == observers_.end())
        observers_.push_back(observer);
}

void CWireless::RemoveObserver(CWirelessObserver* observer) {
    observers_.erase(std::remove(observers_.begin(), observers_.end(), observer),
                     observers_.end());
}

// ---- start and stop ----

BOOL CWireless::Start() {
    if (!settings_.enabled)
        return TRUE;
    Stop();
    Log(Message(kMsgStarting));
    if (passwordUnreadable_) {
        Log(Message(kMsgPasswordUnreadable));
        return FALSE;
    }
    int error = 0;
    const int s = WirelessSocket::ListenOrFail(uint16_t(settings_.port & 0xFFFF), address_, &error);
    if (s < 0) {
        Log(Message(kMsgCannotListen,
                    {settings_.port & 0xFFFF, QString::fromLocal8Bit(std::strerror(error))}));
        return FALSE;
    }
    listener_ = s;
    MappingRelease::Hold();
    pendingTotal_ = pendingTotalSetting_;
    if (pendingTotal_ <= 0) {
        // Well under the descriptor limit: connections that never log in cannot take every
        // descriptor from the handhelds that do.
        rlimit lim{};
        const rlim_t most = getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY
                                ? lim.rlim_cur
                                : 1024;
        pendingTotal_ = int(std::clamp<rlim_t>(most / 4, 16, 1 << 20));
    }
    // Made with the listener: when it is needed no descriptor may be left for anything new.
    acceptRest_ = std::make_unique<QTimer>();
    acceptRest_->setSingleShot(true);
    QObject::connect(acceptRest_.get(), &QTimer::timeout, [this] {
        if (acceptNotifier_)
            acceptNotifier_->SetReadWanted(true);
    });
    trimTimer_ = std::make_unique<QTimer>();
    trimTimer_->setSingleShot(true);
    trimTimer_->setInterval(0);
    QObject::connect(trimTimer_.get(), &QTimer::timeout, [this] { ReturnFreedMemory(); });
    pollRest_ = std::make_unique<QTimer>();
    pollRest_->setSingleShot(true);
    pollRest_->setInterval(0);
    QObject::connect(pollRest_.get(), &QTimer::timeout, [this] {
        PollSlice();
    });
    repeatTimer_ = std::make_unique<QTimer>();
    repeatTimer_->setSingleShot(true);
    repeatTimer_->setInterval(int(kRepeatPeriod));
    QObject::connect(repeatTimer_.get(), &QTimer::timeout, [this] { FlushRepeats(false); });
    acceptNotifier_ = std::make_unique<CSocketNotifier>(
        s, CSocketNotifier::kListening, [this](int, int event) {
            if (event == FD_ACCEPT)
                OnAccept();
        });
    return TRUE;
}

void CWireless::Stop() {
    if (listener_ < 0)
        return;
    FlushRepeats(true);
    Log(Message(kMsgStopping));
    acceptRest_.reset();
    pollRest_.reset();
    trimTimer_.reset();
    acceptNotifier_.reset();
    outOfDescriptors_ = false;
    WirelessSocket::Close(listener_);
    listener_ = -1;
    for (Iter it = clients_.begin(); it != clients_.end();) {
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
    return listener_ < 0 ? 0 : WirelessSocket::LocalPort(listener_);
}

// ---- accept and socket events ----

void CWireless::OnAccept() {
    if (listener_ < 0)
        return;
    // Every pending connection: the notifier reports a listening socket once
    // for all of them.
    int refused = 0;
    const auto refuse = [&](int s) {
        WirelessSocket::Close(s);
        return ++refused >= kRefusedPerRound;
    };
    for (;;) {
        sockaddr_in peer{};
        const int s = WirelessSocket::Accept(listener_, &peer);
        if (s < 0) {
            const int error = errno;
            if (error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM) {
                // The connection stays in the backlog; the listener stays readable.
                if (!outOfDescriptors_)
                    Log(Message(kMsgNoDescriptors, {QString::fromLocal8Bit(std::strerror(error))}));
                outOfDescriptors_ = true;
                RestListener(kAcceptRestMs);
            } else if (refused > 0) {
                RestListener(kRefusedRestMs);
            }
            return;
        }
        outOfDescriptors_ = false;
        const uint32_t address = ntohl(peer.sin_addr.s_addr);
        int& waiting = pending_[address];
        if (waiting >= pendingPerAddress_) {
            bool& refusing = refusing_[address];
            if (!refusing)
                Log(Message(kMsgTooManyPending, {AddressText(address), waiting}));
            refusing = true;
            if (refuse(s)) {
                RestListener(kRefusedRestMs);
                return;
            }
            continue;
        }
        if (int(pendingOrder_.size()) >= pendingTotal_) {
            if (waiting > 0) {
                // At the cap an address that has one waiting already gets no more: closed
                // at once, it costs next to nothing however fast it comes back.
                LogRepeated(kMsgPendingTotal, QString(),
                            Message(kMsgPendingTotal,
                                    {AddressText(address), int(pendingOrder_.size())}));
                if (refuse(s)) {
                    RestListener(kRefusedRestMs);
                    return;
                }
                continue;
            }
            MakePendingRoom();
        }
        ++waiting;
        refusing_.erase(address);
        // Frames are small and answered one by one: none may wait for the
        // previous one's acknowledgement.
        const int one = 1;
        setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        clients_.push_back(Entry{});
        Iter it = std::prev(clients_.end());
        it->client = std::make_unique<CWirelessClient>(this, s, peer);
        it->pending = true;
        it->pendingAt = pendingOrder_.insert(pendingOrder_.end(), it);
        const uint32_t id = nextId_++;
        if (nextId_ == 0)
            nextId_ = 1;
        it->client->SetClientId(id);
        it->notifier = std::make_unique<CSocketNotifier>(
            s, CSocketNotifier::kConnection,
            [this](int socket, int event) { OnClientSocketEvent(socket, event); });
        bySocket_[s] = it;
        byId_[id] = it;
        NotifyClientsChanged(it->client.get());
    }
}

void CWireless::MakePendingRoom() {
    // From the address that holds the most: the others keep theirs, and the one closed
    // does not make room for its own address to come back.
    int most = 0;
    for (const auto& [address, count] : pending_)
        most = std::max(most, count);
    Iter victim = clients_.end();
    for (Iter candidate : pendingOrder_) {
        if (candidate->busy || candidate->doomed ||
            pending_[candidate->client->PeerAddress()] != most)
            continue;
        if (!candidate->client->HasReceived()) {
            victim = candidate;
            break;
        }
        if (victim == clients_.end())
            victim = candidate;
    }
    if (victim == clients_.end())
        return;
    victim->client->LogRepeatedF(kMsgPendingCap, QString(), {int(pendingOrder_.size())});
    Uncount(*victim);
    Remove(victim);
    NotifyClientsChanged(nullptr);
}

void CWireless::RestListener(int ms) {
    if (!acceptNotifier_)
        return;
    acceptNotifier_->SetReadWanted(false);
    acceptRest_->start(ms);
}

void CWireless::Uncount(Entry& e) {
    if (!e.pending)
        return;
    e.pending = false;
    pendingOrder_.erase(e.pendingAt);
    auto found = pending_.find(e.client->PeerAddress());
    if (found != pending_.end() && --found->second <= 0)
        pending_.erase(found);
}

void CWireless::OnClientSocketEvent(int socket, int event) {
    auto found = bySocket_.find(socket);
    if (found == bySocket_.end())
        return;
    Iter it = found->second;
    RunGuarded(it, [&](CWirelessClient& c) { return c.OnSocketEvent(event); });
}

void CWireless::OnQueuedChanged(CWirelessClient*, ptrdiff_t delta) noexcept {
    queued_ = size_t(ptrdiff_t(queued_) + delta);
    if (queued_ <= queuedCap_ || delta < 0)
        return;
    // Not here: the client that queued is inside its own handler, or the pathway's.
    if (!queuedCapTimer_) {
        queuedCapTimer_ = std::make_unique<QTimer>();
        queuedCapTimer_->setSingleShot(true);
        queuedCapTimer_->setInterval(0);
        QObject::connect(queuedCapTimer_.get(), &QTimer::timeout, [this] { CapQueued(); });
    }
    if (!queuedCapTimer_->isActive())
        queuedCapTimer_->start();
}

void CWireless::CapQueued() {
    if (queued_ <= queuedCap_)
        return;
    const DWORD now = GetTickCount();
    struct Reader {
        Iter it;
        DWORD idle;  // since its peer last took any of its answers
        size_t queued;
    };
    std::vector<Reader> readers;
    for (Iter it = clients_.begin(); it != clients_.end(); ++it) {
        if (it->doomed || it->client->QueuedBytes() == 0)
            continue;
        readers.push_back({it, DWORD(now - it->client->LastTaken()), it->client->QueuedBytes()});
    }
    // The slowest first: the one whose peer has taken nothing for longest, then the most
    // queued.
    std::sort(readers.begin(), readers.end(), [](const Reader& a, const Reader& b) {
        return a.idle != b.idle ? a.idle > b.idle : a.queued > b.queued;
    });
    size_t left = queued_;
    for (const Reader& r : readers) {
        if (left <= queuedCap_)
            break;
        left -= std::min(left, r.queued);
        r.it->client->LogRepeatedF(kMsgQueuedCap, QString(), {int(queuedCap_ >> 10)});
        Remove(r.it);
    }
    NotifyClientsChanged(nullptr);
}

void CWireless::ResumeClient(CWirelessClient* client) {
    auto found = bySocket_.find(client->GetSocket());
    if (found == bySocket_.end() || found->second->client.get() != client)
        return;
    RunGuarded(found->second, [](CWirelessClient& c) { return c.Resume(); });
}

template <class F>
void CWireless::RunGuarded(Iter it, F&& handler) {
    if (it->doomed)
        return;
    if (it->busy) {
        // A modal loop inside this client's handler: its socket must not keep
        // waking the loop until the handler is done.
        it->notifier->SetSuspended(true);
        it->heldOff = true;
        return;
    }
    it->busy = true;
    ++running_;
    const BOOL ok = handler(*it->client);
    --running_;
    Done(it, ok);
    Sweep();
}

// After a handler of the client: FALSE, or a removal asked for meanwhile,
// removes it; otherwise its notifier reports again.
void CWireless::Done(Iter it, BOOL ok) {
    it->busy = false;
    if (it->client->IsAuthenticated())
        Uncount(*it);
    if (!ok || it->doomed) {
        it->doomed = false;
        const bool atOnce = running_ == 0;
        Remove(it);
        // Deleted now: the windows must drop it (a deferred removal tells
        // them from the sweep).
        if (atOnce)
            NotifyClientsChanged(nullptr);
        return;
    }
    if (it->heldOff) {
        it->heldOff = false;
        it->notifier->SetSuspended(false);
    }
    if (it->client->HasPendingSend())
        it->notifier->SetWriteWanted(true);
    it->notifier->SetReadWanted(!it->client->IsReadPaused());
    GiveBackSoon();  // a buffer that shrank
}

void CWireless::GiveBackSoon() {
    if (MappingRelease::Waiting() > 0 && trimTimer_ && !trimTimer_->isActive())
        trimTimer_->start();
}

void CWireless::Remove(Iter it) {
    if (it->doomed)
        return;
    if (running_ > 0) {
        // A handler runs (perhaps this client's own, or the pump is going
        // through the list): the client stays until it is done.
        it->doomed = true;
        it->client->Abandon();
        it->notifier->SetSuspended(true);
        doomedIds_.push_back(it->client->GetClientId());
        return;
    }
    Erase(it);
}

void CWireless::Erase(Iter it) {
    CWirelessClient* client = it->client.get();
    if (pollNext_ == it)
        ++pollNext_;
    Uncount(*it);
    it->notifier.reset();
    bySocket_.erase(client->GetSocket());
    byId_.erase(client->GetClientId());
    std::unique_ptr<CWirelessClient> gone = std::move(it->client);
    clients_.erase(it);
    gone.reset();
    ++clientsGone_;
    GiveBackSoon();
}

void CWireless::Sweep() {
    if (running_ > 0 || doomedIds_.empty())
        return;
    std::vector<uint32_t> ids;
    ids.swap(doomedIds_);
    bool any = false;
    for (uint32_t id : ids) {
        const auto found = byId_.find(id);
        if (found == byId_.end() || !found->second->doomed)
            continue;  // gone already, or kept after all
        if (found->second->busy) {
            doomedIds_.push_back(id);  // its handler is still under way
            continue;
        }
        Erase(found->second);
        any = true;
    }
    if (any)
        NotifyClientsChanged(nullptr);
}

void CWireless::PollClients() {
    if (pollNext_ == clients_.end())
        pollNext_ = clients_.begin();  // a new pass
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
    ++running_;  // nothing leaves the list while it is walked
    // The time is read after every client looked at, handled or not: a look at thousands of
    // idle clocks costs as much as handling a few.
    while (pollNext_ != clients_.end() && handled < kPollSlice &&
           (looked == 0 || std::chrono::steady_clock::now() < deadline)) {
        const Iter it = pollNext_++;
        ++looked;
        // An idle connection costs the pump a look at its clock: its socket reports what
        // its peer sends.
        if (it->busy || it->doomed || !it->client->IsPollDue(now))
            continue;
        ++handled;
        it->busy = true;
        const BOOL ok = it->client->Poll();
        if (!ok || it->doomed)
            removed = true;
        Done(it, ok);  // running_ > 0: a removal is only marked
        // One that goes is deleted now, within this look, so that the slice's bound covers
        // it too: a sweep of the hundreds that went together would not be bounded.
        if (it->doomed && !it->busy && running_ == 1) {
            Erase(it);
            erased = true;
        }
    }
    --running_;
    Sweep();
    if ((removed && running_ > 0) || erased)
        NotifyClientsChanged(nullptr);
    longestSlice_ = std::max(longestSlice_, std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                std::chrono::steady_clock::now() - start));
    longestSliceWork_ = std::max(longestSliceWork_, ThreadTime() - work);
    if (pollNext_ != clients_.end()) {
        if (pollRest_ && !pollRest_->isActive())
            pollRest_->start();
        return;
    }
    SweepLogins(GetTickCount());
    FlushRepeats(false);
    // Not inside the pass: it costs milliseconds among thousands of connections, and the
    // events waiting go first.
    if (clientsGone_ >= kTrimAfterClientsGone && clientsGone_ >= clients_.size() && trimTimer_ &&
        !trimTimer_->isActive())
        trimTimer_->start();
}

void CWireless::ReturnFreedMemory() {
    // First the mappings the clients let go, a bite at a time: the events waiting go between
    // the bites, and no pump slice waits for them.
    if (MappingRelease::UnmapSome(kReleaseBite) > 0) {
        trimTimer_->start();
        return;
    }
    // The allocator keeps what many connections freed for the process; once enough have
    // gone, it goes back to the system. Giving it back costs a system call for each stretch
    // of freed memory between those still in use, tens of milliseconds among thousands of
    // connections: while more stay than went, what they left is not worth it.
    if (clientsGone_ < kTrimAfterClientsGone || clientsGone_ < clients_.size())
        return;
    clientsGone_ = 0;
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

// ---- failed logins ----

namespace {

bool IsKnownUnit(const std::vector<QString>& known, const QString& unit) {
    return !unit.isEmpty() &&
           std::any_of(known.begin(), known.end(), [&](const QString& k) {
               return k.compare(unit, Qt::CaseInsensitive) == 0;
           });
}

}  // namespace

bool CWireless::AdmitLoginAttempt(uint32_t address, const QString& unitId) noexcept {
    const DWORD now = GetTickCount();
    LoginRecord& r = logins_[address];
    r.lastAt = now;
    // A wrong one holds its place until its answer is due, whether or not its connection
    // waits for it: closing and trying again does not get an answer sooner.
    r.waiting.erase(std::remove_if(r.waiting.begin(), r.waiting.end(),
                                   [now](const LoginRecord::Waiting& w) {
                                       return int32_t(now - w.due) >= 0;
                                   }),
                    r.waiting.end());
    // A Unit ID that logged in from here before has places of its own: a guesser under
    // other names does not keep that handheld out.
    const QString unit = IsKnownUnit(r.known, unitId) ? unitId : QString();
    const auto taken = std::count_if(r.waiting.begin(), r.waiting.end(),
                                     [&](const LoginRecord::Waiting& w) {
                                         return w.unit.compare(unit, Qt::CaseInsensitive) == 0;
                                     });
    return int(taken) < waitingLoginsPerAddress_;
}

DWORD CWireless::OnLoginChecked(uint32_t address, const QString& unitId, bool ok,
                                bool* summed) noexcept {
    *summed = false;
    const DWORD now = GetTickCount();
    LoginRecord& r = logins_[address];
    r.lastAt = now;
    const bool known = IsKnownUnit(r.known, unitId);
    if (ok) {
        // The right password never waits, nor does it make the guesses cheaper.
        if (!known && !unitId.isEmpty()) {
            if (r.known.size() >= kKnownUnitsPerAddress)
                r.known.erase(r.known.begin());
            r.known.push_back(unitId);
        }
        return 0;
    }
    ++r.failures;
    if (r.failures <= failedLoginLimit_)
        return 0;
    const DWORD wait = LoginDelay(r.failures - failedLoginLimit_);
    r.waiting.push_back({now + wait, known ? unitId : QString()});
    if (r.unlogged++ == 0)
        r.windowStart = now;
    *summed = true;
    return wait;
}

void CWireless::SweepLogins(DWORD now) {
    for (auto it = logins_.begin(); it != logins_.end();) {
        LoginRecord& r = it->second;
        if (r.unlogged > 0 && DWORD(now - r.windowStart) >= kSummaryPeriod) {
            // The wait the next wrong one gets.
            const int next = std::max(1, r.failures + 1 - failedLoginLimit_);
            Log(Message(kMsgFailedLogins, {AddressText(it->first), r.unlogged,
                                           int(LoginDelay(next) / 1000)}));
            r.unlogged = 0;
        }
        const bool answered = std::all_of(
            r.waiting.begin(), r.waiting.end(),
            [now](const LoginRecord::Waiting& w) { return int32_t(now - w.due) >= 0; });
        if (r.unlogged == 0 && DWORD(now - r.lastAt) >= kForgetLogins && answered)
            it = logins_.erase(it);
        else
            ++it;
    }
}

// ---- clients ----

std::vector<CWirelessClient*> CWireless::Clients() const {
    std::vector<CWirelessClient*> list;
    list.reserve(clients_.size());
    for (const Entry& e : clients_)
        if (!e.doomed)
            list.push_back(e.client.get());
    return list;
}

size_t CWireless::ClientCount() const noexcept {
    size_t n = 0;
    for (const Entry& e : clients_)
        n += e.doomed ? 0 : 1;
    return n;
}

CWirelessClient* CWireless::ClientById(uint32_t id) const {
    auto it = byId_.find(id);
    return it == byId_.end() || it->second->doomed ? nullptr : it->second->client.get();
}

CWirelessClient* CWireless::FindClient(const QString& unitId) const {
    for (const Entry& e : clients_)
        if (!e.doomed && e.client->GetUnitId().compare(unitId, Qt::CaseInsensitive) == 0)
            return e.client.get();
    return nullptr;
}

BOOL CWireless::SendSessionToAll(CSession* session) {
    return SendToAllClients(session) > 0;
}

CWirelessClient* CWireless::PickRandomClient() const {
    std::vector<CWirelessClient*> ready;
    for (const Entry& e : clients_)
        if (!e.doomed && e.client->IsAuthenticated())
            ready.push_back(e.client.get());
    if (ready.empty())
        return nullptr;
    return ready[size_t(CrtRand()) % ready.size()];
}

BOOL CWireless::Disconnect(CWirelessClient* client) {
    return client ? Disconnect(client->GetClientId()) : FALSE;
}

BOOL CWireless::Disconnect(uint32_t clientId) {
    auto found = byId_.find(clientId);
    if (found == byId_.end() || found->second->doomed)
        return FALSE;
    Iter it = found->second;
    it->client->LogF(kMsgClosed);
    Remove(it);
    NotifyClientsChanged(nullptr);
    return TRUE;
}

// ---- settings ----

BOOL CWireless::Configure() {
    if (!configure_)
        return FALSE;
    CWirelessSettings edited = settings_;
    if (!configure_(edited))
        return FALSE;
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
    settings_ = edited;
    passwordUnreadable_ = false;
    Stop();
    return Start();
}

BOOL CWireless::ShowClientProperties(uint32_t clientId) {
    if (!properties_ || !ClientById(clientId))
        return FALSE;
    properties_(*this, clientId);
    return TRUE;
}

void CWireless::SetLogFile(const QString& path) {
    // The same path chosen again after a failed open is tried again at once.
    if (path == logPath_ && !logFileFailed_)
        return;
    logFile_.close();
    logFileFailed_ = false;
    logPath_ = path;
}

// ---- the log ----

void CWireless::Log(const QString& text) noexcept {
    // A copy: an observer may remove itself while it is told.
    const std::vector<CWirelessObserver*> observers = observers_;
    for (CWirelessObserver* o : observers)
        o->OnWirelessLog(text);
    WriteLogFile(text);
}

void CWireless::LogRepeated(UINT kind, const QString& cause, const QString& text) noexcept {
    const DWORD now = GetTickCount();
    Repeat& r = repeats_[std::make_pair(kind, cause)];
    if (r.started && DWORD(now - r.since) < kRepeatPeriod) {
        ++r.count;
        r.last = text;
        if (repeatTimer_ && !repeatTimer_->isActive())
            repeatTimer_->start();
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
    for (auto it = repeats_.begin(); it != repeats_.end();) {
        Repeat& r = it->second;
        if (!all && DWORD(now - r.since) < kRepeatPeriod) {
            ++it;
            continue;
        }
        if (r.count == 0) {
            it = repeats_.erase(it);  // a quiet second: the next one goes out at once
            continue;
        }
        lines.push_back(CountedLine(r.last, r.count));
        r.since = now;
        r.count = 0;
        r.last.clear();
        ++it;
    }
    for (const QString& line : lines)
        Log(line);
    if (repeatTimer_ && !repeats_.empty() && !repeatTimer_->isActive())
        repeatTimer_->start();
}

// The file stays open between lines; a line finds it again when it was moved
// or deleted meanwhile (a new one is made under the path), and after a failed
// open the next line tries again, at most once a second.
void CWireless::WriteLogFile(const QString& text) {
    if (logPath_.isEmpty())
        return;
    if (logFile_.isOpen()) {
        struct stat named {}, open {};
        if (::stat(QFile::encodeName(logPath_).constData(), &named) != 0 ||
            ::fstat(logFile_.handle(), &open) != 0 || named.st_dev != open.st_dev ||
            named.st_ino != open.st_ino)
            logFile_.close();
    }
    if (!logFile_.isOpen()) {
        const DWORD now = GetTickCount();
        if (logFileFailed_ && now - logFileFailedAt_ < 1000)
            return;  // the window still has the line
        logFile_.setFileName(logPath_);
        if (!logFile_.open(QIODevice::ReadWrite)) {
            logFileFailed_ = true;
            logFileFailedAt_ = now;
            return;
        }
        logFileFailed_ = false;
        logFile_.seek(logFile_.size());
    }
    const QDateTime now = QDateTime::currentDateTime();
    const QString line = now.toString(QStringLiteral("yyyy-M-d")) + u' ' +
                         now.toString(QStringLiteral("HH:mm")) + QStringLiteral(" : ") + text +
                         QStringLiteral("\r\n");
    logFile_.write(line.toUtf8());
    logFile_.flush();
}

void CWireless::NotifyClientsChanged(CWirelessClient* client) noexcept {
    const uint32_t id = client ? client->GetClientId() : 0;
    const std::vector<CWirelessObserver*> observers = observers_;
    for (CWirelessObserver* o : observers)
        o->OnClientsChanged(id);
}

void CWireless::OnClientGone(CWirelessClient* client) noexcept {
    const std::vector<CWirelessObserver*> observers = observers_;
    for (CWirelessObserver* o : observers)
        o->OnClientGone(client->GetClientId());
}

void CWireless::OnSessionDelivered(CWirelessClient* client, const QString& projectName,
                                   uint32_t projectId, const GUID& guid) noexcept {
    if (CQuartoProject* project = FindOpenProjectWithId(desktop_, projectName, projectId))
        if (CDataPathway* pathway = CDataPathway::Of(project))
            pathway->OnSessionAccepted(guid);
    const std::vector<CWirelessObserver*> observers = observers_;
    for (CWirelessObserver* o : observers)
        o->OnSessionAccepted(client->GetClientId(), guid);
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
            if (!client.OnRemoteAssistance(packet))
                return FALSE;
            packet.SeekToBegin();
        }
        return remoteScreen_ ? remoteScreen_->OnPacket(client, packet) : TRUE;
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
        if (c->IsAuthenticated() && c->SendSession(session))
            ++sent;
    return sent;
}

BOOL CWireless::SendToUnit(const QString& unitId, CSession* session) {
    CWirelessClient* client = FindClient(unitId);
    return client && client->SendSession(session);
}
