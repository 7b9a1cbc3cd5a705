#ifndef ZVDEV_COMMANDS_H
#define ZVDEV_COMMANDS_H

// Subcommands of zvdev. Each takes the arguments after its own name
// (argv[0] is the subcommand name) and returns the process exit code:
// 0 success, 1 failure, 2 wrong usage.

int runScale(int argc, char** argv);
int runClassify(int argc, char** argv);
int runAnalyse(int argc, char** argv);
int runSegment(int argc, char** argv);
int runCutout(int argc, char** argv);
int runSelect(int argc, char** argv);
int runEval(int argc, char** argv);
int runPhotoEval(int argc, char** argv);

#endif
