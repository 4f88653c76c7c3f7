// A push button that acts once per press, on the press, and never stays drawn down after it has acted.
#pragma once

#include <QPushButton>

// QPushButton re-arms itself in ways a button that acts on pressed() must not: a release taken by the box its own
// press opened leaves it down and "pressed", so that any later move of a held mouse over it emits pressed() again,
// and a held Return (or Space) clicks it on every auto-repeat. Here one press makes one pressed(), whatever follows:
// the press is over as soon as its action has run, and auto-repeated keys are not presses.
class CPressButton : public QPushButton
{
    Q_OBJECT

public:
    explicit CPressButton(const QString& text, QWidget* parent = nullptr);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;

private:
    void endPress();

    int lastReleasedKey = 0;
    ulong lastReleaseTimestamp = 0;
};
