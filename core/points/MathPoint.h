// CMathPoint (type code 9): an expression over numbers and other points' values,
// recalculated whenever one of those points changes, shown in a read-only box
// and recorded as text. CMathExpression / CMathNode are its parsed expression.
#pragma once

#include "core/BasePoint.h"

#include <memory>
#include <vector>

class CMathExpression;

// Operator codes; also the order in which evaluation reduces them.
enum : int32_t {
    MATH_POWER = 0,
    MATH_MULTIPLY = 1,
    MATH_DIVIDE = 2,
    MATH_REMAINDER = 3,
    MATH_ADD = 4,
    MATH_SUBTRACT = 5,
    MATH_GREATER = 6,
    MATH_LESS = 7,
    MATH_GREATER_EQUAL = 8,
    MATH_LESS_EQUAL = 9,
    MATH_NOT_EQUAL = 10,
    MATH_NOT = 11,
    MATH_EQUAL = 12,
    MATH_AND = 13,
    MATH_OR = 14,
    MATH_QUESTION = 15,
    MATH_COLON = 16,
};

class CMathNode {
public:
    enum Kind : int32_t {
        kOperator = 0,
        kNumber = 1,
        kPoint = 2,
        kSub = 3,
        kNegPoint = 4,
        kNegSub = 5,
        kFunction = 6,
        kNegFunction = 7,
    };

    CMathNode() = default;
    CMathNode(const CMathNode& other);
    CMathNode& operator=(const CMathNode& other);
    CMathNode(CMathNode&&) noexcept = default;
    CMathNode& operator=(CMathNode&&) noexcept = default;
    ~CMathNode();

    static CMathNode Operator(int32_t code);
    static CMathNode Number(double value);

    // Something with a value: not an operator, not a function still waiting
    // for its bracket.
    bool IsOperand() const;
    bool IsOperator(int32_t code) const { return m_kind == kOperator && m_operator == code; }
    // Switches a number's sign, or a reference, bracket or call to its negated kind and back.
    void Negate();

    BOOL GetValue(double& out) const;
    BOOL GetPointValue(double& out) const;
    static BOOL ApplyOperator(int32_t code, double a, double b, double& out);
    static BOOL ApplyFunction(int32_t function, double x, double& out);

    Kind m_kind = kNumber;
    int32_t m_operator = 0;
    double m_number = 0;
    CBasePoint* m_point = nullptr;
    int32_t m_function = 0;  // 1..18
    // The bracket's contents, or a call's argument (NULL until its bracket is read).
    std::unique_ptr<CMathExpression> m_expr;
};

class CMathExpression {
public:
    // owner: the Math point whose expression this is (it becomes a dependent of
    // every point the text names); NULL parses without references.
    explicit CMathExpression(CBasePoint* owner) : m_owner(owner) {}

    // Fails, among others, for brackets nested deeper than kMaxNesting.
    BOOL Parse(const QString& text);
    BOOL ApplySigns();
    BOOL Evaluate(double& out) const;

    static constexpr int kMaxNesting = 100;

    CBasePoint* m_owner;
    std::vector<CMathNode> m_nodes;

private:
    BOOL Parse(const QString& text, int depth);
};

// The next token of text from *pos (advanced past it); FALSE at the end.
BOOL ReadMathToken(const QString& text, qsizetype* pos, QString* token);

class CMathPoint : public CBasePoint {
public:
    explicit CMathPoint(CPage* page);
    ~CMathPoint() override;

    void Serialize(CArchive& ar) override;
    void Init() override;
    void Show(CPageViewSite* view) override;
    BOOL Verify(BOOL validate) override;
    void SetValue(const QString& text) override;
    int GetHeight(HDC dc, int width) override;
    int Paint(HDC dc) override;
    void OnDep(CBasePoint* precedent) override;
    virtual void Recalculate();

    HWND GetResultBox() const { return m_box; }
    BOOL IsParsed() const { return m_parsed; }
    const CMathExpression& GetParsedExpression() const { return m_parsedExpression; }

    QString m_expression;
    int32_t m_readOnly = TRUE;
    // 0 full width below the caption; n > 0 beside it, 15 x n + 10 pixels wide.
    int32_t m_size = 5;
    // -1 best (six decimals), else the digits after the separator.
    int32_t m_decimalAccuracy = -1;

private:
    void DestroyBox();

    CMathExpression m_parsedExpression{this};
    BOOL m_parsed = FALSE;
    HWND m_box = nullptr;
};

// A result as the Math point shows it: "%lf" (accuracy < 0) or accuracy digits
// after the point, the point then replaced by the user's decimal separator.
QString FormatMathResult(double value, int32_t accuracy);
