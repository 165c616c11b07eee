#pragma once
// What the chat commands reach the outside world through. The real ones by default; tests put
// fakes in their place.
#include <chrono>
#include <memory>

#include "chat/chat_relay.h"
#include "platform/credentials.h"

namespace mewlark::chat {

struct ChatServices {
    ClientFactory make_client;  // empty: the real HTTPS client
    std::chrono::milliseconds connect_timeout{15000};
    std::chrono::milliseconds total_timeout{90000};
    std::shared_ptr<platform::credentials::Store> store;  // empty: the system's store, made on first use
};

// The services in force, with the real ones filled in where none were given.
ChatServices chat_services();
void set_chat_services(ChatServices services);

}  // namespace mewlark::chat
