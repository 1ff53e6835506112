/*
 * Records what update handlers say about one command. DoUpdate settles the enabled state and may
 * walk the routing a second time just to learn whether a command handler exists.
 */
#include "designer/shell/CmdUI.h"

#include "designer/shell/CommandTarget.h"

void CCmdUI::Enable(BOOL on) {
    m_enabled = on ? TRUE : FALSE;
    m_enableChanged = TRUE;
}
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
    m_enableChanged = FALSE;
    const BOOL handled = target && target->Route(m_nID, this);
    if (disableIfNoHandler && !m_enableChanged) {
        m_handlerQuery = TRUE;
        const BOOL runs = target && target->Route(m_nID, this);
        m_handlerQuery = FALSE;
        // Enable is virtual, so a subclass can apply this answer too.
        Enable(runs);
    }
    return handled;
}
