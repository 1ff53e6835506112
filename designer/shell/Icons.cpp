/*
 * Draws the program's icons and command images as vector shapes, without picture files. Two tables
 * map resource and command ids to a Glyph; Paint draws that glyph on a grid of 16 x 16 units, and
 * Render scales the grid to the wanted size and device pixel ratio. The public functions look an
 * id up and return an image, null when the id has no row. Two icon engines wrap these functions,
 * so a QIcon gets a fresh drawing for the ratio in use instead of a stretched one.
 */
#include "designer/shell/Icons.h"

#include "resources/designer/DesignerResources.h"

#include <QHash>
#include <QIconEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QtMath>

#include <algorithm>

namespace {

// The shapes Paint knows, independent of any id, so several ids can share one. A new shape needs
// an entry here, a case in Paint and a table row that names it.
enum class Glyph {
    // What Find returns for an id without a row; the callers turn it into a null image.
    None,
    Folder,
    Disk,
    Scissors,
    Copy,
    Paste,
    Antenna,
    Monitor,
    Help,
    NewDoc,
    CloseDoc,
    Exit,
    Check,
    Gear,
    Pencil,
    Install,
    Sync,
    Database,
    Session,
    Page,
    Point,
    Delete,
    Export,
    Globe,
    Xml,
    Grid,
    Columns,
    Rows,
    SortUp,
    SortDown,
    Info,
    Handheld,
    Clock,
    LogDoc,
    CheckBox,
    Radio,
    EditBox,
    Combo,
    Link,
    Layout,
    Contact,
    Sigma,
    Branch,
    Sketch,
    Plug,
    Clip,
    Dot,
    Lock,
    Arrow,
    Program,
    ProjectFile,
    DataFile,
    Mark,
    Back,
    Forward,
    Home,
    DropDown,
};

// Shared by the glyphs: changing one of these recolours every shape that uses it, in both the
// icons and the command images.
const QColor kBlue(0x2F, 0x64, 0xA8), kLightBlue(0x8C, 0xB4, 0xE2), kGreen(0x3C, 0x8D, 0x45);
const QColor kOrange(0xE0, 0x84, 0x1A), kRed(0xC2, 0x36, 0x2B), kGrey(0x5E, 0x63, 0x6B);
const QColor kPaper(0xFB, 0xFB, 0xF8), kYellow(0xEB, 0xBE, 0x4E), kDark(0x33, 0x36, 0x3C);

// A sheet of paper with its top right corner cut off by 3 units. For QRectF(2.5, 1.5, 10, 13) the
// cut runs from (9.5, 1.5) to (12.5, 4.5). The pen and the paper brush stay set on return, so a
// caller drawing something else next sets its own.
void Doc(QPainter& p, QRectF r, QColor edge = kGrey) {
    QPainterPath path;
    path.moveTo(r.left(), r.top());
    path.lineTo(r.right() - 3, r.top());
    path.lineTo(r.right(), r.top() + 3);
    path.lineTo(r.right(), r.bottom());
    path.lineTo(r.left(), r.bottom());
    path.closeSubpath();
    p.setPen(QPen(edge, 0.8));
    p.setBrush(kPaper);
    p.drawPath(path);
}

void Lines(QPainter& p, qreal x0, qreal x1, qreal y, int n, QColor c = kLightBlue) {
    p.setPen(QPen(c, 1.0));
    for (int i = 0; i < n; ++i) p.drawLine(QPointF(x0, y + 2 * i), QPointF(x1, y + 2 * i));
}

// Draws one glyph in grid units from 0 to 16; the caller has already scaled the painter. Pen and
// brush carry over from one call to the next inside a case, and later shapes cover earlier ones,
// so the order of the lines matters. Many coordinates end in .5 so that a line one unit wide fills
// a single pixel row at 16 x 16 instead of blurring over two.
void Paint(QPainter& p, Glyph g) {
    p.setRenderHint(QPainter::Antialiasing);
    switch (g) {
    case Glyph::None: break;
    case Glyph::Folder:
        p.setPen(QPen(QColor(0xB0, 0x84, 0x20), 0.8));
        p.setBrush(kYellow);
        p.drawRoundedRect(QRectF(1.5, 3.5, 13, 10), 1, 1);
        // The lighter front flap goes over the body and leaves the body's top and left edge
        // showing as the back of the folder.
        p.setBrush(QColor(0xF6, 0xD7, 0x7C));
        p.drawPolygon(QPolygonF(
            {QPointF(3.5, 7), QPointF(15.5, 7), QPointF(13.5, 13.5), QPointF(1.5, 13.5)}));
        break;
    case Glyph::Disk:
        p.setPen(QPen(kDark, 0.8));
        p.setBrush(kBlue);
        p.drawRoundedRect(QRectF(1.5, 1.5, 13, 13), 1.5, 1.5);
        p.setBrush(kPaper);
        p.drawRect(QRectF(4, 1.5, 8, 5));
        p.setBrush(QColor(0xD8, 0xDC, 0xE2));
        p.drawRect(QRectF(4, 9, 8, 5.5));
        break;
    case Glyph::Scissors:
        p.setPen(QPen(kDark, 1.2));
        p.drawLine(QPointF(4, 1), QPointF(10, 11));
        p.drawLine(QPointF(12, 1), QPointF(6, 11));
        p.setPen(QPen(kRed, 1.3));
        // The handles are rings: without NoBrush, a brush left by the caller would fill them.
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QRectF(2, 10, 4.5, 4.5));
        p.drawEllipse(QRectF(9.5, 10, 4.5, 4.5));
        break;
    case Glyph::Copy:
        Doc(p, QRectF(1.5, 1.5, 8.5, 10));
        // Drawn second so that the front sheet hides the corner of the one behind it.
        Doc(p, QRectF(6, 4.5, 8.5, 10));
        Lines(p, 7.5, 12.5, 8.5, 3, kBlue);
        break;
    case Glyph::Paste:
        p.setPen(QPen(QColor(0x8A, 0x5A, 0x2B), 0.8));
        p.setBrush(QColor(0xC8, 0x93, 0x5A));
        p.drawRoundedRect(QRectF(1.5, 2.5, 10, 12), 1, 1);
        p.setBrush(kGrey);
        p.drawRect(QRectF(4, 1, 5, 3));
        // The sheet lies over the lower right of the board, so the board and its clip have to be
        // drawn first.
        Doc(p, QRectF(6.5, 6, 8, 9));
        Lines(p, 8, 13, 9, 3, kBlue);
        break;
    case Glyph::Antenna:
        p.setPen(QPen(kDark, 1.2));
        p.drawLine(QPointF(8, 7), QPointF(5, 15));
        p.drawLine(QPointF(8, 7), QPointF(11, 15));
        p.drawLine(QPointF(6.2, 11.5), QPointF(9.8, 11.5));
        p.setBrush(kRed);
        p.setPen(Qt::NoPen);
        p.drawEllipse(QRectF(6.5, 5, 3, 3));
        p.setPen(QPen(kBlue, 1.1));
        p.setBrush(Qt::NoBrush);
        // Qt counts arc angles in sixteenths of a degree, counterclockwise from three o'clock. 30
        // to 150 degrees is centred on straight up; the second arc covers 35 to 145 around the
        // same centre (8, 6), with radius 7 instead of 4.5.
        p.drawArc(QRectF(3.5, 1.5, 9, 9), 30 * 16, 120 * 16);
        p.drawArc(QRectF(1, -1, 14, 14), 35 * 16, 110 * 16);
        break;
    case Glyph::Monitor:
        p.setPen(QPen(kDark, 0.8));
        p.setBrush(QColor(0xD8, 0xDC, 0xE2));
        p.drawRoundedRect(QRectF(1, 1.5, 14, 10), 1, 1);
        p.setBrush(kBlue);
        p.drawRect(QRectF(2.5, 3, 11, 7));
        p.setPen(QPen(kGreen, 1.2));
        p.drawPolyline(
            QPolygonF({QPointF(3, 8), QPointF(6, 5.5), QPointF(8.5, 7.5), QPointF(13, 4)}));
        p.setPen(QPen(kDark, 1.2));
        p.drawLine(QPointF(5, 14), QPointF(11, 14));
        p.drawLine(QPointF(8, 11.5), QPointF(8, 14));
        break;
    case Glyph::Help:
    case Glyph::Info: {
        p.setPen(QPen(kBlue.darker(120), 0.8));
        p.setBrush(kBlue);
        p.drawEllipse(QRectF(1, 0.5, 14, 14));
        // The mark is drawn in strokes rather than set in a font: the help button is on the
        // first window, and a bold face of its own would be loaded for its one character.
        p.setPen(QPen(Qt::white, 1.9, Qt::SolidLine, Qt::FlatCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        // Both marks share the blue disc and the thick white pen. The pen is switched off before
        // the dot, since half its width of 1.9 would widen the dot's radius from 1.15 to 2.1.
        if (g == Glyph::Help) {
            QPainterPath hook;
            hook.moveTo(5.6, 5.6);
            hook.cubicTo(5.6, 2.5, 10.5, 2.5, 10.5, 5.4);
            hook.cubicTo(10.5, 7.2, 8.0, 7.1, 8.0, 9.1);
            p.drawPath(hook);
            p.setPen(Qt::NoPen);
            p.setBrush(Qt::white);
            p.drawEllipse(QPointF(8.0, 11.3), 1.15, 1.15);
        } else {
            p.drawLine(QPointF(8.0, 6.2), QPointF(8.0, 11.9));
            p.setPen(Qt::NoPen);
            p.setBrush(Qt::white);
            p.drawEllipse(QPointF(8.0, 3.9), 1.15, 1.15);
        }
        break;
    }
    case Glyph::NewDoc:
        Doc(p, QRectF(2.5, 1.5, 10, 13));
        // The lines start at 6, below the plus sign, which reaches down to 5.5.
        Lines(p, 4.5, 10.5, 6, 4);
        p.setPen(QPen(kOrange, 1.4));
        p.drawLine(QPointF(12, 0.5), QPointF(12, 5.5));
        p.drawLine(QPointF(9.5, 3), QPointF(14.5, 3));
        break;
    case Glyph::CloseDoc:
        Doc(p, QRectF(2.5, 1.5, 10, 13));
        // Three lines, at 4, 6 and 8, end above the cross, which starts at 9.
        Lines(p, 4.5, 10.5, 4, 3);
        p.setPen(QPen(kRed, 1.6));
        p.drawLine(QPointF(8, 9), QPointF(13.5, 14.5));
        p.drawLine(QPointF(13.5, 9), QPointF(8, 14.5));
        break;
    case Glyph::Exit:
        p.setPen(QPen(kDark, 0.8));
        p.setBrush(QColor(0xB5, 0x7A, 0x45));
        p.drawRect(QRectF(2.5, 1.5, 8, 13));
        p.setPen(QPen(kGreen, 1.6));
        // The arrow starts inside the door and ends to the right of it, so it is drawn over the
        // door.
        p.drawLine(QPointF(7, 8), QPointF(14.5, 8));
        p.drawLine(QPointF(12, 5.5), QPointF(14.5, 8));
        p.drawLine(QPointF(12, 10.5), QPointF(14.5, 8));
        break;
    case Glyph::Check:
        p.setPen(QPen(kDark, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPolyline(QPolygonF({QPointF(3.5, 8), QPointF(6.5, 11.5), QPointF(12.5, 3.5)}));
        break;
    case Glyph::Gear: {
        p.setPen(QPen(kDark, 0.8));
        p.setBrush(kGrey.lighter(140));
        QPainterPath path;
        // Eight teeth, one every 45 degrees around the centre (8, 8). mapRect returns the upright
        // rectangle around the turned one, so the four diagonal teeth come out as larger upright
        // squares with sides of about 4.2 instead of 3.
        for (int i = 0; i < 8; ++i) {
            QTransform t;
            t.translate(8, 8);
            t.rotate(i * 45);
            path.addRect(t.mapRect(QRectF(-1.5, -7.5, 3, 3)));
        }
        path.addEllipse(QRectF(2.5, 2.5, 11, 11));
        // simplified() merges teeth and body into one outline. Without it the edges inside the
        // wheel would show, and the default odd-even fill would leave holes where the shapes
        // overlap.
        p.drawPath(path.simplified());
        // The hub is a paper-coloured disc painted over the wheel, not a transparent hole.
        p.setBrush(kPaper);
        p.drawEllipse(QRectF(5.5, 5.5, 5, 5));
        break;
    }
    case Glyph::Pencil:
        Doc(p, QRectF(1.5, 1.5, 10, 13));
        Lines(p, 3.5, 9.5, 5, 3);
        p.setPen(QPen(kDark, 0.7));
        p.setBrush(kOrange);
        // The first point is the pencil's tip, at the lower left; the shaft runs up to the right,
        // past the edge of the sheet.
        p.drawPolygon(QPolygonF({QPointF(6.5, 13.5), QPointF(7.5, 10.5), QPointF(14, 4),
                                 QPointF(16, 6), QPointF(9.5, 12.5)}));
        break;
    case Glyph::Handheld:
    case Glyph::Install:
        p.setPen(QPen(kDark, 0.8));
        p.setBrush(QColor(0x4B, 0x50, 0x58));
        p.drawRoundedRect(QRectF(3.5, 0.5, 9, 15), 1.5, 1.5);
        p.setBrush(QColor(0xCF, 0xE3, 0xF7));
        p.drawRect(QRectF(5, 2, 6, 8));
        p.setBrush(kGrey.lighter(160));
        p.drawEllipse(QRectF(6.5, 11, 3, 3));
        // Install is the handheld with an arrow pointing down on its screen, so a change to the
        // device above alters both glyphs.
        if (g == Glyph::Install) {
            p.setPen(QPen(kGreen, 1.6));
            p.drawLine(QPointF(8, 2.5), QPointF(8, 8.5));
            p.drawLine(QPointF(5.8, 6.3), QPointF(8, 8.5));
            p.drawLine(QPointF(10.2, 6.3), QPointF(8, 8.5));
        }
        break;
    case Glyph::Sync:
        p.setPen(QPen(kGreen, 1.6));
        p.setBrush(Qt::NoBrush);
        // Two arcs of 150 degrees, from 20 to 170 and from 200 to 350, leave gaps of 30 degrees at
        // the right and left, where the arrowheads go.
        p.drawArc(QRectF(2, 2, 12, 12), 20 * 16, 150 * 16);
        p.drawArc(QRectF(2, 2, 12, 12), 200 * 16, 150 * 16);
        p.setBrush(kGreen);
        p.setPen(Qt::NoPen);
        // The two heads are the same triangle turned half round about (8, 8): each x becomes 16 -
        // x and each y becomes 16 - y, so (14.5, 3) matches (1.5, 13). Move them together.
        p.drawPolygon(QPolygonF({QPointF(14.5, 3), QPointF(14.5, 8), QPointF(10, 6)}));
        p.drawPolygon(QPolygonF({QPointF(1.5, 13), QPointF(1.5, 8), QPointF(6, 10)}));
        break;
    case Glyph::Database:
        p.setPen(QPen(kBlue.darker(130), 0.8));
        p.setBrush(kLightBlue);
        p.drawRect(QRectF(2.5, 3, 11, 10));
        p.drawEllipse(QRectF(2.5, 10.5, 11, 4));
        // A patch without an outline that paints over the upper arc of the bottom ellipse, so that
        // body and base look like one cylinder. It is slightly narrower than the body, 2.9 to
        // 13.1, to keep the side edges.
        p.setPen(Qt::NoPen);
        p.drawRect(QRectF(2.9, 9, 10.2, 3));
        p.setPen(QPen(kBlue.darker(130), 0.8));
        p.setBrush(kBlue.lighter(130));
        p.drawEllipse(QRectF(2.5, 1, 11, 4));
        p.setBrush(Qt::NoBrush);
        // Only the lower half of the ellipse, 180 to 360 degrees, so the band seems to run round
        // the front of the cylinder.
        p.drawArc(QRectF(2.5, 5, 11, 4), 180 * 16, 180 * 16);
        break;
    case Glyph::Session:
        Doc(p, QRectF(1.5, 1.5, 10, 13));
        Lines(p, 3.5, 9.5, 5, 4, kBlue);
        p.setPen(Qt::NoPen);
        p.setBrush(kGreen);
        // The round badge covers the sheet's lower right corner; the white plus on it is centred
        // at (12, 12).
        p.drawEllipse(QRectF(8.5, 8.5, 7, 7));
        p.setPen(QPen(Qt::white, 1.3));
        p.drawLine(QPointF(12, 10), QPointF(12, 14));
        p.drawLine(QPointF(10, 12), QPointF(14, 12));
        break;
    case Glyph::Back:
    case Glyph::Forward: {
        // A round button with an arrow pointing the way the pages go.
        p.setPen(QPen(kBlue.darker(120), 0.8));
        p.setBrush(kLightBlue);
        p.drawEllipse(QRectF(1.5, 1, 13, 13));
        // The direction of the arrow, used as a factor to mirror it about x = 8. Back puts the tip
        // at 6 and the ends at 9.5; Forward puts the tip at 10 and the ends at 6.5.
        const qreal d = g == Glyph::Back ? -1 : 1;
        p.setPen(QPen(kBlue.darker(130), 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        p.drawPolyline(QPolygonF(
            {QPointF(8 - 1.5 * d, 4), QPointF(8 + 2 * d, 7.5), QPointF(8 - 1.5 * d, 11)}));
        break;
    }
    case Glyph::Home:
        p.setPen(QPen(kDark, 0.8));
        p.setBrush(kPaper);
        p.drawRect(QRectF(3.5, 7, 9, 7.5));
        p.setBrush(kRed);
        p.drawPolygon(QPolygonF({QPointF(1.5, 8), QPointF(8, 1.5), QPointF(14.5, 8)}));
        p.setBrush(kOrange);
        p.drawRect(QRectF(6.5, 10, 3, 4.5));
        break;
    case Glyph::DropDown:
        p.setPen(Qt::NoPen);
        p.setBrush(kDark);
        p.drawPolygon(QPolygonF({QPointF(4, 6), QPointF(12, 6), QPointF(8, 10.5)}));
        break;
    case Glyph::Page:
        Doc(p, QRectF(2.5, 1.5, 11, 13));
        p.setPen(Qt::NoPen);
        p.setBrush(kBlue);
        // The title band ends at x = 11, just where the sheet's cut corner passes its top edge at
        // y = 2; a wider band would stick out over the cut.
        p.drawRect(QRectF(3, 2, 8, 2.5));
        Lines(p, 4.5, 11.5, 7, 3);
        break;
    case Glyph::Point:
        p.setPen(QPen(kBlue, 1));
        p.setBrush(kPaper);
        p.drawRect(QRectF(1.5, 4.5, 13, 7));
        p.setPen(QPen(kDark, 1));
        p.drawLine(QPointF(4, 6.5), QPointF(4, 9.5));
        break;
    case Glyph::Delete:
        p.setPen(QPen(kRed, 2.2, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(3.5, 3.5), QPointF(12.5, 12.5));
        p.drawLine(QPointF(12.5, 3.5), QPointF(3.5, 12.5));
        break;
    case Glyph::Export:
    case Glyph::Arrow:
        // Arrow is the same green arrow without the sheet behind it.
        if (g == Glyph::Export) Doc(p, QRectF(1.5, 1.5, 9, 12));
        p.setPen(QPen(kGreen, 1.8));
        p.drawLine(QPointF(6, 9), QPointF(14, 9));
        p.drawLine(QPointF(11, 6), QPointF(14, 9));
        p.drawLine(QPointF(11, 12), QPointF(14, 9));
        break;
    case Glyph::Globe:
        p.setPen(QPen(kBlue.darker(120), 0.8));
        p.setBrush(kLightBlue);
        p.drawEllipse(QRectF(1.5, 1, 13, 13));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QRectF(5, 1, 6, 13));
        p.drawLine(QPointF(1.5, 7.5), QPointF(14.5, 7.5));
        break;
    case Glyph::Xml: {
        QFont f(QStringLiteral("DejaVu Sans Mono"));
        // The pixel size is in grid units because the painter is scaled, so the text grows with
        // the picture.
        f.setPixelSize(8);
        f.setBold(true);
        Doc(p, QRectF(1.5, 1.5, 13, 13));
        p.setFont(f);
        p.setPen(kOrange.darker(120));
        p.drawText(QRectF(1.5, 1.5, 13, 13), Qt::AlignCenter, QStringLiteral("</>"));
        break;
    }
    case Glyph::Grid:
        p.setPen(QPen(kGreen.darker(120), 0.8));
        p.setBrush(kPaper);
        p.drawRect(QRectF(1.5, 2.5, 13, 11));
        // Lines at 5.5, 8.5 and 11.5 across, and at 5.5, 9.5 and 13.5 down.
        for (qreal y = 5.5; y < 13; y += 3) p.drawLine(QPointF(1.5, y), QPointF(14.5, y));
        for (qreal x = 5.5; x < 14; x += 4) p.drawLine(QPointF(x, 2.5), QPointF(x, 13.5));
        // Comes last so that the solid heading row covers the top ends of the column lines.
        p.fillRect(QRectF(1.5, 2.5, 13, 3), kGreen);
        break;
    case Glyph::Columns:
    case Glyph::Rows:
        p.setPen(QPen(kBlue, 0.8));
        p.setBrush(kPaper);
        p.drawRect(QRectF(1.5, 2.5, 13, 11));
        // Three lines cut the box into four equal parts: 13 / 4 = 3.25 wide for columns, 11 / 4 =
        // 2.75 high for rows.
        for (int i = 1; i < 4; ++i) {
            if (g == Glyph::Columns)
                p.drawLine(QPointF(1.5 + i * 3.25, 2.5), QPointF(1.5 + i * 3.25, 13.5));
            else
                p.drawLine(QPointF(1.5, 2.5 + i * 2.75), QPointF(14.5, 2.5 + i * 2.75));
        }
        break;
    case Glyph::SortUp:
    case Glyph::SortDown: {
        Lines(p, 1.5, 8.5, 3.5, 5, kGrey);
        // a is the end that carries the arrowhead, b the other one. The head's strokes begin a
        // quarter of the way from a to b: at y = 5 for SortUp, with its tip at 2, and at y = 11
        // for SortDown, with its tip at 14.
        const qreal a = g == Glyph::SortUp ? 2 : 14, b = g == Glyph::SortUp ? 14 : 2;
        p.setPen(QPen(kBlue, 1.6));
        p.drawLine(QPointF(12, a), QPointF(12, b));
        p.drawLine(QPointF(9.5, a + (b - a) / 4), QPointF(12, a));
        p.drawLine(QPointF(14.5, a + (b - a) / 4), QPointF(12, a));
        break;
    }
    case Glyph::Clock:
        p.setPen(QPen(kDark, 0.9));
        p.setBrush(kPaper);
        p.drawEllipse(QRectF(1.5, 1.5, 13, 13));
        p.setPen(QPen(kBlue, 1.3));
        p.drawLine(QPointF(8, 8), QPointF(8, 4));
        p.drawLine(QPointF(8, 8), QPointF(11, 9.5));
        break;
    case Glyph::LogDoc:
        Doc(p, QRectF(2.5, 1.5, 11, 13));
        Lines(p, 4.5, 11.5, 4.5, 5, kGrey);
        break;
    case Glyph::CheckBox:
        p.setPen(QPen(kDark, 0.9));
        p.setBrush(kPaper);
        p.drawRect(QRectF(2.5, 2.5, 11, 11));
        p.setPen(QPen(kGreen, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPolyline(QPolygonF({QPointF(4.5, 8), QPointF(7, 10.5), QPointF(11.5, 5)}));
        break;
    case Glyph::Radio:
        p.setPen(QPen(kDark, 0.9));
        for (int i = 0; i < 3; ++i) {
            p.setBrush(kPaper);
            p.drawEllipse(QRectF(1.5, 1.5 + i * 4.7, 4, 4));
            p.setPen(QPen(kGrey, 1));
            p.drawLine(QPointF(7.5, 3.5 + i * 4.7), QPointF(14.5, 3.5 + i * 4.7));
            // Puts the outline pen back for the next circle, since the text line has just replaced
            // it.
            p.setPen(QPen(kDark, 0.9));
        }
        p.setBrush(kBlue);
        p.setPen(Qt::NoPen);
        // Centred at (3.5, 8.2), the middle of the second circle, which therefore shows as the
        // chosen one.
        p.drawEllipse(QRectF(2.5, 7.2, 2, 2));
        break;
    case Glyph::EditBox: {
        p.setPen(QPen(kDark, 0.9));
        p.setBrush(kPaper);
        p.drawRect(QRectF(0.5, 4.5, 15, 7));
        QFont f(QStringLiteral("DejaVu Sans"));
        // In grid units like the other glyph texts, to fit the box 7 units high.
        f.setPixelSize(7);
        p.setFont(f);
        p.setPen(kBlue);
        p.drawText(QRectF(1.5, 4.5, 12, 7), Qt::AlignVCenter | Qt::AlignLeft,
                   QStringLiteral("ab|"));
        break;
    }
    case Glyph::Combo:
        p.setPen(QPen(kDark, 0.9));
        p.setBrush(kPaper);
        p.drawRect(QRectF(0.5, 4.5, 15, 7));
        p.setBrush(QColor(0xD8, 0xDC, 0xE2));
        p.drawRect(QRectF(10, 4.5, 5.5, 7));
        p.setBrush(kDark);
        p.setPen(Qt::NoPen);
        p.drawPolygon(QPolygonF({QPointF(11, 7), QPointF(14.5, 7), QPointF(12.75, 9.5)}));
        break;
    case Glyph::Link:
        p.setPen(QPen(kBlue, 1.6));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(1.5, 5, 7.5, 5), 2.5, 2.5);
        // Overlaps the first ring between x = 7 and 9, which makes the two look joined.
        p.drawRoundedRect(QRectF(7, 6, 7.5, 5), 2.5, 2.5);
        break;
    case Glyph::Layout:
        p.setPen(QPen(kGrey, 0.9));
        p.setBrush(kPaper);
        p.drawRect(QRectF(1.5, 1.5, 13, 13));
        p.fillRect(QRectF(3, 3, 10, 3), kLightBlue);
        p.fillRect(QRectF(3, 7.5, 4.5, 5.5), kLightBlue);
        p.fillRect(QRectF(8.5, 7.5, 4.5, 5.5), kLightBlue);
        break;
    case Glyph::Contact:
        p.setPen(Qt::NoPen);
        p.setBrush(kOrange);
        p.drawEllipse(QRectF(5, 1.5, 6, 6));
        p.setBrush(kBlue);
        p.drawRoundedRect(QRectF(2.5, 8.5, 11, 7), 3, 3);
        break;
    case Glyph::Sigma: {
        QFont f(QStringLiteral("DejaVu Sans"));
        f.setPixelSize(14);
        f.setBold(true);
        p.setFont(f);
        p.setPen(kBlue);
        p.drawText(QRectF(0, 0, 16, 16), Qt::AlignCenter, QString(QChar(0x03A3)));
        break;
    }
    case Glyph::Branch:
        p.setPen(QPen(kDark, 1.2));
        // The lines come first so that the three discs cover their ends.
        p.drawLine(QPointF(3, 8), QPointF(7, 8));
        p.drawLine(QPointF(7, 8), QPointF(11, 3.5));
        p.drawLine(QPointF(7, 8), QPointF(11, 12.5));
        p.setPen(Qt::NoPen);
        p.setBrush(kGreen);
        p.drawEllipse(QRectF(10, 1.5, 4.5, 4.5));
        p.setBrush(kRed);
        p.drawEllipse(QRectF(10, 10.5, 4.5, 4.5));
        p.setBrush(kBlue);
        p.drawEllipse(QRectF(0.5, 5.75, 4.5, 4.5));
        break;
    case Glyph::Sketch: {
        p.setPen(QPen(kGrey, 0.9));
        p.setBrush(kPaper);
        p.drawRect(QRectF(1.5, 1.5, 13, 13));
        QPainterPath path(QPointF(3, 11));
        path.cubicTo(QPointF(5, 3), QPointF(8, 14), QPointF(13, 4));
        p.setPen(QPen(kRed, 1.4));
        // Without this the paper brush would fill the area between the curve and its chord.
        p.setBrush(Qt::NoBrush);
        p.drawPath(path);
        break;
    }
    case Glyph::Plug:
        p.setPen(QPen(kDark, 0.8));
        p.setBrush(kGreen);
        p.drawRoundedRect(QRectF(3.5, 5.5, 9, 7), 1.5, 1.5);
        p.setBrush(kGrey);
        p.drawRect(QRectF(5, 1.5, 2, 4));
        p.drawRect(QRectF(9, 1.5, 2, 4));
        p.setPen(QPen(kDark, 1.4));
        p.drawLine(QPointF(8, 12.5), QPointF(8, 15.5));
        break;
    case Glyph::Clip:
        p.setPen(QPen(kGrey.darker(120), 1.3));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(5, 1.5, 6, 13), 3, 3);
        p.drawRoundedRect(QRectF(6.8, 4, 2.6, 8), 1.3, 1.3);
        break;
    case Glyph::Dot:
        p.setPen(Qt::NoPen);
        p.setBrush(kRed);
        // Dot, Mark and Lock keep to the lower right of the grid and leave the rest transparent,
        // so they can lie over another picture without hiding it.
        p.drawEllipse(QRectF(10, 10, 5.5, 5.5));
        break;
    case Glyph::Mark:
        p.setPen(Qt::NoPen);
        p.setBrush(kBlue);
        p.drawPolygon(QPolygonF({QPointF(9, 9), QPointF(15.5, 12.25), QPointF(9, 15.5)}));
        break;
    case Glyph::Lock:
        p.setPen(QPen(kDark, 1.1));
        p.setBrush(Qt::NoBrush);
        // The upper half of an ellipse whose centre is at y = 10, so the shackle's ends meet the
        // top edge of the body.
        p.drawArc(QRectF(10, 7.5, 4.5, 5), 0, 180 * 16);
        p.setPen(Qt::NoPen);
        p.setBrush(kOrange);
        p.drawRect(QRectF(9.5, 10, 5.5, 5.5));
        break;
    case Glyph::Program:
        // A handheld showing a form: the program's own mark.
        p.setPen(QPen(QColor(0x1F, 0x2A, 0x3A), 0.6));
        p.setBrush(QColor(0x30, 0x3C, 0x4E));
        p.drawRoundedRect(QRectF(2.5, 0.5, 11, 15), 2, 2);
        p.setBrush(kPaper);
        p.drawRect(QRectF(4, 2, 8, 10));
        p.fillRect(QRectF(4.3, 2.3, 7.4, 2), kBlue);
        p.setPen(QPen(kGreen, 1.1, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPolyline(QPolygonF({QPointF(5, 7), QPointF(6, 8), QPointF(7.5, 6)}));
        p.setPen(QPen(kLightBlue, 0.8));
        p.drawLine(QPointF(8.3, 7), QPointF(11, 7));
        p.drawLine(QPointF(5, 10), QPointF(11, 10));
        p.setPen(Qt::NoPen);
        p.setBrush(kOrange);
        p.drawEllipse(QRectF(6.8, 12.6, 2.4, 2.4));
        break;
    case Glyph::ProjectFile:
        Doc(p, QRectF(2.5, 0.5, 11, 15), kBlue.darker(120));
        p.fillRect(QRectF(3, 1, 7.5, 3), kBlue);
        p.setPen(QPen(kGreen, 1.1));
        p.drawPolyline(QPolygonF({QPointF(4.5, 7), QPointF(5.5, 8), QPointF(7, 6)}));
        Lines(p, 8, 11.5, 7, 1);
        // Lines has left its light blue pen set, so the second tick needs the green one again.
        p.setPen(QPen(kGreen, 1.1));
        p.drawPolyline(QPolygonF({QPointF(4.5, 11), QPointF(5.5, 12), QPointF(7, 10)}));
        Lines(p, 8, 11.5, 11, 1);
        break;
    case Glyph::DataFile:
        Doc(p, QRectF(2.5, 0.5, 11, 15));
        // The small cylinder is Paint calling itself once, with the grid shrunk and moved onto the
        // sheet: its sides at 2.5 and 13.5 land at about 4.9 and 10.9. save and restore keep that
        // transform away from whatever is drawn afterwards.
        p.save();
        p.translate(3.5, 5);
        p.scale(0.55, 0.6);
        Paint(p, Glyph::Database);
        p.restore();
        break;
    }
}

// One table row: an id and the glyph drawn for it. Ids should be unique within a table, as Find
// stops at the first match; glyphs may repeat.
struct IconDef {
    UINT id;
    Glyph glyph;
};

// Icon resources by number: the program and its files, the project window's tasks, the
// Welcome dialog's buttons and the point types (their order is the point-type image list's).
const IconDef kIcons[] = {
    {IDI_PROGRAM, Glyph::Program},
    {IDI_PROJECT_WINDOW, Glyph::ProjectFile},
    {IDI_PROJECT_FILE, Glyph::ProjectFile},
    {IDI_DATA_FILE, Glyph::DataFile},
    {IDI_TASK_PROPERTIES, Glyph::Gear},
    {IDI_TASK_DESIGN, Glyph::Pencil},
    {IDI_TASK_INSTALL, Glyph::Install},
    {IDI_TASK_SYNCHRONISE, Glyph::Sync},
    {IDI_TASK_DATA, Glyph::Database},
    {IDI_PAGE, Glyph::Page},
    {IDI_WELCOME_NEW, Glyph::NewDoc},
    {IDI_WELCOME_OPEN, Glyph::Folder},
    {IDI_WELCOME_CLOSE, Glyph::Exit},
    // The wireless server's dialogs and the remote screen window.
    {170, Glyph::Antenna},
    {180, Glyph::Handheld},
    {202, Glyph::Monitor},
    {172, Glyph::Dot},
    {143, Glyph::CheckBox},
    {144, Glyph::Radio},
    {145, Glyph::EditBox},
    {162, Glyph::Combo},
    {163, Glyph::Link},
    {164, Glyph::Clock},
    {167, Glyph::Layout},
    {168, Glyph::Contact},
    {169, Glyph::Sigma},
    {171, Glyph::Branch},
    {176, Glyph::Sketch},
    {185, Glyph::Plug},
    {192, Glyph::Clip},
    {177, Glyph::Mark},
    {178, Glyph::Lock},
    {179, Glyph::Arrow},
    {174, Glyph::Folder},
    {175, Glyph::Export},
};

// The images of commands, looked up by DrawCommandImage and HasCommandImage. A command missing
// here simply has no image. Commands that do similar things share a glyph, as the three delete
// commands for pages, points and results do.
const IconDef kCommandImages[] = {
    {ID_FILE_NEW, Glyph::NewDoc},
    {ID_FILE_OPEN, Glyph::Folder},
    {ID_FILE_SAVE, Glyph::Disk},
    {ID_FILE_CLOSE, Glyph::CloseDoc},
    {ID_APP_EXIT, Glyph::Exit},
    {ID_EDIT_CUT, Glyph::Scissors},
    {ID_EDIT_COPY, Glyph::Copy},
    {ID_EDIT_PASTE, Glyph::Paste},
    {ID_EDIT_DELETE, Glyph::Delete},
    {ID_WIRELESS_ENABLE, Glyph::Antenna},
    {ID_WIRELESS_MONITOR, Glyph::Monitor},
    {ID_HELP_FINDER, Glyph::Help},
    {ID_APP_ABOUT, Glyph::Info},
    {ID_MENU_CHECK_IMAGE, Glyph::Check},
    {ID_PROJECT_PROPERTIES, Glyph::Gear},
    {ID_PROJECT_DESIGN, Glyph::Pencil},
    {ID_PROJECT_INSTALL, Glyph::Install},
    {ID_PROJECT_SYNCHRONISE, Glyph::Sync},
    {ID_PROJECT_DATABASE, Glyph::Database},
    {ID_PROJECT_NEW_SESSION, Glyph::Session},
    {ID_PAGE_ADD, Glyph::Page},
    {ID_POINT_ADD, Glyph::Point},
    {ID_PAGE_DELETE, Glyph::Delete},
    {ID_POINT_DELETE, Glyph::Delete},
    {ID_PAGE_PROPERTIES, Glyph::Gear},
    {ID_POINT_PROPERTIES, Glyph::Gear},
    {ID_RESULTS_OPEN, Glyph::Session},
    {ID_RESULTS_MARK, Glyph::Mark},
    {ID_EXPORT_HTML, Glyph::Globe},
    {ID_EXPORT_XML, Glyph::Xml},
    {ID_EXPORT_EXCEL, Glyph::Grid},
    {ID_EXPORT_DATABASE, Glyph::Database},
    {ID_VIEW_HORIZONTAL, Glyph::Columns},
    {ID_VIEW_VERTICAL, Glyph::Rows},
    {ID_RESULTS_DELETE, Glyph::Delete},
    {ID_DATA_OPTIONS, Glyph::Export},
    {ID_DATA_SCRIPT, Glyph::LogDoc},
    {ID_SEND_SAVE, Glyph::Disk},
    {ID_SEND_SAVE_MARK, Glyph::Mark},
    {ID_SEND_PATHWAY, Glyph::Export},
    {ID_SEND_LOCAL, Glyph::Handheld},
    {ID_SEND_WIRELESS, Glyph::Antenna},
    {ID_TOOLS_UNIT_ID, Glyph::Handheld},
    {ID_TOOLS_AUTOLOAD, Glyph::Clock},
    {ID_WIRELESS_LOG, Glyph::LogDoc},
    {ID_SESSION_PREVIOUS, Glyph::Back},
    {ID_SESSION_NEXT, Glyph::Forward},
    {ID_SESSION_SAVE_CLOSE, Glyph::Disk},
    {ID_SESSION_HOME, Glyph::Home},
    {ID_SESSION_UNIT_IDS, Glyph::DropDown},
};

// A plain search from the top of the table, so the rows can stand in any order.
Glyph Find(const IconDef* table, size_t n, UINT id) {
    for (size_t i = 0; i < n; ++i)
        if (table[i].id == id) return table[i].glyph;
    return Glyph::None;
}

// The glyph fitted into width x height logical pixels, drawn at ratio device pixels to the
// logical one (the image is ceil(width * ratio) x ceil(height * ratio) and carries the ratio).
QImage Render(Glyph g, int width, int height, qreal ratio) {
    // Written as a negation so that NaN is caught along with zero and negative ratios.
    if (!(ratio > 0)) ratio = 1;
    // Rounded up so that a fractional ratio cuts nothing off: 16 x 15 at 1.25 is 20 x 18.75 and
    // becomes 20 x 19 pixels.
    QImage image(qCeil(width * ratio), qCeil(height * ratio), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    // The transforms build on each other, so their order counts: device pixels first, then the
    // centring in logical pixels, then the 16-unit grid.
    p.scale(ratio, ratio);
    // The smaller side decides the scale, which keeps the glyph's proportions. For 16 x 15 it is
    // 0.9375, so the glyph is 15 wide and is moved 0.5 to the right to sit in the middle.
    const qreal s = qMin(width, height) / 16.0;
    p.translate((width - 16 * s) / 2, (height - 16 * s) / 2);
    p.scale(s, s);
    Paint(p, g);
    // The painter must let go of the image before it is converted.
    p.end();
    QImage out = image.convertToFormat(QImage::Format_ARGB32);
    // Set only after painting. A painter on an image that already carries a ratio applies it by
    // itself, and with the scale above it would count twice.
    out.setDevicePixelRatio(ratio);
    return out;
}

// A command's image as an icon, drawn afresh at whatever device pixel ratio it is asked for.
class CommandIconEngine : public QIconEngine {
public:
    explicit CommandIconEngine(UINT id) : m_id(id) {}
    // QIcon clones its engine when a shared icon is about to be changed; the id is all the state
    // there is to carry over.
    QIconEngine* clone() const override { return new CommandIconEngine(m_id); }
    QString key() const override { return QStringLiteral("ordl-command"); }
    // The size on offer is fixed, whatever is asked for, and matches the 16 x 15 that
    // DrawCommandImage renders.
    QSize actualSize(const QSize&, QIcon::Mode, QIcon::State) override { return QSize(16, 15); }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return scaledPixmap(size, mode, state, 1.0);
    }
    // size is in device pixels, scale the device pixel ratio.
    QPixmap scaledPixmap(const QSize&, QIcon::Mode, QIcon::State, qreal scale) override {
        // The requested size and the mode play no part: scale 1 gives 16 x 15 pixels and scale 2
        // gives 32 x 30, and a disabled icon looks the same as an enabled one.
        return QPixmap::fromImage(DrawCommandImage(m_id, scale));
    }
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode, QIcon::State) override {
        // Placed at the rectangle's top left corner, neither centred nor stretched when the
        // rectangle is larger.
        painter->drawImage(rect.topLeft(),
                           DrawCommandImage(m_id, painter->device()->devicePixelRatioF()));
    }

private:
    UINT m_id;
};

// The program's icon, drawn at each size the desktop asks for when it first asks (a
// platform that shows no window icon asks for none); it offers the usual sizes.
class ProgramIconEngine : public QIconEngine {
public:
    QIconEngine* clone() const override { return new ProgramIconEngine; }
    QString key() const override { return QStringLiteral("ordl-program"); }
    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override {
        return {QSize(16, 16), QSize(24, 24), QSize(32, 32), QSize(48, 48), QSize(64, 64)};
    }
    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override {
        // The icon is square, so a request for 48 x 32 is answered with 32 x 32.
        const int side = Side(size);
        return QSize(side, side);
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return scaledPixmap(size, mode, state, 1.0);
    }
    // size is in device pixels, scale the device pixel ratio.
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode, QIcon::State, qreal scale) override {
        const int side = Side(size);
        // Drawings are kept by their side in device pixels, so 32 logical pixels at ratio 2 and 64
        // at ratio 1 share one drawing.
        auto found = m_drawn.constFind(side);
        if (found == m_drawn.constEnd())
            found = m_drawn.insert(side, QPixmap::fromImage(DrawIconResource(IDI_PROGRAM, side)));
        // The ratio is set on a copy, because the kept pixmap serves requests with other ratios
        // too.
        QPixmap out = *found;
        out.setDevicePixelRatio(scale > 0 ? scale : 1);
        return out;
    }
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode,
               QIcon::State state) override {
        const qreal ratio = painter->device()->devicePixelRatioF();
        // The logical size becomes device pixels for the request, and the ratio on the result
        // brings it back: a 32 x 32 rectangle at ratio 2 draws a 64-pixel pixmap over 32 logical
        // pixels.
        painter->drawPixmap(rect.topLeft(), scaledPixmap(rect.size() * ratio, mode, state, ratio));
    }

private:
    static int Side(const QSize& size) {
        // Never below 1, since DrawIconResource returns a null image for a size of 0 or less.
        return std::max(1, std::min(size.width(), size.height()));
    }
    // Filled on demand and freed with the engine; a clone starts with an empty one and draws
    // again.
    QHash<int, QPixmap> m_drawn;
};

}  // namespace

// A square icon of size logical pixels. The result is null for an id without a row and for a size
// that is not positive, so callers test isNull().
QImage DrawIconResource(UINT id, int size, qreal ratio) {
    const Glyph g = Find(kIcons, std::size(kIcons), id);
    if (g == Glyph::None || size <= 0) return QImage();
    return Render(g, size, size, ratio);
}

QImage DrawCommandImage(UINT id, qreal ratio) {
    const Glyph g = Find(kCommandImages, std::size(kCommandImages), id);
    if (g == Glyph::None) return QImage();
    // Command images are always 16 x 15 logical pixels; only the number of device pixels changes
    // with the ratio.
    return Render(g, 16, 15, ratio);
}

// Answers from the table alone, without the cost of drawing the image.
bool HasCommandImage(UINT id) {
    return Find(kCommandImages, std::size(kCommandImages), id) != Glyph::None;
}

QIcon CommandIcon(UINT id) {
    // A null icon, rather than an engine with nothing to draw, lets the caller see by isNull()
    // that the command has no picture.
    if (!HasCommandImage(id)) return QIcon();
    // The QIcon takes ownership of the engine and deletes it.
    return QIcon(new CommandIconEngine(id));
}

// Nothing is drawn here; the engine renders a size when it is first requested.
QIcon ProgramIcon() { return QIcon(new ProgramIconEngine); }
