#pragma once
// The content update: the asset server's current version, its file list, and every file that differs
// from its local record, fetched, written and recorded; then the screens' pages. The emergency form fetches
// one file again while the download screen is shown. It and setLocalAssetServer are declared in vfslocal.h
// and the update sink in vfs.h, since the store's lower files call them.
#include <cstdint>

namespace tavrix::vfs {

// The start-up step "VFS": local content, the update, then the screens' pages.
void postInit();

// The content update, on the start-up executor: the server's current version (false, version 0, when it
// gives none), then the file list of that version and every file that differs from its local record.
bool getRemoteContentVersion(const char* url, uint32_t* version);
// True when every file listed as changed was stored.
bool prepareAndDownloadUpdates(const char* url);
// Fetches one file of the remote version from the base URL in use and stores and records it, with the
// loading screen's texts. expectedSha256 may be null.
bool downloadAndPatch(const char* path, const uint8_t* expectedSha256);

// One definition of the asset server's file list: "nameLen:name,size,sha256".
struct fileListDefinition {
    const char* name; // inside the list, not NUL-terminated
    uint32_t nameLength;
    uint32_t size;
    uint8_t sha256[32];
};
typedef void (*fileListVisitor)(const fileListDefinition& definition, void* user);

// Why reading the file list ended.
enum fileListEnd : uint32_t {
    FILELIST_COUNT_CORRUPT = 0,   // the count line is empty, does not start with a digit or exceeds 32 bits
    FILELIST_ONLY_COUNT = 1,      // a count above 0, but the list ends with the count line
    FILELIST_END = 2,             // an empty line or the end of the list (a count of 0 reads nothing more)
    FILELIST_NO_COLON = 3,        // a line without ':'
    FILELIST_BAD_NAME_LENGTH = 4, // the length is not a number up to 127, or the name runs past the line
    FILELIST_NO_SEPARATOR = 5,    // no ',' right after the name
    FILELIST_NO_SIZE_SEPARATOR = 6,
    FILELIST_BAD_HASH_LENGTH = 7, // not exactly 64 bytes after the second ','
    FILELIST_BAD_SIZE = 8,        // the size is not a 32-bit number of digits only
    FILELIST_BAD_NAME = 9,        // not a content path under data/, or one under data/meta/
};

struct fileListResult {
    fileListEnd end;
    uint32_t count;     // the count line's number
    uint32_t processed; // definitions read and visited
    uint32_t line;      // the line reading ended at; the count line is 1
};

// Reads a file list without touching anything else: each valid definition is handed to visit, in order,
// until the first line that is not one.
fileListResult parseFileList(const char* list, uint32_t size, fileListVisitor visit, void* user);

// Test seams, before init: the base URLs of the local and the public asset server (each ending in '/', at
// most MAX_BASE_URL_LENGTH bytes; null restores the built-in one), and the wait before the window is asked
// to close after a failed update.
constexpr uint32_t MAX_BASE_URL_LENGTH = 100;
void setAssetServerBaseURLs(const char* local, const char* publicBase);
void setCloseWaitMs(uint32_t milliseconds);

} // namespace tavrix::vfs
