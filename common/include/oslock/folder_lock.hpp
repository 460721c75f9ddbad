// An exclusive lock on a folder between processes, kept by the operating system for the process
// that holds it: it ends when it is released, and also when the process ends in any way, a
// crash included. It makes no file: nothing is left behind that a later process would have to
// know to remove.
//
// POSIX: flock on the folder itself, opened read-only (the lock belongs to that open folder, so
// two threads of one process exclude each other too). Windows: a named mutex whose name comes
// from the folder's final path (links and short names resolved, case folded), so every spelling
// of one folder meets the same mutex; a mutex left by a process that died is handed on.
#pragma once

#include <string>
#include <string_view>

namespace oslock {

class FolderLock {
  public:
    /// Waits for the lock on `folder` (a path in UTF-8) for one `purpose` (a short ASCII word:
    /// locks of different purposes on one folder are separate where the system allows). When
    /// the folder cannot be opened (missing, unreadable) or the system refuses the lock, the
    /// object holds nothing: `held()` says so, and the caller goes on unguarded.
    static FolderLock acquire(const std::string& folder, std::string_view purpose);

    /// Takes the lock only when it is free at once: for tests.
    static FolderLock try_acquire(const std::string& folder, std::string_view purpose);

    FolderLock() = default;
    FolderLock(FolderLock&& other) noexcept;
    FolderLock& operator=(FolderLock&& other) noexcept;
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    ~FolderLock();

    [[nodiscard]] bool held() const { return handle_ != kNone; }
    void release();

  private:
    static constexpr long long kNone = -1;
    static FolderLock take(const std::string& folder, std::string_view purpose, bool wait);
    long long handle_ = kNone;  // the folder's descriptor (POSIX) or the mutex handle (Windows)
};

/// The name of the Windows mutex for a folder's final path (UTF-16, case folded): "Local\"
/// (this logon session), then "orvanta-", the purpose, "-" and a 64-bit FNV-1a hash of the
/// path in hexadecimal.
[[nodiscard]] std::wstring mutex_name(std::wstring_view folded_path, std::string_view purpose);

}  // namespace oslock
