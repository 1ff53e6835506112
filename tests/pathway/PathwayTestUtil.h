// Shared pieces of the pathway tests: a saved project in a private folder
// with its pathway, outputs that record their calls and answer as told, and
// a byte builder for hand-made pathway files.
#pragma once

#include "core/QuartoProject.h"
#include "core/Session.h"
#include "core/SessionDatabase.h"
#include "exchange/pathway/DataPathway.h"
#include "exchange/pathway/PathwayOutputs.h"
#include "platform/mfc/Services.h"
#include "tests/support/ProjectPtr.h"

#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

inline constexpr DWORD kPathwayProjectId = 0x5EED1234;

// What every recording output answers and what it was asked.
struct OutputScript {
    BOOL begin = TRUE, exportOk = TRUE, end = TRUE;
    QStringList* log = nullptr;
};

template <class Base>
class CRecordingOutput : public Base {
public:
    CRecordingOutput(CQuartoProject* p, OutputScript* script) : Base(p), m_script(script) {}
    BOOL Begin(CSession* s) override {
        Note(QStringLiteral("Begin %1").arg(s ? QStringLiteral("one") : QStringLiteral("all")));
        return m_script->begin;
    }
    BOOL ExportSession(CSession* s) override {
        Note(QStringLiteral("Export ") + s->GetUnitId());
        m_seen.push_back(s);
        return m_script->exportOk;
    }
    // It looks at every session again in End.
    BOOL KeepsSessions() const override { return TRUE; }
    // It has no file to write away from the run: both halves of its end are End.
    std::function<bool()> EndInMemory() override { return {}; }
    BOOL EndWritten(bool, BOOL display) override { return End(display); }
    BOOL End(BOOL display) override {
        // Sessions handed over must still be alive here.
        QStringList units;
        for (CSession* s : m_seen) units << s->GetUnitId();
        m_seen.clear();
        Note(QStringLiteral("End %1 [%2]").arg(display).arg(units.join(',')));
        return m_script->end;
    }

private:
    void Note(const QString& what) {
        if (m_script->log) *m_script->log << this->GetDisplayName() + QStringLiteral(": ") + what;
    }
    OutputScript* m_script;
    std::vector<CSession*> m_seen;
};

// Services whose five outputs record and answer from one script per kind.
class CRecordingServices : public CPathwayServices {
public:
    CRecordingServices() { SetPathwayServices(this); }
    ~CRecordingServices() override { SetPathwayServices(nullptr); }
    std::unique_ptr<CPathwayOutput> CreateOutput(PathwayOutputKind kind,
                                                 CQuartoProject* p) override;
    OutputScript& Script(PathwayOutputKind kind) { return m_scripts[int(kind)]; }
    QStringList log;

private:
    OutputScript m_scripts[5];
};

// A wireless server that only keeps the activity log.
class CLogOnlyWireless : public CPathwayDispatch {
public:
    BOOL SendToRandomClient(CQuartoProject*, CSession*) override { return FALSE; }
    int SendToAllClients(CSession*) override { return 0; }
    BOOL SendToUnit(const QString&, CSession*) override { return FALSE; }
    void Log(const QString& text) override { lines << text; }
    QStringList lines;
};

// The pathway's outputs as the program makes them, with the activity log.
class CLoggingServices : public CPathwayServices {
public:
    CLoggingServices() { SetPathwayServices(this); }
    ~CLoggingServices() override { SetPathwayServices(nullptr); }
    CPathwayDispatch* Wireless() override { return &log; }
    CLogOnlyWireless log;
};

struct PathwayFixture {
    QTemporaryDir dir;
    ProjectPtr project{new CQuartoProject()};
    PathwayFixture();
    QString ProjectPath() const { return dir.filePath(QStringLiteral("survey.orp")); }
    QString PathwayPath() const { return dir.filePath(QStringLiteral("survey.orr")); }
    CSession* NewSession(const QString& unit) const;
};

// xmllint --noout with args: its exit code and messages.
std::pair<int, QString> XmlLint(const QStringList& args);

// Strings 288 and 289 in the program's table.
void RegisterPathwayTestStrings();
