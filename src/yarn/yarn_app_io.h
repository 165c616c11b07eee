#pragma once
// The yarn host's seam served by the shell (windows, events) and the platform desktop (pointer,
// click-through, minimised state, monitors).
#include <memory>

#include "platform/desktop.h"
#include "yarn/yarn_io.h"

namespace mewlark {

class AppYarnIo final : public YarnIo {
public:
    // A borrowed desktop belongs to the calling thread (the cursor poller); window geometry is
    // then read on it, so the poller waits on the event loop as little as it can. Without one,
    // a connection of this io's own is opened on first need.
    explicit AppYarnIo(shell::App app, platform::Desktop* borrowed = nullptr);
    ~AppYarnIo() override;

    std::unique_ptr<YarnWindow> window(const std::string& label) override;
    base::Result<std::unique_ptr<YarnWindow>> create_window(const shell::WindowSpec& spec) override;
    base::Result<std::vector<MonitorArea>> monitor_areas(YarnWindow& through) override;
    MouseSample sample_mouse() override;
    base::Result<void> emit(const std::string& event, std::string payload_json) override;
    MonotonicTime now() override;

    platform::Desktop& desktop();
    bool geometry_from_desktop() const { return borrowed_ != nullptr; }
    // The poller reads the pointer once per cycle; the feed's sample is that read.
    void sample_from(const base::Result<platform::PointerState>* read) { pointer_read_ = read; }

private:
    std::unique_ptr<YarnWindow> wrap(shell::Window w);

    shell::App app_;
    platform::Desktop* borrowed_;
    std::unique_ptr<platform::Desktop> own_;
    const base::Result<platform::PointerState>* pointer_read_ = nullptr;
};

}  // namespace mewlark
