// zvdev: developer tool that runs single engine operations from the command line.

#include "commands.h"

#include <QCoreApplication>

#include "zorvec.h"

#include <cstdio>
#include <cstring>

// The engine reports the progress of some operations through this host
// function. zvdev shows no progress and never cancels.
extern "C" int engineProgressCallback(unsigned char /*percent*/, int /*userWord*/) { return 0; }

namespace {

struct Command {
    const char* name;
    int (*run)(int argc, char** argv);
    const char* synopsis;
};

const Command commands[] = {
    {"scale", runScale, "scale IN OUT --factor F   reduce an image by block medians (F = 1, 2, 4 or 8)"},
    {"classify", runClassify,
     "classify PHOTO [--threads N] [--texture W] [--bits B] [--t T] [--level L]   classify colour-and-texture keys"},
    {"segment", runSegment, "segment PHOTO [--threads N]   segment each channel, stage by stage"},
    {"analyse", runAnalyse, "analyse PHOTO [--threads N] [--edges OUT.png]   find the photograph's edges"},
    {"select", runSelect,
     "select PHOTO --stroke x1,y1:x2,y2[:...] --brush R --mode keep|delete|blend --method N [--band X] [--threads N] [--out "
     "STATUS.png]   brush one stroke and its follow-ups"},
    {"cutout", runCutout,
     "cutout PHOTO MARKS OUT.png [--blend octaves|membrane|bp] [--ratio R] [--format 1|2|3] [--factor d] [--threads N]   cut an "
     "object out along marks"},
    {"eval", runEval, "eval [--size WxH]   cut-out quality on synthetic cases with known alpha"},
    {"photoeval", runPhotoEval,
     "photoeval FG:BG [FG:BG ...] [--size WxH] [--formats 1,2,3] [--ratio R] [--save DIR]   cut-out quality on photographs "
     "composited through drawn alphas"},
};

void printUsage() {
    std::fprintf(stderr, "usage: zvdev COMMAND [ARGS...]\n\ncommands:\n");
    for (const Command& command : commands) std::fprintf(stderr, "  %s\n", command.synopsis);
}

} // namespace

int main(int argc, char** argv) {
    // Image plugins are found through the application's library paths.
    QCoreApplication application(argc, argv);
    if (argc < 2) {
        printUsage();
        return 2;
    }
    for (const Command& command : commands)
        if (std::strcmp(argv[1], command.name) == 0) return command.run(argc - 1, argv + 1);
    std::fprintf(stderr, "zvdev: unknown command '%s'\n\n", argv[1]);
    printUsage();
    return 2;
}
