#include "platform/mfc/Profile.h"

#include "platform/com/Registry.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cstdlib>

namespace {

class ProfileTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        const char* old = getenv("ORDL_REGISTRY_DIR");
        saved_ = old ? old : "";
        setenv("ORDL_REGISTRY_DIR", dir_.path().toLocal8Bit().constData(), 1);
        RegistryResetForTest();
    }
    void TearDown() override {
        SetRegistryRootForTest(QString());
        if (saved_.empty())
            unsetenv("ORDL_REGISTRY_DIR");
        else
            setenv("ORDL_REGISTRY_DIR", saved_.c_str(), 1);
        RegistryResetForTest();
    }
    QTemporaryDir dir_;
    std::string saved_;
};

TEST_F(ProfileTest, MissingValuesGiveTheDefaults) {
    EXPECT_EQ(GetProfileInt("Wireless", "SimulateUpgrade", 0), 0u);
    EXPECT_EQ(int(GetProfileInt("Design", "Grid", -1)), -1);
    EXPECT_EQ(GetProfileString("Unit", "ID", "Local"), "Local");
    EXPECT_TRUE(GetProfileString("Outlook", "Category").isEmpty());
    QByteArray b("junk");
    EXPECT_FALSE(GetProfileBinary("Wireless", "Password", &b));
    EXPECT_TRUE(b.isEmpty());
}

TEST_F(ProfileTest, ValuesRoundTripUnderTheProgramsKey) {
    ASSERT_TRUE(WriteProfileInt("Design", "Grid", -7));
    ASSERT_TRUE(WriteProfileString("MRU", "File1", QString::fromUtf8("/home/a/é.orp")));
    ASSERT_TRUE(WriteProfileString("", "Path", "/opt/ordl"));
    QByteArray secret("\x00\x01\xff\x7f", 4);
    ASSERT_TRUE(WriteProfileBinary("Wireless", "Password", secret));
    RegistryResetForTest();  // read back from the file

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

TEST_F(ProfileTest, RootCanBeMovedForTests) {
    SetRegistryRootForTest("Software\\Test");
    ASSERT_TRUE(WriteProfileInt("S", "v", 5));
    std::u16string s;
    HKEY k = nullptr;
    EXPECT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, u"Software\\Test\\S", 0, KEY_READ, &k),
              ERROR_SUCCESS);
    RegCloseKey(k);
    SetRegistryRootForTest(QString());
    EXPECT_EQ(GetProfileInt("S", "v", 0), 0u);
}

}  // namespace
