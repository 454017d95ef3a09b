#include "services/LedgerService.h"

#include "base/OperationError.h"
#include "base/PathUtils.h"
#include "base/Subprocess.h"
#include "base/Uuid.h"
#include "services/AppLogger.h"
#include "services/FileLock.h"
#include "services/LedgerFixture.h"
#include "support/StandInDrive.h"
#include "support/StoppedHolder.h"
#include "support/Wait.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QProcessEnvironment>
#include <QThread>
#include <QtConcurrent>
#include <algorithm>
#include <iostream>

namespace {

using namespace LedgerTesting;

class LedgerOwedTest : public LedgerFixture
{};

// Another program holds a lock and does not let go: every change gives up within the wait limit
// with one clear message (or, for the drive's ledger of an offload, says that ledger did not
// take the record), the settling leaves what is owed for later, and nothing that only reads
// waits at all, not even behind a worker of its own program that waits.
TEST_F(LedgerOwedTest, NoWriterWaitsLongerThanTheLimit)
{
    const MigrationRecord kept = record("Kept", "01"), owed = record("W", "02"),
                          next = record("Next", "03");
    const QUrl driveUrl = QUrl::fromLocalFile(sandbox.drive());
    const std::string busy = FileLock::busyMessage().toStdString();
    struct Case
    {
        const char *name;
        bool driveLocked; // else the home folder's lock
        std::function<std::string(LedgerService &)> operation;
        std::string outcome; // "busy": the busy message thrown
        QStringList owedAfter = {QStringLiteral("W")};
        // The history at once, while the holder still holds; then, with the holder gone, what
        // both ledgers say once the next scan settled (unless nothing).
        std::string shown = "Kept:active";
        std::optional<std::string> settled = std::nullopt;
        // Done while the operation waits, by the program that holds the lock.
        std::function<void()> meanwhile = {};
    };
    const auto done = [](std::function<void(LedgerService &)> operation) {
        return [operation](LedgerService &l) {
            operation(l);
            return std::string("done");
        };
    };
    const auto status = [&](LedgerService &l) {
        return std::string(l.updateRecordStatus(kept.appOriginalPath, QStringLiteral("restored"),
                                                std::nullopt, driveUrl)
                               ? "owed"
                               : "done");
    };
    const auto remember = done([&](LedgerService &l) { l.rememberWithdrawal(kept, driveUrl); });
    const auto recordNext = [&](LedgerService &l) {
        return l.recordMigration(next, driveUrl).value_or(QStringLiteral("recorded")).toStdString();
    };
    const auto withdraw = [&](LedgerService &l) {
        return std::string(
            l.withdrawMigration(kept, driveUrl, FileSystemIdentity::of(sandbox.drive()))
                ? "withdrawn"
                : "owed");
    };
    const auto settle = [&](LedgerService &l) {
        l.settleOwedChanges();
        return owedNames(withdrawals()).join(QLatin1Char(' ')).toStdString();
    };
    // A record owed to the drive, then restored before the drive took it.
    const auto recordThenRestore = [&](LedgerService &l) {
        (void)l.recordMigration(next, driveUrl);
        return l
            .updateRecordStatus(next.appOriginalPath, QStringLiteral("restored"), std::nullopt,
                                driveUrl)
            .value_or(QStringLiteral("nothing owed"))
            .toStdString();
    };
    const Case cases[] = {
        {"Record", false, recordNext, "busy"},
        // The holder's settling took the record owed and gave it to the Mac's ledger, then kept
        // the lock past the wait: the record the offload did not get is not left in force.
        {"RecordGivenByTheHoldersSettling",
         false,
         recordNext,
         "busy",
         {QStringLiteral("W")},
         "Kept:active",
         "Kept:active",
         [&] { sandbox.writeFile(local(), encode(decodeFile(local()).value() + Records{next})); }},
        // Owed before the wait: once the holder is gone, the settling takes it out of both.
        {"Withdraw", false, withdraw, "busy", {QStringLiteral("W")}, "", ""},
        {"RememberWithdrawal", false, remember, "done", {QStringLiteral("W")}, ""},
        {"Status", false, status, "owed", {QStringLiteral("W")}, "Kept:restored", "Kept:restored"},
        {"Delete", false, done([](LedgerService &l) { l.deleteRecord(QStringLiteral("x")); }),
         "busy"},
        {"Purge", false, done([](LedgerService &l) { l.purgeTestRecords(); }), "busy"},
        {"Clear", false, done([](LedgerService &l) { l.clearAllHistory(); }), "busy"},
        {"Settle", false, settle, "W"},
        {"RecordOnALockedDrive",
         true,
         recordNext,
         "another Korvanthelix window is saving the migration history",
         {QStringLiteral("W")},
         "Kept:active Next:active",
         "Kept:active Next:active"},
        {"WithdrawOnALockedDrive",
         true,
         withdraw,
         "owed",
         {QStringLiteral("W"), QStringLiteral("Kept")},
         ""},
        {"StatusOnALockedDrive",
         true,
         status,
         "owed",
         {QStringLiteral("W")},
         "Kept:restored",
         "Kept:restored"},
        {"SettleOnALockedDrive", true, settle, "W"},
        // The drive is given the record as the Mac's ledger has it by then, never as it was
        // first written.
        {"RestoreOfARecordOwedToALockedDrive",
         true,
         recordThenRestore,
         "The drive's own ledger could not take it yet; the drive 'Drive' will be updated when it "
         "is next free.",
         {QStringLiteral("W")},
         "Kept:active Next:restored",
         "Kept:active Next:restored"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        startAfresh();
        LedgerService ledger;
        ledger.setWriterWaitLimit(std::chrono::milliseconds(500));
        ledger.recordMigration(kept, driveUrl);
        ledger.recordMigration(owed, driveUrl);
        EXPECT_FALSE(ledger.withdrawMigration(owed, driveUrl, std::nullopt));
        const QByteArray drive = bytesOf(this->drive());
        StoppedHolder holder(
            c.driveLocked ? sandbox.drive() + QStringLiteral("/.korvanthelix_ledger.lock")
                          : sandbox.home() + QStringLiteral("/.config/korvanthelix/ledgers.lock"));
        ASSERT_TRUE(holder.holding());
        QFuture<std::string> running = QtConcurrent::run([&] {
            try {
                return c.operation(ledger);
            } catch (const OperationError &error) {
                return error.message().toStdString() == busy ? std::string("busy")
                                                             : error.message().toStdString();
            }
        });
        // Once the worker waits, the list is read again at once, by this thread as by the
        // window's.
        QThread::msleep(150);
        if (c.meanwhile)
            c.meanwhile();
        QElapsedTimer clock;
        clock.start();
        ledger.loadRecords();
        EXPECT_LT(clock.elapsed(), 300);
        EXPECT_TRUE(waitFor(running, 5000));
        EXPECT_EQ(names(ledger.records()), c.shown);
        holder.release();
        EXPECT_EQ(running.result(), c.outcome);
        if (c.driveLocked) {
            EXPECT_EQ(bytesOf(this->drive()), drive) << "the drive's ledger was not written";
        }
        EXPECT_EQ(owedNames(withdrawals()), c.owedAfter);
        if (c.settled) {
            ledger.settleOwedChanges();
            EXPECT_EQ(names(decodeFile(this->drive())), *c.settled);
            EXPECT_EQ(names(decodeFile(local())), *c.settled);
        }
    }
}

const char *const cutShortRow = "KORVANTHELIX_CUT_SHORT_ROW";
const char *const cutShortHome = "KORVANTHELIX_CUT_SHORT_HOME";
const char *const cutShortDrive = "KORVANTHELIX_CUT_SHORT_DRIVE";

// The names of the owed changes' files, which say their kinds; none of a file still being
// written.
QStringList owedFiles(const QString &home)
{
    return QDir(home + QStringLiteral("/.config/korvanthelix/owed"))
        .entryList({QStringLiteral("*.json")}, QDir::Files);
}

// Two drives of one name, mounted in turn at one place: a change owed to the first reaches the
// first alone, wherever it waits, and the second, which lists another Mac's record of the same
// application (or, its ledger copied from the first, the very record withdrawn), is left as it
// is. So is a change owed before drives were told apart, which goes only where its record is
// listed already. A change owed to the id kept on the first while its UUID was not told reaches
// it once its UUID is.
TEST_F(LedgerOwedTest, AChangeOwedToADriveReachesThatDriveAlone)
{
    const MigrationRecord kept = record("Kept", "01"), next = record("Next", "03"),
                          othersKept = record("Kept", "40"), othersNext = record("Next", "41");
    const QString place = sandbox.drive();
    const QUrl placeUrl = QUrl::fromLocalFile(place);
    enum class Owe {
        record,         // its drive's ledger busy as the record is written
        statusGone,     // its drive gone as a restore records the status
        legacyRecord,   // an owed record of an earlier version, restored since on the Mac
        legacyStatus,   // an owed status of an earlier version
        withdrawal,     // its drive's ledger busy as the record is withdrawn
        withdrawalGone, // its drive gone as the record is withdrawn
    };
    struct Case
    {
        const char *name;
        bool standIn; // two stand-in drives without UUIDs; else two with UUIDs of their own
        Owe owe;
        std::string firstAfter; // what the first drive's ledger says once it is back
        // The first tells no UUID until it is mounted again: it keeps an id of its own meanwhile.
        bool uuidLater = false;
    };
    const Case cases[] = {
        {"ARecordOnDrivesWithoutUuids", true, Owe::record, "Kept:active Next:active"},
        {"AStatusOnDrivesWithoutUuids", true, Owe::statusGone, "Kept:restored"},
        {"ARecordOnDrivesWithUuids", false, Owe::record, "Kept:active Next:active"},
        {"AStatusOnDrivesWithUuids", false, Owe::statusGone, "Kept:restored"},
        {"ARecordOwedByAnEarlierVersion", false, Owe::legacyRecord, "Kept:restored"},
        {"AStatusOwedByAnEarlierVersion", false, Owe::legacyStatus, "Kept:restored"},
        {"ARecordOwedToTheIdKeptBeforeItsUuid", false, Owe::record, "Kept:active Next:active",
         true},
        {"AStatusOwedToTheIdKeptBeforeItsUuid", false, Owe::statusGone, "Kept:restored", true},
        {"AWithdrawalOnDrivesWithoutUuids", true, Owe::withdrawal, ""},
        {"AWithdrawalOnDrivesWithUuids", false, Owe::withdrawal, ""},
        {"AWithdrawalWithItsDriveGone", false, Owe::withdrawalGone, ""},
    };
    const QString first = sandbox.path(QStringLiteral("first")),
                  second = sandbox.path(QStringLiteral("second"));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        startAfresh();
        for (const QString &folder : {first, second})
            QDir(folder).removeRecursively();
        const QByteArray secondLedger =
            encode({c.owe == Owe::withdrawal || c.owe == Owe::withdrawalGone ? kept : othersKept,
                    othersNext});
        Sandbox::writeFile(second + QStringLiteral("/.korvanthelix_ledger.json"), secondLedger);
        Sandbox::makeFolder(first);
        // Mounts `source` at the place: a stand-in drive, or the folder itself moved there.
        std::optional<StandInDrive> standIn;
        bool uuidTold = !c.uuidLater;
        const auto mount = [&](const QString &source) {
            if (c.standIn) {
#ifdef KORVANTHELIX_STAND_IN_DRIVE
                standIn.emplace(QStringLiteral(KORVANTHELIX_STAND_IN_DRIVE), source, place,
                                StandInDrive::Kind::hangs);
                return standIn->ready();
#else
                return false;
#endif
            }
            QDir(place).removeRecursively();
            sandbox.mountDrive(place, source != first || uuidTold
                                          ? std::optional(QStringLiteral("UUID-OF-") +
                                                          PathUtils::lastComponent(source))
                                          : std::nullopt);
            uuidTold = uuidTold || source == first;
            return QDir().rename(source, place);
        };
        const auto unmount = [&](const QString &source) {
            if (c.standIn)
                standIn.reset();
            else
                QDir().rename(place, source);
            Sandbox::makeFolder(place);
            sandbox.mountDrive(place);
        };
        if (!mount(first)) {
            // Rows of drives with UUIDs of their own need no mount.
            std::cout << c.name << ": a stand-in drive cannot be mounted here\n";
            continue;
        }
        const QString firstLedger = place + QStringLiteral("/.korvanthelix_ledger.json");
        LedgerService ledger;
        ledger.setWriterWaitLimit(std::chrono::milliseconds(300));
        (void)ledger.recordMigration(kept, placeUrl);
        const auto owedBefore = [&](const char *kind, const MigrationRecord &r) {
            // As an earlier version saved it: by the drive's folder alone.
            Sandbox::writeFile(
                sandbox.home() + QStringLiteral("/.config/korvanthelix/owed/") +
                    QLatin1String(kind) + QStringLiteral("-earlier.json"),
                QJsonDocument(QJsonObject{{QStringLiteral("kind"), QLatin1String(kind)},
                                          {QStringLiteral("record"), r.toJson()},
                                          {QStringLiteral("ledger_folders"), QJsonArray{place}}})
                    .toJson());
        };
        MigrationRecord restored = kept;
        restored.status = QStringLiteral("restored");
        switch (c.owe) {
        case Owe::record: {
            StoppedHolder holder(place + QStringLiteral("/.korvanthelix_ledger.lock"));
            ASSERT_TRUE(holder.holding());
            EXPECT_TRUE(ledger.recordMigration(next, placeUrl));
            break;
        }
        case Owe::statusGone: {
            const std::optional<LedgerFiles::LedgerDrive> drive =
                LedgerService::identifyDrive(place);
            ASSERT_TRUE(drive);
            unmount(first);
            EXPECT_EQ(ledger.updateRecordStatus(kept.appOriginalPath, QStringLiteral("restored"),
                                                std::nullopt, placeUrl, {}, drive),
                      QStringLiteral("The drive's own ledger could not take it yet; the drive "
                                     "'Drive' will be updated when it is next connected."));
            ASSERT_TRUE(mount(first));
            break;
        }
        case Owe::legacyRecord:
            Sandbox::writeFile(local(), encode({restored}));
            owedBefore("append", kept);
            break;
        case Owe::legacyStatus:
            Sandbox::writeFile(local(), encode({restored}));
            owedBefore("status", restored);
            break;
        case Owe::withdrawalGone: {
            // Addressed to the drive identified before it went, not to what stands there now.
            const std::optional<LedgerFiles::LedgerDrive> drive =
                LedgerService::identifyDrive(place);
            const std::optional<FileSystemIdentity> fileSystem = FileSystemIdentity::of(place);
            ASSERT_TRUE(drive);
            unmount(first);
            EXPECT_FALSE(ledger.withdrawMigration(kept, placeUrl, fileSystem, drive));
            ASSERT_TRUE(mount(first));
            break;
        }
        case Owe::withdrawal: {
            StoppedHolder holder(place + QStringLiteral("/.korvanthelix_ledger.lock"));
            ASSERT_TRUE(holder.holding());
            EXPECT_FALSE(ledger.withdrawMigration(kept, placeUrl, FileSystemIdentity::of(place)));
            break;
        }
        }
        const QStringList owed = owedFiles(sandbox.home());
        const QStringList withdrawn = owedNames(withdrawals());
        ASSERT_FALSE(owed.isEmpty() && withdrawn.isEmpty());
        // The other drive of that name stands at the place: it is given nothing, and nothing
        // is forgotten for it.
        unmount(first);
        ASSERT_TRUE(mount(second));
        const auto toldOwed = [] {
            return AppLogger::shared().readRecentLines(2000).count(
                QStringLiteral("Ledger changes still owed after this settling: "));
        };
        const qsizetype toldBefore = toldOwed();
        ledger.settleOwedChanges();
        // What waits is told once, with the place it waits for.
        EXPECT_EQ(toldOwed(), toldBefore + 1);
        EXPECT_TRUE(AppLogger::shared().readRecentLines(2).contains(QLatin1Char('\'') + place));
        EXPECT_EQ(bytesOf(firstLedger), secondLedger);
        EXPECT_EQ(owedFiles(sandbox.home()), owed);
        EXPECT_EQ(owedNames(withdrawals()), withdrawn);
        unmount(second);
        ASSERT_TRUE(mount(first));
        ledger.settleOwedChanges();
        EXPECT_EQ(names(decodeFile(firstLedger)), c.firstAfter);
        EXPECT_EQ(owedFiles(sandbox.home()), QStringList());
        EXPECT_EQ(owedNames(withdrawals()), QStringList());
        unmount(first);
        // The withdrawal done, the other drive, its ledger copied from the first, brings the
        // record back into force nowhere.
        if (c.owe == Owe::withdrawal || c.owe == Owe::withdrawalGone) {
            ASSERT_TRUE(mount(second));
            ledger.settleOwedChanges();
            ledger.loadRecords();
            EXPECT_EQ(names(ledger.records()), "Next:active");
            EXPECT_EQ(bytesOf(firstLedger), secondLedger);
            unmount(second);
        }
    }
}

// What a change owed to a drive waits for, where another drive, or maybe its own, stands at its
// place: one whose answers cannot be matched with the place's id is not called another.
TEST_F(LedgerOwedTest, ThePlaceOfADriveGoneSaysWhatStandsThere)
{
    const QString ownUuid = QStringLiteral("uuid:") + newUuidText();
    const QString keptElsewhere = QStringLiteral("kept:") + newUuidText();
    struct Case
    {
        const char *name;
        const QString &addressedTo;
        std::optional<QString> uuid; // of the drive at the place
        bool uuidAnswered;
        bool keepsAnId; // the drive at the place keeps an id of its own
        const char *why;
    };
    const Case cases[] = {
        {"ItsUuidCannotBeReadNow", ownUuid, std::nullopt, false, true,
         "the drive in its place cannot be told apart now"},
        {"ItsDriverGivesNoUuid", ownUuid, std::nullopt, true, false,
         "the drive in its place cannot be told apart now"},
        {"AnotherUuid", ownUuid, newUuidText(), true, false,
         "another drive is connected in its place"},
        {"AnotherKeptId", keptElsewhere, std::nullopt, true, true,
         "another drive is connected in its place"},
    };
    const QString idFile = sandbox.drive() + QStringLiteral("/.korvanthelix_drive_id");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        startAfresh();
        QFile::remove(idFile);
        if (c.keepsAnId)
            Sandbox::writeFile(idFile, newUuidText().toUtf8());
        sandbox.mountDrive(sandbox.drive(), c.uuid, c.uuidAnswered);
        const LedgerFiles::PlaceNow now =
            LedgerFiles::locate({sandbox.drive(), c.addressedTo, QString()});
        EXPECT_EQ(now.folder, std::nullopt);
        EXPECT_EQ(now.why, QString::fromUtf8(c.why));
    }
    QFile::remove(idFile);
}

// A drive that cannot be told from another of its name is given no record later, as nothing
// could prove a ledger there its own: no record is owed to it, none is promised, and the words
// say why. No id is made on a drive whose UUID could not be asked for, which may have one.
TEST_F(LedgerOwedTest, ADriveThatCannotBeToldApartIsPromisedNothing)
{
    const MigrationRecord next = record("Next", "03");
    struct Case
    {
        const char *name;
        std::function<QString()> mount; // the folder of the drive ledger
        const char *why;
    };
    const Case cases[] = {
        {"ItsUuidCannotBeAskedFor",
         [&] {
             sandbox.mountDrive(sandbox.drive(), std::nullopt, false);
             return sandbox.drive();
         },
         "its UUID could not be asked for now, and it keeps no id of its own"},
        {"ItHasNoUuidOutsideTheVolumesFolder",
         [&] {
             const QString folder = Sandbox::makeFolder(sandbox.path(QStringLiteral("Elsewhere")));
             sandbox.mountDrive(folder);
             return folder;
         },
         "it has no UUID, and lies outside the volumes folder, where no id of its own is kept"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        startAfresh();
        const QString folder = c.mount();
        const QString driveLedger = folder + QStringLiteral("/.korvanthelix_ledger.json");
        const QByteArray before = bytesOf(driveLedger);
        LedgerService ledger;
        ledger.setWriterWaitLimit(std::chrono::milliseconds(300));
        QString never;
        {
            StoppedHolder holder(folder + QStringLiteral("/.korvanthelix_ledger.lock"));
            ASSERT_TRUE(holder.holding());
            EXPECT_TRUE(ledger.recordMigration(next, QUrl::fromLocalFile(folder), &never));
        }
        EXPECT_EQ(never, QString::fromUtf8(c.why));
        EXPECT_TRUE(AppLogger::shared().readRecentLines(20).contains(
            QStringLiteral("It is not added there later: the drive cannot be told from another of "
                           "its name (") +
            never + QStringLiteral("), so only the Mac's ledger keeps it.")));
        EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("/.korvanthelix_drive_id")));
        EXPECT_EQ(owedFiles(sandbox.home()), QStringList());
        ledger.settleOwedChanges();
        EXPECT_EQ(bytesOf(driveLedger), before);
        EXPECT_EQ(names(decodeFile(local())), "Next:active");
    }
}

// A program that ends, killed, while its change waits for a lock another program holds: the
// change was owed before the wait, so the next start's settling does it. A record cut short so
// and then withdrawn, as when its move is undone, stays withdrawn.
TEST_F(LedgerOwedTest, AChangeCutShortWhileItWaitsIsOwed)
{
    const bool child = qEnvironmentVariableIsSet(cutShortRow);
    const QString home = child ? qEnvironmentVariable(cutShortHome) : sandbox.home();
    const QString theDrive = child ? qEnvironmentVariable(cutShortDrive) : sandbox.drive();
    const QUrl driveUrl = QUrl::fromLocalFile(theDrive);
    const MigrationRecord kept = record("Kept", "01"), next = record("Next", "03");
    struct Case
    {
        const char *name;
        bool driveLocked; // else the home folder's lock
        std::function<void(LedgerService &)> operation;
        // The program waits for the lock by now.
        std::function<bool()> waiting;
        std::string settled; // what both ledgers say once the next start settled
        // Done by the next start before it settles, the holder still holding.
        std::function<void(LedgerService &, StoppedHolder &)> then = {};
        // Its drive cannot be told from another of its name: the drive ledger says `driveSettled`.
        bool untellable = false;
        std::string driveSettled = {};
    };
    const auto owes = [home](const char *kind) {
        return [home, kind] {
            const QStringList files = owedFiles(home);
            return std::any_of(files.cbegin(), files.cend(), [kind](const QString &file) {
                return file.startsWith(QLatin1String(kind));
            });
        };
    };
    const auto withdrawNext = [&](bool busy) {
        return [&, busy](LedgerService &l, StoppedHolder &holder) {
            holder.release();
            std::optional<StoppedHolder> mac;
            if (busy)
                mac.emplace(home + QStringLiteral("/.config/korvanthelix/ledgers.lock"));
            l.setWriterWaitLimit(std::chrono::milliseconds(200));
            try {
                (void)l.withdrawMigration(next, driveUrl, FileSystemIdentity::of(theDrive));
            } catch (const OperationError &) {
                EXPECT_TRUE(busy);
            }
        };
    };
    const Case cases[] = {
        {"ARecordWaitingForTheMacThenWithdrawn", false,
         [&](LedgerService &l) { (void)l.recordMigration(next, driveUrl); }, owes("append"),
         "Kept:active", withdrawNext(false)},
        {"ARecordWaitingForTheDriveThenWithdrawnWhileTheMacsLedgerIsBusy", true,
         [&](LedgerService &l) { (void)l.recordMigration(next, driveUrl); },
         [&] { return decodeFile(local()).value_or(Records()).contains(next); }, "Kept:active",
         withdrawNext(true)},
        {"ARecordWaitingForTheDrive", true,
         [&](LedgerService &l) { (void)l.recordMigration(next, driveUrl); },
         [&] { return decodeFile(local()).value_or(Records()).contains(next); },
         "Kept:active Next:active"},
        {"ARecordWaitingForTheMac", false,
         [&](LedgerService &l) { (void)l.recordMigration(next, driveUrl); }, owes("append"),
         "Kept:active Next:active"},
        {"ARecordWaitingForTheMacOnADriveNotToldApart",
         false,
         [&](LedgerService &l) { (void)l.recordMigration(next, driveUrl); },
         owes("append"),
         "Kept:active Next:active",
         {},
         true,
         "Kept:active"},
        {"AWithdrawalWaitingForTheMac", false,
         [&](LedgerService &l) {
             (void)l.withdrawMigration(kept, driveUrl, FileSystemIdentity::of(theDrive));
         },
         owes("withdrawal"), ""},
    };
    if (child) {
        SystemPaths paths = sandbox.paths();
        paths.home = home;
        paths.volumesRoot = PathUtils::parentPath(theDrive);
        sandbox.system().setPaths(paths);
        LedgerService ledger;
        ledger.setWriterWaitLimit(std::chrono::minutes(2));
        for (const Case &c : cases) {
            if (qEnvironmentVariable(cutShortRow) != QLatin1String(c.name))
                continue;
            sandbox.mountDrive(theDrive, std::nullopt, !c.untellable);
            c.operation(ledger);
        }
        return;
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        startAfresh();
        if (c.untellable)
            QFile::remove(sandbox.drive() + QStringLiteral("/.korvanthelix_drive_id"));
        sandbox.mountDrive(sandbox.drive(), std::nullopt, !c.untellable);
        {
            LedgerService ledger;
            ledger.recordMigration(kept, driveUrl);
        }
        StoppedHolder holder(
            c.driveLocked ? sandbox.drive() + QStringLiteral("/.korvanthelix_ledger.lock")
                          : sandbox.home() + QStringLiteral("/.config/korvanthelix/ledgers.lock"));
        ASSERT_TRUE(holder.holding());
        QStringList environment = QProcessEnvironment::systemEnvironment().toStringList();
        environment << QLatin1String(cutShortRow) + QLatin1Char('=') + QLatin1String(c.name)
                    << QLatin1String(cutShortHome) + QLatin1Char('=') + sandbox.home()
                    << QLatin1String(cutShortDrive) + QLatin1Char('=') + sandbox.drive();
        Subprocess program(
            QCoreApplication::applicationFilePath(),
            {QStringLiteral("--gtest_filter=LedgerOwedTest.AChangeCutShortWhileItWaitsIsOwed")},
            SubprocessOptions{{}, environment, std::chrono::minutes(2)});
        ASSERT_TRUE(program.start());
        EXPECT_TRUE(waitUntil(c.waiting, 20000));
        // Killed as it waits: it neither ends its wait nor says anything.
        program.terminate();
        (void)program.waitForFinished();

        // What a save cut short leaves in the owed folder goes with the next settling.
        const QString stray = sandbox.home() + QStringLiteral("/.config/korvanthelix/owed/") +
                              QStringLiteral("status-0.json.saving-") + newUuidText();
        Sandbox::writeFile(stray, "{");
        LedgerService again;
        if (c.then)
            c.then(again, holder);
        holder.release();
        again.settleOwedChanges();
        again.settleOwedChanges();

        EXPECT_EQ(names(decodeFile(drive())), c.untellable ? c.driveSettled : c.settled);
        EXPECT_EQ(names(decodeFile(local())), c.settled);
        // Given up at the settling, and told as a record made now is.
        if (c.untellable) {
            EXPECT_TRUE(AppLogger::shared().readRecentLines(50).contains(
                QStringLiteral("so only this Mac knows of it.")));
        }
        EXPECT_EQ(names(again.records(), true), c.settled);
        EXPECT_EQ(owedFiles(sandbox.home()), QStringList());
        EXPECT_FALSE(QFileInfo::exists(stray));
    }
}

} // namespace
