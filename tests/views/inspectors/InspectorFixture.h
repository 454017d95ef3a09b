/*
 * Gives inspector tests a sandbox holding real bundles, links and proxy launchers, each returned
 * as the AppItem the inventory would build for it, plus a sample support folder and target volume.
 * The widget helpers find named children, check their visibility and click them. When a name is
 * missing, they record a test failure rather than crash. Callbacks under test append to log, which
 * tests clear and compare.
 */
#pragma once

#include "model/AppItem.h"
#include "model/TargetVolume.h"
#include "support/BundleBuilder.h"
#include "support/Sandbox.h"

#include <QAbstractButton>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>

// Applications on disk in a sandbox, as the inventory would describe them.
class InspectorFixture : public ::testing::Test
{
protected:
    // A bundle below the sandbox root ("Applications/Tools/Editor.app").
    AppItem bundle(const QString &relative, qint64 size = 48'000'000)
    {
        // Every bundle gets the same identifier and version, and the item's name is the path's
        // base name, so bundles differ only by the path given.
        const QString path = BundleBuilder(sandbox.path(relative))
                                 .identifier(QStringLiteral("com.acme.editor"))
                                 .version(QStringLiteral("2.4"))
                                 .build();
        return AppItem{.url = QUrl::fromLocalFile(path),
                       .name = PathUtils::baseName(path),
                       .bundleIdentifier = QStringLiteral("com.acme.editor"),
                       .version = QStringLiteral("2.4"),
                       .size = size};
    }

    // A link in /Applications to the bundle on the drive, which is left out when `onDrive`
    // is false, so that the link dangles.
    AppItem linked(const QString &name, bool onDrive = true, qint64 size = 250'000'000)
    {
        const QString file = name + QStringLiteral(".app");
        const QString target = sandbox.drive() + QStringLiteral("/Applications/") + file;
        if (onDrive)
            BundleBuilder(target).build();
        // The item's url is the link in Applications, while symlinkTarget keeps the drive path,
        // and both isSymlink and isAlias are set.
        const QString link = sandbox.makeSymlink(sandbox.applications() + '/' + file, target);
        AppItem app{.url = QUrl::fromLocalFile(link), .name = name, .size = size};
        app.isSymlink = app.isAlias = true;
        app.symlinkTarget = target;
        return app;
    }

    // A launcher bundle in /Applications whose application lies on the drive.
    AppItem proxy(const QString &name, qint64 size = 40'000)
    {
        const QString file = name + QStringLiteral(".app");
        const QString onDrive = sandbox.drive() + QStringLiteral("/Applications/") + file;
        BundleBuilder(onDrive).build();
        // As the proxy builder writes one: its Info.plist and launcher, nothing else.
        const QString path = BundleBuilder(sandbox.applications() + QLatin1Char('/') + file)
                                 .executableName(QStringLiteral("ProxyLauncher"))
                                 .plistValue(QStringLiteral("IsKorvanthelixProxy"), true)
                                 .plistValue(QStringLiteral("TargetAppPath"), onDrive)
                                 .build();
        // The item is not marked as a link; only symlinkTarget points at the drive copy, matching
        // the TargetAppPath written into the plist.
        AppItem app{.url = QUrl::fromLocalFile(path),
                    .name = name,
                    .bundleIdentifier = QStringLiteral("com.acme.editor"),
                    .version = QStringLiteral("2.4"),
                    .size = size};
        app.symlinkTarget = onDrive;
        return app;
    }

    SupportFolder folder(const QString &name, qint64 size, bool selected = false)
    {
        // The folder is only described, not created, under the sandbox's user support folder.
        return SupportFolder{.url = QUrl::fromLocalFile(sandbox.userSupport() + '/' + name),
                             .displayName = name,
                             .size = size,
                             .isSelected = selected};
    }

    TargetVolume drive(qint64 freeBytes = 750'000'000'000)
    {
        // Capacity and the other fields are fixed; only the free space can be set by the caller.
        return TargetVolume{QUrl::fromLocalFile(sandbox.drive()),
                            QStringLiteral("Drive"),
                            2'000'000'000'000,
                            freeBytes,
                            true,
                            true,
                            QStringLiteral("APFS"),
                            true};
    }

    template<typename T = QWidget>
    T *child(QWidget &view, const QString &name, int index = 0)
    {
        // Matches by object name; when there is no match at index, EXPECT_GT records a failure and
        // the helper returns nullptr so callers can skip.
        const QList<T *> found = view.findChildren<T *>(name);
        EXPECT_GT(found.size(), index) << name.toStdString();
        return found.size() > index ? found.at(index) : nullptr;
    }
    bool shown(QWidget &view, const QString &name)
    {
        QWidget *widget = child(view, name);
        // isVisibleTo asks whether the widget would show along with view, so the check works
        // before the view itself is shown.
        return widget && widget->isVisibleTo(&view);
    }
    void click(QWidget &view, const QString &name, int index = 0)
    {
        // A missing button is skipped, since child has already recorded the failure.
        if (auto *button = child<QAbstractButton>(view, name, index))
            QTest::mouseClick(button, Qt::LeftButton);
    }

    Sandbox sandbox;
    // Filled by the callbacks under test; each test clears it before the step it checks.
    QStringList log;
};
