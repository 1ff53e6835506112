// CPageView: the child window that shows one page of a project as the
// handheld's screen shows it (title image with the page caption, background,
// page text and points stacked below, a vertical scroll bar), or instead a
// guidance text with simple mark-up until the user clicks. Points place their
// child controls inside it; a control that reaches past the right edge brings a
// horizontal scroll bar. Drawn through an offscreen bitmap.
#pragma once

#include "core/Page.h"
#include "platform/win/Window.h"

#include <QString>

#include <memory>
#include <vector>

class CVisualStyle;
class QObject;
class QWidget;

class CPageView : public CPageViewSite {
public:
    // One laid-out piece of the guidance text. Flags: 1 bold, 4 underline, 8 heading.
    struct GuidanceRun {
        int x;
        int y;
        int start;
        int length;
        int flags;
    };

    CPageView();
    virtual ~CPageView();
    CPageView(const CPageView&) = delete;
    CPageView& operator=(const CPageView&) = delete;

    // A visible child window of parent (NULL: a top-level window) with clipping
    // of children; the owner positions and sizes it.
    BOOL Create(HWND parent, UINT id);
    void DestroyWindow();
    QWidget* GetWidget() const;

    // Shows page (NULL: none); with validate, during a run, the page shown now
    // must pass validation first. FALSE when it refused (it stays shown).
    BOOL SetPage(CPage* page, BOOL validate);
    CPage* GetPage() const { return m_page; }
    CPage* GetPreviousPage() const;
    CPage* GetNextPage() const;
    const QString& GetGuidance() const { return m_guidance; }
    const std::vector<GuidanceRun>& GetGuidanceRuns() const { return m_runs; }
    int GetMaxScroll() const { return m_maxScroll; }
    int GetScrollPosition() const;
    // Sideways: 0 unless a control reaches past the client area's right edge.
    int GetMaxSideScroll() const { return m_maxSideScroll; }

    // CPageViewSite
    void ShowPage(CPage* page, BOOL validate) override { SetPage(page, validate); }
    void ShowGuidance(const QString& caption, const QString& text) override;
    void InvalidateRect(const RECT* rect, BOOL erase) override;
    HWND GetHwnd() override { return m_hwnd; }

    // The application's normal font, which a view without a page draws its notice in (not
    // owned; NULL: the default GUI font). The application sets it with its fonts.
    static void SetApplicationFont(HFONT font) noexcept;

    // The guidance layout for a width (runs replaced); answers its height.
    int LayoutGuidance(HDC dc, int width);

private:
    static LRESULT WndProc(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam);
    LRESULT OnMessage(UINT msg, WPARAM wParam, LPARAM lParam);
    void Relayout(int position, BOOL focusFirstEdit);
    void OnPaint();
    void PaintContent(HDC dc, const RECT& client);
    void PaintGuidance(HDC dc, int top);
    // bar: SB_VERT or SB_HORZ.
    void OnScroll(int bar, WORD code, int thumb);
    void ScrollTo(int bar, int position);
    // The sideways range from the controls' right edges; lays out again when the
    // client area or the content's place changed.
    void FitWidth();
    void ResetSideScroll();
    void MoveControls(int dx);
    void ScrollIntoView(HWND control);
    void ScrollFocusIntoView();
    void OnClick(int x, int y);
    void OnCommand(WPARAM wParam, LPARAM lParam);
    BOOL OnSetCursor(HWND over, WORD hitTest);
    LRESULT OnCtlColor(UINT msg, WPARAM wParam, LPARAM lParam);
    void ReleaseOffscreen();
    int TitleHeight() const;
    HFONT NormalFont() const;
    // Keys inside the view: arrows scroll (answers TRUE: consumed); with
    // tabbing set, answers whether the target is inside the view.
    bool OnKeyFilter(QObject* target, int key, bool tabbing);

    class KeyFilter;
    HWND m_hwnd = nullptr;
    CPage* m_page = nullptr;
    CVisualStyle* m_style = nullptr;
    int m_maxScroll = 0;
    int m_maxSideScroll = 0;
    int m_fitDepth = 0;
    int m_savedScroll = 0;
    QString m_guidance;
    std::vector<GuidanceRun> m_runs;
    HDC m_memDC = nullptr;
    HBITMAP m_memBitmap = nullptr;
    HGDIOBJ m_oldBitmap = nullptr;
    SIZE m_memSize{0, 0};
    BOOL m_inCommand = FALSE;
    std::unique_ptr<KeyFilter> m_keyFilter;
};
