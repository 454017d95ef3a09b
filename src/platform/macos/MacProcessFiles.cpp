#include "platform/macos/MacProcessFiles.h"

#include "base/PathUtils.h"

#include <QFile>
#include <cerrno>
#include <sys/stat.h>

namespace MacProcessFiles {

namespace {

// Whether a region may write to the file it maps: it shares the file's own pages, and mprotect
// may still make it writable (maximum protection). The kernel's region walk reports a private
// mapping (MAP_PRIVATE) copy-on-write from its start: the entry needs a copy before its first
// write. A shared one it reports by how many hold the file's memory object: "shared" for
// several, but "private" for one mapping alone, whose object's only other holder is the file's
// own pager, so any mode but copy-on-write may be the file's. A file opened read-only and mapped
// shared never has write in its maximum protection.
bool writesThrough(const DarwinRegion &region)
{
    return region.vnode && region.shareMode != DarwinValues::copiedOnWrite &&
           (region.maxProtection & DarwinValues::mayWrite) != 0;
}

// One process's look. Each part of it (descriptors, folders, regions) is asked for whatever the
// others answered: one that cannot be read is passed over and counted, never a reason to drop
// what the others showed.
class Process
{
public:
    Process(DarwinCalls &darwin, qint32 pid, const TreeItems &items)
        : m_darwin(darwin)
        , m_pid(pid)
        , m_items(items)
    {}

    ProcessLook look()
    {
        lookAtExecutable();
        lookAtDescriptors();
        lookAtFolders();
        lookAtRegions();
        if (m_ended)
            return ProcessLook::passedOver;
        return m_answered > 0 ? ProcessLook::looked : ProcessLook::uninspected;
    }

    [[nodiscard]] const QList<FileUse> &uses() const { return m_uses; }
    // How many of its parts could not be looked at.
    [[nodiscard]] int unreadParts() const { return m_unread; }

    // Its executable's name, else the one it gives itself.
    [[nodiscard]] QString name() const
    {
        const QString path = m_darwin.processPath(m_pid);
        return path.isEmpty() ? m_darwin.processName(m_pid) : PathUtils::lastComponent(path);
    }

    [[nodiscard]] std::optional<quint32> realUser() const
    {
        return m_darwin.processRealUser(m_pid);
    }

private:
    // Notes how a part answered; false when it did not. ESRCH: the process ended.
    bool answered(int error)
    {
        if (error == 0) {
            ++m_answered;
            return true;
        }
        m_ended = m_ended || error == ESRCH;
        ++m_unread;
        return false;
    }

    // libproc gives the executable's path alone, to anyone who asks: its identity is the file's
    // there now, and no look into the process.
    void lookAtExecutable()
    {
        const QString path = m_darwin.processPath(m_pid);
        struct stat info
        {};
        if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &info) != 0)
            return;
        if (const QString *file = fileOf({quint64(info.st_dev), quint64(info.st_ino), 0}))
            note(FileUse::Kind::runs, *file);
    }

    void lookAtDescriptors()
    {
        const DarwinAnswer<QList<qint32>> descriptors = m_darwin.vnodeDescriptors(m_pid);
        if (!answered(descriptors.error))
            return;
        for (const qint32 fd : descriptors.value) {
            const DarwinAnswer<DarwinOpenVnode> open = m_darwin.openVnode(m_pid, fd);
            // Closed meanwhile. A revoked one (a terminal its session left) answers ENOENT.
            if (open.error == EBADF || !answered(open.error))
                continue;
            const QString *file = fileOf(open.value.vnode);
            if (!file)
                continue;
            if ((open.value.vnode.mode & S_IFMT) == S_IFDIR)
                note(FileUse::Kind::worksIn, *file);
            else if ((open.value.openFlags & DarwinValues::openedForWriting) != 0)
                note(FileUse::Kind::writes, *file);
        }
    }

    void lookAtFolders()
    {
        const DarwinAnswer<DarwinProcessFolders> folders = m_darwin.processFolders(m_pid);
        if (!answered(folders.error))
            return;
        for (const std::optional<DarwinVnode> &folder :
             {folders.value.current, folders.value.root}) {
            if (const QString *file = folder ? fileOf(*folder) : nullptr)
                note(FileUse::Kind::worksIn, *file);
        }
    }

    void lookAtRegions()
    {
        for (quint64 address = 0;;) {
            const DarwinAnswer<DarwinRegion> region = m_darwin.regionFrom(m_pid, address);
            if (region.error == EINVAL)
                break; // past the last one
            if (!answered(region.error))
                break;
            const DarwinRegion &found = region.value;
            if (const QString *file = writesThrough(found) ? fileOf(*found.vnode) : nullptr)
                note(FileUse::Kind::maps, *file);
            const quint64 next = found.address + found.size;
            if (next <= address)
                break;
            address = next;
        }
    }

    [[nodiscard]] const QString *fileOf(const DarwinVnode &vnode) const
    {
        const auto found = m_items.paths.constFind({vnode.device, vnode.inode});
        return found == m_items.paths.cend() ? nullptr : &*found;
    }

    void note(FileUse::Kind kind, const QString &file)
    {
        const FileUse use{m_pid, QString(), kind, file};
        if (!m_uses.contains(use))
            m_uses.append(use);
    }

    DarwinCalls &m_darwin;
    qint32 m_pid;
    const TreeItems &m_items;
    QList<FileUse> m_uses;
    int m_answered = 0; // parts that could be looked at (each region counts)
    int m_unread = 0;   // parts that could not
    bool m_ended = false;
};

} // namespace

std::optional<FileUsers> usersOf(DarwinCalls &darwin, const TreeItems &items, qint32 ownPid)
{
    const std::optional<QList<qint32>> pids = darwin.allProcessIds();
    if (!pids)
        return std::nullopt;
    FileUsers users = fileUsersOfThisProgram();
    for (const qint32 pid : *pids) {
        // 0 is the kernel, whose files are no process's.
        if (pid <= 0 || pid == ownPid)
            continue;
        Process process(darwin, pid, items);
        const ProcessLook outcome = process.look();
        addProcessLook(
            users, pid, outcome, process.uses(), process.unreadParts(),
            [&] { return process.name(); }, [&] { return process.name(); },
            [&] { return process.realUser(); });
    }
    return users;
}

} // namespace MacProcessFiles
