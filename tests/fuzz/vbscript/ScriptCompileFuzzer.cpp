// libFuzzer target: script text (bytes as Latin-1 characters) through the
// lexer, the parser and the name binding, as a whole program, as one
// expression (Eval) and as code Execute runs inside a procedure; then
// handed to an engine that is never started, which keeps the program and
// declares its constants. Nothing runs, so whatever the text, each step ends
// with a program or a compile error, in bounded time and memory.
#include "platform/vbscript/ActiveScript.h"
#include "platform/vbscript/Parser.h"
#include "platform/vbscript/ScriptError.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

template <class Fn>
void compiles(Fn fn) {
    try {
        fn();
    } catch (const vbs::ScriptError& e) {
        if (e.number == 0) std::abort();  // a compile error always has its number
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::u16string text(data, data + size);
    compiles([&] { vbs::ParseProgram(text, 0); });
    compiles([&] { vbs::ParseExpression(text); });
    compiles([&] {
        auto host = vbs::ParseProgram(u"Sub Host(a, b)\r\nDim c\r\nEnd Sub\r\n", 0);
        auto code = vbs::ParseProgram(text, 0);
        vbs::BindToScope(code->code, nullptr, host->procs.at(0).get(), nullptr);
        vbs::Block none;
        auto expr = vbs::ParseExpression(text);
        vbs::BindToScope(none, expr.get(), host->procs.at(0).get(), nullptr);
    });
    IActiveScriptParse* parse = nullptr;
    if (FAILED(CreateVBScriptEngine(IID_IActiveScriptParse, reinterpret_cast<void**>(&parse))))
        std::abort();
    if (FAILED(parse->InitNew())) std::abort();
    text.push_back(u'\0');
    HRESULT hr = parse->ParseScriptText(text.c_str(), nullptr, nullptr, nullptr, 0, 0,
                                        SCRIPTTEXT_ISVISIBLE, nullptr, nullptr);
    if (FAILED(hr) && hr != SCRIPT_E_REPORTED && hr != E_OUTOFMEMORY) std::abort();
    parse->Release();
    return 0;
}
