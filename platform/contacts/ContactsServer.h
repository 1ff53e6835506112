// The contacts automation server: a small in-process server registered as
// "Outlook.Application" in our registry, answering the late-bound calls a contact picker
// makes over the user's vCard address book.
//
// Object model (members found by name with GetIDsOfNames, no type information):
//   Application  GetNamespace("MAPI") -> NameSpace
//   NameSpace    Logon([profile], [password], [showDialog], [newSession]), Logoff,
//                GetDefaultFolder(10) -> Folder (the contacts; fails when the address
//                book's folder does not exist)
//   Folder       Items -> Items
//   Items        Count, Item(i) (1-based), Sort("[Property]", [descending]),
//                Find("[Property] = \"text\"") -> item or Nothing
//   ContactItem  Class (40 for a contact, 69 for a group card), and the properties below
//
// The address book is every "*.vcf" file in the folder of the setting "Contacts"/"Folder",
// by default $XDG_DATA_HOME/contacts (~/.local/share/contacts). It is read when
// GetDefaultFolder is called. Contact properties and their vCard sources:
//   FileAs                      FN, else "Last, First" from N
//   LastName FirstName MiddleName Title Suffix   the components of N
//   CompanyName Department      ORG (first and second component)
//   JobTitle                    TITLE          Body            NOTE
//   Email1Address..3            EMAIL, in file order
//   WebPage                     URL            Categories      CATEGORIES
//   Birthday Anniversary        BDAY, ANNIVERSARY (or X-ANNIVERSARY): a date; not set gives
//                               949998 (4501-01-01)
//   Spouse Children             RELATED;TYPE=spouse / child (or X-SPOUSE, X-CHILDREN)
//   AssistantName               X-ASSISTANT
//   Home/Business/Other Address Street City State PostalCode Country
//                               ADR;TYPE=home / work / any other
//   HomeTelephoneNumber Home2.., BusinessTelephoneNumber Business2..,
//   MobileTelephoneNumber, PagerNumber, CarTelephoneNumber, HomeFaxNumber,
//   BusinessFaxNumber, AssistantTelephoneNumber (TYPE=x-assistant), RadioTelephoneNumber
//   (TYPE=x-radio)              TEL by its TYPE values
//   YomiFirstName YomiLastName YomiCompanyName  X-PHONETIC-FIRST-NAME, -LAST-NAME, -ORG
//   OfficeLocation              X-OFFICE-LOCATION
// A property with no source in a card reads as an empty text.
#pragma once

#include "platform/com/Base.h"

#include <QString>

extern const CLSID CLSID_ContactsApplication;

// Writes HKCR\Outlook.Application\CLSID and the class's keys, and registers the class
// object for local-server (and in-process) requests. Calling it again changes nothing.
HRESULT RegisterContactsServer() noexcept;
// Revokes the class object and removes the registry keys.
HRESULT UnregisterContactsServer() noexcept;

// The address book's folder: the setting, else the default.
QString ContactsFolder();
