// COutlookPoint.
//
// Record after the base point record: AllowNewContacts (DWORD, little-endian,
// always). Example (default): 01 00 00 00
//
// The address book is reached by late-bound automation, in this order:
// "Outlook.Application" created by ProgID as a local server; its
// GetNamespace("MAPI"); Logon with every argument left out;
// GetDefaultFolder(10), the contacts; its Items; Items.Sort("[FileAs]"), then
// Item(1), Item(2), ... until one fails (listing), or Items.Find of
// "[FileAs] = "name"" (choosing); an item is a contact when its Class is 40;
// its fields are read as properties by name. The name space is logged off and
// everything released at the end. When any step before the items fails, the
// address book counts as out of reach and nothing else happens.
#include "core/points/OutlookPoint.h"

#include "core/Page.h"
#include "core/VisualStyle.h"
#include "platform/com/ComRuntime.h"
#include "platform/com/Variant.h"
#include "platform/mfc/Archive.h"
#include "platform/mfc/Profile.h"
#include "platform/win/Window.h"

#include <QCursor>
#include <QGuiApplication>

#include <cmath>
#include <vector>

namespace {

constexpr int32_t kContactsFolder = 10;  // olFolderContacts
constexpr int32_t kContactClass = 40;    // olContact
constexpr DATE kDateNotSet = 949998.0;   // 4501-01-01
const QString kSection = QStringLiteral("Outlook");
const QString kCategory = QStringLiteral("Category");
const QString kCreateNew = QStringLiteral("[  Create New...  ]");

// The 50 contact properties a point may be named after. ORDER CONTACT FIELDS
const char16_t* const kFields[] = {
    u"Anniversary",
    u"Birthday",
    u"BusinessFaxNumber",
    u"CompanyName",
    u"Department",
    u"Email1Address",
    u"MobileTelephoneNumber",
    u"OfficeLocation",
    u"PagerNumber",
    u"BusinessTelephoneNumber",
    u"JobTitle",
    u"HomeTelephoneNumber",
    u"Email2Address",
    u"Spouse",
    u"Email3Address",
    u"Home2TelephoneNumber",
    u"HomeFaxNumber",
    u"CarTelephoneNumber",
    u"AssistantName",
    u"AssistantTelephoneNumber",
    u"Children",
    u"Categories",
    u"WebPage",
    u"Business2TelephoneNumber",
    u"RadioTelephoneNumber",
    u"FileAs",
    u"YomiCompanyName",
    u"YomiFirstName",
    u"YomiLastName",
    u"Title",
    u"FirstName",
    u"MiddleName",
    u"LastName",
    u"Suffix",
    u"HomeAddressStreet",
    u"HomeAddressCity",
    u"HomeAddressState",
    u"HomeAddressPostalCode",
    u"HomeAddressCountry",
    u"OtherAddressStreet",
    u"OtherAddressCity",
    u"OtherAddressState",
    u"OtherAddressPostalCode",
    u"OtherAddressCountry",
    u"BusinessAddressStreet",
    u"BusinessAddressCity",
    u"BusinessAddressState",
    u"BusinessAddressPostalCode",
    u"BusinessAddressCountry",
    u"Body",
};
// The table's length is fixed here: adding or dropping a field stops the build until this count
// changes with it.
static_assert(std::size(kFields) == 50);

// ---- late binding ----

// A VARIANT argument or result that clears itself.
struct Arg {
    Arg() { VariantInit(&v); }
    explicit Arg(int32_t n) : Arg() {
        v.vt = VT_I4;
        v.lVal = n;
    }
    explicit Arg(const QString& s) : Arg() {
        v.vt = VT_BSTR;
        v.bstrVal = QStringToBstr(s);
    }
    // Automation passes an omitted optional argument as an error variant carrying
    // DISP_E_PARAMNOTFOUND, which tells the server to use its default.
    static Arg Missing() {
        Arg a;
        a.v.vt = VT_ERROR;
        a.v.scode = DISP_E_PARAMNOTFOUND;
        return a;
    }
    // Takes over the string or object reference and empties the source, so it is cleared once
    // although both Args are destroyed. Copying is deleted for the same reason, which is why
    // argument lists are filled element by element and not from an initializer list.
    Arg(Arg&& o) noexcept : v(o.v) { VariantInit(&o.v); }
    Arg(const Arg&) = delete;
    Arg& operator=(const Arg&) = delete;
    ~Arg() { VariantClear(&v); }
    VARIANT v;
};

// Calls a member by name as a script would: found with GetIDsOfNames, the
// arguments handed over last first.
HRESULT CallByName(IDispatch* object, const char16_t* name, WORD flags, std::vector<Arg> args,
                   VARIANT* result) {
    if (!object) return E_POINTER;
    DISPID id = DISPID_UNKNOWN;
    LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
    HRESULT hr = object->GetIDsOfNames(IID_NULL, names, 1, 0, &id);
    if (FAILED(hr)) return hr;
    // Invoke expects the arguments in reverse: (a, b) goes over as b, a. These copies are shallow
    // and own nothing; args keeps the strings alive until Invoke has returned.
    std::vector<VARIANT> reversed;
    for (auto it = args.rbegin(); it != args.rend(); ++it) reversed.push_back(it->v);
    DISPPARAMS params{reversed.empty() ? nullptr : reversed.data(), nullptr, UINT(reversed.size()),
                      0};
    VARIANT local;
    VariantInit(&local);
    // A caller that ignores the answer passes NULL; the result then lands in local and is cleared
    // below, so a returned string or object does not leak. A caller's own variant must already be
    // initialised, because it is cleared before the call.
    VARIANT* out = result ? result : &local;
    VariantClear(out);
    UINT argErr = 0;
    hr = object->Invoke(id, IID_NULL, 0, flags, &params, out, nullptr, &argErr);
    VariantClear(&local);
    return hr;
}

// The object a member answers, or NULL.
IDispatch* GetMember(IDispatch* object, const char16_t* name, WORD flags, std::vector<Arg> args) {
    Arg out;
    if (FAILED(CallByName(object, name, flags, std::move(args), &out.v))) return nullptr;
    // A call can succeed and still answer no object, as Items.Find does when nothing matches.
    if (out.v.vt != VT_DISPATCH || !out.v.pdispVal) return nullptr;
    IDispatch* d = out.v.pdispVal;
    // out drops its reference at the end of this function, so the result needs one of its own,
    // which the caller must Release.
    d->AddRef();
    return d;
}

QString GetText(IDispatch* object, const char16_t* name) {
    Arg out;
    if (FAILED(CallByName(object, name, DISPATCH_PROPERTYGET, {}, &out.v))) return QString();
    Arg text;
    if (FAILED(VariantChangeType(&text.v, &out.v, 0, VT_BSTR))) return QString();
    return BstrToQString(text.v.bstrVal);
}

// A contacts folder can also hold other items, such as distribution lists, so listing and choosing
// both check the Class number. An item whose Class cannot be read counts as no contact.
BOOL IsContact(IDispatch* item) {
    Arg out;
    if (FAILED(CallByName(item, u"Class", DISPATCH_PROPERTYGET, {}, &out.v))) return FALSE;
    Arg n;
    if (FAILED(VariantChangeType(&n.v, &out.v, 0, VT_I4))) return FALSE;
    return n.v.lVal == kContactClass;
}

// The address book's contact items, reached in the documented order.
class COutlookSession {
public:
    // Each step needs the object from an earlier one, so the first failure returns and leaves the
    // later pointers NULL; callers therefore test Items() alone. The session still counts as
    // constructed after an early return, so its destructor runs and undoes the steps that
    // succeeded.
    COutlookSession() {
        CLSID clsid;
        if (FAILED(CLSIDFromProgID(u"Outlook.Application", &clsid))) return;
        if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER, IID_IDispatch,
                                    reinterpret_cast<void**>(&m_app))))
            return;
        std::vector<Arg> mapi;
        mapi.emplace_back(QStringLiteral("MAPI"));
        m_ns = GetMember(m_app, u"GetNamespace", DISPATCH_METHOD, std::move(mapi));
        if (!m_ns) return;
        std::vector<Arg> omitted;
        for (int i = 0; i < 4; ++i) omitted.push_back(Arg::Missing());
        if (FAILED(CallByName(m_ns, u"Logon", DISPATCH_METHOD, std::move(omitted), nullptr)))
            return;
        m_loggedOn = true;
        std::vector<Arg> contacts;
        contacts.emplace_back(kContactsFolder);
        m_folder = GetMember(m_ns, u"GetDefaultFolder", DISPATCH_METHOD, std::move(contacts));
        if (m_folder) m_items = GetMember(m_folder, u"Items", DISPATCH_PROPERTYGET, {});
    }
    ~COutlookSession() {
        // Logoff is called through m_ns, so it has to come before the releases, and only when
        // Logon succeeded.
        if (m_loggedOn) CallByName(m_ns, u"Logoff", DISPATCH_METHOD, {}, nullptr);
        SafeRelease(m_items);
        SafeRelease(m_folder);
        SafeRelease(m_ns);
        SafeRelease(m_app);
    }
    COutlookSession(const COutlookSession&) = delete;
    COutlookSession& operator=(const COutlookSession&) = delete;
    IDispatch* Items() const { return m_items; }

private:
    IDispatch* m_app = nullptr;
    IDispatch* m_ns = nullptr;
    IDispatch* m_folder = nullptr;
    IDispatch* m_items = nullptr;
    bool m_loggedOn = false;
};

// Without a QGuiApplication there is no cursor to set, so m_on remembers whether one was pushed
// and has to be popped. Both users declare it ahead of their COutlookSession: locals are destroyed
// in reverse order, so the wait cursor also covers the logoff.
class CWaitCursor {
public:
    CWaitCursor() : m_on(qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr) {
        if (m_on) QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    }
    ~CWaitCursor() {
        if (m_on) QGuiApplication::restoreOverrideCursor();
    }

private:
    bool m_on;
};

QString ComboText(HWND combo, int index) {
    // The length excludes the terminating zero, hence the extra element in the buffer: a
    // 5-character entry needs 6.
    const LRESULT n = SendMessage(combo, CB_GETLBTEXTLEN, WPARAM(index));
    if (n == CB_ERR || n < 0) return QString();
    std::vector<WCHAR> buffer(size_t(n) + 1);
    SendMessage(combo, CB_GETLBTEXT, WPARAM(index), reinterpret_cast<LPARAM>(buffer.data()));
    return QString::fromUtf16(buffer.data(), qsizetype(n));
}

void AddEntry(HWND combo, const QString& text) {
    SendMessage(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.utf16()));
}

}  // namespace

COutlookPoint::COutlookPoint(CPage* page) : CBasePoint(page) {
    m_typeCode = POINT_OUTLOOK;
    m_typeName = "Outlook";
}

COutlookPoint::~COutlookPoint() { DestroyControl(); }

void COutlookPoint::Serialize(CArchive& ar) {
    CBasePoint::Serialize(ar);
    if (ar.IsStoring())
        ar << m_allowNewContacts;
    else
        ar >> m_allowNewContacts;
}

void COutlookPoint::DestroyControl() {
    if (!m_combo) return;
    HWND combo = m_combo;
    // Cleared before the window goes: DestroyWindow sends messages while it runs, and OnCommand
    // must not find the handle of a dying window.
    m_combo = nullptr;
    DestroyWindow(combo);
}

void COutlookPoint::Show(CPageViewSite* view) {
    CBasePoint::Show(view);
    // The old control goes before the parent is checked, so a null view, or one without a window,
    // leaves the point with no control. The other methods test m_combo for that.
    DestroyControl();
    HWND parent = view ? view->GetHwnd() : nullptr;
    if (!parent) return;
    constexpr DWORD kStyle =
        WS_CHILD | WS_BORDER | WS_VSCROLL | WS_TABSTOP | CBS_DROPDOWNLIST | CBS_SORT;
    m_combo =
        CreateWindowEx(0, QStringLiteral("COMBOBOX"), QString(), kStyle, 0, 0, 0, 0, parent, 100);
    if (!m_combo) return;
    if (CVisualStyle* vs = GetVisualStyle())
        SendMessage(m_combo, WM_SETFONT, WPARAM(vs->m_normalFont), FALSE);
    if (IsReadOnlyRun()) EnableWindow(m_combo, FALSE);
    m_category = GetProfileString(kSection, kCategory);
    if (!FillContactList()) {
        // With the address book out of reach, the stored value is offered beside an empty entry,
        // so it can still be shown. CBS_SORT decides the positions, so the value's index is looked
        // up and not assumed.
        const QString value = GetValueText();
        if (!value.isEmpty()) {
            AddEntry(m_combo, QString());
            AddEntry(m_combo, value);
            SendMessage(m_combo, CB_SETCURSEL,
                        WPARAM(SendMessage(m_combo, CB_FINDSTRINGEXACT, WPARAM(-1),
                                           reinterpret_cast<LPARAM>(value.utf16()))));
        }
    }
}

BOOL COutlookPoint::FillContactList() {
    if (!m_combo) return FALSE;
    SendMessage(m_combo, CB_RESETCONTENT);
    CWaitCursor wait;
    COutlookSession outlook;
    IDispatch* items = outlook.Items();
    if (!items) return FALSE;
    std::vector<Arg> key;
    key.emplace_back(QStringLiteral("[FileAs]"));
    if (FAILED(CallByName(items, u"Sort", DISPATCH_METHOD, std::move(key), nullptr))) return FALSE;
    AddEntry(m_combo, QString());
    // Items are numbered from 1, and the first index that yields no object ends the loop. Each
    // item is released in its own round, contact or not.
    for (int32_t i = 1;; ++i) {
        std::vector<Arg> index;
        index.emplace_back(i);
        IDispatch* item =
            GetMember(items, u"Item", DISPATCH_METHOD | DISPATCH_PROPERTYGET, std::move(index));
        if (!item) break;
        if (IsContact(item)) AddEntry(m_combo, GetText(item, u"FileAs"));
        item->Release();
    }
    SendMessage(m_combo, CB_SETCURSEL, WPARAM(-1));
    return TRUE;
}

// Points named "Client.Pick" and "Client" both give "Client.", so a neighbour called
// "Client.Birthday" receives the contact's Birthday. The last dot counts: "A.B.Pick" gives "A.B.".
QString COutlookPoint::FieldPrefix() const {
    const qsizetype dot = m_name.lastIndexOf(u'.');
    return dot >= 0 ? m_name.left(dot + 1) : m_name + u'.';
}

// out must hold an initialised variant, because its old contents are cleared first; on FALSE it
// stays empty. The name is checked against kFields before the contact is asked, so an unrelated
// point name causes no automation call.
BOOL COutlookPoint::ReadContactField(IDispatch* contact, const QString& field, VARIANT* out) {
    VariantClear(out);
    VariantInit(out);
    const char16_t* name = nullptr;
    for (const char16_t* f : kFields)
        if (field == QStringView(f)) name = f;
    if (!name || !contact) return FALSE;
    Arg value;
    if (FAILED(CallByName(contact, name, DISPATCH_PROPERTYGET, {}, &value.v))) return FALSE;
    const bool date = field == u"Anniversary" || field == u"Birthday";
    Arg converted;
    if (FAILED(VariantChangeType(&converted.v, &value.v, 0, date ? VT_DATE : VT_BSTR)))
        return FALSE;
    if (date) {
        const DATE d = converted.v.date;
        // The address book marks a missing date with a far-future day, not with an empty value.
        // Answering TRUE lets the caller tell "not set" from a failed read.
        if (d == 0 || d == kDateNotSet) return TRUE;  // not set: empty
        out->vt = VT_DATE;
        // The fraction is the time of day: 36526.75 becomes 36526, which is 2000-01-01.
        out->date = std::trunc(d);
        return TRUE;
    }
    *out = converted.v;
    // out now owns the string; without this reset, converted would free it on return.
    VariantInit(&converted.v);
    return TRUE;
}

// Opens its own session, since the one that filled the list ended with FillContactList. The result
// only says whether the contact was found: it is TRUE even when no point on the page matched.
BOOL COutlookPoint::ApplyContact(const QString& fileAs) {
    CWaitCursor wait;
    COutlookSession outlook;
    IDispatch* items = outlook.Items();
    if (!items) return FALSE;
    std::vector<Arg> filter;
    filter.emplace_back(QStringLiteral("[FileAs] = \"") + fileAs + u'"');
    IDispatch* contact = GetMember(items, u"Find", DISPATCH_METHOD, std::move(filter));
    if (!contact) return FALSE;
    if (!IsContact(contact)) {
        contact->Release();
        return FALSE;
    }
    CPage* page = GetPage();
    const QString prefix = FieldPrefix();
    for (int i = 0; page && i < page->GetPointCount(); ++i) {
        CBasePoint* point = page->GetPoint(i);
        // This point may share the prefix, as "Client.Pick" does, and must not be overwritten as
        // if it were a field. A name that is the bare prefix has no field part and is passed over
        // too.
        if (point == this || point->m_name.size() <= prefix.size() ||
            !point->m_name.startsWith(prefix, Qt::CaseSensitive))
            continue;
        Arg value;
        // A failed read leaves the point as it was, whereas an unset date arrives here as TRUE
        // with an empty variant and is handed on.
        if (!ReadContactField(contact, point->m_name.mid(prefix.size()), &value.v)) continue;
        if (value.v.vt == VT_BSTR)
            point->SetValue(BstrToQString(value.v.bstrVal));
        else
            point->SetValueV(value.v);
    }
    contact->Release();
    return TRUE;
}

void COutlookPoint::OnCommand(WPARAM wParam, LPARAM lParam) {
    // Waits for the dropped list to close, so moving through the open list does not start a lookup
    // for each entry.
    if (!m_combo || reinterpret_cast<HWND>(lParam) != m_combo || HIWORD(wParam) != CBN_CLOSEUP)
        return;
    const int sel = int(SendMessage(m_combo, CB_GETCURSEL));
    if (sel < 0) return;
    const QString entry = ComboText(m_combo, sel);
    // Tested ahead of the bracket form below, which this text would match as well and then be
    // stored as a category.
    if (entry == kCreateNew) {
        SendMessage(m_combo, CB_SETCURSEL,
                    WPARAM(SendMessage(m_combo, CB_FINDSTRINGEXACT, WPARAM(-1),
                                       reinterpret_cast<LPARAM>(u""))));
    } else if (entry.size() > 4 && entry.startsWith(u"[ ") && entry.endsWith(u" ]")) {
        // Strips two characters at each end: "[ Work ]" gives "Work", and "[  Show All  ]" gives "
        // Show All ", which is stored as an empty category. The size test above guarantees that
        // something is left inside.
        const QString inner = entry.mid(2, entry.size() - 4);
        m_category = inner == u" Show All " ? QString() : inner;
        WriteProfileString(kSection, kCategory, m_category);
        FillContactList();
    } else if (!entry.isEmpty()) {
        ApplyContact(entry);
    }
    UpdateDependents();
}

int COutlookPoint::GetHeight(HDC dc, int width) { return CBasePoint::GetHeight(dc, width) + 20; }

int COutlookPoint::Paint(HDC dc) {
    if (!dc) {
        if (m_combo) ShowWindow(m_combo, SW_HIDE);
        return 0;
    }
    const int caption = CBasePoint::Paint(dc);
    // A drop-down box's height includes its dropped list, so the rectangle runs 128 pixels past
    // the point's bottom edge.
    if (m_combo)
        PlaceChildControl(
            m_combo, RECT{m_rect.left, m_rect.top + caption, m_rect.right, m_rect.bottom + 128});
    return m_rect.bottom - m_rect.top;
}

BOOL COutlookPoint::Verify(BOOL validate) {
    // With validate FALSE the control is taken down as well; the next Show builds a new one.
    if (!validate) DestroyControl();
    return CBasePoint::Verify(validate);
}
