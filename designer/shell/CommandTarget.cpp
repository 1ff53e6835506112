/*
 * Looks up and runs commands by id, and puts commands, closes and other calls on the event loop.
 * Registration fills one multimap per target, Find picks the entry, and OnCmdMsg uses it to run,
 * update or merely report a handler. ExecuteCommand first asks for the state through a CCmdUI and
 * then routes the id again to run it, so update handlers come before the command.
 */
#include "designer/shell/CommandTarget.h"

#include "designer/shell/CmdUI.h"
#include "platform/mfc/StringTable.h"

#include <QPointer>
#include <QTimer>
#include <QWidget>

BOOL CCommandTarget::OnCmdMsg(UINT id, CCmdUI* ui) {
    if (!ui) {
        const Entry* e = Find(id, false);
        if (e) e->handler(id);
        return e != nullptr;
    }
    if (ui->IsHandlerQuery()) return Find(id, false) != nullptr;
    // A command with a handler and no update handler is simply enabled.
    if (const Entry* e = Find(id, true)) {
        e->update(id, ui);
        return TRUE;
    }
    return Find(id, false) != nullptr;
}

const CCommandTarget::Entry* CCommandTarget::Find(UINT id, bool wantUpdate) const {
    // The latest registration wins, so that a derived window's handler replaces the one
    // its base registered for the same command. Maps are small: a walk is enough.
    const Entry* found = nullptr;
    // Entries are sorted by first id, and equal first ids stay in insertion order. The last match
    // is therefore the newest among equals, while of two overlapping ranges the one that starts
    // higher wins: with 10 to 20 and 15 to 18, id 16 goes to the second.
    for (auto it = m_map.begin(); it != m_map.end() && it->first <= id; ++it) {
        if (id > it->second.last) continue;
        if (wantUpdate ? bool(it->second.update) : bool(it->second.handler)) found = &it->second;
    }
    return found;
}

void CCommandTarget::OnCommand(UINT id, std::function<void()> handler) {
    m_map.insert({id, Entry{id, [h = std::move(handler)](UINT) { h(); }, {}}});
}
void CCommandTarget::OnCommandRange(UINT first, UINT last, std::function<void(UINT)> handler) {
    m_map.insert({first, Entry{last, std::move(handler), {}}});
}
void CCommandTarget::OnUpdate(UINT id, std::function<void(CCmdUI*)> update) {
    m_map.insert({id, Entry{id, {}, [u = std::move(update)](UINT, CCmdUI* ui) { u(ui); }}});
}
void CCommandTarget::OnUpdateRange(UINT first, UINT last,
                                   std::function<void(UINT, CCmdUI*)> update) {
    m_map.insert({first, Entry{last, {}, std::move(update)}});
}

BOOL CCommandTarget::IsCommandEnabled(UINT id) {
    CCmdUI ui(id);
    ui.DoUpdate(this, TRUE);
    return ui.IsEnabled();
}

BOOL CCommandTarget::ExecuteCommand(UINT id) {
    if (!IsCommandEnabled(id)) return FALSE;
    return Route(id, nullptr);
}

namespace {
CCommandTarget* g_appTarget = nullptr;
}

// The pointer is not owned, so it has to be cleared before the target is destroyed.
void SetAppCommandTarget(CCommandTarget* target) noexcept { g_appTarget = target; }
CCommandTarget* AppCommandTarget() noexcept { return g_appTarget; }

void PostCall(QWidget* window, std::function<void()> call) {
    if (!window) return;
    // The window is the timer's context: a window destroyed before the call drops it.
    QTimer::singleShot(0, window, std::move(call));
}

void PostCommand(QWidget* window, UINT id) {
    auto* target = dynamic_cast<CCommandTarget*>(window);
    if (!target) return;
    // Holding the raw pointer works because target is part of window, whose destruction drops the
    // call. ExecuteCommand asks for the state when the call runs, so a command disabled in the
    // meantime does not run.
    PostCall(window, [target, id] { target->ExecuteCommand(id); });
}

void PostClose(QWidget* window) {
    QPointer<QWidget> guard(window);
    PostCall(window, [guard] {
        if (guard) guard->close();
    });
}

QString CommandPrompt(UINT id) {
    const QString text = LoadString(id);
    const qsizetype nl = text.indexOf(QLatin1Char('\n'));
    return nl < 0 ? text : text.left(nl);
}

QString CommandTooltip(UINT id) {
    const QString text = LoadString(id);
    qsizetype end = text.size();
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == QLatin1Char('\n') || text[i] == QLatin1Char('.')) {
            end = i;
            break;
        }
    }
    return text.left(end);
}
