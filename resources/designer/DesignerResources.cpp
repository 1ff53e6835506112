// The designer's menus, accelerators, tool bar layouts and string table.
#include "resources/designer/DesignerResources.h"

#include "exchange/pathway/DataPathway.h"
#include "exchange/pathway/DatabaseOutput.h"
#include "exchange/pathway/ExcelOutput.h"
#include "exchange/pathway/OutputDialogs.h"
#include "platform/mfc/StringTable.h"

#include <Qt>

namespace {

using K = MenuEntryKind;
// Builds the designer's resources as constant arrays and hands out pointers to them by resource
// id. The constexpr helpers make one entry each, so a menu reads as a flat list whose nesting is
// carried by its popup and end entries. A command id ties the tables together: the same value can
// sit in a menu, an accelerator, a tool bar and the string table. The finders return pointers to
// storage that lives as long as the program, so callers free nothing. Menus carry their own end
// mark, while accelerators and tool bars come with a count. The strings go to the shared registry
// when RegisterDesignerStrings is called.
constexpr MenuEntry Item(UINT id, const char* text) { return {K::kItem, id, text}; }
// The id stays 0 because a popup is not a command. Each Popup needs an End of its own, and nothing
// checks the balance at compile time: a forgotten End would pull the popups that follow into this
// one as submenus, and an extra one would end the resource early.
constexpr MenuEntry Popup(const char* text) { return {K::kPopup, 0, text}; }
// A constant rather than a function, since separators differ in nothing. Its text is null, so code
// that walks a menu has to look at the kind before it reads the text.
constexpr MenuEntry Sep{K::kSeparator, 0, nullptr};
// Has two meanings, told apart only by depth. Counting +1 for each Popup and -1 for each End, an
// End met at depth 0 finishes the table. At the tail of the main menu, Popup("&Help") raises the
// depth to 1, the first End brings it back to 0, and the second End is the terminator. After
// "&Resizable Design Window" two Ends also stand together, but there they close "Design &Settings"
// and then "&Edit".
constexpr MenuEntry End{K::kEnd, 0, nullptr};

// ORDER COMMANDS
const MenuEntry kMainMenu[] = {
    Popup("&File"),
    Item(ID_FILE_NEW, "&New Project..."),
    Item(ID_FILE_OPEN, "&Open Project..."),
    Item(ID_FILE_CLOSE, "&Close Project"),
    Item(ID_FILE_SAVE, "&Save Project\tCtrl+S"),
    Item(ID_FILE_SAVE_AS, "Save Project &As..."),
    Sep,
    Item(ID_FILE_MRU_FIRST, "Recent File"),
    Sep,
    Item(ID_APP_EXIT, "E&xit"),
    End,
    Popup("&Edit"),
    Item(ID_EDIT_CUT, "Cu&t\tCtrl+X"),
    Item(ID_EDIT_COPY, "&Copy\tCtrl+C"),
    Item(ID_EDIT_PASTE, "&Paste\tCtrl+V"),
    Item(ID_EDIT_DELETE, "&Delete\tDel"),
    Sep,
    Item(ID_EDIT_CONTENTS_PAGE, "&Add Contents Page"),
    Item(ID_EDIT_EXPORT_STRINGS, "Export Strings..."),
    Item(ID_EDIT_IMPORT_STRINGS, "Import Strings..."),
    Sep,
    Popup("Design &Settings"),
    Item(ID_DESIGN_CAPTIONS, "Show Point &Captions"),
    Sep,
    Item(ID_DESIGN_ALL_REFS, "Show &All Referenced Points"),
    Item(ID_DESIGN_SELECTED_REFS, "Show &Selected References"),
    Sep,
    Item(ID_DESIGN_RESIZABLE, "&Resizable Design Window"),
    End,
    End,
    Popup("&Project"),
    Item(ID_PROJECT_PROPERTIES, "&Properties..."),
    Item(ID_PROJECT_DESIGN, "&Design"),
    Item(ID_PROJECT_INSTALL, "&Install..."),
    Sep,
    Item(ID_PROJECT_SYNCHRONISE, "&Synchronise..."),
    Item(ID_PROJECT_DATABASE, "D&atabase"),
    Sep,
    Item(ID_PROJECT_NEW_SESSION, "&New Session"),
    End,
    Popup("&Data"),
    Item(ID_DATA_OPTIONS, "Data &Options..."),
    Item(ID_DATA_SCRIPT, "Data &Script..."),
    Sep,
    Popup("&Export To"),
    Item(ID_EXPORT_HTML, "&HTML..."),
    Item(ID_EXPORT_XML, "&XML..."),
    Item(ID_EXPORT_EXCEL, "&Excel..."),
    Item(ID_EXPORT_DATABASE, "&Database..."),
    End,
    Sep,
    Item(ID_VIEW_HORIZONTAL, "&Horizontal View"),
    Item(ID_VIEW_VERTICAL, "&Vertical View"),
    Sep,
    Item(ID_SORT_OLDEST, "O&ldest First"),
    Item(ID_SORT_NEWEST, "Ne&west First"),
    End,
    Popup("&Tools"),
    Item(ID_TOOLS_UNIT_ID, "Set &Unit ID..."),
    Item(ID_TOOLS_AUTOLOAD, "&Auto Load Projects..."),
    Item(ID_WIRELESS_ENABLE, "Enable &Wireless Server..."),
    Sep,
    Item(ID_WIRELESS_MONITOR, "&Show Activity Monitor"),
    Item(ID_WIRELESS_LOG, "&Log File..."),
    End,
    Popup("&Window"),
    Item(ID_WINDOW_CASCADE, "&Cascade"),
    Item(ID_WINDOW_TILE_HORZ, "Tile &Horizontal"),
    Item(ID_WINDOW_TILE_VERT, "Tile &Vertical"),
    End,
    Popup("&Help"),
    Item(ID_HELP_FINDER, "Help &Topics\tF1"),
    Sep,
    Item(ID_APP_ABOUT, "&About Orrindale..."),
    End,
    End,
};

// A macro because an array initialiser cannot splice in another array. It expands to six entries,
// a Popup, four Items and the End that closes them, so the place of use adds only a comma and no
// End. The main menu's Data popup spells out the same six entries, so a new export format has to
// be added in both places.
#define ORDL_EXPORT_TO                                                                     \
    Popup("&Export To"), Item(ID_EXPORT_HTML, "&HTML..."), Item(ID_EXPORT_XML, "&XML..."), \
        Item(ID_EXPORT_EXCEL, "&Excel..."), Item(ID_EXPORT_DATABASE, "&Database..."), End
// Expands to three plain items with no Popup or End, so it can stand in the middle of an open
// popup. Six of the context popups use it (Script, Page and the four Point variants), which keeps
// their clipboard commands in the same order and wording.
#define ORDL_CLIPBOARD                                                      \
    Item(ID_EDIT_CUT, "Cu&t\tCtrl+X"), Item(ID_EDIT_COPY, "&Copy\tCtrl+C"), \
        Item(ID_EDIT_PASTE, "&Paste\tCtrl+V")

// The order of the outermost popups is a contract with the kContext constants: "Results" is 0,
// "Send" 1, "Script" 2, "Page" 3, "Point" 4, and "Point1" to "Point3" are 5 to 7, that is
// kContextPointSelection, kContextPointDropList and kContextPointCustom. Nested popups such as
// "Export To" and "Send To" do not count. A popup inserted before the last one shifts every later
// position, so the constants must change with it; a new one at the end, before the final End,
// leaves them alone.
const MenuEntry kContextMenus[] = {
    Popup("Results"),
    Item(ID_RESULTS_OPEN, "&Open"),
    Item(ID_RESULTS_MARK, "&Mark"),
    Sep,
    ORDL_EXPORT_TO,
    Popup("&Send To"),
    Item(ID_SEND_LOCAL, "&Locally Connected Pocket PC..."),
    Item(ID_SEND_WIRELESS, "&Wireless Pocket PCs..."),
    Sep,
    Item(ID_SEND_PATHWAY, "&Results Processing Pathway"),
    End,
    Sep,
    Item(ID_VIEW_HORIZONTAL, "&Horizontal View"),
    Item(ID_VIEW_VERTICAL, "&Vertical View"),
    Sep,
    Item(ID_SORT_OLDEST, "O&ldest First"),
    Item(ID_SORT_NEWEST, "Ne&west First"),
    Sep,
    Item(ID_PROJECT_NEW_SESSION, "&New Session"),
    Sep,
    Item(ID_RESULTS_DELETE, "&Delete Selected"),
    End,
    Popup("Send"),
    Item(ID_SEND_SAVE, "&Save in Data Window"),
    Item(ID_SEND_SAVE_MARK, "Save and &Mark Session"),
    Item(ID_SEND_PATHWAY, "&Data Processing Pathway"),
    Sep,
    Item(ID_SEND_LOCAL, "&Locally Connected Pocket PC..."),
    Item(ID_SEND_WIRELESS, "&Wireless Pocket PCs..."),
    End,
    Popup("Script"),
    ORDL_CLIPBOARD,
    Sep,
    Item(ID_EDIT_DELETE, "&Delete\tDel"),
    Sep,
    Item(ID_FILE_SAVE, "&Save Project\tCtrl+S"),
    End,
    Popup("Page"),
    Item(ID_PAGE_ADD, "Add Pa&ge..."),
    Item(ID_POINT_ADD, "&Add Point..."),
    Sep,
    ORDL_CLIPBOARD,
    Sep,
    Item(ID_PAGE_DELETE, "&Delete"),
    Sep,
    Item(ID_PAGE_PROPERTIES, "Page P&roperties..."),
    End,
    Popup("Point"),
    Item(ID_POINT_ADD, "&Add Point..."),
    Sep,
    ORDL_CLIPBOARD,
    Sep,
    Item(ID_POINT_DELETE, "&Delete"),
    Sep,
    Item(ID_POINT_SHOW, "&Show Point"),
    Item(ID_POINT_SAVE_DEFAULT, "Sa&ve Default Value"),
    Sep,
    Item(ID_POINT_PROPERTIES, "Point P&roperties..."),
    End,
    Popup("Point1"),
    Item(ID_POINT_ADD, "&Add Point..."),
    Sep,
    ORDL_CLIPBOARD,
    Sep,
    Item(ID_POINT_DELETE, "&Delete"),
    Sep,
    Item(ID_POINT_SHOW, "&Show Point"),
    Item(ID_POINT_SAVE_DEFAULT, "Sa&ve Default Value"),
    Item(ID_POINT_TO_DROP, "C&onvert to Drop Point"),
    Sep,
    Item(ID_POINT_PROPERTIES, "Point P&roperties..."),
    End,
    Popup("Point2"),
    Item(ID_POINT_ADD, "&Add Point..."),
    Sep,
    ORDL_CLIPBOARD,
    Sep,
    Item(ID_POINT_DELETE, "&Delete"),
    Sep,
    Item(ID_POINT_SHOW, "&Show Point"),
    Item(ID_POINT_SAVE_DEFAULT, "Sa&ve Default Value"),
    Item(ID_POINT_TO_SELECTION, "C&onvert to Selection Point"),
    Sep,
    Item(ID_POINT_PROPERTIES, "Point P&roperties..."),
    End,
    Popup("Point3"),
    Item(ID_POINT_ADD, "&Add Point..."),
    Sep,
    ORDL_CLIPBOARD,
    Sep,
    Item(ID_POINT_DELETE, "&Delete"),
    Sep,
    Item(ID_POINT_SHOW, "&Show Point"),
    Item(ID_POINT_SAVE_DEFAULT, "Sa&ve Default Value"),
    Sep,
    Item(ID_POINT_PROPERTIES, "Point P&roperties..."),
    Item(ID_POINT_CUSTOM, "C&ustom Properties..."),
    End,
    End,
};

// The modifier is cast to int so that the combination is a plain integer, which is what
// AcceleratorEntry::key holds; Ctrl+S becomes 0x04000000 | 0x53 = 0x04000053. F1 has no modifier
// and converts by itself. The key names shown in the menus are separate text after the tab, so
// changing a shortcut means changing both this table and the menu entries that display it.
const AcceleratorEntry kMainAccelerators[] = {
    {int(Qt::CTRL) | Qt::Key_C, ID_EDIT_COPY},
    {int(Qt::CTRL) | Qt::Key_S, ID_FILE_SAVE},
    {int(Qt::CTRL) | Qt::Key_V, ID_EDIT_PASTE},
    {int(Qt::CTRL) | Qt::Key_X, ID_EDIT_CUT},
    {Qt::Key_F1, ID_HELP_FINDER},
};

// Eleven entries: eight buttons in four groups, with three zeros between them. Zero can mark a gap
// because no command id in the header has that value. The count handed out by FindToolBarResource
// includes the zeros, so an index into this array is a position among buttons and gaps, not the
// number of a button.
const UINT kToolbarMain[] = {
    ID_FILE_OPEN,       ID_FILE_SAVE,        0, ID_EDIT_CUT,   ID_EDIT_COPY, ID_EDIT_PASTE, 0,
    ID_WIRELESS_ENABLE, ID_WIRELESS_MONITOR, 0, ID_HELP_FINDER};
// The design window names its buttons by position: 0-2 the page commands, 4-6 the point
// commands; the rest give menu images.
const UINT kToolbarDesign[] = {
    ID_PAGE_ADD,           ID_PAGE_PROPERTIES,     ID_PAGE_DELETE,     0,
    ID_POINT_ADD,          ID_POINT_PROPERTIES,    ID_POINT_DELETE,    0,
    ID_PROJECT_PROPERTIES, ID_PROJECT_DESIGN,      ID_PROJECT_INSTALL, ID_PROJECT_SYNCHRONISE,
    ID_PROJECT_DATABASE,   ID_PROJECT_NEW_SESSION, ID_EDIT_DELETE};
// Fourteen entries, eleven buttons and three gaps. The four export buttons follow the order of the
// Export To submenu. The two sort commands are offered in the menus but have no button here.
const UINT kToolbarResults[] = {ID_RESULTS_OPEN,
                                ID_RESULTS_MARK,
                                0,
                                ID_EXPORT_HTML,
                                ID_EXPORT_XML,
                                ID_EXPORT_EXCEL,
                                ID_EXPORT_DATABASE,
                                0,
                                ID_VIEW_HORIZONTAL,
                                ID_VIEW_VERTICAL,
                                0,
                                ID_RESULTS_DELETE,
                                ID_DATA_OPTIONS,
                                ID_DATA_SCRIPT};
// The first four entries are taken as a group for the session window's bottom bar, and the gap
// counts as one of them: Previous, Next, 0, Save & Close. An entry added among them would push
// Save & Close out of that group, so new ones belong after it.
const UINT kToolbarSession[] = {ID_SESSION_PREVIOUS,
                                ID_SESSION_NEXT,
                                0,
                                ID_SESSION_SAVE_CLOSE,
                                0,
                                ID_SEND_SAVE,
                                ID_SEND_SAVE_MARK,
                                ID_SEND_PATHWAY,
                                0,
                                ID_SEND_LOCAL,
                                ID_SEND_WIRELESS,
                                0,
                                ID_SESSION_UNIT_IDS,
                                ID_SESSION_HOME};
// No gaps, since these entries serve as pictures and not as a bar on the screen. The check image
// has to stay first and is not a command of either menu. The other seven are main menu commands
// that have no button on the four bars above, so this is where they get an image.
const UINT kToolbarMenuImages[] = {ID_MENU_CHECK_IMAGE, ID_TOOLS_UNIT_ID, ID_TOOLS_AUTOLOAD,
                                   ID_WIRELESS_LOG,     ID_APP_ABOUT,     ID_FILE_NEW,
                                   ID_FILE_CLOSE,       ID_APP_EXIT};

// ORDER COMMANDS
const StringTableEntry kStrings[] = {
    {IDS_MAINFRAME, "Orrindale"},
    {IDS_TITLE_PROJECT, "%s - Project"},
    {IDS_TITLE_DESIGN, "%s - Project Design"},
    {IDS_TITLE_DATABASE, "%s - Database"},
    {IDS_TITLE_WIRELESS, "Wireless Activity"},
    {IDS_TITLE_SESSION, "%s - Session"},
    {IDS_TITLE_SCRIPT, "%s - Script"},
    {IDS_TITLE_PERISCOPE, "%s - Periscope"},
    {IDS_SAVE_CHANGES, "Save changes to project %s before closing?"},
    {IDS_NEW_PROJECT_FAILED, "Unable to create new project."},
    {IDS_OPEN_FAILED, "Orrindale was unable to open the project."},
    {IDS_DELETE_PAGES, "Are you sure you want to delete the %i selected page(s)?"},
    {IDS_NO_CAPTION,
     "You have not specified a caption.  All points must have a caption for identification."},
    {IDS_DELETE_POINTS, "Are you sure you want to delete the %i selected point(s)?"},
    {IDS_GUIDANCE_EXAMPLE,
     "<b>Guidance Content</b>\r\nThis is some example guidance text, which you can edit and "
     "replace with your own."},
    {IDS_FILE_ERASE_ASK, "Would you like to erase the file currently stored in this file point?"},
    {IDS_FILE_STORE_ERROR, "Unable to access and store the file \"%s\"."},
    {IDS_FILE_EXTRACT_ERROR, "Unable to extract and save the file \"%s\"."},
    {IDS_NEWER_VERSION, "This project has been saved with a newer version of Orrindale."},
    {IDS_SAVE_FAILED, "Unable to save the project due to an unknown filesystem error."},
    {IDS_FIELD_REQUIRED, "The '%s' field is required, but you have not filled in a value."},
    {IDS_DELETE_SESSIONS, "Are you sure you want to delete the %i selected session(s)?"},
    {IDS_SELECTION_STATUS, "%i of %i sessions selected."},
    {IDS_DATABASE_ERROR, "ADO error from \"%s\" :\n\n%s\n\n%s"},
    {IDS_GUESSED_FIELDS, "Guessed %i fields.\n\n"},
    {IDS_OUTPUT_FAILED, "Orrindale was unable to output results to \"%s\"."},
    {IDS_PATHWAY_FILE_FAILED, "Orrindale was unable to open the results pathway storage file."},
    {IDS_SESSIONS_UNREADABLE, "%i sessions could not be read."},
    {IDS_EXCEL_FAILED,
     "An error has occurred while exporting data to Microsoft Excel.  Microsoft Excel may "
     "be incorrectly installed or out of date."},
    {IDS_EXCEL_SAVE_FAILED,
     "Microsoft Excel was unable to save the workbook \"%s\".  This filename may be "
     "invalid, or the file may be in use."},
    {IDS_EXCEL_TOO_MANY_COLUMNS,
     "Your project contains more columns than can be represented on an Excel "
     "spreadsheet.  Unable to output to Excel."},
    {IDS_XML_SCHEMA_FAILED, "Orrindale was unable to save an XML schema file."},
    {IDS_DATABASE_LOCKED,
     "This project's session database has been temporarily locked while new sessions are "
     "synchronised over the wireless server.\n\nPlease wait a moment and try this operation "
     "again, or if difficulties persist, switch off the wireless server via the Tools menu."},
    {IDS_DESIGN_OR_SESSION,
     "The Design window and the Session window cannot both be open at the same time."},
    {IDS_SESSION_OPEN, "You already have a project session open.  Would you like to close it?"},
    {IDS_LINK_OPEN, "Would you like to open:\n\n%s"},
    {IDS_IDLE_MESSAGE, "Ready"},
    {ID_FILE_NEW, "Create a new project\nNew Project"},
    {ID_FILE_OPEN, "Open an existing project\nOpen"},
    {ID_FILE_CLOSE, "Close the active project\nClose Project"},
    {ID_FILE_SAVE, "Save the active project\nSave"},
    {ID_FILE_SAVE_AS, "Save the active project with a new name\nSave As"},
    {IDS_NO_RECENT_FILES, "Open this project\nRecent Project"},
    {ID_EDIT_COPY, "Copy the selection to the clipboard\nCopy"},
    {ID_EDIT_CUT, "Cut the selection to the clipboard\nCut"},
    {ID_EDIT_PASTE, "Insert the clipboard contents\nPaste"},
    {ID_WINDOW_CASCADE, "Arrange windows so they overlap\nCascade Windows"},
    {ID_WINDOW_TILE_HORZ, "Arrange windows as non-overlapping tiles\nTile Horizontally"},
    {ID_WINDOW_TILE_VERT, "Arrange windows side by side\nTile Vertically"},
    {ID_HELP_FINDER, "List the help topics\nHelp"},
    {ID_APP_EXIT, "Quit Orrindale; prompts to save projects\nExit"},
    {ID_APP_ABOUT, "Display program information and version\nAbout"},
    {ID_PROJECT_DESIGN, "Design the pages and points of the project\nDesign"},
    {ID_PROJECT_DATABASE, "Display the sessions collected for the project\nDatabase"},
    {ID_PROJECT_PROPERTIES, "Edit the properties of the project\nProperties"},
    {ID_PROJECT_INSTALL, "Install the project on a connected Pocket PC\nInstall"},
    {ID_PROJECT_SYNCHRONISE, "Download the sessions from a connected Pocket PC\nSynchronise"},
    {ID_PAGE_ADD, "Add a new page to the project\nAdd Page"},
    {ID_PAGE_PROPERTIES, "Edit the properties of the page\nPage Properties"},
    {ID_PAGE_DELETE, "Delete the selected page\nDelete Page"},
    {ID_POINT_ADD, "Add a new point to the page\nAdd Point"},
    {ID_POINT_PROPERTIES, "Edit the properties of the point\nPoint Properties"},
    {ID_POINT_DELETE, "Delete the selected point\nDelete Point"},
    {ID_TOOLS_UNIT_ID, "Set the Unit ID of a connected Pocket PC\nSet Unit ID"},
    {ID_VIEW_HORIZONTAL, "Display session data in columns.\nHorizontal View"},
    {ID_VIEW_VERTICAL, "Display session data in rows.\nVertical View"},
    {ID_SORT_OLDEST, "List the oldest sessions first\nOldest First"},
    {ID_SORT_NEWEST, "List the newest sessions first\nNewest First"},
    {ID_RESULTS_DELETE, "Delete the selected session(s)\nDelete Sessions"},
    {ID_EXPORT_EXCEL, "Export the selected session(s) to an Excel workbook...\nExport to Excel"},
    {ID_EXPORT_DATABASE, "Export the selected session(s) to a database...\nExport to Database"},
    {ID_WELCOME, "Show the Welcome dialog\nWelcome"},
    {ID_EDIT_DELETE, "Delete the selection\nDelete"},
    {ID_EXPORT_HTML, "Export the selected session(s) to a HTML page...\nExport to HTML"},
    {ID_DESIGN_CAPTIONS, "Show the name of each point on the page\nPoint Captions"},
    {ID_WIRELESS_ENABLE, "Configure and switch on the wireless server\nServer"},
    {ID_WIRELESS_MONITOR, "Show or hide the wireless activity monitor\nMonitor"},
    {ID_DATA_OPTIONS, "Choose what happens to the sessions that arrive\nData Options"},
    {ID_EXPORT_XML, "Export the selected session(s) to an XML file...\nExport to XML"},
    {ID_TOOLS_AUTOLOAD, "Choose the projects opened at start-up\nAuto Load Projects"},
    {ID_POINT_SHOW, "Show the selected point on the page\nShow Point"},
    {ID_MENU_CHECK_IMAGE, "Checked\nChecked"},
    {ID_EDIT_CONTENTS_PAGE, "Add a page listing every page of the project\nContents Page"},
    {ID_DESIGN_SELECTED_REFS, "Show the references of the selected point\nSelected References"},
    {ID_DESIGN_ALL_REFS, "Show every point that another point refers to\nReferenced Points"},
    {ID_RESULTS_OPEN, "Open the selected session\nOpen Session"},
    {ID_PROJECT_NEW_SESSION, "Fill in a new session on the desktop\nNew Session"},
    {ID_POINT_TO_DROP, "Turn the Selection point into a Drop List point\nConvert"},
    {ID_POINT_TO_SELECTION, "Turn the Drop List point into a Selection point\nConvert"},
    {ID_SEND_LOCAL, "Send to the locally connected Pocket PC\nSend to Pocket PC"},
    {ID_SEND_PATHWAY, "Send through the data processing pathway\nSend to Pathway"},
    {ID_SEND_WIRELESS, "Send to Pocket PCs on the wireless server\nSend Wireless"},
    {ID_SEND_SAVE, "Save the session in the data window\nSave Session"},
    {ID_POINT_SAVE_DEFAULT, "Keep the point's value as its default\nSave Default Value"},
    {ID_POINT_CUSTOM, "Edit the custom properties of the point\nCustom Properties"},
    {ID_DATA_SCRIPT, "Edit the script run for each arriving session\nData Script"},
    {ID_DESIGN_RESIZABLE, "Let the design window be resized\nResizable Design Window"},
    {ID_RESULTS_MARK, "Mark the selected session(s)\nMark"},
    {ID_SEND_SAVE_MARK, "Save the session and mark it\nSave and Mark"},
    {ID_WIRELESS_LOG, "Write the wireless activity to a log file\nLog File"},
    {ID_EDIT_IMPORT_STRINGS, "Read the project's texts from a strings file\nImport Strings"},
    {ID_EDIT_EXPORT_STRINGS, "Write the project's texts to a strings file\nExport Strings"},
    {ID_SESSION_PREVIOUS, "Go back to the previous page\nPrevious"},
    {ID_SESSION_NEXT, "Go on to the next page\nNext"},
    {ID_SESSION_SAVE_CLOSE, "Store or send the session and close the window\nSave & Close"},
    {ID_SESSION_HOME, "Go back to the first page\nHome"},
    {ID_SESSION_UNIT_IDS, "Choose a Unit ID used before (Shift removes it)\nUnit IDs"},
};

}  // namespace

// Returns the first entry only, without a count; the caller walks on until the End that matches no
// open popup. Any id other than the two known ones gives nullptr, which must be tested before the
// walk starts.
const MenuEntry* FindMenuResource(UINT id) {
    // The value 128 is also IDR_TOOLBAR_MAIN and IDS_MAINFRAME. That causes no clash because each
    // kind of resource has its own lookup, but it means an id says nothing without the kind of
    // table it is meant for.
    if (id == IDR_MAINFRAME) return kMainMenu;
    if (id == IDR_CONTEXT_MENUS) return kContextMenus;
    return nullptr;
}

// Writes *count on both paths, so count must not be null. The table has no end mark, which makes
// the count the only way to know where it stops: five entries for IDR_MAINFRAME.
const AcceleratorEntry* FindAcceleratorTable(UINT id, size_t* count) {
    // There is a single accelerator table, so one comparison replaces a search. A second table
    // would need a lookup like the one for the tool bars.
    if (id != IDR_MAINFRAME) {
        *count = 0;
        // Null always comes with a count of 0, so a caller that merely loops up to the count never
        // touches the pointer.
        return nullptr;
    }
    *count = std::size(kMainAccelerators);
    return kMainAccelerators;
}

// Looks the id up in a small table of bars and gives back the button array with its length, gaps
// included. As with the accelerators, count is written whether or not the id is known and must not
// be null.
const UINT* FindToolBarResource(UINT id, size_t* count) {
    struct Bar {
        UINT id;
        // Holding the array as a pointer loses its length, which is why the size is stored beside
        // it.
        const UINT* buttons;
        size_t count;
    };
    // Static, so it is built once and not on every call. std::size is applied to the arrays
    // themselves and follows any edit to them: the counts now are 11, 15, 14, 14 and 8. A new bar
    // needs a row here as well as its IDR_TOOLBAR id, or the search will not find it.
    static const Bar bars[] = {
        {IDR_TOOLBAR_MAIN, kToolbarMain, std::size(kToolbarMain)},
        {IDR_TOOLBAR_DESIGN, kToolbarDesign, std::size(kToolbarDesign)},
        {IDR_TOOLBAR_RESULTS, kToolbarResults, std::size(kToolbarResults)},
        {IDR_TOOLBAR_SESSION, kToolbarSession, std::size(kToolbarSession)},
        {IDR_TOOLBAR_MENU_IMAGES, kToolbarMenuImages, std::size(kToolbarMenuImages)},
    };
    // A linear search is enough for five rows. The first match wins, so the ids have to stay
    // distinct; they are 128, 130, 131, 133 and 181.
    for (const Bar& b : bars) {
        if (b.id == id) {
            *count = b.count;
            return b.buttons;
        }
    }
    *count = 0;
    // An unknown id is an ordinary result and not an error: null and a count of 0, the same pair
    // the accelerator lookup gives.
    return nullptr;
}

// Command prompts and messages share one table, so their ids share one number space. One overlap
// is put to use: IDS_NO_RECENT_FILES and ID_FILE_MRU_FIRST are both 57616, so the text "Open this
// project" is also found under the id of the first recent file command. A new string must avoid
// the values of the command ids unless it is meant as that command's prompt.
void RegisterDesignerStrings() {
    // The strings are filed under kHostStringModule, which keeps them apart from tables registered
    // for other modules. kStrings lives as long as the program, so the pointer stays valid however
    // long the registry uses it. Some ids in it, such as IDS_EXCEL_FAILED, are not declared in
    // DesignerResources.h and come in through the other headers included above.
    RegisterStringTable(kHostStringModule, kStrings, std::size(kStrings));
}
