// The roles and the version are inside the channel identifier, so a transcript of one role or version never
// completes another.
#include "Handshake.h"

#include "Protocol.h"

namespace orvelan::protocol::handshake {

// Derives, from values both ends of an opening hold, the generator, tags and keys they must agree
// on byte for byte. generator() binds a password-related string to this channel identifier and the
// host's nonce; each side multiplies the result by its own scalar, and the shared point that
// follows goes to complete(). The three keyed tags stand apart from that path and use a
// credential's secret as their key.
QByteArray channelIdentifier()
{
    return crypto::lengthValueConcat({QByteArray("ORVL protocol ") + QByteArray::number(version), "initiator: host",
                                      "responder: interface"});
}

QByteArray generator(const QByteArray& passwordString, const QByteArray& hostNonce)
{
    return crypto::cpaceGenerator(passwordString, channelIdentifier(), hostNonce);
}

QByteArray pairedPassword(const QByteArray& secret, const QByteArray& key)
{
    return crypto::lengthValueConcat({secret, key});
}

// The fixed text keeps this tag, pairedReplyTag's and revokedTag's apart, though all three are
// made under the same secret.
QByteArray helloTag(const QByteArray& secret, const QByteArray& hostNonce, const QByteArray& hostShare)
{
    return crypto::keyedDigest(secret, QByteArray("ORVL paired hello") + hostNonce + hostShare);
}

QByteArray pairedReplyTag(const QByteArray& secret, const QByteArray& hostNonce, const QByteArray& replyBody)
{
    return crypto::keyedDigest(secret, QByteArray("ORVL paired reply") + hostNonce + replyBody);
}

QByteArray revokedTag(const QByteArray& secret, const QByteArray& hostNonce)
{
    return crypto::keyedDigest(secret, QByteArray("ORVL revoked") + hostNonce);
}

Outcome complete(const QByteArray& sharedPoint, const QByteArray& hostNonce, const QByteArray& hostShare,
                 const QByteArray& interfaceShare, const QByteArray& interfaceData)
{
    Outcome outcome;
    // An aborted scalar multiplication gives an empty point; session then stays 0 and isValid() is
    // false.
    if (sharedPoint.size() != crypto::shareSize)
        return outcome;
    const QByteArray hostData;
    const QByteArray isk
        = crypto::intermediateSessionKey(hostNonce, sharedPoint, hostShare, hostData, interfaceShare, interfaceData);
    // Both tags come from one key, but each covers its own side's share and data.
    outcome.hostTag = crypto::confirmationTag(isk, hostNonce, hostShare, hostData);
    outcome.interfaceTag = crypto::confirmationTag(isk, hostNonce, interfaceShare, interfaceData);
    outcome.keys = crypto::deriveSessionKeys(isk);
    outcome.session = crypto::deriveSessionNumber(isk);
    return outcome;
}

} // namespace orvelan::protocol::handshake
