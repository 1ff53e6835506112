// Shared set-up of the Cascadel tests: the real object in a program folder of
// the test's own, an application whose log and version the test controls, a
// project with one page and a saved path, settings written straight into a
// point's record, and the entries of the list the point shows.
#pragma once

#include "plugins/cascadel/CascadelIds.h"
#include "platform/mfc/Services.h"
#include "tests/custompoint/PluginPointFixture.h"

#include <QFile>
#include <QStringList>

#include <chrono>
#include <filesystem>

#include <utility>
#include <vector>

// Gives the Cascadel tests their common ground: helpers that write, read and search files, and a
// fixture that swaps in a controllable host and a recording timer host before points are made.
// SetUp must have run before NewList or NewEdit is called. Table turns rows into the settings that
// NewList loads, and the list helpers then read the page's combo boxes through window messages, so
// they see what the windows hold rather than what the record holds.
inline void WriteFile(const QString& path, const QByteArray& bytes, int minutesFromNow = 0) {
    QFile f(path);
    // A failed ASSERT leaves only this function; the calling test goes on.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
    f.close();
    // The time is set after the close, so the last write cannot replace it. A positive offset
    // makes a rewritten file look newer even when both writes fall close together.
    std::filesystem::last_write_time(
        path.toStdString(),
        std::filesystem::file_time_type::clock::now() + std::chrono::minutes(minutesFromNow));
}

inline QByteArray ReadFile(const QString& path) {
    QFile f(path);
    // A file that cannot be opened reads as empty, so an empty result does not prove that the file
    // exists.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Whether the saved project holds text (records keep their texts as UTF-16LE).
inline bool Holds(const QByteArray& file, const QString& text) {
    // A QString counts 16-bit units, hence two bytes for each. The match has no word limits:
    // "Item" is also found inside "Items".
    return file.contains(QByteArray(reinterpret_cast<const char*>(text.utf16()), text.size() * 2));
}


class CascadelTest : public PluginPointTest {
protected:
    class Host : public CApplicationHost {
    public:
        QString GetVersionString() override { return version; }
        HIMAGELIST GetDesignImageList() override { return images; }
        BOOL PrintLine(const QString& line) override {
            lines.push_back(line);
            return TRUE;
        }
        QString version = QStringLiteral("2.2.0.3");
        HIMAGELIST images = nullptr;
        QStringList lines;
    };
    // Only records the requests. No real timer runs, so a test has to dispatch a tick itself.
    class CountingTimers : public CTimerHost {
    public:
        BOOL SetTimer(UINT id, UINT ms) override {
            started.push_back({id, ms});
            return TRUE;
        }
        void KillTimer(UINT id) override { killed.push_back(id); }
        std::vector<std::pair<UINT, UINT>> started;
        std::vector<UINT> killed;
    };

    void SetUp() override {
        // The qualified call goes straight to ProgramFolderTest, so a SetUp in a class between the
        // two is not run.
        ProgramFolderTest::SetUp();
        SetUpPlugin(ORDL_CASCADEL_PLUGIN, cascadel::kClsid);
        app->SetHost(&host);
        app->SetTimerHost(&counting);
        projectPath = Path("project.ordl");
        project->SetPathName(projectPath);
    }
    void TearDown() override {
        // The view and the project go first and the messages they leave behind are pumped while
        // the host is still attached. The null check matters because GoogleTest runs TearDown even
        // after a fatal failure in SetUp.
        view.reset();
        project.reset();
        PumpMessages();
        if (app) app->SetHost(nullptr);
        PluginPointTest::TearDown();
    }
    QString Path(const char* name) const {
        return QString::fromStdString((m_temp / name).string());
    }
    CCustomPointHost* NewList(const QString& name, const Settings& settings = {}) {
        CCustomPointHost* point = NewPoint();
        point->m_name = name;
        point->m_caption = name;
        point->m_displayCaption = name;
        if (!settings.empty()) Load(point, settings);
        return point;
    }
    CBasePoint* NewEdit(const QString& name) {
        CBasePoint* edit = page->CreatePoint(POINT_EDIT);
        edit->m_name = name;
        return edit;
    }
    // Settings of a table: columns, then items as rows.
    static Settings Table(const QStringList& columns, const std::vector<QStringList>& rows,
                          Settings more = {}) {
        // Columns count from 1. Each value is followed by a TAB, the last one too: columns A and B
        // with the row {"a1"} give "a1", TAB, TAB. Missing values become empty and values beyond
        // the columns are dropped.
        Settings s = {{"Column.Count", QString::number(columns.size())}};
        for (qsizetype i = 0; i < columns.size(); ++i)
            s.push_back({QString("Column.%1.Name").arg(i + 1), columns[i]});
        QString text;
        for (const QStringList& row : rows)
            for (qsizetype c = 0; c < columns.size(); ++c) text += row.value(c) + '\t';
        s.push_back({"Items.Count", QString::number(rows.size())});
        s.push_back({"Chunk.1", text});
        s.push_back({"Chunks.Count", rows.empty() ? "0" : "1"});
        s.insert(s.end(), more.begin(), more.end());
        return s;
    }
    // The n-th Cascadel list on the page window (in the order the points show).
    HWND List(int n = 0) const {
        if (!view) return nullptr;
        // The count-down stands last in the condition, so only matching combo boxes use it up:
        // List(1) passes over one match and returns the next.
        for (HWND c = GetWindow(view->GetHwnd(), GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
            if (GetDlgCtrlID(c) == cascadel::kListId && GetClassName(c) == "ComboBox" && n-- == 0)
                return c;
        return nullptr;
    }
    static QStringList Entries(HWND list) {
        QStringList out;
        const int n = int(SendMessage(list, CB_GETCOUNT));
        for (int i = 0; i < n; ++i) {
            const int len = int(SendMessage(list, CB_GETLBTEXTLEN, WPARAM(i)));
            // A failed length query gives -1, so the size is held at 0 before room for the
            // terminator is added. The buffer starts zeroed and then reads as an empty text.
            std::vector<WCHAR> buffer(size_t(std::max(len, 0)) + 1);
            SendMessage(list, CB_GETLBTEXT, WPARAM(i), reinterpret_cast<LPARAM>(buffer.data()));
            out << QString::fromUtf16(buffer.data(), len);
        }
        return out;
    }
    // The ticked entries of a check list.
    static QStringList Ticked(HWND list) {
        QStringList out;
        const QStringList all = Entries(list);
        for (int i = 0; i < all.size(); ++i)
            if (SendMessage(list, CB_GETITEMDATA, WPARAM(i)) != 0) out << all[i];
        return out;
    }
    void Select(CCustomPointHost* point, int entry, int listIndex = 0) {
        HWND list = List(listIndex);
        SendMessage(list, CB_SETCURSEL, WPARAM(entry));
        // CB_SETCURSEL sends no CBN_SELCHANGE, so the notification is handed to the point
        // directly. The caller must pass the listIndex that belongs to this point.
        point->OnCommand(MAKEWPARAM(cascadel::kListId, CBN_SELCHANGE), LPARAM(list));
    }

    // GoogleTest builds a new fixture for each test, so the recorded lines and timers start empty.
    Host host;
    CountingTimers counting;
    CScriptedPrompts prompts;
    QString projectPath;
};
