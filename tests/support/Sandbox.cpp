/*
 * Builds a temporary tree laid out like a Mac and installs a FakeSystem over it for the sandbox's
 * lifetime. The constructor resolves the temporary root, lays out the folders, makes the first
 * drive, and gives the fake bundle services a program folder holding a small shell script as the
 * ProxyLauncher resource; only then does it install the override. The destructor removes the
 * override first, then gives the owner back full rights on every folder, so QTemporaryDir can
 * delete the tree. Drives are plain folders under the volumes root until mountDrive describes one
 * to the fake volume service.
 */
#include "support/Sandbox.h"

#include "platform/FileSystemIdentity.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <filesystem>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

Sandbox::Sandbox(const QString &driveName)
{
    // QTemporaryDir makes its folder when constructed; if that fails, the sandbox throws instead
    // of building paths under an empty root.
    if (!m_dir.isValid())
        throw std::runtime_error("cannot create a temporary sandbox");
    // Resolve the temp root so that paths compare equal to their resolved forms.
    const QString root = QFileInfo(m_dir.path()).canonicalFilePath();
    m_paths.applications = root + QStringLiteral("/Applications");
    m_paths.usersRoot = root + QStringLiteral("/Users");
    m_paths.home = m_paths.usersRoot + QStringLiteral("/tester");
    m_paths.userApplications = m_paths.home + QStringLiteral("/Applications");
    m_paths.userSupport = m_paths.home + QStringLiteral("/Library/Application Support");
    m_paths.systemSupport = root + QStringLiteral("/Library/Application Support");
    m_paths.volumesRoot = root + QStringLiteral("/Volumes");
    m_paths.trash = m_paths.home + QStringLiteral("/.Trash");
    m_paths.temp = root + QStringLiteral("/tmp");
    for (const QString &folder :
         {m_paths.applications, m_paths.userApplications, m_paths.userSupport,
          m_paths.systemSupport, m_paths.volumesRoot, m_paths.trash, m_paths.temp})
        makeFolder(folder);
    m_drive = addDrive(driveName);
    // Created after the layout is on disk, so every path it is given already exists.
    m_system = std::make_shared<FakeSystem>(m_paths);
    // The program's own stand-in proxy launcher, so that every test can make proxy bundles.
    const QString program = makeFolder(root + QStringLiteral("/Program"));
    m_system->fakeBundleServices().setProgramBundlePath(program);
    m_system->fakeBundleServices().setProgramResource(
        QStringLiteral("ProxyLauncher"),
        writeFile(program + QStringLiteral("/ProxyLauncher"), "#!/bin/sh\nexit 0\n", 0755));
    // Installed last, once the fake is fully set up; from here on, code under test sees the fake.
    m_override = std::make_unique<ScopedSystemOverride>(m_system);
}

Sandbox::~Sandbox()
{
    // Uninstalled first, before the tree is made writable again and then deleted by m_dir.
    m_override.reset();
    // Tests may leave read-only folders behind; make the tree removable again.
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::path top(m_dir.path().toStdString());
    // Errors are collected, not thrown; the first one ends the walk and leaves the rest to
    // QTemporaryDir. Owner rwx is added to each real folder, since a folder without write or
    // search rights cannot be emptied; links are skipped, so nothing outside the tree is changed.
    for (auto it = fs::recursive_directory_iterator(top, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        if (it->is_directory(error) && !it->is_symlink(error))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, error);
    }
}

QString Sandbox::root() const
{
    // Resolved on each call, matching the canonical root that all of m_paths was built from.
    return QFileInfo(m_dir.path()).canonicalFilePath();
}

QString Sandbox::addDrive(const QString &name)
{
    return makeFolder(m_paths.volumesRoot + QLatin1Char('/') + name);
}

void Sandbox::mountDrive(const QString &drive, const std::optional<QString> &uuid,
                         bool uuidAnswered)
{
    FakeVolumeService::Volume volume;
    volume.uuid = uuid;
    volume.uuidAnswered = uuidAnswered;
    // Described as an external, writable volume named after the folder's last component, for
    // example "Drive" for <root>/Volumes/Drive.
    volume.values.volumeName = QFileInfo(drive).fileName();
    volume.values.isVolume = true;
    volume.values.isInternal = false;
    volume.values.isReadOnly = false;
    volume.values.volumePath = drive;
    m_system->fakeVolumes().setVolume(drive, volume);
}

TargetVolume Sandbox::mountedTarget()
{
    mountDrive(m_drive);
    // One TiB total and free (1 << 40 bytes), so the target always reads as roomy; the type is
    // reported as APFS whatever file system actually holds the sandbox.
    TargetVolume target{.url = QUrl::fromLocalFile(m_drive),
                        .name = QFileInfo(m_drive).fileName(),
                        .totalBytes = qint64(1) << 40,
                        .freeBytes = qint64(1) << 40,
                        .isWritable = true,
                        .fileSystemType = QStringLiteral("APFS"),
                        .supportsSymlinks = true};
    // The identity comes from the real folder on disk, not from the fake.
    target.fileSystem = FileSystemIdentity::of(m_drive);
    return target;
}

QString Sandbox::path(const QString &relative) const
{
    return root() + QLatin1Char('/') + relative;
}

QString Sandbox::writeFile(const QString &path, const QByteArray &content, int mode)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // Truncate replaces whatever the file held; a file that cannot be opened throws.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw std::runtime_error("cannot write " + path.toStdString());
    file.write(content);
    file.close();
    ::chmod(path.toLocal8Bit().constData(), mode_t(mode));
    return path;
}

QString Sandbox::makeFolder(const QString &path)
{
    QDir().mkpath(path);
    return path;
}

QString Sandbox::makeSymlink(const QString &linkPath, const QString &linkText)
{
    QDir().mkpath(QFileInfo(linkPath).absolutePath());
    // The link text is stored as given and need not exist; an item already at linkPath makes
    // symlink fail, and that throws.
    if (::symlink(linkText.toLocal8Bit().constData(), linkPath.toLocal8Bit().constData()) != 0)
        throw std::runtime_error("cannot link " + linkPath.toStdString());
    return linkPath;
}

std::optional<QList<MigrationRecord>> ledgerFileRecords(const QString &path)
{
    QFile file(path);
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(
        file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray(), &error);
    if (error.error != QJsonParseError::NoError)
        return std::nullopt;
    return MigrationRecord::listFromJson(document.array());
}
