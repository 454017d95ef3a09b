/*
 * Gives integration tests real mounts inside a private mount namespace on Linux. `enter` uses an
 * environment variable to tell whether it is already the re-launched child. In the parent it
 * checks for root and the needed tools, re-runs the current test alone under `unshare --mount
 * --propagation private` with that variable set and a fresh HOME, then turns the child's output
 * into a skip, pass or failure. In the child, the mount helpers bind, format and loop-mount,
 * parking their temporary folders in a process-wide list so the backing files outlive each call
 * until the child exits. `tool` finds every external program by a fixed search of system folders.
 */
#include "support/PrivateMounts.h"

#include "base/Subprocess.h"
#include "platform/linux/MountTable.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <memory>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace PrivateMounts {

namespace {

// Set only in the child's environment by enter; its presence is how a process knows it already
// runs in the private namespace, so it runs the test body instead of re-launching itself again.
const char *insideVariable = "KORVANTHELIX_PRIVATE_MOUNT_NAMESPACE";

// Private propagation keeps the child's mounts from spreading back to the parent namespace; the
// same arguments serve both the probe run and the real re-run.
QStringList unshareArguments()
{
    return {QStringLiteral("--mount"), QStringLiteral("--propagation"), QStringLiteral("private")};
}

// Images stay until the child process ends; the namespace goes with it.
QList<std::shared_ptr<QTemporaryDir>> &imageFolders()
{
    // A function-local static, built on first use; entries are only ever appended, so each
    // QTemporaryDir, and every node or image inside it, lasts until the process exits.
    static QList<std::shared_ptr<QTemporaryDir>> folders;
    return folders;
}

// GTEST_SKIP returns from the function it expands in, so it is wrapped in a lambda: the current
// test is marked skipped but control comes back here, and each caller in this file then returns
// false itself.
void skip(const std::string &why)
{
    [&] { GTEST_SKIP() << why; }();
}

} // namespace

QString tool(const char *name)
{
    // The order sets precedence: a tool in /usr/sbin wins over one of the same name in /bin. For
    // example, mkfs.ext4 present only in /sbin yields "/sbin/mkfs.ext4".
    for (const char *folder : {"/usr/sbin/", "/usr/bin/", "/sbin/", "/bin/"}) {
        const QString path = QString::fromLatin1(folder) + QString::fromLatin1(name);
        // X_OK asks for execute permission, so a path that exists but cannot be executed is passed
        // over and the search goes on.
        if (::access(path.toLocal8Bit().constData(), X_OK) == 0)
            return path;
    }
    // Empty means not found; enter treats an empty result for any required tool as a reason to
    // skip.
    return {};
}

bool enter(bool usesVolumes)
{
    if (qEnvironmentVariableIsSet(insideVariable)) {
        // Belt and braces: nothing mounted here may reach the machine's namespace.
        EXPECT_EQ(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0);
        // True tells the test to run its body here, inside the private namespace.
        return true;
    }
    // Unsharing a mount namespace and mounting need root; this is checked before any probing, so
    // an unprivileged run skips without starting anything.
    if (::geteuid() != 0) {
        skip("mounting drives needs root");
        return false;
    }
    const QString unshare = tool("unshare");
    if (unshare.isEmpty() || tool("mkfs.ext4").isEmpty() || tool("mount").isEmpty()) {
        skip("needs unshare, mount and mkfs.ext4");
        return false;
    }
    // A probe: running one trivial command under the same unshare arguments shows whether a
    // namespace can be made here before the whole test is re-launched.
    if (!Subprocess::run(unshare, unshareArguments() + QStringList{QStringLiteral("/bin/true")})
             .succeeded()) {
        skip("no private mount namespace can be made here");
        return false;
    }
    // The child gets a gtest filter naming only this test, "Suite.Name", so it runs that single
    // test and nothing else.
    const ::testing::TestInfo *test = ::testing::UnitTest::GetInstance()->current_test_info();
    const QString filter =
        QString::fromStdString(std::string(test->test_suite_name()) + "." + test->name());

    // The child needs a /Volumes folder to mount over; one made for it is removed again, so
    // the program on this machine keeps looking for drives where it did before. Tests that
    // use it hold one CTest resource lock, so no other test removes it meanwhile.
    const bool volumesExisted = !usesVolumes || QFileInfo::exists(QStringLiteral("/Volumes"));
    if (!volumesExisted)
        QDir().mkpath(QStringLiteral("/Volumes"));
    // The child gets a fresh, empty HOME and no XDG_CONFIG_HOME, so settings it writes land in
    // this temporary folder, which is removed when enter returns.
    QTemporaryDir home;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(insideVariable), QStringLiteral("1"));
    environment.insert(QStringLiteral("HOME"), home.path());
    environment.remove(QStringLiteral("XDG_CONFIG_HOME"));
    SubprocessOptions options;
    options.environment = environment.toStringList();
    // The child test is stopped after five minutes; a timeout shows up as ", timed out" in the
    // failure message below.
    options.timeLimit = std::chrono::minutes(5);
    const SubprocessResult child = Subprocess::run(
        unshare,
        unshareArguments() + QStringList{QCoreApplication::applicationFilePath(),
                                         QStringLiteral("--gtest_filter=") + filter},
        options);
    // Removed only when it was made here; rmdir removes only an empty folder, and by now the
    // child's namespace, with its mounts over it, is gone.
    if (!volumesExisted)
        QDir().rmdir(QStringLiteral("/Volumes"));
    // Both streams together, so a skip reason or a failure carries the child's full output.
    const std::string output = QString(child.outputText() + child.errorText()).toStdString();
    // A child that skipped still exits successfully, so its gtest skip marker is what tells the
    // two apart; the skip is passed on with the child's output as the reason.
    if (child.succeeded() && child.outputText().contains(QLatin1String("[  SKIPPED ]"))) {
        skip(output);
        return false;
    }
    EXPECT_TRUE(child.succeeded()) << "status " << child.exitCode << ", signal " << child.signal
                                   << (child.timedOut ? ", timed out" : "") << "\n"
                                   << output;
    // Requires the summary for exactly one passed test, so a filter that matched nothing,
    // reporting "0 tests", is not taken for success.
    EXPECT_TRUE(child.outputText().contains(QLatin1String("[  PASSED  ] 1 test"))) << output;
    // Always false in the parent: the outcome came from the child, and the test body must not run
    // outside the namespace.
    return false;
}

// The mount points are made while the tmpfs is still writable, and then the remount makes it
// read-only. Any failure returns false at once, possibly leaving the tmpfs mounted in this
// namespace.
bool prepareVolumesRoot(const QStringList &driveNames)
{
    if (!mountTmpfs(QStringLiteral("/Volumes"), QStringLiteral("size=1m,mode=755")))
        return false;
    for (const QString &name : driveNames) {
        if (!QDir().mkpath(QStringLiteral("/Volumes/") + name))
            return false;
    }
    // With MS_BIND, the remount changes only this mount's read-only flag instead of passing new
    // options to tmpfs.
    return ::mount(nullptr, "/Volumes", nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
}

bool maskUnreadable(const QString &path)
{
    // A socket's node, kept until the namespace ends.
    auto folder = std::make_shared<QTemporaryDir>();
    const QByteArray node = QFile::encodeName(folder->filePath(QStringLiteral("mask")));
    // isValid is checked first, so no node is made in a folder that was never created; the folder
    // is kept only once the node exists.
    if (!folder->isValid() || ::mknod(node.constData(), S_IFSOCK | 0600, 0) != 0)
        return false;
    imageFolders().append(folder);
    return ::mount(node.constData(), QFile::encodeName(path).constData(), nullptr, MS_BIND,
                   nullptr) == 0;
}

// The FIFO lives in a temporary folder bound over `path`. The returned thread waits for a reader,
// writes `content` with blocking writes, runs `then`, and closes the write end, which is when the
// reader sees end of file.
std::optional<std::thread> serveOnce(const QString &path, QByteArray content,
                                     std::function<void()> then)
{
    // The pipe's node, kept until the namespace ends.
    auto folder = std::make_shared<QTemporaryDir>();
    const QByteArray node = QFile::encodeName(folder->filePath(QStringLiteral("pipe")));
    // On any failure nothing is appended, and the folder and node are removed as `folder` goes out
    // of scope.
    if (!folder->isValid() || ::mkfifo(node.constData(), 0600) != 0 ||
        ::mount(node.constData(), QFile::encodeName(path).constData(), nullptr, MS_BIND, nullptr) !=
            0)
        return std::nullopt;
    imageFolders().append(folder);
    // The thread captures the node's path by value; the FIFO itself stays because its folder is
    // held in the list, not by the thread.
    return std::thread([node, content = std::move(content), then = std::move(then)] {
        // Without a reader, opening to write fails at once (ENXIO).
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        int fd = -1;
        // A non-blocking open of a FIFO's write end fails with ENXIO while no reader has it open;
        // it is retried every millisecond until a reader comes or ten seconds pass. Any other
        // error ends the loop at once.
        while ((fd = ::open(node.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0 &&
               errno == ENXIO && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // No reader before the deadline, or another open error: the thread ends without writing
        // and without calling `then`.
        if (fd < 0)
            return;
        (void)::fcntl(fd, F_SETFL, 0);
        // The descriptor was made blocking again just above, so a full pipe waits for the reader
        // rather than failing; the loop handles partial writes, and a result of zero or less stops
        // it early.
        for (qsizetype written = 0; written < content.size();) {
            const ssize_t got =
                ::write(fd, content.constData() + written, size_t(content.size() - written));
            if (got <= 0)
                break;
            written += got;
        }
        // `then` runs while the write end is still open, so the reader is still waiting for more;
        // only the close lets its read return end of file.
        then();
        ::close(fd);
    });
}

// mkpath's result is not checked; a missing mount point shows up as the mount failing. The options
// go to tmpfs as its data string, for example "size=1m,mode=755".
bool mountTmpfs(const QString &mountPoint, const QString &options)
{
    QDir().mkpath(mountPoint);
    return ::mount("tmpfs", mountPoint.toLocal8Bit().constData(), "tmpfs", 0,
                   options.toLocal8Bit().constData()) == 0;
}

namespace {

// Formats an image of `megabytes` with `format` (its arguments, the image last) and loop-mounts
// it at `mountPoint`.
bool mountImage(const QString &format, const QStringList &arguments, const QString &mountPoint,
                int megabytes, QString *why, const Ext4Image &how, QString *imagePath)
{
    // An empty path is what tool returns when the formatter was not found.
    if (format.isEmpty()) {
        if (why)
            *why = QStringLiteral("the tool to make the file system is missing");
        return false;
    }
    // With a folder given, the template makes a uniquely named drive-XXXXXX folder inside it;
    // otherwise the system temporary location is used.
    auto folder =
        how.folder.isEmpty()
            ? std::make_shared<QTemporaryDir>()
            : std::make_shared<QTemporaryDir>(how.folder + QStringLiteral("/drive-XXXXXX"));
    const QString image =
        how.existing.isEmpty() ? folder->filePath(QStringLiteral("drive.img")) : how.existing;
    // Only a new image is sized: 64 megabytes gives 64 × 1024 × 1024 = 67108864 bytes, computed in
    // qint64 so large sizes cannot overflow int. An existing image is formatted as it stands.
    if (how.existing.isEmpty()) {
        QFile file(image);
        if (!file.open(QIODevice::WriteOnly) || !file.resize(qint64(megabytes) * 1024 * 1024)) {
            if (why)
                *why = QStringLiteral("cannot make the image ") + image;
            return false;
        }
    }
    // The image path goes last, after the formatter's own options.
    const SubprocessResult formatted = Subprocess::run(format, arguments + QStringList{image});
    if (!formatted.succeeded()) {
        if (why)
            *why = formatted.failureText();
        return false;
    }
    // The mount tool with "-o loop" attaches the loop device itself; any failure here is reported
    // as loop devices being unavailable, together with the tool's own text.
    const SubprocessResult mounted = Subprocess::run(
        tool("mount"), {QStringLiteral("-o"), QStringLiteral("loop"), image, mountPoint});
    if (!mounted.succeeded()) {
        if (why)
            *why = QStringLiteral("loop devices are not available: ") + mounted.failureText();
        return false;
    }
    // Kept only on success; on any earlier return the folder, and an image made inside it, is
    // removed when `folder` goes out of scope.
    imageFolders().append(folder);
    if (imagePath)
        *imagePath = image;
    return true;
}

} // namespace

bool mountExt4(const QString &mountPoint, const QString &label, int megabytes, QString *why,
               const Ext4Image &how, QString *imagePath)
{
    // -F makes mkfs.ext4 format a plain file without asking, and -q keeps it quiet; the caller's
    // extra format options follow the label.
    return mountImage(
        tool("mkfs.ext4"),
        QStringList{QStringLiteral("-q"), QStringLiteral("-F"), QStringLiteral("-L"), label} +
            how.formatOptions,
        mountPoint, megabytes, why, how, imagePath);
}

bool mountBtrfs(const QString &mountPoint, const QString &label, const QStringList &subvolumes,
                QString *why)
{
    // Room for the offload's safety margin beside what btrfs keeps for itself.
    constexpr int megabytes = 900;
    if (!mountImage(tool("mkfs.btrfs"),
                    {QStringLiteral("-q"), QStringLiteral("-f"), QStringLiteral("-L"), label},
                    mountPoint, megabytes, why, {}, nullptr))
        return false;
    // Subvolumes are created in list order, so a nested one needs its parent earlier in the list.
    // The first failure stops the loop and is reported, leaving the image mounted.
    for (const QString &subvolume : subvolumes) {
        const SubprocessResult made =
            Subprocess::run(tool("btrfs"), {QStringLiteral("subvolume"), QStringLiteral("create"),
                                            mountPoint + QLatin1Char('/') + subvolume});
        if (!made.succeeded()) {
            if (why)
                *why = QStringLiteral("cannot make a subvolume: ") + made.failureText();
            return false;
        }
    }
    return true;
}

bool unmount(const QString &mountPoint)
{
    const QByteArray path = mountPoint.toLocal8Bit();
    // Up to 250 tries 20 ms apart, about five seconds in all. Only EBUSY is retried; any other
    // error returns false at once.
    for (int attempt = 0; attempt < 250; ++attempt) {
        if (::umount(path.constData()) == 0)
            return true;
        if (errno != EBUSY)
            return false;
        ::usleep(20'000);
    }
    return false;
}

bool isMounted(const QString &mountPoint)
{
    const std::optional<QList<MountEntry>> table = MountTable::read();
    // False also when the mount table cannot be read.
    return table && MountTable::at(*table, mountPoint).has_value();
}

} // namespace PrivateMounts
