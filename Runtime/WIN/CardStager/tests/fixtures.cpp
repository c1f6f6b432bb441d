/*
 * Builds the inputs and checks that the CardStager tests share, and gives the test doubles their
 * out-of-line parts. make_archive lays out a 2048-byte header, a counted directory of 12-byte
 * records, then one 256-byte name slot plus the content for each entry. settings_entry and config
 * build entry contents. write_file, read_file and tree_of move files into and out of a temporary
 * folder. TempRoot points VEXA_ROOT at a fresh folder for its lifetime and puts the old value back
 * afterwards, and RecordingView replays scripted folder answers in order.
 */
#include "fixtures.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "vexa/text.hpp"

namespace cstest {

vexa::Bytes make_archive(const std::vector<Entry>& entries, uint8_t status, uint8_t tag)
{
    vexa::ByteBuilder b;
    // The header is 2048 bytes in all: tag, status, then 2046 filler bytes.
    b.u8(tag).u8(status).fill(std::byte{0x5A}, 2046);  // header bytes other than the two named
    b.le32(static_cast<uint32_t>(entries.size()));
    // Offsets count from the entry count, so the first name slot sits right after the count and
    // the directory; with two entries it is 4 + 2*12 = 28.
    uint32_t offset = 4 + static_cast<uint32_t>(entries.size()) * 12;
    for (const auto& e : entries) {
        // Each record holds the content size, a fixed filler word and the offset of the entry's
        // name slot.
        b.le32(static_cast<uint32_t>(e.content.size())).le32(0xDEADBEEF).le32(offset);
        // The next slot follows this name and content; 10 content bytes at offset 28 put the next
        // entry at 28 + 256 + 10 = 294.
        offset += 256 + static_cast<uint32_t>(e.content.size());
    }
    for (const auto& e : entries) {
        // Names are zero-padded to 256 bytes and longer names are cut, so a 256-byte name has no
        // terminating zero.
        vexa::Bytes name(256);
        std::copy_n(reinterpret_cast<const std::byte*>(e.name.data()), std::min<std::size_t>(e.name.size(), 256),
                    name.begin());
        b.put(name).put(vexa::as_bytes(e.content));
    }
    return b.take();
}

std::string config(const std::string& text) { return std::string(32, 'H') + text; }

std::string settings_entry(const std::u16string& model, const std::u16string& card_folder, uint16_t block)
{
    // The two 16-bit words at 0 and 2 hold the layout number 2 and the block offset. With the
    // default block 8, the model text starts at 718, the card folder at 904, and the buffer is
    // 1332 bytes long. The zero fill terminates both strings.
    vexa::Bytes c(block + 1308u + 16u, std::byte{0});
    vexa::store_le16(c, 0, 2);
    vexa::store_le16(c, 2, block);
    const auto m = vexa::encode_utf16le(model);
    std::copy(m.begin(), m.end(), c.begin() + block + 710);
    const auto f = vexa::encode_utf16le(card_folder);
    std::copy(f.begin(), f.end(), c.begin() + block + 896);
    return std::string(vexa::as_chars(c));
}

void write_file(const Path& p, std::string_view content)
{
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

std::string read_file(const Path& p)
{
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::vector<std::string> tree_of(const Path& root)
{
    std::vector<std::string> out;
    std::error_code ec;
    // Advancing with an error code makes an unreadable folder end the listing instead of throwing.
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const auto rel = fs::relative(it->path(), root).string();
        // Links are reported as links and never followed, so their targets' content does not
        // appear.
        if (it->is_symlink()) out.push_back(rel + " -> link");
        else if (it->is_directory()) out.push_back(rel + "/");
        else out.push_back(rel + "=" + read_file(it->path()));
    }
    // Sorting keeps comparisons independent of the order in which the directory is listed.
    std::sort(out.begin(), out.end());
    return out;
}

TempRoot::TempRoot()
{
    std::string tmpl = (fs::temp_directory_path() / "cardstager-XXXXXX").string();
    // mkdtemp rewrites the XXXXXX part inside tmpl's own buffer and returns that buffer.
    path_ = ::mkdtemp(tmpl.data());
    // The previous VEXA_ROOT is kept so the destructor can restore it, or remove the variable if
    // it was unset.
    if (const char* r = std::getenv("VEXA_ROOT")) had_root_ = true, old_root_ = r;
    ::setenv("VEXA_ROOT", path_.c_str(), 1);
}

TempRoot::~TempRoot()
{
    std::error_code ec;
    // The error-code overload keeps a failed cleanup from throwing out of the destructor.
    fs::remove_all(path_, ec);
    if (had_root_) ::setenv("VEXA_ROOT", old_root_.c_str(), 1);
    else ::unsetenv("VEXA_ROOT");
}

std::optional<std::string> RecordingView::choose_folder(const std::string& title)
{
    folder_titles.push_back(title);
    // With no scripted answers left, the result is what a cancelled dialog gives.
    if (folder_answers.empty()) return std::nullopt;
    auto a = folder_answers.front();
    folder_answers.pop_front();
    return a;
}

std::vector<int> RecordingView::ids() const
{
    std::vector<int> out;
    for (const auto& m : messages) out.push_back(m.id);
    return out;
}

}  // namespace cstest
