/*
 * Works out where an application item really leads, and whether a copy of it exists on another
 * drive. The destination comes from a symbolic link, an alias file or the TargetAppPath entry of
 * the item's Info.plist. A relative destination is looked up beside the item, then in Intel Apps
 * folders beside it and on each drive. The result is then followed through at most maxLinkHops
 * further links. externalVolumes filters the volumes root through isExternalVolume, and
 * findExternalCopy searches those volumes after trying the newest matching record that
 * ledgerRecord picks.
 */
#include "services/LinkResolver.h"

#include "base/PathUtils.h"
#include "base/PlistFile.h"
#include "platform/System.h"
#include "platform/VolumeService.h"
#include "services/LedgerFiles.h"

#include <QDateTime>
#include <QDir>

namespace {

// Names in a folder, hidden ones included, in a stable order; nothing when it cannot be
// listed.
std::optional<QStringList> listNames(const QString &folder)
{
    QDir dir(folder);
    if (!dir.exists())
        return std::nullopt;
    // QDir::Name sorts by name, so candidates built from this list are tried in the same order on
    // each call, and the dot entries never become volume names.
    return dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                         QDir::Name);
}

// `known` is the item's own Info.plist when already read.
std::optional<QString> rawTarget(const QString &path, const std::optional<QVariantMap> *known)
{
    // A symbolic link takes precedence over an alias file and an Info.plist entry; its text is
    // returned as stored, possibly relative, and resolveFrom makes it absolute.
    if (PathUtils::isSymlink(path))
        return PathUtils::linkText(path);
    FileResources &resources = System::current().fileResources();
    // An alias check that cannot answer is treated as "not an alias", so the plist is tried next.
    if (resources.isAliasFile(path).value_or(false))
        return resources.resolveAliasFile(path);
    // A given `known` replaces reading the file even when it holds nothing, so a caller that
    // already found no plist does not cause a second read.
    const std::optional<QVariantMap> info =
        known ? *known : PlistFile::readDictionary(path + QStringLiteral("/Contents/Info.plist"));
    if (!info)
        return std::nullopt;
    const QVariant target = info->value(QStringLiteral("TargetAppPath"));
    // Only a string value counts; a number, an array or a missing key gives no destination, and
    // resolveFrom then reports the item as unresolved.
    if (target.typeId() != QMetaType::QString)
        return std::nullopt;
    return target.toString();
}

// A relative destination that does not exist beside the item is looked for where an older
// layout kept Intel builds, beside the item and on every drive.
QString resolveRelative(const QString &itemPath, const QString &raw)
{
    const QString folder = PathUtils::parentPath(itemPath);
    // Standardized so that "../" in the raw text collapses; this path is also the fallback when
    // none of the candidates below exists.
    const QString beside = PathUtils::standardized(folder + QLatin1Char('/') + raw);
    if (PathUtils::existsFollowingLinks(beside))
        return beside;
    const QString name = PathUtils::lastComponent(raw);
    const QString intel = QStringLiteral("Intel Apps");
    // Example: for item /Applications/Foo.app with raw "../Foo.app", beside is /Foo.app, and the
    // candidates start with /Applications/Intel Apps/Intel Apps/Foo.app and /Applications/Intel
    // Apps/Foo.app.
    QStringList candidates = {
        folder + QLatin1Char('/') + intel + QLatin1Char('/') + intel + QLatin1Char('/') + name,
        folder + QLatin1Char('/') + intel + QLatin1Char('/') + name,
    };
    const QString volumesRoot = System::current().paths().volumesRoot;
    // Each drive adds three places, the nested Intel Apps folder first; an unlistable volumes root
    // adds none.
    if (const std::optional<QStringList> volumes = listNames(volumesRoot)) {
        for (const QString &volume : *volumes) {
            const QString applications =
                volumesRoot + QLatin1Char('/') + volume + QStringLiteral("/Applications");
            candidates << applications + QStringLiteral("/Intel Apps/Intel Apps/") + name
                       << applications + QStringLiteral("/Intel Apps/") + name
                       << applications + QLatin1Char('/') + name;
        }
    }
    // The first existing candidate wins, so folders beside the item are preferred over any drive,
    // and drives are tried in name order.
    for (const QString &candidate : std::as_const(candidates)) {
        if (PathUtils::existsFollowingLinks(candidate))
            return candidate;
    }
    // When nothing is found, the standardized beside path is returned even though it does not
    // exist, so the caller still gets a path.
    return beside;
}

// Newer first by the moment recorded; a time that places nothing is never the later one.
bool isLater(const QString &candidate, const QString &current)
{
    const std::optional<QDateTime> a = LedgerFiles::recordMoment(candidate);
    const std::optional<QDateTime> b = LedgerFiles::recordMoment(current);
    // When neither moment can be read the result is false, so the record seen first is kept; a
    // readable moment always beats an unreadable one.
    return a && (!b || *a > *b);
}

// Where `raw`, the destination as the item gives it, leads.
LinkResolution resolveFrom(const QString &path, const std::optional<QString> &raw)
{
    if (!raw)
        return {};
    // Absolute raw text is used as given, without standardizing; only relative text goes through
    // the lookup above.
    QString current = raw->startsWith(QLatin1Char('/')) ? *raw : resolveRelative(path, *raw);
    // Bounded so that a link loop ends after maxLinkHops steps, returning the path reached at that
    // point rather than failing.
    for (int hop = 0; hop < LinkResolver::maxLinkHops; ++hop) {
        const std::optional<QString> next = PathUtils::linkText(current);
        if (!next)
            break;
        // A relative link text is taken against the folder of the link being followed, not that of
        // the original item.
        current = PathUtils::standardized(next->startsWith(QLatin1Char('/'))
                                              ? *next
                                              : PathUtils::parentPath(current) + QLatin1Char('/') +
                                                    *next);
    }
    // The resolution is marked resolved whenever a raw destination existed, whether or not the
    // final path exists.
    return {true, current};
}

} // namespace

namespace LinkResolver {

LinkResolution resolveLinkTarget(const QString &path)
{
    // With no plist passed in, rawTarget reads the Info.plist itself when the item is neither a
    // link nor an alias.
    return resolveFrom(path, rawTarget(path, nullptr));
}

LinkResolution resolveLinkTarget(const QString &path, const std::optional<QVariantMap> &info)
{
    // Passing the address of `info` makes rawTarget use it instead of reading the plist again.
    return resolveFrom(path, rawTarget(path, &info));
}

QStringList externalVolumes()
{
    System &system = System::current();
    const QString volumesRoot = system.paths().volumesRoot;
    const std::optional<QStringList> names = listNames(volumesRoot);
    if (!names)
        return {};
    // Each entry is compared in resolved form, so a volume entry that is a link to the startup
    // disk is dropped.
    const QString resolvedRoot = PathUtils::resolved(QStringLiteral("/"));
    QStringList volumes;
    for (const QString &name : *names) {
        const QString entry = volumesRoot + QLatin1Char('/') + name;
        // Hidden entries are skipped before the resolving and volume checks.
        if (system.fileResources().isHidden(entry))
            continue;
        if (isExternalVolume(entry, resolvedRoot))
            volumes << entry;
    }
    return volumes;
}

bool isExternalVolume(const QString &entry, const QString &resolvedRoot)
{
    const QString resolved = PathUtils::resolved(entry);
    // Either a plain "/" or the resolved root means the entry is the startup disk.
    if (resolved == QLatin1String("/") || resolved == resolvedRoot)
        return false;
    // This test and the Recovery test look at the entry as given, not at its resolved path.
    if (entry.startsWith(QLatin1String("/System")))
        return false;
    if (PathUtils::lastComponent(entry) == QLatin1String("Recovery"))
        return false;
    const std::optional<VolumeResourceValues> values =
        System::current().volumes().resourceValues(entry);
    // When resource values cannot be read, or give no internal flag, the volume counts as
    // external; only an explicit internal flag excludes it.
    return !values || !values->isInternal.value_or(false);
}

std::optional<MigrationRecord> ledgerRecord(const QString &path,
                                            const QList<MigrationRecord> &records)
{
    const QString standardized = PathUtils::standardized(path);
    const MigrationRecord *best = nullptr;
    for (const MigrationRecord &record : records) {
        // The path matches as given or standardized, but each record's own path is compared
        // unchanged.
        if (record.appOriginalPath != path && record.appOriginalPath != standardized)
            continue;
        // Ties keep the earlier record, since isLater needs a strictly later moment.
        if (!best || isLater(record.timestamp, best->timestamp))
            best = &record;
    }
    if (!best)
        return std::nullopt;
    return *best;
}

std::optional<QString> findExternalCopy(const QString &path,
                                        const std::optional<QString> &subfolderPath,
                                        const std::optional<MigrationRecord> &record,
                                        const QStringList &volumes)
{
    // The recorded target is used first, but only for an exact path match and when it exists; a
    // standardized-only match falls through to the search.
    if (record && record->appOriginalPath == path && record->appTargetPath &&
        !record->appTargetPath->isEmpty() &&
        PathUtils::existsFollowingLinks(*record->appTargetPath))
        return *record->appTargetPath;
    // Resolved only once a candidate exists: most applications have no copy.
    std::optional<QString> local;
    const QString name = PathUtils::lastComponent(path);
    // Example: volume /Volumes/Ext, subfolder Tools and path /Applications/Foo.app give the
    // candidate /Volumes/Ext/Applications/Tools/Foo.app.
    for (const QString &volume : volumes) {
        QString candidate = volume + QStringLiteral("/Applications");
        if (subfolderPath && !subfolderPath->isEmpty())
            candidate += QLatin1Char('/') + *subfolderPath;
        candidate += QLatin1Char('/') + name;
        if (!PathUtils::existsFollowingLinks(candidate))
            continue;
        if (!local)
            local = PathUtils::resolved(path);
        // A candidate that resolves to the application itself, such as a link back to it, is not a
        // copy; the first other one found is returned.
        if (PathUtils::resolved(candidate) != *local)
            return candidate;
    }
    return std::nullopt;
}

} // namespace LinkResolver
