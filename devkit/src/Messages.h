// The library's one way to say something: a failed call's message, to the handler a program installed, if any.
#pragma once

#include "orvelan/Failure.h"

namespace orvelan {

// "call failed: sentence", to the installed handler; nothing when none is installed.
// sentence: the failure's own, with what the interface said; failureText() where none is given.
void reportFailure(const char* call, Failure failure, const char* sentence = nullptr);
// One line as it is, for what went wrong beside a call that itself succeeded (a pairing that could not be kept).
void report(Failure failure, const char* message);

} // namespace orvelan
