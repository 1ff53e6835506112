// Sessions: the record at every version, the value map's archive forms, the
// VARIANT archive form and its reader's bounds, CompareVariants, ISession and
// its enumerator, and the file attachment value.
#include "core/FileBlob.h"
#include "core/Session.h"
#include "core/VariantMap.h"
#include "platform/mfc/Archive.h"
#include "platform/mfc/Services.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

namespace {

using Bytes = std::vector<BYTE>;

// Checks session data by running it through archives in memory: Store collects the bytes a
// callback writes, and Load hands bytes to a callback that reads them. On top of these two the
// tests compare exact layouts, round trips, and damaged or forged input; the later ones use the
// same values through the COM interface and as file attachments. VARIANTs are built by hand, so
// the test that fills one also has to clear it. Store closes the archive before it takes the data,
// because buffered bytes reach the memory file only then.
Bytes Store(const std::function<void(CArchive&)>& write) {
    CMemFile mem;
    CArchive ar(&mem, CArchive::store);
    write(ar);
    ar.Close();
    return mem.Data();
}

// An exception from the callback passes through to the caller, which the EXPECT_THROW checks rely
// on. Bytes left unread are not reported.
void Load(const Bytes& b, const std::function<void(CArchive&)>& read) {
    CMemFile mem(b.data(), b.size());
    CArchive ar(&mem, CArchive::load);
    read(ar);
}

// The string belongs to the returned VARIANT, so the caller must clear it.
VARIANT Bstr(const char16_t* s) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocString(s);
    return v;
}

// The fields all differ, so a swapped or misplaced one shows up in the bytes.
const GUID kGuid = ORDL_GUID(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11);

// A hand-built record of the given version with a text value "Q1" = "yes".
Bytes LegacyRecord(DWORD version, bool withGuid = true) {
    // Version 1 has neither GUID nor unit, 2 adds the GUID and 3 the unit. Version 4 puts a DWORD
    // between those two and stores values as VARIANTs; version 5 drops that DWORD again but keeps
    // the VARIANTs.
    return Store([&](CArchive& ar) {
        ar << version;
        if (version >= 2) {
            if (withGuid)
                WriteGuid(ar, kGuid);
            else
                WriteGuid(ar, GUID_NULL);
        }
        if (version == 4) ar << DWORD(0);
        if (version >= 3) ar << QString("PPC7");
        SYSTEMTIME d{2023, 5, 0, 17, 9, 30, 0, 0};
        WriteSystemTime(ar, d);
        WriteSystemTime(ar, SYSTEMTIME{});
        if (version >= 4) {
            ar.WriteCount(1);
            ar << QString("Q1");
            VARIANT v = Bstr(u"yes");
            WriteVariant(ar, v);
            VariantClear(&v);
        } else {
            // Before version 4 a value is a plain string with no type in front of it.
            ar.WriteCount(1);
            ar << QString("Q1") << QString("yes");
        }
    });
}

struct VersionCase {
    DWORD version;
    // False for version 1, which stores no GUID, so the session has to come up with one of its
    // own.
    bool keepsGuid;
    // Versions 1 and 2 store no unit and are expected to read as "Local".
    const char* unit;
};

class RecordVersions : public ::testing::TestWithParam<VersionCase> {};

TEST_P(RecordVersions, ReadAndWrittenBackAsVersion4) {
    const VersionCase& c = GetParam();
    CSession s(nullptr, FALSE);
    Load(LegacyRecord(c.version), [&](CArchive& ar) { s.Serialize(ar); });
    // Compares two booleans: for version 1 the GUID must differ from kGuid, for the others it must
    // match.
    EXPECT_EQ(s.GetGuid() == kGuid, c.keepsGuid);
    EXPECT_NE(s.GetGuid(), GUID_NULL);
    EXPECT_EQ(s.GetUnitId(), QString(c.unit));
    EXPECT_EQ(s.GetDate().wYear, 2023);
    // Lower case here and upper case in the record: lookup ignores case.
    EXPECT_EQ(s.GetValueText("q1"), "yes");
    const Bytes out = Store([&](CArchive& ar) { s.Serialize(ar); });
    // The version is a little-endian DWORD, so its first byte is enough to tell that versions 1 to
    // 5 all come back as 4.
    EXPECT_EQ(out[0], 4);
    CSession back(nullptr, FALSE);
    Load(out, [&](CArchive& ar) { back.Serialize(ar); });
    EXPECT_EQ(back.GetGuid(), s.GetGuid());
    EXPECT_EQ(back.GetValueText("Q1"), "yes");
}

INSTANTIATE_TEST_SUITE_P(Table, RecordVersions,
                         ::testing::Values(VersionCase{1, false, "Local"},
                                           VersionCase{2, true, "Local"},
                                           VersionCase{3, true, "PPC7"},
                                           VersionCase{4, true, "PPC7"},
                                           VersionCase{5, true, "PPC7"}));

TEST(SessionRecord, RefusesUnknownVersionsAndShortData) {
    for (DWORD v : {0u, 6u, 0xFFFFFFFFu}) {
        CSession s(nullptr, FALSE);
        Bytes b = LegacyRecord(4);
        // Only the lowest and highest bytes are patched, so 0xFFFFFFFF is read as 0xFF0000FF,
        // which is just as unknown as 6.
        b[0] = BYTE(v);
        b[3] = BYTE(v >> 24);
        EXPECT_THROW(Load(b, [&](CArchive& ar) { s.Serialize(ar); }), CUserException) << v;
    }
    const Bytes full = LegacyRecord(4);
    // Tries each proper prefix from one byte up to one short of the whole, so the data ends once
    // inside every field. A short record must raise the archive's exception, not the
    // CUserException of an unknown version.
    for (size_t cut = 1; cut < full.size(); ++cut) {
        CSession s(nullptr, FALSE);
        Bytes b(full.begin(), full.begin() + long(cut));
        EXPECT_THROW(Load(b, [&](CArchive& ar) { s.Serialize(ar); }), CArchiveException) << cut;
    }
}

// The record as a handheld reads it, laid out by hand: version 4, the GUID's
// fields little-endian, the reserved u32, the 1-byte UnitID string, both
// SYSTEMTIMEs as eight u16, then the map in mode 0 with a byte-array value
// (vt 0x2011, one dimension, bounds 0..1, the raw bytes).
TEST(SessionRecord, WrittenBytes) {
    CSession s(nullptr, FALSE);
    s.SetGuid(kGuid);
    s.SetUnitId("PPC");
    s.SetDate(SYSTEMTIME{2023, 5, 3, 17, 9, 30, 15, 250});
    SAFEARRAY* psa = SafeArrayCreateVector(VT_UI1, 0, 2);
    static_cast<BYTE*>(psa->pvData)[0] = 0xAA;
    static_cast<BYTE*>(psa->pvData)[1] = 0xBB;
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_ARRAY | VT_UI1;
    v.parray = psa;
    s.SetValue("Pic", v);
    // Cleared before the session is written, so SetValue must have kept a copy of its own.
    VariantClear(&v);
    // 44 bytes: 4 of version, 16 of GUID, 4 reserved, 1 + 3 of unit and 16 of date. The year 2023
    // is 0x07E7, stored as E7 07, and 250 milliseconds are FA 00.
    Bytes expect{4, 0, 0, 0,  1,  0, 0, 0, 2,  0, 3,   0,   4,    5,    6,
                 7, 8, 9, 10, 11, 0, 0, 0, 0,  3, 'P', 'P', 'C',  0xE7, 0x07,
                 5, 0, 3, 0,  17, 0, 9, 0, 30, 0, 15,  0,   0xFA, 0};
    // The second SYSTEMTIME was never set and is written as 16 zero bytes.
    expect.resize(expect.size() + 16, 0);
    // A 16-bit count of 1, the key with its length byte and in lower case although it was set as
    // "Pic", then the type, the dimension count, both bounds and the two data bytes.
    const Bytes map{1, 0, 3, 'p', 'i', 'c', 0x11, 0x20, 1, 0,    0,
                    0, 0, 0, 0,   0,   1,   0,    0,    0, 0xAA, 0xBB};
    expect.insert(expect.end(), map.begin(), map.end());
    EXPECT_EQ(Store([&](CArchive& ar) { s.Serialize(ar); }), expect);
}

TEST(SessionRecord, AllZeroGuidIsReplaced) {
    CSession s(nullptr, FALSE);
    Load(LegacyRecord(4, false), [&](CArchive& ar) { s.Serialize(ar); });
    EXPECT_NE(s.GetGuid(), GUID_NULL);
}

// ---- the value map ----

TEST(VariantMap, KeysAreOneCaseAndOrderDependsOnContentOnly) {
    CVariantMap a, b;
    for (const char* k : {"Name", "zeta", "Alpha", "mid"}) a.SetValueText(k, k);
    for (const char* k : {"mid", "Alpha", "zeta", "Name"}) b.SetValueText(k, k);
    // Differs from "Name" in case alone, so it replaces that value and the count stays at 4.
    a.SetValueText("NAME", "second");
    EXPECT_EQ(a.GetCount(), 4);
    EXPECT_EQ(a.GetValueText("name"), "second");
    b.SetValueText("name", "second");
    const Bytes wa = Store([&](CArchive& ar) { a.Serialize(ar, 0); });
    const Bytes wb = Store([&](CArchive& ar) { b.Serialize(ar, 0); });
    // The maps were filled in opposite orders, so equal bytes show that insertion order leaves no
    // trace.
    EXPECT_EQ(wa, wb);
    QString key;
    ASSERT_TRUE(a.GetAt(0, &key, nullptr));
    EXPECT_EQ(key, key.toLower());
}

TEST(VariantMap, ArchiveModes) {
    CVariantMap empty;
    // Mode 0 starts with a 16-bit count. Mode 1 has no count and ends with an empty key, which is
    // a single zero length byte.
    EXPECT_EQ(Store([&](CArchive& ar) { empty.Serialize(ar, 0); }), (Bytes{0, 0}));
    EXPECT_EQ(Store([&](CArchive& ar) { empty.Serialize(ar, 1); }), (Bytes{0}));
    CVariantMap m;
    m.SetValueText("name", "Al");
    // After the count and the key come type 8 (VT_BSTR) and the length 4, which counts bytes: two
    // UTF-16 units of two bytes each.
    EXPECT_EQ(Store([&](CArchive& ar) { m.Serialize(ar, 0); }),
              (Bytes{1, 0, 4, 'n', 'a', 'm', 'e', 8, 0, 4, 0, 0, 0, 'A', 0, 'l', 0}));
    const Bytes one = Store([&](CArchive& ar) { m.Serialize(ar, 1); });
    EXPECT_EQ(one.back(), 0);
    CVariantMap back;
    // Loading must replace the contents; if it merged them, the count below would be 2.
    back.SetValueText("stale", "x");
    Load(one, [&](CArchive& ar) { back.Serialize(ar, 1); });
    EXPECT_EQ(back.GetCount(), 1);
    EXPECT_EQ(back.GetValueText("NAME"), "Al");
    // Mode 0 stops early at an empty key.
    Bytes early{3, 0, 1, 'a', 8, 0, 0, 0, 0, 0, 0};
    // The count promises three entries, but after "a" with an empty string the next key has length
    // 0, so one entry is left.
    Load(early, [&](CArchive& ar) { back.Serialize(ar, 0); });
    EXPECT_EQ(back.GetCount(), 1);
}

TEST(VariantMap, ValueText) {
    CVariantMap m;
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I4;
    v.lVal = 42;
    m.SetValue("n", v);
    SAFEARRAY* psa = SafeArrayCreateVector(VT_UI1, 0, 3);
    VARIANT arr;
    VariantInit(&arr);
    arr.vt = VT_ARRAY | VT_UI1;
    arr.parray = psa;
    m.SetValue("bin", arr);
    VariantClear(&arr);
    VARIANT e;
    VariantInit(&e);
    m.SetValue("e", e);
    EXPECT_EQ(m.GetValueText("n"), "42");
    EXPECT_EQ(m.GetValueText("bin"), "(Binary)");
    // An empty value that is present gives empty text; the default is for keys that are missing.
    EXPECT_EQ(m.GetValueText("e", "dflt"), "");
    EXPECT_EQ(m.GetValueText("missing", "dflt"), "dflt");
}

// ---- the VARIANT archive form ----

TEST(VariantArchive, RoundTripsEveryStoredType) {
    std::vector<VARIANT> values;
    // Collects one VARIANT per type: the type is set first, then the callback fills the matching
    // member.
    auto add = [&](VARTYPE vt, auto set) {
        VARIANT v;
        VariantInit(&v);
        v.vt = vt;
        set(v);
        values.push_back(v);
    };
    add(VT_EMPTY, [](VARIANT&) {});
    add(VT_NULL, [](VARIANT&) {});
    add(VT_BOOL, [](VARIANT& v) { v.boolVal = VARIANT_TRUE; });
    add(VT_I2, [](VARIANT& v) { v.iVal = -5; });
    add(VT_UI1, [](VARIANT& v) { v.bVal = 200; });
    add(VT_I4, [](VARIANT& v) { v.lVal = -70000; });
    add(VT_ERROR, [](VARIANT& v) { v.scode = E_FAIL; });
    add(VT_R4, [](VARIANT& v) { v.fltVal = 1.5f; });
    add(VT_R8, [](VARIANT& v) { v.dblVal = -2.25; });
    add(VT_DATE, [](VARIANT& v) { v.date = 45000.5; });
    add(VT_CY, [](VARIANT& v) { v.cyVal.int64 = -123456789012LL; });
    add(VT_BSTR, [](VARIANT& v) { v.bstrVal = SysAllocString(u"h\u00e9llo"); });
    for (VARIANT& v : values) {
        const Bytes b = Store([&](CArchive& ar) { WriteVariant(ar, v); });
        VARIANT r;
        VariantInit(&r);
        Load(b, [&](CArchive& ar) { ReadVariant(ar, &r); });
        EXPECT_EQ(r.vt, v.vt);
        if (v.vt == VT_BSTR) {
            // The pointers differ after a round trip, so the text is compared.
            EXPECT_EQ(BstrToU16(r.bstrVal), BstrToU16(v.bstrVal));
        } else if (v.vt != VT_EMPTY && v.vt != VT_NULL) {
            // CompareVariants has no ordering for some types; two equal dates give 4, as its own
            // table shows. The types named here are therefore excused, and the byte comparison
            // below decides for them.
            EXPECT_EQ(CompareVariants(r, v, FALSE) == 0 || v.vt == VT_DATE || v.vt == VT_CY ||
                          v.vt == VT_ERROR || v.vt == VT_UI1,
                      true);
            // Compares the full eight bytes of the value, so for a narrow type such as VT_I2 the
            // six bytes after it must match as well.
            EXPECT_EQ(std::memcmp(&r.llVal, &v.llVal, 8), 0) << v.vt;
        }
        VariantClear(&r);
        VariantClear(&v);
    }
}

TEST(VariantArchive, ArraysWithTheirExtension) {
    // Each bound is a count and a lower limit: {2, -1} covers -1 to 0 and {3, 5} covers 5 to 7,
    // which makes 2 * 3 = 6 elements.
    SAFEARRAYBOUND b[2] = {{2, -1}, {3, 5}};
    SAFEARRAY* psa = SafeArrayCreate(VT_BSTR, 2, b);
    LONG idx[2] = {0, 6};
    BSTR cell = SysAllocString(u"cell");
    SafeArrayPutElement(psa, idx, cell);  // stores a copy
    SysFreeString(cell);
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_ARRAY | VT_BSTR;
    v.parray = psa;
    const Bytes out = Store([&](CArchive& ar) { WriteVariant(ar, v); });
    // vt, d = 2, bounds (-1, 0) and (5, 7), then six elements.
    ASSERT_GE(out.size(), 2u + 4 + 16);
    // The type takes bytes 0 and 1, so byte 2 is the low byte of the dimension count.
    EXPECT_EQ(out[2], 2);
    VARIANT r;
    VariantInit(&r);
    Load(out, [&](CArchive& ar) { ReadVariant(ar, &r); });
    ASSERT_EQ(r.vt, VT_ARRAY | VT_BSTR);
    LONG lb = 0;
    // Dimensions are numbered from 1 here, so 2 is the one that starts at 5.
    SafeArrayGetLBound(r.parray, 2, &lb);
    EXPECT_EQ(lb, 5);
    BSTR got = nullptr;
    // Returns a copy that the test has to free.
    SafeArrayGetElement(r.parray, idx, &got);
    EXPECT_EQ(BstrToU16(got), u"cell");
    SysFreeString(got);
    VariantClear(&r);
    VariantClear(&v);
}

TEST(VariantArchive, ReaderChecksBoundsBeforeAllocating) {
    // Writes an array header by hand with whatever bounds it is given, then the raw tail, so a
    // header can claim more than the data holds.
    auto arr = [](VARTYPE et, std::vector<std::pair<int32_t, int32_t>> bounds, Bytes tail) {
        return Store([&](CArchive& ar) {
            ar << WORD(VT_ARRAY | et) << DWORD(bounds.size());
            for (auto [lo, hi] : bounds) ar << lo << hi;
            ar.Write(tail.data(), UINT(tail.size()));
        });
    };
    // Upper bounds are inclusive: {5, 3} gives 3 - 5 + 1 = -1 elements, and {0, 33554432} gives
    // one more than 2^25. {0, 1000} of VT_I4 needs 1001 * 4 = 4004 bytes where 100 follow. Three
    // dimensions of 30,000,001 multiply to about 2.7 * 10^22, more than 64 bits can hold, so the
    // product has to be checked as it grows.
    struct Bad {
        const char* what;
        Bytes bytes;
    } cases[] = {
        {"no dimensions", arr(VT_UI1, {}, {})},
        {"five dimensions", arr(VT_UI1, {{0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}}, {})},
        {"negative count", arr(VT_UI1, {{5, 3}}, {})},
        {"count above 2^25", arr(VT_UI1, {{0, 33554432}}, {})},
        {"more bytes than remain", arr(VT_I4, {{0, 1000}}, Bytes(100))},
        {"product beyond the data", arr(VT_UI1, {{0, 30000000}, {0, 30000000}}, {})},
        {"byteless elements without bound",
         arr(VT_VARIANT, {{0, 30000000}, {0, 30000000}, {0, 30000000}}, {})},
        {"string length beyond the data", arr(VT_BSTR, {{0, 0}}, Bytes{0xFF, 0xFF, 0xFF, 0x7F})},
        {"scalar string beyond the data",
         Store([](CArchive& ar) { ar << WORD(VT_BSTR) << DWORD(0x7FFFFFF0); })},
        {"unknown type", Store([](CArchive& ar) { ar << WORD(0x77); })},
    };
    for (const Bad& c : cases) {
        VARIANT r;
        VariantInit(&r);
        EXPECT_THROW(Load(c.bytes, [&](CArchive& ar) { ReadVariant(ar, &r); }), CException)
            << c.what;
        // A failed read must leave the output empty, so the caller has nothing to free.
        EXPECT_EQ(r.vt, VT_EMPTY) << c.what;
    }
    // Byteless element types read back as empty elements.
    VARIANT r;
    VariantInit(&r);
    // Bounds 0 to 2 give three elements although no data follows the 14 bytes of header.
    Load(arr(VT_VARIANT, {{0, 2}}, {}), [&](CArchive& ar) { ReadVariant(ar, &r); });
    EXPECT_EQ(r.vt, VT_ARRAY | VT_VARIANT);
    VariantClear(&r);
}

TEST(VariantArchive, WriterRefusesWhatTheReaderRefuses) {
    // Builds a zero-based array with one dimension per count; the caller clears it.
    auto array = [](VARTYPE et, std::vector<ULONG> counts) {
        std::vector<SAFEARRAYBOUND> b;
        for (ULONG c : counts) b.push_back(SAFEARRAYBOUND{c, 0});
        VARIANT v;
        VariantInit(&v);
        v.vt = VARTYPE(VT_ARRAY | et);
        v.parray = SafeArrayCreate(et, UINT(b.size()), b.data());
        return v;
    };
    // Elements without bytes in the archive are capped at 65,536 in total. 300 * 300 = 90,000
    // breaks that although each dimension is small, while 70,000 real bytes are allowed because
    // the reader can check them against the data.
    struct Case {
        const char* what;
        VARIANT value;
        bool written;
    } cases[] = {
        {"65,536 variants", array(VT_VARIANT, {65536}), true},
        {"65,537 variants", array(VT_VARIANT, {65537}), false},
        {"objects over two dimensions", array(VT_DISPATCH, {300, 300}), false},
        {"unknowns", array(VT_UNKNOWN, {70000}), false},
        {"bytes beyond the byteless bound", array(VT_UI1, {70000}), true},
    };
    for (Case& c : cases) {
        ASSERT_NE(c.value.parray, nullptr) << c.what;
        CMemFile mem;
        {
            CArchive ar(&mem, CArchive::store);
            // Four bytes in front of the value. After a refusal the file must hold just these, so
            // the writer has to check the array before it writes even the type.
            ar << DWORD(7);
            if (c.written) {
                WriteVariant(ar, c.value);
            } else {
                EXPECT_THROW(WriteVariant(ar, c.value), CException) << c.what;
            }
            ar.Close();
        }
        if (!c.written) {
            EXPECT_EQ(mem.Data().size(), 4u) << c.what << ": nothing of the value written";
        } else {
            VARIANT r;
            VariantInit(&r);
            DWORD lead = 0;
            Load(mem.Data(), [&](CArchive& ar) {
                // The leading DWORD has to be read first to reach the value.
                ar >> lead;
                ReadVariant(ar, &r);
            });
            EXPECT_EQ(r.vt, c.value.vt) << c.what;
            VariantClear(&r);
        }
        VariantClear(&c.value);
    }
}

// ---- CompareVariants ----

TEST(CompareVariants, Table) {
    auto i4 = [](LONG x) {
        VARIANT v;
        VariantInit(&v);
        v.vt = VT_I4;
        v.lVal = x;
        return v;
    };
    auto r8 = [](double x) {
        VARIANT v;
        VariantInit(&v);
        v.vt = VT_R8;
        v.dblVal = x;
        return v;
    };
    auto date = [](double x) {
        VARIANT v;
        VariantInit(&v);
        v.vt = VT_DATE;
        v.date = x;
        return v;
    };
    // The pointer serves as an identity and points to no real object, so such a VARIANT must never
    // be cleared: that would call Release through it.
    auto disp = [](void* p) {
        VARIANT v;
        VariantInit(&v);
        v.vt = VT_DISPATCH;
        v.pdispVal = static_cast<IDispatch*>(p);
        return v;
    };
    VARIANT empty, null;
    VariantInit(&empty);
    VariantInit(&null);
    null.vt = VT_NULL;
    VARIANT a = Bstr(u"abc"), A = Bstr(u"ABC"), n5 = Bstr(u"5");
    int x = 0, y = 0;
    // Results: 0 equal, 1 less, 2 greater, 3 different types without conversion, 4 not comparable.
    // Empty and null count as equal, "abc" is greater than "ABC" because case matters, and NaN
    // against 1 gives 2. The number 5 equals the text "5" once conversion is on, while "abc" can't
    // be converted and gives 4. Two different objects give 1.
    struct Row {
        VARIANT l, r;
        BOOL conv;
        int want;
    } rows[] = {
        {empty, null, FALSE, 0},
        {empty, i4(1), FALSE, 3},
        {i4(1), i4(2), FALSE, 1},
        {i4(3), i4(2), FALSE, 2},
        {i4(2), i4(2), FALSE, 0},
        {a, A, FALSE, 2},
        {a, a, FALSE, 0},
        {i4(5), n5, FALSE, 3},
        {i4(5), n5, TRUE, 0},
        {i4(5), a, TRUE, 4},
        {r8(NAN), r8(1), FALSE, 2},
        {date(1), date(1), FALSE, 4},
        {disp(&x), disp(&x), FALSE, 0},
        {disp(&x), disp(&y), FALSE, 1},
    };
    for (const Row& row : rows)
        EXPECT_EQ(CompareVariants(row.l, row.r, row.conv), row.want)
            << row.l.vt << " vs " << row.r.vt;
    // The rows hold plain copies that share these strings, so each string is freed once, and after
    // the loop.
    for (VARIANT* v : {&a, &A, &n5}) VariantClear(v);
}

// ---- ISession ----

TEST(ISession, ItemKeyValueAndEnumerator) {
    CSession* s = new CSession(nullptr, TRUE);
    s->SetValueText("Name", "Ann");
    s->SetValueText("123", "by key");
    SAFEARRAY* psa = SafeArrayCreateVector(VT_UI1, 0, 2);
    VARIANT bin;
    VariantInit(&bin);
    bin.vt = VT_ARRAY | VT_UI1;
    bin.parray = psa;
    s->SetValue("Photo", bin);
    VariantClear(&bin);
    ISession* is = s->GetISession();
    // Drops the creator's reference, so the interface pointer keeps the session alive from here;
    // the last Release of the test must therefore return 0.
    s->ExternalRelease();

    VARIANT out, idx = Bstr(u"123");
    VariantInit(&out);
    ASSERT_EQ(is->get_Item(idx, &out), S_OK);  // digits as text: a key
    EXPECT_EQ(BstrToU16(out.bstrVal), u"by key");
    VariantClear(&idx);
    VariantClear(&out);
    idx.vt = VT_I4;
    idx.lVal = 2;  // a number: a position (order: "123", "name", "photo")
    ASSERT_EQ(is->get_Item(idx, &out), S_OK);
    EXPECT_EQ(BstrToU16(out.bstrVal), u"Ann");
    VariantClear(&out);
    idx.lVal = 9;
    // Reading past the end succeeds with an empty value, while writing to such a position is an
    // error.
    EXPECT_EQ(is->get_Item(idx, &out), S_OK);
    EXPECT_EQ(out.vt, VT_EMPTY);
    EXPECT_EQ(is->put_Item(idx, out), E_INVALIDARG);

    BSTR b = nullptr;
    EXPECT_EQ(is->get_Key(2, &b), S_OK);
    EXPECT_EQ(BstrToU16(b), u"name");
    SysFreeString(b);
    // Positions start at 1 and there are three entries, so 4 is the first one out of range.
    EXPECT_EQ(is->get_Key(4, &b), E_INVALIDARG);
    LONG count = 0;
    is->get_Count(&count);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(is->get_GUID(&b), S_OK);
    // 32 hex digits, 4 hyphens and 2 braces.
    EXPECT_EQ(SysStringLen(b), 38u);
    SysFreeString(b);
    VARIANT_BOOL archived = VARIANT_TRUE;
    is->get_Archived(&archived);
    EXPECT_EQ(archived, VARIANT_FALSE);
    EXPECT_EQ(is->Delete(), E_UNEXPECTED);
    EXPECT_EQ(is->Save(), E_FAIL);  // no project, no database
    EXPECT_EQ(is->put_Name(nullptr), E_NOTIMPL);

    IUnknown* unk = nullptr;
    ASSERT_EQ(is->get__NewEnum(&unk), S_OK);
    IEnumVARIANT* en = nullptr;
    ASSERT_EQ(unk->QueryInterface(IID_IEnumVARIANT, reinterpret_cast<void**>(&en)), S_OK);
    unk->Release();
    VARIANT items[4];
    ULONG got = 0;
    // Without a place to report the number fetched, asking for more than one item is refused.
    EXPECT_EQ(en->Next(2, items, nullptr), E_INVALIDARG);
    // Four are asked for and three exist, so the call returns S_FALSE with the three it has. Only
    // those slots are filled, which is why the clean-up loop stops at got.
    EXPECT_EQ(en->Next(4, items, &got), S_FALSE);
    ASSERT_EQ(got, 3u);
    EXPECT_EQ(BstrToU16(items[0].bstrVal), u"123=by key");
    EXPECT_EQ(BstrToU16(items[2].bstrVal), u"photo=");  // an array has no text
    for (ULONG i = 0; i < got; ++i) VariantClear(&items[i]);
    EXPECT_EQ(en->Reset(), S_OK);
    EXPECT_EQ(en->Skip(2), S_OK);
    // After the reset and the first skip one item is left, fewer than the two asked for.
    EXPECT_EQ(en->Skip(2), S_FALSE);
    IEnumVARIANT* clone = nullptr;
    EXPECT_EQ(en->Clone(&clone), E_NOTIMPL);
    en->Release();

    ISession* c = nullptr;
    ASSERT_EQ(is->Clone(&c), S_OK);
    BSTR g1 = nullptr, g2 = nullptr;
    is->get_GUID(&g1);
    c->get_GUID(&g2);
    // A clone is a session in its own right and gets a new GUID.
    EXPECT_NE(BstrToU16(g1), BstrToU16(g2));
    SysFreeString(g1);
    SysFreeString(g2);
    EXPECT_EQ(c->Release(), 0u);
    EXPECT_EQ(is->Release(), 0u);
}

TEST(ISession, DateConvertsBothWays) {
    CSession* s = new CSession(nullptr, FALSE);
    ISession* is = s->GetISession();
    s->ExternalRelease();
    // A marker that the call must overwrite with 0.
    DATE d = -1;
    EXPECT_EQ(is->get_Date(&d), S_OK);  // all zero does not convert
    EXPECT_EQ(d, 0);
    EXPECT_EQ(is->put_Date(45000.75), S_OK);
    EXPECT_EQ(is->get_Date(&d), S_OK);
    // The fraction .75 is exactly 18:00:00, so going through whole date and time fields loses
    // nothing.
    EXPECT_DOUBLE_EQ(d, 45000.75);
    is->Release();
}

// ---- the file attachment value ----

TEST(FileBlob, LoadAndSaveRoundTrip) {
    QTemporaryDir dir;
    const QString src = dir.filePath("photo.jpg");
    {
        // The inner block closes the file, so its bytes are on disk before it is loaded.
        QFile f(src);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("\x01\x02\x03hi", 5);
    }
    VARIANT v;
    VariantInit(&v);
    ASSERT_TRUE(LoadFileBlob(&v, src));
    EXPECT_TRUE(IsFileBlob(v));
    QString name;
    DWORD size = 0;
    ASSERT_TRUE(GetFileBlobInfo(v, &name, &size));
    // The name is kept without its folder.
    EXPECT_EQ(name, "photo.jpg");
    EXPECT_EQ(size, 5u);
    const QString dst = dir.filePath("out.bin");
    ASSERT_TRUE(SaveFileBlob(v, dst));
    QFile f(dst);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The length is given explicitly, so the comparison covers exactly the five bytes written.
    EXPECT_EQ(f.readAll(), QByteArray("\x01\x02\x03hi", 5));
    VariantClear(&v);
    EXPECT_FALSE(LoadFileBlob(&v, dir.filePath("missing")));
    EXPECT_EQ(v.vt, VT_EMPTY);
}

TEST(FileBlob, WellFormedOnlyWhenTheNameFits) {
    auto blob = [](Bytes b) {
        SAFEARRAY* psa = SafeArrayCreateVector(VT_UI1, 0, ULONG(b.size()));
        std::memcpy(psa->pvData, b.data(), b.size());
        VARIANT v;
        VariantInit(&v);
        v.vt = VT_ARRAY | VT_UI1;
        v.parray = psa;
        return v;
    };
    Bytes magic{'O', 'R', 'D', 'L', 'F', 'I', 'L', 'E'};
    Bytes twelve = magic;
    // The magic is followed by a four-byte little-endian name length, here 1, with no name after
    // it.
    twelve.insert(twelve.end(), {1, 0, 0, 0});
    Bytes zeroName = twelve;
    zeroName[8] = 0;
    zeroName.push_back('x');
    Bytes longName = twelve;
    longName[8] = 9;
    longName.push_back('x');
    QTemporaryDir dir;
    // Twelve bytes are magic and length alone and don't count as a blob. With a thirteenth byte
    // IsFileBlob accepts the value, but a name length of 0, or of 9 with one byte left, must still
    // make reading the details and saving fail.
    for (auto [bytes, isBlob] : {std::pair{twelve, false}, {zeroName, true}, {longName, true}}) {
        VARIANT v = blob(bytes);
        EXPECT_EQ(bool(IsFileBlob(v)), isBlob);
        EXPECT_FALSE(GetFileBlobInfo(v, nullptr, nullptr));
        EXPECT_FALSE(SaveFileBlob(v, dir.filePath("x")));
        VariantClear(&v);
    }
}

}  // namespace
