// The installed message handler, shared by every thread: replaced under a lock, called outside it.
#include "orvelan/Messages.h"

#include "Messages.h"

#include <cstdio>
#include <mutex>

namespace orvelan {

namespace {

struct InstalledHandler
{
    orvelan_message_handler cHandler = nullptr;
    MessageHandler cppHandler = nullptr;
    void* context = nullptr;
};

std::mutex handlerLock;
InstalledHandler installed;

InstalledHandler currentHandler()
{
    const std::lock_guard<std::mutex> locked(handlerLock);
    return installed;
}

void install(const InstalledHandler& handler)
{
    const std::lock_guard<std::mutex> locked(handlerLock);
    installed = handler;
}

} // namespace

void setMessageHandler(MessageHandler handler, void* context)
{
    install({nullptr, handler, context});
}

void reportFailure(const char* call, Failure failure, const char* sentence)
{
    // Longer than any call's name and sentence together; nothing allocated on the way to a handler.
    char message[512];
    std::snprintf(message, sizeof message, "%s failed: %s", call, sentence ? sentence : failureText(failure));
    report(failure, message);
}

void report(Failure failure, const char* message)
{
    const InstalledHandler handler = currentHandler();
    if (handler.cppHandler)
        handler.cppHandler(handler.context, failure, message);
    else if (handler.cHandler)
        handler.cHandler(handler.context, static_cast<orvelan_failure>(failure), message);
}

} // namespace orvelan

extern "C" void orvelan_set_message_handler(orvelan_message_handler handler, void* context)
{
    orvelan::install({handler, nullptr, context});
}
