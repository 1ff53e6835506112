/*
 * Keeps each module's texts by id and fills in their placeholders. The tables are shared by all
 * threads under one mutex, while the current module is kept per thread and set by
 * CStringModuleScope. Lookups by id alone go to that module, or to the host's table when none is
 * set, and the text found is then expanded by FormatText.
 */
#include "platform/mfc/StringTable.h"

#include <map>
#include <mutex>
#include <string>

namespace {

struct Tables {
    std::mutex mutex;
    std::map<std::string, std::map<UINT, QString>> modules;
};

Tables& TheTables() {
    static Tables* t = new Tables;  // kept to the end: plug-ins may look up during exit
    return *t;
}

// Only the pointer is kept, so the module name must stay alive as long as a scope uses it.
thread_local const char* t_current = nullptr;

}  // namespace

void RegisterStringTable(const char* module, const StringTableEntry* entries, size_t count) {
    Tables& t = TheTables();
    std::lock_guard lock(t.mutex);
    // Registering a module again merges into its table: an id already there gets the new text, and
    // the others remain.
    auto& table = t.modules[module ? module : kHostStringModule];
    for (size_t i = 0; i < count; ++i)
        table[entries[i].id] = QString::fromUtf8(entries[i].text ? entries[i].text : "");
}

void UnregisterStringTable(const char* module) {
    Tables& t = TheTables();
    std::lock_guard lock(t.mutex);
    t.modules.erase(module ? module : kHostStringModule);
}

QString LoadString(const char* module, UINT id) {
    Tables& t = TheTables();
    std::lock_guard lock(t.mutex);
    auto m = t.modules.find(module ? module : kHostStringModule);
    if (m == t.modules.end()) return QString();
    auto e = m->second.find(id);
    return e == m->second.end() ? QString() : e->second;
}

// Looks only in the current module; an id missing there is not sought in the host's table.
QString LoadString(UINT id) { return LoadString(CurrentStringModule(), id); }

// The answer tells a text that is empty from one that is missing, which the overloads returning a
// QString cannot do.
BOOL LoadString(UINT id, QString* out) {
    Tables& t = TheTables();
    std::lock_guard lock(t.mutex);
    auto m = t.modules.find(CurrentStringModule());
    if (m != t.modules.end()) {
        auto e = m->second.find(id);
        if (e != m->second.end()) {
            *out = e->second;
            return TRUE;
        }
    }
    out->clear();
    return FALSE;
}

// The previous module is saved so that scopes can nest. They must end in reverse order, on the
// thread that opened them.
CStringModuleScope::CStringModuleScope(const char* module) : m_previous(t_current) {
    t_current = module;
}

CStringModuleScope::~CStringModuleScope() { t_current = m_previous; }

const char* CurrentStringModule() noexcept { return t_current ? t_current : kHostStringModule; }

QString FormatArg::Text() const { return m_isText ? m_text : QString::number(m_number); }

LONGLONG FormatArg::Number() const {
    if (!m_isText) return m_number;
    bool ok = false;
    // The whole trimmed text must be a number: " 42 " gives 42, but "4x" gives 0.
    LONGLONG v = m_text.trimmed().toLongLong(&ok);
    return ok ? v : 0;
}

// spec := '%' flags? width? size? conv      flags := [-0]*  width := [0-9]+
// size := 'l' | 'h' | 'll'                  conv := [sdiuxXc%]
// positional := '%' [1-9] not followed by a digit, size or conversion letter
QString FormatText(const QString& format, const FormatArg* args, size_t count) {
    QString out;
    out.reserve(format.size());
    size_t next = 0;
    // A missing argument yields null, so a format that asks for too many prints nothing or 0 and
    // never reads past the array.
    auto arg = [&](size_t i) -> const FormatArg* { return i < count ? args + i : nullptr; };
    for (qsizetype i = 0; i < format.size(); ++i) {
        QChar c = format[i];
        if (c != '%' || i + 1 >= format.size()) {
            out += c;
            continue;
        }
        qsizetype start = i;
        qsizetype j = i + 1;
        if (format[j] == '%') {
            out += '%';
            i = j;
            continue;
        }
        // %1 .. %9 are positional unless a printf conversion follows ("%4s" is a width).
        auto isSpecChar = [&](qsizetype k) {
            return k < format.size() && QStringView(u"0123456789lhsdiuxXc").contains(format[k]);
        };
        // A positional argument leaves next alone: in "%1 %s" both take the first argument. "%1d"
        // is no position but a decimal of width 1.
        if (format[j] >= '1' && format[j] <= '9' && !isSpecChar(j + 1)) {
            const FormatArg* a = arg(size_t(format[j].unicode() - '1'));
            if (a) out += a->Text();
            i = j;
            continue;
        }
        bool left = false, zero = false;
        while (j < format.size() && (format[j] == '-' || format[j] == '0')) {
            (format[j] == '-' ? left : zero) = true;
            ++j;
        }
        int width = 0;
        // Stops taking digits once the width reaches 1000, so the multiplication cannot overflow.
        while (j < format.size() && format[j].isDigit() && width < 1000) {
            width = width * 10 + (format[j].unicode() - '0');
            ++j;
        }
        while (j < format.size() && (format[j] == 'l' || format[j] == 'h')) ++j;
        // The format ended inside a specification, which is copied as it stands.
        if (j >= format.size()) {
            out += format.mid(start);
            break;
        }
        char16_t conv = format[j].unicode();
        QString piece;
        bool numeric = true;
        const FormatArg* a = nullptr;
        switch (conv) {
        case 's':
            // Not numeric, so a 0 flag has no effect and the padding is blanks, even when the
            // argument is a number.
            numeric = false;
            a = arg(next++);
            piece = a ? a->Text() : QString();
            break;
        case 'c':
            numeric = false;
            a = arg(next++);
            if (a) piece = QChar(char16_t(a->Number()));
            break;
        case 'd':
        case 'i':
            a = arg(next++);
            piece = QString::number(a ? a->Number() : 0);
            break;
        case 'u':
            a = arg(next++);
            // Takes the low 32 bits, so -1 prints as 4294967295.
            piece = QString::number(a ? ULONGLONG(uint32_t(a->Number())) : 0);
            break;
        case 'x':
        case 'X':
            a = arg(next++);
            piece = QString::number(a ? ULONGLONG(uint32_t(a->Number())) : 0, 16);
            if (conv == 'X') piece = piece.toUpper();
            break;
        default:
            // An unknown conversion is copied from its '%' through the letter and uses up no
            // argument. The continue belongs to the outer loop and skips the padding.
            out += format.mid(start, j - start + 1);
            i = j;
            continue;
        }
        // Width is a minimum; longer pieces are not cut. '-' wins over '0'.
        if (piece.size() < width) {
            qsizetype pad = width - piece.size();
            if (left) {
                piece += QString(pad, ' ');
            } else if (zero && numeric) {
                // Zeros go after the sign: "%05d" with -42 gives "-0042".
                qsizetype at = piece.startsWith('-') ? 1 : 0;
                piece.insert(at, QString(pad, '0'));
            } else {
                piece.prepend(QString(pad, ' '));
            }
        }
        out += piece;
        i = j;
    }
    return out;
}

QString FormatString(UINT id, std::initializer_list<FormatArg> args) {
    return FormatText(LoadString(id), args);
}

void AfxFormatString1(QString& out, UINT id, const QString& arg1) {
    // The result is complete before out is assigned, so out may be the same string as arg1.
    out = FormatText(LoadString(id), {arg1});
}

void AfxFormatString2(QString& out, UINT id, const QString& arg1, const QString& arg2) {
    out = FormatText(LoadString(id), {arg1, arg2});
}
