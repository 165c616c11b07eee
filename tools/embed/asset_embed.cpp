// Build-time tool: compresses every file under a folder with Brotli into a C++ table, or embeds
// one raw file as a byte array (--raw NAME FILE OUT).
#include <brotli/encode.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

// The file is read in binary mode, so the bytes come through exactly as stored.
static std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Each byte is first cast to unsigned char, so a byte such as 0xFF prints as 255 rather than as a
// negative number. A newline follows every 32 values, and the trailing comma is legal in a C++
// array initialiser.
static void write_bytes(std::ostream& out, const std::string& bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        out << static_cast<unsigned>(static_cast<unsigned char>(bytes[i])) << ',';
        if (i % 32 == 31) out << '\n';
    }
}

// Only the quote and the backslash are escaped, which is enough for a path placed inside a C++
// string literal.
static std::string escape(const std::string& s) {
    std::string r;
    for (char c : s) {
        if (c == '"' || c == '\\') r += '\\';
        r += c;
    }
    return r;
}

// Identical content is left untouched, so the file's modification time does not change and the
// build does not recompile it. On a write, the result reflects the stream's state afterwards.
static bool write_if_changed(const fs::path& out, const std::string& text) {
    if (fs::exists(out) && read_all(out) == text) return true;
    fs::create_directories(out.parent_path());
    std::ofstream f(out, std::ios::binary);
    f << text;
    return static_cast<bool>(f);
}

int main(int argc, char** argv) {
    // Raw mode emits the array and NAME_size with extern linkage, so other translation units can
    // declare and use them.
    if (argc == 5 && std::string(argv[1]) == "--raw") {
        std::string name = argv[2];
        std::string bytes = read_all(argv[3]);
        std::ostringstream out;
        out << "#include <cstddef>\nextern const unsigned char " << name << "[] = {\n";
        write_bytes(out, bytes);
        out << "};\nextern const std::size_t " << name << "_size = " << bytes.size() << ";\n";
        return write_if_changed(argv[4], out.str()) ? 0 : 1;
    }
    // A wrong argument count returns 2, which keeps it apart from the exit code 1 used for
    // compression or write failures.
    if (argc != 3) {
        std::cerr << "usage: asset_embed UI_DIR OUT.cpp | asset_embed --raw NAME FILE OUT.cpp\n";
        return 2;
    }
    fs::path root = argv[1];
    std::vector<fs::path> files;
    // Only regular files are collected; directories are walked but not embedded.
    for (auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file()) files.push_back(e.path());
    // Sorted by key so the table can be searched by halves.
    std::sort(files.begin(), files.end(), [&](const fs::path& a, const fs::path& b) {
        // Sorting uses the same forward-slash relative path that the keys are built from below, so
        // the table's entry order matches its key order.
        return fs::relative(a, root).generic_string() < fs::relative(b, root).generic_string();
    });

    std::ostringstream out;
    out << "#include \"shell/config.h\"\nnamespace {\n";
    std::vector<std::pair<std::string, std::size_t>> keys;
    for (std::size_t i = 0; i < files.size(); ++i) {
        std::string raw = read_all(files[i]);
        // If the bound comes back as 0, the input is too large for it to be computed, so a rough
        // capacity is used instead.
        std::size_t cap = BrotliEncoderMaxCompressedSize(raw.size());
        if (cap == 0) cap = raw.size() + 1024;
        std::string packed(cap, '\0');
        std::size_t packed_size = cap;
        if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                                   raw.size(), reinterpret_cast<const uint8_t*>(raw.data()),
                                   &packed_size, reinterpret_cast<uint8_t*>(packed.data()))) {
            std::cerr << "asset_embed: cannot compress " << files[i] << "\n";
            return 1;
        }
        packed.resize(packed_size);
        // Files are named by their sorted index, so file i here is the one that key i points to
        // below.
        out << "const unsigned char f" << i << "[] = {\n";
        write_bytes(out, packed);
        out << "};\n";
        // For example, root/art/cat.png becomes the key "/art/cat.png". The stored size is the
        // compressed size, not the raw size.
        keys.emplace_back("/" + fs::relative(files[i], root).generic_string(), packed_size);
    }
    out << "const shell::AssetEntry entries[] = {\n";
    for (std::size_t i = 0; i < keys.size(); ++i)
        out << "  {\"" << escape(keys[i].first) << "\", f" << i << ", " << keys[i].second << "},\n";
    // A C++ array cannot be empty, so one placeholder entry is written, but the table is still
    // given a size of 0.
    if (keys.empty()) out << "  {\"\", nullptr, 0},\n";
    out << "};\n}  // namespace\n"
        << "const shell::AssetTable& mewlark_assets() {\n"
        << "  static const shell::AssetTable table(entries, " << keys.size() << ");\n"
        << "  return table;\n}\n";
    // The second argument is the path of the generated source file.
    return write_if_changed(argv[2], out.str()) ? 0 : 1;
}
