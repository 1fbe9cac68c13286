// The redistributable task writing the installer its setup package carries
// and starting it: packages of every shape written by the package writer,
// and damaged ones that must end with a message, never hang, and leave no file.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <aclapi.h>
#include <sddl.h>

#include "files.h"
#include "importpatch.h"
#include "package.h"
#include "prereqsupport.h"

namespace {

// The second message box of a failed run, in the "title|text" form that runinstall records, so one
// comparison checks both. The title is the project name that tasknode gives the root.
const char saveerror[] = "Prereq Demo|Cannot Save Executable";
const char runerror[] = "Prereq Demo|Cannot Run Executable";

// Bytes that look random but are the same on each call, so a failure can be repeated and a shorter
// pattern is a prefix of a longer one. The multiplication wraps at 32 bits by the rules for
// unsigned numbers. The top byte is taken because the low bits of such a generator repeat after
// short cycles; the first x is 3554416254, which gives the byte 0xD3.
std::string pattern(size_t length)
{
    std::string bytes(length, '\0');
    uint32_t x = 12345;
    for (char& b : bytes) {
        x = x * 1103515245u + 12345u;
        b = static_cast<char>(x >> 24);
    }
    return bytes;
}

// The installer as the task wrote it: in a run folder of its own inside the
// temporary folder ("prereq-" and sixteen hexadecimal digits).
std::string writtenfile(const std::string& temp, const std::string& name)
{
    for (const std::string& entry : listfolder(temp)) {
        const std::string path = temp + "\\" + entry + "\\" + name;
        // 7 characters of prefix and 16 digits make 23. rfind with start 0 matches only at the
        // beginning of the name.
        if (entry.size() == 23 && entry.rfind("prereq-", 0) == 0 && exists(path)) return path;
    }
    // The tests create no folder of this name, so a missing installer shows as a failed wait or
    // comparison in the caller, with the reason readable in the path.
    return temp + "\\(no run folder)\\" + name;
}

// Removes a run folder once its installer has ended and can be deleted.
void removerun(const std::string& written)
{
    // Everything before the last backslash is removed, so the path must lie inside a run folder: a
    // file directly in the temporary folder would take that whole folder with it.
    const std::string run = written.substr(0, written.find_last_of('\\'));
    // Windows refuses to delete a program that is still running. The loop tries 100 times with 50
    // ms between, about 5 seconds, and then gives up without failing the test.
    for (int i = 0; i < 100 && exists(run); ++i) {
        removetree(run);
        if (exists(run)) Sleep(50);
    }
}

// Where the payload lies: the offset is that of its first chunk header, and the size is the one
// the writer reported. Tests change copies of these to point the task elsewhere.
struct packed {
    std::string package;
    uint32_t offset = 0, size = 0;
};

// Writes one file (after a leading file, so its offset is not 0) into a package.
packed makepackage(const std::string& folder, const std::string& bytes, bool compressed, uint32_t chunk)
{
    writefile(folder + "\\lead.bin", "lead");
    writefile(folder + "\\payload.bin", bytes);
    packed p;
    p.package = folder + "\\setup.pkg";
    packagewriter writer(chunk);
    std::string error;
    uint32_t leadoffset = 0, leadsize = 0;
    // The calls must run in this order, and && stops at the first failure, so error still holds
    // that call's message. EXPECT is used because ASSERT cannot stand in a function that returns a
    // value.
    EXPECT_TRUE(writer.open(p.package, error) && writer.addfile(folder + "\\lead.bin", false, leadoffset, leadsize, error) &&
                writer.addfile(folder + "\\payload.bin", compressed, p.offset, p.size, error) && writer.close(error))
        << error;
    return p;
}

// Packages go to one folder and the task's output to the other, so a listing of temp shows only
// what the task left there.
class Extraction : public testing::Test {
protected:
    void SetUp() override
    {
        // A failed ASSERT in SetUp keeps the test body from running, so the tests can rely on the
        // library, zlib and the marker program.
        ASSERT_TRUE(parvane) << "Parvane.dll";
        ASSERT_TRUE(zlibmodule()) << "zlib1.dll beside the tests";
        ASSERT_FALSE(markerprogram().empty());
        folder = freshfolder("prereq-extract");
        temp = freshfolder("prereq-extract-temp");
    }
    void TearDown() override
    {
        removetree(folder);
        removetree(temp);
    }
    // Install over a node located in the package, answering the question with OK.
    installrun install(const char* name, const packed& p, bool compressed, uint32_t size,
                       const std::function<void(setuprun&)>& adjust = nullptr)
    {
        tasknode n(name);
        // With the key absent the task asks its question, and OK leads on to the extraction. A
        // present key would end Install with success before the package was read.
        n.node->properties.setstring("Key", absentkey);
        n.node->offset = p.offset;
        n.node->size = size;
        n.node->compressed = compressed ? 1 : 0;
        setuprun setup(p.package, temp, zlibmodule());
        // Runs after the constructor has filled the record and before Install reads it, so a test
        // can overwrite single fields. The setup object has to live through the call, because the
        // context points into its record.
        if (adjust) adjust(setup);
        return runinstall(parvane, *n.node, setup.context, IDOK);
    }

    const tasklibrary& parvane = builttask("Parvane.dll");
    std::string folder, temp;
};

TEST_F(Extraction, EveryShapeOfPackageGivesTheInstallerByteForByteAndStartsIt)
{
    const size_t program = markerprogram().size();
    // For a program of 10000 bytes, the exact fill pads 4096 - 1808 = 2288 bytes and gives 12288,
    // three whole chunks; the outer % 4096 turns a padding of 4096 into 0 when the program already
    // fills its chunks. The last case pads 65536 - 10000 + 1 = 55537 bytes and gives 65537, one
    // full chunk and a single byte.
    const struct {
        const char* name;
        bool compressed;
        uint32_t chunk;
        size_t padding;  // bytes after the program, to shape the last chunk
    } cases[] = {
        {"stored, one chunk", false, 1u << 24, 100},
        {"compressed, one chunk", true, 1u << 24, 100},
        {"stored, many chunks, the last one short", false, 4096, 1234},
        {"compressed, many chunks, the last one short", true, 4096, 1234},
        {"compressed, chunks that fill the file exactly", true, 4096, (4096 - program % 4096) % 4096},
        {"compressed, a last chunk of one byte", true, 65536, 65536 - program % 65536 + 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The program comes first because Windows still starts an executable that has extra bytes
        // after its image.
        const std::string bytes = markerprogram() + pattern(c.padding);
        const packed p = makepackage(folder, bytes, c.compressed, c.chunk);
        const installrun run = install("Demo Runtime", p, c.compressed, p.size);
        const std::string written = writtenfile(temp, "Demo Runtime.exe");
        EXPECT_EQ(run.result, 1);
        // The only box is the question; a second one would be an error message.
        EXPECT_EQ(run.boxes.size(), 1u);
        EXPECT_TRUE(run.quit);
        EXPECT_TRUE(waitforfile(written + ".ran", 10000)) << "the installer was not started";
        // Compared inside EXPECT_TRUE, so that a difference does not print two whole executables.
        EXPECT_TRUE(readfile(written) == bytes) << "the written installer differs";
        DeleteFileA((written + ".ran").c_str());
        // The next case writes the same file name, and writtenfile returns the first folder that
        // matches, so a folder left behind could be taken for the new one.
        removerun(written);
    }
}

TEST_F(Extraction, AnEmptyFileIsOneEmptyChunkAndASizeReachedMidChunkKeepsTheWholeChunk)
{
    for (bool compressed : {false, true}) {
        SCOPED_TRACE(compressed ? "compressed" : "stored");
        // Empty: written, but the shell cannot start an empty program.
        packed p = makepackage(folder, "", compressed, 4096);
        installrun run = install("Empty", p, compressed, p.size);
        EXPECT_EQ(run.result, 0);
        EXPECT_EQ(run.boxes.size(), 2u);
        // EXPECT does not stop the test, so the count is checked again before the second box is
        // read.
        if (run.boxes.size() == 2) { EXPECT_EQ(run.boxes[1], runerror); }
        // The file stays after the failed start. Comparing with an optional keeps a file without
        // content apart from no value at all.
        EXPECT_EQ(filebytes(writtenfile(temp, "Empty.exe")), std::optional<std::string>(""));
        removerun(writtenfile(temp, "Empty.exe"));

        // A size inside the first chunk, or 0: that chunk is written whole, and no more.
        const std::string bytes = markerprogram() + pattern(5000);
        // The first chunk holds the whole program and 4096 pattern bytes, so it can be started on
        // its own. The other 5000 - 4096 = 904 bytes form a second chunk that must not be written.
        p = makepackage(folder, bytes, compressed, static_cast<uint32_t>(markerprogram().size() + 4096));
        // Both sizes are reached within the first chunk: 0 must not mean that nothing is written,
        // and 10 must not cut the chunk.
        for (uint32_t size : {0u, 10u}) {
            run = install("Cut", p, compressed, size);
            EXPECT_EQ(run.result, 1);
            const std::string written = writtenfile(temp, "Cut.exe");
            EXPECT_TRUE(waitforfile(written + ".ran", 10000));
            EXPECT_TRUE(readfile(written) == bytes.substr(0, markerprogram().size() + 4096));
            DeleteFileA((written + ".ran").c_str());
            removerun(written);
        }
    }
}

TEST_F(Extraction, TheSecondPackagePathServesWhenTheSelectorIsZero)
{
    const std::string bytes = markerprogram();
    const packed p = makepackage(folder, bytes, true, 65536);
    // Reverses what the setuprun constructor set: the package moves to the second path and the
    // first names a missing file, so the installer can only start if the selector is obeyed.
    const installrun run = install("Second", p, true, p.size, [&](setuprun& setup) {
        auto& fields = *reinterpret_cast<setuprecordfields*>(setup.record.data());
        lstrcpynA(fields.packagepath2, p.package.c_str(), sizeof fields.packagepath2);
        lstrcpynA(fields.packagepath1, "C:\\not-the-package.pkg", sizeof fields.packagepath1);
        fields.packageselector = 0;
    });
    EXPECT_EQ(run.result, 1);
    EXPECT_TRUE(waitforfile(writtenfile(temp, "Second.exe") + ".ran", 10000));
}

// Overwrites four bytes in place, lowest byte first; they must already exist. 4097 is 0x1001 and
// becomes 01 10 00 00.
void putu32(std::string& bytes, size_t at, uint32_t value)
{
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i));
}

TEST_F(Extraction, DamagedPackagesEndWithTheMessageAndLeaveNoFile)
{
    const std::string bytes = markerprogram() + pattern(3000);
    const packed good = makepackage(folder, bytes, true, 4096);
    const std::string compressedpackage = readfile(good.package);
    // Two bytes of the packed length are enough, since a chunk of 4096 bytes stays far below 65536
    // when packed. The casts keep a byte above 0x7F from becoming negative; 34 12 reads as 0x1234,
    // 4660.
    const uint32_t firstpacked = static_cast<uint32_t>(
        static_cast<unsigned char>(compressedpackage[good.offset + 4]) |
        static_cast<unsigned char>(compressedpackage[good.offset + 5]) << 8);
    // A header takes 12 bytes: the unpacked length at 0, the packed length at 4 and the CRC at 8.
    // The packed data follows, and then the next header. The content has to be longer than 4096
    // bytes for a second chunk to exist.
    const size_t second = good.offset + 12 + firstpacked;  // the second chunk's header

    // The function changes a copy of the package, and may move offset and size to chunks it
    // appends.
    struct damage {
        const char* name;
        bool compressed;
        std::function<void(std::string& package, uint32_t& offset, uint32_t& size)> apply;
    };
    const damage cases[] = {
        {"cut inside the second chunk's data", true,
         [&](std::string& pkg, uint32_t&, uint32_t&) { pkg.resize(second + 12 + 10); }},
        {"cut inside a chunk header", true, [&](std::string& pkg, uint32_t&, uint32_t&) { pkg.resize(second + 5); }},
        {"offset past the end", true, [&](std::string& pkg, uint32_t& offset, uint32_t&) {
             offset = static_cast<uint32_t>(pkg.size() + 100);
         }},
        {"CRC mismatch", true, [&](std::string& pkg, uint32_t&, uint32_t&) { pkg[second + 8] ^= 1; }},
        {"a chunk announcing more than it unpacks to", true,
         [&](std::string& pkg, uint32_t&, uint32_t&) { putu32(pkg, second, 4097); }},
        {"damaged zlib data", true, [&](std::string& pkg, uint32_t&, uint32_t&) { pkg[second + 12 + 3] ^= 0x55; }},
        {"a packed length past the end", true,
         [&](std::string& pkg, uint32_t&, uint32_t&) { putu32(pkg, second + 4, 0x7FFFFFFF); }},
        {"stored: a data length past the end", false, [&](std::string& pkg, uint32_t& offset, uint32_t& size) {
             // Taken before anything is appended, so it is the position of the new header. That
             // header announces 100 bytes, but only the 5 of "short" follow.
             offset = static_cast<uint32_t>(pkg.size());
             size = 100;
             pkg += std::string(12, '\0') + "short";
             putu32(pkg, offset, 100);
         }},
        {"stored: a run of empty chunks", false, [&](std::string& pkg, uint32_t& offset, uint32_t& size) {
             // A thousand headers of zeros, 12000 bytes, whose chunks bring the total no nearer to
             // the 10 bytes asked for. The task has to end with the message and not go on waiting
             // for the size to be reached.
             offset = static_cast<uint32_t>(pkg.size());
             size = 10;
             pkg += std::string(12 * 1000, '\0');
         }},
        {"compressed: an empty chunk before the size", true, [&](std::string& pkg, uint32_t& offset, uint32_t& size) {
             offset = static_cast<uint32_t>(pkg.size());
             size = 10;
             pkg += std::string(12 * 1000, '\0');
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from the intact package and its offsets, so damage does not add up from
        // one case to the next.
        std::string package = compressedpackage;
        packed p = good;
        c.apply(package, p.offset, p.size);
        p.package = folder + "\\damaged.pkg";
        writefile(p.package, package);
        const installrun run = install("Damaged", p, c.compressed, p.size);
        EXPECT_EQ(run.result, 0);
        EXPECT_EQ(run.boxes.size(), 2u);
        if (run.boxes.size() == 2) { EXPECT_EQ(run.boxes[1], saveerror); }
        EXPECT_TRUE(run.quit);
        EXPECT_FALSE(exists(temp + "\\Damaged.exe"));
    }
}

TEST_F(Extraction, WhatTheSetupLacksOrAnUnsafeNameIsCannotSave)
{
    const packed p = makepackage(folder, markerprogram(), true, 65536);
    HMODULE kernel = GetModuleHandleA("kernel32.dll");  // loaded, but without zlib's exports
    // A temporary folder of 40 characters gives a name of 215, and 40 + 1 + 215 + 4 = 260 leaves
    // no room for the closing null. The folder path must be shorter than 231 characters, or the
    // unsigned subtraction for the next name wraps or leaves nothing to shorten.
    const std::string longname(260 - temp.size() - 5, 'n');  // one byte too many with "\" and ".exe"
    // With the run folder (a backslash, "prereq-" and sixteen digits) the longest name that fits is shorter.
    const std::string toolongforthefolder(260 - temp.size() - 5 - 24, 'n');
    const struct {
        const char* name;
        std::string nodename;
        std::function<void(setuprun&)> adjust;
    } cases[] = {
        {"no zlib exports", "Runtime", [&](setuprun& s) {
             reinterpret_cast<setuprecordfields*>(s.record.data())->compressionmodule = kernel;
         }},
        {"no zlib module", "Runtime", [&](setuprun& s) {
             reinterpret_cast<setuprecordfields*>(s.record.data())->compressionmodule = nullptr;
         }},
        {"no setup record", "Runtime", [&](setuprun& s) { s.context.setuprecord = nullptr; }},
        {"package missing", "Runtime", [&](setuprun& s) {
             lstrcpynA(reinterpret_cast<setuprecordfields*>(s.record.data())->packagepath1, (folder + "\\none.pkg").c_str(),
                       260);
         }},
        {"a name climbing out", "..\\escape", nullptr},
        {"a name with a slash", "sub/escape", nullptr},
        {"a name with a drive", "C:escape", nullptr},
        {"the parent folder", "..", nullptr},
        {"an empty name", "", nullptr},
        {"a path too long for 260 bytes", longname, nullptr},
        {"a path too long with the run folder", toolongforthefolder, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const installrun run = install(c.nodename.c_str(), p, true, p.size, c.adjust);
        EXPECT_EQ(run.result, 0);
        EXPECT_EQ(run.boxes.size(), 2u);
        if (run.boxes.size() == 2) { EXPECT_EQ(run.boxes[1], saveerror); }
        EXPECT_TRUE(run.quit);
        // Not even an empty run folder may remain. This also catches "..\escape" resolved from a
        // run folder, which would land in temp itself.
        EXPECT_TRUE(listfolder(temp).empty());
        // The same name resolved from the temporary folder would land one level above it, where
        // the listing does not look.
        EXPECT_FALSE(exists(temp + "\\..\\escape.exe"));
    }
    // The longest name that fits is written.
    const std::string fits = toolongforthefolder.substr(1);
    // The marker file is not waited for: ".ran" would bring the path to 263 characters, past
    // MAX_PATH.
    const installrun run = install(fits.c_str(), p, true, p.size);
    EXPECT_TRUE(readfile(writtenfile(temp, fits + ".exe")) == markerprogram());
    for (const std::string& box : run.boxes) EXPECT_NE(box, saveerror);
}

// Another process of the same user watches the temporary folder and tries,
// from the moment the installer appears until it was started, to put its own
// program in its place: by copying over it, by renaming onto it, by deleting
// it first, or by renaming its folder away. Only the package's installer runs.
TEST_F(Extraction, NobodyCanReplaceTheInstallerBeforeItStarts)
{
    const std::string planted = folder + "\\planted.exe";
    ASSERT_TRUE(CopyFileA((bindir() + "prereq_planted.exe").c_str(), planted.c_str(), FALSE));
    // Stored in small chunks, the padding alone adds about 49 of them, which lengthens the time in
    // which the file is being written.
    const packed p = makepackage(folder, markerprogram() + pattern(200000), false, 4096);
    for (int attempt = 0; attempt < 3; ++attempt) {
        SCOPED_TRACE("run " + std::to_string(attempt + 1));
        std::atomic<bool> done{false};
        std::atomic<int> replaced{0};
        std::thread attacker([&] {
            const std::string staged = folder + "\\staged.exe";
            while (!done) {
                // Wherever the installer is: in the temporary folder or one level down.
                std::vector<std::string> places = {temp + "\\Raced.exe"};
                for (const std::string& entry : listfolder(temp)) places.push_back(temp + "\\" + entry + "\\Raced.exe");
                for (const std::string& target : places) {
                    if (GetFileAttributesA(target.c_str()) == INVALID_FILE_ATTRIBUTES) continue;
                    if (CopyFileA(planted.c_str(), target.c_str(), FALSE)) ++replaced;
                    // Copied anew in each round, because a rename that succeeds uses the staged
                    // file up.
                    CopyFileA(planted.c_str(), staged.c_str(), FALSE);
                    if (MoveFileExA(staged.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) ++replaced;
                    // TRUE makes the copy fail if the file exists, so this counts only when the
                    // deletion really freed the name.
                    if (DeleteFileA(target.c_str()) && CopyFileA(planted.c_str(), target.c_str(), TRUE)) ++replaced;
                    const std::string run = target.substr(0, target.find_last_of('\\'));
                    // The temporary folder itself is left alone. After a run folder was moved, a
                    // new one is made under the old name, so that the planted file lies at the
                    // path the task knows.
                    if (run != temp && MoveFileA(run.c_str(), (run + "-moved").c_str())) {
                        CreateDirectoryA(run.c_str(), nullptr);
                        if (CopyFileA(planted.c_str(), target.c_str(), FALSE)) ++replaced;
                    }
                }
            }
        });
        const installrun run = install("Raced", p, false, p.size);
        // Set before join, since the thread loops until it sees the flag. The thread uses this
        // round's variables by reference and must have ended before they go.
        done = true;
        attacker.join();
        // Whatever the attempts did, the planted program never ran.
        Sleep(500);
        bool plantedran = false;
        std::vector<std::string> places = {temp};
        // The listing includes run folders renamed to "-moved", as a program started there leaves
        // its marker there.
        for (const std::string& entry : listfolder(temp)) places.push_back(temp + "\\" + entry);
        for (const std::string& place : places)
            if (exists(place + "\\Raced.exe.planted")) plantedran = true;
        // A replacement in the moment between writing and holding is found
        // by the read-back and ends as "Cannot Save Executable"; it never runs.
        EXPECT_FALSE(plantedran) << "another program ran in the installer's place (" << replaced.load()
                                 << " replacements)";
        // Success is not required, because a run that noticed a replacement may end with the save
        // error. If Install reports success, though, the package's own program must have run.
        if (run.result == 1) {
            const std::string written = writtenfile(temp, "Raced.exe");
            EXPECT_TRUE(waitforfile(written + ".ran", 10000)) << "the installer was not started";
        }
        // The "x" is only a dummy file name for removerun to cut off.
        for (const std::string& entry : listfolder(temp)) removerun(temp + "\\" + entry + "\\x");
        DeleteFileA((temp + "\\Raced.exe").c_str());
        DeleteFileA((temp + "\\Raced.exe.ran").c_str());
        DeleteFileA((temp + "\\Raced.exe.planted").c_str());
        if (plantedran) break;
    }
}

// The entries of a DACL, one line each: "SID rights flags" (flags in hex),
// with "protected" first when it inherits nothing.
std::vector<std::string> describe(PSECURITY_DESCRIPTOR security)
{
    std::vector<std::string> lines;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    if (!security || !GetSecurityDescriptorControl(security, &control, &revision) ||
        !GetSecurityDescriptorDacl(security, &present, &dacl, &defaulted) || !present || !dacl)
        return {"(no DACL)"};
    if (control & SE_DACL_PROTECTED) lines.push_back("protected");
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* entry = nullptr;
        if (!GetAce(dacl, i, &entry)) continue;
        const ACE_HEADER* header = static_cast<const ACE_HEADER*>(entry);
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) {
            lines.push_back("ACE of type " + std::to_string(header->AceType));
            continue;
        }
        const ACCESS_ALLOWED_ACE* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
        char* sid = nullptr;
        ConvertSidToStringSidA(const_cast<DWORD*>(&allowed->SidStart), &sid);
        char line[160];
        std::snprintf(line, sizeof line, "%s %08lx %02x", sid ? sid : "?", allowed->Mask,
                      static_cast<unsigned>(header->AceFlags));
        LocalFree(sid);
        lines.push_back(line);
    }
    return lines;
}

// The security each folder Parvane.dll makes is asked for with.
std::vector<std::vector<std::string>> askedfolders;
BOOL WINAPI recordedcreatedirectory(LPCSTR path, LPSECURITY_ATTRIBUTES attributes)
{
    askedfolders.push_back(attributes ? describe(attributes->lpSecurityDescriptor) : std::vector<std::string>{"(inherited)"});
    return CreateDirectoryA(path, attributes);
}

// This process's token: elevated, and its user.
bool elevated(std::string& user)
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
    TOKEN_ELEVATION elevation = {};
    BYTE owner[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
    DWORD size = 0;
    char* sid = nullptr;
    const bool yes = GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size) &&
                     elevation.TokenIsElevated;
    if (GetTokenInformation(token, TokenUser, owner, sizeof owner, &size) &&
        ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(owner)->User.Sid, &sid)) {
        user = sid;
        LocalFree(sid);
    }
    CloseHandle(token);
    return yes;
}

// The setup runs elevated: the installer's folder in the user's temporary
// folder must not let the user's processes that are not elevated put a
// library beside it (the user, and the owner, who may be the user, only
// read), and inherits nothing from the temporary folder.
TEST_F(Extraction, AnElevatedSetupWritesTheInstallerIntoAFolderOnlyAdministratorsCanChange)
{
    std::string user;
    const bool admin = elevated(user);
    const packed p = makepackage(folder, markerprogram(), false, 1u << 24);
    askedfolders.clear();
    installrun run;
    {
        importpatch patch(parvane.module(), "CreateDirectoryA", &recordedcreatedirectory);
        ASSERT_TRUE(patch) << "Parvane.dll does not import CreateDirectoryA";
        run = install("Guarded Runtime", p, false, p.size);
    }
    const std::string written = writtenfile(temp, "Guarded Runtime.exe");
    EXPECT_EQ(run.result, 1);
    EXPECT_TRUE(waitforfile(written + ".ran", 10000)) << "the installer was not started";
    const std::string run_folder = written.substr(0, written.find_last_of('\\'));
    const std::vector<std::string> expected =
        admin ? std::vector<std::string>{"protected", "S-1-5-18 001f01ff 03", "S-1-5-32-544 001f01ff 03",
                                         user + " 001200a9 03", "S-1-3-4 001200a9 03"}
              : std::vector<std::string>{"(inherited)"};
    ASSERT_EQ(askedfolders.size(), 1u);
    EXPECT_EQ(askedfolders[0], expected) << (admin ? "elevated" : "not elevated");

    // Read back as the system keeps it. Wine 8 keeps no DACL of a file (it
    // answers one made from the Unix permissions, never protected), so there
    // the read-back shows only that much.
    PSECURITY_DESCRIPTOR kept = nullptr;
    ASSERT_EQ(GetNamedSecurityInfoA(run_folder.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                    nullptr, nullptr, &kept),
              static_cast<DWORD>(ERROR_SUCCESS));
    const std::vector<std::string> back = describe(kept);
    LocalFree(kept);
    const bool keepsdacls = !back.empty() && back[0] == "protected";
    if (admin && keepsdacls) {
        EXPECT_EQ(back, expected);
    }
    if (!keepsdacls) std::printf("note: this system keeps no DACL of its own for a file; read back: %zu entries\n", back.size());
    DeleteFileA((written + ".ran").c_str());
    removerun(written);
}

}  // namespace
