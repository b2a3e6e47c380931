/* Runs a program as a child subreaper: processes orphaned below it become its children instead of
 * init's. Their process groups then keep a parent in the session, so the kernel does not hang up a
 * stopped orphan, and a test can see whether something else ends it.
 *   subreaper <program> [args…] */
#include <stdio.h>
#include <sys/prctl.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
    perror("prctl");
    return 1;
  }
  execv(argv[1], argv + 1);
  perror("execv");
  return 127;
}
