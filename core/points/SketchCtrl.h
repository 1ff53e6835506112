// CSketchCtrl: the drawing surface of a Sketch point, a child window of the
// page view (or a window-less surface when a drawing is written to a file);
// CSketchStroke: one drawn line.
//
// The control draws in the owner's palette (0, 4 or 8 colours, the bar along
// its bottom 16 pixels), erases by tap-and-hold on timer 1 and shows a
// background picture centred behind the strokes.
#pragma once

#include "platform/com/Variant.h"
#include "platform/win/Window.h"

#include <QString>

#include <memory>
#include <vector>

class CSketchPoint;

// The eight pen colours (COLORREF), by colour index.
inline constexpr COLORREF kSketchColours[8] = {
    0x000000, 0x0000FF, 0x008000, 0xFF0000, 0x00FFFF, 0xFF00FF, 0xFFFF00, 0x808080,
};

class CSketchStroke {
public:
    // colour is kept within 0..7.
    explicit CSketchStroke(int colour);
    // Adds a point, x and y kept within 0..255.
    void Add(POINT p);
    int m_colour;
    std::vector<POINT> m_points;

    // The shared 2-pixel pen of a colour index, made once for the process.
    static HPEN Pen(int colour);
};

class CSketchCtrl {
public:
    explicit CSketchCtrl(CSketchPoint* owner);
    ~CSketchCtrl();
    CSketchCtrl(const CSketchCtrl&) = delete;
    CSketchCtrl& operator=(const CSketchCtrl&) = delete;

    // The window, named "SketchCtrl", with style plus WS_CHILD.
    BOOL Create(DWORD style, const RECT& rect, HWND parent, UINT id);
    void DestroyWindow();
    HWND GetHwnd() const { return m_hwnd; }

    // The byte-array form of the drawing, or VT_EMPTY without strokes.
    void GetValue(VARIANT* out) const;
    // Text form: replaces the strokes; byte-array form: appends to them; any
    // other type changes nothing.
    void SetValue(const VARIANT& value);
    void LoadFromText(const QString& text);
    // Appends the strokes of a byte-array form; FALSE when it was cut short
    // (the strokes read whole are kept).
    BOOL LoadFromBytes(const BYTE* bytes, size_t size);

    void SetBackground(const BYTE* bytes, DWORD length);
    int GetBackgroundWidth() const { return m_bgPresent ? m_bgWidth : 0; }
    int GetBackgroundHeight() const { return m_bgPresent ? m_bgHeight : 0; }

    // Removes strokes from the last backwards whose colour matches (any when
    // colour < 0), stopping after count of them when count > 0; TRUE when it
    // stopped at that count.
    BOOL EraseStrokes(int count, int colour);
    // Background, white ground and strokes, clipped to rect.
    void Draw(HDC dc, const RECT& rect);

    const std::vector<std::unique_ptr<CSketchStroke>>& GetStrokes() const { return m_strokes; }
    int GetCurrentColour() const { return m_colour; }
    BOOL IsDrawing() const { return m_current != nullptr; }

    BOOL m_readOnly = FALSE;

    // The message handlers (x, y in client coordinates).
    void OnLButtonDown(int x, int y);
    void OnMouseMove(int x, int y);
    void OnLButtonUp();
    void OnTimer(UINT_PTR id);
    void OnPaint();

private:
    static LRESULT WndProc(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam);
    int PaletteCells() const;
    BOOL TapAndHold() const;
    // The client area inside the border.
    RECT Inside() const;
    RECT Canvas() const;
    void Extend(POINT p);
    void ReleaseBackground();
    void Repaint();
    void StopTimer();

    CSketchPoint* m_owner;
    HWND m_hwnd = nullptr;
    int m_colour = 0;
    int m_pressedPalette = -1;
    std::vector<std::unique_ptr<CSketchStroke>> m_strokes;
    CSketchStroke* m_current = nullptr;
    POINT m_press{0, 0};
    int m_countdown = 0;
    BOOL m_timerRunning = FALSE;
    HDC m_bgDC = nullptr;
    HBITMAP m_bgBitmap = nullptr;
    HGDIOBJ m_bgOld = nullptr;
    int m_bgWidth = 0;
    int m_bgHeight = 0;
    BOOL m_bgPresent = FALSE;
};
