// The dialogs MsgBox and InputBox show. The engine owns no windows: the
// program installs its prompt service here at start-up (tests install a
// double). The owner window comes from the script site's window interface,
// and the engine switches the host's modeless windows off around the call.
// Without a service MsgBox answers vbOK and InputBox answers as if
// cancelled (Empty), without showing anything.
#pragma once

#include <cstdint>
#include <string>

#include "platform/vbscript/ActiveScript.h"

class VBScriptPrompts {
public:
    // buttons: the MsgBox flags (vbOKCancel, vbQuestion, ...); answers vbOK ... vbNo (1..7).
    virtual int32_t MessageBox(HWND owner, const std::u16string& text, int32_t buttons,
                               const std::u16string& title) = 0;
    // False when the user cancelled.
    virtual bool InputBox(HWND owner, const std::u16string& prompt, const std::u16string& title,
                          const std::u16string& initial, std::u16string* answer) = 0;

protected:
    ~VBScriptPrompts() = default;
};

// Installs the service (null removes it). Not owned.
void SetVBScriptPrompts(VBScriptPrompts* prompts) noexcept;
