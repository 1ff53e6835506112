// CVariantMap: a case-insensitive map from key text to VARIANT (a session's
// point values, a telegram's values, a custom point's properties), its
// archive form, the VARIANT archive form and CompareVariants.
//
// Keys are narrow (Windows-1252) text stored lower-cased; a key that arrives
// as UTF-16 is taken through the code page first. The one iteration order is
// the keys' order as UTF-16 code units: it depends only on the content, and
// every positional access (automation Item/Key/Value by number, the
// enumerators, the archive writer) uses it.
//
// Archive forms (integers little-endian; "string" is the archive string,
// written in the 1-byte form):
//
//   value map, mode 0:  count (WORD, or FFFF then DWORD), then count pairs
//                       key string, VARIANT; reading stops early at an empty key
//   value map, mode 1:  pairs key string, VARIANT, then an empty string (00)
//
//   VARIANT:  WORD vt, then
//     VT_EMPTY, VT_NULL           nothing
//     VT_BOOL, VT_I2, VT_UI2      WORD          VT_UI1, VT_I1   BYTE
//     VT_I4, VT_ERROR, VT_UI4,    DWORD         VT_R4           float
//       VT_INT, VT_UINT                         VT_R8, VT_DATE  double
//     VT_I8, VT_UI8               QWORD         VT_CY           DWORD low, DWORD high
//     VT_BSTR                     DWORD byte length, the UTF-16LE bytes
//     VT_DISPATCH, VT_UNKNOWN     nothing (reads back VT_EMPTY)
//     VT_ARRAY | t                the array extension:
//       DWORD d (1..4); d times (LONG lower, LONG upper), leftmost dimension
//       first, each count upper - lower + 1 in 0..2^25; then the elements in
//       memory order: t = VT_BSTR: DWORD byte length + bytes each (0: NULL);
//       t = 9, 12, 13, 15: nothing (read back empty); else the raw elements.
//
// Example: the pair "name" = "Al" (VT_BSTR) in mode 0 is
//   01 00 | 04 6E 61 6D 65 | 08 00 | 04 00 00 00 41 00 6C 00
#pragma once

#include "platform/com/Variant.h"

#include <QString>
#include <QStringView>

#include <map>

class CArchive;

class CVariantMap {
public:
    using Map = std::map<QString, VARIANT>;
    using Position = Map::const_iterator;

    CVariantMap() = default;
    virtual ~CVariantMap();
    CVariantMap(const CVariantMap& other);
    CVariantMap& operator=(const CVariantMap& other);

    // The form every key takes: through the code page, lower-cased.
    static QString NormalizeKey(QStringView key);
    static void NormalizeKeyInPlace(QString& key);

    // The stored value, or nullptr.
    const VARIANT* Lookup(const QString& key) const;
    // A BSTR as it is; any array "(Binary)"; VT_EMPTY the empty text; any
    // other value converted to text; def when missing or not convertible.
    QString GetValueText(const QString& key, const QString& def = QString()) const;
    // VariantCopy into *out (which must hold a valid VARIANT); FALSE when missing.
    BOOL GetValue(const QString& key, VARIANT* out) const;
    // A new VARIANT the caller clears; VT_EMPTY when missing.
    VARIANT GetValueCopy(const QString& key) const;
    // Store a copy (by-reference values are followed).
    void SetValue(const QString& key, const VARIANT& value);
    void SetValueText(const QString& key, const QString& text);
    void Copy(const CVariantMap& other);
    void RemoveAll() noexcept;
    int GetCount() const noexcept { return int(m_map.size()); }
    bool IsEmpty() const noexcept { return m_map.empty(); }

    Position GetStartPosition() const noexcept { return m_map.begin(); }
    bool IsEnd(Position pos) const noexcept { return pos == m_map.end(); }
    // Fills key and value at pos and moves pos on.
    void GetNextAssoc(Position& pos, QString& key, const VARIANT*& value) const noexcept;
    // The pair at a 0-based place in the iteration order; FALSE out of range.
    BOOL GetAt(int index, QString* key, const VARIANT** value) const noexcept;

    // Mode 0: count-prefixed; mode 1: terminated by an empty key.
    void Serialize(CArchive& ar, int mode);
    // Why storing the map would fail, naming the first value WriteVariant
    // refuses ("the value of "photo" is ..."); empty when every value can be
    // written.
    QString DescribeUnwritableValue() const;

private:
    Map m_map;
};

// The VARIANT archive form above. ReadVariant clears *out first and throws
// CArchiveException when the data is short, the type unknown or an array
// outside the limits; nothing is allocated beyond what the bytes can hold.
// WriteVariant throws the same exception, before writing anything of the
// value, for an array that the reader would refuse.
void WriteVariant(CArchive& ar, const VARIANT& value);
void ReadVariant(CArchive& ar, VARIANT* out);
// What WriteVariant would refuse in the value, as a phrase ("an array of
// 40000000 elements (at most 33554432 can be stored)"); empty when it would
// write it.
QString DescribeUnwritableVariant(const VARIANT& value);

// Results of CompareVariants.
enum : int {
    VARCMP_EQUAL = 0,
    VARCMP_LESS = 1,
    VARCMP_GREATER = 2,
    VARCMP_MISMATCH = 3,
    VARCMP_NOTCOMPARABLE = 4,
};
// Both empty or null: equal; one of them: mismatch; same type: compared by
// type; different types: mismatch, or with allowConvert b converted to a's
// type (failure: not comparable) and compared.
int CompareVariants(const VARIANT& a, const VARIANT& b, BOOL allowConvert);
int CompareSameTypeVariants(const VARIANT& a, const VARIANT& b);
