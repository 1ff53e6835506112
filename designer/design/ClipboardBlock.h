// The clipboard block through which pages and points travel between design windows, also
// of different projects (MIME type COrdlApp::GetClipboardFormat, "Orrindale Object").
//
// The block is an archive stream (little-endian; a count is a 16-bit value, or 0xFFFF and
// a 32-bit value), exactly as long as the stream:
//
//   offset  width  meaning
//   0       count  kind: 0 pages, 1 points
//   .       count  n, the number of records that follow
//   .       ...    kind 0: n page records as the project file writes them, points inside;
//                  kind 1: n times the point's 32-bit type code, then its record (the base
//                  point record followed by the type's own)
//
// Example: one Boolean point named "B" (unique id 0x01020304, caption "Agree?", help "Tap",
// bold, visible and stored, empty default):
//   01 00  01 00  01 00 00 00  04 03 02 01  01 42  06 41 67 72 65 65 3f  03 54 61 70
//   01 00 00 00  00 00 00 00  01 00 00 00  01 00 00 00  00 00 00 00  00
//   then the Boolean point's own record (04 54 72 75 65 "True", ...).
//
// Reading is defensive: the bytes may come from any program. A block that ends early, holds
// a count larger than its bytes can carry or an unknown type code pastes nothing and leaves
// the project as it was.
#pragma once

#include "platform/com/Base.h"

#include <QByteArray>
#include <QString>

#include <vector>

class CBasePoint;
class CPage;
class CQuartoProject;

enum class ClipKind : DWORD { kPages = 0, kPoints = 1 };

QByteArray WritePageBlock(const std::vector<CPage*>& pages);
QByteArray WritePointBlock(const std::vector<CBasePoint*>& points);

enum class PasteStatus {
    kPasted,   // every record was added
    kNothing,  // another kind, or points without a page to take them: nothing to do
    kDamaged,  // unreadable: nothing was added
};

struct PasteResult {
    PasteStatus status = PasteStatus::kNothing;
    ClipKind kind = ClipKind::kPages;
    std::vector<CPage*> pages;        // the pasted pages, in order
    std::vector<CBasePoint*> points;  // the pasted points, in order
};

// Pastes block into project: pages at position (negative or past the end: appended), each
// with a new unique id; points onto page (NULL: points are not pasted) at position, their
// Names and unique ids made unique in the project as they are read.
PasteResult PasteBlock(const QByteArray& block, CQuartoProject* project, CPage* page, int position);
