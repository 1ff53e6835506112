// The dispatch table of IDatabase (ORDER DISPID IDatabase).
#include "core/interfaces/IDatabase.h"

// Describes the session database to late-bound callers, building the descriptor on the first call
// and returning the same object after that. Item and _NewEnum take the standard DISPIDs 0 and -4,
// where indexing and For Each look.
const InterfaceDesc& DatabaseTable() {
    static const InterfaceDesc desc = Describe<IDatabase>(
        u"IDatabase", IID_IDatabase,
        {
            Get<&IDatabase::get_Application>(u"Application", 1),
            Get<&IDatabase::get_Project>(u"Project", 2),
            Get<&IDatabase::get__NewEnum>(u"_NewEnum", DISPID_NEWENUM),
            Get<&IDatabase::get_Item>(u"Item", DISPID_VALUE, {u"Index"}),
            Get<&IDatabase::get_Count>(u"Count", 4),
            Method<&IDatabase::Add>(u"Add", 5),
            Method<&IDatabase::SaveToFile>(u"SaveToFile", 10, {u"Value", u"FileName"}),
            Method<&IDatabase::LoadFromFile>(u"LoadFromFile", 11, {u"FileName"}),
        });
    return desc;
}
