// The parts the program runs with: the designer's own windows and sheets (CDesignerParts)
// with the areas that have been built put in (the data pathway's idle step, the Results and
// Session windows, the Data Pathway sheet, the point property sheet, the outputs' options
// dialogs, the custom point plug-in host, the wireless server and its activity window). Tests
// use their own fakes instead.
#pragma once

#include "designer/DesignerParts.h"
#include "designer/PointPluginHost.h"
#include "designer/results/ExportDialogs.h"

class CProgramParts : public CDesignerParts {
public:
    CProgramParts();
    ~CProgramParts() override;
    BOOL RunPathwayIdle(CQuartoProject* project) override;
    CChildWnd* CreateResultsWnd(CMainFrame* frame, CQuartoProject* project) override;
    void RefreshResultsWnd(CChildWnd* window) override;
    // The Data Pathway sheet; after OK the pathway file is written.
    BOOL EditDataPathway(CQuartoProject* project) override;
    CChildWnd* CreateScriptWnd(CMainFrame* frame, CQuartoProject* project) override;
    // The Session window takes session (a CSession); NULL leaves it with the caller.
    CChildWnd* CreateSessionWnd(CMainFrame* frame, CQuartoProject* project, void* session) override;
    // The cable link's dialogs.
    void RunInstallDialog(CQuartoProject* project) override;
    void RunDownloadDialog(CQuartoProject* project) override;
    void RunAssignUnitIdDialog() override;
    BOOL RunQuietDownload(CQuartoProject* project) override;
    BOOL RunSendToLocal(CQuartoProject* project, CSession*& duplicate) override;
    IPointPluginHost* PluginHost() override { return &m_plugins; }
    // The wireless server (CWireless) and its Wireless Activity window.
    IWirelessServer* CreateWirelessServer() override;
    void DeleteWirelessServer(IWirelessServer* server) override;
    CChildWnd* CreateWirelessWnd(CMainFrame* frame) override;

private:
    CPointPluginHost m_plugins;
    CExportOptionDialogs m_outputDialogs;
};
