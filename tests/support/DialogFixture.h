// A fresh dialog on a fresh recording DevKit for each test function, and the usual operator actions.
#pragma once

#include "DevKitTestProbe.h"
#include "Press.h"
#include "RecordingDevKit.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QTest>

#include <memory>

class DialogFixture
{
public:
    void createDialog()
    {
        RecordingDevKit::reset();
        dialog = std::make_unique<DevKitTest>();
        probe = std::make_unique<DevKitTestProbe>(*dialog);
    }

    void destroyDialog()
    {
        // A test's hook may capture its locals: it must not see the teardown.
        RecordingDevKit::script().onCall = nullptr;
        probe.reset();
        dialog.reset();
        RecordingDevKit::reset();
    }

    void openUsb(int universes = 1)
    {
        RecordingDevKit::script().universes = universes;
        press(probe->openUsbButton());
        QVERIFY(probe->deviceOpen());
    }

    // The user's choice in a combo: sets the index as a click on an item would, signal included.
    static void choose(QComboBox* combo, int index) { combo->setCurrentIndex(index); }

    std::unique_ptr<DevKitTest> dialog;
    std::unique_ptr<DevKitTestProbe> probe;
};
