// The value map, the VARIANT archive form and the value comparison.
#include "core/VariantMap.h"

#include "platform/com/FileBlob.h"
#include "platform/mfc/Archive.h"
#include "platform/mfc/CodePage.h"

#include <cmath>
#include <cstring>
#include <vector>

namespace {

// This also sizes the fixed arrays for bounds and counts below, so a dimension number must be
// checked against it before it indexes any of them.
constexpr DWORD kMaxDims = 4;
constexpr int64_t kMaxDimCount = int64_t(kMaxRecordArrayElements);  // in one dimension
// Element types stored without bytes (they read back empty) cost nothing in
// the data, so their total is bounded on its own.
constexpr uint64_t kMaxBytelessElements = 65536;

[[noreturn]] void BadData() { throw CArchiveException(CArchiveException::badSchema); }
[[noreturn]] void Short() { throw CArchiveException(CArchiveException::endOfFile); }

// Tests a length claimed by the data before anything is allocated for it. The argument is 64-bit
// so that products such as 2^40 elements of 16 bytes do not wrap and pass as small.
void Need(CArchive& ar, uint64_t bytes) {
    if (bytes > ar.BytesRemaining()) Short();
}

bool IsBytelessElement(VARTYPE t) {
    return t == VT_DISPATCH || t == VT_VARIANT || t == VT_UNKNOWN || t == 15;
}

// Raw element size in the archive for the element types stored as bytes.
UINT RawElementSize(VARTYPE t) {
    // The sizes must agree with cbElements of the arrays SafeArrayCreate builds: ReadArray checks
    // the remaining data with this size but copies by cbElements. The 0 of the default branch
    // makes CheckedArrayTotal refuse the type, which is why VT_BSTR and the byteless types are
    // tested before it is asked.
    switch (t) {
    case VT_I1:
    case VT_UI1: return 1;
    case VT_I2:
    case VT_UI2:
    case VT_BOOL: return 2;
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_R4:
    case VT_ERROR: return 4;
    case VT_I8:
    case VT_UI8:
    case VT_R8:
    case VT_CY:
    case VT_DATE: return 8;
    case VT_DECIMAL: return 16;
    default: return 0;
    }
}

// An array's elements, locked for as long as the object lives. A lock that
// fails throws rather than leave the caller writing through NULL.
struct ArrayData {
    // When the lock fails the constructor throws, so the destructor does not run and no unlock is
    // made for a lock that was not taken.
    explicit ArrayData(SAFEARRAY* psa) : array(psa) {
        if (FAILED(SafeArrayAccessData(psa, &data))) throw CArchiveException();
    }
    ~ArrayData() { SafeArrayUnaccessData(array); }
    ArrayData(const ArrayData&) = delete;
    ArrayData& operator=(const ArrayData&) = delete;

    SAFEARRAY* array;
    void* data = nullptr;
};

// The limits an array must keep to be read back, for reader and writer alike: 1 to 4
// dimensions of 0 to 2^25 elements each, a known element type and at most 65,536
// elements without bytes. Answers the total element count; throws outside the limits.
uint64_t CheckedArrayTotal(VARTYPE et, DWORD dims, const int64_t* counts) {
    // This test must stay ahead of the loop: ArrayBounds answers the true number of dimensions,
    // but counts has room for only four.
    if (dims < 1 || dims > kMaxDims) BadData();
    uint64_t total = 1;
    for (DWORD d = 0; d < dims; ++d) {
        const int64_t count = counts[d];
        // An upper bound one below the lower gives count 0, a legal empty dimension; anything
        // lower gives a negative count and is refused.
        if (count < 0 || count > kMaxDimCount) BadData();
        // Four dimensions of 2^25 would overflow: bound the product as it grows.
        if (count && total > (uint64_t(1) << 40) / uint64_t(count)) BadData();
        // The product may reach 2^40: 2^25 by 2^15 elements pass, 2^25 by 2^16 do not. A count of
        // 0 makes the total 0 for good, yet the dimensions after it are still checked.
        total *= uint64_t(count);
    }
    if (IsBytelessElement(et)) {
        if (total > kMaxBytelessElements) BadData();
    } else if (et != VT_BSTR && !RawElementSize(et)) {
        BadData();  // no such element type: its size is unknown
    }
    return total;
}

// An array's dimensions as the archive form gives them; answers their number.
UINT ArrayBounds(SAFEARRAY* psa, LONG* lows, LONG* highs, int64_t* counts) {
    // A NULL array answers 0 dimensions, which CheckedArrayTotal refuses. More than four are
    // reported as they are, with just the first four filled in.
    const UINT dims = psa ? SafeArrayGetDim(psa) : 0;
    for (UINT d = 1; d <= dims && d <= kMaxDims; ++d) {
        // Preset to an empty dimension, so that two bound queries that fail leave a count of 0 and
        // not stray numbers.
        lows[d - 1] = 0;
        highs[d - 1] = -1;
        SafeArrayGetLBound(psa, d, &lows[d - 1]);
        SafeArrayGetUBound(psa, d, &highs[d - 1]);
        // Worked out in 64 bits because the full LONG range holds 2^32 elements, which a LONG
        // would wrap to 0. Bounds 1 and 3 give 3.
        counts[d - 1] = int64_t(highs[d - 1]) - lows[d - 1] + 1;
    }
    return dims;
}

void WriteArray(CArchive& ar, VARTYPE vt, SAFEARRAY* psa) {
    const VARTYPE et = VARTYPE(vt & ~VT_ARRAY);
    LONG lows[kMaxDims] = {}, highs[kMaxDims] = {};
    int64_t counts[kMaxDims] = {};
    const UINT dims = ArrayBounds(psa, lows, highs, counts);
    // Nothing is written of an array that could not be read back.
    const uint64_t total = CheckedArrayTotal(et, dims, counts);
    // Example: a VT_I2 array with bounds 0 to 2 starts 02 20 | 01 00 00 00 | 00 00 00 00 | 02 00
    // 00 00, and its six element bytes follow.
    ar << WORD(vt) << DWORD(dims);
    for (UINT d = 0; d < dims; ++d) ar << int32_t(lows[d]) << int32_t(highs[d]);
    // The bounds are already out, so an empty or byteless array keeps its shape when read back,
    // except for element type 15.
    if (total == 0 || IsBytelessElement(et)) return;
    const ArrayData access(psa);
    void* data = access.data;
    if (et == VT_BSTR) {
        BSTR* items = static_cast<BSTR*>(data);
        for (uint64_t i = 0; i < total; ++i) {
            // A NULL string and an empty one both measure 0 bytes here, so both come back as NULL.
            // Counting bytes, not characters, keeps odd lengths and embedded zeros.
            const UINT bytes = SysStringByteLen(items[i]);
            ar << DWORD(bytes);
            if (bytes) ar.Write(items[i], bytes);
        }
        return;
    }
    const uint64_t bytes = total * psa->cbElements;
    const BYTE* p = static_cast<const BYTE*>(data);
    // The total can pass what a UINT length holds, so the bytes go out in parts of at most 2^30:
    // 2^31 + 8 bytes make two full parts and one of 8. The format shows no trace of the split.
    for (uint64_t done = 0; done < bytes;) {
        const UINT part = UINT(std::min<uint64_t>(bytes - done, 1u << 30));
        ar.Write(p + done, part);
        done += part;
    }
}

void ReadArray(CArchive& ar, VARTYPE vt, VARIANT* out) {
    const VARTYPE et = VARTYPE(vt & ~VT_ARRAY);
    DWORD dims;
    ar >> dims;
    // CheckedArrayTotal repeats this test, but too late for the loop below, which fills arrays of
    // four entries.
    if (dims < 1 || dims > kMaxDims) BadData();
    // Each dimension takes two 4-byte bounds.
    Need(ar, uint64_t(dims) * 8);
    SAFEARRAYBOUND bounds[kMaxDims];
    int64_t counts[kMaxDims];
    for (DWORD d = 0; d < dims; ++d) {
        int32_t lo, hi;
        ar >> lo >> hi;
        counts[d] = int64_t(hi) - lo + 1;
        bounds[d].lLbound = lo;
        // A negative count becomes 0 here just to fill the field, and a count over 32 bits is cut.
        // Neither reaches SafeArrayCreate, because CheckedArrayTotal judges the uncut counts
        // first.
        bounds[d].cElements = counts[d] >= 0 ? ULONG(counts[d]) : 0;
    }
    const uint64_t total = CheckedArrayTotal(et, dims, counts);
    // Check what the elements need against what remains before allocating.
    if (et == VT_BSTR)
        Need(ar, total * 4);
    else if (!IsBytelessElement(et))
        Need(ar, total * RawElementSize(et));
    // Leaving here keeps the archive in step, since such elements have no bytes to skip; *out is
    // still the VT_EMPTY that ReadVariant set.
    if (et == 15) return;  // no array of that type can be built: reads back empty
    // The new array's elements start zeroed. Byteless elements stay that way, and strings not yet
    // read are NULL, so a half-filled array can be destroyed.
    SAFEARRAY* psa = SafeArrayCreate(et, dims, bounds);
    if (!psa) BadData();
    VARIANT tmp;
    VariantInit(&tmp);
    // From here tmp owns the array: if reading fails, VariantClear in the handler frees it
    // together with the strings read so far.
    tmp.vt = vt;
    tmp.parray = psa;
    try {
        if (total && !IsBytelessElement(et)) {
            // The lock must end inside the try block: unwinding releases it before the handler
            // runs, and a locked array cannot be destroyed.
            const ArrayData access(psa);
            void* data = access.data;
            if (et == VT_BSTR) {
                BSTR* items = static_cast<BSTR*>(data);
                for (uint64_t i = 0; i < total; ++i) {
                    DWORD bytes;
                    ar >> bytes;
                    if (bytes == 0) continue;
                    Need(ar, bytes);
                    std::vector<char> buf(bytes);
                    ar.ReadExact(buf.data(), bytes);
                    items[i] = SysAllocStringByteLen(buf.data(), bytes);
                    if (!items[i]) throw CMemoryException();
                }
            } else {
                const uint64_t bytes = total * psa->cbElements;
                BYTE* p = static_cast<BYTE*>(data);
                for (uint64_t done = 0; done < bytes;) {
                    const UINT part = UINT(std::min<uint64_t>(bytes - done, 1u << 30));
                    ar.ReadExact(p + done, part);
                    done += part;
                }
            }
        }
    } catch (...) {
        VariantClear(&tmp);
        throw;
    }
    *out = tmp;
}

// The value a VARIANT holds, one by-reference level followed (a copy that
// lives as long as this object); Get() is nullptr when it cannot be followed.
class DirectValue {
public:
    // A value that is not by reference is used in place, without a copy, so the caller's VARIANT
    // must outlive this object.
    explicit DirectValue(const VARIANT& in) : m_p(&in) {
        VariantInit(&m_copy);
        if (in.vt & VT_BYREF) m_p = SUCCEEDED(VariantCopyInd(&m_copy, &in)) ? &m_copy : nullptr;
    }
    ~DirectValue() { VariantClear(&m_copy); }
    // Not copyable, because m_p may point at this object's own m_copy and a copy would keep
    // pointing into the original.
    DirectValue(const DirectValue&) = delete;
    DirectValue& operator=(const DirectValue&) = delete;
    const VARIANT* Get() const { return m_p; }

private:
    VARIANT m_copy;
    const VARIANT* m_p;
};

}  // namespace

// ---- VARIANT archive form ----

void WriteVariant(CArchive& ar, const VARIANT& in) {
    // A reference is resolved first, so what is stored is the value it pointed to at this moment,
    // not the pointer.
    const DirectValue direct(in);
    const VARIANT* p = direct.Get();
    if (!p) throw CArchiveException();
    const VARTYPE vt = p->vt;
    if (vt & VT_ARRAY) {
        WriteArray(ar, vt, p->parray);  // its type too, once the array is known readable
        return;
    }
    ar << WORD(vt);
    switch (vt) {
    case VT_EMPTY:
    case VT_NULL:
    case VT_DISPATCH:
    case VT_UNKNOWN: break;
    case VT_BOOL:
    case VT_I2:
    // Types of equal width share one union member and go out as raw bits, without conversion: a
    // VT_BOOL of -1 is written as FF FF.
    case VT_UI2: ar << uint16_t(p->uiVal); break;
    case VT_UI1:
    case VT_I1: ar << uint8_t(p->bVal); break;
    case VT_I4:
    case VT_ERROR:
    case VT_UI4:
    case VT_INT:
    case VT_UINT: ar << uint32_t(p->ulVal); break;
    case VT_R4: ar << p->fltVal; break;
    case VT_R8:
    case VT_DATE: ar << p->dblVal; break;
    case VT_I8:
    case VT_UI8: ar << uint64_t(p->ullVal); break;
    case VT_CY:
        // Example: the currency value 1.5 is held as 15000 (hex 3A98) and is written 98 3A 00 00 |
        // 00 00 00 00.
        ar << uint32_t(uint64_t(p->cyVal.int64)) << uint32_t(uint64_t(p->cyVal.int64) >> 32);
        break;
    case VT_BSTR: {
        const UINT bytes = SysStringByteLen(p->bstrVal);
        ar << DWORD(bytes);
        if (bytes) ar.Write(p->bstrVal, bytes);
        break;
    }
    default: throw CArchiveException(CArchiveException::badSchema);
    }
}

// Arrays go through the same CheckedArrayTotal as in WriteArray, so both reach the same verdict;
// the rest just finds words for a refusal. The list of plain types below must match the switch in
// WriteVariant: a type added to one and not the other would be described wrongly.
QString DescribeUnwritableVariant(const VARIANT& in) {
    const DirectValue direct(in);
    const VARIANT* p = direct.Get();
    if (!p) return QStringLiteral("a reference that cannot be followed");
    const VARTYPE vt = p->vt;
    if (vt & VT_ARRAY) {
        LONG lows[kMaxDims] = {}, highs[kMaxDims] = {};
        int64_t counts[kMaxDims] = {};
        const UINT dims = ArrayBounds(p->parray, lows, highs, counts);
        try {
            CheckedArrayTotal(VARTYPE(vt & ~VT_ARRAY), dims, counts);
            return QString();
        } catch (const CArchiveException&) {
        }
        QString name;
        DWORD size = 0;
        // Asked before the dimension tests because a file's name and size tell the user more than
        // an element count. It is reached only after a refusal, so a file that fits is not
        // reported.
        if (GetFileBlobInfo(*p, &name, &size))
            return QStringLiteral(
                       "an attached file \"%1\" of %2 bytes, more than the %3 a "
                       "session can hold")
                .arg(name)
                .arg(size)
                .arg(MaxFileBlobFileSize(name));
        // Must come before the loop, which reads one count per dimension from an array of four.
        if (dims < 1 || dims > kMaxDims)
            return QStringLiteral("an array of %1 dimensions (at most %2 can be stored)")
                .arg(dims)
                .arg(kMaxDims);
        for (UINT d = 0; d < dims; ++d)
            if (counts[d] > kMaxDimCount)
                return QStringLiteral("an array of %1 elements (at most %2 can be stored)")
                    .arg(counts[d])
                    .arg(kMaxDimCount);
        // What remains: an unknown element type, a negative count, or dimensions that are each
        // within the limit but too large multiplied together.
        return QStringLiteral("an array that cannot be stored");
    }
    switch (vt) {
    case VT_EMPTY:
    case VT_NULL:
    case VT_DISPATCH:
    case VT_UNKNOWN:
    case VT_BOOL:
    case VT_I2:
    case VT_UI2:
    case VT_UI1:
    case VT_I1:
    case VT_I4:
    case VT_ERROR:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_R4:
    case VT_R8:
    case VT_DATE:
    case VT_I8:
    case VT_UI8:
    case VT_CY:
    case VT_BSTR: return QString();
    default: return QStringLiteral("a value of type %1, which cannot be stored").arg(vt);
    }
}

void ReadVariant(CArchive& ar, VARIANT* out) {
    // *out must hold a valid VARIANT on entry. It is assigned again only after a complete read, so
    // after any exception it is left VT_EMPTY.
    VariantClear(out);
    VariantInit(out);
    WORD vt;
    ar >> vt;
    if (vt & VT_ARRAY) {
        if (vt & VT_BYREF) BadData();
        ReadArray(ar, vt, out);
        return;
    }
    VARIANT v;
    VariantInit(&v);
    switch (vt) {
    case VT_EMPTY:
    case VT_NULL: break;
    case VT_DISPATCH:
    // No object can be restored from the type word alone; changing the type avoids handing out an
    // interface value without an object.
    case VT_UNKNOWN: vt = VT_EMPTY; break;
    case VT_BOOL:
    case VT_I2:
    case VT_UI2: ar >> v.uiVal; break;
    case VT_UI1:
    case VT_I1: ar >> v.bVal; break;
    case VT_I4:
    case VT_ERROR:
    case VT_UI4:
    case VT_INT:
    case VT_UINT: ar >> v.ulVal; break;
    case VT_R4: ar >> v.fltVal; break;
    case VT_R8:
    case VT_DATE: ar >> v.dblVal; break;
    case VT_I8:
    case VT_UI8: ar >> v.ullVal; break;
    case VT_CY: {
        uint32_t lo, hi;
        ar >> lo >> hi;
        // The high half is widened before the shift, which would otherwise exceed its 32 bits.
        // Both halves FF FF FF FF give -1.
        v.cyVal.int64 = int64_t((uint64_t(hi) << 32) | lo);
        break;
    }
    case VT_BSTR: {
        DWORD bytes;
        ar >> bytes;
        Need(ar, bytes);
        // Allocated without a source and filled in place, which saves a second buffer. Length 0
        // yields an empty string here, while a string element of an array becomes NULL.
        v.bstrVal = SysAllocStringByteLen(nullptr, bytes);
        if (!v.bstrVal) throw CMemoryException();
        // v does not carry its type yet and has no destructor, so the string has to be freed by
        // hand when the data cannot be read.
        try {
            if (bytes) ar.ReadExact(v.bstrVal, bytes);
        } catch (...) {
            SysFreeString(v.bstrVal);
            throw;
        }
        break;
    }
    default: BadData();
    }
    v.vt = vt;
    *out = v;
}

// ---- the map ----

CVariantMap::~CVariantMap() { RemoveAll(); }

CVariantMap::CVariantMap(const CVariantMap& other) { Copy(other); }

CVariantMap& CVariantMap::operator=(const CVariantMap& other) {
    if (this != &other) Copy(other);
    return *this;
}

QString CVariantMap::NormalizeKey(QStringView key) {
    QString s = key.toString();
    NormalizeKeyInPlace(s);
    return s;
}

// An ASCII key only needs its capitals lowered; anything else goes through
// the code page first.
void CVariantMap::NormalizeKeyInPlace(QString& key) {
    // constData leaves a shared string shared; asking for data() here would copy the text even
    // when nothing needs changing.
    const char16_t* c = reinterpret_cast<const char16_t*>(key.constData());
    const qsizetype n = key.size();
    qsizetype firstUpper = -1;
    for (qsizetype i = 0; i < n; ++i) {
        if (c[i] >= 0x80) {
            // toLower also covers the ASCII letters already passed, so the scan can stop.
            // Characters outside the code page may change on the way, and keys that differ only in
            // those can become one.
            key = FromAnsi(ToAnsi(key)).toLower();
            return;
        }
        if (firstUpper < 0 && c[i] >= 'A' && c[i] <= 'Z') firstUpper = i;
    }
    // A key already in lower case ends here without a copy, the usual case for stored keys.
    if (firstUpper < 0) return;
    // data() detaches the string from any sharers before it is changed. For "unitID" the loop
    // starts at index 4 and gives "unitid".
    char16_t* d = reinterpret_cast<char16_t*>(key.data());
    for (qsizetype i = firstUpper; i < n; ++i)
        if (d[i] >= 'A' && d[i] <= 'Z') d[i] = char16_t(d[i] + ('a' - 'A'));
}

// The pointer leads into the map, which keeps ownership. Adding other keys does not move it;
// replacing this key's value or emptying the map makes it stale.
const VARIANT* CVariantMap::Lookup(const QString& key) const {
    auto it = m_map.find(NormalizeKey(key));
    return it == m_map.end() ? nullptr : &it->second;
}

QString CVariantMap::GetValueText(const QString& key, const QString& def) const {
    const VARIANT* v = Lookup(key);
    if (!v) return def;
    // Taken by length, so text after an embedded zero is kept.
    if (v->vt == VT_BSTR) return QString::fromUtf16(v->bstrVal, SysStringLen(v->bstrVal));
    if (v->vt & VT_ARRAY) return QStringLiteral("(Binary)");
    if (v->vt == VT_EMPTY) return QString();
    VARIANT text;
    VariantInit(&text);
    if (FAILED(VariantChangeType(&text, v, 0, VT_BSTR))) return def;
    QString s = QString::fromUtf16(text.bstrVal, SysStringLen(text.bstrVal));
    VariantClear(&text);
    return s;
}

BOOL CVariantMap::GetValue(const QString& key, VARIANT* out) const {
    const VARIANT* v = Lookup(key);
    if (!v) return FALSE;
    // FALSE therefore covers a copy that failed as well as a missing key.
    return SUCCEEDED(VariantCopy(out, v));
}

VARIANT CVariantMap::GetValueCopy(const QString& key) const {
    VARIANT out;
    VariantInit(&out);
    if (const VARIANT* v = Lookup(key)) VariantCopy(&out, v);
    return out;
}

void CVariantMap::SetValue(const QString& key, const VARIANT& value) {
    VARIANT copy;
    VariantInit(&copy);
    // The copy is made before the map is touched: a failure leaves the old value in place, and
    // value may even be the one stored under this same key.
    if (FAILED(VariantCopyInd(&copy, &value))) throw CMemoryException();
    // The map takes over the contents of copy bit by bit, so copy is not cleared afterwards. With
    // the key already present try_emplace stores nothing, and the branch below hands the copy
    // over.
    auto [it, inserted] = m_map.try_emplace(NormalizeKey(key), copy);
    if (!inserted) {
        VariantClear(&it->second);  // the previous value goes
        it->second = copy;
    }
}

void CVariantMap::SetValueText(const QString& key, const QString& text) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal =
        SysAllocStringLen(reinterpret_cast<const OLECHAR*>(text.utf16()), UINT(text.size()));
    if (!v.bstrVal) throw CMemoryException();
    // SetValue stores its own copy, so the string made here is released on both paths.
    try {
        SetValue(key, v);
    } catch (...) {
        VariantClear(&v);
        throw;
    }
    VariantClear(&v);
}

void CVariantMap::Copy(const CVariantMap& other) {
    // Without this test, copying a map onto itself would empty it before the loop.
    if (this == &other) return;
    RemoveAll();
    for (const auto& [key, value] : other.m_map) SetValue(key, value);
}

void CVariantMap::RemoveAll() noexcept {
    // VARIANT has no destructor: erasing the entries without clearing them would leak their
    // strings, arrays and references.
    for (auto& [key, value] : m_map) VariantClear(&value);
    m_map.clear();
}

// pos must not be the end, so test IsEnd before each call. value points into the map, as with
// Lookup.
void CVariantMap::GetNextAssoc(Position& pos, QString& key, const VARIANT*& value) const noexcept {
    key = pos->first;
    value = &pos->second;
    ++pos;
}

BOOL CVariantMap::GetAt(int index, QString* key, const VARIANT** value) const noexcept {
    if (index < 0 || index >= GetCount()) return FALSE;
    // Walks from the first entry, so visiting a whole map by index takes quadratic time;
    // GetStartPosition and GetNextAssoc do it in one pass.
    auto it = std::next(m_map.begin(), index);
    if (key) *key = it->first;
    if (value) *value = &it->second;
    return TRUE;
}

void CVariantMap::Serialize(CArchive& ar, int mode) {
    if (ar.IsStoring()) {
        if (mode == 0) ar.WriteCount(DWORD(m_map.size()));
        for (const auto& [key, value] : m_map) {
            ar << key;
            WriteVariant(ar, value);
        }
        if (mode != 0) ar << BYTE(0);
        return;
    }
    RemoveAll();
    // The mode 1 number is a placeholder that the loop condition ignores: there the loop ends at
    // the empty key or by an exception when the data runs out.
    DWORD count = mode == 0 ? ar.ReadCount() : 0xFFFFFFFFu;
    for (DWORD i = 0; mode != 0 || i < count; ++i) {
        QString key = ar.ReadString();
        // Keys in the data may carry capitals; stored as they came, Lookup would not find them.
        NormalizeKeyInPlace(key);
        if (key.isEmpty()) break;
        // Stored maps come in key order: the end is the place to look first.
        auto it = m_map.try_emplace(m_map.end(), std::move(key), VARIANT{});
        // For a repeated key this is the earlier value, which is released so that the last one
        // wins. A new entry is empty and the call does nothing.
        VariantClear(&it->second);
        VariantInit(&it->second);
        // The entry is in the map before its value is read. If this throws, the pairs read so far
        // remain, with this key holding VT_EMPTY.
        ReadVariant(ar, &it->second);
    }
}

QString CVariantMap::DescribeUnwritableValue() const {
    for (const auto& [key, value] : m_map) {
        const QString why = DescribeUnwritableVariant(value);
        if (!why.isEmpty()) return QStringLiteral("the value of \"%1\" is %2").arg(key, why);
    }
    return QString();
}

// ---- comparison ----

int CompareSameTypeVariants(const VARIANT& a, const VARIANT& b) {
    // The results 0, 1 and 2 are VARCMP_EQUAL, VARCMP_LESS and VARCMP_GREATER as seen from a: 3
    // against 5 gives 1.
    auto order = [](auto x, auto y) { return x == y ? 0 : (x < y ? 1 : 2); };
    switch (a.vt) {
    case VT_I2: return order(a.iVal, b.iVal);
    case VT_I4: return order(a.lVal, b.lVal);
    case VT_R4:
        // A NaN on either side answers greater whichever way round the values are passed, so two
        // NaNs are not equal.
        if (std::isunordered(a.fltVal, b.fltVal)) return VARCMP_GREATER;
        return order(a.fltVal, b.fltVal);
    case VT_R8:
        if (std::isunordered(a.dblVal, b.dblVal)) return VARCMP_GREATER;
        return order(a.dblVal, b.dblVal);
    case VT_BSTR: {
        // Text is compared as code page bytes with regard to case, unlike keys: "a" (61) is
        // greater than "B" (42). strcmp stops at a zero, so anything after an embedded one does
        // not count.
        const QByteArray x = ToAnsi(QStringView(a.bstrVal, SysStringLen(a.bstrVal)));
        const QByteArray y = ToAnsi(QStringView(b.bstrVal, SysStringLen(b.bstrVal)));
        const int c = std::strcmp(x.constData(), y.constData());
        return c == 0 ? 0 : (c < 0 ? 1 : 2);
    }
    case VT_I1: return order(uint8_t(a.bVal), uint8_t(b.bVal));
    // Booleans and, below, interface pointers have no order: a difference gives 1 from both sides,
    // so it says unequal and not less.
    case VT_BOOL: return a.boolVal == b.boolVal ? 0 : 1;
    case VT_DISPATCH:
    case VT_UNKNOWN: return a.punkVal == b.punkVal ? 0 : 1;
    // This also meets two values of the same type, such as dates, currency or arrays, even when
    // they are identical.
    default: return VARCMP_NOTCOMPARABLE;
    }
}

int CompareVariants(const VARIANT& a, const VARIANT& b, BOOL allowConvert) {
    const bool aNone = a.vt == VT_EMPTY || a.vt == VT_NULL;
    const bool bNone = b.vt == VT_EMPTY || b.vt == VT_NULL;
    if (aNone && bNone) return VARCMP_EQUAL;
    if (aNone || bNone) return VARCMP_MISMATCH;
    if (a.vt == b.vt) return CompareSameTypeVariants(a, b);
    if (!allowConvert) return VARCMP_MISMATCH;
    VARIANT c;
    VariantInit(&c);
    // The conversion goes towards a, so the order of arguments matters. The number 10 against the
    // text "9" compares as numbers and gives 2; "9" against 10 compares as text with "10" and
    // gives 2 as well.
    if (FAILED(VariantChangeType(&c, &b, 0, a.vt))) return VARCMP_NOTCOMPARABLE;
    const int r = CompareSameTypeVariants(a, c);
    VariantClear(&c);
    return r;
}
