#include "exchange/wireless/WirelessHandlers.h"

#include "exchange/wireless/WirelessClient.h"

#include "core/QuartoProject.h"
#include "core/Session.h"
#include "core/SessionDatabase.h"
#include "core/Telegram.h"
#include "exchange/pathway/DataPathway.h"
#include "exchange/wireless/Packet.h"
#include "exchange/wireless/Sha1.h"
#include "exchange/wireless/WirelessCodes.h"
#include "exchange/wireless/WirelessLink.h"
#include "exchange/wireless/WirelessQueue.h"
#include "platform/mfc/Archive.h"
#include "platform/mfc/File.h"

#include <exception>
#include <memory>

using namespace wireless;

namespace {

// One reference to a COM object, let go at the end of the scope.
template <class T>
struct Held {
    T* p;
    ~Held() {
        if (p) p->ExternalRelease();
    }
};

// A packet that begins with the project's file name and id.
CPacket* ProjectPacket(uint32_t type, CQuartoProject* project) {
    auto* packet = new CPacket(type);
    packet->WriteWideString(project->GetName());
    packet->WriteUInt32(project->GetProjectId());
    return packet;
}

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

QString GuidText(const GUID& g) {
    return QString::asprintf("{%.8X-%.4X-%.4X-%.2X%.2X-%.2X%.2X%.2X%.2X%.2X%.2X}", g.Data1,
                             unsigned(g.Data2), unsigned(g.Data3), unsigned(g.Data4[0]),
                             unsigned(g.Data4[1]), unsigned(g.Data4[2]), unsigned(g.Data4[3]),
                             unsigned(g.Data4[4]), unsigned(g.Data4[5]), unsigned(g.Data4[6]),
                             unsigned(g.Data4[7]));
}

BOOL CWirelessClient::Dispatch(CPacket& packet) {
    switch (packet.m_nType) {
    case kPing: Send(new CPacket(kPong)); return TRUE;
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
        if (CWirelessPacketHandlers* handlers = m_server->GetPacketHandlers())
            return handlers->OnPacket(*this, packet);
        return TRUE;
    default:
        // Hello and proof after the login, and types nobody knows.
        return TRUE;
    }
}

CQuartoProject* FindOpenProjectWithId(CWirelessDesktop* desktop, const QString& name, uint32_t id) {
    CQuartoProject* project = desktop ? desktop->FindOpenProject(name) : nullptr;
    return project && project->GetProjectId() == id ? project : nullptr;
}

CQuartoProject* CWirelessClient::ReadOpenProject(CPacket& packet, QString* name, uint32_t* id) {
    *name = packet.ReadWideString();
    *id = packet.ReadUInt32();
    CQuartoProject* project =
        FindOpenProjectWithId(m_server ? m_server->GetDesktop() : nullptr, *name, *id);
    if (!project) LogF(kMsgProjectNotOpen, {*name});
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
    if (!project) return answer(kStatusNotOpen, nullptr);
    CWirelessDesktop* desktop = m_server->GetDesktop();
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
    // The sessions that arrive before the event loop turns (or while the
    // commit before them writes) are stored together: one commit, the
    // handheld answered once it is on the disk.
    SessionReceipt receipt = pathway->ProcessSession(session.p, SessionCommit::Grouped);
    if (receipt.outcome == SessionOutcome::Refused) {
        // Its record cannot be stored: trying again later would not help.
        CSessionDatabase* db = project->GetDatabase();
        const QString cause = db ? db->GetSaveCause() : QString();
        LogRepeatedF(kMsgSessionRefused, name + u'\n' + cause, {GuidText(guid), name, cause});
        return answer(kStatusCorrupted, nullptr);
    }
    if (receipt.outcome == SessionOutcome::Failed) {
        // Neither stored nor written anywhere: the handheld must keep it, and
        // "busy" is the answer it already takes as "try again later".
        LogRepeatedF(kMsgSessionNotStored, name, {GuidText(guid), name});
        return answer(kStatusBusy, nullptr);
    }
    if (!receipt.ticket.IsPending()) {
        OnUploadCommitted(receipt.ticket.IsKept(), name, id, guid, false);
        return TRUE;
    }
    // Nothing more of the peer's is handled until the commit ends.
    m_awaitingCommit = true;
    std::weak_ptr<CWirelessClient*> weak = m_self;
    receipt.ticket.WhenCommitted([weak, name, id, guid](BOOL ok) {
        if (std::shared_ptr<CWirelessClient*> self = weak.lock())
            (*self)->OnUploadCommitted(ok, name, id, guid, true);
    });
    return TRUE;
}

void CWirelessClient::OnUploadCommitted(BOOL ok, const QString& name, uint32_t id, const GUID& guid,
                                        bool resume) {
    m_awaitingCommit = false;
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
    // Told from the event loop, the client goes on at once; answered inside
    // its own upload, the handler goes on by itself.
    if (resume) m_server->ResumeClient(this);
}

// 41 = name, id, telegram record; no answer.
BOOL CWirelessClient::OnTelegram(CPacket& packet) {
    QString name;
    uint32_t id = 0;
    CQuartoProject* project = ReadOpenProject(packet, &name, &id);
    if (!project) return TRUE;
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
    if (!m_authenticated || !session || !session->GetProject()) return FALSE;
    CQuartoProject* project = session->GetProject();
    std::unique_ptr<CPacket> packet(ProjectPacket(kSessionToHandheld, project));
    {
        CArchive ar(packet.get(), CArchive::store);
        session->Serialize(ar);
        ar.Close();
    }
    if (!Send(packet.release())) return FALSE;
    // Its acknowledgement counts only from this Unit ID.
    if (CWirelessDeliveries* deliveries = m_server->GetDeliveries())
        deliveries->RecordSent(m_unitId, session->GetGuid());
    LogF(kMsgSendingSession, {GuidText(session->GetGuid()), project->GetName()});
    return TRUE;
}

BOOL CWirelessClient::SendTelegram(CTelegram& telegram) {
    CQuartoProject* project = telegram.GetProject();
    if (!m_authenticated || !project) return FALSE;
    std::unique_ptr<CPacket> packet(ProjectPacket(kTelegramToHandheld, project));
    {
        CArchive ar(packet.get(), CArchive::store);
        telegram.Serialize(ar);
        ar.Close();
    }
    return Send(packet.release());
}

BOOL CWirelessClient::SendProject(CQuartoProject* project) {
    if (!m_authenticated || !project) return FALSE;
    if (!m_protocol2) {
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
    if (unitId.isEmpty()) return FALSE;
    LogF(kMsgUnitIdChanged, {m_unitId, unitId});
    m_unitId = unitId;
    m_server->NotifyClientsChanged(this);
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
    CWirelessDesktop* desktop = m_server->GetDesktop();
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
    if (!m_protocol2) {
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
    if (!m_authenticated) return FALSE;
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
    if (status != 0) return TRUE;
    BYTE bytes[16];
    packet.ReadBytes(bytes, sizeof bytes);
    const GUID guid = GuidFromBytes(bytes);
    // Only a session that went to this Unit ID, or is queued for it, may be
    // acknowledged: another handheld must not make the desktop forget or
    // delete a session it never had.
    CQuartoProject* project = FindOpenProjectWithId(m_server->GetDesktop(), name, id);
    CSessionDatabase* db = project ? project->GetDatabase() : nullptr;
    CWirelessDeliveries* deliveries = m_server->GetDeliveries();
    if (!deliveries || !deliveries->TakeAcknowledged(db, m_unitId, guid)) {
        LogF(kMsgAckNotSent, {GuidText(guid), name});
        return TRUE;
    }
    m_server->OnSessionDelivered(this, name, id, guid);
    LogF(kMsgSessionAccepted, {GuidText(guid), name});
    SendNextMarkedSession(name, id, &guid);
    return TRUE;
}

// 32 = nothing, or name and id.
BOOL CWirelessClient::OnPushRequest(CPacket& packet) {
    if (packet.Remaining() == 0) return TRUE;
    const QString name = packet.ReadWideString();
    const uint32_t id = packet.ReadUInt32();
    if (name.isEmpty()) return TRUE;
    LogF(kMsgPushRequest, {name});
    SendNextMarkedSession(name, id, nullptr);
    return TRUE;
}

BOOL CWirelessClient::SendNextMarkedSession(const QString& name, uint32_t id, const GUID* guid) {
    CQuartoProject* project = FindOpenProjectWithId(m_server->GetDesktop(), name, id);
    if (!project) {
        LogF(kMsgProjectNotOpen, {name});
        return FALSE;
    }
    CSessionDatabase* db = project->IsSynchronising() ? nullptr : project->GetDatabase();
    if (!db || !db->IsOpen()) {
        LogF(kMsgProjectLocked, {name});
        return FALSE;
    }
    CWirelessDeliveries* deliveries = m_server->GetDeliveries();
    if (!deliveries) return FALSE;
    // The handheld holds the acknowledged session now.
    if (guid && (db->GetSessionMarkByGuid(*guid) & CWirelessDeliveries::kQueuedMark) &&
        deliveries->IsQueuedFor(db, m_unitId, *guid))
        db->DeleteSessionByGuid(*guid);
    GUID next{};
    while (deliveries->NextQueued(db, m_unitId, &next)) {
        Held<CSession> session{db->LoadSessionByGuid(next)};
        if (session.p && session.p->GetUnitId().compare(m_unitId, Qt::CaseInsensitive) == 0)
            return SendSession(session.p);
        // The picture was wrong about this one (cannot happen while the
        // watch sees every change): forget it and look again.
        deliveries->OnSessionMarked(db, next, 0);
    }
    return FALSE;
}

// 52 = processor name -> 53 = u16 status (0 then SHA-1 and the file; 5 not
// available).
BOOL CWirelessClient::OnUpgradeRequest(CPacket& packet) {
    const QString processor = packet.ReadWideString().toLower();
    const bool known = processor == QLatin1String("arm") || processor == QLatin1String("mips") ||
                       processor == QLatin1String("sh3");
    QByteArray bytes;
    auto* reply = new CPacket(kUpgrade);
    if (known &&
        ReadUpgradeFile(m_server->GetProgramFolder() + QStringLiteral("/MobileSetup/ORDL.") +
                            processor + QStringLiteral(".cab"),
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
    m_remoteAssistance = packet.ReadUInt8() != 0;
    return TRUE;
}
