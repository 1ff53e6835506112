// The XML, HTML and Excel outputs' options dialogs as their Configure calls
// them (the database output has its own, SetDatabaseOptionsDialog). The
// dialogs are the designer's; it installs them when the program starts.
// Without them (tests, tools) every Configure answers FALSE and shows nothing.
#pragma once

#include "platform/com/Base.h"

class CExcelOutput;
class CHtmlOutput;
class CXmlOutput;

// Shown when the XML options dialog could not write a schema.
inline constexpr UINT IDS_XML_SCHEMA_FAILED = 290;

class COutputDialogs {
public:
    virtual ~COutputDialogs() = default;
    // Each runs its dialog modally over the output; TRUE when it ended with OK
    // (the output then holds the values shown).
    virtual BOOL ConfigureXml(CXmlOutput*) { return FALSE; }
    virtual BOOL ConfigureHtml(CHtmlOutput*) { return FALSE; }
    virtual BOOL ConfigureExcel(CExcelOutput*) { return FALSE; }
};

// The dialogs in use (not owned); nullptr restores the defaults.
void SetOutputDialogs(COutputDialogs* dialogs) noexcept;
COutputDialogs& OutputDialogs() noexcept;
