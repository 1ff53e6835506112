// What the wireless benchmarks' handhelds share: the desktop with its one open project, the
// blocking socket helpers of a peer thread, and a session's record as a packet carries it.
#pragma once

#include "core/QuartoProject.h"
#include "core/Session.h"
#include "exchange/DataPathway.h"
#include "exchange/Wireless.h"
#include "platform/mfc/Archive.h"
#include "platform/mfc/File.h"
#include "tests/wireless/FakeLink.h"

#include <sys/socket.h>

#include <vector>

namespace bench {

using peer::Bytes;

// The one open project, whatever name a handheld gives.
class Desktop : public CWirelessDesktop, public CProjectHost {
public:
    CQuartoProject* open = nullptr;
    CQuartoProject* FindOpenProject(const QString&) override { return open; }
    BOOL IsMainWindowDisabled() override { return FALSE; }
    CPathwayLink* CreateDataPathway(CQuartoProject* p) override { return new CDataPathway(p); }
};

inline bool SendAll(int fd, const Bytes& b) {
    size_t done = 0;
    while (done < b.size()) {
        const ssize_t r = ::send(fd, b.data() + done, b.size() - done, MSG_NOSIGNAL);
        if (r <= 0) return false;
        done += size_t(r);
    }
    return true;
}

// The next frame from the desktop on a blocking socket; false when the connection ended.
inline bool NextFrame(int fd, peer::Codec& codec, Bytes& rx, peer::Frame* out) {
    for (;;) {
        std::vector<peer::Frame> one = codec.Decode(rx, 1);
        if (!one.empty()) {
            *out = std::move(one.front());
            return true;
        }
        uint8_t b[65536];
        const ssize_t r = ::recv(fd, b, sizeof b, 0);
        if (r <= 0) return false;
        rx.insert(rx.end(), b, b + r);
    }
}

// The session's record; the session is released.
inline Bytes Record(CSession* s) {
    CMemFile file;
    {
        CArchive ar(&file, CArchive::store);
        s->Serialize(ar);
        ar.Close();
    }
    s->ExternalRelease();
    return Bytes(file.GetData(), file.GetData() + file.GetLength());
}

}  // namespace bench
