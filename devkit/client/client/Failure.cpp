// The sentences are plain and final: the dialog shows them as they are, through its translation.
#include "Failure.h"

namespace orvelan {

// Turns a failure code into the English sentence a person reads. failureText() returns string
// literals, so the caller frees nothing and the pointer stays valid, while failureSentence() falls
// back on it unless it has a believable wait to name.
const char* failureText(Failure failure)
{
    // There is no default label, so a compiler that checks enum switches can point out a new code
    // without a sentence.
    switch (failure) {
    case Failure::None:
        return "";
    case Failure::NotOpen:
        return "No interface is open.";
    case Failure::AlreadyOpen:
        return "An interface is already open; close it first.";
    case Failure::NoUsbInterface:
        return "No interface is attached over USB and no virtual interface is running.";
    case Failure::NoEthernetInterface:
        return "No interface answered on that network.";
    // openOnUsb() and openOnNetwork() give this for an index outside a list that has entries; an
    // empty list gets one of the two sentences above.
    case Failure::NoSuchInterface:
        return "There is no interface with that number.";
    case Failure::NotLocalAddress:
        return "That address belongs to none of this computer's network interfaces.";
    // EthernetDiscovery::bind() tells the two apart: the address is this host's, but the socket
    // could not be bound to it.
    case Failure::AddressUnusable:
        return "That network interface's address cannot be used.";
    case Failure::PortUnavailable:
        return "The interface's USB port cannot be opened; another program may be using it.";
    case Failure::StaleSocket:
        return "No virtual interface is running (it left a stale socket).";
    case Failure::NoAnswer:
        return "The interface did not answer in time.";
    case Failure::SessionLost:
        return "The interface is no longer open: another host took it over, or it went away. Close and Open again.";
    case Failure::KeyRejected:
        return "The interface did not accept the key.";
    case Failure::NotTheListedInterface:
        return "Another interface answers there than the one listed: list the interfaces again.";
    case Failure::KeyBackingOff:
        return "Too many wrong keys on this interface: try again later.";
    case Failure::NotKept:
        return "The interface could not keep the change; it still has what it had before.";
    // The 256 is part of the text, so a change to the key limit does not reach this sentence by
    // itself.
    case Failure::KeyTooLong:
        return "The key is longer than the 256 bytes an interface keeps.";
    case Failure::ShowTooLarge:
        return "The show is larger than the interface can store.";
    case Failure::ShowRejected:
        return "The interface did not accept the show.";
    case Failure::ShowIncomplete:
        return "The show is incomplete: it has no device settings, or a step before any scene.";
    case Failure::NoShowStored:
        return "The interface stores no show.";
    case Failure::ShowUnreadable:
        return "The show read back from the interface does not check.";
    case Failure::UnsupportedVersion:
        return "The interface speaks another version of the protocol.";
    case Failure::OlderProtocol:
        return "The interface speaks protocol version 2, which this program no longer opens: update its firmware.";
    case Failure::BadArgument:
        return "The request is not valid for this interface.";
    case Failure::Refused:
        return "The interface refused the request.";
    case Failure::KeyWriteUnknown:
        return "The interface stopped answering while it stored the new key: open it with the new key, or else the old one.";
    }
    // Reached only by a value without a case, such as a number cast to Failure.
    return "";
}

// A wait of 30 gives "try again in 30 s."; 0 or 3601 gives the general "try again later" sentence
// instead.
std::string failureSentence(Failure failure, quint32 retryAfterSeconds)
{
    // Said in the clear, so anyone could have said it: a wait longer than an hour is no interface's.
    if (failure == Failure::KeyBackingOff && retryAfterSeconds > 0 && retryAfterSeconds <= 3600)
        return "Too many wrong keys on this interface: try again in " + std::to_string(retryAfterSeconds) + " s.";
    // The literal is copied into the returned string. Building it needs a non-null pointer, which
    // is why failureText() must end in "" and not in nullptr.
    return failureText(failure);
}

} // namespace orvelan
