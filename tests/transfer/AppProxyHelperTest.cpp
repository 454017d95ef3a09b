/*
 * Tests how AppProxyHelper builds proxy application bundles inside a Sandbox. It covers the exact
 * Info.plist written, the checks on target and destination, which items at the destination are
 * replaced or left alone, the build steps the fake bundle services see, the choice of icon, how
 * the launcher is found or compiled, promotion into the top Applications folder, and batches. The
 * fixture builds targets on the sandbox drive with BundleBuilder and puts destinations under the
 * sandbox's Applications folder. Most tests loop over a table of cases under SCOPED_TRACE, and
 * refusals are checked by catching the thrown error with errorOf and comparing tree digests taken
 * before and after.
 */
#include "transfer/AppProxyHelper.h"

#include "base/OperationError.h"
#include "base/PathUtils.h"
#include "base/PlistFile.h"
#include "base/Uuid.h"
#include "support/BundleBuilder.h"
#include "support/Errors.h"
#include "support/FakeTool.h"
#include "support/Sandbox.h"
#include "support/TreeDigest.h"
#include "support/Wait.h"
#include "transfer/ProxyLauncherSource.h"

#include <QDir>
#include <QFile>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

using Text = std::optional<QString>;

QUrl fileUrl(const QString &path)
{
    return QUrl::fromLocalFile(path);
}

// A missing or unreadable file reads as empty, so expecting "" also checks that a file is absent.
QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Removes a file, a folder tree or a link itself, never what a link points to.
void removeItem(const QString &path)
{
    // Errors are ignored, so removing something that is not there is fine.
    std::error_code error;
    std::filesystem::remove_all(QFile::encodeName(path).toStdString(), error);
}

// Each test gets a fresh Sandbox, so the fake system, its recorded calls and the tree all start
// clean.
class AppProxyHelperTest : public ::testing::Test
{
protected:
    FakeBundleServices &services() { return sandbox.system().fakeBundleServices(); }
    // For example, onDrive("Tool") gives <drive>/Applications/Tool.app.
    QString onDrive(const QString &name) const
    {
        return sandbox.drive() + "/Applications/" + name + ".app";
    }
    QString inApplications(const QString &name) const
    {
        return sandbox.applications() + "/" + name + ".app";
    }
    // Every drive app built here carries the same identifier, whatever its name.
    QString driveApp(const QString &name = "Tool") const
    {
        return BundleBuilder(onDrive(name)).identifier(QStringLiteral("com.acme.tool")).build();
    }
    // No identifier or version arguments are passed, so both come from the target's plist.
    static void create(const QString &target, const QString &destination,
                       const QString &name = "Tool")
    {
        AppProxyHelper::createProxyBundle(name, fileUrl(target), fileUrl(destination), std::nullopt,
                                          std::nullopt);
    }
    // Marks the item as both a link and an alias, with its target recorded, which is how promotion
    // and batches receive a linked application.
    static AppItem linkItem(const QString &path, const QString &target)
    {
        AppItem item{.url = fileUrl(path), .name = PathUtils::baseName(path)};
        item.isSymlink = item.isAlias = true;
        item.symlinkTarget = target;
        return item;
    }

    Sandbox sandbox;
};

TEST_F(AppProxyHelperTest, WritesThePropertyListExactly)
{
    // Fields beginning with "target" describe the target's plist; name, identifier and version are
    // what the proxy must carry, and original is the OriginalBundleIdentifier entry, absent when
    // none.
    struct Case
    {
        const char *label;
        QString appName;
        Text identifierArgument, versionArgument;
        bool targetHasPlist;
        Text targetIdentifier, targetShortVersion, targetBuild;
        QString name, identifier, version;
        Text original;
    };
    const Text none;
    // Worked derivations: "Name [Tag]" loses its bracketed tag and becomes "Name", with the
    // identifier suffix "name". "a.b.c_d" gives "a.b.c-d", yet original keeps the argument
    // unchanged. "Café & Co" is lower-cased, é and & become "-", and spaces become ".", giving
    // "caf-.-.co". "My Tool [Beta] [x]" loses both tags, giving "my.tool". The version falls back
    // to "1.0" when no argument, short version or build number exists.
    const Case cases[] = {
        {"tags removed, defaults", "Name [Tag]", none, none, true, none, none, none, "Name",
         "com.korvanthelix.proxy.name", "1.0", none},
        {"arguments win, identifier sanitised", "My App", "a.b.c_d", "2.0", true, "com.other", "9",
         none, "My App", "com.korvanthelix.proxy.a.b.c-d", "2.0", "a.b.c_d"},
        {"prefixed identifier kept, build number as version", "Tool", none, none, true,
         "com.korvanthelix.proxy.tool", none, "77", "Tool", "com.korvanthelix.proxy.tool", "77",
         "com.korvanthelix.proxy.tool"},
        {"empty identifier argument counts as absent", "Tool", "", none, true, "com.acme.tool",
         "3.1", "310", "Tool", "com.korvanthelix.proxy.com.acme.tool", "3.1", "com.acme.tool"},
        {"empty target identifier counts as absent", "Café & Co", none, none, true, "", none, none,
         "Café & Co", "com.korvanthelix.proxy.caf-.-.co", "1.0", none},
        {"unreadable target plist: arguments alone", "My Tool [Beta] [x]", none, "5", false, none,
         none, none, "My Tool", "com.korvanthelix.proxy.my.tool", "5", none},
    };
    const QString target = onDrive("Target");
    const QString destination = inApplications("Proxy");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        // The target is rebuilt for every case, so no plist value carries over. The destination is
        // not removed, so each case also replaces the proxy built by the case before.
        removeItem(target);
        BundleBuilder builder(target);
        if (c.targetHasPlist)
            builder.identifier(c.targetIdentifier)
                .version(c.targetShortVersion)
                .buildNumber(c.targetBuild);
        else
            builder.withoutInfoPlist();
        builder.build();

        AppProxyHelper::createProxyBundle(c.appName, fileUrl(target), fileUrl(destination),
                                          c.identifierArgument, c.versionArgument);

        // The file is compared byte for byte with PlistFile's XML serialisation of these entries.
        // TargetVolumeName is the drive folder's name, Drive.
        PlistFile::Entries expected = {
            {"CFBundlePackageType", "APPL"},
            {"CFBundleIdentifier", c.identifier},
            {"CFBundleName", c.name},
            {"CFBundleDisplayName", c.name},
            {"CFBundleExecutable", "ProxyLauncher"},
            {"CFBundleShortVersionString", c.version},
            {"CFBundleVersion", c.version},
            {"CFBundleIconFile", "AppIcon"},
            {"LSMinimumSystemVersion", "12.0"},
            {"NSHighResolutionCapable", true},
            {"TargetAppPath", target},
            {"TargetVolumeName", "Drive"},
            {"IsKorvanthelixProxy", true},
        };
        if (c.original)
            expected.append({"OriginalBundleIdentifier", *c.original});
        EXPECT_EQ(contentOf(destination + "/Contents/Info.plist"),
                  PlistFile::serialize(expected, PlistFile::Format::Xml));
    }
}

TEST_F(AppProxyHelperTest, KeepsTheTargetPathAsGivenThenSignsRegistersAndComments)
{
    driveApp();
    sandbox.makeFolder(sandbox.drive() + "/Applications/Sub");
    // The path is stored as given, without normalising. The first path starts with the drive
    // folder, so the volume reads Drive; the second only reaches the drive through "..", so it
    // gets External Volume.
    const struct
    {
        QString given, volume;
    } cases[] = {
        {sandbox.drive() + "/Applications/Sub/../Tool.app", "Drive"},
        {sandbox.root() + "/Applications/../Volumes/Drive/Applications/Tool.app",
         "External Volume"},
    };
    const QString destination = inApplications("Tool");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.given.toStdString());
        services().clearCalls();
        create(c.given, destination);
        const QVariantMap info =
            PlistFile::readDictionary(destination + "/Contents/Info.plist").value_or(QVariantMap());
        EXPECT_EQ(info.value("TargetAppPath").toString(), c.given);
        EXPECT_EQ(info.value("TargetVolumeName").toString(), c.volume);
        using Call = FakeBundleServices::Call;
        // Signed whole in a folder of its own beside its place, before it was renamed in.
        const QList<Call> calls = services().calls();
        ASSERT_EQ(calls.size(), 3);
        // The first call's argument is <Applications>/.Tool.app.staging-<uuid>/Tool.app; the 36
        // characters after the prefix must be UUID text.
        const QString beside = sandbox.applications() + "/.Tool.app.staging-";
        const QString built = beside + calls.at(0).arguments.value(0).mid(beside.size(), 36);
        EXPECT_TRUE(isUuidText(built.mid(beside.size())));
        EXPECT_EQ(calls.at(0), (Call{"signAdHoc", {built + "/Tool.app"}}));
        // The staging folder is gone once create returns.
        EXPECT_FALSE(PathUtils::existsNoFollow(built));
        EXPECT_EQ(calls.mid(1), (QList<Call>{{"registerApplication", {destination}},
                                             {"setComment",
                                              {destination, "Korvanthelix Proxy -> Stored on " +
                                                                c.volume + ": " + c.given}}}));
        const QString launcher = destination + "/Contents/MacOS/ProxyLauncher";
        // The launcher is a byte copy of the program's ProxyLauncher resource, which the Sandbox
        // set to a small script. Its mode must be exactly 0755; 07777 masks off the file-type
        // bits.
        EXPECT_EQ(contentOf(launcher), contentOf(*services().programResource("ProxyLauncher")));
        struct stat info2
        {};
        ASSERT_EQ(::stat(QFile::encodeName(launcher).constData(), &info2), 0);
        EXPECT_EQ(info2.st_mode & 07777, 0755u);
    }
}

TEST_F(AppProxyHelperTest, RefusesTargetsOffTheDrivesAndMissingOnesWithoutTouchingTheDestination)
{
    const QString local = BundleBuilder(inApplications("Local")).build();
    sandbox.makeSymlink(onDrive("Dangling"), "/nowhere");
    const QString refused = "Refusing to create a proxy for system or non-external path: ";
    const QString missing = "Target application does not exist on disk: ";
    // The third target climbs out of the drive with ".." and its message names the resolved local
    // path, so the check runs on the resolved path. A dangling link on the drive counts as missing
    // (404), not refused.
    const struct
    {
        QString target;
        int code;
        QString message;
    } cases[] = {
        {"/System/Volumes/Data/Tool.app", 403, refused + "/System/Volumes/Data/Tool.app"},
        {local, 403, refused + local},
        {sandbox.drive() + "/../../Applications/Local.app", 403, refused + local},
        {onDrive("Missing"), 404, missing + onDrive("Missing")},
        {onDrive("Dangling"), 404, missing + onDrive("Dangling")},
    };
    // A dangling link at the destination is the kind of thing create replaces, so an unchanged
    // tree shows that each refusal happens before the destination is touched.
    const QString destination = sandbox.makeSymlink(inApplications("Tool"), "/gone");
    const TreeDigest before = digestTree(sandbox.applications());
    for (const auto &c : cases) {
        SCOPED_TRACE(c.target.toStdString());
        const auto error = errorOf([&] { create(c.target, destination); });
        ASSERT_TRUE(error);
        EXPECT_EQ(error->domain(), "AppProxyHelper");
        EXPECT_EQ(error->code(), c.code);
        EXPECT_EQ(error->message(), c.message);
        EXPECT_EQ(describeDifference(before, digestTree(sandbox.applications())), "");
    }
    // No signing, registering or commenting was asked for in any case.
    EXPECT_TRUE(services().calls().isEmpty());
}

TEST_F(AppProxyHelperTest, LeavesAnythingButStandInsAndRemnantsAtTheDestinationAlone)
{
    const QString target = driveApp();
    const QString destination = inApplications("Tool");
    const struct
    {
        const char *label;
        std::function<void()> setup;
        // True where the destination holds a readable Info.plist; the refusal then still makes one
        // call to the fake bundle services. A plain file, a broken plist or a bundle with no plist
        // makes none.
        bool registeredAgain;
    } cases[] = {
        {"a real application", [&] { BundleBuilder(destination).build(); }, true},
        {"a plist whose marker is false",
         [&] { BundleBuilder(destination).plistValue("IsKorvanthelixProxy", false).build(); },
         true},
        {"an application whose plist is garbage",
         [&] {
             BundleBuilder(destination).withoutInfoPlist().build();
             sandbox.writeFile(destination + "/Contents/Info.plist", "not a plist");
         },
         false},
        {"a plain file", [&] { sandbox.writeFile(destination, "data"); }, false},
        {"a launcher beside a foreign file",
         [&] {
             // A launcher alone would look like an unfinished build and be replaced, as in the
             // next test; the foreign Notes.txt is what makes this one an item to keep.
             sandbox.writeFile(destination + "/Contents/MacOS/ProxyLauncher", "x", 0755);
             sandbox.writeFile(destination + "/Contents/Resources/Notes.txt", "mine");
         },
         false},
        // Its Info.plist says proxy, to the Mac too, which drops U+FEFF from an XML key.
        {"a real application with a key that begins with U+FEFF",
         [&] {
             BundleBuilder(destination)
                 .plistValue(QStringLiteral("\uFEFFTargetAppPath"), target)
                 .build();
         },
         true},
        {"a marked proxy beside a foreign file",
         [&] {
             // Even a plist marked as a proxy doesn't make the bundle replaceable when it holds a
             // file a proxy never contains.
             writeInfoPlist(destination, {{"IsKorvanthelixProxy", true}});
             sandbox.writeFile(destination + "/Contents/Resources/Notes.txt", "mine");
         },
         true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        removeItem(destination);
        services().clearCalls();
        c.setup();
        // The digest is taken after setup, so any change create makes to the destination shows up
        // as a difference.
        const TreeDigest before = digestTree(destination);

        const auto error = errorOf([&] { create(target, destination); });

        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), 409);
        EXPECT_EQ(error->message(), "An application already exists at '" + destination +
                                        "'. Cannot overwrite an existing application.");
        EXPECT_EQ(describeDifference(before, digestTree(destination)), "");
        EXPECT_EQ(services().calls().size(), c.registeredAgain ? 1 : 0);
    }
}

TEST_F(AppProxyHelperTest, ReplacesLinksAliasesOlderProxiesAndRemnants)
{
    const QString target = driveApp();
    const QString destination = inApplications("Tool");
    // Reached through the link-to-a-folder case: replacing a link must remove only the link, never
    // what it points to.
    const QString linked = sandbox.writeFile(sandbox.path("Elsewhere/keep.txt"), "keep");
    const struct
    {
        const char *label;
        std::function<void()> setup;
    } cases[] = {
        {"a dangling link", [&] { sandbox.makeSymlink(destination, "/nowhere"); }},
        {"a link to a folder",
         [&] { sandbox.makeSymlink(destination, PathUtils::parentPath(linked)); }},
        {"an older proxy",
         [&] {
             writeInfoPlist(destination, {{"IsKorvanthelixProxy", true}});
             sandbox.writeFile(destination + "/Contents/Resources/AppIcon.png", "old");
         }},
        {"a proxy known by its target path",
         [&] {
             // TargetAppPath marks a proxy even when its value, here a number, is not a path.
             writeInfoPlist(destination, {{"TargetAppPath", 7}});
         }},
        {"an unfinished build with a broken plist",
         [&] {
             sandbox.writeFile(destination + "/Contents/MacOS/ProxyLauncher", "x", 0755);
             sandbox.writeFile(destination + "/Contents/Info.plist", "<plist");
         }},
        // Last: the fake calls the destination an alias from here on.
        {"an alias file",
         [&] {
             sandbox.writeFile(destination, "alias");
             sandbox.system().fakeFileResources().addAlias(destination, target);
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        c.setup();
        create(target, destination);
        EXPECT_TRUE(AppProxyHelper::isProxyBundle(fileUrl(destination)));
        // The older proxy's icon does not survive into the new one.
        EXPECT_NE(contentOf(destination + "/Contents/Resources/AppIcon.png"), "old");
        EXPECT_EQ(contentOf(linked), "keep");
        removeItem(destination);
    }
}

// What a program stopped at a step of the build leaves at the place, looked at as each step
// begins: what stood there until the whole proxy is renamed in. A build that fails leaves what
// stood there, and nothing beside it.
TEST_F(AppProxyHelperTest, AStoppedBuildLeavesWhatStoodThereOrTheWholeProxy)
{
    const QString target = driveApp();
    const QString destination = inApplications("Tool");
    // Classifies the destination: unchanged compared with the digest taken before, a complete
    // proxy pointing at this target with its launcher, or anything else.
    const auto standing = [&](const TreeDigest &before) {
        if (digestTree(destination) == before)
            return "what stood there";
        const QVariantMap info =
            PlistFile::readDictionary(destination + "/Contents/Info.plist").value_or(QVariantMap());
        if (AppProxyHelper::isBuiltProxy(destination) && info.value("TargetAppPath") == target &&
            QFile::exists(destination + "/Contents/MacOS/ProxyLauncher"))
            return "the whole proxy";
        return "a broken bundle";
    };
    const struct
    {
        const char *label;
        std::function<void()> setup;
        bool buildFails; // no launcher to build it with
    } cases[] = {
        {"an older proxy",
         [&] {
             writeInfoPlist(destination, {{"IsKorvanthelixProxy", true}, {"TargetAppPath", "/"}});
         },
         false},
        {"a dangling link", [&] { sandbox.makeSymlink(destination, "/nowhere"); }, false},
        {"nothing", [] {}, false},
        {"a dangling link, the launcher missing",
         [&] { sandbox.makeSymlink(destination, "/nowhere"); }, true},
    };
    // The compiler always fails, so a launcher that cannot be found cannot be built either. The
    // bundled resource is restored after the loop.
    FakeTool compiler("cc", "exit 1");
    services().setCompiler(compiler.path());
    const QString bundled = *services().programResource("ProxyLauncher");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        removeItem(destination);
        c.setup();
        // With no resource, and no launcher file in the program folder's Resources, the build
        // falls back to compiling, which fails.
        services().setProgramResource("ProxyLauncher",
                                      c.buildFails ? std::nullopt : std::optional(bundled));
        const TreeDigest before = digestTree(destination);
        // The whole Applications folder is digested too, so a failed build must leave no staging
        // folder beside the destination.
        const TreeDigest folderBefore = digestTree(sandbox.applications());
        QStringList seen;
        // Records each step the fake reports, together with what stands at the destination right
        // then; the handler is cleared after create, so the next case's setup is not recorded.
        services().setOnStep(
            [&](const QString &step, const QString &) { seen << step + ": " + standing(before); });

        const auto error = errorOf([&] { create(target, destination); });
        services().setOnStep({});

        if (c.buildFails) {
            ASSERT_TRUE(error);
            // Code 1 is what a launcher that cannot be found or compiled gives, as in the launcher
            // test below.
            EXPECT_EQ(error->code(), 1);
            EXPECT_EQ(describeDifference(folderBefore, digestTree(sandbox.applications())), "");
            continue;
        }
        ASSERT_FALSE(error) << error->message().toStdString();
        // The proxy appears whole between signing and registering: the icon is made and the bundle
        // signed while the old item still stands, and only then is the proxy renamed in.
        EXPECT_EQ(seen, (QStringList{"iconPng: what stood there", "signAdHoc: what stood there",
                                     "registerApplication: the whole proxy",
                                     "setComment: the whole proxy"}));
        // Only Tool.app remains, with no staging folder or old item left beside it.
        EXPECT_EQ(QDir(sandbox.applications())
                      .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                  QStringList{"Tool.app"});
    }
    services().setProgramResource("ProxyLauncher", bundled);
}

TEST_F(AppProxyHelperTest, CopiesTheTargetsIconOrWritesTheDesktopIcon)
{
    // "AppIcon" finds AppIcon.icns without an extension. "../Other/AppIcon.icns" is taken by its
    // file name inside Resources, so "icns" is copied, not "escaped". With a missing file or no
    // entry, the fake's icon PNG is written instead, and with no PNG either, neither file exists.
    const struct
    {
        const char *label;
        Text iconEntry;
        QByteArray png, expectedIcns, expectedPng;
    } cases[] = {
        {"named without extension", "AppIcon", "PNG", "icns", ""},
        {"a path leading out of Resources", "../Other/AppIcon.icns", "PNG", "icns", ""},
        {"a missing file", "Missing", "PNG", "", "PNG"},
        {"no entry", std::nullopt, "PNG", "", "PNG"},
        {"no entry and no desktop icon", std::nullopt, "", "", ""},
    };
    const QString target = onDrive("Iconic");
    const QString resources = inApplications("Iconic") + "/Contents/Resources/";
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        // Only the target is rebuilt; the proxy is replaced each time, so a file expected empty
        // must truly be gone from it.
        removeItem(target);
        BundleBuilder builder(target);
        builder.file("Resources/AppIcon.icns", "icns").file("Other/AppIcon.icns", "escaped");
        if (c.iconEntry)
            builder.plistValue("CFBundleIconFile", *c.iconEntry);
        builder.build();
        // What the fake bundle services return as the rendered icon; empty means none.
        services().setIconPng(c.png);

        create(target, inApplications("Iconic"));

        EXPECT_EQ(contentOf(resources + "AppIcon.icns"), c.expectedIcns);
        EXPECT_EQ(contentOf(resources + "AppIcon.png"), c.expectedPng);
    }
}

// Identifier, version and icon of the target, and the test of what stands in the way, read
// the Info.plist in whatever form it is.
TEST_F(AppProxyHelperTest, ReadsTargetsAndDestinationsInEveryForm)
{
    for (const InfoPlistForm form : allInfoPlistForms) {
        SCOPED_TRACE(labelOf(form));
        const QString target = onDrive("Formed");
        removeItem(target);
        BundleBuilder(target)
            .identifier(QStringLiteral("com.acme.formed"))
            .version(QStringLiteral("3.2"))
            .plistValue("CFBundleIconFile", "Formed")
            .file("Resources/Formed.icns", "icns")
            .form(form)
            .build();
        const QString proxy = inApplications("Formed");
        removeItem(proxy);

        // Passed the name "Formed", so the proxy reads the target's identifier, version and icon
        // entry whatever plist form is in use.
        create(target, proxy, "Formed");

        const QVariantMap info =
            PlistFile::readDictionary(proxy + "/Contents/Info.plist").value_or(QVariantMap());
        EXPECT_EQ(info.value("OriginalBundleIdentifier"), QStringLiteral("com.acme.formed"));
        EXPECT_EQ(info.value("CFBundleIdentifier"),
                  QStringLiteral("com.korvanthelix.proxy.com.acme.formed"));
        EXPECT_EQ(info.value("CFBundleShortVersionString"), QStringLiteral("3.2"));
        EXPECT_EQ(contentOf(proxy + "/Contents/Resources/AppIcon.icns"), "icns");

        // A real application in the way is never replaced, whatever form its file is in.
        const QString real = inApplications("Real");
        removeItem(real);
        BundleBuilder(real).identifier(QStringLiteral("com.acme.real")).form(form).build();
        // The real bundle is refused with 409 in every form, and its plist still holds its own
        // identifier.
        const auto error = errorOf([&] { create(target, real, "Real"); });
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), 409);
        EXPECT_EQ(PlistFile::readDictionary(real + "/Contents/Info.plist")
                      .value_or(QVariantMap())
                      .value("CFBundleIdentifier"),
                  QStringLiteral("com.acme.real"));
    }
}

TEST_F(AppProxyHelperTest, FindsThePrebuiltLauncherOrCompilesTheCarriedSource)
{
    const QString keptSource = sandbox.path("compiled-source.m");
    // Argument 8 is the source file, 10 the output file.
    const QString keepSource = "cp \"$8\" '" + keptSource + "'; ";
    // The order is the program's resource, then the program bundle's Resources, then compiling. A
    // compiler that writes output but exits 2 fails on its status; one that exits 0 but writes
    // nothing fails too.
    const struct
    {
        const char *label;
        bool resource, bundleFile;
        QString compilerBody;
        QByteArray expected; // empty: the build fails with code 1
    } cases[] = {
        {"the program's resource first", true, true, "", "resource"},
        {"then its bundle's Resources", false, true, "", "bundle"},
        {"then a successful build", false, false, "printf built > \"${10}\"", "built"},
        {"a failing compiler", false, false, "printf built > \"${10}\"; exit 2", ""},
        {"a compiler that writes nothing", false, false, "exit 0", ""},
    };
    const QString bundleFile = sandbox.path("Program/Contents/Resources/ProxyLauncher");
    const QString resource = sandbox.path("Program/ProxyLauncher");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        // The fake compiler first copies the source it was given to keptSource, then runs the
        // case's body.
        FakeTool compiler("cc", keepSource + c.compilerBody);
        services().setCompiler(compiler.path());
        // The resource file always exists; the case decides only whether it is registered as the
        // program's resource.
        sandbox.writeFile(resource, "resource");
        services().setProgramResource("ProxyLauncher", c.resource ? Text(resource) : Text());
        c.bundleFile ? (void)sandbox.writeFile(bundleFile, "bundle")
                     : (void)QFile::remove(bundleFile);

        QByteArray data;
        const auto error = errorOf([&] { data = AppProxyHelper::getProxyLauncherData(); });

        EXPECT_EQ(data, c.expected);
        // A failure always comes as an error, never as empty data with no error.
        EXPECT_EQ(error.has_value(), c.expected.isEmpty());
        if (error) {
            EXPECT_EQ(error->message(), "Failed to locate or compile ProxyLauncher executable");
        }
        // Compiling uses files in the sandbox temp folder, and they are removed in every case,
        // success or failure.
        EXPECT_TRUE(QDir(sandbox.paths().temp)
                        .isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
        const bool compiles = !c.resource && !c.bundleFile;
        ASSERT_EQ(compiler.calls().size(), compiles ? 1 : 0);
        if (!compiles)
            continue;
        const QStringList args = compiler.calls().constFirst();
        const QString prefix = sandbox.paths().temp + "/ProxyLauncher_";
        // The source is <temp>/ProxyLauncher_<uuid>.m, so chopped(2) drops ".m"; the output has no
        // extension. Two different UUIDs keep the two files apart.
        const QString sourceUuid = args.value(7).mid(prefix.size()).chopped(2);
        const QString outputUuid = args.value(9).mid(prefix.size());
        EXPECT_EQ(args, (QStringList{"-arch", "arm64", "-O2", "-framework", "Cocoa", "-framework",
                                     "Foundation", prefix + sourceUuid + ".m", "-o",
                                     prefix + outputUuid}));
        EXPECT_TRUE(isUuidText(sourceUuid) && isUuidText(outputUuid));
        EXPECT_NE(sourceUuid, outputUuid);
        // The source compiled is exactly the text the program carries.
        EXPECT_EQ(contentOf(keptSource), QByteArray(proxyLauncherSourceText));
    }
}

TEST_F(AppProxyHelperTest, PromotionMakesATopLevelProxyAndTidiesOnlyStandIns)
{
    const QString target = driveApp("Name");
    // The promoted proxy drops the tag: "Name [Tag]" becomes Name.app in the top Applications
    // folder.
    const QString former = sandbox.makeSymlink(inApplications("Name [Tag]"), target);
    const QString copy = sandbox.makeSymlink(inApplications("Name copy"), target);
    const QString userCopy = sandbox.makeSymlink(sandbox.userApplications() + "/Name.app", target);
    // A real application whose XML key reads as TargetAppPath, to the Mac too, is no stand-in.
    const QString real = BundleBuilder(inApplications("Real"))
                             .plistValue(QStringLiteral("\uFEFFTargetAppPath"), target)
                             .build();
    AppItem item = linkItem(former, target);
    // The item's own link and "Name copy", both links in the top Applications folder, are removed.
    // The link in the user's Applications folder and the real bundle stay, and listing the
    // destination itself does no harm.
    item.duplicateAliasPaths = {copy, userCopy, real, inApplications("Name")};

    EXPECT_EQ(AppProxyHelper::promoteToRootApplications(item), fileUrl(inApplications("Name")));

    EXPECT_TRUE(AppProxyHelper::isProxyBundle(fileUrl(inApplications("Name"))));
    EXPECT_FALSE(PathUtils::existsNoFollow(former) || PathUtils::existsNoFollow(copy));
    EXPECT_TRUE(PathUtils::isSymlink(userCopy));
    EXPECT_TRUE(QFile::exists(real + "/Contents/Info.plist"));

    // A real former entry stays; so does everything when the promotion is refused.
    const QString realFormer = BundleBuilder(inApplications("Tool [Old]")).build();
    const QString toolTarget = driveApp("Tool");
    const QString nested =
        sandbox.makeSymlink(sandbox.applications() + "/Sub/Tool [Old].app", toolTarget);
    EXPECT_EQ(AppProxyHelper::promoteToRootApplications(linkItem(nested, toolTarget)),
              fileUrl(inApplications("Tool")));
    EXPECT_TRUE(QFile::exists(realFormer + "/Contents/Info.plist"));
    // A former entry that is a link to a drive no longer there is in the way all the same.
    const QString editorTarget = driveApp("Editor");
    const QString danglingFormer =
        sandbox.makeSymlink(inApplications("Editor [Old]"), onDrive("Unplugged/Editor [Old]"));
    const QString nestedEditor =
        sandbox.makeSymlink(sandbox.applications() + "/Sub/Editor [Old].app", editorTarget);
    EXPECT_EQ(AppProxyHelper::promoteToRootApplications(linkItem(nestedEditor, editorTarget)),
              fileUrl(inApplications("Editor")));
    EXPECT_FALSE(PathUtils::existsNoFollow(danglingFormer));
    const QString local = BundleBuilder(sandbox.applications() + "/Sub/Local.app").build();
    const QString gone = sandbox.makeSymlink(inApplications("Gone"), onDrive("Gone"));
    const QString heldTarget = driveApp("Held");
    BundleBuilder(inApplications("Held"))
        .plistValue(QStringLiteral("\uFEFFTargetAppPath"), heldTarget)
        .build();
    // A local bundle is refused with 403, a link to an app missing from the drive with 2, and a
    // real bundle where the proxy would go with 409.
    const struct
    {
        AppItem item;
        int code;
    } refusals[] = {
        {AppItem{.url = fileUrl(local), .name = "Local"}, 403},
        {linkItem(gone, onDrive("Gone")), 2},
        // A real application stands where the proxy would.
        {linkItem(sandbox.makeSymlink(sandbox.applications() + "/Sub/Held.app", heldTarget),
                  heldTarget),
         409},
    };
    for (const auto &c : refusals) {
        // Each refusal leaves the Applications folder unchanged, including the links under Sub.
        const TreeDigest before = digestTree(sandbox.applications());
        const auto error =
            errorOf([&] { (void)AppProxyHelper::promoteToRootApplications(c.item); });
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), c.code);
        EXPECT_EQ(describeDifference(before, digestTree(sandbox.applications())), "");
    }
}

TEST_F(AppProxyHelperTest, BatchCountsSuccessesAndListsFailures)
{
    const QString target = driveApp();
    const QString local = BundleBuilder(sandbox.applications() + "/Sub/Local.app").build();
    const QString link = sandbox.applications() + "/Sub/Tool.app";
    for (const bool promote : {false, true}) {
        SCOPED_TRACE(promote ? "promoted" : "in place");
        AppItem guarded{.url = fileUrl(inApplications("Guarded")), .name = "Guarded"};
        guarded.isProtected = true;
        const QList<AppItem> items = {guarded, AppItem{.url = fileUrl(local), .name = "Local"},
                                      linkItem(sandbox.makeSymlink(link, target), target)};

        const QFuture<ProxyBatchResult> batch = AppProxyHelper::batchCreateProxies(items, promote);
        ASSERT_TRUE(waitFor(batch));

        // Of three items, the protected one is neither counted nor listed, the local bundle fails
        // as its name followed by the error message in parentheses, and the link is the one
        // success.
        EXPECT_EQ(batch.result(),
                  (ProxyBatchResult{1,
                                    {"Local (Refusing to create a proxy for system or "
                                     "non-external path: " +
                                     local + ")"}}));
        // In place, the proxy replaces the link where it stands; promoted, it goes to the top
        // Applications folder as Tool.app.
        EXPECT_TRUE(
            AppProxyHelper::isProxyBundle(fileUrl(promote ? inApplications("Tool") : link)));
        // Clears the link's path, or the proxy that took its place, so the next pass can make the
        // link again.
        removeItem(link);
    }
}

} // namespace
