// The file-system cache: entry paths, the stored header, round trips, stale and damaged entries, the
// disabled switch and the start-up folders.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "client/fscache.h"
#include "client/vfsmeta.h"
#include "contentmodules.h"
#include "platformlib/allocator/roalloc.h"
#include "platformlib/util/exception.h"
#include "platformlib/util/loggerinterface.h"
#include "support/bytes.h"

namespace fsCache = tavrix::fsCache;
namespace cvar = tavrix::cvar;
namespace fs = std::filesystem;

namespace {

using tavrix::test::putLe;
using tavrix::test::readLe;

// Runs makePath into a stack buffer of PATH_BUFFER_SIZE and returns a copy of the NUL-terminated
// result.
std::string pathOf(const char* key)
{
    char path[fsCache::PATH_BUFFER_SIZE];
    fsCache::makePath(key, path);
    return path;
}

// Every file below ./cache/, the folders left out.
std::vector<std::string> cacheFiles()
{
    std::vector<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator("cache"))
        if (!entry.is_directory())
            files.push_back(entry.path().string());
    return files;
}

class fsCacheTest : public tavrix::test::moduleTest {
protected:
    void SetUp() override
    {
        // Content version 5 is what init records in fsCache.lastContentVersion and what
        // version-dependent entries are checked against.
        start({tavrix::test::ALLOCATOR, tavrix::test::CVARS,
               {"content version 5", [] { tavrix::vfs::setLocalContentVersion(5); }, nullptr}});
    }
    // Before the settings stop: each test starts the cache itself.
    void TearDown() override { fsCache::final(); }

    // What get gave back; the buffer is checked for its NUL and freed.
    struct readBack {
        bool found;
        std::string data;
    };
    // maxSize defaults to UINT32_MAX, so reads are bounded only when a test passes a smaller size.
    static readBack read(const char* key, uint32_t maxSize = UINT32_MAX)
    {
        // Preset to a value get would not produce, so the size checked below is seen to come from
        // get.
        uint32_t size = 0xDEADu;
        char* data = static_cast<char*>(fsCache::get(key, &size, maxSize));
        if (!data)
            return {false, {}};
        // get puts a NUL one byte past the data, so the buffer can be read as text.
        EXPECT_EQ(data[size], '\0');
        readBack result{true, std::string(data, size)};
        // The buffer belongs to the caller and is released with rofree.
        rofree(data);
        return result;
    }
    // put's last argument marks the entry as depending on the content version.
    static void store(const char* key, const std::string& data, bool versionDependent)
    {
        fsCache::put(key, data.data(), uint32_t(data.size()), versionDependent);
    }
};

TEST(fsCachePath, keysMapToHashedNames)
{
    struct pathCase {
        const char* key;
        const char* path;
    };
    // Each path is ./cache/<folder>/<64 hex digits>_<8-character CRC field>. The CRC field is
    // right-aligned, with spaces in place of leading zeros, so the empty key's CRC of 0 gives
    // seven spaces then 0. In every case the folder is the field's last digit.
    const pathCase cases[] = {
        {"abc", "./cache/2/ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad_352441c2"},
        // CRC 0x04702df7: one leading zero nibble, one space.
        {"data/textures/t3.png", "./cache/7/8c1a495d4b3e4e9ca8c6a724dff427a6ce0901d4704f644a1765d87288d0b7bc_ 4702df7"},
        {"data/textures/t115.png", "./cache/4/e11abc37fcf708ea392603bd2accd7a813053a905f75ee82f1f4229ca8d59087_  2214c4"},
        {"", "./cache/0/e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855_       0"},
    };
    for (const pathCase& c : cases)
        EXPECT_EQ(pathOf(c.key), c.path) << "key '" << c.key << "'";
}

TEST_F(fsCacheTest, initMakesSixteenFoldersAndTracksTheContentVersion)
{
    fsCache::init();
    // One folder per hex digit, 0 to f.
    for (const char* digit : {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "a", "b", "c", "d", "e", "f"})
        EXPECT_TRUE(fs::is_directory(std::string("cache/") + digit)) << digit;
    EXPECT_TRUE(captured.contains("fsCache: Initialization -> Content Version Changed\n"));
    EXPECT_EQ(cvar::getInt("fsCache.lastContentVersion"), 5);

    // The second init finds the cvar already at 5, so no version change is logged.
    captured.clear();
    fsCache::init();
    EXPECT_FALSE(captured.contains("fsCache: Initialization -> Content Version Changed\n"));
}

TEST_F(fsCacheTest, aFileInPlaceOfAFolderIsFatal)
{
    // A plain file where folder 3 belongs makes folder creation fail. init then throws a
    // heap-allocated FatalErrorException, which the handler deletes.
    dir.write("cache/3", "not a folder");
    try {
        fsCache::init();
        FAIL() << "init went on without its folders";
    } catch (FatalErrorException* e) {
        EXPECT_STREQ(e->getMessage(), "fsCache Initialization Error\n\nDirectory Creation Failed.\n");
        delete e;
    }
}

TEST_F(fsCacheTest, entryFileHoldsTheHeaderThenTheData)
{
    fsCache::init();
    store("abc", "hello", true);
    const std::string file = dir.read(pathOf("abc"));
    // 40 header bytes followed by the 5 data bytes.
    ASSERT_EQ(file.size(), 45u);
    EXPECT_EQ(file.substr(0, 8), std::string("TVRXTMP\0", 8));
    EXPECT_EQ(file.substr(8, 4), std::string("\x01\x00\x00\x80", 4)); // version 1, depends on the content version
    // Offset 12 holds the length the header claims for the data; later cases rewrite it to claim
    // more than the file holds.
    EXPECT_EQ(readLe<uint32_t>(file, 12), 5u);
    EXPECT_EQ(readLe<uint32_t>(file, 16), 0x3610a686u); // CRC-32 of "hello"
    EXPECT_EQ(file.substr(20, 16), std::string(16, '\0'));
    EXPECT_EQ(readLe<uint32_t>(file, 36), 5u);
    EXPECT_EQ(file.substr(40), "hello");

    // Storing again without version dependence clears bytes 10 and 11, so the dependence flag is
    // the 0x80 in byte 11.
    store("abc", "hello", false);
    EXPECT_EQ(dir.read(pathOf("abc")).substr(10, 2), std::string(2, '\0'));
}

TEST_F(fsCacheTest, roundTripsReplaceAndLeaveNoTemporaryFiles)
{
    fsCache::init();
    // 13 bytes with NULs inside and at the end, so the stored length, not a terminator, bounds the
    // data.
    const std::string binary("\0\x01\xff payload \0", 13);
    store("data/textures/t3.png", binary, true);
    store("abc", "first", false);
    store("abc", "second, longer", false);

    EXPECT_TRUE(dir.exists(pathOf("data/textures/t3.png"))); // the name with a space
    readBack spaced = read("data/textures/t3.png");
    EXPECT_TRUE(spaced.found);
    EXPECT_EQ(spaced.data, binary);
    EXPECT_EQ(read("abc").data, "second, longer");
    EXPECT_FALSE(read("never stored").found);
    // Exactly two files: replacing "abc" left neither a second entry nor a temporary file behind.
    EXPECT_EQ(cacheFiles().size(), 2u);
}

TEST_F(fsCacheTest, emptyDataIsNotStored)
{
    fsCache::init();
    store("abc", "kept", false);
    // An empty put neither writes nor removes anything. The earlier "kept" entry stays, and
    // "empty" never gets a file.
    store("abc", "", false);
    store("empty", "", false);
    EXPECT_EQ(read("abc").data, "kept");
    EXPECT_FALSE(dir.exists(pathOf("empty")));
}

TEST_F(fsCacheTest, aNewerContentVersionDropsOnlyDependentEntries)
{
    fsCache::init();
    store("dependent", "old texture", true);
    store("independent", "still good", false);

    // Once init has seen version 6, the dependent entry is neither returned nor left on disk,
    // while the independent one still reads back.
    tavrix::vfs::setLocalContentVersion(6);
    fsCache::init();
    EXPECT_EQ(cvar::getInt("fsCache.lastContentVersion"), 6);
    EXPECT_FALSE(read("dependent").found);
    EXPECT_FALSE(dir.exists(pathOf("dependent")));
    EXPECT_EQ(read("independent").data, "still good");

    // A dependent entry stored under version 6 is returned again.
    store("dependent", "new texture", true);
    EXPECT_EQ(read("dependent").data, "new texture");
}

TEST_F(fsCacheTest, damagedEntriesAreNotReturned)
{
    struct damageCase {
        const char* name;
        std::function<void(std::string&)> damage;
        bool kept;
        bool logged;
    };
    // The stored file is 40 header bytes plus the 16 bytes of "a cached texture", so index 45 is a
    // data byte and flipping 0x20 changes one letter's case. That case, where the sizes agree and
    // the CRC does not, is the only one that logs an error. Files shorter than the 40-byte header
    // stay on disk, and every other damaged file is removed.
    const damageCase cases[] = {
        {"truncated data", [](std::string& f) { f.pop_back(); }, false, false},
        {"a byte beyond the data", [](std::string& f) { f.push_back('x'); }, false, false},
        {"39-byte file", [](std::string& f) { f.resize(39); }, true, false},
        {"empty file", [](std::string& f) { f.clear(); }, true, false},
        {"flipped data byte", [](std::string& f) { f[45] ^= 0x20; }, false, true},
        {"wrong magic", [](std::string& f) { f[7] = 'X'; }, false, false},
        {"format version 2", [](std::string& f) { f[8] = 2; }, false, false},
        {"header claiming 4 GiB", [](std::string& f) { putLe<uint32_t>(f, 12, 0xFFFFFFFFu); }, false, false},
        {"header claiming 4 GiB - 2", [](std::string& f) { putLe<uint32_t>(f, 12, 0xFFFFFFFEu); }, false, false},
    };
    fsCache::init();
    const std::string path = pathOf("abc");
    for (const damageCase& c : cases) {
        SCOPED_TRACE(c.name);
        captured.clear();
        // Each case starts from a fresh entry written by put and then damaged on disk.
        store("abc", "a cached texture", false);
        std::string file = dir.read(path);
        c.damage(file);
        dir.write(path, file);

        EXPECT_FALSE(read("abc").found);
        EXPECT_EQ(dir.exists(path), c.kept);
        std::vector<std::string> errors = captured.texts(tavrix::util::LOG_ERROR);
        if (c.logged)
            EXPECT_EQ(errors, std::vector<std::string>{"fsCache::get(" + path + ") - file corrupted\n"});
        else
            EXPECT_TRUE(errors.empty());
    }
}

TEST_F(fsCacheTest, anEntryLargerThanTheCallerTakesIsDroppedUnread)
{
    fsCache::init();
    const std::string path = pathOf("abc");
    store("abc", std::string(16, 'x'), false);
    // An entry exactly at maxSize is returned. One byte over is not returned, and its file is
    // deleted.
    EXPECT_EQ(read("abc", 16).data, std::string(16, 'x'));
    store("abc", std::string(17, 'x'), false);
    EXPECT_FALSE(read("abc", 16).found);
    EXPECT_FALSE(dir.exists(path));

    // A sparse file as long as its header claims: refused by the bound before anything is read.
    store("abc", "a cached texture", false);
    std::string head = dir.read(path).substr(0, 40);
    // The header claims 1 << 30 bytes, and the file is padded to that length so header and file
    // size agree. maxSize (256 << 20) + 14 is below the claim, so get refuses the entry by the
    // bound alone, deletes it and logs no error.
    putLe<uint32_t>(head, 12, 1u << 30);
    dir.write(path, head);
    fs::resize_file(path, 40 + (uintmax_t(1) << 30));
    captured.clear();
    EXPECT_FALSE(read("abc", (256u << 20) + 14).found);
    EXPECT_FALSE(dir.exists(path));
    EXPECT_TRUE(captured.texts(tavrix::util::LOG_ERROR).empty());
}

TEST_F(fsCacheTest, aFailedStoreLeavesNothingBehind)
{
    fsCache::init();
    // A folder at the entry's own path blocks the rename that would finish the put.
    fs::create_directory(pathOf("abc")); // nothing can be renamed over a folder
    store("abc", "data", false);
    EXPECT_FALSE(read("abc").found);
    // cacheFiles skips folders, so an empty result means the temporary file written before the
    // rename was removed as well.
    EXPECT_TRUE(cacheFiles().empty());
}

TEST_F(fsCacheTest, aFolderThatIsALinkIsNotCreatedOrWrittenThrough)
{
    struct linkCase {
        const char* link;
        const char* target;
        const char* line;
    };
    // abc's entries go to cache/2.
    const linkCase cases[] = {
        {"cache", "elsewhere", "fsCache: './cache' is a symbolic link or cannot be opened - nothing is cached through it, the cache is off\n"},
        {"cache/2", "../elsewhere", "fsCache: './cache/2' is a symbolic link or cannot be opened - nothing is cached through it, the cache is off\n"},
    };
    for (const linkCase& c : cases) {
        SCOPED_TRACE(c.link);
        // Each case starts from nothing: no cache, an empty elsewhere, then the link's parent ("."
        // for cache itself) and the link.
        fs::remove_all("cache");
        fs::remove_all("elsewhere");
        fs::create_directory("elsewhere");
        fs::create_directories(fs::path(c.link).parent_path().empty() ? "." : fs::path(c.link).parent_path());
        fs::create_directory_symlink(c.target, c.link);
        captured.clear();
        fsCache::init();
        // Exactly one warning, naming the linked folder. After it, put and get do nothing, and the
        // link's target stays empty.
        EXPECT_EQ(captured.texts(tavrix::util::LOG_WARN), std::vector<std::string>{c.line});
        store("abc", "data", false);
        EXPECT_FALSE(read("abc").found);
        EXPECT_TRUE(fs::is_empty("elsewhere"));
    }

    // Without the link the cache is on again.
    fs::remove("cache/2");
    // Removing the link leaves its target alone, and init makes the missing folder again, so the
    // cache works.
    fsCache::init();
    store("abc", "data", false);
    EXPECT_TRUE(read("abc").found);
}

TEST_F(fsCacheTest, temporaryFilesOfAnInterruptedStoreAreRemovedAtInit)
{
    // The backslash is part of the file name, so the leftover lies in the entry's folder beside
    // where the entry would be.
    const std::string leftover = pathOf("abc") + "\\tmp4242.0";
    fs::create_directories(fs::path(leftover).parent_path());
    dir.write(leftover, "half an entry");
    fsCache::init();
    // init counts and removes such files, one here, so no file remains under ./cache.
    EXPECT_TRUE(captured.contains("fsCache: removed 1 temporary files left by an interrupted write\n"));
    EXPECT_TRUE(cacheFiles().empty());
}

TEST_F(fsCacheTest, disabledCacheTouchesNothing)
{
    cvar::set("fsCache.disabled", 1);
    fsCache::init();
    // A disabled init logs that it skips and makes no ./cache folder at all.
    EXPECT_TRUE(captured.contains("fsCache: DISABLED - Skipping Initialization.\n"));
    EXPECT_FALSE(dir.exists("cache"));

    // An entry written by an enabled run is not read either.
    cvar::set("fsCache.disabled", 0);
    fsCache::init();
    store("abc", "data", false);
    // Disabled after an entry exists, get does not return it and put writes nothing, yet the
    // existing file stays on disk.
    cvar::set("fsCache.disabled", 1);
    fsCache::init();
    store("other", "data", false);
    EXPECT_FALSE(read("abc").found);
    EXPECT_TRUE(dir.exists(pathOf("abc")));
    EXPECT_FALSE(dir.exists(pathOf("other")));

    cvar::set("fsCache.disabled", 2); // only 1 turns it off
    fsCache::init();
    // With the value 2 the cache runs, and the entry written earlier is found again.
    EXPECT_TRUE(read("abc").found);
}

TEST_F(fsCacheTest, flushOnlyReports)
{
    fsCache::init();
    store("abc", "data", true);
    captured.clear();
    fsCache::flush();
    // flush only logs these four lines, two of them at error level, and leaves the stored entry
    // readable.
    EXPECT_EQ(captured.texts(), (std::vector<std::string>{
                                    "fsCache: Flushing Version Dependent Cache.\n",
                                    "fsCache: @TODO - Implement Depnedent Cache Flush\n",
                                    "fsCache: Flushing Version Independent Cache.\n",
                                    "fsCache: @TODO - Implement Independent Flush\n",
                                }));
    EXPECT_EQ(captured.texts(tavrix::util::LOG_ERROR).size(), 2u);
    EXPECT_TRUE(read("abc").found);
}

} // namespace
