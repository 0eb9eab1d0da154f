/* The floor of any wrapper that starts its tool as a child and waits for it,
 * as the wrappers do: vfork, exec the tool, wait, exit with its status, and
 * nothing else. Linked statically against musl by bench/startup.sh.
 * usage: spawn_floor TOOL ARGS... */
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  pid_t pid = vfork();
  if (pid == 0) {
    execv(argv[1], argv + 1);
    _exit(127);
  }
  int status;
  if (pid < 0 || waitpid(pid, &status, 0) < 0) return 1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
