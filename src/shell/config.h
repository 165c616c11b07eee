#pragma once
// What the shell is built from: product identity, window specs, grants, icon and the page table.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

struct ProductInfo {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::string package_name;
    std::string description;
};

// One window's creation settings. Sizes and positions are logical pixels.
struct WindowSpec {
    std::string label;
    std::string page;   // path inside the asset table, without the leading "/"
    std::string title;
    double width = 800;
    double height = 600;
    std::optional<std::pair<double, double>> position;
    bool center = false;
    bool create_at_start = false;
    bool visible = true;
    bool focus = true;
    bool focusable = true;
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    bool maximized = false;
    bool fullscreen = false;
    bool decorations = true;
    bool transparent = false;
    bool shadow = true;
    bool always_on_top = false;
    bool always_on_bottom = false;
    bool skip_taskbar = false;
    bool visible_on_all_workspaces = false;
    bool content_protected = false;
    bool file_drop = true;
    bool incognito = false;
    std::string owner;  // label of the owner window; empty for none
};

struct Capability {
    std::string identifier;
    std::vector<std::string> windows;     // label globs: '*' any run, '?' one character
    std::vector<std::string> operations;  // shell operation names
};

struct Icon {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> rgba;  // rows top to bottom, 4 bytes a pixel
};

// Read-only map from absolute page path ("/index.html") to Brotli-compressed bytes.
struct AssetEntry {
    std::string_view path;
    const unsigned char* data;
    std::size_t size;
};

class AssetTable {
public:
    AssetTable(const AssetEntry* entries, std::size_t count) : entries_(entries), count_(count) {}
    // Exact, case-sensitive lookup; the compressed bytes, or nullptr.
    const AssetEntry* find(std::string_view path) const;
    // Decompressed contents, or nothing for a missing path or a broken entry.
    std::optional<std::string> read(std::string_view path) const;
    std::size_t size() const { return count_; }
    const AssetEntry* begin() const { return entries_; }
    const AssetEntry* end() const { return entries_ + count_; }

    static std::string_view content_type(std::string_view path);

private:
    const AssetEntry* entries_;
    std::size_t count_;
};

struct AppContext {
    ProductInfo product;
    std::vector<WindowSpec> windows;
    std::string page_folder;                 // where the pages came from at build time
    std::vector<std::string> bundle_icons;
    Icon default_window_icon;
    bool inject_bridge = true;
    std::vector<Capability> capabilities;
    const AssetTable* assets = nullptr;
};

// Glob on window labels as the grants use it.
bool glob_match(std::string_view pattern, std::string_view text);
// Whether a window with this label may call the shell operation.
bool operation_allowed(const std::vector<Capability>& caps, std::string_view label,
                       std::string_view operation);

}  // namespace shell
