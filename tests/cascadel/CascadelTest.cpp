// The Cascadel point through the host: its record (chunks, the earlier form,
// bounded counts), the list with its formats and filter, single and multiple
// selection with the outputs, shared items, imported and monitored files.
#include "tests/cascadel/CascadelFixture.h"
#include "tests/support/FileFaults.h"

#include <QDir>
#include <QFile>
#include <QImage>

#include <gtest/gtest.h>

#include <filesystem>

#include <sys/stat.h>

using namespace cascadel;

namespace {

// Drives a list point from outside: settings built by Table go in through NewList or Load, and the
// results are read from the saved record, the combo box, the output points, the log lines and the
// prompts. Loading alone already reads a desktop file and may save the project, while the list's
// entries are looked at after ShowPage. Stored values and selections are texts made by the output
// format, whereas the outputs receive the texts of their own columns. Timers are fired by hand, so
// no test waits for a period to pass.
const QStringList kColumns = {"Country", "City", "Code"};
// Spain appears in two spellings to show that the filter ignores case, and the row without a
// country is the one an empty filter value finds.
const std::vector<QStringList> kRows = {
    {"France", "Paris", "P"},  {"France", "Lyon", "L"}, {"Spain", "Madrid", "M"},
    {"spain", "Seville", "S"}, {"", "Nowhere", "N"},
};
// The list shows the city while the point stores the code: choosing Lyon gives the value "L".
const Settings kFormats = {{"Format.Display", "<% City %>"}, {"Format.Output", "<% Code %>"}};

}  // namespace

TEST_F(CascadelTest, ANewPointsRecord) {
    CCustomPointHost* point = NewList("List");
    const CVariantMap saved = Saved(point);
    // The record is looked up by lower-case keys, though settings are loaded with mixed case.
    const Settings expected = {
        {"share.point", ""},
        {"format.display", "<% Display %>"},
        {"format.output", "<% Value %>"},
        {"filter.point", ""},
        {"filter.column", ""},
        {"filter.all", "0"},
        {"expand.lock", "1"},
        {"size", "0"},
        {"multiselect", "0"},
        {"dynamic.localpath", ""},
        {"dynamic.desktoppath", ""},
        {"dynamic.desktopsave", "0"},
        {"dynamic.desktopmonitor", "0"},
        {"column.count", "2"},
        {"column.1.name", "Display"},
        {"column.1.point", ""},
        {"column.2.name", "Value"},
        {"column.2.point", ""},
        {"items.count", "0"},
        {"chunks.count", "0"},
        {"dynamic.desktopfiletime", ""},
    };
    for (const auto& [key, value] : expected) {
        // A key that is absent must end the test here, because the text of a missing value could
        // look like an empty default.
        ASSERT_NE(saved.Lookup(key), nullptr) << qPrintable(key);
        EXPECT_EQ(saved.GetValueText(key), value) << qPrintable(key);
    }
    // The exact count catches any extra key, such as a chunk.1 written for an empty list.
    EXPECT_EQ(saved.GetCount(), int(expected.size())) << "no chunk for no items";
    // Switches and numbers are stored as integers and texts as strings, so the type is checked
    // apart from the text.
    EXPECT_EQ(saved.Lookup("filter.all")->vt, VT_I4);
    EXPECT_EQ(saved.Lookup("format.display")->vt, VT_BSTR);
}

TEST_F(CascadelTest, TheRecordInItsForms) {
    // Items whose text passes 65520 characters: several chunks, a field split
    // between two of them; back through a whole project file.
    std::vector<QStringList> rows;
    // The changing run of x, 0 to 36 long, keeps rows from lining up with the chunk size. Together
    // the 3000 rows make 108729 characters with their TABs, which is one full chunk of 65520 and a
    // second of 43209.
    for (int i = 0; i < 3000; ++i)
        rows.push_back({QString("Display %1 ").arg(i) + QString(i % 37, 'x'), QString::number(i)});
    CCustomPointHost* point = NewList("List", Table({"Display", "Value"}, rows));
    const CVariantMap saved = Saved(point);
    const int chunks = saved.GetValueText("chunks.count").toInt();
    ASSERT_GE(chunks, 2);
    QString joined;
    for (int i = 1; i <= chunks; ++i) {
        const QString chunk = saved.GetValueText(QString("chunk.%1").arg(i));
        EXPECT_LE(chunk.size(), 65520);
        // Only the last chunk may be short. The cut ignores TABs, so a reader has to join the
        // chunks before it splits the fields.
        if (i < chunks) {
            EXPECT_EQ(chunk.size(), 65520);
        }
        joined += chunk;
    }
    EXPECT_FALSE(saved.GetValueText("chunk.1").endsWith('\t')) << "the cut falls inside a field";
    // A second project reads the bytes of the first, so the items pass through the whole file
    // format and not just through the point's own record.
    ProjectPtr again(new CQuartoProject());
    LoadProjectBytes(again.get(), ProjectBytes(project.get()));
    auto* back = static_cast<CCustomPointHost*>(again->GetPage(0)->GetPoint(0));
    ASSERT_NE(back->GetPlugin(), nullptr);
    const CVariantMap reread = Saved(back);
    EXPECT_EQ(reread.GetValueText("items.count"), "3000");
    QString rejoined;
    // The chunk count of the first record is used on purpose: a different split in the reread one
    // would show as a different joined text.
    for (int i = 1; i <= chunks; ++i) rejoined += reread.GetValueText(QString("chunk.%1").arg(i));
    EXPECT_EQ(rejoined, joined);

    // The earlier form: one key per item and column.
    Load(point, {{"Column.Count", "2"},
                 {"Column.1.Name", "Display"},
                 {"Column.2.Name", "Value"},
                 {"Items.Count", "2"},
                 {"Items.1.1", "Red"},
                 {"Items.1.2", "r"},
                 {"Items.2.1", "Blue"}});
    CVariantMap legacy = Saved(point);
    EXPECT_EQ(legacy.GetValueText("items.count"), "2");
    // Items.2.2 was never given, so Blue's second text is stored empty and still gets its TAB.
    EXPECT_EQ(legacy.GetValueText("chunk.1"), "Red\tr\tBlue\t\t");
    EXPECT_EQ(legacy.Lookup("items.1.1"), nullptr) << "written in the current form";

    // Counts beyond what the record holds are taken as far as it holds them.
    Load(point, {{"Column.Count", "2000000000"},
                 {"Column.1.Name", "A"},
                 {"Column.2.Name", "B"},
                 {"Items.Count", "2000000000"},
                 {"Chunks.Count", "2000000000"},
                 {"Chunk.1", "a\tb\tc\t"}});
    legacy = Saved(point);
    // The count says two billion but only two columns have names, so two are kept.
    EXPECT_EQ(legacy.GetValueText("column.count"), "2");
    // Three texts in two columns make the items a, b and c with an empty text. That is why the
    // chunk saved again has one more TAB than the one loaded.
    EXPECT_EQ(legacy.GetValueText("items.count"), "2");
    EXPECT_EQ(legacy.GetValueText("chunk.1"), "a\tb\tc\t\t");
    Load(point, {{"Column.Count", "1"},
                 {"Column.1.Name", "A"},
                 {"Items.Count", "2000000000"},
                 {"Items.1.1", "x"}});
    // In the earlier form the items end where their keys do: only Items.1.1 exists, so one item is
    // read.
    EXPECT_EQ(Saved(point).GetValueText("items.count"), "1");

    // A shared point and a desktop file whose items are not kept store no items.
    Load(point, Table({"A"}, {{"x"}}, {{"Share.Point", "Other"}}));
    legacy = Saved(point);
    // The keys are absent, not zero; a list that owns its items but has none writes "0" instead.
    EXPECT_EQ(legacy.Lookup("items.count"), nullptr);
    EXPECT_EQ(legacy.Lookup("chunks.count"), nullptr);
}

TEST_F(CascadelTest, FormatsAndTheFilter) {
    // The filter value comes from this plain edit point, which the list names in Filter.Point.
    CBasePoint* country = NewEdit("Country");
    CCustomPointHost* point = NewList("City", Table(kColumns, kRows, kFormats));
    // Filter.All matters only while the filter value is empty: it then shows every row instead of
    // those with an empty country. With "Italy" the filter still applies and nothing is left. An
    // empty column name means no filter, unlike a name that matches no column.
    struct Case {
        const char* filterValue;
        bool filterAll;
        const char* filterColumn;
        QStringList entries;
    } cases[] = {
        {"France", false, "Country", {"Paris", "Lyon"}},
        {"SPAIN", false, "country", {"Madrid", "Seville"}},
        {"", false, "Country", {"Nowhere"}},
        {"", true, "Country", {"Paris", "Lyon", "Madrid", "Seville", "Nowhere"}},
        {"Italy", true, "Country", {}},
        {"France", false, "", {"Paris", "Lyon", "Madrid", "Seville", "Nowhere"}},  // no filter
        {"France", false, "Region", {}},  // a column that is not there reads empty
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.filterValue) + "/" + c.filterColumn);
        // The settings are built anew for each case, so no filter key of an earlier case stays in
        // the list.
        Settings s = Table(kColumns, kRows, kFormats);
        s.push_back({"Filter.Point", "Country"});
        s.push_back({"Filter.Column", c.filterColumn});
        s.push_back({"Filter.All", c.filterAll ? "1" : "0"});
        Load(point, s);
        // The value is in place before Init and ShowPage, so this loop checks the first filling of
        // the list; later changes are checked after it.
        country->StoreValue(c.filterValue);
        point->Init();
        ShowPage();
        EXPECT_EQ(Entries(List()), c.entries);
    }
    // The filter point changing refills the shown list.
    country->StoreValue("Spain");
    // The queue is emptied before the entries are read, so a refill that arrives as a message has
    // been handled.
    PumpMessages();
    EXPECT_EQ(Entries(List()), QStringList({}));  // the last case: column Region
    // The country is part of the shown text here, so the two spellings of Spain can be told apart
    // in the result. The filter point still holds "Spain" from above.
    Load(point, Table(kColumns, kRows,
                      {{"Format.Display", "<% City %> (<% Country %>)"},
                       {"Filter.Point", "Country"},
                       {"Filter.Column", "Country"}}));
    point->Init();
    ShowPage();
    EXPECT_EQ(Entries(List()), QStringList({"Madrid (Spain)", "Seville (spain)"}));
    // ShowPage is not called again after this change: the list already on screen has to follow the
    // filter point by itself.
    country->StoreValue("France");
    PumpMessages();
    EXPECT_EQ(Entries(List()), QStringList({"Paris (France)", "Lyon (France)"}));
}

TEST_F(CascadelTest, SingleSelectionAndOutputs) {
    CBasePoint* cityOut = NewEdit("CityOut");
    CBasePoint* codeOut = NewEdit("CodeOut");
    Settings s = Table(kColumns, kRows, kFormats);
    s.push_back({"Column.2.Point", "CityOut"});
    s.push_back({"Column.3.Point", "CodeOut"});
    // The unknown name stands on the first column, so the checks below also show that the outputs
    // of the later columns are still filled.
    s.push_back({"Column.1.Point", "Missing"});  // skipped silently
    CCustomPointHost* point = NewList("City", s);
    point->Init();
    ShowPage();
    ASSERT_NE(List(), nullptr);
    // Entry 1 is Lyon. The point takes "L" from the output format, while CityOut takes the text of
    // its own column.
    Select(point, 1);
    EXPECT_EQ(point->GetValueText(), "L");
    EXPECT_EQ(cityOut->GetValueText(), "Lyon");
    EXPECT_EQ(codeOut->GetValueText(), "L");

    // The value is matched against the output texts, here "M" of Madrid. The point keeps the text
    // as it was given, "m", and the output gets the item's own text.
    point->SetValue("m");  // case aside
    EXPECT_EQ(point->GetValueText(), "m");
    EXPECT_EQ(SendMessage(List(), CB_GETCURSEL), 2);
    EXPECT_EQ(cityOut->GetValueText(), "Madrid");

    // A value that matches no item is not kept: the point becomes empty and the list has no
    // selection, which CB_GETCURSEL reports as -1.
    point->SetValue("nothing like it");
    EXPECT_EQ(point->GetValueText(), "");
    EXPECT_EQ(SendMessage(List(), CB_GETCURSEL), -1);
    EXPECT_EQ(cityOut->GetValueText(), "") << "no choice empties the outputs";

    // Showing the page again selects the stored value and, with "Enforce
    // outputs", pushes it; without, the outputs stay as they are.
    point->SetValue("S");
    // A text that no selection produced tells a pushed output from one left alone.
    cityOut->StoreValue("typed");
    ShowPage();
    EXPECT_EQ(SendMessage(List(), CB_GETCURSEL), 3);
    EXPECT_EQ(cityOut->GetValueText(), "Seville");
    s.push_back({"Expand.Lock", "0"});
    // Loading settings leaves the point's value in place: "S" still selects entry 3 afterwards,
    // and only the push to the outputs is gone.
    Load(point, s);
    cityOut->StoreValue("typed");
    ShowPage();
    EXPECT_EQ(SendMessage(List(), CB_GETCURSEL), 3);
    EXPECT_EQ(cityOut->GetValueText(), "typed");
}

TEST_F(CascadelTest, MultipleSelectionTicksWholeEntriesOnly) {
    CBasePoint* out = NewEdit("Out");
    // The values are chosen to be confused: "a" and "b" both occur inside "ba", and the last row
    // has an empty output text.
    CCustomPointHost* point =
        NewList("Letters",
                Table({"Display", "Value"}, {{"A", "a"}, {"BA", "ba"}, {"B", "b"}, {"Empty", ""}},
                      {{"MultiSelect", "1"}, {"Column.1.Point", "Out"}}));
    point->Init();
    // The page is not shown yet, so value and output have to be worked out from the items and not
    // from the window.
    point->SetValue("ba; ");
    EXPECT_EQ(point->GetValueText(), "ba; ") << "a is no entry of ba; and the empty text none";
    EXPECT_EQ(out->GetValueText(), "BA; ");
    ShowPage();
    EXPECT_EQ(Ticked(List()), QStringList({"BA"}));

    // The value is rebuilt from the ticked items instead of being kept as given, so "b; a; " comes
    // back as "a; b; ". An output is joined the same way from its own column.
    point->SetValue("b; a; ");
    EXPECT_EQ(point->GetValueText(), "a; b; ") << "in list order";
    EXPECT_EQ(Ticked(List()), QStringList({"A", "B"}));
    // The closed list joins its texts without the last separator, while the stored value ends with
    // one.
    EXPECT_EQ(GetWindowText(List()), "A; B") << "the closed list shows the ticked entries";
    EXPECT_EQ(out->GetValueText(), "A; B; ");

    // Closing the list takes the ticks.
    HWND list = List();
    // The item data of an entry holds its tick. Entry 1 (BA) is ticked and entry 2 (B) cleared,
    // with A left ticked, which gives "a; ba; ".
    SendMessage(list, CB_SETITEMDATA, 1, 1);
    SendMessage(list, CB_SETITEMDATA, 2, 0);
    // The command carries the list's id in the low word and the notification in the high word,
    // with the window in LPARAM.
    point->OnCommand(MAKEWPARAM(kListId, CBN_CLOSEUP), LPARAM(list));
    EXPECT_EQ(point->GetValueText(), "a; ba; ");
    EXPECT_EQ(out->GetValueText(), "A; BA; ");
    // Another window's notification is not this list's.
    point->OnCommand(MAKEWPARAM(kListId, CBN_CLOSEUP), LPARAM(view->GetHwnd()));
    EXPECT_EQ(point->GetValueText(), "a; ba; ");
}

TEST_F(CascadelTest, PointsThatOutputIntoEachOtherStop) {
    const auto rows = std::vector<QStringList>{{"One", "1"}, {"Two", "2"}};
    // Each point outputs its Value column into the other, and storing a value pushes outputs
    // again. Without a stop, one change would go back and forth without end.
    CCustomPointHost* a =
        NewList("A", Table({"Display", "Value"}, rows, {{"Column.2.Point", "B"}}));
    CCustomPointHost* b =
        NewList("B", Table({"Display", "Value"}, rows, {{"Column.2.Point", "A"}}));
    a->Init();
    b->Init();
    ShowPage();
    a->SetValue("2");
    EXPECT_EQ(a->GetValueText(), "2");
    EXPECT_EQ(b->GetValueText(), "2");
    // The second change starts from the list of B, so the ring has to stop from either side and
    // must be free to run again after the first time.
    Select(b, 0, 1);
    EXPECT_EQ(a->GetValueText(), "1");
    EXPECT_EQ(b->GetValueText(), "1");
}

TEST_F(CascadelTest, SharedItems) {
    CCustomPointHost* source = NewList("Source", Table(kColumns, kRows, kFormats));
    // The user's own row must not appear: with Share.Point set, the entries come from Source and
    // are shown through the user's own format.
    CCustomPointHost* user =
        NewList("User", Table({"Country", "City"}, {{"Old", "Items"}},
                              {{"Share.Point", "Source"}, {"Format.Display", "<% City %>"}}));
    NewEdit("Plain");
    source->Init();
    user->Init();
    ShowPage();
    EXPECT_EQ(Entries(List(1)), QStringList({"Paris", "Lyon", "Madrid", "Seville", "Nowhere"}));

    // Sized to its own columns: the third column of the source is not kept.
    Load(user, Table({"Country", "City"}, {},
                     {{"Share.Point", "Source"}, {"Format.Display", "<% Code %>"}}));
    user->Init();
    ShowPage();
    EXPECT_EQ(Entries(List(1)), QStringList(5, "(Code: not found)"));

    // The point itself, a point that is no list and a name that no point has all end in an empty
    // list.
    for (const char* other : {"User", "Plain", "Nobody"}) {
        SCOPED_TRACE(other);
        Load(user, Table({"Country", "City"}, {}, {{"Share.Point", other}}));
        user->Init();
        ShowPage();
        EXPECT_EQ(Entries(List(1)), QStringList());
    }
}

TEST_F(CascadelTest, ADesktopFileLoadedAndWatched) {
    const QString data = Path("data.txt");
    WriteFile(data, "Paris,P\nLyon,L\n", -5);
    // The stored row must give way to the file's rows. DesktopSave keeps those rows in the
    // project, and DesktopMonitor starts the watch.
    const Settings s = Table({"Display", "Value"}, {{"Kept", "k"}},
                             {{"Dynamic.DesktopPath", data},
                              {"Dynamic.DesktopSave", "1"},
                              {"Dynamic.DesktopMonitor", "1"}});
    CCustomPointHost* point = NewList("City", s);
    const QString change =
        QString("Cascadel detected a change in \"%1\", reloading and resaving project.").arg(data);
    // Loading alone has read the file, logged the change and saved the project; Init has not been
    // called yet.
    EXPECT_EQ(host.lines, QStringList({change}));
    ASSERT_TRUE(Holds(ReadFile(projectPath), "Lyon\tL\t")) << "saved with the file's items";
    ASSERT_EQ(app->GetTimerIds().size(), 1u);
    // The id lets the test fire the timer itself instead of waiting the 30000 milliseconds checked
    // below.
    const UINT timer = app->GetTimerIds()[0];
    ASSERT_EQ(counting.started.size(), 1u);
    EXPECT_EQ(counting.started[0].second, 30000u);

    // Changed while the list is shown: the watch waits.
    point->Init();  // unchanged: nothing again
    EXPECT_EQ(host.lines.size(), 1);
    ShowPage();
    // The new third row makes a reload visible, so its absence after the tick shows that the shown
    // list was left alone.
    WriteFile(data, "Paris,P\nLyon,L\nNice,N\n", 1);
    app->DispatchTimer(timer);
    EXPECT_EQ(Entries(List()), QStringList({"Paris", "Lyon"}));
    EXPECT_EQ(host.lines.size(), 1);

    // The page gone: the next tick reloads, logs and saves.
    view->SetPage(nullptr, FALSE);
    // The change passed over by the earlier tick is not lost: it is found now, though the file was
    // not written again.
    app->DispatchTimer(timer);
    EXPECT_EQ(host.lines, QStringList({change, change}));
    EXPECT_TRUE(Holds(ReadFile(projectPath), "Nice\tN\t"));
    app->DispatchTimer(timer);
    EXPECT_EQ(host.lines.size(), 2) << "unchanged: nothing";
    EXPECT_TRUE(prompts.Asked().empty());

    // A file that went missing, then one beyond the bounds: the items are gone with it (the
    // warning says why), the stored time is emptied and the project is not saved.
    const QByteArray before = ReadFile(projectPath);
    QFile::remove(data);
    app->DispatchTimer(timer);
    ASSERT_EQ(prompts.Asked().size(), 1u);
    EXPECT_EQ(prompts.Asked()[0].text, QString("Unable to open file \"%1\" for import.").arg(data));
    EXPECT_EQ(ReadFile(projectPath), before) << "not saved";
    ShowPage();
    EXPECT_EQ(Entries(List()), QStringList()) << "no stale items";
    // The point's own record is empty now, while the project on disk still holds the last good
    // items.
    CVariantMap saved = Saved(point);
    EXPECT_EQ(saved.GetValueText("items.count"), "0");
    EXPECT_EQ(saved.GetValueText("dynamic.desktopfiletime"), "");
    view->SetPage(nullptr, FALSE);
    app->DispatchTimer(timer);
    // The warning is given once when the file goes missing and not at every tick after that.
    EXPECT_EQ(prompts.Asked().size(), 1u) << "still missing: nothing changed";
    // A FIFO in its place, no writer ever at its other end: the check does not wait on it
    // (run in a child given five seconds) and finds nothing to read.
    ASSERT_EQ(mkfifo(QFile::encodeName(data).constData(), 0600), 0);
    // The child returns its number of prompts. One means that the tick ended in time and gave no
    // further warning.
    EXPECT_EQ(ordltest::InChild(5,
                                [&] {
                                    app->DispatchTimer(timer);
                                    return int(prompts.Asked().size());
                                }),
              1);
    // The FIFO has to go first, because writing to that path would otherwise go into it instead of
    // making an ordinary file.
    QFile::remove(data);
    // One line of 2097152 characters; the warning expected below covers both a file too large and
    // a line too long.
    WriteFile(data, QByteArray(2 << 20, 'x') + "\n", 2);
    app->DispatchTimer(timer);
    ASSERT_EQ(prompts.Asked().size(), 2u);
    EXPECT_EQ(prompts.Asked()[1].text,
              QString("The file \"%1\" is too large, or has a line too long, to load as items.")
                  .arg(data));
    ShowPage();
    EXPECT_EQ(Entries(List()), QStringList());
    saved = Saved(point);
    EXPECT_EQ(saved.GetValueText("items.count"), "0");
    EXPECT_EQ(saved.GetValueText("dynamic.desktopfiletime"), "") << "read again once readable";
    // Readable again: the items come back and the project is saved with them.
    view->SetPage(nullptr, FALSE);
    // The emptied time makes this file count as changed, so the next tick loads it without the
    // settings being loaded again.
    WriteFile(data, "Paris,P\n", 3);
    app->DispatchTimer(timer);
    EXPECT_TRUE(Holds(ReadFile(projectPath), "Paris\tP\t"));
    ShowPage();
    EXPECT_EQ(Entries(List()), QStringList({"Paris"}));

    // The watch ends with the point.
    page->RemovePoint(point);
    // The timer must end with its point, or a later tick would reach a point that is gone. Exactly
    // one timer was started, and the same one is killed.
    EXPECT_TRUE(app->GetTimerIds().empty());
    EXPECT_EQ(counting.killed, std::vector<UINT>({timer}));
}

TEST_F(CascadelTest, OpeningAProjectNeverSavesItMidRead) {
    const QString data = Path("data.txt");
    WriteFile(data, "A,a\n", -5);
    NewList("List", Table({"Display", "Value"}, {},
                          {{"Dynamic.DesktopPath", data}, {"Dynamic.DesktopSave", "1"}}));
    ASSERT_TRUE(Holds(ReadFile(projectPath), "A\ta\t"));
    // The file changes after the project was saved, so opening the project finds newer items than
    // the ones it holds.
    WriteFile(data, "B,b\n", 1);
    const QByteArray before = ReadFile(projectPath);
    ProjectPtr opened(new CQuartoProject());
    // The point reads its file while the project is still being loaded. A save at that moment
    // would replace the project file with a half-read project.
    ASSERT_TRUE(opened->Open(projectPath));
    EXPECT_EQ(ReadFile(projectPath), before) << "the reader's path is empty while it reads";
    auto* point = static_cast<CCustomPointHost*>(opened->GetPage(0)->GetPoint(0));
    // The new items are in memory only; the file on disk keeps the old ones until the next save.
    EXPECT_EQ(Saved(point).GetValueText("chunk.1"), "B\tb\t") << "the new items, to be saved";
}

TEST_F(CascadelTest, ADesktopFileNotKeptIsReadAtEveryLoad) {
    const QString data = Path("data.txt");
    // The explicit length is needed because every second byte is zero and would end the text
    // early. The eight bytes are A, TAB, a and LF in UTF-16, low byte first.
    WriteFile(data, QByteArray("\xFF\xFE", 2) + QByteArray("A\0\t\0a\0\n\0", 8));
    CCustomPointHost* point = NewList(
        "List", Table({"Display", "Value"}, {{"Old", "o"}}, {{"Dynamic.DesktopPath", data}}));
    EXPECT_TRUE(host.lines.isEmpty()) << "nothing logged, nothing saved";
    // The project file was never written, so its absence proves that loading did not save.
    EXPECT_FALSE(QFile::exists(projectPath));
    point->Init();
    ShowPage();
    // The entry comes from the file; the stored row "Old" is not shown.
    EXPECT_EQ(Entries(List()), QStringList({"A"}));
    EXPECT_TRUE(app->GetTimerIds().empty()) << "no watch without keeping the items";
}

TEST_F(CascadelTest, ARenderedPage) {
    CCustomPointHost* full = NewList("Full width", Table(kColumns, kRows, kFormats));
    CCustomPointHost* narrow = NewList("Narrow", Table(kColumns, kRows, kFormats));
    // Loaded a second time with a Size, while the other list keeps the default 0 and fills the
    // width of its point.
    Load(narrow,
         Table(kColumns, kRows,
               {{"Format.Display", "<% City %>"}, {"Format.Output", "<% Code %>"}, {"Size", "4"}}));
    full->Init();
    narrow->Init();
    full->SetValue("L");
    ShowPage();
    view->GetWidget()->repaint();
    // Painting and pending messages are finished before the picture is taken, so it shows the
    // final state.
    PumpMessages();
    const QImage image = view->GetWidget()->grab().toImage();
    QDir().mkpath(ORDL_TEST_OUTPUT_DIR);
    // The picture is kept for a person to look at; the checks below use the window geometry
    // instead.
    image.save(QDir(ORDL_TEST_OUTPUT_DIR).filePath("cascadel_page.png"));
    QWidget* first = GetWindowWidget(List(0));
    QWidget* second = GetWindowWidget(List(1));
    ASSERT_TRUE(first && second);
    EXPECT_TRUE(first->isVisible());
    EXPECT_EQ(first->geometry().left(), full->m_rect.left);
    // In Qt, right() is the last pixel inside, while the right edge of a RECT lies one past it,
    // hence the 1 added.
    EXPECT_EQ(first->geometry().right() + 1, full->m_rect.right);
    EXPECT_GT(first->geometry().top(), full->m_rect.top) << "below the caption";
    // Size 4 gives 4 * 15 + 10 = 70 pixels, and the list sits against the right edge of its point.
    EXPECT_EQ(second->geometry().width(), 4 * 15 + 10);
    EXPECT_EQ(second->geometry().right() + 1, narrow->m_rect.right);
    EXPECT_EQ(narrow->m_rect.bottom - narrow->m_rect.top, 20);
    EXPECT_EQ(GetWindowText(List(0)), "Lyon");
}

// The switches and the size differ from the defaults of a new point, such as Expand.Lock 0 for 1
// and Size 12 for 0, so a setting that is lost and falls back to its default shows. Each row also
// gives the type the value must be stored with.
TEST_F(CascadelTest, EverySettingIsKeptInTheRecord) {
    // A list that takes its items from another point keeps no items of its own; the columns
    // follow the settings of fixed name.
    ExpectEverySettingKept({{"Share.Point", "Other", VT_BSTR},
                            {"Format.Display", "<% Name %>", VT_BSTR},
                            {"Format.Output", "<% Code %>", VT_BSTR},
                            {"Filter.Point", "Country", VT_BSTR},
                            {"Filter.Column", "Code", VT_BSTR},
                            {"Filter.All", "1", VT_I4},
                            {"Expand.Lock", "0", VT_I4},
                            {"Size", "12", VT_I4},
                            {"MultiSelect", "1", VT_I4},
                            {"Dynamic.LocalPath", "\\My Documents\\list.txt", VT_BSTR},
                            {"Dynamic.DesktopPath", "/data/list.txt", VT_BSTR},
                            {"Dynamic.DesktopSave", "1", VT_I4},
                            {"Dynamic.DesktopMonitor", "1", VT_I4},
                            {"Column.Count", "2", VT_I4},
                            {"Column.1.Name", "Name", VT_BSTR},
                            {"Column.1.Point", "N", VT_BSTR},
                            {"Column.2.Name", "Code", VT_BSTR},
                            {"Column.2.Point", "", VT_BSTR}});
}
