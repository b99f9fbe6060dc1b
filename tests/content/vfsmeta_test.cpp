// The content store's files under data/meta/: the meta database's exact bytes, appends and in-place
// updates, every defect the reader knows and the rebuild that follows it; the content version file; and
// the rebuild of both from a directory tree by reindexing.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "client/vfsmeta.h"
#include "platformlib/posix/files.h"
#include "support/bytes.h"
#include "support/httpfixture.h"
#include "support/threadroles.h"
#include "updatetest.h"
#include "vfsfixture.h"

namespace vfs = tavrix::vfs;
namespace fs = std::filesystem;

namespace {

// Paths are relative, so the tests run with the fixture's temporary tree as the working directory;
// DB is the meta database and VERSION the content version file.
constexpr const char* DB = "data/meta/contentDB";
constexpr const char* VERSION = "data/meta/contentVersion";

using tavrix::test::crc32Of;
using tavrix::test::leBytes;
using tavrix::test::readLe;
using tavrix::test::sha256Of;

// The bytes a node at `offset` must have for a record.
std::string expectedNode(uint32_t offset, const vfs::fileDataINFO* r)
{
    // The path field is the name padded with NULs to 128 bytes, so a name must be at most 127
    // bytes to keep a terminating NUL, as the reindex test checks.
    std::string path(r->name, r->nameLength);
    path.resize(128, '\0');
    // Node layout, each field little-endian: a zero word, a word derived from the node's own
    // offset, the 128-byte path, the 64-bit time, the size, the 32-byte SHA-256, the CRC-32 and
    // the content version; 4+4+128+8+4+32+4+4 gives 188 bytes.
    std::string node = leBytes<uint32_t>(0) + leBytes<uint32_t>(offset - 14496530) + path + leBytes<int64_t>(r->time) +
                       leBytes<uint32_t>(r->size) + std::string(reinterpret_cast<const char*>(r->sha256), 32) +
                       leBytes<uint32_t>(r->crc32) + leBytes<uint32_t>(r->contentVersion);
    // The last four bytes are the CRC-32 of the 188 before them, making 192 per node; this is the
    // check a flipped byte fails.
    return node + leBytes<uint32_t>(crc32Of(node));
}

// The paths of the nodes, in file order.
std::vector<std::string> nodePaths(const std::string& db)
{
    // Walks nodes from just past the 2-byte header and stops where less than a node plus the
    // 20-byte trailer remains: a 22-byte empty database yields none, 2 + 2*192 + 20 yields two.
    std::vector<std::string> paths;
    // c_str() cuts the padded 128-byte field at its first NUL, giving the path as written.
    for (size_t at = 2; at + 192 + 20 <= db.size(); at += 192)
        paths.push_back(db.substr(at + 8, 128).c_str());
    return paths;
}

class vfsMetaTest : public tavrix::test::vfsFixture {
protected:
    void SetUp() override
    {
        // start() follows the fixture's own setup, so each test begins with the store running;
        // tests that need a fresh start call stop() and start() themselves.
        vfsFixture::SetUp();
        start();
    }

    // Every field is offset by seed, so records with different seeds differ in each byte group:
    // seed 2 gives time 1234567890125, size 1002, hash bytes 0x12, CRC 0xAABBCC02 and content
    // version 42, as the load test expects.
    vfs::fileDataINFO* makeRecord(const std::string& path, uint32_t seed)
    {
        vfs::fileDataINFO* r = vfs::newRecord(path.data(), uint32_t(path.size()));
        r->time = 1234567890123 + seed;
        r->size = 1000 + seed;
        std::fill(std::begin(r->sha256), std::end(r->sha256), uint8_t(0x10 + seed));
        r->crc32 = 0xAABBCC00 + seed;
        r->contentVersion = 40 + seed;
        return r;
    }

    // Reindexed files behind a database that loads.
    void buildDatabase()
    {
        // Two content files give a database of exactly two nodes: cleanMetaData empties the file
        // before reindex appends them, and the wipe then empties the table so a later loadMetaData
        // starts from nothing.
        dir.write("data/one.txt", "first file");
        dir.write("data/two.txt", "second file");
        vfs::cleanMetaData();
        vfs::reindex("data", true);
        vfs::fileDB_wipe();
    }

    size_t tableSize()
    {
        // Counts which of buildDatabase's two files are in the table, so a result from 0 to 2
        // shows how far a load got.
        size_t n = 0;
        for (const char* path : {"data/one.txt", "data/two.txt"})
            n += record(path) != nullptr;
        return n;
    }
};

TEST_F(vfsMetaTest, EmptyDatabaseAndAppendsAreExactBytes)
{
    // Two clock reads around cleanMetaData bound the trailer's time without knowing it exactly.
    const int64_t before = std::time(nullptr);
    vfs::cleanMetaData();
    const int64_t after = std::time(nullptr);
    std::string db = dir.read(DB);
    // An empty database is a 2-byte header (version 1, then 0) and a 20-byte trailer: content
    // version at 2, time at 6, last node offset at 14 with 0xFFFFFFFE for none, and at 18 the
    // CRC-32 of those 16 bytes.
    ASSERT_EQ(22u, db.size());
    EXPECT_EQ(std::string("\x01\x00", 2), db.substr(0, 2));
    EXPECT_EQ(0u, readLe<uint32_t>(db, 2));
    EXPECT_GE(readLe<int64_t>(db, 6), before);
    EXPECT_LE(readLe<int64_t>(db, 6), after);
    EXPECT_EQ(0xFFFFFFFEu, readLe<uint32_t>(db, 14));
    EXPECT_EQ(crc32Of(db.substr(2, 16)), readLe<uint32_t>(db, 18));

    // The version set here is what the trailer of the next append records: 5 now, 6 below.
    vfs::setLocalContentVersion(5);
    vfs::fileDataINFO* first = makeRecord("data/a.txt", 1);
    EXPECT_EQ(first, vfs::addFileToMetaData(first));
    // The first node goes right after the header, at offset 2, and the record keeps that offset
    // for later in-place updates.
    EXPECT_EQ(2u, first->nodeOffset);
    db = dir.read(DB);
    ASSERT_EQ(214u, db.size());
    // Offset 6 now lies inside the node, not in the old trailer: it is the node's second word, 2
    // minus the constant expectedNode subtracts, wrapped to 32 bits.
    EXPECT_EQ(0xFF22CCF0u, readLe<uint32_t>(db, 6));
    EXPECT_EQ(expectedNode(2, first), db.substr(2, 192));
    // The trailer now follows the node at 2 + 192 = 194: content version at 194, last node offset
    // at 194 + 12 = 206, CRC at 210.
    EXPECT_EQ(5u, readLe<uint32_t>(db, 194));
    EXPECT_EQ(2u, readLe<uint32_t>(db, 206));
    EXPECT_EQ(crc32Of(db.substr(194, 16)), readLe<uint32_t>(db, 210));

    vfs::setLocalContentVersion(6);
    vfs::fileDataINFO* second = makeRecord("data/b/c.bin", 2);
    vfs::addFileToMetaData(second);
    // An append writes over the old trailer, so the second node starts at 194 and the file grows
    // to 2 + 2*192 + 20 = 406 bytes with the trailer at 386.
    EXPECT_EQ(194u, second->nodeOffset);
    const std::string grown = dir.read(DB);
    ASSERT_EQ(406u, grown.size());
    // Nothing before the old trailer is touched by the append.
    EXPECT_EQ(db.substr(0, 194), grown.substr(0, 194));
    EXPECT_EQ(expectedNode(194, second), grown.substr(194, 192));
    EXPECT_EQ(6u, readLe<uint32_t>(grown, 386));
    EXPECT_EQ(194u, readLe<uint32_t>(grown, 398));

    // An update rewrites one node and the trailer's time, nothing else.
    first->size = 7;
    // Every field the node holds except the path changes, so expectedNode checks each one was
    // rewritten in place.
    first->crc32 = 0x01020304;
    first->time = 42;
    first->contentVersion = 77;
    first->sha256[0] = 0xEE;
    vfs::updateFileMetaData(first);
    const std::string updated = dir.read(DB);
    ASSERT_EQ(406u, updated.size());
    EXPECT_EQ(expectedNode(2, first), updated.substr(2, 192));
    // The other node and the trailer's version and last offset stay; only the trailer time may
    // change, so its CRC is checked against the new bytes.
    EXPECT_EQ(grown.substr(194, 192), updated.substr(194, 192));
    EXPECT_EQ(6u, readLe<uint32_t>(updated, 386));
    EXPECT_EQ(194u, readLe<uint32_t>(updated, 398));
    EXPECT_EQ(crc32Of(updated.substr(386, 16)), readLe<uint32_t>(updated, 402));
    rofree(first);
    rofree(second);
}

TEST_F(vfsMetaTest, LoadingRestoresTheRecords)
{
    vfs::cleanMetaData();
    vfs::fileDataINFO* a = makeRecord("data/a.txt", 1);
    vfs::fileDataINFO* b = makeRecord("data/b.txt", 2);
    for (vfs::fileDataINFO* r : {a, b}) {
        // Each record goes into the table and then the file; the wipe below leaves the load to
        // restore the records from the file alone.
        ASSERT_TRUE(vfs::fileDB_addEntry(r));
        vfs::addFileToMetaData(r);
    }
    vfs::fileDB_wipe();
    ASSERT_TRUE(vfs::loadMetaData());
    // The count is the number of nodes read.
    EXPECT_TRUE(captured.contains("vfs: Loaded Meta Data - 2 Files\n"));
    vfs::fileDataINFO* loaded = record("data/b.txt");
    ASSERT_NE(nullptr, loaded);
    // nodeOffset comes back from the node's place in the file: 194 for the second.
    EXPECT_EQ(194u, loaded->nodeOffset);
    EXPECT_EQ(1234567890125, loaded->time);
    EXPECT_EQ(1002u, loaded->size);
    EXPECT_EQ(0x12, loaded->sha256[31]);
    EXPECT_EQ(0xAABBCC02u, loaded->crc32);
    EXPECT_EQ(42u, loaded->contentVersion);
    // nameLength 10 is the length of "data/b.txt", the padding excluded.
    EXPECT_EQ(10u, loaded->nameLength);
}

// A thread holding the database open (a run of downloads) and another appending and updating with its own
// opens (an emergency download) leave every record whole, each at its own place.
TEST_F(vfsMetaTest, AHoldKeepsTheAppendsOfOtherThreads)
{
    vfs::cleanMetaData();
    std::vector<vfs::fileDataINFO*> records;
    for (uint32_t i = 0; i < 4; ++i)
        records.push_back(makeRecord("data/r" + std::to_string(i) + ".txt", i + 1));
    // Each call runs on a new thread joined at once, so calls stay sequential, but that thread
    // opens the database itself while the hold keeps it open on this one.
    const auto addOnOtherThread = [&](vfs::fileDataINFO* r) { std::thread([r] { vfs::addFileToMetaData(r); }).join(); };
    {
        // The hold lasts until the end of this block; appends made within it from either thread
        // must land one after the other.
        const vfs::metaDatabaseHold hold;
        vfs::addFileToMetaData(records[0]);
        addOnOtherThread(records[1]);
        vfs::addFileToMetaData(records[2]);
        records[1]->size = 4242;
        vfs::updateFileMetaData(records[1]);
        addOnOtherThread(records[3]);
    }
    // Offsets follow call order, 2, 194, 386 and 578, so no append overwrote another.
    for (uint32_t i = 0; i < 4; ++i)
        EXPECT_EQ(2u + 192u * i, records[i]->nodeOffset);
    for (vfs::fileDataINFO* r : records)
        ASSERT_TRUE(vfs::fileDB_addEntry(r));
    vfs::fileDB_wipe();
    ASSERT_TRUE(vfs::loadMetaData());
    EXPECT_TRUE(captured.contains("vfs: Loaded Meta Data - 4 Files\n"));
    ASSERT_NE(nullptr, record("data/r1.txt"));
    // The in-place update made under the hold reached the node the other thread had appended.
    EXPECT_EQ(4242u, record("data/r1.txt")->size);
    ASSERT_NE(nullptr, record("data/r3.txt"));
    EXPECT_EQ(2u + 192u * 3, record("data/r3.txt")->nodeOffset);
}

// Another thread looks names up while the table is wiped (the UI Worker does, for its faces): it keeps a
// table to look in, and finds nothing once the wipe is done.
TEST_F(vfsMetaTest, AWipeLeavesTheTableToThoseLookingUp)
{
    // Twenty rounds repeat the race, as one wipe may not overlap a lookup.
    for (int round = 0; round < 20; ++round) {
        for (const char* name : {"data/a.txt", "data/b.txt", "data/c.txt"})
            ASSERT_TRUE(vfs::fileDB_addEntry(makeRecord(name, 1)));
        std::atomic<bool> looking{true};
        std::atomic<uint32_t> lookups{0};
        std::thread reader([&] {
            while (looking.load()) {
                vfs::fileExists("data/b.txt");
                lookups.fetch_add(1);
            }
        });
        // Waiting for ten lookups makes sure the reader is inside its loop when the wipe starts.
        while (lookups.load() < 10)
            std::this_thread::yield();
        vfs::fileDB_wipe();
        // The reader stops only after the wipe returns, so lookups run during the wipe.
        looking.store(false);
        reader.join();
        // Once the wipe is done, the name is gone from the table that lookups use.
        EXPECT_FALSE(vfs::fileExists("data/b.txt"));
    }
}

// Every defect of the database: its exact message, then the rebuild the start-up makes of it.
TEST_F(vfsMetaTest, DamagedDatabasesAreRebuilt)
{
    buildDatabase();
    const std::string good = dir.read(DB);
    // The database itself lies under data/ but is not content: the two files have the nodes.
    ASSERT_EQ(2u + 2 * 192 + 20, good.size());
    ASSERT_EQ((std::vector<std::string>{"data/one.txt", "data/two.txt"}), nodePaths(good));
    // Recomputes the trailer CRC over the first 16 of the last 20 bytes, so a case can alter the
    // trailer and still fail for a reason after its CRC.
    auto resealFoot = [](std::string db) {
        return db.substr(0, db.size() - 4) + leBytes<uint32_t>(crc32Of(db.substr(db.size() - 20, 16)));
    };
    std::string pastEnd = good;
    // Points the last node offset at 2 + 192*5 = 962, past the two real nodes; once resealed, both
    // nodes load before the read fails.
    pastEnd.replace(good.size() - 8, 4, leBytes<uint32_t>(2 + 192 * 5));
    std::string noNul = good;
    // Fills the first node's path field, bytes 10 to 137, with no NUL, then recomputes that node's
    // CRC over bytes 2 to 189 so only the missing NUL is wrong.
    noNul.replace(10, 128, std::string(128, 'a'));
    noNul.replace(190, 4, leBytes<uint32_t>(crc32Of(noNul.substr(2, 188))));
    std::string flipped = good;
    // Flips one bit in the first node's path without resealing it, so that node's CRC fails.
    flipped[2 + 60] ^= 1;
    std::string version2 = good;
    // The header's first byte is the file version, and 2 is refused.
    version2[0] = 2;
    std::string badFoot = good;
    // Alters the trailer CRC itself.
    badFoot[good.size() - 1] ^= 0x40;

    // Each case gives the file's bytes, the line the reader logs, and how many of the two records
    // the table holds after the failed load.
    struct {
        const char* name;
        std::string bytes; // empty: no file
        const char* message;
        size_t loadedBeforeFailing;
    } cases[] = {
        {"missing", "", "data/meta/contentDB: faild to open file\n", 0},
        {"one byte", "\x01", "data/meta/contentDB: failed to read header\n", 0},
        {"version 2", version2, "data/meta/contentDB: unsupported file-version 2\n", 0},
        {"shorter than a trailer", good.substr(0, 12), "data/meta/contentDB: seek operation failed\n", 0},
        {"trailer CRC", badFoot, "data/meta/contentDB: file corrupted\n", 0},
        {"flipped node byte", flipped, "data/meta/contentDB: file corrupted (2)\n", 0},
        {"node moved", good.substr(0, 2) + good.substr(194, 192) + good.substr(2, 192) + good.substr(386),
         "data/meta/contentDB: file corrupted (2) [M]\n", 0},
        {"path without NUL", noNul, "data/meta/contentDB: file corrupted (2)\n", 0},
        {"last offset past the end", resealFoot(pastEnd), "data/meta/contentDB: read failed (n)\n", 2},
        {"no nodes", resealFoot(good.substr(0, 2) + good.substr(good.size() - 20, 12) + leBytes<uint32_t>(0xFFFFFFFE) + leBytes<uint32_t>(0)),
         "data/meta/contentDB: read failed (n)\n", 0},
    };
    for (const auto& c : cases) {
        captured.clear();
        // Each case starts from no file, so the missing case writes nothing.
        std::remove(DB);
        if (!c.bytes.empty())
            dir.write(DB, c.bytes);
        EXPECT_FALSE(vfs::loadMetaData()) << c.name;
        EXPECT_TRUE(captured.contains(c.message)) << c.name;
        // Only the past-the-end offset leaves records behind: the two nodes read before it.
        EXPECT_EQ(c.loadedBeforeFailing, tableSize()) << c.name;

        // A version of 3 before the rebuild shows that the rebuild sets it to 0.
        vfs::setLocalContentVersion(3);
        {
            // prepareLocalContent runs as the start-up role only within this block.
            const tavrix::test::actingAs executor(tavrix::util::ROLE_STARTUP);
            vfs::prepareLocalContent();
        }
        EXPECT_TRUE(captured.contains("vfs: Meta Database could'nt be loaded, starting re-index\n")) << c.name;
        EXPECT_TRUE(captured.contains("vfs: wiping fileDB!\n")) << c.name;
        EXPECT_EQ(0u, vfs::getLocalContentVersion()) << c.name;
        EXPECT_EQ(2u, tableSize()) << c.name;
        // The rebuild gives the good database's node paths, and that file then loads.
        EXPECT_EQ(nodePaths(good), nodePaths(dir.read(DB))) << c.name;
        vfs::fileDB_wipe();
        EXPECT_TRUE(vfs::loadMetaData()) << c.name;
        // The wipe leaves the next case an empty table.
        vfs::fileDB_wipe();
    }
}

TEST_F(vfsMetaTest, UnsafeAndRepeatedPathsInTheDatabase)
{
    vfs::cleanMetaData();
    // Three paths are unsafe as content: one leaves the tree, one names the database itself, one
    // lies outside data/; the remaining name appears twice.
    vfs::fileDataINFO* records[] = {makeRecord("../outside", 1), makeRecord("data/twice.txt", 2), makeRecord("data/twice.txt", 3),
                                    makeRecord("data/meta/contentDB", 4), makeRecord("other/x.txt", 5)};
    for (vfs::fileDataINFO* r : records) {
        vfs::addFileToMetaData(r);
        rofree(r);
    }
    ASSERT_TRUE(vfs::loadMetaData());
    for (uint32_t offset : {2u, 2u + 3 * 192, 2u + 4 * 192})
        EXPECT_TRUE(captured.contains("data/meta/contentDB: node (" + std::to_string(offset) + ") holds an unsafe path - skipped\n")) << offset;
    // The count includes the skipped nodes.
    EXPECT_TRUE(captured.contains("vfs: Loaded Meta Data - 5 Files\n"));
    for (const char* path : {"../outside", "data/meta/contentDB", "other/x.txt"})
        EXPECT_EQ(nullptr, record(path)) << path;
    ASSERT_NE(nullptr, record("data/twice.txt"));
    // The node at 194 (seed 2) wins over the one at 386, so a later duplicate does not replace the
    // first.
    EXPECT_EQ(194u, record("data/twice.txt")->nodeOffset) << "the first node of a path wins";
}

TEST_F(vfsMetaTest, ContentVersionFile)
{
    // The version file is read at start, so each case writes the file while stopped and then
    // starts.
    stop();
    // Version file: 2-byte header, version at 2, a 64-bit time at 6 and at 14 the CRC-32 of those
    // 14 bytes, 18 bytes in all.
    const std::string head = std::string("\x01\x00", 2) + leBytes<uint32_t>(7) + leBytes<int64_t>(1400000000);
    const std::string good = head + leBytes<uint32_t>(crc32Of(head));
    const std::string badCrc = head + leBytes<uint32_t>(crc32Of(head) ^ 1);
    char corrupted[96];
    // The log shows the CRC of the bytes first and the stored value second, both in hex.
    std::snprintf(corrupted, sizeof(corrupted), "vfs: data/meta/contentVersion corrupted (%x != %x)\n", crc32Of(head), crc32Of(head) ^ 1);
    struct {
        const char* name;
        std::string bytes;
        uint32_t version;
        const char* message;
    } cases[] = {
        {"missing", "", 0, "vfs: data/meta/contentVersion does not exist\n"},
        {"good", good, 7, nullptr},
        {"longer than 18 bytes", good + "more", 7, nullptr},
        {"wrong CRC", badCrc, 0, corrupted},
        {"short", good.substr(0, 10), 0, "vfs: failed to read data/meta/contentVersion\n"},
    };
    for (const auto& c : cases) {
        std::remove(VERSION);
        if (!c.bytes.empty())
            dir.write(VERSION, c.bytes);
        captured.clear();
        start();
        // Any file that fails to read gives version 0.
        EXPECT_EQ(c.version, vfs::getLocalContentVersion()) << c.name;
        if (c.message) {
            EXPECT_TRUE(captured.contains(c.message)) << c.name;
        } else {
            // Cases without a message must log no error at all.
            EXPECT_TRUE(captured.texts(tavrix::util::LOG_ERROR).empty()) << c.name;
        }
        stop();
        // An unchanged version is not written.
        EXPECT_EQ(!c.bytes.empty(), fs::exists(VERSION)) << c.name;
        EXPECT_EQ(c.bytes, dir.read(VERSION)) << c.name;
    }

    // A changed version is written at the end, and again by every later save.
    std::remove(VERSION);
    start();
    vfs::setLocalContentVersion(9);
    const int64_t before = std::time(nullptr);
    // The explicit save writes at once; its time is bounded only from below.
    vfs::saveLocalContentVersion();
    std::string saved = dir.read(VERSION);
    ASSERT_EQ(18u, saved.size());
    EXPECT_EQ(std::string("\x01\x00", 2) + leBytes<uint32_t>(9), saved.substr(0, 6));
    EXPECT_GE(readLe<int64_t>(saved, 6), before);
    EXPECT_EQ(crc32Of(saved.substr(0, 14)), readLe<uint32_t>(saved, 14));
    // With the saved file removed, stop writes it again though the version was already saved.
    std::remove(VERSION);
    stop();
    EXPECT_EQ(9u, readLe<uint32_t>(dir.read(VERSION), 2));
    // Only the two meta files and the lock stay in data/meta; no temporary file of a replace is
    // left.
    for (const auto& entry : fs::directory_iterator("data/meta"))
        EXPECT_TRUE(entry.path().filename() == "contentVersion" || entry.path().filename() == "contentDB" ||
                    entry.path().filename() == "lock")
            << entry.path();
}

TEST_F(vfsMetaTest, ReindexWalksTheTreeInByteOrder)
{
    // "data/" plus "deep/" is 10 bytes; with 117 more the name is 127, the longest the 128-byte
    // path field holds, and one byte more is refused.
    const std::string deepName = "data/deep/" + std::string(117, 'd');         // 127 bytes
    const std::string tooLong = "data/deep/" + std::string(118, 'e');          // 128 bytes
    dir.write("data/a.txt", "alpha");
    // 'B' (0x42) comes before 'a' (0x61) in byte order.
    dir.write("data/B.txt", "upper case sorts first");
    // Entry names are compared, and "sub" is a prefix of "sub.txt", so the folder's files come
    // first even though '.' sorts before '/' in the full paths.
    dir.write("data/sub.txt", "after the folder sub");
    dir.write("data/sub/x.bin", std::string(20000, 'x'));
    dir.write("data/sub/deeper/y.bin", "y");
    dir.write("data/empty.txt", "");
    dir.write(deepName, "fits");
    dir.write(tooLong, "too long");
    // A backslash makes a path invalid as content.
    dir.write("data/back\\slash", "not a content path");
    // The store's folder data/meta is skipped, but data/meta.txt is content.
    dir.write("data/meta/notes.txt", "the store's folder holds no content");
    dir.write("data/meta.txt", "but a name that only begins like it is content");
    // Neither link nor the FIFO gives a node.
    fs::create_directory_symlink("..", "data/sub/loop");
    fs::create_symlink("a.txt", "data/link.txt");
    ASSERT_EQ(0, mkfifo("data/pipe", 0644));
    {
        std::FILE* big = std::fopen("data/sub/huge.bin", "wb");
        ASSERT_NE(nullptr, big);
        std::fclose(big);
        // 2^32 bytes is one more than the 32-bit size field holds.
        fs::resize_file("data/sub/huge.bin", uint64_t(1) << 32); // sparse: no bytes are read from it
    }

    const int64_t before = std::time(nullptr);
    vfs::cleanMetaData();
    vfs::reindex("data", true);
    const std::string db = dir.read(DB);
    const std::vector<std::string> expected = {
        "data/B.txt",          "data/a.txt",     deepName,      "data/empty.txt", "data/meta.txt",
        "data/sub/deeper/y.bin", "data/sub/x.bin", "data/sub.txt",
    };
    EXPECT_EQ(expected, nodePaths(db));
    EXPECT_TRUE(captured.contains("vfs::reindexFile() - '" + tooLong +
                                  "' fileName exceeds the maximum supported fileName length of 127 chars. - SKIPPING!\n"));
    EXPECT_TRUE(captured.contains("vfs::reindexFile() - 'data/back\\slash' is not a valid content path - SKIPPING!\n"));
    EXPECT_TRUE(captured.contains("vfs::reindexFile() - 'data/sub/huge.bin' has 4294967296 Bytes, files of 4 GiB or more are not supported - SKIPPING!\n"));
    // Skipped files stay on disk, unlike files that fail to read, which reindexFile deletes.
    EXPECT_TRUE(fs::exists("data/sub/huge.bin") && fs::exists("data/pipe") && fs::is_symlink("data/link.txt"));
    // Asked for the database directly, reindexFile refuses it as a content path.
    EXPECT_EQ(nullptr, vfs::reindexFile(DB));
    EXPECT_TRUE(captured.contains("vfs::reindexFile() - 'data/meta/contentDB' is not a valid content path - SKIPPING!\n"));

    char line[256];
    const std::string hex = tavrix::test::hexOf(sha256Of("alpha"));
    // The log shows the CRC-32 in decimal and the SHA-256 in hex.
    std::snprintf(line, sizeof(line), "vfs::reindexFile(data/a.txt) crc32(%u) sha256(%s) size(5)\n", crc32Of("alpha"), hex.c_str());
    EXPECT_TRUE(captured.contains(line));

    vfs::fileDataINFO* x = record("data/sub/x.bin");
    ASSERT_NE(nullptr, x);
    EXPECT_EQ(20000u, x->size);
    EXPECT_EQ(crc32Of(std::string(20000, 'x')), x->crc32);
    EXPECT_EQ(sha256Of(std::string(20000, 'x')), std::string(reinterpret_cast<char*>(x->sha256), 32));
    EXPECT_EQ(0u, record("data/empty.txt")->size);
    EXPECT_EQ(sha256Of(""), std::string(reinterpret_cast<char*>(record("data/empty.txt")->sha256), 32));
    // A minute either side allows for the file system's time granularity.
    EXPECT_GE(x->time, before - 60);
    EXPECT_LE(x->time, std::time(nullptr) + 60);

    // The same tree gives the same nodes again; only the trailer holds a time.
    vfs::fileDB_wipe();
    vfs::cleanMetaData();
    vfs::reindex("data", true);
    const std::string again = dir.read(DB);
    ASSERT_EQ(db.size(), again.size());
    // Two passes over one tree match byte for byte up to the trailer, so node bytes do not depend
    // on when they were made.
    EXPECT_EQ(db.substr(0, db.size() - 20), again.substr(0, again.size() - 20));
}

// The loading screen names each file, with markup in a name escaped, and its bar runs 2 by 2 to 100 and
// then again from 2.
TEST_F(vfsMetaTest, ReindexShowsEachFileAndCyclesItsProgress)
{
    using screen = vfs::updateSink;
    // The recorder takes the place of the screens, so status and progress calls can be read back.
    tavrix::test::screenRecorder screens;
    vfs::setUpdateSink(&screens);
    // The name holds each of < > " ' & to check all five escapes in the status text.
    const std::string markup = "data/<img src=x onerror=\"alert('&')\">.txt";
    // '<' (0x3C) sorts before 'f', so this file is shown first.
    dir.write(markup, "sorts before the others");
    constexpr int OTHERS = 60;
    for (int i = 0; i < OTHERS; ++i)
        dir.write("data/f" + std::to_string(100 + i) + ".txt", "x");
    // rebuildMetaData ends by showing "Reindex complete".
    vfs::rebuildMetaData();
    vfs::setUpdateSink(nullptr);
    EXPECT_NE(nullptr, record(markup));

    const std::vector<std::string> statuses = screens.statusTexts(screen::LOADING_SCREEN);
    // One status for each of the 61 files, plus the closing one.
    ASSERT_EQ(size_t(OTHERS + 2), statuses.size());
    EXPECT_EQ("VFS: Reindex in Progress (this may take a while)\nCurrent File: "
              "data/&lt;img src=x onerror=&quot;alert(&#39;&amp;&#39;)&quot;&gt;.txt",
              statuses.front());
    EXPECT_EQ("VFS: Reindex in Progress (this may take a while)\nCurrent File: data/f100.txt", statuses[1]);
    EXPECT_EQ("VFS: Reindex complete\n", statuses.back());

    const std::vector<std::string> progress = screens.progress(screen::LOADING_SCREEN);
    // One value per file plus 0/100 before and 100/100 after: 61 + 2 = 63.
    ASSERT_EQ(size_t(OTHERS + 3), progress.size());
    EXPECT_EQ("0/100", progress.front());
    EXPECT_EQ("100/100", progress.back());
    // The counter carries over from any earlier reindex of the process: each file's value follows the one before.
    bool wrapped = false;
    // From the second file on, each value is 2 more than the last, or 2 after 100; starting at k =
    // 2 skips the first file's value. With 60 steps and a cycle of 50, 100 must come up as a
    // previous value at least once.
    for (size_t k = 2; k + 1 < progress.size(); ++k) {
        const int before = std::stoi(progress[k - 1]);
        EXPECT_EQ(std::to_string(before == 100 ? 2 : before + 2) + "/100", progress[k]) << k;
        wrapped = wrapped || before == 100;
    }
    EXPECT_TRUE(wrapped);
}

// Reads the meta database each time the reindex shows the next file, before that file is indexed.
class databaseSnapshots final : public vfs::updateSink {
public:
    // A snapshot taken at each status, before its file is indexed, shows the state the earlier
    // files left.
    void setStatusText(screen, const char*, uint32_t) override
    {
        std::FILE* file = std::fopen(DB, "rb");
        std::string bytes;
        if (file) {
            char buffer[4096];
            // Reads the whole file in 4 KiB pieces; a missing file gives an empty snapshot.
            for (size_t n; (n = std::fread(buffer, 1, sizeof(buffer), file)) > 0;)
                bytes.append(buffer, n);
            std::fclose(file);
        }
        taken.push_back(bytes);
    }
    // The other calls are not needed to take snapshots.
    void setProgress(screen, int32_t, int32_t) override {}
    void setURL(screen, const char*) override {}
    int32_t showDownload() override { return 0; }
    void leaveDownload(int32_t) override {}
    void requestClose() override {}

    std::vector<std::string> taken;
};

// The pass keeps the database open, yet after every file it holds what appending that file by itself
// leaves: the nodes so far and a trailer that names the last of them.
TEST_F(vfsMetaTest, ReindexLeavesAWholeDatabaseAfterEveryFile)
{
    // Five files with different lengths and letters give five distinct nodes.
    for (int i = 0; i < 5; ++i)
        dir.write("data/f" + std::to_string(i) + ".txt", std::string(size_t(100 + i), char('a' + i)));
    databaseSnapshots snapshots;
    vfs::setUpdateSink(&snapshots);
    // Version 3 reaches the trailer only when a node is appended; cleanMetaData writes a trailer
    // with version 0.
    vfs::setLocalContentVersion(3);
    vfs::cleanMetaData();
    vfs::reindex("data", true);
    vfs::setUpdateSink(nullptr);
    const std::string last = dir.read(DB);

    // One snapshot per file (the five: the database itself is not content), then the final state.
    std::vector<std::string> states = snapshots.taken;
    states.push_back(last);
    // Five snapshots, one before each file, plus the final file.
    ASSERT_EQ(6u, states.size());
    for (size_t k = 0; k < states.size(); ++k) {
        const std::string& db = states[k];
        // State k has k nodes: 22, 214, 406 and so on up to 982 bytes.
        ASSERT_EQ(2 + 192 * k + 20, db.size()) << k;
        // Each state is a prefix of the final file, so no node is rewritten after its append.
        EXPECT_EQ(last.substr(0, 2 + 192 * k), db.substr(0, 2 + 192 * k)) << k;
        const size_t foot = db.size() - 20;
        EXPECT_EQ(crc32Of(db.substr(foot, 16)), readLe<uint32_t>(db, foot + 16)) << k;
        // The first snapshot holds cleanMetaData's trailer, version 0 and no last node; after k
        // files the trailer has version 3 and names node k-1 at 2 + 192(k-1).
        EXPECT_EQ(k == 0 ? 0u : 3u, readLe<uint32_t>(db, foot)) << k;
        EXPECT_EQ(k == 0 ? 0xFFFFFFFEu : uint32_t(2 + 192 * (k - 1)), readLe<uint32_t>(db, foot + 12)) << k;
    }
}

TEST_F(vfsMetaTest, ReindexTimeIsBirthElseModification)
{
    dir.write("data/old.txt", "old");
    // Ten years back keeps the modification time far from now, so the two accepted results cannot
    // be confused.
    const auto past = fs::file_time_type::clock::now() - std::chrono::hours(24 * 365 * 10);
    fs::last_write_time("data/old.txt", past);
    const int64_t pastSeconds = std::chrono::duration_cast<std::chrono::seconds>(
                                    std::chrono::file_clock::to_sys(past).time_since_epoch()).count();
    vfs::fileDataINFO* r = vfs::reindexFile("data/old.txt");
    ASSERT_NE(nullptr, r);
    // The birth time (now) where the file system keeps one, else the modification time set above.
    EXPECT_TRUE(r->time == pastSeconds || std::abs(r->time - int64_t(std::time(nullptr))) < 60) << r->time;
    rofree(r);
}

// A replace cut short leaves its temporary file beside the file; the next start removes it before a
// reindex could take it for content. Content named as such files once were named stays content.
TEST_F(vfsMetaTest, TemporaryFilesOfAnInterruptedWriteAreRemovedAtStart)
{
    // The store is stopped so the files are in place before the start that removes them.
    stop();
    dir.write("data/ui/page.html", "page");
    // A backslash, "tmp", digits, a dot and digits after a file's name mark a replace's temporary
    // file; ".tmp" alone or ".tmp1.2" does not.
    dir.write("data/ui/page.html\\tmp4242.0", "half a page");
    dir.write("data/meta/contentVersion\\tmp4242.1", "half");
    dir.write("data/notes.tmp", "content");
    dir.write("data/test/backup.tmp1.2", "content named like a temporary file");
    captured.clear();
    start();
    // Two are removed: the page's and the version file's, the second inside data/meta.
    EXPECT_TRUE(captured.contains("vfs: removed 2 temporary files left by an interrupted write\n"));
    vfs::rebuildMetaData();
    // The page's temporary file gives no node, as it is gone.
    EXPECT_EQ((std::vector<std::string>{"data/notes.tmp", "data/test/backup.tmp1.2", "data/ui/page.html"}),
              nodePaths(dir.read(DB)));
    EXPECT_FALSE(fs::exists("data/meta/contentVersion\\tmp4242.1"));
}

// The message of the fatal error the call throws; empty when it throws none.
template <typename Call>
std::string fatalOf(Call call)
{
    // Only a FatalErrorException thrown by pointer is caught; its message is copied before it is
    // deleted, and any other exception passes out.
    try {
        call();
    } catch (FatalErrorException* e) {
        const std::string message = e->getMessage();
        delete e;
        return message;
    }
    return "";
}

// The files and folders below a folder, each file with its bytes.
std::vector<std::string> treeOf(const tavrix::test::tempDir& dir, const std::string& folder)
{
    std::vector<std::string> tree;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        tree.push_back(entry.path().string() + (entry.is_regular_file() ? "=" + dir.read(entry.path().string()) : "/"));
    std::sort(tree.begin(), tree.end());
    return tree;
}

// With data/meta a link to a folder elsewhere, the meta files are neither made nor written there: the
// database's writes fail as their fatal errors, the version's save as its logged one, and a start ends.
TEST_F(vfsMetaTest, NoMetaFileIsWrittenThroughALinkedFolder)
{
    stop();
    fs::remove_all("data/meta");
    fs::create_directories("outside");
    // data/meta becomes a link to a folder beside data.
    fs::create_directory_symlink("../outside", "data/meta");
    // roPtr frees the record when the test ends.
    tavrix::roPtr<vfs::fileDataINFO> r(makeRecord("data/x.txt", 1));

    // Each database write fails with a fatal error naming its function.
    EXPECT_EQ(fatalOf(vfs::cleanMetaData), "vfs::cleanMetaData() -> could not open data/meta/contentDB for writing!\n");
    EXPECT_EQ(fatalOf([&] { vfs::addFileToMetaData(r.get()); }), "vfs::addFileToMetaData() -> failed to open data/meta/contentDB!\n");
    EXPECT_EQ(fatalOf([&] { vfs::updateFileMetaData(r.get()); }), "vfs::updateFileMetaData() -> failed to open data/meta/contentDB!\n");
    vfs::setLocalContentVersion(5);
    // The version save only logs its failure; it does not throw.
    vfs::saveLocalContentVersion();
    EXPECT_TRUE(captured.contains("vfs: failed to open data/meta/contentVersion for writing.\n"));
    // init refuses the linked folder as data/meta.
    EXPECT_EQ(fatalOf(vfs::init), "VFS Error\n\nCould not create Folder ./data/meta/");
    EXPECT_TRUE(fs::is_empty("outside"));

    // Then data itself becomes a link, with no data/meta left; the refusal reaches the parent
    // folder too.
    fs::remove("data/meta");
    fs::remove("data");
    fs::create_directory_symlink("outside", "data");
    EXPECT_EQ(fatalOf(vfs::cleanMetaData), "vfs::cleanMetaData() -> could not open data/meta/contentDB for writing!\n");
    EXPECT_EQ(fatalOf(vfs::init), "VFS Error\n\nCould not create Folder ./data/");
    EXPECT_TRUE(fs::is_empty("outside"));
}

// A meta file that is itself a link is not read or written through: the database is rebuilt in its place
// and the version saved in its place, and what the links point to stays as it was.
TEST_F(vfsMetaTest, AMetaFileThatIsALinkIsReplacedNotFollowed)
{
    buildDatabase();
    stop();
    fs::create_directories("outside");
    // The real database moves outside, and the meta files become links to it and to an unrelated
    // file.
    fs::rename(DB, "outside/contentDB");
    dir.write("outside/contentVersion", "elsewhere");
    fs::create_symlink("../../outside/contentDB", DB);
    fs::create_symlink("../../outside/contentVersion", VERSION);
    // Taken before the store touches anything, to compare at the end.
    const std::vector<std::string> outside = treeOf(dir, "outside");

    captured.clear();
    start();
    // A linked version file counts as missing and a linked database fails to open, as if neither
    // were there.
    EXPECT_TRUE(captured.contains("vfs: data/meta/contentVersion does not exist\n"));
    EXPECT_FALSE(vfs::loadMetaData());
    EXPECT_TRUE(captured.contains("data/meta/contentDB: faild to open file\n"));
    vfs::rebuildMetaData();
    vfs::fileDataINFO* one = record("data/one.txt");
    ASSERT_NE(one, nullptr);
    // An in-place update must also land in the new file, not through a link.
    vfs::updateFileMetaData(one);
    // A changed version makes stop write the version file.
    vfs::setLocalContentVersion(3);
    stop();
    EXPECT_FALSE(fs::is_symlink(DB));
    EXPECT_FALSE(fs::is_symlink(VERSION));
    EXPECT_EQ((std::vector<std::string>{"data/one.txt", "data/two.txt"}), nodePaths(dir.read(DB)));
    EXPECT_EQ(3u, readLe<uint32_t>(dir.read(VERSION), 2));
    // What the links pointed to keeps its bytes.
    EXPECT_EQ(treeOf(dir, "outside"), outside);
}

// While one store holds the folder, a second one in it ends at its start with the fatal error, before it
// has written anything; once the first has ended, a store starts there again.
TEST_F(vfsMetaTest, OnlyOneStoreAtATimeWritesTheFolder)
{
    dir.write("data/ui/page.html", "page");
    // A temporary file that only a start which goes through removes.
    dir.write("data/ui/page.html\\tmp4242.0", "half a page");
    // An outside holder, as another process holds it.
    tavrix::sys::parentDirectory folder;
    uint32_t failedLength;
    ASSERT_TRUE(folder.open("data/meta/lock", &failedLength));
    tavrix::sys::fileLock other;
    // While the fixture's store runs, it holds the lock.
    EXPECT_EQ(other.take(folder), tavrix::sys::LOCK_BUSY);
    vfs::setLocalContentVersion(4);
    stop();
    // After stop the lock can be taken, holding it as another client would.
    ASSERT_EQ(other.take(folder), tavrix::sys::LOCK_TAKEN);
    const std::vector<std::string> tree = treeOf(dir, "data");

    EXPECT_EQ(fatalOf(vfs::init), "VFS Error\n\nAnother client uses this folder.\nOnly one client at a time can run in a folder.\n");
    // The refused init leaves the tree as it was, the temporary file included.
    EXPECT_EQ(treeOf(dir, "data"), tree);
    other.release();
    start();
    // Once the lock is free, start goes through and removes the temporary file.
    EXPECT_FALSE(fs::exists("data/ui/page.html\\tmp4242.0"));
}

TEST(fileTime, WindowsFileTimesBecomeUnixSecondsTruncatedTowardZero)
{
    const struct {
        uint64_t fileTime;
        int64_t unixSeconds;
    } cases[] = {
        {116444736000000000, 0},
        {0, -11644473600},
        {116444736000000000 + 10000000, 1},
        {116444736000000000 + 9999999, 0},
        {116444736000000000 - 9999999, 0},
        {116444736000000000 - 10000000, -1},
        {133485408000000000, 1704067200}, // 2024-01-01
        {UINT64_MAX, -11644473600},       // as a signed count, 100 ns before 1601
    };
    // Truncation toward zero maps 9,999,999 units after and before the epoch both to 0; only a
    // full second before gives -1.
    for (const auto& c : cases)
        EXPECT_EQ(vfs::fileTimeToUnix(c.fileTime), c.unixSeconds) << c.fileTime;
}

TEST_F(vfsMetaTest, ReindexDeletesWhatItCannotRead)
{
    // Gone between the walk and the open: nothing to delete, no failure.
    EXPECT_EQ(nullptr, vfs::reindexFile("data/vanished.txt"));
    EXPECT_TRUE(captured.contains("vfs::reindexFile - data/vanished.txt deleted, as read/open failed\n"));
    // A root process reads a file of mode 0, so the unreadable case cannot be made there.
    if (geteuid() == 0)
        GTEST_SKIP() << "root reads every file";
    dir.write("data/locked.txt", "no access");
    ASSERT_EQ(0, chmod("data/locked.txt", 0));
    EXPECT_EQ(nullptr, vfs::reindexFile("data/locked.txt"));
    EXPECT_TRUE(captured.contains("vfs::reindexFile - data/locked.txt deleted, as read/open failed\n"));
    // The file that could not be read is removed from disk.
    EXPECT_FALSE(fs::exists("data/locked.txt"));
}

TEST_F(vfsMetaTest, StartUpStepBuildsThenLoadsTheDatabase)
{
    // The whole test runs as the start-up role.
    const tavrix::test::actingAs executor(tavrix::util::ROLE_STARTUP);
    // The step's update finds no asset server and gives up at once.
    tavrix::test::refusingPort noServer;
    const std::string base = "http://127.0.0.1:" + std::to_string(noServer.port()) + "/";
    stop();
    vfs::setAssetServerBaseURLs(base.c_str(), base.c_str());
    vfs::setCloseWaitMs(0);
    start();
    // Files written after start but before postInit are found by its reindex.
    dir.write("data/ui/mainMenu.titleScreen/index.html", "<html></html>");
    dir.write("data/shader/x.vertex.glsl", "void main() {}");
    vfs::postInit();
    // With no database, postInit builds it from the two files.
    EXPECT_EQ(2u, nodePaths(dir.read(DB)).size());
    EXPECT_NE(nullptr, record("data/shader/x.vertex.glsl"));
    vfs::setLocalContentVersion(4); // as an update would leave it
    stop();

    captured.clear();
    // The second start finds version 4 and the database from the first.
    start();
    EXPECT_EQ(4u, vfs::getLocalContentVersion());
    vfs::postInit();
    EXPECT_TRUE(captured.contains("vfs: Loaded Meta Data - 2 Files\n"));
    // Loading the database must not reindex any file.
    for (const auto& line : captured.texts())
        EXPECT_EQ(std::string::npos, line.find("reindexFile")) << line;
    uint32_t size = 0;
    void* data = vfs::readFile("data/shader/x.vertex.glsl", &size);
    ASSERT_NE(nullptr, data);
    EXPECT_EQ("void main() {}", text(data, size));
    vfs::releaseFile(data);
    stop();
    // Clearing the URLs leaves later tests with none set.
    vfs::setAssetServerBaseURLs(nullptr, nullptr);
}

} // namespace
