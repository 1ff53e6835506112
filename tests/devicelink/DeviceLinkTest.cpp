/*
 * Drives CDeviceLink directly, without any dialog, against a simulated handheld that is a folder
 * on disk. A test starts the link with Connect, polls IsConnected until it answers, and then
 * copies files, uses the registry or sends messages. Results are checked from the other side,
 * through the handheld's files, registry, received blocks and call log. Faults set by name force
 * the failures. The handheld's folder and the library name are process-wide settings, so the
 * fixture resets them after each test.
 */
#include "exchange/device/DeviceLink.h"
#include "platform/rapi/SimulatedHandheld.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

const QString kUnit = QStringLiteral("Software\\Tallowfen\\Orrindale\\Unit");

class DeviceLinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        handheld = std::make_unique<CSimulatedHandheld>(dir.path() + QStringLiteral("/handheld"));
        ASSERT_TRUE(handheld->Create());
        CSimulatedHandheld::SetConfiguredFolder(handheld->Folder());
    }
    void TearDown() override {
        // An empty name puts the usual library back. Otherwise the tests after the one with a
        // missing library could not connect.
        CDeviceLink::SetLibraryNameForTest(QString());
        CSimulatedHandheld::SetConfiguredFolder(QString());
    }
    // Connect only starts the connection and IsConnected polls for it. With no fault set the first
    // poll answers, so no loop is needed.
    void Connected(CDeviceLink& link) {
        ASSERT_TRUE(link.Connect());
        ASSERT_TRUE(link.IsConnected());
    }
    QString Desktop(const QString& name) const { return dir.path() + u'/' + name; }
    static void Write(const QString& path, const QByteArray& bytes) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    // A file that cannot be opened reads as empty, so a test that expects an empty file must check
    // separately that it exists.
    static QByteArray Read(const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    QStringList CallsStartingWith(const QString& prefix) const {
        QStringList out;
        for (const QString& c : handheld->Calls())
            if (c.startsWith(prefix)) out << c;
        return out;
    }
    static QByteArray Pattern(int n) {
        QByteArray b(n, '\0');
        // The i / 251 term keeps the pattern from repeating every 256 bytes. Without it every
        // chunk of 10240 bytes, being 40 times 256, would be the same and swapped chunks would go
        // unnoticed. With it the first chunk begins with 0 and the second with 40.
        for (int i = 0; i < n; ++i) b[i] = static_cast<char>(i * 7 + i / 251);
        return b;
    }

    QTemporaryDir dir;
    std::unique_ptr<CSimulatedHandheld> handheld;
};

TEST_F(DeviceLinkTest, ConnectingAndPolling) {
    struct Case {
        const char* name;
        QString fault;
        QString value;
        bool connectAnswers;
        int pollsUntilConnected;  // 0: never within ten polls
    };
    // Connect succeeds even when the handheld never answers or answers with a failure; these show
    // only in the polls. Just the refusal to start makes Connect itself fail.
    const Case cases[] = {
        {"answers at once", {}, {}, true, 1},
        {"answers at the third poll", u"connect_after"_qs, u"3"_qs, true, 3},
        {"never answers", u"never_connect"_qs, u"1"_qs, true, 0},
        {"answers with a failure", u"connect_result"_qs, u"0x80004005"_qs, true, 0},
        {"refuses to start", u"init_result"_qs, u"0x80004005"_qs, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        handheld->ClearFaults();
        if (!c.fault.isEmpty()) handheld->SetFault(c.fault, c.value);
        CDeviceLink link;
        EXPECT_EQ(link.Connect() != FALSE, c.connectAnswers);
        // The library stays loaded even after a refused start, until Disconnect.
        EXPECT_TRUE(link.IsLoaded());
        int polls = 0;
        // Stops at the first poll that succeeds and keeps its number; polls stays 0 when all ten
        // fail.
        for (int i = 1; i <= 10 && !polls; ++i)
            if (link.IsConnected()) polls = i;
        EXPECT_EQ(polls, c.pollsUntilConnected);
        // A second start while connected is refused.
        if (polls) {
            EXPECT_FALSE(link.Connect());
        }
        link.Disconnect();
        EXPECT_FALSE(link.IsLoaded());
        EXPECT_FALSE(link.IsConnected());
    }
}

TEST_F(DeviceLinkTest, NoHandheldFolderNeverConnects) {
    CSimulatedHandheld::SetConfiguredFolder(dir.path() + QStringLiteral("/nowhere"));
    CDeviceLink link;
    EXPECT_TRUE(link.Connect());
    for (int i = 0; i < 5; ++i) EXPECT_FALSE(link.IsConnected());
}

TEST_F(DeviceLinkTest, MissingOrIncompleteLibraryFailsConnect) {
    for (const char* name : {"librapi_missing.so", "librapi_incomplete.so"}) {
        SCOPED_TRACE(name);
        // Set before Connect, which is where the library gets loaded. In both cases nothing may
        // stay loaded afterwards.
        CDeviceLink::SetLibraryNameForTest(QString::fromLatin1(name));
        CDeviceLink link;
        EXPECT_FALSE(link.Connect());
        EXPECT_FALSE(link.IsLoaded());
    }
}

TEST_F(DeviceLinkTest, FilesTravelBothWaysInChunks) {
    CDeviceLink link;
    Connected(link);
    struct Case {
        int size;
        int writes;
    };
    // Chunks are 10240 bytes. 20480 bytes take exactly two writes with no empty one after them, 0
    // bytes take none, and 10241 take two, the second of a single byte. Each file replaces the one
    // before, so going from 20480 to 0 also shows that old content is cut off.
    for (const Case c : {Case{2 * 10240, 2}, Case{0, 0}, Case{10241, 2}}) {
        SCOPED_TRACE(c.size);
        handheld->ClearCalls();
        const QByteArray bytes = Pattern(c.size);
        Write(Desktop(u"out.ord"_qs), bytes);
        ASSERT_TRUE(
            link.CopyFileToDevice(Desktop(u"out.ord"_qs), u"\\Program Files\\ORDL\\Out.ord"_qs));
        EXPECT_EQ(CallsStartingWith(u"CeWriteFile"_qs).size(), c.writes);
        // Asked for in another case than it was written in, as the handheld's file names do not
        // depend on case.
        const QString local = handheld->LocalPath(u"\\program files\\ordl\\OUT.ORD"_qs);
        // Needed for the empty file, where comparing contents alone would also pass if the file
        // were missing.
        EXPECT_TRUE(QFile::exists(local));
        EXPECT_EQ(Read(local), bytes);
        ASSERT_TRUE(
            link.CopyFileFromDevice(u"\\PROGRAM FILES\\ordl\\out.ord"_qs, Desktop(u"back.ord"_qs)));
        EXPECT_EQ(Read(Desktop(u"back.ord"_qs)), bytes);
    }
    EXPECT_TRUE(link.DeleteDeviceFile(u"\\Program Files\\ORDL\\out.ord"_qs));
    // The same call again fails, because the file is already gone.
    EXPECT_FALSE(link.DeleteDeviceFile(u"\\Program Files\\ORDL\\out.ord"_qs));
    EXPECT_FALSE(
        link.CopyFileFromDevice(u"\\Program Files\\ORDL\\out.ord"_qs, Desktop(u"none"_qs)));
    EXPECT_FALSE(QFile::exists(Desktop(u"none"_qs)));
    // Paths that would leave the handheld's files are refused.
    Write(Desktop(u"x"_qs), "x");
    EXPECT_FALSE(link.CopyFileToDevice(Desktop(u"x"_qs), u"\\..\\..\\x"_qs));
    EXPECT_FALSE(QFile::exists(dir.path() + QStringLiteral("/x.out")));
}

TEST_F(DeviceLinkTest, FailedCopiesLeaveNoPartialFile) {
    CDeviceLink link;
    Connected(link);
    const QByteArray bytes = Pattern(3 * 10240);
    Write(Desktop(u"data.ord"_qs), bytes);

    // Byte 15000 lies in the second chunk, so 10240 bytes are already on the handheld when the
    // write falls short. The link has to delete that partial file itself, and the log must show it
    // doing so once.
    handheld->SetFault(u"short_write_at"_qs, u"15000"_qs);
    EXPECT_FALSE(link.CopyFileToDevice(Desktop(u"data.ord"_qs), u"\\a.ord"_qs));
    EXPECT_FALSE(QFile::exists(handheld->LocalPath(u"\\a.ord"_qs)));
    EXPECT_EQ(CallsStartingWith(u"CeDeleteFile \\a.ord"_qs).size(), 1);

    handheld->ClearFaults();
    ASSERT_TRUE(link.CopyFileToDevice(Desktop(u"data.ord"_qs), u"\\a.ord"_qs));
    // Byte 25000 lies in the third chunk, after two have reached the desktop.
    handheld->SetFault(u"fail_read_at"_qs, u"25000"_qs);
    // A file that was there before does not survive a failed copy: it is overwritten and then
    // removed, not restored.
    Write(Desktop(u"old.ord"_qs), "old");
    EXPECT_FALSE(link.CopyFileFromDevice(u"\\a.ord"_qs, Desktop(u"old.ord"_qs)));
    EXPECT_FALSE(QFile::exists(Desktop(u"old.ord"_qs)));
    // A desktop file that cannot be made closes the device file and fails.
    handheld->ClearFaults();
    handheld->ClearCalls();
    EXPECT_FALSE(
        link.CopyFileFromDevice(u"\\a.ord"_qs, dir.path() + QStringLiteral("/no/such/folder/f")));
    // The log was cleared just before, so this one call is the device file being closed on the way
    // out.
    EXPECT_EQ(CallsStartingWith(u"CeCloseHandle"_qs).size(), 1);
    // A desktop file that cannot be read creates nothing on the handheld.
    EXPECT_FALSE(link.CopyFileToDevice(Desktop(u"missing"_qs), u"\\b.ord"_qs));
    EXPECT_FALSE(QFile::exists(handheld->LocalPath(u"\\b.ord"_qs)));
}

TEST_F(DeviceLinkTest, RegistryValues) {
    CDeviceLink link;
    Connected(link);
    // The part after the last backslash is the value's name. A missing value gives the caller's
    // default, or an empty text when none is passed.
    EXPECT_EQ(link.ReadRegString(kUnit + QStringLiteral("\\Folder"), u"\\Program Files\\ORDL"_qs),
              u"\\Program Files\\ORDL"_qs);
    EXPECT_EQ(link.ReadRegString(kUnit + QStringLiteral("\\ID")), QString());

    handheld->ClearCalls();
    ASSERT_TRUE(link.WriteRegString(kUnit + QStringLiteral("\\ID"), u"Van 7"_qs));
    // Every key opened on the way is closed, the most recent first.
    EXPECT_EQ(CallsStartingWith(u"CeRegCloseKey"_qs),
              (QStringList{u"CeRegCloseKey Software\\Tallowfen\\Orrindale\\Unit"_qs,
                           u"CeRegCloseKey Software\\Tallowfen\\Orrindale"_qs,
                           u"CeRegCloseKey Software\\Tallowfen"_qs, u"CeRegCloseKey Software"_qs}));
    EXPECT_EQ(link.ReadRegString(u"software\\TALLOWFEN\\orrindale\\unit\\id"_qs), u"Van 7"_qs);
    EXPECT_EQ(handheld->ReadString(kUnit + QStringLiteral("\\ID")), u"Van 7"_qs);

    ASSERT_TRUE(link.WriteRegDword(kUnit + QStringLiteral("\\Wireless"), 1));
    EXPECT_EQ(handheld->ReadDword(kUnit + QStringLiteral("\\Wireless")), 1u);
    // A DWORD is not a string.
    EXPECT_EQ(link.ReadRegString(kUnit + QStringLiteral("\\Wireless"), u"d"_qs), u"d"_qs);

    // A text longer than the 256-byte buffer reads as the default; the longest that fits
    // comes back whole.
    handheld->WriteString(kUnit + QStringLiteral("\\Long"), QString(200, u'x'));
    // Texts are stored as two bytes a character. 200 characters need 400 bytes and do not fit in
    // 256, while 127 and the closing zero need exactly 256.
    EXPECT_EQ(link.ReadRegString(kUnit + QStringLiteral("\\Long"), u"default"_qs), u"default"_qs);
    handheld->WriteString(kUnit + QStringLiteral("\\Full"), QString(127, u'a'));
    EXPECT_EQ(link.ReadRegString(kUnit + QStringLiteral("\\Full")), QString(127, u'a'));
}

TEST_F(DeviceLinkTest, HelperCalls) {
    CDeviceLink link;
    Connected(link);
    EXPECT_TRUE(link.PostDeviceMessage(u"Sales.orp"_qs, 275, 1, 0));
    EXPECT_EQ(CallsStartingWith(u"QzPostMessage"_qs),
              (QStringList{u"QzPostMessage 275 1 0 Sales.orp"_qs}));
    handheld->SetFault(u"post_message_result"_qs, u"0x80004005"_qs);
    EXPECT_FALSE(link.PostDeviceMessage(u"x"_qs, 275, 1, 0));
    handheld->ClearFaults();

    const QByteArray session = Pattern(5000);
    // As the target of a message or data block, the key is written with a leading backslash.
    const QString target = u"\\"_qs + kUnit;
    EXPECT_TRUE(link.CopyDataToDevice(target, 1, session.constData(), session.size()));
    ASSERT_EQ(handheld->Received().size(), 1);
    EXPECT_EQ(handheld->Received()[0], session);
    EXPECT_EQ(CallsStartingWith(u"QzCopyData 1"_qs),
              (QStringList{u"QzCopyData 1 5000 \\Software\\Tallowfen\\Orrindale\\Unit"_qs}));

    struct Fault {
        QString name;
        QString value;
    };
    // Each fault breaks a different stage: the handheld's answer, the write, the read and the
    // call's result. They are cleared every time round, so one fault alone must be enough to make
    // the copy fail.
    for (const Fault& f :
         {Fault{u"copydata_answer"_qs, u"0"_qs}, Fault{u"copydata_fail_write"_qs, u"1"_qs},
          Fault{u"copydata_fail_read"_qs, u"1"_qs},
          Fault{u"copydata_result"_qs, u"0x80004005"_qs}}) {
        SCOPED_TRACE(f.name.toStdString());
        handheld->ClearFaults();
        handheld->SetFault(f.name, f.value);
        EXPECT_FALSE(link.CopyDataToDevice(target, 1, session.constData(), session.size()));
    }
}

// Without a connection the calls must fail quietly. Reading the registry has no failure result of
// its own and returns the default.
TEST_F(DeviceLinkTest, CallsBeforeConnectingFail) {
    CDeviceLink link;
    EXPECT_FALSE(link.IsConnected());
    EXPECT_FALSE(link.DeleteDeviceFile(u"\\a"_qs));
    EXPECT_EQ(link.ReadRegString(kUnit + QStringLiteral("\\ID"), u"d"_qs), u"d"_qs);
    EXPECT_FALSE(link.WriteRegDword(kUnit + QStringLiteral("\\X"), 1));
    EXPECT_FALSE(link.PostDeviceMessage(u"x"_qs, 1, 0, 0));
}

}  // namespace
