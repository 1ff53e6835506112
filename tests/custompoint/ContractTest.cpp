// The plug-in contract as both sides compile it: every interface's IID and the
// virtual-table slot of every method, against tables written from the
// contract's own description. A slot moved by one line breaks every plug-in
// built before the move, so each slot is checked on its own.
#include "core/interfaces/ICustomPoint.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// The slot of a virtual member function (Itanium C++ ABI: a pointer to a
// virtual member holds 1 + the byte offset of its entry in the table).
template <class M>
size_t SlotOf(M member) {
    static_assert(sizeof(M) == 2 * sizeof(ptrdiff_t));
    ptrdiff_t raw[2];
    std::memcpy(raw, &member, sizeof raw);
    EXPECT_EQ(raw[0] % ptrdiff_t(sizeof(void*)), 1) << "not a virtual member";
    return size_t(raw[0] - 1) / sizeof(void*);
}

struct SlotCase {
    const char* method;
    size_t expected;
    size_t actual;
};

#define SLOT(I, m, n) \
    SlotCase { #m, n, SlotOf(&I::m) }

void CheckSlots(std::initializer_list<SlotCase> cases) {
    for (const SlotCase& c : cases) EXPECT_EQ(c.actual, c.expected) << c.method;
}

std::u16string Text(const GUID& g) { return GuidToString(g); }

}  // namespace

TEST(PluginContract, InterfaceIdsAndTheCategory) {
    const struct {
        const IID* iid;
        const char16_t* text;
    } cases[] = {
        {kInterfaceId<ICustomPoint>, u"{DBE13F08-7DED-4443-9C21-10020CB4C104}"},
        {kInterfaceId<ICustomPoint2>, u"{9E08BB5D-BEFA-415E-BB9F-466B84203B20}"},
        {kInterfaceId<ICustomPointSite>, u"{5CA2E304-8DAD-450D-8134-8A24EB602477}"},
        {kInterfaceId<ICustomPointSite2>, u"{E4D7939A-51A3-442E-8C68-1BDE6E27E440}"},
        {&CATID_CustomPoint, u"{00EDF7BC-0AD0-42C8-8CB4-287AD828EE12}"},
    };
    for (const auto& c : cases) EXPECT_EQ(Text(*c.iid), c.text);
}

TEST(PluginContract, PluginInterfaceSlots) {
    CheckSlots({
        SLOT(ICustomPoint, QueryInterface, 0),
        SLOT(ICustomPoint, AddRef, 1),
        SLOT(ICustomPoint, Release, 2),
        SLOT(ICustomPoint, SetSite, 3),
        SLOT(ICustomPoint, Configure, 4),
        SLOT(ICustomPoint, Init, 5),
        SLOT(ICustomPoint, Show, 6),
        SLOT(ICustomPoint, Verify, 7),
        SLOT(ICustomPoint, Hide, 8),
        SLOT(ICustomPoint, SetValue, 9),
        SLOT(ICustomPoint, GetHeight, 10),
        SLOT(ICustomPoint, Paint, 11),
        SLOT(ICustomPoint, OnTap, 12),
        SLOT(ICustomPoint, OnCommand, 13),
        SLOT(ICustomPoint, OnDep, 14),
        SLOT(ICustomPoint, OnTelegram, 15),
        SLOT(ICustomPoint2, SetValueV, 16),
        SLOT(ICustomPoint2, GetOutputString, 17),
    });
}

TEST(PluginContract, SiteIsOneTableOfThirtyFiveSlots) {
    CheckSlots({
        SLOT(ICustomPointSite, GetApplication, 3),
        SLOT(ICustomPointSite, GetProject, 4),
        SLOT(ICustomPointSite, GetPage, 5),
        SLOT(ICustomPointSite, GetPoint, 6),
        SLOT(ICustomPointSite, GetName, 7),
        SLOT(ICustomPointSite, GetCaption, 8),
        SLOT(ICustomPointSite, GetBold, 9),
        SLOT(ICustomPointSite, GetRequired, 10),
        SLOT(ICustomPointSite, GetVisible, 11),
        SLOT(ICustomPointSite, GetReadOnly, 12),
        SLOT(ICustomPointSite, GetHWND, 13),
        SLOT(ICustomPointSite, GetRect, 14),
        SLOT(ICustomPointSite, GetValue, 15),
        SLOT(ICustomPointSite, SetValue, 16),
        SLOT(ICustomPointSite, Invalidate, 17),
        SLOT(ICustomPointSite, AddPrecedent, 18),
        SLOT(ICustomPointSite, AddDependent, 19),
        SLOT(ICustomPointSite, GetPointValue, 20),
        SLOT(ICustomPointSite, DefaultShow, 21),
        SLOT(ICustomPointSite, DefaultVerify, 22),
        SLOT(ICustomPointSite, DefaultHide, 23),
        SLOT(ICustomPointSite, DefaultSetValue, 24),
        SLOT(ICustomPointSite, DefaultGetHeight, 25),
        SLOT(ICustomPointSite, DefaultPaint, 26),
        SLOT(ICustomPointSite, DefaultOnTap, 27),
        SLOT(ICustomPointSite, DefaultOnCommand, 28),
        SLOT(ICustomPointSite, DefaultOnDep, 29),
        SLOT(ICustomPointSite2, GetValueV, 30),
        SLOT(ICustomPointSite2, SetValueV, 31),
        SLOT(ICustomPointSite2, GetPointValueV, 32),
        SLOT(ICustomPointSite2, DefaultSetValueV, 33),
        SLOT(ICustomPointSite2, DefaultGetOutputString, 34),
    });
    // No data and no hidden entries: one pointer, the table.
    EXPECT_EQ(sizeof(ICustomPointSite2), sizeof(void*));
    EXPECT_EQ(sizeof(ICustomPoint2), sizeof(void*));
}
