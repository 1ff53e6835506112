// The designer's resources as tables compiled into the program: command ids, the menus (128,
// the menu bar, and 178, the context menus), the accelerators, the tool bars (their button
// layouts; the images are drawn by designer/Icons) and the host's string table.
//
// A command's string is "status-bar prompt\ntooltip"; window titles and messages are formats
// filled by the callers.
#pragma once

#include "platform/com/Base.h"

#include <cstddef>

// ---- Command ids (ORDER COMMANDS: the menus, tool bars and strings below use them) --------
enum : UINT {
    ID_FILE_NEW = 57600,
    ID_FILE_OPEN = 57601,
    ID_FILE_CLOSE = 57602,
    ID_FILE_SAVE = 57603,
    ID_FILE_SAVE_AS = 57604,
    ID_FILE_MRU_FIRST = 57616,
    ID_FILE_MRU_LAST = 57631,
    ID_EDIT_COPY = 57634,
    ID_EDIT_CUT = 57635,
    ID_EDIT_PASTE = 57637,
    ID_WINDOW_CASCADE = 57650,
    ID_WINDOW_TILE_HORZ = 57651,
    ID_WINDOW_TILE_VERT = 57652,
    ID_HELP_FINDER = 57666,
    ID_APP_EXIT = 32771,
    ID_APP_ABOUT = 32773,
    ID_PROJECT_DESIGN = 32774,
    ID_PROJECT_DATABASE = 32775,
    ID_PROJECT_PROPERTIES = 32776,
    ID_PROJECT_INSTALL = 32777,
    ID_PROJECT_SYNCHRONISE = 32778,
    ID_PAGE_ADD = 32782,
    ID_PAGE_PROPERTIES = 32783,
    ID_PAGE_DELETE = 32784,
    ID_POINT_ADD = 32785,
    ID_POINT_PROPERTIES = 32786,
    ID_POINT_DELETE = 32787,
    ID_TOOLS_UNIT_ID = 32788,
    ID_VIEW_HORIZONTAL = 32789,
    ID_VIEW_VERTICAL = 32790,
    ID_SORT_OLDEST = 32791,
    ID_SORT_NEWEST = 32792,
    ID_RESULTS_DELETE = 32793,
    ID_EXPORT_EXCEL = 32794,
    ID_EXPORT_DATABASE = 32795,
    ID_WELCOME = 32802,
    ID_EDIT_DELETE = 32803,
    ID_EXPORT_HTML = 32805,
    ID_DESIGN_CAPTIONS = 32807,
    ID_WIRELESS_ENABLE = 32808,
    ID_WIRELESS_MONITOR = 32809,
    ID_DATA_OPTIONS = 32810,
    ID_EXPORT_XML = 32811,
    ID_TOOLS_AUTOLOAD = 32814,
    ID_POINT_SHOW = 32817,
    ID_MENU_CHECK_IMAGE = 32818,
    ID_EDIT_CONTENTS_PAGE = 32819,
    ID_DESIGN_SELECTED_REFS = 32820,
    ID_DESIGN_ALL_REFS = 32821,
    ID_RESULTS_OPEN = 32825,
    ID_PROJECT_NEW_SESSION = 32827,
    ID_POINT_TO_DROP = 32829,
    ID_POINT_TO_SELECTION = 32830,
    ID_SEND_LOCAL = 32834,
    ID_SEND_PATHWAY = 32835,
    ID_SEND_WIRELESS = 32836,
    ID_SEND_SAVE = 32837,
    ID_POINT_SAVE_DEFAULT = 32842,
    ID_POINT_CUSTOM = 32843,
    ID_DATA_SCRIPT = 32844,
    ID_DESIGN_RESIZABLE = 32845,
    ID_RESULTS_MARK = 32846,
    ID_SEND_SAVE_MARK = 32848,
    ID_WIRELESS_LOG = 32849,
    ID_EDIT_IMPORT_STRINGS = 32855,
    ID_EDIT_EXPORT_STRINGS = 32856,
    // The session window's page moves and ending, its first page and Unit ID history.
    ID_SESSION_PREVIOUS = 32822,
    ID_SESSION_NEXT = 32823,
    ID_SESSION_SAVE_CLOSE = 32824,
    ID_SESSION_HOME = 32847,
    ID_SESSION_UNIT_IDS = 32850,
};

// ---- String ids ----------------------------------------------------------------------------
enum : UINT {
    IDS_MAINFRAME = 128,  // "Orrindale": the frame's title, found by a second start
    IDS_TITLE_PROJECT = 129,
    IDS_TITLE_DESIGN = 130,
    IDS_TITLE_DATABASE = 131,
    IDS_TITLE_WIRELESS = 132,
    IDS_TITLE_SESSION = 133,
    IDS_TITLE_SCRIPT = 134,
    IDS_TITLE_PERISCOPE = 135,
    IDS_SAVE_CHANGES = 256,
    IDS_NEW_PROJECT_FAILED = 257,
    IDS_OPEN_FAILED = 258,
    IDS_FILE_ERASE_ASK = 270,
    IDS_FILE_STORE_ERROR = 271,
    IDS_FILE_EXTRACT_ERROR = 272,
    IDS_DELETE_PAGES = 259,
    IDS_NO_CAPTION = 260,
    IDS_DELETE_POINTS = 263,
    IDS_GUIDANCE_EXAMPLE = 274,
    IDS_NEWER_VERSION = 283,
    IDS_SAVE_FAILED = 284,
    IDS_FIELD_REQUIRED = 286,
    IDS_DELETE_SESSIONS = 273,
    IDS_SELECTION_STATUS = 287,
    IDS_SESSIONS_UNREADABLE = 310,
    IDS_DATABASE_LOCKED = 294,
    IDS_DESIGN_OR_SESSION = 298,
    IDS_SESSION_OPEN = 299,
    IDS_LINK_OPEN = 300,       // asked before a Link point opens an address
    IDS_IDLE_MESSAGE = 57345,  // the status bar's text while no prompt is shown
    IDS_NO_RECENT_FILES = 57616,
};

// ---- Menus ---------------------------------------------------------------------------------
// A menu resource is a flat run of entries: kPopup opens a submenu (closed by its kEnd),
// kItem is a command, kSeparator a line; the outermost kEnd closes the resource.
enum class MenuEntryKind : uint8_t { kItem, kSeparator, kPopup, kEnd };
struct MenuEntry {
    MenuEntryKind kind;
    UINT id;           // kItem only
    const char* text;  // kItem and kPopup; "\t" separates the accelerator text
};
enum : UINT { IDR_MAINFRAME = 128, IDR_CONTEXT_MENUS = 178 };
// The entries of menu resource id, or nullptr.
const MenuEntry* FindMenuResource(UINT id);

// The popups of menu resource 178, by position (a window shows one by its position).
enum : int {
    kContextResults = 0,
    kContextSend = 1,
    kContextScript = 2,
    kContextPage = 3,
    kContextPoint = 4,
    kContextPointSelection = 5,
    kContextPointDropList = 6,
    kContextPointCustom = 7,
};

// ---- Accelerators --------------------------------------------------------------------------
struct AcceleratorEntry {
    int key;  // a Qt key combination (Qt::CTRL | Qt::Key_S, ...)
    UINT id;
};
const AcceleratorEntry* FindAcceleratorTable(UINT id, size_t* count);

// ---- Tool bars -----------------------------------------------------------------------------
// Buttons in order, 0 for a separator. 128 is the main frame's; 130, 133 and 131 carry the
// design, session and results windows' commands (the session window's bottom bar takes the
// first four of 133; the rest give their images to the Send menu and to the session window's
// Unit ID list and Home buttons); 181 exists only to give menu images (its first button,
// 32818, is the picture of checked items).
enum : UINT {
    IDR_TOOLBAR_MAIN = 128,
    IDR_TOOLBAR_DESIGN = 130,
    IDR_TOOLBAR_RESULTS = 131,
    IDR_TOOLBAR_SESSION = 133,
    IDR_TOOLBAR_MENU_IMAGES = 181,
};
const UINT* FindToolBarResource(UINT id, size_t* count);

// ---- Strings -------------------------------------------------------------------------------
// Registers the host's string table (idempotent).
void RegisterDesignerStrings();
