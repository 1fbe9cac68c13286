// The setup package's chunks: what the writer stores and how the reader
// copes with damaged packages.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "package.h"

namespace {

namespace fs = std::filesystem;
using bytes = std::vector<unsigned char>;

// Handed to the reader as pointers, which lets the last test pass an empty set and see what a
// reader without zlib reports.
const zlibfunctions zlib{&::uncompress, &::crc32};

// Puts four bytes together with the lowest first, so 4, 0, 0, 0 reads as 4. The top byte is
// widened to unsigned before its shift, because a byte of 0x80 or more shifted by 24 does not fit
// a signed int. at() throws past the end instead of reading on.
uint32_t u32at(const bytes& b, size_t at)
{
    return b.at(at) | b.at(at + 1) << 8 | b.at(at + 2) << 16 | static_cast<uint32_t>(b.at(at + 3)) << 24;
}

// Same byte order as u32at. It overwrites four bytes in place and does not grow the vector.
void putu32(bytes& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i) b.at(at + i) = static_cast<unsigned char>(v >> (8 * i));
}

// Repeatable text of exactly n bytes: "row 0;row 31;row 62;row 93;row 27;" and so on, cut wherever
// n falls, even inside a row. The numbers start over after 97 rows, or 669 bytes, so consecutive
// chunks of 1000 bytes begin at different places in the cycle and a mixed-up order would show.
std::string content(size_t n)
{
    std::string s;
    for (size_t i = 0; s.size() < n; ++i) s += "row " + std::to_string(i * 31 % 97) + ";";
    s.resize(n);
    return s;
}

// Owns one folder under the test temp directory, with the source files and setup.pkg in it, and
// deletes it at the end of its life. The folder's name depends on the tag alone, so two live
// objects must not share a tag.
class packagefile {
public:
    explicit packagefile(const std::string& tag) : dir_(fs::path(testing::TempDir()) / ("package_" + tag))
    {
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    ~packagefile() { fs::remove_all(dir_); }

    // Writes one package holding the given file contents; returns offset and size of each.
    std::vector<std::pair<uint32_t, uint32_t>> build(const std::vector<std::string>& files, bool compressed,
                                                     uint32_t chunksize)
    {
        packagewriter writer(chunksize);
        std::string error;
        EXPECT_TRUE(writer.open(path().string(), error)) << error;
        std::vector<std::pair<uint32_t, uint32_t>> placed;
        for (size_t i = 0; i < files.size(); ++i) {
            fs::path source = dir_ / ("source" + std::to_string(i));
            // The temporary stream closes at the end of this statement, so the source is complete
            // on disk before addfile reads it.
            std::ofstream(source, std::ios::binary) << files[i];
            uint32_t offset = 0, size = 0;
            EXPECT_TRUE(writer.addfile(source.string(), compressed, offset, size, error)) << error;
            placed.emplace_back(offset, size);
        }
        EXPECT_TRUE(writer.close(error)) << error;
        return placed;
    }

    fs::path path() const { return dir_ / "setup.pkg"; }

    bytes load() const
    {
        std::ifstream in(path(), std::ios::binary);
        return bytes(std::istreambuf_iterator<char>(in), {});
    }

    void store(const bytes& b) const
    {
        std::ofstream(path(), std::ios::binary).write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    }

    packageread read(uint32_t offset, uint32_t size, bool compressed, std::string& got,
                     const std::function<bool()>& accept = [] { return true; }) const
    {
        std::FILE* f = std::fopen(path().string().c_str(), "rb");
        EXPECT_NE(f, nullptr);
        got.clear();
        // The bytes are appended before accept is asked, so got also holds the piece that the sink
        // then refuses.
        packageread r = readpackagefile(f, offset, size, compressed, zlib, [&](const unsigned char* b, size_t n) {
            got.append(reinterpret_cast<const char*>(b), n);
            return accept();
        });
        std::fclose(f);
        return r;
    }

private:
    fs::path dir_;
};

TEST(package, chunk_headers_follow_the_format)
{
    packagefile p("headers");
    const std::string text = content(2500);
    auto placed = p.build({text, ""}, true, 1000);
    const bytes b = p.load();
    // Three compressed chunks of 1000, 1000 and 500 bytes, then one empty chunk for the empty file.
    size_t at = 0;
    size_t consumed = 0;
    for (uint32_t expected : {1000u, 1000u, 500u}) {
        ASSERT_EQ(u32at(b, at), expected);
        const uint32_t packed = u32at(b, at + 4);
        const std::string slice = text.substr(consumed, expected);
        // The CRC covers the chunk's unpacked bytes, not the zlib data behind the header.
        EXPECT_EQ(u32at(b, at + 8), crc32(0, reinterpret_cast<const Bytef*>(slice.data()), expected));
        std::string unpacked(expected, '\0');
        uLongf length = expected;
        EXPECT_EQ(uncompress(reinterpret_cast<Bytef*>(unpacked.data()), &length, b.data() + at + package_chunkheader, packed), Z_OK);
        EXPECT_EQ(unpacked, slice);
        at += package_chunkheader + packed;
        consumed += expected;
    }
    EXPECT_EQ(placed[1].first, at) << "the empty file's run starts right after the first one";
    EXPECT_EQ(u32at(b, at), 0u);
    EXPECT_EQ(u32at(b, at + 8), static_cast<uint32_t>(crc32(0, nullptr, 0)));

    packagefile stored("stored-headers");
    // Six bytes at chunk size 4 give chunks of 4 and 2. A stored chunk keeps zero in both the
    // packed length and the CRC field, as the expected bytes show.
    placed = stored.build({"abcdef"}, false, 4);
    const bytes s = stored.load();
    const bytes expected = {4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 'a', 'b', 'c', 'd',
                            2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 'e', 'f'};
    EXPECT_EQ(s, expected);
}

TEST(package, intact_runs_give_back_exactly_the_file)
{
    struct runcase {
        const char* name;
        size_t length;
        bool compressed;
        uint32_t chunksize;
        uint32_t chunks;
    };
    // The chunk count is the length divided by the chunk size, rounded up, but at least one: 2500
    // by 1000 gives 3, 2000 gives 2 without an empty chunk at the end, and 0 gives 1.
    const runcase cases[] = {
        {"stored, one chunk", 300, false, 1000, 1},
        {"stored, several chunks", 2500, false, 1000, 3},
        {"stored, exact multiple of the chunk size", 2000, false, 1000, 2},
        {"compressed, several chunks", 2500, true, 1000, 3},
        {"empty stored file still has one chunk", 0, false, 1000, 1},
        {"empty compressed file still has one chunk", 0, true, 1000, 1},
    };
    for (const runcase& c : cases) {
        packagefile p("intact");
        const std::string text = content(c.length);
        // A second file behind it must not be read into the first.
        auto placed = p.build({text, "next file"}, c.compressed, c.chunksize);
        std::string got;
        packageread r = p.read(placed[0].first, placed[0].second, c.compressed, got);
        EXPECT_TRUE(r.ok) << c.name << ": " << r.error;
        EXPECT_EQ(r.chunks, c.chunks) << c.name;
        EXPECT_EQ(got, text) << c.name;
        r = p.read(placed[1].first, placed[1].second, c.compressed, got);
        EXPECT_EQ(got, "next file") << c.name;
    }
}

// The size handed to the reader decides where the run ends, not the chunk: one chunk of ten bytes
// read with size 4 is a success and gives four bytes.
TEST(package, a_chunk_beyond_the_size_is_cut_at_the_size)
{
    packagefile p("overshoot");
    auto placed = p.build({"0123456789"}, false, 64);
    std::string got;
    packageread r = p.read(placed[0].first, 4, false, got);
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_EQ(got, "0123");
}

TEST(package, damaged_packages_are_reported_never_trusted)
{
    struct damagecase {
        const char* name;
        bool compressed;
        std::function<void(bytes&)> damage;
        int64_t offset;  // -1: the file's own offset
        int64_t size;    // -1: the file's own size
        const char* expected;
    };
    // The damage aims at fixed fields of chunk 1, which starts at byte 0: unpacked length at 0,
    // packed length at 4, CRC at 8. A full stored chunk takes 12 + 1000 bytes, hence chunk 2 at
    // byte 1012. The expected texts are fragments of the error, which leaves out numbers that
    // depend on the compression.
    const damagecase cases[] = {
        {"stored CRC field changed", true, [](bytes& b) { putu32(b, 8, u32at(b, 8) ^ 1); }, -1, -1,
         "chunk 1 at byte 0: CRC mismatch (stored "},
        {"zlib data damaged", true, [](bytes& b) { b.at(package_chunkheader + u32at(b, 4) - 1) ^= 0xFF; }, -1, -1,
         "chunk 1 at byte 0: the zlib data is damaged"},
        {"unpacked length larger than the data", true, [](bytes& b) { putu32(b, 0, u32at(b, 0) + 1); }, -1, -1,
         "unpacks to 1000 bytes, not the declared 1001"},
        {"absurd unpacked length", true, [](bytes& b) { putu32(b, 0, 0xFFFFFFF0u); }, -1, -1,
         "declares 4294967280 unpacked bytes from"},
        {"packed length beyond the package", true, [](bytes& b) { putu32(b, 4, 0x7FFFFFFF); }, -1, -1,
         "chunk 1 at byte 0: declares 2147483647 data bytes but only"},
        {"stored length beyond the package", false, [](bytes& b) { putu32(b, 0, 5000); }, -1, -1,
         "declares 5000 data bytes but only"},
        {"package cut inside the second chunk", true, [](bytes& b) { b.resize(u32at(b, 4) + package_chunkheader + 5); },
         -1, -1, "chunk 2 at byte "},
        {"package cut after the first chunk", false, [](bytes& b) { b.resize(package_chunkheader + 1000); }, -1, -1,
         "chunk 2 at byte 1012: the package ends inside the chunk header"},
        {"size larger than the run", false, [](bytes&) {}, -1, 100000, "the package ends inside the chunk header"},
        {"offset beyond the end", false, [](bytes&) {}, 1 << 20, -1, "offset 1048576 lies beyond the end of the package"},
        {"offset at the end", false, [](bytes&) {}, -2, -1, "chunk 1 at byte "},
    };
    for (const damagecase& c : cases) {
        packagefile p("damaged");
        auto placed = p.build({content(2500)}, c.compressed, 1000);
        bytes b = p.load();
        // The length before any damage; the case with offset -2 starts reading exactly there,
        // where no header is left.
        const size_t whole = b.size();
        c.damage(b);
        p.store(b);
        uint32_t offset = c.offset == -1 ? placed[0].first : c.offset == -2 ? static_cast<uint32_t>(whole) : static_cast<uint32_t>(c.offset);
        uint32_t size = c.size < 0 ? placed[0].second : static_cast<uint32_t>(c.size);
        std::string got;
        packageread r = p.read(offset, size, c.compressed, got);
        EXPECT_FALSE(r.ok) << c.name;
        EXPECT_NE(std::string(r.error).find(c.expected), std::string::npos) << c.name << ": " << r.error;
        // A failed read may already have handed out earlier chunks, but no more bytes than were
        // asked for.
        EXPECT_LE(got.size(), size) << c.name;
    }
}

TEST(package, a_failing_output_stops_the_read)
{
    packagefile p("sink");
    auto placed = p.build({content(3000)}, false, 1000);
    std::string got;
    int calls = 0;
    // The sink accepts the first chunk and refuses the second. The refused one is counted too, and
    // the last of the three chunks that 3000 bytes make is not reached.
    packageread r = p.read(placed[0].first, placed[0].second, false, got, [&] { return ++calls < 2; });
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.chunks, 2u);
    EXPECT_NE(std::string(r.error).find("the output could not be written"), std::string::npos) << r.error;
}

TEST(package, missing_zlib_functions_fail_compressed_runs_only)
{
    packagefile p("nozlib");
    auto placed = p.build({"abc"}, false, 1000);
    std::FILE* f = std::fopen(p.path().string().c_str(), "rb");
    ASSERT_NE(f, nullptr);
    auto sink = [](const unsigned char*, size_t) { return true; };
    EXPECT_TRUE(readpackagefile(f, placed[0].first, placed[0].second, false, zlibfunctions{}, sink).ok);
    // The same stored bytes are now declared compressed. The expected error shows that the missing
    // functions are reported, not the data.
    packageread r = readpackagefile(f, placed[0].first, placed[0].second, true, zlibfunctions{}, sink);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(std::string(r.error).find("uncompress and crc32 are not available"), std::string::npos);
    std::fclose(f);
}

}  // namespace
