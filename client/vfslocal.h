#pragma once
// The content store's internals of vfs.cpp, shared by the store's other files (vfsmeta, vfsupdate) and its
// tests: the file table and its records, the loads' jobs and the collection; and what vfs.cpp calls of
// vfsmeta.cpp and vfsupdate.cpp, which stand on it.
#include <cstddef>
#include <cstdint>

#include "client/vfs.h"

namespace tavrix::util {
class mutex;
}

namespace tavrix::vfs {

// Longest content path in bytes, without its NUL.
constexpr uint32_t MAX_PATH_LENGTH = 127;

// Whether `length` bytes name a content path that may reach the disk: 1 to 127 bytes, no NUL or control
// byte, no backslash, no leading '/', and no empty, "." or ".." component. Anything else is not there.
bool isSafeContentPath(const char* path, uint32_t length);
// A path as status texts carry it: the screens show those as markup, so < > " ' & become entities. The
// result is cut, never inside an entity, to fit `size` bytes with its NUL.
void escapeMarkup(const char* path, char* escaped, size_t size);
// Room for any content path escaped whole ("&quot;" is the longest entity).
constexpr uint32_t ESCAPED_PATH_SIZE = 6 * MAX_PATH_LENGTH + 1;

// Whether a safe content path names a content file: one under data/, but neither data/meta nor anything in
// it, which hold the store's own files. Only such paths are recorded, downloaded or written.
bool isUpdatablePath(const char* path, uint32_t length);

// One known content file. Allocated with room for the path and its NUL.
struct fileDataINFO {
    fileDataINFO* gcNext; // link on a collection stack: must stay the first field
    void* data;           // the handed-out bytes, or null
    uint32_t refCount;
    uint32_t releaseTime; // tavrix::getTimeMs when refCount last fell to 0
    uint8_t queued;       // 1 while on a collection stack
    uint32_t loaded;
    util::mutex* lock;
    uint32_t nodeOffset; // of the record's node in data/meta/contentDB
    int64_t time;        // Unix seconds: creation when reindexed, download time when fetched
    uint32_t size;
    uint8_t sha256[32];
    uint32_t crc32;
    uint32_t contentVersion;
    uint32_t nameLength; // without the NUL
    char name[];
};

// A zero-filled record for the path (length bytes, a NUL added); free it with rofree unless the table
// took it.
fileDataINFO* newRecord(const char* path, uint32_t length);

enum vfsJobKind : uint32_t {
    JOB_LOAD = 0,
    // A path too long to be a content path: reported as absent without a lookup.
    JOB_REFUSE = 1,
};

struct vfsJob {
    vfsJob* next;
    uint32_t kind;
    char name[MAX_PATH_LENGTH + 1];
    loadCallback callback;
    void* user;
    void* user2;
};

// False (the caller keeps the record) when the path is already in the table.
bool fileDB_addEntry(fileDataINFO* record);
// The record under the path, or null. Records live until fileDB_wipe or final. The table hashes the path up
// to its NUL: pass NUL-terminated text.
fileDataINFO* fileDB_fetch(const char* path, uint32_t length);
// Only while no record holds data.
void fileDB_wipe();

// The collection: the two stacks, its settings and its periodic timer.
void startCollection();
// The collection timer's callback: frees data released at least vfs.gc.freeAfter milliseconds ago.
bool onGC(int32_t id, void* user1, void* user2);

// In vfsmeta.cpp: data/meta/contentVersion, read by init and saved by final (getLocalContentVersion is in
// vfs.h, the rest of the content version in vfsmeta.h).
void readLocalContentVersion();
void saveLocalContentVersion();

// In vfsupdate.cpp: downloadAndPatch (vfsupdate.h) with the download screen shown, for a load that finds
// its file damaged; any thread that loads files, once the update has chosen its server. expectedSha256 may
// be null.
bool emergeDownloadAndPatch(const char* path, const uint8_t* expectedSha256);
// In vfsupdate.cpp. Whether the update tries the local asset server first; init calls it, and no server is
// chosen yet.
void setLocalAssetServer(bool use);

} // namespace tavrix::vfs

