// The command layer every window uses. A command is a numeric id from the resources; a
// target keeps a map from ids to a handler (runs the command) and an update handler (says
// whether the command can run, whether it is checked, what its item reads).
//
// Routing, as the windows expect it: a command of the main frame goes to the active child
// window, then the frame, then the application; a command given to a child window goes to
// that window, then the application. Every window exposes that chain as Route().
//
// Posted commands and closes are queued calls on the event loop; one whose window went away
// before it ran is dropped.
#pragma once

#include "platform/com/Base.h"

#include <QString>

#include <functional>
#include <map>

class CCmdUI;
class QWidget;

class CCommandTarget {
public:
    CCommandTarget() = default;
    virtual ~CCommandTarget() = default;
    CCommandTarget(const CCommandTarget&) = delete;
    CCommandTarget& operator=(const CCommandTarget&) = delete;

    // This target's own map: ui == nullptr runs the handler, else the update handler (or,
    // while ui asks only whether a handler exists, nothing). TRUE when the map has one for id.
    virtual BOOL OnCmdMsg(UINT id, CCmdUI* ui);

    // The whole routing chain that starts at this target (default: the own map only).
    virtual BOOL Route(UINT id, CCmdUI* ui) { return OnCmdMsg(id, ui); }

    // Runs id along the routing when its update handlers leave it enabled (a command without
    // any handler does not run). TRUE when a handler ran.
    BOOL ExecuteCommand(UINT id);
    // The state the update handlers give id (disabled when nobody handles it).
    BOOL IsCommandEnabled(UINT id);

protected:
    void OnCommand(UINT id, std::function<void()> handler);
    void OnCommandRange(UINT first, UINT last, std::function<void(UINT)> handler);
    void OnUpdate(UINT id, std::function<void(CCmdUI*)> update);
    void OnUpdateRange(UINT first, UINT last, std::function<void(UINT, CCmdUI*)> update);

private:
    struct Entry {
        UINT last;
        std::function<void(UINT)> handler;
        std::function<void(UINT, CCmdUI*)> update;
    };
    const Entry* Find(UINT id, bool wantUpdate) const;
    std::multimap<UINT, Entry> m_map;  // keyed by the first id of each range
};

// The application's part of every routing chain (set by the application object; may be
// absent in tests).
void SetAppCommandTarget(CCommandTarget* target) noexcept;
CCommandTarget* AppCommandTarget() noexcept;

// Queued work on the event loop, dropped when window is destroyed before it runs.
// window must also be a CCommandTarget for PostCommand.
void PostCommand(QWidget* window, UINT id);
void PostClose(QWidget* window);
void PostCall(QWidget* window, std::function<void()> call);

// A command's string-table texts: the status-bar prompt (its first line) and the short tip
// the command bar shows (the text up to the first line break or full stop).
QString CommandPrompt(UINT id);
QString CommandTooltip(UINT id);
