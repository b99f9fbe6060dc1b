#pragma once
// The content store's two files under data/meta/ (the meta database and the local content version) and
// the rebuild of both from the files under data/. Every integer is little-endian, written byte by byte.
// The folder lock and getLocalContentVersion are declared in vfs.h, the content version's read and save
// in vfslocal.h, since vfs.cpp calls them.
#include <cstdint>

namespace tavrix::vfs {

struct fileDataINFO;

void setLocalContentVersion(uint32_t version);

// data/meta/contentDB
bool loadMetaData();
void cleanMetaData();
fileDataINFO* addFileToMetaData(fileDataINFO* record);
void updateFileMetaData(fileDataINFO* record);
// While one lives, the meta database stays open on its thread between the records it adds and updates (a
// reindex, a run of downloads) instead of being opened for each. Other threads still open it for theirs.
class metaDatabaseHold {
public:
    metaDatabaseHold();
    ~metaDatabaseHold();
    metaDatabaseHold(const metaDatabaseHold&) = delete;
    metaDatabaseHold& operator=(const metaDatabaseHold&) = delete;
};

// A Windows file time (100-nanosecond intervals since 1601-01-01) in Unix seconds, truncated toward zero.
int64_t fileTimeToUnix(uint64_t fileTime);

// The file table and the meta database rebuilt from the files under a directory (isDirectory true) or
// from one file (false; the argument is then also its path).
void reindex(const char* directory, bool isDirectory);
// A record for one file, with its size and time taken from the opened file; null when the file is skipped
// or was deleted because it cannot be read.
fileDataINFO* reindexFile(const char* path);
// Empty database, then reindex of data/, with the loading screen's progress and status.
void rebuildMetaData();
// The local half of the start-up step: the file table from the meta database, or rebuilt when the local
// content version is 0 or the database does not load.
void prepareLocalContent();

} // namespace tavrix::vfs
