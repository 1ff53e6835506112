// CLogicPoint.
//
// Record after the base point record (little-endian DWORDs; texts in the
// archive string form; count = WORD, or FFFF then DWORD):
//
//   field               width  read when the file's version is
//   ConditionPoint      text   always
//   Test                4      always
//   TestValue           text   always
//   IndeterminateValue  text   >= 29
//   FalseValue          text   >= 28
//   TrueValue           text   >= 28
//   ShowPoints          count, then one DWORD per controlled point's unique id
//
// Below 18 the point is made visible on the page whatever its base record says.
//
// Example (condition "Q1" = "yes", controlling id 0x01020304): 02 'Q' '1'
// 00000000  03 'y' 'e' 's'  00  05 'F' 'a' 'l' 's' 'e'  04 'T' 'r' 'u' 'e'
// 01 00  04 03 02 01
#include "core/points/LogicPoint.h"

#include "core/NumericText.h"
#include "core/Page.h"
#include "core/QuartoProject.h"
#include "platform/mfc/Archive.h"
#include "platform/mfc/File.h"

namespace {

constexpr const char* kTestSymbols[] = {"=", "!=", "<", ">", "<=", ">=", "contains", "!contains"};

// A numeric text as a single-precision number, its first "," after the first
// character read as the decimal point; empty (or no number) is 0.
float NumberOf(const QString& text) {
    QString t = text;
    qsizetype comma = t.indexOf(u',', 1);
    if (comma >= 0) t[comma] = u'.';
    float v = 0;
    if (!ScanFloat(t, &v)) v = 0;
    return v;
}

}  // namespace

CLogicPoint::CLogicPoint(CPage* page) : CBasePoint(page) {
    m_typeCode = POINT_LOGIC;
    m_typeName = "Logic";
    m_includeInDataStore = FALSE;
}

void CLogicPoint::Serialize(CArchive& ar) {
    CBasePoint::Serialize(ar);
    if (ar.IsStoring()) {
        ar << m_conditionPoint << m_test << m_testValue << m_indeterminateValue << m_falseValue
           << m_trueValue;
        ar.WriteCount(DWORD(m_showPoints.size()));
        for (uint32_t id : m_showPoints) ar << id;
        return;
    }
    ar >> m_conditionPoint >> m_test >> m_testValue;
    if (IsFormatVersionAtLeast(29)) ar >> m_indeterminateValue;
    if (IsFormatVersionAtLeast(28)) ar >> m_falseValue >> m_trueValue;
    if (!IsFormatVersionAtLeast(18)) m_visibleOnPage = TRUE;
    DWORD count = ar.ReadCount();
    if (count > ar.BytesRemaining() / 4) throw CArchiveException(CArchiveException::endOfFile);
    m_showPoints.assign(count, 0);
    for (uint32_t& id : m_showPoints) ar >> id;
}

void CLogicPoint::Init() {
    CBasePoint::Init();
    CQuartoProject* project = GetProject();
    if (!project) return;
    if (CBasePoint* condition = FindCondition()) condition->AddDependent(this);
    for (uint32_t id : m_showPoints)
        if (CBasePoint* p = project->FindPointByUnique(id, nullptr)) AddDependent(p);
}

// No name names no point: a point without a Name is not a condition.
CBasePoint* CLogicPoint::FindCondition() const {
    CQuartoProject* project = GetProject();
    if (!project || m_conditionPoint.isEmpty()) return nullptr;
    return project->FindPointByName(m_conditionPoint, nullptr);
}

int CLogicPoint::Evaluate() {
    CBasePoint* condition = FindCondition();
    if (!condition) return kIndeterminate;
    CQuartoProject* project = GetProject();
    condition->AddDependent(this);
    QString a = condition->GetValueText().toLower();
    QString b = project->ExpandMacros(m_testValue, this).toLower();
    bool numeric = IsNumericText(a) && IsNumericText(b);
    float x = 0, y = 0;
    if (numeric) {
        x = NumberOf(a);
        y = NumberOf(b);
    }
    bool holds = false;
    switch (m_test) {
    case 0: holds = a == b; break;
    case 1: holds = a != b; break;
    case 2: holds = numeric && x < y; break;
    case 3: holds = numeric && x > y; break;
    case 4: holds = numeric && x <= y; break;
    case 5: holds = numeric && x >= y; break;
    case 6: holds = a.contains(b); break;
    case 7: holds = !a.contains(b); break;
    default: break;
    }
    if (holds) return kTrue;
    // A Math point showing 0 has not been given its values yet.
    if (a.isEmpty() || (condition->m_typeCode == POINT_MATH && a == u"0")) return kIndeterminate;
    return kFalse;
}

void CLogicPoint::SetOutputValue() {
    if (m_name.isEmpty()) return;
    SetValue(m_lastResult == kTrue    ? m_trueValue
             : m_lastResult == kFalse ? m_falseValue
                                      : m_indeterminateValue);
}

BOOL CLogicPoint::ShowControlled(BOOL value, BOOL notify) {
    CQuartoProject* project = GetProject();
    if (!project) return FALSE;
    BOOL changed = FALSE;
    for (uint32_t id : std::vector<uint32_t>(m_showPoints)) {
        CBasePoint* p = project->FindPointByUnique(id, nullptr);
        if (!p || (p->m_shown != 0) == (value != 0)) continue;
        p->m_shown = value;
        changed = TRUE;
        if (notify && (p->m_typeCode == POINT_LOGIC || p->m_typeCode == POINT_LINK)) p->OnDep(this);
    }
    return changed;
}

void CLogicPoint::Show(CPageViewSite* view) {
    CBasePoint::Show(view);
    m_lastResult = Evaluate();
    m_pointsShown = m_shown && m_lastResult == kTrue;
    SetOutputValue();
    ShowControlled(m_pointsShown, FALSE);
}

int CLogicPoint::GetHeight(HDC, int) { return 0; }

void CLogicPoint::OnDep(CBasePoint*) {
    int result = Evaluate();
    BOOL shown = m_shown && result == kTrue;
    if (result != m_lastResult) {
        m_lastResult = result;
        SetOutputValue();
    }
    if (shown != m_pointsShown) {
        m_pointsShown = shown;
        if (ShowControlled(shown, TRUE) && GetPage()) GetPage()->Refresh();
    }
}

void CLogicPoint::GetDisplayName(QString& out, BOOL) {
    out = m_name.isEmpty() ? QStringLiteral("(?) ") : m_name + QStringLiteral(": ");
    out += m_conditionPoint + u' ';
    if (m_test >= 0 && m_test < int32_t(std::size(kTestSymbols)))
        out +=
            QString::fromLatin1(kTestSymbols[m_test]) + QStringLiteral(" \"") + m_testValue + u'"';
}
