/*
 * Turns error numbers into message texts and HRESULTs into error numbers, raises errors as C++
 * exceptions, and writes a caught error into an EXCEPINFO. A failed COM call goes through
 * ErrorFromHResult to a number, and Throw and ThrowAt wrap a number in a ScriptError whose
 * description stays empty. The text is looked up when FillExcepInfo hands the error to the host,
 * so throwing copies no message. The tables are constant, and the functions share no changing
 * state.
 */
#include "platform/vbscript/ScriptError.h"

#include "platform/com/Variant.h"

namespace vbs {

// The extern declarations in the header give these two arrays external linkage. A const at
// namespace scope would otherwise be private to this file, and users elsewhere would not link.
const char16_t kRuntimeSource[] = u"VBScript runtime error";
const char16_t kCompileSource[] = u"VBScript compilation error";

// Returns a pointer to a string literal, so the result stays valid for the life of the program and
// needs no freeing. The order of the cases has no meaning, but a number may appear just once or
// the switch does not compile.
const char16_t* ErrorText(int32_t number) noexcept {
    switch (number) {
    case 5: return u"Invalid procedure call or argument";
    case 6: return u"Overflow";
    case 7: return u"Out of memory";
    case 9: return u"Subscript out of range";
    case 10: return u"This array is fixed or temporarily locked";
    case 11: return u"Division by zero";
    case 13: return u"Type mismatch";
    case 14: return u"Out of string space";
    case 17: return u"Can't perform requested operation";
    case 28: return u"Out of stack space";
    case 35: return u"Sub or Function not defined";
    case 48: return u"Error in loading DLL";
    case 51: return u"Internal error";
    case 52: return u"Bad file name or number";
    case 53: return u"File not found";
    case 54: return u"Bad file mode";
    case 55: return u"File already open";
    case 57: return u"Device I/O error";
    case 58: return u"File already exists";
    case 61: return u"Disk full";
    case 62: return u"Input past end of file";
    case 67: return u"Too many files";
    case 68: return u"Device unavailable";
    case 70: return u"Permission denied";
    case 71: return u"Disk not ready";
    case 74: return u"Can't rename with different drive";
    case 75: return u"Path/File access error";
    case 76: return u"Path not found";
    case 321: return u"Invalid file format";
    case 322: return u"Can't create necessary temporary file";
    case 91: return u"Object variable not set";
    case 92: return u"For loop not initialized";
    case 94: return u"Invalid use of Null";
    case 424: return u"Object required";
    case 429: return u"ActiveX component can't create object";
    case 430: return u"Class doesn't support Automation";
    case 432: return u"File name or class name not found during Automation operation";
    case 438: return u"Object doesn't support this property or method";
    case 445: return u"Object doesn't support this action";
    case 447: return u"Object doesn't support current locale setting";
    case 448: return u"Named argument not found";
    case 446: return u"Object doesn't support named arguments";
    case 449: return u"Argument not optional";
    case 450: return u"Wrong number of arguments or invalid property assignment";
    case 451: return u"Object not a collection";
    case 453: return u"Specified DLL function not found";
    case 458: return u"Variable uses an Automation type not supported in VBScript";
    case 462: return u"The remote server machine does not exist or is unavailable";
    case 500: return u"Variable is undefined";
    case 501: return u"Illegal assignment";
    case 502: return u"Object not safe for scripting";
    case 505: return u"Invalid or unqualified reference";
    case 506: return u"Class not defined";
    case 507: return u"An exception occurred";
    // The regular expression errors lie above 1058, so IsCompileError is false for them although
    // their texts speak of syntax: a bad pattern counts as a run-time error.
    case 5016: return u"Regular expression object expected";
    case 5017: return u"Syntax error in regular expression";
    case 5018: return u"Unexpected quantifier";
    case 5019: return u"Expected ']' in regular expression";
    case 5020: return u"Expected ')' in regular expression";
    case 5021: return u"Invalid range in character set";
    // Same text as number 7, but inside the range 1001 to 1058 that IsCompileError tests, so the
    // two remain distinguishable by number.
    case 1001: return u"Out of memory";
    case 1002: return u"Syntax error";
    case 1003: return u"Expected ':'";
    case 1005: return u"Expected '('";
    case 1006: return u"Expected ')'";
    case 1007: return u"Expected ']'";
    case 1010: return u"Expected identifier";
    case 1011: return u"Expected '='";
    case 1012: return u"Expected 'If'";
    case 1013: return u"Expected 'To'";
    case 1014: return u"Expected 'End'";
    case 1015: return u"Expected 'Function'";
    case 1016: return u"Expected 'Sub'";
    case 1017: return u"Expected 'Then'";
    case 1018: return u"Expected 'Wend'";
    case 1019: return u"Expected 'Loop'";
    case 1020: return u"Expected 'Next'";
    case 1021: return u"Expected 'Case'";
    case 1022: return u"Expected 'Select'";
    case 1023: return u"Expected expression";
    case 1024: return u"Expected statement";
    case 1025: return u"Expected end of statement";
    case 1026: return u"Expected integer constant";
    case 1027: return u"Expected 'While' or 'Until'";
    case 1028: return u"Expected 'While', 'Until' or end of statement";
    case 1029: return u"Expected 'With'";
    case 1030: return u"Identifier too long";
    case 1031: return u"Invalid number";
    case 1032: return u"Invalid character";
    case 1033: return u"Unterminated string constant";
    case 1034: return u"Unterminated comment";
    case 1037: return u"Invalid use of 'Me' keyword";
    case 1038: return u"'loop' without 'do'";
    case 1039: return u"Invalid 'exit' statement";
    case 1040: return u"Invalid 'for' loop control variable";
    case 1041: return u"Name redefined";
    case 1042: return u"Must be first statement on the line";
    case 1043: return u"Cannot assign to non-ByVal argument";
    case 1044: return u"Cannot use parentheses when calling a Sub";
    case 1045: return u"Expected literal constant";
    case 1046: return u"Expected 'In'";
    case 1047: return u"Expected 'Class'";
    case 1048: return u"Must be defined inside a Class";
    case 1049: return u"Expected Let or Set or Get in property declaration";
    case 1050: return u"Expected 'Property'";
    case 1051:
        // The two literals join with nothing between them, so the text reads "specification"; a
        // space at such a split would have to be written inside one of the halves.
        return u"Number of arguments must be consistent across properties speci"
               u"fication";
    case 1052: return u"Cannot have multiple default property/method in a Class";
    case 1053: return u"Class initialize or terminate do not have arguments";
    case 1054: return u"Property set or let must have at least one argument";
    case 1055: return u"Unexpected 'Next'";
    case 1056: return u"'Default' can be specified only on 'Property' or 'Function' or 'Sub'";
    case 1057:
        return u"'Default' speci"
               u"fication must also specify 'Public'";
    case 1058:
        return u"'Default' speci"
               u"fication can only be on Property Get";
    // An unknown number, such as 1004, gives an empty text and not null. FillExcepInfo builds a
    // view from the result and ThrowHResult reads its first character, both without a null test.
    default: return u"";
    }
}

// Works in three steps: unwrap a control code, search the table, or give the HRESULT back
// unchanged. 0x800A000D becomes 13, 0x80070005 becomes 70, and 0 stays 0.
int32_t ErrorFromHResult(int32_t hr) noexcept {
    // The comparisons are done unsigned because failure codes have the top bit set: as int32_t
    // they are negative and would not equal the table's unsigned literals without a conversion.
    const uint32_t u = static_cast<uint32_t>(hr);
    // The upper half 0x800A marks a code that already carries an error number in its low 16 bits,
    // as ErrorHResult builds it. 0x800A01A8 gives 0x1A8, which is 424. The number is returned even
    // when ErrorText has no text for it.
    if ((u & 0xFFFF0000u) == 0x800A0000u) return static_cast<int32_t>(u & 0xFFFF);
    // Several codes share one number, so the mapping cannot be reversed: E_ACCESSDENIED gives 70,
    // but ErrorHResult(70) gives 0x800A0046.
    static const struct {
        uint32_t hr;
        // Each number used in the rows has a text in ErrorText. A new row should keep to that,
        // because ThrowHResult marks an error whose number has no text as one to pass on as given.
        int32_t number;
    } kTable[] = {
        {0x80004001u, 445},  // E_NOTIMPL
        {0x80004002u, 430},  // E_NOINTERFACE
        {0x80070005u, 70},   // E_ACCESSDENIED
        {0x8007000Eu, 7},    // E_OUTOFMEMORY
        {0x80070008u, 7},    // not enough memory
        {0x80070057u, 5},    // E_INVALIDARG
        {0x80070002u, 53},   // file not found
        {0x80070003u, 76},   // path not found
        {0x80070004u, 67},   // too many open files
        {0x80070013u, 70},   // write protected
        {0x80070020u, 70},   // sharing violation
        {0x80070021u, 70},   // lock violation
        {0x80070050u, 58},   // file exists
        {0x80070070u, 61},   // disk full
        {0x8007007Bu, 52},   // bad name
        {0x80020001u, 438},  // DISP_E_UNKNOWNINTERFACE
        {0x80020003u, 438},  // DISP_E_MEMBERNOTFOUND
        {0x80020004u, 448},  // DISP_E_PARAMNOTFOUND
        {0x80020005u, 13},   // DISP_E_TYPEMISMATCH
        {0x80020006u, 438},  // DISP_E_UNKNOWNNAME
        {0x80020007u, 446},  // DISP_E_NONAMEDARGS
        {0x80020008u, 458},  // DISP_E_BADVARTYPE
        {0x8002000Au, 6},    // DISP_E_OVERFLOW
        {0x8002000Bu, 9},    // DISP_E_BADINDEX
        {0x8002000Cu, 447},  // DISP_E_UNKNOWNLCID
        {0x8002000Du, 10},   // DISP_E_ARRAYISLOCKED
        {0x8002000Eu, 450},  // DISP_E_BADPARAMCOUNT
        {0x8002000Fu, 449},  // DISP_E_PARAMNOTOPTIONAL
        {0x80020011u, 451},  // DISP_E_NOTACOLLECTION
        {0x80020012u, 11},   // DISP_E_DIVBYZERO
        {0x8002802Fu, 453},  // TYPE_E_DLLFUNCTIONNOTFOUND
        {0x80028CA0u, 13},   // TYPE_E_TYPEMISMATCH
        {0x80028CA1u, 9},    // TYPE_E_OUTOFBOUNDS
        {0x80028CA2u, 57},   // TYPE_E_IOERROR
        {0x80028CA3u, 322},  // TYPE_E_CANTCREATETMPFILE
        {0x80029C4Au, 48},   // TYPE_E_CANTLOADLIBRARY
        {0x80030002u, 432},  // STG_E_FILENOTFOUND
        {0x80030003u, 76},   // STG_E_PATHNOTFOUND
        {0x80030004u, 67},   // STG_E_TOOMANYOPENFILES
        {0x80030005u, 70},   // STG_E_ACCESSDENIED
        {0x80030008u, 7},    // STG_E_INSUFFICIENTMEMORY
        {0x80030012u, 67},   // STG_E_NOMOREFILES
        {0x80030013u, 70},   // STG_E_DISKISWRITEPROTECTED
        {0x8003001Du, 57},   // STG_E_WRITEFAULT
        {0x8003001Eu, 57},   // STG_E_READFAULT
        {0x80030020u, 75},   // STG_E_SHAREVIOLATION
        {0x80030021u, 70},   // STG_E_LOCKVIOLATION
        {0x80030050u, 58},   // STG_E_FILEALREADYEXISTS
        {0x80030070u, 61},   // STG_E_MEDIUMFULL
        {0x800300FBu, 321},  // STG_E_INVALIDHEADER
        {0x800300FCu, 53},   // STG_E_INVALIDNAME
        {0x800300FDu, 57},   // STG_E_UNKNOWN
        {0x800300FEu, 445},  // STG_E_UNIMPLEMENTEDFUNCTION
        {0x80030100u, 70},   // STG_E_INUSE
        {0x80030101u, 70},   // STG_E_NOTCURRENT
        {0x80030102u, 70},   // STG_E_REVERTED
        {0x80030103u, 57},   // STG_E_CANTSAVE
        {0x80030104u, 321},  // STG_E_OLDFORMAT
        {0x80030105u, 321},  // STG_E_OLDDLL
        {0x80030106u, 70},   // STG_E_SHAREREQUIRED
        {0x80030107u, 321},  // STG_E_NOTFILEBASEDSTORAGE
        {0x80030108u, 321},  // STG_E_EXTANTMARSHALLINGS
        {0x80040112u, 429},  // CLASS_E_NOTLICENSED
        {0x80040154u, 429},  // REGDB_E_CLASSNOTREG
        {0x800401E3u, 429},  // MK_E_UNAVAILABLE
        {0x800401E6u, 432},  // MK_E_INVALIDEXTENSION
        {0x800401EAu, 432},  // MK_E_CANTOPENFILE
        {0x800401F3u, 429},  // CO_E_CLASSSTRING
        {0x800401F5u, 429},  // CO_E_APPNOTFOUND
        {0x800401FEu, 429},  // CO_E_APPDIDNTREG
        {0x800706BAu, 462},  // RPC_S_SERVER_UNAVAILABLE
        {0x80080005u, 429},  // CO_E_SERVER_EXEC_FAILURE
    };
    // A linear search in which the first match wins. The codes are distinct, so the order of the
    // rows does not affect the result.
    for (const auto& row : kTable)
        if (row.hr == u) return row.number;
    // An unmapped failure code stays negative, and FillExcepInfo relies on that to tell it from an
    // error number. 0x80004005 comes back as -2147467259 and later lands in scode.
    return hr;
}

// Leaves line and column at -1, the mark for an error not yet placed, and leaves the description
// empty so that the text is found from the number later.
void Throw(int32_t number) {
    ScriptError e;
    e.number = number;
    throw e;
}

// For callers that know the position when they raise the error. Line and column are 0-based, so 0
// is a real position and differs from the -1 that Throw leaves.
void ThrowAt(int32_t number, int32_t line, int32_t column) {
    ScriptError e;
    e.number = number;
    e.line = line;
    e.column = column;
    throw e;
}

// Overwrites the whole structure without freeing strings it may already hold, so it must not own
// any on entry. The new strings pass to whoever receives the structure, who frees them as
// ThrowHResult does.
void FillExcepInfo(EXCEPINFO* excep, int32_t number, std::u16string_view description,
                   std::optional<std::u16string_view> source) noexcept {
    // A caller of Invoke may pass no EXCEPINFO; the details are then dropped and just the returned
    // HRESULT tells of the failure.
    if (!excep) return;
    *excep = EXCEPINFO{};
    // Exactly one of wCode and scode may be set, and the clearing above leaves the other at zero.
    // 13 goes to wCode; 0, negative HRESULTs and numbers above 65535 go to scode.
    if (number > 0 && number <= 0xFFFF)
        excep->wCode = static_cast<WORD>(number);
    else
        excep->scode = number;
    // A missing source leaves the pointer null. A source that is given but empty still goes
    // through SysAllocString.
    if (source) excep->bstrSource = SysAllocString(*source);
    excep->bstrDescription = SysAllocString(description);
}

// Has to run after FillExcepInfo, which clears the structure and would wipe the help fields.
// Without a file name bstrHelpFile stays null, but the context is stored all the same.
static void fillHelp(EXCEPINFO* excep, const std::u16string& file, int32_t context) noexcept {
    if (!excep) return;
    if (!file.empty()) excep->bstrHelpFile = SysAllocString(file);
    // The cast keeps the bits, and ThrowHResult casts back to int32_t, so a negative context
    // survives the trip through an EXCEPINFO.
    excep->dwHelpContext = static_cast<DWORD>(context);
}

// The error's own source field is not read here: the caller chooses the source and passes it in.
// The views point into e or into a literal, and both outlive the call that copies them.
void FillExcepInfo(EXCEPINFO* excep, const ScriptError& e,
                   std::optional<std::u16string_view> source) noexcept {
    FillExcepInfo(excep, e.number,
                  e.description.empty() ? std::u16string_view(ErrorText(e.number))
                                        : std::u16string_view(e.description),
                  source);
    fillHelp(excep, e.helpFile, e.helpContext);
}

}  // namespace vbs
