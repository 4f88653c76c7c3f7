// The C interfaces' one rule for C++ failures: nothing thrown crosses into C; it becomes the call's failure.
#pragma once

#include "Messages.h"

#include <new>

namespace orvelan {

// Runs call(), turning anything thrown into the failure result and a failure code of the C layer, kept in own.
template<typename Result, typename Call>
Result runGuarded(Failure& own, Result failed, Call call)
{
    own = Failure::None;
    try {
        return call();
    } catch (const std::bad_alloc&) {
        own = Failure::OutOfMemory;
    } catch (...) {
        own = Failure::InternalError;
    }
    // Said outside the handlers above: saying it may itself run out of memory.
    try {
        reportFailure("a C call", own);
    } catch (...) {
        // The handle keeps the code; the message is lost.
    }
    return failed;
}

// A failure of the C layer goes the way the library's go: kept on the handle and said to the message handler.
inline int failOwn(Failure& own, const char* call, Failure why)
{
    own = why;
    reportFailure(call, why);
    return 0;
}

} // namespace orvelan
