// Per-module string tables. Each module (the program, each plug-in) registers
// its own table of id -> text once at start-up; ids of different modules may
// collide, so LoadString looks in the current module, which a
// CStringModuleScope switches for the length of a call (as a plug-in's entry
// points do). Texts are UTF-8 in the tables and QString to callers.
#pragma once

#include "platform/com/Base.h"

#include <QString>

#include <initializer_list>

struct StringTableEntry {
    UINT id;
    const char* text;  // UTF-8
};

// The program's own module; the current module unless a scope says otherwise.
inline constexpr const char* kHostStringModule = "ORDL";

// Adds (or replaces) entries of a module's table.
void RegisterStringTable(const char* module, const StringTableEntry* entries, size_t count);
inline void RegisterStringTable(const char* module, std::initializer_list<StringTableEntry> e) {
    RegisterStringTable(module, e.begin(), e.size());
}
// Drops a module's table (a plug-in being unloaded, tests).
void UnregisterStringTable(const char* module);

// The text of id in the current module; empty when it has none.
QString LoadString(UINT id);
QString LoadString(const char* module, UINT id);
// As LoadString, and FALSE when the id is missing.
BOOL LoadString(UINT id, QString* out);

// Makes module the current one on this thread until the scope ends.
class CStringModuleScope {
public:
    explicit CStringModuleScope(const char* module);
    ~CStringModuleScope();
    CStringModuleScope(const CStringModuleScope&) = delete;
    CStringModuleScope& operator=(const CStringModuleScope&) = delete;

private:
    const char* m_previous;
};
const char* CurrentStringModule() noexcept;

// printf-style formatting of string-table formats, with the arguments given
// as texts or integers: %s %d %i %u %x %X %c %%, with the flags '-' and '0',
// a width and the size letters l/h (ignored), and the positional %1 .. %9 of
// the class library's FormatString functions (when no digit, size or
// conversion letter follows: "%4s" is a width). A missing argument formats as
// empty; an unknown conversion is kept as written.
class FormatArg {
public:
    FormatArg(const QString& s) : m_text(s), m_isText(true) {}
    FormatArg(const char* s) : m_text(QString::fromUtf8(s)), m_isText(true) {}
    FormatArg(const char16_t* s) : m_text(QString::fromUtf16(s)), m_isText(true) {}
    FormatArg(int v) : m_number(v) {}
    FormatArg(unsigned v) : m_number(v) {}
    FormatArg(long v) : m_number(v) {}
    FormatArg(unsigned long v) : m_number(LONGLONG(v)) {}
    FormatArg(long long v) : m_number(v) {}
    QString Text() const;
    LONGLONG Number() const;

private:
    QString m_text;
    LONGLONG m_number = 0;
    bool m_isText = false;
};

QString FormatText(const QString& format, const FormatArg* args, size_t count);
inline QString FormatText(const QString& format, std::initializer_list<FormatArg> args) {
    return FormatText(format, args.begin(), args.size());
}
// The string-table format id (current module) filled with args.
QString FormatString(UINT id, std::initializer_list<FormatArg> args);
// The class library's forms: %1 (and %2) replaced in the format of id.
void AfxFormatString1(QString& out, UINT id, const QString& arg1);
void AfxFormatString2(QString& out, UINT id, const QString& arg1, const QString& arg2);
