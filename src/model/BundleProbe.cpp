/*
 * Reads the disk, without changing it, to tell whether a path is one of the program's proxy
 * bundles, a symbolic link or an alias file. isBuiltProxy trims trailing slashes, then requires a
 * real folder whose every entry, at any depth, is on a fixed list, lies under the signature folder
 * or is a .DS_Store file. Only then does it read Info.plist, accepting a bundle whose plist marks
 * it or cannot be read. isProxyBundle resolves a link before asking isBuiltProxy; isStandIn
 * accepts a link, an alias file or a built proxy.
 */
#include "model/BundleProbe.h"

#include "base/PathUtils.h"
#include "base/PlistFile.h"
#include "platform/System.h"

#include <QDir>
#include <QDirIterator>

namespace {

// A file URL's path as given, without trailing slashes.
QString pathOf(const QUrl &url)
{
    QString path = url.toLocalFile();
    // The size guard keeps "/" whole; "/Applications/X.app//" becomes "/Applications/X.app".
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

// Whether a folder holds nothing but what the proxy builder writes, codesign's signature and
// Finder's view settings. A real application holds at least its own executable, so it never does.
bool holdsOnlyBuilderEntries(const QString &bundle)
{
    if (!PathUtils::isDirectoryNoFollow(bundle))
        return false;
    static const QStringList ownEntries = {
        QStringLiteral("Contents"),
        QStringLiteral("Contents/Info.plist"),
        QStringLiteral("Contents/MacOS"),
        QStringLiteral("Contents/MacOS/") + BundleProbe::launcherName,
        QStringLiteral("Contents/Resources"),
        QStringLiteral("Contents/Resources/AppIcon.icns"),
        QStringLiteral("Contents/Resources/AppIcon.png"),
        QStringLiteral("Contents/_CodeSignature"),
    };
    const QString signature = QStringLiteral("Contents/_CodeSignature/");
    QDirIterator it(bundle, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        // Cutting the bundle path and its slash gives relative names such as "Contents/MacOS".
        // This works only because trailing slashes were trimmed first; with one left, the first
        // letter of each name would be lost.
        const QString relative = it.next().mid(bundle.size() + 1);
        if (!ownEntries.contains(relative) && !relative.startsWith(signature) &&
            it.fileName() != QLatin1String(".DS_Store"))
            return false;
    }
    return true;
}

} // namespace

bool BundleProbe::isBuiltProxy(const QString &path)
{
    QString bundle = path;
    while (bundle.size() > 1 && bundle.endsWith(QLatin1Char('/')))
        bundle.chop(1);
    if (!holdsOnlyBuilderEntries(bundle))
        return false;
    const std::optional<QVariantMap> info =
        PlistFile::readDictionary(bundle + QStringLiteral("/Contents/Info.plist"));
    // The folder's shape has already matched, so a plist that does not read still counts as a
    // proxy.
    return !info || marksProxy(*info);
}

bool BundleProbe::isProxyBundle(const QUrl &url)
{
    const QString path = pathOf(url);
    // A link is judged by where it leads, so a link to a proxy passes. The folder check itself
    // looks at the path without following it.
    return isBuiltProxy(isSymbolicLink(path) ? PathUtils::resolved(path) : path);
}

bool BundleProbe::isStandIn(const QString &path)
{
    return isSymbolicLink(path) || isAliasFile(QUrl::fromLocalFile(path)) || isBuiltProxy(path);
}

bool BundleProbe::marksProxy(const QVariantMap &info)
{
    const QVariant marker = info.value(QStringLiteral("IsKorvanthelixProxy"));
    // Only a true JSON or plist boolean counts; a string "true" does not pass the type check and
    // falls through to the TargetAppPath test.
    if (marker.typeId() == QMetaType::Bool && marker.toBool())
        return true;
    return info.contains(QStringLiteral("TargetAppPath"));
}

bool BundleProbe::isSymbolicLink(const QString &path)
{
    return PathUtils::isSymlink(path);
}

bool BundleProbe::isAliasFile(const QUrl &url)
{
    return System::current().fileResources().isAliasFile(pathOf(url)).value_or(false);
}
