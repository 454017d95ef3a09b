#include "services/LedgerDrives.h"

#include "base/OperationError.h"
#include "base/PathUtils.h"
#include "base/Uuid.h"
#include "platform/System.h"
#include "services/AppLogger.h"
#include "services/DurableFile.h"
#include "services/LedgerService.h"

#include <QFile>
#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace LedgerFiles {

namespace {

const QLatin1String kFolderKey("folder");
const QLatin1String kDriveKey("drive");
const QLatin1String kWithinKey("within");

// `folder` below `mountPoint`, or nothing where it does not lie there.
std::optional<QString> within(const QString &folder, const QString &mountPoint)
{
    const QString place = PathUtils::standardized(folder);
    const QString root = PathUtils::standardized(mountPoint);
    if (place == root)
        return QString();
    if (!PathUtils::isSameOrInside(place, root))
        return std::nullopt;
    return place.mid(root.endsWith(QLatin1Char('/')) ? root.size() : root.size() + 1);
}

// The id kept at the root of `drive`, read from that very file system; a link to one kept
// elsewhere is none.
std::optional<QString> keptId(const QString &path, const FileSystemIdentity &drive,
                              FileRead *read = nullptr)
{
    FileRead file = readFile(path, 1024);
    const QString text = QString::fromUtf8(file.bytes).trimmed();
    const bool whole = file.state == FileState::read && file.device == drive.device;
    if (read)
        *read = std::move(file);
    if (!whole || !isUuidText(text))
        return std::nullopt;
    return text;
}

// Makes the id of `drive` once: a file that appeared meanwhile, another program's, wins. `why`
// says why none could be made.
std::optional<QString> makeKeptId(const QString &path, const FileSystemIdentity &drive,
                                  const FileRead &before, QString &why)
{
    const QByteArray made = (newUuidText() + QLatin1Char('\n')).toUtf8();
    try {
        // Only what was read may be replaced: nothing, or a file that is no id and so never
        // told anybody one.
        DurableFile::replace(
            path, made,
            DurableFile::Original{before.state != FileState::missing, before.device, before.inode},
            true);
    } catch (const OperationError &failure) {
        if (failure.code() != ESTALE) {
            why = QStringLiteral("it has no UUID, and no id of its own could be kept at its "
                                 "root (") +
                  QString::fromLocal8Bit(std::strerror(failure.code())) + QLatin1Char(')');
            AppLogger::shared().log(AppLogLevel::warning, category,
                                    QStringLiteral("The drive '") + drive.mountPoint +
                                        QStringLiteral("' cannot be given an id of its own (") +
                                        failure.message() +
                                        QStringLiteral("): a change its ledger cannot take "
                                                       "now goes only to a ledger that lists "
                                                       "its record."));
            return std::nullopt;
        }
    }
    FileRead read;
    std::optional<QString> id = keptId(path, drive, &read);
    // The drive went as it was written: the id landed in the folder it left on the Mac's own
    // disk, where the drive's next mount would find its place taken.
    if (!id && read.state == FileState::read && read.device != drive.device && read.bytes == made)
        (void)::unlink(QFile::encodeName(path).constData());
    return id;
}

} // namespace

QString driveIdFileName()
{
    return QStringLiteral(".korvanthelix_drive_id");
}

std::optional<LedgerDrive> identifyDrive(const QString &folder, bool keep, QString *why)
{
    QString unknown;
    const auto none = [&](const QString &reason) {
        if (why)
            *why = reason;
        return std::nullopt;
    };
    const std::optional<FileSystemIdentity> drive = driveHolding(folder);
    if (!drive)
        return none(QStringLiteral("it is not mounted"));
    // Asked of the file system found, through the folder: never of another mounted in its place
    // meanwhile.
    const VolumeUuid uuid = System::current().volumes().volumeUuid(folder, drive->device);
    QStringList ids;
    if (uuid.value)
        ids.append(QStringLiteral("uuid:") + *uuid.value);
    // An id is kept only on a drive of the volumes folder, never at the root of a disk of the
    // Mac's own that holds a folder chosen as the target.
    const QString volumes = PathUtils::standardized(System::current().paths().volumesRoot);
    if (drive->mountPoint != volumes && PathUtils::isSameOrInside(drive->mountPoint, volumes)) {
        const QString path = joinName(drive->mountPoint, driveIdFileName());
        FileRead read;
        std::optional<QString> id = keptId(path, *drive, &read);
        // A drive whose UUID could not be asked for now may have one, which would make the id
        // kept meanwhile a second one; none is made there.
        if (!id && keep && !uuid.value && uuid.answered && read.state != FileState::unreadable &&
            drive->holds(folder))
            id = makeKeptId(path, *drive, read, unknown);
        // Read from the drive that was found at the folder, and still there.
        if (id && drive->holds(folder))
            ids.append(QStringLiteral("kept:") + *id);
    } else if (!uuid.value && uuid.answered) {
        unknown = QStringLiteral("it has no UUID, and lies outside the volumes folder, where no "
                                 "id of its own is kept");
    }
    if (ids.isEmpty())
        return none(!uuid.answered ? QStringLiteral("its UUID could not be asked for now, and "
                                                    "it keeps no id of its own")
                    : !unknown.isEmpty() ? unknown
                                         : QStringLiteral("it has no UUID, and keeps no id of "
                                                          "its own"));
    return LedgerDrive{ids.first(), drive->mountPoint, ids};
}

LedgerPlace placeOf(const QString &folder, const std::optional<LedgerDrive> &drive, bool keep,
                    QString *why)
{
    if (drive) {
        if (const std::optional<QString> below = within(folder, drive->mountPoint)) {
            if (drive->id.isEmpty() && why)
                *why = drive->untold.isEmpty()
                           ? QStringLiteral("it could not be told apart when the operation began")
                           : drive->untold;
            return drive->id.isEmpty() ? LedgerPlace{folder, {}, {}}
                                       : LedgerPlace{folder, drive->id, *below};
        }
    }
    if (const std::optional<LedgerDrive> now = identifyDrive(folder, keep, why)) {
        if (const std::optional<QString> below = within(folder, now->mountPoint))
            return {folder, now->id, *below};
    }
    return {folder, {}, {}};
}

PlaceNow locate(const LedgerPlace &place)
{
    if (!place.identified())
        return {place.folder, {}};
    const auto bears = [&place](const QString &folder, const std::optional<LedgerDrive> &drive) {
        return drive && drive->answersTo(place.drive) &&
               within(folder, drive->mountPoint) == place.within;
    };
    const std::optional<LedgerDrive> atPlace = identifyDrive(place.folder, false);
    if (bears(place.folder, atPlace))
        return {place.folder, {}};
    // Its drive mounted elsewhere: a Mac mounts the second of two drives of one name at
    // "Name 1".
    const std::optional<QStringList> mounted = System::current().volumes().mountedVolumePaths();
    for (const QString &mountPoint : mounted.value_or(QStringList())) {
        const QString folder =
            place.within.isEmpty() ? mountPoint : joinName(mountPoint, place.within);
        if (PathUtils::standardized(folder) != PathUtils::standardized(place.folder) &&
            PathUtils::existsNoFollow(folder) && bears(folder, identifyDrive(folder, false)))
            return {folder, {}};
    }
    const std::optional<FileSystemIdentity> there = driveHolding(place.folder);
    if (!there)
        return {std::nullopt, QStringLiteral("the drive is not connected")};
    // It may be its own where nothing it answers can be matched: no UUID read now where the
    // place names one (a query that fails, a driver that gives none), or neither a UUID nor an id.
    const VolumeUuid uuid = System::current().volumes().volumeUuid(place.folder, there->device);
    if (!uuid.value &&
        (place.drive.startsWith(QLatin1String("uuid:")) || (!uuid.answered && !atPlace)))
        return {std::nullopt, QStringLiteral("the drive in its place cannot be told apart now")};
    return {std::nullopt, QStringLiteral("another drive is connected in its place")};
}

LedgerFile rewriteDriveLedger(const LedgerPlace &place, const Change &change,
                              FileLock::Clock::time_point deadline)
{
    const PlaceNow now = locate(place);
    const std::optional<FileSystemIdentity> drive =
        now.folder ? driveHolding(*now.folder) : std::nullopt;
    const QString path =
        joinName(now.folder.value_or(place.folder), LedgerService::driveLedgerFileName());
    if (!drive)
        throwFileError(ENODEV, QStringLiteral("Cannot write the ledger %1: %2"), path,
                       now.folder ? QStringLiteral("the drive is not connected") : now.why);
    return rewriteLedger(path, change, drive, deadline);
}

QJsonObject placeToJson(const LedgerPlace &place)
{
    QJsonObject object{{kFolderKey, place.folder}};
    if (place.identified()) {
        object.insert(kDriveKey, place.drive);
        object.insert(kWithinKey, place.within);
    }
    return object;
}

std::optional<LedgerPlace> placeFromJson(const QJsonObject &object)
{
    const QJsonValue folder = object.value(kFolderKey);
    if (!folder.isString())
        return std::nullopt;
    return LedgerPlace{folder.toString(), object.value(kDriveKey).toString(),
                       object.value(kWithinKey).toString()};
}

} // namespace LedgerFiles
