/*
 * Mounts real tmpfs and ext4 file systems under /Volumes inside a private mount namespace, then
 * checks what VolumeManager lists and how it ejects. Each TEST runs its body only when
 * PrivateMounts::enter returns true, and a body skips itself where mounting is refused. The drive
 * test compares the volume UUID with blkid's and asks for the UUID of a folder whose mount has
 * gone. It checks the listed fields against the mount options and statvfs, waits for a mount made
 * after the manager starts, and expects an eject to be refused while a process works on the drive,
 * then to succeed once it ends.
 */
#include "base/Subprocess.h"
#include "platform/FileSystemIdentity.h"
#include "platform/System.h"
#include "services/LedgerService.h"
#include "support/PrivateMounts.h"
#include "support/Wait.h"
#include "volumes/VolumeManager.h"

#include <QCoreApplication>
#include <QDir>
#include <gtest/gtest.h>
#include <iostream>
#include <sys/statvfs.h>

namespace {

using PrivateMounts::isMounted;

// Returns the manager's current volume whose URL, as a local path, equals `path` exactly, or
// nullopt when none does.
std::optional<TargetVolume> listed(const VolumeManager &manager, const QString &path)
{
    for (const TargetVolume &volume : manager.availableVolumes()) {
        if (volume.url.toLocalFile() == path)
            return volume;
    }
    return std::nullopt;
}

qint64 statvfsTotal(const QString &path)
{
    struct statvfs info
    {};
    if (::statvfs(path.toLocal8Bit().constData(), &info) != 0)
        return -1;
    // Total bytes as statvfs counts them: blocks times fragment size, so 8192 blocks of 4096 bytes
    // give 33554432. Returns -1 when statvfs fails.
    return qint64(info.f_blocks) * qint64(info.f_frsize);
}

// The body, run only inside the private mount namespace.
void exerciseRealDrives()
{
    // Skipping rather than failing lets the test pass where mounting is refused. The four names
    // are the mount points used below.
    if (!PrivateMounts::prepareVolumesRoot({QStringLiteral("Scratch"), QStringLiteral("Disk"),
                                            QStringLiteral("Late"), QStringLiteral("Gone")}))
        GTEST_SKIP() << "mounting is not permitted here";
    ASSERT_TRUE(
        PrivateMounts::mountTmpfs(QStringLiteral("/Volumes/Scratch"), QStringLiteral("size=64m")));
    QString why, image;
    // `image` receives the backing image's path, which blkid reads below. On failure `why` carries
    // the reason, reported as the skip message.
    if (!PrivateMounts::mountExt4(QStringLiteral("/Volumes/Disk"), QStringLiteral("Backup Disk"),
                                  32, &why, {}, &image))
        GTEST_SKIP() << why.toStdString();
    // The UUID its file system keeps, whatever the mount: what tells it from another drive of its
    // name. Any user may ask for it.
    VolumeService &volumes = System::current().volumes();
    const SubprocessResult blkid = Subprocess::run(
        PrivateMounts::tool("blkid"), {QStringLiteral("-s"), QStringLiteral("UUID"),
                                       QStringLiteral("-o"), QStringLiteral("value"), image});
    const auto uuidOf = [&volumes](const QString &path) {
        // A path whose device cannot be found is asked about with device 0.
        return volumes.volumeUuid(path, FileSystemIdentity::deviceOf(path).value_or(0));
    };
    const VolumeUuid diskUuid = uuidOf(QStringLiteral("/Volumes/Disk"));
    EXPECT_TRUE(diskUuid.answered);
    // Only `answered` is required. An empty value is accepted and just reported.
    if (const std::optional<QString> uuid = diskUuid.value) {
        // blkid's output is trimmed and upper-cased, so volumeUuid must answer in upper case.
        EXPECT_EQ(*uuid, QString::fromUtf8(blkid.standardOutput).trimmed().toUpper());
        // Two different file systems must not give the same UUID.
        EXPECT_NE(uuidOf(QStringLiteral("/Volumes/Scratch")).value, uuid);
    } else {
        std::cout << "this kernel tells no file system's UUID\n";
    }
    // A drive pulled between being found and being asked: the folder it leaves answers for
    // another file system, which is no answer for it.
    ASSERT_TRUE(
        PrivateMounts::mountTmpfs(QStringLiteral("/Volumes/Gone"), QStringLiteral("size=1m")));
    const std::optional<quint64> found =
        FileSystemIdentity::deviceOf(QStringLiteral("/Volumes/Gone"));
    // The device is taken while Gone is mounted, and the unmount follows, so the number passed
    // below no longer matches the folder.
    ASSERT_TRUE(found && PrivateMounts::unmount(QStringLiteral("/Volumes/Gone")));
    EXPECT_EQ(volumes.volumeUuid(QStringLiteral("/Volumes/Gone"), *found),
              (VolumeUuid{std::nullopt, false}));

    LedgerService ledger;
    VolumeManager manager(&ledger);
    drainEvents();

    const std::optional<TargetVolume> scratch = listed(manager, QStringLiteral("/Volumes/Scratch"));
    const std::optional<TargetVolume> disk = listed(manager, QStringLiteral("/Volumes/Disk"));
    ASSERT_TRUE(scratch);
    ASSERT_TRUE(disk);
    // The volumes root itself must never be listed.
    EXPECT_FALSE(listed(manager, QStringLiteral("/Volumes")));
    EXPECT_EQ(scratch->name, QStringLiteral("Scratch"));
    EXPECT_EQ(scratch->fileSystemType, QStringLiteral("TMPFS"));
    // size=64m is 64 × 1024 × 1024 = 67108864 bytes.
    EXPECT_EQ(scratch->totalBytes, 64 * 1024 * 1024);
    EXPECT_TRUE(scratch->supportsSymlinks);
    EXPECT_EQ(disk->name, QStringLiteral("Backup Disk"));
    EXPECT_EQ(disk->fileSystemType, QStringLiteral("EXT4"));
    // The ext4 total is checked against statvfs, not against a constant.
    EXPECT_EQ(disk->totalBytes, statvfsTotal(QStringLiteral("/Volumes/Disk")));
    EXPECT_GT(disk->freeBytes, 0);
    EXPECT_LE(disk->freeBytes, disk->totalBytes);
    // A loop device stands where a disk image would: external, so it can be ejected.
    EXPECT_TRUE(disk->isRemovable);
    EXPECT_TRUE(disk->isWritable);

    ASSERT_TRUE(
        PrivateMounts::mountTmpfs(QStringLiteral("/Volumes/Late"), QStringLiteral("size=8m")));
    // Late was mounted after the manager was built, so the manager must notice mounts made later.
    // The message prints only on failure.
    EXPECT_TRUE(waitUntil([&] {
        return listed(manager, QStringLiteral("/Volumes/Late")).has_value();
    })) << "the new mount was not noticed";

    SubprocessOptions inDrive;
    inDrive.workingDirectory = QStringLiteral("/Volumes/Disk");
    // sleep keeps its working directory on the drive for up to 600 seconds. The refusal message
    // below names it by process name.
    auto sleeper = std::make_unique<Subprocess>(QStringLiteral("/bin/sleep"),
                                                QStringList{QStringLiteral("600")}, inDrive);
    ASSERT_TRUE(sleeper->start());
    QFuture<EjectResult> eject = manager.safelyEject(*disk);
    ASSERT_TRUE(waitFor(eject, 60000));
    EXPECT_EQ(eject.result().errorMessage,
              QStringLiteral("Cannot safely eject \"Backup Disk\" while these apps have open "
                             "files on the drive: sleep. Close them first."));
    // A refused eject must leave the drive mounted.
    EXPECT_TRUE(isMounted(QStringLiteral("/Volumes/Disk")));

    sleeper->terminate();
    (void)sleeper->waitForFinished();
    // The process is waited for and released before the second eject, so nothing holds the drive
    // any more.
    sleeper.reset();
    eject = manager.safelyEject(*disk);
    ASSERT_TRUE(waitFor(eject, 60000));
    EXPECT_EQ(eject.result(), (EjectResult{true, std::nullopt}))
        << eject.result().errorMessage.value_or(QString()).toStdString();
    EXPECT_FALSE(isMounted(QStringLiteral("/Volumes/Disk")));
    // The listing may drop the drive only after the unmount, so this waits rather than checking
    // once.
    EXPECT_TRUE(
        waitUntil([&] { return !listed(manager, QStringLiteral("/Volumes/Disk")).has_value(); }));
    // Ejecting one drive must leave the other drives listed.
    EXPECT_TRUE(listed(manager, QStringLiteral("/Volumes/Scratch")));
}

// A writable file system on the volumes root itself, as some setups mount one there: the
// drives below it are listed, the root never.
void exerciseWritableVolumesRoot()
{
    // Here /Volumes is itself a writable mount, and Scratch is mounted beneath it.
    if (!PrivateMounts::mountTmpfs(QStringLiteral("/Volumes"), QStringLiteral("size=4m")))
        GTEST_SKIP() << "mounting is not permitted here";
    ASSERT_TRUE(
        PrivateMounts::mountTmpfs(QStringLiteral("/Volumes/Scratch"), QStringLiteral("size=8m")));

    LedgerService ledger;
    VolumeManager manager(&ledger);
    drainEvents();
    EXPECT_TRUE(listed(manager, QStringLiteral("/Volumes/Scratch")));
    EXPECT_FALSE(listed(manager, QStringLiteral("/Volumes")));
}

TEST(VolumeIntegrationTest, TheVolumesRootIsNeverADrive)
{
    if (PrivateMounts::enter())
        exerciseWritableVolumesRoot();
}

TEST(VolumeIntegrationTest, RealDrivesInAPrivateNamespace)
{
    // lsof is checked before entering the namespace, since the busy-drive eject check needs it.
    if (PrivateMounts::tool("lsof").isEmpty())
        GTEST_SKIP() << "needs lsof";
    if (PrivateMounts::enter())
        exerciseRealDrives();
}

} // namespace
