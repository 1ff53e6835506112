// The RegExp object and its Matches / Match / SubMatches collections, over
// Qt's regular expressions (whose syntax covers the language's patterns:
// classes, quantifiers, groups, alternation, anchors, \b, lookahead).
#include <QRegularExpression>
#include <QString>

#include "platform/com/UnknownImpl.h"
#include "platform/vbscript/NativeObject.h"

namespace vbs {
namespace {

constexpr int32_t kErrRegexSyntax = 5017;

QString toQ(std::u16string_view s) {
    return QString(reinterpret_cast<const QChar*>(s.data()), static_cast<qsizetype>(s.size()));
}
std::u16string fromQ(const QString& s) {
    return std::u16string(reinterpret_cast<const char16_t*>(s.utf16()),
                          static_cast<size_t>(s.size()));
}

// The language's anchors in the matcher's own terms. Without Multiline, ^ is
// the start and $ only the very end of the text (never before a last line
// end); with it they also match next to every CR and LF, so a CR LF or a lone
// CR ends a line as an LF does. Escapes and character sets are copied as
// they stand.
QString translateAnchors(std::u16string_view pattern, bool multiline) {
    QString out;
    out.reserve(static_cast<qsizetype>(pattern.size()) + 16);
    bool inSet = false;
    for (size_t i = 0; i < pattern.size(); ++i) {
        char16_t c = pattern[i];
        if (c == u'\\' && i + 1 < pattern.size()) {
            out += QChar(c);
            out += QChar(pattern[++i]);
            continue;
        }
        if (inSet) {
            if (c == u']') inSet = false;
            out += QChar(c);
            continue;
        }
        if (c == u'[') {
            inSet = true;
            out += QChar(c);
            // A ] right after [ or [^ belongs to the set.
            if (i + 1 < pattern.size() && pattern[i + 1] == u'^') out += QChar(pattern[++i]);
            if (i + 1 < pattern.size() && pattern[i + 1] == u']') out += QChar(pattern[++i]);
            continue;
        }
        if (c == u'^')
            out += multiline ? QStringLiteral("(?<![^\\r\\n])") : QStringLiteral("\\A");
        else if (c == u'$')
            out += multiline ? QStringLiteral("(?![^\\r\\n])") : QStringLiteral("\\z");
        else
            out += QChar(c);
    }
    return out;
}

void argCount(NativeObject::Args args, size_t n) {
    if (args.size() != n) Throw(kErrWrongArgs);
}

class ItemEnum final : public CUnknownImpl<ItemEnum, IEnumVARIANT> {
public:
    explicit ItemEnum(std::vector<Var> items) : items_(std::move(items)) {}
    HRESULT Next(ULONG celt, VARIANT* out, ULONG* fetched) noexcept override {
        ULONG got = 0;
        while (got < celt && pos_ < items_.size()) {
            VariantInit(&out[got]);
            if (FAILED(VariantCopy(&out[got], &items_[pos_]))) break;
            ++pos_;
            ++got;
        }
        if (fetched) *fetched = got;
        return got == celt ? S_OK : S_FALSE;
    }
    HRESULT Skip(ULONG n) noexcept override {
        pos_ = std::min(items_.size(), pos_ + n);
        return pos_ < items_.size() ? S_OK : S_FALSE;
    }
    HRESULT Reset() noexcept override {
        pos_ = 0;
        return S_OK;
    }
    HRESULT Clone(IEnumVARIANT** e) noexcept override {
        if (!e) return E_POINTER;
        ItemEnum* c = nullptr;
        try {
            c = new ItemEnum(items_);  // copying the items may fail like any allocation
        } catch (...) {
            return E_OUTOFMEMORY;
        }
        c->pos_ = pos_;
        *e = c;
        return S_OK;
    }

private:
    std::vector<Var> items_;
    size_t pos_ = 0;
};

// A read-only collection: Item (default), Count, _NewEnum.
constexpr NativeObject::Member kCollectionMembers[] = {
    {u"item", 0, 1}, {u"count", 1}, {u"_newenum", DISPID_NEWENUM}};
constexpr NativeObject::Member kMatchMembers[] = {
    {u"value", 0}, {u"firstindex", 1}, {u"length", 2}, {u"submatches", 3}};
constexpr NativeObject::Member kRegExpMembers[] = {
    {u"pattern", 1}, {u"ignorecase", 2}, {u"global", 3},     {u"multiline", 4},
    {u"test", 5, 1}, {u"execute", 6, 1}, {u"replace", 7, 2}};

class Collection final : public NativeObject {
public:
    Collection(const char16_t* name, std::vector<Var> items)
        : NativeObject(kCollectionMembers),
          name_(name),
          items_(std::move(items)) {}
    const char16_t* ClassName() const override { return name_; }

protected:
    Var Call(DISPID id, WORD, NativeObject::Args args,
             const VARIANT* put) override {
        if (put) Throw(kErrNoAction);
        switch (id) {
            case 0: {
                argCount(args, 1);
                int32_t i = ToLong(*args[0]);
                if (i < 0 || static_cast<size_t>(i) >= items_.size()) Throw(kErrInvalidCall);
                return items_[static_cast<size_t>(i)];
            }
            case 1: argCount(args, 0); return Var::I4(static_cast<int32_t>(items_.size()));
            case DISPID_NEWENUM: {
                argCount(args, 0);
                Var r;
                r.vt = VT_UNKNOWN;
                r.punkVal = new ItemEnum(items_);
                return r;
            }
            default: Throw(kErrNoMember);
        }
    }

private:
    const char16_t* name_;
    std::vector<Var> items_;
};

class Match final : public NativeObject {
public:
    Match(std::u16string value, int32_t index, std::vector<Var> subs)
        : NativeObject(kMatchMembers),
          value_(std::move(value)),
          index_(index),
          subs_(std::move(subs)) {}
    const char16_t* ClassName() const override { return u"IMatch2"; }

protected:
    Var Call(DISPID id, WORD, NativeObject::Args args,
             const VARIANT* put) override {
        if (put) Throw(kErrNoAction);
        argCount(args, 0);
        switch (id) {
            case 0: return Var::Str(value_);
            case 1: return Var::I4(index_);
            case 2: return Var::I4(static_cast<int32_t>(value_.size()));
            case 3:
                // One collection for all asks (it cannot change).
                if (subMatches_.vt != VT_DISPATCH)
                    subMatches_ = WrapObject(new Collection(u"ISubMatches", std::move(subs_)));
                return subMatches_;
            default: Throw(kErrNoMember);
        }
    }

private:
    std::u16string value_;
    int32_t index_;
    std::vector<Var> subs_;
    Var subMatches_;
};

class RegExp final : public NativeObject {
public:
    RegExp()
        : NativeObject(kRegExpMembers) {}
    const char16_t* ClassName() const override { return u"IRegExp2"; }

protected:
    Var Call(DISPID id, WORD, NativeObject::Args args,
             const VARIANT* put) override {
        if (put) {
            if (!args.empty()) Throw(kErrWrongArgs);
            switch (id) {
                case 1: pattern_ = ToString(*put); break;
                case 2: ignoreCase_ = ToBool(*put); break;
                case 3: global_ = ToBool(*put); break;
                case 4: multiline_ = ToBool(*put); break;
                default: Throw(kErrNoAction);
            }
            return Var();
        }
        switch (id) {
            case 1: argCount(args, 0); return Var::Str(pattern_);
            case 2: argCount(args, 0); return Var::Bool(ignoreCase_);
            case 3: argCount(args, 0); return Var::Bool(global_);
            case 4: argCount(args, 0); return Var::Bool(multiline_);
            case 5: {
                argCount(args, 1);
                const VARIANT& subject = Deref(*args[0]);
                if (subject.vt == VT_BSTR) {
                    // The text is only read while the match runs: no copy.
                    std::u16string_view t = BstrView(subject.bstrVal);
                    QString view = QString::fromRawData(reinterpret_cast<const QChar*>(t.data()),
                                                        static_cast<qsizetype>(t.size()));
                    return Var::Bool(compiled().match(view).hasMatch());
                }
                return Var::Bool(compiled().match(toQ(ToString(*args[0]))).hasMatch());
            }
            case 6: return execute(args);
            case 7: return replace(args);
            default: Throw(kErrNoMember);
        }
    }

private:
    const QRegularExpression& compiled() {
        QRegularExpression::PatternOptions opts = QRegularExpression::NoPatternOption;
        if (ignoreCase_) opts |= QRegularExpression::CaseInsensitiveOption;
        if (multiline_) opts |= QRegularExpression::MultilineOption;
        if (!re_ || rePattern_ != pattern_ || reOptions_ != opts) {
            re_ = std::make_unique<QRegularExpression>(translateAnchors(pattern_, multiline_),
                                                       opts);
            rePattern_ = pattern_;
            reOptions_ = opts;
        }
        if (!re_->isValid()) Throw(kErrRegexSyntax);
        return *re_;
    }

    Var execute(NativeObject::Args args) {
        argCount(args, 1);
        QString subject = toQ(ToString(*args[0]));
        std::vector<Var> matches;
        auto add = [&](const QRegularExpressionMatch& m) {
            std::vector<Var> subs;
            for (int g = 1; g <= m.lastCapturedIndex() || g <= re_->captureCount(); ++g) {
                if (m.capturedStart(g) < 0)
                    subs.emplace_back();
                else
                    subs.push_back(Var::Str(fromQ(m.captured(g))));
            }
            matches.push_back(WrapObject(new Match(
                fromQ(m.captured(0)), static_cast<int32_t>(m.capturedStart(0)), std::move(subs))));
        };
        const QRegularExpression& re = compiled();
        if (global_) {
            auto it = re.globalMatch(subject);
            while (it.hasNext())
                add(it.next());
        } else {
            QRegularExpressionMatch m = re.match(subject);
            if (m.hasMatch()) add(m);
        }
        return WrapObject(new Collection(u"IMatchCollection2", std::move(matches)));
    }

    // Replacement text: $1..$99 groups, $& the match, $` before, $' after, $$ a dollar.
    static void expand(const QString& with, const QRegularExpressionMatch& m,
                       const QString& subject, QString& out) {
        for (qsizetype i = 0; i < with.size(); ++i) {
            QChar c = with[i];
            if (c != u'$' || i + 1 >= with.size()) {
                out += c;
                continue;
            }
            QChar n = with[i + 1];
            if (n == u'$') {
                out += u'$';
                ++i;
                continue;
            }
            if (n == u'&') {
                out += m.captured(0);
                ++i;
                continue;
            }
            if (n == u'`') {
                out += subject.left(m.capturedStart(0));
                ++i;
                continue;
            }
            if (n == u'\'') {
                out += subject.mid(m.capturedEnd(0));
                ++i;
                continue;
            }
            if (n.isDigit()) {
                int g = n.digitValue();
                qsizetype used = 1;
                if (i + 2 < with.size() && with[i + 2].isDigit()) {
                    int g2 = g * 10 + with[i + 2].digitValue();
                    if (g2 <= m.lastCapturedIndex()) {
                        g = g2;
                        used = 2;
                    }
                }
                if (g >= 1 && g <= m.regularExpression().captureCount()) {
                    out += m.captured(g);
                    i += used;
                    continue;
                }
            }
            out += c;
        }
    }

    Var replace(NativeObject::Args args) {
        argCount(args, 2);
        QString subject = toQ(ToString(*args[0]));
        QString with = toQ(AutomationText(*args[1]));
        const QRegularExpression& re = compiled();
        QString out;
        qsizetype last = 0;
        auto one = [&](const QRegularExpressionMatch& m) {
            out += subject.mid(last, m.capturedStart(0) - last);
            expand(with, m, subject, out);
            last = m.capturedEnd(0);
        };
        if (global_) {
            auto it = re.globalMatch(subject);
            while (it.hasNext())
                one(it.next());
        } else {
            QRegularExpressionMatch m = re.match(subject);
            if (m.hasMatch()) one(m);
        }
        out += subject.mid(last);
        return Var::Str(fromQ(out));
    }

    std::u16string pattern_;
    bool ignoreCase_ = false, global_ = false, multiline_ = false;
    std::unique_ptr<QRegularExpression> re_;
    std::u16string rePattern_;
    QRegularExpression::PatternOptions reOptions_;
};

}  // namespace

Var NewRegExp() { return WrapObject(new RegExp); }

}  // namespace vbs
