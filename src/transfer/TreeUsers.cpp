/*
 * Finds which processes use the files under one or more folder trees and turns the answer into
 * text for the user. of walks each tree and merges the files by identity. It then asks the
 * platform's eject tools once about all of them and maps each reported use back to the tree it was
 * found in, and to its path there. When a tree cannot be fully read, or the query fails, a reason
 * is stored in m_unknown instead, and every later text gives that reason. within narrows a result
 * to one shown path, and told and request build the message and the advice. The uninspectedNote
 * overloads log every process the program was not allowed to look into, but mention to the user
 * only those that toldUninspected keeps.
 */
#include "transfer/TreeUsers.h"

#include "base/PathUtils.h"
#include "platform/System.h"
#include "services/AppLogger.h"

#include <QSet>
#include <algorithm>

namespace {

// More would make the message unreadable; the rest are counted.
constexpr qsizetype namedUses = 3;
// At most this many distinct process names are quoted in a note about processes that were not
// looked into.
constexpr qsizetype shownUninspected = 2;

QString quoted(const QString &text)
{
    return QLatin1Char('\'') + text + QLatin1Char('\'');
}

// "A", "A and B", "A, B and C" with `last` ("and", "or") before the last.
QString joined(QStringList texts, const QString &last)
{
    // No texts give an empty string, and one text is returned alone.
    if (texts.size() < 2)
        return texts.join(QString());
    const QString final = texts.takeLast();
    // {"A", "B", "C"} with "or" gives "A, B or C", with no comma before the last word.
    return texts.join(QStringLiteral(", ")) + QLatin1Char(' ') + last + QLatin1Char(' ') + final;
}

// "'A'", "'A' or 'B'", "'A', 'B' or 'C'".
QString eitherOf(const QStringList &texts)
{
    QStringList shown;
    for (const QString &text : texts)
        shown.append(quoted(text));
    return joined(shown, QStringLiteral("or"));
}

// "1 process ('cupsd')", "5 other processes ('cupsd', 'sshd' and 3 more)": each name shown once
// and for one of them, the rest counted.
QString namedUninspected(const QList<UninspectedProcess> &processes, bool others)
{
    QStringList shown;
    QStringList names;
    for (const UninspectedProcess &process : processes) {
        // A process with no readable name, or with a name already quoted, adds nothing here but is
        // still counted below.
        if (names.size() < shownUninspected && !process.process.isEmpty() &&
            !names.contains(process.process)) {
            names.append(process.process);
            shown.append(quoted(process.process));
        }
    }
    const qsizetype count = processes.size();
    const QString text = QString::number(count) + (others ? QStringLiteral(" other") : QString()) +
                         (count == 1 ? QStringLiteral(" process") : QStringLiteral(" processes"));
    if (shown.isEmpty())
        return text;
    // The count is of processes, not of names: three processes all named 'cupsd' give "3 processes
    // ('cupsd' and 2 more)".
    if (const qsizetype more = count - shown.size(); more > 0)
        shown.append(QString::number(more) + QStringLiteral(" more"));
    return text + QStringLiteral(" (") + joined(shown, QStringLiteral("and")) + QLatin1Char(')');
}

// "'cupsd' (pid 90)", or "pid 92" for one whose name could not be read.
QString withNumber(qint32 pid, const QString &process)
{
    const QString number = QStringLiteral("pid ") + QString::number(pid);
    return process.isEmpty() ? number : quoted(process) + QStringLiteral(" (") + number + u')';
}

QString logCategory()
{
    return QStringLiteral("Processes");
}

} // namespace

TreeUsers TreeUsers::of(const QStringList &paths, const QStringList &shownAs, PassedOver *told)
{
    TreeUsers users;
    // An empty path list gives a result with no trees, no uses and no unknown reason.
    if (paths.isEmpty())
        return users;
    QStringList shown;
    QList<TreeItems> trees;
    TreeItems all;
    // Each tree keeps its shown name (shownAs[i], or the path itself when shownAs is shorter) and
    // its resolved path. Its walk is kept at the same index, so reported uses can be mapped back
    // to it.
    for (qsizetype i = 0; i < paths.size(); ++i) {
        const QString resolved = PathUtils::resolved(paths.at(i));
        users.m_trees.append({shownAs.value(i, paths.at(i)), resolved});
        shown.append(users.m_trees.last().path);
        trees.append(treeItemsOf({resolved}));
        const TreeItems &items = trees.last();
        // Only the first tree with an unreadable part is reported. The later trees are still
        // walked and merged, but the query below is skipped.
        if (!items.unlisted.isEmpty() && !users.m_unknown) {
            // What lies in it is not known, so neither is who holds it.
            const QString folder = items.unlisted == resolved
                                       ? QStringLiteral("it")
                                       : quoted(items.unlisted.mid(resolved.size() + 1));
            // For a tree resolved to /A whose folder /A/B/C could not be read, the text names
            // 'B/C'. If the root itself could not be read, it says "it".
            users.m_unknown = QStringLiteral("it could not be told whether a process is still "
                                             "using ") +
                              quoted(users.m_trees.last().path) + QStringLiteral(": ") + folder +
                              QStringLiteral(" could not be read");
        }
        // A file reachable from several trees keeps the path under which it was first met, so the
        // query sees each file once.
        for (auto it = items.paths.cbegin(); it != items.paths.cend(); ++it) {
            if (!all.paths.contains(it.key()))
                all.paths.insert(it.key(), it.value());
        }
    }
    // With any tree unreadable the platform is not asked at all, so no answer is given about only
    // part of the files.
    if (users.m_unknown)
        return users;
    // One query covers the files of all the trees together.
    const std::optional<FileUsers> found = System::current().ejectTools().usersOf(all);
    if (!found) {
        users.m_unknown = QStringLiteral("it could not be told whether a process is still using ") +
                          quoted(shown.join(QStringLiteral("', '")));
        return users;
    }
    users.m_uninspected = found->uninspected;
    users.m_user = found->user;
    users.m_asAdministrator = found->asAdministrator;
    QStringList passedOver;
    // When `told` is given, a partly inspected process is logged only the first time any call
    // meets its pid, and that pid is then added to `told`. Without `told`, every call logs all of
    // them.
    for (const UninspectedProcess &process : found->partlyInspected) {
        if (told && told->contains(process.pid))
            continue;
        if (told)
            told->insert(process.pid);
        passedOver.append(QString::number(process.unreadParts) + QStringLiteral(" of ") +
                          withNumber(process.pid, process.process));
    }
    if (!passedOver.isEmpty()) {
        AppLogger::shared().log(AppLogLevel::info, logCategory(),
                                QStringLiteral("Looking for processes using ") + eitherOf(shown) +
                                    QStringLiteral(", parts of some could not be looked at and "
                                                   "were passed over: ") +
                                    passedOver.join(QStringLiteral(", ")) + u'.');
    }
    // With no uses, m_uses stays empty, while the uninspected processes copied above still feed
    // the notes.
    if (found->uses.isEmpty())
        return users;
    // all.paths maps identity to path. This reverse map turns a reported path back into the
    // identity, which each tree's own walk can then be searched by.
    QHash<QString, FileIdentity> identities;
    for (auto it = all.paths.cbegin(); it != all.paths.cend(); ++it)
        identities.insert(it.value(), it.key());
    for (const FileUse &use : found->uses) {
        // A file that lies in several trees (a hard link in each) is used in each of them.
        const auto identity = identities.constFind(use.file);
        bool told = false;
        // A hard-linked file is reported under each tree's own path for it, so one use can appear
        // once for each tree that holds it.
        for (qsizetype tree = 0; identity != identities.cend() && tree < trees.size(); ++tree) {
            const auto file = trees.at(tree).paths.constFind(*identity);
            if (file == trees.at(tree).paths.cend())
                continue;
            FileUse named = use;
            named.file = *file;
            users.m_uses.append({named, tree});
            told = true;
        }
        // A use named by a path the walk did not give still counts, in the tree that holds it.
        if (!told) {
            // Otherwise the use goes to the first tree whose resolved path contains the file. When
            // none does, the loop stops at the last tree, so with three trees such a use goes to
            // tree 2.
            qsizetype tree = 0;
            while (tree + 1 < users.m_trees.size() &&
                   !PathUtils::isSameOrInside(use.file, users.m_trees.at(tree).resolved))
                ++tree;
            users.m_uses.append({use, tree});
        }
    }
    return users;
}

TreeUsers TreeUsers::within(const QString &path) const
{
    TreeUsers users;
    // The unknown reason, the uninspected processes, the user and the administrator flag are
    // copied whole.
    users.m_unknown = m_unknown;
    users.m_uninspected = m_uninspected;
    users.m_user = m_user;
    users.m_asAdministrator = m_asAdministrator;
    // Only trees whose shown path equals `path` are kept, and their uses are renumbered to the new
    // tree indices.
    for (qsizetype tree = 0; tree < m_trees.size(); ++tree) {
        if (m_trees.at(tree).path != path)
            continue;
        users.m_trees.append(m_trees.at(tree));
        for (const Use &use : m_uses) {
            if (use.tree == tree)
                users.m_uses.append({use.use, users.m_trees.size() - 1});
        }
    }
    return users;
}

bool TreeUsers::anyRuns() const
{
    return std::any_of(m_uses.cbegin(), m_uses.cend(),
                       [](const Use &use) { return use.use.kind == FileUse::Kind::runs; });
}

QString TreeUsers::told() const
{
    if (m_unknown)
        return *m_unknown;
    QStringList parts;
    // Only the first namedUses uses are described; the rest are counted after them.
    for (const Use &told : m_uses.first(std::min(namedUses, m_uses.size()))) {
        const FileUse &use = told.use;
        const Tree &tree = m_trees.at(told.tree);
        // A use of the tree's root is named by the last component of the shown path. A file inside
        // the tree is named by its path relative to the root, followed by the tree's shown path,
        // and any other file by its full path.
        const bool isRoot = use.file == tree.resolved;
        const QString file = isRoot ? PathUtils::lastComponent(tree.path)
                             : PathUtils::isSameOrInside(use.file, tree.resolved)
                                 ? use.file.mid(tree.resolved.size() + 1)
                                 : use.file;
        const QString subject = quoted(use.process) + QStringLiteral(" (pid ") +
                                QString::number(use.pid) + QLatin1Char(')');
        const QString object =
            quoted(file) + (isRoot ? QString() : QStringLiteral(" in ") + quoted(tree.path));
        switch (use.kind) {
        case FileUse::Kind::runs:
            parts.append(subject + QStringLiteral(" runs from ") + object);
            break;
        case FileUse::Kind::writes:
            parts.append(subject + QStringLiteral(" is writing to ") + object);
            break;
        case FileUse::Kind::maps:
            parts.append(subject + QStringLiteral(" has ") + object +
                         QStringLiteral(" mapped into its memory, where it can write to it"));
            break;
        case FileUse::Kind::worksIn:
            parts.append(subject + QStringLiteral(" works in ") + object);
            break;
        }
    }
    QString text = parts.join(QStringLiteral(", and "));
    // For example, five uses give three descriptions joined by ", and ", followed by ", and 2 more
    // uses".
    if (const qsizetype more = m_uses.size() - parts.size(); more > 0)
        text += QStringLiteral(", and ") + QString::number(more) +
                (more == 1 ? QStringLiteral(" more use") : QStringLiteral(" more uses"));
    // Uninspected processes are counted as "other" when uses were already named. An empty result
    // means no use was found and no process is worth telling about.
    if (const QList<UninspectedProcess> unseen = toldUninspected(); !unseen.isEmpty())
        text += (text.isEmpty() ? QString() : QStringLiteral(", and ")) +
                QStringLiteral("Korvanthelix was not allowed to look into ") +
                namedUninspected(unseen, !text.isEmpty());
    return text;
}

QString TreeUsers::request() const
{
    if (m_unknown)
        return QStringLiteral("Try again in a moment.");
    QSet<qint32> processes;
    for (const Use &use : m_uses)
        processes.insert(use.use.pid);
    // Distinct pids are counted, so several uses by one process still ask the user to quit "it".
    return processes.size() > 1 ? QStringLiteral("Quit them, then try again.")
                                : QStringLiteral("Quit it, then try again.");
}

QString TreeUsers::uninspectedNote() const
{
    // Nothing is noted, or logged, when there are no uninspected processes or when the users are
    // unknown.
    if (m_uninspected.isEmpty() || m_unknown)
        return {};
    QStringList listed;
    for (const UninspectedProcess &process : m_uninspected)
        listed.append(withNumber(process.pid, process.process));
    // Every uninspected process is logged with its pid on each call, but the returned note names
    // only those that toldUninspected keeps, so the note can be empty while the log is not.
    AppLogger::shared().log(AppLogLevel::info, logCategory(),
                            noteOf(m_uninspected) + QStringLiteral(" Not looked into: ") +
                                listed.join(QStringLiteral(", ")) + u'.');
    const QList<UninspectedProcess> told = toldUninspected();
    return told.isEmpty() ? QString() : noteOf(told);
}

QString TreeUsers::uninspectedNote(const QList<TreeUsers> &looks)
{
    TreeUsers all;
    QSet<qint32> listed;
    for (const TreeUsers &look : looks) {
        // Looks that are unknown, or that have no uninspected processes, add nothing, not even
        // their trees.
        if (look.m_uninspected.isEmpty() || look.m_unknown)
            continue;
        all.m_trees.append(look.m_trees);
        // The user and the administrator flag come from the last look that adds anything.
        all.m_user = look.m_user;
        all.m_asAdministrator = look.m_asAdministrator;
        for (const UninspectedProcess &process : look.m_uninspected) {
            // Each pid is kept once, taken from the first look that lists it.
            if (!listed.contains(process.pid)) {
                listed.insert(process.pid);
                all.m_uninspected.append(process);
            }
        }
    }
    // Delegating means the merged set is logged and filtered just like a single look. With no
    // contributing look the note is empty.
    return all.uninspectedNote();
}

// An ordinary user can never look into another user's processes, so being told of them would
// be on every result and leave nothing to do; one of the user's own, or any when this program
// may look into everything, is worth knowing about. Who started one that cannot be told counts.
QList<UninspectedProcess> TreeUsers::toldUninspected() const
{
    QList<UninspectedProcess> told;
    for (const UninspectedProcess &process : m_uninspected) {
        if (m_asAdministrator || !process.realUser || *process.realUser == m_user)
            told.append(process);
    }
    return told;
}

QString TreeUsers::noteOf(const QList<UninspectedProcess> &processes) const
{
    QStringList trees;
    for (const Tree &tree : m_trees)
        trees.append(tree.path);
    // The wording follows the counts: one process gives "it" and more give "one of them"; one tree
    // gives "it was" and more give "they were". The trees named are every shown path of this
    // object, joined with "or".
    return QStringLiteral("Korvanthelix was not allowed to look into ") +
           namedUninspected(processes, false) + QStringLiteral(", so it cannot tell whether ") +
           (processes.size() == 1 ? QStringLiteral("it") : QStringLiteral("one of them")) +
           QStringLiteral(" was still writing to ") + eitherOf(trees) + QStringLiteral(" when ") +
           (trees.size() == 1 ? QStringLiteral("it was") : QStringLiteral("they were")) +
           QStringLiteral(" removed.");
}
