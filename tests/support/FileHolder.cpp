#include "support/FileHolder.h"

#include <QFile>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <iterator>
#include <poll.h>
#include <sys/mman.h>
#ifndef MADV_DONTFORK
#include <mach/vm_inherit.h> // a Mac's: minherit keeps a mapping from children
#endif
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

namespace {

// Closes what the child was given of the test's descriptors but `kept`: a folder the test's
// workers had open at the fork would be one it works in, as far as anyone can tell. The listing
// allocates, which the C library allows after a fork.
void closeInherited(int kept)
{
    DIR *const listing = ::opendir("/dev/fd");
    if (!listing)
        return;
    int open[1024];
    size_t count = 0;
    while (const dirent *entry = ::readdir(listing)) {
        const int fd = std::atoi(entry->d_name);
        if (fd > 2 && fd != kept && fd != ::dirfd(listing) && count < std::size(open))
            open[count++] = fd;
    }
    ::closedir(listing);
    for (size_t i = 0; i < count; ++i)
        ::close(open[i]);
}

// Opens a new terminal's own side and closes its other side: the terminal is hung up, as one
// whose session ended is (a Mac revokes that one).
void holdADeadTerminal()
{
    const int other = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (other < 0 || ::grantpt(other) != 0 || ::unlockpt(other) != 0)
        ::_exit(1);
    const char *const name = ::ptsname(other);
    if (!name || ::open(name, O_RDWR | O_NOCTTY) < 0)
        ::_exit(1);
    ::close(other);
}

// The child of a threaded process makes only plain system calls, and that listing, until it ends
// or execs.
[[noreturn]] void holdIn(const QByteArray &file, FileHolder::Hold how, int ready)
{
    closeInherited(ready);
    using Hold = FileHolder::Hold;
    if (how == Hold::worksIn) {
        if (::chdir(file.constData()) != 0)
            ::_exit(1);
    } else {
        const bool privately = how == Hold::mapsPrivately || how == Hold::mapsPrivatelyInPart;
        const int flags =
            how == Hold::reads || how == Hold::mapsOpenedReadOnly || privately ? O_RDONLY
            : how == Hold::writes || how == Hold::writesBesideADeadTerminal    ? O_WRONLY | O_APPEND
                                                                               : O_RDWR;
        const int fd = ::open(file.constData(), flags);
        if (fd < 0)
            ::_exit(1);
        if (how == Hold::writesBesideADeadTerminal)
            holdADeadTerminal();
        if (how == Hold::mapsForWriting || how == Hold::mapsReadOnly ||
            how == Hold::mapsOpenedReadOnly) {
            const int protection = how == Hold::mapsForWriting ? PROT_READ | PROT_WRITE : PROT_READ;
            void *map = ::mmap(nullptr, 4, protection, MAP_SHARED, fd, 0);
            if (map == MAP_FAILED)
                ::_exit(1);
            // Only the mapping is left to write through.
            ::close(fd);
            if (how == Hold::mapsForWriting) {
                static_cast<char *>(map)[0] = 'M';
#ifdef MADV_DONTFORK
                if (::madvise(map, 4, MADV_DONTFORK) != 0)
#else
                if (::minherit(map, 4, VM_INHERIT_NONE) != 0)
#endif
                    ::_exit(1);
            }
        }
        if (privately) {
            const size_t page = size_t(::sysconf(_SC_PAGESIZE));
            void *map = ::mmap(nullptr, how == Hold::mapsPrivately ? page : 2 * page,
                               PROT_READ | PROT_WRITE, MAP_PRIVATE, fd, 0);
            if (map == MAP_FAILED)
                ::_exit(1);
            ::close(fd);
            static_cast<char *>(map)[0] = 'M';
        }
    }
    const char byte = 1;
    (void)::write(ready, &byte, 1);
    for (;;)
        ::pause();
}

// Whether the child wrote its byte (or, for one that execs, got as far as the exec: the pipe's
// end closes without a byte).
bool awaitReady(int fd, bool byExec)
{
    pollfd wait{fd, POLLIN, 0};
    if (::poll(&wait, 1, 10'000) != 1)
        return false;
    char byte = 0;
    const ssize_t got = ::read(fd, &byte, 1);
    return byExec ? got == 0 : got == 1;
}

} // namespace

FileHolder::FileHolder(const QString &file, Hold how)
{
    const QByteArray path = QFile::encodeName(file);
    int ready[2];
    if (::pipe(ready) != 0)
        return;
    m_pid = ::fork();
    if (m_pid == 0) {
        ::close(ready[0]);
        holdIn(path, how, ready[1]);
    }
    ::close(ready[1]);
    m_ready = m_pid > 0 && awaitReady(ready[0], false);
    ::close(ready[0]);
}

FileHolder FileHolder::running(const QString &executable)
{
    FileHolder holder;
    const QByteArray path = QFile::encodeName(executable);
    int ready[2];
    if (::pipe(ready) != 0)
        return holder;
    ::fcntl(ready[1], F_SETFD, FD_CLOEXEC);
    holder.m_pid = ::fork();
    if (holder.m_pid == 0) {
        ::close(ready[0]);
        char *const argv[] = {const_cast<char *>(path.constData()), const_cast<char *>("600"),
                              nullptr};
        ::execv(path.constData(), argv);
        const char byte = 0;
        (void)::write(ready[1], &byte, 1);
        ::_exit(127);
    }
    ::close(ready[1]);
    holder.m_ready = holder.m_pid > 0 && awaitReady(ready[0], true);
    ::close(ready[0]);
    return holder;
}

FileHolder::FileHolder(FileHolder &&other) noexcept
    : m_pid(std::exchange(other.m_pid, -1))
    , m_ready(other.m_ready)
{}

FileHolder::~FileHolder()
{
    end();
}

void FileHolder::end()
{
    if (m_pid <= 0)
        return;
    ::kill(m_pid, SIGKILL);
    int status = 0;
    while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
    }
    m_pid = -1;
}
