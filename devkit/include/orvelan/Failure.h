/* Why a call failed: the library's one table of failure codes, each with its sentence and what to do about it. */
#pragma once

/**
 * \file Failure.h
 * \brief Failure codes: orvelan::Failure in C++, orvelan_failure in C, each with a sentence for a person.
 *
 * Every failed call leaves a code and its sentence on the object it was made on (DevKit::lastFailure(),
 * Session::lastFailure(), orvelan_devkit_last_failure(), orvelan_session_last_failure()). A program acts on the
 * code and shows the sentence. The numbers are stable: a code keeps its number in every 1.x release, and new codes
 * take new numbers. \ref failures lists them all with what to do.
 *
 * The header compiles as C99 and as C++.
 */

#include "Export.h"

/**
 * \def ORVELAN_FAILURE_TABLE
 * \brief The table itself: X(C_NAME, CppName, number, sentence, what to do) for each code, in the order of their
 *        numbers. The enums below, the library's texts and the reference's page of failures are all made from it.
 */
#define ORVELAN_FAILURE_TABLE(X)                                                                                       \
    X(NONE, None, 0, "", "Nothing: the call succeeded.")                                                               \
    X(NOT_OPEN, NotOpen, 1, "No interface is open.", "Open one first; after a close or a lost session, open it again.") \
    X(ALREADY_OPEN, AlreadyOpen, 2, "An interface is already open; close it first.",                                   \
      "One object opens one interface: close it, or use another object for a second interface.")                       \
    X(NO_USB_INTERFACE, NoUsbInterface, 3, "No interface is attached over USB and no virtual interface is running.",   \
      "Plug the interface in (it shows up as a USB serial port) or start orvelan-virtual-interface, then count again.") \
    X(NO_ETHERNET_INTERFACE, NoEthernetInterface, 4, "No interface answered on that network.",                         \
      "Check that the interface is powered and on the network of the chosen address, then count again.")              \
    X(NO_SUCH_INTERFACE, NoSuchInterface, 5, "There is no interface with that number.",                                \
      "Numbers count from 0 up to the last count less one: count again and pick one of those.")                        \
    X(NOT_LOCAL_ADDRESS, NotLocalAddress, 6, "That address belongs to none of this computer's network interfaces.",    \
      "Give one of this computer's IPv4 addresses (Interfaces::localIPv4Addresses() lists them).")                     \
    X(ADDRESS_UNUSABLE, AddressUnusable, 7, "That network interface's address cannot be used.",                        \
      "The address could not be bound: another program may hold the port, or the interface is going down.")           \
    X(PORT_UNAVAILABLE, PortUnavailable, 8, "The interface's USB port cannot be opened; another program may be using it.", \
      "Close the other program, or give this user access to the serial port (the dialout group).")                     \
    X(STALE_SOCKET, StaleSocket, 9, "No virtual interface is running (it left a stale socket).",                       \
      "Start the virtual interface again; it replaces the socket it left.")                                            \
    X(NO_ANSWER, NoAnswer, 10, "The interface did not answer in time.",                                                \
      "Check the cable or the network and try again; the call was retried before it failed.")                         \
    X(SESSION_LOST, SessionLost, 11,                                                                                   \
      "The interface is no longer open: another host took it over, or it went away. Close and Open again.",           \
      "Close, then open the interface again.")                                                                         \
    X(KEY_REJECTED, KeyRejected, 12, "The interface did not accept the key.",                                          \
      "Open with the interface's key; a forgotten key is reset on the interface itself.")                              \
    X(NOT_THE_LISTED_INTERFACE, NotTheListedInterface, 13,                                                             \
      "Another interface answers there than the one listed: list the interfaces again.",                              \
      "List again and open an entry of the new listing.")                                                              \
    X(KEY_BACKING_OFF, KeyBackingOff, 14, "Too many wrong keys on this interface: try again later.",                 \
      "Wait as long as the interface said (the failure's sentence names it), then open with the right key: wrong "     \
      "keys from every host together spend ten, then one a minute.")                                                   \
    X(NOT_KEPT, NotKept, 15, "The interface could not keep the change; it still has what it had before.",              \
      "Try again; if it fails again, the interface's storage needs attention.")                                        \
    X(KEY_TOO_LONG, KeyTooLong, 16, "The key is longer than the 256 bytes an interface keeps.",                        \
      "Use a key of at most 256 bytes.")                                                                               \
    X(SHOW_TOO_LARGE, ShowTooLarge, 17, "The show is larger than the interface can store.",                            \
      "Use fewer scenes (at most 64) or fewer steps (at most 256 in all).")                                            \
    X(SHOW_REJECTED, ShowRejected, 18, "The interface did not accept the show.",                                       \
      "Check the show's settings and scenes (orvelan show check) and send it again.")                                  \
    X(SHOW_INCOMPLETE, ShowIncomplete, 19, "The show is incomplete: it has no device settings, or a step before any scene.", \
      "Set the stand-alone device settings and add a scene before its steps.")                                         \
    X(NO_SHOW_STORED, NoShowStored, 20, "The interface stores no show.",                                               \
      "Nothing to read back: store a show first.")                                                                     \
    X(SHOW_UNREADABLE, ShowUnreadable, 21, "The show read back from the interface does not check.",                    \
      "Store the show again.")                                                                                         \
    X(UNSUPPORTED_VERSION, UnsupportedVersion, 22, "The interface speaks another version of the protocol.",            \
      "Use a library and an interface firmware of the same protocol version.")                                         \
    X(OLDER_PROTOCOL, OlderProtocol, 23,                                                                               \
      "The interface speaks protocol version 3, which this program no longer opens: update its firmware.",             \
      "Update the interface's firmware.")                                                                              \
    X(BAD_ARGUMENT, BadArgument, 24,                                                                                   \
      "An argument is not valid: a negative length, a null pointer for bytes, or an address or port out of range.",   \
      "Fix the call's arguments; the interface was not asked.")                                                        \
    X(REFUSED, Refused, 25, "The interface refused the request.",                                                      \
      "The interface found the request or its answer not valid: check the values sent and try again.")                \
    X(NOT_COUNTED, NotCounted, 26,                                                                                     \
      "The interfaces were not counted: count them before opening one by number.",                                     \
      "Call getNumberOfConnectedUsbDevices() or getNumberOfConnectedEthernetDevices() first.")                         \
    X(NO_NETWORK_CHOSEN, NoNetworkChosen, 27,                                                                          \
      "No network was chosen: connect to one of this computer's addresses first.",                                     \
      "Call connect() with one of this computer's IPv4 addresses before counting or opening over Ethernet.")           \
    X(NO_SUCH_UNIVERSE, NoSuchUniverse, 28, "The interface has no universe with that number.",                         \
      "Universes count from 0 up to getNumberOfUniverses() less one.")                                                 \
    X(NO_HANDLE, NoHandle, 29, "No DevKit handle was given.",                                                          \
      "Pass the handle orvelan_devkit_new() or orvelan_session_new() returned.")                                       \
    X(NULL_RECORD, NullRecord, 30, "A record the call needs was given as a null pointer.",                             \
      "Pass a record (or a buffer) for the call to read or fill.")                                                     \
    X(SHOW_RECORD_MISSING, ShowRecordMissing, 31, "A device, scene or step given to this show was a null pointer.",    \
      "Clear the show and gather it again with every record given.")                                                   \
    X(OUT_OF_MEMORY, OutOfMemory, 32, "The library ran out of memory.",                                                \
      "Free memory and try again.")                                                                                    \
    X(INTERNAL_ERROR, InternalError, 33, "The library met an unexpected error.",                                       \
      "Report it with what the program did; the object may be used again.")                                            \
    X(BAD_ANSWER, BadAnswer, 34, "The interface's answer was not valid.",                                              \
      "Try again; if it stays, the interface's firmware and this library do not agree: update them.")                  \
    X(KEY_WRITE_UNKNOWN, KeyWriteUnknown, 35,                                                                          \
      "The interface stopped answering while it stored the new key: open it with the new key, or else the old one.",  \
      "Open the interface with the new key; if it refuses that, it still holds the old one.")                          \
    X(NOT_CONFIRMED, NotConfirmed, 36,                                                                                 \
      "An answer in the interface's name could not prove that it holds the key: another device may answer for it.",    \
      "Open again; if it stays, something on the network answers in the interface's name: list the interfaces again "  \
      "and check that the one you open is yours.")                                                                     \
    X(PAIRING_UNKNOWN, PairingUnknown, 37,                                                                             \
      "This computer's pairing with the interface is no longer known to it (was the interface reset?): forget it "     \
      "with \"orvelan pairings forget SERIAL\" and open again with the key.",                                          \
      "Forget the pairing (orvelan pairings forget with the interface's serial number, or Pairings::forget()) and "    \
      "open again with the key; the open pairs anew. It is not done by itself: an answer that cannot prove the "       \
      "interface said so may come from anyone on the network.")                                                       \
    X(RDM_NO_RESPONSE, RdmNoResponse, 38, "No RDM responder answered.",                                                \
      "Check the UID (orvelan rdm discover lists the ones on the line), the fixture's power and the DMX cable.")       \
    X(RDM_NACK, RdmNack, 39, "The RDM responder refused the request.",                                                 \
      "The failure's sentence names the responder's reason: check the parameter and its value.")                      \
    X(RDM_BAD_RESPONSE, RdmBadResponse, 40, "The RDM responder's answer was not valid.",                               \
      "Try again; if it stays, the line is disturbed (termination, cable) or the responder answers out of turn.")     \
    X(RDM_UNKNOWN_UID, RdmUnknownUid, 41, "No responder with that UID is on the line.",                                \
      "Discover the line again (orvelan rdm discover) and use a UID it lists.")                                        \
    X(RDM_NOT_AVAILABLE, RdmNotAvailable, 42, "That universe's line does not carry RDM.",                              \
      "RDM goes through a line that carries it (virtual fixtures, a USB Pro widget, olad, an Art-Net node) and an "    \
      "interface firmware that knows RDM.")                                                                            \
    X(RDM_BUSY, RdmBusy, 43, "The universe's line is busy with another RDM request or discovery.",                   \
      "Try again in a moment.")                                                                                        \
    X(RDM_DISCOVERY_INCOMPLETE, RdmDiscoveryIncomplete, 44,                                                            \
      "RDM discovery did not finish: the list holds the responders found so far.",                                    \
      "Discover again; a line with more than 512 responders, or a responder that answers every branch, never "        \
      "finishes.")                                                                                                     \
    X(RDM_DEFERRED, RdmDeferred, 45, "The RDM responder will have the answer later.",                                 \
      "Ask again after a moment (the responder said how long: lastRdmNackReason() is its delay in units of 100 ms).")

/** \cond ORVELAN_TABLE_HELPERS */
#define ORVELAN_FAILURE_C_ENUMERATOR(cName, cppName, number, text, advice) ORVELAN_FAILURE_##cName = number,
#define ORVELAN_FAILURE_CPP_ENUMERATOR(cName, cppName, number, text, advice) cppName = number,
/** \endcond */

#ifdef __cplusplus
extern "C" {
#endif

/**
 * \brief Why a call failed, in C: ORVELAN_FAILURE_NONE (0) after a success. The names are those of
 *        ORVELAN_FAILURE_TABLE with ORVELAN_FAILURE_ in front (ORVELAN_FAILURE_NO_ANSWER); \ref failures lists them.
 */
typedef enum orvelan_failure { ORVELAN_FAILURE_TABLE(ORVELAN_FAILURE_C_ENUMERATOR) } orvelan_failure;

/**
 * \brief The sentence for a failure code.
 * \param failure Any value; one the table does not have gets "Unknown failure."
 * \return A short English sentence, empty for ORVELAN_FAILURE_NONE. Static: never freed, never null.
 */
ORVELAN_DEVKIT_EXPORT const char* orvelan_failure_text(orvelan_failure failure);

/**
 * \brief What a program or its user can do about a failure.
 * \param failure Any value.
 * \return A short English sentence. Static: never freed, never null.
 */
ORVELAN_DEVKIT_EXPORT const char* orvelan_failure_advice(orvelan_failure failure);

/**
 * \brief The code's name without its prefix ("NO_ANSWER"), for logs and for bindings to other languages.
 * \param failure Any value.
 * \return The name, or "UNKNOWN". Static: never freed, never null.
 */
ORVELAN_DEVKIT_EXPORT const char* orvelan_failure_name(orvelan_failure failure);

#ifdef __cplusplus
}

namespace orvelan {

/// Why a call failed, in C++: Failure::None after a success. Same numbers as orvelan_failure; \ref failures lists
/// them.
enum class Failure { ORVELAN_FAILURE_TABLE(ORVELAN_FAILURE_CPP_ENUMERATOR) };

/// The sentence for a failure code.
/// \param failure Any value.
/// \return As orvelan_failure_text().
inline const char* failureText(Failure failure)
{
    return orvelan_failure_text(static_cast<orvelan_failure>(failure));
}

/// What a program or its user can do about a failure.
/// \param failure Any value.
/// \return As orvelan_failure_advice().
inline const char* failureAdvice(Failure failure)
{
    return orvelan_failure_advice(static_cast<orvelan_failure>(failure));
}

} // namespace orvelan
#endif
