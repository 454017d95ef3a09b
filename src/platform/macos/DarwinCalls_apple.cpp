// The calls that exist on Darwin alone, and the wiring of the Mac backend. Built only for
// Apple systems; every decision made from these answers lives in the portable files. Those
// made through the system's frameworks are in DarwinFrameworks_apple.cpp.

#include "platform/macos/DarwinCalls.h"
#include "platform/macos/DarwinFrameworks.h"
#include "platform/macos/MacCopyTool.h"
#include "platform/macos/MacEjectTools.h"
#include "platform/macos/MacFileResources.h"
#include "platform/macos/MacSystem.h"

#include <QFile>
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include <cerrno>
#include <fcntl.h>
#include <libproc.h>
#include <mach/vm_inherit.h>
#include <mach/vm_prot.h>
#include <sys/attr.h>
#include <sys/mount.h>
#include <sys/param.h>
#include <sys/stat.h>
#include <sys/sysctl.h>
#include <unistd.h>

namespace {

static_assert(DarwinValues::openedForWriting == FWRITE);
static_assert(DarwinValues::userImmutable == UF_IMMUTABLE &&
              DarwinValues::userAppend == UF_APPEND &&
              DarwinValues::systemImmutable == SF_IMMUTABLE &&
              DarwinValues::systemAppend == SF_APPEND &&
              DarwinValues::restricted == SF_RESTRICTED && DarwinValues::noUnlink == SF_NOUNLINK);
static_assert(DarwinValues::copiedOnWrite == SM_COW && DarwinValues::privateRegion == SM_PRIVATE &&
              DarwinValues::sharedRegion == SM_SHARED);
static_assert(DarwinValues::mayRead == VM_PROT_READ && DarwinValues::mayWrite == VM_PROT_WRITE);
static_assert(DarwinValues::inheritShare == VM_INHERIT_SHARE &&
              DarwinValues::inheritCopy == VM_INHERIT_COPY &&
              DarwinValues::inheritNone == VM_INHERIT_NONE);

// PROC_PIDREGIONPATHINFO2 of xnu's bsd/sys/proc_info_private.h, which the SDK does not carry: the
// regions that map files alone, found by their objects with no walk of their pages (bsd/kern/
// proc_info.c proc_pidregionpathinfo2, osfmk/vm/bsd_vm.c fill_procregioninfo_onlymappedvnodes).
// It fills PROC_PIDREGIONPATHINFO's structure, of that size. The system's own lsof walks regions
// with it. The SDK declares neither it nor its size, so the headers check cannot hold them: 22
// and that size were checked by hand against xnu-11417.101.15's proc_info_private.h; the assert
// below holds the number where an SDK declares it.
constexpr int regionPathInfoOfFiles = 22;
#ifdef PROC_PIDREGIONPATHINFO2
static_assert(PROC_PIDREGIONPATHINFO2 == regionPathInfoOfFiles);
#endif

// The structure each libproc flavor fills, and the size the kernel takes it to have: it refuses
// a shorter buffer (ENOMEM) and copies out that many bytes, so a flavor given another flavor's
// structure would fail, or be read wrong. A flavor bound to none does not compile.
template<int Flavor>
struct PidInfo;
template<int Flavor>
struct PidFdInfo;

template<typename T, size_t KernelSize>
struct Filled
{
    using Type = T;
    static_assert(sizeof(T) == KernelSize, "not the size the kernel fills for this flavor");
};

template<>
struct PidInfo<PROC_PIDLISTFDS> : Filled<struct proc_fdinfo, PROC_PIDLISTFD_SIZE>
{};
template<>
struct PidInfo<PROC_PIDREGIONPATHINFO>
    : Filled<struct proc_regionwithpathinfo, PROC_PIDREGIONPATHINFO_SIZE>
{};
template<>
struct PidInfo<regionPathInfoOfFiles>
    : Filled<struct proc_regionwithpathinfo, PROC_PIDREGIONPATHINFO_SIZE>
{};
template<>
struct PidInfo<PROC_PIDVNODEPATHINFO>
    : Filled<struct proc_vnodepathinfo, PROC_PIDVNODEPATHINFO_SIZE>
{};
template<>
struct PidInfo<PROC_PIDT_SHORTBSDINFO>
    : Filled<struct proc_bsdshortinfo, PROC_PIDT_SHORTBSDINFO_SIZE>
{};
template<>
struct PidFdInfo<PROC_PIDFDVNODEINFO> : Filled<struct vnode_fdinfo, PROC_PIDFDVNODEINFO_SIZE>
{};

// proc_pidinfo of `Flavor` into `count` structures of that flavor at `buffer` (none: asks how
// many bytes it would fill).
template<int Flavor>
int pidInfo(qint32 pid, quint64 argument, typename PidInfo<Flavor>::Type *buffer, size_t count = 1)
{
    return ::proc_pidinfo(pid, Flavor, argument, buffer, buffer ? int(count * sizeof *buffer) : 0);
}

template<int Flavor>
int pidFdInfo(qint32 pid, qint32 fd, typename PidFdInfo<Flavor>::Type &buffer)
{
    return ::proc_pidfdinfo(pid, fd, Flavor, &buffer, int(sizeof buffer));
}

// A Mac's dev_t is signed: widened through it, as stat's st_dev is by the walk of a tree.
DarwinVnode toVnode(const struct vinfo_stat &stat)
{
    return {quint64(dev_t(stat.vst_dev)), quint64(stat.vst_ino), quint32(stat.vst_mode)};
}

// A vnode the kernel filled in; one it left zeroed is none.
std::optional<DarwinVnode> vnodeIn(const struct vnode_info_path &info)
{
    if (info.vip_vi.vi_stat.vst_ino == 0)
        return std::nullopt;
    return toVnode(info.vip_vi.vi_stat);
}

// proc_pidinfo and proc_pidfdinfo answer 0 with errno set when they fail, and the bytes they
// filled otherwise; a short answer is no answer.
int failureOf(int filled, int size)
{
    if (filled <= 0)
        return errno != 0 ? errno : ESRCH;
    return filled < size ? EIO : 0;
}

// The region at or after `address` as `Flavor` (a region path flavor) tells it.
template<int Flavor>
DarwinAnswer<DarwinRegion> regionOf(qint32 pid, quint64 address)
{
    struct proc_regionwithpathinfo info
    {};
    errno = 0;
    const int filled = pidInfo<Flavor>(pid, address, &info);
    DarwinAnswer<DarwinRegion> answer;
    answer.error = failureOf(filled, int(sizeof info));
    if (answer.error != 0)
        return answer;
    const struct proc_regioninfo &region = info.prp_prinfo;
    answer.value = {region.pri_address,
                    region.pri_size,
                    region.pri_share_mode,
                    vnodeIn(info.prp_vip),
                    quint32(region.pri_max_protection),
                    region.pri_inheritance,
                    region.pri_pages_shared_now_private,
                    region.pri_pages_swapped_out};
    return answer;
}

DarwinMount toMount(const struct statfs &fs)
{
    DarwinMount mount;
    mount.mountPoint = QFile::decodeName(fs.f_mntonname);
    mount.device = QFile::decodeName(fs.f_mntfromname);
    mount.fileSystemType = QString::fromLatin1(fs.f_fstypename);
    mount.isReadOnly = (fs.f_flags & MNT_RDONLY) != 0;
    mount.isLocal = (fs.f_flags & MNT_LOCAL) != 0;
    mount.isRootFileSystem = (fs.f_flags & MNT_ROOTFS) != 0;
    mount.isBrowsable = (fs.f_flags & MNT_DONTBROWSE) == 0;
    mount.totalBytes = qint64(fs.f_blocks) * qint64(fs.f_bsize);
    mount.freeBytes = qint64(fs.f_bavail) * qint64(fs.f_bsize);
    return mount;
}

// What getattrlist answers for the volume attributes asked for in volumeHolding: the length
// answered, the attributes returned, then each attribute in the order of its bit (the references
// to the mount point and to the device, the UUID where the file system gives one), then the
// strings referred to (Apple's getattrlist(2)). Every field lies on four bytes.
constexpr attrgroup_t volumeAttributes =
    ATTR_VOL_INFO | ATTR_VOL_MOUNTPOINT | ATTR_VOL_MOUNTEDDEVICE | ATTR_VOL_UUID;
constexpr size_t uuidSize = 16; // ATTR_VOL_UUID's uuid_t
constexpr size_t volumeReferences = sizeof(u_int32_t) + sizeof(attribute_set_t);
static_assert(ATTR_VOL_MOUNTPOINT < ATTR_VOL_MOUNTEDDEVICE &&
              ATTR_VOL_MOUNTEDDEVICE < ATTR_VOL_UUID);
static_assert(sizeof(attrreference_t) == 8 && sizeof(attribute_set_t) == 20);

// The string the reference at `reference` of the answer `answer`, `length` bytes long, names;
// nothing where it would lie outside the answer.
std::optional<QString> referencedString(const char *answer, size_t length, size_t reference)
{
    attrreference_t named{};
    std::memcpy(&named, answer + reference, sizeof named);
    const qint64 start = qint64(reference) + named.attr_dataoffset;
    if (named.attr_length == 0 || start < 0 || start + qint64(named.attr_length) > qint64(length))
        return std::nullopt;
    const char *text = answer + start;
    return QFile::decodeName(QByteArray(text, qsizetype(qstrnlen(text, named.attr_length))));
}

class AppleDarwinCalls : public DarwinCalls
{
public:
    std::optional<QList<DarwinMount>> mounts() override
    {
        // getfsstat rather than getmntinfo, whose buffer is shared by every thread.
        const int count = ::getfsstat(nullptr, 0, MNT_NOWAIT);
        if (count < 0)
            return std::nullopt;
        std::vector<struct statfs> table(size_t(count) + 16); // room for new mounts
        const int filled =
            ::getfsstat(table.data(), int(table.size() * sizeof(struct statfs)), MNT_NOWAIT);
        if (filled < 0)
            return std::nullopt;
        QList<DarwinMount> result;
        for (size_t i = 0; i < size_t(filled) && i < table.size(); ++i)
            result.append(toMount(table[i]));
        return result;
    }

    std::optional<DarwinMount> mountHolding(const QString &path) override
    {
        struct statfs fs
        {};
        if (path.isEmpty() || ::statfs(QFile::encodeName(path).constData(), &fs) != 0)
            return std::nullopt;
        return toMount(fs);
    }

    std::optional<DarwinVolume> volumeHolding(const QString &path) override
    {
        struct attrlist request
        {};
        request.bitmapcount = ATTR_BIT_MAP_COUNT;
        request.commonattr = ATTR_CMN_RETURNED_ATTRS;
        request.volattr = volumeAttributes;
        alignas(8) char answer[volumeReferences + 2 * sizeof(attrreference_t) + uuidSize +
                               2 * (MAXPATHLEN + 4)];
        if (path.isEmpty() || ::getattrlist(QFile::encodeName(path).constData(), &request, answer,
                                            sizeof answer, 0) != 0)
            return std::nullopt;
        u_int32_t length = 0;
        std::memcpy(&length, answer, sizeof length);
        attribute_set_t returned{};
        std::memcpy(&returned, answer + sizeof length, sizeof returned);
        const size_t answered = std::min(size_t(length), sizeof answer);
        constexpr attrgroup_t named = ATTR_VOL_MOUNTPOINT | ATTR_VOL_MOUNTEDDEVICE;
        if ((returned.volattr & named) != named ||
            answered < volumeReferences + 2 * sizeof(attrreference_t))
            return std::nullopt;
        const std::optional<QString> mountPoint =
            referencedString(answer, answered, volumeReferences);
        const std::optional<QString> device =
            referencedString(answer, answered, volumeReferences + sizeof(attrreference_t));
        if (!mountPoint || !device)
            return std::nullopt;
        DarwinVolume volume{*mountPoint, *device, std::nullopt};
        const size_t uuidAt = volumeReferences + 2 * sizeof(attrreference_t);
        if ((returned.volattr & ATTR_VOL_UUID) != 0 && answered >= uuidAt + uuidSize)
            volume.uuid = QByteArray(answer + uuidAt, qsizetype(uuidSize));
        return volume;
    }

    QList<qint32> userProcessIds() override
    {
        const uid_t uid = ::getuid();
        const int bytes = ::proc_listpids(PROC_UID_ONLY, uid, nullptr, 0);
        if (bytes <= 0)
            return {};
        std::vector<pid_t> pids(size_t(bytes) / sizeof(pid_t) + 64); // room for new ones
        const int filled =
            ::proc_listpids(PROC_UID_ONLY, uid, pids.data(), int(pids.size() * sizeof(pid_t)));
        QList<qint32> result;
        for (size_t i = 0; filled > 0 && i < size_t(filled) / sizeof(pid_t); ++i) {
            if (pids[i] > 0)
                result.append(qint32(pids[i]));
        }
        return result;
    }

    QString processPath(qint32 pid) override
    {
        char buffer[PROC_PIDPATHINFO_MAXSIZE];
        const int length = ::proc_pidpath(pid, buffer, uint32_t(sizeof buffer));
        if (length <= 0)
            return {};
        return QFile::decodeName(QByteArray(buffer, length));
    }

    std::optional<QList<qint32>> allProcessIds() override
    {
        const int count = ::proc_listallpids(nullptr, 0);
        if (count <= 0)
            return std::nullopt;
        std::vector<pid_t> pids(size_t(count) + 64); // room for new ones
        const int filled = ::proc_listallpids(pids.data(), int(pids.size() * sizeof(pid_t)));
        if (filled <= 0)
            return std::nullopt;
        QList<qint32> result;
        for (size_t i = 0; i < size_t(filled) && i < pids.size(); ++i)
            result.append(qint32(pids[i]));
        return result;
    }

    QString processName(qint32 pid) override
    {
        char buffer[2 * MAXCOMLEN + 1] = {};
        const int length = ::proc_name(pid, buffer, uint32_t(sizeof buffer));
        return length > 0 ? QString::fromUtf8(buffer, length) : QString();
    }

    std::optional<quint32> processRealUser(qint32 pid) override
    {
        struct proc_bsdshortinfo info
        {};
        errno = 0;
        const int filled = pidInfo<PROC_PIDT_SHORTBSDINFO>(pid, 0, &info);
        if (failureOf(filled, int(sizeof info)) != 0)
            return std::nullopt;
        return quint32(info.pbsi_ruid);
    }

    DarwinAnswer<QList<qint32>> vnodeDescriptors(qint32 pid) override
    {
        DarwinAnswer<QList<qint32>> answer;
        std::vector<struct proc_fdinfo> fds;
        for (int room = 64;;) {
            errno = 0;
            const int needed = pidInfo<PROC_PIDLISTFDS>(pid, 0, nullptr);
            if (needed <= 0) {
                answer.error = errno; // 0: a process without a descriptor table
                return answer;
            }
            fds.resize(size_t(needed) / sizeof(struct proc_fdinfo) + size_t(room));
            const int bytes = int(fds.size() * sizeof(struct proc_fdinfo));
            errno = 0;
            const int filled = pidInfo<PROC_PIDLISTFDS>(pid, 0, fds.data(), fds.size());
            if (filled <= 0) {
                answer.error = errno;
                return answer;
            }
            // A full buffer may have left some out: descriptors opened meanwhile.
            if (filled < bytes) {
                fds.resize(size_t(filled) / sizeof(struct proc_fdinfo));
                break;
            }
            room *= 4;
        }
        for (const struct proc_fdinfo &fd : fds) {
            if (fd.proc_fdtype == PROX_FDTYPE_VNODE)
                answer.value.append(qint32(fd.proc_fd));
        }
        return answer;
    }

    DarwinAnswer<DarwinOpenVnode> openVnode(qint32 pid, qint32 fd) override
    {
        struct vnode_fdinfo info
        {};
        errno = 0;
        const int filled = pidFdInfo<PROC_PIDFDVNODEINFO>(pid, fd, info);
        DarwinAnswer<DarwinOpenVnode> answer;
        answer.error = failureOf(filled, int(sizeof info));
        if (answer.error == 0)
            answer.value = {info.pfi.fi_openflags, toVnode(info.pvi.vi_stat)};
        return answer;
    }

    DarwinAnswer<DarwinRegion> regionFrom(qint32 pid, quint64 address) override
    {
        return regionOf<PROC_PIDREGIONPATHINFO>(pid, address);
    }

    DarwinAnswer<DarwinRegion> fileRegionFrom(qint32 pid, quint64 address) override
    {
        return regionOf<regionPathInfoOfFiles>(pid, address);
    }

    DarwinAnswer<DarwinProcessFolders> processFolders(qint32 pid) override
    {
        struct proc_vnodepathinfo info
        {};
        errno = 0;
        const int filled = pidInfo<PROC_PIDVNODEPATHINFO>(pid, 0, &info);
        DarwinAnswer<DarwinProcessFolders> answer;
        answer.error = failureOf(filled, int(sizeof info));
        if (answer.error == 0)
            answer.value = {vnodeIn(info.pvi_cdir), vnodeIn(info.pvi_rdir)};
        return answer;
    }

    bool hasHiddenFlag(const QString &path) override
    {
        struct stat info
        {};
        return ::lstat(QFile::encodeName(path).constData(), &info) == 0 &&
               (info.st_flags & UF_HIDDEN) != 0;
    }

    std::optional<quint32> fileFlags(const QString &path) override
    {
        struct stat info
        {};
        if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
            return std::nullopt;
        return quint32(info.st_flags);
    }

    std::optional<QString> resolveBookmarkFile(const QString &path) override
    {
        return m_frameworks.resolveBookmarkFile(path);
    }

    bool writeBookmarkFile(const QString &targetPath, const QString &aliasPath) override
    {
        return m_frameworks.writeBookmarkFile(targetPath, aliasPath);
    }

    void log(const QByteArray &subsystem, const QByteArray &category, DarwinLogType type,
             const QByteArray &message) override
    {
        m_frameworks.log(subsystem, category, type, message);
    }

    // Apple's fsync(2): "causes all modified data and attributes of fildes to be moved to a
    // permanent storage device"; it reports that write's failure.
    int syncFile(int fd) override { return ::fsync(fd) == 0 ? 0 : errno; }

    // Apple's fcntl(2), F_FULLFSYNC: "Does the same thing as fsync(2) then asks the drive to
    // flush all buffered data to the permanent storage device".
    int syncDriveCache(int fd) override { return ::fcntl(fd, F_FULLFSYNC) == 0 ? 0 : errno; }

    // Apple's msync(2), MS_INVALIDATE: "Invalidate all cached data", on a shared mapping of
    // the file, as fio's discard_pages does on macOS (helpers.c).
    int discardCachedPages(int fd, qint64 offset, qint64 length) override
    {
        return invalidateCachedRange(fd, offset, length);
    }

    // Apple's fcntl(2), F_NOCACHE: "Turns data caching off/on".
    int readUncached(int fd) override { return ::fcntl(fd, F_NOCACHE, 1) == -1 ? errno : 0; }

    // Apple's fcntl(2), F_RDADVISE: "Issue an advisory read async with no copy to user".
    int adviseRead(int fd, qint64 offset, int length) override
    {
        struct radvisory advice
        {};
        advice.ra_offset = off_t(offset);
        advice.ra_count = length;
        return ::fcntl(fd, F_RDADVISE, &advice) == -1 ? errno : 0;
    }

    bool isCompressed(int fd) override
    {
        struct stat info
        {};
        return ::fstat(fd, &info) == 0 && (info.st_flags & UF_COMPRESSED) != 0;
    }

    // A file without a resource fork answers ENOATTR (sys/errno.h).
    int openResourceFork(int folder, const QByteArray &name) override
    {
        const QByteArray fork = name + "/..namedfork/rsrc";
        const int fd = ::openat(folder, fork.constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 && errno == ENOATTR)
            errno = ENOENT;
        return fd;
    }

    std::optional<QString> translocatedOriginal(const QString &path) override
    {
        return m_frameworks.translocatedOriginal(path);
    }

private:
    DarwinFrameworks m_frameworks;
};

} // namespace

std::shared_ptr<DarwinCalls> makeDarwinCalls()
{
    return std::make_shared<AppleDarwinCalls>();
}

std::shared_ptr<System> makePlatformSystem()
{
    return std::make_shared<MacSystem>(makeDarwinCalls());
}

QStringList platformCopyToolArguments(const QString &source, const QString &destination)
{
    return macCopyToolArguments(source, destination);
}

CopyToolHabits platformCopyToolHabits()
{
    return macCopyToolHabits();
}

QString platformTreeRemovalCommand()
{
    return macTreeRemovalCommand();
}

std::optional<FileUsers> platformUsersOf(const TreeItems &items)
{
    return MacEjectTools(makeDarwinCalls()).usersOf(items);
}

std::optional<QString> platformRemovalLock(const QString &path)
{
    return MacFileResources(makeDarwinCalls()).removalLock(path);
}

QByteArray platformBootSession()
{
    char uuid[64] = {};
    size_t size = sizeof uuid - 1;
    if (::sysctlbyname("kern.bootsessionuuid", uuid, &size, nullptr, 0) != 0)
        return {};
    return QByteArray(uuid).trimmed();
}

std::shared_ptr<Storage> makePlatformStorage()
{
    return std::make_shared<MacStorage>(makeDarwinCalls());
}
