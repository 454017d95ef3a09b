#pragma once

#include "platform/EjectTools.h"
#include "platform/macos/DarwinCalls.h"

// What a Mac's libproc tells of the files that processes run from, hold open, map or work in.
// Any thread.
namespace MacProcessFiles {

// EjectTools::usersOf from the answers of `darwin`, leaving out `ownPid`. Every identity is the
// kernel's own vnode (device and inode), never a printed path:
// - runs: its executable (proc_pidpath) is an item;
// - worksIn: its working or root folder is one, or it holds a descriptor of a folder, from which
//   it can make and write files;
// - writes: it holds a descriptor of a file opened for writing (FWRITE);
// - maps: a region of its memory maps one where it may write to the file: the file's own pages
//   are in it (a shared mapping) and it is writable now or later (its maximum protection). A
//   private copy does not count, however many of its pages were written, but for the few that
//   libproc tells as shared (see the .cpp): refusals too many, never a loss. Only the regions
//   that map files are listed, where the kernel can (as this program's own process tells), and
//   only one that maps an item and may be a private copy has its pages asked about.
// A part that cannot be read (a descriptor, its folders, its regions; EPERM for another user's,
// ENOENT for a revoked descriptor) is passed over and counted; a process nothing of which can be
// read is uninspected; one that ended meanwhile (ESRCH) is passed over. A mount gone from the
// table during the look (a forced unmount hides the regions of the files it reclaims) has every
// process looked at again, where a walk of regions that ends while yet another goes counts as a
// part not read. Nothing when the processes cannot be listed.
[[nodiscard]] std::optional<FileUsers> usersOf(DarwinCalls &darwin, const TreeItems &items,
                                               qint32 ownPid);

} // namespace MacProcessFiles
