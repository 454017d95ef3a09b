/*
 * Answers the volume questions on Linux from the mount table, statvfs and an ioctl on an open
 * descriptor, and reports mount changes. Path queries go through mountHolding, which reads the
 * table afresh on each call and picks the entry holding the path. resourceValues joins that entry
 * with the device's label, its attachment, the file system's space and the symlink table. Labels
 * are cached per mount under a mutex, so the service may be called from several threads. The
 * watcher waits for the kernel's exception flag on the mount table, or else polls it every two
 * seconds.
 */
#include "platform/linux/LinuxVolumeService.h"

#include "base/PathUtils.h"
#include "base/UniqueFd.h"
#include "platform/linux/BlockDevices.h"

#include <QFile>
#include <QSet>
#include <QUuid>
#include <cerrno>
#include <fcntl.h>
#include <linux/ioctl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

// stat follows links, so a dangling link counts as missing.
bool exists(const QString &path)
{
    struct stat info
    {};
    return ::stat(path.toLocal8Bit().constData(), &info) == 0;
}

std::optional<MountEntry> mountHolding(const QString &path)
{
    // An empty or missing path gives nothing without reading the table.
    if (path.isEmpty() || !exists(path))
        return std::nullopt;
    const std::optional<QList<MountEntry>> table = MountTable::read();
    if (!table)
        return std::nullopt;
    return MountTable::containing(*table, PathUtils::resolved(path));
}

// Mount ids are reused after an unmount, so the device is part of the key.
QString labelKey(const MountEntry &entry)
{
    // Id 42 with source "/dev/sdb1" gives "42 /dev/sdb1".
    return QString::number(entry.id) + QLatin1Char(' ') + entry.source;
}

QByteArray readMountTable()
{
    QFile file(QStringLiteral("/proc/self/mountinfo"));
    // An unreadable table reads as empty bytes, so the poller sees a change when the table becomes
    // readable again.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

std::optional<QStringList> LinuxVolumeService::mountedVolumePaths()
{
    const std::optional<QList<MountEntry>> table = MountTable::read();
    if (!table)
        return std::nullopt;
    QStringList paths;
    // A mount point with several stacked entries is listed once, where it first appears.
    for (const MountEntry &entry : MountTable::visible(*table)) {
        if (!entry.isHidden() && !paths.contains(entry.mountPoint))
            paths.append(entry.mountPoint);
    }
    return paths;
}

std::optional<QStringList> LinuxVolumeService::allMountPoints()
{
    const std::optional<QList<MountEntry>> table = MountTable::read();
    if (!table)
        return std::nullopt;
    QStringList points;
    // Kept unfiltered, duplicates included, since stacked and hidden mounts are exactly what this
    // must show.
    for (const MountEntry &entry : *table)
        points.append(entry.mountPoint);
    return points;
}

std::optional<VolumeResourceValues> LinuxVolumeService::resourceValues(const QString &path)
{
    const std::optional<MountEntry> mount = mountHolding(path);
    if (!mount)
        return std::nullopt;
    VolumeResourceValues values;
    values.volumeName = labelOf(*mount);
    // Without a label the mount point's last component names the volume: "/media/usb" gives "usb",
    // while "/" leaves the name missing.
    if (!values.volumeName) {
        const QString folderName = PathUtils::lastComponent(mount->mountPoint);
        if (!folderName.isEmpty() && folderName != QLatin1String("/"))
            values.volumeName = folderName;
    }
    const DeviceAttachment attachment = BlockDevices::attachment(mount->major, mount->minor);
    values.isInternal = attachment.isInternal;
    values.isRemovable = attachment.isRemovable;
    values.isReadOnly = mount->isReadOnly();
    // True only when the resolved path is exactly the mount point, not a folder below it.
    values.isVolume = PathUtils::resolved(path) == mount->mountPoint;
    values.isRootFileSystem = mount->mountPoint == QLatin1String("/");
    // When statvfs fails, both capacities stay missing rather than zero.
    if (const std::optional<FileSystemSpace> space = fileSystemSpace(path)) {
        values.totalCapacity = space->total;
        values.availableCapacity = space->free;
    }
    values.supportsSymlinks = supportsSymlinks(mount->fileSystemType);
    values.volumePath = mount->mountPoint;
    return values;
}

std::optional<FileSystemSpace> LinuxVolumeService::fileSystemSpace(const QString &path)
{
    struct statvfs info
    {};
    // Sizes are counted in fragment units: 1000 blocks with an f_frsize of 4096 give a total of
    // 4,096,000 bytes.
    if (path.isEmpty() || ::statvfs(path.toLocal8Bit().constData(), &info) != 0)
        return std::nullopt;
    // Free space is what an ordinary user may still write, as on a Mac.
    return FileSystemSpace{qint64(info.f_blocks) * qint64(info.f_frsize),
                           qint64(info.f_bavail) * qint64(info.f_frsize)};
}

std::optional<QString> LinuxVolumeService::fileSystemTypeName(const QString &path)
{
    const std::optional<MountEntry> mount = mountHolding(path);
    if (!mount)
        return std::nullopt;
    return mount->fileSystemType;
}

VolumeUuid LinuxVolumeService::volumeUuid(const QString &path, quint64 device)
{
    // FS_IOC_GETFSUUID (Linux 6.5): the UUID the file system keeps in its superblock, which any
    // user may ask for. Older kernels and file systems without one (FUSE, overlay) refuse the
    // request, which answers for them: none.
    struct FsUuid
    {
        unsigned char length;
        unsigned char uuid[16];
    };
    // The request code encodes the struct's size (one length byte and 16 UUID bytes), so the
    // layout must not change.
    constexpr unsigned long getFsUuid = _IOR(0x15, 0, FsUuid);
    // O_NONBLOCK keeps a FIFO or device at `path` from blocking the open, and O_NOCTTY keeps a
    // terminal from becoming the controlling one.
    const UniqueFd fd(
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    // The descriptor holds the file system it was opened on: asked through it, the answer is
    // that one's, whatever is mounted at `path` meanwhile.
    struct stat opened
    {};
    // A failed open or a different device leaves the answer open (answered false), never a UUID of
    // another file system.
    if (!fd.valid() || ::fstat(fd.get(), &opened) != 0 || quint64(opened.st_dev) != device)
        return {std::nullopt, false};
    FsUuid answer{};
    if (::ioctl(fd.get(), getFsUuid, &answer) != 0) {
        const int err = errno;
        // Only these refusals mean the file system has none; any other error, such as EIO, leaves
        // it unanswered.
        return {std::nullopt, err == ENOTTY || err == EOPNOTSUPP || err == EINVAL};
    }
    const QUuid uuid = QUuid::fromRfc4122(
        QByteArrayView(reinterpret_cast<const char *>(answer.uuid), sizeof answer.uuid));
    // A file system without one of its own (an overlay) answers with zeros.
    if (answer.length != sizeof answer.uuid || uuid.isNull())
        return {};
    return {uuid.toString(QUuid::WithoutBraces).toUpper()};
}

std::unique_ptr<MountWatcher> LinuxVolumeService::watchMounts()
{
    return std::make_unique<LinuxMountWatcher>();
}

std::optional<bool> LinuxVolumeService::supportsSymlinks(const QString &fileSystemType)
{
    // A type in neither set, such as an unlisted FUSE type, gives nothing rather than false.
    static const QSet<QString> withLinks = {
        QStringLiteral("ext2"),     QStringLiteral("ext3"),     QStringLiteral("ext4"),
        QStringLiteral("btrfs"),    QStringLiteral("xfs"),      QStringLiteral("f2fs"),
        QStringLiteral("zfs"),      QStringLiteral("tmpfs"),    QStringLiteral("ramfs"),
        QStringLiteral("jfs"),      QStringLiteral("reiserfs"), QStringLiteral("nilfs2"),
        QStringLiteral("bcachefs"), QStringLiteral("ntfs3"),    QStringLiteral("nfs"),
        QStringLiteral("nfs4"),     QStringLiteral("apfs"),     QStringLiteral("hfsplus"),
    };
    static const QSet<QString> withoutLinks = {
        QStringLiteral("vfat"),  QStringLiteral("msdos"),   QStringLiteral("fat"),
        QStringLiteral("exfat"), QStringLiteral("ntfs"),    QStringLiteral("iso9660"),
        QStringLiteral("udf"),   QStringLiteral("fuseblk"),
    };
    if (withLinks.contains(fileSystemType))
        return true;
    if (withoutLinks.contains(fileSystemType))
        return false;
    return std::nullopt;
}

std::optional<QString> LinuxVolumeService::labelOf(const MountEntry &entry)
{
    {
        // The lock is released before the label lookup, so a slow lookup holds no other caller up;
        // two threads may both look up one key, and the later insert wins.
        const std::lock_guard lock(m_labelMutex);
        const auto found = m_labels.constFind(labelKey(entry));
        if (found != m_labels.constEnd())
            return *found;
    }
    // A missing label is cached too, so it is not looked up again for that mount.
    const std::optional<QString> label = BlockDevices::label(entry.source);
    const std::lock_guard lock(m_labelMutex);
    m_labels.insert(labelKey(entry), label);
    return label;
}

LinuxMountWatcher::LinuxMountWatcher(QObject *parent)
    : MountWatcher(parent)
{
    m_fd = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
    if (m_fd >= 0) {
        // The notifier owns no descriptor: m_fd stays open for its whole life and is closed in the
        // destructor.
        m_notifier = new QSocketNotifier(qintptr(m_fd), QSocketNotifier::Exception, this);
        connect(m_notifier, &QSocketNotifier::activated, this, &MountWatcher::mountsChanged);
        return;
    }
    // Polling is used only when the table cannot be opened; the first read is the baseline, so
    // starting the watcher reports nothing.
    m_lastTable = readMountTable();
    m_pollTimer = new QTimer(this);
    connect(m_pollTimer, &QTimer::timeout, this, &LinuxMountWatcher::compareTable);
    m_pollTimer->start(2000);
}

LinuxMountWatcher::~LinuxMountWatcher()
{
    // The notifier goes before its descriptor is closed, so it never watches a closed or reused
    // number.
    delete m_notifier;
    if (m_fd >= 0)
        ::close(m_fd);
}

void LinuxMountWatcher::compareTable()
{
    // Whole contents are compared, so any change, a rename of a mount point too, emits once per
    // poll.
    QByteArray table = readMountTable();
    if (table == m_lastTable)
        return;
    m_lastTable = std::move(table);
    emit mountsChanged();
}
