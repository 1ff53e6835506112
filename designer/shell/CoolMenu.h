// CCoolMenu: the flat look of the program's popup menus. Every item of a converted popup is
// drawn by the program: a tinted image column on the left with the command's tool bar image,
// a framed highlight on the selected item, a check box frame for checked items and the
// accelerator text right-aligned. The menu windows get a thin one-pixel frame.
//
// On Qt this is a style set on each converted QMenu (never on the menu bar, whose own items
// keep the system look). The colours are blends of the system colours, so the menus follow
// the colour scheme; the profile value "CoolMenuEnable" 0 switches the look off.
#pragma once

#include "platform/com/Base.h"

#include <QHash>
#include <QImage>
#include <QPointer>
#include <QVector>

#include <memory>

class QMenu;
class QPainter;
class QStyle;
class QWidget;

// Mixes two colours channel by channel: a * (255 - w) / 255 + b * w / 255, each product
// divided separately with the fraction dropped.
COLORREF Blend(COLORREF a, COLORREF b, int weight);

// The process-wide colour set of the menus (and of the command bar and icon button).
struct MenuColours {
    COLORREF textBackground, imageColumn, selectionFill, checkFill, selectedCheckFill;
    COLORREF imageShadow, frame, text, grey;
};
const MenuColours& GetMenuColours();
// Recomputes the set from the system colours; keepHighlight keeps the frame colour taken
// before.
void UpdateMenuColours(BOOL keepHighlight = FALSE);
// FALSE when the profile value "CoolMenuEnable" under the application key is 0.
BOOL IsCoolMenuEnabled();

// The drawing the menus, the command bars and the icon button share. Pictures may carry any
// device pixel ratio; positions are logical.
//
// The picture with percent of colour mixed into every pixel, its transparency kept.
QImage TintedPicture(const QImage& picture, COLORREF colour, int percent);
// The picture's shape filled with one colour (its mask drawn in that colour).
QImage PictureSilhouette(const QImage& picture, COLORREF colour);
// How a command's picture shows: as it is, tinted (TintedPicture), or raised: lifted one
// pixel up and left over its silhouette in the colour, one pixel down and right.
enum class PictureLook { Plain, Tinted, Raised };
void DrawCommandPicture(QPainter& p, QPoint at, const QImage& picture, PictureLook look,
                        COLORREF colour = 0, int percent = 0);
// A one-pixel frame drawn inside r, as FrameRect does.
void DrawFrame(QPainter& p, const QRect& r, COLORREF colour);

class CCoolMenu {
public:
    explicit CCoolMenu(QWidget* owner = nullptr);
    virtual ~CCoolMenu();
    CCoolMenu(const CCoolMenu&) = delete;
    CCoolMenu& operator=(const CCoolMenu&) = delete;

    // Reads IsCoolMenuEnabled(); menus are converted only while enabled.
    void Enable();
    BOOL IsEnabled() const { return m_enabled; }
    void Attach(QWidget* owner);
    QWidget* Owner() const { return m_owner; }

    // Records the texts of the menu's command items and gives them their images; the menu
    // itself is drawn by the manager when convertTopLevel is TRUE, its submenus always.
    BOOL ConvertMenu(QMenu* menu, BOOL convertTopLevel);
    // Adds the images of tool bar resource id (one per button, in button order) and maps
    // each button's command to its image. maskColour is the colour the bitmap treats as
    // transparent; our drawings carry their own transparency.
    BOOL LoadToolbar(UINT resourceId, COLORREF maskColour);
    BOOL SetDefaultImage(UINT id);

    // The image source of the command bars: image index's picture drawn at a device pixel
    // ratio (DrawCommandImage).
    int GetCommandImage(UINT id) const { return m_images.value(quint16(id), -1); }
    QImage GetImage(int index, qreal ratio = 1.0) const;
    int GetDefaultImage() const { return m_defaultImage; }
    QString GetCommandText(UINT id) const { return m_texts.value(quint16(id)); }

    // The style converted menus use.
    QStyle* Style() const;

private:
    class Style_;
    QHash<quint16, QString> m_texts;
    QHash<quint16, int> m_images;
    QVector<UINT> m_imageCommands;                   // the command each image index draws
    mutable QHash<QPair<int, int>, QImage> m_drawn;  // by index and ratio (thousandths)
    int m_defaultImage = -1;
    BOOL m_enabled = TRUE;
    QPointer<QWidget> m_owner;
    std::unique_ptr<Style_> m_style;
};
