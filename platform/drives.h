// drives.h - the drives a program's Windows paths name, made ready before the
// program writes to them. On Windows they are the system's own and there is
// nothing to do. On Linux drive C: is the folder drive_c of the prefix
// (posix/paths.h), where the installer writes files and starts one: a
// prefix that another account owns or can write to could hold anything by
// then (a program planted where the product goes), so it is refused, as ssh
// refuses key files that others could have written.
#pragma once

namespace Platform {

// Makes drive C: ready: on Linux the prefix folder and its drive_c are made
// when missing (open to their owner only), and each must then be a folder
// that belongs to the account running the program and that neither its
// group nor others may write to. Otherwise raises Platform::RuntimeError
// (EInOutError) whose message names the folder and the reason, before
// anything is created inside an unsafe folder. Does nothing on Windows.
void PrepareDrives();

}  // namespace Platform
