// Answers the dialog's modal message boxes in tests: notes each one, holds it open a while, presses OK.
#pragma once

#include <QElapsedTimer>
#include <QMessageBox>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>

struct SeenMessageBox
{
    QString title;
    QString text;
    QString informativeText;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    QWidget* parent = nullptr;
};

class MessageBoxCloser : public QObject
{
    Q_OBJECT

public:
    // holdMs: how long each box stays open, so that timers keep firing inside its event loop.
    explicit MessageBoxCloser(int holdMs = 0, QObject* parent = nullptr);

    QList<SeenMessageBox> seen;
    // Runs while a box is open, after the hold and just before OK is pressed.
    std::function<void()> whileOpen;

private:
    void poll();

    QTimer pollTimer;
    QElapsedTimer heldFor;
    QMessageBox* holding = nullptr;
    int holdMs;
};
