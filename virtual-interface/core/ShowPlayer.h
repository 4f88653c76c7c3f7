// What an interface outputs: the host's live frames while it drives them, else its stored show, on a clock handed in.
#pragma once

#include "protocol/Protocol.h"
#include "protocol/Records.h"

#include <array>

namespace orvelan {

class ShowPlayer
{
public:
    enum class Mode { Idle, Playing, Live };
    enum class Trigger { Button, Contact, Remote };
    using Universe = UniverseLevels;

    // Loads a new show and starts over by the usual rules (its default scene, else all zero).
    void setShow(const protocol::Show& show, qint64 nowMs);
    const protocol::Show& show() const { return loaded; }

    // A host sent a live frame for universe 0 or 1: output is the host's, its last frame held, until its session ends.
    void liveFrame(int universe, const Universe& levels, qint64 nowMs);
    void sessionEnded(qint64 nowMs);

    // Button, contact or remote k (k >= 1) starts the lowest-numbered scene that lists it; false if none does.
    bool trigger(Trigger kind, int number, qint64 nowMs);
    // Universe 2 as an input (I/O configuration 2): a scene whose DMX input channel k rises to its level or above starts.
    bool dmxInput(const Universe& levels, qint64 nowMs);
    // Stops playback: all outputs zero until a trigger, a new show or the end of a live session.
    void stop(qint64 nowMs);

    // Advances playback to nowMs and computes the outputs.
    void update(qint64 nowMs);

    Mode mode() const { return current; }
    // Whether universe 0 or 1 goes out now: universe 1 always and universe 2 in I/O configuration 1, and while Live
    // also a universe the host has sent.
    bool isOutput(int universe) const;
    int scene() const { return sceneNumber; }   // 1-based, 0 when none plays
    int step() const { return stepIndex + 1; }  // 1-based while a scene plays
    // Universe 0 or 1, as the interface outputs it now: the host's last frame while Live, else the show's levels.
    const Universe& output(int universe) const
    {
        const size_t which = universe == 1 ? 1 : 0;
        return current == Mode::Live ? liveOutputs[which] : outputs[which];
    }

private:
    void playDefault(qint64 nowMs);
    void startScene(int number, qint64 nowMs);
    void beginStep(int index, qint64 nowMs);
    void applyChannelLimits(const std::array<quint8, lxStepChannelCount>& levels);

    protocol::Show loaded;
    Mode current = Mode::Idle;
    int sceneNumber = 0;
    int stepIndex = 0;
    qint64 stepStartMs = 0;
    std::array<quint8, lxStepChannelCount> fadeFrom{};
    std::array<quint8, lxStepChannelCount> levels{};
    std::array<Universe, 2> outputs{};
    std::array<Universe, 2> liveOutputs{};
    std::array<bool, 2> liveDriven{};
    Universe lastInput{};
};

} // namespace orvelan
