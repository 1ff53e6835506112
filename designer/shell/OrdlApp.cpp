/*
 * Starts the program, opens and creates its projects, and takes everything down again.
 * InitInstance hands off to a running instance if there is one; otherwise it builds the fonts,
 * registrations, automation root, wireless server and main frame in that order, then loads
 * projects. ExitInstance undoes this from the frame backwards, and the destructor calls it if that
 * has not happened yet. The nested Hosts object receives the calls of projects, sessions and the
 * automation root and forwards them to the application, so it is registered before a project can
 * open. Plug-in classes are recorded later, when a scan calls back RegisterPointClass, and their
 * pictures join the same image list as the built-in point types.
 */
#include "designer/shell/OrdlApp.h"

#include "core/Application.h"
#include "core/PageView.h"
#include "core/QuartoProject.h"
#include "core/Session.h"
#include "core/interfaces/TypeLibrary.h"
#include "designer/shell/FontConfiguration.h"
#include "designer/shell/Icons.h"
#include "designer/shell/MainFrame.h"
#include "designer/shell/ProgramStyle.h"
#include "designer/shell/ProjectWnd.h"
#include "designer/shell/SingleInstance.h"
#include "designer/shell/UiServices.h"
#include "exchange/pathway/DataPathway.h"
#include "exchange/pathway/DataScript.h"
#include "platform/com/ComRuntime.h"
#include "platform/com/Registry.h"
#include "platform/contacts/ContactsServer.h"
#include "platform/mfc/File.h"
#include "platform/mfc/Profile.h"
#include "platform/mfc/Services.h"
#include "platform/mfc/StringTable.h"
#include "resources/designer/DesignerResources.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGuiApplication>

#include <clocale>

namespace {
// Set by the constructor and cleared by the destructor. The free font functions and the static
// queries reach the application through it and must cope with nullptr.
COrdlApp* g_app = nullptr;
constexpr int kVersion[4] = {4, 0, 0, 0};

// The point-type image list's built-in images (index: icon resource).
constexpr UINT kPointTypeIcons[17] = {172, 143, 144, 145, 162, 163, 164, 167, 168,
                                      169, 171, 176, 185, 192, 177, 178, 179};

// The negative height asks for characters 11 units high, not for a cell of that height. The caller
// owns the handle and must pass it to DeleteObject.
HFONT MakeFont(LONG weight) {
    return CreateFont(-11, 0, 0, 0, weight, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, u"Tahoma");
}

std::u16string U16(const QString& s) { return s.toStdU16String(); }
}  // namespace

// ---- free functions ----

QString GetFileVersionString() {
    return QStringLiteral("%1.%2.%3.%4")
        .arg(kVersion[0])
        .arg(kVersion[1])
        .arg(kVersion[2])
        .arg(kVersion[3]);
}

// Reads byte by byte up to a line feed and drops carriage returns wherever they stand. A blank
// line answers TRUE with an empty text, so the end of the file shows only in the FALSE result. For
// example, "a\r\n\nb" gives "a", "", "b" and then FALSE.
BOOL ReadTextFileLine(CFile& file, QString& line) {
    QByteArray bytes;
    bool any = false;
    char c = 0;
    while (file.Read(&c, 1) == 1) {
        any = true;
        if (c == '\r') continue;
        if (c == '\n') {
            line = QString::fromLatin1(bytes);
            return TRUE;
        }
        bytes.append(c);
    }
    // A last line without a line feed still counts. A tail of nothing but carriage returns does
    // not, and leaves the caller's line unchanged.
    if (!any || bytes.isEmpty()) return FALSE;
    line = QString::fromLatin1(bytes);
    return TRUE;
}

// Answers a reference to a static that is filled again on each call while the application has a
// font, so copy the font if it must not change later. Before that, a fallback of the same face and
// size is used.
const QFont& AppNormalFont() {
    static QFont fallback;
    static bool made = false;
    if (COrdlApp* app = COrdlApp::Instance(); app && app->GetNormalFont()) {
        static QFont font;
        font = FontToQFont(app->GetNormalFont());
        return font;
    }
    // The handle is needed just for the conversion and is deleted at once; the QFont stays for
    // later calls.
    if (!made) {
        HFONT font = MakeFont(FW_NORMAL);
        fallback = FontToQFont(font);
        DeleteObject(font);
        made = true;
    }
    return fallback;
}

// Derived again on each call, so it follows the change from the fallback to the application's
// font.
const QFont& AppBoldFont() {
    static QFont font;
    font = AppNormalFont();
    font.setBold(true);
    return font;
}

// ---- the recent-file list ----

CRecentFileList::CRecentFileList(const QString& section, const QString& entryFormat, int size,
                                 int maxDisplayLength)
    : m_section(section), m_format(entryFormat), m_size(size), m_maxDisplay(maxDisplayLength) {}

// A path of exactly m_maxDisplay characters is still shown whole. With the limit of 30 that
// LoadRecentFileList sets, a path of 31 characters shrinks to its file name.
QString CRecentFileList::GetDisplayName(int k) const {
    const QString path = (*this)[k];
    if (path.size() <= m_maxDisplay) return path;
    return QFileInfo(path).fileName();
}

// Puts the newest path first. With room for four, adding C to A, B, C, D gives C, A, B, D, and
// adding E to A, B, C, D gives E, A, B, C. Paths are compared exactly, so two spellings that
// differ in case are two entries.
void CRecentFileList::Add(const QString& path) {
    if (path.isEmpty()) return;
    m_files.removeAll(path);
    m_files.prepend(path);
    while (m_files.size() > m_size) m_files.removeLast();
}

// Changes the list in memory only; WriteList must follow if the change is to last. An index
// outside the list is ignored.
void CRecentFileList::Remove(int k) {
    if (k >= 0 && k < m_files.size()) m_files.removeAt(k);
}

// Entries are numbered from 1 in the profile but from 0 in the list. Blank entries are skipped and
// the later ones move up: with only File1 and File3 filled, they land at positions 0 and 1.
void CRecentFileList::ReadList() {
    m_files.clear();
    for (int i = 1; i <= m_size; ++i) {
        const QString entry = GetProfileString(
            m_section, QString(m_format).replace(QStringLiteral("%d"), QString::number(i)));
        if (!entry.isEmpty()) m_files.append(entry);
    }
}

// Writes all m_size slots, not just the filled ones, so that a list which became shorter does not
// leave old entries behind. The index therefore runs past the end of a short list.
void CRecentFileList::WriteList() const {
    for (int i = 1; i <= m_size; ++i)
        WriteProfileString(m_section,
                           QString(m_format).replace(QStringLiteral("%d"), QString::number(i)),
                           (*this)[i - 1]);
}

// ---- the hosts the model and the automation root call back ----

class COrdlApp::Hosts : public CProjectHost, public CApplicationHost {
public:
    // Sessions and their database reach the program's automation root.
    class Sessions : public CSessionHost {
    public:
        explicit Sessions(COrdlApp* app) : m_app(app) {}
        IDispatch* GetApplication() override { return m_app->GetApplicationInterface(); }
        // ISession.SendToLocal: the Send Sessions dialog, started at once.
        BOOL SendToLocal(CSession* duplicate) override {
            // The caller's reference to the duplicate is given up here in every case, also when an
            // open dialog keeps the Send Sessions dialog from starting and the answer is FALSE.
            if (!duplicate) return FALSE;
            BOOL sent = FALSE;
            if (!IsModalDialogOpen())  // no dialog inside another
                sent = m_app->Parts().RunSendToLocal(duplicate->GetProject(), duplicate);
            if (duplicate) duplicate->ExternalRelease();
            return sent;
        }
        // ISession.SendToClient and SendToAll through the wireless server.
        BOOL SendToClient(CSession& session, const QString& unitId) override {
            // There is no wireless server before InitInstance creates it or after ExitInstance
            // deletes it; the answer is FALSE then.
            return m_app->m_wireless && m_app->m_wireless->SendSessionToUnit(session, unitId);
        }
        BOOL SendToAll(CSession& session) override {
            return m_app->m_wireless && m_app->m_wireless->SendSessionToAll(session);
        }

    private:
        COrdlApp* m_app;
    };

    explicit Hosts(COrdlApp* app) : sessions(app), m_app(app) {}
    // CProjectHost: the open-project map, the application and the database's dispatch are
    // the defaults'.
    QString GetUnitId() override { return m_app->m_unitId; }
    // IProject.Synchronise: the quiet Download Results dialog, not while the main window is
    // disabled (a modal dialog is up).
    BOOL RunQuietDownload(CQuartoProject* project) override {
        if (IsModalDialogOpen()) return FALSE;
        return m_app->Parts().RunQuietDownload(project);
    }
    // The project's data pathway, with the settings of its pathway file (a missing file
    // keeps the defaults).
    CPathwayLink* CreateDataPathway(CQuartoProject* project) override {
        // The new pathway is handed over as a bare pointer, and the host keeps none of its own.
        auto* pathway = new CDataPathway(project);
        pathway->LoadOrSave(FALSE);
        return pathway;
    }
    // CApplicationHost
    QString GetVersionString() override { return GetFileVersionString(); }
    HIMAGELIST GetDesignImageList() override { return m_app->GetPointImages(); }
    // IApplication.MsgBox: a box for the user, the log and a notice inside a data-script event.
    void ShowMessage(const QString& text) override {
        if (!ReportUnattendedScriptMessage(text)) AfxMessageBox(text, MB_ICONINFORMATION);
    }
    // IApplication.Print: a line of the wireless activity log.
    BOOL PrintLine(const QString& text) override {
        return m_app->m_wireless && m_app->m_wireless->LogLine(text);
    }
    CQuartoProject* NewProject(const QString& path) override { return m_app->NewProject(path); }
    CQuartoProject* OpenDocumentFile(const QString& path) override {
        return m_app->OpenDocumentFile(path);
    }

    Sessions sessions;

private:
    COrdlApp* m_app;
};

// ---- construction ----

COrdlApp::COrdlApp(CShellParts* parts)
    : m_parts(parts ? parts : &m_nullParts), m_hosts(new Hosts(this)) {
    // Hosts was given this object while it was still under construction, so its constructor may do
    // no more than store the pointer.
    g_app = this;
    // Custom points ask the application for the plug-in classes.
    SetPointClassList(this);
    // Needs the Qt application object to exist already. The folder found here is the default for
    // the program folder in InitInstance.
    SetProgramFile(QCoreApplication::applicationFilePath());
    SetAppCommandTarget(this);
    OnCommand(ID_HELP_FINDER, [this] { WinHelp(); });
}

COrdlApp::~COrdlApp() {
    // Must come before the members are destroyed: a std::thread that is still joinable at its
    // destruction terminates the process.
    if (m_fontsRead.joinable()) m_fontsRead.join();
    // After a normal exit all three pointers are null and this does nothing; it matters when the
    // object goes away without ExitInstance having run.
    if (m_mainFrame || m_automation || m_wireless) ExitInstance();
    if (m_pointImages) ImageList_Destroy(m_pointImages);
    // The page views borrow this handle, so they are told to forget it before it is deleted.
    if (m_normalFont) CPageView::SetApplicationFont(nullptr);
    if (m_normalFont) DeleteObject(m_normalFont);
    if (m_boldFont) DeleteObject(m_boldFont);
    SetProjectHost(nullptr);
    // Cleared only if still pointing here, so that a registration made by another object since
    // then survives.
    if (GetPointClassList() == this) SetPointClassList(nullptr);
    SetSessionHost(nullptr);
    if (AppCommandTarget() == this) SetAppCommandTarget(nullptr);
    if (g_app == this) g_app = nullptr;
}

COrdlApp* COrdlApp::Instance() noexcept { return g_app; }

// Three signs are checked because no single one covers all cases: the counted modal depth, Qt's
// own active modal widget, and a main frame that has been disabled.
BOOL COrdlApp::IsModalDialogOpen() noexcept {
    if (ModalDepth() > 0 || QApplication::activeModalWidget()) return TRUE;
    CMainFrame* frame = g_app ? g_app->m_mainFrame : nullptr;
    return frame && !frame->isEnabled();
}

// Both folders start out the same. InitInstance may later move m_programFolder by the profile,
// while m_exeFolder stays with the program file and is where plug-ins are looked for.
void COrdlApp::SetProgramFile(const QString& programFile) {
    m_programFile = QFileInfo(programFile).absoluteFilePath();
    m_exeFolder = QFileInfo(m_programFile).absolutePath();
    m_programFolder = m_exeFolder;
}

#ifdef ORDL_TEST_HOOKS
void COrdlApp::SetProgramFileForTest(const QString& programFile) { SetProgramFile(programFile); }

// Has to be called before InitInstance, which creates the single-instance object with this folder.
void COrdlApp::SetSingleInstanceFolderForTest(const QString& folder) { m_instanceFolder = folder; }
#endif

// ---- start-up ----

void COrdlApp::ParseCommandLine(const QStringList& args) {
    // The first argument without a leading dash becomes the file; later ones and unknown dash
    // options are ignored, so "-x a.orp b.orp" opens a.orp. A leading slash does not mark an
    // option, apart from the two words tested, because absolute paths start with one. The list
    // must not contain the program's own path, which would be taken for the file.
    for (const QString& arg : args) {
        const QString low = arg.toLower();
        if (low == QLatin1String("-embedding") || low == QLatin1String("/embedding") ||
            low == QLatin1String("-automation") || low == QLatin1String("/automation")) {
            m_embedding = TRUE;
        } else if (m_fileToOpen.isEmpty() && !arg.startsWith(QLatin1Char('-'))) {
            m_fileToOpen = arg;
        }
    }
}

BOOL COrdlApp::HandOffToRunningInstance(const QString& file) {
    // The running instance raises its window and opens a non-empty name.
    const QString absolute = file.isEmpty() ? file : QFileInfo(file).absoluteFilePath();
    // The name is made absolute because the running instance may have a different working
    // directory. An empty name stays empty, since making it absolute would turn it into a folder.
    return m_instance->SendOpen(absolute);
}

// Answers FALSE when another instance holds the lock and has been sent the file; no frame exists
// then. The order of the steps matters: OpenDocumentFile answers nullptr until the frame is made,
// so projects can load only near the end.
BOOL COrdlApp::InitInstance(const QStringList& args) {
    // 1. Locale of the C runtime as the desktop sets it; numbers in files stay in the C
    //    locale through their own formatting.
    std::setlocale(LC_CTYPE, "");
    // Reading the desktop's fonts takes milliseconds: it goes on beside the registrations
    // and the frame's construction until the first text needs them (the font database may
    // be used from any thread; the locale is set before). Its configuration files may be
    // being read already, from main.
    if (!m_fontsRead.joinable() && qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        m_fontsRead = std::thread([] {
            WaitForFontConfiguration();
            // The result is dropped; the call is made because it forces the font database to load.
            QFontDatabase::families();
        });
    // Every handheld connected to the wireless server takes a descriptor.
    RaiseOpenFileLimit();
    // The hosts are set before the first project can be opened, as projects and sessions call back
    // through them.
    SetProjectHost(m_hosts.get());
    SetSessionHost(&m_hosts->sessions);
    RegisterDesignerStrings();
    SetMessageBoxCaption(LoadString(IDS_MAINFRAME));
    // The settings written from here to the end of the registrations are saved together
    // once they are done (a start that changes nothing writes nothing).
    CRegistryBatch registrations;
    // 2-3. The registry key is fixed by the profile functions; the program folder may be
    //      moved by "PathX" (examples, template, help), plug-ins never.
    m_programFolder = GetProfileString(QString(), QStringLiteral("PathX"), m_exeFolder);
    // Records the folder in use; without a "PathX" entry this is the folder of the program file.
    WriteProfileString(QString(), QStringLiteral("Path"), m_programFolder);
    // 4.
    m_tempFolder = QDir::tempPath();
    if (m_tempFolder.isEmpty()) m_tempFolder = m_programFolder;
    // 5.
    ParseCommandLine(args);
    // 6. Single instance.
    m_instance = std::make_unique<CSingleInstance>(m_instanceFolder);
    // If the lock cannot be used at all, TryLock is skipped and the program starts without the
    // single-instance check.
    if (m_instance->IsUsable() && !m_instance->TryLock()) {
        HandOffToRunningInstance(m_fileToOpen);
        m_instance.reset();
        return FALSE;
    }
    // The handler is set before the frame exists, hence the test: a request that arrives too early
    // is dropped.
    m_instance->SetHandler([this](const QString& name) {
        if (m_mainFrame) m_mainFrame->OnCopyData(kHandOffMagic, name);
    });
    // 7.
    InitFontsAndImages();
    // 8.
    const QString project = QStringLiteral("ORDL.Project");
    // Only the project type is forced. The three data types below leave an extension alone that
    // already belongs to another program.
    RegisterFileType(QStringLiteral(".orp"), project, QStringLiteral("Orrindale Project"),
                     IDI_PROJECT_FILE, TRUE);
    RegisterFileType(QStringLiteral(".orr"), QStringLiteral("ORDL.DataPathway"),
                     QStringLiteral("Orrindale Data Pathway"), IDI_DATA_FILE, FALSE);
    RegisterFileType(QStringLiteral(".ori"), QStringLiteral("ORDL.DataIndex"),
                     QStringLiteral("Orrindale Database Index"), IDI_DATA_FILE, FALSE);
    RegisterFileType(QStringLiteral(".ord"), QStringLiteral("ORDL.DataStore"),
                     QStringLiteral("Orrindale Database Store"), IDI_DATA_FILE, FALSE);
    // 9.
    m_clipboardFormat = QStringLiteral("application/x-orrindale-object");
    // 10. The automation server entries and the type library.
    CApplication::RegisterProgId();
    RegisterOrdlTypeLibrary(U16(m_programFile).c_str());
    // The address book the Outlook point reads, answering as "Outlook.Application".
    RegisterContactsServer();
    // 11. Plug-in objects come only from the program file's own folder.
    SetTrustedLibraryFolders({QFile::encodeName(m_exeFolder).toStdString()});
    // This step registers the plug-ins without listing them. Their names and pictures are
    // collected when ScanPlugins runs.
    if (IPointPluginHost* host = m_parts->PluginHost()) {
        host->RegisterPointCategory(TRUE);
        host->RegisterPointPlugins(m_exeFolder, TRUE);
    }
    registrations.Save();
    // 12.
    m_pluginsScanned = FALSE;
    // 13.
    m_automation = new CApplication();
    m_automation->SetHost(m_hosts.get());
    // 14.
    m_wireless = m_parts->CreateWirelessServer();
    // 15.
    // The frame's first text needs the font configuration: waiting for its reading here
    // keeps the font database from reading it a second time beside it.
    WaitForFontConfiguration();
    m_mainFrame = new CMainFrame(this);
    // The frame runs the automation root's timers, so ExitInstance must take this pointer back
    // before it deletes the frame.
    m_automation->SetTimerHost(m_mainFrame);
    m_mainFrame->show();
    // 16-17.
    AutoLoadProjects();
    // Comes after the automatic loading on purpose of order: m_recent is still null while those
    // projects open, so they do not push the user's own entries out of the list.
    LoadRecentFileList();
    // 18-20.
    if (m_embedding) return TRUE;
    // A start for automation has already returned above, so it opens no file from the command line
    // and shows no welcome.
    if (!m_fileToOpen.isEmpty())
        OpenDocumentFile(QFileInfo(m_fileToOpen).absoluteFilePath());
    else if (GetProfileInt(QString(), QStringLiteral("Show Welcome"), 1) != 0)
        PostCommand(m_mainFrame, ID_WELCOME);
    return TRUE;
}

// Each part is cleared as it goes, so a second call finds nothing left to do.
int COrdlApp::ExitInstance() {
    if (m_mainFrame) {
        CMainFrame* frame = m_mainFrame;
        // Cleared before the deletion, so that code reached while the frame is being destroyed
        // finds no frame instead of a half-destroyed one.
        m_mainFrame = nullptr;
        if (m_automation) m_automation->SetTimerHost(nullptr);
        delete frame;
    }
    if (m_automation) {
        m_automation->SetHost(nullptr);
        m_automation->Shutdown();
        m_automation = nullptr;
    }
    if (m_wireless) {
        // The server goes back to the object that created it, so m_parts must live at least until
        // here.
        m_parts->DeleteWirelessServer(m_wireless);
        m_wireless = nullptr;
    }
    // The instance object goes last, after the frame, the automation root and the server have been
    // shut down.
    m_instance.reset();
    return 0;
}

// Makes only the fonts; the point images wait until GetPointImages is first asked. Existing
// handles are kept, so calling it again leaks nothing.
void COrdlApp::InitFontsAndImages() {
    if (!m_normalFont) m_normalFont = MakeFont(FW_NORMAL);
    if (!m_boldFont) m_boldFont = MakeFont(FW_BOLD);
    CPageView::SetApplicationFont(m_normalFont);
    InstallProgramStyle();
}

// The list belongs to the application, which destroys it in its destructor; callers must not. The
// answer is null if no list could be created, and the next call tries again.
HIMAGELIST COrdlApp::GetPointImages() {
    if (!m_pointImages) MakePointImages();
    return m_pointImages;
}

void COrdlApp::MakePointImages() {
    // Tries 32-bit colour, then 16-bit, then the default depth. The list starts with room for the
    // 17 built-in images and grows by one for each plug-in picture.
    m_pointImages = ImageList_Create(16, 16, ILC_COLOR32 | ILC_MASK, 17, 1);
    if (!m_pointImages) m_pointImages = ImageList_Create(16, 16, ILC_COLOR16 | ILC_MASK, 17, 1);
    if (!m_pointImages) m_pointImages = ImageList_Create(16, 16, ILC_MASK, 17, 1);
    if (!m_pointImages) return;
    // The order of the table fixes the image indices, which the overlays below and the recorded
    // plug-in indices rely on. The list copies each picture, so the icon is destroyed right away.
    for (UINT icon : kPointTypeIcons) {
        HICON h = CreateIconFromImage(DrawIconResource(icon, 16));
        ImageList_AddIcon(m_pointImages, h);
        DestroyIcon(h);
    }
    // Image 0 becomes overlay 1, and the last three images, 14 to 16 (icons 177 to 179), become
    // overlays 2 to 4. Inserting an icon earlier in the table would shift these numbers.
    ImageList_SetOverlayImage(m_pointImages, 0, 1);
    ImageList_SetOverlayImage(m_pointImages, 14, 2);
    ImageList_SetOverlayImage(m_pointImages, 15, 3);
    ImageList_SetOverlayImage(m_pointImages, 16, 4);
}

// Writes the extension, the description, the icon and the open command in turn and stops at the
// first failure; what was written before it stays.
BOOL COrdlApp::RegisterFileType(const QString& ext, const QString& progId,
                                const QString& description, int iconNumber, BOOL force) {
    // The minus sign marks the number as a resource identifier, not as a position among the file's
    // icons.
    const QString icon = QStringLiteral("\"%1\",-%2").arg(m_programFile).arg(iconNumber);
    // Both values go in through one arg call, which does not look at inserted text again. The
    // literal %1 therefore survives as the place for the file name; two chained calls would
    // replace it. A program at /opt/ordl gives "/opt/ordl" "%1".
    const QString command =
        QStringLiteral("\"%1\" \"%2\"").arg(m_programFile, QStringLiteral("%1"));
    if (!force) {
        // An extension with no owner, or with this type as its owner in whatever case, is written
        // again.
        std::u16string current;
        if (RegReadString(HKEY_CLASSES_ROOT, U16(ext), u"", &current) && !current.empty() &&
            QString::fromStdU16String(current).compare(progId, Qt::CaseInsensitive) != 0)
            return FALSE;  // the extension belongs to another program
    }
    if (!RegWriteString(HKEY_CLASSES_ROOT, U16(ext), u"", U16(progId))) return FALSE;
    if (!RegWriteString(HKEY_CLASSES_ROOT, U16(progId), u"", U16(description))) return FALSE;
    if (!RegWriteString(HKEY_CLASSES_ROOT, U16(progId + QStringLiteral("\\DefaultIcon")), u"",
                        U16(icon)))
        return FALSE;
    return RegWriteString(HKEY_CLASSES_ROOT, U16(progId + QStringLiteral("\\shell\\open\\command")),
                          u"", U16(command));
}

void COrdlApp::AutoLoadProjects() {
    const QString section = QStringLiteral("AutoLoad");
    const int count = int(GetProfileInt(section, QStringLiteral("Count"), 0));
    const BOOL minimize = GetProfileInt(section, QStringLiteral("Minimize"), 1) != 0;
    for (int i = 1; i <= count; ++i) {
        // The number is padded to three digits, as in Project001. A blank entry is skipped without
        // ending the loop, so gaps in the numbering do no harm.
        const QString entry = GetProfileString(section, QString::asprintf("Project%.3i", i));
        if (entry.isEmpty()) continue;
        CQuartoProject* project = OpenDocumentFile(entry);
        // A project that fails to open has already shown its message; the remaining ones are still
        // tried.
        if (!project || !minimize || !m_mainFrame) continue;
        if (CChildWnd* wnd = m_mainFrame->FindChild<CProjectWnd>(project)) wnd->showMinimized();
    }
}

void COrdlApp::LoadRecentFileList() {
    m_recent =
        std::make_unique<CRecentFileList>(QStringLiteral("MRU"), QStringLiteral("File%d"), 4, 30);
    m_recent->ReadList();
    // ReadList leaves out blanks, so an empty first entry means the whole list is empty. The
    // examples are then added one by one to the front, which puts Courier.orp first and
    // SalesForce.orp last.
    if ((*m_recent)[0].isEmpty()) {
        for (const char* name : {"SalesForce.orp", "Breathalyser.orp", "Courier.orp"})
            m_recent->Add(m_programFolder + QStringLiteral("/Examples/") +
                          QString::fromLatin1(name));
    }
    // Writing back at once stores the examples and closes gaps that ReadList skipped.
    m_recent->WriteList();
}

CQuartoProject* COrdlApp::OpenDocumentFile(const QString& pathIn) {
    QString path = pathIn;
    // A session index, session data or pathway file opens its project.
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    // The extension is compared in lower case and replaced, so /data/Survey.ORI opens
    // /data/Survey.orp. Other extensions pass unchanged.
    if (dot > 0) {
        const QString ext = path.mid(dot).toLower();
        if (ext == QLatin1String(".ori") || ext == QLatin1String(".ord") ||
            ext == QLatin1String(".orr"))
            path = path.left(dot) + QStringLiteral(".orp");
    }
    if (!m_mainFrame) return nullptr;
    // A project that is already open is not loaded twice: its window comes to the front and the
    // same object is answered.
    if (CQuartoProject* open = m_mainFrame->FindOpenProject(path)) {
        if (CChildWnd* wnd = m_mainFrame->FindChild<CProjectWnd>(open)) wnd->BringToTop();
        return open;
    }
    auto* project = new CQuartoProject();
    // The project is reference counted, so a failed one is detached and released instead of
    // deleted.
    if (!project->Open(path)) {
        AfxMessageBox(IDS_OPEN_FAILED, MB_ICONWARNING);
        project->Detach();
        project->ExternalRelease();
        return nullptr;
    }
    auto* wnd = new CProjectWnd(m_mainFrame, project);
    wnd->Create();
    if (m_recent) {
        // The adjusted path is stored, so the list names the project even when one of its data
        // files was asked for.
        m_recent->Add(path);
        m_recent->WriteList();
    }
    return project;
}

CQuartoProject* COrdlApp::NewProject(const QString& path) {
    if (!m_mainFrame) return nullptr;
    auto* project = new CQuartoProject();
    // The template is used unless the profile turns it off or Shift is held down.
    if (GetProfileInt(QStringLiteral("Design"), QStringLiteral("Use Template"), 1) != 0 &&
        !Ui().IsShiftDown()) {
        const QString templ =
            GetProfileString(QStringLiteral("Design"), QStringLiteral("Template Project"),
                             m_programFolder + QStringLiteral("/Examples/Template.orp"));
        // An unreadable template leaves the project empty; the failure was reported.
        if (QFileInfo::exists(templ)) project->Open(templ);
    }
    // Runs after the template has been read, and also without one. Save takes no path of its own,
    // so the new one has to be given here first.
    project->InitNew(path);
    // Saved before the window and the recent-file entry are made, so a path that cannot be written
    // leaves neither behind.
    if (!project->Save()) {
        project->Detach();
        project->ExternalRelease();
        AfxMessageBox(IDS_NEW_PROJECT_FAILED, MB_ICONWARNING);
        return nullptr;
    }
    if (m_recent) {
        m_recent->Add(path);
        m_recent->WriteList();
    }
    auto* wnd = new CProjectWnd(m_mainFrame, project);
    wnd->Create();
    // The flag is set before the properties command is posted, so it is in place when the window
    // handles that command.
    wnd->NewProjectFlag() = TRUE;
    PostCommand(wnd, ID_PROJECT_PROPERTIES);
    return project;
}

void COrdlApp::WinHelp() {
    if (m_mainFrame) PostCommand(m_mainFrame, ID_HELP_FINDER);
}

// StringFromGUID2 writes 38 characters and a terminating null, which fit in the 40. Taking 36 from
// position 1 removes the braces, and upper case makes the text usable as a key in the class maps.
QString COrdlApp::PluginClassText(REFCLSID clsid) {
    OLECHAR text[40] = {};
    StringFromGUID2(clsid, text, 40);
    return QString::fromUtf16(text).mid(1, 36).toUpper();
}

void COrdlApp::EnsureScanned() {
    if (!m_pluginsScanned) ScanPlugins();
}

// Does not start a scan. A class that has not been recorded answers 0, the first built-in image,
// just like one without a picture.
int COrdlApp::ImageIndexOf(REFCLSID clsid) {
    return m_imageByClass.value(PluginClassText(clsid), 0);
}

void COrdlApp::ScanPlugins() {
    // Set before the work starts, so that a call of EnsureScanned during the enumeration does not
    // begin a second scan. It also stays set when there is no plug-in host.
    m_pluginsScanned = TRUE;
    if (IPointPluginHost* host = m_parts->PluginHost()) {
        host->RegisterPointPlugins(m_exeFolder, TRUE);
        host->EnumeratePointPlugins(this);
    }
}

void COrdlApp::RegisterPointClass(REFCLSID clsid) noexcept {
    try {
        LPOLESTR type = nullptr;
        QString name;
        // The string is allocated by the call and must be freed with CoTaskMemFree. Without a
        // registered type the name stays empty and the class is still recorded.
        if (SUCCEEDED(OleRegGetUserType(clsid, USERCLASSTYPE_SHORT, &type)) && type) {
            name = QString::fromUtf16(type);
            CoTaskMemFree(type);
        }
        // The prefix has to go first for the next comparison to match: "ORDL.Snapwell" becomes
        // "Snapwell" and then "Camera".
        if (name.startsWith(QLatin1String("ORDL."))) name = name.mid(5);
        if (name == QLatin1String("Snapwell")) name = QStringLiteral("Camera");
        const QString id = PluginClassText(clsid);
        m_classByName.insert(name, id);
        m_nameByClass.insert(id, name);
        // Image 0 is entered first, so the class has a valid index even if no picture is found
        // below.
        m_imageByClass.insert(id, 0);
        // A plug-in's image is a PNG beside its object, of the same base name.
        std::u16string server;
        if (RegReadString(HKEY_CLASSES_ROOT,
                          U16(QStringLiteral("CLSID\\{%1}\\InprocServer32").arg(id)), u"",
                          &server)) {
            // Only the last suffix is exchanged: /opt/ordl/cam.v2.so leads to
            // /opt/ordl/cam.v2.png.
            const QFileInfo so(QString::fromStdU16String(server));
            const QImage image(so.absolutePath() + QLatin1Char('/') + so.completeBaseName() +
                               QStringLiteral(".png"));
            // Asking for the list here creates it if needed, with the built-in images ahead of the
            // plug-in's. Once all 17 of them are in, the first plug-in picture gets index 17.
            if (!image.isNull() && GetPointImages()) {
                HICON h = CreateIconFromImage(
                    image.scaled(16, 16, Qt::KeepAspectRatio, Qt::SmoothTransformation));
                const int index = ImageList_AddIcon(m_pointImages, h);
                DestroyIcon(h);
                // A failed addition gives -1, and the class then keeps image 0.
                if (index >= 0) m_imageByClass.insert(id, index);
            }
        }
    } catch (...) {
        // A class that cannot be recorded is left out of the list.
    }
}

// The reference added here belongs to the caller, who must release it. The answer is null before
// InitInstance creates the automation root and after ExitInstance shuts it down.
IApplication* COrdlApp::GetApplicationInterface() {
    if (!m_automation) return nullptr;
    IApplication* app = m_automation->GetIApplication();
    app->AddRef();
    return app;
}
