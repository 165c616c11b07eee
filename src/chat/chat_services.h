#pragma once
// What the chat commands reach the outside world through. The real ones by default; tests put
// fakes in their place.
#include <chrono>
#include <memory>

#include "chat/chat_relay.h"
#include "chat/key_store.h"
#include "platform/credentials.h"

namespace mewlark::chat {

struct ChatServices {
    ClientFactory make_client;  // empty: the real HTTPS client
    std::chrono::milliseconds connect_timeout{15000};
    std::chrono::milliseconds total_timeout{90000};
    std::shared_ptr<platform::credentials::Store> store;  // empty: the system's store, made on first use
    KeyPatience key_patience;
};

// The services in force, with the real client filled in when none was given.
ChatServices chat_services();
// The key entry's jobs over the credential store in force; the system's store is made on first use.
std::shared_ptr<KeyJobs> key_jobs();
void set_chat_services(ChatServices services);

}  // namespace mewlark::chat
