// The wireless dialogs driven through their controls, over handhelds logged in on real
// loopback connections and sessions stored in a real project's database: what each dialog
// writes to the profile and to the server's settings, and what reaches the handhelds.
#include "WirelessFixture.h"

#include "core/QuartoProject.h"
#include "core/Session.h"
#include "core/SessionDatabase.h"
#include "designer/shell/PropertySheet.h"
#include "designer/shell/UiServices.h"
#include "designer/wireless/WirelessDialogs.h"
#include "platform/com/Registry.h"
#include "platform/mfc/Profile.h"
#include "platform/mfc/Services.h"
#include "platform/win/Window.h"
#include "tests/support/ProjectPtr.h"

#include <QCheckBox>
#include <QDir>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <map>
#include <set>

using namespace wtest;

namespace {

// Renders the widget as it stands into a PNG in the directory the build names through
// ORDL_SHOTS_DIR. The results of mkpath and save are not looked at, so a picture that can't be
// written does not fail the test.
void SaveShot(QWidget* w, const char* name) {
    QDir().mkpath(QStringLiteral(ORDL_SHOTS_DIR));
    w->grab().save(QStringLiteral(ORDL_SHOTS_DIR "/%1.png").arg(QString::fromLatin1(name)));
}

// The server as the dialogs see it, over real clients.
struct FakeServer : IWirelessDialogServer {
    // Not owned: the fixture's nets hold the clients. GetClients hands out a copy, so a test plays
    // a handheld leaving by editing this vector, and an open dialog learns of it when it next
    // asks.
    std::vector<CWirelessClient*> clients;
    std::set<CWirelessClient*> failing;  // sends to these fail
    struct Sent {
        CWirelessClient* client;
        GUID guid;
    };
    // Sends in the order the dialog made them. An entry is made before the real client runs, so it
    // records the attempt; a client in the failing set leaves none.
    std::vector<Sent> sent;
    std::vector<QString> requested;
    std::vector<CWirelessClient*> GetClients() noexcept override { return clients; }
    BOOL SendSession(CWirelessClient* client, CSession* session) noexcept override {
        if (failing.count(client)) return FALSE;
        sent.push_back({client, session->GetGuid()});
        // The real client takes the session from here, so its frames can be read at the handheld's
        // end of the loopback connection.
        return client->SendSession(session);
    }
    // Records the request and answers by the client's login state alone. Nothing goes to the
    // handheld; a test plays its answer with SetUnitId and a refresh.
    BOOL RequestUnitId(CWirelessClient* client, const QString& id) noexcept override {
        requested.push_back(id);
        return client->IsAuthenticated();
    }
};

// Holds a saved project in a temporary directory, logged-in loopback handhelds and stored
// sessions. A test calls Connect and AddSessions first, then builds the dialog over the server and
// the session array.
class WirelessDialogsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Installed before the first login, so that the random bytes drawn there are the same in
        // each run.
        SetSystemRandomForTest(FixedRandom);
        // The dispatch dialog reads these values when it opens and writes them on OK, so a value
        // left by one test would change the next one's starting state.
        for (const char* v : {"Dispatch Method", "Dispatch Copies", "Delete After Dispatch"})
            WriteProfileInt("Wireless", v, 0);
        project.reset(new CQuartoProject());
        project->InitNew(dir.filePath("Field.orp"));
        project->m_title = "Field";
        ASSERT_TRUE(project->Save());
    }
    void TearDown() override {
        // Gives back the reference from creation for the sessions still in the array. One that a
        // dialog deleted has already left the array and is not released a second time.
        for (CSession* s : sessions) s->ExternalRelease();
        nets.clear();
        SetSystemRandomForTest(nullptr);
    }

    // Handhelds logged in, with these Unit IDs, in the server's list.
    void Connect(std::initializer_list<const char16_t*> units) {
        for (const char16_t* u : units) {
            // Each Loopback lives on the heap, so the client pointers given to the server stay
            // valid while the vector grows.
            nets.push_back(std::make_unique<Loopback>(&link));
            // Mode 1 is protocol 2 without encryption or compression.
            LogIn(*nets.back(), kModes[1]);
            // LogIn introduces each handheld as "Unit1", so the Unit IDs that tell them apart are
            // set on the desktop's clients directly.
            nets.back()->client->SetUnitId(QString::fromUtf16(u));
            server.clients.push_back(nets.back()->client.get());
        }
    }
    // Counts in the order of Connect, not in the dialog's sorted order, and goes through nets, so
    // it still finds a client that was taken off the server's list.
    CWirelessClient* Client(size_t i) { return nets[i]->client.get(); }
    // Stored sessions of the project, given to the dialog.
    void AddSessions(std::initializer_list<const char*> units) {
        for (const char* u : units) {
            auto* s = new CSession(project.get(), TRUE);
            s->SetUnitId(QString::fromUtf8(u));
            ASSERT_TRUE(project->GetDatabase()->SaveSession(s));
            // The array keeps the creation reference; the dialogs get this same array by address
            // and may remove entries from it.
            sessions.push_back(s);
        }
    }
    // Uses click() rather than setChecked(), because only a click emits clicked(), as a user's
    // would; on a disabled button it does nothing.
    static void Click(CDispatchDlg& dlg, UINT id) { GetDlgItem<QRadioButton>(&dlg, id)->click(); }
    // Walks the rows from the top, so the result is in ascending order and can be compared with a
    // literal list.
    static std::vector<int> SelectedRows(CDispatchDlg& dlg) {
        std::vector<int> rows;
        for (int i = 0; i < dlg.List()->count(); ++i)
            if (dlg.List()->item(i)->isSelected()) rows.push_back(i);
        return rows;
    }
    static void Select(CDispatchDlg& dlg, std::initializer_list<int> rows) {
        for (int r : rows) dlg.List()->item(r)->setSelected(true);
    }
    int SentTo(CWirelessClient* c) const {
        return int(std::count_if(server.sent.begin(), server.sent.end(),
                                 [&](const FakeServer::Sent& s) { return s.client == c; }));
    }

    // Members are destroyed in reverse order: the connections go before the link they point to,
    // and the project before the directory that holds its file.
    QTemporaryDir dir;
    ProjectPtr project;
    FakeLink link;
    FakeServer server;
    std::vector<std::unique_ptr<Loopback>> nets;
    std::vector<CSession*> sessions;
};

TEST_F(WirelessDialogsTest, PreselectedHandheldsForceTheSelectionMethod) {
    Connect({u"PPC3", u"PPC1", u"PPC2"});
    AddSessions({"PPC1"});
    WriteProfileInt("Wireless", "Dispatch Method", 2);
    // These are PPC3 and PPC2 by order of connection, which the sorted list shows in rows 2 and 1.
    const std::vector<CWirelessClient*> preselected = {Client(0), Client(2)};
    CDispatchDlg dlg(&server, &sessions, &preselected);
    dlg.show();
    SaveShot(&dlg, "dispatch-sessions");
    // The stored method 2 would select all the handhelds; a preselection overrides it with picking
    // by hand.
    EXPECT_TRUE(GetDlgItem<QRadioButton>(&dlg, CDispatchDlg::kToSelected)->isChecked());
    // The list is sorted by Unit ID: PPC1, PPC2, PPC3.
    ASSERT_EQ(dlg.List()->count(), 3);
    EXPECT_EQ(dlg.List()->item(0)->text(), "PPC1");
    EXPECT_EQ(SelectedRows(dlg), (std::vector<int>{1, 2}));
    EXPECT_TRUE(dlg.OkButton()->isEnabled());
    // A refresh keeps the selection; the preselection acts only once.
    dlg.List()->item(2)->setSelected(false);
    dlg.RefreshClients();
    EXPECT_EQ(SelectedRows(dlg), (std::vector<int>{1}));
    dlg.OkButton()->click();
    // Row 1, the one still selected, is PPC2, which connected third and so is Client(2).
    EXPECT_EQ(SentTo(Client(2)), 1);
    EXPECT_EQ(server.sent.size(), 1u);
    // The forced method has number 0, yet the profile still holds 2: OK does not store a method
    // that the preselection imposed.
    EXPECT_EQ(GetProfileInt("Wireless", "Dispatch Method", -1), 2u);
}

TEST_F(WirelessDialogsTest, MethodsSelectTheirHandhelds) {
    Connect({u"A", u"B", u"C"});
    AddSessions({"A"});
    struct Case {
        UINT radio;
        int method;
        size_t selected;
        bool listEnabled;
    };
    // The order matters: the selected rows go 1, 3, 0, 3, 1, so each method has to replace its
    // predecessor's selection rather than add to it. Random comes twice, to be reached both from
    // the initial state and from a full selection.
    const Case cases[] = {
        {CDispatchDlg::kRandom, 3, 1, false},    {CDispatchDlg::kToAll, 2, 3, false},
        {CDispatchDlg::kToSelected, 0, 0, true}, {CDispatchDlg::kByUnitId, 1, 3, false},
        {CDispatchDlg::kRandom, 3, 1, false},
    };
    CDispatchDlg dlg(&server, &sessions, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        Click(dlg, c.radio);
        EXPECT_EQ(dlg.Method(), c.method);
        EXPECT_EQ(SelectedRows(dlg).size(), c.selected);
        // Only picking by hand leaves the list open to the user; the other methods fill it
        // themselves.
        EXPECT_EQ(dlg.List()->isEnabled(), c.listEnabled);
        EXPECT_EQ(dlg.OkButton()->isEnabled(), c.selected > 0);
    }
    // Picking by hand enables OK.
    Click(dlg, CDispatchDlg::kToSelected);
    EXPECT_FALSE(dlg.OkButton()->isEnabled());
    Select(dlg, {1});
    EXPECT_TRUE(dlg.OkButton()->isEnabled());
    // Without any handheld nothing can be chosen.
    server.clients.clear();
    dlg.RefreshClients();
    EXPECT_EQ(dlg.List()->count(), 0);
    EXPECT_FALSE(dlg.OkButton()->isEnabled());
    // A click on a disabled button is dropped, so sending must not have started.
    dlg.OkButton()->click();
    EXPECT_FALSE(dlg.SendingStarted());
}

TEST_F(WirelessDialogsTest, OpensWithTheStoredMethodAndWritesItOnOk) {
    Connect({u"A", u"B"});
    AddSessions({"A"});
    WriteProfileInt("Wireless", "Dispatch Method", 2);
    WriteProfileInt("Wireless", "Dispatch Copies", 1);
    CDispatchDlg dlg(&server, &sessions, nullptr);
    EXPECT_EQ(dlg.Method(), 2);
    EXPECT_EQ(SelectedRows(dlg).size(), 2u);
    // "Dispatch Copies" with the value 1 opens the dialog with unique copies ticked.
    EXPECT_TRUE(GetDlgItem<QCheckBox>(&dlg, CDispatchDlg::kUniqueCopies)->isChecked());
    GetDlgItem<QCheckBox>(&dlg, CDispatchDlg::kDeleteAfter)->setChecked(true);
    Click(dlg, CDispatchDlg::kRandom);
    dlg.OkButton()->click();
    EXPECT_EQ(GetProfileInt("Wireless", "Dispatch Method", -1), 3u);
    EXPECT_EQ(GetProfileInt("Wireless", "Delete After Dispatch", -1), 1u);
    // One session and one randomly chosen handheld out of two make one send.
    EXPECT_EQ(server.sent.size(), 1u);
    // Only Cancel is usable while the acknowledgements are awaited.
    EXPECT_FALSE(dlg.OkButton()->isEnabled());
    EXPECT_FALSE(dlg.List()->isEnabled());
    EXPECT_FALSE(GetDlgItem<QRadioButton>(&dlg, CDispatchDlg::kToAll)->isEnabled());
    EXPECT_TRUE(dlg.CancelButton()->isEnabled());
    dlg.RefreshClients();  // the server's news does not bring them back
    EXPECT_FALSE(dlg.OkButton()->isEnabled());
}

TEST_F(WirelessDialogsTest, ByUnitIdMatchesCase) {
    Connect({u"PPC1", u"ppc1", u"PPC2"});
    // Two sessions differ from each other only in case, and PPC9 has no handheld, just as the
    // handheld PPC2 has no session. Only the two exact pairs may be sent.
    AddSessions({"PPC1", "ppc1", "PPC9"});
    WriteProfileInt("Wireless", "Dispatch Method", 1);
    CDispatchDlg dlg(&server, &sessions, nullptr);
    dlg.OkButton()->click();
    ASSERT_EQ(server.sent.size(), 2u);
    // Matching must follow the Unit IDs: the first session goes to the first handheld and the
    // second to the second, without crossing over.
    EXPECT_EQ(server.sent[0].client, Client(0));
    EXPECT_TRUE(server.sent[0].guid == sessions[0]->GetGuid());
    EXPECT_EQ(server.sent[1].client, Client(1));
    EXPECT_TRUE(server.sent[1].guid == sessions[1]->GetGuid());
    // Every pair counts on the bar, sent or not.
    EXPECT_EQ(dlg.Progress()->maximum(), 18);
    EXPECT_EQ(dlg.Progress()->value(), 9);
    // The handhelds got the sessions themselves.
    EXPECT_EQ(nets[0]->Next().type, 23u);
    EXPECT_EQ(nets[1]->Next().type, 23u);
}

TEST_F(WirelessDialogsTest, ProgressAndAcknowledgements) {
    Connect({u"A", u"B", u"C"});
    AddSessions({"A", "B"});
    WriteProfileInt("Wireless", "Dispatch Method", 2);
    CDispatchDlg dlg(&server, &sessions, nullptr);
    dlg.show();
    dlg.OkButton()->click();
    // Two sessions to three handhelds are 6 pairs and 12 steps. The sending pass accounts for 6,
    // and each acknowledgement awaited adds one.
    EXPECT_EQ(dlg.Progress()->maximum(), 12);
    EXPECT_EQ(dlg.Progress()->value(), 6);
    EXPECT_EQ(dlg.PendingCount(), 6u);
    // An acknowledgement nobody waits for changes nothing.
    dlg.OnSessionAccepted(Client(0), GUID{});
    EXPECT_EQ(dlg.Progress()->value(), 6);
    // Runs over a copy of the array, since the dialog holds the original by address and can remove
    // sessions from it while it handles an acknowledgement.
    for (CSession* s : std::vector<CSession*>(sessions))
        for (size_t c = 0; c < 3; ++c) {
            // Checked before each acknowledgement, so the dialog has to stay open through the
            // first five and close on the sixth, not earlier.
            EXPECT_TRUE(dlg.isVisible());
            dlg.OnSessionAccepted(Client(c), s->GetGuid());
        }
    EXPECT_EQ(dlg.Progress()->value(), 12);
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    // Nothing was to be deleted: the sessions are still the caller's, and stored.
    EXPECT_EQ(sessions.size(), 2u);
    EXPECT_EQ(project->GetDatabase()->GetCount(), 2);
}

TEST_F(WirelessDialogsTest, UniqueCopiesAreDeletedOnlyWhenEveryCopyArrived) {
    Connect({u"A", u"B"});
    AddSessions({"A", "B"});
    WriteProfileInt("Wireless", "Dispatch Method", 2);
    WriteProfileInt("Wireless", "Dispatch Copies", 1);
    WriteProfileInt("Wireless", "Delete After Dispatch", 1);
    // Taken by value now, because the session itself is deleted later in the test while its GUID
    // is still needed for comparison.
    const GUID first = sessions[0]->GetGuid();
    CSession* second = sessions[1];
    CDispatchDlg dlg(&server, &sessions, nullptr);
    dlg.show();
    dlg.OkButton()->click();
    // Two sessions by two handhelds make four sends. They go session by session, so entries 0 and
    // 1 are the copies of the first session and 2 and 3 those of the second. The assertion also
    // guards the indexing below.
    ASSERT_EQ(server.sent.size(), 4u);
    // Each handheld got its own copy, with a GUID of its own.
    std::set<std::string> guids;
    for (const FakeServer::Sent& s : server.sent) {
        EXPECT_FALSE(s.guid == first || s.guid == second->GetGuid());
        // The raw bytes of the GUID serve as a key that std::set can order; four different keys
        // mean that no two handhelds share a copy.
        guids.insert(std::string(reinterpret_cast<const char*>(&s.guid), sizeof(GUID)));
    }
    EXPECT_EQ(guids.size(), 4u);
    // The session's own GUID is no acknowledgement of a copy.
    dlg.OnSessionAccepted(Client(0), first);
    EXPECT_EQ(dlg.PendingCount(), 4u);
    // One of the first session's two copies has arrived. That is not enough to delete it, so the
    // array and the database must both still hold two sessions.
    dlg.OnSessionAccepted(server.sent[0].client, server.sent[0].guid);
    EXPECT_EQ(sessions.size(), 2u);
    EXPECT_EQ(project->GetDatabase()->GetCount(), 2);
    dlg.OnSessionAccepted(server.sent[1].client, server.sent[1].guid);
    // Both copies of the first session arrived: it is gone from the database and the array.
    ASSERT_EQ(sessions.size(), 1u);
    // The second session moves up to index 0 as the same object, so the caller's array has lost
    // exactly the deleted entry.
    EXPECT_EQ(sessions[0], second);
    EXPECT_EQ(project->GetDatabase()->GetCount(), 1);
    EXPECT_TRUE(dlg.isVisible());
    // The second session's handhelds leave: their records go and the dialog ends, with the
    // session not acknowledged still the caller's.
    server.clients.clear();
    dlg.RefreshClients();
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(sessions.size(), 1u);
    EXPECT_EQ(project->GetDatabase()->GetCount(), 1);
}

TEST_F(WirelessDialogsTest, SendsThatFailOrHandheldsThatLeft) {
    Connect({u"A", u"B", u"C"});
    AddSessions({"A"});
    WriteProfileInt("Wireless", "Dispatch Method", 2);
    {
        SCOPED_TRACE("one send fails, one handheld left");
        CDispatchDlg dlg(&server, &sessions, nullptr);
        dlg.show();
        // Of the three listed handhelds, A refuses the send and B is gone from the server's list
        // without a refresh, so the dialog still shows it. Only C can get the session.
        server.failing = {Client(0)};
        server.clients.erase(server.clients.begin() + 1);  // B left after being listed
        dlg.OkButton()->click();
        // B is not in the failing set, so a single record shows that the dialog checked the
        // server's current list before sending to it.
        EXPECT_EQ(server.sent.size(), 1u);
        EXPECT_EQ(dlg.PendingCount(), 1u);
        // All three pairs count as handled, the failed and the skipped one included, while only
        // C's acknowledgement is pending.
        EXPECT_EQ(dlg.Progress()->value(), 3);
        EXPECT_TRUE(dlg.isVisible());
        dlg.OnSessionAccepted(Client(2), sessions[0]->GetGuid());
        EXPECT_FALSE(dlg.isVisible());
    }
    {
        SCOPED_TRACE("every send fails: nothing to wait for");
        // B stays off the list from the block above, so these two are the handhelds that remain.
        // With no send accepted there is no pending record, and the dialog has to close within the
        // click on OK.
        server.failing = {Client(0), Client(2)};
        CDispatchDlg dlg(&server, &sessions, nullptr);
        dlg.show();
        dlg.OkButton()->click();
        EXPECT_FALSE(dlg.isVisible());
        EXPECT_EQ(dlg.result(), QDialog::Accepted);
    }
    {
        SCOPED_TRACE("cancelled before OK");
        WriteProfileInt("Wireless", "Dispatch Method", 3);
        CDispatchDlg dlg(&server, &sessions, nullptr);
        dlg.show();
        // Choosing all the handhelds would store 2 on OK. After Cancel the profile must still hold
        // the 3 written above.
        Click(dlg, CDispatchDlg::kToAll);
        dlg.CancelButton()->click();
        EXPECT_EQ(dlg.result(), QDialog::Rejected);
        EXPECT_EQ(GetProfileInt("Wireless", "Dispatch Method", -1), 3u);
    }
    EXPECT_EQ(sessions.size(), 1u);
}

// ---- Wireless Options ----

TEST_F(WirelessDialogsTest, OptionsPortAndPassword) {
    // Takes the message boxes while it lives: it records each one and gives the queued answers, so
    // no real box waits for a user.
    CScriptedPrompts prompts;
    struct Case {
        const char* name;
        bool enabled;
        const char* password;
        const char* port;
        std::vector<int> answers;
        bool accepted;
        int questions;  // 9128
        int refusals;   // the port
    };
    // The password question comes only with the server enabled and fewer than 10 characters: 9
    // ask, 10 do not. The port must be a whole number from 1 to 65535 and is checked even with the
    // server disabled, as the case of -1 shows. With no answer queued, the question gets its
    // default, No.
    const Case cases[] = {
        {"disabled, empty password", false, "", "2001", {}, true, 0, 0},
        {"enabled, empty password, No", true, "", "2001", {IDNO}, false, 1, 0},
        {"enabled, empty password, Yes", true, "", "2001", {IDYES}, true, 1, 0},
        {"enabled, 9 characters, default No", true, "123456789", "2001", {}, false, 1, 0},
        {"enabled, 10 characters", true, "1234567890", "2001", {}, true, 0, 0},
        {"port 65535", true, "1234567890", "65535", {}, true, 0, 0},
        {"port above the spin's range", true, "1234567890", "30000", {}, true, 0, 0},
        {"port 1", false, "", "1", {}, true, 0, 0},
        {"port 0", true, "1234567890", "0", {}, false, 0, 1},
        {"port 65536", true, "1234567890", "65536", {}, false, 0, 1},
        {"port -1", false, "", "-1", {}, false, 0, 1},
        {"port not a number", true, "1234567890", "20a", {}, false, 0, 1},
        {"port empty", true, "1234567890", "", {}, false, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Drops the prompts and answers of the case before, so the counts below belong to this
        // case alone.
        prompts.Clear();
        for (int a : c.answers) prompts.Answer(a);
        CWirelessSettings settings;
        // A value that no case types, so a refused dialog that wrote the password anyway would be
        // noticed.
        settings.password = QStringLiteral("old");
        CWirelessOptionsDlg dlg(&settings);
        dlg.show();
        auto* enabled = GetDlgItem<QCheckBox>(&dlg, CWirelessOptionsDlg::kEnabled);
        // New settings have the server disabled, so the fields start out disabled; a single click
        // on the check box enables them.
        EXPECT_FALSE(GetDlgItem<QLineEdit>(&dlg, CWirelessOptionsDlg::kPassword)->isEnabled());
        if (c.enabled) enabled->click();
        EXPECT_EQ(GetDlgItem<QLineEdit>(&dlg, CWirelessOptionsDlg::kPort)->isEnabled(), c.enabled);
        EXPECT_EQ(GetDlgItem<QSpinBox>(&dlg, CWirelessOptionsDlg::kSpin)->isEnabled(), c.enabled);
        // setText works on a disabled field too, which lets the disabled cases bring their own
        // password and port.
        GetDlgItem<QLineEdit>(&dlg, CWirelessOptionsDlg::kPassword)->setText(c.password);
        GetDlgItem<QLineEdit>(&dlg, CWirelessOptionsDlg::kPort)->setText(c.port);
        // Ticked in each case, so the encryption flag in the settings tells whether OK wrote them.
        GetDlgItem<QCheckBox>(&dlg, CWirelessOptionsDlg::kEncryption)->setChecked(true);
        dlg.OkButton()->click();
        int questions = 0, refusals = 0;
        for (const CScriptedPrompts::Prompt& p : prompts.Asked()) {
            if (p.text.startsWith("The password you typed is too short")) {
                ++questions;
                // With MB_DEFBUTTON2 the second button, No, is the default, so pressing Enter does
                // not accept a weak password.
                EXPECT_EQ(p.type, MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2);
                EXPECT_TRUE(
                    p.text.endsWith("\r\n\r\nAre you sure you want to continue with "
                                    "this weak password?"));
            } else if (p.text.contains("integer between 1 and 65535")) {
                ++refusals;
            }
        }
        EXPECT_EQ(questions, c.questions);
        EXPECT_EQ(refusals, c.refusals);
        // A refusal, by the port check or by a No, leaves the dialog open for correction.
        EXPECT_EQ(dlg.isVisible(), !c.accepted);
        if (c.accepted) {
            EXPECT_EQ(bool(settings.enabled), c.enabled);
            EXPECT_TRUE(settings.encryption);
            EXPECT_EQ(settings.password, c.password);
            EXPECT_EQ(settings.port, QString(c.port).toInt());
        } else {
            // Refusal is all or nothing: the flags, the password and the port keep the values from
            // before the dialog, 2001 being the port that new settings hold.
            EXPECT_FALSE(settings.enabled || settings.encryption);
            EXPECT_EQ(settings.password, "old");
            EXPECT_EQ(settings.port, 2001);
        }
    }
}

TEST_F(WirelessDialogsTest, OptionsShowTheSettingsAndCancelKeepsThem) {
    // In the order enabled, port, password, encryption; each value differs from that of new
    // settings, so the controls must really have been filled from here.
    CWirelessSettings settings{TRUE, 4242, QStringLiteral("a long password"), TRUE};
    CWirelessOptionsDlg dlg(&settings);
    dlg.show();
    SaveShot(&dlg, "wireless-options");
    EXPECT_TRUE(GetDlgItem<QCheckBox>(&dlg, CWirelessOptionsDlg::kEnabled)->isChecked());
    EXPECT_TRUE(GetDlgItem<QCheckBox>(&dlg, CWirelessOptionsDlg::kEncryption)->isChecked());
    auto* password = GetDlgItem<QLineEdit>(&dlg, CWirelessOptionsDlg::kPassword);
    EXPECT_EQ(password->text(), "a long password");
    EXPECT_EQ(password->echoMode(), QLineEdit::Password);
    auto* port = GetDlgItem<QLineEdit>(&dlg, CWirelessOptionsDlg::kPort);
    EXPECT_EQ(port->text(), "4242");
    auto* spin = GetDlgItem<QSpinBox>(&dlg, CWirelessOptionsDlg::kSpin);
    // The spin box stops at 20000, but that limits only its arrows: the options cases above accept
    // a typed 30000 and 65535.
    EXPECT_EQ(spin->maximum(), 20000);
    EXPECT_EQ(spin->minimum(), 1);
    // One step has to start from the port shown, 4242, and write its result back into the text
    // field.
    spin->stepUp();
    EXPECT_EQ(port->text(), "4243");
    GetDlgItem<QCheckBox>(&dlg, CWirelessOptionsDlg::kEnabled)->click();
    EXPECT_FALSE(password->isEnabled());
    // Control 2 is IDCANCEL. By now the port has been stepped and the server unticked, so
    // unchanged settings show that the controls write nothing before OK.
    GetDlgItem<QPushButton>(&dlg, 2)->click();
    EXPECT_EQ(dlg.result(), QDialog::Rejected);
    EXPECT_TRUE(settings.enabled);
    EXPECT_EQ(settings.port, 4242);
}

// ---- Client Properties ----

TEST(ConnectionAgeTest, Formats) {
    // Hours wrap after a day: 86400 seconds show as zero and 90000, which is 25 hours, as one.
    // 4294967 seconds are 49 whole days and 61367 seconds, that is 17 hours, 2 minutes and 47
    // seconds.
    const struct {
        DWORD seconds;
        const char* text;
    } cases[] = {
        {0, "00 : 00 : 00"},     {59, "00 : 00 : 59"},      {61, "00 : 01 : 01"},
        {3600, "01 : 00 : 00"},  {86399, "23 : 59 : 59"},   {86400, "00 : 00 : 00"},
        {90000, "01 : 00 : 00"}, {4294967, "17 : 02 : 47"},
    };
    for (const auto& c : cases) EXPECT_EQ(FormatConnectionAge(c.seconds), c.text) << c.seconds;
    EXPECT_EQ(ClientStatusText(3), "Sending & Receiving");
    EXPECT_EQ(ClientStatusText(4), "Requesting Assistance");
}

TEST_F(WirelessDialogsTest, ClientPropertiesShowAndUpdateTheUnitId) {
    // Created before Connect, so that the start of the connection and the later age are measured
    // on the same fake clock.
    CFakeClock clock;
    Connect({u"PPC1"});
    CClientPropertiesDlg dlg(&server, Client(0));
    dlg.show();
    SaveShot(&dlg, "client-properties");
    auto* unit = GetDlgItem<QLineEdit>(&dlg, CClientPropertiesDlg::kUnitId);
    auto* age = GetDlgItem<QLineEdit>(&dlg, CClientPropertiesDlg::kAge);
    EXPECT_EQ(unit->text(), "PPC1");
    EXPECT_EQ(GetDlgItem<QLineEdit>(&dlg, CClientPropertiesDlg::kAddress)->text(),
              Client(0)->GetAddressText());
    EXPECT_EQ(GetDlgItem<QLineEdit>(&dlg, CClientPropertiesDlg::kStatus)->text(),
              ClientStatusText(Client(0)->GetActivityState()));
    EXPECT_FALSE(dlg.UpdateButton()->isEnabled());
    EXPECT_EQ(age->text(), "00 : 00 : 00");

    // Typing: Update only for a Unit ID the handheld can take.
    const struct {
        const char* text;
        bool enabled;
    } typed[] = {{"Field 7", false}, {"", false}, {"ABCDEFGHIJKLMNO", true}, {"Field7", true}};
    for (const auto& t : typed) {
        // Edits the field as typing would: insert() passes the validator and counts as an edit,
        // which setText() does not. The del() is what leaves the field empty for the empty case.
        unit->selectAll();
        unit->del();
        unit->insert(t.text);
        EXPECT_EQ(dlg.UpdateButton()->isEnabled(), t.enabled) << t.text;
    }
    // What was typed survives the timer; 25 hours show as one.
    clock.Advance(25u * 3600u * 1000u);
    dlg.OnTimer();
    EXPECT_EQ(age->text(), "01 : 00 : 00");
    EXPECT_EQ(unit->text(), "Field7");
    EXPECT_TRUE(dlg.UpdateButton()->isEnabled());

    dlg.UpdateButton()->click();
    // The client is logged in, so the server accepts the request. Field and button then stay
    // locked until the answer, so that no second request can overtake the first.
    EXPECT_EQ(server.requested, (std::vector<QString>{"Field7"}));
    EXPECT_FALSE(unit->isEnabled());
    EXPECT_FALSE(dlg.UpdateButton()->isEnabled());
    // The handheld's answer brings the new Unit ID back.
    Client(0)->SetUnitId("Field7");
    dlg.Refresh();
    EXPECT_TRUE(unit->isEnabled());
    EXPECT_EQ(unit->text(), "Field7");
}

TEST_F(WirelessDialogsTest, ClientPropertiesUpdateRefusedAndClientLeaving) {
    Connect({u"PPC1", u"PPC2"});
    // A client that is not logged in refuses the change: the text goes back.
    CWirelessClient stranger(&link, -1, sockaddr_in{});
    stranger.SetUnitId("Lone");
    server.clients.push_back(&stranger);
    {
        CClientPropertiesDlg dlg(&server, &stranger);
        dlg.show();
        auto* unit = GetDlgItem<QLineEdit>(&dlg, CClientPropertiesDlg::kUnitId);
        unit->selectAll();
        unit->insert("Other");
        dlg.UpdateButton()->click();
        // The refusal restores the client's own Unit ID and leaves the field open for another try,
        // unlike an accepted request, which locks it.
        EXPECT_EQ(unit->text(), "Lone");
        EXPECT_FALSE(dlg.UpdateButton()->isEnabled());
        EXPECT_TRUE(unit->isEnabled());
    }
    // Takes the local client off again, so that the next pop_back removes PPC2, the last of the
    // connected handhelds.
    server.clients.pop_back();
    {
        SCOPED_TRACE("the client left the list");
        CClientPropertiesDlg dlg(&server, Client(1));
        dlg.show();
        server.clients.pop_back();
        dlg.Refresh();
        EXPECT_FALSE(dlg.isVisible());
        // Closing because the client left ends with Accepted, not as a cancel.
        EXPECT_EQ(dlg.result(), QDialog::Accepted);
    }
    {
        SCOPED_TRACE("the client left before the dialog ran");
        // Already off the server's list but still owned by nets, so the pointer stays valid. The
        // dialog has to notice the absence by itself once exec runs.
        CWirelessClient* left = Client(1);
        CClientPropertiesDlg dlg(&server, left);
        // Ends the dialog with Rejected, so a hang becomes a failed comparison. With the dialog as
        // its context, the timer is dropped when the dialog goes first.
        QTimer::singleShot(5000, &dlg, [&] { dlg.reject(); });  // only against a hang
        EXPECT_EQ(dlg.exec(), QDialog::Accepted);
    }
    {
        SCOPED_TRACE("the server says the client is gone");
        CClientPropertiesDlg dlg(&server, Client(0));
        dlg.show();
        dlg.ClientGone();
        EXPECT_FALSE(dlg.isVisible());
        // The dialog must also forget the pointer, since the client may be destroyed once the
        // server has said it is gone.
        EXPECT_EQ(dlg.GetClient(), nullptr);
    }
}

// ---- the program's links to the server ----

// Runs each modal dialog through the test's step instead of a modal loop.
struct StepUi : CUiServices {
    // Plays the user on the dialog and returns its result; while it is empty, each dialog counts
    // as cancelled.
    std::function<int(QDialog*)> step;
    std::vector<std::string> shown;
    // Registers itself as the program's UI services for its lifetime, so it has to exist before
    // the first dialog is run and outlive the last.
    StepUi() { SetUiServices(this); }
    ~StepUi() override { SetUiServices(nullptr); }
    int RunModal(QDialog* dialog) override {
        // typeid on the dereferenced pointer gives the dialog's actual class, so the tests can
        // compare it with the name of the class they expect.
        shown.push_back(typeid(*dialog).name());
        return step ? step(dialog) : QDialog::Rejected;
    }
};

TEST(WirelessDialogLinksTest, ConfigureRunsTheOptionsDialogAndTheResultsWindowDispatches) {
    QTemporaryDir registry;
    // Set before the reset and before the first profile access, so that the values written here go
    // to the temporary directory.
    qputenv("ORDL_REGISTRY_DIR", registry.path().toLocal8Bit());
    RegistryResetForTest();
    WriteProfileInt("Wireless", "Enabled", 0);
    // A port nobody listens on.
    const int probe = WirelessSocket::Listen(0, INADDR_LOOPBACK);
    const int port = WirelessSocket::LocalPort(probe);
    WirelessSocket::Close(probe);
    CWireless server;
    // Set before Configure starts the server, so that it listens on the loopback address only.
    server.SetListenAddress(INADDR_LOOPBACK);
    StepUi ui;
    {
        // Connects the server with its dialogs and with the results window for the length of this
        // block; its destruction undoes both, as the checks after the block show.
        CWirelessDialogLinks links(&server);
        EXPECT_FALSE(ResultsServices().IsWirelessEnabled());
        // Cancel changes nothing.
        EXPECT_FALSE(server.Configure());
        ASSERT_EQ(ui.shown.size(), 1u);
        EXPECT_EQ(ui.shown[0], typeid(CWirelessOptionsDlg).name());
        EXPECT_FALSE(server.IsEnabled());
        // OK with the server switched on, a password and a port: stored and listening.
        ui.step = [&](QDialog* d) {
            // The server starts disabled, so one click switches it on. The password has 15
            // characters, enough to pass without the weak password question, which nothing here
            // would answer.
            GetDlgItem<QCheckBox>(d, CWirelessOptionsDlg::kEnabled)->click();
            GetDlgItem<QLineEdit>(d, CWirelessOptionsDlg::kPassword)->setText("long enough now");
            GetDlgItem<QLineEdit>(d, CWirelessOptionsDlg::kPort)->setText(QString::number(port));
            static_cast<CWirelessOptionsDlg*>(d)->OkButton()->click();
            return d->result();
        };
        EXPECT_TRUE(server.Configure());
        EXPECT_TRUE(server.IsEnabled());
        EXPECT_TRUE(server.IsListening());
        EXPECT_EQ(server.Settings().port, port);
        EXPECT_EQ(server.Settings().password, "long enough now");
        EXPECT_EQ(GetProfileInt("Wireless", "Port", 0), UINT(port));
        // The results window's wireless send opens the Dispatch Sessions dialog.
        EXPECT_TRUE(ResultsServices().IsWirelessEnabled());
        ui.step = nullptr;
        std::vector<CSession*> none;
        ResultsServices().DispatchWireless(none);
        // Two runs of the options dialog, one cancelled and one accepted, come before this one, so
        // the dispatch dialog is the third entry.
        ASSERT_EQ(ui.shown.size(), 3u);
        EXPECT_EQ(ui.shown[2], typeid(CDispatchDlg).name());
        // Properties of a client that is not there open nothing.
        EXPECT_FALSE(server.ShowClientProperties(12345));
        EXPECT_EQ(ui.shown.size(), 3u);
    }
    // Without the links the server has no options dialog and the results window no server.
    EXPECT_FALSE(server.Configure());
    EXPECT_FALSE(ResultsServices().IsWirelessEnabled());
    // Stops listening while the temporary registry is still in place; the reset then keeps this
    // test's values from reaching later ones.
    server.Stop();
    RegistryResetForTest();
}

}  // namespace
