// Gives the dialog's tests access to its private state and widgets (a friend of DevKitTest).
#pragma once

#include "CDmxSlider.h"
#include "CScene.h"
#include "DevKitTest.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMetaObject>
#include <QPushButton>
#include <QTimer>

// Lets a test read and change the dialog's private members in place and run its private slots by
// name. Each use of the macro makes an accessor returning a reference to the dialog's own member,
// so an assignment through it takes effect there. The probe keeps no state beyond its reference to
// the dialog.
#define ORVELAN_PROBE(member) \
    auto& member() const { return dialog.member; }

struct DevKitTestProbe
{
    explicit DevKitTestProbe(DevKitTest& probed) : dialog(probed) {}

    ORVELAN_PROBE(deviceIndex)
    ORVELAN_PROBE(deviceOpen)
    ORVELAN_PROBE(busy)
    ORVELAN_PROBE(dmxBuffer)
    ORVELAN_PROBE(currentScene)
    ORVELAN_PROBE(currentStep)
    ORVELAN_PROBE(ipAddresses)
    ORVELAN_PROBE(scenes)
    ORVELAN_PROBE(timer)
    ORVELAN_PROBE(openUsbButton)
    ORVELAN_PROBE(openEthernetButton)
    ORVELAN_PROBE(closeButton)
    ORVELAN_PROBE(readFirmwareButton)
    ORVELAN_PROBE(readKeyButton)
    ORVELAN_PROBE(writeKeyButton)
    ORVELAN_PROBE(networkInterfaceCombo)
    ORVELAN_PROBE(keyEdit)
    ORVELAN_PROBE(breakCombo)
    ORVELAN_PROBE(mabCombo)
    ORVELAN_PROBE(periodCombo)
    ORVELAN_PROBE(delayCombo)
    ORVELAN_PROBE(readConfigButton)
    ORVELAN_PROBE(writeConfigButton)
    ORVELAN_PROBE(ioConfigCombo)
    ORVELAN_PROBE(channelsU1Combo)
    ORVELAN_PROBE(channelsU2Combo)
    ORVELAN_PROBE(defaultSceneCombo)
    ORVELAN_PROBE(sceneList)
    ORVELAN_PROBE(stepList)
    ORVELAN_PROBE(buttonCombo)
    ORVELAN_PROBE(contactCombo)
    ORVELAN_PROBE(remoteCombo)
    ORVELAN_PROBE(dmxInChannelCombo)
    ORVELAN_PROBE(dmxInLevelCombo)
    ORVELAN_PROBE(sliders)
    ORVELAN_PROBE(writeStandAloneButton)
    ORVELAN_PROBE(noticeLabel)

    void addScene(int stepCount, uchar level) const { dialog.AddScene(stepCount, level); }

    // Runs a private slot as a direct call, with no sender.
    void invoke(const char* slot) const { QMetaObject::invokeMethod(&dialog, slot, Qt::DirectConnection); }
    // Qt looks the slot up by its bare name at run time, so a slot renamed in the dialog still
    // compiles here. The argument has to match a slot taking an int.
    void invoke(const char* slot, int value) const
    {
        QMetaObject::invokeMethod(&dialog, slot, Qt::DirectConnection, Q_ARG(int, value));
    }

    // Not owned: the dialog must outlive the probe, which is why DialogFixture resets the probe
    // first.
    DevKitTest& dialog;
};

#undef ORVELAN_PROBE
