// The wireless link's sockets: non-blocking BSD sockets whose readiness
// reaches the user-interface thread through the event loop, as notifications
// posted to a window would. A notification is posted, not delivered from
// inside the socket notifier, so its handler may delete the very object that
// watches the socket (a client that is gone).
#pragma once

#include "platform/com/Base.h"

#include <netinet/in.h>

#include <functional>
#include <memory>

namespace WirelessSocket {

// A non-blocking TCP socket bound to the port (0 picks a free one) on the
// address (host byte order; INADDR_ANY for every local address), listening
// with a backlog of 10. -1, with the error number in *error, when the socket
// cannot be created, bound (a port in use) or made to listen.
int ListenOrFail(uint16_t port, uint32_t address, int* error);
// The same without the error number.
int Listen(uint16_t port, uint32_t address = INADDR_ANY);
// The next pending connection, made non-blocking; -1 when there is none.
int Accept(int listener, sockaddr_in* peer);
// The local port of a bound socket (0 when unknown).
uint16_t LocalPort(int socket);
void Close(int socket);
bool SetNonBlocking(int socket);

}  // namespace WirelessSocket

// Watches one socket and posts its events (FD_ACCEPT for a listening socket;
// FD_READ, FD_CLOSE and, while asked for, FD_WRITE for a connection) to the
// handler through the event loop. The socket itself is not owned: destroy
// the notifier before the socket is closed. The notifiers of a thread share one
// level-triggered epoll set behind one QSocketNotifier, so a wakeup costs what is ready,
// not what is watched.
class CSocketNotifier {
public:
    using Handler = std::function<void(int socket, int event)>;
    enum Kind { kListening, kConnection };
    struct State;

    CSocketNotifier(int socket, Kind kind, Handler handler);
    ~CSocketNotifier();
    CSocketNotifier(const CSocketNotifier&) = delete;
    CSocketNotifier& operator=(const CSocketNotifier&) = delete;

    // A send buffer holds bytes: report when the socket takes more. Like the
    // window notification, FD_WRITE comes once per request.
    void SetWriteWanted(bool wanted);
    // While not wanted, readiness to read is not reported (a connection whose
    // answers wait for the peer to read them); wanting it again reports what
    // is pending.
    void SetReadWanted(bool wanted);
    // While suspended nothing is reported (the socket's handler is busy);
    // resuming reports again what is pending.
    void SetSuspended(bool suspended);
    int Socket() const noexcept;

private:
    std::shared_ptr<State> state_;
};
