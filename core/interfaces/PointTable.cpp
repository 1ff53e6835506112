// The member table of IPoint (ORDER DISPID IPoint).
#include "core/interfaces/IPoint.h"

#include "core/interfaces/IPage.h"
#include "core/interfaces/IProject.h"

// Maps the script names and DISPIDs of a point's members to the IPoint methods that carry them
// out, for callers that do not use the virtual table. It is reached through row 7 of the list in
// TypeLibrary.cpp.
const InterfaceDesc& PointTable() {
    // Filled once, on the first call. Value has DISPID_VALUE, which is 0, so a script that names
    // only the point reads or writes its Value. The rows are not sorted by DISPID: VariantValue
    // has 4 yet stands after UpdateDependents with 41. Keep such rows in place, since the table is
    // tied to the interface's own list.
    static const InterfaceDesc desc = Describe<IPoint>(
        u"IPoint", IID_IPoint,
        {
            Get<&IPoint::get_Value>(u"Value", DISPID_VALUE),
            Put<&IPoint::put_Value>(u"Value", DISPID_VALUE),
            Get<&IPoint::get_Application>(u"Application", 1),
            Get<&IPoint::get_Project>(u"Project", 2),
            Get<&IPoint::get_Page>(u"Page", 3),
            Get<&IPoint::get_Unique>(u"Unique", 10),
            Get<&IPoint::get_TypeName>(u"TypeName", 11),
            Get<&IPoint::get_TypeCode>(u"TypeCode", 12),
            Get<&IPoint::get_Custom>(u"Custom", 13),
            Get<&IPoint::get_Name>(u"Name", 20),
            Put<&IPoint::put_Name>(u"Name", 20),
            Get<&IPoint::get_Caption>(u"Caption", 21),
            Put<&IPoint::put_Caption>(u"Caption", 21),
            Get<&IPoint::get_Help>(u"Help", 22),
            Put<&IPoint::put_Help>(u"Help", 22),
            Get<&IPoint::get_Default>(u"Default", 23),
            Put<&IPoint::put_Default>(u"Default", 23),
            Get<&IPoint::get_Required>(u"Required", 30),
            Put<&IPoint::put_Required>(u"Required", 30),
            Get<&IPoint::get_Visible>(u"Visible", 31),
            Put<&IPoint::put_Visible>(u"Visible", 31),
            Get<&IPoint::get_Results>(u"Results", 32),
            Put<&IPoint::put_Results>(u"Results", 32),
            Get<&IPoint::get_Bold>(u"Bold", 33),
            Put<&IPoint::put_Bold>(u"Bold", 33),
            Method<&IPoint::AddDependent>(u"AddDependent", 40, {u"Point"}),
            Method<&IPoint::UpdateDependents>(u"UpdateDependents", 41),
            Get<&IPoint::get_VariantValue>(u"VariantValue", 4),
            Put<&IPoint::put_VariantValue>(u"VariantValue", 4),
            Method<&IPoint::SaveSketchImage>(u"SaveSketchImage", 42, {u"Value", u"FileName"}),
        });
    // Returned by reference to static storage, so it can be kept after the call.
    return desc;
}
