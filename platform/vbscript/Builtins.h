// The built-in functions and constants, looked up by lower-case name.
//
// Arguments arrive evaluated (values, objects not yet turned into their
// default value). A function checks its own types; the caller checks the
// argument count against minArgs / maxArgs (error 450).
#pragma once

#include <string>

#include "platform/vbscript/Value.h"

namespace vbs {

class Interpreter;

using BuiltinFn = Var (*)(Interpreter& in, Var* args, int count);

struct Builtin {
    const char16_t* name;  // lower case
    int8_t minArgs;
    int8_t maxArgs;
    BuiltinFn fn;
    // The function only reads its arguments: a variable may be lent to it as
    // a VT_BYREF | VT_VARIANT reference instead of being copied (long texts
    // go to Mid, InStr ... at every step of a loop).
    bool borrows = false;
};

// Index of the built-in of that name, or -1.
int FindBuiltin(const std::u16string& lower);
const Builtin& BuiltinAt(int index);
// Whether the built-in is one of the conversions (CBool ... CStr).
bool IsConversionBuiltin(int index);

}  // namespace vbs
