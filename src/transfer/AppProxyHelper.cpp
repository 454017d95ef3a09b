#include "transfer/AppProxyHelper.h"

#include "base/OperationError.h"
#include "base/PathUtils.h"
#include "base/PlistFile.h"
#include "base/Subprocess.h"
#include "base/Uuid.h"
#include "platform/System.h"
#include "platform/TreeRemoval.h"
#include "services/PrivilegeHelper.h"
#include "transfer/DriveLayout.h"
#include "transfer/ProxyLauncherSource.h"

#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QSaveFile>
#include <QtConcurrent/QtConcurrentRun>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

// Domain used together with the ErrorCode values below; file and process failures use
// OperationError's own factories instead.
const QString AppProxyHelper::errorDomain = QStringLiteral("AppProxyHelper");

namespace {

enum ErrorCode {
    launcherUnavailable = 1,
    promotionTargetMissing = 2,
    notExternal = 403,
    targetMissing = 404,
    applicationInTheWay = 409,
};

const QString &launcherName = BundleProbe::launcherName;
const QString identifierPrefix = QStringLiteral("com.korvanthelix.proxy.");
const QString defaultVolumeName = QStringLiteral("External Volume");

// A file URL's path as given, without trailing slashes.
QString pathOf(const QUrl &url)
{
    QString path = url.toLocalFile();
    // The loop stops at one character so "/" stays "/"; "/Applications/Foo.app/" becomes
    // "/Applications/Foo.app".
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

std::filesystem::path nativePath(const QString &path)
{
    // Encoded with Qt's file-name encoding so std::filesystem sees the same bytes QFile would use.
    return std::filesystem::path(QFile::encodeName(path).toStdString());
}

// The errno of the call that just failed, or a plain I/O error when it left none.
int lastErrno()
{
    // Callers set errno to 0 before the checked call, so a Qt failure that sets no errno reports
    // EIO rather than 0.
    return errno != 0 ? errno : EIO;
}

OperationError fileError(int err, const QString &what, const QString &path, const QString &why)
{
    return OperationError::fileSystem(err, what + QStringLiteral(" '") + path +
                                               QStringLiteral("': ") + why);
}

// Removes a file, a folder tree or a link (never what a link points to, nor what is mounted in
// the tree).
bool removePlainly(const QString &path)
{
    // Any nonzero result from the tree removal counts as failure; most callers ignore the result.
    return TreeRemoval::removeAt(path) == 0;
}

void createFolder(const QString &path)
{
    // create_directories also makes missing parents and is not an error when the folder already
    // exists.
    std::error_code error;
    std::filesystem::create_directories(nativePath(path), error);
    if (error)
        throw fileError(error.value(), QStringLiteral("Could not create the folder"), path,
                        QString::fromStdString(error.message()));
}

void writePlainFile(const QString &path, const QByteArray &data)
{
    QFile file(path);
    // Cleared first so that lastErrno reports only this write's failure.
    errno = 0;
    // A short write counts as a failure, just as an open or flush error does.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(data) != data.size() ||
        !file.flush())
        throw fileError(lastErrno(), QStringLiteral("Could not write"), path, file.errorString());
    file.close();
}

void writeFileAtomically(const QString &path, const QByteArray &data)
{
    QSaveFile file(path);
    errno = 0;
    // QSaveFile writes to a temporary file and renames it on commit, so a failed write leaves no
    // half-written source at the path.
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size() || !file.commit())
        throw fileError(lastErrno(), QStringLiteral("Could not write"), path, file.errorString());
}

std::optional<QByteArray> readWholeFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray data = file.readAll();
    // A read error makes the whole result empty rather than returning partial data.
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    return data;
}

std::optional<QString> textValue(const QVariantMap &dictionary, const QString &key)
{
    const QVariant value = dictionary.value(key);
    // Only string values count; a number or a missing key gives nothing, so callers fall back to
    // their next source.
    if (value.typeId() != QMetaType::QString)
        return std::nullopt;
    return value.toString();
}

std::optional<QString> nonEmpty(const std::optional<QString> &text)
{
    // An empty string counts as absent, so an empty identifier from a caller does not block the
    // one in the target's plist.
    if (!text || text->isEmpty())
        return std::nullopt;
    return text;
}

QString infoPlistOf(const QString &bundle)
{
    return bundle + QStringLiteral("/Contents/Info.plist");
}

// Removes what a failed build left beside its destination, unless the build got to the end.
class PartialBuildGuard
{
public:
    explicit PartialBuildGuard(QString path)
        : m_path(std::move(path))
    {}
    // Deletes the whole build folder, including the bundle inside it, unless finish() was called
    // before scope exit.
    ~PartialBuildGuard()
    {
        if (!m_done)
            (void)removePlainly(m_path);
    }
    PartialBuildGuard(const PartialBuildGuard &) = delete;
    PartialBuildGuard &operator=(const PartialBuildGuard &) = delete;
    void finish() { m_done = true; }

private:
    QString m_path;
    bool m_done = false;
};

// Removes the temporary files of one launcher build on every way out.
class TemporaryFiles
{
public:
    explicit TemporaryFiles(QStringList paths)
        : m_paths(std::move(paths))
    {}
    // A file that was never created simply fails to remove, and that result is ignored.
    ~TemporaryFiles()
    {
        for (const QString &path : m_paths)
            QFile::remove(path);
    }
    TemporaryFiles(const TemporaryFiles &) = delete;
    TemporaryFiles &operator=(const TemporaryFiles &) = delete;

private:
    QStringList m_paths;
};

void checkTarget(const QString &targetPath)
{
    // The prefix checks run on the standardized path so ".." cannot climb out of the volumes root;
    // the existence check uses the path as given.
    const QString standardized = PathUtils::standardized(targetPath);
    const QString volumesRoot = PathUtils::standardized(System::current().paths().volumesRoot);
    // Only paths strictly below the volumes root pass: the root itself and anything under /System/
    // are refused with notExternal.
    if (standardized.startsWith(QStringLiteral("/System/")) ||
        !standardized.startsWith(volumesRoot + QLatin1Char('/')))
        throw OperationError(
            AppProxyHelper::errorDomain, notExternal,
            QStringLiteral("Refusing to create a proxy for system or non-external path: ") +
                standardized);
    if (!PathUtils::existsFollowingLinks(targetPath))
        throw OperationError(AppProxyHelper::errorDomain, targetMissing,
                             QStringLiteral("Target application does not exist on disk: ") +
                                 targetPath);
}

[[noreturn]] void refuseDestination(const QString &destination)
{
    throw OperationError(AppProxyHelper::errorDomain, applicationInTheWay,
                         QStringLiteral("An application already exists at '") + destination +
                             QStringLiteral("'. Cannot overwrite an existing application."));
}

// Refuses when a real application (or anything else not made by this system) stands at the
// destination; an application with a readable Info.plist is registered again first.
void requireReplaceable(const QString &destination)
{
    if (!PathUtils::existsNoFollow(destination) || AppProxyHelper::isStandIn(destination))
        return;
    if (PlistFile::readDictionary(infoPlistOf(destination)))
        AppProxyHelper::registerWithLaunchServices(QUrl::fromLocalFile(destination));
    refuseDestination(destination);
}

// The folder a proxy for `destination` is built in, beside it: a leftover by its name.
QString buildFolderFor(const QString &destination)
{
    return PathUtils::join(PathUtils::parentPath(destination),
                           DriveLayout::launcherBuildName(PathUtils::lastComponent(destination)));
}

// Where what stands at `destination` is moved aside while the proxy takes its place: a recovery
// copy by its name, which the cleanup lists and never removes.
QString asideNameFor(const QString &destination)
{
    return PathUtils::join(PathUtils::parentPath(destination),
                           DriveLayout::rollbackName(PathUtils::lastComponent(destination)));
}

void removeQuietly(const QString &path)
{
    // The plain removal is tried first and the privileged helper only after it fails; a failure of
    // both is swallowed.
    if (removePlainly(path))
        return;
    try {
        PrivilegeHelper::safeRemove(path);
    } catch (...) {
        // Left under its name, which the leftover scan lists.
    }
}

// The item at `path` itself (a link is not followed), by device and inode.
std::optional<std::pair<dev_t, ino_t>> identityAt(const QString &path)
{
    struct stat info
    {};
    // lstat identifies a link by itself, which lets placeBuild tell whether the item it renamed is
    // the one it checked.
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return std::nullopt;
    return std::pair{info.st_dev, info.st_ino};
}

// Renames the build into its place. A stand-in there is first renamed aside, so the place is
// empty only between the two renames, and removed once the build stands there. What the rename
// aside took must be the item judged a stand-in: anything put there since goes back, and is
// refused (409).
void placeBuild(const ProxyBuild &build)
{
    const QString &destination = build.destination;
    std::optional<QString> displaced;
    // The identity is taken before the replaceability check, so an item swapped in between the
    // check and the rename is caught below.
    if (const auto judged = identityAt(destination)) {
        requireReplaceable(destination);
        displaced = asideNameFor(destination);
        PrivilegeHelper::safeMove(destination, *displaced);
        // If nothing is found at the aside path its identity is nullopt, which also counts as a
        // mismatch.
        if (identityAt(*displaced) != judged) {
            try {
                PrivilegeHelper::safeMove(*displaced, destination);
            } catch (...) {
                // Kept under its recovery name, which the cleanup never removes.
            }
            refuseDestination(destination);
        }
    }
    try {
        // Moving the bundle out leaves the build folder empty, so announceProxy can remove it with
        // rmdir.
        PrivilegeHelper::safeMove(build.bundle, destination);
    } catch (...) {
        // When the move fails, the displaced item is moved back; if that also fails it stays under
        // its recovery name, and the original error is rethrown.
        if (displaced) {
            try {
                PrivilegeHelper::safeMove(*displaced, destination);
            } catch (...) {
            }
        }
        throw;
    }
    if (displaced)
        removeQuietly(*displaced);
}

void writeLauncher(const QString &macOSFolder)
{
    const QByteArray launcher = AppProxyHelper::getProxyLauncherData();
    const QString path = macOSFolder + QLatin1Char('/') + launcherName;
    writePlainFile(path, launcher);
    // writePlainFile sets no mode, so the launcher is made executable here; a failure throws and
    // the partial-build guard removes the bundle.
    if (::chmod(QFile::encodeName(path).constData(), 0755) != 0)
        throw fileError(lastErrno(), QStringLiteral("Could not make executable"), path,
                        QString::fromLocal8Bit(std::strerror(errno)));
}

// Identifier and version for the proxy's Info.plist, taken from the caller first and from the
// target's plist second.
struct TargetDetails
{
    std::optional<QString> bundleIdentifier;
    std::optional<QString> version;
};

// The desktop's icon of the target as PNG; nothing is written when there is none.
void renderIcon(const QString &targetPath, const QString &resources)
{
    // An empty PNG means no icon was available; the proxy then has no icon file, and a failed
    // write is ignored.
    const QByteArray png = System::current().bundleServices().iconPng(targetPath);
    if (png.isEmpty())
        return;
    QFile file(resources + QStringLiteral("/AppIcon.png"));
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(png);
}

// The target's own icon file, copied; otherwise the rendered one.
void provideIcon(const QVariantMap &info, const QString &targetPath, const QString &resources)
{
    // Only a file name: the entry must not lead out of the target's Resources folder.
    QString iconFile = PathUtils::lastComponent(
        textValue(info, QStringLiteral("CFBundleIconFile")).value_or(QString()));
    // A missing or empty CFBundleIconFile entry falls back to the rendered icon.
    if (iconFile.isEmpty() || iconFile.contains(QLatin1Char('/'))) {
        renderIcon(targetPath, resources);
        return;
    }
    // The plist may name the icon without an extension: "AppIcon" becomes "AppIcon.icns".
    if (!iconFile.endsWith(QStringLiteral(".icns")))
        iconFile += QStringLiteral(".icns");
    const QString source = targetPath + QStringLiteral("/Contents/Resources/") + iconFile;
    if (!PathUtils::existsFollowingLinks(source)) {
        renderIcon(targetPath, resources);
        return;
    }
    // A failed copy leaves the proxy without an icon file; it still works.
    (void)QFile::copy(source, resources + QStringLiteral("/AppIcon.icns"));
}

TargetDetails readTargetDetails(const QString &targetPath, const QString &resources,
                                const std::optional<QString> &bundleIdentifier,
                                const std::optional<QString> &version)
{
    // Caller values come first; an empty caller identifier is treated as missing, but a caller's
    // empty version is kept.
    TargetDetails details{nonEmpty(bundleIdentifier), version};
    const std::optional<QVariantMap> info = PlistFile::readDictionary(infoPlistOf(targetPath));
    // Without a readable target plist, the icon is rendered and the caller's values are returned
    // unchanged.
    if (!info) {
        renderIcon(targetPath, resources);
        return details;
    }
    if (!details.bundleIdentifier)
        details.bundleIdentifier = nonEmpty(textValue(*info, QStringLiteral("CFBundleIdentifier")));
    // CFBundleShortVersionString is preferred; CFBundleVersion is used only when the short version
    // is absent or not a string.
    if (!details.version)
        details.version = textValue(*info, QStringLiteral("CFBundleShortVersionString"));
    if (!details.version)
        details.version = textValue(*info, QStringLiteral("CFBundleVersion"));
    provideIcon(*info, targetPath, resources);
    return details;
}

// The drive's name: the first component below the volumes root of the path as given.
QString volumeNameOf(const QString &targetPath)
{
    // Example: volumes root /Volumes and target /Volumes/Ext/Applications/Foo.app give "Ext"; the
    // root itself, a relative path or any other path gives the default name.
    const QStringList components = targetPath.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    const QStringList root =
        System::current().paths().volumesRoot.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (targetPath.startsWith(QLatin1Char('/')) && components.size() > root.size() &&
        components.mid(0, root.size()) == root)
        return components.at(root.size());
    return defaultVolumeName;
}

// The name without its bracket tags: "Name [Tag]" gives "Name".
QString cleanName(const QString &name)
{
    // The space before the bracket is part of the match: "Foo [Intel] [Beta]" gives "Foo", but
    // "Foo[Tag]" and "Foo []" are left unchanged.
    static const QRegularExpression tags(QStringLiteral(R"( \[[^\]]+\])"));
    QString clean = name;
    clean.remove(tags);
    return clean;
}

// A name as one file-name component: "/" is what the file manager shows for ":".
QString fileNameOf(const QString &name)
{
    QString fileName = name;
    // Example: the name "A/B" is stored as "A:B", which the file manager shows as "A/B".
    fileName.replace(QLatin1Char('/'), QLatin1Char(':'));
    return fileName;
}

QString proxyIdentifier(const std::optional<QString> &bundleIdentifier, const QString &cleanName)
{
    static const QRegularExpression invalid(QStringLiteral("[^A-Za-z0-9.-]"));
    // Without a bundle identifier, the name is lowercased and spaces become dots: "My App" becomes
    // "my.app" before the prefix is added.
    QString identifier = bundleIdentifier
                             ? *bundleIdentifier
                             : cleanName.toLower().replace(QLatin1Char(' '), QLatin1Char('.'));
    // Every character other than letters, digits, dot and hyphen becomes "-": "com.foo_bar"
    // becomes "com.foo-bar".
    identifier.replace(invalid, QStringLiteral("-"));
    // The prefix is added only when missing, so building from a proxy's own identifier does not
    // stack it.
    if (!identifier.startsWith(identifierPrefix))
        identifier.prepend(identifierPrefix);
    return identifier;
}

void writeInfoPlist(const QString &destination, const QString &name, const QString &targetPath,
                    const QString &volumeName, const TargetDetails &details)
{
    // A missing version defaults to "1.0" for both version keys.
    const QString version = details.version.value_or(QStringLiteral("1.0"));
    // TargetAppPath is the entry that LinkResolver's rawTarget reads back to find where a proxy
    // leads.
    PlistFile::Entries entries = {
        {QStringLiteral("CFBundlePackageType"), QStringLiteral("APPL")},
        {QStringLiteral("CFBundleIdentifier"), proxyIdentifier(details.bundleIdentifier, name)},
        {QStringLiteral("CFBundleName"), name},
        {QStringLiteral("CFBundleDisplayName"), name},
        {QStringLiteral("CFBundleExecutable"), launcherName},
        {QStringLiteral("CFBundleShortVersionString"), version},
        {QStringLiteral("CFBundleVersion"), version},
        {QStringLiteral("CFBundleIconFile"), QStringLiteral("AppIcon")},
        {QStringLiteral("LSMinimumSystemVersion"), QStringLiteral("12.0")},
        {QStringLiteral("NSHighResolutionCapable"), true},
        {QStringLiteral("TargetAppPath"), targetPath},
        {QStringLiteral("TargetVolumeName"), volumeName},
        {QStringLiteral("IsKorvanthelixProxy"), true},
    };
    if (details.bundleIdentifier)
        entries.append({QStringLiteral("OriginalBundleIdentifier"), *details.bundleIdentifier});
    // Written in place rather than atomically; the partial-build guard removes the bundle if a
    // later step fails.
    writePlainFile(infoPlistOf(destination), PlistFile::serialize(entries, PlistFile::Format::Xml));
}

QString targetOf(const AppItem &app)
{
    // For links, aliases and proxies with a known destination that destination is the target;
    // otherwise the item's id is used as the path.
    if ((app.isSymlink || app.isAlias || app.isProxyBundle()) && app.symlinkTarget)
        return *app.symlinkTarget;
    return app.id();
}

std::optional<QByteArray> prebuiltLauncher()
{
    BundleServices &services = System::current().bundleServices();
    // The resource lookup is tried first; an empty or unreadable file there falls through to the
    // bundle's Resources folder.
    if (const std::optional<QString> resource = services.programResource(launcherName)) {
        if (const std::optional<QByteArray> data = readWholeFile(*resource);
            data && !data->isEmpty())
            return data;
    }
    const QString bundle = services.programBundlePath();
    if (bundle.isEmpty())
        return std::nullopt;
    const QString path = bundle + QStringLiteral("/Contents/Resources/") + launcherName;
    if (!PathUtils::existsFollowingLinks(path))
        return std::nullopt;
    if (const std::optional<QByteArray> data = readWholeFile(path); data && !data->isEmpty())
        return data;
    return std::nullopt;
}

QByteArray compileLauncher()
{
    const QString temp = System::current().paths().temp;
    const QString sourceUuid = newUuidText();
    QString outputUuid = newUuidText();
    // Distinct UUIDs keep the source and output paths apart even in the unlikely case of a repeat.
    while (outputUuid == sourceUuid)
        outputUuid = newUuidText();
    const QString sourcePath =
        temp + QStringLiteral("/ProxyLauncher_") + sourceUuid + QStringLiteral(".m");
    const QString outputPath = temp + QStringLiteral("/ProxyLauncher_") + outputUuid;
    // Declared before anything is written, so both files are removed on every return or throw,
    // including when the compiler made no output.
    const TemporaryFiles cleanup({sourcePath, outputPath});

    writeFileAtomically(sourcePath, QByteArray(proxyLauncherSourceText));
    const ToolCommand compiler =
        System::current().bundleServices().launcherCompileCommand(sourcePath, outputPath);
    const SubprocessResult result = Subprocess::run(compiler.program, compiler.arguments);
    // A compiler that cannot start is a process error; a nonzero exit or missing output raises
    // launcherUnavailable instead.
    if (result.failedToStart)
        throw OperationError::process(-1, QStringLiteral("Could not launch ") + compiler.program +
                                              QStringLiteral(": ") + result.startError);
    if (result.exitCode != 0 || !PathUtils::existsFollowingLinks(outputPath))
        throw OperationError(
            AppProxyHelper::errorDomain, launcherUnavailable,
            QStringLiteral("Failed to locate or compile ProxyLauncher executable"));
    QFile output(outputPath);
    errno = 0;
    if (!output.open(QIODevice::ReadOnly))
        throw fileError(lastErrno(), QStringLiteral("Could not read"), outputPath,
                        output.errorString());
    const QByteArray data = output.readAll();
    if (output.error() != QFileDevice::NoError)
        throw fileError(EIO, QStringLiteral("Could not read"), outputPath, output.errorString());
    return data;
}

} // namespace

size_t qHash(const AppProxyResult &result, size_t seed) noexcept
{
    // Hashes whether an error is present as well as its text, so "no error" and "empty error" hash
    // differently.
    return qHashMulti(seed, result.appName, result.proxyURL, result.success,
                      result.error.has_value(), result.error.value_or(QString()));
}

AppProxyHelper &AppProxyHelper::shared()
{
    // A function-local static, created on the first call and shared by all later ones.
    static AppProxyHelper instance;
    return instance;
}

void AppProxyHelper::createProxyBundle(const QString &appName, const QUrl &targetAppURL,
                                       const QUrl &destinationURL,
                                       const std::optional<QString> &bundleIdentifier,
                                       const std::optional<QString> &version)
{
    const QString targetPath = pathOf(targetAppURL);
    const QString destination = pathOf(destinationURL);
    // Checked here before building; buildProxyBeside repeats the check because it can also be
    // called on its own.
    checkTarget(targetPath);
    // Refusing here avoids a build that would be refused anyway; placeBuild still repeats the
    // check right before its rename.
    requireReplaceable(destination);
    const ProxyBuild build =
        buildProxyBeside(appName, targetAppURL, destinationURL, bundleIdentifier, version);
    // The build folder now holds the finished bundle and is removed if placing fails.
    PartialBuildGuard partial(build.folder);
    placeBuild(build);
    partial.finish();
    // Reached only after a successful place; registration and the comment apply to the destination
    // path.
    announceProxy(build);
}

ProxyBuild AppProxyHelper::buildProxyBeside(const QString &appName, const QUrl &targetAppURL,
                                            const QUrl &destinationURL,
                                            const std::optional<QString> &bundleIdentifier,
                                            const std::optional<QString> &version)
{
    const QString targetPath = pathOf(targetAppURL);
    const QString destination = pathOf(destinationURL);
    checkTarget(targetPath);

    ProxyBuild build;
    build.destination = destination;
    // Layout is <parent>/<build name>/<destination name>, so the bundle already carries its final
    // name.
    build.folder = buildFolderFor(destination);
    build.bundle = PathUtils::join(build.folder, PathUtils::lastComponent(destination));
    // Beside its place, so that one rename puts it there; never a folder above it.
    if (::mkdir(QFile::encodeName(build.folder).constData(), 0755) != 0)
        throw fileError(lastErrno(), QStringLiteral("Could not create the folder"), build.folder,
                        QString::fromLocal8Bit(std::strerror(errno)));
    // From here on, a failure in any later step deletes the folder.
    PartialBuildGuard partial(build.folder);
    const QString macOS = build.bundle + QStringLiteral("/Contents/MacOS");
    const QString resources = build.bundle + QStringLiteral("/Contents/Resources");
    createFolder(macOS);
    createFolder(resources);
    writeLauncher(macOS);
    const TargetDetails details =
        readTargetDetails(targetPath, resources, bundleIdentifier, version);
    const QString volumeName = volumeNameOf(targetPath);
    const QString name = cleanName(appName);
    writeInfoPlist(build.bundle, name, targetPath, volumeName, details);
    // Signed last, after every file in the bundle has been written.
    System::current().bundleServices().signAdHoc(build.bundle);
    // The folder is kept and handed to the caller, which is responsible for it from here.
    partial.finish();
    // The comment, set on the placed proxy by announceProxy, names the drive and the target path.
    build.comment = QStringLiteral("Korvanthelix Proxy -> Stored on ") + volumeName +
                    QStringLiteral(": ") + targetPath;
    return build;
}

// rmdir removes only an empty folder, so the build folder goes once placeBuild has moved the
// bundle out; its result is ignored.
void AppProxyHelper::announceProxy(const ProxyBuild &build)
{
    (void)::rmdir(QFile::encodeName(build.folder).constData());
    registerWithLaunchServices(QUrl::fromLocalFile(build.destination));
    System::current().bundleServices().setComment(build.destination, build.comment);
}

void AppProxyHelper::registerWithLaunchServices(const QUrl &url)
{
    System::current().bundleServices().registerApplication(pathOf(url));
}

QByteArray AppProxyHelper::getProxyLauncherData()
{
    // The prebuilt launcher is preferred; compiling is the fallback and throws when it fails.
    if (std::optional<QByteArray> prebuilt = prebuiltLauncher())
        return *std::move(prebuilt);
    return compileLauncher();
}

QUrl AppProxyHelper::promoteToRootApplications(const AppItem &app)
{
    const QString target = targetOf(app);
    // Checked before building, so a missing target fails with promotionTargetMissing rather than
    // checkTarget's targetMissing.
    if (!PathUtils::existsFollowingLinks(target))
        throw OperationError(errorDomain, promotionTargetMissing,
                             QStringLiteral("Target application does not exist on disk: ") +
                                 target);
    const QString applications = System::current().paths().applications;
    const QString name = cleanName(app.name);
    // Example: app name "Foo [Intel]" gives <applications>/Foo.app.
    const QString proxyPath =
        applications + QLatin1Char('/') + fileNameOf(name) + QStringLiteral(".app");
    createProxyBundle(name, QUrl::fromLocalFile(target), QUrl::fromLocalFile(proxyPath),
                      app.bundleIdentifier, app.version);

    // Only stand-ins are tidied away: a real application is never removed here. A link
    // whose drive is gone is still a stand-in in the way.
    const QString former =
        applications + QLatin1Char('/') + fileNameOf(app.name) + QStringLiteral(".app");
    if (former != proxyPath && PathUtils::existsNoFollow(former) &&
        AppProxyHelper::isStandIn(former))
        (void)removePlainly(former);
    for (const QString &duplicate : app.duplicateAliasPaths) {
        if (duplicate.startsWith(applications + QLatin1Char('/')) && duplicate != proxyPath &&
            AppProxyHelper::isStandIn(duplicate))
            (void)removePlainly(duplicate);
    }
    return QUrl::fromLocalFile(proxyPath);
}

QFuture<ProxyBatchResult> AppProxyHelper::batchCreateProxies(const QList<AppItem> &apps,
                                                             bool promoteToRoot)
{
    // `apps` is captured by value, so the list stays valid while the work runs on the thread pool.
    return QtConcurrent::run([apps, promoteToRoot] {
        ProxyBatchResult result;
        for (const AppItem &app : apps) {
            // Protected items are skipped and counted neither as successes nor as failures.
            if (app.isProtected)
                continue;
            try {
                if (promoteToRoot)
                    (void)promoteToRootApplications(app);
                else
                    createProxyBundle(app.name, QUrl::fromLocalFile(targetOf(app)), app.url,
                                      app.bundleIdentifier, app.version);
                ++result.successCount;
            } catch (const std::exception &error) {
                result.failedNames.append(app.name + QStringLiteral(" (") +
                                          QString::fromUtf8(error.what()) + QLatin1Char(')'));
            }
        }
        return result;
    });
}
