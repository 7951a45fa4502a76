/*
 * Hands the process's arguments to runApplication and returns its exit status.
 */
#include <HalvornShell/Entry.h>

int main(int argc, char** argv)
{
    return Halvorn::runApplication(argc, argv);
}
