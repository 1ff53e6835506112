// CLinkPoint (type code 5): a bullet and a coloured caption; a tap jumps to a
// page of the project and/or opens a document or web address. An automatic
// link (not visible on the page) jumps as soon as a Logic point shows it.
#pragma once

#include "core/BasePoint.h"

// "Would you like to open:\n\n%s", asked before an address that does not
// begin with "http://" is opened.
inline constexpr UINT IDS_LINK_OPEN_QUESTION = 300;

class CLinkPoint : public CBasePoint {
public:
    explicit CLinkPoint(CPage* page);

    void Serialize(CArchive& ar) override;
    int GetHeight(HDC dc, int width) override;
    int Paint(HDC dc) override;
    void OnTap(int x, int y) override;
    void OnCommand(WPARAM wParam, LPARAM lParam) override;
    void OnDep(CBasePoint* precedent) override;
    // The page view shows the hand over a link.
    BOOL UsesHandCursor() const override { return TRUE; }

    // Unique id of the page to jump to; 0 none.
    uint32_t m_targetPage = 0;
    QString m_url;
    COLORREF m_colour = 0xFF0000;
};
