// COutlookPoint (type code 8): a sorted list of the contacts of the address
// book reached by automation ("Outlook.Application"); choosing one fills the
// points of the same page named after the contact's fields.
#pragma once

#include "core/BasePoint.h"

class COutlookPoint : public CBasePoint {
public:
    explicit COutlookPoint(CPage* page);
    ~COutlookPoint() override;

    void Serialize(CArchive& ar) override;
    void Show(CPageViewSite* view) override;
    BOOL Verify(BOOL validate) override;
    int GetHeight(HDC dc, int width) override;
    int Paint(HDC dc) override;
    void OnCommand(WPARAM wParam, LPARAM lParam) override;

    // Fills the list with an empty entry and every contact's FileAs; FALSE
    // (list empty) when the address book cannot be reached.
    BOOL FillContactList();
    // Fills the page's points named "<prefix><field>" from the contact; FALSE
    // when it cannot be found.
    BOOL ApplyContact(const QString& fileAs);
    // A contact field by one of the 50 property names (case-sensitive): texts,
    // or a date (VT_DATE, whole days; VT_EMPTY when not set). FALSE for an
    // unknown name or a failed read.
    static BOOL ReadContactField(IDispatch* contact, const QString& field, VARIANT* out);
    // The prefix of the points a choice fills: the Name up to and including
    // its last ".", or the Name and ".".
    QString FieldPrefix() const;

    HWND GetComboControl() const { return m_combo; }
    const QString& GetCategoryFilter() const { return m_category; }

    int32_t m_allowNewContacts = 1;

private:
    void DestroyControl();

    HWND m_combo = nullptr;
    QString m_category;
};
