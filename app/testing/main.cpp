// The program the tests start: the program itself, with the tests' switches
// (TestHooks.h) added to its run.

#include "shell/RunApplication.h"
#include "testing/TestHooks.h"

int main(int argc, char** argv)
{
    testhooks::TestRunHooks hooks;
    return runProgram(argc, argv, &hooks);
}
