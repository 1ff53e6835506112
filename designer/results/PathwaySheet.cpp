/*
 * Builds and runs the modal sheet through which a user edits one data pathway. RunPathwaySheet
 * puts both pages on a sheet that carries the pathway and its project, and the pages reach these
 * through Sheet(), so the pointers must be set before a page is initialised. OnInitDialog copies
 * the pathway's state into the controls. From there the outgoing page writes back from its click
 * handlers, while the incoming page keeps edits in its controls until OnOK copies them over.
 */
#include "designer/results/PathwaySheet.h"

#include "core/QuartoProject.h"
#include "designer/shell/IconButton.h"
#include "designer/shell/UiServices.h"
#include "exchange/pathway/DataPathway.h"
#include "exchange/pathway/PathwayOutputs.h"
#include "platform/mfc/Services.h"
#include "platform/win/Window.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QVBoxLayout>

namespace {
// The wireless server object exists (the dispatch can work at all).
bool HasWireless() { return PathwayServices().Wireless() != nullptr; }

// The radio buttons in the order shown, and the dispatch method each stands for.
constexpr int32_t kMethodOfButton[3] = {kDispatchByUnitId, kDispatchAll, kDispatchRandom};
}  // namespace

// ---- Outgoing ----

COutgoingPage::COutgoingPage()
    : CPropertiesPage(kDialogId, QStringLiteral("Outgoing")),
      m_windowGroup(new QGroupBox(QStringLiteral("Then, from the Data &Window:"))) {
    auto* outer = new QVBoxLayout(this);
    auto* group =
        new QGroupBox(QStringLiteral("Upon &Collection of New Sessions from Pocket PCs:"));
    auto* inner = new QVBoxLayout(group);
    // The position in this table is the index in m_boxes that the other methods rely on: 3 is the
    // store box, 4 and 5 are the outputs that depend on it. Reordering the rows means changing
    // OnInitDialog, OnStoreClicked and EnableWindowOutputs as well.
    const struct {
        UINT id;
        const char* text;
    } boxes[6] = {
        {kXml, "&XML: Save each session as an XML document on disk."},
        {kHtml, "&HTML: Save each session as a HTML page on disk."},
        {kDatabase, "&Database: Send each session to an ADO database."},
        {kStore, "&Store sessions in the internal Data Window."},
        {kExcel, "Exc&el: Export all sessions to an Excel worksheet."},
        {kHtmlResults, "H&TML: Save all sessions as a HTML page on disk."},
    };
    for (int i = 0; i < 6; ++i) {
        m_boxes[i] = new QCheckBox(QString::fromUtf8(boxes[i].text));
        SetDlgCtrlID(m_boxes[i], boxes[i].id);
    }
    SetDlgCtrlID(m_windowGroup, kWindowGroup);
    // The first four boxes sit directly in the outer group; the last two go into the nested group,
    // which is added below them.
    for (int i = 0; i < 4; ++i) inner->addWidget(m_boxes[i]);
    auto* window = new QVBoxLayout(m_windowGroup);
    window->addWidget(m_boxes[4]);
    window->addWidget(m_boxes[5]);
    inner->addWidget(m_windowGroup);
    outer->addWidget(group);
    outer->addStretch(1);
    setMinimumSize(380, 260);
}

// Null while the page is on no sheet, or when the sheet has no pathway; callers test for it.
CDataPathway* COutgoingPage::Pathway() const { return Sheet() ? Sheet()->m_pathway : nullptr; }

BOOL COutgoingPage::OnInitDialog() {
    CDataPathway* p = Pathway();
    if (!p) return TRUE;
    // Parallel to m_boxes. The null at index 3 marks the store box, which has no output object and
    // is backed by the pathway's m_storeSessions flag instead.
    CPathwayOutput* outputs[6] = {p->GetXmlOutput(),      p->GetHtmlOutput(),
                                  p->GetDatabaseOutput(), nullptr,
                                  p->GetExcelOutput(),    p->GetHtmlResultsOutput()};
    for (int i = 0; i < 6; ++i) {
        QCheckBox* box = m_boxes[i];
        // Ticks are set from code here, and Qt emits clicked for user clicks but not for
        // setChecked, so filling the page neither opens an options dialog nor marks the project
        // modified.
        box->setChecked(outputs[i] ? outputs[i]->IsEnabled() : p->m_storeSessions);
        CPathwayOutput* output = outputs[i];
        if (output)
            QObject::connect(box, &QCheckBox::clicked, this,
                             [this, box, output] { OnOutputClicked(box, output); });
        else
            QObject::connect(box, &QCheckBox::clicked, this, [this] { OnStoreClicked(); });
    }
    // Brings the nested group in line with the store tick just loaded, since no click has done it
    // yet.
    EnableWindowOutputs();
    return TRUE;
}

void COutgoingPage::OnOutputClicked(QCheckBox* box, CPathwayOutput* output) {
    // Ticking an output asks for its options; it stays ticked only when they are confirmed.
    if (box->isChecked() && !output->Configure()) box->setChecked(false);
    // Reads the box again rather than the tick the user made, because a cancelled Configure has
    // just cleared it. That setChecked emits no clicked signal, so this handler is not entered a
    // second time.
    output->SetEnabled(box->isChecked());
    Changed();
}

// Writes the flag first, then updates the two dependent boxes from the same tick.
void COutgoingPage::OnStoreClicked() {
    if (CDataPathway* p = Pathway()) p->m_storeSessions = m_boxes[3]->isChecked();
    EnableWindowOutputs();
    Changed();
}

// Changes what can be clicked, not what is ticked: the two window outputs keep their ticks and
// their enabled state in the pathway while the store box is off, and show them again when it is
// turned on.
void COutgoingPage::EnableWindowOutputs() {
    const bool store = m_boxes[3]->isChecked();
    m_windowGroup->setEnabled(store);
    m_boxes[4]->setEnabled(store);
    m_boxes[5]->setEnabled(store);
}

void COutgoingPage::Changed() {
    if (Sheet()) {
        Sheet()->CancelToClose();
        // The project pointer is tested separately because the sheet takes it from the pathway,
        // and RunPathwaySheet does not check it.
        if (Sheet()->m_project) Sheet()->m_project->SetModified();
    }
}

// ---- Incoming ----

CIncomingPage::CIncomingPage()
    : CPropertiesPage(kDialogId, QStringLiteral("Incoming")),
      m_enable(new QCheckBox(QStringLiteral("&Enable XML document based session input."))),
      m_folder(new QLineEdit()),
      m_mask(new QComboBox()),
      m_browse(nullptr),
      m_store(
          new QCheckBox(QStringLiteral("Store incoming sessions in the internal Data Window."))),
      m_markQueued(
          new QCheckBox(QStringLiteral("Mark new sessions as queued for subsequent dispatch."))),
      m_dispatch(
          new QCheckBox(QStringLiteral("Dispatch incoming sessions over the wireless network."))),
      m_dispatchGroup(new QGroupBox(QStringLiteral("&Wireless Dispatch:"))) {
    // The local pointer keeps the button type: m_browse is a plain QWidget, which has no clicked
    // signal to connect at the end of the constructor.
    auto* browse = new CIconButton();
    browse->SetIcon(UINT(174));
    browse->setFixedSize(28, 28);
    m_browse = browse;
    m_mask->setEditable(true);
    m_mask->setMinimumWidth(120);
    m_mask->addItem(QStringLiteral("*.xml"));
    SetDlgCtrlID(m_enable, kEnable);
    SetDlgCtrlID(m_folder, kFolder);
    SetDlgCtrlID(m_mask, kMask);
    SetDlgCtrlID(m_browse, kBrowse);
    SetDlgCtrlID(m_store, kStore);
    SetDlgCtrlID(m_markQueued, kMarkQueued);
    SetDlgCtrlID(m_dispatch, kDispatch);
    SetDlgCtrlID(m_dispatchGroup, kDispatchGroup);
    const char* methods[3] = {"Dispatch each session to the Pocket PC with matching Unit ID.",
                              "Dispatch a copy of each session to all available Pocket PCs.",
                              "Dispatch each session to a randomly selected Pocket PC."};
    // Same order as the texts above and as kMethodOfButton; the three arrays are matched by index.
    const UINT ids[3] = {kByUnitId, kToAll, kRandom};
    auto* radios = new QVBoxLayout(m_dispatchGroup);
    for (int i = 0; i < 3; ++i) {
        m_methods[i] = new QRadioButton(QString::fromUtf8(methods[i]));
        SetDlgCtrlID(m_methods[i], ids[i]);
        radios->addWidget(m_methods[i]);
    }
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_enable);
    auto* folderLabel = new QLabel(QStringLiteral("Look in &Folder:"));
    folderLabel->setBuddy(m_folder);
    layout->addWidget(folderLabel);
    auto* row = new QHBoxLayout();
    row->addWidget(m_folder, 1);
    row->addWidget(m_mask);
    row->addWidget(m_browse);
    layout->addLayout(row);
    layout->addWidget(m_store);
    layout->addWidget(m_markQueued);
    layout->addWidget(m_dispatch);
    layout->addWidget(m_dispatchGroup);
    layout->addStretch(1);
    // These three boxes are the ones whose ticks UpdateEnabling reads. Nothing depends on the
    // mark-queued box, so it needs no connection.
    for (QCheckBox* box : {m_enable, m_store, m_dispatch})
        QObject::connect(box, &QCheckBox::clicked, this, [this] { UpdateEnabling(); });
    QObject::connect(browse, &QAbstractButton::clicked, this, [this] { OnBrowse(); });
    setMinimumSize(380, 300);
}

CDataPathway* CIncomingPage::Pathway() const { return Sheet() ? Sheet()->m_pathway : nullptr; }

BOOL CIncomingPage::OnInitDialog() {
    CDataPathway* p = Pathway();
    if (!p) return TRUE;
    // With a source of another type, or none, the three input controls keep their initial values,
    // and OnOK skips the source in the same way.
    if (auto* source = dynamic_cast<CXmlSource*>(p->GetXmlSource())) {
        m_enable->setChecked(source->m_enabled);
        m_folder->setText(source->m_folder);
        m_mask->setEditText(source->m_mask);
    }
    m_store->setChecked(p->m_storeIncoming);
    m_markQueued->setChecked(p->m_markQueued);
    m_dispatch->setChecked(p->m_dispatchIncoming);
    // A stored method that matches no entry leaves all three buttons unticked.
    for (int i = 0; i < 3; ++i) m_methods[i]->setChecked(kMethodOfButton[i] == p->m_dispatchMethod);
    UpdateEnabling();
    return TRUE;
}

// Derives the enabled state of the controls from three ticks and the presence of the wireless
// server. For example, with input on, the store box off and no server, the folder, mask, browse
// and store controls are live, while mark-queued, dispatch and the radio buttons are grey. Ticks
// are left alone, so switching input off and on again loses no choice.
void CIncomingPage::UpdateEnabling() {
    const bool input = m_enable->isChecked();
    m_enable->setEnabled(true);
    m_folder->setEnabled(input);
    m_mask->setEnabled(input);
    m_browse->setEnabled(input);
    m_store->setEnabled(input);
    m_dispatch->setEnabled(input && HasWireless());
    const bool dispatch = input && HasWireless() && m_dispatch->isChecked();
    m_dispatchGroup->setEnabled(dispatch);
    for (QRadioButton* r : m_methods) r->setEnabled(dispatch);
    m_markQueued->setEnabled(input && m_store->isChecked());
}

void CIncomingPage::OnBrowse() {
    const QString folder = Ui().BrowseForFolder(this, QStringLiteral("Select folder:"));
    // An empty result keeps the folder already entered. A chosen one goes into the edit field and
    // reaches the source in OnOK.
    if (!folder.isEmpty()) m_folder->setText(folder);
}

// Copies the controls into the pathway whether or not they are enabled, so a greyed tick is stored
// as it stands.
void CIncomingPage::OnOK() {
    CDataPathway* p = Pathway();
    if (!p) return;
    if (auto* source = dynamic_cast<CXmlSource*>(p->GetXmlSource())) {
        source->m_enabled = m_enable->isChecked();
        source->m_folder = m_folder->text();
        source->m_mask = m_mask->currentText();
    }
    p->m_storeIncoming = m_store->isChecked();
    p->m_markQueued = m_markQueued->isChecked();
    p->m_dispatchIncoming = m_dispatch->isChecked();
    // When no button is ticked the loop assigns nothing and the stored method survives.
    for (int i = 0; i < 3; ++i)
        if (m_methods[i]->isChecked()) p->m_dispatchMethod = kMethodOfButton[i];
}

// ---- the sheet ----

BOOL RunPathwaySheet(CDataPathway* pathway) {
    if (!pathway) return FALSE;
    CQuartoProject* project = pathway->GetProject();
    // Declared before the sheet, so the pages are destroyed after it and outlive the pointers it
    // was given.
    COutgoingPage outgoing;
    CIncomingPage incoming;
    CPropertiesSheet sheet(QStringLiteral("Data Pathway for "), nullptr, 0);
    sheet.m_project = project;
    sheet.m_pathway = pathway;
    sheet.AddPage(&outgoing);
    sheet.AddPage(&incoming);
    return sheet.DoModal() == IDOK;
}
