// The Data Pathway sheet: Outgoing (what happens to each collected session, and which
// data-window outputs are rebuilt from all of them) and Incoming (the XML folder source and
// the handling of the sessions it imports).
//
// The Outgoing boxes change the pathway at once, not at OK: ticking an output runs its
// options dialog first (the box stays ticked only when that is confirmed). Each change turns
// Cancel into Close and marks the project modified, so that closing the project saves it.
// The Incoming page writes only at OK.
#pragma once

#include "designer/shell/PropertiesSheet.h"

class CDataPathway;
class CPathwayOutput;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLineEdit;
class QRadioButton;

// Dialog 172.
class COutgoingPage : public CPropertiesPage {
public:
    static constexpr UINT kDialogId = 172;
    static constexpr UINT kHtml = 1091, kXml = 1092, kDatabase = 1093, kStore = 1094, kExcel = 1095,
                          kHtmlResults = 1096, kWindowGroup = 1147;
    COutgoingPage();

protected:
    BOOL OnInitDialog() override;

private:
    void OnOutputClicked(QCheckBox* box, CPathwayOutput* output);
    void OnStoreClicked();
    void EnableWindowOutputs();
    void Changed();
    CDataPathway* Pathway() const;

    QCheckBox* m_boxes[6];
    QGroupBox* m_windowGroup;
};

// Dialog 188.
class CIncomingPage : public CPropertiesPage {
public:
    static constexpr UINT kDialogId = 188;
    static constexpr UINT kEnable = 1141, kFolder = 1137, kMask = 1142, kBrowse = 1138,
                          kStore = 1143, kMarkQueued = 1145, kDispatch = 1144,
                          kDispatchGroup = 1146, kByUnitId = 1131, kToAll = 1134, kRandom = 1132;
    CIncomingPage();

protected:
    BOOL OnInitDialog() override;
    void OnOK() override;

private:
    void UpdateEnabling();
    void OnBrowse();
    CDataPathway* Pathway() const;

    QCheckBox* m_enable;
    QLineEdit* m_folder;
    QComboBox* m_mask;
    QWidget* m_browse;
    QCheckBox* m_store;
    QCheckBox* m_markQueued;
    QCheckBox* m_dispatch;
    QGroupBox* m_dispatchGroup;
    QRadioButton* m_methods[3];  // in the order shown: by Unit ID, to all, random
};

// The sheet over pathway; TRUE when it ended with OK.
BOOL RunPathwaySheet(CDataPathway* pathway);
