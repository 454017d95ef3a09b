/*
 * Puts back the older copy that an interrupted drive commit renamed aside. putBackStrandedCopies
 * gathers each place named by an active or copied record, skips those that are occupied or whose
 * parent folder is missing, and hands the rest to putBackAt. putBackAt reaches the folder through
 * a descriptor opened from the drive's mount point and finds the ".rollback-" copies with
 * olderCopiesAt. It lets strandedCopy pick the single one, checks the ledgers' claim on the place,
 * renames the copy back and removes the staged copy. tell and tellHeldBack log each outcome.
 */
#include "transfer/CommitRecovery.h"

#include "base/FolderEntries.h"
#include "base/PathUtils.h"
#include "base/UniqueFd.h"
#include "base/Uuid.h"
#include "model/MigrationRecord.h"
#include "platform/FileSystemIdentity.h"
#include "platform/System.h"
#include "platform/TreeRemoval.h"
#include "services/AppLogger.h"
#include "services/LedgerService.h"
#include "transfer/DriveFolder.h"
#include "transfer/DriveLayout.h"
#include "transfer/PlaceClaims.h"
#include "transfer/RestorePaths.h"

#include <QFile>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

namespace CommitRecovery {

namespace {

const QString cleanupCategory = QStringLiteral("Cleanup");

// The drive's root folder in the volumes root that holds `folder` (links resolved), while it
// is still the mount point of a drive: one that is gone leaves its folder on the Mac's disk.
// The open root and its file system's store, or an invalid descriptor.
UniqueFd driveRootOf(const QString &folder, QString &root, quint64 &store)
{
    const QString volumes = PathUtils::resolved(System::current().paths().volumesRoot);
    // An empty or "/" volumes root is refused, since every folder would then lie inside it; the
    // volumes root itself names no drive.
    if (volumes.isEmpty() || volumes == QLatin1String("/") ||
        !PathUtils::isSameOrInside(folder, volumes) || folder == volumes)
        return UniqueFd();
    // Example: with the volumes root "/Volumes" and the folder "/Volumes/Backup/Apps/Tools", root
    // becomes "/Volumes/Backup".
    root = PathUtils::join(volumes, folder.mid(volumes.size() + 1).section(QLatin1Char('/'), 0, 0));
    const std::optional<FileSystemIdentity> drive = FileSystemIdentity::of(root);
    // A root that is no longer a mount point resolves to a plain folder on the Mac's disk, so any
    // mount point other than the root itself ends the search.
    if (!drive || PathUtils::resolved(drive->mountPoint) != root)
        return UniqueFd();
    UniqueFd fd(::open(QFile::encodeName(root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat info
    {};
    // The opened descriptor's device must match the one the mount check saw, so a drive unmounted
    // or replaced between the check and open() is not used.
    if (!fd.valid() || ::fstat(fd.get(), &info) != 0 || quint64(info.st_dev) != drive->device)
        return UniqueFd();
    const std::optional<quint64> found = FileSystemIdentity::storeOf(fd.get());
    if (!found)
        return UniqueFd();
    store = *found;
    return fd;
}

// The folders whose drive ledgers may name `place`, as recorded and as it really lies.
QStringList ledgerFoldersOf(const QString &place, const QString &real)
{
    QStringList folders;
    // The recorded path and its resolved form can fall under different ledger folders when a link
    // lies on the way; both sets count, each once.
    for (const QString &path : {place, real}) {
        for (const QUrl &folder : RestorePaths::driveLedgerFolders(path))
            folders.append(folder.toLocalFile());
    }
    folders.removeDuplicates();
    return folders;
}

// Puts the older copy back at `place`, whose record is in force; returns its name.
std::optional<QString> putBackAt(const LedgerService &ledger, const QString &place)
{
    const QString real = PathUtils::resolved(place);
    const QString folderPath = PathUtils::parentPath(real);
    const QString name = PathUtils::lastComponent(real);
    QString root;
    quint64 store = 0;
    const UniqueFd rootFd = driveRootOf(folderPath, root, store);
    if (!rootFd.valid())
        return std::nullopt;
    // Every later step acts through this open folder descriptor, so a path changed after it was
    // opened cannot redirect the rename or the removal.
    const UniqueFd folder = DriveFolder::openBelow(root, rootFd.get(), store, folderPath, nullptr);
    if (!folder.valid())
        return std::nullopt;
    // Empty both when something now stands at the name and when no rollback copy is found; either
    // way nothing is moved.
    const QStringList waiting = olderCopiesAt(folder.get(), name);
    if (waiting.isEmpty())
        return std::nullopt;
    QString why;
    const std::optional<QString> aside = strandedCopy(waiting, &why);
    if (!aside) {
        tellHeldBack(cleanupCategory, place, waiting, why);
        return std::nullopt;
    }
    // The ledgers' claim is checked only once a single copy is chosen, and a refusal is logged
    // together with the copies that wait there.
    if (const std::optional<QString> notOurs =
            PlaceClaims(ledger, ledgerFoldersOf(place, real)).whyNotThisMacs(place)) {
        tellHeldBack(cleanupCategory, place, waiting, *notOurs);
        return std::nullopt;
    }
    // Both names are relative to the same folder descriptor, so this is a rename within one folder
    // and nothing is copied.
    if (::renameat(folder.get(), QFile::encodeName(*aside).constData(), folder.get(),
                   QFile::encodeName(name).constData()) != 0) {
        const int err = errno;
        AppLogger::shared().log(AppLogLevel::warning, cleanupCategory,
                                QStringLiteral("The drive copy '") + place +
                                    QStringLiteral("' could not be put back from '") + *aside +
                                    QStringLiteral("': ") +
                                    QString::fromLocal8Bit(std::strerror(err)));
        return std::nullopt;
    }
    // The new copy never proven whole goes; should its removal fail, the cleanup lists it.
    (void)TreeRemoval::removeTree(folder.get(),
                                  QFile::encodeName(name + DriveLayout::partialSuffix));
    return aside;
}

} // namespace

QStringList olderCopiesAt(int folder, const QString &name)
{
    struct stat info
    {};
    // AT_SYMLINK_NOFOLLOW makes even a dangling link count as an occupant, and any stat failure
    // other than ENOENT also yields no copies, so doubt never leads to a move.
    if (::fstatat(folder, QFile::encodeName(name).constData(), &info, AT_SYMLINK_NOFOLLOW) == 0 ||
        errno != ENOENT)
        return {};
    const std::optional<std::vector<FolderEntry>> entries = entriesOf(folder);
    if (!entries)
        return {};
    // Example: for "Foo.app" the prefix is ".Foo.app.rollback-", the form
    // DriveLayout::rollbackName makes; the rest must be UUID text, so a name that only starts with
    // the prefix is ignored.
    const QString prefix = QLatin1Char('.') + name + QStringLiteral(".rollback-");
    QStringList found;
    for (const FolderEntry &entry : *entries) {
        const QString entryName = QFile::decodeName(entry.name);
        if (entryName.startsWith(prefix) && isUuidText(entryName.mid(prefix.size())))
            found.append(entryName);
    }
    // Sorted so the list, and the log lines built from it, keep one order from scan to scan.
    found.sort();
    return found;
}

std::optional<QString> strandedCopy(const QStringList &olderCopies, QString *why)
{
    // An empty list yields no copy and leaves `why` untouched, because nothing waits.
    if (olderCopies.size() == 1)
        return olderCopies.first();
    if (why && olderCopies.size() > 1)
        *why = QStringLiteral("which of them stood there last cannot be told");
    return std::nullopt;
}

std::optional<QString> strandedCopy(int folder, const QString &name)
{
    return strandedCopy(olderCopiesAt(folder, name));
}

void tell(const QString &category, const QString &place, const QString &aside)
{
    AppLogger::shared().log(AppLogLevel::info, category,
                            QStringLiteral("Put the drive copy '") + place +
                                QStringLiteral("' back from '") + aside +
                                QStringLiteral("', where a transfer that stopped before its new "
                                               "copy was in place had moved it aside."));
}

void tellHeldBack(const QString &category, const QString &place, const QStringList &olderCopies,
                  const QString &why)
{
    QStringList quoted;
    for (const QString &copy : olderCopies)
        quoted.append(QLatin1Char('\'') + copy + QLatin1Char('\''));
    // The sentence switches between singular and plural on the count, and only the single-copy
    // form reads quoted.first().
    const bool one = olderCopies.size() == 1;
    const QString left = QStringLiteral(" beside '") + place +
                         QStringLiteral("', which a transfer that stopped before its new copy was "
                                        "in place left empty, and ");
    AppLogger::shared().log(
        AppLogLevel::warning, category,
        (one ? QStringLiteral("The older drive copy ") + quoted.first() + QStringLiteral(" waits") +
                   left + QStringLiteral("was not put back: ") + why +
                   QStringLiteral(". The leftover cleanup lists it as a recovery copy.")
             : QStringLiteral("The older drive copies ") + quoted.join(QStringLiteral(", ")) +
                   QStringLiteral(" wait") + left + QStringLiteral("none was put back: ") + why +
                   QStringLiteral(". The leftover cleanup lists them as recovery copies.")));
}

QStringList putBackStrandedCopies(const LedgerService &ledger)
{
    QStringList places;
    for (const MigrationRecord &record : ledger.records()) {
        // Only records in force count; their application target and every support folder target
        // are places a commit may have left empty.
        if (record.status != MigrationStatus::active() &&
            record.status != MigrationStatus::copied())
            continue;
        if (record.appTargetPath)
            places.append(PathUtils::standardized(*record.appTargetPath));
        for (const SupportFolderRecord &folder : record.supportFolders)
            places.append(PathUtils::standardized(folder.target));
    }
    // Standardized before duplicates are removed, so a place that two records name is tried once.
    places.removeDuplicates();
    QStringList putBack;
    for (const QString &place : std::as_const(places)) {
        // Nearly every place holds its copy, or lies on a drive that is not connected.
        if (PathUtils::existsNoFollow(place) ||
            !PathUtils::isDirectory(PathUtils::parentPath(place)))
            continue;
        // An empty result means the place was skipped, or the reason was already logged inside
        // putBackAt.
        if (const std::optional<QString> aside = putBackAt(ledger, place)) {
            tell(cleanupCategory, place, *aside);
            putBack.append(place);
        }
    }
    return putBack;
}

} // namespace CommitRecovery
