/*
 * Runs the Windows registry calls against a store of text files, one for each root key, in the
 * folder that ORDL_REGISTRY_DIR names. The fixture points that variable at a new folder and then
 * resets the registry, which drops what the process holds in memory, so the next call reads the
 * files. Most tests write through key handles, close them, reset and read back. Others fork a
 * second process, damage a file or limit its size. The last ones count saves with CStoreSaves and
 * hold writes back in batches, which reach the files when the outermost batch ends.
 */
#include "platform/com/Registry.h"
#include "platform/com/Variant.h"
#include "tests/registry/StoreSaves.h"
#include "tests/support/FileFaults.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Every test gets a store folder of its own.
class RegistryTest : public ::testing::Test {
protected:
    // An unset or empty variable means /tmp. mkdtemp replaces the X's inside templ, so templ then
    // holds the real name. The store subfolder is only named here, which leaves its creation, and
    // its access mode, to the registry code. The variable has to change before the reset, so that
    // the next use takes up the new folder.
    void SetUp() override {
        const char* base = getenv("ORDL_REGISTRY_DIR");
        std::string root = base && *base ? base : "/tmp";
        fs::create_directories(root);
        std::string templ = root + "/regXXXXXX";
        ASSERT_NE(mkdtemp(templ.data()), nullptr);
        m_dir = templ + "/store";
        m_savedEnv = base ? base : "";
        setenv("ORDL_REGISTRY_DIR", m_dir.c_str(), 1);
        RegistryResetForTest();
        m_parent = templ;
    }
    // The environment goes back first, then the reset drops what was loaded from the folder about
    // to be removed. The error_code form keeps a failed removal from throwing.
    void TearDown() override {
        if (m_savedEnv.empty())
            unsetenv("ORDL_REGISTRY_DIR");
        else
            setenv("ORDL_REGISTRY_DIR", m_savedEnv.c_str(), 1);
        RegistryResetForTest();
        std::error_code ec;
        fs::remove_all(m_parent, ec);
    }
    // Tests use this path to check the file's mode and to plant damaged contents.
    std::string HkcuFile() const { return m_dir + "/HKEY_CURRENT_USER.reg"; }

    // Opens the key if it is there already; disp tells which of the two happened. The caller
    // closes the handle. A failure is recorded but does not stop the test, and the handle is then
    // null.
    static HKEY Create(HKEY root, const char16_t* path, DWORD* disp = nullptr) {
        HKEY k = nullptr;
        EXPECT_EQ(RegCreateKeyEx(root, path, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                                 nullptr, &k, disp),
                  ERROR_SUCCESS);
        return k;
    }
    // Returns the status unchecked, since several tests expect the write to fail.
    static LSTATUS SetDword(HKEY k, const char16_t* name, DWORD v) {
        return RegSetValueEx(k, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4);
    }
    static DWORD GetDword(HKEY k, const char16_t* name) {
        // Starts at a value that no test stores, so a failed read cannot look like a right one.
        DWORD v = 0xDEADBEEF, type = 0, size = 4;
        EXPECT_EQ(RegQueryValueEx(k, name, nullptr, &type, reinterpret_cast<BYTE*>(&v), &size),
                  ERROR_SUCCESS);
        EXPECT_EQ(type, REG_DWORD);
        return v;
    }

    // m_parent is the folder made by mkdtemp, m_dir the store inside it. m_savedEnv is the
    // variable as it was, empty standing for unset too.
    std::string m_dir, m_parent, m_savedEnv;
};

TEST_F(RegistryTest, ValuesOfEachTypeSurviveAReloadFromTheFile) {
    DWORD disp = 0;
    HKEY k = Create(HKEY_CURRENT_USER, u"Software\\Tallowfen\\Orrindale\\Design", &disp);
    EXPECT_EQ(disp, DWORD(REG_CREATED_NEW_KEY));
    // The backslash also separates keys in a path, "=" comes before names in the file and "%"
    // starts an escape there, so each must be escaped or kept apart to survive. The accented
    // letter and the euro sign test text beyond ASCII.
    const char16_t text[] = u"Grid size é € \\ =%";
    ASSERT_EQ(RegSetValueEx(k, u"Odd name = %\\ é", 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                            sizeof text),
              ERROR_SUCCESS);
    ASSERT_EQ(SetDword(k, u"Count", 0x01020304), ERROR_SUCCESS);
    // Holds a zero byte, a line feed, a space and a percent sign, which would break a file of text
    // lines if written raw.
    const BYTE bin[] = {0, 0xFF, 0x0A, 0x20, 0x25};
    ASSERT_EQ(RegSetValueEx(k, u"Blob", 0, REG_BINARY, bin, sizeof bin), ERROR_SUCCESS);
    // A value without data is still a value: below it reads back with success and size 0, not as
    // missing.
    ASSERT_EQ(RegSetValueEx(k, u"Empty", 0, REG_BINARY, nullptr, 0), ERROR_SUCCESS);
    ASSERT_EQ(SetDword(k, nullptr, 7), ERROR_SUCCESS);  // the key's default value
    RegCloseKey(k);

    RegistryResetForTest();  // forget memory: everything below comes from the file
    HKEY r = nullptr;
    // Key paths are found whatever their case, and the value names below too, the accented letter
    // included.
    ASSERT_EQ(
        RegOpenKeyEx(HKEY_CURRENT_USER, u"SOFTWARE\\tallowfen\\ORRINDALE\\design", 0, KEY_READ, &r),
        ERROR_SUCCESS);
    std::u16string s;
    ASSERT_TRUE(RegReadString(HKEY_CURRENT_USER, u"Software\\Tallowfen\\Orrindale\\Design",
                              u"ODD NAME = %\\ É", &s));
    EXPECT_EQ(s, u"Grid size é € \\ =%");
    EXPECT_EQ(GetDword(r, u"count"), 0x01020304u);
    // Written under a null name and read under an empty one: both mean the key's default value.
    EXPECT_EQ(GetDword(r, u""), 7u);
    BYTE got[8] = {};
    DWORD type = 0, size = sizeof got;
    ASSERT_EQ(RegQueryValueEx(r, u"blob", nullptr, &type, got, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_BINARY);
    ASSERT_EQ(size, sizeof bin);
    EXPECT_EQ(0, memcmp(got, bin, sizeof bin));
    // The call before left 5 here, the length of the blob, so the room has to be stated again.
    size = sizeof got;
    ASSERT_EQ(RegQueryValueEx(r, u"Empty", nullptr, &type, got, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, 0u);

    // Names keep the case they were created with.
    char16_t name[64];
    DWORD cch = 64;
    // Index 0 is the value set first, as values are listed in the order they were made.
    ASSERT_EQ(RegEnumValue(r, 0, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(std::u16string(name, cch), u"Odd name = %\\ é");
    RegCloseKey(r);

    struct stat st;
    ASSERT_EQ(stat(HkcuFile().c_str(), &st), 0);
    // Only the owner may read or write the file, and only the owner may enter the folder.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(stat(m_dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(RegistryStoreDirectory(), m_dir);
}

TEST_F(RegistryTest, SizesFollowTheWindowsBufferConventions) {
    HKEY k = Create(HKEY_CURRENT_USER, u"Software\\Sizes");
    // Six letters and the NUL are 7 units of 2 bytes each.
    const char16_t text[] = u"abcdef";  // 14 bytes with the NUL
    ASSERT_EQ(
        RegSetValueEx(k, u"Text", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof text),
        ERROR_SUCCESS);
    struct Case {
        bool withBuffer;
        DWORD given;
        LSTATUS rc;
        DWORD after;
    } cases[] = {
        {false, 0, ERROR_SUCCESS, 14},   // NULL data asks for the size
        {true, 0, ERROR_MORE_DATA, 14},  // too small: the needed size comes back
        {true, 13, ERROR_MORE_DATA, 14}, {true, 14, ERROR_SUCCESS, 14},
        {true, 100, ERROR_SUCCESS, 14},  // larger: the real size comes back
    };
    for (const Case& c : cases) {
        BYTE buf[100];
        // The fill pattern shows whether a refused call wrote into the buffer.
        memset(buf, 0xCC, sizeof buf);
        DWORD type = 0, size = c.given;
        EXPECT_EQ(RegQueryValueEx(k, u"Text", nullptr, &type, c.withBuffer ? buf : nullptr, &size),
                  c.rc)
            << c.given;
        EXPECT_EQ(size, c.after) << c.given;
        EXPECT_EQ(type, REG_SZ);
        if (c.rc == ERROR_MORE_DATA) {
            EXPECT_EQ(buf[0], 0xCC) << "nothing is copied into a small buffer";
        }
    }
    BYTE b[4];
    // A buffer without a size pointer is refused, as there is no telling how much fits.
    EXPECT_EQ(RegQueryValueEx(k, u"Text", nullptr, nullptr, b, nullptr), ERROR_INVALID_PARAMETER);

    // Enumerated names: the count includes room for the NUL.
    HKEY sub = Create(k, u"Twelve chars");
    RegCloseKey(sub);
    char16_t name[32];
    // The name has 12 characters, so there is no room for the NUL. The failed call answers 13, the
    // room needed with the NUL; the successful one answers 12, the length without it.
    DWORD cch = 12;
    EXPECT_EQ(RegEnumKeyEx(k, 0, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
    EXPECT_EQ(cch, 13u);
    cch = 13;
    FILETIME ft{};
    EXPECT_EQ(RegEnumKeyEx(k, 0, name, &cch, nullptr, nullptr, nullptr, &ft), ERROR_SUCCESS);
    EXPECT_EQ(cch, 12u);
    EXPECT_EQ(std::u16string(name), u"Twelve chars");
    // FILETIME counts steps of 100 ns from 1601, and its high half is zero only for the first
    // seven minutes or so. Any real time therefore has it set.
    EXPECT_NE(ft.dwHighDateTime, 0u);
    // "Text" has four characters, so four leave no room for the NUL either, and 5 comes back.
    cch = 4;
    DWORD size = 0;
    EXPECT_EQ(RegEnumValue(k, 0, name, &cch, nullptr, nullptr, nullptr, &size), ERROR_MORE_DATA);
    EXPECT_EQ(cch, 5u);
    // Now the name fits, but 2 bytes are too few for the data. The same error comes back, this
    // time with the needed data size of 14.
    cch = 5;
    size = 2;
    EXPECT_EQ(RegEnumValue(k, 0, name, &cch, nullptr, nullptr, b, &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, 14u);
    // The key has one value and one subkey, so index 1 is already past the end of both lists.
    EXPECT_EQ(RegEnumValue(k, 1, name, &cch, nullptr, nullptr, nullptr, nullptr),
              ERROR_NO_MORE_ITEMS);
    EXPECT_EQ(RegEnumKeyEx(k, 1, name, &cch, nullptr, nullptr, nullptr, nullptr),
              ERROR_NO_MORE_ITEMS);
    RegCloseKey(k);
}

TEST_F(RegistryTest, ErrorsCarryTheWindowsCodes) {
    HKEY k = nullptr;
    EXPECT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, u"Missing", 0, KEY_READ, &k), ERROR_FILE_NOT_FOUND);
    HKEY a = Create(HKEY_CURRENT_USER, u"A\\B");
    // With neither data nor size asked for, the call only tells whether the value exists.
    EXPECT_EQ(RegQueryValueEx(a, u"nope", nullptr, nullptr, nullptr, nullptr),
              ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegQueryValueEx(a, nullptr, nullptr, nullptr, nullptr, nullptr), ERROR_FILE_NOT_FOUND)
        << "no default value was set";
    EXPECT_EQ(RegDeleteValue(a, u"nope"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegDeleteKey(HKEY_CURRENT_USER, u"A"), ERROR_ACCESS_DENIED) << "A has a subkey";
    EXPECT_EQ(RegDeleteKey(HKEY_CURRENT_USER, u"A\\Missing"), ERROR_FILE_NOT_FOUND);
    // A leading or a doubled backslash would mean a key with an empty name, so both paths are
    // refused.
    EXPECT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, u"\\Lead", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                             &k, nullptr),
              ERROR_BAD_PATHNAME);
    EXPECT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, u"X\\\\Y", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                             &k, nullptr),
              ERROR_BAD_PATHNAME);

    // A read-only handle refuses changes.
    HKEY ro = nullptr;
    ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, u"A", 0, KEY_READ, &ro), ERROR_SUCCESS);
    EXPECT_EQ(SetDword(ro, u"v", 1), ERROR_ACCESS_DENIED);
    RegCloseKey(ro);

    // A handle whose key went answers ERROR_KEY_DELETED; a closed one is invalid.
    EXPECT_EQ(RegDeleteKey(HKEY_CURRENT_USER, u"A\\B"), ERROR_SUCCESS);
    EXPECT_EQ(SetDword(a, u"v", 1), ERROR_KEY_DELETED);
    EXPECT_EQ(RegQueryValueEx(a, u"v", nullptr, nullptr, nullptr, nullptr), ERROR_KEY_DELETED);
    // A handle outlives its key and still has to be closed. Closing frees it, so the second close
    // finds nothing.
    EXPECT_EQ(RegCloseKey(a), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(a), ERROR_INVALID_HANDLE);
    // With B gone A has no subkey left, so the deletion refused above goes through.
    EXPECT_EQ(RegDeleteKey(HKEY_CURRENT_USER, u"A"), ERROR_SUCCESS);
}

TEST_F(RegistryTest, EnumerationOrderAndTreeDeletion) {
    HKEY k = Create(HKEY_CLASSES_ROOT, u"CLSID");
    // Made out of order and in mixed case, so the listing below can show which order the store
    // applies.
    for (const char16_t* n : {u"beta", u"Alpha", u"gamma", u"ALPHA2"}) RegCloseKey(Create(k, n));
    for (const char16_t* n : {u"z", u"a", u"m"}) ASSERT_EQ(SetDword(k, n, 1), ERROR_SUCCESS);
    std::vector<std::u16string> keys, values;
    char16_t name[64];
    for (DWORD i = 0;; ++i) {
        // Set again on each turn, because the call replaces it with the length of the name it
        // found.
        DWORD cch = 64;
        if (RegEnumKeyEx(k, i, name, &cch, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        keys.emplace_back(name, cch);
    }
    for (DWORD i = 0;; ++i) {
        DWORD cch = 64;
        if (RegEnumValue(k, i, name, &cch, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        values.emplace_back(name, cch);
    }
    // Keys come sorted without regard to case, so "Alpha" stands before "ALPHA2" and both before
    // "beta". Values keep the order in which they were set.
    EXPECT_EQ(keys, (std::vector<std::u16string>{u"Alpha", u"ALPHA2", u"beta", u"gamma"}));
    EXPECT_EQ(values, (std::vector<std::u16string>{u"z", u"a", u"m"}));

    DWORD disp = 0;
    RegCloseKey(Create(HKEY_CLASSES_ROOT, u"clsid\\BETA", &disp));
    EXPECT_EQ(disp, DWORD(REG_OPENED_EXISTING_KEY));

    // Creating a path makes the missing keys along it, here both deep and deeper under the
    // existing beta.
    RegCloseKey(Create(k, u"beta\\deep\\deeper"));
    // Unlike RegDeleteKey, this takes a key together with its subkeys.
    EXPECT_EQ(RegDeleteTree(k, u"Beta"), ERROR_SUCCESS);
    HKEY gone;
    EXPECT_EQ(RegOpenKeyEx(k, u"beta", 0, KEY_READ, &gone), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegDeleteTree(k, nullptr), ERROR_SUCCESS);  // contents only
    DWORD cch = 64;
    EXPECT_EQ(RegEnumKeyEx(k, 0, name, &cch, nullptr, nullptr, nullptr, nullptr),
              ERROR_NO_MORE_ITEMS);
    EXPECT_EQ(RegEnumValue(k, 0, name, &cch, nullptr, nullptr, nullptr, nullptr),
              ERROR_NO_MORE_ITEMS);
    RegCloseKey(k);
    RegistryResetForTest();
    // After the reset the emptied key is read from the file, so the null subkey name above spared
    // the key itself there too.
    EXPECT_EQ(RegOpenKeyEx(HKEY_CLASSES_ROOT, u"CLSID", 0, KEY_READ, &k), ERROR_SUCCESS);
    RegCloseKey(k);
}

// Two processes writing at once: every write of both survives, and the file
// stays readable. A process also sees the other's changes without restarting.
TEST_F(RegistryTest, TwoProcessesWritingAtOnceLoseNothing) {
    constexpr int kEach = 150;
    // Made before the fork, so that both processes only have to open it.
    RegCloseKey(Create(HKEY_CURRENT_USER, u"Shared"));
    // Reports through its result, since a check that fails in the child would not be counted in
    // the parent. Names are plain ASCII, so widening them character by character is enough.
    auto writer = [](const char* prefix) {
        HKEY k = nullptr;
        if (RegOpenKeyEx(HKEY_CURRENT_USER, u"Shared", 0, KEY_ALL_ACCESS, &k) != ERROR_SUCCESS)
            return false;
        for (int i = 0; i < kEach; ++i) {
            std::string n = prefix + std::to_string(i);
            std::u16string name(n.begin(), n.end());
            DWORD v = DWORD(i);
            if (RegSetValueEx(k, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v),
                              4) != ERROR_SUCCESS)
                return false;
        }
        RegCloseKey(k);
        return true;
    };
    pid_t child = fork();
    ASSERT_GE(child, 0);
    // _exit leaves at once, without running the exit handlers and static destructors copied from
    // the parent.
    if (child == 0) _exit(writer("child") ? 0 : 1);
    EXPECT_TRUE(writer("parent"));
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);

    // Seen without a reset (the file changed on disk), then again from the file alone.
    for (int pass = 0; pass < 2; ++pass) {
        HKEY k = nullptr;
        ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, u"Shared", 0, KEY_READ, &k), ERROR_SUCCESS);
        int count = 0;
        char16_t name[64];
        for (DWORD i = 0;; ++i) {
            DWORD cch = 64;
            if (RegEnumValue(k, i, name, &cch, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
                break;
            ++count;
        }
        // 150 values from each process make 300; had one process saved over the other's file, some
        // would be missing.
        EXPECT_EQ(count, 2 * kEach) << "pass " << pass;
        EXPECT_EQ(GetDword(k, u"child149"), 149u);
        EXPECT_EQ(GetDword(k, u"parent149"), 149u);
        RegCloseKey(k);
        RegistryResetForTest();
    }
}

TEST_F(RegistryTest, DamagedFileIsReportedAndSetAsideNeverEmptied) {
    struct Case {
        const char* what;
        std::string text;
    };
    // A whole file has a header line, K lines for keys, V lines for values and an END line with
    // the count of each. Apart from the first three cases the counts agree with the lines, so only
    // the named damage can get the file refused: A\B without its parent A, escapes that are not
    // four hex digits, or data with an odd number of them.
    std::vector<Case> cases = {
        {"garbage", "this is not a registry\n"},
        {"cut short", "ORDL-REGISTRY 1\nK 1 =\nK 1 =Software\nV 4 01000000 =x\n"},
        {"count mismatch", "ORDL-REGISTRY 1\nK 1 =\nEND 1 1\n"},
        {"orphan key", "ORDL-REGISTRY 1\nK 1 =\nK 1 =A\\B\nEND 2 0\n"},
        {"bad escape", "ORDL-REGISTRY 1\nK 1 =\nK 1 =A%zz00\nEND 2 0\n"},
        {"short escape", "ORDL-REGISTRY 1\nK 1 =\nK 1 =A%00\nEND 2 0\n"},
        {"odd hex", "ORDL-REGISTRY 1\nK 1 =\nV 3 abc =x\nEND 1 1\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts with an empty folder, so the file set aside that is found below belongs
        // to this case.
        fs::remove_all(m_dir);
        RegistryResetForTest();
        RegistryStoreDirectory();  // creates the folder
        {
            std::ofstream f(HkcuFile(), std::ios::binary);
            f << c.text;
        }
        // Captured before the open, because the file is read, and its damage reported, during that
        // call.
        testing::internal::CaptureStderr();
        HKEY k = nullptr;
        // The "cut short" text does contain Software, yet the key is not found: no part of a
        // damaged file is taken over.
        EXPECT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, u"Software", 0, KEY_READ, &k),
                  ERROR_FILE_NOT_FOUND);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("damaged"), std::string::npos) << err;
        EXPECT_NE(err.find("HKEY_CURRENT_USER.reg"), std::string::npos) << err;

        std::string aside;
        for (auto& e : fs::directory_iterator(m_dir))
            if (e.path().filename().string().find(".damaged-") != std::string::npos)
                aside = e.path().string();
        ASSERT_FALSE(aside.empty());
        std::ifstream in(aside, std::ios::binary);
        std::stringstream kept;
        kept << in.rdbuf();
        EXPECT_EQ(kept.str(), c.text) << "the damaged file is kept as it was";

        // The store works on with a fresh file.
        HKEY w = Create(HKEY_CURRENT_USER, u"Software");
        EXPECT_EQ(SetDword(w, u"after", 3), ERROR_SUCCESS);
        RegCloseKey(w);
        // Makes the read below come from the new file and not from memory.
        RegistryResetForTest();
        ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, u"Software", 0, KEY_READ, &k), ERROR_SUCCESS);
        EXPECT_EQ(GetDword(k, u"after"), 3u);
        RegCloseKey(k);
    }
}

// A write that cannot reach the disk is reported, and memory does not keep
// the change the file lacks.
TEST_F(RegistryTest, FailedWriteIsReportedAndNotKeptInMemory) {
    HKEY k = Create(HKEY_CURRENT_USER, u"Software");
    ASSERT_EQ(SetDword(k, u"kept", 1), ERROR_SUCCESS);
    // A hive larger than the room left, which the report on stderr fits in.
    const std::vector<BYTE> bulk(16384, 0x5A);
    // These 16384 bytes alone are twice the limit of 8192 set below, however they are written in
    // the file.
    ASSERT_EQ(RegSetValueEx(k, u"bulk", 0, REG_BINARY, bulk.data(), DWORD(bulk.size())),
              ERROR_SUCCESS);
    testing::internal::CaptureStderr();
    {
        // The disk fills part-way through the new file.
        ordltest::FileSizeLimit full(8192);
        // The new value is only four bytes, but a save writes the whole hive again, so it runs
        // into the limit.
        EXPECT_EQ(SetDword(k, u"lost", 2), ERROR_WRITE_FAULT);
    }
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("cannot write"), std::string::npos) << err;
    // The handle still works and the refused value is gone from memory, while the one saved
    // earlier is still there.
    EXPECT_EQ(RegQueryValueEx(k, u"lost", nullptr, nullptr, nullptr, nullptr),
              ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(GetDword(k, u"kept"), 1u);
    // Nothing but the store's own files is left beside the file.
    for (const auto& e : fs::directory_iterator(fs::path(HkcuFile()).parent_path()))
        EXPECT_NE(e.path().filename().string().rfind('.', 0), 0u) << e.path();
    // With the limit lifted the same write succeeds through the same handle, so the failure left
    // no lasting state.
    EXPECT_EQ(SetDword(k, u"lost", 2), ERROR_SUCCESS);
    RegCloseKey(k);
}

// The time a key was last written, as the enumeration of its parent gives it.
uint64_t KeyTime(HKEY parent, DWORD index) {
    char16_t name[256];
    DWORD cch = 256;
    FILETIME ft{};
    EXPECT_EQ(RegEnumKeyEx(parent, index, name, &cch, nullptr, nullptr, nullptr, &ft),
              ERROR_SUCCESS);
    return (uint64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

// A write that leaves the store as it was is not saved and gives no key a new time; a
// write that differs in anything (type, bytes, length) is saved.
TEST_F(RegistryTest, AWriteThatChangesNothingIsNotSaved) {
    HKEY k = Create(HKEY_CURRENT_USER, u"Software\\Same");
    ASSERT_EQ(SetDword(k, u"Number", 5), ERROR_SUCCESS);
    ASSERT_TRUE(RegWriteString(HKEY_CURRENT_USER, u"Software\\Same", u"Text", u"abc"));
    // The same four bytes as the number 5 in little-endian order, so storing them again as
    // REG_DWORD changes nothing but the type.
    const BYTE blob[] = {5, 0, 0, 0};
    ASSERT_EQ(RegSetValueEx(k, u"Blob", 0, REG_BINARY, blob, 4), ERROR_SUCCESS);
    RegCloseKey(Create(HKEY_CURRENT_USER, u"Software\\Same\\Child"));
    HKEY software = nullptr;
    ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, u"Software", 0, KEY_READ, &software), ERROR_SUCCESS);

    struct Case {
        const char* what;
        std::function<LSTATUS()> write;
        bool saved;
    };
    const BYTE other[] = {6, 0, 0, 0};
    const BYTE longer[] = {5, 0, 0, 0, 0};
    // The order matters, as each case starts from what the ones before it stored: Blob is already
    // a REG_DWORD when the cases with other bytes run.
    const std::vector<Case> cases = {
        {"the same number", [&] { return SetDword(k, u"Number", 5); }, false},
        {"the same number under a name in other case", [&] { return SetDword(k, u"NUMBER", 5); },
         false},
        {"the same text",
         [&] {
             return RegWriteString(HKEY_CURRENT_USER, u"Software\\Same", u"Text", u"abc")
                        ? ERROR_SUCCESS
                        : ERROR_WRITE_FAULT;
         },
         false},
        {"the same bytes", [&] { return RegSetValueEx(k, u"Blob", 0, REG_BINARY, blob, 4); },
         false},
        {"a key that exists",
         [&] {
             HKEY c = Create(HKEY_CURRENT_USER, u"software\\SAME\\child");
             return RegCloseKey(c);
         },
         false},
        {"the same bytes as another type",
         [&] { return RegSetValueEx(k, u"Blob", 0, REG_DWORD, blob, 4); }, true},
        {"other bytes", [&] { return RegSetValueEx(k, u"Blob", 0, REG_DWORD, other, 4); }, true},
        {"one byte more", [&] { return RegSetValueEx(k, u"Blob", 0, REG_DWORD, longer, 5); }, true},
        {"another number", [&] { return SetDword(k, u"Number", 6); }, true},
    };
    // Made after the values above are set, so their saves are not counted.
    CStoreSaves saves(m_dir);
    // Without a working watch every count would be 0, and the cases that expect no save would
    // prove nothing.
    ASSERT_TRUE(saves.Watching());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Software has the single subkey Same, so index 0 is the key being written to.
        const uint64_t before = KeyTime(software, 0);
        ASSERT_EQ(c.write(), ERROR_SUCCESS);
        // Take returns the saves since the last Take, so each case is counted by itself.
        EXPECT_EQ(saves.Take(), c.saved ? 1 : 0);
        if (!c.saved) EXPECT_EQ(KeyTime(software, 0), before) << "the key keeps its time";
    }
    RegCloseKey(software);
    RegCloseKey(k);
}

// The writes of a batch are seen at once, saved together at its end (one save per hive
// they touched) over what another process wrote meanwhile; a batch that changes nothing
// saves nothing, and nested batches save at the outermost end.
TEST_F(RegistryTest, ABatchSavesItsWritesTogetherOverAnotherProcesssWrites) {
    RegCloseKey(Create(HKEY_CURRENT_USER, u"Software\\Kept"));
    ASSERT_TRUE(RegWriteString(HKEY_CURRENT_USER, u"Software\\Kept", u"User", u"set before"));
    // This goes into another root key and so into another file, which is why the batch below ends
    // in two saves.
    ASSERT_TRUE(RegWriteString(HKEY_CLASSES_ROOT, u".orp", u"", u"ORDL.Project"));
    CStoreSaves saves(m_dir);
    ASSERT_TRUE(saves.Watching());
    {
        CRegistryBatch batch;
        {
            CRegistryBatch inner;
            for (int i = 0; i < 20; ++i) {
                // Gives the names va to vt, 'a' + 19 being 't'; the last one is read back below.
                const std::u16string n = u"v" + std::u16string(1, char16_t(u'a' + i));
                ASSERT_TRUE(RegWriteString(HKEY_CLASSES_ROOT, u"ORDL.Project\\Many", n, n));
            }
        }
        ASSERT_TRUE(RegWriteString(HKEY_CURRENT_USER, u"Software\\Kept", u"Start", u"1"));
        std::u16string seen;
        EXPECT_TRUE(RegReadString(HKEY_CLASSES_ROOT, u"ORDL.Project\\Many", u"vt", &seen));
        EXPECT_EQ(seen, u"vt");
        // The inner batch has ended by now, but the outer one still holds its writes back.
        EXPECT_EQ(saves.Take(), 0) << "nothing is saved before the batch ends";

        // Another process writes meanwhile (it sees the files as they are on disk).
        pid_t child = fork();
        ASSERT_GE(child, 0);
        // The child is forked with the batch open, yet it must not see the held Start, and its own
        // write must be saved at once, because _exit would drop a held one.
        if (child == 0) {
            const bool ok =
                RegWriteString(HKEY_CURRENT_USER, u"Software\\Kept", u"Other", u"from elsewhere") &&
                !RegReadString(HKEY_CURRENT_USER, u"Software\\Kept", u"Start", &seen);
            _exit(ok ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "the other process saw a held write";
        // Discards the child's save, so that the count after the block covers the batch alone.
        saves.Take();
        // Saves while the batch object still exists; its destructor then has nothing left to
        // write, so the total stays at two.
        EXPECT_EQ(batch.Save(), ERROR_SUCCESS);
    }
    EXPECT_EQ(saves.Take(), 2) << "one save for each hive";
    RegistryResetForTest();
    // All three must be there: the value from before, the batch's own, and the one the child wrote
    // while the batch was open. A batch that saved its old copy of the file would lose the last.
    for (auto [name, value] : {std::pair{u"User", u"set before"}, std::pair{u"Start", u"1"},
                               std::pair{u"Other", u"from elsewhere"}}) {
        std::u16string got;
        EXPECT_TRUE(RegReadString(HKEY_CURRENT_USER, u"Software\\Kept", name, &got));
        EXPECT_EQ(got, value);
    }
    std::u16string got;
    EXPECT_TRUE(RegReadString(HKEY_CLASSES_ROOT, u"ORDL.Project\\Many", u"va", &got));

    // Everything again: nothing to save.
    {
        // Two values as they already stand and a key that exists, so the end of the batch finds no
        // hive changed.
        CRegistryBatch batch;
        ASSERT_TRUE(RegWriteString(HKEY_CURRENT_USER, u"Software\\Kept", u"Start", u"1"));
        ASSERT_TRUE(RegWriteString(HKEY_CLASSES_ROOT, u"ORDL.Project\\Many", u"va", u"va"));
        RegCloseKey(Create(HKEY_CLASSES_ROOT, u"ORDL.Project\\Many"));
    }
    EXPECT_EQ(saves.Take(), 0);
}

// A process that ends in the middle of a batch: through exit() what it held is saved; a
// crash loses only the batch's own writes, never what the file held before.
TEST_F(RegistryTest, AProcessEndingInsideABatch) {
    ASSERT_TRUE(RegWriteString(HKEY_CURRENT_USER, u"Software\\Kept", u"User", u"set before"));
    // end finishes the child in one particular way, and held tells whether the batch's writes
    // should then be in the file.
    struct Case {
        const char* what;
        void (*end)();
        bool held;
    };
    const Case cases[] = {
        {"exit", [] { std::exit(0); }, true},
        {"crash", [] { raise(SIGKILL); }, false},
        {"_exit", [] { _exit(0); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The batch is begun and never ended, so only the way the process ends decides what
            // becomes of it. std::exit runs the exit handlers; _exit and SIGKILL do not.
            RegistryBeginBatch();
            RegWriteString(HKEY_CURRENT_USER, u"Software\\Kept", u"Held", u"yes");
            // Overwrites a saved value, which shows whether a lost batch leaves the old one in
            // place.
            RegWriteString(HKEY_CURRENT_USER, u"Software\\Kept", u"User", u"changed");
            c.end();
        }
        int status = 0;
        // Only waits for the end; a child killed by a signal has no exit code to compare.
        ASSERT_EQ(waitpid(child, &status, 0), child);
        RegistryResetForTest();
        std::u16string user, held;
        EXPECT_TRUE(RegReadString(HKEY_CURRENT_USER, u"Software\\Kept", u"User", &user));
        EXPECT_EQ(user, c.held ? u"changed" : u"set before");
        EXPECT_EQ(RegReadString(HKEY_CURRENT_USER, u"Software\\Kept", u"Held", &held), c.held);
        // Back to the value before for the next case.
        ASSERT_TRUE(RegWriteString(HKEY_CURRENT_USER, u"Software\\Kept", u"User", u"set before"));
        HKEY k = Create(HKEY_CURRENT_USER, u"Software\\Kept");
        // Held is missing after the cases that lose the batch, so the result is ignored.
        RegDeleteValue(k, u"Held");
        RegCloseKey(k);
    }
}

}  // namespace
