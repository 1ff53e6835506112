// The designer's pictures: icons by resource number and the tool bar image of each command,
// drawn by the program on a 16-unit grid so that one drawing serves 16, 32 and 48 pixels.
#pragma once

#include "platform/com/Base.h"

#include <QIcon>
#include <QImage>

enum : UINT {
    IDI_PROGRAM = 128,
    IDI_PROJECT_WINDOW = 129,
    IDI_TASK_DATA = 132,
    IDI_TASK_INSTALL = 133,
    IDI_TASK_SYNCHRONISE = 135,
    IDI_TASK_DESIGN = 136,
    IDI_PAGE = 142,
    IDI_TASK_PROPERTIES = 146,
    IDI_WELCOME_OPEN = 157,
    IDI_WELCOME_NEW = 158,
    IDI_PROJECT_FILE = 159,
    IDI_WELCOME_CLOSE = 161,
    IDI_DATA_FILE = 201,
};

// The pictures are drawn for a device pixel ratio: at ratio r an image of w x h logical pixels
// has ceil(w * r) x ceil(h * r) pixels and carries r as its device pixel ratio, so that it is
// drawn sharp where a painter draws it at its logical size.

// Icon resource id drawn at size x size logical pixels (transparent ground); a null image for
// a number that is not one of the program's icons.
QImage DrawIconResource(UINT id, int size, qreal ratio = 1.0);
// The 16 x 15 tool bar image of a command; a null image for a command without one.
QImage DrawCommandImage(UINT id, qreal ratio = 1.0);
// Whether the command has an image (DrawCommandImage gives one).
bool HasCommandImage(UINT id);
// The command's tool bar image as an icon that draws itself at the ratio it is asked for; a
// null icon for a command without one.
QIcon CommandIcon(UINT id);
// The program's icon in its usual sizes.
QIcon ProgramIcon();
