/*
 * Builds drive locations and aside names by joining text only. applicationsFolder and supportRoot
 * give the folders under the target. The final locations add the item's last path component,
 * stagedLocation adds the partial suffix, and each aside name ends in newUuidText().
 */
#include "transfer/DriveLayout.h"

#include "base/PathUtils.h"
#include "base/Uuid.h"
#include "model/AppItem.h"
#include "model/SupportFolder.h"

namespace DriveLayout {

namespace {

QUrl under(const QUrl &folder, const QString &relative)
{
    return QUrl::fromLocalFile(PathUtils::join(folder.toLocalFile(), relative));
}

} // namespace

QUrl applicationsFolder(const QUrl &target, const AppItem &app)
{
    const QUrl folder = under(target, QStringLiteral("Applications"));
    const auto subfolder = app.subfolderPath();
    // An empty subfolder path counts as none. Example: target "/Volumes/D" with subfolder
    // "Utilities" gives "/Volumes/D/Applications/Utilities".
    if (!subfolder || subfolder->isEmpty())
        return folder;
    return under(folder, *subfolder);
}

QUrl supportRoot(const QUrl &target)
{
    return under(target, QStringLiteral("Application Support"));
}

QUrl finalBundleLocation(const QUrl &target, const AppItem &app)
{
    return under(applicationsFolder(target, app), PathUtils::lastComponent(app.url.toLocalFile()));
}

QUrl finalSupportLocation(const QUrl &target, const SupportFolder &folder)
{
    return under(supportRoot(target), PathUtils::lastComponent(folder.url.toLocalFile()));
}

QUrl stagedLocation(const QUrl &finalLocation)
{
    QString path = finalLocation.toLocalFile();
    // Trailing slashes are stripped so the suffix joins the name rather than following a slash;
    // "/" alone is kept. Example: "/Volumes/D/Applications/Foo.app/" becomes
    // "/Volumes/D/Applications/Foo.app.korvanthelix-partial".
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return QUrl::fromLocalFile(path + partialSuffix);
}

QString rollbackName(const QString &finalName)
{
    return QLatin1Char('.') + finalName + QStringLiteral(".rollback-") + newUuidText();
}

QString offloadRollbackName(const QString &localName)
{
    return QLatin1Char('.') + localName + QStringLiteral(".offload-rollback-") + newUuidText();
}

QString offloadedOriginalName(const QString &localName)
{
    return QLatin1Char('.') + localName + QStringLiteral(".offloaded-") + newUuidText();
}

QString launcherBuildName(const QString &localName)
{
    return QLatin1Char('.') + localName + launcherBuildMarker + newUuidText();
}

QString keptCopyName(const QString &finalName)
{
    // Unlike the other aside names, this one has no leading dot.
    return finalName + keptCopyMarker + newUuidText();
}

} // namespace DriveLayout
