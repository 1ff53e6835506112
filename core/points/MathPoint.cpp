// CMathPoint, CMathExpression and CMathNode.
//
// Record after the base point record (little-endian DWORDs; texts in the
// archive string form):
//
//   field            width  read when the file's version is
//   Expression       text   always
//   ReadOnly         4      always
//   Size             4      always; multiplied by 5 below 21
//   DecimalAccuracy  4      >= 13
//
// Example (Expression "a+1", defaults): 03 'a' '+' '1'  01000000 05000000
// FFFFFFFF
//
// Expressions are evaluated as the handheld evaluates them, which is not the
// usual arithmetic: every operator code is a level of its own, reduced left to
// right in code order, so "8 / 2 * 2" is 2 and "2 ^ 3 ^ 2" is 64; a minus sign
// belongs to the operand after it, so "-2 ^ 2" is 4. Stored projects depend on
// the same results on both sides.
#include "core/points/MathPoint.h"

#include "core/NumericText.h"
#include "core/Page.h"
#include "core/QuartoProject.h"
#include "core/VisualStyle.h"
#include "core/points/BoxLayout.h"
#include "core/points/TimestampPoint.h"
#include "platform/com/Variant.h"
#include "platform/mfc/Archive.h"
#include "platform/mfc/Locale.h"
#include "platform/win/Window.h"

#include <QStringList>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>

namespace {

// Single-precision values, as the handheld has them.
constexpr double kE = 2.7182817459106445;
constexpr double kPi = 3.1415927410125732;
constexpr double kDeg2Rad = 0.017453293005625408;  // kPi / 180
constexpr double kRad2Deg = 57.29577791868204;     // 180 / kPi

constexpr const char* kFunctions[] = {
    "Abs",  "Sqrt", "Log",  "Ln",   "Exp",  "Sin",     "Cos",     "Tan", "ASin",
    "ACos", "ATan", "SinH", "CosH", "TanH", "Deg2Rad", "Rad2Deg", "Inv", "Int",
};

// Operator characters, indexed by code ("=" and "!" stand for themselves;
// ">=", "<=" and "!=" are made from two tokens).
int32_t OperatorCode(QChar c) {
    switch (c.unicode()) {
    case u'^': return MATH_POWER;
    case u'*': return MATH_MULTIPLY;
    case u'/': return MATH_DIVIDE;
    case u'%': return MATH_REMAINDER;
    case u'+': return MATH_ADD;
    case u'-': return MATH_SUBTRACT;
    case u'>': return MATH_GREATER;
    case u'<': return MATH_LESS;
    case u'!': return MATH_NOT;
    case u'=': return MATH_EQUAL;
    case u'&': return MATH_AND;
    case u'|': return MATH_OR;
    case u'?': return MATH_QUESTION;
    case u':': return MATH_COLON;
    default: return -1;
    }
}

bool IsTokenChar(char16_t c) {
    for (char16_t t : u"(){}[],:;^*/%+-=<>!&|?")
        if (t && c == t) return true;
    return false;
}

// Blanks and control characters separate tokens; so do characters from 128
// up, which the handheld's reader takes as blanks too.
bool IsSeparator(char16_t c) { return (c >= 1 && c <= 32) || c >= 128; }

int32_t FunctionNumber(const QString& name) {
    for (int i = 0; i < int(std::size(kFunctions)); ++i)
        if (name.compare(QLatin1String(kFunctions[i]), Qt::CaseInsensitive) == 0) return i + 1;
    return 0;
}

// The first "," from position from on becomes ".".
QString CommaToPoint(QString text, qsizetype from) {
    qsizetype comma = text.indexOf(u',', from);
    if (comma >= 0) text[comma] = u'.';
    return text;
}

}  // namespace

// ---- tokens ----

BOOL ReadMathToken(const QString& text, qsizetype* pos, QString* token) {
    token->clear();
    qsizetype i = *pos;
    const qsizetype n = text.size();
    while (i < n) {
        char16_t c = text.at(i).unicode();
        if (c == 0) {  // the text ends here
            i = n;
            break;
        }
        if (IsSeparator(c)) {
            ++i;
            if (!token->isEmpty()) break;
            continue;
        }
        if (IsTokenChar(c)) {
            if (token->isEmpty()) {
                token->append(QChar(c));
                ++i;
            }
            break;
        }
        token->append(QChar(c));
        ++i;
    }
    *pos = i;
    return !token->isEmpty();
}

// ---- nodes ----

CMathNode::CMathNode(const CMathNode& other)
    : m_kind(other.m_kind),
      m_operator(other.m_operator),
      m_number(other.m_number),
      m_point(other.m_point),
      m_function(other.m_function),
      m_expr(other.m_expr ? std::make_unique<CMathExpression>(*other.m_expr) : nullptr) {}

CMathNode& CMathNode::operator=(const CMathNode& other) {
    if (this != &other) *this = CMathNode(other);
    return *this;
}

CMathNode::~CMathNode() = default;

CMathNode CMathNode::Operator(int32_t code) {
    CMathNode n;
    n.m_kind = kOperator;
    n.m_operator = code;
    return n;
}

CMathNode CMathNode::Number(double value) {
    CMathNode n;
    n.m_kind = kNumber;
    n.m_number = value;
    return n;
}

bool CMathNode::IsOperand() const {
    if (m_kind == kOperator) return false;
    if ((m_kind == kFunction || m_kind == kNegFunction) && !m_expr) return false;
    return true;
}

void CMathNode::Negate() {
    switch (m_kind) {
    case kNumber: m_number = -m_number; break;
    case kPoint: m_kind = kNegPoint; break;
    case kNegPoint: m_kind = kPoint; break;
    case kSub: m_kind = kNegSub; break;
    case kNegSub: m_kind = kSub; break;
    case kFunction: m_kind = kNegFunction; break;
    case kNegFunction: m_kind = kFunction; break;
    case kOperator: break;
    }
}

BOOL CMathNode::GetValue(double& out) const {
    double v = 0;
    switch (m_kind) {
    case kOperator: return FALSE;
    case kNumber: out = m_number; return TRUE;
    case kPoint:
    case kNegPoint:
        if (!GetPointValue(v)) return FALSE;
        break;
    case kSub:
    case kNegSub:
        if (!m_expr || !m_expr->Evaluate(v)) return FALSE;
        break;
    case kFunction:
    case kNegFunction: {
        double arg = 0;
        if (!m_expr || !m_expr->Evaluate(arg) || !ApplyFunction(m_function, arg, v)) return FALSE;
        break;
    }
    }
    out = m_kind == kNegPoint || m_kind == kNegSub || m_kind == kNegFunction ? -v : v;
    return TRUE;
}

// A point's value as a number: what automation makes of the value; else its
// text: empty is 0, a multiple selection ("1; 2; 5; ") the sum of its parts,
// other numeric text read after its first "," became ".", and anything else
// a date or time in minutes (0 counts as failure).
BOOL CMathNode::GetPointValue(double& out) const {
    // The point may have gone since the expression was parsed.
    if (!m_point || !CBasePoint::FromIPoint(m_point->GetIPoint())) return FALSE;
    VARIANT number;
    VariantInit(&number);
    if (SUCCEEDED(VariantChangeType(&number, &m_point->m_value, 0, VT_R8))) {
        out = number.dblVal;
        return TRUE;
    }
    QString text = m_point->GetValueText();
    if (text.isEmpty()) {
        out = 0;
        return TRUE;
    }
    if (!text.contains(u';')) {
        if (IsNumericText(text)) return ScanDouble(CommaToPoint(text, 1), &out);
        out = ParseTimestampMinutes(text);
        return out != 0;
    }
    double sum = 0;
    for (QString part : text.split(u';')) {
        part.remove(u' ');
        if (part.isEmpty()) continue;
        double v = 0;
        if (!IsNumericText(part) || !ScanDouble(CommaToPoint(part, 0), &v)) return FALSE;
        sum += v;
    }
    out = sum;
    return TRUE;
}

BOOL CMathNode::ApplyOperator(int32_t code, double a, double b, double& out) {
    switch (code) {
    case MATH_POWER: out = std::pow(a, b); return TRUE;
    case MATH_MULTIPLY: out = a * b; return TRUE;
    case MATH_DIVIDE:
        if (b == 0) return FALSE;
        out = a / b;
        return TRUE;
    case MATH_REMAINDER:
        if (b == 0) return FALSE;
        out = std::fmod(a, b);
        return TRUE;
    case MATH_ADD: out = a + b; return TRUE;
    case MATH_SUBTRACT: out = a - b; return TRUE;
    case MATH_GREATER: out = a > b; return TRUE;
    case MATH_LESS: out = a < b; return TRUE;
    case MATH_GREATER_EQUAL: out = a >= b; return TRUE;
    case MATH_LESS_EQUAL: out = a <= b; return TRUE;
    case MATH_NOT_EQUAL: out = a != b; return TRUE;
    case MATH_NOT: out = b == 0; return TRUE;  // the left operand only has to be there
    case MATH_EQUAL: out = a == b; return TRUE;
    case MATH_AND: out = a != 0 && b != 0; return TRUE;
    case MATH_OR: out = a != 0 || b != 0; return TRUE;
    default: return FALSE;
    }
}

BOOL CMathNode::ApplyFunction(int32_t function, double x, double& out) {
    switch (function) {
    case 1: out = std::fabs(x); break;
    case 2: out = std::sqrt(x); break;
    case 3: out = std::log10(x); break;
    case 4: out = std::log(x); break;
    case 5: out = std::exp(x); break;
    case 6: out = std::sin(x); break;
    case 7: out = std::cos(x); break;
    case 8: out = std::tan(x); break;
    case 9: out = std::asin(x); break;
    case 10: out = std::acos(x); break;
    case 11: out = std::atan(x); break;
    case 12: out = std::sinh(x); break;
    case 13: out = std::cosh(x); break;
    case 14: out = std::tanh(x); break;
    case 15: out = x * kDeg2Rad; break;
    case 16: out = x * kRad2Deg; break;
    case 17:
        if (x == 0) return FALSE;
        out = 1 / x;
        break;
    case 18: out = std::trunc(x); break;
    default: return FALSE;
    }
    return TRUE;
}

// ---- expressions ----

// expression := { token }, each token one of, checked in this order:
//   "(" expression ")"   a bracket (the argument when a call waits for one)
//   operator character   ^ * / % + - > < ! = & | ? :  (">" "=" is ">=", ...)
//   number               numeric text read as "%lf"
//   function name        Abs .. Int, then its bracket
//   "e" | "pi"
//   point name
BOOL CMathExpression::Parse(const QString& text) { return Parse(text, 0); }

// Brackets nest only so deep: an expression comes from a project file, and
// each level is a level of recursion here and in Evaluate.
BOOL CMathExpression::Parse(const QString& text, int depth) {
    m_nodes.clear();
    qsizetype pos = 0;
    QString token;
    while (ReadMathToken(text, &pos, &token)) {
        if (token == u"(") {
            if (depth >= kMaxNesting) return FALSE;
            int open = 1;
            qsizetype close = pos;
            for (; close < text.size(); ++close) {
                if (text.at(close) == u'(') ++open;
                if (text.at(close) == u')' && --open == 0) break;
            }
            if (close >= text.size()) return FALSE;
            auto sub = std::make_unique<CMathExpression>(m_owner);
            if (!sub->Parse(text.mid(pos, close - pos), depth + 1) || !sub->ApplySigns())
                return FALSE;
            if (sub->m_nodes.empty()) return FALSE;
            pos = close + 1;
            if (!m_nodes.empty() && m_nodes.back().m_kind == CMathNode::kFunction &&
                !m_nodes.back().m_expr) {
                m_nodes.back().m_expr = std::move(sub);
            } else {
                CMathNode node;
                node.m_kind = CMathNode::kSub;
                node.m_expr = std::move(sub);
                m_nodes.push_back(std::move(node));
            }
            continue;
        }
        if (token.size() == 1) {
            int32_t code = OperatorCode(token.at(0));
            if (code >= 0) {
                if (code == MATH_EQUAL && !m_nodes.empty()) {
                    CMathNode& last = m_nodes.back();
                    int32_t merged = last.IsOperator(MATH_GREATER) ? MATH_GREATER_EQUAL
                                     : last.IsOperator(MATH_LESS)  ? MATH_LESS_EQUAL
                                     : last.IsOperator(MATH_NOT)   ? MATH_NOT_EQUAL
                                                                   : -1;
                    if (merged >= 0) {
                        last.m_operator = merged;
                        continue;
                    }
                }
                m_nodes.push_back(CMathNode::Operator(code));
                continue;
            }
        }
        if (IsNumericText(token)) {
            // A token of number characters that reads as no number (a lone
            // "," or ";") has no value to stand for.
            double v = 0;
            if (!ScanDouble(token, &v)) return FALSE;
            m_nodes.push_back(CMathNode::Number(v));
            continue;
        }
        if (int32_t f = FunctionNumber(token)) {
            CMathNode node;
            node.m_kind = CMathNode::kFunction;
            node.m_function = f;
            m_nodes.push_back(std::move(node));
            continue;
        }
        if (token.compare(QLatin1String("e"), Qt::CaseInsensitive) == 0) {
            m_nodes.push_back(CMathNode::Number(kE));
            continue;
        }
        if (token.compare(QLatin1String("pi"), Qt::CaseInsensitive) == 0) {
            m_nodes.push_back(CMathNode::Number(kPi));
            continue;
        }
        CQuartoProject* project = m_owner ? m_owner->GetProject() : nullptr;
        CBasePoint* point = project ? project->FindPointByName(token, nullptr) : nullptr;
        if (!point) return FALSE;
        if (point != m_owner) point->AddDependent(m_owner);
        CMathNode node;
        node.m_kind = CMathNode::kPoint;
        node.m_point = point;
        m_nodes.push_back(std::move(node));
    }
    return TRUE;
}

// A "-" negates the operand after it and becomes "+" after an operand, else
// goes: a - b is a + (-b), 2 * -3 is 2 * (-3). The last node is not looked at.
BOOL CMathExpression::ApplySigns() {
    for (size_t i = 0; i + 1 < m_nodes.size();) {
        CMathNode& node = m_nodes[i];
        if ((node.m_kind == CMathNode::kFunction || node.m_kind == CMathNode::kNegFunction) &&
            !node.m_expr)
            return FALSE;
        if (!node.IsOperator(MATH_SUBTRACT)) {
            ++i;
            continue;
        }
        CMathNode& next = m_nodes[i + 1];
        if (!next.IsOperand()) return FALSE;
        next.Negate();
        if (i > 0 && m_nodes[i - 1].m_kind != CMathNode::kOperator) {
            node.m_operator = MATH_ADD;
            ++i;
        } else {
            m_nodes.erase(m_nodes.begin() + std::ptrdiff_t(i));
        }
    }
    return TRUE;
}

BOOL CMathExpression::Evaluate(double& out) const {
    std::vector<CMathNode> nodes = m_nodes;
    for (int32_t code = MATH_POWER; code <= MATH_OR; ++code) {
        for (size_t i = 0; i < nodes.size();) {
            if (!nodes[i].IsOperator(code) || i == 0 || i + 1 == nodes.size()) {
                ++i;
                continue;
            }
            CMathNode& left = nodes[i - 1];
            CMathNode& right = nodes[i + 1];
            if (left.m_kind == CMathNode::kOperator || right.m_kind == CMathNode::kOperator)
                return FALSE;
            double a = 0, b = 0, r = 0;
            if (!left.GetValue(a) || !right.GetValue(b) || !CMathNode::ApplyOperator(code, a, b, r))
                return FALSE;
            right = CMathNode::Number(r);
            nodes.erase(nodes.begin() + std::ptrdiff_t(i - 1),
                        nodes.begin() + std::ptrdiff_t(i + 1));
            // The result stands at i - 1; the next operator can only follow it.
        }
    }
    // a ? b : c, chained from the left: a ? b : c ? d : e is (a ? b : c) ? d : e.
    for (size_t i = 1; i + 3 < nodes.size();) {
        if (!nodes[i].IsOperator(MATH_QUESTION)) {
            ++i;
            continue;
        }
        if (!nodes[i - 1].IsOperand() || !nodes[i + 1].IsOperand() ||
            !nodes[i + 2].IsOperator(MATH_COLON) || !nodes[i + 3].IsOperand())
            return FALSE;
        // A condition or chosen operand without a value fails the whole.
        double condition = 0, chosen = 0;
        if (!nodes[i - 1].GetValue(condition)) return FALSE;
        if (!nodes[condition != 0 ? i + 1 : i + 3].GetValue(chosen)) return FALSE;
        nodes[i - 1] = CMathNode::Number(chosen);
        nodes.erase(nodes.begin() + std::ptrdiff_t(i), nodes.begin() + std::ptrdiff_t(i + 4));
    }
    if (nodes.size() != 1 || !nodes[0].IsOperand()) return FALSE;
    return nodes[0].GetValue(out);
}

// ---- formatting ----

QString FormatMathResult(double value, int32_t accuracy) {
    // Beyond 1074 digits a double's fixed form has only zeros left; a stored
    // accuracy past that is taken as 1100 rather than building a huge text.
    int precision = accuracy < 0 ? 6 : std::min(accuracy, 1100);
    std::string text;
    if (std::isfinite(value)) {
        text.resize(size_t(precision) + 400);
        auto r = std::to_chars(text.data(), text.data() + text.size(), value,
                               std::chars_format::fixed, precision);
        text.resize(size_t(r.ptr - text.data()));
    } else {
        text = std::isnan(value) ? (std::signbit(value) ? "-nan" : "nan")
                                 : (value < 0 ? "-inf" : "inf");
    }
    QString out = QString::fromLatin1(text);
    const QString& decimal = UserLocale().decimal;
    if (!decimal.isEmpty() && decimal.at(0) != u'.') {
        qsizetype point = out.indexOf(u'.');
        if (point >= 0) out[point] = decimal.at(0);
    }
    return out;
}

// ---- the point ----

CMathPoint::CMathPoint(CPage* page) : CBasePoint(page) {
    m_typeCode = POINT_MATH;
    m_typeName = "Math";
}

CMathPoint::~CMathPoint() { DestroyBox(); }

void CMathPoint::Serialize(CArchive& ar) {
    CBasePoint::Serialize(ar);
    if (ar.IsStoring()) {
        ar << m_expression << m_readOnly << m_size << m_decimalAccuracy;
        return;
    }
    ar >> m_expression >> m_readOnly >> m_size;
    if (!IsFormatVersionAtLeast(21)) m_size = SizeFromSteps(m_size);
    if (IsFormatVersionAtLeast(13)) ar >> m_decimalAccuracy;
}

void CMathPoint::Init() {
    CBasePoint::Init();
    m_parsedExpression.m_nodes.clear();
    m_parsed = FALSE;
    if (!m_expression.isEmpty())
        m_parsed = m_parsedExpression.Parse(m_expression) && m_parsedExpression.ApplySigns();
}

void CMathPoint::Recalculate() {
    if (!m_parsed) {
        SetValue(QStringLiteral("#REF#"));
        return;
    }
    double result = 0;
    SetValue(m_parsedExpression.Evaluate(result) ? FormatMathResult(result, m_decimalAccuracy)
                                                 : QStringLiteral("#ERR#"));
}

void CMathPoint::DestroyBox() {
    if (!m_box) return;
    HWND box = m_box;
    m_box = nullptr;
    DestroyWindow(box);
}

void CMathPoint::Show(CPageViewSite* view) {
    CBasePoint::Show(view);
    Recalculate();
    DestroyBox();
    HWND parent = view ? view->GetHwnd() : nullptr;
    if (!parent) return;
    DWORD style = WS_CHILD | WS_BORDER | WS_TABSTOP | ES_RIGHT | ES_AUTOHSCROLL;
    if (IsReadOnlyRun() || m_readOnly) style |= ES_READONLY;
    m_box =
        CreateWindowEx(0, QStringLiteral("EDIT"), GetValueText(), style, 0, 0, 0, 0, parent, 100);
    if (!m_box) return;
    if (CVisualStyle* vs = GetVisualStyle())
        SendMessage(m_box, WM_SETFONT, WPARAM(vs->m_normalFont), FALSE);
}

BOOL CMathPoint::Verify(BOOL validate) {
    if (!validate) DestroyBox();
    return CBasePoint::Verify(validate);
}

void CMathPoint::SetValue(const QString& text) {
    if (StoreValue(text) && m_box) SetWindowText(m_box, text);
}

int CMathPoint::GetHeight(HDC dc, int width) { return BoxPointHeight(*this, dc, width, m_size); }

int CMathPoint::Paint(HDC dc) {
    if (!dc) {
        if (m_box) ShowWindow(m_box, SW_HIDE);
        return 0;
    }
    RECT box = PaintCaptionAndBox(*this, dc, m_size);
    if (m_box) PlaceChildControl(m_box, box);
    return m_rect.bottom - m_rect.top;
}

void CMathPoint::OnDep(CBasePoint*) { Recalculate(); }
