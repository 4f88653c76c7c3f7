// The demo dialog: opens an interface, moves its settings, drives ten channels live and uploads a show.
#pragma once

#include "orvelan/DevKit.h"

#include <QDialog>
#include <QList>
#include <QStringList>

// Runs a dialog that edits a stand-alone show and drives a DMX interface through one DevKit
// object. Selecting a scene and then a step loads that step into the strips and dmxBuffer; strip
// moves write back to both, and a 40 ms timer sends the buffer while a device is open. Device
// slots return at once unless deviceOpen is set, and transfers hold busy to keep the timer out.
class CDmxSlider;
class CScene;
class QComboBox;
class QGroupBox;
class QLabel;
class QLayout;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTimer;

class DevKitTest : public QDialog
{
    Q_OBJECT

public:
    explicit DevKitTest(QWidget* parent = nullptr);
    ~DevKitTest() override;

private slots:
    void Timer();
    void OpenUsbDevice();
    void OpenEthernetDevice();
    void CloseDevice();
    void ReadFirmware();
    void ReadKey();
    void WriteKey();
    void ReadConfig();
    void WriteConfig();
    // UpdateDeviceControls also calls this directly, since a combo set to the index it already has
    // emits no signal.
    void IOConfigChanged(int nIndex);
    void SceneChanged();
    void StepChanged();
    void WriteStandAlone();
    void DmxSliderValueChanged(int value);

private:
    // The window, part by part, in the order the constructor builds it.
    QLayout* BuildTopArea();
    QGroupBox* BuildDmxConfigGroup();
    QGroupBox* BuildSaConfigGroup();
    QGroupBox* BuildListGroup(const QString& title, const QString& accessibleName, QListWidget*& list);
    QGroupBox* BuildTriggersGroup();
    QGroupBox* BuildChannelsGroup();
    void ConnectControls();
    void ArrangeWindow(QLayout* topArea, QGroupBox* dmxConfigGroup, QGroupBox* saConfigGroup, QGroupBox* scenesGroup,
                       QGroupBox* stepsGroup, QGroupBox* triggersGroup, QGroupBox* channelsGroup);
    void ListScenes();
    void FitToScreen();
    void StartLiveOutput();

    // Runs on open and close alike, so both put universe 1 back to 512 channels and reset the in /
    // out choice.
    void UpdateDeviceControls(bool open);
    void FillNetworkInterfaces();
    void AddScene(int stepCount, uchar level);
    // Trigger edits stay in the combos until this runs, so it must come before currentScene moves
    // on and before an upload.
    void StoreSceneTriggers();
    void FinishOpen(bool opened);
    void ShowMessage(const QString& title, const QString& text, const QString& reason = {});
    QString FailureReason() const;
    void ShowFailure(const QString& text);
    void ShowNotice(const QString& reason);
    void ClearNotice();

    DevKit devKit;
    int deviceIndex;
    bool deviceOpen;
    // Message boxes run their own event loop, in which the timer keeps firing; this flag makes
    // Timer skip those ticks.
    bool busy;
    unsigned char dmxBuffer[lxUniverseSize];
    CScene* currentScene;
    // Points into currentScene's deque: appending steps keeps it valid, erasing its step would
    // not.
    lxStep* currentStep;
    // Entry n is the address shown in row n of networkInterfaceCombo, so both are refilled
    // together.
    QStringList ipAddresses;
    // Owned here and deleted in the destructor; a sceneList row is the index into it.
    QList<CScene*> scenes;
    QTimer* timer = nullptr;

    QPushButton* openUsbButton = nullptr;
    QPushButton* openEthernetButton = nullptr;
    QPushButton* closeButton = nullptr;
    QPushButton* readFirmwareButton = nullptr;
    QPushButton* readKeyButton = nullptr;
    QPushButton* writeKeyButton = nullptr;
    QComboBox* networkInterfaceCombo = nullptr;
    QLineEdit* keyEdit = nullptr;
    QComboBox* breakCombo = nullptr;
    QComboBox* mabCombo = nullptr;
    QComboBox* periodCombo = nullptr;
    QComboBox* delayCombo = nullptr;
    QPushButton* readConfigButton = nullptr;
    QPushButton* writeConfigButton = nullptr;
    QComboBox* ioConfigCombo = nullptr;
    QComboBox* channelsU1Combo = nullptr;
    QComboBox* channelsU2Combo = nullptr;
    // Item 0 is blank and AddScene appends one item per scene, so index 2 means scene 2.
    QComboBox* defaultSceneCombo = nullptr;
    QListWidget* sceneList = nullptr;
    QListWidget* stepList = nullptr;
    QComboBox* buttonCombo = nullptr;
    QComboBox* contactCombo = nullptr;
    QComboBox* remoteCombo = nullptr;
    QComboBox* dmxInChannelCombo = nullptr;
    QComboBox* dmxInLevelCombo = nullptr;
    // Position equals channel index: StepChanged loads channels[i] into strip i.
    QList<CDmxSlider*> sliders;
    QPushButton* writeStandAloneButton = nullptr;
    QLabel* noticeLabel = nullptr;

    // The dialog's tests read its state through this probe instead of through public accessors.
    friend struct DevKitTestProbe;
};
