#include "oslock/folder_lock.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>
#endif

namespace {

std::string fresh_folder(const char* name) {
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / name;
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    return folder.string();
}

/// Whether another thread could take the lock at once (a thread of its own: on Windows the
/// holder's own thread may take its mutex again).
bool free_elsewhere(const std::string& folder) {
    // The probe writes this flag in its thread; join comes before the read, so there is no data
    // race.
    bool taken = false;
    std::thread other([&] { taken = oslock::FolderLock::try_acquire(folder, "test").held(); });
    other.join();
    return taken;
}

TEST(FolderLock, ExcludesASecondHolderUntilReleased) {
    const std::string folder = fresh_folder("orvanta-folder-lock-a");
    oslock::FolderLock lock = oslock::FolderLock::acquire(folder, "test");
    ASSERT_TRUE(lock.held());
    EXPECT_FALSE(free_elsewhere(folder));
    // Ownership passes to the new object: the source stops holding while the folder stays locked
    // without a gap.
    oslock::FolderLock moved = std::move(lock);
    EXPECT_FALSE(lock.held());
    EXPECT_FALSE(free_elsewhere(folder));
    moved.release();
    EXPECT_FALSE(moved.held());
    EXPECT_TRUE(free_elsewhere(folder));
    std::filesystem::remove_all(folder);
}

TEST(FolderLock, AMissingFolderGivesNoLock) {
    const std::string folder = fresh_folder("orvanta-folder-lock-b") + "/absent";
    const oslock::FolderLock lock = oslock::FolderLock::acquire(folder, "test");
    EXPECT_FALSE(lock.held());
    EXPECT_EQ(lock.state(), oslock::FolderLock::State::NoFolder);
}

TEST(FolderLock, AWaitAsksItsHookAndEndsWhenTheHookSaysSo) {
    const std::string folder = fresh_folder("orvanta-folder-lock-d");
    const oslock::FolderLock holder = oslock::FolderLock::acquire(folder, "test");
    ASSERT_TRUE(holder.held());
    std::vector<std::chrono::milliseconds> asked;
    oslock::FolderLock waiter;
    std::thread other([&] {
        waiter = oslock::FolderLock::acquire(folder, "test", [&](std::chrono::milliseconds w) {
            asked.push_back(w);
            return asked.size() < 5;
        });
    });
    other.join();
    EXPECT_FALSE(waiter.held());
    EXPECT_EQ(waiter.state(), oslock::FolderLock::State::GivenUp);
    ASSERT_EQ(asked.size(), 5U);
    EXPECT_TRUE(std::is_sorted(asked.begin(), asked.end()));
    oslock::FolderLock::State tried = oslock::FolderLock::State::Held;
    std::thread third([&] { tried = oslock::FolderLock::try_acquire(folder, "test").state(); });
    third.join();
    EXPECT_EQ(tried, oslock::FolderLock::State::Busy);
}

TEST(FolderLock, AWaitTakesTheLockOnceItsHolderLetsGo) {
    const std::string folder = fresh_folder("orvanta-folder-lock-e");
    oslock::FolderLock holder = oslock::FolderLock::acquire(folder, "test");
    ASSERT_TRUE(holder.held());
    oslock::FolderLock waiter;
    std::thread other([&] {
        waiter = oslock::FolderLock::acquire(folder, "test",
                                             [&](std::chrono::milliseconds) { return true; });
    });
    holder.release();
    other.join();
    EXPECT_TRUE(waiter.held());
}

TEST(FolderLock, ThisProcessRuns) {
    EXPECT_TRUE(oslock::process_running(oslock::current_process()));
    EXPECT_FALSE(oslock::process_running(0));
}

TEST(FolderLock, MutexNamesDependOnPathAndPurpose) {
    const std::wstring a = oslock::mutex_name(L"\\\\?\\C:\\FRONT", "installer");
    EXPECT_EQ(a.rfind(L"Local\\orvanta-installer-", 0), 0U);
    EXPECT_EQ(a.size(), std::wstring(L"Local\\orvanta-installer-").size() + 16);
    EXPECT_NE(a, oslock::mutex_name(L"\\\\?\\C:\\FRONT2", "installer"));
    EXPECT_NE(a, oslock::mutex_name(L"\\\\?\\C:\\FRONT", "form"));
    EXPECT_EQ(a, oslock::mutex_name(L"\\\\?\\C:\\FRONT", "installer"));
}

#ifndef _WIN32
TEST(FolderLock, EndsWithAKilledHolder) {
    const std::string folder = fresh_folder("orvanta-folder-lock-c");
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        oslock::FolderLock lock = oslock::FolderLock::acquire(folder, "test");
        const char held = lock.held() ? 'y' : 'n';
        (void)!write(ready[1], &held, 1);
        pause();  // until killed
        _exit(0);
    }
    char held = 0;
    ASSERT_EQ(read(ready[0], &held, 1), 1);
    EXPECT_EQ(held, 'y');
    EXPECT_FALSE(free_elsewhere(folder));
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(oslock::FolderLock::acquire(folder, "test").held());
    EXPECT_FALSE(oslock::process_running(static_cast<std::uint64_t>(child)));  // reaped
    close(ready[0]);
    close(ready[1]);
    std::filesystem::remove_all(folder);
}
#endif

}  // namespace
