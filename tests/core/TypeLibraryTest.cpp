// The ORDL type library's identity: the constants against their published
// text forms, the library's order, and its registration.
#include "core/interfaces/TypeLibrary.h"

#include "core/interfaces/IApplication.h"
#include "core/interfaces/IPages.h"
#include "core/interfaces/IPoints.h"
#include "core/interfaces/IProjects.h"
#include "core/interfaces/ITelegram.h"
#include "platform/com/Dispatch.h"
#include "platform/com/Registry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

// Pins down the ORDL type library in three steps: the id constants against literal text, the
// member layout of five dispatch tables against hand-written lists, and the registered library as
// a client loads it. The rows of kInterfaces and kCoclasses are matched by index with
// kOrdlInterfaces and kOrdlCoclasses, so their order is tested along with their content. The
// registration test reads the names in kInterfaces again and compares them with what the loaded
// library reports. It runs in a fixture that points the registry at a temporary directory, while
// the other two tests need no registry.
struct Identity {
    const char16_t* name;
    // Compared both by value, through its text form, and by address with the pointer in the
    // library's own row, so an equal GUID stored elsewhere would not pass.
    const GUID* guid;
    const char16_t* text;
};

// ORDER TYPELIB: the library's interfaces, in its order.
const Identity kInterfaces[] = {
    {u"IApplication", &IID_IApplication, u"{9D280542-F97D-4C27-ACFA-3D5D25C835C1}"},
    {u"IProjects", &IID_IProjects, u"{69FEB361-060A-45BA-BB3A-1F6616E95870}"},
    {u"IProject", &IID_IProject, u"{8F17C12D-0236-4B9A-9811-6D76AA7447D5}"},
    {u"IPages", &IID_IPages, u"{8B273FFC-04D3-46CF-9F97-11AA423F6223}"},
    {u"IPage", &IID_IPage, u"{4CB51DD1-4A49-428B-A701-FF2CE5D81E87}"},
    {u"IPoints", &IID_IPoints, u"{EC1D89D2-7647-493E-8DA8-C089FB941766}"},
    {u"IPoint", &IID_IPoint, u"{D9D92A56-C556-454D-85E4-94A27365FA1C}"},
    {u"IDatabase", &IID_IDatabase, u"{11A33C92-6807-47CC-973F-EB911D4E180A}"},
    {u"ISession", &IID_ISession, u"{36B44B0D-3057-44F1-84F4-9D6C8A4A05AB}"},
    {u"ITelegram", &IID_ITelegram, u"{1B1BBC81-EA9F-42C5-8635-1F953FFED1D2}"},
    {u"IImageService", &IID_IImageService, u"{C9DC8F8F-D043-4BAA-A5B6-DC78E5D21C7C}"},
    {u"ICustomPointSite", &IID_ICustomPointSite, u"{5CA2E304-8DAD-450D-8134-8A24EB602477}"},
    {u"ICustomPointSite2", &IID_ICustomPointSite2, u"{E4D7939A-51A3-442E-8C68-1BDE6E27E440}"},
    {u"ICustomPoint", &IID_ICustomPoint, u"{DBE13F08-7DED-4443-9C21-10020CB4C104}"},
    {u"ICustomPoint2", &IID_ICustomPoint2, u"{9E08BB5D-BEFA-415E-BB9F-466B84203B20}"},
    {u"IORDLTimerSink", &IID_IORDLTimerSink, u"{32BCE58A-B517-4B78-B2A7-65050B00E298}"},
    {u"IORDLTimerSource", &IID_IORDLTimerSource, u"{DFF90983-5E3D-4F13-8E3A-41A3226BD124}"},
};

// Matched by index with kOrdlCoclasses: a coclass added there needs its row here at the same
// position.
const Identity kCoclasses[] = {
    {u"Application", &CLSID_Application, u"{30D64577-4EAB-4321-BCD7-46A8CF47B57D}"},
    {u"Project", &CLSID_Project, u"{41FFDDF7-80E5-4771-AE05-B4673034CEB2}"},
    {u"Page", &CLSID_Page, u"{DA3DC946-0CD1-4F10-A166-FCC017155E50}"},
    {u"Point", &CLSID_Point, u"{C4234A48-1E7B-4FCE-B297-12DCD7B0BA1B}"},
    {u"Database", &CLSID_Database, u"{274BDA26-4B29-40B4-BD9D-5486C58FD1A0}"},
    {u"Session", &CLSID_Session, u"{5971E731-E677-4697-8E1F-E6C5D5B7CC07}"},
    {u"Telegram", &CLSID_Telegram, u"{513B4A25-991A-4B3A-B4CD-716125A462DF}"},
    {u"CImageServices", &CLSID_CImageServices, u"{FA06B9D7-3D4D-4F13-8F99-8DF6A17E27D0}"},
};

TEST(OrdlTypeLibrary, ConstantsMatchTheirTextForms) {
    EXPECT_EQ(GuidToString(LIBID_ORDL), u"{E67499E5-7114-4BA2-9F08-5EFBDB42D0FC}");
    // Fatal on purpose, because the loop uses one index for both tables and would read past the
    // end of the shorter one.
    ASSERT_EQ(std::size(kInterfaces), size_t(kOrdlInterfaceCount));
    for (size_t i = 0; i < std::size(kInterfaces); ++i) {
        const Identity& id = kInterfaces[i];
        EXPECT_EQ(GuidToString(*id.guid), id.text) << i;
        EXPECT_EQ(std::u16string(kOrdlInterfaces[i].name), id.name) << i;
        EXPECT_EQ(kOrdlInterfaces[i].iid, id.guid) << i;
        // The first ten rows, IApplication (0) to ITelegram (9), must be Dual, and from
        // IImageService (10) on no row may be. Moving an interface across that border changes this
        // number.
        EXPECT_EQ(kOrdlInterfaces[i].kind == OrdlInterfaceKind::Dual, i < 10) << i;
    }
    // The sizes must agree before the loop below indexes both lists with the same i.
    ASSERT_EQ(std::size(kOrdlCoclasses), std::size(kCoclasses));
    for (size_t i = 0; i < std::size(kCoclasses); ++i) {
        EXPECT_EQ(GuidToString(*kCoclasses[i].guid), kCoclasses[i].text) << i;
        EXPECT_EQ(std::u16string(kOrdlCoclasses[i].name), kCoclasses[i].name) << i;
        EXPECT_EQ(kOrdlCoclasses[i].clsid, kCoclasses[i].guid) << i;
    }
}

// What late binding and the plug-ins' virtual-table calls rely on: each
// member's name, kind, DISPID and in-parameter count, in slot order from 7.
struct Member {
    const char16_t* name;
    MemberKind kind;
    // 0 is the standard id of the default member and -4 that of the enumerator. A property's Get
    // and Put share one id, as the two Item rows of the telegram do.
    DISPID dispid;
    // For a Put the new value counts as well: the telegram's Item takes 1 in-parameter to read
    // (the key) and 2 to write.
    size_t inCount;
};

struct Layout {
    // A function that hands out the description by reference; it is called when the loop reaches
    // the layout, not while the list is being built.
    const InterfaceDesc& (*table)();
    std::vector<Member> members;
};

constexpr MemberKind G = MemberKind::Get;
constexpr MemberKind P = MemberKind::Put;
constexpr MemberKind M = MemberKind::Method;

// Slots 0 to 6 belong to IUnknown (three) and IDispatch (four), so an interface's own members
// start at 7. A row's position is its slot: inserting a member in the middle of an interface
// shifts every later one and breaks callers built against the old table, even if the DISPIDs stay.
TEST(OrdlTypeLibrary, MembersKeepTheirSlotsAndDispids) {
    const Layout layouts[] = {
        {&ApplicationTable,
         {{u"Application", G, 1, 0},
          {u"Version", G, 2, 0},
          {u"Projects", G, 3, 0},
          {u"DesignImageList", G, 4, 0},
          {u"MsgBox", M, 40, 1},
          {u"Print", M, 41, 1},
          {u"CreateImageService", M, 42, 0},
          {u"LoadImage", M, 43, 5}}},
        {&ProjectsTable,
         {{u"Application", G, 1, 0},
          {u"_NewEnum", G, -4, 0},
          {u"Item", G, 0, 1},
          {u"Count", G, 4, 0},
          {u"Create", M, 5, 1},
          {u"Open", M, 6, 1}}},
        {&PagesTable,
         {{u"Application", G, 1, 0},
          {u"Project", G, 2, 0},
          {u"_NewEnum", G, -4, 0},
          {u"Item", G, 0, 1},
          {u"Count", G, 3, 0},
          {u"Add", M, 4, 1},
          {u"Remove", M, 5, 1}}},
        {&PointsTable,
         {{u"Application", G, 1, 0},
          {u"Project", G, 2, 0},
          {u"Page", G, 3, 0},
          {u"_NewEnum", G, -4, 0},
          {u"Item", G, 0, 1},
          {u"Count", G, 4, 0},
          {u"Add", M, 5, 2},
          {u"Remove", M, 6, 1}}},
        {&TelegramTable,
         {{u"Application", G, 1, 0},
          {u"Project", G, 2, 0},
          {u"_NewEnum", G, -4, 0},
          {u"Item", G, 0, 1},
          {u"Item", P, 0, 2},
          {u"Count", G, 3, 0},
          {u"Key", G, 4, 1},
          {u"Value", G, 5, 1},
          {u"UnitID", G, 6, 0},
          {u"Clone", M, 10, 0},
          {u"SendToServer", M, 11, 0},
          {u"SendToClient", M, 12, 1}}},
    };
    for (const Layout& layout : layouts) {
        const InterfaceDesc& desc = layout.table();
        // Names the interface in every failure below. The characters are narrowed one by one,
        // which is enough for names in plain ASCII.
        SCOPED_TRACE(std::string(desc.name.begin(), desc.name.end()));
        EXPECT_EQ(desc.problem, "");
        EXPECT_EQ(desc.firstSlot, 7);
        // Fatal, since the loop below takes members from both lists by the same index.
        ASSERT_EQ(desc.members.size(), layout.members.size());
        for (size_t i = 0; i < layout.members.size(); ++i) {
            const Member& want = layout.members[i];
            const MemberDesc& got = desc.members[i];
            EXPECT_EQ(got.name, want.name) << i;
            EXPECT_EQ(got.kind, want.kind) << i;
            EXPECT_EQ(got.dispid, want.dispid) << i;
            EXPECT_EQ(got.InCount(), want.inCount) << i;
            // MsgBox, for example, is row 4 of the application table, so it must sit in slot 11
            // although its DISPID is 40.
            EXPECT_EQ(got.slot, 7 + int(i)) << i;
        }
    }
}

class OrdlTypeLibraryRegistration : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the generated name over the six X's, so this has to be a writable array
        // and not a pointer to a literal.
        char tmpl[] = "/tmp/ordl-typelibrary-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        m_dir = tmpl;
        // The path is known only after mkdtemp has filled it in, so the variable is set here,
        // ahead of the reset call.
        setenv("ORDL_REGISTRY_DIR", m_dir.c_str(), 1);
        RegistryResetForTest();
    }
    void TearDown() override {
        // The reset comes before the directory is removed, while the registry's place on disk
        // still exists.
        RegistryResetForTest();
        std::filesystem::remove_all(m_dir);
    }

private:
    std::string m_dir;
};

TEST_F(OrdlTypeLibraryRegistration, RegisteredLibraryIsFoundWithItsInterfaces) {
    ITypeLib* lib = nullptr;
    // The failure before registration shows that the later success comes from
    // RegisterOrdlTypeLibrary and not from something already registered.
    EXPECT_EQ(LoadRegTypeLib(LIBID_ORDL, 1, 0, 0x409, &lib), TYPE_E_LIBNOTREGISTERED);
    ASSERT_EQ(RegisterOrdlTypeLibrary(u"/opt/ordl/bin/ORDL"), S_OK);

    std::u16string text;
    // The key is made of the library's id and its version as major.minor, the same 1 and 0 that
    // LoadRegTypeLib is given.
    ASSERT_TRUE(RegReadString(HKEY_CLASSES_ROOT,
                              u"TypeLib\\{E67499E5-7114-4BA2-9F08-5EFBDB42D0FC}\\1.0", u"", &text));
    EXPECT_EQ(text, u"ORDL");

    ASSERT_EQ(LoadRegTypeLib(LIBID_ORDL, 1, 0, 0x409, &lib), S_OK);
    TLIBATTR* attr = nullptr;
    ASSERT_EQ(lib->GetLibAttr(&attr), S_OK);
    EXPECT_EQ(attr->lcid, 0x409u);
    EXPECT_EQ(attr->wMajorVerNum, 1);
    EXPECT_EQ(attr->wMinorVerNum, 0);
    // The attribute block belongs to the library object and has to go back to it before the final
    // Release.
    lib->ReleaseTLibAttr(attr);
    ASSERT_EQ(lib->GetTypeInfoCount(), UINT(kOrdlInterfaceCount));
    for (INT i = 0; i < kOrdlInterfaceCount; ++i) {
        BSTR name = nullptr;
        // Only the name is asked for; the other three outputs are passed as null. The returned
        // BSTR is the caller's and is freed below.
        ASSERT_EQ(lib->GetDocumentation(i, &name, nullptr, nullptr, nullptr), S_OK);
        EXPECT_EQ(BstrToU16(name), kInterfaces[i].name);
        SysFreeString(name);
        const TypeLibEntry& entry = OrdlTypeLibrary().entries[i];
        ITypeInfo* ti = nullptr;
        // Looked up by GUID, while the name above was fetched by index: both routes must lead to
        // the same interface.
        HRESULT hr = lib->GetTypeInfoOfGuid(*kOrdlInterfaces[i].iid, &ti);
        if (!entry.table) {
            // Called through its virtual table only, or not described yet.
            EXPECT_EQ(hr, TYPE_E_ELEMENTNOTFOUND) << i;
            // Nothing to release here: a failed lookup hands out no type info.
            continue;
        }
        // A described interface: its table sits in its own row and agrees
        // with the interface's virtual table.
        EXPECT_EQ(kOrdlInterfaces[i].kind, OrdlInterfaceKind::Dual) << i;
        // The row's function must describe this very interface. A table placed in the wrong row
        // would show up in the iid and name checks that follow.
        EXPECT_EQ(entry.table().problem, "") << i;
        EXPECT_EQ(entry.table().iid, *kOrdlInterfaces[i].iid) << i;
        EXPECT_EQ(entry.table().name, kInterfaces[i].name) << i;
        // Fatal, because ti is used through its pointer from here on.
        ASSERT_EQ(hr, S_OK) << i;
        TYPEATTR* ta = nullptr;
        ASSERT_EQ(ti->GetTypeAttr(&ta), S_OK);
        EXPECT_EQ(ta->guid, *kOrdlInterfaces[i].iid) << i;
        // The attributes go back to the type info that lent them, before that type info itself is
        // released.
        ti->ReleaseTypeAttr(ta);
        ti->Release();
    }
    lib->Release();
}

}  // namespace
