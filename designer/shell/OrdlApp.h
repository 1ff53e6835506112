// COrdlApp: the designer's application object, one per process. It runs the start-up and
// the shut-down, keeps what every window shares (folders, the single-instance lock, the
// automation root, the wireless server, two fonts, the point-type images, the clipboard
// format, the plug-in classes, the recent projects) and is the one place where projects are
// opened and created.
#pragma once

#include "core/NumericText.h"
#include "core/PointPlugins.h"

#include "designer/shell/CommandTarget.h"
#include "designer/shell/ShellParts.h"
#include "platform/win/Gdi.h"

#include <QFont>
#include <QMap>
#include <QString>
#include <QStringList>

#include <memory>
#include <thread>

class CApplication;
class CFile;
class CMainFrame;
class CQuartoProject;
class CSingleInstance;
struct IApplication;

// The class library's recent-file list: the newest first, kept in the profile section
// "MRU" as File1 .. File<n>.
class CRecentFileList {
public:
    CRecentFileList(const QString& section, const QString& entryFormat, int size,
                    int maxDisplayLength);
    int GetSize() const { return m_size; }
    // Entry k (0 = newest); empty when none.
    QString operator[](int k) const {
        return k >= 0 && k < m_files.size() ? m_files[k] : QString();
    }
    // The name shown in menus: the file name alone when the path is too long.
    QString GetDisplayName(int k) const;
    void Add(const QString& path);
    void Remove(int k);
    void ReadList();
    void WriteList() const;

private:
    QString m_section, m_format;
    int m_size, m_maxDisplay;
    QStringList m_files;
};

// The file's version as "%i.%i.%i.%i" (the program's is 4.0.0.0).
QString GetFileVersionString();
// Reads one line byte by byte: CR dropped, LF ends it (not stored). A last line without LF
// counts; FALSE at the end with nothing read (line left unchanged).
BOOL ReadTextFileLine(CFile& file, QString& line);

// The application's normal and bold fonts (before start-up: the same faces made on demand).
const QFont& AppNormalFont();
const QFont& AppBoldFont();

class COrdlApp : public CCommandTarget, public IPointClassSink, public CPointClassList {
public:
    // parts: not owned; nullptr means the null parts.
    explicit COrdlApp(CShellParts* parts = nullptr);
    ~COrdlApp() override;
    // The one application object; nullptr when none exists.
    static COrdlApp* Instance() noexcept;
    // TRUE while a message box or modal dialog of the program runs (or the main
    // window is disabled): handhelds are then answered "busy", and the
    // automation's send and synchronise requests refused.
    static BOOL IsModalDialogOpen() noexcept;

    // The start-up; args are the command line after the program name. FALSE ends the
    // process (a second start hands its file over and returns FALSE).
    BOOL InitInstance(const QStringList& args);
    int ExitInstance();

    CQuartoProject* OpenDocumentFile(const QString& path);
    CQuartoProject* NewProject(const QString& path);
    // Posts Help Topics to the main window.
    void WinHelp();

    BOOL RegisterFileType(const QString& ext, const QString& progId, const QString& description,
                          int iconNumber, BOOL force);
    void AutoLoadProjects();
    void LoadRecentFileList();
    // The program's two fonts and its style (the point-type images wait for their first use).
    void InitFontsAndImages();
    void RegisterPointClass(REFCLSID clsid) noexcept override;
    // The automation root's IApplication, AddRef'd; NULL before start-up.
    IApplication* GetApplicationInterface();

    const QString& GetProgramFolder() const { return m_programFolder; }
    // The folder the program file lies in; plug-in objects load only from here.
    const QString& GetExecutableFolder() const { return m_exeFolder; }
    const QString& GetProgramFile() const { return m_programFile; }
    const QString& GetTemporaryFolder() const { return m_tempFolder; }
    const QString& GetUnitId() const { return m_unitId; }
    CApplication* GetAutomationRoot() const { return m_automation; }
    IWirelessServer* GetWireless() const { return m_wireless; }
    CMainFrame* GetMainFrame() const { return m_mainFrame; }
    // The frame makes itself the main window first thing in its construction.
    void SetMainFrame(CMainFrame* frame) { m_mainFrame = frame; }
    CShellParts& Parts() const { return *m_parts; }
    HFONT GetNormalFont() const { return m_normalFont; }
    HFONT GetBoldFont() const { return m_boldFont; }
    // The point-type image list, drawn at its first use (a start that shows no point draws
    // none of its images).
    HIMAGELIST GetPointImages();
    // The private clipboard format "Orrindale Object" (as a MIME type on this desktop).
    const QString& GetClipboardFormat() const { return m_clipboardFormat; }
    BOOL& PluginsScanned() { return m_pluginsScanned; }
    const QMap<QString, QString>& PluginClassByName() const { return m_classByName; }
    const QMap<QString, QString>& PluginNameByClass() const { return m_nameByClass; }
    const QMap<QString, int>& PluginImageByClass() const { return m_imageByClass; }
    // NULL until LoadRecentFileList ran.
    CRecentFileList* GetRecentFileList() const { return m_recent.get(); }
    // Registers the plug-in objects of the program folder and lists their classes (the
    // Add New Point dialog's first opening does this).
    void ScanPlugins();
    // A class's text in the plug-in maps: the CLSID without braces, upper case.
    static QString PluginClassText(REFCLSID clsid);
    // What custom points ask of the registered classes: the first need in a
    // run scans, then the class's image (0: none).
    void EnsureScanned() override;
    int ImageIndexOf(REFCLSID clsid) override;

#ifdef ORDL_TEST_HOOKS
    // Tests run the program from their own folder; these point the start-up elsewhere.
    void SetProgramFileForTest(const QString& programFile);
    void SetSingleInstanceFolderForTest(const QString& folder);
#endif

private:
    class Hosts;
    // The running program's file, and the folders taken from it.
    void SetProgramFile(const QString& programFile);
    BOOL HandOffToRunningInstance(const QString& file);
    void ParseCommandLine(const QStringList& args);

    CShellParts m_nullParts;
    CShellParts* m_parts;
    QString m_programFile, m_exeFolder, m_programFolder, m_tempFolder;
    QString m_unitId = QStringLiteral("Local");
    QString m_fileToOpen;
    BOOL m_embedding = FALSE;
    QString m_instanceFolder;
    std::unique_ptr<CSingleInstance> m_instance;
    CApplication* m_automation = nullptr;
    IWirelessServer* m_wireless = nullptr;
    CMainFrame* m_mainFrame = nullptr;
    HFONT m_normalFont = nullptr;
    HFONT m_boldFont = nullptr;
    QString m_clipboardFormat;
    HIMAGELIST m_pointImages = nullptr;
    std::thread m_fontsRead;
    void MakePointImages();
    BOOL m_pluginsScanned = FALSE;
    QMap<QString, QString> m_classByName, m_nameByClass;
    QMap<QString, int> m_imageByClass;
    std::unique_ptr<CRecentFileList> m_recent;
    std::unique_ptr<Hosts> m_hosts;
};
