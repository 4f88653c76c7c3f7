// Ends each press as soon as its action has run, so that no later event order can repeat it.
#include "CPressButton.h"

#include <QKeyEvent>
#include <QMouseEvent>

namespace {

bool activatesButton(int key)
{
    return key == Qt::Key_Space || key == Qt::Key_Select || key == Qt::Key_Return || key == Qt::Key_Enter;
}

} // namespace

CPressButton::CPressButton(const QString& text, QWidget* parent)
    : QPushButton(text, parent)
{
}

void CPressButton::mousePressEvent(QMouseEvent* event)
{
    QPushButton::mousePressEvent(event);
    if (event->button() == Qt::LeftButton && event->isAccepted())
        endPress();
}

// Dragging off a pressed button still lifts it; coming back never presses it again.
void CPressButton::mouseMoveEvent(QMouseEvent* event)
{
    if (!isDown()) {
        event->ignore();
        return;
    }
    QPushButton::mouseMoveEvent(event);
}

void CPressButton::keyPressEvent(QKeyEvent* event)
{
    if (!activatesButton(event->key())) {
        QPushButton::keyPressEvent(event);
        return;
    }
    // A held key repeats its press; the action has already run once for it. The toolkit flags most repeats, but one
    // whose release and press it read apart (the dialog busy with a box or a device call) comes unflagged; it still
    // carries its release's timestamp, which no finger can match.
    const bool repeat = event->isAutoRepeat()
        || (event->key() == lastReleasedKey && event->timestamp() != 0 && event->timestamp() == lastReleaseTimestamp);
    if (repeat) {
        event->accept();
        return;
    }
    QPushButton::keyPressEvent(event);
    // Space leaves the button down until its release, which the box the action opened may have taken.
    if (isDown())
        setDown(false);
}

void CPressButton::keyReleaseEvent(QKeyEvent* event)
{
    lastReleasedKey = event->key();
    lastReleaseTimestamp = event->timestamp();
    QPushButton::keyReleaseEvent(event);
}

// The action ran inside the press. A release that arrives now, over the button or away from it, or never (a box
// took it), has nothing left to do: ending the press here as a release away from the button would, lifts the
// button and disarms it, and emits no clicked().
void CPressButton::endPress()
{
    const QPoint away(-1, -1);
    QMouseEvent releaseAway(QEvent::MouseButtonRelease, away, mapToGlobal(away), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QPushButton::mouseReleaseEvent(&releaseAway);
}
