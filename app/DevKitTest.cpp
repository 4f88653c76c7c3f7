// The demo dialog: its widget tree, the device slots, live output and the stand-alone show.
#include "DevKitTest.h"

#include "CDmxSlider.h"
#include "CPressButton.h"
#include "CScene.h"
#include "orvelan/Dmx.h"
#include "orvelan/Interfaces.h"

#include <QAction>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <cstring>

namespace {

// Both channel count combos offer these counts; a combo's index is the table index.
constexpr std::array<quint16, 14> channelCountTable = {0, 16, 32, 64, 96, 128, 150, 192, 224, 256, 320, 384, 448, 512};

constexpr int liveOutputPeriodMs = 40;
constexpr int keyBufferSize = 256;
constexpr int stripCount = 10;
constexpr int initialStepParam = 2000;

QLabel* newLabel(const QString& text)
{
    auto* label = new QLabel(text);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return label;
}

// The label names its field for screen readers and keyboard users; the field says what it is.
void describe(QLabel* label, QWidget* field, const QString& accessibleName)
{
    label->setBuddy(field);
    field->setAccessibleName(accessibleName);
}

QGroupBox* newGroup(const QString& title, QLayout* layout)
{
    auto* group = new QGroupBox(title);
    group->setLayout(layout);
    return group;
}

int channelCountAt(int index)
{
    if (index < 0 || index >= int(channelCountTable.size()))
        return 0;
    return channelCountTable[size_t(index)];
}

// An eye for the key field's show/hide toggle, struck through while the key is hidden.
QIcon keyVisibilityIcon(bool shown)
{
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(60, 60, 60), 2.5));
    painter.drawEllipse(QRectF(3, 9, 26, 14));
    painter.setBrush(QColor(60, 60, 60));
    painter.drawEllipse(QRectF(12, 12, 8, 8));
    if (!shown)
        painter.drawLine(QPointF(5, 27), QPointF(27, 5));
    return QIcon(pixmap);
}

} // namespace

DevKitTest::DevKitTest(QWidget* parent)
    : QDialog(parent, Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint
                          | Qt::WindowCloseButtonHint)
    , deviceIndex(0)
    , deviceOpen(false)
    , busy(false)
    , currentScene(nullptr)
    , currentStep(nullptr)
{
    setWindowTitle(QStringLiteral("Orvelan interface demo application"));
    std::memset(dmxBuffer, 0, sizeof dmxBuffer);

    // The window's parts from top to bottom, then the channels beside them; every list is filled before anything
    // is connected, so that filling them runs no slot.
    QLayout* topArea = BuildTopArea();
    QGroupBox* dmxConfigGroup = BuildDmxConfigGroup();
    QGroupBox* saConfigGroup = BuildSaConfigGroup();
    QGroupBox* scenesGroup = BuildListGroup(QStringLiteral("Scenes"), tr("Scenes"), sceneList);
    QGroupBox* stepsGroup = BuildListGroup(QStringLiteral("Steps"), tr("Steps"), stepList);
    QGroupBox* triggersGroup = BuildTriggersGroup();
    writeStandAloneButton = new CPressButton(tr("Write Stand Alone Data"));
    QGroupBox* channelsGroup = BuildChannelsGroup();
    ConnectControls();
    ArrangeWindow(topArea, dmxConfigGroup, saConfigGroup, scenesGroup, stepsGroup, triggersGroup, channelsGroup);

    // The show every session starts from, scene 1 selected.
    AddScene(2, 0);
    AddScene(3, 0);
    ListScenes();
    sceneList->setCurrentRow(0);

    FillNetworkInterfaces();
    UpdateDeviceControls(false);
    FitToScreen();
    StartLiveOutput();
}

QLayout* DevKitTest::BuildTopArea()
{
    QLabel* networkInterfaceLabel = newLabel(tr("Network interface :"));
    QLabel* keyLabel = newLabel(tr("Your key :"));
    openUsbButton = new CPressButton(tr("Open USB Device"));
    openUsbButton->setFixedWidth(160);
    openEthernetButton = new CPressButton(tr("Open Ethernet Device"));
    openEthernetButton->setFixedWidth(160);
    closeButton = new CPressButton(tr("Close Device"));
    closeButton->setFixedWidth(160);
    readFirmwareButton = new CPressButton(tr("Read Firmware Version"));
    readKeyButton = new CPressButton(tr("Read Key"));
    writeKeyButton = new CPressButton(tr("Write Key"));
    keyEdit = new QLineEdit;
    // The key is a secret: hidden unless the operator asks to see it.
    keyEdit->setEchoMode(QLineEdit::Password);
    QAction* showKeyAction = keyEdit->addAction(keyVisibilityIcon(false), QLineEdit::TrailingPosition);
    showKeyAction->setCheckable(true);
    showKeyAction->setToolTip(tr("Show key"));
    QObject::connect(showKeyAction, &QAction::toggled, keyEdit, [this, showKeyAction](bool shown) {
        keyEdit->setEchoMode(shown ? QLineEdit::Normal : QLineEdit::Password);
        showKeyAction->setIcon(keyVisibilityIcon(shown));
        showKeyAction->setToolTip(shown ? tr("Hide key") : tr("Show key"));
    });
    networkInterfaceCombo = new QComboBox;
    // A long interface name must not widen the window; the list opens as wide as its items.
    networkInterfaceCombo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    networkInterfaceCombo->setMinimumContentsLength(13);
    describe(networkInterfaceLabel, networkInterfaceCombo, tr("Network interface"));
    describe(keyLabel, keyEdit, tr("Access key"));

    auto* topGrid = new QGridLayout;
    topGrid->setContentsMargins(0, 0, 0, 0);
    topGrid->addWidget(openUsbButton, 0, 0);
    topGrid->addWidget(openEthernetButton, 0, 1);
    topGrid->addWidget(closeButton, 0, 2);
    topGrid->addWidget(networkInterfaceLabel, 0, 3);
    topGrid->addWidget(networkInterfaceCombo, 0, 4);
    topGrid->addWidget(readFirmwareButton, 1, 0);
    topGrid->addWidget(readKeyButton, 1, 1);
    topGrid->addWidget(writeKeyButton, 1, 2);
    topGrid->addWidget(keyLabel, 1, 3);
    topGrid->addWidget(keyEdit, 1, 4);
    return topGrid;
}

QGroupBox* DevKitTest::BuildDmxConfigGroup()
{
    QLabel* breakLabel = newLabel(tr("Break :"));
    QLabel* mabLabel = newLabel(tr("MaB :"));
    QLabel* periodLabel = newLabel(tr("Period :"));
    QLabel* delayLabel = newLabel(tr("Delay :"));
    breakCombo = new QComboBox;
    mabCombo = new QComboBox;
    periodCombo = new QComboBox;
    delayCombo = new QComboBox;
    const QList<QComboBox*> timingCombos = {breakCombo, mabCombo, periodCombo, delayCombo};
    for (int value = 0; value <= 255; ++value) {
        for (QComboBox* combo : timingCombos)
            combo->addItem(tr("0x%1").arg(value, 0, 16));
    }
    // No timing is shown until one has been read from an interface.
    for (QComboBox* combo : timingCombos)
        combo->setCurrentIndex(-1);
    describe(breakLabel, breakCombo, tr("Break time"));
    describe(mabLabel, mabCombo, tr("Mark after break time"));
    describe(periodLabel, periodCombo, tr("Period"));
    describe(delayLabel, delayCombo, tr("Delay"));
    readConfigButton = new CPressButton(tr("Read DMX Config"));
    writeConfigButton = new CPressButton(tr("Write DMX Config"));

    auto* dmxConfigGrid = new QGridLayout;
    dmxConfigGrid->setContentsMargins(6, 2, 6, 8);
    dmxConfigGrid->addWidget(breakLabel, 0, 0);
    dmxConfigGrid->addWidget(breakCombo, 0, 1);
    dmxConfigGrid->addWidget(mabLabel, 0, 2);
    dmxConfigGrid->addWidget(mabCombo, 0, 3);
    dmxConfigGrid->addWidget(periodLabel, 0, 4);
    dmxConfigGrid->addWidget(periodCombo, 0, 5);
    dmxConfigGrid->addWidget(delayLabel, 0, 6);
    dmxConfigGrid->addWidget(delayCombo, 0, 7);
    dmxConfigGrid->addWidget(readConfigButton, 1, 0, 1, 4);
    dmxConfigGrid->addWidget(writeConfigButton, 1, 4, 1, 4);
    return newGroup(QStringLiteral("DMX Config"), dmxConfigGrid);
}

QGroupBox* DevKitTest::BuildSaConfigGroup()
{
    QLabel* ioConfigLabel = newLabel(tr("In / Out Config :"));
    QLabel* channelsU1Label = newLabel(tr("Nb channels U1 :"));
    QLabel* defaultSceneLabel = newLabel(tr("Default scene :"));
    QLabel* channelsU2Label = newLabel(tr("Nb channels U2 :"));
    ioConfigCombo = new QComboBox;
    channelsU1Combo = new QComboBox;
    channelsU2Combo = new QComboBox;
    defaultSceneCombo = new QComboBox;
    ioConfigCombo->addItem(tr("DMX 1 Out"));
    ioConfigCombo->addItem(tr("DMX 1 Out / DMX 2 Out"));
    ioConfigCombo->addItem(tr("DMX 1 Out / DMX 2 In"));
    for (quint16 channelCount : channelCountTable) {
        channelsU1Combo->addItem(tr("%1").arg(channelCount));
        channelsU2Combo->addItem(tr("%1").arg(channelCount));
    }
    defaultSceneCombo->addItem(tr(""));
    describe(ioConfigLabel, ioConfigCombo, tr("In / out configuration"));
    describe(channelsU1Label, channelsU1Combo, tr("Channels of universe 1"));
    describe(defaultSceneLabel, defaultSceneCombo, tr("Default scene"));
    describe(channelsU2Label, channelsU2Combo, tr("Channels of universe 2"));

    auto* saConfigGrid = new QGridLayout;
    saConfigGrid->setContentsMargins(6, 2, 6, 8);
    saConfigGrid->addWidget(ioConfigLabel, 0, 0);
    saConfigGrid->addWidget(ioConfigCombo, 0, 1);
    saConfigGrid->addWidget(channelsU1Label, 0, 2);
    saConfigGrid->addWidget(channelsU1Combo, 0, 3);
    saConfigGrid->addWidget(defaultSceneLabel, 1, 0);
    saConfigGrid->addWidget(defaultSceneCombo, 1, 1);
    saConfigGrid->addWidget(channelsU2Label, 1, 2);
    saConfigGrid->addWidget(channelsU2Combo, 1, 3);
    return newGroup(QStringLiteral("SA Config"), saConfigGrid);
}

// The Scenes group and the Steps group: one list each.
QGroupBox* DevKitTest::BuildListGroup(const QString& title, const QString& accessibleName, QListWidget*& list)
{
    list = new QListWidget;
    list->setMinimumHeight(60);
    list->setAccessibleName(accessibleName);
    auto* box = new QHBoxLayout;
    box->setContentsMargins(6, 2, 6, 8);
    box->addWidget(list);
    return newGroup(title, box);
}

QGroupBox* DevKitTest::BuildTriggersGroup()
{
    QLabel* buttonLabel = newLabel(tr("Button :"));
    QLabel* contactLabel = newLabel(tr("Contact :"));
    QLabel* remoteLabel = newLabel(tr("Remote :"));
    QLabel* dmxInChannelLabel = newLabel(tr("Dmx In Channel :"));
    QLabel* dmxInLevelLabel = newLabel(tr("Dmx In Level :"));
    buttonCombo = new QComboBox;
    contactCombo = new QComboBox;
    remoteCombo = new QComboBox;
    dmxInChannelCombo = new QComboBox;
    dmxInLevelCombo = new QComboBox;
    const struct { QComboBox* combo; int last; } numberedTriggers[] = {
        {buttonCombo, 10}, {contactCombo, 15}, {remoteCombo, 10}};
    for (const auto& trigger : numberedTriggers) {
        trigger.combo->addItem(tr(""));
        for (int k = 1; k <= trigger.last; ++k)
            trigger.combo->addItem(k < 10 ? tr("0%1").arg(k) : tr("%1").arg(k));
    }
    dmxInChannelCombo->addItem(tr(""));
    dmxInLevelCombo->addItem(tr("0"));
    for (int k = 1; k <= 255; ++k) {
        dmxInChannelCombo->addItem(tr("%1").arg(k));
        dmxInLevelCombo->addItem(tr("%1").arg(k));
    }
    describe(buttonLabel, buttonCombo, tr("Button trigger"));
    describe(contactLabel, contactCombo, tr("Contact trigger"));
    describe(remoteLabel, remoteCombo, tr("Remote trigger"));
    describe(dmxInChannelLabel, dmxInChannelCombo, tr("DMX input channel"));
    describe(dmxInLevelLabel, dmxInLevelCombo, tr("DMX input level"));

    auto* triggersGrid = new QGridLayout;
    triggersGrid->setContentsMargins(6, 2, 6, 8);
    triggersGrid->addWidget(buttonLabel, 0, 0);
    triggersGrid->addWidget(buttonCombo, 0, 1);
    triggersGrid->addWidget(contactLabel, 1, 0);
    triggersGrid->addWidget(contactCombo, 1, 1);
    triggersGrid->addWidget(remoteLabel, 2, 0);
    triggersGrid->addWidget(remoteCombo, 2, 1);
    triggersGrid->addWidget(dmxInChannelLabel, 0, 2);
    triggersGrid->addWidget(dmxInChannelCombo, 0, 3);
    triggersGrid->addWidget(dmxInLevelLabel, 1, 2);
    triggersGrid->addWidget(dmxInLevelCombo, 1, 3);
    return newGroup(QStringLiteral("Triggers"), triggersGrid);
}

// Strip k drives DMX channel k + 1. The strips scroll sideways where the screen is too narrow for all ten beside the
// controls (1920 px at 1.5x), rather than pushing the window past the screen.
QGroupBox* DevKitTest::BuildChannelsGroup()
{
    auto* stripRow = new QHBoxLayout;
    stripRow->setContentsMargins(6, 2, 6, 8);
    stripRow->setSpacing(0);
    for (int channel = 0; channel < stripCount; ++channel) {
        auto* strip = new CDmxSlider(channel, this);
        connect(strip, SIGNAL(valueChanged(int)), this, SLOT(DmxSliderValueChanged(int)));
        sliders.append(strip);
        stripRow->addWidget(strip);
    }
    auto* strips = new QWidget;
    strips->setLayout(stripRow);
    auto* stripScroller = new QScrollArea;
    stripScroller->setFrameShape(QFrame::NoFrame);
    stripScroller->setWidgetResizable(true);
    stripScroller->setWidget(strips);
    stripScroller->setAccessibleName(tr("Channels"));
    auto* channelsBox = new QHBoxLayout;
    channelsBox->setContentsMargins(0, 0, 0, 0);
    channelsBox->addWidget(stripScroller);
    return newGroup(QStringLiteral("Channels"), channelsBox);
}

void DevKitTest::ConnectControls()
{
    connect(openUsbButton, SIGNAL(pressed()), this, SLOT(OpenUsbDevice()));
    connect(openEthernetButton, SIGNAL(pressed()), this, SLOT(OpenEthernetDevice()));
    connect(closeButton, SIGNAL(pressed()), this, SLOT(CloseDevice()));
    connect(readFirmwareButton, SIGNAL(pressed()), this, SLOT(ReadFirmware()));
    connect(readKeyButton, SIGNAL(pressed()), this, SLOT(ReadKey()));
    connect(writeKeyButton, SIGNAL(pressed()), this, SLOT(WriteKey()));
    connect(readConfigButton, SIGNAL(pressed()), this, SLOT(ReadConfig()));
    connect(writeConfigButton, SIGNAL(pressed()), this, SLOT(WriteConfig()));
    connect(ioConfigCombo, SIGNAL(currentIndexChanged(int)), this, SLOT(IOConfigChanged(int)));
    connect(sceneList, SIGNAL(itemSelectionChanged()), this, SLOT(SceneChanged()));
    connect(stepList, SIGNAL(itemSelectionChanged()), this, SLOT(StepChanged()));
    connect(writeStandAloneButton, SIGNAL(pressed()), this, SLOT(WriteStandAlone()));
}

// The left column (the top area, the groups, the upload button and the notice below it) beside the channels.
void DevKitTest::ArrangeWindow(QLayout* topArea, QGroupBox* dmxConfigGroup, QGroupBox* saConfigGroup, QGroupBox* scenesGroup,
                               QGroupBox* stepsGroup, QGroupBox* triggersGroup, QGroupBox* channelsGroup)
{
    auto* sceneAndStepRow = new QHBoxLayout;
    sceneAndStepRow->setContentsMargins(0, 0, 0, 0);
    sceneAndStepRow->addWidget(scenesGroup);
    sceneAndStepRow->addWidget(stepsGroup);

    auto* leftColumn = new QVBoxLayout;
    leftColumn->addLayout(topArea);
    leftColumn->addWidget(dmxConfigGroup);
    leftColumn->addWidget(saConfigGroup);
    leftColumn->addLayout(sceneAndStepRow);
    leftColumn->addWidget(triggersGroup);
    leftColumn->addWidget(writeStandAloneButton);
    // Why the interface stopped answering, shown without stopping anyone (live output fails silently otherwise).
    noticeLabel = new QLabel;
    noticeLabel->setWordWrap(true);
    noticeLabel->setFrameShape(QFrame::StyledPanel);
    noticeLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    noticeLabel->setAccessibleName(tr("Notice"));
    noticeLabel->hide();
    leftColumn->addWidget(noticeLabel);

    auto* rootRow = new QHBoxLayout;
    rootRow->addLayout(leftColumn);
    rootRow->addWidget(channelsGroup, 1);
    setLayout(rootRow);
}

void DevKitTest::ListScenes()
{
    for (int n = 1; n <= scenes.size(); ++n) {
        auto* item = new QListWidgetItem(tr("Scene #%1").arg(n), sceneList);
        item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    }
}

// As large as its contents ask, but never past the screen (less its frame and title bar): the strips scroll.
void DevKitTest::FitToScreen()
{
    if (QScreen* shownOn = screen()) {
        const QSize room = shownOn->availableGeometry().size() - QSize(16, 48);
        resize(sizeHint().boundedTo(room).expandedTo(minimumSizeHint()));
    }
}

void DevKitTest::StartLiveOutput()
{
    timer = new QTimer(this);
    // A precise timer: Qt's default may fire up to 5 % off to save wake-ups, which lights show as uneven refresh.
    timer->setTimerType(Qt::PreciseTimer);
    connect(timer, SIGNAL(timeout()), this, SLOT(Timer()));
    timer->start(liveOutputPeriodMs);
}

// Leaves an open interface open: the dialog makes no device call on the way out.
DevKitTest::~DevKitTest()
{
    qDeleteAll(scenes);
    scenes.clear();
}

// The box QMessageBox::information makes, with room for why a call failed.
void DevKitTest::ShowMessage(const QString& title, const QString& text, const QString& reason)
{
    QMessageBox box(QMessageBox::Information, title, text, QMessageBox::Ok, this);
    box.setDefaultButton(QMessageBox::Ok);
    box.setInformativeText(reason);
    box.exec();
}

// Why the library's last call failed, in the dialog's language; empty when it does not know.
QString DevKitTest::FailureReason() const
{
    const char* reason = devKit.lastFailureText();
    return reason && *reason ? tr(reason) : QString();
}

// A failed transfer of an open interface: the box says so, and the notice keeps saying why once it is closed.
void DevKitTest::ShowFailure(const QString& text)
{
    const QString reason = FailureReason();
    ShowNotice(reason);
    ShowMessage(QStringLiteral("Error"), text, reason);
}

// Says once, beside the controls, why the last device call failed; a repeat of the same reason (25 live frames a
// second) changes nothing.
void DevKitTest::ShowNotice(const QString& reason)
{
    const QString text = reason.isEmpty() ? tr("The last call to the interface failed.") : reason;
    if (noticeLabel->isVisibleTo(this) && noticeLabel->text() == text)
        return;
    noticeLabel->setText(text);
    noticeLabel->show();
}

void DevKitTest::ClearNotice()
{
    noticeLabel->clear();
    noticeLabel->hide();
}

// ---- Device connection ----

// The library's list: each running interface's IPv4 addresses, 127.0.0.1 left out.
void DevKitTest::FillNetworkInterfaces()
{
    ipAddresses.clear();
    networkInterfaceCombo->clear();
    for (const orvelan::LocalNetworkAddress& local : orvelan::Interfaces::localIPv4Addresses()) {
        const QString ip = QString::fromStdString(local.address);
        ipAddresses.append(ip);
        networkInterfaceCombo->addItem(QString::fromStdString(local.interfaceName) + QStringLiteral(" : ") + ip);
    }
    networkInterfaceCombo->setCurrentIndex(0);
}

namespace {

// Holds busy for one configuration transfer: set for the guard's life, cleared however the transfer ends.
class TransferGuard
{
public:
    explicit TransferGuard(bool& busyFlag) : busy(busyFlag) { busy = true; }
    ~TransferGuard() { busy = false; }
    TransferGuard(const TransferGuard&) = delete;
    TransferGuard& operator=(const TransferGuard&) = delete;

private:
    bool& busy;
};

// Open hands an empty key over as no key at all.
struct OpenKey
{
    explicit OpenKey(const QString& text) : bytes(text.toLocal8Bit()) {}
    unsigned char* data() { return bytes.isEmpty() ? nullptr : reinterpret_cast<unsigned char*>(bytes.data()); }
    // A line edit holds at most 32767 characters: its 8-bit text fits the library's int.
    int size() const { return int(bytes.size()); }
    QByteArray bytes;
};

} // namespace

void DevKitTest::OpenUsbDevice()
{
    if (deviceOpen)
        return;
    if (devKit.getNumberOfConnectedUsbDevices() == 0) {
        ShowMessage(QStringLiteral("Error"), QStringLiteral("No connected device"), FailureReason());
        return;
    }
    setCursor(Qt::WaitCursor);
    OpenKey key(keyEdit->text());
    FinishOpen(devKit.openUsbDevice(deviceIndex, key.data(), key.size()));
}

void DevKitTest::OpenEthernetDevice()
{
    if (deviceOpen)
        return;
    const int row = networkInterfaceCombo->currentIndex();
    if (row < 0 || row >= ipAddresses.size())
        return;
    QByteArray ip = ipAddresses.at(row).toLatin1();
    // QByteArray keeps a NUL after its data, which the library's text argument relies on.
    if (!devKit.connect(reinterpret_cast<unsigned char*>(ip.data()), int(ip.size()))) {
        ShowMessage(QStringLiteral("Error"), QStringLiteral("Can not connect to the network interface"), FailureReason());
        return;
    }
    if (devKit.getNumberOfConnectedEthernetDevices() == 0) {
        ShowMessage(QStringLiteral("Error"), QStringLiteral("No connected device"), FailureReason());
        return;
    }
    setCursor(Qt::WaitCursor);
    OpenKey key(keyEdit->text());
    FinishOpen(devKit.openEthernetDevice(deviceIndex, key.data(), key.size()));
}

// The wait cursor goes after the controls follow a successful open, and before the message of a failed one.
void DevKitTest::FinishOpen(bool opened)
{
    if (opened) {
        deviceOpen = true;
        ClearNotice();
        UpdateDeviceControls(true);
        setCursor(Qt::ArrowCursor);
    } else {
        setCursor(Qt::ArrowCursor);
        ShowMessage(QStringLiteral("Error"), QStringLiteral("Can not open device"), FailureReason());
    }
}

void DevKitTest::CloseDevice()
{
    if (!deviceOpen)
        return;
    devKit.closeDevice(deviceIndex);
    deviceOpen = false;
    ClearNotice();
    UpdateDeviceControls(false);
}

void DevKitTest::UpdateDeviceControls(bool open)
{
    openUsbButton->setEnabled(!open);
    openEthernetButton->setEnabled(!open);

    const QList<QWidget*> deviceControls = {closeButton, readFirmwareButton, readKeyButton, writeKeyButton,
                                            breakCombo, mabCombo, periodCombo, delayCombo,
                                            readConfigButton, writeConfigButton, writeStandAloneButton};
    for (QWidget* control : deviceControls)
        control->setEnabled(open);

    channelsU1Combo->setCurrentIndex(channelsU1Combo->findText(tr("512"), Qt::MatchExactly | Qt::MatchCaseSensitive));

    const int secondUniverse = devKit.getNumberOfUniverses(deviceIndex) > 1 ? 1 : 0;
    ioConfigCombo->setCurrentIndex(secondUniverse);
    ioConfigCombo->setEnabled(secondUniverse == 1);
    IOConfigChanged(secondUniverse);
}

void DevKitTest::IOConfigChanged(int nIndex)
{
    const int item512 = channelsU2Combo->findText(tr("512"), Qt::MatchExactly | Qt::MatchCaseSensitive);
    switch (nIndex) {
    case 0: // DMX 1 Out
        channelsU2Combo->setCurrentIndex(0);
        dmxInChannelCombo->setCurrentIndex(0);
        dmxInLevelCombo->setCurrentIndex(0);
        channelsU2Combo->setEnabled(false);
        dmxInChannelCombo->setEnabled(false);
        dmxInLevelCombo->setEnabled(false);
        break;
    case 1: // DMX 1 Out / DMX 2 Out
        channelsU2Combo->setCurrentIndex(item512);
        dmxInChannelCombo->setCurrentIndex(0);
        dmxInLevelCombo->setCurrentIndex(0);
        channelsU2Combo->setEnabled(true);
        dmxInChannelCombo->setEnabled(false);
        dmxInLevelCombo->setEnabled(false);
        break;
    case 2: // DMX 1 Out / DMX 2 In
        channelsU2Combo->setCurrentIndex(item512);
        channelsU2Combo->setEnabled(false);
        dmxInChannelCombo->setEnabled(true);
        dmxInLevelCombo->setEnabled(true);
        break;
    default:
        break;
    }
}

// ---- Firmware version and access key ----
// Each transfer holds busy (TransferGuard) until any result box is closed: live output must not interleave with it.

void DevKitTest::ReadFirmware()
{
    if (!deviceOpen)
        return;
    const TransferGuard transfer(busy);
    lxFirmwareVersion version;
    if (devKit.readFirmwareVersion(deviceIndex, version)) {
        readFirmwareButton->setText(QString::fromStdString(orvelan::firmwareVersionText(version)));
    } else {
        readFirmwareButton->setText(tr("Error"));
        ShowNotice(FailureReason());
    }
}

void DevKitTest::ReadKey()
{
    if (!deviceOpen)
        return;
    const TransferGuard transfer(busy);
    unsigned char buffer[keyBufferSize] = {};
    if (devKit.readKey(deviceIndex, buffer, keyBufferSize)) {
        // A key that fills the buffer has no terminating zero: never read past the buffer.
        const auto keyEnd = std::find(std::begin(buffer), std::end(buffer), 0);
        const int keyLength = int(keyEnd - std::begin(buffer));
        keyEdit->setText(QString::fromUtf8(reinterpret_cast<const char*>(buffer), keyLength));
    } else {
        ShowFailure(QStringLiteral("Can not read key"));
    }
}

void DevKitTest::WriteKey()
{
    if (!deviceOpen)
        return;
    const TransferGuard transfer(busy);
    // An empty key still goes out as a valid pointer: the library's writeKey never takes null.
    QByteArray key = keyEdit->text().toLocal8Bit();
    if (!devKit.writeKey(deviceIndex, reinterpret_cast<unsigned char*>(key.data()), int(key.size())))
        ShowFailure(QStringLiteral("Can not write key"));
}

// ---- DMX timing configuration ----

void DevKitTest::ReadConfig()
{
    if (!deviceOpen)
        return;
    const TransferGuard transfer(busy);
    lxDmxConfig config;
    if (devKit.readDmxConfig(deviceIndex, config)) {
        breakCombo->setCurrentIndex(config.breakTime);
        mabCombo->setCurrentIndex(config.mabTime);
        periodCombo->setCurrentIndex(config.period);
        delayCombo->setCurrentIndex(config.delay);
    } else {
        breakCombo->setCurrentIndex(-1);
        mabCombo->setCurrentIndex(-1);
        periodCombo->setCurrentIndex(-1);
        delayCombo->setCurrentIndex(-1);
        ShowNotice(FailureReason());
    }
}

void DevKitTest::WriteConfig()
{
    if (!deviceOpen)
        return;
    const TransferGuard transfer(busy);
    // A combo with no current item would give -1, whose low eight bits are 255: a 1 ms break at about 4 Hz that
    // nobody chose. Nothing is written until all four timings are chosen.
    const QList<QComboBox*> timingCombos = {breakCombo, mabCombo, periodCombo, delayCombo};
    if (std::any_of(timingCombos.begin(), timingCombos.end(), [](QComboBox* combo) { return combo->currentIndex() < 0; })) {
        ShowMessage(QStringLiteral("Error"), QStringLiteral("Can not write Config"),
                    tr("Choose the four timings, or read them from the interface first."));
        return;
    }
    lxDmxConfig config;
    config.breakTime = std::uint8_t(breakCombo->currentIndex() & 0xff);
    config.mabTime = std::uint8_t(mabCombo->currentIndex() & 0xff);
    config.period = std::uint8_t(periodCombo->currentIndex() & 0xff);
    config.delay = std::uint8_t(delayCombo->currentIndex() & 0xff);
    if (devKit.writeDmxConfig(deviceIndex, config))
        ShowMessage(QStringLiteral("Info"), QStringLiteral("Config written successfully"));
    else
        ShowFailure(QStringLiteral("Can not write Config"));
}

// ---- Live output ----

void DevKitTest::DmxSliderValueChanged(int value)
{
    // Only our own strips drive the universe; a direct call has no sender and does nothing.
    auto* strip = qobject_cast<CDmxSlider*>(sender());
    if (!strip || !sliders.contains(strip))
        return;
    const int channel = strip->channel;
    dmxBuffer[channel] = static_cast<unsigned char>(value & 0xff);
    if (currentStep)
        currentStep->channels[channel] = static_cast<unsigned char>(value & 0xff);
}

void DevKitTest::Timer()
{
    if (!deviceOpen || busy)
        return;
    if (!devKit.writeDmxUniverse(deviceIndex, 0, dmxBuffer))
        ShowNotice(FailureReason());
}

// ---- Stand-alone show ----

void DevKitTest::AddScene(int stepCount, uchar level)
{
    const int number = int(scenes.size()) + 1;
    auto* scene = new CScene;
    scene->paramA = 0;
    scene->paramB = 0;
    scene->button = std::uint8_t(number);
    scene->contact = std::uint8_t(number);
    scene->remote = std::uint8_t(number);
    scene->dmxInChannel = 0;
    scene->dmxInLevel = 0;
    for (int i = 0; i < stepCount; ++i) {
        lxStep step;
        step.paramA = initialStepParam;
        step.paramB = initialStepParam;
        std::memset(step.channels, level, sizeof step.channels);
        scene->steps.push_back(step);
    }
    scenes.append(scene);
    defaultSceneCombo->addItem(tr("%1").arg(number));
}

void DevKitTest::StoreSceneTriggers()
{
    if (!currentScene)
        return;
    currentScene->button = std::uint8_t(buttonCombo->currentIndex());
    currentScene->contact = std::uint8_t(contactCombo->currentIndex());
    currentScene->remote = std::uint8_t(remoteCombo->currentIndex());
    currentScene->dmxInChannel = std::uint8_t(dmxInChannelCombo->currentIndex());
    currentScene->dmxInLevel = std::uint8_t(dmxInLevelCombo->currentIndex());
}

void DevKitTest::SceneChanged()
{
    StoreSceneTriggers();
    const int row = sceneList->currentRow();
    if (row < 0 || row >= scenes.size())
        return;
    // Set before the step list is rebuilt: every StepChanged it causes must see the new scene.
    currentScene = scenes.at(row);

    buttonCombo->setCurrentIndex(currentScene->button);
    contactCombo->setCurrentIndex(currentScene->contact);
    remoteCombo->setCurrentIndex(currentScene->remote);
    dmxInChannelCombo->setCurrentIndex(currentScene->dmxInChannel);
    dmxInLevelCombo->setCurrentIndex(currentScene->dmxInLevel);

    const int stepCount = int(currentScene->steps.size());
    stepList->clear();
    for (int i = 1; i <= stepCount; ++i) {
        auto* item = new QListWidgetItem(tr("Step #%1").arg(i), stepList);
        item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    }
    stepList->setCurrentRow(0);
}

void DevKitTest::StepChanged()
{
    if (!currentScene)
        return;
    const int row = stepList->currentRow();
    if (row < 0 || row >= int(currentScene->steps.size()))
        return;
    // Set before any strip moves: the strips echo their new levels into currentStep, which must
    // be the step being loaded, never the one being left.
    currentStep = &currentScene->steps[size_t(row)];

    for (int i = 0; i < sliders.size(); ++i) {
        if (sliders.at(i)->spinBox->value() != currentStep->channels[i])
            sliders.at(i)->spinBox->setValue(currentStep->channels[i]);
    }
    std::memcpy(dmxBuffer, currentStep->channels, sizeof dmxBuffer);
}

void DevKitTest::WriteStandAlone()
{
    if (!deviceOpen)
        return;
    const TransferGuard transfer(busy);
    setCursor(Qt::WaitCursor);
    if (currentScene)
        StoreSceneTriggers();

    devKit.clearStandAloneData();
    lxDevice device;
    device.channelsU1 = channelCountAt(channelsU1Combo->currentIndex());
    device.channelsU2 = devKit.getNumberOfUniverses(deviceIndex) == 2 ? channelCountAt(channelsU2Combo->currentIndex()) : 0;
    device.ioConfig = std::uint8_t(ioConfigCombo->currentIndex());
    device.defaultScene = std::uint8_t(defaultSceneCombo->currentIndex());
    devKit.setStandAloneDevice(deviceIndex, device);
    for (CScene* scene : qAsConst(scenes)) {
        devKit.addStandAloneScene(*scene);
        for (lxStep& step : scene->steps)
            devKit.addStandAloneStep(step);
    }
    setCursor(Qt::ArrowCursor);

    if (devKit.writeStandAloneData(deviceIndex))
        ShowMessage(QStringLiteral("Info"), QStringLiteral("Stand Alone Data written successfully"));
    else
        ShowFailure(QStringLiteral("Can not write Stand Alone Data"));
}
