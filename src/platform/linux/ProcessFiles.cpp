#include "platform/linux/ProcessFiles.h"

#include "base/PathUtils.h"
#include "base/UniqueFd.h"
#include "platform/linux/MountTable.h"

#include <QFile>
#include <QSet>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>

namespace ProcessFiles {

namespace {

// /proc/<pid>/stat's flags of a kernel thread (include/linux/sched.h).
constexpr unsigned long kernelThread = 0x00200000;

// The identity the kernel gives what `name` of `folder` leads to, its link followed (a process's
// magic links lead to the very file it holds, whatever its name now). Cached attributes do:
// device, inode and type never change, and a drive that stopped answering must not stop the look.
std::optional<struct statx> identityAt(int folder, const char *name)
{
    struct statx info
    {};
    if (::statx(folder, name, AT_STATX_DONT_SYNC, STATX_TYPE | STATX_INO, &info) != 0)
        return std::nullopt;
    return info;
}

FileIdentity identityOf(const struct statx &info)
{
    return {quint64(makedev(info.stx_dev_major, info.stx_dev_minor)), quint64(info.stx_ino)};
}

// The whole content of `name` in `folder`; nothing when it cannot be read, errno saying why.
std::optional<QByteArray> contentAt(int folder, const char *name, QByteArray &buffer)
{
    const UniqueFd file(::openat(folder, name, O_RDONLY | O_CLOEXEC));
    if (!file.valid())
        return std::nullopt;
    qsizetype used = 0;
    for (;;) {
        if (buffer.size() - used < 4096)
            buffer.resize(std::max<qsizetype>(buffer.size() * 2, 16384));
        const ssize_t got = ::read(file.get(), buffer.data() + used, size_t(buffer.size() - used));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return std::nullopt;
        }
        if (got == 0)
            return QByteArray(buffer.constData(), used);
        used += got;
    }
}

// The names in the open folder `folder` (closed here); nothing when it cannot be listed.
std::optional<std::vector<QByteArray>> namesIn(UniqueFd folder)
{
    DIR *const dir = ::fdopendir(folder.get());
    if (!dir)
        return std::nullopt;
    (void)folder.release();
    std::vector<QByteArray> names;
    while (const dirent *entry = ::readdir(dir)) {
        if (entry->d_name[0] != '.')
            names.emplace_back(entry->d_name);
    }
    ::closedir(dir);
    return names;
}

// The items asked about, and the other devices a process's maps may name them by. Maps give the
// device of the inode's superblock, which stat does not on a btrfs subvolume (each has a device
// of its own); an overlay's maps name the file of the layer beneath, on that layer's device.
class Items
{
public:
    explicit Items(const TreeItems &items)
        : m_items(items)
    {
        QHash<quint64, QString> someItemOf;
        for (auto it = items.paths.cbegin(); it != items.paths.cend(); ++it)
            someItemOf.insert(it.key().device, it.value());
        const std::optional<QList<MountEntry>> table =
            someItemOf.isEmpty() ? std::nullopt : MountTable::read();
        for (auto it = someItemOf.cbegin(); it != someItemOf.cend(); ++it) {
            const std::optional<MountEntry> mount =
                table ? mountOf(*table, it.value(), it.key()) : std::nullopt;
            if (!mount)
                continue;
            if (mount->fileSystemType == QLatin1String("overlay"))
                m_anyDevice.insert(it.key());
            else if (const quint64 device = quint64(makedev(mount->major, mount->minor));
                     device != it.key())
                m_mountDevice.insert(it.key(), device);
        }
        for (auto it = items.paths.cbegin(); it != items.paths.cend(); ++it) {
            const FileIdentity identity = it.key();
            if (m_anyDevice.contains(identity.device))
                m_byInode.insert(identity.inode, identity);
            else if (const auto device = m_mountDevice.constFind(identity.device);
                     device != m_mountDevice.cend())
                m_byMountDevice.insert({*device, identity.inode}, identity);
        }
    }

    [[nodiscard]] const QString *file(const FileIdentity &identity) const
    {
        const auto found = m_items.paths.constFind(identity);
        return found == m_items.paths.cend() ? nullptr : &*found;
    }

    [[nodiscard]] const QString *mapped(const FileIdentity &identity) const
    {
        if (const QString *direct = file(identity))
            return direct;
        if (const auto found = m_byMountDevice.constFind(identity); found != m_byMountDevice.cend())
            return file(*found);
        // Another file of that inode number mapped shared from another file system is taken for
        // it: a use too many is a refusal, one too few a loss.
        if (const auto found = m_byInode.constFind(identity.inode); found != m_byInode.cend())
            return file(*found);
        return nullptr;
    }

private:
    // The mount holding `path`, when it still has `device`.
    static std::optional<MountEntry> mountOf(const QList<MountEntry> &table, const QString &path,
                                             quint64 device)
    {
        struct statx info
        {};
        if (::statx(AT_FDCWD, QFile::encodeName(path).constData(),
                    AT_SYMLINK_NOFOLLOW | AT_STATX_DONT_SYNC, STATX_MNT_ID, &info) != 0 ||
            (info.stx_mask & STATX_MNT_ID) == 0 ||
            quint64(makedev(info.stx_dev_major, info.stx_dev_minor)) != device)
            return std::nullopt;
        for (const MountEntry &entry : table) {
            if (entry.id >= 0 && quint64(entry.id) == info.stx_mnt_id)
                return entry;
        }
        return std::nullopt;
    }

    const TreeItems &m_items;
    QHash<quint64, quint64> m_mountDevice; // stat's device -> the mount table's
    QSet<quint64> m_anyDevice;             // stat's devices of overlays
    QHash<FileIdentity, FileIdentity> m_byMountDevice;
    QHash<quint64, FileIdentity> m_byInode;
};

// A shared mapping of a maps line "start-end perms offset major:minor inode path": where it
// starts and what it maps. The perms' "s" shows every shared mapping, one of a file opened
// read-only too; whether it may write tells smaps.
struct SharedMapping
{
    quint64 start = 0;
    FileIdentity file;
};

std::optional<SharedMapping> sharedMapping(QByteArrayView line)
{
    qsizetype at = line.indexOf(' ');
    if (at < 0 || line.size() < at + 5 || line.at(at + 4) != 's')
        return std::nullopt;
    const qsizetype dash = line.indexOf('-');
    bool startOk = false;
    const quint64 start = dash < 0 || dash > at ? 0 : line.first(dash).toULongLong(&startOk, 16);
    const auto field = [&] {
        while (at < line.size() && line.at(at) == ' ')
            ++at;
        const qsizetype from = at;
        while (at < line.size() && line.at(at) != ' ')
            ++at;
        return line.sliced(from, at - from);
    };
    (void)field(); // perms
    (void)field(); // offset
    const QByteArrayView device = field();
    const QByteArrayView inode = field();
    const qsizetype colon = device.indexOf(':');
    bool majorOk = false;
    bool minorOk = false;
    bool inodeOk = false;
    const uint major = colon < 0 ? 0 : device.first(colon).toUInt(&majorOk, 16);
    const uint minor = colon < 0 ? 0 : device.sliced(colon + 1).toUInt(&minorOk, 16);
    const quint64 number = inode.toULongLong(&inodeOk);
    if (!startOk || !majorOk || !minorOk || !inodeOk || number == 0)
        return std::nullopt;
    return SharedMapping{start, {quint64(makedev(major, minor)), number}};
}

// Whether an smaps entry's "VmFlags: rd wr sh mr mw me ms" let it write to its file: shared
// ("sh") and writable now or later ("mw", may write). A file opened read-only and mapped shared
// has neither: the kernel drops both, and mprotect cannot make it writable.
bool mayWriteThrough(QByteArrayView vmFlags)
{
    bool shared = false;
    bool mayWrite = false;
    for (const QByteArray &flag : vmFlags.toByteArray().split(' ')) {
        shared = shared || flag == "sh";
        mayWrite = mayWrite || flag == "mw";
    }
    return shared && mayWrite;
}

// The flags a descriptor was opened with, from its fdinfo ("flags:\t0100002", octal).
std::optional<int> openFlags(const QByteArray &fdinfo)
{
    const qsizetype at = fdinfo.indexOf("flags:");
    if (at < 0)
        return std::nullopt;
    qsizetype end = fdinfo.indexOf('\n', at);
    if (end < 0)
        end = fdinfo.size();
    bool ok = false;
    const int flags = fdinfo.mid(at + 6, end - at - 6).trimmed().toInt(&ok, 8);
    return ok ? std::optional(flags) : std::nullopt;
}

// The first number of the line `key` of a status file ("Uid:\t1000\t1000\t1000\t1000": the real
// one first).
std::optional<quint32> statusNumber(const QByteArray &status, QByteArrayView key)
{
    const qsizetype at = status.indexOf(key);
    if (at < 0)
        return std::nullopt;
    const QList<QByteArray> fields = status.mid(at + key.size(), 32).simplified().split(' ');
    bool ok = false;
    const quint32 number = fields.value(0).toUInt(&ok);
    return ok ? std::optional(number) : std::nullopt;
}

// One process's look. Every call is made relative to its /proc folder, which keeps naming that
// process (or none) however soon its number is given to another. Each part of it (executable,
// working and root folder, each descriptor, its maps) is looked at whatever the others answered:
// one that cannot be read is passed over and counted, never a reason to drop what the others
// showed.
class Process
{
public:
    Process(UniqueFd folder, qint32 pid, const Items &items, QByteArray &buffer)
        : m_folder(std::move(folder))
        , m_pid(pid)
        , m_items(items)
        , m_buffer(buffer)
    {}

    // Its uses, or why there are none to tell: nothing of it could be looked at, or it is no
    // process of anyone's (a kernel thread, or one that ended).
    ProcessLook look()
    {
        lookAtPlaces();
        lookAtDescriptors();
        if (!m_ended)
            lookAtMaps();
        // A kernel thread holds no one's files, though an ordinary user may not look at its
        // folders.
        if (m_ended || (m_unread > 0 && isKernelThread()))
            return ProcessLook::passedOver;
        return m_answered > 0 ? ProcessLook::looked : ProcessLook::uninspected;
    }

    [[nodiscard]] const QList<FileUse> &uses() const { return m_uses; }
    // How many of its parts could not be looked at.
    [[nodiscard]] int unreadParts() const { return m_unread; }

    // Its executable's name, else the one it gives itself.
    [[nodiscard]] QString name() const
    {
        QByteArray link(4096, Qt::Uninitialized);
        const ssize_t length =
            ::readlinkat(m_folder.get(), "exe", link.data(), size_t(link.size()));
        // A program replaced since it started is named as it names itself.
        if (length > 0 && length < link.size() &&
            !QByteArrayView(link.constData(), length).endsWith(" (deleted)"))
            return PathUtils::lastComponent(QFile::decodeName(link.first(length)));
        return givenName();
    }

    [[nodiscard]] QString givenName() const
    {
        const std::optional<QByteArray> comm = contentAt(m_folder.get(), "comm", m_buffer);
        return comm ? QString::fromUtf8(comm->trimmed()) : QString();
    }

    // Who started it, which anyone may read.
    [[nodiscard]] std::optional<quint32> realUser() const
    {
        const std::optional<QByteArray> status = contentAt(m_folder.get(), "status", m_buffer);
        return status ? statusNumber(*status, "\nUid:") : std::nullopt;
    }

private:
    void note(FileUse::Kind kind, const QString &file)
    {
        const FileUse use{m_pid, QString(), kind, file};
        if (!m_uses.contains(use))
            m_uses.append(use);
    }

    // A part the process itself would hold (its folder, its descriptors, its maps) is not there:
    // it ended.
    static bool endedBy(int error) { return error == ENOENT || error == ESRCH; }

    // Its executable, working and root folder. Each may be missing (ENOENT), as for a process
    // that is ending or a kernel thread: what it has none of it cannot use.
    void lookAtPlaces()
    {
        for (const auto &[place, kind] :
             {std::pair{"exe", FileUse::Kind::runs}, std::pair{"cwd", FileUse::Kind::worksIn},
              std::pair{"root", FileUse::Kind::worksIn}}) {
            const std::optional<struct statx> found = identityAt(m_folder.get(), place);
            if (!found && errno != ENOENT) {
                ++m_unread;
                continue;
            }
            ++m_answered;
            if (const QString *file = found ? m_items.file(identityOf(*found)) : nullptr)
                note(kind, *file);
        }
    }

    void lookAtDescriptors()
    {
        const UniqueFd descriptors(
            ::openat(m_folder.get(), "fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        std::optional<std::vector<QByteArray>> names;
        if (descriptors.valid()) {
            // Listed whole before anything is looked up through it.
            UniqueFd listing(::fcntl(descriptors.get(), F_DUPFD_CLOEXEC, 0));
            names = listing.valid() ? namesIn(std::move(listing)) : std::nullopt;
        }
        if (!names) {
            m_ended = endedBy(errno);
            ++m_unread;
            return;
        }
        const int fds = descriptors.get();
        for (const QByteArray &fd : *names) {
            const std::optional<struct statx> held = identityAt(fds, fd.constData());
            if (!held) {
                // Closed meanwhile, else one this process may not look at (its own name is
                // all a number shows).
                if (errno != ENOENT)
                    ++m_unread;
                continue;
            }
            ++m_answered;
            const QString *file = m_items.file(identityOf(*held));
            if (!file)
                continue;
            if (S_ISDIR(held->stx_mode))
                note(FileUse::Kind::worksIn, *file);
            else if (opensForWriting(fds, fd))
                note(FileUse::Kind::writes, *file);
        }
    }

    // Its maps, and for a shared mapping of an item, its smaps entry: whether it may write.
    void lookAtMaps()
    {
        const std::optional<QByteArray> maps = contentAt(m_folder.get(), "maps", m_buffer);
        if (!maps) {
            m_ended = endedBy(errno);
            ++m_unread;
            return;
        }
        ++m_answered;
        QList<std::pair<quint64, const QString *>> shared; // in the order of their addresses
        for (qsizetype start = 0; start < maps->size();) {
            qsizetype end = maps->indexOf('\n', start);
            if (end < 0)
                end = maps->size();
            const std::optional<SharedMapping> mapping =
                sharedMapping(QByteArrayView(*maps).sliced(start, end - start));
            start = end + 1;
            if (const QString *file = mapping ? m_items.mapped(mapping->file) : nullptr)
                shared.append({mapping->start, file});
        }
        if (shared.isEmpty())
            return;
        int error = 0;
        const std::optional<QSet<quint64>> writing = writingMappings(shared, error);
        if (!writing) {
            // Ended since its maps were read: it writes nothing, and is passed over.
            if (endedBy(error)) {
                m_ended = true;
                return;
            }
            ++m_unread;
        }
        for (const auto &[start, file] : std::as_const(shared)) {
            // Where smaps cannot tell, the mapping counts: one use too many is a refusal, one
            // too few a loss.
            if (!writing || writing->contains(start))
                note(FileUse::Kind::maps, *file);
        }
    }

    // Of the mappings starting at the addresses of `shared`, those smaps says may write; nothing
    // when it cannot be read, `error` saying why. The kernel counts the pages of every entry it
    // gives, so it is read no further than the last one asked about.
    std::optional<QSet<quint64>>
    writingMappings(const QList<std::pair<quint64, const QString *>> &shared, int &error)
    {
        const UniqueFd smaps(::openat(m_folder.get(), "smaps", O_RDONLY | O_CLOEXEC));
        if (!smaps.valid()) {
            error = errno;
            return std::nullopt;
        }
        const quint64 last = shared.last().first;
        QSet<quint64> asked;
        for (const auto &mapping : shared)
            asked.insert(mapping.first);
        QSet<quint64> writing;
        QByteArray pending;
        std::optional<quint64> entry; // the start of the entry being read
        for (;;) {
            if (m_buffer.size() < 16384)
                m_buffer.resize(16384);
            const ssize_t got = ::read(smaps.get(), m_buffer.data(), size_t(m_buffer.size()));
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0) {
                error = errno;
                return std::nullopt;
            }
            if (got == 0)
                return writing;
            pending.append(m_buffer.constData(), got);
            qsizetype start = 0;
            for (qsizetype end = 0; (end = pending.indexOf('\n', start)) >= 0; start = end + 1) {
                const QByteArrayView line = QByteArrayView(pending).sliced(start, end - start);
                const qsizetype space = line.indexOf(' ');
                const QByteArrayView key = space < 0 ? line : line.first(space);
                if (!key.endsWith(':')) {
                    const qsizetype dash = key.indexOf('-');
                    bool ok = false;
                    const quint64 address = dash < 0 ? 0 : key.first(dash).toULongLong(&ok, 16);
                    entry = ok ? std::optional(address) : std::nullopt;
                } else if (key == "VmFlags:" && entry && asked.contains(*entry)) {
                    if (mayWriteThrough(line.sliced(key.size()).trimmed()))
                        writing.insert(*entry);
                    if (*entry == last)
                        return writing;
                }
            }
            pending.remove(0, start);
        }
    }

    // Whether the descriptor `fd` in the open folder `fds` was opened for writing. Read only for
    // a descriptor of an item: most are not.
    [[nodiscard]] bool opensForWriting(int fds, const QByteArray &fd) const
    {
        const QByteArray info = "fdinfo/" + fd;
        if (const std::optional<QByteArray> fdinfo =
                contentAt(m_folder.get(), info.constData(), m_buffer)) {
            if (const std::optional<int> flags = openFlags(*fdinfo))
                return (*flags & O_PATH) != O_PATH && (*flags & O_ACCMODE) != O_RDONLY;
        }
        // The link's own mode shows how it was opened: the owner may write through it when it
        // was opened for writing.
        struct stat link
        {};
        return ::fstatat(fds, fd.constData(), &link, AT_SYMLINK_NOFOLLOW) == 0 &&
               (link.st_mode & S_IWUSR) != 0;
    }

    // Field 9 of its stat, after the name in parentheses (which may hold anything).
    [[nodiscard]] bool isKernelThread() const
    {
        const std::optional<QByteArray> stat = contentAt(m_folder.get(), "stat", m_buffer);
        const qsizetype named = stat ? stat->lastIndexOf(')') : -1;
        if (named < 0)
            return false;
        const QList<QByteArray> fields = stat->mid(named + 2).split(' ');
        bool ok = false;
        const unsigned long flags = fields.value(6).toULong(&ok);
        return ok && (flags & kernelThread) != 0;
    }

    UniqueFd m_folder;
    qint32 m_pid;
    const Items &m_items;
    QByteArray &m_buffer;
    QList<FileUse> m_uses;
    int m_answered = 0; // parts that could be looked at
    int m_unread = 0;   // parts that could not
    bool m_ended = false;
};

} // namespace

std::optional<FileUsers> usersOf(const TreeItems &items, qint32 ownPid, const QString &proc)
{
    UniqueFd base(::open(QFile::encodeName(proc).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const int procFd = base.get();
    std::optional<std::vector<QByteArray>> pids;
    if (base.valid()) {
        UniqueFd listing(::fcntl(procFd, F_DUPFD_CLOEXEC, 0));
        pids = listing.valid() ? namesIn(std::move(listing)) : std::nullopt;
    }
    if (!pids)
        return std::nullopt;
    const Items within(items);
    QByteArray buffer;
    FileUsers users = fileUsersOfThisProgram();
    for (const QByteArray &pidText : *pids) {
        bool numeric = false;
        const qint32 pid = pidText.toInt(&numeric);
        if (!numeric || pid == ownPid)
            continue;
        UniqueFd folder(::openat(procFd, pidText.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!folder.valid())
            continue; // ended
        Process process(std::move(folder), pid, within, buffer);
        const ProcessLook outcome = process.look();
        addProcessLook(
            users, pid, outcome, process.uses(), process.unreadParts(),
            [&] { return process.name(); }, [&] { return process.givenName(); },
            [&] { return process.realUser(); });
    }
    return users;
}

} // namespace ProcessFiles
