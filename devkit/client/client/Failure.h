// Why a call to an interface failed, as the host sees it, and the sentence that tells a person.
#pragma once

#include <QtGlobal>

#include <string>

namespace orvelan {

enum class Failure {
    None,
    NotOpen,           // the caller has no open interface
    AlreadyOpen,
    NoUsbInterface,
    NoEthernetInterface,
    NoSuchInterface,   // fewer interfaces than the number asked for
    NotLocalAddress,
    AddressUnusable,
    PortUnavailable,   // the USB endpoint is there but cannot be opened
    StaleSocket,       // a virtual interface's socket is there, but nothing listens on it (it crashed)
    NoAnswer,
    SessionLost,       // the interface ended the session or the link went away
    KeyRejected,
    NotTheListedInterface, // another interface answers at the address discovery found
    KeyBackingOff,     // too many wrong keys lately: the interface looks at no proof for a while
    NotKept,           // the interface could not keep the change; it has none of it
    KeyTooLong,
    ShowTooLarge,
    ShowRejected,
    ShowIncomplete,    // a scene-less step or no device settings were gathered
    NoShowStored,
    ShowUnreadable,    // the show read back from the interface does not check
    UnsupportedVersion,
    OlderProtocol,     // the interface still speaks protocol version 2
    BadArgument,
    Refused,           // any other error the interface reported
    KeyWriteUnknown,   // the interface stopped answering a key write: it holds the new key or the old one
};

// A short English sentence; empty for None.
const char* failureText(Failure failure);
// The same, with how long the interface said to wait where it said so ("try again in N s").
std::string failureSentence(Failure failure, quint32 retryAfterSeconds);

} // namespace orvelan
