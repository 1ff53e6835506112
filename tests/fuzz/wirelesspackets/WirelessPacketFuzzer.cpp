// The server's handlers of the packets after the login, on packets as they
// come out of the frame decoder (decrypted and inflated): the first input
// byte picks the packet type, the rest is its payload. The connection is
// logged in (protocol 1, so that project requests take their refusal path
// too); one project is open with its pathway and session database, holding a
// session queued for the handheld, so that the names, ids, records and GUIDs
// read reach the code behind them. A handler may throw on a field cut short
// (the pump turns that into the end of the connection); nothing else may go
// wrong.
#include "core/QuartoProject.h"
#include "core/Session.h"
#include "core/SessionDatabase.h"
#include "exchange/pathway/DataPathway.h"
#include "exchange/wireless/Packet.h"
#include "exchange/wireless/Wireless.h"
#include "exchange/wireless/WirelessClient.h"
#include "platform/com/Registry.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <exception>
#include <vector>

namespace {

constexpr uint32_t kId = 0x5EED0001;
const uint32_t kTypes[] = {5, 11, 13, 15, 21, 24, 32, 41, 52, 61, 65, 66, 67, 68};

class Desktop : public CWirelessDesktop, public CProjectHost {
public:
    CQuartoProject* open = nullptr;
    CQuartoProject* FindOpenProject(const QString& name) override {
        return open && name.compare(open->GetName(), Qt::CaseInsensitive) == 0 ? open : nullptr;
    }
    BOOL IsMainWindowDisabled() override { return FALSE; }
    CPathwayLink* CreateDataPathway(CQuartoProject* p) override {
        auto* pathway = new CDataPathway(p);
        // Sessions are read, never kept: the database stays small over millions of runs.
        pathway->m_storeSessions = FALSE;
        return pathway;
    }
};

struct World {
    QTemporaryDir dir;
    Desktop desktop;
    CQuartoProject* project = nullptr;
    std::unique_ptr<CWireless> server;
    World() {
        qputenv("ORDL_REGISTRY_DIR", dir.filePath(QStringLiteral("registry")).toLocal8Bit());
        RegistryResetForTest();
        SetProjectHost(&desktop);
        project = new CQuartoProject();
        project->SetPathName(dir.filePath(QStringLiteral("fuzz.orp")));
        project->SetProjectId(kId);
        desktop.open = project;
        server = std::make_unique<CWireless>();
        server->SetDesktop(&desktop);
        server->SetProgram(QString(), dir.path());
    }
};

World& TheWorld() {
    static int argc = 1;
    static char name[] = "fuzz";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    static World world;
    return world;
}

// A session queued for the handheld "u", so that acknowledgements and push
// requests find one.
void QueueOne(World& w) {
    CSessionDatabase* db = w.project->GetDatabase();
    if (!db || db->GetCount() > 0) return;
    auto* s = new CSession(w.project, TRUE);
    s->SetUnitId(QStringLiteral("u"));
    s->SetMarkInMemory(2);
    db->SaveSession(s);
    s->ExternalRelease();
}

void Frame1(CWirelessClient& c, uint32_t type, const std::vector<uint8_t>& payload) {
    uint8_t head[12] = {'O', 'R', 'D', 'L'};
    for (int i = 0; i < 4; ++i) {
        head[4 + i] = uint8_t(type >> (8 * i));
        head[8 + i] = uint8_t(payload.size() >> (8 * i));
    }
    c.ReceiveBuffer().Append(head, 12);
    c.ReceiveBuffer().Append(payload.data(), payload.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    World& w = TheWorld();
    QueueOne(w);
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) return 0;
    ::close(pair[1]);
    sockaddr_in peer{};
    CWirelessClient client(w.server.get(), pair[0], peer);
    // Protocol 1, Unit ID "u", the empty password (none is stored).
    Frame1(client, 2, {1, 0, 1, 'u', 0, 0});
    if (!client.HandleReceived() || !client.IsAuthenticated()) __builtin_trap();
    CPacket packet(kTypes[(data[0] & 0x7F) % (sizeof kTypes / sizeof kTypes[0])], data + 1,
                   size - 1);
    try {
        w.server->OnPacket(client, packet);
    } catch (const std::exception&) {
        // A field cut short: the pump ends the connection.
    }
    client.SendBuffer().Reset();
    return 0;
}
