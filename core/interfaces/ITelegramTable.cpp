// The member table of ITelegram (ORDER DISPID ITelegram).
#include "core/interfaces/ITelegram.h"

#include "core/interfaces/IApplication.h"
#include "core/interfaces/IProject.h"

// Describes a telegram's members for late-bound callers, who reach them by name or DISPID instead
// of by slot. TypeLibrary.cpp refers to it by address in row 10, and the entries must agree with
// the list in ITelegram.h.
const InterfaceDesc& TelegramTable() {
    // Initialised once, on first use. Item has two rows under DISPID_VALUE, one to read and one to
    // write, which makes it the default member; UnitID has only a Get row, so scripts cannot
    // assign it.
    static const InterfaceDesc desc =
        Describe<ITelegram>(u"ITelegram", IID_ITelegram,
                            {
                                Get<&ITelegram::get_Application>(u"Application", 1),
                                Get<&ITelegram::get_Project>(u"Project", 2),
                                Get<&ITelegram::get__NewEnum>(u"_NewEnum", DISPID_NEWENUM),
                                Get<&ITelegram::get_Item>(u"Item", DISPID_VALUE, {u"Index"}),
                                Put<&ITelegram::put_Item>(u"Item", DISPID_VALUE, {u"Index"}),
                                Get<&ITelegram::get_Count>(u"Count", 3),
                                Get<&ITelegram::get_Key>(u"Key", 4, {u"Index"}),
                                Get<&ITelegram::get_Value>(u"Value", 5, {u"Index"}),
                                Get<&ITelegram::get_UnitID>(u"UnitID", 6),
                                Method<&ITelegram::Clone>(u"Clone", 10),
                                Method<&ITelegram::SendToServer>(u"SendToServer", 11),
                                Method<&ITelegram::SendToClient>(u"SendToClient", 12, {u"UnitID"}),
                            });
    // Every call returns this same object.
    return desc;
}
