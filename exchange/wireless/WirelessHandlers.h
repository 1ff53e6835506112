// The packets after the login, on the desktop's side (CWirelessClient's
// handlers and senders, in WirelessHandlers.cpp). The server's packet table
// (CWireless::OnPacket) hands each packet to its handler:
//
//   type  handler                  answer
//   5     OnNewUnitId              none; an empty Unit ID ends the connection
//   11    OnProjectStatus          12: 0 current, 3 not open, 4 busy, 6 changed
//   13    OnProjectRequest         14: 0 and the project, 1 too old, 3 not open
//   15    OnProjectAccepted        none (logged)
//   21    OnSessionUpload          22: 0 and the GUID once the commit holding the
//                                  session wrote it; 3 not open; 4 busy, not
//                                  stored or undone; 5 corrupted or refused
//   24    OnSessionAccepted        the next queued session (23), if any
//   32    OnPushRequest            the next queued session (23), if any
//   41    OnTelegram               none (the data script's event)
//   52    OnUpgradeRequest         53: 0 with SHA-1 and the file, 5 not available
//   65-68 the remote screen's      (68 also OnRemoteAssistance)
//
// An upload goes to the project's data pathway grouped with the uploads that
// arrive with it; its answer waits for the pathway's ticket, and nothing more
// of the peer's is handled meanwhile, so that the answers keep the order of the
// requests. Every condition of the desktop's own is answered with a status; a
// field cut short throws, which the receive pump turns into the end of the
// connection.
//
// Everything runs on the user-interface thread.
#pragma once

#include "platform/com/Base.h"

#include <QString>

// The GUID as the log lines show it: "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
QString GuidText(const GUID& guid);
