// The RDM controller of one of the interface's lines, as the core asks it for things: discovery, and one GET or SET
// at a time. Each way out (the virtual fixtures, a USB Pro widget, olad, an Art-Net node) is one of these.
#pragma once

#include "orvelan/Rdm.h"

#include <QByteArray>
#include <QString>
#include <QVector>

#include <functional>

namespace orvelan {

// A GET or SET as it goes to a responder; the controller adds the source UID, the transaction number and the port.
struct RdmRequest
{
    RdmUid destination;
    quint16 subDevice = 0;
    quint8 commandClass = 0x20; // rdm::GetCommand or rdm::SetCommand
    quint16 parameter = 0;
    QByteArray data;            // at most rdmMaxParameterData bytes
};

// How a request ended. The numbers are the ones the protocol carries (docs/protocol.md, RdmCommand).
struct RdmOutcome
{
    enum Status : quint8 {
        Pending = 0,     // on the wire only: not yet answered
        Ack = 1,         // data: the response's parameter data (ACK_OVERFLOW's parts already joined)
        AckTimer = 2,    // the responder will have it later: delayMs
        Nack = 3,        // nackReason
        NoResponse = 4,  // nothing came back within E1.20's time, after the controller's retries
        BadResponse = 5, // something came back that is not this request's answer: checksum, length, UID, transaction
        UnknownUid = 6,  // no response, and the line's last discovery did not find that UID
        NotAvailable = 7,// this line has no RDM (its output cannot carry it)
        Busy = 8,        // the line is still on an earlier request or discovery
    };
    Status status = NoResponse;
    quint16 nackReason = 0;
    quint32 delayMs = 0;
    quint8 commandClass = 0; // the response's: rdm::GetCommandResponse or rdm::SetCommandResponse
    quint16 parameter = 0;
    QByteArray data;
    QString detail;          // for the interface's log: what was wrong with a bad response
};

struct RdmDiscoveryOutcome
{
    enum Status : quint8 {
        Running = 0,     // on the wire only
        Complete = 1,
        GaveUp = 2,      // a branch kept answering without yielding a UID, or the time or request bound was reached
        TooMany = 3,     // more responders than maxResponders: the first ones found are kept
        NotAvailable = 4,
        Busy = 5,
    };
    Status status = Complete;
    QVector<RdmUid> uids;    // ascending, no repeats
    QString detail;
};

class RdmController
{
public:
    using RequestDone = std::function<void(const RdmOutcome&)>;
    using DiscoveryDone = std::function<void(const RdmDiscoveryOutcome&)>;

    // A line keeps at most this many responders; discovery stops there and says TooMany.
    static constexpr int maxResponders = 512;
    // Every send() is answered within this (ACK_OVERFLOW's parts and retries included), every discover() within
    // discoveryDeadlineMs: a controller that cannot finish gives what it has (NoResponse, GaveUp).
    static constexpr qint64 requestDeadlineMs = 2000;
    static constexpr qint64 discoveryDeadlineMs = 20000;

    virtual ~RdmController() = default;

    // done is called exactly once, from the event loop, never before the call returns. The core asks for one thing
    // at a time on a line; a call made while another is under way is answered Busy.
    virtual void discover(RdmDiscovery mode, DiscoveryDone done) = 0;
    virtual void send(const RdmRequest& request, RequestDone done) = 0;
    // The responders the last complete discovery found (empty before any).
    virtual QVector<RdmUid> knownResponders() const = 0;
    // For the view and the log: "32 virtual fixtures", "USB Pro widget on /dev/ttyUSB0", "olad universe 1".
    virtual QString describe() const = 0;
};

} // namespace orvelan
