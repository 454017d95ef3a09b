#include "platform/macos/MacProcessFiles.h"

#include "base/PathUtils.h"

#include <QFile>
#include <QSet>
#include <cerrno>
#include <sys/stat.h>

namespace MacProcessFiles {

namespace {

// How the kernel tells whether a region that maps a file may write to it: the file's own pages
// are in it, and mprotect may make it writable (its maximum protection), now or later. As read in
// xnu-11417.101.15:
// - mmap gives a shared mapping (MAP_SHARED) VM_INHERIT_SHARE and a private one (MAP_PRIVATE)
//   VM_INHERIT_COPY (bsd/kern/kern_mman.c, mmap, lines 932-935); minherit may change either
//   later. A file opened read-only and mapped shared never has write in its maximum protection;
//   a private mapping always has, as it may write its own copy (about line 651).
// - A shared mapping's top object is the file's own: the kernel's rule for a shared file map
//   is a shadow depth of 0 (osfmk/vm/bsd_vm.c, fill_vnodeinfoforaddr). It reads "shared" where
//   several hold that object, "private" where one mapping alone does (bsd_vm.c,
//   fill_procregioninfo), never copy-on-write.
// - A private mapping needs a copy until its first write fault, which gives it an object of its
//   own that shadows the file's. The region walk reads it copy-on-write while it needs a copy or
//   any page of it is found below its top object, and "private", like a lone shared mapping,
//   once every page was written (osfmk/vm/vm_map.c, vm_map_region_walk about line 15940 and
//   vm_map_region_look_for_page about 16074). It still names the file, which the kernel finds
//   at the bottom of the shadow chain (fill_vnodeinfoforaddr).
// - Pages of a top object that shadows another and is held once count as shared now private;
//   pages the compressor holds, as swapped out (vm_map_region_look_for_page). A file's own object
//   has neither: it shadows nothing and is no anonymous memory to compress. A wholly written copy
//   of an idle process may have every page compressed: it reads "private" with swapped-out pages
//   alone.
// So a region counts where it may write and is VM_INHERIT_SHARE, or else reads neither
// copy-on-write nor with a page shared now private or swapped out. That counts, besides every
// map that writes to its file, a few private copies libproc cannot tell from one (a refusal too
// many, never a loss):
// - a private mapping minherit gave VM_INHERIT_SHARE, and a shared one made writable with
//   VM_PROT_COPY: a copy that keeps VM_INHERIT_SHARE (vm_map.c, the remap of vm_map_protect);
// - a private copy whose top object another entry also holds (an entry split after its first
//   write, a remap, a memory entry, a child it was shared with): its pages are counted shared now
//   private only while the object is held once (vm_map_region_look_for_page).

// What a region's inheritance and maximum protection tell alone: it cannot write to its file, it
// shares the file's pages, or its pages must tell.
enum class Sharing { cannotWrite, shared, byItsPages };

Sharing sharingOf(const DarwinRegion &region)
{
    if ((region.maxProtection & DarwinValues::mayWrite) == 0)
        return Sharing::cannotWrite;
    // Shared, or taken for shared (see above): a use too many is a refusal, one too few a loss.
    if (region.inheritance == DarwinValues::inheritShare)
        return Sharing::shared;
    return Sharing::byItsPages;
}

// Of a region whose inheritance leaves it open (a private mapping, or a shared one minherit
// changed), from its full answer: whether its top object is still the file's.
bool holdsTheFilesPages(const DarwinRegion &region)
{
    return region.shareMode != DarwinValues::copiedOnWrite && region.pagesSharedNowPrivate == 0 &&
           region.pagesSwappedOut == 0;
}

// From a region's full answer (PROC_PIDREGIONPATHINFO).
bool writesThrough(const DarwinRegion &region)
{
    const Sharing sharing = sharingOf(region);
    return sharing == Sharing::shared ||
           (sharing == Sharing::byItsPages && holdsTheFilesPages(region));
}

// The region of files alone (PROC_PIDREGIONPATHINFO2) at or after `address`. The kernel answers
// EINVAL where none lies there or after it, where it does not know the flavor, and where the
// next one's vnode cannot be taken because it is being reclaimed (bsd/kern/proc_info.c,
// proc_pidregionpathinfo2, vnode_getwithvid). Only a forced unmount of its volume reclaims a file
// a process maps: the mapping keeps it in use, and revoke(2) refuses all but devices. A reclaimed
// vnode has no pager left, and the flavor passes over its regions from then on (osfmk/vm/
// bsd_vm.c, fill_vnodeinfoforaddr), so the same question asked again answers for the next file.
// It is asked up to four times in a row: a reclaim that has drained the vnode is waited for
// (vnode_getiocount), so each EINVAL in a row then is one more of the process's files reclaimed
// just as the walk came to it, which takes the unmount going through them in the walk's own
// order, one for each question. A vnode still draining answers at once (ENODEV inside), and may
// answer again: what the repeats leave, the look at the mount table after the walks settles
// (usersOf).
constexpr int answersInARow = 4;

DarwinAnswer<DarwinRegion> fileRegionFrom(DarwinCalls &darwin, qint32 pid, quint64 address)
{
    DarwinAnswer<DarwinRegion> answer = darwin.fileRegionFrom(pid, address);
    for (int asked = 1; answer.error == EINVAL && asked < answersInARow; ++asked)
        answer = darwin.fileRegionFrom(pid, address);
    return answer;
}

// Whether a mount went away between two looks at the mount table (getfsstat). xnu takes a mount
// from the table only once every vnode of it is reclaimed (bsd/vfs/vfs_syscalls.c, dounmount:
// vflush, then mount_list_remove): a mount gone since the last look is an unmount whose reclaims
// are over, and may have ended a walk early meanwhile.
class MountTable
{
public:
    explicit MountTable(DarwinCalls &darwin)
        : m_darwin(darwin)
        , m_last(listed())
    {}

    // A mount listed at the last look is gone now, or the table could not be read either time.
    bool lostAMount()
    {
        std::optional<QSet<QString>> now = listed();
        const bool lost = !now || !m_last || !now->contains(*m_last);
        m_last = std::move(now);
        return lost;
    }

private:
    std::optional<QSet<QString>> listed()
    {
        const std::optional<QList<DarwinMount>> mounts = m_darwin.mounts();
        if (!mounts)
            return std::nullopt;
        QSet<QString> listed;
        for (const DarwinMount &mount : *mounts)
            listed.insert(mount.device + QLatin1Char('\n') + mount.mountPoint);
        return listed;
    }

    DarwinCalls &m_darwin;
    std::optional<QSet<QString>> m_last;
};

// One process's look. Each part of it (descriptors, folders, regions) is asked for whatever the
// others answered: one that cannot be read is passed over and counted, never a reason to drop
// what the others showed.
class Process
{
public:
    // `listsFileRegions`: the kernel knows the flavor of the regions of files alone. `mounts`,
    // when given, is looked at as each walk of them ends (see lookAtRegions).
    Process(DarwinCalls &darwin, qint32 pid, const TreeItems &items, bool listsFileRegions,
            MountTable *mounts)
        : m_darwin(darwin)
        , m_pid(pid)
        , m_items(items)
        , m_listsFileRegions(listsFileRegions)
        , m_mounts(mounts)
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

    // The regions that map files, with no walk of any page; the full answer, which walks the
    // region's pages, only for one that maps an item and whose inheritance leaves open whether
    // it holds the file's pages. A kernel that does not know the flavor has every region walked.
    // A walk of the regions of files that ends while a mount went away may have been ended by
    // that unmount's reclaims: the rest of the regions is a part not read.
    void lookAtRegions()
    {
        if (!m_listsFileRegions) {
            walkRegions([this](quint64 address) { return m_darwin.regionFrom(m_pid, address); },
                        writesThrough);
            return;
        }
        const bool ended = walkRegions(
            [this](quint64 address) { return fileRegionFrom(m_darwin, m_pid, address); },
            [this](const DarwinRegion &found) { return mapsWritably(found); });
        if (ended && m_mounts && m_mounts->lostAMount())
            ++m_unread;
    }

    // Notes each region `ask` (one flavor) tells, from the first on, that maps an item and that
    // `writes` says may write to it. Whether it ended where EINVAL said none is left.
    template<typename Ask, typename Writes>
    bool walkRegions(Ask ask, Writes writes)
    {
        for (quint64 address = 0;;) {
            const DarwinAnswer<DarwinRegion> region = ask(address);
            if (region.error == EINVAL)
                return true;
            if (!answered(region.error))
                return false;
            const DarwinRegion &found = region.value;
            if (const QString *file = found.vnode ? fileOf(*found.vnode) : nullptr;
                file && writes(found))
                note(FileUse::Kind::maps, *file);
            const quint64 next = found.address + found.size;
            if (next <= address)
                return false;
            address = next;
        }
    }

    // Whether `listed`, a region of files alone that maps an item, may write to it.
    bool mapsWritably(const DarwinRegion &listed)
    {
        if (const Sharing sharing = sharingOf(listed); sharing != Sharing::byItsPages)
            return sharing == Sharing::shared;
        const DarwinAnswer<DarwinRegion> full = m_darwin.regionFrom(m_pid, listed.address);
        // No region left there or after it: unmapped meanwhile.
        if (full.error == EINVAL)
            return false;
        // What cannot be told counts (it ended: it is passed over whole).
        if (!answered(full.error))
            return true;
        // Unmapped meanwhile, or another mapping there now.
        if (full.value.address > listed.address || !full.value.vnode || !fileOf(*full.value.vnode))
            return false;
        return writesThrough(full.value);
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
    bool m_listsFileRegions;
    MountTable *m_mounts;
    QList<FileUse> m_uses;
    int m_answered = 0; // parts that could be looked at (each region counts)
    int m_unread = 0;   // parts that could not
    bool m_ended = false;
};

// One look at each of `pids` but `ownPid`.
FileUsers lookAt(DarwinCalls &darwin, const QList<qint32> &pids, const TreeItems &items,
                 qint32 ownPid, bool listsFileRegions, MountTable *mounts)
{
    FileUsers users = fileUsersOfThisProgram();
    for (const qint32 pid : pids) {
        // 0 is the kernel, whose files are no process's.
        if (pid <= 0 || pid == ownPid)
            continue;
        Process process(darwin, pid, items, listsFileRegions, mounts);
        const ProcessLook outcome = process.look();
        addProcessLook(
            users, pid, outcome, process.uses(), process.unreadParts(),
            [&] { return process.name(); }, [&] { return process.name(); },
            [&] { return process.realUser(); });
    }
    return users;
}

} // namespace

std::optional<FileUsers> usersOf(DarwinCalls &darwin, const TreeItems &items, qint32 ownPid)
{
    const std::optional<QList<qint32>> pids = darwin.allProcessIds();
    if (!pids)
        return std::nullopt;
    // Whether the kernel knows the flavor of the regions of files alone, asked once, of this
    // program's own process: it maps its executable, so a kernel that knows the flavor answers
    // there, and one that does not answers EINVAL however often it is asked. A file of its own
    // reclaimed meanwhile is passed over as the question is asked again.
    const bool listsFileRegions = fileRegionFrom(darwin, ownPid, 0).error == 0;
    MountTable mounts(darwin);
    FileUsers users = lookAt(darwin, *pids, items, ownPid, listsFileRegions, nullptr);
    // A forced unmount meanwhile may have ended walks early, more of its files in a row than the
    // repeats cover. Once its mount left the table its reclaims are over: every process is
    // looked at again, the table looked at as each walk ends, for another unmount meanwhile.
    if (listsFileRegions && mounts.lostAMount())
        users = lookAt(darwin, *pids, items, ownPid, listsFileRegions, &mounts);
    return users;
}

} // namespace MacProcessFiles
