// CCmdUI: what an update handler is given for one command: it enables, checks, marks as the
// chosen radio item or sets the text of whatever shows the command (a menu item, a command
// bar button). The base records the state, so that code asking "would this command run?"
// and tests can read it back; the subclasses apply it to a QAction or a bar item.
#pragma once

#include "platform/com/Base.h"

#include <QString>

class CCommandTarget;

class CCmdUI {
public:
    CCmdUI() = default;
    explicit CCmdUI(UINT id) : m_nID(id) {}
    CCmdUI(const CCmdUI&) = delete;
    CCmdUI& operator=(const CCmdUI&) = delete;

    virtual void Enable(BOOL on = TRUE);
    virtual void SetCheck(int state = 1);  // 0 clear, 1 checked, 2 indeterminate
    virtual void SetRadio(BOOL on = TRUE);
    virtual void SetText(const QString& text);
    virtual ~CCmdUI() = default;

    UINT m_nID = 0;
    int m_nIndex = 0;
    int m_nIndexMax = 0;

    BOOL IsEnabled() const { return m_enabled; }
    int GetCheck() const { return m_check; }
    BOOL IsRadio() const { return m_radio; }
    const QString& GetText() const { return m_text; }
    BOOL TextWasSet() const { return m_textSet; }

    // Runs the update handler found along target's routing. When that handler left the
    // enabled state alone (it only checks or names the item, or there is none) and
    // disableIfNoHandler is set, the command is enabled exactly when a command handler is
    // found along the routing: whatever state the item showed before does not linger.
    // TRUE when a handler ran.
    BOOL DoUpdate(CCommandTarget* target, BOOL disableIfNoHandler);

    // Set while DoUpdate asks the routing only whether a command handler exists: the targets
    // answer without running any handler.
    BOOL IsHandlerQuery() const { return m_handlerQuery; }

protected:
    BOOL m_enabled = TRUE;
    BOOL m_enableChanged = FALSE;  // Enable was called since DoUpdate began
    BOOL m_handlerQuery = FALSE;
    int m_check = 0;
    BOOL m_radio = FALSE;
    QString m_text;
    BOOL m_textSet = FALSE;
};
