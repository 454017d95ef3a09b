/*
 * Converts ledger entries and their support folders between structs and JSON objects, and hashes
 * them. The readers go key by key through small helpers that fail on a wrong type. fromJson fills
 * a default record and gives nothing at the first failure; listFromJson stops at the first bad
 * element and asks problemOf for a reason. The writers omit absent optionals, and readOptionalText
 * reads a missing key back as absent, so an absent field survives a write and a read.
 */
#include "model/MigrationRecord.h"

#include "base/Iso8601.h"

#include <QJsonValue>

namespace {

// These are the exact keys of ledger files. A renamed key makes readText fail on every file
// written under the old name.
const QLatin1String kSource("source");
const QLatin1String kTarget("target");
const QLatin1String kDisplayName("display_name");
const QLatin1String kSymlinkCreated("symlink_created");

const QLatin1String kTimestamp("timestamp");
const QLatin1String kAppName("app_name");
const QLatin1String kBundleId("bundle_id");
const QLatin1String kVersion("version");
const QLatin1String kAppOriginalPath("app_original_path");
const QLatin1String kAppTargetPath("app_target_path");
const QLatin1String kMovedApp("moved_app");
const QLatin1String kStatus("status");
const QLatin1String kRestoredAt("restored_at");
const QLatin1String kSupportFolders("support_folders");

// A required text: present, not null, a string.
bool readText(const QJsonObject &object, QLatin1String key, QString &out)
{
    // A missing key yields an undefined value, which is not a string, so missing, null and
    // non-string values all fail alike.
    const QJsonValue value = object.value(key);
    if (!value.isString())
        return false;
    out = value.toString();
    return true;
}

bool readBool(const QJsonObject &object, QLatin1String key, bool &out)
{
    const QJsonValue value = object.value(key);
    if (!value.isBool())
        return false;
    out = value.toBool();
    return true;
}

// An optional text: missing or null is absent; any other non-string fails.
bool readOptionalText(const QJsonObject &object, QLatin1String key, std::optional<QString> &out)
{
    const QJsonValue value = object.value(key);
    // A missing key and an explicit null both read as absent; only a non-null, non-string value
    // fails.
    if (value.isUndefined() || value.isNull()) {
        out.reset();
        return true;
    }
    if (!value.isString())
        return false;
    out = value.toString();
    return true;
}

void writeOptionalText(QJsonObject &object, QLatin1String key, const std::optional<QString> &text)
{
    if (text)
        object.insert(key, *text);
}

// Why one record of a list does not decode.
QString problemOf(const QJsonObject &object, qsizetype index, qsizetype count)
{
    const QJsonValue stamp = object.value(kTimestamp);
    // Only an unparsable string timestamp gets the specific message, with the app name read
    // leniently (empty when it is not a string). Every other failure gets the positional message:
    // index 2 of 5 elements reads "record 3 of 5".
    if (stamp.isString() && !parseIso8601Seconds(stamp.toString()))
        return QStringLiteral("the record of '%1' has the time \"%2\", which is not a UTC time "
                              "in whole seconds")
            .arg(object.value(kAppName).toString(), stamp.toString());
    return QStringLiteral("record %1 of %2 lacks a value it needs or has one of the wrong kind")
        .arg(index + 1)
        .arg(count);
}

size_t hashOptional(const std::optional<QString> &text, size_t seed)
{
    // The flag keeps an absent value apart from a present empty one. Absent hashes (seed, false),
    // while "" hashes (seed, true, "").
    return text ? qHashMulti(seed, true, *text) : qHashMulti(seed, false);
}

} // namespace

SupportFolderRecord::SupportFolderRecord(QString source, QString target, QString displayName,
                                         bool symlinkCreated)
    : source(std::move(source))
    , target(std::move(target))
    , displayName(std::move(displayName))
    , symlinkCreated(symlinkCreated)
{}

QJsonObject SupportFolderRecord::toJson() const
{
    QJsonObject object;
    object.insert(kSource, source);
    object.insert(kTarget, target);
    object.insert(kDisplayName, displayName);
    object.insert(kSymlinkCreated, symlinkCreated);
    return object;
}

std::optional<SupportFolderRecord> SupportFolderRecord::fromJson(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    SupportFolderRecord record;
    if (!readText(object, kSource, record.source) || !readText(object, kTarget, record.target) ||
        !readText(object, kDisplayName, record.displayName) ||
        !readBool(object, kSymlinkCreated, record.symlinkCreated))
        return std::nullopt;
    return record;
}

size_t qHash(const SupportFolderRecord &record, size_t seed) noexcept
{
    // Hashes the same four fields that the defaulted operator== compares, so equal folders hash
    // equal.
    return qHashMulti(seed, record.source, record.target, record.displayName,
                      record.symlinkCreated);
}

MigrationRecord::MigrationRecord(QString timestamp, QString appName,
                                 std::optional<QString> bundleId, std::optional<QString> version,
                                 QString appOriginalPath, std::optional<QString> appTargetPath,
                                 bool movedApp, QString status,
                                 QList<SupportFolderRecord> supportFolders)
    : MigrationRecord(std::move(timestamp), std::move(appName), std::move(bundleId),
                      std::move(version), std::move(appOriginalPath), std::move(appTargetPath),
                      movedApp, std::move(status), std::nullopt, std::move(supportFolders))
{}

MigrationRecord::MigrationRecord(QString timestamp, QString appName,
                                 std::optional<QString> bundleId, std::optional<QString> version,
                                 QString appOriginalPath, std::optional<QString> appTargetPath,
                                 bool movedApp, QString status, std::optional<QString> restoredAt,
                                 QList<SupportFolderRecord> supportFolders)
    : timestamp(std::move(timestamp))
    , appName(std::move(appName))
    , bundleId(std::move(bundleId))
    , version(std::move(version))
    , appOriginalPath(std::move(appOriginalPath))
    , appTargetPath(std::move(appTargetPath))
    , movedApp(movedApp)
    , status(std::move(status))
    , restoredAt(std::move(restoredAt))
    , supportFolders(std::move(supportFolders))
{}

QString MigrationRecord::id() const
{
    // A timestamp T and the name App give "T_App". Because the name is not escaped, an underscore
    // in either part can make two ids match.
    return timestamp + QLatin1Char('_') + appName;
}

QJsonObject MigrationRecord::toJson() const
{
    QJsonObject object;
    object.insert(kTimestamp, timestamp);
    object.insert(kAppName, appName);
    writeOptionalText(object, kBundleId, bundleId);
    writeOptionalText(object, kVersion, version);
    object.insert(kAppOriginalPath, appOriginalPath);
    writeOptionalText(object, kAppTargetPath, appTargetPath);
    object.insert(kMovedApp, movedApp);
    object.insert(kStatus, status);
    writeOptionalText(object, kRestoredAt, restoredAt);
    QJsonArray folders;
    for (const SupportFolderRecord &folder : supportFolders)
        folders.append(folder.toJson());
    object.insert(kSupportFolders, folders);
    return object;
}

std::optional<MigrationRecord> MigrationRecord::fromJson(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    MigrationRecord record;
    // The && chain stops at the first field that fails; later fields keep their default values,
    // and the record is then discarded.
    const bool fieldsOk = readText(object, kTimestamp, record.timestamp) &&
                          readText(object, kAppName, record.appName) &&
                          readOptionalText(object, kBundleId, record.bundleId) &&
                          readOptionalText(object, kVersion, record.version) &&
                          readText(object, kAppOriginalPath, record.appOriginalPath) &&
                          readOptionalText(object, kAppTargetPath, record.appTargetPath) &&
                          readBool(object, kMovedApp, record.movedApp) &&
                          readText(object, kStatus, record.status) &&
                          readOptionalText(object, kRestoredAt, record.restoredAt);
    // The timestamp is read as text first and checked as a moment afterwards. A well-typed but
    // malformed time, such as one with a local offset, still rejects the record.
    if (!fieldsOk || !parseIso8601Seconds(record.timestamp))
        return std::nullopt;
    const QJsonValue folders = object.value(kSupportFolders);
    // The support_folders key is required even when empty. toJson always writes it, an empty array
    // included.
    if (!folders.isArray())
        return std::nullopt;
    const QJsonArray elements = folders.toArray();
    record.supportFolders.reserve(elements.size());
    for (const QJsonValue &element : elements) {
        std::optional<SupportFolderRecord> folder = SupportFolderRecord::fromJson(element);
        // A single malformed folder rejects the whole record rather than being skipped.
        if (!folder)
            return std::nullopt;
        record.supportFolders.append(std::move(*folder));
    }
    return record;
}

QJsonArray MigrationRecord::listToJson(const QList<MigrationRecord> &records)
{
    QJsonArray array;
    for (const MigrationRecord &record : records)
        array.append(record.toJson());
    return array;
}

std::optional<QList<MigrationRecord>> MigrationRecord::listFromJson(const QJsonValue &value,
                                                                    QString *why)
{
    if (!value.isArray())
        return std::nullopt;
    const QJsonArray elements = value.toArray();
    QList<MigrationRecord> records;
    records.reserve(elements.size());
    for (const QJsonValue &element : elements) {
        std::optional<MigrationRecord> record = fromJson(element);
        if (!record) {
            // records.size() is the index of the failing element, since every earlier one was
            // appended. A non-object element becomes an empty object, which gets the positional
            // message.
            if (why)
                *why = problemOf(element.toObject(), records.size(), elements.size());
            return std::nullopt;
        }
        records.append(std::move(*record));
    }
    return records;
}

size_t qHash(const MigrationRecord &record, size_t seed) noexcept
{
    // Every field that operator== compares enters the hash, in declaration order, so equal records
    // always hash equal.
    seed = qHashMulti(seed, record.timestamp, record.appName);
    seed = hashOptional(record.bundleId, seed);
    seed = hashOptional(record.version, seed);
    seed = qHashMulti(seed, record.appOriginalPath);
    seed = hashOptional(record.appTargetPath, seed);
    seed = qHashMulti(seed, record.movedApp, record.status);
    seed = hashOptional(record.restoredAt, seed);
    // Each folder is hashed with the SupportFolderRecord qHash above, in list order, so the same
    // folders in a different order hash differently.
    return qHashRange(record.supportFolders.cbegin(), record.supportFolders.cend(), seed);
}
