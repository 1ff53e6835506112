// Table rows for the engine's tests: a script and what it prints (P x prints
// CStr(x), or "Null", "Empty", "Array", "Object"), or the error it raises.
#pragma once

#include <cstdint>
#include <string>

#include "platform/vbscript/ActiveScript.h"

namespace vbstest {

// Appended to every script: the P procedure (procedures are global wherever
// they stand, and lines after the script do not move the positions of errors).
extern const char16_t kHelper[];

std::u16string u16(const char* s);
std::string u8(const std::u16string& s);

struct OutCase {
    const char* script;
    const char* output;  // printed lines joined with '|'
};

struct ErrCase {
    const char* script;
    int32_t number;
    ULONG line;
    LONG column;  // -1: not checked
};

void runOut(const OutCase& c);
void runErr(const ErrCase& c);

}  // namespace vbstest
