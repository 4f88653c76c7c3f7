// Polls for an active modal message box from inside its own event loop.
#include "MessageBoxCloser.h"

#include <QAbstractButton>
#include <QApplication>

// A 5 ms timer, which keeps firing inside a modal box's own event loop, finds each visible box,
// notes it once, holds it for holdMs, then runs whileOpen and clicks OK.
MessageBoxCloser::MessageBoxCloser(int holdMs, QObject* parent)
    : QObject(parent)
    , holdMs(holdMs)
{
    pollTimer.setInterval(5);
    connect(&pollTimer, &QTimer::timeout, this, &MessageBoxCloser::poll);
    pollTimer.start();
}

void MessageBoxCloser::poll()
{
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || !box->isVisible())
        return;
    if (box != holding) {
        holding = box;
        heldFor.start();
        seen.append({box->windowTitle(), box->text(), box->informativeText(), box->icon(), box->standardButtons(), box->parentWidget()});
    }
    if (heldFor.elapsed() < holdMs)
        return;
    if (whileOpen)
        whileOpen();
    // Forgotten before the click, so a later box at the same address is noted as new.
    holding = nullptr;
    box->button(QMessageBox::Ok)->click();
}
