/*
 * Exposes the user's vCard address book to late-bound scripts as a chain of automation objects:
 * application, namespace, folder, item list, contact. RegisterContactsServer publishes the class,
 * and a client then asks for the "MAPI" namespace and its contacts folder. That folder request
 * reads the vCard folder and turns each card into an immutable Contact, so the objects below it
 * work on a snapshot and share the contacts by pointer. CNamedDispatch maps member names to ids
 * and back for all the object classes, which supply just a name table and a Call method.
 * Registration state is shared by the two server functions under one lock.
 */
#include "platform/contacts/ContactsServer.h"

#include "platform/com/ComRuntime.h"
#include "platform/com/Registry.h"
#include "platform/com/StaticClassFactory.h"
#include "platform/com/UnknownImpl.h"
#include "platform/com/Variant.h"
#include "platform/contacts/VCard.h"
#include "platform/mfc/Profile.h"
#include "platform/vbscript/TypelessDispatch.h"  // header only

#include <QDir>
#include <QStandardPaths>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

// The registry entries and the class object registration both use this id, and they must agree for
// a client to get from the ProgID to the running factory.
const CLSID CLSID_ContactsApplication =
    ORDL_GUID(0x6A6EE691, 0xFE94, 0x49A8, 0xA8, 0xE9, 0x28, 0x83, 0xFB, 0x55, 0x42, 0x02);

namespace {

// The one folder number that GetDefaultFolder accepts; other numbers get E_INVALIDARG.
constexpr int kFolderContacts = 10;
// Returned by a contact's Class member, as is the group value below, so scripts can tell a person
// from a group.
constexpr int32_t kClassContact = 40;
constexpr int32_t kClassGroup = 69;
// 4501-01-01: the date of a date property that is not set.
constexpr DATE kDateNotSet = 949998.0;

// ---- the contacts ----

struct Contact {
    // Stays at the contact value unless the card's kind is "group".
    int32_t itemClass = kClassContact;
    // Holds non-empty values alone, so a key being present means the property is set; FromVCard
    // relies on this for its "first one wins" tests.
    std::map<QString, QString> text;  // by property name
    // A card without a usable date keeps the sentinel, so a script reading Birthday or Anniversary
    // still gets a VT_DATE and not an empty value.
    DATE birthday = kDateNotSet;
    DATE anniversary = kDateNotSet;
    // An unset property and an unknown name both read as an empty string. The lookup is
    // case-sensitive, so names must be spelled as in kTextProperties.
    QString Text(const QString& name) const {
        auto it = text.find(name);
        return it == text.end() ? QString() : it->second;
    }
};
using ContactList = std::vector<std::shared_ptr<const Contact>>;

// The text members a contact offers to scripts. The spelling must match the keys FromVCard stores,
// since a name that differs would read as empty. Positions matter too: they become dispatch ids,
// so BusinessFaxNumber is 1 and Body, the 48th, is 48.
const char16_t* const kTextProperties[] = {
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

// Accepts a null property and an index past the end, giving an empty string for both. FromVCard
// can therefore pass on the result of Find unchecked and read five name parts from an N that has
// just two.
QString Component(const VCardProperty* p, int i) {
    return p && i < p->components.size() ? p->components.at(i).trimmed() : QString();
}

// A vCard date (1980-05-17, 19800517, with or without a time) as a DATE.
DATE ParseDate(const QString& value) {
    // Ten characters hold the longest date form. "1980-05-17" becomes "19800517", while
    // "19800517T120000" is cut to "19800517T1", of which the first eight characters are read
    // below.
    QString digits = value.trimmed().left(10);
    digits.remove(u'-');
    if (digits.size() < 8) return kDateNotSet;  // no year ("--0517") or not a date
    // Each part has its own flag, because toUInt gives 0 for text that is not a number and the
    // zero alone would not show the failure.
    bool ok1 = false, ok2 = false, ok3 = false;
    SYSTEMTIME st{};
    st.wYear = WORD(digits.left(4).toUInt(&ok1));
    st.wMonth = WORD(digits.mid(4, 2).toUInt(&ok2));
    st.wDay = WORD(digits.mid(6, 2).toUInt(&ok3));
    DATE d = 0;
    // The conversion also has a say: a value with eight digits that it refuses as a date is
    // treated as not set.
    if (!ok1 || !ok2 || !ok3 || !SystemTimeToVariantTime(&st, &d)) return kDateNotSet;
    return d;
}

// A telephone value may be written as a URI, so "tel:+15550100" yields "+15550100"; a plain number
// passes through unchanged.
QString TelText(const VCardProperty* p) {
    QString t = Component(p, 0);
    if (t.startsWith(u"tel:", Qt::CaseInsensitive)) t = t.mid(4);
    return t;
}

// Flattens one card into named properties. Where a card offers several sources for a property, the
// order of the steps decides which wins, so moving a step can change the result.
Contact FromVCard(const VCard& card) {
    Contact c;
    // Skips empty values, which keeps the map free of empty entries and stops a blank source from
    // erasing a value already stored. A non-empty value does overwrite, so callers that want the
    // first one test count() beforehand.
    auto set = [&c](const char16_t* name, const QString& value) {
        if (!value.isEmpty()) c.text[QString::fromUtf16(name)] = value;
    };
    // The standard KIND takes precedence; the extension property is consulted when KIND is empty.
    const QString kind =
        card.Text("KIND").isEmpty() ? card.Text("X-ADDRESSBOOKSERVER-KIND") : card.Text("KIND");
    if (kind.compare(u"group", Qt::CaseInsensitive) == 0) c.itemClass = kClassGroup;
    // May be null when the card has no N; Component copes with that. The parts come in the order
    // family, given, additional, prefix, suffix.
    const VCardProperty* n = card.Find("N");
    set(u"LastName", Component(n, 0));
    set(u"FirstName", Component(n, 1));
    set(u"MiddleName", Component(n, 2));
    set(u"Title", Component(n, 3));
    set(u"Suffix", Component(n, 4));
    // The display name is chosen in three steps: FN, then "family, given" from N, then the
    // organisation's name. With a family name alone the second step gives just that name, without
    // a comma.
    QString fileAs = card.Text("FN").trimmed();
    if (fileAs.isEmpty()) {
        QStringList parts;
        for (const QString& part : {Component(n, 0), Component(n, 1)})
            if (!part.isEmpty()) parts << part;
        fileAs = parts.join(QStringLiteral(", "));
    }
    const VCardProperty* org = card.Find("ORG");
    if (fileAs.isEmpty()) fileAs = Component(org, 0);
    set(u"FileAs", fileAs);
    set(u"CompanyName", Component(org, 0));
    set(u"Department", Component(org, 1));
    set(u"JobTitle", card.Text("TITLE"));
    set(u"Body", card.Text("NOTE"));
    set(u"WebPage", card.Text("URL"));
    // Several CATEGORIES properties are merged into one list, and "Work,Friends" comes out as
    // "Work, Friends".
    QStringList categories;
    for (const VCardProperty* p : card.All("CATEGORIES"))
        for (const QString& c : Component(p, 0).split(u',', Qt::SkipEmptyParts))
            categories << c.trimmed();
    set(u"Categories", categories.join(QStringLiteral(", ")));
    set(u"AssistantName", card.Text("X-ASSISTANT"));
    set(u"OfficeLocation", card.Text("X-OFFICE-LOCATION"));
    set(u"YomiFirstName", card.Text("X-PHONETIC-FIRST-NAME"));
    set(u"YomiLastName", card.Text("X-PHONETIC-LAST-NAME"));
    set(u"YomiCompanyName", card.Text("X-PHONETIC-ORG"));
    // Slots follow the position on the card: the first address goes to Email1Address, the third to
    // Email3Address, and a fourth is left out. A blank address leaves its own slot unset and does
    // not move the later ones up.
    const char16_t* emails[] = {u"Email1Address", u"Email2Address", u"Email3Address"};
    const auto allEmail = card.All("EMAIL");
    for (size_t i = 0; i < allEmail.size() && i < 3; ++i) set(emails[i], Component(allEmail[i], 0));
    // Relations: vCard 4 RELATED by type, else the common extensions.
    QStringList children;
    // One entry may be both spouse and child, so the two tests are independent. The first spouse
    // is kept, while children are collected from all entries.
    for (const VCardProperty* r : card.All("RELATED")) {
        if (r->types.contains("spouse") && !c.text.count("Spouse")) set(u"Spouse", Component(r, 0));
        if (r->types.contains("child")) children << Component(r, 0);
    }
    // Runs after the RELATED loop so that the extension property is a fallback and does not
    // replace a spouse found there.
    if (!c.text.count("Spouse")) set(u"Spouse", card.Text("X-SPOUSE"));
    set(u"Children",
        children.isEmpty() ? card.Text("X-CHILDREN") : children.join(QStringLiteral(", ")));
    // Addresses: ;;street;city;region;postal code;country.
    bool other = false;
    for (const VCardProperty* a : card.All("ADR")) {
        // An address marked both home and work counts as home, because home is tested first below.
        const bool home = a->types.contains("home"), work = a->types.contains("work");
        const char16_t* prefix = home   ? u"HomeAddress"
                                 : work ? u"BusinessAddress"
                                        : u"OtherAddress";
        const QString p = QString::fromUtf16(prefix);
        // A kind counts as taken once it has a street or a city. For addresses that are neither
        // home nor work, the flag also marks the kind as taken when the first one had neither
        // field.
        if (c.text.count(p + "Street") || c.text.count(p + "City") || (!home && !work && other))
            continue;  // the first of each kind
        other = other || (!home && !work);
        const char16_t* fields[] = {u"Street", u"City", u"State", u"PostalCode", u"Country"};
        for (int i = 0; i < 5; ++i) {
            // The first two components of ADR come before the street and are not used, hence the
            // offset: i = 0 reads component 2 (street) and i = 4 reads component 6 (country).
            const QString v = Component(a, i + 2);
            if (!v.isEmpty()) c.text[p + QString::fromUtf16(fields[i])] = v;
        }
    }
    // Telephones by their types; the first of each kind, two for home and work.
    std::vector<QString> home, work;
    // The order of the tests is the priority. A number typed "work" and "fax" becomes the business
    // fax, and one typed "home" and "cell" the mobile number; neither reaches the home and work
    // lists. A number with none of the tested types is dropped.
    for (const VCardProperty* t : card.All("TEL")) {
        const QStringList& ty = t->types;
        const QString number = TelText(t);
        const char16_t* name = nullptr;
        if (ty.contains("fax"))
            name = ty.contains("home") ? u"HomeFaxNumber" : u"BusinessFaxNumber";
        else if (ty.contains("cell"))
            name = u"MobileTelephoneNumber";
        else if (ty.contains("pager"))
            name = u"PagerNumber";
        else if (ty.contains("car"))
            name = u"CarTelephoneNumber";
        else if (ty.contains("x-assistant"))
            name = u"AssistantTelephoneNumber";
        else if (ty.contains("x-radio"))
            name = u"RadioTelephoneNumber";
        else if (ty.contains("home"))
            home.push_back(number);
        else if (ty.contains("work"))
            work.push_back(number);
        // The name is null for home and work numbers, which are placed after the loop because each
        // of those kinds has two slots.
        if (name && !c.text.count(QString::fromUtf16(name))) set(name, number);
    }
    if (home.size() > 0) set(u"HomeTelephoneNumber", home[0]);
    if (home.size() > 1) set(u"Home2TelephoneNumber", home[1]);
    if (work.size() > 0) set(u"BusinessTelephoneNumber", work[0]);
    if (work.size() > 1) set(u"Business2TelephoneNumber", work[1]);
    c.birthday = ParseDate(card.Text("BDAY"));
    // As with KIND, the standard property goes first and the extension is read when it is empty.
    const QString anniversary = card.Text("ANNIVERSARY");
    c.anniversary = ParseDate(anniversary.isEmpty() ? card.Text("X-ANNIVERSARY") : anniversary);
    return c;
}

// ---- late binding ----

// The arguments of a call, first first, by-reference ones read through.
struct Args {
    // Each element is a copy owned by this object and cleared in the destructor.
    std::vector<VARIANT> values;
    explicit Args(const DISPPARAMS* params) {
        const UINT n = params ? params->cArgs : 0;
        // DISPPARAMS stores arguments in reverse. With three arguments, i = 0 copies rgvarg[2],
        // which is the first one the script wrote. A null params gives an empty list.
        for (UINT i = 0; i < n; ++i) {
            VARIANT v;
            VariantInit(&v);
            VariantCopyInd(&v, &params->rgvarg[n - 1 - i]);
            values.push_back(v);
        }
    }
    ~Args() {
        for (VARIANT& v : values) VariantClear(&v);
    }
    // A copy would hold the same strings and object pointers, and both destructors would clear
    // them.
    Args(const Args&) = delete;
    Args& operator=(const Args&) = delete;
    size_t size() const { return values.size(); }
    // Automation passes VT_ERROR for an optional argument left out in the middle of a call, so it
    // is treated like an argument beyond the end of the list.
    bool Missing(size_t i) const {
        return i >= values.size() || values[i].vt == VT_ERROR || values[i].vt == VT_EMPTY;
    }
    // Converts to text, so a number is accepted as well. On false, *out is untouched.
    bool Text(size_t i, QString* out) const {
        if (Missing(i)) return false;
        VARIANT t;
        VariantInit(&t);
        if (FAILED(VariantChangeType(&t, &values[i], 0, VT_BSTR))) return false;
        *out = QString::fromStdU16String(BstrToU16(t.bstrVal));
        // The conversion allocated this BSTR, and *out already has its own copy of the text.
        VariantClear(&t);
        return true;
    }
    // Leaves *out untouched on false, so a caller can preset a default, as Sort does for its
    // direction. A VT_I4 owns no memory, so the temporary needs no VariantClear.
    bool Int(size_t i, int32_t* out) const {
        if (Missing(i)) return false;
        VARIANT t;
        VariantInit(&t);
        if (FAILED(VariantChangeType(&t, &values[i], 0, VT_I4))) return false;
        *out = t.lVal;
        return true;
    }
};

// A caller that passes no result slot does not want the value, so nothing is allocated and the
// call still succeeds. Otherwise the caller owns the new string.
HRESULT PutText(VARIANT* result, const QString& s) {
    if (!result) return S_OK;
    result->vt = VT_BSTR;
    result->bstrVal = SysAllocString(s.toStdU16String());
    return result->bstrVal ? S_OK : E_OUTOFMEMORY;
}

// Takes over the caller's reference: it moves into the result without an AddRef, or is released
// when there is no result slot. This is why callers can pass a newly created object directly. A
// null object is stored as a null VT_DISPATCH, which scripts see as Nothing.
HRESULT PutObject(VARIANT* result, IDispatch* object) {
    if (!result) {
        if (object) object->Release();
        return S_OK;
    }
    result->vt = VT_DISPATCH;
    result->pdispVal = object;
    return S_OK;
}

// An object answering its members by name; Derived gives Members() and Call().
template <class Derived>
class CNamedDispatch : public vbs::TypelessDispatch<CUnknownImpl<Derived, IDispatch>> {
public:
    HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID,
                          DISPID* ids) noexcept override {
        // Only names[0] is looked up, ignoring case. Further names would be named arguments, which
        // these objects do not support: their ids stay DISPID_UNKNOWN and the call reports
        // DISP_E_UNKNOWNNAME, even if the member itself was found.
        if (!names || !ids || count == 0) return E_INVALIDARG;
        for (UINT i = 0; i < count; ++i) ids[i] = DISPID_UNKNOWN;
        const QString wanted = QString::fromUtf16(names[0]);
        const auto& members = Derived::Members();
        for (size_t i = 0; i < members.size(); ++i) {
            if (wanted.compare(QString::fromUtf16(members[i]), Qt::CaseInsensitive) == 0) {
                // Ids are table positions plus one, which keeps 0 and the negative values,
                // reserved by automation, out of use. Invoke reverses this, so both must change
                // together.
                ids[0] = DISPID(i + 1);
                return count == 1 ? S_OK : DISP_E_UNKNOWNNAME;
            }
        }
        return DISP_E_UNKNOWNNAME;
    }
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                   EXCEPINFO*, UINT*) noexcept override {
        const auto& members = Derived::Members();
        // Rejects ids outside 1 to the table size before one is used as an index.
        if (id < 1 || size_t(id) > members.size()) return DISP_E_MEMBERNOTFOUND;
        // Members such as Sort and Logon store no result; this makes them return an empty value
        // instead of whatever the caller's memory held.
        if (result) VariantInit(result);
        // Call and the argument copies allocate, and an exception must not leave a noexcept COM
        // method. Whatever is thrown in here is reported as E_OUTOFMEMORY.
        try {
            Args args(params);
            // Call receives the name as spelled in the table, not as the script typed it, so its
            // comparisons can be exact.
            return static_cast<Derived*>(this)->Call(QString::fromUtf16(members[size_t(id - 1)]),
                                                     flags, args, result);
        } catch (...) {
            return E_OUTOFMEMORY;
        }
    }
};

class CContactItem final : public CNamedDispatch<CContactItem> {
public:
    // Shares the contact with the list it came from, so the item stays valid after that list is
    // released.
    explicit CContactItem(std::shared_ptr<const Contact> c) : m_contact(std::move(c)) {}
    static const std::vector<const char16_t*>& Members() {
        // Built once, on first use. The three extra names follow the 48 text properties, giving
        // Anniversary, Birthday and Class the ids 49, 50 and 51.
        static const std::vector<const char16_t*> names = [] {
            std::vector<const char16_t*> v(std::begin(kTextProperties), std::end(kTextProperties));
            v.push_back(u"Anniversary");
            v.push_back(u"Birthday");
            v.push_back(u"Class");
            return v;
        }();
        return names;
    }
    HRESULT Call(const QString& name, WORD flags, const Args& args, VARIANT* result) {
        // Members are read-only and take no arguments. The flag is tested as a bit because a
        // script engine may combine property get with method call.
        if (!(flags & DISPATCH_PROPERTYGET) || args.size()) return DISP_E_MEMBERNOTFOUND;
        if (name == u"Class") {
            if (result) {
                result->vt = VT_I4;
                result->lVal = m_contact->itemClass;
            }
            return S_OK;
        }
        if (name == u"Birthday" || name == u"Anniversary") {
            if (result) {
                result->vt = VT_DATE;
                result->date = name == u"Birthday" ? m_contact->birthday : m_contact->anniversary;
            }
            return S_OK;
        }
        return PutText(result, m_contact->Text(name));
    }

private:
    std::shared_ptr<const Contact> m_contact;
};

// Holds its own list of pointers: Sort reorders this object's list alone, and later Item and Find
// calls on it see the new order.
class CItems final : public CNamedDispatch<CItems> {
public:
    explicit CItems(ContactList contacts) : m_contacts(std::move(contacts)) {}
    static const std::vector<const char16_t*>& Members() {
        static const std::vector<const char16_t*> names = {u"Count", u"Item", u"Sort", u"Find"};
        return names;
    }
    HRESULT Call(const QString& name, WORD, const Args& args, VARIANT* result) {
        if (name == u"Count") {
            if (result) {
                result->vt = VT_I4;
                result->lVal = int32_t(m_contacts.size());
            }
            return S_OK;
        }
        if (name == u"Item") {
            int32_t index = 0;
            if (!args.Int(0, &index)) return DISP_E_TYPEMISMATCH;
            // Scripts count from 1, so index 1 is element 0, and with three contacts 0 and 4 are
            // refused.
            if (index < 1 || size_t(index) > m_contacts.size()) return DISP_E_BADINDEX;
            return PutObject(result, new CContactItem(m_contacts[size_t(index - 1)]));
        }
        if (name == u"Sort") {
            QString property;
            if (!args.Text(0, &property)) return DISP_E_TYPEMISMATCH;
            int32_t descending = 0;
            // The result is ignored on purpose: without a second argument the direction stays 0,
            // ascending. A script's True converts to -1, which is non-zero and so means
            // descending.
            args.Int(1, &descending);
            const QString key = Bare(property);
            std::stable_sort(m_contacts.begin(), m_contacts.end(),
                             [&key, descending](const auto& a, const auto& b) {
                                 // Case is ignored. A name that matches no stored property
                                 // compares as equal empty strings throughout, and the stable sort
                                 // then leaves the order as it was.
                                 const int c =
                                     a->Text(key).compare(b->Text(key), Qt::CaseInsensitive);
                                 // Equal keys give false in both directions, as the sort requires,
                                 // so ties keep their earlier order in a descending sort too.
                                 return descending ? c > 0 : c < 0;
                             });
            return S_OK;
        }
        // Find: "[Property] = "text"" (or 'text'); the text runs to the last quote.
        QString filter;
        // Reached for whichever member the branches above did not handle, which is now just Find.
        // A new entry in Members() needs its own branch before this point.
        if (!args.Text(0, &filter)) return DISP_E_TYPEMISMATCH;
        // Splitting at the first equals sign lets the searched text contain others. [FileAs] =
        // "a=b" gives the key FileAs and the value a=b.
        const qsizetype eq = filter.indexOf(u'=');
        if (eq < 0) return E_INVALIDARG;
        const QString key = Bare(filter.left(eq));
        QString value = filter.mid(eq + 1).trimmed();
        // The quotes are removed when both ends carry the same kind; the length test keeps a lone
        // quote from counting as both ends. Unquoted text is used as it stands.
        if (value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') &&
            value.back() == value.front())
            value = value.mid(1, value.size() - 2);
        // The match is on the whole text, ignoring case, and the first hit in the current sort
        // order is returned.
        for (const auto& c : m_contacts)
            if (c->Text(key).compare(value, Qt::CaseInsensitive) == 0)
                return PutObject(result, new CContactItem(c));
        return PutObject(result, nullptr);  // Nothing
    }

private:
    // Allows a property to be named with or without brackets, so "[LastName]" and "LastName" give
    // the same key.
    static QString Bare(const QString& property) {
        QString p = property.trimmed();
        if (p.startsWith(u'[') && p.endsWith(u']')) p = p.mid(1, p.size() - 2);
        return p;
    }
    ContactList m_contacts;
};

class CFolder final : public CNamedDispatch<CFolder> {
public:
    explicit CFolder(ContactList contacts) : m_contacts(std::move(contacts)) {}
    static const std::vector<const char16_t*>& Members() {
        static const std::vector<const char16_t*> names = {u"Items"};
        return names;
    }
    HRESULT Call(const QString&, WORD, const Args&, VARIANT* result) {
        // Each request creates a new list object with its own copy of the pointers, so sorting one
        // does not disturb another.
        return PutObject(result, new CItems(m_contacts));
    }

private:
    ContactList m_contacts;
};

class CNameSpace final : public CNamedDispatch<CNameSpace> {
public:
    static const std::vector<const char16_t*>& Members() {
        static const std::vector<const char16_t*> names = {u"Logon", u"Logoff",
                                                           u"GetDefaultFolder"};
        return names;
    }
    HRESULT Call(const QString& name, WORD, const Args& args, VARIANT* result) {
        // Logon and Logoff have nothing to do here and succeed, so scripts that call them keep
        // running. Up to four arguments are accepted and ignored.
        if (name != u"GetDefaultFolder") return args.size() > 4 ? DISP_E_BADPARAMCOUNT : S_OK;
        int32_t folder = 0;
        if (!args.Int(0, &folder)) return DISP_E_TYPEMISMATCH;
        if (folder != kFolderContacts) return E_INVALIDARG;
        std::vector<VCard> cards;
        // The folder is read again on each call, so a script sees changed cards after asking for
        // the folder anew, while objects it already holds keep the old contents.
        if (!ReadVCardFolder(ContactsFolder(), &cards)) return E_FAIL;
        ContactList contacts;
        for (const VCard& card : cards)
            contacts.push_back(std::make_shared<Contact>(FromVCard(card)));
        return PutObject(result, new CFolder(std::move(contacts)));
    }
};

class CContactsApplication final : public CNamedDispatch<CContactsApplication> {
public:
    static const std::vector<const char16_t*>& Members() {
        static const std::vector<const char16_t*> names = {u"GetNamespace"};
        return names;
    }
    HRESULT Call(const QString&, WORD, const Args& args, VARIANT* result) {
        QString type;
        // GetNamespace is the only member, so the name is not checked. Its argument must be
        // "MAPI", in any case.
        if (!args.Text(0, &type)) return DISP_E_TYPEMISMATCH;
        if (type.compare(u"MAPI", Qt::CaseInsensitive) != 0) return E_INVALIDARG;
        return PutObject(result, new CNameSpace);
    }
};

HRESULT CreateContactsApplication(REFIID riid, void** ppv) noexcept {
    // Uses the non-throwing new because the function is noexcept and reports failure by its return
    // value.
    auto* app = new (std::nothrow) CContactsApplication;
    if (!app) return E_OUTOFMEMORY;
    HRESULT hr = app->QueryInterface(riid, ppv);
    // The object starts with one reference, and QueryInterface adds the client's. Dropping the
    // first leaves the client as sole owner, or destroys the object if the interface was refused.
    app->Release();
    return hr;
}

// Guards g_cookie and keeps registering and unregistering from overlapping.
std::mutex g_lock;
// Non-zero while the class object is registered; zero means there is nothing to revoke.
DWORD g_cookie = 0;
CStaticClassFactory<&CreateContactsApplication> g_factory;

}  // namespace

// The profile setting wins when it is not empty; otherwise the "contacts" directory under the
// user's generic data location is used.
QString ContactsFolder() {
    const QString set = GetProfileString(QStringLiteral("Contacts"), QStringLiteral("Folder"));
    if (!set.isEmpty()) return set;
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
        .filePath(QStringLiteral("contacts"));
}

HRESULT RegisterContactsServer() noexcept {
    std::lock_guard<std::mutex> guard(g_lock);
    try {
        const std::u16string clsid = GuidToString(CLSID_ContactsApplication);
        // Links the ProgID to the class id and back, then gives the class its description. The
        // chain stops at the first write that fails.
        if (!RegWriteString(HKEY_CLASSES_ROOT, u"Outlook.Application\\CLSID", u"", clsid) ||
            !RegWriteString(HKEY_CLASSES_ROOT, u"CLSID\\" + clsid + u"\\ProgID", u"",
                            u"Outlook.Application") ||
            !RegWriteString(HKEY_CLASSES_ROOT, u"CLSID\\" + clsid, u"",
                            u"Contacts (vCard address book)"))
            return E_FAIL;
    } catch (...) {
        return E_OUTOFMEMORY;
    }
    // A repeated call writes the registry entries again but keeps the existing class object
    // registration, whose cookie would otherwise be overwritten and could no longer be revoked.
    if (g_cookie) return S_OK;
    return CoRegisterClassObject(CLSID_ContactsApplication, &g_factory, CLSCTX_LOCAL_SERVER,
                                 REGCLS_MULTIPLEUSE, &g_cookie);
}

HRESULT UnregisterContactsServer() noexcept {
    std::lock_guard<std::mutex> guard(g_lock);
    // Revoking comes first, so the factory is withdrawn before its registry entries go. Clearing
    // the cookie lets a later RegisterContactsServer register again.
    if (g_cookie) CoRevokeClassObject(g_cookie);
    g_cookie = 0;
    try {
        const std::u16string clsid = GuidToString(CLSID_ContactsApplication);
        // The results are not checked, so calling this when the keys do not exist still returns
        // S_OK.
        RegDeleteTree(HKEY_CLASSES_ROOT, u"Outlook.Application");
        RegDeleteTree(HKEY_CLASSES_ROOT, (u"CLSID\\" + clsid).c_str());
    } catch (...) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}
