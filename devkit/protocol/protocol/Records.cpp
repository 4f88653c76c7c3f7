// Field-by-field record coding: no struct memory ever goes on the wire.
#include "Records.h"

#include "ByteIo.h"
#include "Protocol.h"

#include <QtEndian>

#include <cstring>

namespace orvelan::protocol {

namespace {

using Writer = ByteWriter;
using Reader = ByteReader;

// Argument order is wire order: decodeFirmware and decodeDmxConfig read the same four positions
// back, so an encoder and its decoder have to change together.
QByteArray fourBytes(quint8 a, quint8 b, quint8 c, quint8 e)
{
    QByteArray bytes(4, Qt::Uninitialized);
    bytes[0] = char(a);
    bytes[1] = char(b);
    bytes[2] = char(c);
    bytes[3] = char(e);
    return bytes;
}

} // namespace

QByteArray encodeFirmware(const lxFirmwareVersion& version)
{
    return fourBytes(version.major, version.minor, version.revision, version.build);
}

bool decodeFirmware(const QByteArray& bytes, lxFirmwareVersion& version)
{
    // The size must match exactly; a longer array is refused too, and version then keeps its old
    // value.
    if (bytes.size() != 4)
        return false;
    version = {quint8(bytes[0]), quint8(bytes[1]), quint8(bytes[2]), quint8(bytes[3])};
    return true;
}

QByteArray encodeDmxConfig(const lxDmxConfig& config)
{
    return fourBytes(config.breakTime, config.mabTime, config.period, config.delay);
}

bool decodeDmxConfig(const QByteArray& bytes, lxDmxConfig& config)
{
    if (bytes.size() != 4)
        return false;
    // Positional initialisation: the bytes land in the order lxDmxConfig declares its members, so
    // reordering that struct would silently change what is decoded. The quint8 casts keep bytes
    // from 0x80 up as 128-255 where char is signed.
    config = {quint8(bytes[0]), quint8(bytes[1]), quint8(bytes[2]), quint8(bytes[3])};
    return true;
}

int stepCount(const Show& show)
{
    int steps = 0;
    for (const ShowScene& scene : show.scenes)
        steps += int(scene.steps.size());
    return steps;
}

// Two scenes with three steps in total take 20 + 2 * 15 + 3 * stepRecordSize bytes. How the steps
// are split between the scenes makes no difference.
int showImageSize(int sceneCount, int stepCount)
{
    return showHeaderSize + sceneCount * sceneRecordSize + stepCount * stepRecordSize;
}

int maxShowImageSize()
{
    return showImageSize(maxScenes, maxSteps);
}

QByteArray encodeShow(const Show& show)
{
    const int steps = stepCount(show);
    // The size has to agree with the writes below: the header adds up to 4 + 4 * 1 + 2 * 4 + 2 * 2
    // = 20 bytes, a scene record to 2 * 4 + 5 * 1 + 2 = 15. A new field means changing the
    // matching constant as well, or decodeShow refuses the image.
    Writer out(showImageSize(int(show.scenes.size()), steps));
    out.raw(showImageMagic, sizeof showImageMagic);
    out.u8(showImageVersion);
    out.u8(show.device.ioConfig);
    out.u8(show.device.defaultScene);
    out.u8(0);
    out.i32(show.device.channelsU1);
    out.i32(show.device.channelsU2);
    // Both counts travel as 16 bits and are not checked here; the caller keeps them within
    // maxScenes and maxSteps, as readShow does.
    out.u16(quint16(show.scenes.size()));
    out.u16(quint16(steps));
    for (const ShowScene& scene : show.scenes) {
        out.i32(scene.header.paramA);
        out.i32(scene.header.paramB);
        out.u8(scene.header.button);
        out.u8(scene.header.contact);
        out.u8(scene.header.remote);
        out.u8(scene.header.dmxInChannel);
        out.u8(scene.header.dmxInLevel);
        // Scenes vary in length, so this count is what tells decodeShow where the next scene
        // starts.
        out.u16(quint16(scene.steps.size()));
        for (const lxStep& step : scene.steps) {
            out.i32(step.paramA);
            out.i32(step.paramB);
            out.raw(step.channels, lxStepChannelCount);
        }
    }
    return out.bytes;
}

ShowCheck decodeShow(const QByteArray& image, Show& show)
{
    Reader in(image);
    char imageMagic[4] = {};
    in.raw(imageMagic, sizeof imageMagic);
    // The version byte is read only once the magic matches, and reading it moves the reader on to
    // ioConfig.
    if (!in.ok() || std::memcmp(imageMagic, showImageMagic, sizeof imageMagic) != 0 || in.u8() != showImageVersion)
        return ShowCheck::Malformed;

    Show decoded;
    decoded.device.ioConfig = in.u8();
    decoded.device.defaultScene = in.u8();
    // Reserved: 0, so that an image read and written again is the same image.
    const quint8 reserved = in.u8();
    decoded.device.channelsU1 = in.i32();
    decoded.device.channelsU2 = in.i32();
    const int sceneCount = in.u16();
    const int declaredSteps = in.u16();
    if (!in.ok())
        return ShowCheck::Malformed;
    // Tested before the exact size, so a show that is too big is reported as such and not as
    // Malformed; it also bounds the resize of scenes below.
    if (sceneCount > maxScenes || declaredSteps > maxSteps)
        return ShowCheck::CapacityExceeded;
    // defaultScene may equal sceneCount: with 3 scenes, 0 to 3 pass and 4 is refused, the same
    // range readShow allows.
    if (image.size() != showImageSize(sceneCount, declaredSteps) || reserved != 0 || decoded.device.ioConfig > 2
        || decoded.device.defaultScene > sceneCount || decoded.device.channelsU1 < 0
        || decoded.device.channelsU1 > universeSize || decoded.device.channelsU2 < 0
        || decoded.device.channelsU2 > universeSize)
        return ShowCheck::Malformed;

    int stepsSeen = 0;
    decoded.scenes.resize(size_t(sceneCount));
    for (ShowScene& scene : decoded.scenes) {
        scene.header.paramA = in.i32();
        scene.header.paramB = in.i32();
        scene.header.button = in.u8();
        scene.header.contact = in.u8();
        scene.header.remote = in.u8();
        scene.header.dmxInChannel = in.u8();
        scene.header.dmxInLevel = in.u8();
        const int steps = in.u16();
        stepsSeen += steps;
        // Checked before the resize, so a scene's count cannot allocate more than the header
        // declared: with 5 declared, scenes of 3 and 4 steps fail at the second, 7 > 5.
        if (!in.ok() || stepsSeen > declaredSteps)
            return ShowCheck::Malformed;
        scene.steps.resize(size_t(steps));
        for (lxStep& step : scene.steps) {
            step.paramA = in.i32();
            step.paramB = in.i32();
            in.raw(step.channels, lxStepChannelCount);
        }
    }
    // The loop catches only too many steps; a sum below the declared count is caught here.
    if (!in.ok() || !in.atEnd() || stepsSeen != declaredSteps)
        return ShowCheck::Malformed;
    show = std::move(decoded);
    return ShowCheck::Ok;
}

} // namespace orvelan::protocol
