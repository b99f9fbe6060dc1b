/*
 * Keeps the content store's metadata on disk under data/meta: an 18-byte version file and a
 * database made of a 2-byte header, one 192-byte node per content file and a 20-byte trailer, each
 * node, trailer and version file sealed by a CRC-32 of the bytes before it. At start,
 * prepareLocalContent either loads the nodes into the file table or, when there is no local
 * version or loading fails, rebuilds the database by hashing every file under data/.
 * addFileToMetaData appends a node where the trailer stood and writes a new trailer behind it, and
 * updateFileMetaData rewrites one node in place. A metaDatabaseHold keeps one unbuffered stream
 * open on its thread, so a run of changes such as a reindex opens the database once.
 * lockContentFolder takes data/meta/lock so that one client at a time writes the folder.
 */
#include "client/vfsmeta.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "client/clientlogger.h"
#include "client/vfslocal.h"
#include "platformlib/allocator/roalloc.h"
#include "platformlib/posix/files.h"
#include "platformlib/util/littleendian.h"
#include "platformlib/util/crc32.h"
#include "platformlib/util/exception.h"
#include "platformlib/util/hex.h"
#include "platformlib/util/sha256.h"
#include "platformlib/util/threadcheck.h"

namespace tavrix::vfs {

namespace {

// Every meta path starts with data/meta/, so reachFolder and openMetaFolder make data/ and
// data/meta/ on the way.
constexpr const char* DB_PATH = "data/meta/contentDB";
constexpr const char* VERSION_PATH = "data/meta/contentVersion";
constexpr const char* META_FOLDER = "data/meta";
constexpr const char* LOCK_PATH = "data/meta/lock";
// A folder walk that stops within this many bytes stopped at data/ itself.
constexpr uint32_t DATA_FOLDER_LENGTH = 4;

// The header is only FILE_VERSION as a little-endian u16; the first node follows at offset 2.
constexpr uint32_t HEAD_BYTES = 2;
// Node layout: magic at 4, a 128-byte path at 8, time (8 bytes) at 136, size at 144, SHA-256 (32
// bytes) at 148, CRC-32 of the content at 180, content version at 184, and the node's own CRC at
// 188 over bytes 0 to 187.
constexpr uint32_t NODE_BYTES = 192;
// Trailer layout: content version at 0, save time (8 bytes) at 4, offset of the last node at 12,
// CRC at 16 over bytes 0 to 15.
constexpr uint32_t FOOT_BYTES = 20;
// Version file layout: FILE_VERSION at 0, the content version at 2, save time (8 bytes) at 6, CRC
// at 14 over bytes 0 to 13.
constexpr uint32_t VERSION_BYTES = 18;
constexpr uint16_t FILE_VERSION = 1;
// A node stores its own offset minus this value (wrapping in 32 bits); adding it back must give
// the offset it was read from.
constexpr uint32_t NODE_MAGIC_BASE = 14496530;
// Trailer value of a database with no nodes: node offsets are 2 + 192k, and this value is not of
// that form, so it matches none.
constexpr uint32_t NO_LAST_NODE = 0xFFFFFFFE;
constexpr uint32_t NODE_PATH_BYTES = 128;
// Bytes read and hashed per step while reindexing a file.
constexpr uint32_t REINDEX_CHUNK = 8192;
// 1970-01-01 as a Windows file time.
constexpr uint64_t FILETIME_UNIX_EPOCH = 0x019DB1DED53E8000;

// Node fields.
constexpr uint32_t NODE_MAGIC = 4;
// 128 bytes hold any content path of at most 127 bytes with its NUL.
constexpr uint32_t NODE_PATH = 8;
constexpr uint32_t NODE_TIME = 136;
constexpr uint32_t NODE_SIZE = 144;
constexpr uint32_t NODE_SHA256 = 148;
constexpr uint32_t NODE_CRC32 = 180;
constexpr uint32_t NODE_VERSION = 184;
constexpr uint32_t NODE_CRC = 188;
// Trailer fields.
constexpr uint32_t FOOT_VERSION = 0;
constexpr uint32_t FOOT_TIME = 4;
constexpr uint32_t FOOT_LAST_NODE = 12;
constexpr uint32_t FOOT_CRC = 16;
// Version file fields.
constexpr uint32_t VERSION_VALUE = 2;
constexpr uint32_t VERSION_TIME = 6;
constexpr uint32_t VERSION_CRC = 14;

// Process-wide state of the meta files, used from the start-up thread and by init and final.
struct metaState {
    uint32_t localContentVersion = 0;
    // As read at start or last saved: the version file is written only when the local one differs.
    uint32_t savedContentVersion = 0;
    // Percentage shown on the loading screen while reindexing: 2 more per file, back to 0 after
    // 100 has been shown.
    int32_t reindexProgress = 0;
    // Held from init (or the client's start, before its log is opened) to final: one client at a time
    // writes the folder.
    sys::fileLock folderLock;
    bool folderHeld = false;
};
// Shared by all threads, unlike the thread_local hold below.
metaState meta;

using util::putU16;
using util::putU32;
using util::putI64;
using util::getU16;
using util::getU32;
using util::getI64;

// Whether the CRC-32 of the bytes before `crcAt` is the one stored there.
bool crcHolds(const uint8_t* bytes, uint32_t crcAt) { return crc32_update(0, bytes, crcAt) == getU32(bytes + crcAt); }

// Writes the CRC-32 of bytes [0, crcAt) at crcAt, the value crcHolds checks.
void sealCrc(uint8_t* bytes, uint32_t crcAt) { putU32(bytes + crcAt, crc32_update(0, bytes, crcAt)); }

// The trailer takes the current time; callers pass the local content version and the offset of the
// last node, or NO_LAST_NODE.
void buildFoot(uint8_t* foot, uint32_t contentVersion, uint32_t lastNode)
{
    putU32(foot + FOOT_VERSION, contentVersion);
    putI64(foot + FOOT_TIME, int64_t(std::time(nullptr)));
    putU32(foot + FOOT_LAST_NODE, lastNode);
    sealCrc(foot, FOOT_CRC);
}

// The record's values in a node; the path and magic stay as they are.
void putRecordFields(uint8_t* node, const fileDataINFO* record)
{
    putI64(node + NODE_TIME, record->time);
    putU32(node + NODE_SIZE, record->size);
    std::memcpy(node + NODE_SHA256, record->sha256, 32);
    putU32(node + NODE_CRC32, record->crc32);
    putU32(node + NODE_VERSION, record->contentVersion);
    sealCrc(node, NODE_CRC);
}

// A record for a node, or null when its path holds no NUL (then the name would run into the next fields).
fileDataINFO* recordOfNode(const uint8_t* node, uint32_t offset)
{
    // The path field is read only up to its 128 bytes, so a node without a NUL never makes memchr
    // run past it.
    const char* path = reinterpret_cast<const char*>(node + NODE_PATH);
    const void* end = std::memchr(path, '\0', NODE_PATH_BYTES);
    if (!end)
        return nullptr;
    // The name length comes from the NUL's position: a path "data/a" gives 6.
    fileDataINFO* record = newRecord(path, uint32_t(static_cast<const char*>(end) - path));
    record->nodeOffset = offset;
    record->time = getI64(node + NODE_TIME);
    record->size = getU32(node + NODE_SIZE);
    std::memcpy(record->sha256, node + NODE_SHA256, 32);
    record->crc32 = getU32(node + NODE_CRC32);
    record->contentVersion = getU32(node + NODE_VERSION);
    return record;
}

// unique_ptr calls this only for a non-null stream, so a failed open needs no check before reset.
struct fileCloser {
    void operator()(FILE* file) const { std::fclose(file); }
};
typedef std::unique_ptr<FILE, fileCloser> filePtr;

// The meta database as a hold keeps it open on the thread that made the hold.
struct heldDatabase {
    bool holding = false;
    filePtr file;
};
// thread_local: a hold on one thread leaves other threads opening and closing their own streams.
thread_local heldDatabase held;

// The meta files are reached as downloads are: no folder on the way and no file at the end may be a link,
// so nothing is read or written elsewhere through one. Missing folders are made on the way.
bool reachFolder(sys::parentDirectory& folder, const char* path)
{
    // The failed length matters only to openMetaFolder; here a failure just means the folder is
    // unreachable.
    uint32_t failedLength;
    return folder.open(path, &failedLength);
}

// Null when a folder on the way cannot be reached or made; otherwise the folder opens the stream
// at the path's file.
FILE* openMetaStream(const char* path, sys::streamMode mode)
{
    sys::parentDirectory folder;
    return reachFolder(folder, path) ? folder.openStream(mode) : nullptr;
}

// The database opened for changing records: the held one within a hold, else a new one kept in `own`.
// Unbuffered: a buffered stream reads the block around every seek before it writes. Null when it cannot be
// opened.
FILE* databaseForChange(filePtr& own)
{
    // Within a hold the stream outlives the call in held.file; outside it, the caller's `own`
    // closes it when it goes out of scope.
    filePtr& slot = held.holding ? held.file : own;
    if (!slot) {
        slot.reset(openMetaStream(DB_PATH, sys::STREAM_UPDATE));
        // setvbuf must come before any read or write on the stream, hence right after the open and
        // only then.
        if (slot)
            std::setvbuf(slot.get(), nullptr, _IONBF, 0);
    }
    return slot.get();
}

// The folder of a file in data/meta/; fatal when data/ or data/meta/ cannot be made, or is a link.
void openMetaFolder(sys::parentDirectory& folder, const char* path)
{
    uint32_t failedLength;
    if (folder.open(path, &failedLength))
        return;
    // The walk fails at "data" (4 bytes) when data/ itself cannot be made or is a link; any longer
    // failed length points at data/meta.
    if (failedLength <= DATA_FOLDER_LENGTH)
        TAVRIX_FATAL("VFS Error\n\nCould not create Folder ./data/");
    TAVRIX_FATAL("VFS Error\n\nCould not create Folder ./data/meta/");
}

} // namespace

// Does nothing once held; otherwise takes the lock or ends the client fatally, so on return the
// folder is always held.
void lockContentFolder()
{
    if (meta.folderHeld)
        return;
    sys::parentDirectory folder;
    openMetaFolder(folder, LOCK_PATH);
    switch (meta.folderLock.take(folder)) {
    case sys::LOCK_TAKEN:
        meta.folderHeld = true;
        return;
    case sys::LOCK_BUSY:
        TAVRIX_FATAL("VFS Error\n\nAnother client uses this folder.\nOnly one client at a time can run in a folder.\n");
    // Falls through to the fatal error below, as does any result not matched above.
    case sys::LOCK_FAILED:
        break;
    }
    TAVRIX_FATAL("VFS Error\n\nCould not lock data/meta/lock\n");
}

void unlockContentFolder()
{
    meta.folderLock.release();
    // Cleared so that a later lockContentFolder takes the lock again instead of returning at once.
    meta.folderHeld = false;
}

uint32_t getLocalContentVersion() { return meta.localContentVersion; }

void setLocalContentVersion(uint32_t version) { meta.localContentVersion = version; }

// A missing file or a CRC mismatch over the first 14 bytes sets both versions to 0, which makes
// prepareLocalContent rebuild the database.
void readLocalContentVersion()
{
    sys::parentDirectory folder;
    openMetaFolder(folder, VERSION_PATH);
    sys::inFile file;
    if (!folder.openForReading(file)) {
        meta.localContentVersion = 0;
        meta.savedContentVersion = 0;
        CLIENT_LOG(util::LOG_INFO, "vfs: data/meta/contentVersion does not exist\n");
        return;
    }
    uint8_t bytes[VERSION_BYTES];
    if (!file.readFull(bytes, VERSION_BYTES)) {
        CLIENT_LOG(util::LOG_ERROR, "vfs: failed to read data/meta/contentVersion\n");
        return;
    }
    file.close();
    const uint32_t computed = crc32_update(0, bytes, VERSION_CRC);
    const uint32_t stored = getU32(bytes + VERSION_CRC);
    if (computed == stored) {
        meta.localContentVersion = getU32(bytes + VERSION_VALUE);
        // Matching the saved version to the read one keeps saveLocalContentVersion from rewriting
        // an unchanged file.
        meta.savedContentVersion = meta.localContentVersion;
        return;
    }
    CLIENT_LOG(util::LOG_ERROR, "vfs: data/meta/contentVersion corrupted (%x != %x)\n", computed, stored);
    meta.localContentVersion = 0;
    meta.savedContentVersion = 0;
}

// Writes nothing while the local version is still the one read at start or last saved.
void saveLocalContentVersion()
{
    if (meta.localContentVersion == meta.savedContentVersion)
        return;
    uint8_t bytes[VERSION_BYTES];
    putU16(bytes, FILE_VERSION);
    putU32(bytes + VERSION_VALUE, meta.localContentVersion);
    putI64(bytes + VERSION_TIME, int64_t(std::time(nullptr)));
    sealCrc(bytes, VERSION_CRC);
    sys::parentDirectory folder;
    const sys::writeResult written = reachFolder(folder, VERSION_PATH)
                                         ? folder.writeFileAtomic(bytes, VERSION_BYTES, nullptr, 0, true)
                                         : sys::WRITE_OPEN_FAILED;
    switch (written) {
    case sys::WRITE_OPEN_FAILED:
        CLIENT_LOG(util::LOG_ERROR, "vfs: failed to open data/meta/contentVersion for writing.\n");
        break;
    case sys::WRITE_FAILED:
        CLIENT_LOG(util::LOG_ERROR, "vfs: can't write to data/meta/contentVersion\n");
        break;
    case sys::WRITE_DONE:
        break;
    }
}

// Walks the nodes from offset 2 until the node at the trailer's last-node offset, checking each
// node's CRC and magic; false on any read, CRC, magic or path-field failure. Records added before
// a failure stay in the table; prepareLocalContent wipes them.
bool loadMetaData()
{
    sys::parentDirectory folder;
    sys::inFile file;
    if (!reachFolder(folder, DB_PATH) || !folder.openForReading(file)) {
        CLIENT_LOG(util::LOG_ERROR, "data/meta/contentDB: faild to open file\n");
        return false;
    }
    uint8_t head[HEAD_BYTES];
    if (!file.readFull(head, HEAD_BYTES)) {
        CLIENT_LOG(util::LOG_ERROR, "data/meta/contentDB: failed to read header\n");
        return false;
    }
    if (getU16(head) != FILE_VERSION) {
        CLIENT_LOG(util::LOG_ERROR, "data/meta/contentDB: unsupported file-version %u\n", uint32_t(getU16(head)));
        return false;
    }
    // The trailer is read first, since it tells where the node walk ends.
    if (!file.seek(-int64_t(FOOT_BYTES), SEEK_END)) {
        CLIENT_LOG(util::LOG_ERROR, "data/meta/contentDB: seek operation failed\n");
        return false;
    }
    uint8_t foot[FOOT_BYTES];
    if (!file.readFull(foot, FOOT_BYTES)) {
        CLIENT_LOG(util::LOG_ERROR, "data/meta/contentDB: read operation failed (f)\n");
        return false;
    }
    if (!crcHolds(foot, FOOT_CRC)) {
        CLIENT_LOG(util::LOG_ERROR, "data/meta/contentDB: file corrupted\n");
        return false;
    }
    if (!file.seek(HEAD_BYTES, SEEK_SET)) {
        CLIENT_LOG(util::LOG_ERROR, "data/meta/contentDB: seek operation failed (ah)\n");
        return false;
    }
    const uint32_t lastNode = getU32(foot + FOOT_LAST_NODE);
    uint32_t count = 0;
    // Offsets run 2, 194, 386 and so on; the loop ends only at lastNode or on a failed read, such
    // as when lastNode matches no node.
    for (uint32_t offset = HEAD_BYTES;; offset += NODE_BYTES) {
        uint8_t node[NODE_BYTES];
        if (!file.readFull(node, NODE_BYTES)) {
            CLIENT_LOG(util::LOG_ERROR, "data/meta/contentDB: read failed (n)\n");
            return false;
        }
        if (!crcHolds(node, NODE_CRC)) {
            CLIENT_LOG(util::LOG_ERROR, "data/meta/contentDB: file corrupted (%u)\n", offset);
            return false;
        }
        if (getU32(node + NODE_MAGIC) + NODE_MAGIC_BASE != offset) {
            CLIENT_LOG(util::LOG_ERROR, "data/meta/contentDB: file corrupted (%u) [M]\n", offset);
            return false;
        }
        // roPtr frees the record unless the table takes it, which covers unsafe paths and paths
        // already in the table.
        roPtr<fileDataINFO> record(recordOfNode(node, offset));
        if (!record) {
            CLIENT_LOG(util::LOG_ERROR, "data/meta/contentDB: file corrupted (%u)\n", offset);
            return false;
        }
        // Counts every node read, skipped ones included.
        ++count;
        if (!isUpdatablePath(record->name, record->nameLength))
            CLIENT_LOG(util::LOG_ERROR, "data/meta/contentDB: node (%u) holds an unsafe path - skipped\n", offset);
        else if (fileDB_addEntry(record.get()))
            record.release();
        if (offset == lastNode) {
            CLIENT_LOG(util::LOG_INFO, "vfs: Loaded Meta Data - %u Files\n", count);
            return true;
        }
    }
}

// Leaves a database of 22 bytes: the header and a trailer with content version 0 and NO_LAST_NODE;
// ends the client fatally when it cannot.
void cleanMetaData()
{
    sys::parentDirectory folder;
    filePtr file;
    if (reachFolder(folder, DB_PATH)) {
        // Removing the file first makes the create start from an empty file.
        folder.removeFile();
        file.reset(folder.openStream(sys::STREAM_CREATE));
    }
    if (!file)
        TAVRIX_FATAL("vfs::cleanMetaData() -> could not open data/meta/contentDB for writing!\n");
    uint8_t head[HEAD_BYTES];
    putU16(head, FILE_VERSION);
    if (std::fwrite(head, HEAD_BYTES, 1, file.get()) != 1)
        TAVRIX_FATAL("vfs::cleanMetaData() -> failed to write to data/meta/contentDB!\n");
    uint8_t foot[FOOT_BYTES];
    buildFoot(foot, 0, NO_LAST_NODE);
    if (std::fwrite(foot, FOOT_BYTES, 1, file.get()) != 1 || std::fflush(file.get()) != 0)
        TAVRIX_FATAL("vfs::cleanMetaData() -> failed to write(2) to data/meta/contentDB!\n");
}

// Must outlive every change it should cover; the destructor closes the stream and ends the reuse.
metaDatabaseHold::metaDatabaseHold() { held.holding = true; }

metaDatabaseHold::~metaDatabaseHold()
{
    held.holding = false;
    held.file.reset();
}

// Each node goes out with its new trailer in one write at the old trailer's place. Outside a hold the
// database is opened and closed for each change; within one it stays open, and after every append holds the
// same bytes.
fileDataINFO* addFileToMetaData(fileDataINFO* record)
{
    filePtr own;
    FILE* file = databaseForChange(own);
    if (!file)
        TAVRIX_FATAL("vfs::addFileToMetaData() -> failed to open data/meta/contentDB!\n");
    // The trailer is read at every append: another thread may have appended since.
    if (std::fseek(file, -long(FOOT_BYTES), SEEK_END) != 0)
        TAVRIX_FATAL("vfs::addFileToMetaData() -> seek operation failed\n");
    // The trailer's CRC is checked before its place is overwritten, so a damaged database ends the
    // client instead of growing.
    uint8_t foot[FOOT_BYTES];
    if (std::fread(foot, FOOT_BYTES, 1, file) != 1)
        TAVRIX_FATAL("vfs::addFileToMetaData() -> read(1) failed\n");
    if (!crcHolds(foot, FOOT_CRC))
        TAVRIX_FATAL("vfs::addFileToMetaData() -> data/meta/contentDB corrupted while usage - I/O Failure?\n");
    if (std::fseek(file, -long(FOOT_BYTES), SEEK_END) != 0)
        TAVRIX_FATAL("vfs::addFileToMetaData() -> seek(2) operation failed\n");
    const long position = std::ftell(file);
    if (position < 0)
        TAVRIX_FATAL("vfs::addFileToMetaData() -> tell operation failed\n");
    // The new node takes the old trailer's place.
    const uint32_t offset = uint32_t(position);
    // Zero-filled, so the path field is NUL-padded and bytes 0 to 3 of the node stay zero.
    uint8_t bytes[NODE_BYTES + FOOT_BYTES] = {};
    uint8_t* node = bytes;
    // Example: with two nodes the trailer stands at 2 + 2 × 192 = 386, so this node is written at
    // 386 and stores 386 minus NODE_MAGIC_BASE.
    putU32(node + NODE_MAGIC, offset - NODE_MAGIC_BASE);
    // Paths come to at most 127 bytes, so the zeroed field keeps a NUL after them.
    std::memcpy(node + NODE_PATH, record->name, record->nameLength);
    putRecordFields(node, record);
    // The new trailer names this node as the last, so loadMetaData's walk reaches it; an empty
    // 22-byte database grows to 2 + 192 + 20 = 214 bytes.
    buildFoot(bytes + NODE_BYTES, meta.localContentVersion, offset);
    if (std::fwrite(bytes, sizeof(bytes), 1, file) != 1)
        TAVRIX_FATAL("vfs::addFileToMetaData() -> write() operation failed\n");
    if (std::fflush(file) != 0)
        TAVRIX_FATAL("vfs::addFileToMetaData() -> failed to write(f) to data/meta/contentDB!\n");
    // updateFileMetaData finds the node again by this offset.
    record->nodeOffset = offset;
    return record;
}

// Checks the trailer, then the node at the record's offset by CRC and magic, so a wrong offset
// ends the client rather than overwriting another node; rewrites the record's values and the
// trailer's time, ending fatally on any failure.
void updateFileMetaData(fileDataINFO* record)
{
    filePtr own;
    FILE* file = databaseForChange(own);
    if (!file)
        TAVRIX_FATAL("vfs::updateFileMetaData() -> failed to open data/meta/contentDB!\n");
    if (std::fseek(file, -long(FOOT_BYTES), SEEK_END) != 0)
        TAVRIX_FATAL("vfs::updateFileMetaData() -> seek operation failed\n");
    uint8_t foot[FOOT_BYTES];
    if (std::fread(foot, FOOT_BYTES, 1, file) != 1)
        TAVRIX_FATAL("vfs::updateFileMetaData() -> read(1) failed\n");
    if (!crcHolds(foot, FOOT_CRC))
        TAVRIX_FATAL("vfs::updateFileMetaData() -> data/meta/contentDB corrupted while usage - I/O Failure?\n");
    if (std::fseek(file, long(record->nodeOffset), SEEK_SET) != 0)
        TAVRIX_FATAL("vfs::updateFileMetaData() -> seek(2) operation failed\n");
    uint8_t node[NODE_BYTES];
    if (std::fread(node, NODE_BYTES, 1, file) != 1)
        TAVRIX_FATAL("vfs::updateFileMetaData() -> read(2) operation failed\n");
    if (!crcHolds(node, NODE_CRC))
        TAVRIX_FATAL("vfs::updateFileMetaData() - node-crc validation failed, meta-DB seems to be corrupted\n");
    if (getU32(node + NODE_MAGIC) + NODE_MAGIC_BASE != record->nodeOffset)
        TAVRIX_FATAL("vfs::updateFileMetaData() -> node-magic validation failed, meta-DB seems to be corrupted\n");
    putRecordFields(node, record);
    // C streams need a seek between a read and a following write on the same stream, so the node's
    // place is sought again even though it is known.
    if (std::fseek(file, long(record->nodeOffset), SEEK_SET) != 0 || std::fwrite(node, NODE_BYTES, 1, file) != 1)
        TAVRIX_FATAL("vfs::updateFileMetaData() -> write() operation failed\n");
    if (std::fseek(file, -long(FOOT_BYTES), SEEK_END) != 0)
        TAVRIX_FATAL("vfs::updateFileMetaData()->seek(3) operation failed\n");
    // Only the time changes: the trailer keeps its content version and last-node offset.
    putI64(foot + FOOT_TIME, int64_t(std::time(nullptr)));
    sealCrc(foot, FOOT_CRC);
    if (std::fwrite(foot, FOOT_BYTES, 1, file) != 1 || std::fflush(file) != 0)
        TAVRIX_FATAL("vfs::addFileToMetaData() -> failed to write(f) to data/meta/contentDB!\n");
}

namespace {

// Shows the file on the loading screen, hashes it, adds its record to the table and appends its
// node; a file reindexFile skips or deletes gets no record.
void reindexOne(const char* path)
{
    // Escaped because the screens read status texts as markup; ESCAPED_PATH_SIZE fits any content
    // path escaped whole.
    char name[ESCAPED_PATH_SIZE];
    escapeMarkup(path, name, sizeof(name));
    char status[sizeof(name) + 96];
    std::snprintf(status, sizeof(status), "VFS: Reindex in Progress (this may take a while)\nCurrent File: %s", name);
    updateSink& screens = getUpdateSink();
    screens.setStatusText(updateSink::LOADING_SCREEN, status, 0);
    screens.setProgress(updateSink::LOADING_SCREEN, meta.reindexProgress, 100);
    // Shown values run 0, 2, ..., 100, then 2, 4 and so on again.
    if (meta.reindexProgress == 100)
        meta.reindexProgress = 0;
    meta.reindexProgress += 2;

    fileDataINFO* record = reindexFile(path);
    if (!record)
        return;
    // The table was wiped or never filled before a rebuild, so a path met twice ends the client.
    if (!fileDB_addEntry(record))
        TAVRIX_FATAL("vfs:reindex() -> '%s' collision - this should never happen\n", path);
    addFileToMetaData(record);
}

// Recurses into each subfolder; the path is built as directory + "/" + name, so data/meta is met,
// and skipped, only as a child of "data".
void reindexDirectory(const char* directory)
{
    std::vector<sys::dirEntry> entries;
    sys::listDirectory(directory, entries);
    for (const sys::dirEntry& entry : entries) {
        const std::string path = std::string(directory) + "/" + entry.name;
        // The store's own files are not content.
        if (path == META_FOLDER)
            continue;
        if (entry.kind == sys::DIR_ENTRY_DIRECTORY)
            reindexDirectory(path.c_str());
        else
            reindexOne(path.c_str());
    }
}

} // namespace

// The hold keeps one stream open for all appends of the run.
void reindex(const char* directory, bool isDirectory)
{
    metaDatabaseHold hold;
    if (isDirectory)
        reindexDirectory(directory);
    else
        reindexOne(directory);
}

// File times count 100-nanosecond steps from 1601: FILETIME_UNIX_EPOCH + 10,000,000 gives 1
// second.
int64_t fileTimeToUnix(uint64_t fileTime) { return int64_t(fileTime - FILETIME_UNIX_EPOCH) / 10000000; }

// Null for an overlong path, a path that may not be updated, a file of 4 GiB or more, or an
// unreadable file; unreadable files are deleted, and a failed delete ends the client.
fileDataINFO* reindexFile(const char* path)
{
    const size_t length = std::strlen(path);
    if (length > MAX_PATH_LENGTH) {
        CLIENT_LOG(util::LOG_ERROR, "vfs::reindexFile() - '%s' fileName exceeds the maximum supported fileName length of 127 chars. - SKIPPING!\n", path);
        return nullptr;
    }
    if (!isUpdatablePath(path, uint32_t(length))) {
        CLIENT_LOG(util::LOG_ERROR, "vfs::reindexFile() - '%s' is not a valid content path - SKIPPING!\n", path);
        return nullptr;
    }
    sys::inFile file;
    if (!file.open(path)) {
        // A file reindexing cannot read is deleted; the update fetches it again.
        if (sys::removeFile(path) == sys::REMOVE_FAILED)
            TAVRIX_FATAL("VFS: Can't open '%s' for reindexing - check permissions!\n", path);
        CLIENT_LOG(util::LOG_ERROR, "vfs::reindexFile - %s deleted, as read/open failed\n", path);
        return nullptr;
    }
    const int64_t size = file.length();
    if (size > int64_t(UINT32_MAX)) {
        CLIENT_LOG(util::LOG_ERROR, "vfs::reindexFile() - '%s' has %" PRId64 " Bytes, files of 4 GiB or more are not supported - SKIPPING!\n", path, size);
        return nullptr;
    }
    roPtr<fileDataINFO> record(newRecord(path, uint32_t(length)));
    record->contentVersion = meta.localContentVersion;
    record->time = fileTimeToUnix(file.creationFileTime());
    // A negative length makes `readable` false below, so the file is deleted like one that fails
    // to read.
    record->size = uint32_t(size < 0 ? 0 : size);

    uint32_t crc = 0;
    sha256Context sha;
    sha256_starts(&sha);
    uint8_t chunk[REINDEX_CHUNK];
    uint32_t remaining = record->size;
    bool readable = size >= 0;
    while (readable && remaining > 0) {
        // Example: 20000 bytes are read as 8192, 8192 and 3616.
        const uint32_t n = remaining > REINDEX_CHUNK ? REINDEX_CHUNK : remaining;
        readable = file.readFull(chunk, n);
        // Decremented even when the read failed, so the logged remaining count excludes the failed
        // chunk.
        remaining -= n;
        if (readable) {
            crc = crc32_update(crc, chunk, n);
            sha256_update(&sha, chunk, n);
        }
    }
    file.close();
    if (!readable) {
        record.reset();
        if (sys::removeFile(path) == sys::REMOVE_FAILED)
            TAVRIX_FATAL("VFS: Can't read/delete '%s' for reindexing - check permissions!\n", path);
        CLIENT_LOG(util::LOG_ERROR, "vfs::reindexFile - %s deleted as reading failed (remaining: %u)\n", path, remaining);
        return nullptr;
    }
    sha256_finish(&sha, record->sha256);
    record->crc32 = crc;
    // 32 bytes give 64 hex digits, then the NUL.
    char hex[65];
    util::bytesToHex(record->sha256, hex, 32);
    hex[64] = '\0';
    CLIENT_LOG(util::LOG_INFO, "vfs::reindexFile(%s) crc32(%u) sha256(%s) size(%u)\n", path, crc, hex, record->size);
    return record.release();
}

// The database is emptied first, so every record comes from the files now under data/.
void rebuildMetaData()
{
    updateSink& screens = getUpdateSink();
    screens.setProgress(updateSink::LOADING_SCREEN, 0, 100);
    cleanMetaData();
    reindex("data", true);
    screens.setProgress(updateSink::LOADING_SCREEN, 100, 100);
    screens.setStatusText(updateSink::LOADING_SCREEN, "VFS: Reindex complete\n", 0);
}

// Start-up thread only; a local version of 0 means no valid version file, so the database is
// rebuilt without being read.
void prepareLocalContent()
{
    TAVRIX_CHECK_THREAD(util::ROLE_STARTUP);
    if (meta.localContentVersion == 0) {
        rebuildMetaData();
        return;
    }
    if (!loadMetaData()) {
        CLIENT_LOG(util::LOG_ERROR, "vfs: Meta Database could'nt be loaded, starting re-index\n");
        // Set to 0 so the rebuilt records and trailers carry version 0, as after a missing version
        // file.
        meta.localContentVersion = 0;
        // Drops the records a partial load added, so the rebuild meets no collision.
        fileDB_wipe();
        rebuildMetaData();
    }
}

} // namespace tavrix::vfs
