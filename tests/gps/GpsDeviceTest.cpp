/*
 * Feeds NMEA sentences to the device along two paths and checks the position that comes out. The
 * sentence tests call the parser directly and look with PeekFix, which also answers on a device
 * that was never opened. The device tests write to a pseudo-terminal, so the text passes through
 * the device's reader thread before GetFix hands it out; those tests wait for a result instead of
 * expecting it at once. Position and dilution sentences update one shared fix, so the order in
 * which they arrive decides some of the values expected here.
 */
#include "plugins/gps/GpsDevice.h"
#include "tests/gps/PtyReceiver.h"

#include "platform/com/Registry.h"

#include <QElapsedTimer>
#include <QThread>

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <thread>

using ordlgps::CGPSDevice;
using ordlgps::CGPSFix;
using ordlgps::CPortSettings;

namespace {

// Reads as 12:35:19 UTC, 48°07.038' N, 11°31.000' E, quality 1, 8 satellites, HDOP 0.9, altitude
// 545.4 m. The 47 after the star is the XOR of the characters between "$" and "*", so changing any
// field means working it out again.
const std::string kGga = "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47";

// fixChanges true means the row's sentence replaces the earlier position; false means the earlier
// one must survive untouched.
struct SentenceRow {
    const char* what;
    std::string sentence;
    bool fixChanges;
};

}  // namespace

// A missing checksum passes, but once a star is present exactly two matching digits must follow:
// "*470" has one too many and "*4" one too few.
TEST(GpsSentences, ChecksumRule) {
    EXPECT_TRUE(ordlgps::NmeaChecksumOk(kGga));
    EXPECT_TRUE(ordlgps::NmeaChecksumOk("$GPGGA,1,2"));  // none given
    EXPECT_FALSE(ordlgps::NmeaChecksumOk("$GPGGA,123519,4807.038,N*00"));
    EXPECT_FALSE(ordlgps::NmeaChecksumOk(kGga + "0"));
    EXPECT_FALSE(ordlgps::NmeaChecksumOk("$GPGGA*4"));
}

// Each row is fed after a good position; the fix must change only where the row says.
TEST(GpsSentences, TableOfSentences) {
    // The accepted rows share the time 101010, HDOP 1.5 and 5 satellites, which the check below
    // relies on. Most rejected rows carry a correct checksum, so that the refusal comes from the
    // named defect. Minutes must stay below 60, hence 5075.000 fails, and the "too long" row has
    // 99 characters before its checksum, over the 82 that NMEA 0183 allows.
    const SentenceRow rows[] = {
        {"good", WithChecksum("$GPGGA,101010,5000.000,S,00200.000,W,2,05,1.5,10.0,M,0,M,,"), true},
        {"good without checksum", "$GPGGA,101010,5000.000,N,00200.000,E,1,05,1.5,10.0,M,0,M,,",
         true},
        {"bad checksum", "$GPGGA,101010,5000.000,N,00200.000,E,1,05,1.5,10.0,M,0,M,,*00", false},
        {"truncated", WithChecksum("$GPGGA,101010,5000.000,N,00200.000"), false},
        {"empty latitude", WithChecksum("$GPGGA,101010,,N,00200.000,E,1,05,1.5,10.0,M,0,M,,"),
         false},
        {"latitude out of range",
         WithChecksum("$GPGGA,101010,9100.000,N,00200.000,E,1,05,1.5,10.0,M,0,M,,"), false},
        {"minutes out of range",
         WithChecksum("$GPGGA,101010,5075.000,N,00200.000,E,1,05,1.5,10.0,M,0,M,,"), false},
        {"bad hemisphere",
         WithChecksum("$GPGGA,101010,5000.000,Q,00200.000,E,1,05,1.5,10.0,M,0,M,,"), false},
        {"malformed number",
         WithChecksum("$GPGGA,101010,50x0.000,N,00200.000,E,1,05,1.5,10.0,M,0,M,,"), false},
        {"too long",
         WithChecksum("$GPGGA,101010,5000.000,N,00200.000,E,1,05,1.5,10.0,M,0,M,,," +
                      std::string(40, '0')),
         false},
        {"ignored RMC", WithChecksum("$GPRMC,101010,A,5000.000,N,00200.000,E,0.0,0.0,010101,,"),
         false},
        {"ignored GSV", WithChecksum("$GPGSV,3,1,11,03,03,111,00,04,15,270,00,06,01,010,00"),
         false},
        {"not a sentence", "GPGGA,101010,5000.000,N,00200.000,E,1,05,1.5,10.0,M,0,M,,", false},
    };
    for (const SentenceRow& row : rows) {
        SCOPED_TRACE(row.what);
        // A new device for each row, so that no row sees a position left by the one before.
        CGPSDevice device;
        // With this position in place, a refused row shows as 123519 still standing; without it a
        // refusal would look the same as having no fix at all.
        device.ParseNmeaSentence(kGga);
        device.ParseNmeaSentence(row.sentence);
        CGPSFix fix;
        ASSERT_TRUE(device.PeekFix(&fix));
        if (row.fixChanges) {
            EXPECT_EQ(fix.m_time, 101010);
            // The first good row is southern and gives -5000, the second northern and gives +5000,
            // so the sign is taken off before comparing.
            EXPECT_FLOAT_EQ(std::fabs(fix.m_latitude), 5000.0f);
            EXPECT_FLOAT_EQ(fix.m_hdop, 1.5f);
            EXPECT_EQ(fix.m_satellites, 5);
        } else {
            EXPECT_EQ(fix.m_time, 123519);
            EXPECT_FLOAT_EQ(fix.m_latitude, 4807.038f);
            EXPECT_FLOAT_EQ(fix.m_hdop, 0.9f);
        }
    }
}

TEST(GpsSentences, PositionFields) {
    CGPSDevice device;
    CGPSFix fix;
    // Until a position sentence arrives there is nothing to peek at.
    EXPECT_FALSE(device.PeekFix(&fix));
    device.ParseNmeaSentence(kGga);
    ASSERT_TRUE(device.PeekFix(&fix));
    EXPECT_TRUE(fix.m_valid);
    EXPECT_EQ(fix.m_time, 123519);
    EXPECT_EQ(fix.m_satellites, 8);
    EXPECT_FLOAT_EQ(fix.m_latitude, 4807.038f);
    // Coordinates stay in the receiver's form, degrees times 100 plus minutes: 01131.000 is 11°31'
    // and is held as 1131.0, not as 11.5167.
    EXPECT_FLOAT_EQ(fix.m_longitude, 1131.0f);
    EXPECT_FLOAT_EQ(fix.m_altitude, 545.4f);
    EXPECT_FLOAT_EQ(fix.m_hdop, 0.9f);
    // Quality 0 is a position without a fix; southern and western signs; time fractions dropped.
    device.ParseNmeaSentence(
        WithChecksum("$GPGGA,083012.50,3354.000,S,07030.500,W,0,03,2.0,12.0,M,0,M,,"));
    ASSERT_TRUE(device.PeekFix(&fix));
    EXPECT_FALSE(fix.m_valid);
    // The time is held as a number, so 083012.50 loses its leading zero along with its fraction.
    EXPECT_EQ(fix.m_time, 83012);
    EXPECT_FLOAT_EQ(fix.m_latitude, -3354.0f);
    EXPECT_FLOAT_EQ(fix.m_longitude, -7030.5f);
    // A closed device hands out no fix.
    EXPECT_FALSE(device.GetFix(&fix));
}

// The three numbers after the twelve satellite slots are PDOP, HDOP and VDOP. Empty slots still
// count as fields, since the dilutions are found by their place.
TEST(GpsSentences, SatelliteSentenceDilutions) {
    CGPSDevice device;
    // Before a position: the device keeps the dilutions for the next fix.
    device.ParseNmeaSentence(WithChecksum("$GPGSA,A,3,04,05,,09,12,,,24,,,,,2.5,1.3,2.1"));
    EXPECT_FLOAT_EQ(device.Pdop(), 2.5f);
    EXPECT_FLOAT_EQ(device.Vdop(), 2.1f);
    device.ParseNmeaSentence(kGga);
    CGPSFix fix;
    ASSERT_TRUE(device.PeekFix(&fix));
    EXPECT_FLOAT_EQ(fix.m_pdop, 2.5f);
    // The position sentence brings its own HDOP, 0.9, which replaces the 1.3 of the earlier
    // satellite sentence; PDOP and VDOP are not in it and come from the kept values.
    EXPECT_FLOAT_EQ(fix.m_hdop, 0.9f);
    EXPECT_FLOAT_EQ(fix.m_vdop, 2.1f);
    // All slots filled updates the last fix too.
    device.ParseNmeaSentence(
        WithChecksum("$GPGSA,A,3,01,02,03,04,05,06,07,08,09,10,11,12,1.8,1.0,1.5"));
    ASSERT_TRUE(device.PeekFix(&fix));
    EXPECT_FLOAT_EQ(fix.m_pdop, 1.8f);
    // Here the satellite sentence came last, so its HDOP wins over the 0.9: whichever sentence is
    // newer sets the value.
    EXPECT_FLOAT_EQ(fix.m_hdop, 1.0f);
    EXPECT_FLOAT_EQ(fix.m_vdop, 1.5f);
    // Missing dilutions, a short list or a bad checksum change nothing.
    for (const std::string& bad :
         {WithChecksum("$GPGSA,A,3,01,02,03,04,05,06,07,08,09,10,11,12,,1.0,1.5"),
          WithChecksum("$GPGSA,A,3,01,02"),
          std::string("$GPGSA,A,3,01,02,03,04,05,06,07,08,09,10,11,12,9.0,9.0,9.0*00")}) {
        device.ParseNmeaSentence(bad);
        ASSERT_TRUE(device.PeekFix(&fix));
        EXPECT_FLOAT_EQ(fix.m_pdop, 1.8f) << bad;
    }
}

TEST(GpsDevice, ReadsSentencesFromASerialPort) {
    PtyReceiver receiver;
    ASSERT_TRUE(receiver.Ok());
    CGPSDevice device;
    ASSERT_TRUE(device.OpenPort({receiver.Name(), 4800})) << device.LastError().toStdString();
    EXPECT_TRUE(device.IsOpen());
    CGPSFix fix;
    // An open port alone is no fix; a position has to be read first.
    EXPECT_FALSE(device.GetFix(&fix));
    // Noise, an overlong line and other sentences first; the position split over writes.
    receiver.Send("garbage\r\n" + std::string(300, 'x') + "\r\n");
    receiver.Send(WithChecksum("$GPGSV,3,1,11,03,03,111,00,04,15,270,00,06,01,010,00") + "\r\n");
    // The cut falls inside the latitude, after "4807.0", so the reader has to join the pieces
    // before it parses the line.
    receiver.Send(kGga.substr(0, 20));
    receiver.Send(kGga.substr(20) + "\r\n");
    receiver.Send(WithChecksum("$GPGSA,A,3,04,05,,09,12,,,24,,,,,2.5,1.3,2.1") + "\r\n");
    // Waiting for PDOP 2.5 means waiting for the last sentence sent. A wait for any fix could end
    // between the two sentences, with HDOP still 0.9 instead of the 1.3 expected below.
    ASSERT_TRUE(WaitFor([&] { return device.GetFix(&fix) && fix.m_pdop == 2.5f; }));
    EXPECT_EQ(fix.m_time, 123519);
    EXPECT_EQ(fix.FormatCoordinates("%lat% %lat-d% %lat-m% %lat-s% %sats%"),
              "48.117302 48 7 2.29 8");
    EXPECT_FLOAT_EQ(fix.m_hdop, 1.3f);

    // Dropped, the fix waits for the next position.
    device.DropFix();
    EXPECT_FALSE(device.GetFix(&fix));
    receiver.Send(WithChecksum("$GPGGA,130000,4807.500,N,01131.000,E,1,09,0.8,546.0,M,,M,,") +
                  "\r\n");
    ASSERT_TRUE(WaitFor([&] { return device.GetFix(&fix); }));
    EXPECT_EQ(fix.m_time, 130000);

    // Closing stops and joins the reader and forgets the fix.
    device.Close();
    EXPECT_FALSE(device.IsOpen());
    EXPECT_FALSE(device.GetFix(&fix));
    // Close clears the kept dilutions too, so the 2.5 cannot leak into a fix from the next
    // receiver.
    EXPECT_FLOAT_EQ(device.Pdop(), 0.0f);
    // The port is free again.
    ASSERT_TRUE(device.OpenPort({receiver.Name(), 57600}));
    device.Close();
}

TEST(GpsDevice, PortThatCannotOpenLeavesItClosed) {
    CGPSDevice device;
    EXPECT_FALSE(device.OpenPort({"/dev/nonexistent-gps", 4800}));
    EXPECT_FALSE(device.IsOpen());
    EXPECT_FALSE(device.LastError().isEmpty());
}

// An unplugged receiver: the reader ends and the device reports itself closed, so that
// its users see the loss instead of the last fix forever.
TEST(GpsDevice, ReceiverThatGoesAwayClosesTheDevice) {
    PtyReceiver receiver;
    ASSERT_TRUE(receiver.Ok());
    CGPSDevice device;
    ASSERT_TRUE(device.OpenPort({receiver.Name(), 4800})) << device.LastError().toStdString();
    receiver.Send(kGga + "\r\n");
    CGPSFix fix;
    // A fix must exist before the line is cut, or the later check that it is gone would prove
    // nothing.
    ASSERT_TRUE(WaitFor([&] { return device.GetFix(&fix); }));
    receiver.CloseMaster();
    // The loss is noticed on the reader's thread, so the closed state arrives a little later and
    // has to be waited for.
    EXPECT_TRUE(WaitFor([&] { return !device.IsOpen(); }));
    EXPECT_FALSE(device.GetFix(&fix));
    device.Close();  // joins the ended reader
}

TEST(GpsDevice, UseCountClosesWithTheLastPoint) {
    PtyReceiver receiver;
    ASSERT_TRUE(receiver.Ok());
    CGPSDevice device;
    // Users may be counted before the port is open. Two are added, so the first removal leaves one
    // and the port stays open; the second brings the count to zero and closes it.
    device.ChangeUseCount(true);
    device.ChangeUseCount(true);
    ASSERT_TRUE(device.OpenPort({receiver.Name(), 9600}));
    device.ChangeUseCount(false);
    EXPECT_TRUE(device.IsOpen());
    device.ChangeUseCount(false);
    EXPECT_FALSE(device.IsOpen());
}

TEST(GpsDevice, PortSettingsAndSearch) {
    // No settings: searched for.
    EXPECT_FALSE(CGPSDevice::ReadPortSettings());
    ASSERT_TRUE(CGPSDevice::WritePortSettings({"/dev/ttyS9", 4800}));
    auto settings = CGPSDevice::ReadPortSettings();
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->name, "/dev/ttyS9");
    EXPECT_EQ(settings->baud, 4800);
    CGPSDevice device;
    EXPECT_EQ(device.ChoosePort().name, "/dev/ttyS9");
    ASSERT_TRUE(CGPSDevice::WritePortSettings({"Auto", 4800}));
    // "Auto" is stored like a name but reads back as no settings, even with a speed beside it,
    // which leads to the search.
    EXPECT_FALSE(CGPSDevice::ReadPortSettings());

    // The search takes the first candidate that speaks NMEA.
    PtyReceiver silent, talking;
    ASSERT_TRUE(silent.Ok() && talking.Ok());
    // Thirty sentences 50 ms apart keep this receiver talking for about 1.5 seconds, so that it is
    // still heard after the search has tried the two candidates listed before it.
    std::thread feeder([&] {
        for (int i = 0; i < 30; ++i) {
            talking.Send(kGga + "\r\n");
            QThread::msleep(50);
        }
    });
    auto found =
        CGPSDevice::FindReceiverPort({"/dev/nonexistent-gps", silent.Name(), talking.Name()}, 500);
    // Joined before the assertion: a failing ASSERT returns from the test, and destroying a thread
    // that is still joinable ends the whole process.
    feeder.join();
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, talking.Name());
}
