#include "platform/macos/MacProcessFiles.h"

#include "base/PathUtils.h"

#include <QFile>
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
//   has neither: it shadows nothing and is no anonymous memory to compress.

// What a region's inheritance and maximum protection tell alone: it cannot write to its file, it
// shares the file's pages, or its pages must tell.
enum class Sharing { cannotWrite, shared, byItsPages };

Sharing sharingOf(const DarwinRegion &region)
{
    if ((region.maxProtection & DarwinValues::mayWrite) == 0)
        return Sharing::cannotWrite;
    // A private mapping minherit gave VM_INHERIT_SHARE is taken for a shared one: a use too many
    // is a refusal, one too few a loss.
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

// What one look learns of the kernel from every process it looks into.
struct KernelAnswers
{
    // The regions of files alone were listed for some process: where one lists none, it has none.
    bool listFileRegions = false;
};

// One process's look. Each part of it (descriptors, folders, regions) is asked for whatever the
// others answered: one that cannot be read is passed over and counted, never a reason to drop
// what the others showed.
class Process
{
public:
    Process(DarwinCalls &darwin, qint32 pid, const TreeItems &items, KernelAnswers &kernel)
        : m_darwin(darwin)
        , m_pid(pid)
        , m_items(items)
        , m_kernel(kernel)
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
    void lookAtRegions()
    {
        const bool listed =
            walkRegions([this](quint64 address) { return m_darwin.fileRegionFrom(m_pid, address); },
                        [this](const DarwinRegion &found) {
                            m_kernel.listFileRegions = true;
                            if (const QString *file = found.vnode ? fileOf(*found.vnode) : nullptr;
                                file && mapsWritably(found))
                                note(FileUse::Kind::maps, *file);
                        });
        if (listed || m_kernel.listFileRegions)
            return;
        (void)walkRegions([this](quint64 address) { return m_darwin.regionFrom(m_pid, address); },
                          [this](const DarwinRegion &found) {
                              if (const QString *file =
                                      found.vnode ? fileOf(*found.vnode) : nullptr;
                                  file && writesThrough(found))
                                  note(FileUse::Kind::maps, *file);
                          });
    }

    // Gives `judge` each region `ask` (one flavor) tells, from the first on; whether it told any,
    // or failed to.
    template<typename Ask, typename Judge>
    bool walkRegions(Ask ask, Judge judge)
    {
        for (quint64 address = 0;;) {
            const DarwinAnswer<DarwinRegion> region = ask(address);
            if (region.error == EINVAL)
                return address != 0; // past the last one
            if (!answered(region.error))
                return true;
            judge(region.value);
            const quint64 next = region.value.address + region.value.size;
            if (next <= address)
                return true;
            address = next;
        }
    }

    // Whether `listed`, a region of files alone that maps an item, may write to it.
    bool mapsWritably(const DarwinRegion &listed)
    {
        if (const Sharing sharing = sharingOf(listed); sharing != Sharing::byItsPages)
            return sharing == Sharing::shared;
        const DarwinAnswer<DarwinRegion> full = m_darwin.regionFrom(m_pid, listed.address);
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
    KernelAnswers &m_kernel;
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
    KernelAnswers kernel;
    for (const qint32 pid : *pids) {
        // 0 is the kernel, whose files are no process's.
        if (pid <= 0 || pid == ownPid)
            continue;
        Process process(darwin, pid, items, kernel);
        const ProcessLook outcome = process.look();
        addProcessLook(
            users, pid, outcome, process.uses(), process.unreadParts(),
            [&] { return process.name(); }, [&] { return process.name(); },
            [&] { return process.realUser(); });
    }
    return users;
}

} // namespace MacProcessFiles
