/*
 * Passes the command line to runProgram, whose result becomes the exit status.
 */
#include "shell/RunApplication.h"

int main(int argc, char** argv)
{
    return runProgram(argc, argv);
}
