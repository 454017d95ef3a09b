#include "platform/macos/MacVolumeService.h"
#include "platform/FileSystemIdentity.h"

#include "FakeDarwinCalls.h"
#include "support/FakeTool.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUuid>
#include <gtest/gtest.h>

namespace {

constexpr qint64 gigabyte = 1'000'000'000;

// "diskutil info -plist DEVICE" as the tool documents it: an XML property list, one
// dictionary of the disk's facts (only the keys read here, and a few others around them).
QByteArray diskInfo(const QString &device, const QString &volumeName, bool internal,
                    bool removableMedia, bool ejectable, bool externalDevice,
                    const QString &volumeUuid = {})
{
    const auto flag = [](bool on) {
        return on ? QStringLiteral("<true/>") : QStringLiteral("<false/>");
    };
    return (QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                           "<plist version=\"1.0\">\n<dict>\n"
                           "\t<key>DeviceIdentifier</key>\n\t<string>%1</string>\n"
                           "\t<key>DeviceNode</key>\n\t<string>/dev/%1</string>\n"
                           "\t<key>Ejectable</key>\n\t%3\n"
                           "\t<key>Internal</key>\n\t%4\n"
                           "\t<key>RemovableMedia</key>\n\t%5\n"
                           "\t<key>RemovableMediaOrExternalDevice</key>\n\t%6\n"
                           "\t<key>TotalSize</key>\n\t<integer>64000000000</integer>\n"
                           "\t<key>VolumeName</key>\n\t<string>%2</string>\n"
                           "%7</dict>\n</plist>\n")
                .arg(device.mid(5), volumeName, flag(ejectable), flag(internal),
                     flag(removableMedia), flag(externalDevice),
                     volumeUuid.isEmpty() ? QString()
                                          : QStringLiteral("\t<key>VolumeUUID</key>\n\t<string>") +
                                                volumeUuid + QStringLiteral("</string>\n")))
        .toUtf8();
}

DarwinMount mount(const QString &mountPoint, const QString &device, const QString &type,
                  bool local = true, bool readOnly = false, bool browsable = true)
{
    DarwinMount m;
    m.mountPoint = mountPoint;
    m.device = device;
    m.fileSystemType = type;
    m.isLocal = local;
    m.isReadOnly = readOnly;
    m.isBrowsable = browsable;
    m.isRootFileSystem = mountPoint == QLatin1String("/");
    m.totalBytes = 64 * gigabyte;
    m.freeBytes = 20 * gigabyte;
    return m;
}

class MacVolumeServiceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        for (const QString &folder : {data, usb, image, share})
            ASSERT_TRUE(QDir().mkpath(folder));
        writeFile("disk3s5", diskInfo("/dev/disk3s5", "Data", true, false, false, false));
        // A second stick called UNTITLED is mounted at "UNTITLED 1"; its name stays UNTITLED.
        writeFile("disk4s1", diskInfo("/dev/disk4s1", "UNTITLED", false, true, true, true,
                                      "0A81F3B1-51D9-3335-B3E3-169C3640360D"));
        writeFile("disk5s1", diskInfo("/dev/disk5s1", "Installer", false, false, true, true));
        diskutil.setBody(
            QStringLiteral("cat '%1/'\"$(basename \"$3\")\" || exit 1").arg(root.path()));
        darwin->table = QList<DarwinMount>{
            mount("/", "/dev/disk3s1s1", "apfs", true, true),
            mount("/dev", "devfs", "devfs", true, false, false),
            mount(data, "/dev/disk3s5", "apfs", true, false, false),
            // The startup disk's own data volume, which diskutil has no answer for here.
            mount("/System/Volumes/Data", "/dev/disk1s2", "apfs", true, false, false),
            mount(data + "/home", "map auto_home", "autofs", false, false, false),
            mount(usb, "/dev/disk4s1", "msdos"),
            mount(image, "/dev/disk5s1", "hfs", true, true),
            mount(share, "//alice@nas.local/share", "smbfs", false),
        };
        // What each disk's file system names itself by (getattrlist's ATTR_VOL_UUID).
        for (const auto &[folder, uuid] : {std::pair{data, "6A1B5E6F-4D1E-4C55-9C7B-2F0D3E1A9B10"},
                                           {usb, "0A81F3B1-51D9-3335-B3E3-169C3640360D"},
                                           {image, "F2C4A7D1-0B3E-3A5C-8E61-7D2B9C4F1E08"}})
            darwin->volumeUuids.insert(folder, QUuid(QLatin1String(uuid)).toRfc4122());
    }

    void writeFile(const QString &name, const QByteArray &content)
    {
        QFile file(root.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }

    QTemporaryDir root;
    // statfs names mount points with links resolved (a Mac's temporary folders lie behind one).
    const QString base = PathUtils::resolved(root.path());
    const QString data = base + "/System/Volumes/Data";
    const QString usb = base + "/Volumes/UNTITLED 1";
    const QString image = base + "/Volumes/Installer";
    const QString share = base + "/Volumes/share";
    FakeTool diskutil{QStringLiteral("diskutil")};
    std::shared_ptr<FakeDarwinCalls> darwin = std::make_shared<FakeDarwinCalls>();
};

TEST_F(MacVolumeServiceTest, ListsTheVolumesTheDesktopShows)
{
    MacVolumeService service(darwin, diskutil.path());
    EXPECT_EQ(service.mountedVolumePaths(), (QStringList{"/", usb, image, share}));
    darwin->table.reset();
    EXPECT_EQ(service.mountedVolumePaths(), std::nullopt);
}

TEST_F(MacVolumeServiceTest, MountTableAndDiskFactsMakeTheVolumeRecords)
{
    struct Case
    {
        QString path;
        std::optional<QString> name;
        std::optional<bool> internal;
        std::optional<bool> removable;
        bool readOnly;
        QString type;
        std::optional<bool> symlinks;
        QString volume = {}; // the volume's mount point, when not `path` itself
        VolumeUuid uuid = {};
    };
    const Case cases[] = {
        {usb,
         "UNTITLED",
         false,
         true,
         false,
         "msdos",
         false,
         {},
         {QStringLiteral("0A81F3B1-51D9-3335-B3E3-169C3640360D")}},
        {data, "Data", true, false, false, "apfs", true},
        {image, "Installer", false, true, true, "hfs", true},
        {share, "share", false, false, false, "smbfs", std::nullopt},
        // The startup disk is internal even when diskutil cannot tell: its system volume,
        // and the data volume statfs answers for a folder a firmlink leads to.
        // diskutil has no answer for it here: whether it has a UUID is not known.
        {"/", std::nullopt, true, false, true, "apfs", true, {}, {std::nullopt, false}},
        {"/usr/local",
         "Data",
         true,
         false,
         false,
         "apfs",
         true,
         "/System/Volumes/Data",
         {std::nullopt, false}},
    };
    MacVolumeService service(darwin, diskutil.path());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        const std::optional<VolumeResourceValues> values = service.resourceValues(c.path);
        ASSERT_TRUE(values);
        EXPECT_EQ(values->volumeName, c.name);
        EXPECT_EQ(values->isInternal, c.internal);
        EXPECT_EQ(values->isRemovable, c.removable);
        EXPECT_EQ(values->isReadOnly, c.readOnly);
        const QString volume = c.volume.isEmpty() ? c.path : c.volume;
        EXPECT_EQ(values->isVolume, volume == c.path);
        EXPECT_EQ(values->isRootFileSystem, volume == "/");
        EXPECT_EQ(values->totalCapacity, 64 * gigabyte);
        EXPECT_EQ(values->availableCapacity, 20 * gigabyte);
        EXPECT_EQ(values->volumeTypeName, c.type);
        EXPECT_EQ(values->supportsSymlinks, c.symlinks);
        EXPECT_EQ(values->volumePath, volume);
        EXPECT_EQ(service.fileSystemTypeName(c.path), c.type);
        // What tells the drive from another of its name, its mount point and name shared.
        EXPECT_EQ(service.volumeUuid(c.path, FileSystemIdentity::deviceOf(c.path).value_or(0)),
                  c.uuid);
    }

    // A folder on a drive belongs to the drive's volume without being one.
    ASSERT_TRUE(QDir().mkpath(usb + "/Applications"));
    const std::optional<VolumeResourceValues> inside =
        service.resourceValues(usb + "/Applications");
    ASSERT_TRUE(inside);
    EXPECT_EQ(inside->isVolume, false);
    EXPECT_EQ(inside->volumePath, usb);
    EXPECT_EQ(service.resourceValues(usb + "/missing"), std::nullopt);

    // diskutil is asked once per mounted disk, never for a share; again only where it had no
    // answer.
    EXPECT_EQ(diskutil.calls(), (QList<QStringList>{{"info", "-plist", "/dev/disk4s1"},
                                                    {"info", "-plist", "/dev/disk3s5"},
                                                    {"info", "-plist", "/dev/disk5s1"},
                                                    {"info", "-plist", "/dev/disk3s1s1"},
                                                    {"info", "-plist", "/dev/disk3s1s1"},
                                                    {"info", "-plist", "/dev/disk1s2"},
                                                    {"info", "-plist", "/dev/disk1s2"}}));
    // Asked of a file system found before and gone from the path by the answer: not its answer.
    EXPECT_EQ(service.volumeUuid(usb, FileSystemIdentity::deviceOf(usb).value_or(0) + 1),
              (VolumeUuid{std::nullopt, false}));

    // Disks attached one after another get the stick's node and folder (a second stick of one
    // name, a drive erased under its name, a backup drive used in turn with another): each is
    // answered as itself, diskutil asked again for each, and for every question about one whose
    // file system names itself by no UUID (none, or zeros).
    struct Disk
    {
        QByteArray fileSystemUuid; // getattrlist's; empty: none
        bool internal;
        bool removable;
        QString volumeUuid = {}; // diskutil's
        int diskutilCalls = 1;   // for one look at its records and one at its UUID
    };
    const Disk disks[] = {
        {QUuid(QLatin1String("5D2E1C3B-7A4F-4E0B-9D61-3C8A2B7F0E41")).toRfc4122(), true, false,
         "5D2E1C3B-7A4F-4E0B-9D61-3C8A2B7F0E41"},
        {QUuid(QLatin1String("9B7C0E12-3D4A-45F6-8B1C-0E2D4F6A8C30")).toRfc4122(), false, true,
         "9B7C0E12-3D4A-45F6-8B1C-0E2D4F6A8C30"},
        {QByteArray(16, '\0'), true, false, {}, 2},
        {{}, false, true, "1F0E2D3C-4B5A-4968-8776-A5B4C3D2E1F0", 2},
    };
    const quint64 device = FileSystemIdentity::deviceOf(usb).value_or(0);
    for (const Disk &disk : disks) {
        SCOPED_TRACE(disk.volumeUuid.toStdString());
        if (disk.fileSystemUuid.isEmpty())
            darwin->volumeUuids.remove(usb);
        else
            darwin->volumeUuids.insert(usb, disk.fileSystemUuid);
        writeFile("disk4s1", diskInfo("/dev/disk4s1", "UNTITLED", disk.internal, disk.removable,
                                      disk.removable, disk.removable, disk.volumeUuid));
        const qsizetype asked = diskutil.calls().size();
        const std::optional<VolumeResourceValues> values = service.resourceValues(usb);
        ASSERT_TRUE(values);
        EXPECT_EQ(values->isInternal, disk.internal);
        EXPECT_EQ(values->isRemovable, disk.removable);
        EXPECT_EQ(service.volumeUuid(usb, device),
                  (VolumeUuid{disk.volumeUuid.isEmpty() ? std::nullopt
                                                        : std::optional(disk.volumeUuid)}));
        EXPECT_EQ(diskutil.calls().size() - asked, disk.diskutilCalls);
    }
}

TEST_F(MacVolumeServiceTest, DiskFactsUnknownWhenDiskutilFails)
{
    diskutil.setBody(QStringLiteral("echo 'Could not find disk' >&2; exit 1"));
    MacVolumeService service(darwin, diskutil.path());
    const std::optional<VolumeResourceValues> values = service.resourceValues(usb);
    ASSERT_TRUE(values);
    EXPECT_EQ(values->volumeName, "UNTITLED 1");
    EXPECT_EQ(values->isInternal, std::nullopt);
    EXPECT_EQ(values->isRemovable, std::nullopt);
    EXPECT_EQ(MacVolumeService::parseDiskInfo("Could not find disk"), std::nullopt);
    // A drive whose UUID could not be asked for may have one; a share has none.
    EXPECT_EQ(service.volumeUuid(usb, FileSystemIdentity::deviceOf(usb).value_or(0)),
              (VolumeUuid{std::nullopt, false}));
    EXPECT_EQ(service.volumeUuid(share, FileSystemIdentity::deviceOf(share).value_or(0)),
              VolumeUuid());
}

TEST_F(MacVolumeServiceTest, WatcherReportsMountUnmountAndRenameButNotSpace)
{
    MacMountWatcher watcher(darwin);
    QSignalSpy changed(&watcher, &MountWatcher::mountsChanged);
    const auto pollCounts = [&] {
        watcher.poll();
        return changed.count();
    };
    darwin->table->last().freeBytes -= gigabyte;
    EXPECT_EQ(pollCounts(), 0);
    darwin->table->append(mount(base + "/Volumes/Backup", "/dev/disk6s1", "apfs"));
    EXPECT_EQ(pollCounts(), 1);
    darwin->table->last().mountPoint = base + "/Volumes/Archive"; // renamed
    EXPECT_EQ(pollCounts(), 2);
    darwin->table->removeLast();
    EXPECT_EQ(pollCounts(), 3);
    EXPECT_EQ(pollCounts(), 3);
}

} // namespace
