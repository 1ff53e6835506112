// The standard controls: edit, combo box (with its drop-down list box) and button, each a
// Qt widget behind a class window procedure. User input is first offered to the window
// procedure as a message (so that a subclass can take it); notifications go to the parent.
#include "platform/win/WindowObjects.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QStylePainter>
#include <QTextDocument>
#include <QTimer>

namespace ordlwin {
namespace {

// Emulates Win32 edit, combo box, list box and button windows on Qt widgets. CreateControlWidget
// builds the widget for a window and connects its signals to parent notifications; ControlProc
// supplies the procedure that turns messages into widget calls. InputFilter catches Qt events and
// offers them as messages first; a class procedure that receives mouse or key input sets
// passInput, so that the widget handles it too. Any such message or notification can run code that
// destroys the window, which is why IsLiveWindow is tested so often. State such as limit,
// editLength, lastSel and listBox lives in the window object.
constexpr int kDataRole = Qt::UserRole + 1;

QString FromW(LPARAM p) {
    return p ? QString::fromUtf16(reinterpret_cast<const char16_t*>(p)) : QString();
}

// Copies text into a caller's buffer of size characters (with its NUL); answers the count.
LRESULT CopyOut(const QString& text, WPARAM size, LPARAM buffer) {
    // A missing buffer or a size of 0 writes nothing, not even the NUL. Five characters into a
    // size of 4 give three characters, the NUL and the answer 3.
    if (!buffer || size == 0) return 0;
    int n = std::min<int>(int(text.size()), int(size) - 1);
    auto* out = reinterpret_cast<WCHAR*>(buffer);
    std::copy_n(reinterpret_cast<const WCHAR*>(text.utf16()), n, out);
    out[n] = 0;
    return n;
}


// Answers 0 for a key without a mapping; the filter then skips WM_KEYDOWN and may still send
// WM_CHAR. Qt's codes for digits and letters equal the virtual key codes, so they pass unchanged.
WPARAM VirtualKey(int key) {
    switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter: return 0x0D;
    case Qt::Key_Space: return 0x20;
    case Qt::Key_Tab:
    case Qt::Key_Backtab: return 0x09;
    case Qt::Key_Escape: return 0x1B;
    case Qt::Key_Up: return 0x26;
    case Qt::Key_Down: return 0x28;
    case Qt::Key_Left: return 0x25;
    case Qt::Key_Right: return 0x27;
    default:
        if ((key >= Qt::Key_0 && key <= Qt::Key_9) || (key >= Qt::Key_A && key <= Qt::Key_Z))
            return WPARAM(key);
        return 0;
    }
}

// Offers mouse and key input arriving at a widget (or a part of it) to the window procedure.
class InputFilter : public QObject {
public:
    // The parent object owns the filter, so the filter goes away with the widget it serves.
    InputFilter(HWND wnd, QObject* parent) : QObject(parent), m_wnd(wnd) {}

    // Returning true keeps the event from the widget. Input is held back when OfferInput answers
    // false, that is, when the window procedure took it.
    bool eventFilter(QObject* obj, QEvent* e) override {
        if (!IsLiveWindow(m_wnd)) return false;
        switch (e->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseButtonRelease: {
            auto* me = static_cast<QMouseEvent*>(e);
            if (me->button() != Qt::LeftButton) return false;
            // The event may come from a part such as a viewport, whose origin can differ from the
            // client widget's. The point is mapped so that the procedure gets client coordinates.
            QPoint p = me->position().toPoint();
            auto* from = qobject_cast<QWidget*>(obj);
            QWidget* client = ClientWidget(m_wnd);
            if (from && client && from != client && client->isAncestorOf(from))
                p = from->mapTo(client, p);
            UINT msg = e->type() == QEvent::MouseButtonRelease ? WM_LBUTTONUP
                       : e->type() == QEvent::MouseButtonPress ? WM_LBUTTONDOWN
                                                               : WM_LBUTTONDBLCLK;
            // The coordinates are packed as signed 16-bit halves, so a point left of or above the
            // widget survives: -3 is stored as 0xFFFD and GET_X_LPARAM reads -3 again. The 1 in
            // wParam says that the left button is down.
            return !OfferInput(m_wnd, msg, msg == WM_LBUTTONUP ? 0 : 1,
                               MAKELPARAM(WORD(int16_t(p.x())), WORD(int16_t(p.y()))));
        }
        case QEvent::KeyPress: {
            auto* ke = static_cast<QKeyEvent*>(e);
            bool pass = true;
            // WM_KEYDOWN comes first, and WM_CHAR follows just when that was not taken.
            if (WPARAM vk = VirtualKey(ke->key())) pass = OfferInput(m_wnd, WM_KEYDOWN, vk, 0);
            // The key may have closed the window. The event is then swallowed, so that the widget
            // does not act on it.
            if (!IsLiveWindow(m_wnd)) return true;
            QString text = ke->text();
            // Both Enter keys give a carriage return here, whatever text Qt attached to them.
            if (ke->key() == Qt::Key_Return || ke->key() == Qt::Key_Enter)
                text = QStringLiteral("\r");
            // Codes from 8 (backspace) up count as characters. A key event with several characters
            // offers its first one and lets that answer decide for the whole event.
            if (pass && !text.isEmpty() && text.at(0).unicode() >= 8)
                pass = OfferInput(m_wnd, WM_CHAR, text.at(0).unicode(), 0);
            return !pass;
        }
        case QEvent::FocusIn:
        case QEvent::FocusOut: {
            // Opening a drop-down list does not move the focus on the handheld either.
            auto* fe = static_cast<QFocusEvent*>(e);
            // Focus events of inner parts are ignored, so one focus change gives one message.
            // Returning false afterwards lets the widget do its own focus work, such as showing
            // the cursor.
            if (obj != m_wnd->widget.data() || fe->reason() == Qt::PopupFocusReason) return false;
            SendMessage(m_wnd, e->type() == QEvent::FocusIn ? WM_SETFOCUS : WM_KILLFOCUS);
            return false;
        }
        default: return false;
        }
    }

private:
    HWND m_wnd;
};

// Targets may be null, as the line edit of a combo without a text field is. One filter serves the
// remaining targets.
void Install(HWND wnd, QWidget* host, std::initializer_list<QObject*> targets) {
    auto* filter = new InputFilter(wnd, host);
    for (QObject* t : targets)
        if (t) t->installEventFilter(filter);
}

// ---- edit ----

class EditLine : public QLineEdit {
public:
    using QLineEdit::QLineEdit;
};

class EditMulti : public QPlainTextEdit {
public:
    using QPlainTextEdit::QPlainTextEdit;
};

// A multi-line text comes back with CR LF line ends, so its length here exceeds the widget's by
// one for each line break.
QString EditText(HWND wnd) {
    if (auto* l = qobject_cast<QLineEdit*>(wnd->widget.data())) return l->text();
    if (auto* m = qobject_cast<QPlainTextEdit*>(wnd->widget.data()))
        return FromWidgetText(m->toPlainText());
    return QString();
}

// The limit bounds what the user types, never text put in by the program: a text already
// longer than the limit is kept whole, and the user may then only shorten it.
int LineLimit(HWND wnd, qsizetype current) {
    // A limit of 0 stands for 32767. With a limit of 10 and a text of 14 the answer is 14; once
    // the user has cut the text to 12, the next call gives 12, and so on down to 10.
    int limit = wnd->limit ? int(std::min<UINT>(wnd->limit, 0x7FFFFFFE)) : 32767;
    return std::max(limit, int(std::min<qsizetype>(current, 0x7FFFFFFE)));
}

void SetEditText(HWND wnd, const QString& text) {
    if (auto* l = qobject_cast<QLineEdit*>(wnd->widget.data())) {
        // The maximum is raised before the text is set, because QLineEdit cuts a text that is
        // longer than its maximum.
        l->setMaxLength(LineLimit(wnd, text.size()));
        l->setText(text);
    } else if (auto* m = qobject_cast<QPlainTextEdit*>(wnd->widget.data())) {
        // A multi-line box tells no EN_CHANGE for text set by the program.
        QString shown = ToWidgetText(text);
        // Recorded by hand, since the blocked textChanged handler that normally does it will not
        // run. A stale length would let that handler cut the user's next input at the wrong place.
        wnd->editLength = shown.size();
        QSignalBlocker quiet(m);
        m->setPlainText(shown);
    }
}

LRESULT EditProc(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    auto* line = qobject_cast<QLineEdit*>(wnd->widget.data());
    auto* multi = qobject_cast<QPlainTextEdit*>(wnd->widget.data());
    switch (msg) {
    case WM_SETTEXT: SetEditText(wnd, FromW(lParam)); return TRUE;
    case WM_GETTEXTLENGTH: return EditText(wnd).size();
    case WM_GETTEXT: return CopyOut(EditText(wnd), wParam, lParam);
    case EM_SETSEL: {
        int len = int(EditText(wnd).size());
        int start = int(intptr_t(wParam)), end = int(lParam);
        // A negative start removes the selection of a single-line box and leaves the cursor of a
        // multi-line one alone.
        if (start < 0) {
            if (line) line->deselect();
            return 0;
        }
        // A negative end means the end of the text: 0 and -1 on a single line of five characters
        // select 0 to 5.
        if (end < 0 || end > len) end = len;
        start = std::min(start, len);
        if (line) {
            line->setSelection(start, end - start);
        } else if (multi) {
            QTextCursor c = multi->textCursor();
            c.setPosition(start);
            // The anchor stays at start and the cursor moves to end, so the cursor finishes on the
            // end side, as it does for a single line.
            c.setPosition(end, QTextCursor::KeepAnchor);
            multi->setTextCursor(c);
        }
        return 0;
    }
    case EM_GETSEL: {
        int a = 0, b = 0;
        if (line) {
            // Without a selection both positions are the cursor's.
            a = line->hasSelectedText() ? line->selectionStart() : line->cursorPosition();
            b = line->hasSelectedText() ? line->selectionEnd() : a;
        } else if (multi) {
            a = multi->textCursor().selectionStart();
            b = multi->textCursor().selectionEnd();
        }
        // Callers may also pass where to put the two positions.
        if (wParam) *reinterpret_cast<DWORD*>(wParam) = DWORD(a);
        if (lParam) *reinterpret_cast<DWORD*>(lParam) = DWORD(b);
        // The result has 16 bits for each position. A text beyond 65535 characters needs the two
        // pointers, which receive the full values.
        return LRESULT(MAKELPARAM(WORD(a), WORD(b)));
    }
    case EM_SCROLLCARET:
        if (multi) multi->ensureCursorVisible();
        return TRUE;
    case EM_LIMITTEXT:
        // The value is kept in the window because a multi-line box has no maximum of its own; its
        // textChanged handler reads the limit from there.
        wnd->limit = UINT(std::min<WPARAM>(wParam, 0x7FFFFFFE));
        if (line) line->setMaxLength(LineLimit(wnd, line->text().size()));
        return 0;
    case EM_GETLIMITTEXT: return wnd->limit ? wnd->limit : 30000;
    case EM_SETREADONLY:
        if (line) line->setReadOnly(wParam != 0);
        if (multi) multi->setReadOnly(wParam != 0);
        return TRUE;
    case WM_SETFOCUS: NotifyParent(wnd, EN_SETFOCUS); return 0;
    case WM_KILLFOCUS: NotifyParent(wnd, EN_KILLFOCUS); return 0;
    // Input arrives here when no subclass took it. The flag lets the widget process the event
    // after the message.
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_LBUTTONDBLCLK:
    case WM_KEYDOWN:
    case WM_CHAR: wnd->passInput = true; return 0;
    default: return DefWindowProc(wnd, msg, wParam, lParam);
    }
}

// ---- combo box ----

class ComboWidget;

// Owner-drawn entries being measured (the list is inside a layout pass).
int g_measuring = 0;

// Owner-drawn items are drawn through a device context into an image, then shown.
class OwnerDrawDelegate : public QStyledItemDelegate {
public:
    OwnerDrawDelegate(HWND combo, QObject* parent) : QStyledItemDelegate(parent), m_combo(combo) {}
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    HWND m_combo;
};

// Asks the control itself, then its parent, to handle an owner-draw message.
LRESULT AskOwner(HWND ctl, UINT msg, LPARAM lParam) {
    // The control comes first so that a subclass can draw or measure its own items. The plain
    // combo procedure answers 0, which sends the request on to the parent. Both windows are tested
    // again because the first handler may have destroyed them.
    LRESULT r = SendMessage(ctl, msg, ctl->id, lParam);
    if (!r && IsLiveWindow(ctl) && IsLiveWindow(ctl->parent))
        r = SendMessage(ctl->parent, msg, ctl->id, lParam);
    return r;
}

// The owner draws in an image whose origin is the item's corner, so its rectangle starts at 0, 0
// wherever the item lies. An item of -1 with data 0 stands for a field without a selection.
void DrawOwnerItem(HWND combo, QPainter* painter, const QRect& rect, int item, UINT state,
                   ULONG_PTR data, const QString& fallback) {
    // An empty rectangle would give an image without pixels, which no device context can draw on.
    if (rect.isEmpty()) return;
    QImage image(rect.size(), QImage::Format_RGB32);
    image.fill(Qt::white);
    HDC dc = CreateImageDC(&image);
    HGDIOBJ oldFont = combo->font ? SelectObject(dc, combo->font) : nullptr;
    DRAWITEMSTRUCT dis{
        ODT_COMBOBOX, UINT(combo->id), UINT(item), ODA_DRAWENTIRE,
        state,        combo,           dc,         RECT{0, 0, rect.width(), rect.height()},
        data};
    // When neither window draws the item, its plain text is shown instead.
    if (!AskOwner(combo, WM_DRAWITEM, reinterpret_cast<LPARAM>(&dis))) {
        RECT r = dis.rcItem;
        DrawText(dc, fallback, &r, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
    }
    // The font belongs to the window, so it is taken out of the context before the context is
    // deleted.
    if (oldFont) SelectObject(dc, oldFont);
    DeleteDC(dc);
    painter->drawImage(rect.topLeft(), image);
}

class ComboWidget : public QComboBox {
public:
    ComboWidget(HWND wnd, QWidget* parent) : QComboBox(parent), m_wnd(wnd) {
        // The kinds are compared as values, not tested as bits: CBS_DROPDOWNLIST is 3 and contains
        // the bits of both CBS_SIMPLE (1) and CBS_DROPDOWN (2), yet has no text field.
        DWORD kind = wnd->style & 0x3;
        setEditable(kind == CBS_DROPDOWN || kind == CBS_SIMPLE);
        m_ownerDraw = (wnd->style & (CBS_OWNERDRAWFIXED | CBS_OWNERDRAWVARIABLE)) != 0;
        auto* list = new QListView(this);
        setView(list);
        if (m_ownerDraw) list->setItemDelegate(new OwnerDrawDelegate(wnd, list));
        // Rows may differ in height, so the view must ask for the size of each row instead of
        // reusing the first one's.
        list->setUniformItemSizes(false);
        connect(this, &QComboBox::activated, this, [this](int row) { OnActivated(row); });
        if (lineEdit()) {
            // textEdited fires for typing and not for setText, so text set by the program sends no
            // CBN_EDITCHANGE.
            connect(lineEdit(), &QLineEdit::textEdited, this, [this] {
                if (IsLiveWindow(m_wnd)) NotifyParent(m_wnd, CBN_EDITCHANGE);
            });
        }
    }

    void showPopup() override {
        if (!IsLiveWindow(m_wnd)) return;
        // Sent before the list is built up, so the parent can still fill or change the entries. It
        // may also destroy the combo, hence the second test.
        NotifyParent(m_wnd, CBN_DROPDOWN);
        if (!IsLiveWindow(m_wnd)) return;
        // The list asks its parent for its colours as it is shown.
        if (m_wnd->listBox) SendMessage(m_wnd, WM_CTLCOLORLISTBOX, 0, LPARAM(m_wnd->listBox));
        // Puts the list's current row back on the combo's selection, since the user may have moved
        // it in an earlier opening. A combo without a selection gives an invalid index and thus no
        // current row.
        view()->setCurrentIndex(model()->index(currentIndex(), 0));
        // Owner-drawn entries are measured now, before the list is sized and shown: the first
        // measure may set the field's height, which lays the entries out again.
        if (m_ownerDraw) view()->doItemsLayout();
        QComboBox::showPopup();
    }

    // The list closes. When the closing picks an entry (a click on it, Enter), Qt makes the
    // entry current only after this returns: CBN_CLOSEUP waits for that, so that its
    // receiver reads the new selection, and follows the CBN_SELCHANGE of the pick. A list
    // closed without a pick (Escape, a click elsewhere) reports CBN_CLOSEUP at the next turn
    // of the event loop.
    void hidePopup() override {
        // Read before the list is hidden. Qt may call this for a list that is already closed, and
        // such a call must not report a closing.
        bool shown = view()->isVisible();
        if (shown && IsLiveWindow(m_wnd) && m_wnd->listBox) {
            // The selection that the list reports decides the combo's selection.
            m_popupSel = int(SendMessage(m_wnd->listBox, LB_GETCURSEL));
            m_popupSelPending = true;
        }
        QComboBox::hidePopup();
        if (shown && IsLiveWindow(m_wnd)) {
            m_closeUpPending = true;
            // The timer runs after a pick has been handled, so it drops the remembered selection;
            // left in place, it would override a later choice made with the list closed. With this
            // object as context, the timer does nothing once the widget is gone.
            QTimer::singleShot(0, this, [this] {
                m_popupSelPending = false;
                SendCloseUp();
            });
        }
    }

    // The CBN_CLOSEUP of a list that closed, once.
    void SendCloseUp() {
        // The timer, OnActivated and CB_SHOWDROPDOWN may each come here for the same closing; the
        // first one sends. The flag is cleared before the notification, so a handler that gets
        // back here sends no second one.
        if (!m_closeUpPending) return;
        m_closeUpPending = false;
        if (IsLiveWindow(m_wnd)) NotifyParent(m_wnd, CBN_CLOSEUP);
    }

    // The height set through CB_SETITEMHEIGHT with index -1; 0 until then.
    int fieldHeight = 0;

protected:
    void paintEvent(QPaintEvent* e) override {
        if (!m_ownerDraw || !IsLiveWindow(m_wnd)) {
            QComboBox::paintEvent(e);
            return;
        }
        QStylePainter p(this);
        QStyleOptionComboBox opt;
        initStyleOption(&opt);
        // The style draws frame and arrow without text or icon, because the owner fills the field
        // afterwards.
        opt.currentText.clear();
        opt.currentIcon = QIcon();
        p.drawComplexControl(QStyle::CC_ComboBox, opt);
        QRect field =
            style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, this);
        int row = currentIndex();
        UINT state = ODS_COMBOBOXEDIT;
        // With the focus the field counts as selected too, so the owner paints it highlighted.
        if (hasFocus()) state |= ODS_SELECTED | ODS_FOCUS;
        if (!isEnabled()) state |= ODS_DISABLED;
        ULONG_PTR data = row >= 0 ? ULONG_PTR(itemData(row, kDataRole).toULongLong()) : 0;
        DrawOwnerItem(m_wnd, &p, field, row, state, data, row >= 0 ? itemText(row) : QString());
    }

private:
    // Qt has already made the clicked row current, but a subclassed list may have reported another
    // selection. If row 2 is clicked and the list answered -1, the combo goes back to -1; with
    // lastSel also -1 nothing has changed and no CBN_SELCHANGE is sent.
    void OnActivated(int row) {
        if (!IsLiveWindow(m_wnd)) return;
        int sel = m_popupSelPending ? m_popupSel : row;
        m_popupSelPending = false;
        if (sel != currentIndex()) setCurrentIndex(sel);
        // The parent may delete the combo while it handles the notification; the guarded pointer
        // then turns null and CBN_CLOSEUP is skipped.
        QPointer<ComboWidget> alive(this);
        if (sel >= 0 || m_wnd->lastSel >= 0) {
            m_wnd->lastSel = sel;
            NotifyParent(m_wnd, CBN_SELCHANGE);
        }
        if (alive) SendCloseUp();
    }

    HWND m_wnd;
    bool m_ownerDraw = false;
    // What the list reported as it closed; valid while m_popupSelPending is set.
    int m_popupSel = -1;
    bool m_popupSelPending = false;
    bool m_closeUpPending = false;
};

void OwnerDrawDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const {
    if (!IsLiveWindow(m_combo)) return;
    UINT state = 0;
    if (option.state & QStyle::State_Selected) state |= ODS_SELECTED;
    if (option.state & QStyle::State_HasFocus) state |= ODS_FOCUS;
    ULONG_PTR data = ULONG_PTR(index.data(kDataRole).toULongLong());
    DrawOwnerItem(m_combo, painter, option.rect, index.row(), state, data,
                  index.data(Qt::DisplayRole).toString());
}

QSize OwnerDrawDelegate::sizeHint(const QStyleOptionViewItem& option,
                                  const QModelIndex& index) const {
    QSize base = QStyledItemDelegate::sizeHint(option, index);
    if (!IsLiveWindow(m_combo)) return base;
    // The request starts with Qt's own size, so an owner that does not answer, or sets just the
    // height, leaves usable values in the rest.
    MEASUREITEMSTRUCT mis{ODT_COMBOBOX,        UINT(m_combo->id),
                          UINT(index.row()),   UINT(base.width()),
                          UINT(base.height()), ULONG_PTR(index.data(kDataRole).toULongLong())};
    // While this is above 0, CB_SETITEMHEIGHT postpones its layout. It is a counter, so a measure
    // nested in another does not end the outer one early.
    ++g_measuring;
    AskOwner(m_combo, WM_MEASUREITEM, reinterpret_cast<LPARAM>(&mis));
    --g_measuring;
    return QSize(int(mis.itemWidth), int(mis.itemHeight));
}

// The class has no Q_OBJECT macro, so qobject_cast cannot tell it from a plain QComboBox.
ComboWidget* Combo(HWND wnd) { return dynamic_cast<ComboWidget*>(wnd->widget.data()); }

QString ComboText(ComboWidget* c) {
    if (c->lineEdit()) return c->lineEdit()->text();
    return c->currentIndex() >= 0 ? c->itemText(c->currentIndex()) : QString();
}

LRESULT ComboProc(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    ComboWidget* c = Combo(wnd);
    if (!c) return DefWindowProc(wnd, msg, wParam, lParam);
    // Taken before the message changes anything; the insertions below use it as the index of the
    // end.
    int count = c->count();
    // The index is read as signed, so a WPARAM made from -1 is rejected as negative and not taken
    // for a huge row.
    auto validIndex = [&](WPARAM i) { return int(intptr_t(i)) >= 0 && int(intptr_t(i)) < count; };
    switch (msg) {
    case CB_ADDSTRING: {
        QString text = FromW(lParam);
        int at = count;
        if (wnd->style & CBS_SORT) {
            // A sorted combo inserts after entries that compare equal without regard to case:
            // "Pear" added to "apple" and "pear" goes to index 2.
            at = 0;
            while (at < count && c->itemText(at).compare(text, Qt::CaseInsensitive) <= 0) ++at;
        }
        c->insertItem(at, text);
        c->setItemData(at, qulonglong(0), kDataRole);
        // Qt has already moved the current index past an entry inserted before it. lastSel
        // follows: with entry 2 selected and an insertion at 0, both become 3.
        if (at <= c->currentIndex() && wnd->lastSel >= 0) ++wnd->lastSel;
        // Qt makes the first entry of an empty combo without a text field current, which has to be
        // undone here.
        if (!c->lineEdit() && wnd->lastSel < 0)
            c->setCurrentIndex(-1);  // adding never selects, as on the handheld
        return at;
    }
    case CB_INSERTSTRING: {
        int at = int(intptr_t(wParam));
        // An index out of range, -1 included, appends. The position is the caller's even with
        // CBS_SORT.
        if (at < 0 || at > count) at = count;
        c->insertItem(at, FromW(lParam));
        c->setItemData(at, qulonglong(0), kDataRole);
        if (!c->lineEdit() && wnd->lastSel < 0) c->setCurrentIndex(-1);
        return at;
    }
    case CB_DELETESTRING:
        if (!validIndex(wParam)) return CB_ERR;
        c->removeItem(int(wParam));
        return c->count();
    case CB_GETCOUNT: return count;
    case CB_GETCURSEL: return c->currentIndex();
    case CB_SETCURSEL: {
        int i = int(intptr_t(wParam));
        // A bad index clears the selection and answers CB_ERR, as a deliberate -1 does. No
        // CBN_SELCHANGE follows, because setCurrentIndex does not fire activated.
        if (!validIndex(wParam)) i = -1;
        c->setCurrentIndex(i);
        wnd->lastSel = i;
        return i < 0 ? CB_ERR : i;
    }
    case CB_GETLBTEXTLEN: return validIndex(wParam) ? c->itemText(int(wParam)).size() : CB_ERR;
    case CB_GETLBTEXT:
        if (!validIndex(wParam) || !lParam) return CB_ERR;
        // The message carries no buffer size. The caller must provide the length from
        // CB_GETLBTEXTLEN plus one for the NUL.
        return CopyOut(c->itemText(int(wParam)), 0x7FFFFFFF, lParam);
    case CB_RESETCONTENT:
        c->clear();
        wnd->lastSel = -1;
        return TRUE;
    case CB_FINDSTRINGEXACT: {
        QString text = FromW(lParam);
        int start = int(intptr_t(wParam));
        for (int k = 1; k <= count; ++k) {
            // The search starts behind the given entry and wraps round to it: with 4 entries and
            // start 2 the order is 3, 0, 1, 2. A negative start searches from entry 0. An empty
            // combo never enters the loop, so there is no division by zero.
            int i = (start + k + count) % count;
            if (start < 0) i = k - 1;
            if (c->itemText(i).compare(text, Qt::CaseInsensitive) == 0) return i;
        }
        return CB_ERR;
    }
    case CB_GETITEMDATA:
        return validIndex(wParam) ? LRESULT(c->itemData(int(wParam), kDataRole).toULongLong())
                                  : CB_ERR;
    case CB_SETITEMDATA:
        if (!validIndex(wParam)) return CB_ERR;
        c->setItemData(int(wParam), qulonglong(lParam), kDataRole);
        return TRUE;
    case CB_SETITEMHEIGHT:
        // Index -1 means the closed field, whose height is stored. For other indexes the height
        // passed in is not kept: the layout asks the owner or Qt for each row's size again.
        if (int(intptr_t(wParam)) == -1) {
            c->fieldHeight = int(lParam);
            c->resize(c->width(), WidgetHeight(wnd, wnd->requestedHeight));
        }
        // Asked while the list measures its entries (an owner's first measure): the list
        // is laid out again once that pass is over, not inside it.
        if (g_measuring) {
            // The view may be gone by the time the timer fires, so the callback holds it through a
            // guarded pointer.
            QPointer<QAbstractItemView> view(c->view());
            QTimer::singleShot(0, view, [view] {
                if (view) view->doItemsLayout();
            });
        } else {
            c->view()->doItemsLayout();
        }
        return 0;
    case CB_GETITEMHEIGHT:
        if (int(intptr_t(wParam)) == -1) return c->fieldHeight ? c->fieldHeight : 14;
        return validIndex(wParam) ? c->view()->sizeHintForRow(int(wParam)) : CB_ERR;
    case CB_SHOWDROPDOWN:
        if (wParam) {
            c->showPopup();
        } else {
            c->hidePopup();
            // Sent now rather than by the timer, so the caller finds CBN_CLOSEUP delivered when
            // the message returns. The timer later sees the flag cleared.
            c->SendCloseUp();
        }
        return TRUE;
    case CB_GETDROPPEDSTATE: return c->view()->isVisible() ? TRUE : FALSE;
    case CB_INITSTORAGE: return LRESULT(wParam);
    case CB_LIMITTEXT:
        if (c->lineEdit())
            c->lineEdit()->setMaxLength(wParam ? int(std::min<WPARAM>(wParam, 32767)) : 32767);
        return TRUE;
    case WM_SETTEXT:
        if (!c->lineEdit()) return CB_ERR;
        c->lineEdit()->setText(FromW(lParam));
        return TRUE;
    case WM_GETTEXTLENGTH: return ComboText(c).size();
    case WM_GETTEXT: return CopyOut(ComboText(c), wParam, lParam);
    case WM_SETFOCUS: NotifyParent(wnd, CBN_SETFOCUS); return 0;
    case WM_KILLFOCUS: NotifyParent(wnd, CBN_KILLFOCUS); return 0;
    case WM_SETFONT:
        // The default handling goes first because the list copies the combo's font afterwards.
        DefWindowProc(wnd, msg, wParam, lParam);
        c->view()->setFont(c->font());
        return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_LBUTTONDBLCLK:
    case WM_KEYDOWN:
    case WM_CHAR: wnd->passInput = true; return 0;
    // The answer 0 means nobody handled the request, and AskOwner then turns to the parent.
    case WM_DRAWITEM:
    case WM_MEASUREITEM:
    case WM_CTLCOLORLISTBOX: return 0;
    default: return DefWindowProc(wnd, msg, wParam, lParam);
    }
}

LRESULT ListProc(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    auto* view = qobject_cast<QAbstractItemView*>(wnd->widget.data());
    if (!view || !view->model()) return DefWindowProc(wnd, msg, wParam, lParam);
    QAbstractItemModel* model = view->model();
    switch (msg) {
    case LB_GETCURSEL: {
        QModelIndex i = view->currentIndex();
        return i.isValid() ? i.row() : LB_ERR;
    }
    case LB_GETCOUNT: return model->rowCount();
    case LB_GETTOPINDEX: {
        // Found by a hit test just inside the top left corner; an empty list answers 0.
        QModelIndex i = view->indexAt(QPoint(1, 1));
        return i.isValid() ? i.row() : 0;
    }
    case LB_GETITEMHEIGHT: {
        int row = int(intptr_t(wParam));
        if (row < 0 || row >= model->rowCount()) row = 0;
        QRect r = view->visualRect(model->index(row, 0));
        // A row that has not been laid out has no rectangle, so its size hint is used. The result
        // is at least 1, even for an empty list, so callers can divide by it.
        return r.height() > 0 ? r.height() : std::max(view->sizeHintForRow(row), 1);
    }
    case LB_GETITEMRECT: {
        int row = int(intptr_t(wParam));
        if (row < 0 || row >= model->rowCount() || !lParam) return LB_ERR;
        // The rectangle is in viewport coordinates and moves with scrolling. Its right and bottom
        // are computed from the size because a RECT excludes those edges, while QRect::right() is
        // the last pixel inside.
        QRect r = view->visualRect(model->index(row, 0));
        *reinterpret_cast<RECT*>(lParam) =
            RECT{r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
        return TRUE;
    }
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_LBUTTONDBLCLK:
    case WM_KEYDOWN:
    case WM_CHAR: wnd->passInput = true; return 0;
    default: return DefWindowProc(wnd, msg, wParam, lParam);
    }
}

// ---- button ----

LRESULT ButtonProc(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    auto* button = qobject_cast<QAbstractButton*>(wnd->widget.data());
    switch (msg) {
    case WM_SETTEXT:
        if (button) button->setText(FromW(lParam));
        return TRUE;
    case WM_GETTEXTLENGTH: return button ? button->text().size() : 0;
    case WM_GETTEXT: return CopyOut(button ? button->text() : QString(), wParam, lParam);
    case BM_GETCHECK: return button && button->isChecked() ? BST_CHECKED : BST_UNCHECKED;
    case BM_SETCHECK:
        // A push button ignores the message. For a check box any value but BST_CHECKED unticks,
        // and no BN_CLICKED follows, since setChecked does not fire clicked.
        if (button && button->isCheckable()) button->setChecked(wParam == BST_CHECKED);
        return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_LBUTTONDBLCLK:
    case WM_KEYDOWN:
    case WM_CHAR: wnd->passInput = true; return 0;
    default: return DefWindowProc(wnd, msg, wParam, lParam);
    }
}

}  // namespace

// Compares without regard to case and leaves kind untouched when the name is not one of these. The
// list box is left out because it comes into being with its combo.
bool IsControlClass(const QString& className, WindowKind* kind) {
    QString n = className.toUpper();
    if (n == QLatin1String("EDIT"))
        *kind = WindowKind::Edit;
    else if (n == QLatin1String("COMBOBOX"))
        *kind = WindowKind::Combo;
    else if (n == QLatin1String("BUTTON"))
        *kind = WindowKind::Button;
    else
        return false;
    return true;
}

WNDPROC ControlProc(WindowKind kind) {
    switch (kind) {
    case WindowKind::Edit: return EditProc;
    case WindowKind::Combo: return ComboProc;
    case WindowKind::Button: return ButtonProc;
    case WindowKind::ListBox: return ListProc;
    default: return DefWindowProc;
    }
}

QWidget* CreateControlWidget(HWND wnd, QWidget* parent, const QString& text) {
    DWORD style = wnd->style;
    QWidget* w = nullptr;
    switch (wnd->kind) {
    case WindowKind::Edit:
        if (style & ES_MULTILINE) {
            auto* m = new EditMulti(parent);
            // The first text goes in before the signals are connected, so creating the box sends
            // no EN_CHANGE.
            m->setPlainText(ToWidgetText(text));
            m->setReadOnly(style & ES_READONLY);
            m->setVerticalScrollBarPolicy((style & WS_VSCROLL) ? Qt::ScrollBarAsNeeded
                                                               : Qt::ScrollBarAlwaysOff);
            m->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
            m->setFrameShape((style & WS_BORDER) ? QFrame::Box : QFrame::NoFrame);
            m->setTabChangesFocus(true);
            wnd->editLength = m->toPlainText().size();
            // Where the last change put its characters, for cutting what the user typed.
            auto inserted = std::make_shared<std::pair<int, int>>(0, 0);
            QObject::connect(m->document(), &QTextDocument::contentsChange, m,
                             [inserted](int pos, int, int added) {
                                 *inserted = {pos, added};
                             });
            QObject::connect(m, &QPlainTextEdit::textChanged, m, [wnd, m, inserted] {
                if (!IsLiveWindow(wnd)) return;
                // A multi-line box has no widget limit: take back the typed characters that
                // go past it, keeping the text that was there.
                qsizetype size = m->toPlainText().size();
                // With a limit of 10, a previous length of 8 and 5 characters pasted at position
                // 3, the size is 13 and 3 are too many: positions 5 to 8, the tail of the paste,
                // are removed. A text already over the limit is measured against its previous
                // length instead.
                qsizetype allowed = std::max<qsizetype>(wnd->limit, wnd->editLength);
                if (wnd->limit && size > allowed) {
                    // Copied, because the removal below is a change too and overwrites the shared
                    // pair.
                    auto [pos, added] = *inserted;
                    qsizetype excess = std::min<qsizetype>(size - allowed, added);
                    if (excess > 0) {
                        QTextCursor c(m->document());
                        c.setPosition(int(pos + added - excess));
                        c.setPosition(int(pos + added), QTextCursor::KeepAnchor);
                        c.removeSelectedText();
                        // The removal has already run this handler again, which stored the new
                        // length and sent EN_CHANGE; going on would send it twice.
                        return;
                    }
                }
                wnd->editLength = size;
                NotifyParent(wnd, EN_CHANGE);
            });
            // Mouse events reach the viewport and key events the box itself, so both need the
            // filter.
            Install(wnd, m, {m, m->viewport()});
            w = m;
        } else {
            auto* l = new EditLine(text, parent);
            l->setReadOnly(style & ES_READONLY);
            l->setFrame(style & WS_BORDER);
            if (style & (ES_CENTER | ES_RIGHT))
                l->setAlignment(((style & ES_RIGHT) ? Qt::AlignRight : Qt::AlignHCenter) |
                                Qt::AlignVCenter);
            // textChanged also fires for text set by the program, so a single-line box sends
            // EN_CHANGE for WM_SETTEXT, unlike a multi-line one.
            QObject::connect(l, &QLineEdit::textChanged, l, [wnd] {
                if (IsLiveWindow(wnd)) NotifyParent(wnd, EN_CHANGE);
            });
            QObject::connect(l, &QLineEdit::textEdited, l, [wnd, l] {
                // Brings the maximum down again while the user shortens a text that is over the
                // limit.
                if (IsLiveWindow(wnd)) l->setMaxLength(LineLimit(wnd, l->text().size()));
            });
            Install(wnd, l, {l});
            w = l;
        }
        break;
    case WindowKind::Combo: {
        auto* c = new ComboWidget(wnd, parent);
        // The drop-down list is a window of its own, answering the list box messages.
        auto* list = new HWND__;
        list->kind = WindowKind::ListBox;
        list->className = QStringLiteral("ComboLBox");
        list->parent = wnd;
        list->proc = ListProc;
        list->widget = c->view();
        // The view belongs to the combo widget, so the list window must not delete it.
        list->ownsWidget = false;
        RegisterWindow(list);
        wnd->listBox = list;
        Install(wnd, c, {c, c->lineEdit()});
        // Input in the list goes to the list's own window, so a procedure put in place of ListProc
        // sees it before the view does.
        Install(list, c->view(), {c->view()->viewport(), c->view()});
        if (c->lineEdit() && !text.isEmpty()) c->lineEdit()->setText(text);
        w = c;
        break;
    }
    case WindowKind::Button: {
        DWORD type = style & 0xF;
        QAbstractButton* b = nullptr;
        // Button types other than the two check box types become push buttons.
        if (type == BS_CHECKBOX || type == BS_AUTOCHECKBOX)
            b = new QCheckBox(text, parent);
        else
            b = new QPushButton(text, parent);
        QObject::connect(b, &QAbstractButton::clicked, b, [wnd] {
            if (IsLiveWindow(wnd)) NotifyParent(wnd, BN_CLICKED);
        });
        Install(wnd, b, {b});
        w = b;
        break;
    }
    default: return nullptr;
    }
    // Without WS_TABSTOP the control still takes the focus on a click, but the Tab key passes it
    // by.
    w->setFocusPolicy((style & WS_TABSTOP) ? Qt::StrongFocus : Qt::ClickFocus);
    return w;
}

}  // namespace ordlwin

// Qt's multi-line widget counts a line break as one character: "a", CR LF, "b" shrinks from 4 to
// 3. A CR that stands alone is kept.
QString ToWidgetText(const QString& s) {
    QString t = s;
    t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return t;
}
// Expects text with bare line feeds. Text that already has CR LF would end up with a doubled CR.
QString FromWidgetText(const QString& s) {
    QString t = s;
    t.replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
    return t;
}
