/*
 * These tests drive RestoreEngine, which brings offloaded applications and their support folders
 * back from an external drive to the Mac. They run against a sandboxed file system with fake
 * platform services. Scene builds the sandbox, one LedgerService that the engine shares, a copy
 * tool that counts its runs, and an application "Editor" whose bundle and support folder live on
 * the drive. The parameterized RestoreOutcome suite runs each case's setup and then restores
 * either a scanned item in a batch or a bare record. It then checks the error, the ledgers, both
 * file trees, the copy count and any staging names left behind. The sleeper hooks match exact
 * pause lengths, so a case can interfere at a chosen moment of the restore; the standalone tests
 * cover cancelling, an interrupted removal, preserved local folders, a failed folder swap and how
 * a batch handles failures.
 */
#include "transfer/RestoreEngine.h"

#include "base/OperationError.h"
#include "base/PathUtils.h"
#include "model/AppItem.h"
#include "platform/FakeDarwinCalls.h"
#include "platform/macos/MacStorage.h"
#include "services/InventoryCollector.h"
#include "services/LedgerService.h"
#include "support/BundleBuilder.h"
#include "support/Errors.h"
#include "support/FakeTool.h"
#include "support/FaultyStorage.h"
#include "support/FileHolder.h"
#include "support/Sandbox.h"
#include "support/StoppedHolder.h"
#include "support/TreeDigest.h"
#include "support/Wait.h"
#include "transfer/StagingCleaner.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QUnhandledException>
#include <gtest/gtest.h>
#include <stdexcept>

namespace {

using namespace std::chrono_literals;

// Items with a restore's temporary markers in `folder`.
QStringList leftovers(const QString &folder)
{
    // Hidden and System are added so that entries with a leading dot or of an unusual file type
    // still match the two patterns. A folder that does not exist gives an empty list, which every
    // caller reads as "nothing left behind".
    return QDir(folder).entryList({"*.restoring-*", "*.preserved-local-*"},
                                  QDir::AllEntries | QDir::Hidden | QDir::System);
}

// Reads the whole file as UTF-8 text; a file that cannot be opened gives a null QString, so a
// missing file never equals any non-empty expected content.
QString contentOf(const QString &path)
{
    QFile file(path);
    // Opening read-only means a missing path fails at open() and falls through to the empty result
    // instead of creating a file.
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Taken once, when the file's statics are initialised; the fake tool's bodies start with it, and
// faultyCopies and the update case append shell steps after it with "&&".
const QString copyCommand = platformCopyShell();

// A fixed suffix for the staging folders of a supposed earlier run, so the stale-copies case can
// spell the surviving helper folder's full name in its survivor path.
const QString staleUuid = QStringLiteral("0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0");

// The records of `local` in the ledger on the Mac, each as status:drive copy:folder count
// ("app" when the record names the application's drive copy, "-" when not).
QString homeLedger(const QString &home, const QString &local)
{
    // One token is collected per record that matches, in the order the ledger file lists them.
    QStringList out;
    // A missing or unparsable ledger file gives a null document whose array() is empty, so the
    // function then returns an empty string.
    const QJsonArray records =
        QJsonDocument::fromJson(
            contentOf(home + "/.config/korvanthelix/migration_ledger.json").toUtf8())
            .array();
    for (const QJsonValue &value : records) {
        const QJsonObject record = value.toObject();
        // Records are matched on the exact local path string, so a record for another application
        // or a differently spelt path is skipped.
        if (record.value("app_original_path").toString() != local)
            continue;
        // For example, a restored record that still names the drive bundle and lists one support
        // folder gives "restored:app:1"; a second record for the folder alone gives "active:-:1",
        // and the two are joined as "restored:app:1 active:-:1".
        out.append(record.value("status").toString() + ':' +
                   (record.value("app_target_path").isString() ? "app" : "-") + ':' +
                   QString::number(record.value("support_folders").toArray().size()));
    }
    return out.join(' ');
}

// One application with its bundle and support folder on the drive.
struct App
{
    // For "Editor" the fields are the name, "<applications>/Editor.app",
    // "<drive>/Applications/Editor.app", "<user support>/Editor" and "<drive>/Application
    // Support/Editor".
    QString name, local, drive, supportLocal, supportDrive;
};

// A sandbox with a ledger, an engine that does not pause, and a copy tool that counts calls.
struct Scene
{
    Sandbox sandbox;
    LedgerService ledger;
    // The engine takes the ledger by reference, so the ledger must be declared before it: members
    // are built in declaration order and destroyed in reverse.
    RestoreEngine engine{ledger};
    // The tool's body replaces itself with the platform copy through exec, so a plain run copies
    // exactly as the platform would while the call is still recorded for the copies checks.
    FakeTool tool{QStringLiteral("copy"), QStringLiteral("exec ") + copyCommand};
    // addApp uses the sandbox, so this member must stay declared after it.
    App editor = addApp(QStringLiteral("Editor"));
    // When set, the outcome test calls restoreApplication with this record and does not restore a
    // scanned item in a batch.
    std::optional<MigrationRecord> byRecord; // restore this record instead of a batch
    std::unique_ptr<StoppedHolder> holder;   // another program that took a lock and stopped
    // A process that uses a file; "{fileHolder}" in a message stands for its PID.
    std::shared_ptr<FileHolder> fileHolder;

    // Every Scene starts with the drive mounted, the platform's copies routed through the counting
    // tool, and pauses that return at once.
    Scene()
    {
        sandbox.mountDrive(sandbox.drive());
        // The platform asks this callback for the command line of each copy; it answers with the
        // fake tool and the two paths, so the tool sees them as $1 and $2.
        sandbox.system().setCopyTool([this](const QString &source, const QString &destination) {
            return QStringList{tool.path(), source, destination};
        });
        // With no real waiting, retries and verification pauses cost nothing; cases replace this
        // sleeper to act at a chosen pause length.
        engine.setSleeper([](std::chrono::nanoseconds) {});
    }
    // Builds only the drive side: a version 2.0 bundle whose Contents/Resources/data holds
    // "drive", and a support folder whose prefs file holds "drive prefs"; the Mac side stays empty
    // until offload or copyBack.
    App addApp(const QString &name)
    {
        const App app{name, sandbox.applications() + "/" + name + ".app",
                      sandbox.drive() + "/Applications/" + name + ".app",
                      sandbox.userSupport() + "/" + name,
                      sandbox.drive() + "/Application Support/" + name};
        // File paths given to the builder end up under Contents, as the later reads of
        // "<bundle>/Contents/Resources/data" show.
        BundleBuilder(app.drive)
            .version(QStringLiteral("2.0"))
            .file("Resources/data", "drive")
            .build();
        // The outcome test compares the restored local prefs with this exact text after each
        // successful batch restore.
        sandbox.writeFile(app.supportDrive + "/prefs", "drive prefs");
        return app;
    }
    // What an offload leaves: links (where nothing else stands) and a record.
    void offload(const App &app, bool movedApp = true)
    {
        // existsNoFollow also sees a dangling link, so a link, real copy or launcher that a case
        // placed first stays and only empty places get a link to the drive.
        if (!PathUtils::existsNoFollow(app.local))
            sandbox.makeSymlink(app.local, app.drive);
        if (!PathUtils::existsNoFollow(app.supportLocal))
            sandbox.makeSymlink(app.supportLocal, app.supportDrive);
        // The record goes to the ledger together with the drive's URL, which the engine later uses
        // to look the record up.
        ledger.recordMigration(record(app, movedApp), driveURL());
    }
    // Real copies of the drive's items on the Mac.
    void copyBack(const App &app)
    {
        // The bundle and its support folder are copied in that order, each after creating its
        // parent folder.
        for (const auto &[from, to] :
             {std::pair(app.drive, app.local), std::pair(app.supportDrive, app.supportLocal)}) {
            QDir().mkpath(PathUtils::parentPath(to));
            // ASSERT_TRUE in a void function returns at once, so a failed first copy skips the
            // second; the test goes on, marked as failed.
            ASSERT_TRUE(platformCopy(from, to));
        }
    }
    // A fixed timestamp and no optional fields keep records equal between runs. movedApp selects
    // an active offload whose drive copies replace the local ones, or a copied backup, whose drive
    // copies are kept.
    static MigrationRecord record(const App &app, bool movedApp = true)
    {
        // Exactly one support folder is recorded, and its moved flag follows the application's, so
        // a backup record keeps both drive copies.
        return MigrationRecord(
            "2025-01-01T00:00:00Z", app.name, std::nullopt, std::nullopt, app.local, app.drive,
            movedApp, movedApp ? MigrationStatus::active() : MigrationStatus::copied(),
            {SupportFolderRecord(app.supportLocal, app.supportDrive, app.name, movedApp)});
    }
    // Mirrors what a scan would list for the application in its current state on disk, so batch
    // restores see the same input the user interface would pass.
    [[nodiscard]] AppItem item(const App &app) const
    {
        AppItem item{.url = QUrl::fromLocalFile(app.local), .name = app.name};
        // Both flags come from whether the local path is a link right now; after copyBack they are
        // false, so the item looks like a real application.
        item.isSymlink = item.isAlias = PathUtils::isSymlink(app.local);
        // The drive path is set even when the local place is not a link, as a window that has not
        // rescanned since the offload would still hold it.
        item.symlinkTarget = app.drive;
        // A linked support folder, as the scan lists it.
        if (PathUtils::isSymlink(app.supportLocal))
            item.supportFolders.append({.url = QUrl::fromLocalFile(app.supportLocal),
                                        .displayName = app.name,
                                        .isSymlink = true,
                                        .isAlias = true,
                                        .symlinkTarget = app.supportDrive});
        return item;
    }
    [[nodiscard]] QUrl driveURL() const { return QUrl::fromLocalFile(sandbox.drive()); }
    // Returns the status of the first ledger record whose local path matches, or an empty string
    // when none does; the untrusted-record cases expect that empty string because their record is
    // never added to the ledger.
    [[nodiscard]] QString status(const App &app) const
    {
        for (const MigrationRecord &record : ledger.records()) {
            if (record.appOriginalPath == app.local)
                return record.status;
        }
        return {};
    }
};

TEST(RestoreEngine, BatchClearsAnEarlierCancelRequestAndPublishesInOrder)
{
    Scene scene;
    QStringList steps;
    QObject::connect(&scene.engine, &RestoreEngine::currentStepChanged, &scene.engine,
                     [&] { steps.append(scene.engine.currentStep()); });
    // Called twice before any restore, and the expected steps show the cancelling step once for
    // each call.
    scene.engine.cancelCurrentOperation();
    scene.engine.cancelCurrentOperation();
    // Events are drained so that any step change delivered through the event loop is recorded
    // before the flags and steps are checked.
    drainEvents();
    EXPECT_TRUE(scene.engine.isCancelling());

    // An empty batch with no drive URL still resolves without an error, and starting it clears
    // both cancel flags set above.
    EXPECT_FALSE(errorOfFuture(scene.engine.restoreBatch({}, std::nullopt)));
    EXPECT_FALSE(scene.engine.isCancelRequested());
    EXPECT_FALSE(scene.engine.isCancelling());
    EXPECT_TRUE(scene.engine.isComplete());
    EXPECT_FALSE(scene.engine.isRestoring());
    // With zero applications the progress still ends at 1.0, so the bar is full when the success
    // message says 0 were restored.
    EXPECT_EQ(scene.engine.progressPercent(), 1.0);
    EXPECT_EQ(steps, (QStringList{"Cancelling restoration and cleaning up staging files...",
                                  "Cancelling restoration and cleaning up staging files...",
                                  "Preparing to restore 0 application(s)...",
                                  "Successfully restored 0 application(s)!"}));
}

// What stands at the application's place afterwards.
enum class Local { driveCopy, unchanged, update, other };

struct OutcomeCase
{
    // Also becomes the gtest parameter name, so each value must be a valid, distinct identifier.
    const char *name;
    // Runs on a fresh Scene before any digest is taken, so the digests describe the arranged
    // state.
    std::function<void(Scene &)> setup;
    // Any other value is the error code that the future must fail with; -1 is what the foreign
    // exception case expects.
    int code; // 0: restored
    // "{local}", "{drive}" and "{volume}" stand for the paths; a prefix of the error, or what
    // a restore says after its completion
    const char *message;
    // The ledger status of the application's record afterwards; "" when the ledger holds no record
    // for its local path.
    const char *status;
    // Whether the drive bundle still stands at its own name; a copy renamed aside counts as gone.
    bool driveKept;
    Local local;
    int copies = -1;                         // -1: not counted
    // Also used to prove that data outside the restored items survives, such as the user's own
    // notes file or another program's staging folder.
    const char *survivor = "Volumes/Drive";  // below the sandbox root; must remain
    const char *macLedger = nullptr;         // the Mac's ledger afterwards (see homeLedger)
    std::function<void(Scene &)> after = {}; // runs once the restore has ended
};

// gtest uses this overload to print a parameter in failure output, so a failing case shows its
// name and not its raw bytes.
void PrintTo(const OutcomeCase &c, std::ostream *os)
{
    *os << c.name;
}

class RestoreOutcome : public ::testing::TestWithParam<OutcomeCase>
{};

TEST_P(RestoreOutcome, LeavesTheMacAndTheDriveAsExpected)
{
    // GetParam returns a reference to the case held by the suite, which outlives the test body.
    const OutcomeCase &c = GetParam();
    Scene scene;
    const App &app = scene.editor;
    // Setup runs before the digests, so changes the setup makes, such as offloaded links or placed
    // bundles, are the baseline.
    c.setup(scene);
    const TreeDigest drive = digestTree(app.drive);
    const TreeDigest supportDrive = digestTree(app.supportDrive);
    const TreeDigest localBefore = digestTree(app.local);
    // The three roots the restore may touch; the invalid-record cases require all three to be
    // unchanged, byte for byte.
    const auto places = [&] {
        return QList<TreeDigest>{digestTree(scene.sandbox.applications()),
                                 digestTree(scene.sandbox.userSupport()),
                                 digestTree(scene.sandbox.drive())};
    };
    const QList<TreeDigest> before = places();

    // No target: only the folders on the way to the drive's root carry the drive ledger.
    const auto error =
        scene.byRecord
            ? errorOfFuture(scene.engine.restoreApplication(*scene.byRecord, std::nullopt))
            : errorOfFuture(scene.engine.restoreBatch({scene.item(app)}, std::nullopt));
    // Stops the test on a wrong code, since the later checks assume that outcome; the engine's
    // message is streamed with it to show why.
    ASSERT_EQ(error ? error->code() : 0, c.code) << (error ? error->message().toStdString() : "");
    // Runs before the checks, so cases that release a held ledger lock or remount the drive are
    // judged on the state after settling.
    if (c.after)
        c.after(scene);
    // A copy the restore kept, renamed where it stood.
    const QStringList kept =
        QDir(PathUtils::parentPath(app.drive))
            .entryList({PathUtils::lastComponent(app.drive) + ".changed-after-restore-*"});
    // Placeholders become real paths; with no kept copy "{kept}" joins the parent with an empty
    // name, and with no file holder the pid becomes 0, in cases whose messages do not use them.
    const QString expected =
        QString::fromUtf8(c.message ? c.message : "")
            .replace("{local}", app.local)
            .replace("{drive}", app.drive)
            .replace("{volume}", scene.sandbox.drive())
            .replace("{kept}", PathUtils::join(PathUtils::parentPath(app.drive), kept.value(0)))
            .replace("{fileHolder}",
                     QString::number(scene.fileHolder ? scene.fileHolder->pid() : 0));
    // These checks run only when a renamed copy exists, which among the cases happens only for a
    // drive copy that changed or is still open for writing.
    if (!kept.isEmpty()) {
        // What changed is there as it was written, and the next scan takes it for no copy of
        // the application: nothing it offers replaces it.
        const QString keptPath = PathUtils::join(PathUtils::parentPath(app.drive), kept.value(0));
        // The renamed copy holds the bundle's original data, so nothing the drive had was
        // rewritten while it was set aside.
        EXPECT_EQ(contentOf(keptPath + "/Contents/Resources/data"), "drive");
        // Only the case whose message names the added notes file also checks that file inside the
        // kept copy.
        if (expected.contains(QStringLiteral("notes"))) {
            EXPECT_EQ(contentOf(keptPath + "/Contents/Resources/notes"), "written on the drive");
        }
        // A collector built from the current ledger records alone, with no other inputs, decides
        // how the next scan would classify the restored place.
        const std::optional<AppItem> scanned =
            InventoryCollector(scene.ledger.records(), {}, {}).buildItem(app.local);
        ASSERT_TRUE(scanned);
        EXPECT_EQ(scanned->status(), AppOffloadStatus::local);
        EXPECT_FALSE(scanned->externalAppPath);
        // The leftover scan lists it, and its cleanup keeps it.
        const QList<OrphanedStagingItem> listed =
            StagingCleaner::findOrphanedItems(scene.driveURL(), scene.ledger.records());
        EXPECT_TRUE(std::any_of(listed.cbegin(), listed.cend(), [&](const auto &item) {
            return item.displayName == kept.value(0) && item.isRecoveryCopy;
        }));
    }
    // Only failures are compared here; a success's extra message is checked later against the
    // final step text.
    if (c.message && error) {
        // A prefix is enough because some messages end with text from the operating system, such
        // as the removal error after "{drive}: ".
        EXPECT_TRUE(error->message().startsWith(expected)) << error->message().toStdString();
        // The engine's error property must repeat the future's message exactly, so the interface
        // shows what the caller got.
        EXPECT_EQ(scene.engine.error(), error->message());
    }
    // Compared as std::string so a mismatch prints both statuses readably.
    EXPECT_EQ(scene.status(app).toStdString(), c.status);
    EXPECT_EQ(PathUtils::existsNoFollow(app.drive), c.driveKept);
    EXPECT_TRUE(PathUtils::existsNoFollow(scene.sandbox.path(c.survivor)));
    // No staging or preserved name may stay beside the applications, whatever the outcome.
    EXPECT_TRUE(leftovers(scene.sandbox.applications()).isEmpty());
    // Only names that start with "Editor." count, so the stale "Editor Helper.restoring-…" folder
    // of another program, which must survive, does not fail this check.
    EXPECT_EQ(leftovers(scene.sandbox.userSupport()).filter(QRegularExpression("^Editor\\.")),
              QStringList());
    if (c.macLedger) {
        EXPECT_EQ(homeLedger(scene.sandbox.home(), app.local).toStdString(), c.macLedger);
    }
    // Every outcome, failure or success, must leave the engine idle.
    EXPECT_FALSE(scene.engine.isRestoring());
    if (c.copies >= 0) {
        EXPECT_EQ(scene.tool.calls().size(), c.copies);
    }
    // An invalid record must be refused before anything is read or written in any of the three
    // places.
    if (c.code == 407) {
        EXPECT_TRUE(before == places()) << "nothing may change";
    }
    // Taken after the restore and any after hook, then compared with the reference that the case's
    // Local value chooses.
    const TreeDigest localAfter = digestTree(app.local);
    switch (c.local) {
    case Local::driveCopy:
        // describeDifference returns an empty string when the two digests match; any text names
        // what differs.
        EXPECT_EQ(describeDifference(drive, localAfter), QString());
        break;
    case Local::unchanged:
        EXPECT_EQ(describeDifference(localBefore, localAfter), QString());
        break;
    case Local::update:
        EXPECT_EQ(describeDifference(digestTree(scene.sandbox.path("update")), localAfter), "");
        break;
    case Local::other:
        break;
    }
    // Runs only for successful batch restores; single-record restores skip the support folder and
    // step checks.
    if (c.code == 0 && !scene.byRecord) {
        EXPECT_EQ(contentOf(app.supportLocal + "/prefs"), "drive prefs");
        // The restored support folder must match the drive's folder as digested before the
        // restore.
        EXPECT_EQ(describeDifference(supportDrive, digestTree(app.supportLocal)), QString());
        const QString done = QStringLiteral("Successfully restored 1 application(s)!");
        // A success with a note shows it after the fixed success line, separated by one space.
        EXPECT_EQ(scene.engine.currentStep().toStdString(),
                  (c.message ? done + QLatin1Char(' ') + expected : done).toStdString());
        // The drive's ledger file holds the word "restored" exactly when the expected status is
        // restored; backup cases stay "copied" there.
        EXPECT_EQ(contentOf(scene.sandbox.drive() + "/.korvanthelix_ledger.json")
                      .contains("\"restored\""),
                  QString::fromLatin1(c.status) == "restored");
    }
}

// The copy tool spoils what it copies; the pause before the second verification may mend it.
void faultyCopies(Scene &s, bool mendedAtRetry)
{
    // The offload runs first, so the restore copies the bundle and the support folder back from
    // the drive.
    s.offload(s.editor);
    // After each real copy the body appends "bad" to the copy's Contents/Resources/data when that
    // file exists. The support folder has no such file, so only the application's copy is spoiled.
    s.tool.setBody(copyCommand + " && f=\"$2/Contents/Resources/data\" && "
                                 "{ [ ! -e \"$f\" ] || echo bad >> \"$f\"; }");
    // Captures the Scene by reference; the Scene outlives every restore in the test, so the
    // reference stays valid.
    s.engine.setSleeper([&s, mendedAtRetry](std::chrono::nanoseconds pause) {
        const QString folder = s.sandbox.applications();
        // Only staging entries beside the applications are rewritten, back to the drive's content
        // "drive", and only when the sleeper is called with the 600 ms pause and mendedAtRetry is
        // set.
        for (const QString &name : leftovers(folder)) {
            if (mendedAtRetry && pause == 600ms)
                s.sandbox.writeFile(folder + "/" + name + "/Contents/Resources/data", "drive");
        }
    });
}

// The staged copy of the support folder differs from the drive's at both its verifications.
void spoilTheSupportCopy(Scene &s)
{
    // The pauses of 100 ms and 300 ms are the two moments this helper acts at; any other pause
    // length returns without a change.
    s.engine.setSleeper([&s](std::chrono::nanoseconds pause) {
        if (pause != 100ms && pause != 300ms)
            return;
        const QString folder = s.sandbox.userSupport();
        // Adding a file the drive's folder lacks makes each staged support copy in the user's
        // support folder differ, so both verifications fail.
        for (const QString &name : leftovers(folder))
            s.sandbox.writeFile(folder + "/" + name + "/spoilt", "not on the drive");
    });
}

// The user's own folder of the application's name, and the drive's Applications folder swapped
// for a link to the folder holding it: at the pause after the support folder's copy (when the
// application is back on the Mac), or, with `atTheAdministrator`, as the administrator's shell
// is about to act.
void linkDriveFolderToTheUsersOwn(Scene &s, bool atTheAdministrator)
{
    // The application is offloaded first so the restore has links and a record to work from.
    s.offload(s.editor);
    const QString projects = s.sandbox.home() + "/Documents/Projects";
    // The user's own file, which must outlive the restore; the two cases name it as their
    // survivor.
    s.sandbox.writeFile(projects + "/Editor.app/notes", "mine");
    // After the swap, "<drive>/Applications/Editor.app" resolves to the user's own
    // Projects/Editor.app; the original folder is kept under "-away".
    const auto swap = [&s, projects] {
        const QString applications = s.sandbox.drive() + "/Applications";
        // Makes the swap run only once, since the administrator's shell answers every command and
        // may call it again.
        if (PathUtils::isSymlink(applications))
            return;
        ASSERT_TRUE(QDir().rename(applications, applications + "-away"));
        Sandbox::makeSymlink(applications, projects);
    };
    if (atTheAdministrator) {
        // Only the administrator may change the drive's Applications folder.
        s.sandbox.system().setReadOnly(s.sandbox.drive() + "/Applications");
        // The swap happens before each command runs, so the shell acts on a folder that changed
        // after the engine looked at it.
        s.sandbox.system().fakeAdminShell().answerWith([swap](const QString &command) {
            swap();
            return FakeAdminShell::runWithShell(command);
        });
        return;
    }
    // Without the administrator, the swap is tied to the 100 ms pause instead.
    s.engine.setSleeper([swap](std::chrono::nanoseconds pause) {
        if (pause == 100ms)
            swap();
    });
}

// A record with one edit, restored on its own beside a real copy of the application.
std::function<void(Scene &)> untrusted(std::function<void(Scene &, MigrationRecord &)> edit)
{
    // The returned setup puts a real copy of the application on the Mac, deletes the local support
    // folder, and restores the edited record directly. The record is never added to the ledger, so
    // these cases expect an empty status.
    return [edit](Scene &s) {
        s.copyBack(s.editor);
        QDir(s.editor.supportLocal).removeRecursively();
        MigrationRecord record = Scene::record(s.editor);
        edit(s, record);
        s.byRecord = record;
    };
}

// An empty prefix names the tests after the suite alone; the last argument names each one after
// its case.
INSTANTIATE_TEST_SUITE_P(, RestoreOutcome,
                         ::
                             testing::Values(OutcomeCase{"LinksReplacedByDriveCopies",
                                                         [](Scene &s) { s.offload(s.editor); }, 0,
                                                         nullptr, "restored", false,
                                                         Local::driveCopy, 2},
                                             // A process of the user's own may not be
                                             // looked into: the success says so.
                                             OutcomeCase{
                                                 "AProcessOfTheUsersOwnCannotBeLookedInto",
                                                 [](Scene &s) {
                                                     // Offloads first, then makes the fake tool that
                                                     // lists the users of the removed items return the
                                                     // process described below.
                                                     s.offload(s.editor);
                                                     s.sandbox.system().fakeEjectTools().setUsersOf(
                                                         [](const TreeItems &) {
                                                             // The uninspected process runs as real user 501, the
                                                             // same as the current user 501, so the success
                                                             // reports that it could not be looked into.
                                                             return FileUsers{
                                                                 .uninspected = {{.pid = 700,
                                                                                  .process =
                                                                                      "ssh-agent",
                                                                                  .realUser = 501}},
                                                                 .user = 501};
                                                         });
                                                 },
                                                 0,
                                                 "Korvanthelix was not allowed to look "
                                                 "into 1 process ('ssh-agent'), so it "
                                                 "cannot tell whether it was still "
                                                 "writing to '{drive}' or "
                                                 "'{volume}/Application Support/Editor' "
                                                 "when they were removed.",
                                                 "restored", false, Local::driveCopy, 2},
                                             // An ordinary user can never look into the
                                             // system's processes: nothing to tell.
                                             OutcomeCase{
                                                 "ProcessesOfOthersCannotBeLookedInto",
                                                 [](Scene &s) {
                                                     // The same arrangement as the previous case, but
                                                     // with another process reported.
                                                     s.offload(s.editor);
                                                     s.sandbox.system().fakeEjectTools().setUsersOf(
                                                         [](const TreeItems &) {
                                                             // Here the uninspected process's real user is 0
                                                             // while the current user is 501, so no note is
                                                             // expected and the success message is the plain one.
                                                             return FileUsers{
                                                                 .uninspected = {{.pid = 1,
                                                                                  .process =
                                                                                      "launchd",
                                                                                  .realUser = 0}},
                                                                 .user = 501};
                                                         });
                                                 },
                                                 0, nullptr, "restored", false, Local::driveCopy,
                                                 2},
                                             OutcomeCase{"IdenticalRealCopiesStayAndDriveCopiesGo",
                                                         [](Scene &s) {
                                                             // Real copies are made first, so offload links
                                                             // nothing and the restore finds identical
                                                             // applications and folders: no copies are run and
                                                             // the drive copies are removed.
                                                             s.copyBack(s.editor);
                                                             s.offload(s.editor);
                                                         },
                                                         0, nullptr, "restored", false,
                                                         Local::driveCopy, 0},
                                             OutcomeCase{"DifferingRealApplicationRefused",
                                                         [](Scene &s) {
                                                             // A local version 1.0 bundle differs from the
                                                             // drive's version 2.0, so the restore refuses with
                                                             // 409 and keeps everything as it was.
                                                             BundleBuilder(s.editor.local)
                                                                 .version(QStringLiteral("1.0"))
                                                                 .build();
                                                             s.offload(s.editor);
                                                         },
                                                         409,
                                                         "A real application already exists at "
                                                         "'{local}' (v1.0) that is not an "
                                                         "Korvanthelix proxy. External version is "
                                                         "v2.0. To prevent overwriting a newer "
                                                         "or separate local installation, restore "
                                                         "was cancelled. Please rename or "
                                                         "remove the local app first.",
                                                         "active", true, Local::unchanged, 0},
                                             // An application of its own whose Info.plist carries a
                                             // proxy's keys is compared, not replaced as a proxy
                                             // would be.
                                             OutcomeCase{"RealApplicationMarkedAsAProxyRefused",
                                                         [](Scene &s) {
                                                             // A TargetAppPath key naming the drive copy is
                                                             // written into the bundle's Info.plist; the case
                                                             // expects the same refusal as for a plain real
                                                             // application.
                                                             BundleBuilder(s.editor.local)
                                                                 .version(QStringLiteral("1.0"))
                                                                 .plistValue(QStringLiteral(
                                                                                 "TargetAppPath"),
                                                                             s.editor.drive)
                                                                 .build();
                                                             s.offload(s.editor);
                                                         },
                                                         409,
                                                         "A real application already exists at "
                                                         "'{local}' (v1.0)",
                                                         "active", true, Local::unchanged, 0},
                                             OutcomeCase{"DanglingLinkInTheWayReplaced",
                                                         [](Scene &s) {
                                                             // Links into a sandbox folder that does not exist
                                                             // stand in both places first, so offload leaves them
                                                             // and the restore must replace them.
                                                             s.sandbox.makeSymlink(
                                                                 s.editor.local,
                                                                 s.sandbox.path("gone/Editor.app"));
                                                             s.sandbox.makeSymlink(
                                                                 s.editor.supportLocal,
                                                                 s.sandbox.path("gone/x"));
                                                             s.offload(s.editor);
                                                         },
                                                         0, nullptr, "restored", false,
                                                         Local::driveCopy, 2},
                                             OutcomeCase{
                                                 "BackupRestoreKeepsItsDriveCopies",
                                                 [](Scene &s) {
                                                     // Real copies plus a backup record: the backup keeps
                                                     // its drive copies, so no copies run and the drive
                                                     // support folder must survive.
                                                     s.copyBack(s.editor);
                                                     s.offload(s.editor, false);
                                                 },
                                                 0, nullptr, "copied", true, Local::driveCopy, 0,
                                                 "Volumes/Drive/Application Support/Editor"},
                                             // An offload cut short before its record: its
                                             // launcher stands beside the backup's record alone.
                                             OutcomeCase{
                                                 "LauncherOverABackupComesBackFromItsCopy",
                                                 [](Scene &s) { s.offload(s.editor, false); }, 0,
                                                 "Its copy '{drive}' was left on the drive: it is "
                                                 "the backup the ledger records. Its copy "
                                                 "'{volume}/Application Support/Editor' was left "
                                                 "on the drive: it is the backup the ledger "
                                                 "records.",
                                                 "copied", true, Local::driveCopy, 2,
                                                 "Volumes/Drive/Application Support/Editor"},
                                             // The same, its launcher's build stopped in place
                                             // before its Info.plist: still the launcher.
                                             OutcomeCase{
                                                 "AStoppedLauncherBuildOverABackupComesBack",
                                                 [](Scene &s) {
                                                     // The link is replaced by a bare folder with only an
                                                     // executable ProxyLauncher, mode 0755, and no
                                                     // Info.plist.
                                                     s.offload(s.editor, false);
                                                     QFile::remove(s.editor.local);
                                                     Sandbox::writeFile(
                                                         s.editor.local +
                                                             "/Contents/MacOS/ProxyLauncher",
                                                         "launcher", 0755);
                                                 },
                                                 0,
                                                 "Its copy '{drive}' was left on the drive: it is "
                                                 "the backup the ledger records. Its copy "
                                                 "'{volume}/Application Support/Editor' was left "
                                                 "on the drive: it is the backup the ledger "
                                                 "records.",
                                                 "copied", true, Local::driveCopy, 2,
                                                 "Volumes/Drive/Application Support/Editor"},
                                             OutcomeCase{
                                                 "LauncherOverABackupWhoseCopyIsMissing",
                                                 [](Scene &s) {
                                                     // The backup's drive bundle is deleted, so the
                                                     // restore fails with 401 and the Mac's ledger still
                                                     // holds the copied record, which names the drive
                                                     // bundle and one folder.
                                                     s.offload(s.editor, false);
                                                     QDir(s.editor.drive).removeRecursively();
                                                 },
                                                 401,
                                                 "External application bundle not found at "
                                                 "'{drive}'. Is the external drive connected?",
                                                 "copied", false, Local::unchanged, 0,
                                                 "Volumes/Drive/Application Support/Editor",
                                                 "copied:app:1"},
                                             OutcomeCase{
                                                 "LauncherLeftByABackupsRecordIsNoRestore",
                                                 [](Scene &s) {
                                                     // The backup record is restored directly while its
                                                     // launcher stands; the restore refuses with 414 and
                                                     // keeps the copies and the record.
                                                     s.offload(s.editor, false);
                                                     s.byRecord = Scene::record(s.editor, false);
                                                 },
                                                 414,
                                                 "'Editor' was not restored: its launcher still "
                                                 "stands at '{local}' in place of the "
                                                 "application, and its record is of a backup, "
                                                 "which brings no application back. Its copies "
                                                 "on the drive and its record were kept.",
                                                 "copied", true, Local::unchanged, 0,
                                                 "Volumes/Drive/Application Support/Editor",
                                                 "copied:app:1"},
                                             // The user deleted the application after its backup:
                                             // the record names a whole copy, yet a backup brings
                                             // nothing back.
                                             OutcomeCase{
                                                 "BackupOfADeletedApplicationIsNoRestore",
                                                 [](Scene &s) {
                                                     // Only the record is written, so nothing stands at
                                                     // the local path when the backup is restored.
                                                     s.byRecord = Scene::record(s.editor, false);
                                                     s.ledger.recordMigration(*s.byRecord,
                                                                              s.driveURL());
                                                 },
                                                 414,
                                                 "'Editor' was not restored: no application "
                                                 "stands at '{local}', and its record is of a "
                                                 "backup, which brings no application back. Its "
                                                 "copies on the drive and its record were kept.",
                                                 "copied", true, Local::unchanged, 0,
                                                 "Volumes/Drive/Application Support/Editor",
                                                 "copied:app:1"},
                                             OutcomeCase{"VerificationMendedAtTheRetry",
                                                         [](Scene &s) { faultyCopies(s, true); }, 0,
                                                         nullptr, "restored", false,
                                                         Local::driveCopy, 2},
                                             OutcomeCase{"VerificationFailingTwice",
                                                         [](Scene &s) { faultyCopies(s, false); },
                                                         404,
                                                         "Verification failed for restored "
                                                         "application bundle 'Editor'. External "
                                                         "application was left untouched.",
                                                         "active", true, Local::unchanged, 1},
                                             // On a Mac only each restored file's own push reports
                                             // that the disk did not store it: the drive copies and
                                             // the record that names them stay.
                                             OutcomeCase{
                                                 "AMacDiskThatCannotStoreARestoredFile",
                                                 [](Scene &s) {
                                                     // A Mac storage over fake system calls replaces the
                                                     // sandbox storage; the fake fails its second sync
                                                     // call, and the case expects the 411 message with
                                                     // the system's I/O error text.
                                                     s.offload(s.editor);
                                                     auto darwin =
                                                         std::make_shared<FakeDarwinCalls>();
                                                     darwin->failSyncNumber(2);
                                                     s.sandbox.system().useStorage(
                                                         std::make_shared<MacStorage>(darwin));
                                                 },
                                                 411,
                                                 "'Editor' was restored to your Mac, but the disk "
                                                 "holding '{local}' reported "
                                                 "an error while saving it: Input/output error. "
                                                 "Its copies on the drive were "
                                                 "kept.",
                                                 "active", true, Local::driveCopy, 2},
                                             // Links that lead nowhere come back as they were,
                                             // through a Mac's storage, which pushes each item on
                                             // its own.
                                             OutcomeCase{
                                                 "LinksLeadingNowhereComeBack",
                                                 [](Scene &s) {
                                                     // Two links are placed in both the drive bundle's
                                                     // Contents and the drive support folder: one whose
                                                     // target text names no file, and one into a missing
                                                     // sandbox folder; both must come back as links.
                                                     for (const QString &folder :
                                                          QStringList{s.editor.drive + "/Contents",
                                                                      s.editor.supportDrive}) {
                                                         s.sandbox.makeSymlink(folder + "/lock",
                                                                               "127.0.0.1:+12345");
                                                         s.sandbox.makeSymlink(
                                                             folder + "/removed",
                                                             s.sandbox.path("gone"));
                                                     }
                                                     s.offload(s.editor);
                                                     // The Mac storage writes each item on its own, which
                                                     // these links pass through.
                                                     s.sandbox.system().useStorage(
                                                         std::make_shared<MacStorage>(
                                                             std::make_shared<FakeDarwinCalls>()));
                                                 },
                                                 0, nullptr, "restored", false, Local::driveCopy,
                                                 2},
                                             // An error of another type than the engine's own ends
                                             // the restore as visibly.
                                             OutcomeCase{
                                                 "ForeignErrorAtTheCopy",
                                                 [](Scene &s) {
                                                     s.offload(s.editor);
                                                     // A copy tool that throws an exception not of the
                                                     // engine's own error type; the case expects code -1
                                                     // and the stated prefix, with the application still
                                                     // active and linked.
                                                     s.sandbox.system().setCopyTool(
                                                         [](const QString &,
                                                            const QString &) -> QStringList {
                                                             throw std::runtime_error(
                                                                 "no copy tool today");
                                                         });
                                                 },
                                                 -1,
                                                 "The operation stopped on an unexpected error: no "
                                                 "copy tool today",
                                                 "active", true, Local::unchanged, 0},
                                             OutcomeCase{
                                                 "FinalVerificationFailing",
                                                 [](Scene &s) {
                                                     s.offload(s.editor);
                                                     // The bundle services' register hook rewrites the
                                                     // data file of the registered bundle, so the final
                                                     // check fails with 406 after the copy. The local
                                                     // tree has changed, hence Local::other.
                                                     s.sandbox.system()
                                                         .fakeBundleServices()
                                                         .setOnRegister([&s](const QString &path) {
                                                             s.sandbox.writeFile(
                                                                 path + "/Contents/Resources/data",
                                                                 "changed");
                                                         });
                                                 },
                                                 406,
                                                 "Final destination integrity verification failed "
                                                 "for restored application "
                                                 "bundle 'Editor' at '{local}'. External "
                                                 "application bundle at '{drive}' was "
                                                 "preserved.",
                                                 "active", true, Local::other, 1},
                                             OutcomeCase{
                                                 "RemovalFailingAfterTheLedgerUpdate",
                                                 [](Scene &s) {
                                                     s.offload(s.editor);
                                                     // A read-only drive Applications folder with no
                                                     // answer from the administrator makes removing the
                                                     // drive copy fail after the ledger says restored.
                                                     s.sandbox.system().setReadOnly(
                                                         s.sandbox.drive() + "/Applications");
                                                 },
                                                 406,
                                                 "'Editor' was restored and verified on your Mac "
                                                 "(ledger updated), but removing "
                                                 "leftover external copy failed:\n{drive}: ",
                                                 "restored", true, Local::driveCopy, 2},
                                             // A drive folder swapped for a link after the
                                             // application came back: what the link leads to is no
                                             // drive copy, and stays.
                                             OutcomeCase{
                                                 "DriveFolderMadeALinkBeforeTheRemoval",
                                                 [](Scene &s) {
                                                     // The swap happens at the 100 ms pause; the restore
                                                     // succeeds, but the drive copy is left because its
                                                     // folder is now a link.
                                                     linkDriveFolderToTheUsersOwn(s, false);
                                                 },
                                                 0,
                                                 "Its copy '{drive}' was left on the drive: the "
                                                 "folder '{volume}/Applications' "
                                                 "is now a link.",
                                                 "restored", true, Local::driveCopy, 2,
                                                 "Users/tester/Documents/Projects/Editor.app/"
                                                 "notes"},
                                             OutcomeCase{"DriveFolderMadeALinkAsTheAdministratorAct"
                                                         "s",
                                                         [](Scene &s) {
                                                             // The swap happens as the administrator's shell
                                                             // acts; the engine's move of the drive copy finds
                                                             // that the folder changed and reports 406.
                                                             linkDriveFolderToTheUsersOwn(s, true);
                                                         },
                                                         406,
                                                         "'Editor' was restored and verified on "
                                                         "your Mac "
                                                         "(ledger updated), but removing "
                                                         "leftover external copy failed:\n{drive}: "
                                                         "Failed "
                                                         "to move "
                                                         "'{volume}/Applications/Editor.app' to "
                                                         "'{volume}/Applications/"
                                                         "Editor.app.korvanthelix-partial': "
                                                         "{volume}/Applications changed since it "
                                                         "was "
                                                         "looked at",
                                                         "restored", true, Local::driveCopy, 2,
                                                         "Users/tester/Documents/Projects/"
                                                         "Editor.app/"
                                                         "notes"},
                                             // Started from the drive while it is copied back: its
                                             // launcher stays, and so does its copy.
                                             OutcomeCase{"LaunchedFromTheDriveDuringTheCopy",
                                                         [](Scene &s) {
                                                             s.offload(s.editor);
                                                             // At the 200 ms pause the fake workspace starts
                                                             // reporting the drive bundle as running, so the
                                                             // restore stops with 412 after one copy.
                                                             s.engine.setSleeper([&s](
                                                                                     std::chrono::
                                                                                         nanoseconds
                                                                                             pause) {
                                                                 if (pause == 200ms)
                                                                     s.sandbox.system()
                                                                         .fakeWorkspace()
                                                                         .setRunningApplicationBundles(
                                                                             {s.editor.drive});
                                                             });
                                                         },
                                                         412,
                                                         "Application 'Editor' is currently "
                                                         "running from the drive. Please quit it "
                                                         "before restoring.",
                                                         "active", true, Local::unchanged, 1},
                                             // Written to on the drive after it was read: the Mac
                                             // does not hold that, so it stays.
                                             OutcomeCase{"DriveCopyWrittenToAfterItWasRead",
                                                         [](Scene &s) {
                                                             s.offload(s.editor);
                                                             // At the 100 ms pause a new file is written into the
                                                             // drive bundle, so the drive copy differs from what
                                                             // was read and is renamed aside, not removed.
                                                             s.engine.setSleeper(
                                                                 [&s](std::chrono::nanoseconds
                                                                          pause) {
                                                                     if (pause == 100ms)
                                                                         s.sandbox.writeFile(
                                                                             s.editor.drive +
                                                                                 "/Contents/"
                                                                                 "Resources/notes",
                                                                             "written on the "
                                                                             "drive");
                                                                 });
                                                         },
                                                         0,
                                                         "Its copy '{drive}' was left on the drive "
                                                         "as '{kept}': it changed after the "
                                                         "restore read it "
                                                         "('Contents/Resources/notes' was added to "
                                                         "it).",
                                                         "restored", false, Local::other, 2},
                                             // Still written to by a process that holds it open:
                                             // what it writes next would be lost.
                                             OutcomeCase{"DriveCopyStillOpenForWriting",
                                                         [](Scene &s) {
                                                             s.offload(s.editor);
                                                             // A helper process holds the drive bundle's data
                                                             // file open for writing for the whole restore.
                                                             s.fileHolder =
                                                                 std::make_shared<FileHolder>(
                                                                     s.editor.drive +
                                                                         "/Contents/Resources/data",
                                                                     FileHolder::Hold::writes);
                                                             // The restore must not start before the holder has
                                                             // the file open, or the case would race it.
                                                             ASSERT_TRUE(s.fileHolder->isReady());
                                                         },
                                                         0,
                                                         "Its copy '{drive}' was left on the drive "
                                                         "as '{kept}': 'tests_transfer' (pid "
                                                         "{fileHolder}) is writing to "
                                                         "'Contents/Resources/data' in '{drive}'.",
                                                         "restored", false, Local::driveCopy, 2},
                                             // The drive's ledger is held by a program that
                                             // stopped: the restore stands, says what the drive's
                                             // ledger still owes, and the next scan writes it
                                             // there.
                                             OutcomeCase{"DriveLedgerHeldByAProgramThatStopped",
                                                         [](Scene &s) {
                                                             s.offload(s.editor);
                                                             // A 300 ms wait limit keeps the test short while the
                                                             // lock on the drive's ledger is held by a process
                                                             // that never releases it.
                                                             s.ledger.setWriterWaitLimit(
                                                                 std::chrono::milliseconds(300));
                                                             s.holder =
                                                                 std::make_unique<StoppedHolder>(
                                                                     s.sandbox.drive() +
                                                                     "/.korvanthelix_ledger.lock");
                                                         },
                                                         0,
                                                         "The drive's own ledger could not take it "
                                                         "yet; the drive 'Drive' will be updated "
                                                         "when it is next free.",
                                                         "restored", false, Local::driveCopy, 2,
                                                         "Volumes/Drive", nullptr,
                                                         [](Scene &s) {
                                                             // Releasing the lock and settling afterwards writes
                                                             // what the drive's ledger was owed.
                                                             s.holder.reset();
                                                             s.ledger.settleOwedChanges();
                                                         }},
                                             // The drive goes away once everything is back,
                                             // before the status is written: the drive is owed
                                             // it, and given it once it is back.
                                             OutcomeCase{
                                                 "DriveGoneBeforeTheStatusIsWritten",
                                                 [](Scene &s) {
                                                     s.offload(s.editor);
                                                     // A FaultyStorage takes over the sandbox storage for
                                                     // the rest of the restore.
                                                     auto storage =
                                                         std::make_shared<FaultyStorage>();
                                                     // When the Applications folder is flushed, the hook
                                                     // first removes the drive's volume and then returns
                                                     // 0.
                                                     storage->setFlushFault(
                                                         [&s](const QString &folder,
                                                              const StorageWrites &) {
                                                             if (folder ==
                                                                 s.sandbox.applications())
                                                                 s.sandbox.system()
                                                                     .fakeVolumes()
                                                                     .removeVolume(
                                                                         s.sandbox.drive());
                                                             return 0;
                                                         });
                                                     s.sandbox.system().useStorage(storage);
                                                 },
                                                 406,
                                                 "'Editor' was restored and verified on your "
                                                 "Mac (ledger updated), but its copies were "
                                                 "not removed from the drive \"Drive\": it is "
                                                 "no longer connected. The drive's own ledger "
                                                 "could not take it yet; the drive 'Drive' "
                                                 "will be updated when it is next connected.",
                                                 "restored", true, Local::driveCopy, 2,
                                                 "Volumes/Drive", nullptr,
                                                 [](Scene &s) {
                                                     // Remounting and settling must write "restored" into
                                                     // the drive's ledger as its first record.
                                                     s.sandbox.mountDrive(s.sandbox.drive());
                                                     s.ledger.settleOwedChanges();
                                                     // An unreadable ledger file becomes an empty list,
                                                     // whose value(0) is a default record, so the
                                                     // comparison fails and does not crash.
                                                     EXPECT_EQ(ledgerFileRecords(
                                                                   s.sandbox.drive() +
                                                                   "/.korvanthelix_ledger.json")
                                                                   .value_or(QList<
                                                                             MigrationRecord>())
                                                                   .value(0)
                                                                   .status,
                                                               "restored");
                                                 }},
                                             // A support folder fails after the application came
                                             // back, while the drive's ledger is held: what it
                                             // still owes is said with the failure.
                                             OutcomeCase{
                                                 "AFolderFailingWhileTheDrivesLedgerIsHeld",
                                                 [](Scene &s) {
                                                     // Combines a held drive ledger lock with a support
                                                     // copy that fails both verifications, so both
                                                     // problems appear in one 403 message.
                                                     s.offload(s.editor);
                                                     s.ledger.setWriterWaitLimit(
                                                         std::chrono::milliseconds(300));
                                                     s.holder = std::make_unique<StoppedHolder>(
                                                         s.sandbox.drive() +
                                                         "/.korvanthelix_ledger.lock");
                                                     spoilTheSupportCopy(s);
                                                 },
                                                 403,
                                                 "'Editor' was restored to your Mac (ledger "
                                                 "updated), but not its support data: "
                                                 "'Editor' stayed on the drive. "
                                                 "Verification failed for restored support "
                                                 "folder 'Editor'. External copy was left "
                                                 "untouched. The drive's own ledger could "
                                                 "not take it yet; the drive 'Drive' will "
                                                 "be updated when it is next free.",
                                                 "restored", true, Local::driveCopy, 2,
                                                 "Volumes/Drive/Application Support/Editor",
                                                 "restored:app:1 active:-:1"},
                                             // A restore cut short during an earlier run left its
                                             // staging copies.
                                             OutcomeCase{"StagingCopiesOfEarlierRunsRemoved",
                                                         [](Scene &s) {
                                                             // Stale staging folders for the bundle and its
                                                             // support folder must be removed; the helper folder
                                                             // of another name must survive.
                                                             s.offload(s.editor);
                                                             s.sandbox.writeFile(
                                                                 s.editor.local + ".restoring-" +
                                                                     staleUuid + "/part",
                                                                 "cut");
                                                             s.sandbox.writeFile(
                                                                 s.editor.supportLocal +
                                                                     ".restoring-" + staleUuid +
                                                                     "/part",
                                                                 "cut");
                                                             // "Editor Helper" shares the application's name only
                                                             // up to the space, and it is the named survivor.
                                                             s.sandbox.writeFile(
                                                                 s.sandbox.userSupport() +
                                                                     "/Editor Helper.restoring-" +
                                                                     staleUuid + "/part",
                                                                 "another's");
                                                         },
                                                         0, nullptr, "restored", false,
                                                         Local::driveCopy, 2,
                                                         "Users/tester/Library/Application "
                                                         "Support/Editor Helper.restoring-"
                                                         "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0"},
                                             OutcomeCase{"RetryAfterAFinishedRestore",
                                                         [](Scene &s) {
                                                             // A first restore runs to success here; the outcome
                                                             // test then restores again and expects 400. The two
                                                             // copies counted are the first restore's, so the
                                                             // retry copies nothing.
                                                             s.offload(s.editor);
                                                             ASSERT_FALSE(errorOfFuture(
                                                                 s.engine.restoreBatch(
                                                                     {s.item(s.editor)},
                                                                     s.driveURL())));
                                                         },
                                                         400,
                                                         "'Editor' is already restored: it is back "
                                                         "on your Mac at '{local}'.",
                                                         "restored", false, Local::unchanged, 2,
                                                         "Volumes/Drive", "restored:app:1"},
                                             // The drive goes away after the application is back,
                                             // before its folder is swapped in: the Mac's ledger
                                             // says so, and keeps the folder that stayed on the
                                             // drive in force.
                                             OutcomeCase{"DriveGoneBeforeAFolderSwap",
                                                         [](Scene &s) {
                                                             s.offload(s.editor);
                                                             // The drive's volume goes away at the 100 ms pause,
                                                             // after the application came back but before its
                                                             // support folder was swapped in.
                                                             s.engine.setSleeper(
                                                                 [&s](std::chrono::nanoseconds
                                                                          pause) {
                                                                     if (pause == 100ms)
                                                                         s.sandbox.system()
                                                                             .fakeVolumes()
                                                                             .removeVolume(
                                                                                 s.sandbox.drive());
                                                                 });
                                                         },
                                                         410,
                                                         "The drive \"Drive\" is no longer "
                                                         "connected. 'Editor' was restored to your "
                                                         "Mac (ledger updated), but not its "
                                                         "support data: 'Editor' stayed on the "
                                                         "drive. Connect the drive, choose it "
                                                         "again and retry to bring it back.",
                                                         "restored", true, Local::driveCopy, 2,
                                                         "Volumes/Drive/Application Support/Editor",
                                                         "restored:app:1 active:-:1"},
                                             OutcomeCase{
                                                 "DifferingApplicationInstalledDuringTheCopyIsKept",
                                                 [](Scene &s) {
                                                     s.offload(s.editor);
                                                     // A version 3.0 bundle is built outside the places a
                                                     // restore touches, to stand in for an update
                                                     // installed during the copy.
                                                     const QString update =
                                                         BundleBuilder(s.sandbox.path("update"))
                                                             .version("3.0")
                                                             .build();
                                                     // After the real copy the tool deletes whatever
                                                     // stands at the local path, a link at that moment,
                                                     // and copies the update there; the restore then sees
                                                     // a differing real application.
                                                     s.tool.setBody(
                                                         copyCommand + " && rm -f '" +
                                                         s.editor.local + "' && " +
                                                         platformCopyShell("'" + update + "'",
                                                                           "'" + s.editor.local +
                                                                               "'"));
                                                 },
                                                 409,
                                                 "A real application already exists at '{local}' "
                                                 "(v3.0)",
                                                 "active", true, Local::update, 1},
                                             // Ledger paths are untrusted: what they name is
                                             // checked before anything is touched.
                                             OutcomeCase{
                                                 "DotDotInASupportPath",
                                                 untrusted([](Scene &s, MigrationRecord &r) {
                                                     // The path climbs out of the drive with "..", into
                                                     // the home folder, and is refused with the given
                                                     // message prefix.
                                                     r.supportFolders[0].target =
                                                         s.sandbox.drive() + "/../../Users/tester";
                                                 }),
                                                 407,
                                                 "Invalid migration record for 'Editor': the path ",
                                                 "", true, Local::unchanged},
                                             OutcomeCase{
                                                 "DriveCopyInsideTheLocalBundle",
                                                 untrusted([](Scene &s, MigrationRecord &r) {
                                                     // The drive copy is placed inside the local bundle
                                                     // itself, so no copy or removal may happen.
                                                     r.appTargetPath = s.editor.local + "/Contents";
                                                 }),
                                                 407, nullptr, "", true, Local::unchanged},
                                             OutcomeCase{
                                                 "DrivePathLinkedToTheLocalPlace",
                                                 untrusted([](Scene &s, MigrationRecord &r) {
                                                     // The drive path goes through a link to the Mac's
                                                     // Applications folder, so it resolves to the local
                                                     // bundle.
                                                     s.sandbox.makeSymlink(
                                                         s.sandbox.drive() + "/Mirror",
                                                         s.sandbox.applications());
                                                     r.appTargetPath =
                                                         s.sandbox.drive() + "/Mirror/Editor.app";
                                                 }),
                                                 407, nullptr, "", true, Local::unchanged},
                                             OutcomeCase{
                                                 "SupportCopyInsideItsOwnFolder",
                                                 untrusted([](Scene &s, MigrationRecord &r) {
                                                     // A real file is written so that the folder the
                                                     // record names as the drive copy exists inside the
                                                     // local support folder.
                                                     s.sandbox.writeFile(s.editor.supportLocal +
                                                                             "/copy/prefs",
                                                                         "local");
                                                     r.supportFolders[0].target =
                                                         s.editor.supportLocal + "/copy";
                                                 }),
                                                 407, nullptr, "", true, Local::unchanged, 0},
                                             OutcomeCase{
                                                 "SupportCopyInsideTheLocalApplication",
                                                 untrusted([](Scene &s, MigrationRecord &r) {
                                                     // The support folder's drive copy is named inside
                                                     // the local application's Resources; that data file
                                                     // is this case's survivor.
                                                     r.supportFolders[0].target =
                                                         s.editor.local + "/Contents/Resources";
                                                 }),
                                                 407, nullptr, "", true, Local::unchanged, 0,
                                                 "Applications/Editor.app/Contents/Resources/"
                                                 "data"}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(RestoreEngine, CancelDuringTheCopyStopsItAndLeavesNoStagingCopy)
{
    Scene scene;
    scene.offload(scene.editor);
    // The copy writes one part file and then sleeps, so a staging copy exists while the cancel
    // arrives.
    scene.tool.setBody("mkdir -p \"$2\" && echo part > \"$2/part\" && exec sleep 30");
    const QFuture<void> running =
        scene.engine.restoreBatch({scene.item(scene.editor)}, scene.driveURL());
    // Cancelling only after the staging copy is visible proves that the cancel also removes what
    // it found.
    ASSERT_TRUE(waitUntil([&] { return !leftovers(scene.sandbox.applications()).isEmpty(); }));
    scene.engine.cancelCurrentOperation();

    // The restore's future ends with the cancellation error; it does not hang on the sleeping
    // tool.
    const auto error = errorOfFuture(running);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), 3072);
    EXPECT_EQ(scene.engine.error(), "Restoration cancelled by user.");
    // The cancelling flag stays set after the failure; only a new batch clears it, as the first
    // test shows.
    EXPECT_TRUE(scene.engine.isCancelling());
    EXPECT_TRUE(leftovers(scene.sandbox.applications()).isEmpty());
    EXPECT_TRUE(PathUtils::isSymlink(scene.editor.local));
    EXPECT_EQ(scene.status(scene.editor), "active");
    // A cancel during the copy never reaches the administrator, so no privileged command was run.
    EXPECT_TRUE(scene.sandbox.system().fakeAdminShell().commands().isEmpty());
}

// The program dies (power loss, a kill) while it deletes the drive copies, after both ledgers
// say "restored": here between the two removals, the first half done. What it leaves on the
// drive is listed by the leftover scan and removed by its cleanup, and a retry says the
// application is back.
TEST(RestoreEngine, RemovalCutShortLeavesOnlyListedLeftovers)
{
    // Thrown from the administrator shell to stand for the program dying; the restore's future is
    // expected to fail with QUnhandledException.
    struct Killed
    {};
    Scene scene;
    const App &app = scene.editor;
    scene.offload(app);
    const TreeDigest driveCopy = digestTree(app.drive);
    // Only the administrator may remove from the drive's Applications folder; the program dies
    // halfway through that removal.
    scene.sandbox.system().setReadOnly(scene.sandbox.drive() + "/Applications");
    std::atomic<bool> killed = false;
    // Each command goes to the real shell except the first removal command, which fails halfway.
    scene.sandbox.system().fakeAdminShell().answerWith([&](const QString &command) {
        // The shell enters the folder it was given and removes the item there.
        if (command.contains("/bin/rm -rf --one-file-system -- ") && !killed.exchange(true)) {
            // The folder is the text after "cd -P -- '" up to the next quote, and the name is the
            // text after the rm prefix up to the next quote; the part removed is that item's
            // Contents/Resources.
            const QString folder = command.section("cd -P -- '", 1).section('\'', 0, 0);
            const QString name =
                command.section("/bin/rm -rf --one-file-system -- '", 1).section('\'', 0, 0);
            QDir(folder + "/" + name + "/Contents/Resources").removeRecursively();
            throw Killed{};
        }
        return FakeAdminShell::runWithShell(command);
    });

    QFuture<void> restore = scene.engine.restoreBatch({scene.item(app)}, scene.driveURL());
    // waitFor only reports that the future ended; waitForFinished then rethrows the stored foreign
    // exception wrapped as QUnhandledException.
    ASSERT_TRUE(waitFor(restore));
    EXPECT_THROW(restore.waitForFinished(), QUnhandledException);
    // The ledger is reloaded from disk, so the status checked is what was written before the kill.
    scene.ledger.loadRecords();
    ASSERT_EQ(scene.status(app), "restored");
    // The application on the Mac matches the drive copy as it was before the removal began.
    EXPECT_EQ(describeDifference(driveCopy, digestTree(app.local)), QString());

    // Everything left on the drive is listed, none of it as a recovery copy.
    const QStringList onDrive =
        QDir(scene.sandbox.drive() + "/Applications")
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot) +
        QDir(scene.sandbox.drive() + "/Application Support")
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    QStringList listed;
    // Every leftover of this drive under the current records is listed, and none is flagged as a
    // recovery copy.
    for (const OrphanedStagingItem &item :
         StagingCleaner::findOrphanedItems(scene.driveURL(), scene.ledger.records(), true)) {
        EXPECT_FALSE(item.isRecoveryCopy) << item.displayName.toStdString();
        listed.append(item.displayName);
    }
    listed.sort();
    // Exactly the two partial names are expected, one in each drive folder, sorted by name.
    EXPECT_EQ(listed,
              (QStringList{"Editor.app.korvanthelix-partial", "Editor.korvanthelix-partial"}));
    // The filter drops hidden entries; the visible ones in the two drive folders must be exactly
    // the listed items, in the same order.
    EXPECT_EQ(QStringList(onDrive).filter(QRegularExpression("^[^.]")), listed);

    // A retry, as the restarted program's scan shows the application and as a window that has
    // not scanned again still shows it.
    const QString restored = "'Editor' is already restored: it is back on your Mac at '" +
                             app.local +
                             "'. What an interrupted restore left on the drive is listed among "
                             "the leftover items; Clean Up removes it.";
    // A fresh engine over the same ledger acts as the program after a restart.
    RestoreEngine restarted{scene.ledger};
    // A bare item with only a URL and a name, as a new scan lists a real application.
    const AppItem scanned{.url = QUrl::fromLocalFile(app.local), .name = app.name};
    for (const AppItem &item : {scanned, scene.item(app)}) {
        // Both items get 400, and the message points at the leftover items while they remain on
        // the drive.
        const auto retry = errorOfFuture(restarted.restoreBatch({item}, scene.driveURL()));
        ASSERT_TRUE(retry);
        EXPECT_EQ(retry->code(), 400);
        EXPECT_EQ(retry->message(), restored);
    }

    // The cleaner must scan before cleaning; the cleanup then removes both partial items.
    StagingCleaner cleaner{scene.ledger};
    ASSERT_TRUE(waitFor(cleaner.scanOrphanedItems(scene.driveURL())));
    const QFuture<StagingCleanupResult> cleanup = cleaner.cleanAllOrphanedItems(scene.driveURL());
    ASSERT_TRUE(waitFor(cleanup));
    EXPECT_EQ(cleanup.result().removedCount, 2);
    // A digest with only the empty key means each folder stands but holds nothing.
    EXPECT_EQ(digestTree(scene.sandbox.drive() + "/Applications").keys(), QStringList{QString()});
    EXPECT_EQ(digestTree(scene.sandbox.drive() + "/Application Support").keys(),
              QStringList{QString()});
    EXPECT_EQ(describeDifference(driveCopy, digestTree(app.local)), QString());
    // After cleanup the retry's message no longer mentions leftovers.
    const auto again = errorOfFuture(restarted.restoreBatch({scanned}, scene.driveURL()));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->message(),
              "'Editor' is already restored: it is back on your Mac at '" + app.local + "'.");
}

TEST(RestoreEngine, PreservedLocalFoldersAreListedAcrossTheBatch)
{
    Scene scene;
    const App viewer = scene.addApp(QStringLiteral("Viewer"));
    // Each application gets a real local support folder first, so offload links only the bundle
    // and the restore has to set the local folder aside.
    for (const App &app : {scene.editor, viewer}) {
        scene.sandbox.writeFile(app.supportLocal + "/prefs", "local prefs");
        scene.offload(app);
    }
    EXPECT_FALSE(errorOfFuture(scene.engine.restoreBatch(
        {scene.item(scene.editor), scene.item(viewer)}, scene.driveURL())));
    // One preserved path per application, in the order of the batch.
    const QStringList preserved = scene.engine.preservedBackupPaths();
    ASSERT_EQ(preserved.size(), 2);
    for (const App &app : {scene.editor, viewer}) {
        const QString aside = preserved.at(app.name == "Editor" ? 0 : 1);
        // The preserved folder sits beside the local one under a ".preserved-local-" suffix and
        // keeps the user's prefs, while the drive's prefs take the original place.
        EXPECT_TRUE(aside.startsWith(app.supportLocal + ".preserved-local-"));
        EXPECT_EQ(contentOf(aside + "/prefs"), "local prefs");
        EXPECT_EQ(contentOf(app.supportLocal + "/prefs"), "drive prefs");
        EXPECT_EQ(scene.status(app), "restored");
    }
}

TEST(RestoreEngine, FailedFolderSwapMovesThePreservedFolderBack)
{
    Scene scene;
    scene.sandbox.writeFile(scene.editor.supportLocal + "/prefs", "local prefs");
    scene.offload(scene.editor);
    // Only the administrator may move there, and it refuses to move the staging copy in.
    scene.sandbox.system().setReadOnly(scene.sandbox.userSupport());
    scene.sandbox.system().fakeAdminShell().answerWith([](const QString &command) {
        // Matches only a move command that names a staging copy; any other command runs normally.
        if (command.startsWith("/bin/mv") && command.contains(".restoring-"))
            return AdminShellResult{false, QStringLiteral("User canceled.")};
        return FakeAdminShell::runWithShell(command);
    });

    const auto error =
        errorOfFuture(scene.engine.restoreBatch({scene.item(scene.editor)}, scene.driveURL()));
    ASSERT_TRUE(error);
    // The error comes from the privilege layer, yet its message first reports that the application
    // itself is back.
    EXPECT_EQ(error->domain(), "PrivilegeHelper");
    // The application is back, and the message and the ledgers say so.
    EXPECT_TRUE(error->message().startsWith("'Editor' was restored to your Mac (ledger updated), "
                                            "but not its support data: 'Editor' stayed on the "
                                            "drive. "))
        << error->message().toStdString();
    // The Mac's ledger keeps a restored record for the bundle and an active record for the folder
    // that stayed on the drive.
    EXPECT_EQ(homeLedger(scene.sandbox.home(), scene.editor.local).toStdString(),
              "restored:app:1 active:-:1");
    // The preserved local folder is moved back, so the user's prefs are where they were.
    EXPECT_EQ(contentOf(scene.editor.supportLocal + "/prefs"), "local prefs");
    EXPECT_TRUE(scene.engine.preservedBackupPaths().isEmpty());
    EXPECT_TRUE(leftovers(scene.sandbox.userSupport()).isEmpty());
    EXPECT_TRUE(PathUtils::existsNoFollow(scene.editor.supportDrive));
    EXPECT_EQ(scene.status(scene.editor), "active");
}

TEST(RestoreEngine, BatchStopsAtTheFirstFailureAndShowsIt)
{
    Scene scene;
    const App viewer = scene.addApp(QStringLiteral("Viewer"));
    scene.offload(scene.editor);
    scene.offload(viewer);
    // A real application without a record: nothing to restore it from.
    const QString ghost = BundleBuilder(scene.sandbox.applications() + "/Ghost.app").build();
    const AppItem realGhost{.url = QUrl::fromLocalFile(ghost), .name = QStringLiteral("Ghost")};

    // The order places the failing item second, so exactly one application is restored before the
    // batch stops.
    const auto error = errorOfFuture(scene.engine.restoreBatch(
        {scene.item(scene.editor), realGhost, scene.item(viewer)}, scene.driveURL()));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), 400);
    EXPECT_EQ(scene.engine.error(), "No valid external destination target known for 'Ghost'.");
    EXPECT_FALSE(scene.engine.isRestoring());
    EXPECT_FALSE(scene.engine.isComplete());
    // One of three items was done when the batch stopped: 1 / 3.
    EXPECT_DOUBLE_EQ(scene.engine.progressPercent(), 1.0 / 3.0);
    EXPECT_EQ(scene.status(scene.editor), "restored");
    // The third item is never reached, so its link remains.
    EXPECT_TRUE(PathUtils::isSymlink(viewer.local));
}

// A record someone edited on the drive is refused by the lookup before anything is read; the
// other applications of the batch still come back, and the batch ends with the refusal.
TEST(RestoreEngine, BatchGoesOnPastARefusedRecord)
{
    Scene scene;
    const App viewer = scene.addApp(QStringLiteral("Viewer"));
    const QString ssh = scene.sandbox.home() + "/.ssh";
    // Mode 0600 is given so the later digest also guards the file's permissions, not only its
    // content.
    scene.sandbox.writeFile(ssh + "/authorized_keys", "ssh-ed25519 AAAA mine", 0600);
    const TreeDigest keys = digestTree(ssh);
    MigrationRecord edited = Scene::record(scene.editor);
    // The record's support source is edited to name the user's .ssh folder, which the engine must
    // refuse before reading anything.
    edited.supportFolders[0].source = ssh;
    // The link and the edited record are written by hand, since offload would record the unedited
    // record.
    scene.sandbox.makeSymlink(scene.editor.local, scene.editor.drive);
    scene.ledger.recordMigration(edited, scene.driveURL());
    scene.offload(viewer);

    const auto error = errorOfFuture(scene.engine.restoreBatch(
        {scene.item(scene.editor), scene.item(viewer)}, scene.driveURL()));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), 407);
    // The refusal names the edited source path; the viewer is still restored, and the batch ends
    // with this error.
    EXPECT_TRUE(error->message().startsWith("Invalid migration record for 'Editor': the support "
                                            "folder '" +
                                            ssh + "'"))
        << error->message().toStdString();
    EXPECT_EQ(scene.engine.error(), error->message());
    EXPECT_FALSE(scene.engine.isRestoring());
    EXPECT_FALSE(scene.engine.isComplete());
    // The keys folder must be byte for byte what it was before the batch.
    EXPECT_EQ(describeDifference(keys, digestTree(ssh)), QString());
    EXPECT_TRUE(PathUtils::isSymlink(scene.editor.local));
    EXPECT_EQ(scene.status(scene.editor), "active");
    EXPECT_EQ(scene.status(viewer), "restored");
    EXPECT_EQ(contentOf(viewer.supportLocal + "/prefs"), "drive prefs");
}

} // namespace
