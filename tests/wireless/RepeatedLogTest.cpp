// Lines that one cause repeats are written once a second with the count of those held back,
// and none is lost when the second's timer comes late.
#include "ServerFixture.h"
#include "ServerPeer.h"

#include "exchange/wireless/Wireless.h"
#include "platform/mfc/Services.h"

#include <QRegularExpression>

using namespace wtest;

namespace {

using RepeatedLogTest = ServerFixture;

// The lines said, counting each "(and n more like it)" as n + 1.
int Told(const QStringList& lines) {
    static const QRegularExpression more(QStringLiteral("\\(and (\\d+) more like it\\)$"));
    int n = 0;
    for (const QString& line : lines) {
        const QRegularExpressionMatch m = more.match(line);
        n += 1 + (m.hasMatch() ? m.captured(1).toInt() : 0);
    }
    return n;
}

// Three in one second, then (the event loop busy, so that the second's timer has not come)
// one more after it: that one is written at once with the two held back; then two more, whose
// count the timer writes.
TEST_F(RepeatedLogTest, HeldBackLinesAreCountedEvenWhenTheTimerComesLate) {
    CFakeClock clock;
    clock.SetTicks(5000);
    struct Lines : CWirelessObserver {
        QStringList lines;
        void OnWirelessLog(const QString& line) override { lines << line; }
    } watch;
    CWireless server;
    server.SetListenAddress(INADDR_LOOPBACK);
    ASSERT_TRUE(server.Start());
    server.AddObserver(&watch);
    for (int i = 1; i <= 3; ++i)
        server.LogRepeated(1, QString(), QStringLiteral("failed %1").arg(i));
    EXPECT_EQ(watch.lines, QStringList{QStringLiteral("failed 1")});
    clock.Advance(1001);
    server.LogRepeated(1, QString(), QStringLiteral("failed 4"));
    EXPECT_EQ(watch.lines.size(), 2);
    EXPECT_EQ(watch.lines.value(1), QStringLiteral("failed 4 (and 2 more like it)"));
    server.LogRepeated(1, QString(), QStringLiteral("failed 5"));
    server.LogRepeated(1, QString(), QStringLiteral("failed 6"));
    clock.Advance(1001);
    ASSERT_TRUE(Until([&] { return Told(watch.lines) == 6; }, 5000))
        << watch.lines.join('\n').toStdString();
    EXPECT_EQ(watch.lines.value(2), QStringLiteral("failed 6 (and 1 more like it)"));
    server.RemoveObserver(&watch);
}

}  // namespace
