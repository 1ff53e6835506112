/*
 * Carries one command id through a target's Route and keeps the enabled, check, radio and text
 * state set on it; DoUpdate can disable a command nobody handled.
 */
#include "designer/CmdUI.h"

#include "designer/CommandTarget.h"

void CCmdUI::Enable(BOOL on) { m_enabled = on ? TRUE : FALSE; }
void CCmdUI::SetCheck(int state) { m_check = state; }
void CCmdUI::SetRadio(BOOL on) {
    m_radio = on ? TRUE : FALSE;
    m_check = on ? 1 : 0;
}
void CCmdUI::SetText(const QString& text) {
    m_text = text;
    m_textSet = TRUE;
}

BOOL CCmdUI::DoUpdate(CCommandTarget* target, BOOL disableIfNoHandler) {
    const BOOL handled = target && target->Route(m_nID, this);
    if (!handled && disableIfNoHandler) Enable(FALSE);
    return handled;
}
