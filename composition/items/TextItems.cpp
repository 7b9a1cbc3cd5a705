#include "items/TextItems.h"

#include "document/BlingObject.h"

#include <QApplication>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QKeyEvent>
#include <QKeySequence>
#include <QPainter>
#include <QSignalBlocker>
#include <QStyleOptionGraphicsItem>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextOption>

#include <algorithm>

namespace {

// Shows the blinking cursor of a text's editor in the views without a change
// of the scene. The blink asks the text to be drawn again, which the scene
// would count as a change of the composition: each blink would have a save
// render it anew, and a check for changes find it changed. The cursor is
// never part of the composition.
class TextCursorBlinks : public QObject {
public:
    TextCursorBlinks(QGraphicsItem* text, QObject* editor) : QObject(editor), m_text(text) { setObjectName(name()); }
    static QString name() { return QStringLiteral("textCursorBlinks"); }

protected:
    bool eventFilter(QObject* editor, QEvent* event) override
    {
        // The editor's only timers blink the cursor and end a triple click's
        // wait: neither changes the text.
        if (event->type() != QEvent::Timer) return false;
        {
            const QSignalBlocker quiet(editor);
            editor->event(event);
        }
        if (QGraphicsScene* scene = m_text->scene()) {
            const QRectF shown = m_text->sceneBoundingRect();
            for (QGraphicsView* view : scene->views())
                view->viewport()->update(view->mapFromScene(shown).boundingRect().adjusted(-2, -2, 2, 2));
        }
        return true;
    }

private:
    QGraphicsItem* m_text;
};

}  // namespace

BlingTextItem::BlingTextItem(QGraphicsScene* scene) : QGraphicsTextItem(), BlingItem(this, scene)
{
    if (scene) scene->addItem(this);
    setUp();
    setFlag(ItemIsMovable);
    setFlag(ItemIsSelectable);
    setFlag(ItemIsFocusable);
    setPlainText(tr("Write text here", "default contents of new text item"));
    QFont font = QApplication::font();
    font.setPointSize(32);
    setDefaultFont(font);
    setTextWidth(5 * font.pointSize());
    setDefaultTextColor(QColor(0, 0, 0));
    // The same relative size on every canvas: factor 1 at 800 pixels wide.
    const double f = canvasWidth(BlingObject::instance()->canvasRect()) * 0.00125;
    scaleItem(f, f);
    const QRectF v = placementRect();
    setPos(pos() + v.center() - sceneBoundingRect().center());
    finish();
}

BlingTextItem::BlingTextItem(const BlingTextItem& other) : QGraphicsTextItem(), BlingItem(other, this)
{
    if (itemScene()) itemScene()->addItem(this);
    setUp();
    setDocument(other.document()->clone(this));
    setUp();
    setFont(other.font());
    setDefaultFont(other.document()->defaultFont());
    setTextWidth(other.textWidth());
    setDefaultTextColor(other.defaultTextColor());
    setPos(other.pos());
    setFlags(other.flags());
    setTransform(other.transform());
    finish();
}

BlingTextItem::~BlingTextItem()
{
    if (m_filtering) qApp->removeEventFilter(this);
    if (QGraphicsScene* s = scene()) s->update();
}

void BlingTextItem::setUp()
{
    QTextOption option = document()->defaultTextOption();
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    document()->setDefaultTextOption(option);
    if (handles().isEmpty()) {
        addWidthHandle();
        addRotateHandle();
        addDragHandle();
        addScaleHandle();
    }
    setFlags(ItemIsMovable | ItemSendsGeometryChanges);
    // The editor inside the text (made with its document), whose timer
    // blinks the cursor.
    for (QObject* child : children())
        if (child->inherits("QWidgetTextControl") &&
            !child->findChild<QObject*>(TextCursorBlinks::name(), Qt::FindDirectChildrenOnly))
            child->installEventFilter(new TextCursorBlinks(this, child));
}

void BlingTextItem::finish()
{
    placeNewItem(this);
    bringToTop(this);
    updateHandles();
    connect(document(), &QTextDocument::contentsChanged, this, &BlingTextItem::updateMyHandles);
}

void BlingTextItem::setDefaultTextColor(const QColor& colour)
{
    QGraphicsTextItem::setDefaultTextColor(colour);
}

void BlingTextItem::setFont(const QFont& font)
{
    QGraphicsTextItem::setFont(font);
    updateHandles();
}

void BlingTextItem::setDefaultFont(const QFont& font)
{
    document()->setDefaultFont(font);
    updateHandles();
}

void BlingTextItem::setHtml(const QString& html)
{
    QGraphicsTextItem::setHtml(html);
    updateHandles();
}

void BlingTextItem::setOpenExternalLinks(bool open)
{
    QGraphicsTextItem::setOpenExternalLinks(open);
}

void BlingTextItem::setPlainText(const QString& text)
{
    QGraphicsTextItem::setPlainText(text);
    updateHandles();
}

void BlingTextItem::setTextCursor(const QTextCursor& cursor)
{
    QGraphicsTextItem::setTextCursor(cursor);
}

void BlingTextItem::setTextInteractionFlags(Qt::TextInteractionFlags flags)
{
    QGraphicsTextItem::setTextInteractionFlags(flags);
}

void BlingTextItem::setTextWidth(qreal width)
{
    QGraphicsTextItem::setTextWidth(width);
    updateHandles();
}

void BlingTextItem::setFontKeepingSize(QFont newFont)
{
    const double size = document()->defaultFont().pointSizeF();
    if (size > 0) newFont.setPointSizeF(size);
    setDefaultFont(newFont);
}

QRectF BlingTextItem::itemRect() const
{
    return boundingRect();
}

double BlingTextItem::canvasScaleFactor(const QRect& newCanvas, const QRect& oldCanvas) const
{
    return canvasWidth(newCanvas) / canvasWidth(oldCanvas);
}

void BlingTextItem::dragWidth(const QPointF& p, Qt::KeyboardModifiers)
{
    const QPointF m = mapFromScene(p);
    setTextWidth(std::max(m.x(), 0.0));
    positionHandles(pos(), transform());
    selectAndFocus();
}

void BlingTextItem::updateMyHandles()
{
    updateHandles();
}

QVariant BlingTextItem::itemChange(GraphicsItemChange change, const QVariant& value)
{
    return handleItemChange(change, value);
}

void BlingTextItem::paintText(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget)
{
    QGraphicsTextItem::paint(painter, option, widget);
}

void BlingTextItem::paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget)
{
    painter->save();
    painter->setOpacity(painter->opacity() * itemOpacity());
    paintText(painter, option, widget);
    painter->restore();
}

void BlingTextItem::focusInEvent(QFocusEvent* event)
{
    if (!m_filtering) {
        qApp->installEventFilter(this);
        m_filtering = true;
    }
    // The text draws itself again as it gains the keyboard (its cursor
    // shows), which changes nothing of the composition: no render shows a
    // text's focus. Nor does losing it (the window behind a save's progress
    // loses the keyboard and gets it back).
    BlingObject::instance()->showWithoutChange(scene(), [&] { QGraphicsTextItem::focusInEvent(event); });
}

void BlingTextItem::focusOutEvent(QFocusEvent* event)
{
    if (m_filtering) {
        qApp->removeEventFilter(this);
        m_filtering = false;
    }
    BlingObject::instance()->showWithoutChange(scene(), [&] { QGraphicsTextItem::focusOutEvent(event); });
}

namespace {

// Ctrl, Alt and Meta make a key a command; Shift and the keypad do not.
constexpr Qt::KeyboardModifiers commandModifiers = Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;

// The keys the text editor itself uses while editing, beyond typed text.
constexpr QKeySequence::StandardKey editorKeys[] = {QKeySequence::Undo, QKeySequence::Redo, QKeySequence::SelectAll,
                                                    QKeySequence::Copy, QKeySequence::Cut,  QKeySequence::Paste};

// Ctrl+Y redoes, in a text as in the rest of the program, also on desktops
// whose text editors know only Ctrl+Shift+Z.
bool isCtrlYRedo(QKeyCombination key)
{
    return key == QKeyCombination(Qt::ControlModifier, Qt::Key_Y) &&
           !QKeySequence::keyBindings(QKeySequence::Redo).contains(QKeySequence(key));
}

// A key that belongs to the text being edited: one typed into it (no command
// modifier; function keys are not typed) or one of the editor's own keys.
bool keyBelongsToText(QKeyCombination key)
{
    const bool functionKey = key.key() >= Qt::Key_F1 && key.key() <= Qt::Key_F35;
    if (!(key.keyboardModifiers() & commandModifiers) && !functionKey) return true;
    if (isCtrlYRedo(key)) return true;
    const QKeySequence sequence(key);
    for (QKeySequence::StandardKey standard : editorKeys)
        if (QKeySequence::keyBindings(standard).contains(sequence)) return true;
    return false;
}

}  // namespace

void BlingTextItem::keyPressEvent(QKeyEvent* event)
{
    if ((textInteractionFlags() & Qt::TextEditable) && isCtrlYRedo(event->keyCombination())) {
        QTextCursor cursor = textCursor();
        document()->redo(&cursor);
        setTextCursor(cursor);
        event->accept();
        return;
    }
    QGraphicsTextItem::keyPressEvent(event);
}

bool BlingTextItem::eventFilter(QObject* watched, QEvent* event)
{
    // While the text is edited, typed keys and the editor's own keys go to
    // it, not to the program's shortcuts; the program's other keys (Ctrl+S,
    // a new text with Ctrl+Shift+T) keep working.
    if (qobject_cast<QGraphicsView*>(watched)) return false;
    switch (event->type()) {
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut: {
        if (textInteractionFlags() == Qt::NoTextInteraction) return false;
        QKeyCombination key;
        if (event->type() == QEvent::ShortcutOverride) {
            key = static_cast<QKeyEvent*>(event)->keyCombination();
        } else {
            const QKeySequence sequence = static_cast<QShortcutEvent*>(event)->key();
            if (sequence.count() != 1) return false;
            key = sequence[0];
        }
        if (!keyBelongsToText(key)) return false;
        event->accept();
        return true;
    }
    case QEvent::GraphicsSceneContextMenu: event->accept(); return true;
    default: return false;
    }
}

// --- TextFieldItem -------------------------------------------------------------

TextFieldItem::TextFieldItem(QGraphicsScene* scene) : BlingTextItem(scene)
{
    m_ignoreNextRelease = false;
}

TextFieldItem::TextFieldItem(const TextFieldItem& other) : BlingTextItem(other)
{
    m_ignoreNextRelease = false;
}

BlingItem* TextFieldItem::clone()
{
    return new TextFieldItem(*this);
}

void TextFieldItem::startEditing()
{
    setTextInteractionFlags(Qt::TextEditorInteraction);
    // Keys reach the item only through a view that holds the keyboard focus,
    // whatever widget had it when the item was added.
    if (QGraphicsScene* s = scene()) {
        const QList<QGraphicsView*> views = s->views();
        const auto shown = std::find_if(views.begin(), views.end(), [](QGraphicsView* v) { return v->isVisible(); });
        if (shown != views.end()) (*shown)->setFocus(Qt::OtherFocusReason);
    }
    setFocus(Qt::OtherFocusReason);
    setHandlesVisible(true);
    QTextCursor cursor(document());
    cursor.select(QTextCursor::Document);
    setTextCursor(cursor);
}

QVariant TextFieldItem::itemChange(GraphicsItemChange change, const QVariant& value)
{
    switch (change) {
    case ItemPositionChange: m_ignoreNextRelease = true; return handleItemChange(change, value);
    case ItemSelectedChange: {
        const bool selected = value.toBool();
        m_ignoreNextRelease = selected;
        setTextInteractionFlags(Qt::NoTextInteraction);
        QTextCursor cursor = textCursor();
        cursor.clearSelection();
        setTextCursor(cursor);
        clearFocus();
        setHandlesVisible(selected);
        return value;
    }
    case ItemVisibleChange: return value;
    default: return handleItemChange(change, value);
    }
}

void TextFieldItem::mouseReleaseEvent(QGraphicsSceneMouseEvent* event)
{
    BlingTextItem::mouseReleaseEvent(event);
    if (m_ignoreNextRelease) {
        m_ignoreNextRelease = false;
        return;
    }
    if (isSelected()) {
        setTextInteractionFlags(Qt::TextEditorInteraction);
        setFocus(Qt::MouseFocusReason);
        setHandlesVisible(true);
    }
}
