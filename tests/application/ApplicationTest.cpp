// The application object: its registrations, IApplication and IProjects as a
// script reaches them, the project enumerator, and the timer source.
#include "core/Application.h"
#include "core/QuartoProject.h"
#include "core/interfaces/IProject.h"
#include "platform/com/ComRuntime.h"
#include "platform/com/RunningObjects.h"
#include "tests/application/ScriptCall.h"
#include "tests/support/ProjectPtr.h"

#include <QBuffer>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <thread>

namespace {

// Drives a real CApplication through the interfaces that scripts and plug-ins use, with fakes in
// place of the main window, the host program and a plug-in. ApplicationTest makes a new
// application for each test, gives it the fake host and keeps its dispatch interface; most calls
// then go through ScriptGet and ScriptCall, and the fakes record what reached them. TimerTest adds
// the timer host and the timer source interface on top. Tear-down order matters: the timer source
// is released first, then the fixture's projects go, and the application is shut down last.
class FakeTimerHost : public CTimerHost {
public:
    // Keeps the interval by id, so running always shows the timers that are live now. No real
    // timer is started; ticks come from the tests calling DispatchTimer.
    BOOL SetTimer(UINT id, UINT ms) override {
        running[id] = ms;
        return TRUE;
    }
    // Logs the call even when the id is not running, so a test can notice a needless kill. The log
    // also keeps the order of the calls, which the map cannot show.
    void KillTimer(UINT id) override {
        killed.push_back(id);
        running.erase(id);
    }
    std::map<UINT, UINT> running;
    std::vector<UINT> killed;
};

class FakeAppHost : public CApplicationHost {
public:
    QString GetVersionString() override { return "1.2.3.4"; }
    void ShowMessage(const QString& text) override { shown.push_back(text); }
    BOOL PrintLine(const QString& line) override {
        printed.push_back(line);
        return TRUE;
    }
    // Accepts only paths ending in ".orp", which lets a test provoke a failed open with
    // "/nowhere/x.txt". The host keeps ownership of the project and returns a plain pointer; a
    // second successful open destroys the first project.
    CQuartoProject* OpenDocumentFile(const QString& path) override {
        if (!path.endsWith(".orp")) return nullptr;
        opened.reset(new CQuartoProject());
        opened->InitNew(path);
        return opened.get();
    }
    std::vector<QString> shown, printed;
    ProjectPtr opened;
};

// A plug-in object that is also its timer sink: its IUnknown (the first
// interface) is another pointer than the sink.
class FakePlugin : public IClassFactory, public IORDLTimerSink {
public:
    // Answers just two interfaces and does not add a reference, because the counts of this class
    // are fixed. Any other request clears the output and fails, as COM requires.
    HRESULT QueryInterface(REFIID iid, void** ppv) noexcept override {
        if (iid == IID_IUnknown)
            *ppv = Unknown();
        else if (iid == IID_IORDLTimerSink)
            *ppv = Sink();
        else
            return (*ppv = nullptr), E_NOINTERFACE;
        return S_OK;
    }
    // Constant counts: the object lives on the stack, in a fixture or in a unique_ptr, so a
    // Release from the application must never delete it.
    ULONG AddRef() noexcept override { return 2; }
    ULONG Release() noexcept override { return 1; }
    HRESULT CreateInstance(IUnknown*, REFIID, void**) noexcept override { return E_NOTIMPL; }
    HRESULT LockServer(BOOL) noexcept override { return S_OK; }
    HRESULT OnTimerSink(UINT id) noexcept override {
        ticks.push_back(id);
        return S_OK;
    }
    // Converts to the second base, whose address differs from that of the first. This is what
    // makes Sink() and Unknown() two different pointers to one object.
    IORDLTimerSink* Sink() { return this; }
    // IUnknown is inherited twice, so a direct conversion would be ambiguous. Going through
    // IClassFactory picks the same one that QueryInterface returns.
    IUnknown* Unknown() { return static_cast<IClassFactory*>(this); }
    std::vector<UINT> ticks;
};

class ApplicationTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { RegisterTypeLibraryOnce(); }
    void SetUp() override {
        app = new CApplication();
        app->SetHost(&host);
        // Used as a borrowed pointer: the fixture never releases it, unlike the objects taken out
        // of script results.
        disp = app->GetIApplication();
    }
    void TearDown() override {
        // Destroys the fixture's projects while the application they belong to still exists.
        projects.clear();
        app->Shutdown();
    }
    // The project stays owned by the projects vector, and the returned pointer is valid until its
    // element is removed; later calls may move the smart pointers but not the projects themselves.
    CQuartoProject* Open(const QString& name) {
        projects.emplace_back(new CQuartoProject());
        projects.back()->InitNew(dir.filePath(name));
        return projects.back().get();
    }
    // The caller has to release the result. EXPECT_EQ is used because the fatal ASSERT macros only
    // work in functions returning void.
    IDispatch* Projects() {
        Var r;
        EXPECT_EQ(ScriptGet(disp, u"Projects", &r), S_OK);
        return ObjectOf(r);
    }

    FakeAppHost host;
    CApplication* app = nullptr;
    IDispatch* disp = nullptr;
    QTemporaryDir dir;
    std::vector<ProjectPtr> projects;
};

TEST_F(ApplicationTest, IsTheRunningObjectAndTheClassObjectOfItsProgIdUntilShutdown) {
    ASSERT_TRUE(CApplication::RegisterProgId());
    IUnknown* running = nullptr;
    ASSERT_EQ(GetActiveObject(CLSID_Application, nullptr, &running), S_OK);
    IDispatch* made = nullptr;
    ASSERT_EQ(CreateObjectByProgID(u"ORDL.Application", CLSCTX_INPROC_SERVER, IID_IDispatch,
                                   reinterpret_cast<void**>(&made)),
              S_OK);
    // No new object: both are the one application.
    EXPECT_EQ(made, static_cast<IDispatch*>(app->GetIApplication()));
    IUnknown* a = nullptr;
    IUnknown* b = nullptr;
    // COM promises a single IUnknown pointer per object, so comparing those two pointers proves
    // identity even if the calls returned different interfaces.
    running->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&a));
    made->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&b));
    EXPECT_EQ(a, b);
    a->Release();
    b->Release();
    running->Release();
    made->Release();

    IClassFactory* factory = nullptr;
    ASSERT_EQ(CoGetClassObject(CLSID_Application, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                               reinterpret_cast<void**>(&factory)),
              S_OK);
    // Starts as a non-null value so that the check below shows the factory cleared it on failure.
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(factory->CreateInstance(app->GetIApplication(), IID_IDispatch, &out),
              CLASS_E_NOAGGREGATION);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IDispatch, nullptr), E_POINTER);
    factory->Release();

    void* none = nullptr;
    EXPECT_EQ(CreateObjectByProgID(u"ORDL.Nothing", CLSCTX_ALL, IID_IDispatch, &none),
              CO_E_CLASSSTRING);

    // Shutdown has to withdraw both registrations, the running object and the class object, or a
    // later client would be handed an application that is gone.
    app->Shutdown();
    EXPECT_EQ(GetActiveObject(CLSID_Application, nullptr, &running), MK_E_UNAVAILABLE);
    EXPECT_NE(CreateObjectByProgID(u"ORDL.Application", CLSCTX_INPROC_SERVER, IID_IDispatch,
                                   reinterpret_cast<void**>(&made)),
              S_OK);
    app = new CApplication();  // for TearDown
}

// The odd letter case of "application" and "VERSION" is deliberate: names must match whatever
// their case.
TEST_F(ApplicationTest, MembersAnswerScriptsByNameAndDispid) {
    Var r;
    ASSERT_EQ(ScriptGet(disp, u"application", &r), S_OK);
    IDispatch* self = ObjectOf(r);
    EXPECT_EQ(self, disp);
    self->Release();
    ASSERT_EQ(ScriptGet(disp, u"VERSION", &r), S_OK);
    EXPECT_EQ(TextOf(r), u"1.2.3.4");

    EXPECT_EQ(ScriptCall(disp, u"MsgBox", {u"hello"}), S_OK);
    ASSERT_EQ(host.shown.size(), 1u);
    EXPECT_EQ(host.shown[0], "hello");
    EXPECT_EQ(ScriptCall(disp, u"Print", {42}), S_OK);  // coerced to text
    ASSERT_EQ(host.printed.size(), 1u);
    EXPECT_EQ(host.printed[0], "42");
    app->SetHost(nullptr);  // no wireless server
    EXPECT_EQ(ScriptCall(disp, u"Print", {u"x"}), E_NOTIMPL);

    ASSERT_EQ(ScriptCall(disp, u"CreateImageService", {}, &r), S_OK);
    EXPECT_EQ(r.v.vt, VT_UNKNOWN);
    EXPECT_NE(r.v.punkVal, nullptr);

    IDispatch* projects = Projects();
    ASSERT_NE(projects, nullptr);
    IDispatch* back = nullptr;
    ASSERT_EQ(ScriptGet(projects, u"Application", &r), S_OK);
    back = ObjectOf(r);
    EXPECT_EQ(back, disp);
    back->Release();
    projects->Release();
}

// A script could name any address of the program; only plug-ins, calling
// through the virtual table, may use these two.
TEST_F(ApplicationTest, ImageHandlesAreRefusedToScriptsAndServePlugIns) {
    // Width and height differ so that swapping them would be noticed.
    QImage picture(3, 2, QImage::Format_RGB32);
    picture.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(picture.save(&buffer, "PNG"));

    Var r;
    const UINT_PTR address = reinterpret_cast<UINT_PTR>(png.constData());
    // Passes the true address and size of a valid picture, so the refusal cannot be blamed on bad
    // arguments; the same data loads through the virtual table further down.
    Var source;
    source.v.vt = VT_UI8;
    source.v.ullVal = address;
    EXPECT_EQ(ScriptCall(disp, u"LoadImage", {source, Var(png.size()), 0, 0, 0}, &r),
              E_ACCESSDENIED);
    EXPECT_EQ(ScriptGet(disp, u"DesignImageList", &r), E_ACCESSDENIED);
    // The type information refuses them as well, for callers that use it directly.
    ITypeInfo* ti = nullptr;
    ASSERT_EQ(disp->GetTypeInfo(0, kOrdlTypeLibLcid, &ti), S_OK);
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    EXPECT_EQ(ti->Invoke(disp, DISPID_APPLICATION_DESIGNIMAGELIST, DISPATCH_PROPERTYGET, &none,
                         &r.v, nullptr, nullptr),
              DISP_E_MEMBERNOTFOUND);
    ti->Release();

    IApplication* plugin = app->GetIApplication();
    UINT_PTR bitmap = 0;
    ASSERT_EQ(plugin->LoadImage(address, DWORD(png.size()), 0, 0, 0, &bitmap), S_OK);
    ASSERT_NE(bitmap, 0u);
    BITMAP info{};
    ASSERT_NE(GetObject(reinterpret_cast<HBITMAP>(bitmap), sizeof info, &info), 0);
    EXPECT_EQ(info.bmWidth, 3);
    EXPECT_EQ(info.bmHeight, 2);
    DeleteObject(reinterpret_cast<HBITMAP>(bitmap));
    // Four bytes are only half of the eight-byte PNG signature, so decoding must fail, and the old
    // handle in bitmap must be replaced by 0.
    EXPECT_EQ(plugin->LoadImage(address, 4, 0, 0, 0, &bitmap), E_FAIL);  // not a picture
    EXPECT_EQ(bitmap, 0u);

    // The image service belongs to the thread that made the application.
    HRESULT other = S_OK;
    // The join comes before the result is read, so the plain variable needs no lock. It starts as
    // S_OK, which means the E_FAIL can only come from the call.
    std::thread([&] {
        UINT_PTR b = 0;
        other = plugin->LoadImage(address, DWORD(png.size()), 0, 0, 0, &b);
    }).join();
    EXPECT_EQ(other, E_FAIL);
}

TEST_F(ApplicationTest, ProjectsItemTakesExactPathsAndOneBasedPositions) {
    CQuartoProject* a = Open("a.orp");
    CQuartoProject* b = Open("b.orp");
    IDispatch* list = Projects();
    Var r;
    ASSERT_EQ(ScriptGet(list, u"Count", &r), S_OK);
    EXPECT_EQ(r.v.lVal, 2);

    const std::u16string pathA = dir.filePath("a.orp").toStdU16String();
    std::u16string upper = pathA;
    // Raises ASCII letters only, 'a' (97) to 'A' (65). The file name has lower-case letters, so
    // the result always differs from the real path.
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](char16_t c) { return c >= u'a' && c <= u'z' ? char16_t(c - 32) : c; });
    struct Case {
        Var index;
        HRESULT hr;
        CQuartoProject* found;
    } cases[] = {
        {Var(pathA.c_str()), S_OK, a},
        {Var(upper.c_str()), S_FALSE, nullptr},  // paths match exactly
        {Var(1), S_OK, a},                       // map order: a.orp before b.orp
        {Var(2), S_OK, b},
        {Var(0), S_FALSE, nullptr},
        {Var(3), S_FALSE, nullptr},
        {Var(INT32_MIN), S_FALSE, nullptr},  // no position, not an overflow
        {Var(u"2"), S_FALSE, nullptr},       // a text is a path, never a position
    };
    for (const Case& c : cases) {
        // The reference in the loop matters: subtracting cases from the address of c gives the row
        // number only while c is the array element itself.
        SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
        ASSERT_EQ(ScriptGet(list, u"Item", &r, {c.index}), c.hr);
        IDispatch* got = ObjectOf(r);
        if (!c.found) {
            EXPECT_EQ(got, nullptr);
            continue;
        }
        IProject* expected = c.found->GetIProject();
        EXPECT_EQ(got, static_cast<IDispatch*>(expected));
        // GetIProject hands out a reference that must be given back, here and wherever the tests
        // compare projects.
        expected->Release();
        got->Release();
    }

    // A project closed while a script still holds it is no longer open.
    IProject* held = b->GetIProject();
    // Removes b, the project opened last, so b must not be used after this. The interface in held
    // outlives it, and the count must still drop to 1.
    projects.pop_back();
    ASSERT_EQ(ScriptGet(list, u"Count", &r), S_OK);
    EXPECT_EQ(r.v.lVal, 1);
    held->Release();
    list->Release();
}

TEST_F(ApplicationTest, CreateAndOpenHandOutTheProgramsProjects) {
    IDispatch* projects = Projects();
    Var r;
    const QString path = dir.filePath("opened.orp");
    ASSERT_EQ(ScriptCall(projects, u"Open", {Var(path.toStdU16String().c_str())}, &r), S_OK);
    IDispatch* got = ObjectOf(r);
    ASSERT_NE(got, nullptr);
    // The script's object and the host's project must be one and the same, with no second copy
    // made for the script.
    EXPECT_EQ(app->FindProject(path), host.opened.get());
    got->Release();
    EXPECT_EQ(ScriptCall(projects, u"Open", {u"/nowhere/x.txt"}, &r), E_FAIL);
    EXPECT_EQ(ScriptCall(projects, u"Create", {u"/nowhere/new.orp"}, &r), E_FAIL);
    projects->Release();
}

// The shared position runs like this: e1 reads a and b, the second _NewEnum sets it back to the
// start, e1 reads a again, and e2 then continues with b. Only c is left for the calls that follow.
TEST_F(ApplicationTest, EnumerationsShareOnePositionThatNewEnumRestarts) {
    CQuartoProject* a = Open("a.orp");
    CQuartoProject* b = Open("b.orp");
    Open("c.orp");
    IDispatch* projects = Projects();
    Var r1, r2;
    ASSERT_EQ(ScriptGet(projects, u"_NewEnum", &r1), S_OK);
    IEnumVARIANT* e1 = EnumOf(r1);
    ASSERT_NE(e1, nullptr);
    auto nextIs = [](IEnumVARIANT* e, CQuartoProject* p) {
        Var item;
        ULONG got = 0;
        ASSERT_EQ(e->Next(1, &item.v, &got), S_OK);
        ASSERT_EQ(got, 1u);
        ASSERT_EQ(item.v.vt, VT_DISPATCH);
        IProject* expected = p->GetIProject();
        EXPECT_EQ(item.v.pdispVal, static_cast<IDispatch*>(expected));
        expected->Release();
    };
    nextIs(e1, a);
    nextIs(e1, b);
    ASSERT_EQ(ScriptGet(projects, u"_NewEnum", &r2), S_OK);
    IEnumVARIANT* e2 = EnumOf(r2);
    nextIs(e1, a);  // the second _NewEnum restarted the first
    nextIs(e2, b);

    Var items[3];
    // Asking for more than one item without a place for the count is refused, and the position
    // must not move: the next call still finds c.
    EXPECT_EQ(e1->Next(2, &items[0].v, nullptr), E_INVALIDARG);
    ULONG got = 9;
    EXPECT_EQ(e1->Next(3, &items[0].v, &got), S_FALSE);  // only c is left
    EXPECT_EQ(got, 1u);
    EXPECT_EQ(items[1].v.vt, VT_EMPTY);
    EXPECT_EQ(e1->Reset(), S_OK);
    // From the start, the first skip passes a and b; the second finds only c to pass and reports
    // S_FALSE.
    EXPECT_EQ(e1->Skip(2), S_OK);
    EXPECT_EQ(e1->Skip(2), S_FALSE);
    IEnumVARIANT* copy = reinterpret_cast<IEnumVARIANT*>(1);
    EXPECT_EQ(e1->Clone(&copy), E_NOTIMPL);
    EXPECT_EQ(copy, nullptr);
    e1->Release();
    e2->Release();
    projects->Release();
}

class TimerTest : public ApplicationTest {
protected:
    void SetUp() override {
        ApplicationTest::SetUp();
        app->SetTimerHost(&timers);
        ASSERT_EQ(disp->QueryInterface(IID_IORDLTimerSource, reinterpret_cast<void**>(&source)),
                  S_OK);
    }
    void TearDown() override {
        // Given back before the base class shuts the application down, since the pointer belongs
        // to that application.
        source->Release();
        ApplicationTest::TearDown();
    }
    // The id starts at 0, so a refused timer returns 0, which is never a valid id as they begin at
    // 50.
    UINT Create(IORDLTimerSink* sink, HRESULT expected = S_OK) {
        UINT id = 0;
        EXPECT_EQ(source->CreateTimer(1000, sink, &id), expected);
        return id;
    }
    FakeTimerHost timers;
    FakePlugin plugin;
    IORDLTimerSource* source = nullptr;
};

TEST_F(TimerTest, FiftyIdsFromFiftyAndFreedOnesAreReusedLowestFirst) {
    for (UINT want = 50; want <= 99; ++want) ASSERT_EQ(Create(plugin.Sink()), want);
    EXPECT_EQ(timers.running.size(), 50u);
    EXPECT_EQ(Create(plugin.Sink(), E_FAIL), 0u);  // the 51st
    EXPECT_EQ(timers.running.size(), 50u);

    // Frees 60 before 57, yet 57 must be handed out first. That tells lowest-first apart from
    // reuse in the order of deletion.
    EXPECT_EQ(source->DeleteTimer(60), S_OK);
    EXPECT_EQ(source->DeleteTimer(57), S_OK);
    EXPECT_EQ(timers.killed, (std::vector<UINT>{60, 57}));
    EXPECT_EQ(Create(plugin.Sink()), 57u);
    EXPECT_EQ(Create(plugin.Sink()), 60u);
    EXPECT_EQ(Create(plugin.Sink(), E_FAIL), 0u);

    timers.killed.clear();
    EXPECT_EQ(source->DeleteTimer(57), S_OK);
    EXPECT_EQ(source->DeleteTimer(57), S_FALSE);
    EXPECT_EQ(source->DeleteTimer(12), S_FALSE);
    EXPECT_EQ(timers.killed, (std::vector<UINT>{57}));  // none for ids without a timer
}

TEST_F(TimerTest, TicksReachTheSinkOfTheirIdAndNeedAMainWindow) {
    FakePlugin other;
    const UINT first = Create(plugin.Sink());
    const UINT second = Create(other.Sink());
    EXPECT_EQ(timers.running[first], 1000u);
    // Ticks arrive in the reverse order of creation, so a lookup by anything but the id would
    // reach the wrong sink.
    app->DispatchTimer(second);
    app->DispatchTimer(first);
    app->DispatchTimer(77);  // no timer has it
    EXPECT_EQ(plugin.ticks, (std::vector<UINT>{first}));
    EXPECT_EQ(other.ticks, (std::vector<UINT>{second}));

    // Without a timer host there is nothing to run a timer, so creation must fail and not record
    // an id that could never tick.
    app->SetTimerHost(nullptr);  // the main window is gone
    EXPECT_EQ(Create(plugin.Sink(), E_FAIL), 0u);
}

TEST_F(TimerTest, ReleasingAPlugInDropsTheTimersItForgot) {
    auto doomed = std::make_unique<FakePlugin>();
    FakePlugin keeper;
    // In a new application the ids come out as a = 50, kept = 51 and b = 52, so the doomed
    // plug-in's timers lie on both sides of the one that must survive.
    const UINT a = Create(doomed->Sink());
    const UINT kept = Create(keeper.Sink());
    const UINT b = Create(doomed->Sink());
    // The host releases the plug-in by its IUnknown, another pointer than the sink.
    app->RemoveTimersOf(doomed->Unknown());
    // Really frees the plug-in, so that any record left behind would point at dead memory when a
    // and b are dispatched below.
    doomed.reset();
    EXPECT_EQ(app->GetTimerIds(), (std::vector<UINT>{kept}));
    EXPECT_EQ(timers.killed, (std::vector<UINT>{a, b}));
    app->DispatchTimer(a);  // would reach freed memory if the record stayed
    app->DispatchTimer(b);
    app->DispatchTimer(kept);
    EXPECT_EQ(keeper.ticks, (std::vector<UINT>{kept}));
    EXPECT_EQ(Create(keeper.Sink()), a);  // the freed ids are free again
}

}  // namespace
