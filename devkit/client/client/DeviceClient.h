// The host's protocol over one link: sequenced requests with deadlines and retries, the key proof and the upload.
#pragma once

#include "orvelan/Failure.h"
#include "Link.h"
#include "protocol/Crypto.h"
#include "protocol/Payloads.h"
#include "protocol/Records.h"
#include "orvelan/lxRecords.h"

#include <QByteArray>
#include <QDeadlineTimer>

#include <functional>
#include <memory>
#include <optional>

namespace orvelan {

struct ClientTiming
{
    int replyTimeoutMs = 100;
    int retries = 3;          // after the first attempt
    int commitTimeoutMs = 1000; // a commit is answered once the show is in the interface's memory for good
};

// Show chunks in flight at once during an upload.
constexpr int uploadWindow = 8;

class DeviceClient
{
public:
    DeviceClient(std::unique_ptr<Link> link, ClientTiming timing = {});

    // CPace with the key: both sides confirm the agreed key (the host first), the key itself stays here, and
    // everything after is sealed under keys of this session alone.
    // Gives up once the deadline has passed, wherever the handshake is. With an expected identity (what discovery
    // listed), an interface that confirms another identity is not opened: a relay cannot swap one interface for
    // another that shares the key.
    // With a credential (what Pair gave), the opening is paired: the Hello names the credential and proves it, and
    // the key counts only together with its secret. An Unpaired answer that proves the interface revoked the
    // credential ends it at once (pairingRevoked()); one without proof may be anyone's, and is believed only once
    // every attempt has gone unanswered (PairingUnknown). A paired opening never falls back to the key alone.
    bool open(const QByteArray& key, QDeadlineTimer deadline = QDeadlineTimer(QDeadlineTimer::Forever),
              const std::optional<protocol::Identity>& expected = std::nullopt,
              const std::optional<protocol::crypto::Credential>& credential = std::nullopt);
    bool close();
    bool isOpen() const { return session != 0; }
    // Whether the session was opened with a credential.
    bool isPaired() const { return isOpen() && openedCredential.has_value(); }
    // What the open interface confirmed it is.
    const protocol::Identity& identity() const { return openedIdentity; }
    // After a failed paired opening: the interface proved that it revoked the credential.
    bool pairingRevoked() const { return revoked; }
    // Asks the open interface for a credential for this host (label: who it is, for a person); answered once the
    // interface keeps it for good.
    bool pair(const QString& label, protocol::crypto::Credential& credential);
    int universes() const { return universeCount; }

    // What the interface is, without opening it: Discover over this link.
    bool identify(protocol::Identity& identity);
    bool readFirmware(lxFirmwareVersion& version);
    bool readKey(QByteArray& key);
    // True once the interface holds the new key. When its answer is lost, the interface is opened again, with the
    // new key, then with the old, before this returns: false with NotKept means the old key still opens (and this
    // client is open with it); KeyWriteUnknown, that the interface stopped answering and either may.
    bool writeKey(const QByteArray& key);
    bool readDmxConfig(lxDmxConfig& config);
    bool writeDmxConfig(const lxDmxConfig& config);
    // Sends one unacknowledged frame and returns at once.
    bool writeDmxUniverse(int universe, const unsigned char* levels);
    // Stages the image in acknowledged chunks (a window of them in flight), then commits it with its CRC: all or nothing.
    bool writeShowImage(const QByteArray& image);
    // The show as its image; one larger than its counts can say is refused here, the interface judges the rest.
    bool writeShow(const protocol::Show& show);
    // The levels that hosts last sent live for universe 0 or 1.
    bool readLiveLevels(int universe, QByteArray& levels);
    // Reads the stored image back, chunk by chunk; empty when none is stored.
    bool readShowImage(QByteArray& image);

    // RDM on a universe's line. The interface answers at once; these ask again (rdmFirstPollMs apart, growing to
    // rdmLastPollMs) until the line is done, for at most the line's bound and rdmHostMarginMs more.
    // A discovery, then its UIDs read in pages: true once it ended, however (status: RdmDiscoverStatus), with the UIDs
    // it holds; false when the interface could not be asked or gave no end in time (RdmDiscoveryIncomplete).
    bool rdmDiscover(int universe, bool incremental, quint8& status, QVector<RdmUid>& uids);
    // One GET or SET (its transaction is numbered here): true with the line's answer, whatever its status but
    // pending; false when the interface could not be asked or the line gave no answer in time (RdmNoResponse).
    bool rdmCommand(protocol::RdmCommandRequest request, protocol::RdmCommandReply& reply);

    // Distinct answers to one Hello that an opening looks at, and tries with an Open each: a forged answer racing the
    // interface's must not shut the host out, nor may a flood of them cost more than this.
    static constexpr int maxHelloAnswers = 4;

    // The interface's error code of the last failed request, 0 when it sent none.
    quint8 lastError() const { return lastErrorCode; }
    // Why the last call failed; None after a success.
    Failure lastFailure() const { return failure; }
    // With KeyBackingOff: how long the interface said to wait, in seconds (0 when it did not say). An unsealed
    // refusal anyone could forge, so no more than a sentence for a person is made of it.
    quint32 retryAfterSeconds() const { return retryAfterSecondsSaid; }

private:
    // What a received message means for the request of this type and sequence. An error in the clear is unbelieved:
    // to a handshake it is reported once an attempt has brought nothing better; to a sealed request only once every
    // attempt has (UnbelievedToTheEnd).
    enum class Verdict { Ignore, Answer, Refusal, Unbelieved, UnbelievedToTheEnd, OlderProtocol };
    // How one request is waited for; 0 means the link's setting.
    struct Exchange
    {
        QByteArray* answer = nullptr;
        // How long each attempt waits for the reply, and how many attempts.
        int waitMs = 0;
        int attempts = 0;
        // When given, the first attempts wait this long, doubling up to waitMs (more attempts, the same total
        // allowance), so that a lost datagram on a quick link costs a few round trips rather than a whole timeout.
        int firstWaitMs = 0;
        // A reply of the right type counts only when this holds (the Open reply's confirmation tag).
        std::function<bool(const protocol::Message&)> confirms;
        // Sees every message that answers something else (a later answer to the Hello, heard during the Open).
        std::function<void(const protocol::Message&)> overheard;
        // What an error in the clear is taken for (Unbelieved when not given): proof can make it a refusal, and an
        // error anyone could forge can be held until every attempt has gone unanswered.
        std::function<Verdict(const protocol::ErrorReport&)> weighError;
    };
    bool transact(quint8 type, const QByteArray& payload, const Exchange& exchange);
    bool transact(quint8 type, const QByteArray& payload, QByteArray* answer = nullptr);
    // The next sequence number, and the request sealed under it when its type travels sealed; false once the session
    // has used every number it may (it must be opened again before any could come round).
    bool prepare(quint8 type, const QByteArray& payload, protocol::Message& message);
    Verdict judge(quint8 requestType, quint32 requestSequence, protocol::Message& reply) const;
    bool openOnce(const QByteArray& key, const std::optional<protocol::Identity>& expected,
                  const std::optional<protocol::crypto::Credential>& credential, bool& challengeExpired);
    // After a key write whose answer was lost: which key the interface holds, found by opening it again.
    bool settleKeyWrite(const QByteArray& newKey);
    // A few smoothed round trips, within bounds; the reply timeout while no round trip has been measured.
    int retransmitWaitMs() const;
    void noteRoundTrip(qint64 nanoseconds);
    bool sealed(quint8 type) const;
    bool fail(Failure why);
    bool refused(quint8 code, quint32 retryAfter = 0);
    bool requireOpen();
    // An older interface does not know RDM's requests: its line has none as far as a host can tell.
    bool rdmRefused();
    // Asks again with a fresh sequence number until answered with something other than "under way" (still),
    // or the deadline passes: false then, with no failure set.
    bool pollRdm(quint8 type, const QByteArray& payload, QDeadlineTimer deadline,
                 const std::function<bool(const QByteArray&)>& stillUnderWay, QByteArray& answer);

    std::unique_ptr<Link> channel;
    ClientTiming timing;
    quint32 sequence;
    quint32 session = 0;
    quint32 openSequence = 0;
    QDeadlineTimer openDeadline{QDeadlineTimer::Forever};
    protocol::crypto::SessionKeys keys;
    // What the session was opened with: a key write whose answer is lost is settled by opening again.
    QByteArray openedKey;
    std::optional<protocol::crypto::Credential> openedCredential;
    protocol::Identity openedIdentity;
    bool revoked = false;
    quint32 frameCounter = 0;
    int universeCount = 0;
    quint8 lastErrorCode = 0;
    quint32 retryAfterSecondsSaid = 0;
    Failure failure = Failure::None;
    double smoothedRoundTripNs = -1;
    // The host's ids of its RDM operations: new for each, from a random start like the sequence numbers.
    quint16 rdmTransaction;
    quint32 rdmRun;
};

} // namespace orvelan
