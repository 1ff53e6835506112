// The dispatch table of ISession (ORDER DISPID ISession).
#include "core/interfaces/ISession.h"

// Builds the description that late-bound calls to a session rely on, pairing member pointers with
// script names, DISPIDs and parameter names. TypeLibrary.cpp stores this function's address in row
// 9 and not the table itself, so its constant list needs no table built beforehand. A change to a
// member in ISession.h has to be repeated here.
const InterfaceDesc& SessionTable() {
    // Built on the first call and shared by later ones. Date and LastSaved state VT_DATE because
    // DATE is a typedef of double, so the C++ type alone cannot tell a date from a number.
    static const InterfaceDesc desc = Describe<ISession>(
        u"ISession", IID_ISession,
        {
            Get<&ISession::get_Application>(u"Application", 1),
            Get<&ISession::get_Project>(u"Project", 2),
            Get<&ISession::get__NewEnum>(u"_NewEnum", DISPID_NEWENUM),
            Get<&ISession::get_Item>(u"Item", DISPID_VALUE, {u"Index"}),
            Put<&ISession::put_Item>(u"Item", DISPID_VALUE, {u"Index"}),
            Get<&ISession::get_Count>(u"Count", 3),
            Get<&ISession::get_Key>(u"Key", 4, {u"Index"}),
            Get<&ISession::get_Value>(u"Value", 5, {u"Index"}),
            Get<&ISession::get_UnitID>(u"UnitID", 10),
            Put<&ISession::put_UnitID>(u"UnitID", 10),
            Get<&ISession::get_Name>(u"Name", 11),
            Put<&ISession::put_Name>(u"Name", 11),
            Get<&ISession::get_Date>(u"Date", 12, {}, 0, VT_DATE),
            Put<&ISession::put_Date>(u"Date", 12, {Param(u"Value", VT_DATE)}),
            Get<&ISession::get_LastSaved>(u"LastSaved", 13, {}, 0, VT_DATE),
            Put<&ISession::put_LastSaved>(u"LastSaved", 13, {Param(u"Value", VT_DATE)}),
            Get<&ISession::get_Archived>(u"Archived", 14),
            Put<&ISession::put_Archived>(u"Archived", 14),
            Get<&ISession::get_GUID>(u"GUID", 15),
            Method<&ISession::Clone>(u"Clone", 20),
            Method<&ISession::Save>(u"Save", 21),
            Method<&ISession::Delete>(u"Delete", 22),
            Method<&ISession::SendToClient>(u"SendToClient", 23, {u"UnitID"}),
            Method<&ISession::SendToLocal>(u"SendToLocal", 24),
            Method<&ISession::SendToAll>(u"SendToAll", 25),
        });
    // The static outlives the call, so the reference stays valid.
    return desc;
}
