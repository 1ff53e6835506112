// GUID comparison, text form, the standard interface ids and CoCreateGuid.
#include "platform/com/Unknown.h"
#include "platform/crypt/Random.h"

#include <atomic>
#include <cstring>

// Both null ids hold the same value, so either one compares equal to the other.
const GUID GUID_NULL = ORDL_GUID(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
const IID IID_NULL = ORDL_GUID(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);

// These ids are fixed by COM. Callers compare all 128 bits, so one changed digit would make an
// interface unrecognisable.
const IID IID_IUnknown = ORDL_GUID(0x00000000, 0x0000, 0x0000, 0xC0, 0, 0, 0, 0, 0, 0, 0x46);
const IID IID_IClassFactory = ORDL_GUID(0x00000001, 0x0000, 0x0000, 0xC0, 0, 0, 0, 0, 0, 0, 0x46);
const IID IID_IDispatch = ORDL_GUID(0x00020400, 0x0000, 0x0000, 0xC0, 0, 0, 0, 0, 0, 0, 0x46);
const IID IID_ITypeInfo = ORDL_GUID(0x00020401, 0x0000, 0x0000, 0xC0, 0, 0, 0, 0, 0, 0, 0x46);
const IID IID_IEnumVARIANT = ORDL_GUID(0x00020404, 0x0000, 0x0000, 0xC0, 0, 0, 0, 0, 0, 0, 0x46);
const IID IID_IPersist = ORDL_GUID(0x0000010C, 0x0000, 0x0000, 0xC0, 0, 0, 0, 0, 0, 0, 0x46);
const IID IID_IPersistPropertyBag =
    ORDL_GUID(0x37D84F60, 0x42CB, 0x11CE, 0x81, 0x35, 0x00, 0xAA, 0x00, 0x4B, 0xB8, 0x51);
const IID IID_IPropertyBag =
    ORDL_GUID(0x55272A00, 0x42CB, 0x11CE, 0x81, 0x35, 0x00, 0xAA, 0x00, 0x4B, 0xB8, 0x51);
const IID IID_IErrorLog =
    ORDL_GUID(0x3127CA40, 0x446E, 0x11CE, 0x81, 0x35, 0x00, 0xAA, 0x00, 0x4B, 0xB8, 0x51);

// Orders by the fields as numbers, so that the order matches the text form.
bool operator<(const GUID& a, const GUID& b) noexcept {
    if (a.Data1 != b.Data1) return a.Data1 < b.Data1;
    if (a.Data2 != b.Data2) return a.Data2 < b.Data2;
    if (a.Data3 != b.Data3) return a.Data3 < b.Data3;
    // memcmp compares unsigned bytes from the first to the last, the order in which format prints
    // them, so 7F sorts before 80.
    return std::memcmp(a.Data4, b.Data4, sizeof a.Data4) < 0;
}

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

// One body serves both string types: the digits are plain ASCII, which push_back widens for
// UTF-16.
template <class Str>
Str format(const GUID& g) {
    Str s;
    // 32 digits, 4 dashes and 2 braces make 38 characters, the exact length parse insists on.
    s.reserve(38);
    auto put = [&s](uint64_t v, int digits) {
        // Takes the highest digit first and keeps leading zeros, so 0x1F with 4 digits gives 001F.
        for (int i = digits - 1; i >= 0; --i) s.push_back(kHex[(v >> (4 * i)) & 0xF]);
    };
    s.push_back('{');
    put(g.Data1, 8);
    s.push_back('-');
    put(g.Data2, 4);
    s.push_back('-');
    put(g.Data3, 4);
    s.push_back('-');
    put(g.Data4[0], 2);
    put(g.Data4[1], 2);
    s.push_back('-');
    for (int i = 2; i < 8; ++i) put(g.Data4[i], 2);
    s.push_back('}');
    return s;
}

// The char32_t parameter takes both text widths. A negative char turns into a huge value, misses
// every range and gives -1.
int hexValue(char32_t c) {
    if (c >= '0' && c <= '9') return int(c - '0');
    if (c >= 'A' && c <= 'F') return int(c - 'A' + 10);
    if (c >= 'a' && c <= 'f') return int(c - 'a' + 10);
    return -1;
}

// guid := '{' hex8 '-' hex4 '-' hex4 '-' hex4 '-' hex12 '}'
template <class View>
bool parse(View text, GUID* out) {
    // The length test comes first, so the fixed indexes here and in the loop stay inside the text.
    if (!out || text.size() != 38 || text[0] != '{' || text[37] != '}') return false;
    uint8_t bytes[16];
    size_t pos = 1;
    int n = 0;
    // Bytes per group. The dashes are met at positions 9, 14, 19 and 24.
    for (int group : {4, 2, 2, 2, 6}) {
        for (int i = 0; i < group; ++i) {
            int hi = hexValue(text[pos]);
            int lo = hexValue(text[pos + 1]);
            if (hi < 0 || lo < 0) return false;
            bytes[n++] = uint8_t(hi << 4 | lo);
            pos += 2;
        }
        // The last group ends at position 37, where the brace has already been checked, so no dash
        // is looked for.
        if (pos < 37 && text[pos++] != '-') return false;
    }
    if (pos != 37) return false;
    GUID g;
    // The bytes stand in text order, so shifts build the numbers alike on any machine: 00 02 04 00
    // gives 0x00020400. *out is assigned only after this, so a refused text leaves it unchanged.
    g.Data1 =
        uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3];
    g.Data2 = uint16_t(bytes[4] << 8 | bytes[5]);
    g.Data3 = uint16_t(bytes[6] << 8 | bytes[7]);
    std::memcpy(g.Data4, bytes + 8, 8);
    *out = g;
    return true;
}

// Null selects the random path in CoCreateGuid.
std::atomic<GUID (*)()> g_guidSource{nullptr};

}  // namespace

std::u16string GuidToString(const GUID& g) { return format<std::u16string>(g); }
std::string GuidToStringA(const GUID& g) { return format<std::string>(g); }

bool GuidFromString(std::u16string_view text, GUID* out) noexcept { return parse(text, out); }
bool GuidFromStringA(std::string_view text, GUID* out) noexcept { return parse(text, out); }

HRESULT CoCreateGuid(GUID* out) noexcept {
    if (!out) return E_POINTER;
    // Loaded once, so the pointer tested is also the one called, even if another thread replaces
    // it meanwhile.
    if (auto source = g_guidSource.load()) {
        *out = source();
        return S_OK;
    }
    uint8_t bytes[16];
    // On failure *out is left as it was.
    if (!SystemRandomBytes(bytes, sizeof bytes)) return E_FAIL;
    GUID g;
    std::memcpy(&g.Data1, bytes, 4);
    std::memcpy(&g.Data2, bytes + 4, 2);
    std::memcpy(&g.Data3, bytes + 6, 2);
    std::memcpy(g.Data4, bytes + 8, 8);
    // Version 4 (random) and the RFC 4122 variant.
    g.Data3 = uint16_t((g.Data3 & 0x0FFF) | 0x4000);
    // The low six bits stay random: 0xFF becomes 0xBF, so the fourth group starts with 8, 9, A or
    // B.
    g.Data4[0] = uint8_t((g.Data4[0] & 0x3F) | 0x80);
    *out = g;
    return S_OK;
}

#ifdef ORDL_TEST_HOOKS
void SetGuidSourceForTest(GUID (*source)()) noexcept { g_guidSource.store(source); }
#endif
