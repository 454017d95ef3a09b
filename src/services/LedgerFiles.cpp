/*
 * Reads, checks, merges and rewrites ledger files of migration records. readFile reads a bounded
 * regular file and records its state, device and inode; readLedger parses it into records or marks
 * it damaged, and merge folds copies of one record read from several ledgers by mergeKey.
 * rewriteLedger takes the lock beside a drive ledger, reads through readForRewrite (which sets a
 * damaged ledger aside and starts empty), applies a Change and saves through DurableFile against
 * the file it read, retrying when the save fails with ESTALE. DamageReports keeps a scan from
 * logging the same damage twice.
 */
#include "services/LedgerFiles.h"

#include "base/Iso8601.h"
#include "base/OperationError.h"
#include "base/PathUtils.h"
#include "base/UniqueFd.h"
#include "platform/System.h"
#include "services/AppLogger.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace LedgerFiles {

namespace {

const QLatin1String kDriveLockName(".korvanthelix_ledger.lock");

// The lock of a drive ledger: a file beside it, on the drive's own file system, which every
// program of every user of the drive takes.
QString driveLockPath(const QString &ledgerPath)
{
    return joinName(PathUtils::parentPath(ledgerPath), kDriveLockName);
}

// Copies set aside of one ledger damaged again and again; past them it is left as it is.
constexpr int kMaxAsideCopies = 3;
// Attempts at a ledger that another writer keeps replacing under this one's hands.
constexpr int kRewriteAttempts = 5;

// Carries no bytes, a zero device and inode, and `problem` as words that go inside the message
// shown to the user.
FileRead unreadableFile(const QString &problem, FileState state = FileState::unreadable)
{
    return {state, {}, 0, 0, problem};
}

QString errorText(int err)
{
    return QString::fromLocal8Bit(std::strerror(err));
}

// Where a copy set aside stands among the others: the time its name carries, then its number
// within that second (none is the first).
std::pair<QString, int> asideOrder(const QString &name)
{
    // 12 is the length of ".unreadable-", so `stamp` starts right after it; the stamp format holds
    // no dash, so the first dash after it starts the copy's number.
    const qsizetype at = name.lastIndexOf(QStringLiteral(".unreadable-"));
    const QString stamp = name.mid(at + 12);
    const qsizetype dash = stamp.indexOf(QLatin1Char('-'));
    // A name without a number counts as 1, so the first copy of a second sorts before its "-2".
    // The fixed-width stamp orders as text by time, and the number compares as an int, so "-10"
    // sorts after "-9".
    return dash < 0 ? std::pair(stamp, 1)
                    : std::pair(stamp.left(dash), stamp.mid(dash + 1).toInt());
}

// The copies set aside of `path`, the oldest first.
QStringList asideCopies(const QString &path)
{
    const QFileInfo info(path);
    // Hidden is needed because a ledger whose name starts with a dot has copies whose names do
    // too.
    QStringList names =
        QDir(info.absolutePath())
            .entryList({info.fileName() + QStringLiteral(".unreadable-*")},
                       QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    std::sort(names.begin(), names.end(),
              [](const QString &a, const QString &b) { return asideOrder(a) < asideOrder(b); });
    return names;
}

// A new name beside `path` for its damaged content, after every copy set aside before.
QString asideName(const QString &path, const QStringList &copies)
{
    // UTC at one-second resolution: copies set aside within the same second are told apart by the
    // number added below.
    const QString stamp =
        QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
    const QString stem = path + QStringLiteral(".unreadable-") + stamp;
    int last = 0;
    for (const QString &name : copies) {
        const auto [copyStamp, number] = asideOrder(name);
        if (copyStamp == stamp)
            last = std::max(last, number);
    }
    // With no copy of this second the bare stem is used; with the bare one and "-2" already there,
    // `last` is 2 and the name ends in "-3".
    QString aside = last == 0 ? stem : stem + QLatin1Char('-') + QString::number(last + 1);
    // Steps past any name that exists without being listed as a copy.
    for (int n = last + 2; PathUtils::existsNoFollow(aside); ++n)
        aside = stem + QLatin1Char('-') + QString::number(n);
    return aside;
}

// Of two copies of one record, the one whose status moved on: a status changes only from
// "active", so a copy that still says "active" is the older one, whichever file says it.
bool movedOn(const MigrationRecord &candidate, const MigrationRecord &kept)
{
    return kept.status == MigrationStatus::active() &&
           candidate.status != MigrationStatus::active();
}

} // namespace

FileRead readFile(const QString &path, qint64 maxBytes, bool pastCache)
{
    // O_NONBLOCK keeps opening a FIFO or device from hanging; the S_ISREG check below then turns
    // it down.
    const UniqueFd fd(
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) {
        const int err = errno;
        // A missing file or missing folder is no failure: the default FileRead is returned.
        if (err == ENOENT || err == ENOTDIR)
            return {};
        // A link loop counts as damage, like a non-regular file, rather than as a read that could
        // work later.
        return unreadableFile(errorText(err),
                              err == ELOOP ? FileState::damaged : FileState::unreadable);
    }
    struct stat info
    {};
    // fstat on the open descriptor, so every check below concerns the very file that is read.
    if (::fstat(fd.get(), &info) != 0)
        return unreadableFile(errorText(errno));
    if (!S_ISREG(info.st_mode))
        return unreadableFile(QStringLiteral("it is not a regular file"), FileState::damaged);
    const QString tooLarge = QStringLiteral("it is larger than %1 bytes").arg(maxBytes);
    // Checked before reading, and again while reading, since the file can grow meanwhile.
    if (info.st_size > maxBytes)
        return unreadableFile(tooLarge);
    if (pastCache) {
        // A nonzero result is an errno value.
        if (const int err = System::current().storage().readPastCache(fd.get()))
            return unreadableFile(QStringLiteral("it could not be read from its disk: ") +
                                  errorText(err));
    }
    QByteArray bytes;
    bytes.reserve(qsizetype(info.st_size));
    QByteArray chunk(1024 * 1024, Qt::Uninitialized);
    for (;;) {
        const ssize_t got = ::read(fd.get(), chunk.data(), std::size_t(chunk.size()));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return unreadableFile(errorText(errno));
        if (got == 0)
            break;
        bytes.append(chunk.constData(), got);
        // Reading stops at most one chunk past the limit.
        if (bytes.size() > maxBytes)
            return unreadableFile(tooLarge);
    }
    // The device and inode of the file actually read, so that a save can be made to replace only
    // that file.
    return {FileState::read, std::move(bytes), quint64(info.st_dev), quint64(info.st_ino), {}};
}

LedgerFile readLedger(const QString &path, bool pastCache)
{
    LedgerFile ledger{readFile(path, maxLedgerBytes, pastCache), {}};
    if (ledger.file.state != FileState::read)
        return ledger;
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(ledger.file.bytes, &parseError);
    QString badRecord;
    // Records are parsed only from a JSON array; one record that cannot be read fails the whole
    // list, and `badRecord` says which.
    std::optional<QList<MigrationRecord>> records =
        parseError.error == QJsonParseError::NoError && document.isArray()
            ? MigrationRecord::listFromJson(document.array(), &badRecord)
            : std::nullopt;
    if (!records) {
        // A damaged ledger keeps its bytes, which setAside copies or compares.
        ledger.file.state = FileState::damaged;
        ledger.file.problem = parseError.error != QJsonParseError::NoError
                                  ? QStringLiteral("it is not JSON: ") + parseError.errorString()
                              : document.isArray()
                                  ? QStringLiteral("a record in it cannot be read: ") + badRecord
                                  : QStringLiteral("it is not a JSON array");
        return ledger;
    }
    // Bytes are dropped once parsed: the records now stand for them.
    ledger.file.bytes.clear();
    ledger.records = std::move(*records);
    return ledger;
}

bool stillThere(const QString &path)
{
    struct stat info
    {};
    // stat follows links: true only where a regular file stands at the end of them.
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 && S_ISREG(info.st_mode);
}

QString mergeKey(const MigrationRecord &record)
{
    // What identifies one record across ledgers: the same application path and timestamp.
    return record.appOriginalPath + QLatin1Char('_') + record.timestamp;
}

std::optional<QDateTime> recordMoment(const QString &timestamp, const QDateTime &clock)
{
    std::optional<QDateTime> moment = parseIso8601Seconds(timestamp);
    // A moment more than a year past the clock is treated as unreadable, so it cannot push later
    // timestamps far ahead.
    if (moment && *moment > clock.addYears(1))
        return std::nullopt;
    return moment;
}

QString timestampAfter(const QString &appOriginalPath, const QList<MigrationRecord> &records,
                       const QString &now)
{
    const QDateTime clock = QDateTime::currentDateTimeUtc();
    // Example: with `now` at 12:00:00 and a record of the same path at 12:00:05, `next` becomes
    // 12:00:06.
    QDateTime next = parseIso8601Seconds(now).value_or(clock);
    QSet<QString> held;
    for (const MigrationRecord &record : records) {
        if (record.appOriginalPath != appOriginalPath)
            continue;
        held.insert(record.timestamp);
        if (const std::optional<QDateTime> then = recordMoment(record.timestamp, clock);
            then && *then >= next)
            next = then->addSecs(1);
    }
    // Only a record that orders nothing can still hold a second from here on.
    while (held.contains(iso8601Seconds(next)))
        next = next.addSecs(1);
    return iso8601Seconds(next);
}

QSet<QString> listedIn(const QList<MigrationRecord> &records, const QSet<QString> &keys)
{
    QSet<QString> listed;
    for (const MigrationRecord &record : records) {
        if (keys.contains(mergeKey(record)))
            listed.insert(mergeKey(record));
    }
    return listed;
}

// The first record with `key`; the pointer stays valid only while `records` is neither changed nor
// destroyed.
const MigrationRecord *findRecord(const QList<MigrationRecord> &records, const QString &key)
{
    const auto found = std::find_if(records.cbegin(), records.cend(),
                                    [&](const auto &record) { return mergeKey(record) == key; });
    return found == records.cend() ? nullptr : &*found;
}

RecordIndex::RecordIndex(const QList<MigrationRecord> &records)
{
    for (const MigrationRecord &record : records) {
        const QString key = mergeKey(record);
        // The first record of each key wins; the index holds pointers into `records`, which must
        // outlive it unchanged.
        if (!m_byKey.contains(key))
            m_byKey.insert(key, &record);
    }
}

QList<MigrationRecord> merge(const QList<MigrationRecord> &readOrder,
                             const QSet<QString> &withdrawn)
{
    QList<MigrationRecord> result;
    QHash<QString, qsizetype> positions;
    // Walks the read order from its end, so each key takes the place where its last read copy
    // stands.
    for (auto it = readOrder.crbegin(); it != readOrder.crend(); ++it) {
        const QString key = mergeKey(*it);
        if (withdrawn.contains(key))
            continue;
        const auto position = positions.constFind(key);
        if (position == positions.cend()) {
            positions.insert(key, result.size());
            result.append(*it);
        } else if (movedOn(*it, result.at(*position))) {
            result[*position] = *it;
        }
    }
    return result;
}

QString joinName(const QString &folder, const QString &name)
{
    // Avoids a doubled slash when `folder` is the root.
    if (folder.endsWith(QLatin1Char('/')))
        return folder + name;
    return folder + QLatin1Char('/') + name;
}

std::optional<FileSystemIdentity> driveHolding(const QString &folder)
{
    std::optional<FileSystemIdentity> drive = FileSystemIdentity::of(folder);
    const QString volumes = PathUtils::standardized(System::current().paths().volumesRoot);
    // A folder inside the volumes folder whose file system is the volumes folder's own, or one
    // mounted outside it, lies on the Mac's own disk, such as an empty mount-point folder left
    // behind: no drive holds it.
    if (drive && PathUtils::isSameOrInside(PathUtils::standardized(folder), volumes) &&
        (drive->mountPoint == volumes || !PathUtils::isSameOrInside(drive->mountPoint, volumes)))
        return std::nullopt;
    return drive;
}

void throwFileError(int err, const QString &what, const QString &path, const QString &reason)
{
    // An error code of 0 becomes EIO, so the thrown error always carries a code; `what` takes the
    // path as %1 and the reason as %2.
    throw OperationError::fileSystem(err != 0 ? err : EIO, what.arg(path, reason));
}

void saveBytes(const QByteArray &bytes, const QString &path,
               const std::optional<DurableFile::Original> &original, bool everyUserReads)
{
    try {
        DurableFile::replace(path, bytes, original, everyUserReads);
    } catch (const OperationError &failure) {
        // Keeps the original code, so an ESTALE still reaches the retry in rewriteLedger.
        throwFileError(failure.code(), QStringLiteral("Cannot write the ledger %1: %2"), path,
                       failure.message());
    }
}

void saveRecords(const QList<MigrationRecord> &records, const QString &path,
                 const std::optional<DurableFile::Original> &original, bool everyUserReads)
{
    saveBytes(QJsonDocument(MigrationRecord::listToJson(records)).toJson(QJsonDocument::Indented),
              path, original, everyUserReads);
}

QString setAside(const QString &path, const FileRead &damaged, bool byCopy, int maxCopies)
{
    const QString folder = PathUtils::parentPath(path) + QLatin1Char('/');
    QStringList copies = asideCopies(path);
    QString aside;
    // A copy with the very same bytes is reused, so a ledger damaged the same way again does not
    // add copies.
    if (!damaged.bytes.isEmpty()) {
        for (const QString &name : std::as_const(copies)) {
            // Sizes are compared first, so only same-size copies are read.
            if (QFileInfo(folder + name).size() == damaged.bytes.size() &&
                readFile(folder + name, damaged.bytes.size()).bytes == damaged.bytes) {
                aside = folder + name;
                break;
            }
        }
    }
    // Named before any copy is removed, so the new name comes after every copy listed.
    const QString fresh = asideName(path, copies);
    // A `maxCopies` of zero or less sets no limit; the loop stops at the first removal that fails.
    while (aside.isEmpty() && maxCopies > 0 && copies.size() >= maxCopies) {
        const QString oldest = folder + copies.takeFirst();
        if (std::remove(QFile::encodeName(oldest).constData()) != 0)
            break;
        AppLogger::shared().log(AppLogLevel::warning, category,
                                QStringLiteral("The oldest damaged copy of the ledger '") + path +
                                    QStringLiteral("', '") + oldest +
                                    QStringLiteral("', was removed to make room: the newest %1 "
                                                   "are kept.")
                                        .arg(maxCopies));
    }
    if (aside.isEmpty())
        aside = fresh;
    if (byCopy) {
        // A reused copy already holds these bytes and is not written again.
        if (!PathUtils::existsNoFollow(aside))
            saveBytes(damaged.bytes, aside);
    } else if (std::rename(QFile::encodeName(path).constData(),
                           QFile::encodeName(aside).constData()) != 0) {
        const int err = errno;
        throwFileError(err, QStringLiteral("Cannot set aside the unreadable ledger %1: %2"), path,
                       errorText(err));
    }
    return aside;
}

LedgerFile readForRewrite(const QString &path)
{
    LedgerFile file = readLedger(path);
    // A ledger that cannot be read may still be sound, so nothing is written over it.
    if (file.state() == FileState::unreadable)
        throwFileError(EIO,
                       QStringLiteral("Cannot write the ledger %1: it cannot be read (%2), so it "
                                      "was left as it is"),
                       path, file.file.problem);
    if (file.state() == FileState::damaged) {
        const QString aside = setAside(path, file.file, false, kMaxAsideCopies);
        AppLogger::shared().log(AppLogLevel::error, category,
                                QStringLiteral("The ledger '") + path +
                                    QStringLiteral("' cannot be read (") + file.file.problem +
                                    QStringLiteral("). It was set aside as '") + aside +
                                    QStringLiteral("', which keeps what it held, and a new "
                                                   "ledger was started."));
        // A damaged ledger is renamed aside, and the change is applied to an empty ledger.
        return {};
    }
    return file;
}

LedgerFile rewriteLedger(const QString &path, const Change &change,
                         const std::optional<FileSystemIdentity> &drive,
                         FileLock::Clock::time_point deadline)
{
    const QString folder = PathUtils::parentPath(path);
    const auto proveDrive = [&] {
        // Checked before the lock is taken and again just before each save, so a drive unmounted
        // meanwhile, which leaves its mount-point folder behind, is not written.
        if (drive && !drive->holds(folder))
            throwFileError(ENODEV, QStringLiteral("Cannot write the ledger %1: %2"), path,
                           QStringLiteral("its drive is no longer mounted at '") +
                               drive->mountPoint + QLatin1Char('\''));
    };
    std::optional<FileLock> lock;
    if (drive) {
        proveDrive();
        // Only drive ledgers take the shared lock, waiting at most until `deadline`.
        lock.emplace(driveLockPath(path), deadline);
    }
    for (int attempt = 1;; ++attempt) {
        LedgerFile file = readForRewrite(path);
        // A change that reports nothing changed leaves the file unwritten.
        if (!change(file.records))
            return file;
        proveDrive();
        try {
            DurableFile::Original original = file.original();
            // Pins the save to the drive's own device.
            if (drive)
                original.onDevice = drive->device;
            // Drive ledgers are saved readable by every user.
            saveRecords(file.records, path, original, drive.has_value());
            return file;
        } catch (const OperationError &failure) {
            // On ESTALE the ledger is read again and the change applied again; any other error, or
            // the fifth attempt, is thrown.
            if (failure.code() != ESTALE || attempt == kRewriteAttempts)
                throw;
        }
    }
}

Change without(const QSet<QString> &keys)
{
    return [keys](QList<MigrationRecord> &records) {
        // True only when a record was removed, so keys that are all absent leave the ledger
        // unwritten.
        return records.removeIf([&keys](const MigrationRecord &record) {
            return keys.contains(mergeKey(record));
        }) > 0;
    };
}

void DamageReports::tell(const QString &path, const QString &problem, const QString &text)
{
    {
        const std::lock_guard lock(m_mutex);
        // One report per ledger and problem; the mutex guards only the set, and the log is written
        // outside it.
        const QString damage = path + QLatin1Char('\n') + problem;
        if (m_told.contains(damage))
            return;
        m_told.insert(damage);
    }
    // No window shows a scan's errors, so the activity log is where the user learns of it.
    AppLogger::shared().log(AppLogLevel::error, category, text);
}

void DamageReports::forget(const QString &path, const QString &problem)
{
    const std::lock_guard lock(m_mutex);
    // Lets the same damage be reported again if it comes back.
    m_told.remove(path + QLatin1Char('\n') + problem);
}

QList<MigrationRecord> recordsForMerge(const QString &path, DamageReports &reports)
{
    LedgerFile file = readLedger(path);
    // A damaged or unreadable ledger yields no records, since readLedger fills them only when
    // parsing succeeds.
    if (file.state() == FileState::damaged || file.state() == FileState::unreadable)
        reports.tell(path, file.file.problem,
                     QStringLiteral("The ledger '") + path + QStringLiteral("' cannot be read (") +
                         file.file.problem +
                         (file.state() == FileState::damaged
                              ? QStringLiteral("). Its records are not shown; it is set aside "
                                               "before it is next written.")
                              : QStringLiteral("). Its records are not shown, and it is left as "
                                               "it is.")));
    return std::move(file.records);
}

} // namespace LedgerFiles
