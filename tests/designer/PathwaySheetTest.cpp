// The Data Pathway sheet: the Outgoing boxes change the pathway at once (an output stays
// ticked only when its options are confirmed), the Incoming page writes at OK, with its
// enabling rules and the order of the dispatch buttons.
#include "designer/results/PathwaySheet.h"

#include "exchange/pathway/DataPathway.h"
#include "exchange/pathway/PathwayOutputs.h"
#include "platform/win/Window.h"
#include "tests/designer/DesignerTestSupport.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

namespace {

// Outputs whose options dialog answers as told; a wireless server that exists.
class CSheetServices : public CPathwayServices, public CPathwayDispatch {
public:
    // Registers this object as the pathway services while it lives; the destructor takes the
    // pointer back out before the object is gone.
    CSheetServices() { SetPathwayServices(this); }
    ~CSheetServices() override { SetPathwayServices(nullptr); }
    class CConfigurable : public CXmlOutput {
    public:
        CConfigurable(CQuartoProject* p, CSheetServices* s) : CXmlOutput(p), m_s(s) {}
        // The comma operator counts the call first and then answers confirm, so a refused dialog
        // is counted as well.
        BOOL Configure() override { return ++m_s->configured, m_s->confirm; }

    private:
        CSheetServices* m_s;
    };
    std::unique_ptr<CPathwayOutput> CreateOutput(PathwayOutputKind kind,
                                                 CQuartoProject* p) override {
        // Only the XML output is replaced, so configured counts XML options alone; the other kinds
        // come from the base class.
        if (kind == PathwayOutputKind::Xml) return std::make_unique<CConfigurable>(p, this);
        return CPathwayServices::CreateOutput(kind, p);
    }
    // The same object plays the dispatcher; null stands for having no wireless server.
    CPathwayDispatch* Wireless() override { return wireless ? this : nullptr; }
    BOOL SendToRandomClient(CQuartoProject*, CSession*) override { return FALSE; }
    int SendToAllClients(CSession*) override { return 0; }
    BOOL SendToUnit(const QString&, CSession*) override { return FALSE; }
    // Read at each Configure call, so a script step can change the answer while the sheet is open.
    BOOL confirm = TRUE;
    bool wireless = true;
    int configured = 0;
};

// Builds a step for ScriptedUi::RunModal: before works on the open sheet, then the button is
// pressed and the sheet's own result becomes the answer of the modal call. A dialog of another
// class fails the test and is answered as rejected, without running before.
ScriptedUi::Step Press(int button, std::function<void(CPropertySheet*)> before) {
    return [button, before](QDialog* d) {
        auto* sheet = dynamic_cast<CPropertySheet*>(d);
        EXPECT_NE(sheet, nullptr);
        // Both returns of the lambda must have one type for it to be deduced, hence the conversion
        // of the enumerator to int.
        if (!sheet) return int(QDialog::Rejected);
        before(sheet);
        // A failed ASSERT inside before leaves only that function, so the button is pressed even
        // then.
        sheet->PressButton(button);
        return sheet->result();
    };
}

template <class T>
T* Item(QWidget* sheet, UINT id) {
    return GetDlgItem<T>(sheet, id);
}

class PathwaySheetTest : public DesignerTest {
protected:
    // Constructed with the fixture, before any test body runs. Each pathway is a local of a test
    // body, so it is destroyed while these services are still registered.
    CSheetServices services;
};

TEST_F(PathwaySheetTest, OutgoingBoxesChangeThePathwayAtOnce) {
    CDataPathway pathway(m_project.get());
    pathway.GetHtmlOutput()->SetEnabled(TRUE);
    // Drops any modified mark left by the preparation, so that the IsModified check at the end
    // speaks for the sheet alone.
    m_project->ClearModified();
    m_ui.steps.push_back(Press(CPropertySheet::kCancel, [&](CPropertySheet* s) {
        EXPECT_EQ(s->windowTitle(), "Data Pathway for Survey");
        auto* xml = Item<QCheckBox>(s, COutgoingPage::kXml);
        auto* html = Item<QCheckBox>(s, COutgoingPage::kHtml);
        auto* store = Item<QCheckBox>(s, COutgoingPage::kStore);
        ASSERT_TRUE(xml && html && store);
        EXPECT_TRUE(html->isChecked());
        EXPECT_TRUE(store->isChecked());
        EXPECT_TRUE(s->GetButton(CPropertySheet::kCancel)->isEnabled());
        // A refused options dialog leaves the box clear.
        services.confirm = FALSE;
        // The click ticks the box and asks for the options; the refusal has to undo the tick and
        // leave the output disabled.
        xml->click();
        EXPECT_FALSE(xml->isChecked());
        EXPECT_FALSE(pathway.GetXmlOutput()->IsEnabled());
        services.confirm = TRUE;
        xml->click();
        EXPECT_TRUE(xml->isChecked());
        EXPECT_TRUE(pathway.GetXmlOutput()->IsEnabled());
        // One refused dialog and one confirmed dialog make 2.
        EXPECT_EQ(services.configured, 2);
        // Clearing a box asks nothing.
        html->click();
        EXPECT_FALSE(pathway.GetHtmlOutput()->IsEnabled());
        EXPECT_EQ(services.configured, 2);
        // The store flag takes the data-window outputs with it.
        store->click();
        EXPECT_FALSE(pathway.m_storeSessions);
        EXPECT_FALSE(Item<QGroupBox>(s, COutgoingPage::kWindowGroup)->isEnabled());
        EXPECT_FALSE(Item<QCheckBox>(s, COutgoingPage::kExcel)->isEnabled());
        // Cancel was enabled when the sheet opened; once changes have gone straight into the
        // pathway it can no longer take them back.
        EXPECT_FALSE(s->GetButton(CPropertySheet::kCancel)->isEnabled());
        // The scripted RunModal never executes the dialog, so the step must show it and let events
        // run before the render is saved.
        s->show();
        PumpEvents();
        Shot(s, "pathway-sheet-outgoing");
    }));
    // The queued step runs inside this call, which is why its lambda may capture the test's locals
    // by reference. FALSE answers the Cancel press, although the changes stay.
    EXPECT_FALSE(RunPathwaySheet(&pathway));
    // Closing keeps what changed, and the project knows it has to be saved.
    EXPECT_TRUE(pathway.GetXmlOutput()->IsEnabled());
    EXPECT_FALSE(pathway.m_storeSessions);
    EXPECT_TRUE(m_project->IsModified());
}

TEST_F(PathwaySheetTest, OutgoingOpensWithTheWindowOutputsFollowingTheStore) {
    CDataPathway pathway(m_project.get());
    // Set before the sheet is built, so the first check covers the state the page opens with and
    // not the effect of a click.
    pathway.m_storeSessions = FALSE;
    m_ui.steps.push_back(Press(CPropertySheet::kOk, [&](CPropertySheet* s) {
        EXPECT_FALSE(Item<QCheckBox>(s, COutgoingPage::kHtmlResults)->isEnabled());
        Item<QCheckBox>(s, COutgoingPage::kStore)->click();
        EXPECT_TRUE(Item<QCheckBox>(s, COutgoingPage::kHtmlResults)->isEnabled());
    }));
    EXPECT_TRUE(RunPathwaySheet(&pathway));
    EXPECT_TRUE(pathway.m_storeSessions);
}

TEST_F(PathwaySheetTest, IncomingWritesAtOkWithItsEnablingAndButtonOrder) {
    CDataPathway pathway(m_project.get());
    // This pointer is read again after the sheet has closed, so the sheet must write into the
    // pathway's existing source object and not replace it.
    auto* source = static_cast<CXmlSource*>(pathway.GetXmlSource());
    // Differs from the method picked later, so the final check can only pass if OK wrote the
    // choice.
    pathway.m_dispatchMethod = kDispatchRandom;
    auto enabled = [](CPropertySheet* s, UINT id) { return Item<QWidget>(s, id)->isEnabled(); };
    m_ui.steps.push_back(Press(CPropertySheet::kOk, [&](CPropertySheet* s) {
        // Pages count from 0: Outgoing is 0 and Incoming is 1.
        ASSERT_TRUE(s->SetActivePage(1));
        // Input off: everything but its own box is disabled.
        EXPECT_TRUE(enabled(s, CIncomingPage::kEnable));
        for (UINT id :
             {CIncomingPage::kFolder, CIncomingPage::kMask, CIncomingPage::kStore,
              CIncomingPage::kMarkQueued, CIncomingPage::kDispatch, CIncomingPage::kRandom})
            EXPECT_FALSE(enabled(s, id)) << id;
        // Method 0 is the third button.
        EXPECT_TRUE(Item<QRadioButton>(s, CIncomingPage::kRandom)->isChecked());
        // The enabling is layered: this box frees the folder and the dispatch box, marking as
        // queued also needs the store box, and the dispatch group also needs the dispatch box
        // ticked.
        Item<QCheckBox>(s, CIncomingPage::kEnable)->click();
        EXPECT_TRUE(enabled(s, CIncomingPage::kFolder));
        EXPECT_TRUE(enabled(s, CIncomingPage::kMarkQueued));  // store incoming is on
        EXPECT_TRUE(enabled(s, CIncomingPage::kDispatch));
        EXPECT_FALSE(enabled(s, CIncomingPage::kDispatchGroup));
        Item<QCheckBox>(s, CIncomingPage::kStore)->click();
        EXPECT_FALSE(enabled(s, CIncomingPage::kMarkQueued));
        Item<QCheckBox>(s, CIncomingPage::kDispatch)->click();
        EXPECT_TRUE(enabled(s, CIncomingPage::kByUnitId));
        // The stored value is the method belonging to the button, not the button's position in the
        // group.
        Item<QRadioButton>(s, CIncomingPage::kByUnitId)->click();
        Item<QLineEdit>(s, CIncomingPage::kFolder)->setText("/srv/in");
        // The mask is typed as free text, so it need not be one of the list's entries.
        Item<QComboBox>(s, CIncomingPage::kMask)->setEditText("*.session.xml");
        // Nothing is written before OK.
        EXPECT_FALSE(source->m_enabled);
        EXPECT_EQ(pathway.m_dispatchMethod, kDispatchRandom);
        s->show();
        PumpEvents();
        Shot(s, "pathway-sheet-incoming");
    }));
    EXPECT_TRUE(RunPathwaySheet(&pathway));
    EXPECT_TRUE(source->m_enabled);
    EXPECT_EQ(source->m_folder, "/srv/in");
    EXPECT_EQ(source->m_mask, "*.session.xml");
    EXPECT_FALSE(pathway.m_storeIncoming);
    EXPECT_TRUE(pathway.m_dispatchIncoming);
    EXPECT_EQ(pathway.m_dispatchMethod, kDispatchByUnitId);
}

TEST_F(PathwaySheetTest, WithoutAWirelessServerThereIsNoDispatch) {
    services.wireless = false;
    CDataPathway pathway(m_project.get());
    // Input and dispatch are both switched on beforehand, leaving the absent server as the reason
    // why the dispatch controls are disabled.
    static_cast<CXmlSource*>(pathway.GetXmlSource())->m_enabled = TRUE;
    pathway.m_dispatchIncoming = TRUE;
    m_ui.steps.push_back(Press(CPropertySheet::kCancel, [&](CPropertySheet* s) {
        ASSERT_TRUE(s->SetActivePage(1));
        EXPECT_FALSE(Item<QWidget>(s, CIncomingPage::kDispatch)->isEnabled());
        EXPECT_FALSE(Item<QWidget>(s, CIncomingPage::kDispatchGroup)->isEnabled());
        Item<QCheckBox>(s, CIncomingPage::kEnable)->click();  // Cancel: not written
    }));
    EXPECT_FALSE(RunPathwaySheet(&pathway));
    // The click had cleared the box, so a value still TRUE shows that Cancel discarded the page's
    // edits.
    EXPECT_TRUE(static_cast<CXmlSource*>(pathway.GetXmlSource())->m_enabled);
}

}  // namespace
