/*
 * Gives one holder at a time a lock on a folder, with separate Windows and POSIX versions of take,
 * release and process_running. Both ways of acquiring end in take, which tries without blocking
 * and, while the lock is busy, lets Pauses sleep and ask the caller's hook before the next try.
 * Success stores the system handle in the returned object; a failed wait closes it and returns an
 * empty object with the reason. Moves pass the handle on, so it is released once.
 */
#include "oslock/folder_lock.hpp"

#include <cstdint>
#include <thread>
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
#include <csignal>
#endif

namespace oslock {

// Each UTF-16 unit enters the hash as one step, not byte by byte, and shifts 60 down to 0 give 16
// digits, leading zeros kept. Processes exclude each other only if they build the same name.
std::wstring mutex_name(std::wstring_view folded_path, std::string_view purpose) {
    std::uint64_t hash = 14695981039346656037ULL;
    for (const wchar_t unit : folded_path) {
        hash ^= static_cast<std::uint16_t>(unit);
        hash *= 1099511628211ULL;
    }
    std::wstring name = L"Local\\orvanta-";
    for (const char c : purpose) name += static_cast<wchar_t>(c);
    name += L'-';
    constexpr const wchar_t* kDigits = L"0123456789abcdef";
    for (int shift = 60; shift >= 0; shift -= 4) name += kDigits[(hash >> shift) & 0xF];
    return name;
}

// The source is left with kNone, so its destructor closes nothing. It then reports its stored
// state_, which for a lock that was held is the default NoFolder.
FolderLock::FolderLock(FolderLock&& other) noexcept
    : handle_(std::exchange(other.handle_, kNone)), state_(other.state_) {}

FolderLock& FolderLock::operator=(FolderLock&& other) noexcept {
    if (this != &other) {
        // The lock already held goes first, or its handle would be overwritten and stay open; the
        // self check keeps a self-move from dropping the lock.
        release();
        handle_ = std::exchange(other.handle_, kNone);
        state_ = other.state_;
    }
    return *this;
}

FolderLock::~FolderLock() { release(); }

FolderLock FolderLock::acquire(const std::string& folder, std::string_view purpose,
                               const WaitHook& keep_waiting) {
    return take(folder, purpose, true, keep_waiting);
}

FolderLock FolderLock::try_acquire(const std::string& folder, std::string_view purpose) {
    return take(folder, purpose, false, {});
}

namespace {

/// The pauses of a wait: 1 ms, then doubling up to kLongestPause; the time waited so far.
class Pauses {
  public:
    /// Sleeps the next pause, then asks `keep_waiting`: whether to try again.
    bool next(const WaitHook& keep_waiting) {
        std::this_thread::sleep_for(pause_);
        // Sleeps run 1, 2, 4, 8, 16, 16, ... ms: 8 still doubles, 16 does not. A limit that is no
        // power of two would be passed, 20 giving 32.
        if (pause_ < kLongestPause) pause_ *= 2;
        const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - start_);
        return !keep_waiting || keep_waiting(waited);
    }

  private:
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::chrono::milliseconds pause_{1};
};

}  // namespace

#ifdef _WIN32

namespace {

std::wstring widen(const std::string& utf8) {
    if (utf8.empty()) return {};
    const int size = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(),
                                         static_cast<int>(utf8.size()), nullptr, 0);
    // Invalid UTF-8 ends here as an empty string, which take reports as NoFolder.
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
    HANDLE dir = CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (dir == INVALID_HANDLE_VALUE) return {};
    std::vector<wchar_t> buffer(1024);
    DWORD length =
        GetFinalPathNameByHandleW(dir, buffer.data(), static_cast<DWORD>(buffer.size()), 0);
    // A buffer too small makes the call return the size needed, terminator included; on success
    // the length leaves the terminator out. The check after the second call covers failure (0) and
    // a path that grew in between.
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

FolderLock FolderLock::take(const std::string& folder, std::string_view purpose, bool wait,
                            const WaitHook& keep_waiting) {
    const std::wstring path = folded_final_path(folder);
    if (path.empty()) return none(State::NoFolder);
    HANDLE mutex = CreateMutexW(nullptr, FALSE, mutex_name(path, purpose).c_str());
    if (mutex == nullptr) return none(State::Refused);
    Pauses pauses;
    while (true) {
        const DWORD got = WaitForSingleObject(mutex, 0);
        if (got == WAIT_OBJECT_0 || got == WAIT_ABANDONED) break;  // abandoned: its holder died
        State why = State::Refused;
        if (got == WAIT_TIMEOUT) {
            if (!wait) {
                why = State::Busy;
            } else if (pauses.next(keep_waiting)) {
                continue;
            } else {
                why = State::GivenUp;
            }
        }
        CloseHandle(mutex);
        return none(why);
    }
    FolderLock lock;
    lock.handle_ = reinterpret_cast<long long>(mutex);
    return lock;
}

std::uint64_t current_process() { return GetCurrentProcessId(); }

bool process_running(std::uint64_t pid) {
    // A larger id would be cut to 32 bits by the cast below and name another process: 4294967300
    // would become 4.
    if (pid == 0 || pid > 0xFFFFFFFFULL) return false;
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    if (process == nullptr) return GetLastError() == ERROR_ACCESS_DENIED;
    // A process handle is signalled once the process has ended, so a timeout means it still runs.
    const bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    CloseHandle(process);
    return running;
}

void FolderLock::release() {
    if (handle_ == kNone) return;
    HANDLE mutex = reinterpret_cast<HANDLE>(std::exchange(handle_, kNone));
    // Closing the handle alone does not give up ownership. ReleaseMutex succeeds only on the
    // thread that took the mutex, so release must run there.
    ReleaseMutex(mutex);
    CloseHandle(mutex);
}

#else

// The purpose is unused here: locks of different purposes on one folder exclude each other.
FolderLock FolderLock::take(const std::string& folder, std::string_view, bool wait,
                            const WaitHook& keep_waiting) {
    int fd = -1;
    do {
        // O_DIRECTORY turns a plain file into NoFolder; O_CLOEXEC keeps a program started by this
        // process from inheriting the descriptor, and the lock with it.
        fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return none(State::NoFolder);
    Pauses pauses;
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // An interrupted try is repeated at once, without a pause or a question to the hook.
        if (errno == EINTR) continue;
        State why = State::Refused;  // ENOLCK (a network file system without locks), ...
        if (errno == EWOULDBLOCK || errno == EAGAIN) {
            if (!wait) {
                why = State::Busy;
            } else if (pauses.next(keep_waiting)) {
                continue;
            } else {
                why = State::GivenUp;
            }
        }
        ::close(fd);
        return none(why);
    }
    FolderLock lock;
    lock.handle_ = fd;
    return lock;
}

std::uint64_t current_process() { return static_cast<std::uint64_t>(::getpid()); }

bool process_running(std::uint64_t pid) {
    const auto id = static_cast<pid_t>(pid);
    // For kill, 0 and negative ids mean process groups, and the cast back rejects ids that do not
    // fit: with a 32-bit pid_t, 4294967297 would become 1.
    if (id <= 0 || static_cast<std::uint64_t>(id) != pid) return false;
    return ::kill(id, 0) == 0 || errno != ESRCH;  // EPERM: it runs, as another user
}

void FolderLock::release() {
    if (handle_ == kNone) return;
    ::close(static_cast<int>(std::exchange(handle_, kNone)));  // closing ends the lock
}

#endif

}  // namespace oslock
