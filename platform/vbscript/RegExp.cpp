// The RegExp object and its Matches / Match / SubMatches collections, over
// PCRE2 (whose syntax covers the language's patterns: classes, quantifiers,
// groups, alternation, anchors, \b, lookahead). Matching runs compiled to
// machine code where it can; a match that code cannot finish within its
// stack is run again by the library's interpreter, and one that neither can
// finish is a run-time error, never an answer.
#define PCRE2_CODE_UNIT_WIDTH 16
#include <pcre2.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "platform/com/UnknownImpl.h"
#include "platform/vbscript/NativeObject.h"

namespace vbs {
namespace {

constexpr int32_t kErrRegexSyntax = 5017;
// What the interpreter may take for one match: past it the match is refused
// (error 7) rather than the process growing without bound.
constexpr uint32_t kHeapLimitKiB = 256 * 1024;
constexpr size_t kJitStackStart = 32 * 1024, kJitStackMax = 8 * 1024 * 1024;
// Backtracking steps one match may take: enough for texts of some megabytes
// that match plainly, while a pattern that backtracks without end is given up
// (error 28) within a few hundredths of a second.
constexpr uint32_t kMatchLimit = 5000000;

// The language's anchors in the matcher's own terms. Without Multiline, ^ is
// the start and $ only the very end of the text (never before a last line
// end); with it they also match next to every CR and LF, so a CR LF or a lone
// CR ends a line as an LF does. Escapes and character sets are copied as
// they stand.
//
// A group repeated by * (or {0,n}) may not end on an iteration that matched
// nothing: such an iteration fails, so the group keeps the last text that
// matched. The group is wrapped as (?:(x)(?Cn)) and the callout rejects an
// empty capture of group n.
struct Scan {
    std::vector<size_t> wrapOpen;                   // '(' of groups to wrap
    std::vector<std::pair<size_t, int>> wrapClose;  // their ')' and group number
};

// The quantifier at pattern[i]: true when it allows no iteration and more than one.
bool repeatsFromZero(std::u16string_view p, size_t i) {
    if (i >= p.size()) return false;
    if (p[i] == u'*') return true;
    if (p[i] != u'{') return false;
    size_t j = i + 1, minStart = j;
    while (j < p.size() && p[j] >= u'0' && p[j] <= u'9') ++j;
    if (j == minStart) return false;
    bool zero = true;
    for (size_t k = minStart; k < j; ++k)
        if (p[k] != u'0') zero = false;
    if (j < p.size() && p[j] == u'}') return false;  // {n}: exactly n
    if (j >= p.size() || p[j] != u',') return false;
    size_t maxStart = ++j;
    uint64_t max = 0;
    while (j < p.size() && p[j] >= u'0' && p[j] <= u'9') {
        if (max < 1000000) max = max * 10 + (p[j] - u'0');
        ++j;
    }
    if (j >= p.size() || p[j] != u'}') return false;
    return zero && (j == maxStart || max > 1);
}

Scan scanGroups(std::u16string_view pattern) {
    Scan scan;
    struct Open {
        size_t at;
        int group;  // 0: not capturing
    };
    std::vector<Open> open;
    int groups = 0;
    bool inSet = false;
    for (size_t i = 0; i < pattern.size(); ++i) {
        char16_t c = pattern[i];
        if (c == u'\\') {
            ++i;
            continue;
        }
        if (inSet) {
            if (c == u']') inSet = false;
            continue;
        }
        if (c == u'[') {
            inSet = true;
            if (i + 1 < pattern.size() && pattern[i + 1] == u'^') ++i;
            if (i + 1 < pattern.size() && pattern[i + 1] == u']') ++i;
        } else if (c == u'(') {
            bool capturing = i + 1 >= pattern.size() || pattern[i + 1] != u'?';
            open.push_back({i, capturing ? ++groups : 0});
        } else if (c == u')' && !open.empty()) {
            Open o = open.back();
            open.pop_back();
            if (o.group && repeatsFromZero(pattern, i + 1)) {
                scan.wrapOpen.push_back(o.at);
                scan.wrapClose.emplace_back(i, o.group);
            }
        }
    }
    std::sort(scan.wrapOpen.begin(), scan.wrapOpen.end());
    std::sort(scan.wrapClose.begin(), scan.wrapClose.end());
    return scan;
}

std::u16string translatePattern(std::u16string_view pattern, bool multiline) {
    Scan scan = scanGroups(pattern);
    size_t nextOpen = 0, nextClose = 0;
    std::u16string out;
    out.reserve(pattern.size() + 16);
    bool inSet = false;
    for (size_t i = 0; i < pattern.size(); ++i) {
        char16_t c = pattern[i];
        if (c == u'\\' && i + 1 < pattern.size()) {
            out += c;
            out += pattern[++i];
            continue;
        }
        if (inSet) {
            if (c == u']') inSet = false;
            out += c;
            continue;
        }
        if (c == u'[') {
            inSet = true;
            out += c;
            // A ] right after [ or [^ belongs to the set.
            if (i + 1 < pattern.size() && pattern[i + 1] == u'^') out += pattern[++i];
            if (i + 1 < pattern.size() && pattern[i + 1] == u']') out += pattern[++i];
            continue;
        }
        if (c == u'(' && nextOpen < scan.wrapOpen.size() && scan.wrapOpen[nextOpen] == i) {
            ++nextOpen;
            out += u"(?:(";
        } else if (c == u')' && nextClose < scan.wrapClose.size() &&
                   scan.wrapClose[nextClose].first == i) {
            // Callout numbers go up to 255; later groups go by text.
            int group = scan.wrapClose[nextClose++].second;
            std::string n = std::to_string(group);
            out += group <= 255 ? u")(?C" : u")(?C{";
            out.append(n.begin(), n.end());
            out += group <= 255 ? u"))" : u"}))";
        } else if (c == u'^') {
            out += multiline ? u"(?<![^\\r\\n])" : u"\\A";
        } else if (c == u'$') {
            out += multiline ? u"(?![^\\r\\n])" : u"\\z";
        } else {
            out += c;
        }
    }
    return out;
}

// The callout of a wrapped group: fails the iteration that captured nothing.
int rejectEmptyIteration(pcre2_callout_block* block, void*) {
    uint32_t group = block->callout_number;
    if (block->callout_string) {
        group = 0;
        for (PCRE2_SIZE k = 0; k < block->callout_string_length; ++k)
            group = group * 10 + uint32_t(block->callout_string[k] - u'0');
    }
    if (group >= block->capture_top) return 0;
    PCRE2_SIZE start = block->offset_vector[2 * group], end = block->offset_vector[2 * group + 1];
    return start != PCRE2_UNSET && start == end ? 1 : 0;
}

// The machine-code matcher's stack for this thread.
pcre2_jit_stack* jitStack() {
    struct Holder {
        pcre2_jit_stack* stack = pcre2_jit_stack_create(kJitStackStart, kJitStackMax, nullptr);
        ~Holder() {
            if (stack) pcre2_jit_stack_free(stack);
        }
    };
    thread_local Holder holder;
    return holder.stack;
}

// One match: the start and end of the whole match (group 0) and of each group.
struct Found {
    std::vector<PCRE2_SIZE> spans;  // 2 per group; PCRE2_UNSET for a group that took no part
    int lastCaptured = 0;
    int64_t start(int g) const {
        return spans[2 * size_t(g)] == PCRE2_UNSET ? -1 : int64_t(spans[2 * size_t(g)]);
    }
    int64_t end(int g) const {
        return spans[2 * size_t(g) + 1] == PCRE2_UNSET ? -1 : int64_t(spans[2 * size_t(g) + 1]);
    }
    std::u16string_view text(std::u16string_view subject, int g) const {
        int64_t s = start(g), e = end(g);
        if (s < 0 || e < s) return {};
        return subject.substr(size_t(s), size_t(e - s));
    }
};

// A compiled pattern.
class Matcher {
public:
    Matcher(const std::u16string& pattern, uint32_t options) {
        int error = 0;
        PCRE2_SIZE at = 0;
        m_code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                               options | PCRE2_UTF | PCRE2_MATCH_INVALID_UTF, &error, &at, nullptr);
        if (!m_code) return;
        m_jit = pcre2_jit_compile(m_code, PCRE2_JIT_COMPLETE) == 0;
        m_data = pcre2_match_data_create_from_pattern(m_code, nullptr);
        m_context = pcre2_match_context_create(nullptr);
        uint32_t captures = 0;
        pcre2_pattern_info(m_code, PCRE2_INFO_CAPTURECOUNT, &captures);
        m_captures = int(captures);
        if (!m_data || !m_context) Throw(kErrOutOfMemory);
        pcre2_set_callout(m_context, rejectEmptyIteration, nullptr);
        pcre2_set_heap_limit(m_context, kHeapLimitKiB);
        pcre2_set_match_limit(m_context, kMatchLimit);
    }
    ~Matcher() {
        pcre2_match_context_free(m_context);
        pcre2_match_data_free(m_data);
        pcre2_code_free(m_code);
    }
    Matcher(const Matcher&) = delete;
    Matcher& operator=(const Matcher&) = delete;

    bool valid() const { return m_code != nullptr; }
    int captureCount() const { return m_captures; }

    // Looks for a match from offset on; false when there is none. Throws when
    // the library could not decide.
    bool match(std::u16string_view subject, size_t offset, uint32_t options, Found* found) {
        auto text = reinterpret_cast<PCRE2_SPTR>(subject.data());
        int rc = PCRE2_ERROR_JIT_STACKLIMIT;
        if (m_jit) {
            if (pcre2_jit_stack* stack = jitStack()) {
                pcre2_jit_stack_assign(m_context, nullptr, stack);
                rc = pcre2_match(m_code, text, subject.size(), offset, options, m_data, m_context);
            }
        }
        if (rc == PCRE2_ERROR_JIT_STACKLIMIT)
            rc = pcre2_match(m_code, text, subject.size(), offset, options | PCRE2_NO_JIT, m_data,
                             m_context);
        if (rc == PCRE2_ERROR_NOMATCH || rc == PCRE2_ERROR_PARTIAL) return false;
        if (rc < 0)
            Throw(rc == PCRE2_ERROR_NOMEMORY || rc == PCRE2_ERROR_HEAPLIMIT ? kErrOutOfMemory
                                                                            : kErrOutOfStack);
        const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(m_data);
        found->spans.assign(ov, ov + 2 * (size_t(m_captures) + 1));
        // Groups past the highest one set are not filled in.
        for (size_t k = 2 * size_t(rc); k < found->spans.size(); ++k) found->spans[k] = PCRE2_UNSET;
        found->lastCaptured = rc - 1;
        return true;
    }

    // Calls each(found) for every match from the start on, as Global asks:
    // after an empty match the next one may not be empty at the same place.
    template <class Fn>
    void each(std::u16string_view subject, Fn fn) {
        Found f;
        size_t offset = 0;
        bool lastEmpty = false;
        for (;;) {
            bool hit;
            if (lastEmpty) {
                hit = match(subject, offset, PCRE2_NOTEMPTY_ATSTART | PCRE2_ANCHORED, &f);
                if (!hit) {
                    ++offset;
                    if (offset < subject.size() && (subject[offset] & 0xFC00) == 0xDC00 &&
                        (subject[offset - 1] & 0xFC00) == 0xD800)
                        ++offset;
                    if (offset > subject.size()) return;
                    hit = match(subject, offset, 0, &f);
                }
            } else {
                hit = match(subject, offset, 0, &f);
            }
            if (!hit) return;
            fn(f);
            offset = size_t(f.end(0));
            lastEmpty = f.start(0) == f.end(0);
            if (offset > subject.size()) return;
        }
    }

private:
    pcre2_code* m_code = nullptr;
    pcre2_match_data* m_data = nullptr;
    pcre2_match_context* m_context = nullptr;
    bool m_jit = false;
    int m_captures = 0;
};

void argCount(NativeObject::Args args, size_t n) {
    if (args.size() != n) Throw(kErrWrongArgs);
}

class ItemEnum final : public CUnknownImpl<ItemEnum, IEnumVARIANT> {
public:
    explicit ItemEnum(std::vector<Var> items) : m_items(std::move(items)) {}
    HRESULT Next(ULONG celt, VARIANT* out, ULONG* fetched) noexcept override {
        ULONG got = 0;
        while (got < celt && m_pos < m_items.size()) {
            VariantInit(&out[got]);
            if (FAILED(VariantCopy(&out[got], &m_items[m_pos]))) break;
            ++m_pos;
            ++got;
        }
        if (fetched) *fetched = got;
        return got == celt ? S_OK : S_FALSE;
    }
    HRESULT Skip(ULONG n) noexcept override {
        m_pos = std::min(m_items.size(), m_pos + n);
        return m_pos < m_items.size() ? S_OK : S_FALSE;
    }
    HRESULT Reset() noexcept override {
        m_pos = 0;
        return S_OK;
    }
    HRESULT Clone(IEnumVARIANT** e) noexcept override {
        if (!e) return E_POINTER;
        ItemEnum* c = nullptr;
        try {
            c = new ItemEnum(m_items);  // copying the items may fail like any allocation
        } catch (...) {
            return E_OUTOFMEMORY;
        }
        c->m_pos = m_pos;
        *e = c;
        return S_OK;
    }

private:
    std::vector<Var> m_items;
    size_t m_pos = 0;
};

// A read-only collection: Item (default), Count, _NewEnum.
constexpr NativeObject::Member kCollectionMembers[] = {
    {u"item", 0, 1}, {u"count", 1}, {u"_newenum", DISPID_NEWENUM}};
constexpr NativeObject::Member kMatchMembers[] = {
    {u"value", 0}, {u"firstindex", 1}, {u"length", 2}, {u"submatches", 3}};
constexpr NativeObject::Member kRegExpMembers[] = {
    {u"pattern", 1}, {u"ignorecase", 2}, {u"global", 3},    {u"multiline", 4},
    {u"test", 5, 1}, {u"execute", 6, 1}, {u"replace", 7, 2}};

class Collection final : public NativeObject {
public:
    Collection(const char16_t* name, std::vector<Var> items)
        : NativeObject(kCollectionMembers), m_name(name), m_items(std::move(items)) {}
    const char16_t* ClassName() const override { return m_name; }
    uint64_t HeldBytes(std::vector<const VARIANT*>& inner) const override {
        for (const Var& v : m_items) inner.push_back(&v);
        return sizeof(*this) + m_items.size() * sizeof(Var);
    }

protected:
    Var Call(DISPID id, WORD, NativeObject::Args args, const VARIANT* put) override {
        if (put) Throw(kErrNoAction);
        switch (id) {
        case 0: {
            argCount(args, 1);
            int32_t i = ToLong(*args[0]);
            if (i < 0 || static_cast<size_t>(i) >= m_items.size()) Throw(kErrInvalidCall);
            return m_items[static_cast<size_t>(i)];
        }
        case 1: argCount(args, 0); return Var::I4(static_cast<int32_t>(m_items.size()));
        case DISPID_NEWENUM: {
            argCount(args, 0);
            Var r;
            r.vt = VT_UNKNOWN;
            r.punkVal = new ItemEnum(m_items);
            return r;
        }
        default: Throw(kErrNoMember);
        }
    }

private:
    const char16_t* m_name;
    std::vector<Var> m_items;
};

class Match final : public NativeObject {
public:
    Match(std::u16string value, int32_t index, std::vector<Var> subs)
        : NativeObject(kMatchMembers),
          m_value(std::move(value)),
          m_index(index),
          m_subs(std::move(subs)) {}
    const char16_t* ClassName() const override { return u"IMatch2"; }
    uint64_t HeldBytes(std::vector<const VARIANT*>& inner) const override {
        for (const Var& v : m_subs) inner.push_back(&v);
        inner.push_back(&m_subMatches);
        return sizeof(*this) + m_value.size() * 2 + m_subs.size() * sizeof(Var);
    }

protected:
    Var Call(DISPID id, WORD, NativeObject::Args args, const VARIANT* put) override {
        if (put) Throw(kErrNoAction);
        argCount(args, 0);
        switch (id) {
        case 0: return Var::Str(m_value);
        case 1: return Var::I4(m_index);
        case 2: return Var::I4(static_cast<int32_t>(m_value.size()));
        case 3:
            // One collection for all asks (it cannot change).
            if (m_subMatches.vt != VT_DISPATCH)
                m_subMatches = WrapObject(new Collection(u"ISubMatches", std::move(m_subs)));
            return m_subMatches;
        default: Throw(kErrNoMember);
        }
    }

private:
    std::u16string m_value;
    int32_t m_index;
    std::vector<Var> m_subs;
    Var m_subMatches;
};

class RegExp final : public NativeObject {
public:
    RegExp() : NativeObject(kRegExpMembers) {}
    const char16_t* ClassName() const override { return u"IRegExp2"; }

protected:
    Var Call(DISPID id, WORD, NativeObject::Args args, const VARIANT* put) override {
        if (put) {
            if (!args.empty()) Throw(kErrWrongArgs);
            switch (id) {
            case 1: m_pattern = ToString(*put); break;
            case 2: m_ignoreCase = ToBool(*put); break;
            case 3: m_global = ToBool(*put); break;
            case 4: m_multiline = ToBool(*put); break;
            default: Throw(kErrNoAction);
            }
            return Var();
        }
        switch (id) {
        case 1: argCount(args, 0); return Var::Str(m_pattern);
        case 2: argCount(args, 0); return Var::Bool(m_ignoreCase);
        case 3: argCount(args, 0); return Var::Bool(m_global);
        case 4: argCount(args, 0); return Var::Bool(m_multiline);
        case 5: {
            argCount(args, 1);
            const VARIANT& subject = Deref(*args[0]);
            Found f;
            if (subject.vt == VT_BSTR)  // only read while the match runs: no copy
                return Var::Bool(compiled().match(BstrView(subject.bstrVal), 0, 0, &f));
            std::u16string text = ToString(*args[0]);
            return Var::Bool(compiled().match(text, 0, 0, &f));
        }
        case 6: return execute(args);
        case 7: return replace(args);
        default: Throw(kErrNoMember);
        }
    }

private:
    Matcher& compiled() {
        uint32_t opts = 0;
        if (m_ignoreCase) opts |= PCRE2_CASELESS;
        if (m_multiline) opts |= PCRE2_MULTILINE;
        if (!m_re || m_rePattern != m_pattern || m_reOptions != opts) {
            m_re.reset();
            m_re = std::make_unique<Matcher>(translatePattern(m_pattern, m_multiline), opts);
            m_rePattern = m_pattern;
            m_reOptions = opts;
        }
        if (!m_re->valid()) Throw(kErrRegexSyntax);
        return *m_re;
    }

    Var execute(NativeObject::Args args) {
        argCount(args, 1);
        std::u16string subject = ToString(*args[0]);
        std::vector<Var> matches;
        BuildingHeld building;
        Matcher& re = compiled();
        auto add = [&](const Found& m) {
            size_t bytes = sizeof(Match) + m.text(subject, 0).size() * 2 + sizeof(Var);
            for (int g = 1; g <= re.captureCount(); ++g)
                bytes += sizeof(Var) + m.text(subject, g).size() * 2;
            building.Add(bytes);
            std::vector<Var> subs;
            for (int g = 1; g <= re.captureCount(); ++g) {
                if (m.start(g) < 0)
                    subs.emplace_back();
                else
                    subs.push_back(Var::Str(m.text(subject, g)));
            }
            matches.push_back(
                WrapObject(new Match(std::u16string(m.text(subject, 0)),
                                     static_cast<int32_t>(m.start(0)), std::move(subs))));
        };
        if (m_global) {
            re.each(subject, add);
        } else {
            Found m;
            if (re.match(subject, 0, 0, &m)) add(m);
        }
        NoteHeld(sizeof(Collection) + matches.size() * sizeof(Var));
        return WrapObject(new Collection(u"IMatchCollection2", std::move(matches)));
    }

    // Replacement text: $1..$99 groups, $& the match, $` before, $' after, $$ a dollar.
    static void expand(std::u16string_view with, const Found& m, int captures,
                       std::u16string_view subject, std::u16string& out) {
        auto digit = [](char16_t c) { return c >= u'0' && c <= u'9'; };
        for (size_t i = 0; i < with.size(); ++i) {
            char16_t c = with[i];
            if (c != u'$' || i + 1 >= with.size()) {
                out += c;
                continue;
            }
            char16_t n = with[i + 1];
            if (n == u'$') {
                out += u'$';
                ++i;
                continue;
            }
            if (n == u'&') {
                out += m.text(subject, 0);
                ++i;
                continue;
            }
            if (n == u'`') {
                out += subject.substr(0, size_t(m.start(0)));
                ++i;
                continue;
            }
            if (n == u'\'') {
                out += subject.substr(size_t(m.end(0)));
                ++i;
                continue;
            }
            if (digit(n)) {
                int g = n - u'0';
                size_t used = 1;
                if (i + 2 < with.size() && digit(with[i + 2])) {
                    int g2 = g * 10 + (with[i + 2] - u'0');
                    if (g2 <= m.lastCaptured) {
                        g = g2;
                        used = 2;
                    }
                }
                if (g >= 1 && g <= captures) {
                    out += m.text(subject, g);
                    i += used;
                    continue;
                }
            }
            out += c;
        }
    }

    Var replace(NativeObject::Args args) {
        argCount(args, 2);
        std::u16string subject = ToString(*args[0]);
        std::u16string with = AutomationText(*args[1]);
        Matcher& re = compiled();
        std::u16string out;
        size_t last = 0;
        auto one = [&](const Found& m) {
            out.append(subject, last, size_t(m.start(0)) - last);
            expand(with, m, re.captureCount(), subject, out);
            last = size_t(m.end(0));
            CheckTextLength(out.size());
        };
        if (m_global) {
            re.each(subject, one);
        } else {
            Found m;
            if (re.match(subject, 0, 0, &m)) one(m);
        }
        out.append(subject, last);
        return Var::Str(out);
    }

    std::u16string m_pattern;
    bool m_ignoreCase = false, m_global = false, m_multiline = false;
    std::unique_ptr<Matcher> m_re;
    std::u16string m_rePattern;
    uint32_t m_reOptions = 0;
};

}  // namespace

Var NewRegExp() { return WrapObject(new RegExp); }

}  // namespace vbs
