// paramA of a step is its fade time and paramB its hold time, in milliseconds; scenes loop their steps.
#include "ShowPlayer.h"

#include <algorithm>

namespace orvelan {

namespace {

qint64 nonNegative(qint32 value)
{
    return value > 0 ? value : 0;
}

} // namespace

void ShowPlayer::setShow(const protocol::Show& show, qint64 nowMs)
{
    loaded = show;
    if (current != Mode::Live)
        playDefault(nowMs);
}

void ShowPlayer::playDefault(qint64 nowMs)
{
    const int defaultScene = loaded.device.defaultScene;
    if (defaultScene >= 1 && defaultScene <= int(loaded.scenes.size()))
        startScene(defaultScene, nowMs);
    else
        stop(nowMs);
}

void ShowPlayer::stop(qint64 nowMs)
{
    Q_UNUSED(nowMs)
    current = Mode::Idle;
    sceneNumber = 0;
    stepIndex = 0;
    levels.fill(0);
    fadeFrom.fill(0);
    for (Universe& universe : outputs)
        universe.fill(0);
}

void ShowPlayer::startScene(int number, qint64 nowMs)
{
    current = Mode::Playing;
    sceneNumber = number;
    // The first fade starts from whatever is output now.
    beginStep(0, nowMs);
    update(nowMs);
}

void ShowPlayer::beginStep(int index, qint64 nowMs)
{
    fadeFrom = levels;
    stepIndex = index;
    stepStartMs = nowMs;
}

void ShowPlayer::liveFrame(int universe, const Universe& frame, qint64 nowMs)
{
    Q_UNUSED(nowMs)
    // A universe the host does not drive keeps going out with the levels it had when the host took over: receivers
    // drop a source that falls silent.
    if (current != Mode::Live)
        liveOutputs = outputs;
    const size_t which = universe == 1 ? 1 : 0;
    liveOutputs[which] = frame;
    liveDriven[which] = true;
    current = Mode::Live;
}

bool ShowPlayer::isOutput(int universe) const
{
    const bool configured = universe == 0 || (universe == 1 && loaded.device.ioConfig == 1);
    if (current == Mode::Live)
        return configured || liveDriven[size_t(universe == 1 ? 1 : 0)];
    return configured;
}

void ShowPlayer::sessionEnded(qint64 nowMs)
{
    liveDriven = {};
    if (current == Mode::Live) {
        levels.fill(0);
        playDefault(nowMs);
    }
}

bool ShowPlayer::trigger(Trigger kind, int number, qint64 nowMs)
{
    if (number < 1 || current == Mode::Live)
        return false;
    for (size_t n = 0; n < loaded.scenes.size(); ++n) {
        const lxScene& scene = loaded.scenes[n].header;
        const int listed = kind == Trigger::Button ? scene.button : kind == Trigger::Contact ? scene.contact : scene.remote;
        if (listed == number) {
            startScene(int(n) + 1, nowMs);
            return true;
        }
    }
    return false;
}

bool ShowPlayer::dmxInput(const Universe& input, qint64 nowMs)
{
    const Universe previous = lastInput;
    lastInput = input;
    if (loaded.device.ioConfig != 2 || current == Mode::Live)
        return false;
    for (size_t n = 0; n < loaded.scenes.size(); ++n) {
        const lxScene& scene = loaded.scenes[n].header;
        if (scene.dmxInChannel == 0)
            continue;
        const size_t channel = size_t(scene.dmxInChannel - 1);
        // Only a rise across the threshold starts the scene, not a level that stays above it.
        if (previous[channel] < scene.dmxInLevel && input[channel] >= scene.dmxInLevel) {
            startScene(int(n) + 1, nowMs);
            return true;
        }
    }
    return false;
}

void ShowPlayer::update(qint64 nowMs)
{
    // The host's last frame holds for as long as its session lives: no falling back while it is quiet.
    if (current != Mode::Playing)
        return;
    const std::vector<lxStep>& steps = loaded.scenes[size_t(sceneNumber - 1)].steps;
    if (steps.empty()) {
        levels.fill(0);
        applyChannelLimits(levels);
        return;
    }
    qint64 cycle = 0;
    for (const lxStep& step : steps)
        cycle += nonNegative(step.paramA) + nonNegative(step.paramB);
    if (cycle == 0) {
        // Steps with no time at all: the scene shows its first step and stays there.
        std::copy(std::begin(steps[0].channels), std::end(steps[0].channels), levels.begin());
        applyChannelLimits(levels);
        return;
    }
    // Whole steps that have passed since the last update (bounded: a long gap skips whole cycles).
    const qint64 elapsedTotal = nowMs - stepStartMs;
    if (elapsedTotal > 2 * cycle) {
        const qint64 skipped = (elapsedTotal / cycle - 1) * cycle;
        stepStartMs += skipped;
    }
    for (size_t guard = 0; guard <= 2 * steps.size() + 2; ++guard) {
        const lxStep& step = steps[size_t(stepIndex)];
        const qint64 duration = nonNegative(step.paramA) + nonNegative(step.paramB);
        if (nowMs - stepStartMs < duration)
            break;
        levels = std::array<quint8, lxStepChannelCount>();
        std::copy(std::begin(step.channels), std::end(step.channels), levels.begin());
        const qint64 nextStart = stepStartMs + duration;
        beginStep((stepIndex + 1) % int(steps.size()), nextStart);
    }

    const lxStep& step = steps[size_t(stepIndex)];
    const qint64 fade = nonNegative(step.paramA);
    const qint64 into = nowMs - stepStartMs;
    for (int c = 0; c < lxStepChannelCount; ++c) {
        if (fade == 0 || into >= fade) {
            levels[size_t(c)] = step.channels[c];
        } else {
            const int from = fadeFrom[size_t(c)];
            const int to = step.channels[c];
            // Rounded to the nearest level, so a fade reaches its target exactly at its end.
            levels[size_t(c)] = quint8(from + ((to - from) * into * 2 + (to >= from ? fade : -fade)) / (2 * fade));
        }
    }
    applyChannelLimits(levels);
}

void ShowPlayer::applyChannelLimits(const std::array<quint8, lxStepChannelCount>& stepLevels)
{
    const lxDevice& device = loaded.device;
    const int first = std::clamp<int>(device.channelsU1, 0, universeSize);
    Universe& one = outputs[0];
    one.fill(0);
    std::copy_n(stepLevels.begin(), first, one.begin());

    Universe& two = outputs[1];
    two.fill(0);
    // Universe 2 outputs only in configuration 1; in 0 it is unused, in 2 it is an input.
    if (device.ioConfig == 1) {
        const int second = std::clamp<int>(device.channelsU2, 0, universeSize);
        std::copy_n(stepLevels.begin() + universeSize, second, two.begin());
    }
}

} // namespace orvelan
