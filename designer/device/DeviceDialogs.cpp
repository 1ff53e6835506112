/*
 * Runs the exchanges between the desktop and a connected handheld: sending sessions, assigning a
 * Unit ID, installing a project and downloading results. The dialogs share one base that owns the
 * link and a timer; StartExchange connects, sets m_state to 0 and starts the timer, and ticks call
 * the dialog's Step, which does a small piece of work and moves m_state on. Software is checked
 * first, since the later states need it on the handheld. Stop ends both timer and link, so
 * whatever needs the link must come before it. The free functions at the end run the dialogs
 * modally.
 */
#include "designer/device/DeviceDialogs.h"

#include "core/QuartoProject.h"
#include "core/Session.h"
#include "core/SessionDatabase.h"
#include "designer/shell/Icons.h"
#include "designer/shell/OrdlApp.h"
#include "designer/shell/UiServices.h"
#include "exchange/device/VersionText.h"
#include "exchange/pathway/DataPathway.h"
#include "platform/com/Registry.h"
#include "platform/mfc/Archive.h"
#include "platform/mfc/File.h"
#include "platform/mfc/Profile.h"
#include "platform/mfc/Services.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QSaveFile>
#include <QShowEvent>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdio>
#include <map>
#include <set>
#include <tuple>

namespace {

const char kNoActiveSync[] =
    "Unable to connect to a mobile device.  Please ensure that you have Microsoft ActiveSync "
    "installed on this computer.  Microsoft ActiveSync is required for communications with the "
    "mobile device.";
const char kAskUnitId[] =
    "This unit has not been assigned a unique ID name yet.  A Unit ID name must be assigned "
    "before any projects can be installed.  Would you like to assign one now?";
// %1 takes the desktop's version and %2 the handheld's, or "Unknown" when none was read.
const char kAskInstall[] =
    "The Orrindale software does not appear to be installed on this mobile device, or there is "
    "an outdated version installed.\n\nLocal Version:\t%1\nPocket PC Version:\t%2\n\nWould you "
    "like to install the latest version now?";
// Said when the handheld software cannot be installed from this computer; %1 says why.
const char kNoInstaller[] =
    "The Orrindale software cannot be installed on the mobile device: %1\n\nThe installer "
    "and the MobileSetup folder are set up with the program (make install or make run).";

QString UnitKey() { return QString::fromLatin1(kHandheldUnitKey); }
// Joins the Unit key and a value name with a backslash, the form in which the link's registry
// calls here take a value.
QString UnitPath(const char* name) { return UnitKey() + u'\\' + QString::fromLatin1(name); }
// The handheld's helper calls are addressed to its Unit key.
QString UnitTarget() { return u'\\' + UnitKey(); }

// Falls back to the folder of the running executable when there is no application object.
QString ProgramFolder() {
    if (COrdlApp* app = COrdlApp::Instance()) return app->GetProgramFolder();
    return QCoreApplication::applicationDirPath();
}

// The system's temporary folder serves when there is no application object or it names no folder.
QString TemporaryFolder() {
    if (COrdlApp* app = COrdlApp::Instance())
        if (!app->GetTemporaryFolder().isEmpty()) return app->GetTemporaryFolder();
    return QDir::tempPath();
}

// Gives back one reference; null is accepted, so results of LoadSession can be passed unchecked.
void Release(CSession* s) {
    if (s) s->ExternalRelease();
}

// Compares field by field from the year down, so 31 January comes before 1 February although its
// day is larger. The day of the week is left out: ParseTime sets it to 0, and it must not make a
// stamp read from the file differ from the same time in a session.
bool Earlier(const SYSTEMTIME& a, const SYSTEMTIME& b) {
    const auto key = [](const SYSTEMTIME& t) {
        return std::tuple(t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond,
                          t.wMilliseconds);
    };
    return key(a) < key(b);
}

// Equal when neither is earlier, which ignores the day of the week as Earlier does.
bool SameTime(const SYSTEMTIME& a, const SYSTEMTIME& b) { return !Earlier(a, b) && !Earlier(b, a); }

// For each session a download took, the LastSaved the handheld had given it, as it came: a
// download that failed part-way leaves the handheld its files, and the next one brings the
// sessions taken already again. One that comes with the stamp it came with before was taken
// (whatever the two clocks say); one the handheld saved again since comes with another. Kept
// in a file of its own beside the project's session files (whose layout outside readers
// know), rewritten whole through a temporary file. A line: "{GUID}" TAB the stamp as
// "yyyy-mm-dd hh:mm:ss.zzz".
class CTakenStamps {
public:
    // Replaces the project's extension: "/data/study.x" gives "/data/study.taken". A dot in a
    // folder name, as in "/a.b/study", or at the start of the file name is not taken for an
    // extension.
    explicit CTakenStamps(const QString& projectPath) {
        QString base = projectPath;
        const qsizetype dot = base.lastIndexOf(u'.');
        const qsizetype slash = base.lastIndexOf(u'/');
        if (dot > 0 && dot > slash + 1) base.truncate(dot);
        m_path = base + QStringLiteral(".taken");
        QByteArray bytes;
        // With no path, or a file that is absent, refused or too large, the object starts without
        // stamps, and AlreadyTaken goes by the store instead.
        if (projectPath.isEmpty() ||
            ReadRegularFile(m_path, kMaxBytes, &bytes) != FileRefusal::none)
            return;
        const QList<QByteArray> lines = bytes.split('\n');
        // Without the expected first line the whole file is ignored; further down, a line that
        // cannot be read is skipped on its own.
        if (lines.isEmpty() || lines[0].trimmed() != kMagic) return;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QList<QByteArray> f = lines[i].trimmed().split('\t');
            GUID g;
            SYSTEMTIME t{};
            if (f.size() == 2 && GuidFromStringA(f[0].toStdString(), &g) && ParseTime(f[1], &t))
                m_stamps[f[0].toUpper()] = t;
        }
    }
    // The pointer leads into the map and stays good until Save erases the entry; null means no
    // stamp is known.
    const SYSTEMTIME* Find(const GUID& g) const {
        const auto it = m_stamps.find(Key(g));
        return it == m_stamps.end() ? nullptr : &it->second;
    }
    // Also marks the session as seen, so Save keeps the stamp even when the store does not hold
    // the session.
    void Set(const GUID& g, const SYSTEMTIME& t) {
        m_stamps[Key(g)] = t;
        m_seen.insert(Key(g));
    }
    // Protects a stamp that exists already without adding or changing one.
    void Seen(const GUID& g) { m_seen.insert(Key(g)); }
    // Written again, keeping the stamps of the sessions the store holds and of those this
    // download brought; FALSE when the file could not be written.
    bool Save(CSessionDatabase* store) {
        // Call this after the sessions of a download have been reported through Set or Seen: a
        // stamp neither reported nor backed by the store is dropped here.
        QByteArray out = kMagic + '\n';
        for (auto it = m_stamps.begin(); it != m_stamps.end();) {
            GUID g;
            const bool keep =
                m_seen.count(it->first) || (store && GuidFromStringA(it->first.toStdString(), &g) &&
                                            store->FindSession(g) >= 0);
            if (!keep) {
                // erase returns the next entry, so the iterator moves on by ++ only when an entry
                // is kept.
                it = m_stamps.erase(it);
                continue;
            }
            // The fields are padded with zeros, as in "2024-03-05 09:07:02.045"; ParseTime reads
            // them as decimal, so "045" comes back as 45.
            const SYSTEMTIME& t = it->second;
            out += it->first + '\t' +
                   QStringLiteral("%1-%2-%3 %4:%5:%6.%7")
                       .arg(t.wYear, 4, 10, QChar('0'))
                       .arg(t.wMonth, 2, 10, QChar('0'))
                       .arg(t.wDay, 2, 10, QChar('0'))
                       .arg(t.wHour, 2, 10, QChar('0'))
                       .arg(t.wMinute, 2, 10, QChar('0'))
                       .arg(t.wSecond, 2, 10, QChar('0'))
                       .arg(t.wMilliseconds, 3, 10, QChar('0'))
                       .toLatin1() +
                   '\n';
            ++it;
        }
        // With no stamps left the file is removed; one that never existed counts as success.
        if (m_stamps.empty()) return !QFile::exists(m_path) || QFile::remove(m_path);
        QSaveFile f(m_path);
        if (!f.open(QIODevice::WriteOnly)) return false;
        // The result of write is not tested because commit reports an earlier write error and then
        // leaves the old file in place.
        f.write(out);
        return f.commit();
    }

private:
    // 64 MiB; a larger file is refused unread.
    static constexpr uint64_t kMaxBytes = 64ull << 20;
    static inline const QByteArray kMagic = QByteArrayLiteral("ORDL taken sessions 1");
    // The one spelling of a GUID used in both the map and the set.
    static QByteArray Key(const GUID& g) {
        return QByteArray::fromStdString(GuidToStringA(g)).toUpper();
    }
    // The %c after the seven numbers catches trailing text: "... 09:07:02.045x" gives 8
    // conversions instead of 7 and is refused. Zeros pass in any field, so an all-zero time can be
    // written and read back. *t is set only on success.
    static bool ParseTime(const QByteArray& text, SYSTEMTIME* t) {
        int v[7];
        char tail = 0;
        if (std::sscanf(text.constData(), "%d-%d-%d %d:%d:%d.%d%c", &v[0], &v[1], &v[2], &v[3],
                        &v[4], &v[5], &v[6], &tail) != 7)
            return false;
        // Upper bounds in the order of the fields. Together with the test for negative numbers
        // they ensure that the casts to WORD below lose nothing.
        const int hi[7] = {30827, 12, 31, 23, 59, 59, 999};
        for (int i = 0; i < 7; ++i)
            if (v[i] < 0 || v[i] > hi[i]) return false;
        *t = SYSTEMTIME{WORD(v[0]), WORD(v[1]), 0,          WORD(v[2]),
                        WORD(v[3]), WORD(v[4]), WORD(v[5]), WORD(v[6])};
        return true;
    }
    QString m_path;
    // Stamps by GUID text, from the file and from this download.
    std::map<QByteArray, SYSTEMTIME> m_stamps;
    // GUIDs this download brought; never filled from the file.
    std::set<QByteArray> m_seen;
};

// TRUE when the session was taken already: it came before with the stamp it has now. A
// session taken before its stamp was kept counts as taken when the store holds it saved
// there no earlier than the handheld last saved it.
bool AlreadyTaken(CSessionDatabase* store, const CTakenStamps& stamps, const CSession& session) {
    // A known stamp decides alone. When it differs, the handheld has saved the session again, and
    // the store's time is not asked.
    if (const SYSTEMTIME* came = stamps.Find(session.GetGuid()))
        return SameTime(*came, session.GetLastSaved());
    const int at = store ? store->FindSession(session.GetGuid()) : -1;
    if (at < 0) return false;
    CSession* kept = store->LoadSession(at);
    // Equal times count as taken: a copy saved here at 10:00 covers a handheld save of 10:00 but
    // not one of 10:05. A copy that does not load counts as not taken.
    const bool taken = kept && !Earlier(kept->GetLastSaved(), session.GetLastSaved());
    Release(kept);
    return taken;
}

}  // namespace

// ---- the common part ----

CDeviceDialog::CDeviceDialog(QWidget* parent, const QString& title, bool progress, UINT icon)
    : QDialog(parent),
      m_status(new QLabel(this)),
      m_cancel(new QPushButton(QStringLiteral("Cancel"), this)),
      m_timer(new QTimer(this)) {
    setWindowTitle(title);
    QIcon big;
    for (int size : {16, 32, 48}) big.addPixmap(QPixmap::fromImage(DrawIconResource(icon, size)));
    setWindowIcon(big);
    auto* layout = new QVBoxLayout(this);
    m_status->setMinimumWidth(280);
    m_status->setWordWrap(true);  // a long status takes another line, never cut off
    layout->addWidget(m_status);
    // Without a bar m_progress is not set here, and Advance does nothing.
    if (progress) {
        m_progress = new QProgressBar(this);
        m_progress->setTextVisible(false);
        layout->addWidget(m_progress);
    }
    m_timer->setInterval(kTimerMs);
    QObject::connect(m_timer, &QTimer::timeout, this, [this] { Tick(); });
    // Cancel is only connected here; the derived dialogs put it into their own button rows. It
    // takes the same way as Escape and closing the window, through reject().
    QObject::connect(m_cancel, &QPushButton::clicked, this, [this] { reject(); });
}

CDeviceDialog::~CDeviceDialog() { m_timer->stop(); }

// Until the link is connected the ticks pass without effect, which is the wait shown as "Looking
// for device...". A step may open a message box with an event loop of its own; m_inStep keeps a
// tick that arrives then from starting a second step inside the first.
void CDeviceDialog::Tick() {
    if (m_inStep || !m_link.IsConnected()) return;
    m_inStep = true;
    Step();
    m_inStep = false;
}

QString CDeviceDialog::Status() const { return m_status->text(); }
bool CDeviceDialog::IsRunning() const { return m_timer->isActive(); }

// quiet leaves out only the message; the result is the same.
BOOL CDeviceDialog::Connect(bool quiet) {
    if (m_link.Connect()) return TRUE;
    // A start refused while the library is loaded leaves it loaded: let it go.
    m_link.Disconnect();
    if (!quiet) AfxMessageBox(QString::fromLatin1(kNoActiveSync), MB_OK | MB_ICONEXCLAMATION);
    return FALSE;
}

void CDeviceDialog::StartTimer() { m_timer->start(); }

// Leaves m_state and the status text alone, so callers set their final text themselves.
void CDeviceDialog::Stop() {
    m_timer->stop();
    m_link.Disconnect();
}

void CDeviceDialog::SetStatus(const QString& text) { m_status->setText(text); }

void CDeviceDialog::Advance(int by) {
    if (m_progress) m_progress->setValue(m_progress->value() + by);
}

// Reads from the handheld's registry, so it has to be called before Stop. The cast is needed
// because ReadRegString is not callable on a const link.
QString CDeviceDialog::UnitValue(const char* name) const {
    return const_cast<CDeviceLink&>(m_link).ReadRegString(UnitPath(name));
}

// Keeps the version read in m_version, which the status line and the install question use later. A
// handheld version equal to or newer than the desktop's will do. With shiftCountsAsMissing,
// holding Shift empties the version and so forces the install question.
BOOL CDeviceDialog::SoftwareFound(bool shiftCountsAsMissing) {
    m_version = UnitValue("Version");
    if (shiftCountsAsMissing && Ui().IsShiftDown()) m_version.clear();
    return !m_version.isEmpty() && CompareVersionText(m_version, GetFileVersionString()) >= 0;
}

// Keeps the ID in m_unitId; Send Sessions compares the sessions' own IDs with it.
BOOL CDeviceDialog::UnitIdFound() {
    m_unitId = UnitValue("ID");
    return !m_unitId.isEmpty();
}

// On failure only the timer stops and the link stays open, so the caller may still install the
// software over it. The caller must then either disconnect or start the timer again.
BOOL CDeviceDialog::SoftwareStep(bool shiftCountsAsMissing) {
    SetStatus(QStringLiteral("Checking for software..."));
    if (!SoftwareFound(shiftCountsAsMissing)) {
        m_timer->stop();
        SetStatus(QStringLiteral("No software found."));
        return FALSE;
    }
    SetStatus(QStringLiteral("Found version: ") + m_version);
    return TRUE;
}

// Unlike SoftwareStep, a failure here ends the link too; the caller need not disconnect.
BOOL CDeviceDialog::UnitIdStep() {
    SetStatus(QStringLiteral("Checking Unit ID..."));
    if (!UnitIdFound()) {
        Stop();
        SetStatus(QStringLiteral("No Unit ID found."));
        return FALSE;
    }
    SetStatus(QStringLiteral("Found ID: ") + m_unitId);
    return TRUE;
}

// Sets the state back to 0, so a repeated start checks the software and what follows it again.
BOOL CDeviceDialog::StartExchange(bool quiet) {
    if (!Connect(quiet)) return FALSE;
    m_state = 0;
    SetStatus(QStringLiteral("Looking for device..."));
    StartTimer();
    return TRUE;
}

// TRUE means an exchange was running and has been ended, with the dialog left open. IsLoaded is
// asked rather than IsConnected, so that waiting for a device can be cancelled too.
BOOL CDeviceDialog::CancelExchange() {
    if (!m_link.IsLoaded()) return FALSE;
    Stop();
    SetStatus(QStringLiteral("Aborted."));
    m_cancel->setText(QStringLiteral("Close"));
    return TRUE;
}

// The first press during an exchange stops it; with nothing running the dialog closes.
void CDeviceDialog::reject() {
    if (!CancelExchange()) QDialog::reject();
}

// Queued, so that the dialog ends only after the running Step or showEvent has returned. Code
// after the call still runs, and done() does not pass through reject(), so no cancelling takes
// place.
void CDeviceDialog::PostResult(int result) {
    QMetaObject::invokeMethod(
        this, [this, result] { done(result); }, Qt::QueuedConnection);
}

// ---- Send Sessions ----

CSendSessionsDlg::CSendSessionsDlg(CQuartoProject* project, BOOL startAtOnce, QWidget* parent)
    : CDeviceDialog(parent, QStringLiteral("Send Sessions"), true, IDI_TASK_INSTALL),
      m_project(project),
      m_startAtOnce(startAtOnce),
      m_match(new QCheckBox(QStringLiteral("Only send sessions whose Unit ID matches the "
                                           "Pocket PC's"),
                            this)),
      m_send(new QPushButton(QStringLiteral("Send"), this)) {
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_send);
    buttons->addWidget(m_cancel);
    // Index 0 puts the check box above the status label that the base added first.
    static_cast<QVBoxLayout*>(layout())->insertWidget(0, m_match);
    static_cast<QVBoxLayout*>(layout())->addLayout(buttons);
    m_match->setChecked(
        GetProfileInt(QStringLiteral("Export"), QStringLiteral("Match UnitID"), 0) != 0);
    QObject::connect(m_send, &QPushButton::clicked, this, [this] { Send(); });
}

// The dialog holds one reference to each session still in its two lists; what was sent has been
// released already.
CSendSessionsDlg::~CSendSessionsDlg() {
    for (CSession* s : m_sessions) Release(s);
    for (CSession* s : m_kept) Release(s);
}

// Takes over the caller's reference instead of adding one. Null is ignored.
void CSendSessionsDlg::AddSession(CSession* session) {
    if (session) m_sessions.push_back(session);
}

// Counts what has not been sent: sessions still waiting and those kept for other Unit IDs. 0
// therefore means that nothing is left over.
int CSendSessionsDlg::GetSessionCount() const {
    return static_cast<int>(m_sessions.size() + m_kept.size());
}

// Hands the references to the caller, skipped sessions first. Emptying the lists keeps the
// destructor from releasing them as well.
void CSendSessionsDlg::DetachSessions(std::vector<CSession*>& out) {
    out.insert(out.end(), m_kept.begin(), m_kept.end());
    out.insert(out.end(), m_sessions.begin(), m_sessions.end());
    m_kept.clear();
    m_sessions.clear();
}

void CSendSessionsDlg::showEvent(QShowEvent* event) {
    CDeviceDialog::showEvent(event);
    if (m_startAtOnce) {
        // Cleared first, so that a second show event does not send again. The queued call lets the
        // window appear before the work starts.
        m_startAtOnce = FALSE;
        QMetaObject::invokeMethod(
            this, [this] { Send(); }, Qt::QueuedConnection);
    }
}

void CSendSessionsDlg::Send() {
    if (!m_send->isEnabled()) return;
    WriteProfileInt(QStringLiteral("Export"), QStringLiteral("Match UnitID"),
                    m_match->isChecked() ? 1 : 0);
    m_send->setEnabled(false);
    m_match->setEnabled(false);
    SetStatus(QStringLiteral("Looking for device..."));
    // Two steps for the software check, one for the Unit ID and one per session: 5 sessions give a
    // range of 8.
    m_progress->setRange(0, static_cast<int>(m_sessions.size()) + 3);
    m_progress->setValue(0);
    if (!StartExchange()) PostResult(QDialog::Rejected);
}

// Handles one session per tick, so the window can repaint and Cancel can act between two uploads.
void CSendSessionsDlg::Step() {
    switch (m_state) {
    case 0:
        Advance();
        if (!SoftwareStep(false)) {
            // SoftwareStep has stopped only the timer; the link is closed here because this dialog
            // does not offer to install.
            m_link.Disconnect();
            return;
        }
        Advance();
        m_state = 1;
        return;
    case 1:
        if (!UnitIdStep()) return;
        Advance();
        m_state = 2;
        return;
    case 2:
        if (!m_sessions.empty()) {
            CSession* s = m_sessions.front();
            if (m_match->isChecked() && s->GetUnitId() != m_unitId) {
                // Another handheld's session stays with the opener.
                SetStatus(QStringLiteral("Skipping..."));
                m_kept.push_back(s);
            } else {
                // The record sent is the project id, 0 without a project, followed by the
                // serialized session. The archive is closed before the bytes are taken, since it
                // may still hold buffered data until then.
                CMemFile file;
                {
                    CArchive ar(&file, CArchive::store);
                    ar << uint32_t(m_project ? m_project->GetProjectId() : 0);
                    s->Serialize(ar);
                    ar.Close();
                }
                const std::vector<BYTE>& bytes = file.Data();
                if (!m_link.CopyDataToDevice(UnitTarget(), 1, bytes.data(),
                                             static_cast<DWORD>(bytes.size()))) {
                    // Returns before the session is erased, so the failed one and those behind it
                    // stay in the list and are counted as unsent.
                    Stop();
                    SetStatus(QStringLiteral("Unable to upload."));
                    return;
                }
                SetStatus(QStringLiteral("Uploading sessions..."));
                Release(s);
                ++m_sent;
            }
            // The session leaves the waiting list in both cases: it is now either released or held
            // by m_kept.
            m_sessions.erase(m_sessions.begin());
            Advance();
        }
        // An empty list, also one empty from the start, leads to the closing state on the next
        // tick.
        if (m_sessions.empty()) m_state = 3;
        return;
    case 3:
        SetStatus(m_kept.empty() ? QStringLiteral("Finish: %1 sent.").arg(m_sent)
                                 : QStringLiteral("Finish: %1 sent, %2 of other Unit IDs kept.")
                                       .arg(m_sent)
                                       .arg(m_kept.size()));
        Stop();
        // The dialog ends as Rejected even after a full upload; RunSendSessionsDialog judges
        // success by GetSessionCount.
        PostResult(QDialog::Rejected);
        return;
    }
}

// ---- Assign Unit ID ----

CAssignUnitIdDlg::CAssignUnitIdDlg(QWidget* parent)
    : CDeviceDialog(parent, QStringLiteral("Assign Unit ID"), false, IDI_TASK_INSTALL),
      m_edit(new QLineEdit(this)),
      m_set(new QPushButton(QStringLiteral("Set ID"), this)) {
    auto* layout = static_cast<QVBoxLayout*>(this->layout());
    layout->addWidget(new QLabel(QStringLiteral("New Unit ID:"), this));
    layout->addWidget(m_edit);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_set);
    buttons->addWidget(m_cancel);
    layout->addLayout(buttons);
    QObject::connect(m_edit, &QLineEdit::textChanged, this, [this] { Validate(); });
    QObject::connect(m_set, &QPushButton::clicked, this, [this] { SetId(); });
}

void CAssignUnitIdDlg::showEvent(QShowEvent* event) {
    CDeviceDialog::showEvent(event);
    // A window can receive several show events; the exchange is started by the first one only.
    if (!m_begun) Begin();
}

// The field stays disabled while an exchange runs, and CancelExchange reads that as its sign that
// there is something to cancel.
void CAssignUnitIdDlg::Begin() {
    m_begun = true;
    m_set->setEnabled(false);
    m_edit->setEnabled(false);
    if (!StartExchange()) PostResult(QDialog::Rejected);
}

// Accepts 1 to kMaxUnitId characters without white space: "PDA 7" is refused for its blank.
BOOL IsValidUnitId(const QString& unitId) {
    if (unitId.isEmpty() || unitId.size() > CAssignUnitIdDlg::kMaxUnitId) return FALSE;
    for (QChar c : unitId)
        if (c.isSpace()) return FALSE;
    return TRUE;
}

// Asks the field's enabled state too, so text set during an exchange cannot enable Set ID.
void CAssignUnitIdDlg::Validate() {
    m_set->setEnabled(m_edit->isEnabled() && IsValidUnitId(m_edit->text()));
}

// Connects anew, because the link was closed once the existing ID had been read, and starts at
// state 2, past the checks already made. If the connection fails, the field stays open for another
// try.
void CAssignUnitIdDlg::SetId() {
    if (!m_set->isEnabled()) return;
    if (!Connect()) return;
    m_state = 2;
    m_set->setEnabled(false);
    m_edit->setEnabled(false);
    SetStatus(QStringLiteral("Setting Unit ID..."));
    StartTimer();
}

// States 0 and 1 read the existing ID and then wait for the user with the link closed; state 2,
// entered from SetId, writes the new one.
void CAssignUnitIdDlg::Step() {
    switch (m_state) {
    case 0:
        if (!SoftwareStep(true)) {
            // After an installation the state is still 0, so the restarted timer checks the
            // handheld's version again.
            if (InstallDeviceSoftware(m_link, m_version, this)) {
                SetStatus(QStringLiteral("Looking for device..."));
                StartTimer();
            } else {
                m_link.Disconnect();
                PostResult(QDialog::Rejected);
            }
            return;
        }
        m_state = 1;
        return;
    case 1: {
        SetStatus(QStringLiteral("Checking Unit ID..."));
        // Read before Stop closes the link, which is not held open while the user types.
        const QString id = UnitValue("ID");
        Stop();
        m_edit->setEnabled(true);
        m_edit->setText(id);
        m_edit->setFocus();
        // Called directly because setText sends no textChanged when the text stays the same, as
        // with an empty ID in an empty field. The field has to be enabled before this.
        Validate();
        SetStatus(id.isEmpty() ? QStringLiteral("No existing Unit ID found.")
                               : QStringLiteral("Found an existing ID."));
        return;
    }
    case 2: {
        SetStatus(QStringLiteral("Setting Unit ID..."));
        const BOOL ok = m_link.WriteRegString(UnitPath("ID"), m_edit->text());
        Stop();
        // After success the field stays disabled; with the link closed, the base's CancelExchange
        // returns FALSE and Close ends the dialog.
        if (ok) {
            m_cancel->setText(QStringLiteral("Close"));
            m_cancel->setFocus();
            SetStatus(QStringLiteral("New Unit ID set successfully"));
        } else {
            m_edit->setEnabled(true);
            Validate();
            SetStatus(QStringLiteral("Error setting new ID."));
        }
        return;
    }
    }
}

// With the field open for typing no exchange runs, so Cancel closes the dialog at once.
BOOL CAssignUnitIdDlg::CancelExchange() {
    if (m_edit->isEnabled()) return FALSE;
    return CDeviceDialog::CancelExchange();
}

// ---- Install Project ----

CInstallProjectDlg::CInstallProjectDlg(CQuartoProject* project, QWidget* parent)
    : CDeviceDialog(parent, QStringLiteral("Install Project"), false, IDI_TASK_INSTALL),
      m_project(project),
      m_install(new QPushButton(QStringLiteral("Install"), this)) {
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_install);
    buttons->addWidget(m_cancel);
    static_cast<QVBoxLayout*>(layout())->addLayout(buttons);
    // Nothing happens before Install is pressed: the dialog says so.
    SetStatus(QStringLiteral("Press Install to install the project on the connected Pocket PC."));
    QObject::connect(m_install, &QPushButton::clicked, this, [this] { Install(); });
}

// The button is disabled only after the start succeeded, so a failed connection can be tried
// again. While it is disabled, further calls do nothing.
void CInstallProjectDlg::Install() {
    if (!m_install->isEnabled() || !StartExchange()) return;
    m_install->setEnabled(false);
}

void CInstallProjectDlg::Step() {
    switch (m_state) {
    case 0:
        if (!SoftwareStep(true)) {
            if (InstallDeviceSoftware(m_link, m_version, this)) {
                // Install returns at once while its button is disabled, so it is enabled first.
                // The call is queued so that this step can close the old link before a new one is
                // opened.
                m_install->setEnabled(true);
                QMetaObject::invokeMethod(
                    this, [this] { Install(); }, Qt::QueuedConnection);
            } else {
                PostResult(QDialog::Rejected);
            }
            m_link.Disconnect();
            return;
        }
        m_state = 1;
        m_folder =
            m_link.ReadRegString(UnitPath("Folder"), QString::fromLatin1(kDefaultHandheldFolder));
        return;
    case 1:
        if (!UnitIdStep()) {
            // UnitIdStep has closed the link, which leaves the Assign Unit ID dialog to open its
            // own. The queued Install then starts from state 0 and looks for the ID again.
            m_install->setEnabled(true);
            if (AskAssignUnitId(this))
                QMetaObject::invokeMethod(
                    this, [this] { Install(); }, Qt::QueuedConnection);
            return;
        }
        m_state = 2;
        m_link.WriteRegDword(UnitPath("Wireless"), 1);
        return;
    case 2: {
        SetStatus(QStringLiteral("Uploading project..."));
        const QString path = m_project ? m_project->GetPathName() : QString();
        // Only the file name is carried over: "/data/Study.x" goes to "Study.x" in m_folder. An
        // earlier copy is deleted before the upload.
        const QString device = m_folder + u'\\' + QFileInfo(path).fileName();
        m_link.DeleteDeviceFile(device);
        if (!path.isEmpty() && m_link.CopyFileToDevice(path, device)) {
            // Posted before Stop, while the link is still open.
            m_link.PostDeviceMessage(UnitTarget(), 275, 1, 0);
            Stop();
            m_cancel->setText(QStringLiteral("&Close"));
            m_cancel->setFocus();
            SetStatus(QStringLiteral("Installation Complete"));
        } else {
            Stop();
            // Enabled again so that the user can retry without opening the dialog anew.
            m_install->setEnabled(true);
            SetStatus(QStringLiteral("Error uploading."));
        }
        return;
    }
    }
}

// An enabled Install button means that nothing runs. Unlike the base version, this one enables
// Install again and leaves the Cancel button's text as it is, since the exchange can be repeated.
BOOL CInstallProjectDlg::CancelExchange() {
    if (m_install->isEnabled() || !m_link.IsLoaded()) return FALSE;
    Stop();
    m_install->setEnabled(true);
    SetStatus(QStringLiteral("Aborted."));
    return TRUE;
}

// ---- Download Results ----

CDownloadResultsDlg::CDownloadResultsDlg(CQuartoProject* project, BOOL quiet, QWidget* parent)
    : CDeviceDialog(parent, QStringLiteral("Download Results"), true, IDI_TASK_SYNCHRONISE),
      m_project(project),
      m_quiet(quiet) {
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_cancel);
    static_cast<QVBoxLayout*>(layout())->addLayout(buttons);
}

CDownloadResultsDlg::~CDownloadResultsDlg() {
    // The copies go with the dialog, except after a failed assimilation, when the user has been
    // told where to find them.
    if (!m_keepTemp && !m_tempFolder.isEmpty()) QDir(m_tempFolder).removeRecursively();
}

void CDownloadResultsDlg::showEvent(QShowEvent* event) {
    CDeviceDialog::showEvent(event);
    if (!m_begun) Begin();
}

void CDownloadResultsDlg::Close(int result) { PostResult(result); }

void CDownloadResultsDlg::Begin() {
    m_begun = true;
    // Two steps each for the software and the Unit ID, one for each of the two files: 6.
    // AssimilateSessions then sets the range anew to the number of sessions.
    m_progress->setRange(0, 6);
    m_progress->setValue(0);
    if (!StartExchange(m_quiet)) Close(QDialog::Rejected);
}

// Needs m_folder, which Step reads once the Unit ID is found. completeBaseName drops only the last
// extension: "study.v2.x" gives "study.v2".
QString CDownloadResultsDlg::DevicePath(const char* extension) const {
    const QString name =
        m_project ? QFileInfo(m_project->GetPathName()).completeBaseName() : QString();
    return m_folder + u'\\' + name + QString::fromLatin1(extension);
}

// Fetches the index, then the database, and only then takes over the sessions. In quiet mode a
// failure closes the dialog; otherwise most failures leave it open with the reason in the status
// line.
void CDownloadResultsDlg::Step() {
    switch (m_state) {
    case 0:
        Advance();
        if (!SoftwareStep(false)) {
            // Quiet mode never asks about installing. Accepted is given only here, after the
            // installer ran; a finished download ends as Rejected. Close is queued, so the link is
            // still closed below.
            if (m_quiet || !InstallDeviceSoftware(m_link, m_version, this))
                Close(QDialog::Rejected);
            else
                Close(QDialog::Accepted);
            m_link.Disconnect();
            return;
        }
        m_state = 1;
        Advance();
        return;
    case 1:
        Advance();
        if (!UnitIdStep()) {
            if (m_quiet) Close(QDialog::Rejected);
            return;
        }
        m_state = 2;
        Advance();
        m_folder =
            m_link.ReadRegString(UnitPath("Folder"), QString::fromLatin1(kDefaultHandheldFolder));
        return;
    case 2: {
        // A folder of our own for the copies: nobody else can place or read files there.
        if (m_tempFolder.isEmpty()) {
            QTemporaryDir dir(
                QDir(TemporaryFolder()).filePath(QStringLiteral("ORDL-download-XXXXXX")));
            if (dir.isValid()) {
                // The QTemporaryDir object ends with this block and would take the folder with it;
                // from here on the dialog's destructor removes it.
                dir.setAutoRemove(false);
                m_tempFolder = dir.path();
            }
        }
        // A folder that could not be created is reported in the same way as a missing index.
        if (m_tempFolder.isEmpty() ||
            !m_link.CopyFileFromDevice(DevicePath(".ori"), m_tempFolder + u"/Temp.ori"_qs)) {
            Stop();
            SetStatus(QStringLiteral("Data index unavailable."));
            m_cancel->setText(QStringLiteral("Close"));
            if (m_quiet) Close(QDialog::Rejected);
            return;
        }
        Advance();
        m_state = 3;
        return;
    }
    case 3:
        SetStatus(QStringLiteral("Downloading session database..."));
        if (!m_link.CopyFileFromDevice(DevicePath(".ord"), m_tempFolder + u"/Temp.ord"_qs)) {
            Stop();
            SetStatus(QStringLiteral("Session database unavailable."));
            m_cancel->setText(QStringLiteral("Close"));
            if (m_quiet) Close(QDialog::Rejected);
            return;
        }
        Advance();
        m_state = 4;
        return;
    case 4:
        SetStatus(QStringLiteral("Assimilating data..."));
        // Only the timer stops, so no tick can repeat this state; the link stays open because the
        // handheld's files are deleted over it afterwards.
        m_timer->stop();
        // The handheld's files go only once every session is kept on the desktop.
        if (AssimilateSessions()) {
            m_link.DeleteDeviceFile(DevicePath(".ord"));
            m_link.DeleteDeviceFile(DevicePath(".ori"));
            m_link.PostDeviceMessage(m_project ? m_project->m_title : QString(), 275, 1, 0);
            Stop();
            Close(QDialog::Rejected);
            return;
        }
        Stop();
        // Set so that the destructor leaves the folder named in the message below.
        m_keepTemp = true;
        SetStatus(QStringLiteral("Unable to assimilate. The handheld keeps its sessions; the "
                                 "downloaded files are kept in %1.")
                      .arg(QDir::toNativeSeparators(m_tempFolder)));
        m_cancel->setText(QStringLiteral("Close"));
        if (m_quiet) Close(QDialog::Rejected);
        return;
    }
}

// Returns TRUE only when the pathway was there, the index opened and m_failed stayed 0; Step
// deletes the handheld's files on TRUE alone.
BOOL CDownloadResultsDlg::AssimilateSessions() {
    m_failed = 0;
    CDataPathway* pathway = CDataPathway::Of(m_project);
    if (!pathway) return FALSE;
    auto* db = new CSessionDatabase(m_project);
    // Closes and releases the downloaded database on every way out, the early returns included.
    struct Holder {
        CSessionDatabase* db;
        ~Holder() {
            db->Close();
            db->ExternalRelease();
        }
    } holder{db};
    if (!db->OpenDatabase(m_tempFolder + u"/Temp.ori"_qs)) return FALSE;
    const int count = db->GetCount();
    m_progress->setRange(0, count);
    m_progress->setValue(0);
    // The data-window outputs follow once, when the batch ends.
    CPathwayBatch batch(pathway);
    CSessionDatabase* store = m_project->GetDatabase();
    CTakenStamps stamps(m_project->GetPathName());
    for (int i = 0; i < count; ++i) {
        if (CSession* s = db->LoadSession(i); s && AlreadyTaken(store, stamps, *s)) {
            // Set again so that Save keeps the stamp. A session recognised only through the store
            // gets its stamp here, and the next download can go by that.
            stamps.Set(s->GetGuid(), s->GetLastSaved());
            Release(s);
        } else if (s) {
            // Storing it stamps it with the desktop's time.
            const SYSTEMTIME came = s->GetLastSaved();
            s->SetMarkInMemory(0);
            SessionOutcome outcome = SessionOutcome::Taken;
            pathway->ProcessSession(s, &outcome);
            // A failure is counted and the loop goes on, so one session does not hold up the rest.
            // The next download skips those that got a stamp now, while this one, marked only as
            // seen, is tried again.
            if (outcome == SessionOutcome::Failed) ++m_failed;
            if (outcome == SessionOutcome::Taken || outcome == SessionOutcome::OutputOnly)
                stamps.Set(s->GetGuid(), came);
            else
                stamps.Seen(s->GetGuid());
            Release(s);
        }
        m_progress->setValue(i + 1);
        // Painted at once, since this loop does not return to the event loop between sessions.
        m_progress->repaint();
    }
    // Closed before the two copies are removed below, ahead of the holder's own Close.
    db->Close();
    // Needed by the next download when this one leaves the handheld its files.
    stamps.Save(store);
    batch.End();
    if (m_failed) return FALSE;
    QFile::remove(m_tempFolder + u"/Temp.ori"_qs);
    QFile::remove(m_tempFolder + u"/Temp.ord"_qs);
    return TRUE;
}

// In quiet mode the exchange is stopped but FALSE is returned, so reject() closes the dialog at
// the first press.
BOOL CDownloadResultsDlg::CancelExchange() {
    if (!m_link.IsLoaded()) return FALSE;
    Stop();
    if (m_quiet) return FALSE;
    SetStatus(QStringLiteral("Aborted."));
    m_cancel->setText(QStringLiteral("Close"));
    return TRUE;
}

// ---- free functions ----

BOOL InstallDeviceSoftware(CDeviceLink& link, const QString& handheldVersion, QWidget*) {
    const QString desktop = GetFileVersionString();
    const QString text =
        QString::fromLatin1(kAskInstall)
            .arg(desktop, handheldVersion.isEmpty() ? QStringLiteral("Unknown") : handheldVersion);
    if (AfxMessageBox(text, MB_YESNO | MB_ICONQUESTION) != IDYES) return FALSE;
    // With Shift held at this point no installer runs: the desktop's version is written into the
    // handheld's registry, and later checks find it there.
    if (Ui().IsShiftDown()) return link.WriteRegString(UnitPath("Version"), desktop);
    std::u16string path;
    RegReadString(HKEY_CURRENT_USER, kInstallerAppPath, u"", &path);
    const QString installer = QString::fromStdU16String(path);
    const QString setup = QDir(ProgramFolder()).filePath(QStringLiteral("MobileSetup/ORDL.ini"));
    QString why;
    // why stays empty as long as nothing stands against the installation; the first reason found
    // is the one shown.
    if (installer.isEmpty())
        why = QStringLiteral("no installer is registered.");
    else if (!QFileInfo(installer).isExecutable())
        why = QStringLiteral("the installer %1 is missing.").arg(installer);
    // The installer and its information file are passed as they are, never through a shell.
    const int rc = why.isEmpty() ? QProcess::execute(installer, {setup}) : 0;
    // QProcess::execute waits for the installer to end and gives -2 when it could not be started.
    if (why.isEmpty() && rc == -2)
        why = QStringLiteral("the installer %1 did not start.").arg(installer);
    if (!why.isEmpty()) {
        AfxMessageBox(QString::fromLatin1(kNoInstaller).arg(why), MB_OK | MB_ICONEXCLAMATION);
        return FALSE;
    }
    // -1 stands for a crash and gives FALSE without a message. The exit code is not judged
    // further; the dialogs that go on afterwards check the handheld's version again.
    return rc >= 0 ? TRUE : FALSE;
}

// TRUE says that the dialog was shown, not that an ID was set, so the caller has to check the
// handheld again.
BOOL AskAssignUnitId(QWidget* parent) {
    if (AfxMessageBox(QString::fromLatin1(kAskUnitId), MB_YESNO | MB_ICONQUESTION) != IDYES)
        return FALSE;
    CAssignUnitIdDlg dlg(parent);
    Ui().RunModal(&dlg);
    return TRUE;
}

// Takes over the references in sessions: those not sent are released when the dialog goes out of
// scope. TRUE means that none was left, so a session skipped for its Unit ID gives FALSE, and an
// empty list gives TRUE.
BOOL RunSendSessionsDialog(CQuartoProject* project, std::vector<CSession*> sessions,
                           BOOL startAtOnce, QWidget* parent) {
    CSendSessionsDlg dlg(project, startAtOnce, parent);
    for (CSession* s : sessions) dlg.AddSession(s);
    Ui().RunModal(&dlg);
    return dlg.GetSessionCount() == 0 ? TRUE : FALSE;
}

void RunInstallProjectDialog(CQuartoProject* project, QWidget* parent) {
    CInstallProjectDlg dlg(project, parent);
    Ui().RunModal(&dlg);
}

// With quiet set, a failed connection shows no message and the dialog closes itself after a
// failure. The dialog's result is not passed on.
void RunDownloadResultsDialog(CQuartoProject* project, BOOL quiet, QWidget* parent) {
    CDownloadResultsDlg dlg(project, quiet, parent);
    Ui().RunModal(&dlg);
}

void RunAssignUnitIdDialog(QWidget* parent) {
    CAssignUnitIdDlg dlg(parent);
    Ui().RunModal(&dlg);
}
