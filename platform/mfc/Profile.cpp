/*
 * Reads and writes typed settings in the registry below a root key that tests can move. The public
 * functions turn values into little-endian bytes and back, while ReadValue and WriteValue do the
 * registry work, opening and closing the section's key on each call. Only the root text is shared
 * state, and a mutex guards it.
 */
#include "platform/mfc/Profile.h"

#include "platform/com/Registry.h"

#include <mutex>
#include <vector>

namespace {

const QString kDefaultRoot = QStringLiteral("Software\\Tallowfen\\Orrindale");

std::mutex g_rootMutex;
QString g_root;

std::u16string KeyPath(const QString& section) {
    QString path = GetProfileRoot();
    // An empty section adds no backslash, so the path stays that of the root key itself.
    if (!section.isEmpty()) path += '\\' + section;
    return path.toStdU16String();
}

// Opens the section's key for reading; nullptr when it does not exist.
HKEY OpenSection(const QString& section) {
    HKEY k = nullptr;
    std::u16string path = KeyPath(section);
    if (RegOpenKeyEx(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS)
        return nullptr;
    return k;
}

// Reads one value of the given type; false when missing or of another type.
bool ReadValue(const QString& section, const QString& entry, DWORD wanted, std::vector<BYTE>* out) {
    HKEY k = OpenSection(section);
    if (!k) return false;
    std::u16string name = entry.toStdU16String();
    DWORD type = 0, size = 0;
    // Without a buffer this call yields only type and size, so a value of the wrong type is
    // refused before any memory is taken.
    bool ok = RegQueryValueEx(k, name.c_str(), nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
              type == wanted;
    if (ok) {
        out->resize(size);
        // The value may change between the two calls; ask again when it grew.
        LSTATUS rc;
        // size goes in as the buffer's capacity and comes out as the bytes read or needed, which
        // is why the loop can resize to it and ask again.
        while ((rc = RegQueryValueEx(k, name.c_str(), nullptr, &type, out->data(), &size)) ==
               ERROR_MORE_DATA)
            out->resize(size);
        // The type is tested again because the value may have been replaced since the first call.
        ok = rc == ERROR_SUCCESS && type == wanted;
        out->resize(size);
    }
    RegCloseKey(k);
    return ok;
}

BOOL WriteValue(const QString& section, const QString& entry, DWORD type, const BYTE* data,
                DWORD size) {
    HKEY k = nullptr;
    std::u16string path = KeyPath(section);
    // Opens the key or creates it when missing, so the first write to a new section needs no
    // preparation.
    if (RegCreateKeyEx(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                       KEY_ALL_ACCESS, nullptr, &k, nullptr) != ERROR_SUCCESS)
        return FALSE;
    std::u16string name = entry.toStdU16String();
    LSTATUS rc = RegSetValueEx(k, name.c_str(), 0, type, data, size);
    RegCloseKey(k);
    return rc == ERROR_SUCCESS ? TRUE : FALSE;
}

}  // namespace

QString GetProfileRoot() {
    std::lock_guard lock(g_rootMutex);
    return g_root.isEmpty() ? kDefaultRoot : g_root;
}

#ifdef ORDL_TEST_HOOKS
void SetRegistryRootForTest(const QString& keyPath) {
    std::lock_guard lock(g_rootMutex);
    g_root = keyPath;
}
#endif

UINT GetProfileInt(const QString& section, const QString& entry, int defaultValue) {
    std::vector<BYTE> data;
    // The default passes through UINT, so -1 comes back as 0xFFFFFFFF and gives -1 again when cast
    // to int.
    if (!ReadValue(section, entry, REG_DWORD, &data) || data.size() != 4) return UINT(defaultValue);
    // Lowest byte first: 2C 01 00 00 reads as 0x12C, which is 300.
    return UINT(data[0]) | UINT(data[1]) << 8 | UINT(data[2]) << 16 | UINT(data[3]) << 24;
}

QString GetProfileString(const QString& section, const QString& entry,
                         const QString& defaultValue) {
    std::vector<BYTE> data;
    if (!ReadValue(section, entry, REG_SZ, &data)) return defaultValue;
    // Two bytes make one character, and an odd last byte is dropped: 7 bytes give 3 characters.
    QString s(qsizetype(data.size() / 2), Qt::Uninitialized);
    for (size_t i = 0; i < data.size() / 2; ++i)
        s[qsizetype(i)] = QChar(char16_t(data[2 * i] | data[2 * i + 1] << 8));
    qsizetype nul = s.indexOf(QChar(0));
    // Cuts off the terminator that WriteProfileString stores, along with whatever follows the
    // first zero character.
    if (nul >= 0) s.truncate(nul);
    return s;
}

BOOL GetProfileBinary(const QString& section, const QString& entry, QByteArray* out) {
    std::vector<BYTE> data;
    if (!ReadValue(section, entry, REG_BINARY, &data)) {
        if (out) out->clear();
        return FALSE;
    }
    if (out) *out = QByteArray(reinterpret_cast<const char*>(data.data()), qsizetype(data.size()));
    return TRUE;
}

BOOL WriteProfileInt(const QString& section, const QString& entry, int value) {
    UINT u = UINT(value);
    BYTE b[4] = {BYTE(u), BYTE(u >> 8), BYTE(u >> 16), BYTE(u >> 24)};
    return WriteValue(section, entry, REG_DWORD, b, 4);
}

BOOL WriteProfileString(const QString& section, const QString& entry, const QString& value) {
    // One character more than the text, left zero as the terminator: "AB" becomes 41 00 42 00 00
    // 00. An empty text still stores two bytes and so reads back as empty, not as the default.
    std::vector<BYTE> data(size_t(value.size() + 1) * 2, 0);
    for (qsizetype i = 0; i < value.size(); ++i) {
        char16_t c = value[i].unicode();
        data[size_t(i) * 2] = BYTE(c);
        data[size_t(i) * 2 + 1] = BYTE(c >> 8);
    }
    return WriteValue(section, entry, REG_SZ, data.data(), DWORD(data.size()));
}

BOOL WriteProfileBinary(const QString& section, const QString& entry, const QByteArray& data) {
    return WriteValue(section, entry, REG_BINARY, reinterpret_cast<const BYTE*>(data.constData()),
                      DWORD(data.size()));
}
