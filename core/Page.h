// CPage: one page of a project, an ordered list of points with a caption, an
// introduction text and a help text. Creates its points through the point
// factory, reads and writes the page record, and runs its points while a page
// view shows it.
#pragma once

#include "core/ComObject.h"
#include "core/interfaces/IPage.h"
#include "platform/win/Gdi.h"

#include <QString>

#include <vector>

class CArchive;
class CBasePoint;
class CPage;
class CQuartoProject;

// What pages and points need of the page view that shows them. The page view
// implements it; tests use a double.
class CPageViewSite {
public:
    // Shows page (validating the page shown now first when validate is TRUE).
    virtual void ShowPage(CPage* page, BOOL validate) = 0;
    // Shows text as guidance under a caption.
    virtual void ShowGuidance(const QString& caption, const QString& text) = 0;
    // Invalidates a rectangle of the view's client area.
    virtual void InvalidateRect(const RECT* rect, BOOL erase) = 0;
    // The view's window, parent of the points' child controls.
    virtual HWND GetHwnd() = 0;

protected:
    ~CPageViewSite() = default;
};

class CPage : public CComObject {
public:
    explicit CPage(CQuartoProject* project);
    ~CPage() override;

    // The page record.
    void Serialize(CArchive& ar);

    // The point factory: a new point of type code inserted at index (appended
    // when index is negative or past the end); NULL for an unknown code.
    // plugin: the custom point's class, NULL when its record supplies it.
    CBasePoint* CreatePoint(int32_t code, int index = -1, const CLSID* plugin = nullptr);
    // Takes a new point made for this page at index (appended when negative or past the end).
    void InsertPoint(CBasePoint* point, int index = -1);
    CBasePoint* GetPoint(int index) const;
    int GetPointCount() const { return int(m_points.size()); }
    int GetStoredPointCount() const;
    int IndexOfPoint(const CBasePoint* point) const;
    void RemovePoint(CBasePoint* point);
    void MovePoint(CBasePoint* point, int index);
    CBasePoint* HitTest(int x, int y) const;
    void NewUniqueId();

    // Called by the page view.
    void Show(CPageViewSite* view);
    BOOL Verify(BOOL validate, CBasePoint** refusing = nullptr);
    int GetHeight(HDC dc, int width);
    void Paint(HDC dc, const RECT& rect, int scroll);
    void OnTap(int x, int y);
    int OnCommand(WPARAM wParam, LPARAM lParam);
    void Refresh();
    void GoToPage(CPage* page);
    void ShowHelp(const QString& caption, const QString& help);

    CQuartoProject* GetProject() const { return m_project; }
    CPageViewSite* GetPageView() const { return m_view; }
    void SetPageView(CPageViewSite* view) { m_view = view; }
    IPage* GetIPage() { return &m_xPage; }

    uint32_t m_unique = 0;
    QString m_caption = QStringLiteral("New Page");
    QString m_text;
    QString m_help;
    int32_t m_reachable = 1;

protected:
    void OnDetach() noexcept override;

private:
    class XPage : public CDualPart<IPage> {
    public:
        using CDualPart::CDualPart;
        HRESULT get_Application(IApplication** out) noexcept override;
        HRESULT get_Project(IProject** out) noexcept override;
        HRESULT get_Points(IPoints** out) noexcept override;
        HRESULT get_Unique(int32_t* out) noexcept override;
        HRESULT get_Caption(BSTR* out) noexcept override;
        HRESULT put_Caption(BSTR value) noexcept override;
        HRESULT get_Text(BSTR* out) noexcept override;
        HRESULT put_Text(BSTR value) noexcept override;
        HRESULT get_Help(BSTR* out) noexcept override;
        HRESULT put_Help(BSTR value) noexcept override;
        HRESULT Activate() noexcept override;
        HRESULT Refresh() noexcept override;
        HRESULT ShowHelp(BSTR caption, BSTR help) noexcept override;

    private:
        CPage* Self() const;
    };

    void DeletePoints();

    std::vector<CBasePoint*> m_points;
    CQuartoProject* m_project;
    CPageViewSite* m_view = nullptr;
    BOOL m_showing = FALSE;
    XPage m_xPage{this};
};

// Deletes a model object that scripts may still hold: detaches it and drops
// the owner's reference.
void DetachAndRelease(CComObject* object) noexcept;
