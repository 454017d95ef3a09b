/*
 * Tests of LedgerService against ledger files in the fixture's sandbox: the home ledger (local()),
 * the drive's ledger (drive()) and the rebuild ledger (rebuild()). Each test seeds files with
 * encode(), builds a LedgerService that reads them, calls one operation, then compares
 * decodeFile() of every ledger and records() with what the operation should leave. The cases cover
 * publication to the main thread, a failed home write, distinct keys for records made in one
 * second, status updates across several drives, deletes and purges, removal reports, and the rule
 * for which records are real. One test also re-runs this test binary, under other homes or users,
 * to have two writers at once.
 */
#include "services/LedgerService.h"

#include "base/OperationError.h"
#include "base/PathUtils.h"
#include "base/Subprocess.h"
#include "services/AppLogger.h"
#include "services/FileLock.h"
#include "services/LedgerFiles.h"
#include "services/LedgerFixture.h"
#include "services/LinkResolver.h"
#include "support/Wait.h"

#include <QProcessEnvironment>
#include <QThread>
#include <QtConcurrent>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace LedgerTesting;

// Adds nothing to LedgerFixture; it gives the TEST_F cases below their own suite name.
class LedgerServiceTest : public LedgerFixture
{};

TEST_F(LedgerServiceTest, RecordsFromAWorkerAndPublishesOnTheMainThread)
{
    // Constructed on the main thread, so a connection with the ledger as context delivers its
    // slots there.
    LedgerService ledger;
    int changes = 0;
    bool offMainThread = false;
    // The slot counts every publication and sets the flag if any call arrives on a thread other
    // than the application's.
    QObject::connect(&ledger, &LedgerService::recordsChanged, &ledger, [&] {
        ++changes;
        offMainThread |= QThread::currentThread() != qApp->thread();
    });
    const MigrationRecord a = record("A", "01"), b = record("B", "02");
    // The drive ledger already lists b, so the merged list must keep it beside the new record.
    sandbox.writeFile(drive(), encode({b}));
    QFuture<void> done =
        QtConcurrent::run([&] { ledger.recordMigration(a, QUrl::fromLocalFile(sandbox.drive())); });
    // Stops the test if the worker has not finished within waitFor's limit.
    ASSERT_TRUE(waitFor(done));
    done.waitForFinished(); // rethrows

    // The home ledger gets only the new record, while the drive ledger keeps b and appends a after
    // it; a plain record creates no rebuild ledger.
    EXPECT_EQ(decodeFile(local()), Records{a});
    EXPECT_EQ(decodeFile(drive()), Records({b, a}));
    EXPECT_FALSE(QFileInfo::exists(rebuild()));
    EXPECT_EQ(ledger.records(), Records({a, b}));
    // Exactly one publication for one recorded migration.
    EXPECT_EQ(changes, 1);
    EXPECT_FALSE(offMainThread);
    // Checks the home ledger's layout: four-space indentation and app_name written first within
    // the object.
    EXPECT_TRUE(bytesOf(local()).contains("\n    {\n        \"app_name\": \"A\",\n"))
        << "pretty-printed, keys sorted";
}

// The home ledger is written before the drive's; when that write fails, the error propagates and
// the drive is never touched.
TEST_F(LedgerServiceTest, AFailedLocalWriteIsThrownAndStopsThere)
{
    LedgerService ledger;
    // Replacing the ledger's folder with a regular file makes creating or writing the home ledger
    // fail.
    QDir(QFileInfo(local()).absolutePath()).removeRecursively();
    sandbox.writeFile(QFileInfo(local()).absolutePath(), "a file where the folder belongs");
    try {
        ledger.recordMigration(record("A", "01"), QUrl::fromLocalFile(sandbox.drive()));
        FAIL() << "no error";
    } catch (const OperationError &error) {
        // The error's domain and message must name the folder that could not be used.
        EXPECT_EQ(error.domain(), QStringLiteral("FileSystem"));
        EXPECT_TRUE(error.message().contains(PathUtils::parentPath(local())))
            << error.message().toStdString();
    }
    // Nothing was written to the drive after the home write failed.
    EXPECT_FALSE(QFileInfo::exists(drive()));
}

// Two records of one application within one second: the later shares no key with the earlier,
// so the withdrawal of a backup an offload replaced, or the restore before an offload, leaves
// the new record in force in both ledgers. A drive ledger listing a record of the application at
// a time the program cannot read, or so far ahead that no time follows it, pushes no new record
// out of the times the program reads, and is never the newest: an offload and a restore, twice,
// each record with a time of its own.
TEST_F(LedgerServiceTest, ARecordSharesNoKeyWithAnEarlierOneOfItsApplication)
{
    const QUrl driveUrl = QUrl::fromLocalFile(sandbox.drive());
    // One scenario: either a first record with a status followed by a second one, or (first null)
    // two rounds of offload and restore.
    struct Case
    {
        const char *name;
        const char *first;          // nullptr: an offload and a restore, twice
        bool restoredBeforeTheNext; // else the first is withdrawn after the next
        std::string after;
        // When set, this time is given to a record written into the drive ledger before the
        // service starts, so it may be unparseable or the latest possible time.
        const char *planted = nullptr; // the time of a record the drive ledger holds first
        // Empty means the drive ledger and the published list should match `after`.
        std::string onTheDrive = {};   // the drive's ledger and the list, where not `after`
    };
    const Case cases[] = {
        {"ABackupThenAnOffload", "copied", false, "Foo:active"},
        {"ARestoreThenAnOffload", "active", true, "Foo:active Foo:restored"},
        {"ARecordDatedFarAheadOnTheDrive", nullptr, false, "Foo:restored Foo:restored",
         "9999-12-31T23:59:59Z", "Foo:restored Foo:restored Foo:restored"},
        // Its ledger is set aside, whole, and a new one started.
        {"ARecordOfATimeThatDoesNotRead", nullptr, false, "Foo:restored Foo:restored", "garbage"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case begins from an empty sandbox so that earlier cases leave no records or times
        // behind.
        startAfresh();
        MigrationRecord planted = record("Foo", "00");
        if (c.planted) {
            planted.timestamp = QString::fromLatin1(c.planted);
            // Only the drive ledger gets the planted record; the home ledger starts empty.
            sandbox.writeFile(drive(), encode({planted}));
        }
        LedgerService ledger;
        // Builds a Foo record whose time the ledger chooses for this path and drive, so records
        // made within the same second still get distinct times.
        const auto made = [&](const char *status) {
            MigrationRecord made = record("Foo", "00", status);
            made.timestamp = ledger.timestampFor(made.appOriginalPath, driveUrl);
            return made;
        };
        MigrationRecord last;
        // Runs only for the cases without a first record: each round records an active offload,
        // then marks it restored at a new time from timestampFor.
        for (int round = 0; !c.first && round < 2; ++round) {
            last = made("active");
            (void)ledger.recordMigration(last, driveUrl);
            (void)ledger.updateRecordStatus(last.appOriginalPath, QStringLiteral("restored"),
                                            ledger.timestampFor(last.appOriginalPath, driveUrl),
                                            driveUrl);
        }
        if (c.first) {
            const MigrationRecord first = made(c.first);
            (void)ledger.recordMigration(first, driveUrl);
            // In the restore case the first record is marked restored before the next is recorded;
            // otherwise the first is withdrawn after the next one exists.
            if (c.restoredBeforeTheNext)
                (void)ledger.updateRecordStatus(first.appOriginalPath, QStringLiteral("restored"),
                                                first.timestamp, driveUrl);
            last = made("active");
            (void)ledger.recordMigration(last, driveUrl);
            if (!c.restoredBeforeTheNext)
                (void)ledger.withdrawMigration(first, driveUrl,
                                               FileSystemIdentity::of(sandbox.drive()));
        }
        // Cases with a planted record expect the drive ledger and the list to hold it as well.
        const std::string elsewhere = c.onTheDrive.empty() ? c.after : c.onTheDrive;
        EXPECT_EQ(names(decodeFile(local()), true), c.after);
        EXPECT_EQ(names(decodeFile(drive()), true), elsewhere);
        EXPECT_EQ(names(ledger.records(), true), elsewhere);
        // Every time reads, and is its record's own; the newest is the last one written.
        QSet<QString> keys;
        // Walks the home ledger's records and the published list together; a missing home ledger
        // counts as empty.
        for (const MigrationRecord &listed :
             decodeFile(local()).value_or(Records()) + ledger.records()) {
            // Every time must parse as a record moment; only the planted one may be exempt,
            // because it came from outside the program.
            EXPECT_TRUE(LedgerFiles::recordMoment(listed.timestamp) ||
                        listed.timestamp == planted.timestamp)
                << listed.timestamp.toStdString();
            keys.insert(LedgerFiles::mergeKey(listed));
        }
        // The home ledger's records also appear in the list, so the set of merge keys equals the
        // list's size only if no two listed records share a key.
        EXPECT_EQ(keys.size(), ledger.records().size());
        // The record LinkResolver treats as current for the path must be the one written last,
        // even though a planted time lies far in the future.
        EXPECT_EQ(LinkResolver::ledgerRecord(last.appOriginalPath, ledger.records())->timestamp,
                  last.timestamp);
    }
    // The unparseable planted time must have been reported in the log during its case.
    EXPECT_TRUE(AppLogger::shared().readRecentLines(200).contains(
        QStringLiteral("the record of 'Foo' has the time \"garbage\", which is not a UTC time "
                       "in whole seconds")));
}

TEST_F(LedgerServiceTest, StatusUpdateTouchesOnlyActiveRecordsOfThePath)
{
    const MigrationRecord active = record("A", "01"), other = record("B", "04");
    const MigrationRecord copied = record("A", "02", "copied");
    const MigrationRecord completed = record("A", "03", "completed");
    // stale differs from active only by a stored restore time; the update passes none, so the
    // expected result drops it.
    MigrationRecord stale = active; // an absent time removes a stored one
    stale.restoredAt = QStringLiteral("2024-01-01T00:00:00Z");
    const QString second = sandbox.addDrive(QStringLiteral("Second"));
    sandbox.writeFile(local(), encode({stale, copied, completed, other}));
    sandbox.writeFile(rebuild(), encode({active}));
    sandbox.writeFile(drive(), encode({active, other}));
    // The second drive's ledger holds only a copied record of the same path, so the update has
    // nothing to change there.
    sandbox.writeFile(second + QStringLiteral("/.korvanthelix_ledger.json"), encode({copied}));

    sandbox.mountDrive(sandbox.drive());
    sandbox.mountDrive(second);
    LedgerService ledger;
    const QUrl driveUrl = QUrl::fromLocalFile(sandbox.drive());
    // Of the drive list, the first entry and the last name the first drive, the first with a
    // trailing "/./"; the second drive appears once and keeps its bytes, as checked below.
    ledger.updateRecordStatus(active.appOriginalPath, QStringLiteral("restored"), std::nullopt,
                              driveUrl,
                              {QUrl::fromLocalFile(sandbox.drive() + QStringLiteral("/./")),
                               QUrl::fromLocalFile(second), driveUrl});

    MigrationRecord restored = active;
    restored.status = QStringLiteral("restored");
    // Only the active record of the path changes status; copied, completed and other-path records
    // keep their place and content in every ledger.
    EXPECT_EQ(decodeFile(local()), Records({restored, copied, completed, other}));
    EXPECT_EQ(decodeFile(rebuild()), Records{restored});
    EXPECT_EQ(decodeFile(drive()), Records({restored, other}));
    // Identical bytes show that a ledger with nothing to change is not rewritten.
    EXPECT_EQ(bytesOf(second + QStringLiteral("/.korvanthelix_ledger.json")), encode({copied}))
        << "nothing to change: not rewritten";
    EXPECT_TRUE(ledger.records().contains(restored));
}

// Checks that the rebuild ledger written by a delete does not bring back the old status after a
// later restore.
TEST_F(LedgerServiceTest, ARestoreAfterADeleteStaysRestored)
{
    const MigrationRecord a = record("A", "01"), b = record("B", "02");
    sandbox.writeFile(local(), encode({a, b}));
    LedgerService ledger;
    // Deleting b succeeds, and the restore that follows must win over the rebuild ledger's copy of
    // a.
    ledger.deleteRecord(b.id()); // writes the merged list into the rebuild ledger too
    ledger.updateRecordStatus(a.appOriginalPath, QStringLiteral("restored"),
                              QStringLiteral("2025-02-02T10:00:00Z"));
    EXPECT_EQ(names(ledger.records()), "A:restored");
}

// These variables tell a re-run of this binary that it is the second writer, and give its home
// folder, the drive and the name prefix of its records.
const char *const secondWriterHome = "KORVANTHELIX_SECOND_WRITER_HOME";
const char *const secondWriterDrive = "KORVANTHELIX_SECOND_WRITER_DRIVE";
const char *const writerName = "KORVANTHELIX_WRITER_NAME";

// What one of several programs writing one drive does: records moves to the drive one after
// another, withdraws every other one again and restores every fourth. Returns "name:status" of
// those it kept.
QStringList recordAndWithdraw(LedgerService &ledger, const QString &prefix, const QString &drive)
{
    // The identity is taken once, while the drive is mounted, and passed to each withdrawal.
    const QUrl driveUrl = QUrl::fromLocalFile(drive);
    const std::optional<FileSystemIdentity> fileSystem = FileSystemIdentity::of(drive);
    QStringList kept;
    // Over i = 0..11: i = 0, 4, 8 end restored, i = 2, 6, 10 stay active, and the odd ones are
    // withdrawn; six records are kept.
    for (int i = 0; i < 12; ++i) {
        const QString name = prefix + QString::number(i);
        // The time's seconds are i, zero-padded, so i = 7 gives "2025-01-01T00:00:07Z"; each
        // record gets its own application path and target on the drive.
        const MigrationRecord r(
            QStringLiteral("2025-01-01T00:00:%1Z").arg(i, 2, 10, QLatin1Char('0')), name,
            std::nullopt, std::nullopt, QStringLiteral("/Applications/%1.app").arg(name),
            drive + QStringLiteral("/%1.app").arg(name), true, QStringLiteral("active"), {});
        try {
            const std::optional<QString> driveProblem = ledger.recordMigration(r, driveUrl);
            // A returned value describes a problem writing the drive; any value fails the check.
            EXPECT_FALSE(driveProblem) << driveProblem.value_or(QString()).toStdString();
            if (i % 4 == 0) {
                ledger.updateRecordStatus(r.appOriginalPath, QStringLiteral("restored"),
                                          QStringLiteral("2025-02-01T00:00:00Z"), driveUrl);
                kept.append(name + QStringLiteral(":restored"));
            } else if (i % 2 == 0) {
                kept.append(name + QStringLiteral(":active"));
            } else {
                EXPECT_TRUE(ledger.withdrawMigration(r, driveUrl, fileSystem))
                    << name.toStdString();
            }
        } catch (const OperationError &error) {
            // A thrown error fails only this record, and the loop goes on with the next.
            ADD_FAILURE() << name.toStdString() << ": " << error.message().toStdString();
        }
    }
    return kept;
}

// Two instances of the ledger, in one program, in two on one home folder, or in two of two
// users, writing their ledgers and one drive's at once: every record each kept is in every
// ledger that it wrote, as it left it, and none that either withdrew comes back.
TEST_F(LedgerServiceTest, TwoWritersLoseNothing)
{
    // Run again as another program, on its home folder and the first one's drive.
    if (qEnvironmentVariableIsSet(secondWriterHome)) {
        // A user who lets no one else read what they make.
        ::umask(077);
        // In the child process: adopt the given home, and use the drive's parent folder as the
        // volumes root so the drive counts as mounted.
        SystemPaths paths = sandbox.paths();
        paths.home = qEnvironmentVariable(secondWriterHome);
        const QString theDrive = qEnvironmentVariable(secondWriterDrive);
        paths.volumesRoot = PathUtils::parentPath(theDrive);
        sandbox.system().setPaths(paths);
        sandbox.mountDrive(theDrive);
        LedgerService ledger;
        // Signals the parent that this writer is ready, then waits up to a minute for its "go"
        // file so that both writers start together.
        Sandbox::writeFile(paths.home + QStringLiteral("/second-ready"), "");
        ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(paths.home + QStringLiteral("/go")); },
                              60000));
        (void)recordAndWithdraw(ledger, qEnvironmentVariable(writerName), theDrive);
        // The child checks only its own writes; the parent checks every ledger.
        return;
    }
    sandbox.mountDrive(sandbox.drive());
    const QString otherHome = Sandbox::makeFolder(sandbox.root() + QStringLiteral("/Users/other"));
    // Turns names() output into a list of "name:status" strings, dropping the empty item that an
    // empty ledger would yield.
    const auto listed = [](const std::optional<Records> &records) {
        QStringList out = QString::fromStdString(names(records, true)).split(QLatin1Char(' '));
        out.removeAll(QString());
        return out;
    };
    // What recordAndWithdraw() keeps of `prefix`.
    const auto keptOf = [](const QString &prefix) {
        QStringList kept;
        for (int i = 0; i < 12; i += 2)
            kept.append(prefix + QString::number(i) +
                        (i % 4 == 0 ? QStringLiteral(":restored") : QStringLiteral(":active")));
        return kept;
    };
    const auto ledgerIn = [](const QString &home, const char *name) -> QString {
        return home + QStringLiteral("/.config/korvanthelix/") + QLatin1String(name);
    };
    // Another program writing as `prefix` from `home`, as the user `uid` (0: this one).
    const auto startWriter = [&](const QString &home, const QString &prefix, int uid) {
        QStringList environment = QProcessEnvironment::systemEnvironment().toStringList();
        environment << QLatin1String(secondWriterHome) + QLatin1Char('=') + home
                    << QLatin1String(secondWriterDrive) + QLatin1Char('=') + sandbox.drive()
                    << QLatin1String(writerName) + QLatin1Char('=') + prefix;
        QStringList arguments{
            QCoreApplication::applicationFilePath(),
            QStringLiteral("--gtest_filter=LedgerServiceTest.TwoWritersLoseNothing")};
        if (uid != 0) {
            ::chown(QFile::encodeName(home).constData(), uid_t(uid), gid_t(uid));
            arguments = QStringList{QStringLiteral("--reuid=%1").arg(uid),
                                    QStringLiteral("--regid=%1").arg(uid),
                                    QStringLiteral("--clear-groups"), QStringLiteral("--")} +
                        arguments;
        }
        // Without setpriv, takeFirst both picks the binary as the program and removes it from the
        // argument list.
        auto program = std::make_unique<Subprocess>(
            uid != 0 ? QStringLiteral("setpriv") : arguments.takeFirst(), arguments,
            SubprocessOptions{{}, environment, std::chrono::minutes(2)});
        EXPECT_TRUE(program->start());
        // Returns only after the child has written its ready marker, so the "go" files are written
        // to a process that is waiting for them.
        EXPECT_TRUE(waitUntil(
            [&] { return QFileInfo::exists(home + QStringLiteral("/second-ready")); }, 60000));
        return program;
    };
    // A child passes only if it exits successfully and gtest reports its one test passed;
    // otherwise its full output is shown.
    const auto passed = [](Subprocess &program) {
        const SubprocessResult result = program.waitForFinished();
        EXPECT_TRUE(result.succeeded() &&
                    result.outputText().contains(QLatin1String("[  PASSED  ] 1 test")))
            << QString(result.outputText() + result.errorText()).toStdString();
    };
    enum class Writers { oneProgram, twoPrograms, twoHomes, twoUsers };
    for (const Writers writers :
         {Writers::oneProgram, Writers::twoPrograms, Writers::twoHomes, Writers::twoUsers}) {
        const bool twoUsers = writers == Writers::twoUsers;
        // Two users also means two homes; only the first two modes share the sandbox's home.
        const bool twoHomes = writers == Writers::twoHomes || twoUsers;
        SCOPED_TRACE(writers == Writers::oneProgram    ? "one program"
                     : writers == Writers::twoPrograms ? "two programs"
                     : twoUsers                        ? "two users who keep their files private"
                                                       : "two homes");
        if (twoUsers && ::geteuid() != 0)
            continue; // only the administrator can be two other users
        const QString firstHome =
            twoUsers ? Sandbox::makeFolder(sandbox.root() + QStringLiteral("/Users/first"))
                     : sandbox.home();
        const QString secondHome = twoHomes ? otherHome : sandbox.home();
        // Clears the state every home may hold from an earlier mode: configuration, Library, and
        // the start markers.
        for (const QString &home : {sandbox.home(), firstHome, otherHome}) {
            QDir(home + QStringLiteral("/.config")).removeRecursively();
            QDir(home + QStringLiteral("/Library")).removeRecursively();
            QFile::remove(home + QStringLiteral("/go"));
            QFile::remove(home + QStringLiteral("/second-ready"));
        }
        QFile::remove(drive());
        // Each user's first lock and ledger on the drive are made with that user's umask.
        QFile::remove(sandbox.drive() + QStringLiteral("/.korvanthelix_ledger.lock"));
        // Other users must be able to traverse the sandbox's folders and write on the drive.
        if (twoUsers) {
            for (const QString &folder :
                 QStringList{sandbox.root(), sandbox.root() + QStringLiteral("/Users"),
                             sandbox.volumesRoot()})
                ::chmod(QFile::encodeName(folder).constData(), 0755);
            ::chmod(QFile::encodeName(sandbox.drive()).constData(), 0777);
        }
        // Two homes meet on a drive that holds a long history: each write of it lasts.
        QStringList history;
        // Only in the two-homes mode the drive starts with 3000 copied records, so every write of
        // its ledger is large and takes longer.
        if (writers == Writers::twoHomes) {
            Records old;
            for (int i = 0; i < 3000; ++i) {
                old.append(record(qPrintable(QStringLiteral("Old%1").arg(i)), "00", "copied"));
                history.append(old.last().appName + QStringLiteral(":copied"));
            }
            sandbox.writeFile(drive(), encode(old));
        }
        // first and second serve the writers that run in this process; either one may stay unused
        // in a mode.
        LedgerService first, second;
        QStringList kept = keptOf(QStringLiteral("First")),
                    secondKept = keptOf(QStringLiteral("Second"));
        std::unique_ptr<Subprocess> firstProgram, secondProgram;
        QFuture<QStringList> other, mine;
        // Outside the one-program mode the second writer runs as another process, as user 61002 in
        // the two-users mode.
        if (writers != Writers::oneProgram)
            secondProgram = startWriter(secondHome, QStringLiteral("Second"), twoUsers ? 61002 : 0);
        else
            other = QtConcurrent::run([&] {
                return recordAndWithdraw(second, QStringLiteral("Second"), sandbox.drive());
            });
        if (twoUsers)
            firstProgram = startWriter(firstHome, QStringLiteral("First"), 61001);
        else
            mine = QtConcurrent::run(
                [&] { return recordAndWithdraw(first, QStringLiteral("First"), sandbox.drive()); });
        // Writing both "go" files releases any waiting writer; the threads in this process never
        // wait for them.
        for (const QString &home : {firstHome, secondHome})
            Sandbox::writeFile(home + QStringLiteral("/go"), "");
        if (firstProgram) {
            passed(*firstProgram);
        } else {
            EXPECT_TRUE(waitFor(mine, 120000));
            EXPECT_EQ(mine.result(), kept);
        }
        if (secondProgram) {
            passed(*secondProgram);
        } else {
            EXPECT_TRUE(waitFor(other, 120000));
            EXPECT_EQ(other.result(), secondKept);
        }
        const QStringList everyone = kept + secondKept;

        // A fresh service reads the drive and this home, so it must list every kept record of both
        // writers plus the history.
        LedgerService after;
        QStringList shown = listed(after.records());
        QStringList expected = everyone + history;
        expected.sort();
        EXPECT_EQ(shown, expected);
        EXPECT_EQ(listed(decodeFile(drive())), expected);
        // With separate homes, each home ledger holds only its own writer's records; with one
        // home, it holds both.
        QStringList mineOnly = twoHomes ? kept : everyone;
        mineOnly.sort();
        EXPECT_EQ(listed(decodeFile(ledgerIn(firstHome, "migration_ledger.json"))), mineOnly);
        if (twoHomes) {
            QStringList theirs = secondKept;
            theirs.sort();
            EXPECT_EQ(listed(decodeFile(ledgerIn(otherHome, "migration_ledger.json"))), theirs);
        }
        if (twoUsers) {
            struct stat lock
            {};
            ASSERT_EQ(::stat(QFile::encodeName(sandbox.drive() +
                                               QStringLiteral("/.korvanthelix_ledger.lock"))
                                 .constData(),
                             &lock),
                      0);
            // The drive's lock file must be readable and writable by everyone, even though both
            // writers run with umask 077.
            EXPECT_EQ(lock.st_mode & 0777, 0666u) << "one lock for every user";
        }
        for (const QString &home : {firstHome, otherHome}) {
            // No withdrawal may be left owed, neither in the withdrawals file nor in the owed
            // folder.
            EXPECT_EQ(owedNames(ledgerIn(home, "withdrawn_migrations.json")), QStringList());
            EXPECT_FALSE(QFileInfo::exists(ledgerIn(home, "owed")) &&
                         !QDir(ledgerIn(home, "owed")).isEmpty())
                << "nothing owed";
        }
        ::chown(QFile::encodeName(otherHome).constData(), 0, 0);
    }
}

TEST_F(LedgerServiceTest, DeletePurgeAndClearRewriteOnlyTheHomeLedgers)
{
    const MigrationRecord a = record("A", "01"), onDrive = record("D", "03");
    // twin shares a's id but has another application path and status.
    MigrationRecord twin = record("A", "01", "copied"); // same id, another place
    twin.appOriginalPath = QStringLiteral("/Applications/Tools/A.app");
    const MigrationRecord sample = record("SampleApp", "02");
    sandbox.writeFile(local(), encode({a, twin, sample}));
    sandbox.writeFile(drive(), encode({onDrive}));
    LedgerService ledger;

    // Deleting an id that does not exist still rewrites the home ledger and the rebuild ledger
    // with the merged list; the drive's record D must not be copied into either.
    ledger.deleteRecord(QStringLiteral("no such id"));
    EXPECT_EQ(decodeFile(local()), Records({sample, twin, a})) << "no drive record copied";
    EXPECT_EQ(decodeFile(rebuild()), decodeFile(local()));
    // Another home takes the drive's record back: this one no longer lists it.
    sandbox.writeFile(drive(), encode({}));
    ledger.loadRecords();
    EXPECT_EQ(names(ledger.records(), true), "A:active A:copied SampleApp:active");
    sandbox.writeFile(drive(), encode({onDrive}));
    // Purging drops SampleApp from the home ledgers and leaves the real records A and twin.
    ledger.purgeTestRecords();
    EXPECT_EQ(names(decodeFile(rebuild()), true), "A:active A:copied");
    // Both a and twin carry this id; the expected empty home ledger shows that the delete removes
    // both.
    ledger.deleteRecord(a.id());
    EXPECT_EQ(names(decodeFile(local())), "");
    ledger.clearAllHistory();
    EXPECT_EQ(decodeFile(local()), Records());
    EXPECT_EQ(decodeFile(rebuild()), Records());
    // Clearing empties both home ledgers, yet the list still shows the drive's record.
    EXPECT_EQ(ledger.records(), Records{onDrive}) << "the drive keeps its copy";
}

// A removal from the history takes out what was listed when it was asked, and says what stays:
// what a connected drive's own ledger lists, which no removal changes, and nothing recorded
// since, even while the removal waited for another program of this home.
TEST_F(LedgerServiceTest, ARemovalSaysWhatStays)
{
    const MigrationRecord a = record("A", "01"), b = record("B", "02"),
                          sample = record("SampleApp", "03"), later = record("Later", "04");
    // Expected report of one removal: how many records left the history, which ones drives still
    // keep, and the names of those drives.
    struct Case
    {
        const char *name;
        std::function<HistoryRemoval(LedgerService &)> remove;
        int removed;
        std::string keptByDrives; // sorted
        QStringList keepingDrives;
        std::string onTheMac; // what the Mac's ledger lists afterwards, sorted
        // Another program of this home holds the lock when the removal is asked, records Later
        // meanwhile and lets go.
        bool recordedMeanwhile = false;
    };
    // Starting from home {A, B, SampleApp} and drive {A, SampleApp}: the drive's records stay
    // listed, so only B can count as removed.
    const Case cases[] = {
        {"DeleteAnEntryADriveLists",
         [&](LedgerService &l) { return l.deleteRecord(a.id()); },
         0,
         "A:active",
         {QStringLiteral("Drive")},
         "B:active SampleApp:active"},
        {"DeleteAnEntryOnlyTheMacLists",
         [&](LedgerService &l) { return l.deleteRecord(b.id()); },
         1,
         "",
         {},
         "A:active SampleApp:active"},
        {"Purge",
         [](LedgerService &l) { return l.purgeTestRecords(); },
         0,
         "SampleApp:active",
         {QStringLiteral("Drive")},
         "A:active B:active"},
        {"Clear",
         [](LedgerService &l) { return l.clearAllHistory(); },
         1,
         "A:active SampleApp:active",
         {QStringLiteral("Drive")},
         ""},
        {"ClearAskedBeforeARecord",
         [](LedgerService &l) { return l.clearAllHistory(); },
         1,
         "A:active SampleApp:active",
         {QStringLiteral("Drive")},
         "Later:active",
         true},
    };
    // This home's lock for its ledgers, taken below by another holder to make the removal wait.
    const QString lock = sandbox.home() + QStringLiteral("/.config/korvanthelix/ledgers.lock");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QDir(sandbox.home() + QStringLiteral("/.config")).removeRecursively();
        sandbox.writeFile(local(), encode({a, b, sample}));
        sandbox.writeFile(drive(), encode({a, sample}));
        LedgerService ledger;
        int holder = -1;
        // An exclusive flock held by this thread stands in for another program of the home that is
        // in the middle of a write.
        if (c.recordedMeanwhile) {
            holder =
                ::open(QFile::encodeName(lock).constData(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
            ASSERT_EQ(::flock(holder, LOCK_EX), 0);
        }
        // The removal runs on a pool thread and blocks on the lock until the holder lets go.
        QFuture<HistoryRemoval> removing = QtConcurrent::run([&] { return c.remove(ledger); });
        if (c.recordedMeanwhile) {
            // Gives the removal time to be asked and blocked before Later is added and the lock is
            // released by closing the descriptor.
            QThread::msleep(150);
            sandbox.writeFile(local(), encode({a, b, sample, later}));
            ::close(holder);
        }
        ASSERT_TRUE(waitFor(removing));
        const HistoryRemoval removal = removing.result();
        EXPECT_EQ(removal.removed, c.removed);
        EXPECT_EQ(names(removal.keptByDrives, true), c.keptByDrives);
        EXPECT_EQ(removal.keepingDrives, c.keepingDrives);
        // Each case expects that no record failed to be removed.
        EXPECT_EQ(removal.notRemoved, 0);
        EXPECT_EQ(names(decodeFile(local()), true), c.onTheMac);
        // Every removal leaves the drive ledger's bytes exactly as written.
        EXPECT_EQ(bytesOf(drive()), encode({a, sample})) << "the drive's ledger is left as it is";
    }
}

TEST_F(LedgerServiceTest, ADeleteKeepsWhatWasWrittenOrShownSinceTheLastLoad)
{
    const MigrationRecord a = record("A", "01"), b = record("B", "02");
    sandbox.writeFile(local(), encode({a, b}));
    sandbox.writeFile(drive(), encode({record("D", "04")}));
    LedgerService ledger;
    // Another thread appended a record whose reload has not reached the list yet, and the
    // drive was unplugged since the last load: its record is not the home's to keep.
    sandbox.writeFile(local(), encode({a, b, record("New", "03")}));
    QFile::remove(drive());
    ledger.deleteRecord(b.id());
    // The delete keeps New, which it reads from the home ledger, and drops D, which no connected
    // drive lists any longer.
    EXPECT_EQ(names(ledger.records(), true), "A:active New:active");
}

TEST(LedgerServiceRuleTest, TestRecords)
{
    // Each tuple is name, original path, drive target (empty for none) and whether isRealRecord
    // must accept it; the cases mark names and folders that flag a test record, in any letter
    // case.
    const std::tuple<const char *, const char *, const char *, bool> cases[] = {
        {"Editor", "/Applications/Editor.app", "/Volumes/D/Editor.app", true},
        {"My SampleApp", "/Applications/S.app", "", false},
        {"TESTAPP 2", "/Applications/T.app", "", false},
        {"Test App", "/Applications/Test App.app", "", true},
        {"Editor", "/private/var/x/Editor.app", "", false},
        {"Editor", "/Var/Folders/ab/Editor.app", "", false},
        {"Editor", "/Applications/tmp/Editor.app", "", false}, // a plain substring test
        {"Editor", "/Applications/tmpl/Editor.app", "", true},
        {"Editor", "/Applications/Editor.app", "/TMP/Editor.app", false},
        {"Editor", "/Applications/Editor.app", "/private/var/Editor.app", true},
    };
    for (const auto &[name, path, target, real] : cases) {
        const MigrationRecord r(QStringLiteral("t"), QString::fromLatin1(name), std::nullopt,
                                std::nullopt, QString::fromLatin1(path),
                                *target ? std::optional(QString::fromLatin1(target)) : std::nullopt,
                                true, QStringLiteral("active"), {});
        EXPECT_EQ(LedgerService::isRealRecord(r), real) << name << " " << path << " " << target;
    }
}

} // namespace
