// qxsetup_main.cpp - the program entry of qxsetup: the command line as the
// platform gives it, handed to the installer's run, whose result is the
// process exit code.
#include "installer/setup.h"
#include "platform/resources.h"

int main(int argc, char** argv) { return Setup::RunSetup(Platform::ProgramArguments(argc, argv)); }
