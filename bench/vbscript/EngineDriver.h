// The loads of the engine comparison, and the two drivers that run them:
// `today` on the engine of this tree, `then` on the earlier one it is
// measured against (see CMakeLists.txt).
#pragma once

#include <string>

// The forty values of a session, as texts ("12.25", a few not numbers).
const std::u16string& SessionValue(int i);

// A data script's work for one session, called by the host as
// OnIncomingSession: read the 40 values, check each with a RegExp Test,
// convert with CDbl, build a text with FormatNumber and &, then one Execute
// read through SubMatches and one Replace. The last text stays in lastText.
extern const char16_t kDataScript[];

#define ENGINE_DRIVER_FUNCTIONS                                                     \
    /* Seconds of thread time for that many sessions; -1 when the script failed. */ \
    double DataScriptSeconds(int sessions, std::u16string* lastText);               \
    /* Parses and runs a whole script; its output lines joined with '|'. */         \
    double ScriptSeconds(const std::u16string& text, std::u16string* output);

namespace today {
ENGINE_DRIVER_FUNCTIONS
}
namespace then {
ENGINE_DRIVER_FUNCTIONS
}
