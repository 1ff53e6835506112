// VBScript parser: tokens -> the compiled tree of Ast.h.
//
// Each parse function starts with the rule it parses. Errors are compile
// errors (1002-1058) thrown as ScriptError at the offending token.
#pragma once

#include <memory>
#include <string>

#include "platform/vbscript/Ast.h"

namespace vbs {

// Parses a whole script text and binds its names (ParseProgram calls Resolve).
std::unique_ptr<Program> ParseProgram(const std::u16string& source, int32_t firstLine);

// Parses text that must be one expression (Eval).
ExprPtr ParseExpression(const std::u16string& source);

// Binds names in procedures to local slots (Compiler.cpp).
void Resolve(Program& program);

// Binds the free names of code run by Execute / Eval inside a procedure to
// that procedure's locals and its class's members (Compiler.cpp). `added`
// (null at global level) names the locals earlier Execute texts created in
// this call: their slots follow the procedure's own. Names the code declares
// (Dim, Const) or, without Option Explicit, assigns undeclared become new
// locals appended to it, as in a procedure's own body.
void BindToScope(Block& code, Expr* expr, const Proc* proc, const ClassDef* cls,
                 std::vector<std::u16string>* added = nullptr, bool optionExplicit = false);

}  // namespace vbs
