/*
 * Checks that settings written through the profile functions come back unchanged and sit in the
 * registry under the expected keys, types and bytes. Each test runs on a registry kept in its own
 * temporary directory, which the fixture selects through an environment variable before it resets
 * the registry. Some tests use the profile functions for both writing and reading; others use the
 * plain registry calls on one side, so that a mistake made alike in both directions still shows.
 * The variable and the root key outlive a single test, so tear-down puts both back.
 */
#include "platform/mfc/Profile.h"

#include "platform/com/Registry.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cstdlib>
#include <vector>

namespace {

class ProfileTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        const char* old = getenv("ORDL_REGISTRY_DIR");
        // An empty string stands for a variable that was not set; TearDown then removes the
        // variable instead of setting it to nothing.
        m_saved = old ? old : "";
        setenv("ORDL_REGISTRY_DIR", m_dir.path().toLocal8Bit().constData(), 1);
        // The reset has to follow setenv, so that the registry is next loaded from the new
        // directory and not from whatever an earlier test used.
        RegistryResetForTest();
    }
    void TearDown() override {
        // A null string brings back the normal root, in case a test moved it and failed before
        // undoing that.
        SetRegistryRootForTest(QString());
        if (m_saved.empty())
            unsetenv("ORDL_REGISTRY_DIR");
        else
            setenv("ORDL_REGISTRY_DIR", m_saved.c_str(), 1);
        RegistryResetForTest();
    }
    // Deleted with its contents when the fixture is destroyed, which is after TearDown has pointed
    // the registry elsewhere.
    QTemporaryDir m_dir;
    std::string m_saved;
};

TEST_F(ProfileTest, MissingValuesGiveTheDefaults) {
    EXPECT_EQ(GetProfileInt("Wireless", "SimulateUpgrade", 0), 0u);
    // The function returns an unsigned value, so the default -1 comes back as 0xFFFFFFFF and needs
    // the cast to compare as -1.
    EXPECT_EQ(int(GetProfileInt("Design", "Grid", -1)), -1);
    EXPECT_EQ(GetProfileString("Unit", "ID", "Local"), "Local");
    EXPECT_TRUE(GetProfileString("Outlook", "Category").isEmpty());
    // Filled beforehand to show that a failed read empties the buffer and does not leave old bytes
    // in it.
    QByteArray b("junk");
    EXPECT_FALSE(GetProfileBinary("Wireless", "Password", &b));
    EXPECT_TRUE(b.isEmpty());
}

TEST_F(ProfileTest, ValuesRoundTripUnderTheProgramsKey) {
    ASSERT_TRUE(WriteProfileInt("Design", "Grid", -7));
    ASSERT_TRUE(WriteProfileString("MRU", "File1", QString::fromUtf8("/home/a/é.orp")));
    ASSERT_TRUE(WriteProfileString("", "Path", "/opt/ordl"));
    // The explicit length is needed because the first byte is zero: without it the array would end
    // there and be empty.
    QByteArray secret("\x00\x01\xff\x7f", 4);
    ASSERT_TRUE(WriteProfileBinary("Wireless", "Password", secret));
    RegistryResetForTest();  // read back from the file

    // Section and value names are found whatever their case, and the cast restores the sign of -7.
    EXPECT_EQ(int(GetProfileInt("design", "GRID", 0)), -7);
    EXPECT_EQ(GetProfileString("MRU", "File1"), QString::fromUtf8("/home/a/é.orp"));
    QByteArray got;
    EXPECT_TRUE(GetProfileBinary("Wireless", "Password", &got));
    EXPECT_EQ(got, secret);

    // Where the values live: the section is a subkey, "" is the key itself.
    std::u16string s;
    EXPECT_TRUE(RegReadString(HKEY_CURRENT_USER, u"Software\\Tallowfen\\Orrindale", u"Path", &s));
    EXPECT_EQ(s, u"/opt/ordl");
    EXPECT_TRUE(
        RegReadString(HKEY_CURRENT_USER, u"Software\\Tallowfen\\Orrindale\\MRU", u"File1", &s));

    // A value of another type reads as missing.
    EXPECT_EQ(GetProfileInt("MRU", "File1", 42), 42u);
    EXPECT_EQ(GetProfileString("Design", "Grid", "dflt"), "dflt");
    EXPECT_FALSE(GetProfileBinary("Design", "Grid", &got));
}

// The stored form is what other programs and older versions of this one read
// and write: integers as REG_DWORD (4 bytes, little-endian), texts as REG_SZ
// in UTF-16LE with the terminating NUL, byte blocks as REG_BINARY unchanged.
TEST_F(ProfileTest, StoredTypesAndBytesAreTheRegistrysOwn) {
    ASSERT_TRUE(WriteProfileInt("Periscope", "Compression", -2));
    ASSERT_TRUE(WriteProfileString("Unit", "ID", QString::fromUtf8("A\u00e9")));
    ASSERT_TRUE(WriteProfileBinary("Wireless", "Password", QByteArray("\x01\x00\xfe", 3)));
    struct Case {
        const char16_t* section;
        const char16_t* name;
        DWORD type;
        std::vector<BYTE> bytes;
    } cases[] = {
        {u"Periscope", u"Compression", REG_DWORD, {0xFE, 0xFF, 0xFF, 0xFF}},
        {u"Unit", u"ID", REG_SZ, {0x41, 0x00, 0xE9, 0x00, 0x00, 0x00}},
        {u"Wireless", u"Password", REG_BINARY, {0x01, 0x00, 0xFE}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QString::fromUtf16(c.name).toStdString());
        std::u16string path = std::u16string(u"Software\\Tallowfen\\Orrindale\\") + c.section;
        HKEY k = nullptr;
        ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &k), ERROR_SUCCESS);
        BYTE buf[32] = {};
        // The size goes in as the buffer's capacity and comes out as the number of bytes stored,
        // so it must be set afresh for each value.
        DWORD type = 0, size = sizeof buf;
        EXPECT_EQ(RegQueryValueEx(k, c.name, nullptr, &type, buf, &size), ERROR_SUCCESS);
        RegCloseKey(k);
        EXPECT_EQ(type, c.type);
        EXPECT_EQ(std::vector<BYTE>(buf, buf + size), c.bytes);
    }

    // Values another writer left: a REG_SZ without its NUL is read whole, one
    // with data after the NUL ends at the NUL.
    HKEY k = nullptr;
    ASSERT_EQ(
        RegCreateKeyEx(HKEY_CURRENT_USER, u"Software\\Tallowfen\\Orrindale\\Export", 0, nullptr,
                       REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &k, nullptr),
        ERROR_SUCCESS);
    // UTF-16LE by hand: "ab" takes four bytes here and has no closing NUL, while the next array
    // holds x, a NUL and then y.
    const BYTE noNul[] = {'a', 0, 'b', 0};
    const BYTE early[] = {'x', 0, 0, 0, 'y', 0};
    const BYTE one[] = {0x01, 0x00, 0x00, 0x00};
    ASSERT_EQ(RegSetValueEx(k, u"NoNul", 0, REG_SZ, noNul, sizeof noNul), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueEx(k, u"Early", 0, REG_SZ, early, sizeof early), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueEx(k, u"Match UnitID", 0, REG_DWORD, one, sizeof one), ERROR_SUCCESS);
    RegCloseKey(k);
    EXPECT_EQ(GetProfileString("Export", "NoNul"), "ab");
    EXPECT_EQ(GetProfileString("Export", "Early"), "x");
    EXPECT_EQ(GetProfileInt("Export", "Match UnitID", 0), 1u);
}

TEST_F(ProfileTest, RootCanBeMovedForTests) {
    SetRegistryRootForTest("Software\\Test");
    ASSERT_TRUE(WriteProfileInt("S", "v", 5));
    std::u16string s;
    HKEY k = nullptr;
    EXPECT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, u"Software\\Test\\S", 0, KEY_READ, &k),
              ERROR_SUCCESS);
    RegCloseKey(k);
    SetRegistryRootForTest(QString());
    // The 5 was stored under Software\Test\S, so under the normal root the value is missing and
    // the default 0 is returned.
    EXPECT_EQ(GetProfileInt("S", "v", 0), 0u);
}

}  // namespace
