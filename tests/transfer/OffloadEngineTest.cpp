/*
 * Exercises the offload engine's cancellation state and cancel probe, the preflight checks run
 * before an app is offloaded, OffloadFileOps::makeFolder's refusal to create folders outside a
 * target that is present, and TreeUsers' account of which processes may still change a folder
 * tree. Most checks are parameterised suites: each row is built inside a fresh Sandbox, the call
 * under test runs, and its code, message or report is compared with the row's text after
 * substituting placeholders such as {root}, {tree} and {pid}. Tree looks either start real holder
 * processes through FileHolder or replace the platform's answer with the sandbox's fake eject
 * tools. Looks made as an ordinary user run in a forked child that reports back through a pipe.
 */
#include "transfer/OffloadEngine.h"
#include "model/AppItem.h"
#include "model/TargetVolume.h"
#include "services/AppLogger.h"
#include "support/FileHolder.h"
#include "support/PrivateMounts.h"
#include "support/Sandbox.h"
#include "support/Wait.h"
#include "transfer/OffloadFileOps.h"
#include "transfer/TreeUsers.h"

#include "base/OperationError.h"
#include "base/PathUtils.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <algorithm>
#include <cerrno>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <tuple>
#include <unistd.h>

namespace {

// The request flag changes at once, while isCancelling and the rewritten progress appear only
// after queued events run; resetting clears the flag at once and isCancelling again only after the
// next drain.
TEST(OffloadEngine, CancelRequestStaysUntilTheNextReset)
{
    OffloadEngine engine;
    // A full progress value is set first so the expected value after cancelling shows which field
    // the engine rewrites: only the status text. The name, the 0.4 fraction and the flag are kept.
    engine.setProgress({QStringLiteral("Foo"), QStringLiteral("Copying"), 0.4, false, {}});

    engine.cancelCurrentOperation();
    EXPECT_TRUE(engine.isCancelRequested());
    EXPECT_FALSE(engine.isCancelling()); // published through the event queue
    // Running the pending events is what publishes the cancelling state and the new status text.
    drainEvents();
    EXPECT_TRUE(engine.isCancelling());
    EXPECT_EQ(engine.progress(),
              (OffloadProgress{QStringLiteral("Foo"),
                               QStringLiteral("Cancelling operation and cleaning up staging "
                                              "files..."),
                               0.4,
                               false,
                               {}}));

    // Reset happens before any drain, so the synchronous flag and the queued isCancelling are
    // checked separately.
    engine.resetCancellationState();
    EXPECT_FALSE(engine.isCancelRequested());
    drainEvents();
    EXPECT_FALSE(engine.isCancelling());
}

// The probe reads the engine's cancel flag from wherever it is called. It must stay callable after
// the engine is destroyed, and it then answers false even though a cancel had been requested.
TEST(OffloadEngine, ProbeFollowsTheFlagAndAnswersFalseOnceTheEngineIsGone)
{
    auto engine = std::make_unique<OffloadEngine>();
    const auto probe = engine->makeCancelProbe();
    EXPECT_FALSE(probe());
    engine->cancelCurrentOperation();
    EXPECT_TRUE(probe());
    // Destroying the engine here, after a cancel was requested, is the case the probe must
    // survive.
    engine.reset();
    EXPECT_FALSE(probe());
}

// The app needs 500 bytes of selected support data plus the 524,288,000-byte buffer.
constexpr qint64 needed = 524'288'500;

// One row per preflight outcome: the app's state, the target's properties, the expected
// OperationError code and message, and the optional folders and links that form the target's path.
struct PreflightCase
{
    const char *name;
    const char *protectedReason; // nullptr: not protected; "": protected without a reason
    bool running;
    bool writable;
    const char *format;
    // Compared against the 524,288,500 bytes the app needs; the two rows with enough space pass
    // that amount exactly.
    qint64 freeBytes;
    int code;            // 0: passes
    const char *message; // "{root}" stands for the sandbox's root
    // The target below the sandbox's root, made as a folder; "link->folder" makes the folder
    // and a link to it. Nothing: the drive.
    const char *place = nullptr;
    // The application's place below /Applications.
    const char *app = "Foo.app";
    // "link->folder": a link below the target to a folder below the sandbox's root, made.
    const char *linkInside = nullptr;
};

// Empty fixture; it exists only so the suite can be parameterised with PreflightCase rows.
class Preflight : public ::testing::TestWithParam<PreflightCase>
{};

// When the row's code is 0, validateOffloadPreflight must return normally. Otherwise it must throw
// an OperationError in the "OffloadEngine" domain with that code and message. A wrong throw or a
// missing throw each fails one of the two branches.
TEST_P(Preflight, FirstFailedCheckDecides)
{
    const PreflightCase &c = GetParam();
    Sandbox sandbox;
    AppItem app{.url = QUrl::fromLocalFile(sandbox.applications() + QLatin1Char('/') +
                                           QString::fromUtf8(c.app)),
                .name = QStringLiteral("Foo")};
    // Any non-null reason marks the app protected. An empty reason leaves protectedReason unset,
    // and the expected message then ends in "System policy".
    app.isProtected = c.protectedReason != nullptr;
    if (c.protectedReason && *c.protectedReason)
        app.protectedReason = QString::fromUtf8(c.protectedReason);
    app.isRunning = c.running;
    // Two support folders are added: a selected one of 500 bytes that counts toward the space
    // needed, and an unselected one of 9999 bytes that must not. 500 plus the 524,288,000-byte
    // buffer gives 524,288,500.
    for (const bool selected : {true, false}) {
        SupportFolder folder;
        folder.size = selected ? 500 : 9999;
        folder.isSelected = selected;
        app.supportFolders.append(folder);
    }
    // Without a place the target is the sandbox's drive folder itself.
    QString place = sandbox.drive();
    if (c.place) {
        // "a->b" means: make folder b below the root, then a link a to it. The link becomes the
        // target. For "Volumes/Drive/Apps->mnt/usb", root/mnt/usb is made and
        // root/Volumes/Drive/Apps points to it. A row without "->" just makes the folder.
        const QStringList parts = QString::fromUtf8(c.place).split(QStringLiteral("->"));
        place = sandbox.makeFolder(sandbox.path(parts.last()));
        if (parts.size() == 2)
            place = sandbox.makeSymlink(sandbox.path(parts.first()), place);
    }
    // The link is made below the target and leads to a new folder below the root. With the app at
    // "Utilities/Foo.app" and "Applications/Utilities->mnt/usb", the app's subfolder on the target
    // leads off the drive.
    if (c.linkInside) {
        const QStringList parts = QString::fromUtf8(c.linkInside).split(QStringLiteral("->"));
        sandbox.makeSymlink(place + QLatin1Char('/') + parts.first(),
                            sandbox.makeFolder(sandbox.path(parts.last())));
    }
    // Symlink support is set true in every row, so no row's outcome comes from a lack of links.
    const TargetVolume target{.url = QUrl::fromLocalFile(place),
                              .name = QStringLiteral("Drive"),
                              .freeBytes = c.freeBytes,
                              .isWritable = c.writable,
                              .fileSystemType = QString::fromUtf8(c.format),
                              .supportsSymlinks = true};
    OffloadEngine engine;
    try {
        engine.validateOffloadPreflight(app, target);
        // Reached only when nothing was thrown, so any row expecting a failure code fails here.
        EXPECT_EQ(c.code, 0);
    } catch (const OperationError &error) {
        EXPECT_EQ(error.domain(), QStringLiteral("OffloadEngine"));
        EXPECT_EQ(error.code(), c.code);
        // Expected messages hold "{root}" where the sandbox's temporary root goes, so the
        // comparison is exact whatever that path is.
        EXPECT_EQ(error.message(),
                  QString::fromUtf8(c.message).replace(QStringLiteral("{root}"), sandbox.root()));
    }
}

// The rows also fix the order of checks. A protected app that is running gets 201, not 202. A
// running app on a read-only target gets 202, not 203. NTFS with 0 free bytes gets 205, not 204.
// The read-only volumes root gets 208, not 203. OneByteShort shows both amounts as 524.3 MB,
// because 524,288,499 and 524,288,500 round alike yet the check is exact.
INSTANTIATE_TEST_SUITE_P(
    OffloadEngine, Preflight,
    ::testing::Values(
        PreflightCase{"ExactSpacePasses", nullptr, false, true, "APFS", needed, 0, ""},
        PreflightCase{"ProtectedAndRunning", "Core system app", true, true, "APFS", needed, 201,
                      "Cannot offload protected application: Core system app"},
        PreflightCase{"ProtectedWithoutReason", "", false, true, "APFS", needed, 201,
                      "Cannot offload protected application: System policy"},
        PreflightCase{"RunningOnReadOnlyTarget", nullptr, true, false, "APFS", needed, 202,
                      "Application 'Foo' is currently running. Please quit it before offloading."},
        PreflightCase{"ReadOnly", nullptr, false, false, "APFS", needed, 203,
                      "Target volume 'Drive' is read-only or not writable."},
        PreflightCase{"OneByteShort", nullptr, false, true, "APFS", needed - 1, 204,
                      "Insufficient free space on 'Drive'. Requires 524.3 MB (including 500 MB "
                      "buffer), but only 524.3 MB is available."},
        PreflightCase{"IncompatibleNeverReportsSpace", nullptr, false, true, "NTFS", 0, 205,
                      "Target drive 'Drive' (NTFS) is not compatible with macOS apps: NTFS drives "
                      "are read-only on macOS and cannot host macOS applications."},
        PreflightCase{"IncompatibleWithoutReason", nullptr, false, true, "nfs", needed, 205,
                      "Target drive 'Drive' (nfs) is not compatible with macOS apps: "
                      "Incompatible filesystem format."},
        // Copies the restore would refuse, whatever else the target offers.
        PreflightCase{"FolderOnADriveOutsideTheVolumesRoot", nullptr, false, true, "APFS", needed,
                      208,
                      "Target 'Drive' cannot be used: the folder '{root}/mnt/usb/Apps' is not on "
                      "a drive in '{root}/Volumes', so nothing copied there could be restored.",
                      "mnt/usb/Apps"},
        PreflightCase{"TheVolumesRootItself", nullptr, false, false, "APFS", needed, 208,
                      "Target 'Drive' cannot be used: the folder '{root}/Volumes' is not on a "
                      "drive in '{root}/Volumes', so nothing copied there could be restored.",
                      "Volumes"},
        PreflightCase{"LinkOnTheDriveLeadingOutside", nullptr, false, true, "APFS", needed, 208,
                      "Target 'Drive' cannot be used: the folder '{root}/Volumes/Drive/Apps' (a "
                      "link leads it to '{root}/mnt/usb') is not on a drive in '{root}/Volumes', "
                      "so nothing copied there could be restored.",
                      "Volumes/Drive/Apps->mnt/usb"},
        PreflightCase{"FolderOnTheDrive", nullptr, false, true, "APFS", needed, 0, "",
                      "Volumes/Drive/Backups"},
        // An application from a subfolder goes through that folder on the target.
        PreflightCase{"SubfolderLinkedOffTheDrive", nullptr, false, true, "APFS", needed, 208,
                      "Target 'Drive' cannot be used: the folder "
                      "'{root}/Volumes/Drive/Applications/Utilities' (a link leads it to "
                      "'{root}/mnt/usb') lies outside the \"Applications\" folder of a drive in "
                      "'{root}/Volumes', so nothing copied there could be restored.",
                      nullptr, "Utilities/Foo.app", "Applications/Utilities->mnt/usb"},
        PreflightCase{"DeeperSubfolderLinkedElsewhereOnTheDrive", nullptr, false, true, "APFS",
                      needed, 208,
                      "Target 'Drive' cannot be used: the folder "
                      "'{root}/Volumes/Drive/Applications/Utilities/Tools' (a link leads it to "
                      "'{root}/Volumes/Drive/Other') lies outside the \"Applications\" folder of a "
                      "drive in '{root}/Volumes', so nothing copied there could be restored.",
                      nullptr, "Utilities/Tools/Foo.app",
                      "Applications/Utilities/Tools->Volumes/Drive/Other"},
        PreflightCase{"SubfolderLinkedWithinTheDrivesApplications", nullptr, false, true, "APFS",
                      needed, 0, "", nullptr, "Utilities/Foo.app",
                      "Applications/Utilities->Volumes/Drive/Applications/Tools"}),
    [](const auto &info) { return std::string(info.param.name); });

// An unplugged drive leaves its mount point behind as a folder of the Mac's own disk (or takes
// it away): folders are made only below a target that is there.
struct FolderCase
{
    const char *name;
    const char *root;   // below the sandbox's drive folder; "-": a drive folder that is gone
    const char *folder; // below the drive folder
    // True when makeFolder must create the folder without throwing; false when it must throw and
    // leave nothing behind.
    bool made;
};

// Empty fixture used only to parameterise the FolderCase rows.
class MakeFolder : public ::testing::TestWithParam<FolderCase>
{};

// The target's root and the requested folder both lie below one drive path. makeFolder must throw
// exactly when the folder is not to be made, and must never bring back a drive folder that was
// gone.
TEST_P(MakeFolder, CreatesNothingAtOrAboveTheTarget)
{
    const FolderCase &c = GetParam();
    Sandbox sandbox;
    // "-" picks a drive path named Gone below the volumes root that is not there. The '-' is then
    // removed, so the root is that same drive path.
    const QString drive =
        *c.root == '-' ? sandbox.volumesRoot() + QStringLiteral("/Gone") : sandbox.drive();
    const QString root = drive + QString::fromLatin1(c.root).remove(QLatin1Char('-'));
    const QString folder = drive + QString::fromLatin1(c.folder);
    sandbox.mountDrive(drive);
    TargetVolume target;
    target.url = QUrl::fromLocalFile(root);
    // The file-system identity is taken from the root as it stands before makeFolder runs. For
    // "/Chosen", the root is a folder that was never made below the drive.
    target.fileSystem = FileSystemIdentity::of(root);
    OffloadFileOps ops;
    bool threw = false;
    try {
        // Any OperationError counts as a refusal; the message is not checked here.
        ops.makeFolder(folder, target);
    } catch (const OperationError &) {
        threw = true;
    }
    // A refusal and a missing folder must go together, as must success and a present folder.
    EXPECT_EQ(threw, !c.made);
    EXPECT_EQ(PathUtils::isDirectory(folder), c.made);
    // Checked without following links, so the drive folder must exist exactly when the row did not
    // mark it gone. In particular, makeFolder must not create the Gone folder.
    EXPECT_EQ(PathUtils::existsNoFollow(drive), *c.root != '-');
}

// "/../Elsewhere" climbs out of the drive through "..", and "/Chosen/Apps" asks for a folder
// inside a chosen target that was never made. Both must be refused.
INSTANTIATE_TEST_SUITE_P(
    OffloadFileOps, MakeFolder,
    ::testing::Values(FolderCase{"BelowTheTarget", "", "/Applications/Utilities", true},
                      FolderCase{"TheTargetItself", "", "", true},
                      FolderCase{"TargetGone", "-", "/Applications", false},
                      FolderCase{"MissingFolderChosenOnTheDrive", "/Chosen", "/Chosen/Apps", false},
                      FolderCase{"OutsideTheTarget", "", "/../Elsewhere", false}),
    [](const auto &info) { return std::string(info.param.name); });

// Who may still change a tree, as the kernel tells it: whatever name or link leads to a file of
// it, and whatever a mapping's present protection. The tree holds plain.db, "notes (deleted)" and
// Cache/blob; `hold` starts what uses it ({tree} is its path, {outside} a folder beside it).
struct TreeLookCase
{
    const char *name;
    const char *tree; // below the user's Application Support folder
    // Starts what uses the tree and returns its holder, or a null holder when the row only changes
    // the tree. It receives the tree's path and a folder beside it.
    std::function<std::shared_ptr<FileHolder>(const QString &tree, const QString &outside)> hold;
    const char *told; // "": nobody may change it; {pid} is the holder's, {tree} the tree
    // The platform's answer in place of the machine's.
    std::function<std::optional<FileUsers>(const QString &tree)> answer = {};
    // The expected uninspectedNote, with "{tree}" replaced; it is compared in every row, so an
    // empty default demands an empty note.
    const char *note = "";
    // The look is made by an ordinary user, of what the administrator made.
    bool byAnOrdinaryUser = false;
    // In the activity log afterwards.
    const char *logged = nullptr;
    // The holder's maps cannot be read, as where a container masks them.
    bool mapsMasked = false;
    // The holder ends once its maps were read, before its smaps can be.
    bool endsAfterItsMaps = false;
};

// Builds a hold function that opens the named file inside the tree in the given way. It ignores
// the outside folder. The file pointer is captured by value and points at a string literal in each
// row.
std::function<std::shared_ptr<FileHolder>(const QString &, const QString &)>
holding(const char *file, FileHolder::Hold how)
{
    return [=](const QString &tree, const QString &) {
        return std::make_shared<FileHolder>(tree + QLatin1Char('/') + QString::fromUtf8(file), how);
    };
}

// Empty fixture used only to parameterise the TreeLookCase rows.
class TreeLook : public ::testing::TestWithParam<TreeLookCase>
{};

// What the look at `tree` tells an ordinary user, made in a child of the test. Where the
// administrator's `holder` uses the tree, what lies in it is taken as the administrator finds it,
// and the look must find nobody and name the holder among the processes it could not look into.
QString toldToAnOrdinaryUser(const QString &tree, const FileHolder *holder)
{
    // The tree's items are collected before the fork, as the administrator sees them, so the child
    // only has to ask the platform who uses those items.
    const TreeItems items = holder ? treeItemsOf({tree}) : TreeItems();
    int told[2];
    // A failure text that no expected value can equal, so the test fails instead of passing
    // silently.
    if (::pipe(told) != 0)
        return QStringLiteral("no pipe");
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(told[0]);
        // The group is dropped before the user, because a process can no longer change its group
        // once it has given up root. A failed drop exits with status 2, which the parent turns
        // into "no look".
        constexpr uid_t nobody = 65534;
        if (::setgid(nobody) != 0 || ::setuid(nobody) != 0)
            ::_exit(2);
        QByteArray text;
        if (holder) {
            // With a holder, the child must find no uses at all, and must list among the processes
            // it could not look into the holder's pid, named "tests_transfer" and run by user 0.
            // Any miss writes a failure text in place of the expected empty one.
            const std::optional<FileUsers> users = platformUsersOf(items);
            const auto isHolder = [&](const UninspectedProcess &process) {
                return process.pid == holder->pid() &&
                       process.process == QStringLiteral("tests_transfer") &&
                       process.realUser == 0u;
            };
            if (!users || !users->uses.isEmpty() ||
                std::none_of(users->uninspected.cbegin(), users->uninspected.cend(), isHolder))
                text = "the holder was not named among the processes not looked into";
        } else {
            // Without a holder, the child's own look at the tree is sent back as the text of its
            // report.
            text = TreeUsers::of({tree}).told().toUtf8();
        }
        (void)::write(told[1], text.constData(), size_t(text.size()));
        ::_exit(0);
    }
    ::close(told[1]);
    // The parent reads until end of file, retrying reads interrupted by a signal. A zero read
    // means the child has closed its end; any other error stops the loop.
    QByteArray text;
    char chunk[4096];
    for (;;) {
        const ssize_t got = ::read(told[0], chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        text.append(chunk, got);
    }
    ::close(told[0]);
    int status = 0;
    // Retries the wait when a signal interrupts it, so the child is always reaped.
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // The text counts only when the child exited normally with status 0. A crash, a signal or the
    // failed-drop exit all yield "no look".
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? QString::fromUtf8(text)
                                                         : QStringLiteral("no look");
}

TEST_P(TreeLook, NamesEveryProcessThatMayStillChangeIt)
{
    const TreeLookCase &c = GetParam();
    // Ordinary-user rows need root to create files the ordinary user may not read, so without root
    // they are skipped.
    if (c.byAnOrdinaryUser && ::geteuid() != 0)
        GTEST_SKIP() << "only the administrator can make what an ordinary user may not look into";
    // Masking maps and serving them once both need private mounts. When those cannot be entered,
    // the row returns early and passes without looking.
    if ((c.mapsMasked || c.endsAfterItsMaps) && !PrivateMounts::enter(false))
        return;
    Sandbox sandbox;
    const QString tree = sandbox.userSupport() + QLatin1Char('/') + QString::fromUtf8(c.tree);
    const QString outside = Sandbox::makeFolder(sandbox.path(QStringLiteral("outside")));
    // Every row starts from the same three files, including one whose name ends in "(deleted)" and
    // one inside the Cache subfolder.
    Sandbox::writeFile(tree + QStringLiteral("/plain.db"), "plain");
    Sandbox::writeFile(tree + QStringLiteral("/notes (deleted)"), "notes");
    Sandbox::writeFile(tree + QStringLiteral("/Cache/blob"), "blob");
    std::shared_ptr<FileHolder> holder;
    if (c.hold) {
        holder = c.hold(tree, outside);
        // A hold may return no holder, as the row that only makes Cache unreadable does; any
        // holder that is returned must be ready before the look.
        ASSERT_TRUE(!holder || holder->isReady());
    }
    // Only rows with a holder set mapsMasked, since the holder's pid names the maps file to hide.
    if (c.mapsMasked) {
        ASSERT_TRUE(
            PrivateMounts::maskUnreadable(QStringLiteral("/proc/%1/maps").arg(holder->pid())));
    }
    // Its real maps, then its end, before the look goes on.
    std::optional<std::thread> ending;
    if (c.endsAfterItsMaps) {
        const QString maps = QStringLiteral("/proc/%1/maps").arg(holder->pid());
        QFile real(maps);
        ASSERT_TRUE(real.open(QIODevice::ReadOnly));
        // The real maps are read now and served once in their place. After that read the holder is
        // ended, so the look sees maps of a process that is already gone by the time it reads the
        // rest.
        ending = PrivateMounts::serveOnce(maps, real.readAll(), [&] { holder->end(); });
        ASSERT_TRUE(ending);
    }
    // Joins the serving thread on every way out of the test, including the early returns of failed
    // assertions.
    const auto joinEnding = qScopeGuard([&] {
        if (ending)
            ending->join();
    });
    // Replaces the machine's answer with the row's; the lambda refers to the row and the tree, and
    // both outlive the look.
    if (c.answer)
        sandbox.system().fakeEjectTools().setUsersOf(
            [&](const TreeItems &) { return c.answer(tree); });
    // The pid placeholder becomes 0 when there is no holder; such rows do not use it.
    const QString told =
        QString::fromUtf8(c.told)
            .replace(QStringLiteral("{pid}"), QString::number(holder ? holder->pid() : 0))
            .replace(QStringLiteral("{tree}"), tree);
    // Opening the sandbox's root to everyone lets the ordinary user reach the tree. Cache, set to
    // 0700 by one row, still stays closed to that user.
    if (c.byAnOrdinaryUser) {
        // The tree is the user's to read, what the test made below it aside.
        ASSERT_EQ(::chmod(QFile::encodeName(sandbox.root()).constData(), 0755), 0);
        EXPECT_EQ(toldToAnOrdinaryUser(tree, holder.get()), told);
        return;
    }
    const TreeUsers users = TreeUsers::of({tree});
    // Emptiness must agree with the expected text; on a mismatch the actual report is printed for
    // the maintainer.
    EXPECT_EQ(users.isEmpty(), told.isEmpty()) << users.told().toStdString();
    if (!told.isEmpty()) {
        EXPECT_EQ(users.told(), told);
    }
    if (c.endsAfterItsMaps) {
        // A pid of -1 shows that the holder really ended during the look, so an empty report
        // proves a gone process is not counted.
        EXPECT_EQ(holder->pid(), -1) << "it did not end while it was looked at";
    }
    EXPECT_EQ(users.uninspectedNote(),
              QString::fromUtf8(c.note).replace(QStringLiteral("{tree}"), tree));
    // Only the five most recent log lines are searched, so the logged text must come from this
    // look.
    if (c.logged) {
        EXPECT_TRUE(AppLogger::shared().readRecentLines(5).contains(QString::fromUtf8(c.logged)))
            << AppLogger::shared().readRecentLines(5).toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(
    TreeUsers, TreeLook,
    ::testing::
        Values(TreeLookCase{"WriterOfAFileNamedAsRemoved", "Foo",
                            holding("notes (deleted)", FileHolder::Hold::writes),
                            "'tests_transfer' (pid {pid}) is writing to 'notes (deleted)' in "
                            "'{tree}'"},
               TreeLookCase{
                   "ReadOnlySharedMapOfAFileOpenedForWriting", "Foo",
                   holding("plain.db", FileHolder::Hold::mapsReadOnly),
                   "'tests_transfer' (pid {pid}) has 'plain.db' in '{tree}' mapped into its "
                   "memory, where it can write to it"},
               // Readers and indexers map shared by default; nothing can make such a map writable.
               TreeLookCase{"SharedMapOfAFileOpenedReadOnly", "Foo",
                            holding("plain.db", FileHolder::Hold::mapsOpenedReadOnly), ""},
               // Kept from children, it still writes to the file.
               TreeLookCase{
                   "WritableSharedMapNotInherited", "Foo",
                   holding("plain.db", FileHolder::Hold::mapsForWriting),
                   "'tests_transfer' (pid {pid}) has 'plain.db' in '{tree}' mapped into its "
                   "memory, where it can write to it"},
               // A library's data or a plugin's, as the loader binds it: a copy, never the file.
               TreeLookCase{"PrivateMapWrittenWhole", "Foo",
                            holding("plain.db", FileHolder::Hold::mapsPrivately), ""},
               TreeLookCase{"PrivateMapWrittenInPart", "Foo",
                            holding("plain.db", FileHolder::Hold::mapsPrivatelyInPart), ""},
               // A descriptor that cannot be looked at hides none of the others.
               TreeLookCase{"WriterBesideADeadTerminal", "Foo",
                            holding("plain.db", FileHolder::Hold::writesBesideADeadTerminal),
                            "'tests_transfer' (pid {pid}) is writing to 'plain.db' in '{tree}'"},
               TreeLookCase{"WriterWhoseMapsCannotBeRead",
                            "Foo",
                            holding("plain.db", FileHolder::Hold::writes),
                            "'tests_transfer' (pid {pid}) is writing to 'plain.db' in '{tree}'",
                            {},
                            "",
                            false,
                            "parts of some could not be looked at and were passed over: 1 of "
                            "'tests_transfer'",
                            true},
               // A process gone is no writer, whatever was read of it before it went.
               TreeLookCase{"ReaderThatEndsWhileItIsLookedAt",
                            "Foo",
                            holding("plain.db", FileHolder::Hold::mapsOpenedReadOnly),
                            "",
                            {},
                            "",
                            false,
                            nullptr,
                            false,
                            true},
               TreeLookCase{"WriterThroughAHardLinkOutside", "Foo",
                            [](const QString &tree, const QString &outside) {
                                const QString link = outside + QStringLiteral("/link.db");
                                // A hard link outside the tree leads to the same file as plain.db.
                                // The expected report still names plain.db in the tree, so the
                                // file is matched by its identity, not by the name the writer
                                // used.
                                EXPECT_EQ(::link(QFile::encodeName(tree + "/plain.db").constData(),
                                                 QFile::encodeName(link).constData()),
                                          0);
                                return std::make_shared<FileHolder>(link, FileHolder::Hold::writes);
                            },
                            "'tests_transfer' (pid {pid}) is writing to 'plain.db' in '{tree}'"},
               TreeLookCase{"WorkingFolderInside", "Foo",
                            holding("Cache", FileHolder::Hold::worksIn),
                            "'tests_transfer' (pid {pid}) works in 'Cache' in '{tree}'"},
               TreeLookCase{"WriterInANonAsciiTree", "Café Data",
                            holding("plain.db", FileHolder::Hold::writes),
                            "'tests_transfer' (pid {pid}) is writing to 'plain.db' in '{tree}'"},
               TreeLookCase{"ProgramRunFromIt", "Foo",
                            [](const QString &tree, const QString &) {
                                // A copy of /bin/sleep is run from inside the tree, so the
                                // process's own program file is the use; it is reported under the
                                // copy's name, syncd.
                                const QString helper = tree + QStringLiteral("/Helpers/syncd");
                                QDir().mkpath(PathUtils::parentPath(helper));
                                EXPECT_TRUE(QFile::copy(QStringLiteral("/bin/sleep"), helper));
                                return std::make_shared<FileHolder>(FileHolder::running(helper));
                            },
                            "'syncd' (pid {pid}) runs from 'Helpers/syncd' in '{tree}'"},
               TreeLookCase{"Reader", "Foo", holding("plain.db", FileHolder::Hold::reads), ""},
               TreeLookCase{"WriterOfAFileRemovedOutside", "Foo",
                            [](const QString &, const QString &outside) {
                                // The file lies outside the tree and is removed while the holder
                                // keeps it open for writing. The expected empty report shows that
                                // a removed file outside the tree is not attributed to it.
                                const QString gone = Sandbox::writeFile(
                                    outside + QStringLiteral("/gone.db"), "gone");
                                auto holder =
                                    std::make_shared<FileHolder>(gone, FileHolder::Hold::writes);
                                EXPECT_TRUE(QFile::remove(gone));
                                return holder;
                            },
                            ""},
               TreeLookCase{"AnotherUsersWriterAsAnOrdinaryUser",
                            "Foo",
                            holding("plain.db", FileHolder::Hold::writes),
                            "",
                            {},
                            "",
                            true},
               // A writer could hide in what cannot be listed.
               TreeLookCase{
                   "AFolderInsideThatCannotBeListed",
                   "Foo",
                   [](const QString &tree, const QString &) {
                       // Cache, owned by root, is closed to everyone else. The ordinary user then
                       // cannot list it, and the report must say the tree could not be judged
                       // because of Cache.
                       EXPECT_EQ(::chmod(QFile::encodeName(tree + "/Cache").constData(), 0700), 0);
                       return std::shared_ptr<FileHolder>();
                   },
                   "it could not be told whether a process is still using '{tree}': 'Cache' "
                   "could not be read",
                   {},
                   "",
                   true},
               // What could not be looked into is told beside the uses, and in a note of its own:
               // each name shown once, for one process.
               TreeLookCase{
                   "SomeOfTheUsersOwnCouldNotBeLookedInto",
                   "Foo",
                   {},
                   "'Sync Agent' (pid 812) is writing to 'plain.db' in '{tree}', and Korvanthelix "
                   "was not allowed to look into 4 other processes ('Dock', 'cloudd' and 2 more)",
                   [](const QString &tree) {
                       // Four processes of user 501, the looking user, could not be looked into.
                       // Dock and cloudd are named once each. The second cloudd and the nameless
                       // pid 92 make up the "2 more".
                       return FileUsers{
                           .uses = {{812, QStringLiteral("Sync Agent"), FileUse::Kind::writes,
                                     tree + "/plain.db"}},
                           .uninspected = {{.pid = 80, .process = "Dock", .realUser = 501},
                                           {.pid = 90, .process = "cloudd", .realUser = 501},
                                           {.pid = 91, .process = "cloudd", .realUser = 501},
                                           {.pid = 92, .realUser = 501}},
                           .user = 501};
                   },
                   "Korvanthelix was not allowed to look into 4 processes ('Dock', 'cloudd' and 2 "
                   "more), "
                   "so it cannot tell whether one of them was still writing to '{tree}' when it "
                   "was "
                   "removed."},
               // An ordinary user can never look into other users' processes: nothing to tell but
               // in the log.
               TreeLookCase{"OnlyOtherUsersCouldNotBeLookedInto",
                            "Foo",
                            {},
                            "",
                            [](const QString &) {
                                // Both processes belong to other users than 501, so the report to
                                // the user stays empty and only the log records them.
                                return FileUsers{
                                    .uninspected = {{.pid = 1, .process = "launchd", .realUser = 0},
                                                    {.pid = 90,
                                                     .process = "cupsd",
                                                     .realUser = 213}},
                                    .user = 501};
                            },
                            "",
                            false,
                            "Korvanthelix was not allowed to look into 2 processes ('launchd' and "
                            "'cupsd'), so it cannot tell whether one of them was still writing to"},
               TreeLookCase{
                   "OneOfTheUsersOwnCouldNotBeLookedInto",
                   "Foo",
                   {},
                   "'Sync Agent' (pid 812) is writing to 'plain.db' in '{tree}', and Korvanthelix "
                   "was not allowed to look into 1 other process ('ssh-agent')",
                   [](const QString &tree) {
                       // Of three processes, only ssh-agent belongs to user 501, so only it is
                       // counted in the report and the note. The log names all three, each with
                       // its pid.
                       return FileUsers{
                           .uses = {{812, QStringLiteral("Sync Agent"), FileUse::Kind::writes,
                                     tree + "/plain.db"}},
                           .uninspected = {{.pid = 1, .process = "launchd", .realUser = 0},
                                           {.pid = 700, .process = "ssh-agent", .realUser = 501},
                                           {.pid = 90, .process = "cupsd", .realUser = 213}},
                           .user = 501};
                   },
                   "Korvanthelix was not allowed to look into 1 process ('ssh-agent'), so it "
                   "cannot "
                   "tell whether it was still writing to '{tree}' when it was removed.",
                   false,
                   "'launchd' (pid 1), 'ssh-agent' (pid 700), 'cupsd' (pid 90)"},
               // With administrator rights every other process can be looked into.
               TreeLookCase{
                   "AnotherUsersCouldNotBeLookedIntoByTheAdministrator",
                   "Foo",
                   {},
                   "",
                   [](const QString &) {
                       // Looking as administrator, a process of another user that still could not
                       // be looked into is reported, unlike in the ordinary user's look.
                       return FileUsers{
                           .uninspected = {{.pid = 90, .process = "cupsd", .realUser = 213}},
                           .user = 501,
                           .asAdministrator = true};
                   },
                   "Korvanthelix was not allowed to look into 1 process ('cupsd'), so it "
                   "cannot tell whether it was still writing to '{tree}' when it was removed."},
               // Who started it could not be told either: it may be the user's.
               TreeLookCase{"OneOfNoKnownUserCouldNotBeLookedInto",
                            "Foo",
                            {},
                            "",
                            [](const QString &) {
                                // No real user is given, so the process cannot be ruled out as the
                                // user's and is reported.
                                return FileUsers{.uninspected = {{.pid = 1, .process = "launchd"}},
                                                 .user = 501};
                            },
                            "Korvanthelix was not allowed to look into 1 process ('launchd'), so "
                            "it "
                            "cannot tell whether it was still writing to '{tree}' when it was "
                            "removed."},
               TreeLookCase{"ProcessesCouldNotBeListed",
                            "Foo",
                            {},
                            "it could not be told whether a process is still using '{tree}'",
                            [](const QString &) { return std::optional<FileUsers>(); }}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
