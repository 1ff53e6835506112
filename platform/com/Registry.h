// The per-user registry store: HKEY_CURRENT_USER and HKEY_CLASSES_ROOT kept in
// files under $XDG_CONFIG_HOME/Tallowfen/Orrindale/ (ORDL_REGISTRY_DIR points
// elsewhere; every test sets it). Key names are matched without regard to case
// and keep the case they were created with; "\\" separates key levels. Values
// are REG_SZ, REG_DWORD or REG_BINARY. Return codes are the Windows error
// numbers (ERROR_SUCCESS, ERROR_FILE_NOT_FOUND, ERROR_MORE_DATA, ...).
#pragma once

#include "platform/com/Base.h"

#include <string>
#include <string_view>

struct HKEY__;
struct FILETIME;
using HKEY = HKEY__*;
using REGSAM = DWORD;
using LSTATUS = LONG;

extern HKEY const HKEY_CLASSES_ROOT;
extern HKEY const HKEY_CURRENT_USER;

constexpr LSTATUS ERROR_SUCCESS = 0;
constexpr LSTATUS ERROR_FILE_NOT_FOUND = 2;
constexpr LSTATUS ERROR_ACCESS_DENIED = 5;
constexpr LSTATUS ERROR_INVALID_HANDLE = 6;
constexpr LSTATUS ERROR_OUTOFMEMORY = 14;
constexpr LSTATUS ERROR_INVALID_PARAMETER = 87;
constexpr LSTATUS ERROR_MORE_DATA = 234;
constexpr LSTATUS ERROR_NO_MORE_ITEMS = 259;
constexpr LSTATUS ERROR_KEY_DELETED = 1018;
constexpr LSTATUS ERROR_REGISTRY_CORRUPT = 1015;
constexpr LSTATUS ERROR_WRITE_FAULT = 29;
constexpr LSTATUS ERROR_BAD_PATHNAME = 161;

constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4;

constexpr REGSAM KEY_READ = 0x20019;
constexpr REGSAM KEY_WRITE = 0x20006;
constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;

constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
constexpr DWORD REG_CREATED_NEW_KEY = 1;
constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

// Texts are UTF-16 (REG_SZ data is stored and returned as UTF-16 with its NUL,
// sizes in bytes as the Windows calls count them).
LSTATUS RegCreateKeyEx(HKEY key, LPCOLESTR subKey, DWORD reserved, LPOLESTR cls, DWORD options,
                       REGSAM sam, void* security, HKEY* result, DWORD* disposition) noexcept;
LSTATUS RegOpenKeyEx(HKEY key, LPCOLESTR subKey, DWORD options, REGSAM sam, HKEY* result) noexcept;
LSTATUS RegCloseKey(HKEY key) noexcept;
LSTATUS RegQueryValueEx(HKEY key, LPCOLESTR name, DWORD* reserved, DWORD* type, BYTE* data,
                        DWORD* cbData) noexcept;
LSTATUS RegSetValueEx(HKEY key, LPCOLESTR name, DWORD reserved, DWORD type, const BYTE* data,
                      DWORD cbData) noexcept;
LSTATUS RegDeleteValue(HKEY key, LPCOLESTR name) noexcept;
// Deletes a key that has no subkeys (as Windows does).
LSTATUS RegDeleteKey(HKEY key, LPCOLESTR subKey) noexcept;
// Deletes a key with everything below it.
LSTATUS RegDeleteTree(HKEY key, LPCOLESTR subKey) noexcept;
// The enumerations give subkeys in name order (without regard to case) and
// values in the order they were created. A name buffer too small for the name
// and its NUL gives ERROR_MORE_DATA with the needed count (NUL included) in
// *cchName; on success *cchName is the name's length without the NUL.
LSTATUS RegEnumKeyEx(HKEY key, DWORD index, LPOLESTR name, DWORD* cchName, DWORD* reserved,
                     LPOLESTR cls, DWORD* cchClass, FILETIME* lastWrite) noexcept;
LSTATUS RegEnumValue(HKEY key, DWORD index, LPOLESTR name, DWORD* cchName, DWORD* reserved,
                     DWORD* type, BYTE* data, DWORD* cbData) noexcept;

// Conveniences over the calls above for code that holds std::u16string.
bool RegReadString(HKEY root, std::u16string_view path, std::u16string_view name,
                   std::u16string* out);
bool RegWriteString(HKEY root, std::u16string_view path, std::u16string_view name,
                    std::u16string_view value);

// Writes saved together: from RegistryBeginBatch to the matching RegistryEndBatch
// (batches nest; the outermost end saves) the changes of this process are held
// in memory, seen by every read, and then saved once per hive, still atomically
// and over whatever another process wrote meanwhile. A write that changes
// nothing is never saved. What is held when the process calls exit() is saved
// then. RegistryEndBatch answers the first failure to save (ERROR_WRITE_FAULT).
void RegistryBeginBatch() noexcept;
LSTATUS RegistryEndBatch() noexcept;

// A batch for a scope: begun by the constructor, ended by Save() or at the latest
// by the destructor.
class CRegistryBatch {
public:
    CRegistryBatch() noexcept;
    ~CRegistryBatch();
    LSTATUS Save() noexcept;
    CRegistryBatch(const CRegistryBatch&) = delete;
    CRegistryBatch& operator=(const CRegistryBatch&) = delete;

private:
    bool m_open = true;
};

// The folder the store lives in (created on first use, mode 0700).
std::string RegistryStoreDirectory();
#ifdef ORDL_TEST_HOOKS
// Drops everything cached in this process and rereads the files on next use
// (tests that change ORDL_REGISTRY_DIR call it).
void RegistryResetForTest() noexcept;
#endif
