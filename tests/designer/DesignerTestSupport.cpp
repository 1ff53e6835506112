/*
 * Fixture and helpers for designer tests: each test gets a fresh app object and project, fills the
 * project with pages and points, and may capture widgets as images. Modal font dialogs are
 * answered from a timer, which must be armed before the code that opens the dialog, since exec()
 * blocks its caller.
 */
#include "tests/designer/DesignerTestSupport.h"

#include "core/BasePoint.h"
#include "core/Page.h"

#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QFontDialog>
#include <QPushButton>
#include <QTest>
#include <QTimer>

// The body runs before the time check, so even 0 ms gives one pass over pending events.
void PumpEvents(int ms) {
    QElapsedTimer t;
    t.start();
    do {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    } while (t.elapsed() < ms);
}

void OnNextFontDialog(std::function<void(QFontDialog*)> act) {
    // Looks for the dialog once the event loop runs inside its exec().
    auto* timer = new QTimer(qApp);
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, act = std::move(act)] {
        auto* dialog = qobject_cast<QFontDialog*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible()) return;
        // Stopped before the wait below, which spins the event loop; another tick there would run
        // act twice.
        timer->stop();
        timer->deleteLater();
        if (!QTest::qWaitForWindowExposed(dialog)) return;
        act(dialog);
        auto* buttons = dialog->findChild<QDialogButtonBox*>();
        QPushButton* ok = buttons ? buttons->button(QDialogButtonBox::Ok) : nullptr;
        if (ok)
            ok->click();
        else
            dialog->accept();
    });
    timer->start();
}

void DesignerTest::SetUp() {
    RegisterDesignerStrings();
    m_app = std::make_unique<COrdlApp>(nullptr);
    m_app->InitFontsAndImages();
    m_project.reset(new CQuartoProject());
    m_project->InitNew(Path("Survey.orp"));
    m_project->m_title = QStringLiteral("Survey");
}

void DesignerTest::TearDown() {
    // Queued events are delivered while the project and app still exist; the project then goes
    // first, reversing SetUp.
    PumpEvents();
    m_project.reset();
    m_app.reset();
}

CPage* DesignerTest::AddPage(const QString& caption) {
    CPage* page = m_project->AddPage(-1);
    page->m_caption = caption;
    return page;
}

CBasePoint* DesignerTest::AddPoint(CPage* page, int32_t type, const QString& name,
                                   const QString& caption) {
    CBasePoint* point = page->CreatePoint(type, -1);
    // Callers get null when no point was created for this type.
    if (!point) return nullptr;
    point->m_name = name;
    point->m_caption = caption;
    return point;
}

QImage DesignerTest::Shot(QWidget* widget, const QString& name) {
    QImage image = widget->grab().toImage();
    const QString dir = QStringLiteral(ORDL_SHOTS_DIR);
    // mkpath also succeeds when the directory already exists, so repeated shots work.
    QDir().mkpath(dir);
    image.save(dir + "/" + name + ".png");
    return image;
}
