// --rdm-fixtures N: N RDM responders on universe 1's line, for trying RDM without hardware. They answer discovery
// (several at once as their bytes ANDed, as a line would give them), mute and un-mute, and the parameters a
// technician asks for first; each takes its slots from the universe at its start address.
#pragma once

#include "RawLine.h"
#include "RdmClock.h"
#include "outputs/DmxOutput.h"
#include "protocol/Rdm.h"

#include <QVector>

#include <functional>
#include <memory>
#include <vector>

namespace orvelan {

struct VirtualFixture
{
    RdmUid uid;
    QString label;
    quint16 startAddress = 1;
    quint8 personality = 2;
    bool identify = false;
    bool muted = false;
    QByteArray taken; // its slots of the universe, as the line last gave them
};

class VirtualFixtures : public RawLine, public DmxOutput
{
public:
    static constexpr int maxFixtures = 1024;
    static constexpr quint16 manufacturer = rdm::prototypeManufacturerFirst;

    // count fixtures with UIDs of their own in the prototyping range, or the ones given (for tests).
    VirtualFixtures(int count, RdmClock& clock);
    VirtualFixtures(const QVector<RdmUid>& uids, RdmClock& clock);
    ~VirtualFixtures() override;

    // RawLine: a request goes to every fixture at once, as on a line.
    void transact(const QByteArray& packet, Answer answered) override;
    QString describe() const override;

    // DmxOutput: universe 1 (0 here) is what the fixtures take their slots from.
    void send(int universe, const UniverseLevels& levels) override;
    QString destination() const override { return describe(); }
    bool sendsFromAnyThread() const override { return true; }

    const std::vector<VirtualFixture>& fixtures() const { return all; }
    // The slots a personality takes, from 1; 0 for one it does not have.
    static quint16 footprint(quint8 personality);
    static constexpr quint8 personalities = 3;
    // One line for the view: UID, start address, footprint, label, identify, and the levels it takes.
    static QString viewLine(const VirtualFixture& fixture);

    // A SET that changed a fixture, for the log: "7ff0:9e3779b1 start address 10".
    std::function<void(const QString&)> onChange;

private:
    static QVector<RdmUid> spreadUids(int count);
    QByteArray answerTo(const QByteArray& packet);
    QByteArray discoveryAnswer(const rdm::Packet& request);
    QByteArray muteAnswer(const rdm::Packet& request);
    // The response of one fixture, or empty when it gives none.
    QByteArray respond(VirtualFixture& fixture, const rdm::Packet& request, bool broadcast);
    bool get(VirtualFixture& fixture, const rdm::Packet& request, QByteArray& data, quint16& nack) const;
    bool set(VirtualFixture& fixture, const rdm::Packet& request, quint16& nack);
    void take(VirtualFixture& fixture) const;
    void changed(const VirtualFixture& fixture, const QString& what) const;

    RdmClock& clock;
    std::vector<VirtualFixture> all;
    UniverseLevels levels{};
    std::shared_ptr<int> alive = std::make_shared<int>(0);
};

} // namespace orvelan
