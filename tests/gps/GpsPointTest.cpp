// The GPS point as the designer loads it (the real object in a program folder
// of the test's own, driven through the custom point host), with its receiver
// on a pseudo-terminal: the tap rule, the Coordinates dialog from connecting to
// Save, the value and child points, the settings record and the drawn point;
// and the Setup and Properties dialogs.
#include "platform/com/Unknown.h"
#include "platform/mfc/Services.h"
#include "plugins/gps/GpsDevice.h"
#include "plugins/gps/GpsDialogs.h"
#include "plugins/gps/GpsIds.h"
#include "tests/custompoint/PluginPointFixture.h"
#include "tests/gps/PtyReceiver.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QAbstractItemView>
#include <QPushButton>

#include <gtest/gtest.h>

#include <map>

using namespace ordlgps;

namespace {

// The shared sentences differ in what they set: this one gives position, time, altitude,
// satellites and HDOP 0.9, the next gives PDOP 2.5, HDOP 1.3 and VDOP 2.1.
const std::string kGga =
    WithChecksum("$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,");
const std::string kGsa = WithChecksum("$GPGSA,A,3,04,05,,09,12,,,24,,,,,2.5,1.3,2.1");
// Same place one second later but with quality 0, so nothing except the quality tells the point
// that this position may not be saved.
const std::string kNoFix =
    WithChecksum("$GPGGA,123520,4807.038,N,01131.000,E,0,03,9.9,545.4,M,46.9,M,,");
// The position of kGga as the default format writes it.
const QString kValue = QStringLiteral("48°7'2.29\" N 11°31'0.00\" E");

// A property bag over a map, for loading settings into the point.
class MapBag final : public IPropertyBag {
public:
    // The bag owns the strings that Text allocates; VariantClear frees them and leaves plain
    // numbers alone.
    ~MapBag() {
        for (auto& [k, v] : values) VariantClear(&v);
    }
    HRESULT QueryInterface(REFIID, void**) noexcept override { return E_NOINTERFACE; }
    // The count is fixed because the bag lives on the test's stack: a Release from the point must
    // never destroy it.
    ULONG AddRef() noexcept override { return 1; }
    ULONG Release() noexcept override { return 1; }
    HRESULT Read(LPCOLESTR name, VARIANT* var, IErrorLog*) noexcept override {
        auto it = values.find(reinterpret_cast<const char16_t*>(name));
        // A failure tells the point that the setting is absent. Tests put in the bag just the
        // settings they change and count on the defaults for the rest.
        if (it == values.end()) return E_FAIL;
        // VariantCopy clears its target first, so the target needs a valid type before the call;
        // otherwise leftover bytes could be freed as a string. The caller gets a copy of its own
        // and the bag keeps its value.
        VariantInit(var);
        return VariantCopy(var, &it->second);
    }
    HRESULT Write(LPCOLESTR, VARIANT*) noexcept override { return E_FAIL; }
    void Int(const char16_t* name, int32_t v) {
        VARIANT& var = values[name];
        var.vt = VT_I4;
        var.lVal = v;
    }
    void Text(const char16_t* name, const QString& text) {
        VARIANT& var = values[name];
        var.vt = VT_BSTR;
        var.bstrVal =
            SysAllocStringLen(reinterpret_cast<LPCOLESTR>(text.utf16()), UINT(text.size()));
    }
    std::map<std::u16string, VARIANT> values;
};

const char* const kSuffixes[] = {".Lat",      ".LatD",   ".LatM",    ".LatS",    ".LatMS",
                                 ".LatHem",   ".LatRaw", ".Long",    ".LongD",   ".LongM",
                                 ".LongS",    ".LongMS", ".LongHem", ".LongRaw", ".Easting",
                                 ".Northing", ".Zone",   ".AlbX",    ".AlbY",    ".Time",
                                 ".Alt",      ".Sats",   ".PDOP",    ".HDOP",    ".VDOP"};

// Sets up the chain each test runs through: a pseudo-terminal as receiver, stored port settings
// that name it, and a custom point that opens its dialog when tapped. Sentences sent to the
// receiver then reach the dialog the way a real device's would.
class GpsPointTest : public PluginPointTest {
protected:
    void SetUp() override {
        ProgramFolderTest::SetUp();
        SetUpPlugin(ORDL_GPS_PLUGIN, kClsid);
        ASSERT_TRUE(receiver.Ok());
        // Naming the port here spares the tests the search for a receiver. Tests about bad or
        // missing settings overwrite this before they tap.
        ASSERT_TRUE(CGPSDevice::WritePortSettings({receiver.Name(), 4800}));
    }
    // The name matters beyond display: child points are found as this name plus a suffix, such as
    // "Site.Lat".
    CCustomPointHost* NewPoint(const QString& name = QStringLiteral("Site")) {
        CCustomPointHost* host = PluginPointTest::NewPoint();
        host->m_name = name;
        host->m_caption = "Position";
        host->m_displayCaption = "Position";
        return host;
    }
    // Loads these settings into the point, as a project file would.
    void Load(CCustomPointHost* host, MapBag& bag) {
        IPersistPropertyBag* persist = nullptr;
        // The query hands out a reference, given back by Release below. A failing ASSERT here
        // leaves this helper alone, not the test that called it.
        ASSERT_EQ(host->GetPlugin()->QueryInterface(IID_IPersistPropertyBag,
                                                    reinterpret_cast<void**>(&persist)),
                  S_OK);
        EXPECT_EQ(persist->Load(&bag, nullptr), S_OK);
        persist->Release();
    }
    // Needs the point's rectangle as laid out, so the page is shown before a tap. Ten pixels up
    // from the bottom edge lies in the part that opens the dialog.
    void TapLower(CCustomPointHost* host) {
        host->OnTap(host->m_rect.left + 10, host->m_rect.bottom - 10);
    }
    // Taps the point's lower part; answers whether the Coordinates dialog opened.
    bool Coordinates(CCustomPointHost* host, const std::function<void(QDialog*)>& handle) {
        return WithDialog("GPS Coordinates", handle, [&] { TapLower(host); });
    }
    static QString Status(QDialog* d) { return d->findChild<QLabel*>(kStatusText)->text(); }
    static bool WaitForStatus(QDialog* d, const QString& text) {
        // Events run during the wait, so the dialog can take in what the receiver sent; it gives
        // up after five seconds.
        return QTest::qWaitFor([&] { return Status(d) == text; }, 5000);
    }
    // Sends a position and waits for the dialog to show it.
    void Fix(QDialog* d, const std::string& sentences = kGsa + "\r\n" + kGga + "\r\n") {
        receiver.Send(sentences);
        EXPECT_TRUE(WaitForStatus(d, QString::fromUtf16(kFixedText))) << Status(d).toStdString();
    }
    // Waits, events running, until a modal dialog with this title opens (it may be run
    // from inside another), and hands it to handle; it is rejected afterwards when handle
    // left it open. Answers whether one opened.
    bool WhenOpens(const QString& title, const std::function<void(QDialog*)>& handle) {
        bool seen = false;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            // The handler may run events itself, so the timer can fire again while it is at work;
            // the flag, set before the handler is called, keeps it from running twice.
            if (seen || !d || d->windowTitle() != title) return;
            seen = true;
            poll.stop();
            handle(d);
            // Without this a dialog left open would keep its own event loop going and the wait
            // below would never get control back.
            if (d->isVisible()) d->reject();
        });
        poll.start(20);
        return QTest::qWaitFor([&] { return seen; }, 5000);
    }
    void SavePng(QWidget* w, const char* name) {
        // The folder is made first because saving an image does not create it.
        QDir().mkpath(ORDL_TEST_OUTPUT_DIR);
        w->grab().save(QDir(ORDL_TEST_OUTPUT_DIR).filePath(name));
    }

    PtyReceiver receiver;
    // Message boxes are answered from the replies queued with Answer and recorded for Asked, so a
    // reply has to be queued before the step that raises the question.
    CScriptedPrompts prompts;
};

}  // namespace

// Which taps open the Coordinates dialog: only the lower part, never in a read-only
// run, and on a point that has a value only when "Write" allows a change.
TEST_F(GpsPointTest, TapRule) {
    struct Case {
        const char* what;
        bool write;
        bool hasValue;
        bool readOnly;
        bool lower;
        bool opens;
    } cases[] = {
        {"upper part", true, false, false, false, false},
        {"lower part, empty", true, false, false, true, true},
        {"lower part, value, Write", true, true, false, true, true},
        {"lower part, value, no Write", false, true, false, true, false},
        {"lower part, empty, no Write", false, false, false, true, true},
        {"read-only run, empty", true, false, true, true, false},
        {"read-only run, value", true, true, true, true, false},
    };
    StoredSession stored;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CCustomPointHost* host = NewPoint();
        MapBag bag;
        // The setting is loaded for each case, so the row with a value and no "Write" differs from
        // the one above it in this number alone, 0 instead of 1.
        bag.Int(u"Write", c.write);
        Load(host, bag);
        // The value goes in before the read-only session begins, while the point can still be
        // changed.
        if (c.hasValue) host->SetValue("earlier");
        if (c.readOnly) {
            project->m_readOnly = 1;
            ASSERT_TRUE(project->BeginSession(&stored));
        }
        ShowPage();
        // Two pixels below the top edge is the upper part; ten above the bottom is the lower. The
        // rectangle is read after ShowPage.
        const int y = c.lower ? host->m_rect.bottom - 10 : host->m_rect.top + 2;
        EXPECT_EQ(WithDialog(
                      "GPS Coordinates", [](QDialog*) {},
                      [&] { host->OnTap(host->m_rect.left + 10, y); }),
                  c.opens);
        if (c.readOnly) {
            view->SetPage(nullptr, FALSE);
            project->EndSession();
            project->m_readOnly = 0;
        }
        // Each case brings its own point; taking it off the page keeps the next case from sharing
        // the page with an old one.
        page->RemovePoint(host);
    }
    EXPECT_TRUE(prompts.Asked().empty());
}

// From a tap to the stored position: the dialog connects, shows the fix and saves it into
// the value and every child point the project has (the one it lacks is skipped).
TEST_F(GpsPointTest, SavesThePositionIntoTheValueAndChildPoints) {
    CCustomPointHost* host = NewPoint();
    std::map<QString, CBasePoint*> children;
    for (const char* suffix : kSuffixes) {
        // Leaving this child out shows that a missing one does not stop the rest from being
        // filled.
        if (QLatin1String(suffix) == QLatin1String(".Northing")) continue;
        CBasePoint* child = page->CreatePoint(POINT_EDIT, -1, nullptr);
        child->m_name = QStringLiteral("Site") + QLatin1String(suffix);
        children[QLatin1String(suffix)] = child;
    }
    ShowPage();
    EXPECT_TRUE(Coordinates(host, [&](QDialog* d) {
        auto* save = d->findChild<QPushButton*>(kSaveButton);
        // Nothing has been sent yet, so the dialog is still at its first state and Save must be
        // off.
        EXPECT_EQ(Status(d), QString::fromUtf16(kConnectingText));
        EXPECT_FALSE(save->isEnabled()) << "nothing to save before a fix";
        Fix(d);
        EXPECT_EQ(d->findChild<QLabel*>(kLatitudeText)->text(), "48°7'2.29\" N");
        EXPECT_EQ(d->findChild<QLabel*>(kLongitudeText)->text(), "11°31'0.00\" E");
        EXPECT_EQ(d->findChild<QLabel*>(kAltitudeText)->text(), "545.4 m");
        EXPECT_EQ(d->findChild<QLabel*>(kSatellitesText)->text(), "8");
        EXPECT_EQ(d->findChild<QLabel*>(kStatusText)->palette().color(QPalette::WindowText),
                  QColor(0, 128, 0));
        EXPECT_TRUE(save->isEnabled());
        SavePng(d, "gps_coordinates.png");
        save->click();
    }));
    // The same position as in the sentence: 4807.038 becomes 48°7'2.29" and 1131.000 becomes
    // 11°31'0.00".
    EXPECT_EQ(host->GetValueText(), kValue);
    // Worked out by hand from the sentences (single-precision raw values); UTM and Albers
    // from the formulas' own tests, here through the same tokens.
    CGPSFix fix;
    fix.m_latitude = 4807.038f;
    fix.m_longitude = 1131.0f;
    // These are the default parallels and meridian of the point, whose settings this test leaves
    // alone; with other numbers the two Albers children would not match.
    fix.ComputeAlbers(-18, -36, 132);
    // Child values are not always the text of the similar token: .Long is filled with a zero where
    // %long% has a space, and .LongRaw has no leading zero where %long-raw% has one. Zone 32U
    // follows from 11.5° E and 48.1° N.
    const std::map<QString, QString> expected = {
        {".Lat", "48.117302"},
        {".LatD", "48"},
        {".LatM", "7"},
        {".LatS", "2.29"},
        {".LatMS", "7.0381"},
        {".LatHem", "N"},
        {".LatRaw", "4807.0381"},
        {".Long", "011.516666"},
        {".LongD", "11"},
        {".LongM", "31"},
        {".LongS", "0.00"},
        {".LongMS", "31.0000"},
        {".LongHem", "E"},
        {".LongRaw", "1131.0000"},
        {".Easting", fix.FormatCoordinates("%easting%")},
        {".Zone", "32U"},
        {".AlbX", fix.FormatCoordinates("%alb-x%")},
        {".AlbY", fix.FormatCoordinates("%alb-y%")},
        {".Time", "123519"},
        {".Alt", "545.4"},
        {".Sats", "8"},
        {".PDOP", "2.5"},
        {".HDOP", "0.9"},
        {".VDOP", "2.1"},
    };
    // Had the projection not been worked out, both sides could be zero and the comparison would
    // pass without proving anything.
    EXPECT_NE(fix.FormatCoordinates("%alb-x%"), "0000000")
        << "computed from the point's projection";
    for (const auto& [suffix, value] : expected) {
        SCOPED_TRACE(suffix.toStdString());
        // Checked first because the map's [] would add a null pointer for an unknown suffix, and
        // the next line would follow it.
        ASSERT_TRUE(children.count(suffix));
        EXPECT_EQ(children[suffix]->GetValueText(), value);
    }
}

// Without Expand only the point's value changes.
TEST_F(GpsPointTest, WithoutExpandOnlyTheValueChanges) {
    CCustomPointHost* host = NewPoint();
    MapBag bag;
    bag.Int(u"Expand", 0);
    bag.Text(u"Format", QStringLiteral("%lat% %long% %time%"));
    Load(host, bag);
    CBasePoint* child = page->CreatePoint(POINT_EDIT, -1, nullptr);
    // This child would receive the latitude if Expand were on, so its empty text below is the
    // proof that the setting is obeyed.
    child->m_name = "Site.Lat";
    ShowPage();
    EXPECT_TRUE(Coordinates(host, [&](QDialog* d) {
        Fix(d);
        d->findChild<QPushButton*>(kSaveButton)->click();
    }));
    // Two spaces stand before the longitude: one from the format and one from %long%, which pads
    // 11.516666 to ten characters.
    EXPECT_EQ(host->GetValueText(), "48.117302  11.516666 123519");
    EXPECT_EQ(child->GetValueText(), "");
}

// CloseOnFix: a fix without a position keeps the dialog open, the first valid one saves.
TEST_F(GpsPointTest, CloseOnFixSavesAtTheFirstValidFix) {
    CCustomPointHost* host = NewPoint();
    MapBag bag;
    bag.Int(u"CloseOnFix", 1);
    Load(host, bag);
    ShowPage();
    EXPECT_TRUE(Coordinates(host, [&](QDialog* d) {
        receiver.Send(kNoFix + "\r\n");
        // Waiting for this text makes sure the sentence was read; otherwise the dialog might stay
        // open just because nothing had arrived.
        ASSERT_TRUE(WaitForStatus(d, QString::fromUtf16(kFixingText)));
        EXPECT_EQ(d->findChild<QLabel*>(kStatusText)->palette().color(QPalette::WindowText),
                  QColor(255, 0, 0));
        // Gives a wrong close the time to happen before the dialog is checked to be still there.
        QTest::qWait(1500);
        EXPECT_TRUE(d->isVisible());
        receiver.Send(kGga + "\r\n");
        EXPECT_TRUE(QTest::qWaitFor([&] { return !d->isVisible(); }, 5000));
        // The dialog closed by itself, and the result has to be the accepted one for the value to
        // be stored.
        EXPECT_EQ(d->result(), QDialog::Accepted);
    }));
    EXPECT_EQ(host->GetValueText(), kValue);
}

// KeepAlive leaves the receiver open after the dialog: reopening it waits for data at once;
// without it (or after GPS OFF) the dialog connects again.
TEST_F(GpsPointTest, KeepAliveAndGpsOff) {
    // The last case sets both flags: pressing GPS OFF closes the receiver even though KeepAlive is
    // on, so the next opening starts by connecting.
    struct Case {
        bool keepAlive;
        bool off;
        const char16_t* reopened;
    } cases[] = {
        {true, false, kWaitingText},
        {false, false, kConnectingText},
        {true, true, kConnectingText},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.keepAlive << c.off);
        CCustomPointHost* host = NewPoint();
        MapBag bag;
        bag.Int(u"KeepAlive", c.keepAlive);
        Load(host, bag);
        ShowPage();
        EXPECT_TRUE(Coordinates(host, [&](QDialog* d) {
            Fix(d);
            if (c.off)
                d->findChild<QPushButton*>(kOffButton)->click();
            else
                d->reject();
        }));
        // Both ways out of the dialog are covered here, GPS OFF and a plain cancel; a fix was on
        // show in each case and still must not be stored.
        EXPECT_EQ(host->GetValueText(), "") << "only Save stores";
        EXPECT_TRUE(Coordinates(host, [&](QDialog* d) {
            // The text at reopening tells the two states apart: waiting means that the port was
            // still open, connecting means that it had to be opened again.
            EXPECT_EQ(Status(d), QString::fromUtf16(c.reopened));
            EXPECT_FALSE(d->findChild<QPushButton*>(kSaveButton)->isEnabled())
                << "the old fix was dropped";
            // A new position has to come through in each case, whether the port was kept or opened
            // anew.
            Fix(d);
        }));
        page->RemovePoint(host);  // the last point: the receiver closes
    }
}

// A port that cannot be opened: the status says so and the user is offered the settings;
// Setup there, pointed at the receiver, connects and reaches a fix.
TEST_F(GpsPointTest, ConnectionFailureOffersSetup) {
    // Replaces the working port from SetUp before the dialog first tries to connect.
    ASSERT_TRUE(CGPSDevice::WritePortSettings({"/nonexistent/gps", 4800}));
    CCustomPointHost* host = NewPoint();
    ShowPage();
    // Queued before the tap, because the question comes up while the dialog is opening. No leaves
    // the dialog open without a connection.
    prompts.Answer(IDNO);
    EXPECT_TRUE(Coordinates(host, [&](QDialog* d) {
        EXPECT_EQ(Status(d), QString::fromUtf16(kNoConnectionText));
        EXPECT_FALSE(d->findChild<QPushButton*>(kSaveButton)->isEnabled());
    }));
    ASSERT_EQ(prompts.Asked().size(), 1u);
    EXPECT_EQ(prompts.Asked()[0].text, QString::fromUtf16(kReviewSettingsText));
    EXPECT_EQ(prompts.Asked()[0].type, MB_YESNO | MB_ICONQUESTION);

    // Forgets the first question and its reply, so the second tap starts afresh with Yes.
    prompts.Clear();
    prompts.Answer(IDYES);
    // Yes posts Setup, which opens over the Coordinates dialog as soon as it runs.
    bool setupRan = false, saved = false;
    QTimer poll;
    // The active modal dialog is the topmost one, so this poll sees Coordinates, then Setup over
    // it, then Coordinates again. Early ticks on Coordinates do nothing because setupRan is still
    // false; after Setup is accepted the same dialog takes the last branch.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!d) return;
        if (d->windowTitle() == "GPS Setup") {
            EXPECT_FALSE(setupRan);
            d->findChild<QComboBox*>(kPortBox)->setEditText(receiver.Name());
            // A speed other than the 4800 used elsewhere, so that the check of the stored settings
            // can tell that this entry was saved.
            d->findChild<QComboBox*>(kBaudBox)->setEditText("9600");
            d->accept();
            setupRan = true;
        } else if (setupRan) {
            // Stopped before Fix, which runs events while it waits; a further tick would enter
            // this branch a second time.
            poll.stop();
            EXPECT_EQ(Status(d), QString::fromUtf16(kConnectingText));
            Fix(d);
            d->findChild<QPushButton*>(kSaveButton)->click();
            saved = true;
            // If Save did not close the dialog, it is rejected here; otherwise TapLower would
            // never return.
            if (d->isVisible()) d->reject();
        }
    });
    poll.start(20);
    // Returns after the dialog has closed, so everything above happens inside this call, driven by
    // the timer.
    TapLower(host);
    EXPECT_TRUE(saved);
    EXPECT_TRUE(setupRan);
    EXPECT_EQ(host->GetValueText(), kValue);
    const CStoredPort stored = CGPSDevice::ReadStoredPort();
    EXPECT_EQ(stored.name.value_or(""), receiver.Name());
    EXPECT_EQ(stored.baud.value_or(0), 9600u);
}

// The receiver going away while the dialog shows it: the status says so and Setup opens.
TEST_F(GpsPointTest, ReceiverLostWhileOpen) {
    CCustomPointHost* host = NewPoint();
    ShowPage();
    EXPECT_TRUE(Coordinates(host, [&](QDialog* d) {
        // The connection has to work first, so that this covers a receiver lost in use and not one
        // that failed to open.
        Fix(d);
        receiver.CloseMaster();
        EXPECT_TRUE(WhenOpens("GPS Setup", [&](QDialog*) {
            // Status reads the Coordinates dialog underneath, which already shows the loss while
            // Setup is open over it.
            EXPECT_EQ(Status(d), QString::fromUtf16(kNoConnectionText));
        }));
    }));
}

// The settings load from the record and save back with their types; Configure opens nothing.
TEST_F(GpsPointTest, SettingsRecord) {
    CCustomPointHost* host = NewPoint();
    EXPECT_FALSE(WithDialog(
        "", [](QDialog*) {}, [&] { EXPECT_FALSE(host->Configure()); }));
    MapBag bag;
    bag.Text(u"Format", "%zone%");
    bag.Int(u"Write", 0);
    bag.Int(u"CloseOnFix", 1);
    // Filled in directly because the bag has helpers for whole numbers and text but none for
    // single-precision values.
    VARIANT& parallel = bag.values[u"AlbersParallel1"];
    parallel.vt = VT_R4;
    parallel.fltVal = -20.5f;
    Load(host, bag);

    // Saves the project to bytes and loads them into a second one, so the checks see what the
    // record holds and not what is still in the first point's memory.
    ProjectPtr again(new CQuartoProject());
    LoadProjectBytes(again.get(), ProjectBytes(project.get()));
    auto* back = static_cast<CCustomPointHost*>(again->GetPage(0)->GetPoint(0));
    ASSERT_NE(back->GetPlugin(), nullptr);
    struct Key {
        const char* key;
        VARTYPE type;
        const char* text;
    } keys[] = {
        {"format", VT_BSTR, "%zone%"},
        {"write", VT_I4, "0"},
        {"expand", VT_I4, "1"},
        {"keepalive", VT_I4, "1"},
        {"closeonfix", VT_I4, "1"},
        {"albersparallel1", VT_R4, "-20.5"},
        {"albersparallel2", VT_R4, "-36"},
        {"albersmeridian", VT_R4, "132"},
        {"alberslatitude", VT_R4, "0"},
        {"alberslongitude", VT_R4, "132"},
        {"alberseasting", VT_R4, "0"},
        {"albersnorthing", VT_R4, "0"},
    };
    // Four of the settings were changed above; the others were never in the bag and must be
    // written with their defaults, such as 1 for expand and -36 for the second parallel. The type
    // is compared as well, so a number saved as text would fail.
    for (const Key& k : keys) {
        SCOPED_TRACE(k.key);
        const VARIANT* v = back->m_properties.Lookup(k.key);
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v->vt, k.type);
        EXPECT_EQ(back->m_properties.GetValueText(k.key), k.text);
    }
}

// The box with the value, the grey hint under it.
TEST_F(GpsPointTest, IsDrawnWithItsValueBoxAndHint) {
    CCustomPointHost* host = NewPoint();
    ShowPage();
    EXPECT_TRUE(Coordinates(host, [&](QDialog* d) {
        Fix(d);
        d->findChild<QPushButton*>(kSaveButton)->click();
    }));
    // Shown again so that the picture is taken with the stored value on the point.
    ShowPage();
    view->GetWidget()->repaint();
    const QImage image = view->GetWidget()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    QDir().mkpath(ORDL_TEST_OUTPUT_DIR);
    image.save(QDir(ORDL_TEST_OUTPUT_DIR).filePath("gps_page.png"));
    const RECT r = host->m_rect;
    // Counts exact matches in a block whose bottom and right edges are left out. The mask drops
    // the alpha byte, so colours are given as plain RGB.
    auto count = [&](int top, int bottom, QRgb colour, int left, int right) {
        int n = 0;
        for (int y = top; y < bottom; ++y)
            for (int x = left; x < right; ++x) n += (image.pixel(x, y) & 0xFFFFFF) == colour;
        return n;
    };
    // The hint takes the lowest kHintHeight rows and the box ends just above it; the box's bottom
    // edge is the row boxBottom - 1.
    const int boxBottom = r.bottom - 1 - kHintHeight;
    const int middle = (r.left + r.right) / 2;
    // The hint in grey below the box: its darkest pixels are the grey itself.
    int darker = 0;
    // Smoothed text on a light ground gives pixels lighter than its own colour, so a red part
    // below 0x80 would mean that something darker than the grey hint was drawn there.
    for (int y = r.bottom - kHintHeight; y < r.bottom; ++y)
        for (int x = r.left; x < r.right; ++x) darker += qRed(image.pixel(x, y)) < 0x80;
    EXPECT_GT(count(r.bottom - kHintHeight, r.bottom, 0x808080, r.left, r.right), 10);
    EXPECT_EQ(darker, 0);
    EXPECT_GT(count(boxBottom - 18, boxBottom - 2, 0x000000, middle - 60, middle + 60), 30)
        << "the value in black, centred in the box";
    // Together with the count above this tells centred text from text set at the left. The
    // two-pixel inset keeps the box's own edge out of the count.
    EXPECT_EQ(count(boxBottom - 18, boxBottom - 2, 0x000000, r.left + 2, r.left + 20), 0)
        << "nothing at the box's left end";
    // The row is counted over the width less 2 and must exceed the width less 6, so at most three
    // of its pixels may be other than black.
    EXPECT_GT(count(boxBottom - 1, boxBottom, 0x000000, r.left + 1, r.right - 1),
              r.right - r.left - 6)
        << "the box's bottom edge";
}

// ---- the dialogs on their own ----

// Setup: the stored settings shown, the baud list only for a named port, and OK's rules.
TEST_F(GpsPointTest, SetupDialog) {
    {
        // SetUp stored the receiver's port, so the key is removed to see what the dialog offers
        // when nothing is stored.
        RegDeleteTree(HKEY_CURRENT_USER,
                      reinterpret_cast<LPCOLESTR>(u"Software\\Tallowfen\\Orrindale\\GPS"));
        CGPSSetupDlg fresh(nullptr);
        EXPECT_EQ(fresh.findChild<QComboBox*>(kPortBox)->currentText(), "Auto");
        EXPECT_EQ(fresh.findChild<QComboBox*>(kBaudBox)->currentText(), "57600");
        EXPECT_FALSE(fresh.findChild<QComboBox*>(kBaudBox)->isEnabled());
        EXPECT_EQ(fresh.findChild<QComboBox*>(kBaudBox)->count(), 9);
        SavePng(&fresh, "gps_setup.png");
    }
    // The speed counts only with a named port. Blanks around it are dropped, while letters,
    // trailing characters, zero and a number too large are refused. With "Auto" or an empty port
    // the speed box is off, so "fast" does no harm and 57600 is stored.
    struct Case {
        const char* port;
        const char* baud;
        bool baudEnabled;
        bool saved;
        unsigned storedBaud;
    } cases[] = {
        {"Auto", "57600", false, true, 57600},
        {"/dev/ttyUSB3", "4800", true, true, 4800},
        {"/dev/ttyUSB3", " 9600 ", true, true, 9600},
        {"/dev/ttyUSB3", "fast", true, false, 0},  // refused, not saved as 57600
        {"/dev/ttyUSB3", "4800x", true, false, 0},
        {"/dev/ttyUSB3", "0", true, false, 0},
        {"/dev/ttyUSB3", "99999999999", true, false, 0},
        {"", "fast", false, true, 57600},  // the search's speed, not used
        {"Auto", "", false, true, 57600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.port) + " / " + c.baud);
        // Known settings that no row uses: after a refusal they must still be there, and after a
        // save they must be gone.
        ASSERT_TRUE(CGPSDevice::WritePortSettings({"/dev/before", 1200}));
        prompts.Clear();
        CGPSSetupDlg setup(nullptr);
        EXPECT_EQ(setup.findChild<QComboBox*>(kPortBox)->currentText(), "/dev/before");
        EXPECT_EQ(setup.findChild<QComboBox*>(kBaudBox)->currentText(), "1200");
        // The port is entered first because it decides whether the speed box can be used.
        setup.findChild<QComboBox*>(kPortBox)->setEditText(c.port);
        setup.findChild<QComboBox*>(kBaudBox)->setEditText(c.baud);
        EXPECT_EQ(setup.findChild<QComboBox*>(kBaudBox)->isEnabled(), c.baudEnabled);
        setup.accept();
        // A dialog that was never accepted has the result Rejected, so a refused OK shows here
        // without the dialog ever being on screen.
        EXPECT_EQ(setup.result() == QDialog::Accepted, c.saved);
        const CStoredPort stored = CGPSDevice::ReadStoredPort();
        if (c.saved) {
            EXPECT_TRUE(prompts.Asked().empty());
            EXPECT_EQ(stored.name.value_or("?"), c.port);
            EXPECT_EQ(stored.baud.value_or(0), c.storedBaud);
        } else {
            ASSERT_EQ(prompts.Asked().size(), 1u);
            EXPECT_EQ(prompts.Asked()[0].text, QString::fromUtf16(kBaudNotANumberText));
            EXPECT_EQ(stored.name.value_or("?"), "/dev/before");
            EXPECT_EQ(stored.baud.value_or(0), 1200u);
        }
    }
}

// Properties: the settings in and out, the token list appending to the format, the
// preview of the sample position, and Albers boxes that must hold numbers.
TEST_F(GpsPointTest, PropertiesDialog) {
    CGPSSettings settings;
    CGPSPropertiesDlg cancelled(nullptr, QIcon());
    EXPECT_TRUE(WithDialog(
        "GPS Properties",
        [](QDialog* d) {
            // Changes a setting and then cancels, so the check after Run shows that edits stay in
            // the dialog until they are accepted.
            d->findChild<QCheckBox*>(kWriteBox)->setChecked(false);
            d->reject();
        },
        [&] { EXPECT_FALSE(cancelled.Run(settings)); }));
    EXPECT_TRUE(settings.write);

    CGPSPropertiesDlg dialog(nullptr, QIcon());
    EXPECT_TRUE(WithDialog(
        "GPS Properties",
        [&](QDialog* d) {
            auto* format = d->findChild<QComboBox*>(kFormatBox);
            auto* token = d->findChild<QComboBox*>(kTokenBox);
            auto* preview = d->findChild<QLineEdit*>(kPreviewBox);
            EXPECT_EQ(format->currentText(), CGPSSettings::DefaultFormat());
            EXPECT_EQ(format->count(), 3);
            // The sample position in the default format. The preset tried further down shows the
            // same place: 41.32 seconds are .6887 of a minute, giving 17.6887'.
            EXPECT_EQ(preview->text(), "15°17'41.32\" N 121°57'0.53\" E");
            EXPECT_TRUE(d->findChild<QCheckBox*>(kKeepAliveBox)->isChecked());
            EXPECT_FALSE(d->findChild<QCheckBox*>(kCloseOnFixBox)->isChecked());
            EXPECT_EQ(d->findChild<QLineEdit*>("albers0")->text(), "-18");
            EXPECT_EQ(d->findChild<QLineEdit*>("albers2")->text(), "132");
            EXPECT_EQ(token->count(), 25);
            // No token stays selected, before or after a pick: the box works as a menu that adds
            // to the format, not as a choice to be remembered.
            EXPECT_EQ(token->currentIndex(), -1);
            SavePng(d, "gps_properties.png");
            // The list has a window of its own, which has to be open to be pictured.
            token->showPopup();
            SavePng(token->view()->window(), "gps_tokens.png");
            token->hidePopup();

            // The degrees-and-decimal-minutes preset.
            format->setCurrentIndex(
                format->findText("%lat-d%°%lat-ms%' %lat-hem% %long-d%°%long-ms%' %long-hem%"));
            EXPECT_EQ(preview->text(), "15°17.6887' N 121°57.0088' E");
            format->setEditText("T=");
            // The signal is sent by hand because Qt emits it for a user's choice and not when the
            // index is set from code. Just the token is added to the format; the words after it in
            // the list, "UTC Time", are not.
            emit token->activated(token->findText("%time% UTC Time"));
            EXPECT_EQ(format->currentText(), "T=%time%");
            EXPECT_EQ(preview->text(), "T=041408");
            EXPECT_EQ(token->currentIndex(), -1);
            emit token->activated(7);  // a separator adds nothing
            EXPECT_EQ(format->currentText(), "T=%time%");

            format->setEditText("%alb-x%");
            // The text is kept to compare with, since the sample's Albers X depends on the
            // parallels: a new first parallel must change the preview at once, before OK.
            const QString before = preview->text();
            d->findChild<QLineEdit*>("albers0")->setText("-10");
            EXPECT_NE(preview->text(), before) << "the preview follows the parallels";

            // OK with a word in a number box raises one message and leaves the dialog open, so the
            // entry can be corrected and OK tried again.
            d->findChild<QLineEdit*>("albers5")->setText("east");
            d->accept();
            EXPECT_TRUE(d->isVisible()) << "not a number";
            ASSERT_EQ(prompts.Asked().size(), 1u);
            d->findChild<QLineEdit*>("albers5")->setText("1000.5");
            d->findChild<QCheckBox*>(kWriteBox)->setChecked(false);
            d->accept();
        },
        [&] { EXPECT_TRUE(dialog.Run(settings)); }));
    // Run writes the edited values into the same settings object the cancelled dialog left alone.
    EXPECT_EQ(settings.format, "%alb-x%");
    EXPECT_FALSE(settings.write);
    EXPECT_FLOAT_EQ(settings.albers[0], -10);
    EXPECT_FLOAT_EQ(settings.albers[5], 1000.5f);
}

// The numbers and switches here all differ from their defaults, for instance 130 instead of 132
// for the meridian, so a setting lost on the way would come back as its default and be noticed.
// The fractions, such as -37.25, are exact in single precision, which lets them be compared as
// text.
TEST_F(GpsPointTest, EverySettingIsKeptInTheRecord) {
    ExpectEverySettingKept({{"Format", "<%Latitude%>", VT_BSTR},
                            {"Write", "0", VT_I4},
                            {"Expand", "0", VT_I4},
                            {"KeepAlive", "0", VT_I4},
                            {"CloseOnFix", "1", VT_I4},
                            {"AlbersParallel1", "-20.5", VT_R4},
                            {"AlbersParallel2", "-37.25", VT_R4},
                            {"AlbersMeridian", "130", VT_R4},
                            {"AlbersLatitude", "1.5", VT_R4},
                            {"AlbersLongitude", "131.75", VT_R4},
                            {"AlbersEasting", "500000", VT_R4},
                            {"AlbersNorthing", "-8", VT_R4}});
}
