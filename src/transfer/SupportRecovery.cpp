/*
 * Puts back the Application Support folders that an interrupted offload moved aside under a
 * ".offload-rollback-" name, once an application is restored. find lists such entries in the
 * user's and the system's Application Support folders when the place they came from matches the
 * record's names and is not already one of the record's support folders. putBack groups those
 * entries by place and moves a copy back only when it is the single copy and its place is empty.
 * For each folder left aside, any copy of it found on the drive is written to the ledger as a
 * record of its own, and the whole outcome is thrown as one error.
 */
#include "transfer/SupportRecovery.h"

#include "base/OperationError.h"
#include "base/PathUtils.h"
#include "base/Uuid.h"
#include "platform/System.h"
#include "services/AppLogger.h"
#include "services/FileLock.h"
#include "services/LedgerFiles.h"
#include "services/LedgerService.h"
#include "services/PrivilegeHelper.h"
#include "services/RecordRule.h"
#include "transfer/DriveLayout.h"
#include "transfer/RecordRestore.h"
#include "transfer/RestorePaths.h"

#include <QDir>
#include <QMap>
#include <QSet>

namespace SupportRecovery {

namespace {

// Entries are split at the last occurrence of this marker, so a name that itself contains the
// marker still splits just before the UUID.
const QLatin1String marker(".offload-rollback-");

// The place `name` (".<name>.offload-rollback-<UUID>") was moved away from, in `root`; empty
// for any other name.
QString placeOf(const QString &root, const QString &name)
{
    const qsizetype at = name.lastIndexOf(marker);
    // Needs a leading dot, at least one character between it and the marker, and UUID text after
    // the marker. For ".Foo.offload-rollback-<UUID>" the marker is at 4, so the place is "Foo"
    // (mid(1, 3)); ".offload-rollback-<UUID>" has it at 0 and is rejected.
    if (!name.startsWith(QLatin1Char('.')) || at <= 1 || !isUuidText(name.mid(at + marker.size())))
        return {};
    return PathUtils::join(root, name.mid(1, at - 1));
}

// The offload's copy on the drive of the folder that stood at `place`: in the Application
// Support folder of the target, else of a folder holding the record's drive copy.
std::optional<QString> driveCopyOf(const QString &place, const MigrationRecord &record,
                                   const std::optional<QUrl> &targetVolumeURL)
{
    QStringList supportRoots;
    if (targetVolumeURL)
        supportRoots.append(DriveLayout::supportRoot(*targetVolumeURL).toLocalFile());
    if (record.appTargetPath) {
        for (const QUrl &folder : RestorePaths::driveLedgerFolders(*record.appTargetPath))
            supportRoots.append(DriveLayout::supportRoot(folder).toLocalFile());
    }
    // The target's folder is tried first, and the first entry found there wins. That entry must
    // exist without following a link and must lie in a drive support folder.
    for (const QString &root : std::as_const(supportRoots)) {
        const QString copy = PathUtils::join(root, PathUtils::lastComponent(place));
        if (PathUtils::existsNoFollow(copy) && RestorePaths::liesInDriveSupportFolder(copy))
            return copy;
    }
    return std::nullopt;
}

// Records the drive's copy of a folder that stayed aside, in force as a restore that brought
// the application alone back records what stayed on the drive. Returns what the error adds.
QString recordDriveCopy(LedgerService &ledger, const MigrationRecord &record, const QString &place,
                        const std::optional<QUrl> &targetVolumeURL)
{
    // When no drive copy is found there is nothing to record, and nothing is added to the message.
    const std::optional<QString> copy = driveCopyOf(place, record, targetVolumeURL);
    if (!copy)
        return {};
    // Records merge by place and time: it must share the second of no record of the
    // application, the one it follows included.
    const QString stamp =
        LedgerFiles::timestampAfter(record.appOriginalPath, {record},
                                    ledger.timestampFor(record.appOriginalPath, targetVolumeURL));
    const QString name = PathUtils::lastComponent(place);
    // The record names the application by its original place, with no drive place for the
    // application itself and the kept folder as its only support folder.
    const MigrationRecord pending(stamp, record.appName, record.bundleId, record.version,
                                  record.appOriginalPath, std::nullopt, true,
                                  MigrationStatus::active(),
                                  {SupportFolderRecord(place, *copy, name, false)});
    // A record the rule rejects is not written and adds no text, just as if no copy had been
    // found.
    if (!RecordRule::check(pending).ok)
        return {};
    try {
        (void)ledger.recordMigration(pending, targetVolumeURL);
    } catch (const OperationError &failure) {
        return QStringLiteral(" Its copy on the drive, '") + *copy +
               QStringLiteral("', could not be recorded: ") + FileLock::reasonOf(failure) +
               QLatin1Char('.');
    }
    return QStringLiteral(" Its copy on the drive, '") + *copy +
           QStringLiteral("', stays recorded: restore '") + record.appName +
           QStringLiteral("' again to bring that back in its place.");
}

} // namespace

QList<SetAside> find(const MigrationRecord &record)
{
    // Matching ignores case and uses the application's name, that name with its spaces removed
    // ("My App" gives "myapp"), and the trimmed bundle identifier when there is one.
    QSet<QString> names = {record.appName.toLower(),
                           QString(record.appName).remove(QLatin1Char(' ')).toLower()};
    if (record.bundleId && !record.bundleId->trimmed().isEmpty())
        names.insert(record.bundleId->trimmed().toLower());
    QSet<QString> recorded;
    // Places the record already holds are compared by standardized path and skipped, so a folder
    // the ledger tracks is never put back from a set-aside copy.
    for (const SupportFolderRecord &folder : record.supportFolders)
        recorded.insert(PathUtils::standardized(folder.source));
    const SystemPaths &paths = System::current().paths();
    QList<SetAside> found;
    for (const QString &root : {paths.userSupport, paths.systemSupport}) {
        // Hidden entries must be listed, because every set-aside name starts with a dot.
        const QStringList entries = QDir(root).entryList(
            QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
        for (const QString &entry : entries) {
            const QString place = placeOf(root, entry);
            // Entries without the marker and a UUID give an empty place and are skipped here.
            if (place.isEmpty() || recorded.contains(PathUtils::standardized(place)) ||
                !names.contains(PathUtils::lastComponent(place).toLower()))
                continue;
            found.append({place, PathUtils::join(root, entry)});
        }
    }
    return found;
}

QStringList putBack(LedgerService &ledger, const MigrationRecord &record,
                    const std::optional<QUrl> &targetVolumeURL, const QStringList &notes)
{
    const QList<SetAside> found = find(record);
    // Two copies set aside from the same place land in one list, and QMap hands the places back in
    // sorted order.
    QMap<QString, QStringList> copiesOf;
    for (const SetAside &item : found)
        copiesOf[item.place].append(item.copy);
    QStringList back, stayed;
    for (auto it = copiesOf.cbegin(); it != copiesOf.cend(); ++it) {
        const QString &place = it.key();
        const QString name = PathUtils::lastComponent(place);
        const QString copy = it.value().first();
        QString why;
        // With two or more copies there is no way to pick the newer one, so all of them stay where
        // they are.
        if (it.value().size() > 1) {
            why = QStringLiteral("more than one copy of it was set aside there (") +
                  it.value().join(QStringLiteral(", ")) +
                  QStringLiteral("), and which is the "
                                 "latest is not known");
        } else if (PathUtils::existsNoFollow(place)) {
            // Any existing entry at the place, including a link (the check does not follow links),
            // is never overwritten.
            why = QStringLiteral("'") + place + QStringLiteral("' holds another folder now");
        } else {
            try {
                PrivilegeHelper::safeMove(copy, place);
                back.append(QStringLiteral("Its support folder '") + name +
                            QStringLiteral("' was put back from '") + copy +
                            QStringLiteral("', where an interrupted offload had set it aside."));
                AppLogger::shared().log(AppLogLevel::info, QStringLiteral("Restore"),
                                        QStringLiteral("Put the support folder '") + place +
                                            QStringLiteral("' of '") + record.appName +
                                            QStringLiteral("' back from '") + copy +
                                            QStringLiteral("'."));
                // A folder that was moved back gets no stayed entry and no drive record.
                continue;
            } catch (const OperationError &failure) {
                why = failure.message();
                // Trailing full stops are dropped because the stayed text adds its own stop after
                // the reason.
                while (why.endsWith(QLatin1Char('.')))
                    why.chop(1);
            }
        }
        // recordDriveCopy runs only for folders that stayed. It appends either where the drive
        // copy is now recorded or why recording it failed.
        stayed.append(QStringLiteral("'") + name + QStringLiteral("' is still at '") + copy +
                      QStringLiteral("', where an interrupted offload set it aside: ") + why +
                      QLatin1Char('.') + recordDriveCopy(ledger, record, place, targetVolumeURL));
    }
    // When every folder is back, only the put-back texts are returned; the `notes` passed in are
    // used only in the error text.
    if (stayed.isEmpty())
        return back;
    // Once anything stayed, the restore is reported as an error. Its text lists what stayed, then
    // the caller's notes, then the folders that did come back, so those successes reach the user
    // through the thrown error rather than the return value.
    const QString message =
        QStringLiteral("'") + record.appName +
        QStringLiteral("' was restored to your Mac, but not all of its support data: ") +
        stayed.join(QLatin1Char(' ')) +
        ((notes + back).isEmpty() ? QString()
                                  : QLatin1Char(' ') + (notes + back).join(QLatin1Char(' ')));
    AppLogger::shared().log(AppLogLevel::warning, QStringLiteral("Restore"), message);
    throw RecordRestore::error(413, message);
}

} // namespace SupportRecovery
