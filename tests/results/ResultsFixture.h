// A saved project with two pages of points and a session database of n
// sessions, for the results grid and window tests.
#pragma once

#include "core/QuartoProject.h"
#include "core/Session.h"
#include "core/SessionDatabase.h"
#include "tests/support/ProjectPtr.h"

#include <QImage>
#include <QTemporaryDir>

#include <vector>

class CBasePoint;

struct ResultsFixture {
    QTemporaryDir dir;
    ProjectPtr project{new CQuartoProject()};
    CBasePoint* name = nullptr;     // "Name", stored
    CBasePoint* picture = nullptr;  // "Picture", stored, holds a byte array in every session
    explicit ResultsFixture(int sessions = 0);
    CSessionDatabase* Db() const { return project->GetDatabase(); }
    // Sessions i (0-based) have Unit ID "U<i>" and Name "Name <i>".
    void AddSessions(int n);
    GUID Guid(int index) const { return Db()->GetEntry(index)->guid; }
};

// The grid profile values at their defaults.
void ResetResultsProfile();
// Saves image to the shots folder under name (to look at).
void SaveShot(const QImage& image, const char* name);
