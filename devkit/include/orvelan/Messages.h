/* Where the library's messages go: nowhere, unless a program installs a handler for them. */
#pragma once

/**
 * \file Messages.h
 * \brief The library's messages: it prints nothing, and hands each message to a handler a program installs.
 *
 * Each failed call makes one message ("openUsbDevice failed: The interface did not accept the key."), never with a
 * key or a proof in it; live frames make one for each change of reason, not one per frame. Without a handler the
 * library writes nothing anywhere. The failure is also the call's result (Failure.h), so a handler is for logs.
 * A call that succeeded may also make a message about something that went wrong beside it (an open whose pairing
 * could not be made or kept, see Pairings.h: "This computer could not pair with interface 0011aabb: ..."), with the
 * failure of what went wrong, or none.
 *
 * The header compiles as C99 and as C++.
 */

#include "Export.h"
#include "Failure.h"

#ifdef __cplusplus
extern "C" {
#endif

/**
 * \brief A handler for the library's messages, in C.
 * \param context The pointer given with the handler.
 * \param failure The failure the message is about.
 * \param message One line without a line end, UTF-8; valid during the call only.
 *
 * It is called on the thread that made the failed call, possibly on several threads at once, so it must be
 * thread-safe; it must not call back into the object whose call failed.
 */
typedef void (*orvelan_message_handler)(void* context, orvelan_failure failure, const char* message);

/**
 * \brief Installs the process's one handler, replacing the one before (C's or C++'s).
 * \param handler The handler, or null to print nothing again.
 * \param context Handed to each call of the handler.
 */
ORVELAN_DEVKIT_EXPORT void orvelan_set_message_handler(orvelan_message_handler handler, void* context);

#ifdef __cplusplus
}

namespace orvelan {

/// A handler for the library's messages, in C++: as orvelan_message_handler, with the failure as orvelan::Failure.
using MessageHandler = void (*)(void* context, Failure failure, const char* message);

/// Installs the process's one handler, replacing the one before (C's or C++'s).
/// \param handler The handler, or null to print nothing again.
/// \param context Handed to each call of the handler.
ORVELAN_DEVKIT_EXPORT void setMessageHandler(MessageHandler handler, void* context);

} // namespace orvelan
#endif
