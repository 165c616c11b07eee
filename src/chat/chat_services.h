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

// The services in force, with the real client filled in when none was given.
ChatServices chat_services();
// The credential store in force; the system's is made on first use.
std::shared_ptr<platform::credentials::Store> credential_store();
void set_chat_services(ChatServices services);

}  // namespace mewlark::chat
