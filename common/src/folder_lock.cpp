/*
 * Both ways of acquiring go through take, which has one body for each platform and is told only
 * whether to wait. It starts from an empty lock and fills handle_ once the system has granted
 * ownership, so an early return hands back an object that holds nothing. From then on handle_
 * alone records ownership: moves pass it along, and release, which the destructor also runs, gives
 * it up once.
 */
#include "oslock/folder_lock.hpp"

#include <cstdint>
#include <utility>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <cwctype>
#include <vector>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <cerrno>
#endif

namespace oslock {

std::wstring mutex_name(std::wstring_view folded_path, std::string_view purpose) {
    std::uint64_t hash = 14695981039346656037ULL;
    for (const wchar_t unit : folded_path) {
        // Each UTF-16 unit is mixed in whole, not byte by byte. Processes meet only if they
        // compute the same name, so any change here separates builds that should exclude each
        // other.
        hash ^= static_cast<std::uint16_t>(unit);
        hash *= 1099511628211ULL;
    }
    std::wstring name = L"Local\\orvanta-";
    for (const char c : purpose) name += static_cast<wchar_t>(c);
    name += L'-';
    constexpr const wchar_t* kDigits = L"0123456789abcdef";
    // Runs from the top four bits down and keeps leading zeros, so the hash always takes 16
    // digits.
    for (int shift = 60; shift >= 0; shift -= 4) name += kDigits[(hash >> shift) & 0xF];
    return name;
}

FolderLock::FolderLock(FolderLock&& other) noexcept
    : handle_(std::exchange(other.handle_, kNone)) {}

FolderLock& FolderLock::operator=(FolderLock&& other) noexcept {
    // Without this test a self-move would release the lock it is meant to keep.
    if (this != &other) {
        release();
        handle_ = std::exchange(other.handle_, kNone);
    }
    return *this;
}

FolderLock::~FolderLock() { release(); }

FolderLock FolderLock::acquire(const std::string& folder, std::string_view purpose) {
    return take(folder, purpose, true);
}

FolderLock FolderLock::try_acquire(const std::string& folder, std::string_view purpose) {
    return take(folder, purpose, false);
}

#ifdef _WIN32

namespace {

std::wstring widen(const std::string& utf8) {
    if (utf8.empty()) return {};
    const int size = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(),
                                         static_cast<int>(utf8.size()), nullptr, 0);
    // Invalid UTF-8 ends up as an empty string, which the caller treats like a folder that cannot
    // be opened.
    if (size <= 0) return {};
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()),
                        wide.data(), size);
    return wide;
}

/// The folder's final path, case folded; empty when the folder cannot be opened.
std::wstring folded_final_path(const std::string& folder) {
    const std::wstring wide = widen(folder);
    if (wide.empty()) return {};
    // Opening a directory needs FILE_FLAG_BACKUP_SEMANTICS; the full sharing mode lets others use,
    // rename or delete the folder meanwhile.
    HANDLE dir = CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (dir == INVALID_HANDLE_VALUE) return {};
    std::vector<wchar_t> buffer(1024);
    DWORD length =
        GetFinalPathNameByHandleW(dir, buffer.data(), static_cast<DWORD>(buffer.size()), 0);
    // A buffer that is too small makes the call return the size needed, terminator included: a
    // path of 1500 units returns 1501, the buffer grows to 1502, and the second call returns 1500.
    if (length >= buffer.size()) {
        buffer.resize(length + 1);
        length =
            GetFinalPathNameByHandleW(dir, buffer.data(), static_cast<DWORD>(buffer.size()), 0);
    }
    CloseHandle(dir);
    if (length == 0 || length >= buffer.size()) return {};
    std::wstring path(buffer.data(), length);
    for (wchar_t& unit : path) unit = static_cast<wchar_t>(std::towupper(unit));
    return path;
}

}  // namespace

FolderLock FolderLock::take(const std::string& folder, std::string_view purpose, bool wait) {
    FolderLock lock;
    const std::wstring path = folded_final_path(folder);
    if (path.empty()) return lock;
    HANDLE mutex = CreateMutexW(nullptr, FALSE, mutex_name(path, purpose).c_str());
    if (mutex == nullptr) return lock;
    const DWORD got = WaitForSingleObject(mutex, wait ? INFINITE : 0);
    if (got != WAIT_OBJECT_0 && got != WAIT_ABANDONED) {  // abandoned: its holder died
        CloseHandle(mutex);
        return lock;
    }
    lock.handle_ = reinterpret_cast<long long>(mutex);
    return lock;
}

void FolderLock::release() {
    if (handle_ == kNone) return;
    HANDLE mutex = reinterpret_cast<HANDLE>(std::exchange(handle_, kNone));
    // Closing the handle does not give up ownership, so the mutex is released first, and Windows
    // accepts that only from the thread that acquired it.
    ReleaseMutex(mutex);
    CloseHandle(mutex);
}

#else

// The purpose is ignored here, so a holder that waits for a second purpose on the same folder
// waits for itself.
FolderLock FolderLock::take(const std::string& folder, std::string_view, bool wait) {
    FolderLock lock;
    int fd = -1;
    do {
        // O_CLOEXEC keeps the descriptor out of executed programs, which would otherwise share the
        // lock and prolong it.
        fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return lock;
    int got = -1;
    do {
        got = ::flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB));
    } while (got != 0 && errno == EINTR);
    if (got != 0) {
        ::close(fd);
        return lock;
    }
    lock.handle_ = fd;
    return lock;
}

void FolderLock::release() {
    if (handle_ == kNone) return;
    ::close(static_cast<int>(std::exchange(handle_, kNone)));  // closing ends the lock
}

#endif

}  // namespace oslock
