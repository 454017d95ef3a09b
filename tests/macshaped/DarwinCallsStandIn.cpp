// In a Mac-shaped build on another system, this file takes the place of the Darwin calls
// (DarwinCalls_apple.cpp): the macOS backend is wired as on a Mac, its Darwin calls answered
// by the tests' fake of a Mac's disks.

#include "../platform/FakeDarwinCalls.h"

#include "base/PathUtils.h"
#include "platform/macos/MacCopyTool.h"
#include "platform/macos/MacEjectTools.h"
#include "platform/macos/MacFileResources.h"
#include "platform/macos/MacSystem.h"

#include <QFile>
#include <QRegularExpression>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// A Mac's startup disk: the read-only system volume and its data volume.
std::shared_ptr<DarwinCalls> makeDarwinCalls()
{
    auto calls = std::make_shared<FakeDarwinCalls>();
    DarwinMount system;
    system.mountPoint = QStringLiteral("/");
    system.device = QStringLiteral("/dev/disk3s1s1");
    system.fileSystemType = QStringLiteral("apfs");
    system.isReadOnly = system.isLocal = system.isRootFileSystem = true;
    DarwinMount data = system;
    data.mountPoint = QStringLiteral("/System/Volumes/Data");
    data.device = QStringLiteral("/dev/disk3s5");
    data.isReadOnly = data.isRootFileSystem = data.isBrowsable = false;
    calls->table = QList<DarwinMount>{system, data};
    return calls;
}

std::shared_ptr<Storage> makePlatformStorage()
{
    return std::make_shared<MacStorage>(makeDarwinCalls());
}

std::shared_ptr<System> makePlatformSystem()
{
    return std::make_shared<MacSystem>(makeDarwinCalls());
}

// ditto exists on a Mac alone; GNU cp's -T copies onto the destination as ditto does, and what
// ditto would not have copied is taken out after it, so that the program's own evening out is
// what a Mac's copy goes through. A Mac's rm -x is GNU's --one-file-system.
QStringList platformCopyToolArguments(const QString &source, const QString &destination)
{
    return {QStringLiteral("/bin/sh"),
            QStringLiteral("-c"),
            QStringLiteral("cp -a -T -- \"$1\" \"$2\" && "
                           "find \"$2\" -mindepth 1 \\( -type s -o -type p -o -name '.nfs*' -o "
                           "-name '.afpDeleted*' \\) -prune -exec rm -rf -- {} +"),
            QStringLiteral("copy"),
            source,
            destination};
}

CopyToolHabits platformCopyToolHabits()
{
    return macCopyToolHabits();
}

QString platformTreeRemovalCommand()
{
    return QStringLiteral("/bin/rm -rf --one-file-system --");
}

namespace {

// Linux's O_PATH, which a Mac's headers do not have: a handle of a place, nothing opened.
constexpr int pathOnly = 010000000;

// A device number as this system's C library makes one of a maps line's major and minor.
quint64 deviceNumber(quint64 major, quint64 minor)
{
    return ((major & 0xfffff000) << 32) | ((major & 0xfff) << 8) | ((minor & 0xffffff00) << 12) |
           (minor & 0xff);
}

// libproc's answers, made from this machine's /proc, so that the Mac's reading of them looks at
// this machine's real processes. One look's, used by one thread.
class ProcessesOfThisMachine : public FakeDarwinCalls
{
public:
    std::optional<QList<qint32>> allProcessIds() override
    {
        DIR *const dir = ::opendir("/proc");
        if (!dir)
            return std::nullopt;
        QList<qint32> pids;
        while (const dirent *entry = ::readdir(dir)) {
            bool numeric = false;
            const qint32 pid = QByteArray(entry->d_name).toInt(&numeric);
            // A Mac has no kernel threads among its processes.
            if (numeric && !isKernelThread(pid))
                pids.append(pid);
        }
        ::closedir(dir);
        return pids;
    }

    QString processPath(qint32 pid) override
    {
        QString path =
            PathUtils::linkText(QStringLiteral("/proc/%1/exe").arg(pid)).value_or(QString());
        if (path.endsWith(QLatin1String(" (deleted)")))
            path.chop(10);
        return path;
    }

    QString processName(qint32 pid) override
    {
        return QString::fromUtf8(contentOf(pid, "comm").value_or(QByteArray()).trimmed());
    }

    // status's "Uid:\t<real>\t<effective>…".
    std::optional<quint32> processRealUser(qint32 pid) override
    {
        const QByteArray status = contentOf(pid, "status").value_or(QByteArray());
        const qsizetype at = status.indexOf("\nUid:");
        bool ok = false;
        const quint32 user =
            at < 0 ? 0 : status.mid(at + 5, 32).simplified().split(' ').value(0).toUInt(&ok);
        return ok ? std::optional(user) : std::nullopt;
    }

    DarwinAnswer<QList<qint32>> vnodeDescriptors(qint32 pid) override
    {
        DarwinAnswer<QList<qint32>> answer;
        DIR *const dir = ::opendir(procPath(pid, "fd").constData());
        if (!dir) {
            answer.error = darwinError(errno);
            return answer;
        }
        while (const dirent *entry = ::readdir(dir)) {
            bool numeric = false;
            const qint32 fd = QByteArray(entry->d_name).toInt(&numeric);
            struct stat info
            {};
            // Pipes, sockets and the kernel's own objects are no vnodes on a Mac.
            if (numeric &&
                ::stat(procPath(pid, "fd/" + QByteArray::number(fd)).constData(), &info) == 0 &&
                (S_ISREG(info.st_mode) || S_ISDIR(info.st_mode) || S_ISCHR(info.st_mode) ||
                 S_ISBLK(info.st_mode)) &&
                info.st_ino != 0)
                answer.value.append(fd);
        }
        ::closedir(dir);
        return answer;
    }

    DarwinAnswer<DarwinOpenVnode> openVnode(qint32 pid, qint32 fd) override
    {
        DarwinAnswer<DarwinOpenVnode> answer;
        const QByteArray number = QByteArray::number(fd);
        struct stat info
        {};
        if (::stat(procPath(pid, "fd/" + number).constData(), &info) != 0) {
            answer.error = errno == ENOENT && isAlive(pid) ? EBADF : darwinError(errno);
            return answer;
        }
        // A terminal whose other side went is hung up here and named as removed; a Mac revokes
        // it, and libproc answers ENOENT for a revoked vnode.
        if (S_ISCHR(info.st_mode) &&
            PathUtils::linkText(QString::fromLatin1(procPath(pid, "fd/" + number)))
                .value_or(QString())
                .endsWith(QLatin1String(" (deleted)"))) {
            answer.error = ENOENT;
            return answer;
        }
        const std::optional<QByteArray> fdinfo = contentOf(pid, "fdinfo/" + number);
        if (!fdinfo) {
            answer.error = errno == ENOENT && isAlive(pid) ? EBADF : darwinError(errno);
            return answer;
        }
        // fdinfo's "flags:\t0100002" (octal) as a Mac's fi_openflags: FREAD 1, FWRITE 2.
        const qsizetype at = fdinfo->indexOf("flags:");
        const int flags = at < 0 ? 0
                                 : fdinfo->mid(at + 6, fdinfo->indexOf('\n', at) - at - 6)
                                       .trimmed()
                                       .toInt(nullptr, 8);
        const int access = flags & O_ACCMODE;
        answer.value.openFlags = (flags & pathOnly) == pathOnly ? 0
                                 : access == O_RDONLY           ? 1
                                 : access == O_WRONLY           ? 2
                                                                : 3;
        answer.value.vnode = vnodeOf(info);
        return answer;
    }

    // The regions of maps, as a Mac's kernel answers for them. A file mapped shared holds the
    // file's own pages: "private" while no other mapping holds it, "shared" once one does (the
    // aliased modes of a file mapped twice by one process are left out), never copy-on-write. A
    // file mapped privately is copy-on-write until every page of it was written (smaps'
    // Anonymous and Swap cover it), "private" then, its written pages shared now private or
    // swapped out. Inheritance is as mmap gives it, shared or copied, or none after
    // MADV_DONTFORK (VmFlags' "dc"), as minherit would leave it. The maximum protection is what
    // the mapping may be given: a private mapping may always be read and written, a shared one as
    // VmFlags tells (mr, mw). smaps is read, as it costs, for a full answer or for a process with
    // a shared mapping. A mapping's device there is the one of the file's superblock: stat's, but
    // on a btrfs subvolume, which these builds do not test on.
    DarwinAnswer<DarwinRegion> regionFrom(qint32 pid, quint64 address) override
    {
        return regionAt(pid, address, true);
    }

    DarwinAnswer<DarwinRegion> fileRegionFrom(qint32 pid, quint64 address) override
    {
        return regionAt(pid, address, false);
    }

    DarwinAnswer<DarwinProcessFolders> processFolders(qint32 pid) override
    {
        DarwinAnswer<DarwinProcessFolders> answer;
        struct stat current
        {};
        struct stat root
        {};
        if (::stat(procPath(pid, "cwd").constData(), &current) != 0 ||
            ::stat(procPath(pid, "root").constData(), &root) != 0) {
            answer.error = darwinError(errno);
            return answer;
        }
        answer.value.current = vnodeOf(current);
        answer.value.root = vnodeOf(root);
        return answer;
    }

private:
    // The region at or after `address`: of every region with `full`, else of those that map
    // files, with what a walk of their pages would tell left 0. The regions are read anew for
    // each walk from its start, and where the full answer needs smaps.
    DarwinAnswer<DarwinRegion> regionAt(qint32 pid, quint64 address, bool full)
    {
        if (address == 0 || pid != m_regionsOf || (full && !m_regionsHavePages)) {
            m_regionsOf = 0;
            if (!readRegions(pid, full))
                return {{}, darwinError(errno)};
            m_regionsOf = pid;
        }
        for (DarwinRegion region : std::as_const(m_regions)) {
            if (region.address + region.size <= address || (!full && !region.vnode))
                continue;
            if (!full)
                region.shareMode = region.pagesSharedNowPrivate = region.pagesSwappedOut = 0;
            return {region, 0};
        }
        return {{}, EINVAL};
    }

    // Reads the regions of `pid` into m_regions; false when they cannot be read, errno saying why.
    bool readRegions(qint32 pid, bool withPages)
    {
        m_regions.clear();
        std::optional<QByteArray> maps = contentOf(pid, "maps");
        if (maps && (withPages || QRegularExpression(QStringLiteral("^\\S+ ...s "),
                                                     QRegularExpression::MultilineOption)
                                      .match(QString::fromLatin1(*maps))
                                      .hasMatch()))
            maps = contentOf(pid, "smaps");
        if (!maps)
            return false;
        m_regionsHavePages = maps->contains("\nVmFlags:") || maps->isEmpty();
        constexpr quint64 pageKilobytes = 4;
        QList<bool> shared;
        QList<quint64> written; // in kB: pages written, in memory or swapped out
        const auto settle = [&] {
            if (m_regions.isEmpty())
                return;
            DarwinRegion &region = m_regions.last();
            if (!region.vnode)
                region.shareMode = DarwinValues::privateRegion;
            else if (shared.last())
                region.shareMode = sharedMappings(*region.vnode) > 1 ? DarwinValues::sharedRegion
                                                                     : DarwinValues::privateRegion;
            else
                region.shareMode = written.last() * 1024 >= region.size
                                       ? DarwinValues::privateRegion
                                       : DarwinValues::copiedOnWrite;
        };
        for (const QByteArray &line : maps->split('\n')) {
            const qsizetype space = line.indexOf(' ');
            if (space > 0 && line.at(space - 1) == ':') {
                if (m_regions.isEmpty())
                    continue;
                DarwinRegion &region = m_regions.last();
                const QList<QByteArray> fields = line.simplified().split(' ');
                const quint64 kilobytes = fields.value(1).toULongLong();
                if (line.startsWith("VmFlags:")) {
                    if (shared.last())
                        region.maxProtection = (fields.contains("mr") ? DarwinValues::mayRead : 0) |
                                               (fields.contains("mw") ? DarwinValues::mayWrite : 0);
                    if (fields.contains("dc"))
                        region.inheritance = DarwinValues::inheritNone;
                } else if (line.startsWith("Anonymous:") && !shared.last()) {
                    region.pagesSharedNowPrivate = quint32(kilobytes / pageKilobytes);
                    written.last() += kilobytes;
                } else if (line.startsWith("Swap:") && !shared.last()) {
                    region.pagesSwappedOut = quint32(kilobytes / pageKilobytes);
                    written.last() += kilobytes;
                }
                continue;
            }
            const QList<QByteArray> fields = line.simplified().split(' ');
            if (fields.size() < 5)
                continue;
            const QList<QByteArray> range = fields.at(0).split('-');
            const QList<QByteArray> device = fields.at(3).split(':');
            if (range.size() != 2 || device.size() != 2 || fields.at(1).size() != 4)
                continue;
            settle();
            DarwinRegion region;
            region.maxProtection = DarwinValues::mayRead | DarwinValues::mayWrite;
            region.address = range.at(0).toULongLong(nullptr, 16);
            region.size = range.at(1).toULongLong(nullptr, 16) - region.address;
            const quint64 inode = fields.at(4).toULongLong();
            shared.append(fields.at(1).at(3) == 's');
            written.append(0);
            region.inheritance =
                shared.last() ? DarwinValues::inheritShare : DarwinValues::inheritCopy;
            if (inode != 0)
                region.vnode = DarwinVnode{deviceNumber(device.at(0).toULongLong(nullptr, 16),
                                                        device.at(1).toULongLong(nullptr, 16)),
                                           inode, 0};
            m_regions.append(region);
        }
        settle();
        return true;
    }

    static QByteArray procPath(qint32 pid, const QByteArray &name)
    {
        return "/proc/" + QByteArray::number(pid) + '/' + name;
    }

    // What libproc answers where /proc answers `error`.
    static int darwinError(int error)
    {
        return error == EACCES ? EPERM : error == ENOENT ? ESRCH : error;
    }

    static bool isAlive(qint32 pid)
    {
        return ::access(procPath(pid, "stat").constData(), F_OK) == 0;
    }

    // Nothing when it cannot be read, errno saying why.
    static std::optional<QByteArray> contentOf(qint32 pid, const QByteArray &name)
    {
        const int fd = ::open(procPath(pid, name).constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return std::nullopt;
        QByteArray content;
        char chunk[65536];
        ssize_t got = 0;
        while ((got = ::read(fd, chunk, sizeof chunk)) > 0)
            content.append(chunk, got);
        const int err = errno;
        ::close(fd);
        if (got < 0) {
            errno = err;
            return std::nullopt;
        }
        return content;
    }

    // Field 9 of its stat, past the name in parentheses: PF_KTHREAD.
    static bool isKernelThread(qint32 pid)
    {
        const QByteArray stat = contentOf(pid, "stat").value_or(QByteArray());
        const qsizetype named = stat.lastIndexOf(')');
        return named >= 0 && (stat.mid(named + 2).split(' ').value(6).toULong() & 0x00200000) != 0;
    }

    static DarwinVnode vnodeOf(const struct stat &info)
    {
        return {quint64(info.st_dev), quint64(info.st_ino), quint32(info.st_mode)};
    }

    // How many shared mappings of every process of the machine hold the file of `vnode`; every
    // process's maps read the first time it is asked.
    int sharedMappings(const DarwinVnode &vnode)
    {
        if (!m_sharedMappings) {
            m_sharedMappings.emplace();
            for (const qint32 pid : allProcessIds().value_or(QList<qint32>())) {
                for (const QByteArray &line :
                     contentOf(pid, "maps").value_or(QByteArray()).split('\n')) {
                    const qsizetype space = line.indexOf(' ');
                    if (space < 0 || line.size() < space + 5 || line.at(space + 4) != 's')
                        continue;
                    const QList<QByteArray> fields = line.simplified().split(' ');
                    const QList<QByteArray> device = fields.value(3).split(':');
                    if (fields.size() < 5 || device.size() != 2)
                        continue;
                    ++(*m_sharedMappings)[{deviceNumber(device.at(0).toULongLong(nullptr, 16),
                                                        device.at(1).toULongLong(nullptr, 16)),
                                           fields.at(4).toULongLong()}];
                }
            }
        }
        return m_sharedMappings->value({vnode.device, vnode.inode});
    }

    qint32 m_regionsOf = 0;
    QList<DarwinRegion> m_regions;
    bool m_regionsHavePages = false; // read from smaps
    std::optional<QHash<std::pair<quint64, quint64>, int>> m_sharedMappings;
};

} // namespace

std::optional<FileUsers> platformUsersOf(const TreeItems &items)
{
    return MacEjectTools(std::make_shared<ProcessesOfThisMachine>()).usersOf(items);
}

std::optional<QString> platformRemovalLock(const QString &path)
{
    return MacFileResources(makeDarwinCalls()).removalLock(path);
}

// A Mac names each start-up with a UUID; this system does the same.
QByteArray platformBootSession()
{
    QFile file(QStringLiteral("/proc/sys/kernel/random/boot_id"));
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed() : QByteArray();
}
