// The records and the stand-alone show image, written field by field in big-endian order.
#pragma once

#include "orvelan/Show.h"
#include "orvelan/lxRecords.h"

#include <QByteArray>

#include <vector>

namespace orvelan::protocol {

QByteArray encodeFirmware(const lxFirmwareVersion& version);
bool decodeFirmware(const QByteArray& bytes, lxFirmwareVersion& version);
QByteArray encodeDmxConfig(const lxDmxConfig& config);
bool decodeDmxConfig(const QByteArray& bytes, lxDmxConfig& config);

// The show as callers hold it; the image below is how it travels and how an interface stores it.
using ShowScene = orvelan::ShowScene;
using Show = orvelan::Show;

constexpr char showImageMagic[4] = {'O', 'S', 'H', 'W'};
constexpr quint8 showImageVersion = 1;
constexpr int showHeaderSize = 20;
constexpr int sceneRecordSize = 15;
constexpr int stepRecordSize = 8 + lxStepChannelCount;

// Steps of all scenes together.
int stepCount(const Show& show);
int showImageSize(int sceneCount, int stepCount);
int maxShowImageSize();

QByteArray encodeShow(const Show& show);

enum class ShowCheck {
    Ok,
    Malformed,        // wrong magic or version, sizes that disagree, a value out of range
    CapacityExceeded, // more scenes or steps than an interface stores
};

// Checks everything before it fills show; on failure show is left as it was.
ShowCheck decodeShow(const QByteArray& image, Show& show);

} // namespace orvelan::protocol
