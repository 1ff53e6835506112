// Errors of the VBScript engine: the numbers and texts scripts see in Err and
// that the host receives through the error object.
//
// Compile errors (1001-1058) carry the position of the offending token;
// run-time errors carry the position of the statement that raised them.
// Positions are 0-based line and character, counted from the start of the
// text the host handed in (plus the host's starting line).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct EXCEPINFO;

namespace vbs {

enum ErrorNumber : int32_t {
    kErrInvalidCall = 5,
    kErrOverflow = 6,
    kErrOutOfMemory = 7,
    kErrSubscript = 9,
    kErrArrayLocked = 10,
    kErrDivByZero = 11,
    kErrTypeMismatch = 13,
    kErrOutOfStack = 28,
    kErrSubNotDefined = 35,
    kErrObjectNotSet = 91,
    kErrForNotInit = 92,
    kErrInvalidNull = 94,
    kErrObjectRequired = 424,
    kErrCantCreate = 429,
    kErrNoMember = 438,
    kErrNoAction = 445,
    kErrNoNamedArgs = 446,
    kErrArgNotOptional = 449,
    kErrWrongArgs = 450,
    kErrNotCollection = 451,
    kErrUnsupportedType = 458,
    kErrUndefined = 500,
    kErrIllegalAssign = 501,
    kErrUnqualified = 505,
    kErrClassNotDefined = 506,
    kErrException = 507,

    kErrSyntax = 1002,
    kErrExpColon = 1003,
    kErrExpLParen = 1005,
    kErrExpRParen = 1006,
    kErrExpRBracket = 1007,
    kErrExpIdent = 1010,
    kErrExpEqual = 1011,
    kErrExpIf = 1012,
    kErrExpTo = 1013,
    kErrExpEnd = 1014,
    kErrExpFunction = 1015,
    kErrExpSub = 1016,
    kErrExpThen = 1017,
    kErrExpWend = 1018,
    kErrExpLoop = 1019,
    kErrExpNext = 1020,
    kErrExpCase = 1021,
    kErrExpSelect = 1022,
    kErrExpExpression = 1023,
    kErrExpStatement = 1024,
    kErrExpEndOfStatement = 1025,
    kErrExpInteger = 1026,
    kErrExpWhileUntil = 1027,
    kErrExpWhileUntilEos = 1028,
    kErrExpWith = 1029,
    kErrIdentTooLong = 1030,
    kErrInvalidNumber = 1031,
    kErrInvalidChar = 1032,
    kErrUnterminatedString = 1033,
    kErrInvalidMe = 1037,
    kErrLoopWithoutDo = 1038,
    kErrInvalidExit = 1039,
    kErrInvalidForVar = 1040,
    kErrNameRedefined = 1041,
    kErrMustBeFirst = 1042,
    kErrAssignNonByVal = 1043,
    kErrParensOnSubCall = 1044,
    kErrExpLiteral = 1045,
    kErrExpIn = 1046,
    kErrExpClass = 1047,
    kErrInsideClass = 1048,
    kErrExpLetSetGet = 1049,
    kErrExpProperty = 1050,
    kErrMultipleDefault = 1052,
    kErrInitArgs = 1053,
    kErrPropertyArgs = 1054,
    kErrDefaultPlace = 1056,
    kErrDefaultPublic = 1057,
    kErrDefaultGet = 1058,
    kErrUnexpectedNext = 1055,
};

// The text VBScript gives an error number; empty for numbers it does not know.
const char16_t* ErrorText(int32_t number) noexcept;

inline bool IsCompileError(int32_t number) noexcept { return number >= 1001 && number <= 1058; }

// HRESULT form of a VBScript error number (facility control, as Err and
// EXCEPINFO.scode carry it).
inline int32_t ErrorHResult(int32_t number) noexcept {
    return static_cast<int32_t>(0x800A0000u | (static_cast<uint32_t>(number) & 0xFFFFu));
}

// Thrown inside the engine only; every interface method catches it.
struct ScriptError {
    int32_t number = 0;
    std::u16string description;  // empty: ErrorText(number)
    std::u16string source;       // empty: the engine's run-time or compile source
    int32_t line = -1;           // -1: not yet placed (the statement fills it in)
    int32_t column = -1;
    bool fromRaise = false;   // Err.Raise or an object's exception: keep the number as given
    std::u16string helpFile;  // from an object's error information or Err.Raise
    int32_t helpContext = 0;
};

// The error number an HRESULT stands for: the low word of a facility-control
// code, the language's number for the standard system and automation codes
// (E_ACCESSDENIED is 70 ...), else the HRESULT itself.
int32_t ErrorFromHResult(int32_t hr) noexcept;

// Thrown when the host interrupts the script; On Error Resume Next does not stop it.
struct ScriptInterrupt {};

[[noreturn]] void Throw(int32_t number);
[[noreturn]] void ThrowAt(int32_t number, int32_t line, int32_t column);

// Source names the engine reports.
extern const char16_t kRuntimeSource[];
extern const char16_t kCompileSource[];

// Fills *excep (when not null) for a DISP_E_EXCEPTION return: a number that
// fits a WORD is an error number (wCode), anything else an HRESULT (scode).
// Without a source bstrSource stays empty.
void FillExcepInfo(EXCEPINFO* excep, int32_t number, std::u16string_view description,
                   std::optional<std::u16string_view> source) noexcept;

// The same for an error caught at an IDispatch edge; an empty description
// becomes the number's text.
void FillExcepInfo(EXCEPINFO* excep, const ScriptError& e,
                   std::optional<std::u16string_view> source) noexcept;

}  // namespace vbs
