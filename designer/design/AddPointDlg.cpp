/*
 * Lets the user pick the type of a new point and leaves the answer in m_typeCode and, for a
 * plug-in, m_pluginClass. Fill builds the list from two fixed tables and the application's plug-in
 * maps, storing the type code and the plug-in's class text in each item. Insert reads them back
 * from the selected item and accepts the dialog. The caller reads both members after the dialog
 * has been accepted.
 */
#include "designer/design/AddPointDlg.h"

#include "core/PointFactory.h"
#include "designer/shell/OrdlApp.h"
#include "designer/shell/UiServices.h"
#include "platform/com/ComRuntime.h"
#include "platform/mfc/Profile.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
const QString kDesign = QStringLiteral("Design");
const QString kShowAdvanced = QStringLiteral("Show Advanced Points");
// Serves both as the type code shared by all plug-in points and as the image index for a plug-in
// without an image of its own.
constexpr int kCustomType = 12;
// The list item's CLSID text (without braces) of a plug-in entry.
constexpr int kPluginClassRole = Qt::UserRole + 1;
}  // namespace

CAddPointDlg::CAddPointDlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Add New Point"));
    setFont(AppNormalFont());
    COrdlApp* app = COrdlApp::Instance();
    // Plug-ins are scanned once a run, or again on request with Shift held.
    if (app && (!app->PluginsScanned() || Ui().IsShiftDown())) app->ScanPlugins();
    // Read before the check box is made, since the box takes its first state from it and Fill then
    // reads the box.
    m_showAdvanced = GetProfileInt(kDesign, kShowAdvanced, 0) != 0;
    m_list = new QListWidget(this);
    m_list->setViewMode(QListView::ListMode);
    m_list->setIconSize(QSize(16, 16));
    m_advanced = new QCheckBox(QStringLiteral("Show more &advanced point types"), this);
    m_advanced->setChecked(m_showAdvanced);
    auto* buttons = new QDialogButtonBox(this);
    m_insert = buttons->addButton(QStringLiteral("&Insert"), QDialogButtonBox::AcceptRole);
    buttons->addButton(QDialogButtonBox::Cancel);
    connect(m_insert, &QPushButton::clicked, this, [this] { Insert(); });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_advanced, &QCheckBox::clicked, this, [this] { Fill(); });
    // The selection drives the Insert button: it is enabled with exactly one item selected.
    connect(m_list, &QListWidget::itemSelectionChanged, this,
            [this] { m_insert->setEnabled(m_list->selectedItems().size() == 1); });
    connect(m_list, &QListWidget::itemDoubleClicked, this, [this] { Insert(); });
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_list);
    layout->addWidget(m_advanced);
    layout->addWidget(buttons);
    resize(300, 360);
    // Comes last because Fill uses the list, the check box and the Insert button.
    Fill();
}

// Rebuilds the whole list from the state of the check box. It runs at construction and on each
// click of the box, so a selection made before the click is lost.
void CAddPointDlg::Fill() {
    m_showAdvanced = m_advanced->isChecked();
    m_list->clear();
    COrdlApp* app = COrdlApp::Instance();
    HIMAGELIST images = app ? app->GetPointImages() : nullptr;
    auto add = [&](const QString& text, int image, int type, const QString& plugin = {}) {
        auto* item = new QListWidgetItem(text, m_list);
        // Without the application's image list the entries show text alone.
        if (images) item->setIcon(QIcon(QPixmap::fromImage(ImageList_GetImage(images, image, 0))));
        item->setData(Qt::UserRole, type);
        // Each plug-in entry carries its own class: two classes may share a name.
        if (!plugin.isEmpty()) item->setData(kPluginClassRole, plugin);
    };
    const std::pair<const char*, int> basic[] = {
        {"Boolean", 1}, {"Selection", 2}, {"Edit", 3}, {"Drop List", 4}};
    // The numbers are type codes and image indexes at once, and the table's order is the order on
    // screen, which is why the codes do not ascend.
    const std::pair<const char*, int> advanced[] = {{"Timestamp", 6}, {"Outlook", 8}, {"Math", 9},
                                                    {"Sketch", 11},   {"Link", 5},    {"Layout", 7},
                                                    {"Logic", 10},    {"File", 13}};
    for (const auto& [text, type] : basic) add(QString::fromLatin1(text), type, type);
    if (m_showAdvanced) {
        for (const auto& [text, type] : advanced) add(QString::fromLatin1(text), type, type);
        if (app) {
            for (auto it = app->PluginNameByClass().begin(); it != app->PluginNameByClass().end();
                 ++it) {
                // A missing image reads as 0, and 0 or less falls back to the custom type's image:
                // 0 becomes 12, while 15 stays 15.
                const int image = app->PluginImageByClass().value(it.key(), 0);
                add(it.value(), image > 0 ? image : kCustomType, kCustomType, it.key());
            }
        }
    }
    // The refilled list has no selection, so the button waits for the next itemSelectionChanged.
    m_insert->setEnabled(false);
}

// Takes the first selected item that yields a usable type. Double-clicking an item lands here as
// well as the Insert button.
void CAddPointDlg::Insert() {
    // Both results are reset first, so a failed attempt leaves 0 as the type code.
    m_typeCode = 0;
    m_pluginClass = CLSID{};
    for (QListWidgetItem* item : m_list->selectedItems()) {
        const int type = item->data(Qt::UserRole).toInt();
        if (type != kCustomType) {
            m_typeCode = type;
            break;
        }
        const QString id = item->data(kPluginClassRole).toString();
        if (id.isEmpty()) continue;
        // The item holds the class text without braces, but CLSIDFromString expects them.
        const std::u16string braced = (QLatin1Char('{') + id + QLatin1Char('}')).toStdU16String();
        if (SUCCEEDED(CLSIDFromString(braced.c_str(), &m_pluginClass))) {
            m_typeCode = type;
            break;
        }
    }
    // No usable item: the dialog stays open and the stored setting is left alone.
    if (!m_typeCode) return;
    WriteProfileInt(kDesign, kShowAdvanced, m_showAdvanced ? 1 : 0);
    accept();
}
