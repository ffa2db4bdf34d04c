// Where the conversation is kept beyond the process. An agent whose run keeps a session holds
// one; the session module implements it, and the agent reaches its session only through it.
#pragma once

#include "agent/message.h"

namespace vesk {

class ConversationLog {
public:
    virtual ~ConversationLog() = default;

    // Records one message (its timestamp already set) as the next entry of the conversation.
    // A failed write is the log's own to report and retry; the conversation goes on.
    virtual void recordMessage(const Message& message) = 0;

protected:
    ConversationLog() = default;
    ConversationLog(const ConversationLog&) = default;
    ConversationLog& operator=(const ConversationLog&) = default;
};

} // namespace vesk
